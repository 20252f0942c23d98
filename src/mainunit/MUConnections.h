#pragma once
// Services and MainUnits that come and go: a new local service is introduced to the nodes it should
// know and announced to the others, a remote service registered, a MainUnit that arrives gets the own
// MainUnit object and a synchronisation, and what a lost service or MainUnit held is released (its
// log-on, filters, transactions, a synchronisation with it). It keeps its own prepared messages,
// used under the store lock.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"

namespace KessVaro {

class MUEntry;
class MUFrame;
class ObjManager;
class TCPConnectorMainUnit;

class MUConnections {
public:
    explicit MUConnections(MUFrame& frame);
    MUConnections(const MUConnections&) = delete;
    MUConnections& operator=(const MUConnections&) = delete;

    // Headers of the prepared messages: this MainUnit (own: its entry's ID) as sender in its system.
    void prepare(const KessTypes::Binary16& systemId, const KessTypes::Binary16& self, const KessTypes::Binary16& own);

    // The endpoint's news of a service or MainUnit arriving or lost.
    std::int32_t onServiceMsg(ServiceMsg* msg);
    std::int32_t onMainUnitMsg(MainUnitMsg* msg);

    void onServiceLost(const KessTypes::Binary16& serviceId, const KessTypes::Binary16& mainUnitId);
    void onMainUnitLost(MUEntry* entry);
    void onMainUnitTimeout(MUEntry* entry);

    // "address" or "address:port" of a MainUnit's link, for the log.
    static std::string linkText(const MUEntry& entry, bool withPort);

private:
    ObjManager* store() const;
    TCPConnectorMainUnit* ddi() const;
    MUEntry* own() const;

    // Introduces a newly connected local service to the nodes it should know; false ends the
    // handling of its event.
    bool introduceNodes(const KessTypes::Binary16& newService, MUEntry& own);
    // The local link sends on what it kept for services it knows now.
    void sendKeptPublications();
    void forwardServiceMsg(ServiceMsg& msg, bool local);
    void handleRemoteServiceConnected(ServiceMsg& msg);
    void publishOwnMUObject(MUEntry& remote);
    void startSyncWithRetry(MUEntry& remote, const KessTypes::Binary16& remoteSystem);

    MUFrame& m_Frame;
    ServiceMsg m_ServiceMsg;
    MainUnitMsg m_MainUnitMsg;
    PublishMsg m_Publish;
};

}  // namespace KessVaro
