#pragma once
// The one implementation of ServiceAPI and HistServiceAPI: a service's whole runtime.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/Properties.h"
#include "KessTools/SyncEvent.h"
#include "KessTools/TLS.h"
#include "KessTypes/KVAError.h"
#include "KessVaro/MsgInterface.h"
#include "KessVaro/ServiceAPI.h"
#include "objstore/ClassTree.h"
#include "objstore/ObjTypeDefinition.h"
#include "ddi/ServiceEntry.h"
#include "objstore/CallbackList.h"
#include "service/LogOnClient.h"
#include "service/ServiceActions.h"
#include "service/ServiceCallouts.h"
#include "service/EvtHandler.h"
#include "ddi/messages/SyncPayloads.h"
#include "service/ServiceAdministration.h"
#include "service/ServiceFeatures.h"
#include "service/ServiceObjAccess.h"
#include "service/ServiceObjWriter.h"
#include "service/ServiceReceivers.h"
#include "service/ServiceTransactions.h"
#include "service/ServiceIncoming.h"
#include "service/ServiceOfflineConfig.h"
#include "service/ServiceQuestions.h"
#include "service/SessionInterface.h"
#include "service/ServiceTransaction.h"
#include "service/ServiceLifecycle.h"
#include "service/ServiceRestore.h"
#include "service/ServiceSessions.h"
#include "service/ServiceStates.h"
#include "service/ServiceSync.h"
#include "service/ServiceSystemChange.h"
#include "node/HistoryRecorder.h"

namespace KessVaro {

class AppRegistry;
class BinFileMng;
class LogOnResponse;
class MUEntry;
class SessionResponse;
class SwitchUserResponse;
class NetworkInfo;
class ObjHeader;
class ObjectRequest;
class ObjectResponse;
class QueryObjects;
class ObjHandle;
class ObjManager;
class ServiceEntry;
class TCPConnectorService;
class ServiceActions;
class ServiceCallouts;
class ServiceObjAccess;
class ServiceObjWriter;
class ServiceTransactions;
class ServiceReceivers;
class ServiceIncoming;
class ServiceAdministration;
class ServiceQuestions;
class ServiceOfflineConfig;
class ServiceLifecycle;
class ServiceSessions;

// Own ServiceEntry, local MUEntry and the connector.
struct DDIProperties : KessTools::Properties {
    ServiceEntry* m_pServiceEntry = nullptr;
    MUEntry* m_pMUEntry = nullptr;
    TCPConnectorService* m_pConnector = nullptr;
};


// What the framework was initialised for: nothing yet (or deinitialised), the offline
// configuration of a data folder's snapshots, or online work with the local MainUnit.
enum EServiceMode : std::int32_t { EServiceMode_NONE = 0, EServiceMode_OFFLINE = 1, EServiceMode_ONLINE = 2 };

class ServiceFramework : public ServiceAPI,
                         public HistServiceAPI,
                         public EvtHandlerI,
                         public MsgInterface,
                         public ObjMngCallbackInterface {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "ServiceFramework";

    ServiceFramework();
    ~ServiceFramework() override;

    // ---- ServiceAPI (its contracts: include/KessVaro/ServiceAPI.h)
    // Lifecycle
    KessTypes::KMVersion getVersion() override;
    std::int32_t setConfig(const ConfigData& config) override;
    std::int32_t initialise(ObjList*& ownObjs, const std::wstring& configDir, int category) override;
    std::int32_t initialise(ObjList*& ownObjs, int category) override;
    std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name) override;
    std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId, const std::wstring& name) override;
    std::int32_t initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name,
                            const KessTypes::Binary16& serviceId) override;
    std::int32_t initialise(ObjList*& ownObjs, const KessTypes::Binary16& systemId, const std::wstring& name,
                            const KessTypes::Binary16& serviceId) override;
    std::int32_t initialise() override;
    std::int32_t deinitialise() override;

    // Offline configuration and snapshot files
    std::int32_t openConfig(const std::string& baseDir, const KessTypes::Binary16& systemId,
                            const KessTypes::Binary16& serviceId, bool create) override;
    std::int32_t openConfig(const std::string& baseDir, const KessTypes::Binary16& systemId, const std::string& hmiName,
                            bool create) override;
    std::int32_t openConfig(const std::string& dir, bool create, const ESnapshotType& kind) override;
    std::int32_t saveConfig(const std::string& dir, const KessTypes::Binary16& ownerId, const ESnapshotType& kind,
                            bool cleanUp) override;
    std::int32_t closeConfig() override;
    std::int32_t newSnapshot(const std::string& path) override;
    std::int32_t openSnapshot(const std::string& path) override;
    std::int32_t saveSnapshot() override;
    std::int32_t saveSnapshotAs(const std::string& path, bool overwrite) override;
    std::int32_t closeSnapshot() override;
    std::int32_t open(const std::string& path) override;
    std::int32_t saveObjectsAs(const std::string& path, ObjList*& list) override;

    // Callbacks, registration
    std::int32_t addOnObjChange(OnObjChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t addOnObjChange(OnObjChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjChange(OnObjChangeCB cb, void* ctx) override;
    std::int32_t addOnObjNew(OnObjNewCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjNew(OnObjNewCB cb, void* ctx) override;
    std::int32_t addOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t addOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjValidChange(OnObjValidChangeCB cb, void* ctx) override;
    std::int32_t addOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t addOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjStateChange(OnObjStateChangeCB cb, void* ctx) override;
    std::int32_t addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx) override;
    std::int32_t addOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx, const unsigned int& typeId) override;
    void addOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx) override;
    void addOnResponse(OnResponseCB cb, void* ctx) override;
    void addOnTransaction(OnTransactionCB cb, void* ctx) override;
    void addOnAuthenticated(OnAuthenticatedCB cb, void* ctx) override;
    void addOnDisconnected(OnNotifyCB cb, void* ctx) override;
    void addOnMainUnitDetected(OnNotifyCB cb, void* ctx) override;
    void addOnConnected(OnNotifyCB cb, void* ctx) override;
    void addOnServiceDetected(OnHandleCB cb, void* ctx) override;
    void addOnRemoteMainUnitDetected(OnHandleCB cb, void* ctx) override;
    void addOnRemoteMainUnitLost(OnHandleCB cb, void* ctx) override;
    void addOnServiceLost(OnHandleCB cb, void* ctx) override;
    void addOnError(OnErrorCB cb, void* ctx) override;
    void addOnRequestCompleted(OnRequestCompletedCB cb, void* ctx) override;
    void addOnSystemChange(OnSystemChangeCB cb, void* ctx) override;
    void addOnFileReceived(OnFileReceivedCB cb, void* ctx) override;
    void addOnTransferFilesFinished(OnTransferFilesFinishedCB cb, void* ctx) override;
    void addOnSystemInfoResponse(OnSystemInfoResponseCB cb, void* ctx) override;
    void addOnNodesResponse(OnNodesResponseCB cb, void* ctx) override;
    void addOnNodeInfoResponse(OnNodeInfoResponseCB cb, void* ctx) override;
    void addOnBackupResponse(OnBackupResponseCB cb, void* ctx) override;
    void addOnCommandRequest(OnCommandRequestCB cb, void* ctx) override;
    void addOnCommandResponse(OnCommandResponseCB cb, void* ctx) override;
    void addOnParamResponse(OnParamResponseCB cb, void* ctx) override;
    void addOnShortMessage(OnShortMessageCB cb, void* ctx) override;
    void addOnQueryObjects(OnQueryObjectsCB cb, void* ctx) override;
    void addOnUserSwitched(OnHandleCB cb, void* ctx) override;

    // Callbacks, removal
    std::int32_t delOnObjChange(OnObjChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t delOnObjChange(OnObjChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjChange(OnObjChangeCB cb, void* ctx) override;
    std::int32_t delOnObjNew(OnObjNewCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjNew(OnObjNewCB cb, void* ctx) override;
    std::int32_t delOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t delOnObjValidChange(OnObjValidChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjValidChange(OnObjValidChangeCB cb, void* ctx) override;
    std::int32_t delOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t delOnObjStateChange(OnObjStateChangeCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjStateChange(OnObjStateChangeCB cb, void* ctx) override;
    std::int32_t delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const ServiceHandle& obj) override;
    std::int32_t delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjChangeRequest(OnObjChangeRequestCB cb, void* ctx) override;
    std::int32_t delOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx, const unsigned int& typeId) override;
    void delOnObjCreateRequest(OnObjCreateRequestCB cb, void* ctx) override;
    void delOnResponse(OnResponseCB cb, void* ctx) override;
    void delOnTransaction(OnTransactionCB cb, void* ctx) override;
    void delOnAuthenticated(OnAuthenticatedCB cb, void* ctx) override;
    void delOnDisconnected(OnNotifyCB cb, void* ctx) override;
    void delOnMainUnitDetected(OnNotifyCB cb, void* ctx) override;
    void delOnConnected(OnNotifyCB cb, void* ctx) override;
    void delOnServiceDetected(OnHandleCB cb, void* ctx) override;
    void delOnServiceLost(OnHandleCB cb, void* ctx) override;
    void delOnRemoteMainUnitDetected(OnHandleCB cb, void* ctx) override;
    void delOnRemoteMainUnitLost(OnHandleCB cb, void* ctx) override;
    void delOnError(OnErrorCB cb, void* ctx) override;
    void delOnRequestCompleted(OnRequestCompletedCB cb, void* ctx) override;
    void delOnSystemChange(OnSystemChangeCB cb, void* ctx) override;
    void delOnFileReceived(OnFileReceivedCB cb, void* ctx) override;
    void delOnTransferFilesFinished(OnTransferFilesFinishedCB cb, void* ctx) override;
    void delOnSystemInfoResponse(OnSystemInfoResponseCB cb, void* ctx) override;
    void delOnNodesResponse(OnNodesResponseCB cb, void* ctx) override;
    void delOnNodeInfoResponse(OnNodeInfoResponseCB cb, void* ctx) override;
    void delOnBackupResponse(OnBackupResponseCB cb, void* ctx) override;
    void delOnCommandRequest(OnCommandRequestCB cb, void* ctx) override;
    void delOnCommandResponse(OnCommandResponseCB cb, void* ctx) override;
    void delOnParamResponse(OnParamResponseCB cb, void* ctx) override;
    void delOnShortMessage(OnShortMessageCB cb, void* ctx) override;
    void delOnQueryObjects(OnQueryObjectsCB cb, void* ctx) override;
    void delOnUserSwitched(OnHandleCB cb, void* ctx) override;

    // Log-on, sessions and users
    std::int32_t logOn(const KessTypes::Binary16& systemId, const std::wstring& user, const std::wstring& password,
                       const std::wstring& connection, unsigned int& requestId) override;
    std::int32_t logOn(const KessTypes::Binary16& systemId, const std::wstring& user, const std::wstring& password,
                       unsigned int& requestId) override;
    std::int32_t logOn(const std::wstring& connection, unsigned int& requestId) override;
    std::int32_t logOn(unsigned int& requestId) override;
    std::int32_t logOff() override;
    std::int32_t openSession(const std::wstring& user, const std::wstring& password, Session*& session,
                             std::uint32_t& sessionId) override;
    std::int32_t closeSession(Session*& session) override;
    std::int32_t getSessionInfo(ServiceHandle& user, Session*& session) override;
    void getSnapshotFileVersion(int& major, int& minor) override;
    void getHistoryFileVersion(int& major, int& minor) override;
    std::int32_t checkFileConversion(const std::string& path) override;
    std::int32_t writeFileDump(const std::string& path, const std::string& outBase) override;
    std::int32_t changePassword(const std::wstring& user, const std::wstring& oldPassword,
                                const std::wstring& newPassword, Session*& session) override;
    std::int32_t switchUser(const std::wstring& user, const std::wstring& password, unsigned int& requestId,
                            Session*& session) override;

    // Objects, finding, handles and lists
    std::int32_t getObj(ServiceHandle& obj, const KessTypes::Binary16& objId, std::int64_t& transaction,
                        Session*& session) override;
    std::int32_t getObj(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                        std::int64_t& transaction, Session*& session) override;
    std::int32_t getObjList(const ServiceHandle& filter, ObjList*& input, ObjList*& list) override;
    std::int32_t getObjList(ObjList*& list, Session*& session) override;
    std::int32_t getObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                            Session*& session) override;
    std::int32_t mergeObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                              Session*& session) override;
    std::int32_t getConfig(ConfigData& config) override;
    std::int32_t getMyServiceID(KessTypes::Binary16& id) override;
    std::int32_t getMyMainUnitID(KessTypes::Binary16& id) override;
    std::int32_t getMyServiceObj(ServiceHandle& obj) override;
    std::int32_t getMyMainUnitObj(ServiceHandle& obj) override;
    std::int32_t getApplicationObj(ServiceHandle& obj, const std::wstring& appTypeName) override;
    std::int32_t check(const ServiceHandle& filter, const ServiceHandle& obj, bool& selected) override;
    std::int32_t check(const ServiceHandle& filter, const unsigned int& typeId, bool& selected) override;
    std::int32_t createObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) override;
    std::int32_t createObj(ServiceHandle& obj, const ServiceHandle& source, bool copyUniqueGroups,
                           Session*& session) override;
    std::int32_t createLocationObj(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                                   Session*& session) override;
    std::int32_t createSingletonObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) override;
    std::int32_t createFilterObj(ServiceHandle& obj, const std::uint32_t& kind, const void* value,
                                 const std::uint32_t* operand, Session*& session) override;
    std::int32_t releaseObjHandle(ServiceHandle& obj) override;
    std::int32_t releaseObjList(ObjList*& list) override;
    std::int32_t copyObjHandle(ServiceHandle& obj, const ServiceHandle& source) override;
    std::int32_t setTag(const ServiceHandle& obj, ObjTag* tag) override;
    std::int32_t getTag(const ServiceHandle& obj, ObjTag*& tag) override;

    // Objects, reading and writing values
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, bool& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint8_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::int16_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::int32_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::int64_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint32_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint64_t& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, float& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, double& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, Tick& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::Binary16& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, ID& value, const std::uint8_t& selector,
                           Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::KVAArray& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& limit,
                           KessTypes::ResString& value, const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, KessTypes::ResString& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::wstring& value,
                           const std::uint8_t& selector, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const bool* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const bool& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint8_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint8_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int16_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int16_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int32_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int32_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int64_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::int64_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint16_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint16_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint32_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint32_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint64_t* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::uint64_t& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const float* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const float& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const double* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const double& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const Tick* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const Tick& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::Binary16* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::Binary16& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const ID* values,
                           unsigned int& requestId, const std::uint16_t& count, bool checkUnchanged,
                           Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const ID& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::KVAArray& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const KessTypes::ResString& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const std::wstring& value,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t getGroup(const ServiceHandle& obj, const std::uint8_t& group, std::vector<KessTypes::KVAArray>& values,
                          Session*& session) override;
    std::int32_t setGroup(const ServiceHandle& obj, const std::uint8_t& group,
                          const std::vector<KessTypes::KVAArray>& values, unsigned int& requestId, bool checkUnchanged,
                          Session*& session) override;
    std::int32_t setGroups(const ServiceHandle& obj, const std::uint8_t& count, const GroupValues* entries,
                           unsigned int& requestId, bool checkUnchanged, Session*& session) override;
    std::int32_t updateObj(const ServiceHandle& target, const ServiceHandle& source, bool force, unsigned int& requestId,
                           bool checkUnchanged, Session*& session) override;
    std::int32_t registerObj(const ServiceHandle& obj, unsigned int& requestId, const KessTypes::Binary16& ownerId,
                             std::int64_t& transaction, Session*& session) override;
    std::int32_t deleteObj(const ServiceHandle& obj, unsigned int& requestId, Session*& session) override;
    std::int32_t getObjProperties(const ServiceHandle& obj, ObjProps& props) override;
    std::int32_t getGroupProperties(const ServiceHandle& obj, const std::uint8_t& group, GroupProps& props) override;
    std::int32_t getAttribProperties(const ServiceHandle& obj, const std::uint8_t& attrib, AttribProps& props) override;
    std::int32_t getObjTypeVersion(const unsigned int& typeId, std::uint16_t& major,
                                   std::uint16_t& compatibility) override;
    std::int32_t isObjRegistered(const ServiceHandle& obj, bool& registered) override;
    std::int32_t isObjAvailable(const ServiceHandle& obj, bool& available) override;
    std::int32_t getObjTransaction(const ServiceHandle& obj, std::int64_t& transaction) override;
    std::int32_t getObjID(const ServiceHandle& obj, KessTypes::Binary16& objId) override;

    // Rights
    std::int32_t getCurrentUser(ServiceHandle& user) override;
    std::int32_t getUserRights(std::uint8_t& rights) override;
    std::int32_t getAttribAccess(const ServiceHandle& obj, const std::uint8_t& attrib, bool& writable,
                                 bool& readable) override;
    std::int32_t getUserObjs(ObjList*& list, int value, std::uint8_t op) override;

    // Transactions
    std::int32_t transactionStart(ObjList*& list, std::int64_t& transaction) override;
    std::int32_t transactionStart(const ServiceHandle& filter, std::int64_t& transaction) override;
    std::int32_t transactionCommit(std::int64_t& transaction, unsigned int& requestId, Session*& session) override;
    std::int32_t transactionClose(std::int64_t& transaction) override;

    // Administration and questions to the network
    std::int32_t backup(unsigned int& requestId, const std::string& path, const KessTypes::Binary16& node,
                        const KessTypes::Binary16& application) override;
    std::int32_t changeSystemID(const SystemChangeRequest& request, unsigned int& requestId) override;
    std::int32_t getSystemsInfo(const SystemsInfoRequest& request, unsigned int& requestId) override;
    std::int32_t getNodes(const NodesRequest& request, unsigned int& requestId) override;
    std::int32_t getNodeInfo(const NodeInfoRequest& request, unsigned int& requestId) override;
    std::int32_t commandRequest(const CommandRequest& request, unsigned int& requestId) override;
    std::int32_t log(const LogEntryPush& entry) override;
    std::int32_t paramRequest(const ParamRequest& request, unsigned int& requestId) override;
    std::int32_t sendShortMessage(const ShortMessage& message) override;

    // Actions
    std::int32_t beginAction(bool ignoreErrors) override;
    std::int32_t suspendAction() override;
    std::int32_t waitAction(KessTypes::KVAError::Holder& error) override;
    std::int32_t getActionResult(KessTypes::KVAError::Holder& error) override;
    std::int32_t endAction(std::uint32_t threadId) override;
    std::int32_t setActionError(std::int32_t code, const ServiceHandle& obj, std::uint8_t group,
                                std::uint8_t attrib) override;

    // Helpers and later additions
    AutoUpdateObjList* createAutoUpdateObjList() override;
    std::int32_t transferFiles(const FileTransfer::FileTransferConfig& config, unsigned int& requestId) override;
    std::int32_t waitForHandles(std::uint32_t count, const int* handles, std::uint32_t timeoutMs) override;
    std::int32_t waitForSyncEvents(std::uint32_t count, KessTools::SyncEvent** events,
                                   std::uint32_t timeoutMs) override;
    std::int32_t getAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, std::uint16_t& length,
                           const char16_t*& value, const std::uint8_t& selector, Session*& session) override;
    void lockStore() override;
    void unlockStore() override;
    std::int32_t createObjExt(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                              Session*& session) override;
    std::int32_t getObjAccesses(const ServiceHandle& obj, std::uint16_t& count) override;
    std::int32_t cpSystem(const std::string& dataPath, const KessTypes::Binary16& sourceSystemId,
                          const KessTypes::Binary16& destSystemId, const KessTypes::Binary16& serviceId,
                          const std::wstring& name, const KessTypes::Binary16& serviceObjId, bool isHMI) override;
    std::int32_t mvSystem(const std::string& dataPath, const KessTypes::Binary16& sourceSystemId,
                          const KessTypes::Binary16& destSystemId, const KessTypes::Binary16& serviceId,
                          const std::wstring& name, const KessTypes::Binary16& serviceObjId, bool isHMI) override;
    std::int32_t restore(unsigned int& requestId, const std::string& path, bool overwrite,
                         const KessTypes::Binary16& node, const KessTypes::Binary16& application) override;

    // ---- HistServiceAPI
    void addOnHistoryReceived(OnHistoryReceivedCB cb, void* ctx) override;
    void addOnHistoryCount(OnHistoryCountCB cb, void* ctx) override;
    void delOnHistoryReceived(OnHistoryReceivedCB cb, void* ctx) override;
    void delOnHistoryCount(OnHistoryCountCB cb, void* ctx) override;
    std::int32_t request(unsigned int& requestId, const ServiceHandle& histFilter) override;
    std::int32_t cancelRequest(unsigned int& requestId) override;
    std::int32_t getHistObjList(const unsigned int& requestId, HistObjList*& list) override;
    std::int32_t releaseHistObjList(HistObjList*& list) override;

    // EvtHandlerI
    void processEvent(Evt* evt) override;
    // MsgInterface
    std::int32_t onDDIMsg(ResponseMsg* msg) override;
    std::int32_t onDDIMsg(RequestMsg* msg) override;
    std::int32_t onDDIMsg(PublishMsg* msg) override;
    std::int32_t onDDIMsg(MainUnitMsg* msg) override;
    std::int32_t onDDIMsg(ServiceMsg* msg) override;
    std::int32_t onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed) override;
    // ObjMngCallbackInterface
    std::int32_t loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) override;

    // ---- the collaborators, each owning one path of the framework (the interface's operations
    // forward to them)
    // The actions of the interface's calls and the waits on their requests.
    ServiceActions& actions() { return *m_actions; }
    // The application's callbacks and the delivery of events to them.
    ServiceCallouts& callouts() { return *m_callouts; }
    // Reading, listing and creating objects.
    ServiceObjAccess& objAccess() { return *m_objAccess; }
    // Writing objects: the roads of a write, the publications it makes.
    ServiceObjWriter& writer() { return *m_writer; }
    ServiceTransactions& transactions() { return *m_transactions; }
    // Who receives an object: consumers, addressees, link services, request contexts.
    ServiceReceivers& receivers() { return *m_receivers; }
    // Incoming requests, answers and publications; presence; the synchronisation rows.
    ServiceIncoming& incoming() { return *m_incoming; }
    // Backup, restore and system change.
    ServiceAdministration& administration() { return *m_administration; }
    // Questions to the network, parameters, short messages, history queries, file transfer.
    ServiceQuestions& questions() { return *m_questions; }
    ServiceOfflineConfig& offline() { return *m_offline; }
    // Initialisation and deinitialisation: they build and free the state below (a friend for that).
    ServiceLifecycle& lifecycle() { return *m_lifecycle; }
    // Log-on, log-off, sessions and the service state machine, which writes the state (a friend).
    ServiceSessions& sessions() { return *m_sessions; }

    // ---- the state the collaborators share
    EServiceState getServiceState() const { return m_state.load(); }
    std::int32_t getMode() const { return m_mode; }
    bool isInitialised() const { return m_state.load() != EServiceState_NONE && m_objMng != nullptr; }
    const ConfigData& config() const { return m_config; }
    // What the offline configuration and a system change set of the configuration.
    ConfigData& configData() { return m_config; }
    ObjManager* store() const { return m_objMng; }
    // The store pointer itself: a filter or select bound to the store keeps its address and
    // follows it when the store is replaced.
    ObjManager*& storeSlot() { return m_objMng; }
    BinFileMng* fileManager() const { return m_binFileMng; }
    BinFileMng*& fileManagerSlot() { return m_binFileMng; }
    std::unique_ptr<MUHistoryManager>& historyManagerSlot() { return m_objHistMng; }
    EvtHandler* eventHandler() const { return m_evtHandler; }
    std::uint32_t eventThreadId() const { return m_evtThreadId.load(); }
    TCPConnectorService* connector() const { return m_ddiProps.m_pConnector; }
    ServiceEntry* ownEntry() const { return m_ddiProps.m_pServiceEntry; }
    MUEntry* localMainUnit() const { return m_ddiProps.m_pMUEntry; }
    ObjTypeDefinition& typeDefinition() { return m_typeDefinition; }
    SelectConf& selectConf() { return m_selectConf; }
    std::int32_t serviceCategory() const { return m_serviceCategory; }
    AppRegistry* appRegistry() const { return m_appRegistry; }
    LogOnClient* logOnClient() const { return m_authentication.get(); }
    const KessTypes::Binary16& logOnSystemID() const { return m_logOnSystemID; }
    bool readsStoreAtStart() const { return m_readStoreAtStart; }
    Session* ownSession() const { return m_session.get(); }
    // The given session, else the own one.
    Session* sessionOf(Session* given) { return given ? given : m_session.get(); }
    bool isOwnOwner(const KessTypes::Binary16& owner) const { return owner == m_config.m_ServiceID; }
    ServiceSync* synchronisation() const { return m_synchronisation; }
    // The local MainUnit is asked for that synchronisation again once its retry time has come.
    void setSyncRetry(std::uint32_t data) {
        m_syncRetry = true;
        m_syncRetryData = data;
    }
    ServiceHistory* history() const { return m_history.get(); }
    Transaction* transactionTable() const { return m_transaction; }
    // The workers stay the framework's: its initialisation reopens the restore and its
    // deinitialisation ends both.
    ServiceRestore& restoreWorker() { return m_restore; }
    bool isRestoreRunning() const { return m_restore.isRunning(); }
    ServiceSystemChange& systemChangeWorker() { return m_systemChange; }
    PendingRestore& pendingRestore() { return m_pendingRestore; }
    std::int32_t& openKind() { return m_openKind; }
    std::string& snapshotPath() { return m_snapshotPath; }
    // The prepared messages, each used under the store lock.
    RequestMsg& requestMsg() { return *m_requestMsg; }
    ResponseMsg& responseMsg() { return *m_responseMsg; }
    PublishMsg& publishMsg() { return *m_publishMsg; }

    // ---- helpers every path uses
    // Posts a record to the event handler (destroyed when there is none).
    void post(Evt* evt);
    void discardEvent(Evt* evt);
    std::int32_t freeList(ObjList*& list);
    // Create access is a right on the object's type.
    static std::int32_t createAccessOf(Session& session, ObjHandle* handle);

private:

    KessTools::CriticalSection m_storeLock;
    ConfigData m_config;
    DDIProperties m_ddiProps;
    bool m_syncRetry = false;
    std::uint32_t m_syncRetryData = 0;
    EvtHandler* m_evtHandler = nullptr;
    ObjManager* m_objMng = nullptr;
    BinFileMng* m_binFileMng = nullptr;
    std::unique_ptr<MUHistoryManager> m_objHistMng;
    ServiceFeatureSet m_features;
    std::unique_ptr<LogOnClient> m_authentication;
    AppRegistry* m_appRegistry = nullptr;
    ServiceSync* m_synchronisation = nullptr;
    Transaction* m_transaction = nullptr;
    std::unique_ptr<ServiceHistory> m_history;
    ObjTypeDefinition m_typeDefinition;
    SelectConf m_selectConf;
    PendingRestore m_pendingRestore;
    ServiceRestore m_restore;
    std::unique_ptr<Session> m_session;
    ServiceSystemChange m_systemChange;
    std::unique_ptr<RequestMsg> m_requestMsg;
    std::unique_ptr<ResponseMsg> m_responseMsg;
    std::unique_ptr<PublishMsg> m_publishMsg;
    KessTypes::Binary16 m_logOnSystemID;
    std::int32_t m_serviceCategory = 2;
    bool m_readStoreAtStart = false;
    std::string m_snapshotPath;
    std::int32_t m_openKind = 0;
    std::atomic<EServiceState> m_state{EServiceState_NONE};
    std::atomic<EServiceMode> m_mode{EServiceMode_NONE};  // read by the link's threads
    std::atomic<std::uint32_t> m_evtThreadId{0};

    // ---- the collaborators (last: built after and destroyed before the state they use)
    std::unique_ptr<ServiceActions> m_actions = std::make_unique<ServiceActions>(*this);
    std::unique_ptr<ServiceCallouts> m_callouts = std::make_unique<ServiceCallouts>(*this);
    std::unique_ptr<ServiceObjAccess> m_objAccess = std::make_unique<ServiceObjAccess>(*this);
    std::unique_ptr<ServiceObjWriter> m_writer = std::make_unique<ServiceObjWriter>(*this);
    std::unique_ptr<ServiceTransactions> m_transactions = std::make_unique<ServiceTransactions>(*this);
    std::unique_ptr<ServiceReceivers> m_receivers = std::make_unique<ServiceReceivers>(*this);
    std::unique_ptr<ServiceIncoming> m_incoming = std::make_unique<ServiceIncoming>(*this);
    std::unique_ptr<ServiceAdministration> m_administration = std::make_unique<ServiceAdministration>(*this);
    std::unique_ptr<ServiceQuestions> m_questions = std::make_unique<ServiceQuestions>(*this);
    std::unique_ptr<ServiceOfflineConfig> m_offline = std::make_unique<ServiceOfflineConfig>(*this);
    std::unique_ptr<ServiceLifecycle> m_lifecycle = std::make_unique<ServiceLifecycle>(*this);
    std::unique_ptr<ServiceSessions> m_sessions = std::make_unique<ServiceSessions>(*this);

    // The lifecycle builds and frees the state above; the state machine sets it.
    friend class ServiceLifecycle;
    friend class ServiceSessions;
};

}  // namespace KessVaro
