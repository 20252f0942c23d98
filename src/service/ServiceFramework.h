#pragma once
// The one implementation of ServiceAPI and HistServiceAPI: a service's whole runtime.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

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
#include "service/AuthenticationInterface.h"
#include "service/EvtHandler.h"
#include "service/ServiceFeatures.h"
#include "service/SessionInterface.h"
#include "service/StandIns.h"

namespace KessVaro {

class AppRegistry;
class BinFileMng;
class LogOnResponse;
class MUEntry;
class SessionResponse;
class SwitchUserResponse;
class NetworkInfo;
class ObjHandle;
class ObjManager;
class ServiceEntry;
class TCPConnectorService;

// Own ServiceEntry, local MUEntry and the connector.
struct DDIProperties : KessTools::Properties {
    ServiceEntry* m_pServiceEntry = nullptr;
    MUEntry* m_pMUEntry = nullptr;
    TCPConnectorService* m_pConnector = nullptr;
};

// One action: requests still unanswered and the first failure recorded in it.
struct RequestWait {
    std::set<std::uint32_t> m_Pending;
    std::unique_ptr<KessTypes::KVAError> m_pError;
    std::unique_ptr<KessTools::SyncEvent> m_pEvent;  // only off the event thread
    std::uint32_t m_nWaitID = 0;
    std::uint32_t m_nThreadID = 0;
    bool m_bIgnoreErrors = false;

    bool hasNegativeError() const { return m_pError && m_pError->getCode() < 0; }
};

struct RequestWaitStackRegistry;

// A thread's suspended actions (null entries stand for "no action"). Freed when its thread ends or
// with the framework's action slots, whichever comes first.
class RequestWaitStack {
public:
    std::shared_ptr<RequestWaitStackRegistry> m_pRegistry;

    void push(RequestWait* wait) { m_Entries.push_back(wait); }
    bool pop(RequestWait*& wait) {
        if (m_Entries.empty()) return false;
        wait = m_Entries.back();
        m_Entries.pop_back();
        return true;
    }

private:
    std::vector<RequestWait*> m_Entries;
};

// Global callback lists of the framework, one per kind.
enum EGlobalCallback {
    GCB_ObjChange, GCB_ObjNew, GCB_ObjValidChange, GCB_ObjStateChange, GCB_ObjChangeRequest,
    GCB_ObjCreateRequest, GCB_Response, GCB_Transaction, GCB_Authenticated, GCB_Disconnected,
    GCB_MainUnitDetected, GCB_Connected, GCB_ServiceDetected, GCB_ServiceLost, GCB_RemoteMainUnitDetected,
    GCB_RemoteMainUnitLost, GCB_Error, GCB_RequestCompleted, GCB_SystemChange, GCB_FileReceived,
    GCB_TransferFilesFinished, GCB_SystemInfoResponse, GCB_NodesResponse, GCB_NodeInfoResponse,
    GCB_BackupResponse, GCB_CommandRequest, GCB_CommandResponse, GCB_ParamResponse, GCB_ShortMessage,
    GCB_QueryObjects, GCB_UserSwitched, GCB_HistoryReceived, GCB_HistoryCount, GCB_COUNT
};

class ServiceFramework : public ServiceAPI,
                         public HistServiceAPI,
                         public EvtHandlerI,
                         public MsgInterface,
                         public ObjMngCallbackInterface {
public:
    static constexpr std::int32_t ERR_NOT_INITIALISED = static_cast<std::int32_t>(0xFFF0AA9D);
    static constexpr std::int32_t ERR_ALREADY_INITIALISED = static_cast<std::int32_t>(0xFFF0AA9E);
    static constexpr std::int32_t ERR_TLS = static_cast<std::int32_t>(0xFFF0AA9F);
    static constexpr std::int32_t ERR_CONFIG_AFTER_INIT = static_cast<std::int32_t>(0xFFF02B48);
    static constexpr std::int32_t ERR_RESOURCES_MISSING = static_cast<std::int32_t>(0xFFF02B49);
    static constexpr std::int32_t ERR_DATA_MISSING = static_cast<std::int32_t>(0xFFF02B4A);
    static constexpr std::int32_t ERR_SERVICE_DIR = static_cast<std::int32_t>(0xFFF02B4B);
    static constexpr std::int32_t ERR_LOG_DIR_CREATE = static_cast<std::int32_t>(0xFFF02B4C);
    static constexpr std::int32_t ERR_LOG_DIR_MISSING = static_cast<std::int32_t>(0xFFF02B4D);
    static constexpr std::int32_t ERR_HISTORY_DIR = static_cast<std::int32_t>(0xFFF02B4E);
    static constexpr std::int32_t ERR_CONFIG_OPEN = static_cast<std::int32_t>(0xFFF02B57);
    static constexpr std::int32_t ERR_CONNECTION_ACTIVE = static_cast<std::int32_t>(0xFFF02B51);
    static constexpr std::int32_t ERR_EMPTY_CONFIG_DIR = static_cast<std::int32_t>(0xFFF02B61);
    static constexpr std::int32_t ERR_EMPTY_HMI_NAME = static_cast<std::int32_t>(0xFFF02BB0);
    static constexpr std::int32_t ERR_EMPTY_SYSTEMID = static_cast<std::int32_t>(0xFFF02BA9);
    static constexpr std::int32_t ERR_EMPTY_SERVICEID = static_cast<std::int32_t>(0xFFF02BAC);
    static constexpr std::int32_t ERR_EVT_TYPE = static_cast<std::int32_t>(0xFFF02BA7);
    static constexpr std::int32_t ERR_HANDLE_IN_USE = static_cast<std::int32_t>(0xFFF096B4);
    static constexpr std::int32_t ERR_INVALID_HANDLE = static_cast<std::int32_t>(0xFFF096B3);
    static constexpr std::int32_t ERR_NO_ACTION = static_cast<std::int32_t>(0xFFF02C3F);
    static constexpr std::int32_t ERR_ACTION_CANCELLED = static_cast<std::int32_t>(0xFFF02C40);
    static constexpr std::int32_t ERR_ACTION_PENDING = static_cast<std::int32_t>(0xFFF02C41);
    static constexpr std::int32_t ERR_LOGON_RANDOM = static_cast<std::int32_t>(0xFFF02C49);
    static constexpr std::int32_t ERR_REQUEST_REFUSED = static_cast<std::int32_t>(0xFFF02B5F);
    static constexpr std::int32_t ERR_WRITE_REFUSED = static_cast<std::int32_t>(0xFFF02B5B);
    static constexpr std::int32_t ERR_READ_REFUSED = static_cast<std::int32_t>(0xFFF02B5A);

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

    // ---- state
    void setServiceState(EServiceState newState);
    EServiceState getServiceState() const { return m_state.load(); }
    std::int32_t getMode() const { return m_mode; }
    const ConfigData& config() const { return m_config; }
    ObjManager* store() const { return m_objMng; }
    BinFileMng* fileManager() const { return m_binFileMng; }
    EvtHandler* eventHandler() const { return m_evtHandler; }
    TCPConnectorService* connector() const { return m_ddiProps.m_pConnector; }
    ServiceEntry* ownEntry() const { return m_ddiProps.m_pServiceEntry; }
    std::uint32_t eventThreadId() const { return m_evtThreadId.load(); }

    std::int32_t prepareServiceObj();
    std::int32_t setLogOnRandom();

    // ---- log-on, log-off and user sessions
    // The answers to the framework's log-on, log-off, session and switch-user requests; false for
    // any other answer. The caller is the connector's processing thread.
    bool dispatchLogOnAnswer(ResponseMsg& msg);
    // A log-on request timed out in state 5.
    void onLogOnRequestTimeout(RequestMsg* message);
    // Delivery-thread steps of OnAuthenticated and OnUserSwitched.
    std::int32_t processAuthenticatedEvent(Evt* evt);
    void processUserSwitchedEvent(Evt* evt);
    std::int32_t startHMISession(const LogOnResponse& response);
    Session* ownSession() const { return m_session.get(); }
    // The session opened under that ID; null when there is none.
    Session* findSession(std::uint32_t sessionId);

    // ---- actions
    std::uint32_t attachWaitId(std::uint32_t requestId);
    void releaseWaitId(std::uint32_t waitId, std::uint32_t requestId, const KessTypes::KVAError* error);
    std::int32_t endWait();

    // ---- call-outs
    void callOnObjChange(ObjHandle* obj, std::uint8_t group, std::int16_t attrib, std::uint32_t requestId,
                         EEventOrigin origin);
    void callOnObjChangeMap(ObjHandle* obj, const ChangesMap& groups, std::int16_t attrib, std::uint32_t requestId,
                            EEventOrigin origin);
    void callOnObjNew(ObjHandle* obj, std::uint32_t requestId, EEventOrigin origin);
    void callOnObjValidChange(ObjHandle* obj, bool valid, std::uint32_t requestId, EEventOrigin origin);
    void callOnObjStateChange(ObjHandle* obj, EObjectState state);
    void callOnObjChangeRequest(ObjHandle* target, ObjHandle* copy, const ChangesMap& groups, std::int16_t attrib,
                                int& result);
    void callOnObjCreateRequest(ObjHandle* obj, int& result);
    void callOnCommandRequest(const CommandRequest& request, int& result);
    void callOnNotify(EGlobalCallback kind);
    void callOnHandle(EGlobalCallback kind, ObjHandle* obj);
    void callOnError(int code);
    void callOnHistoryReceived(std::uint32_t requestId, int result);
    void callOnHistoryCount(std::uint32_t requestId, std::int64_t count);

private:
    std::int32_t initialiseOnline(ObjList*& ownObjs, const std::wstring& subdir);
    std::int32_t initialiseFramework(ObjList*& ownObjs, bool online);
    std::int32_t loadMetadata();
    std::int32_t createEvtHandler();
    std::int32_t checkResourcesPath();
    std::int32_t prepareServiceDir(const std::wstring& subdir);
    std::int32_t initLogging(bool offline);
    std::int32_t openSystemStore(const KessTypes::Binary16& systemId);
    std::int32_t openConfigDirStore(const std::wstring& configDir, const std::wstring& name);
    std::int32_t configureServiceObj();
    std::int32_t collectOwnObjs(ObjList*& ownObjs);
    void reassignObjOwner(const KessTypes::Binary16& fromId, const KessTypes::Binary16& toId);
    std::int32_t writeServicePath(ObjHandle* handle, std::uint64_t time);
    std::int32_t initInternalDDI();
    void prepareMsgHeaders();
    void releaseAll();
    std::int32_t freeList(ObjList*& list);
    void freeActionSlots();
    void discardEvent(Evt* evt);
    std::int32_t notBuilt() { return setActionError(mc_nErrNotBuilt, 0, 0, 0); }
    std::int32_t logOnWorker(bool hmi, const KessTypes::Binary16& systemId, const std::wstring& user,
                             const std::wstring& password, const std::wstring& connection, bool guest,
                             unsigned int& requestId);
    std::int32_t processLogOnResponse(ResponseMsg* message);
    std::int32_t processLogOffResponse(ResponseMsg* message);
    std::int32_t processSessionResponse(ResponseMsg* message);
    std::int32_t processSwitchUserResponse(ResponseMsg* message);
    std::int32_t startSession(const SessionResponse& response, std::uint32_t sessionId);
    std::int32_t restartSession(const SwitchUserResponse& response);
    void freeSession(Session*& session);
    std::int32_t publishServiceObj();

    RequestWait* currentWait() const;
    RequestWaitStack* waitStack(bool create);
    void pushCurrent(RequestWait* next);
    // Delivers events on the event thread until the action has nothing pending.
    void deliverUntilDone(RequestWait* wait);
    std::int32_t recordError(RequestWait* wait, std::int32_t code, ObjList::Handle obj, std::uint8_t group,
                             std::uint8_t attrib);

    template <typename CB>
    std::int32_t addObjScope(const char* name, CB cb, void* ctx, const ServiceHandle& obj, int slot, bool add);
    template <typename CB>
    std::int32_t addTypeScope(CB cb, void* ctx, const unsigned int& typeId, int slot, bool add);
    template <typename CB>
    void addGlobal(CB cb, void* ctx, EGlobalCallback kind, bool add);

    KessTools::CriticalSection m_storeLock;
    ConfigData m_config;
    DDIProperties m_ddiProps;
    bool m_syncRetry = false;
    std::uint32_t m_syncRetryData = 0;
    EvtHandler* m_evtHandler = nullptr;
    ObjManager* m_objMng = nullptr;
    BinFileMng* m_binFileMng = nullptr;
    ObjHistMng* m_objHistMng = nullptr;
    ServiceFeatureSet m_features;
    std::unique_ptr<ServiceAuthentication> m_authentication;
    AppRegistry* m_appRegistry = nullptr;
    Synchronisation* m_synchronisation = nullptr;
    Transaction* m_transaction = nullptr;
    History* m_history = nullptr;
    NetworkInfo* m_dataPathRecord = nullptr;
    ObjTypeDefinition m_typeDefinition;
    SelectConf m_selectConf;
    PendingRestore m_pendingRestore;
    ServiceRestore m_restore;
    std::unique_ptr<Session> m_session;
    std::map<std::uint32_t, Session*> m_sessions;  // owned; opened by openSession, keyed by request ID
    std::mutex m_sessionsLock;
    ServiceSystemChange m_systemChange;
    std::unique_ptr<RequestMsg> m_requestMsg;
    std::unique_ptr<ResponseMsg> m_responseMsg;
    std::unique_ptr<PublishMsg> m_publishMsg;
    KessTypes::Binary16 m_logOnSystemID;
    std::int32_t m_serviceCategory = 2;
    bool m_readStoreAtStart = false;
    std::string m_snapshotPath;
    bool m_useConfigDir = false;
    std::wstring m_configDir;
    std::wstring m_serviceDir;  // the folder of "sv.ini" and the private snapshot
    std::int32_t m_openKind = 0;
    std::atomic<EServiceState> m_state{EServiceState_NONE};
    std::int32_t m_mode = 0;
    KessTools::TLS::Index m_tlsWait = 0;
    KessTools::TLS::Index m_tlsInactiveWaits = 0;
    std::atomic<std::uint32_t> m_evtThreadId{0};
    std::unordered_map<std::uint32_t, RequestWait*> m_waits;
    mutable std::mutex m_waitsLock;
    std::uint32_t m_nextActionId = 0;
    std::mutex m_nextActionIdLock;
    CallbackList* m_globalCallbacks[GCB_COUNT] = {};
    std::shared_ptr<RequestWaitStackRegistry> m_stackRegistry;
    bool m_bLoggingInitialised = false;
};

}  // namespace KessVaro
