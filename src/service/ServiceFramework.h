#pragma once
// The one implementation of ServiceAPI and HistServiceAPI: a service's whole runtime.

#include <functional>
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
#include "service/EvtHandler.h"
#include "ddi/messages/SyncPayloads.h"
#include "service/ServiceAdministration.h"
#include "service/ServiceFeatures.h"
#include "service/ServiceOfflineConfig.h"
#include "service/ServiceQuestions.h"
#include "service/SessionInterface.h"
#include "service/ServiceTransaction.h"
#include "service/ServiceRestore.h"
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

// One action: requests still unanswered and the first failure recorded in it.
struct RequestWait {
    std::set<std::uint32_t> m_Pending;
    std::unique_ptr<KessTypes::KVAError> m_pError;
    std::unique_ptr<KessTools::SyncEvent> m_pEvent;  // only off the event thread
    std::uint32_t m_nWaitID = 0;
    std::uint32_t m_nThreadID = 0;
    bool m_bIgnoreErrors = false;
    bool m_bListed = true;  // in the framework's wait table (an event's action is listed once it waits)
    // Guarded by the framework's wait lock: a thread is inside waitAction on it; the framework's
    // slots went meanwhile (a deinitialisation inside that wait, on its own thread), leaving the
    // record to that thread.
    bool m_bInWait = false;
    bool m_bOrphaned = false;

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

// Consumer-list arithmetic: the IDs of first that also stand in second (order of first), and second
// without the IDs of first (one occurrence each, order of second). The output is replaced.
void intersectIds(const std::vector<KessTypes::Binary16>& first, const std::vector<KessTypes::Binary16>& second,
                  std::vector<KessTypes::Binary16>& out);
void subtractIds(const std::vector<KessTypes::Binary16>& first, const std::vector<KessTypes::Binary16>& second,
                 std::vector<KessTypes::Binary16>& out);

// What the framework was initialised for: nothing yet (or deinitialised), the offline
// configuration of a data folder's snapshots, or online work with the local MainUnit.
enum EServiceMode : std::int32_t { EServiceMode_NONE = 0, EServiceMode_OFFLINE = 1, EServiceMode_ONLINE = 2 };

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

    // the actions of the interface's calls and the waits on their requests
    ServiceFramework& actions() { return *this; }

    // the application's callbacks and the delivery of events to them
    ServiceFramework& callouts() { return *this; }

    // reading, listing and creating objects
    ServiceFramework& objAccess() { return *this; }

    // writing objects: the roads of a write, the publications it makes
    ServiceFramework& writer() { return *this; }

    // transactions
    ServiceFramework& transactions() { return *this; }

    // who receives an object: consumers, addressees, link services, request contexts
    ServiceFramework& receivers() { return *this; }

    // incoming requests, answers and publications; presence; the synchronisation rows
    ServiceFramework& incoming() { return *this; }

    // backup, restore and system change
    ServiceAdministration& administration() { return *m_administration; }
    // the framework's state that administration, questions and offline configuration work with
    RequestMsg& requestMsg() { return *m_requestMsg; }
    ResponseMsg& responseMsg() { return *m_responseMsg; }
    MUEntry* localMainUnit() const { return m_ddiProps.m_pMUEntry; }
    ObjManager*& storeSlot() { return m_objMng; }
    std::unique_ptr<MUHistoryManager>& historyManagerSlot() { return m_objHistMng; }
    BinFileMng*& fileManagerSlot() { return m_binFileMng; }
    std::int32_t serviceCategory() const { return m_serviceCategory; }
    bool readsStoreAtStart() const { return m_readStoreAtStart; }
    const KessTypes::Binary16& logOnSystemID() const { return m_logOnSystemID; }
    // the workers stay the framework's: its initialisation reopens the restore and its
    // deinitialisation ends both
    ServiceRestore& restoreWorker() { return m_restore; }
    PendingRestore& pendingRestore() { return m_pendingRestore; }
    ServiceSystemChange& systemChangeWorker() { return m_systemChange; }

    // questions to the network, parameters, short messages, history queries, file transfer
    ServiceQuestions& questions() { return *m_questions; }
    ServiceHistory* serviceHistory() const { return m_history.get(); }

    // the offline configuration
    ServiceOfflineConfig& offline() { return *m_offline; }
    // what the offline configuration sets of the framework's state
    ConfigData& configData() { return m_config; }
    std::int32_t& openKind() { return m_openKind; }
    std::string& snapshotPath() { return m_snapshotPath; }

    // initialisation and deinitialisation
    ServiceFramework& lifecycle() { return *this; }

    // log-on, log-off, sessions and the service state machine
    ServiceFramework& sessions() { return *this; }

    // ---- state
    // The log-on state machine (ServiceStates.cpp): carries out what the event does in the current
    // state; the result of renewing the log-on random number where it does (0 otherwise).
    std::int32_t onStateEvent(EServiceEvent event);
    // The same, with the application's events going to that queue.
    std::int32_t onStateEvent(EServiceEvent event, EvtHandler* events);
    // Sets the state as it is (the tests' way to a state; the framework goes through onStateEvent).
    void setServiceState(EServiceState newState);
    EServiceState getServiceState() const { return m_state.load(); }
    bool isRestoreRunning() const { return m_restore.isRunning(); }
    std::int32_t getMode() const { return m_mode; }
    const ConfigData& config() const { return m_config; }
    ObjManager* store() const { return m_objMng; }
    BinFileMng* fileManager() const { return m_binFileMng; }
    EvtHandler* eventHandler() const { return m_evtHandler; }
    TCPConnectorService* connector() const { return m_ddiProps.m_pConnector; }
    ServiceEntry* ownEntry() const { return m_ddiProps.m_pServiceEntry; }
    std::uint32_t eventThreadId() const { return m_evtThreadId.load(); }

    std::int32_t prepareServiceObj();
    ObjTypeDefinition& typeDefinition() { return m_typeDefinition; }
    SelectConf& selectConf() { return m_selectConf; }

    // ---- reads used by other parts of the framework
    std::int32_t compareValidFlags(ObjHandle* first, ObjHandle* second, bool& changed, bool& secondValid);
    // Asks the local MainUnit for a synchronisation (state Synchronising; MainUnitAvailable again
    // when the request cannot go out).
    std::int32_t requestSync(ESyncData data);

    // ---- log-on, log-off and user sessions
    // The own session after a log-on: an HMI's for its user, a background service's for itself.
    std::int32_t startHMISession(const KessTypes::Binary16& userId, bool guest);
    Session* ownSession() const { return m_session.get(); }
    // ---- the log-on a restore repeats
    // The password digest of the last HMI log-on, kept in memory only (never logged or written) until
    // log-off, a refused log-on, a switch of the own user or deinitialisation; empty when none.
    KessTypes::Binary16 logOnDigest() const;
    void forgetLogOnDigest();
    // The HMI log-on with a digest made before (the log-on after a restore re-initialised the framework).
    std::int32_t logOnWithDigest(const KessTypes::Binary16& systemId, const std::wstring& user,
                                 const KessTypes::Binary16& digest, unsigned int& requestId);
    // Waits until the framework has its local MainUnit again (state MainUnitAvailable or further), for at
    // most limitMs; false on the limit, when the framework was deinitialised, or when cancelled says so.
    bool waitForMainUnit(std::uint32_t limitMs, const std::function<bool()>& cancelled);
    // Wakes waitForMainUnit to look at its cancel condition again.
    void wakeStateWaiters();
    // The session opened under that ID; null when there is none.
    Session* findSession(std::uint32_t sessionId);

    // ---- actions
    std::uint32_t attachWaitId(std::uint32_t requestId);
    void releaseWaitId(std::uint32_t waitId, std::uint32_t requestId, const KessTypes::KVAError* error);
    std::int32_t endWait();
    // The action of one event delivery: taken from a pool kept on the delivering thread, entered in the
    // wait table only when a request is attached to it.
    RequestWait* beginEventAction();
    void endEventAction(RequestWait* wait);

    // ---- consumers and addressees of object messages
    // The connected services (local MainUnit first, then the connected remote ones) whose filters accept
    // the object; excluded (empty for none) is never listed. Without append the list is emptied first;
    // with it nothing already listed is added again. Always 0.
    std::int32_t getObjConsumers(ObjHandle* handle, std::vector<KessTypes::Binary16>& list, bool append,
                                 const KessTypes::Binary16& excluded);
    // Appends every consumer that is neither excluded nor in skip. Always 0.
    std::int32_t getObjConsumersExcept(ObjHandle* handle, const std::vector<KessTypes::Binary16>& skip,
                                       std::vector<KessTypes::Binary16>& out, const KessTypes::Binary16& excluded);
    // The link service of a linked group (type 1) through which a write of the attribute goes; empty when
    // none. Result::LINK_UNAVAILABLE when the link names a service that is not available anywhere.
    std::int32_t getLinkService(ObjHandle* handle, std::uint8_t group, std::uint8_t attrib,
                                KessTypes::Binary16& link);
    // Sets the responder block of an object request: the link service, the owner or the local MainUnit.
    // Result::SERVICE_NOT_CONNECTED when that service is not connected.
    std::int32_t addressObjRequest(RequestMsg& msg, ObjHandle* handle, std::uint8_t group, std::uint8_t attrib,
                                   const KessTypes::Binary16& owner);
    // Responder: the local MainUnit for the empty ID, else the service of that ID.
    void setMsgAddressee(RequestMsg& msg, const KessTypes::Binary16& target);
    // True when the object passes none of the service's filters; false for a service nobody knows.
    bool isObjOutsideFilters(ObjHandle* handle, const KessTypes::Binary16& serviceId);
    // Attribute 2 holds the all-ones identifier (objects so marked are never handed to other services).
    // Takes no lock; a caller racing writers holds the store lock.
    static bool isObjAttrib2AllOnes(ObjHandle* handle);
    // The own Service object, whole, to the MainUnit (Private, System, Normal).
    std::int32_t publishServiceObj();

    // ---- request contexts: the 32-bit context word of a request names an object handle kept here
    // Takes over one reference of the handle; the key (never 0) goes into the request's context word.
    std::uint32_t putRequestContext(ObjHandle* handle);
    // Removes the entry and hands its reference to the caller; null for an unknown key.
    ObjHandle* takeRequestContext(std::uint32_t key);
    // The handle without taking it (no reference added); null for an unknown key.
    ObjHandle* peekRequestContext(std::uint32_t key);

    // ---- incoming object requests, answers and publications
    std::int32_t processObjectRequest(RequestMsg* msg);
    std::int32_t processObjectResponse(ResponseMsg* msg);
    std::int32_t applyObject(PublishMsg* msg, ObjHeader& header, std::uint32_t contentType,
                             std::uint32_t publication);
    std::int32_t applySystemObj(PublishMsg* msg, ObjHeader& header, std::uint32_t contentType,
                                std::uint32_t access);
    std::int32_t applyFilterObj(PublishMsg* msg, ObjHeader& header, std::uint32_t contentType,
                                std::uint32_t access);
    // One synchronisation record: the synchronisation's reading of it, then its object applied by
    // its classifier.
    std::int32_t applySyncRecord(PublishMsg* msg);
    // Handles the record with handle and, while the objects go straight into the store, the plain
    // object records queued right behind it as well (a run of them), all under one take of the store
    // lock. handle is one record's whole handling; its result is returned for msg and logged for the
    // others. Processing thread (elsewhere only msg is handled).
    std::int32_t applySyncRun(PublishMsg* msg, const std::function<std::int32_t(PublishMsg*)>& handle);
    // The closing line of a handled publication by its result.
    static void logPublishResult(PublishMsg* msg, std::int32_t result);
    void processServiceDetected(ServiceEntry* entry);
    void processServiceLost(ServiceEntry* entry);
    void processRemoteMainUnitDetected(MUEntry* entry);
    void processRemoteMainUnitLost(MUEntry* entry);
    // Posts a record to the event handler (destroyed when there is none).
    void post(Evt* evt);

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
    void callOnError(int code);
    void callOnHistoryReceived(std::uint32_t requestId, int result);
    void callOnHistoryCount(std::uint32_t requestId, std::int64_t count);
    void callOnResponse(ObjHandle* obj, const ChangesMap& groups, std::int16_t attrib, std::uint32_t requestId,
                        int value, int error);
    void callOnTransaction(std::uint32_t requestId, std::int64_t transactionId, int state);
    void callOnHandle(EGlobalCallback kind, ObjHandle* obj);
    void callOnRequestCompleted(std::uint32_t requestId, ObjHandle* obj, const ChangesMap& groups,
                                std::int16_t attrib, std::int64_t transactionId, KessTypes::KVAError* error);
    void callOnBackupResponse(std::uint32_t requestId, int result);
    void callOnQueryObjects(const QueryObjects& query);
    void callOnFileReceived(const FileTransfer::FileReceivedInfo& info, std::uint32_t requestId);
    void callOnTransferFilesFinished(const FileTransfer::FileTransferInfo& info, std::uint32_t requestId);
    void callOnCommandResponse(const CommandResponse& response, std::uint32_t requestId);
    // ---- questions about systems and nodes, parameters and short messages
    void callOnSystemInfoResponse(const SystemsInfoResponse& response, std::uint32_t requestId);
    void callOnNodesResponse(const NodesResponse& response, std::uint32_t requestId);
    void callOnNodeInfoResponse(const NodeInfoResponse& response, std::uint32_t requestId);
    void callOnParamResponse(const ParamResponse& response, std::uint32_t requestId);
    void callOnShortMessage(const ShortMessage& message);

private:
    // ---- event delivery (one call per record on the delivering thread)
    struct EventWork;
    void processObjectChangeEvent(Evt* evt, EventWork& work);
    void processObjectNewEvent(Evt* evt, EventWork& work);
    void processChangeRequestEvent(Evt* evt, EventWork& work);
    void processCreateRequestEvent(Evt* evt, EventWork& work);
    void processCreateResponseEvent(Evt* evt, EventWork& work);
    void processChangeResponseEvent(Evt* evt, EventWork& work);
    void processPresenceEvent(Evt* evt, EventWork& work);
    void processMessageEvent(Evt* evt, EventWork& work);
    std::int32_t applyPublishEvent(Evt* evt, ObjHandle*& target, EventWork& work, bool onlyNewer);
    // Reads attribute, group or whole object by content type with the given readers, noting the changed
    // groups, the attribute and whether the valid flag was touched.
    template <typename AttrReader, typename GrpReader, typename ObjReader>
    std::int32_t readChange(std::uint32_t contentType, ObjHandle*& target, EventWork& work, AttrReader attr,
                            GrpReader grp, ObjReader obj);
    // The change callbacks of an applied change, the valid-flag one when it was touched.
    void notifyChange(ObjHandle* handle, EventWork& work, std::uint32_t requestId, EEventOrigin origin);
    void commonEnd(Evt* evt, EventWork& work);
    std::int32_t answerObjectRequest(const RequestMsg& request, std::uint32_t responseType, std::int32_t code,
                                     const std::uint32_t* distributionCase);
    std::int32_t sendObjectAnswer(RequestMsg& request, ObjectResponse& response);

    // ---- incoming requests and answers
    std::int32_t processCreateRequest(RequestMsg* msg, ObjectRequest& request);
    std::int32_t processChangeRequest(RequestMsg* msg, ObjectRequest& request);
    std::int32_t processChangeResponse(ResponseMsg* msg, ObjectResponse& response);
    std::int32_t processCreateResponse(ResponseMsg* msg, ObjectResponse& response);
    std::int32_t postObjectAnswer(ResponseMsg* msg, const ObjectResponse& response, ObjHandle* handle,
                                  EEvtType accepted, std::int64_t refusedKind);
    std::int32_t sendCommonResponse(RequestMsg* msg, std::int32_t code);
    std::int32_t processTransactionAnswer(ResponseMsg* msg);
    // ---- transactions
    Transaction::Link transactionLink() const;
    // The working copy of the handle's transaction, or null when the handle names none; store lock held.
    ObjManager* transactionStore(std::uint64_t transaction);
    // Makes a transaction whose working copy fill sets up and hands out its number; a filter, where
    // given, must name an object.
    std::int32_t startTransaction(std::int64_t& transaction, const ServiceHandle* filter,
                                  const std::function<std::int32_t(ServiceTransaction&)>& fill);
    // Runs write under the lock of the handle's transaction store; UNKNOWN_TRANSACTION without one.
    std::int32_t writeTransactionCopy(ObjHandle* handle, const std::function<std::int32_t()>& write);
    // Registers a new object in the transaction's working copy and binds its handle to the transaction.
    std::int32_t registerIntoTransaction(ObjHandle* handle, const KessTypes::Binary16& owner, std::int64_t transaction);
    void onRemoteMainUnitMsg(MainUnitMsg* msg);
    // Owner's entry of a service-private object: at the local MainUnit when connected there, else anywhere.
    ServiceEntry* findOwnerService(const KessTypes::Binary16& serviceId, MUEntry*& host);
    void releaseOwnerService(ServiceEntry*& entry, MUEntry*& host);
    template <typename Fn>
    void forEachConnectedService(Fn fn);

    // ---- synchronisation rows (ServiceSynchronisation.cpp)
    std::int32_t processSyncResponse(ResponseMsg* msg);
    // True when the timed-out synchronisation request was readable (then no OnError follows).
    bool onSyncRequestTimeout(RequestMsg* msg);
    void callOnSystemChange(const KessTypes::Binary16& systemId);
    std::int32_t processTransPublish(PublishMsg* msg);
    void onLocalMainUnitMsg(MainUnitMsg* msg);
    std::int32_t processLogOnResponse(ResponseMsg* msg);
    std::int32_t processLogOffResponse(ResponseMsg* msg);
    std::int32_t processSessionResponse(ResponseMsg* msg);
    std::int32_t processSwitchUserResponse(ResponseMsg* msg);
    void onLogOnRequestTimeout(RequestMsg* msg);
    std::int32_t processAuthenticatedEvent(Evt* evt);
    void processUserSwitchedEvent(Evt* evt);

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
    // Ends the restore and the system change workers (the caller's own excepted) and keeps restores
    // from starting until the next initialise.
    void stopWorkers();
    std::int32_t freeList(ObjList*& list);
    void freeActionSlots();
    // Ends every action as cancelled, wakes the threads waiting in one and waits until they have left
    // (the caller's own wait excepted); waits from now on end at once.
    void closeActions();
    // Actions may be begun and waited for again (initialise).
    void openActions();
    void discardEvent(Evt* evt);
    // With a digest the password text is not used: the digest goes out as it is.
    // Draws a new log-on random number into the own Service object (an HMI's only); only the state
    // machine does, at the steps its table names.
    std::int32_t setLogOnRandom();
    std::int32_t logOnWorker(bool hmi, const KessTypes::Binary16& systemId, const std::wstring& user,
                             const std::wstring& password, const std::wstring& connection, bool guest,
                             unsigned int& requestId, const KessTypes::Binary16* digest = nullptr);
    std::int32_t startSession(const KessTypes::Binary16& userId, std::uint32_t sessionId);
    // sessionId 0: the own session.
    std::int32_t restartSession(std::uint32_t sessionId, const KessTypes::Binary16& userId);
    void freeSession(Session*& session);
    void onLocalMainUnitLost(MainUnitMsg* msg);
    // Posts an event carrying a copy of the answer, for the delivering thread's steps.
    void postUserAnswer(EEvtType type, const ResponseMsg& msg, const UserAnswer& answer);
    void adoptSystemID(const MainUnitMsg& msg);

    // ---- object access (ServiceObj*.cpp)
    bool isInitialised() const { return m_state.load() != EServiceState_NONE && m_objMng != nullptr; }
    Session* sessionOf(Session* given) { return given ? given : m_session.get(); }
    // Create access is a right on the object's type.
    static std::int32_t createAccessOf(Session& session, ObjHandle* handle);
    std::int32_t failNotInitialised(const char* operation);
    std::int32_t failInvalidHandle(const char* operation, ServiceHandle handle);
    std::int32_t checkFilterObj(const char* operation, ObjHandle* filter);
    std::int32_t failTransaction(const char* operation, std::int64_t transaction, ServiceHandle handle);
    std::int32_t fetchObj(ServiceHandle& obj, const unsigned int* typeId, const KessTypes::Binary16& objId,
                          std::int64_t& transaction, Session* session);
    std::int32_t handOut(std::vector<ObjHandle*>& handles, ObjList*& list);
    // Access check of a read: online, Connected, and an HMI or a given session.
    std::int32_t checkReadAccess(ObjHandle* handle, std::uint8_t attrib, Session* session);
    // Not initialised (logged under the read's name), else the access check.
    std::int32_t readPrologue(const char* name, ObjHandle* handle, std::uint8_t attrib, Session* session);
    template <typename T>
    std::int32_t readTyped(const ServiceHandle& obj, std::uint8_t attrib, T& value, std::uint8_t selector,
                           Session* session);
    std::int32_t createObjCopy(ServiceHandle& obj, const ServiceHandle& source, bool copyUnique, Session* session);
    std::int32_t createStatement(ObjHandle*& out, std::uint32_t kind, const void* value, const std::uint32_t* operand,
                                 const KessTypes::Binary16& creator);
    std::int32_t sendThroughMainUnit(const char* operation, const char* offlineText);
    bool isOwnOwner(const KessTypes::Binary16& owner) const { return owner == m_config.m_ServiceID; }
    std::int32_t refuseWrite(const char* operation);
    std::int32_t persistGroups(ObjHandle* handle, const ChangesMap& groups);
    void raiseLocalChange(ObjHandle* handle, std::uint8_t group, std::int16_t attrib, bool valid, bool raiseValid);
    std::int32_t finishWrite(std::int32_t rc, const ServiceHandle& obj, std::uint8_t group, std::uint8_t attrib);

public:
    // One attribute write (setAttrib family): the decision by ownership, state and mode. The store writer
    // writes into the given store with (history notice, time, changer).
    struct AttribWrite {
        ObjHandle* handle = nullptr;
        std::uint8_t attrib = 0;
        std::uint8_t dataType = 0;
        std::uint32_t elemSize = 0;
        const void* image = nullptr;  // count elements of elemSize bytes, as a message carries them
        std::uint16_t count = 1;
        bool checkUnchanged = false;
        bool genericMember = false;  // the KVAArray and wide-string members refuse read-only objects with their own code
        const KessTypes::KVAArray* array = nullptr;
        const KessTypes::ResString* resString = nullptr;
        const std::wstring* text = nullptr;
        Session* session = nullptr;
        std::uint8_t group = 0;
    };

private:
    template <class StoreWrite>
    std::int32_t writeAttrib(AttribWrite& call, unsigned int& requestId, StoreWrite&& store);
    template <class StoreWrite>
    std::int32_t writeAttribConnected(AttribWrite& call, unsigned int& requestId, std::uint64_t time,
                                      StoreWrite& store);
    // The connected road of the group, whole-object, registration and deletion writes.
    std::int32_t setGroupConnected(ObjHandle* handle, std::uint8_t group, const std::vector<KessTypes::KVAArray>& values,
                                   unsigned int& requestId, bool checkUnchanged, Session* session, std::uint64_t time);
    std::int32_t setGroupsConnected(ObjHandle* handle, std::uint8_t count, const GroupValues* entries,
                                    unsigned int& requestId, bool checkUnchanged, Session* session, std::uint64_t time,
                                    ChangesMap& changes);
    std::int32_t updateObjConnected(ObjHandle* target, ObjHandle* source, bool force, unsigned int& requestId,
                                    bool checkUnchanged, Session* session, std::uint64_t time, ChangesMap& changes,
                                    bool& validDiffers, bool& sourceValid);
    std::int32_t registerObjConnected(ObjHandle* handle, unsigned int& requestId, const KessTypes::Binary16& owner,
                                      std::int64_t& transaction, Session* session);
    std::int32_t deleteObjConnected(ObjHandle* handle, unsigned int& requestId, Session* session, std::uint64_t time);
    // The road of a write to an object of the store: into its transaction's copy (writeCopy); else, under the
    // store lock, to a foreign owner as a request (request, once the object may be asked for) or into
    // the store for an own object (own). request and own get the object's properties.
    template <class Copy, class Request, class Own>
    std::int32_t routeObjWrite(ObjHandle* handle, const Session& session, bool guestFirst, Copy&& writeCopy,
                               Request&& request, Own&& own);
    // Messages of the connected road; the caller holds the store lock.
    template <class Build>
    std::int32_t sendObjRequest(unsigned int& requestId, Build&& build);
    template <class Build>
    std::int32_t sendPublication(const std::vector<KessTypes::Binary16>* to, Build&& build);
    std::int32_t requestAttribChange(AttribWrite& call, unsigned int& requestId, std::uint64_t time,
                                     const KessTypes::Binary16& changer, const KessTypes::Binary16& owner,
                                     const Session& session);
    std::int32_t publishAttribByClass(AttribWrite& call, const std::vector<KessTypes::Binary16>& before,
                                      const std::vector<KessTypes::Binary16>& after, std::uint64_t time,
                                      const KessTypes::Binary16& changer);
    // The whole object (groups at their defaults left out, only the masked ones with a mask).
    std::int32_t publishWholeObj(ObjHandle* handle, std::uint32_t classifier, std::uint32_t publication,
                                 const std::vector<KessTypes::Binary16>* to, const ChangesMap* mask);
    // "Normal" to those that keep or gain the object, "Last" to those that lose it.
    std::int32_t publishObjByClass(ObjHandle* handle, const std::vector<KessTypes::Binary16>& before,
                                   const std::vector<KessTypes::Binary16>& after, const ChangesMap* mask);
    bool isFilterMode2(ObjHandle* handle);
    std::int32_t checkRequestable(ObjHandle* handle, const Session& session, bool guestFirst);
    template <typename T>
    std::int32_t typedWrite(const ServiceHandle& obj, std::uint8_t attrib, const T* values, std::uint16_t count,
                            unsigned int& requestId, bool checkUnchanged, Session* session, bool array);
    // Where a write goes: an owned copy or the open configuration (no notice, no persisting), an own object
    // while online but not connected (notice and persisting, no message), or the connected road.
    enum EWriteRoad { WriteRoad_LOCAL, WriteRoad_OWN_OFFLINE, WriteRoad_CONNECTED, WriteRoad_TRANSACTION };
    // 0 with the road, or the refusal (logged with the operation's name).
    std::int32_t chooseWriteRoad(const char* operation, ObjHandle* handle, EWriteRoad& road);

    RequestWait* currentWait() const;
    // The thread's action, holder cleared; without one (null) holder and code carry what ending the
    // wait says.
    RequestWait* heldAction(KessTypes::KVAError::Holder& holder, std::int32_t& code);
    RequestWaitStack* waitStack(bool create);
    // Makes the thread's previous action current again; false when it had none.
    bool resumePrevious();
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
    std::unique_ptr<MUHistoryManager> m_objHistMng;
    ServiceFeatureSet m_features;
    std::unique_ptr<LogOnClient> m_authentication;
    AppRegistry* m_appRegistry = nullptr;
    ServiceSync* m_synchronisation = nullptr;
    Transaction* m_transaction = nullptr;
    std::unique_ptr<ServiceHistory> m_history;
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
    KessTypes::Binary16 m_logOnDigest;
    // The log-on whose digest may still be kept once its send returns; a forget before that
    // moment (its refusal may come first) clears it.
    std::uint32_t m_logOnDigestRequest = 0;
    mutable std::mutex m_logOnDigestLock;
    std::mutex m_stateWaitLock;
    std::condition_variable m_stateChanged;
    std::int32_t m_serviceCategory = 2;
    bool m_readStoreAtStart = false;
    std::string m_snapshotPath;
    bool m_useConfigDir = false;
    std::wstring m_configDir;
    std::wstring m_serviceDir;  // the folder of "sv.ini" and the private snapshot
    std::int32_t m_openKind = 0;
    std::atomic<EServiceState> m_state{EServiceState_NONE};
    std::atomic<EServiceMode> m_mode{EServiceMode_NONE};  // read by the link's threads
    // Allocated by initialise and freed by deinitialise while other threads may look at them.
    std::atomic<KessTools::TLS::Index> m_tlsWait{0};
    std::atomic<KessTools::TLS::Index> m_tlsInactiveWaits{0};
    std::atomic<std::uint32_t> m_evtThreadId{0};
    std::unordered_map<std::uint32_t, RequestWait*> m_waits;
    mutable std::mutex m_waitsLock;
    std::atomic<std::uint32_t> m_nextActionId{0};
    // A deinitialisation closes the actions before it frees anything: waits end as cancelled, and it
    // waits until the threads inside waitAction (listed by thread id) have left. A wait that begins
    // after the close (the count of closes tells it) touches nothing. Guarded by m_waitsLock.
    bool m_bActionsClosed = false;
    std::atomic<std::uint64_t> m_nActionCloses{0};
    std::vector<std::uint32_t> m_ActionWaiters;
    std::condition_variable m_ActionWaitersLeft;
    CallbackList::Slot m_globalCallbacks[GCB_COUNT] = {};
    std::shared_ptr<RequestWaitStackRegistry> m_stackRegistry;
    std::vector<std::unique_ptr<RequestWait>> m_eventWaits;  // delivering thread only
    std::unordered_map<std::uint32_t, ObjHandle*> m_requestContexts;
    std::uint32_t m_nextRequestContext = 0;
    std::mutex m_requestContextsLock;
    bool m_bLoggingInitialised = false;

    // ---- the collaborators (last: built after and destroyed before the state they use)

    // actions

    // callouts

    // objAccess

    // writer

    // transactions

    // receivers

    // incoming

    // administration
    std::unique_ptr<ServiceAdministration> m_administration = std::make_unique<ServiceAdministration>(*this);

    // questions
    std::unique_ptr<ServiceQuestions> m_questions = std::make_unique<ServiceQuestions>(*this);

    // offline
    std::unique_ptr<ServiceOfflineConfig> m_offline = std::make_unique<ServiceOfflineConfig>(*this);

    // lifecycle

    // sessions

    // ---- while the collaborators are cut out
    friend class ServiceActions;
    friend class ServiceCallouts;
    friend class ServiceObjAccess;
    friend class ServiceObjWriter;
    friend class ServiceTransactions;
    friend class ServiceReceivers;
    friend class ServiceIncoming;
    friend class ServiceAdministration;
    friend class ServiceQuestions;
    friend class ServiceOfflineConfig;
    friend class ServiceLifecycle;
    friend class ServiceSessions;
};

}  // namespace KessVaro
