#pragma once
// The instance manager behind MUInstanceMng in "--MultipleSystems" mode: a store holding the type
// definitions, the read-only objects of the metadata folder and its own MainUnit object, a link for
// the local services, and the frames started for the systems services log on to. Its web page and
// its synchronisation with services are collaborators built elsewhere; absent, their steps are
// skipped and a service's sync request is answered as not handled.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessTypes/KMVersion.h"
#include "KessVaro/MUConf.h"
#include "mainunit/MUFeatures.h"
#include "objstore/ObjTypeDefinition.h"

namespace KessVaro {

class BinFileMng;
class DDI;
class MUEntry;
class MUFrame;
class LogOnRequest;
class MUInstanceMng;
class ObjManager;
class PublishMsg;
class RequestMsg;
class ResponseMsg;
class ServiceMsg;
class TCPConnectorMainUnit;

// Synchronises the instance manager's own objects with its services; answers what it is given.
class MUInstanceMngSync {
public:
    virtual ~MUInstanceMngSync() = default;
    virtual std::int32_t processServiceSyncRequest(RequestMsg& request, DDI& transport, MUEntry& ownEntry) = 0;
    // 0, a positive warning or a negative code.
    virtual std::int32_t processSyncPublishInstanceMng(PublishMsg& msg) = 0;
};

// The instance manager's status page.
class MUInstanceMngWebSite {
public:
    virtual ~MUInstanceMngWebSite() = default;
    // listen: "host:port".
    virtual std::int32_t init(MUInstanceMng& owner, const std::string& listen) = 0;
    virtual std::int32_t start() = 0;
    // "host:port" with the bound port; empty before init.
    virtual std::string getListen() const = 0;
    // Once its start has settled: 0 while the site serves, else why it does not.
    virtual std::int32_t waitServing() = 0;
};

struct MUInstanceMngFeatureSet {
    std::function<std::unique_ptr<MUInstanceMngSync>(ObjManager*& store)> makeSynchronisation;
    std::function<std::unique_ptr<MUInstanceMngWebSite>()> makeWebSite;
};

// The collaborators this build has, for the frames of a MainUnit process and for its instance manager.
MUFeatureSet getMUFrameFeatures();
MUInstanceMngFeatureSet getInstanceMngFeatures();

// The process-wide configuration that configure reads, and the host's version record.
MUConf& getProcessMUConf();
const KessTypes::KMVersion& getHostVersion();
void setHostVersion(const KessTypes::KMVersion& version);

class MUInstanceMngCore : public ObjMngCallbackInterface {
public:

    MUInstanceMngCore(MUInstanceMng& owner, MUInstanceMngFeatureSet features);
    // Web page, the link's threads, the synchronisation, the link, then the file manager and the store.
    ~MUInstanceMngCore() override;
    MUInstanceMngCore(const MUInstanceMngCore&) = delete;
    MUInstanceMngCore& operator=(const MUInstanceMngCore&) = delete;

    // Builds everything on the process-wide configuration; the link's init result.
    std::int32_t init();
    std::int32_t start();
    // Stops the link's threads, so no message handler runs while the frames go.
    void stopLink();

    std::int32_t onRequest(RequestMsg& msg);
    std::int32_t onPublish(PublishMsg& msg);
    std::int32_t onService(ServiceMsg& msg);

    std::int32_t loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) override;

    TCPConnectorMainUnit* getDDI() { return m_pConnector.get(); }
    MUEntry* getOwnEntry() { return m_pOwnEntry; }
    ObjManager* getObjMng() { return m_pObjMng; }
    const KessTypes::Binary16& getMainUnitID() const { return m_MainUnitID; }
    MUInstanceMngWebSite* getWebSite() { return m_pWeb.get(); }

private:
    std::int32_t initLogging();
    std::int32_t readTypes();
    std::int32_t createMainUnitObj();
    std::int32_t processLogOnRequest(RequestMsg& msg);
    std::int32_t startFrame(const KessTypes::Binary16& systemId);
    // The log-on's user as the frame of its system checks it: 0, or the refusal.
    std::int32_t checkUser(const LogOnRequest& request);
    // A GenericResponse with the request's data type and the code back over the request's
    // socket; returns the code.
    std::int32_t sendCommonResponse(RequestMsg& request, std::int32_t code);
    // Over the link and socket the request came on.
    std::int32_t sendBack(ResponseMsg& response, const RequestMsg& request);

    MUInstanceMng& m_Owner;
    MUInstanceMngFeatureSet m_Features;
    std::unique_ptr<TCPConnectorMainUnit> m_pConnector;
    std::unique_ptr<MUInstanceMngWebSite> m_pWeb;
    std::unique_ptr<MUInstanceMngSync> m_pSync;
    MUEntry* m_pOwnEntry = nullptr;  // owned by the link
    ObjTypeDefinition m_TypeRegistry;
    ObjManager* m_pObjMng = nullptr;
    std::unique_ptr<BinFileMng> m_pFileMng;
    KessTypes::Binary16 m_MainUnitID;
    bool m_bLogging = false;
};

}  // namespace KessVaro
