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

#define KVA_SERVICE_VIRTUAL override
    KVA_SERVICE_API_OPERATIONS
    KVA_HIST_SERVICE_API_OPERATIONS
#undef KVA_SERVICE_VIRTUAL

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
