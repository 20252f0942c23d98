#pragma once
// One system run by a MainUnit: its configuration copy, object store and files, message endpoint,
// collaborators, threads, timers and web site. The instance manager drives it through setConf,
// init, start, stop, deinit and destruction; the transport's threads hand it every message.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/TimerClass.h"
#include "KessTypes/Binary16.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/MUConf.h"
#include "KessVaro/MsgInterface.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/messages/BackupPayloads.h"
#include "ddi/messages/ObjMsgLayout.h"
#include "mainunit/MUBackups.h"
#include "mainunit/MUConnections.h"
#include "mainunit/MUDelivery.h"
#include "mainunit/MUFeatures.h"
#include "mainunit/MUGate.h"
#include "node/AppRegistry.h"
#include "mainunit/CleanUp.h"
#include "node/NetworkInfo.h"
#include "mainunit/MURestore.h"
#include "objstore/ClassTree.h"
#include "objstore/FanOut.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/ObjUndo.h"

namespace KessVaro {

class MUAccessRights;
class BackupRequest;
class ObjHeader;
class ObjectRequest;
class ObjectResponse;
class BinFileMng;
class MUInstanceMng;
class ObjManager;
class SystemLocalhost;
class TCPConnectorMainUnit;

enum EMUState : std::int32_t {
    MU_NONE = 0,
    MU_INITIALISED = 1,
    MU_STARTUP = 2,
    MU_STARTED = 4,
    MU_SYNCHRONISING = 8,
};

// "MU_NONE", ... ; "Unknown" for any other value.
const char* muStateName(std::int32_t state);

class MUFrame : public MsgInterface,
                public ObjMngCallbackInterface,
                public KessTools::TimerInterface,
                public CleanUp::Execute {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "MUFrame";

    static constexpr std::uint32_t MAINUNIT_TYPE = TypeID::MAINUNIT;
    static constexpr std::uint32_t USER_TYPE = TypeID::USER;
    static constexpr std::uint32_t SYSTEM_TYPE = TypeID::SYSTEM;
    static constexpr std::uint32_t CLASS_TYPE = TypeID::CLASS;
    static constexpr std::uint8_t MU_STATE_ATTRIB = 49;
    static constexpr std::uint8_t MU_STATE_GROUP = 11;
    static constexpr std::uint8_t USER_DIGEST_ATTRIB = 4;
    static constexpr std::uint32_t SERVICE_OBJ_TYPE = TypeID::SERVICE;
    // Time of day is counted in ms; a day has this many.
    static constexpr std::uint32_t DAY_MS = 86400000;

    explicit MUFrame(MUInstanceMng* owner = nullptr, MUFeatureSet features = {});
    ~MUFrame() override;
    MUFrame(const MUFrame&) = delete;
    MUFrame& operator=(const MUFrame&) = delete;

    // ---- life cycle (serialised against each other)
    std::int32_t setConf(const MUConf& conf);
    std::int32_t init();
    std::int32_t start();
    std::int32_t stop();
    std::int32_t deinit();
    // Held across a whole life-cycle step; a system change holds it from stopping to restarting.
    std::recursive_mutex& getLifeCycleLock() { return m_LifeCycle; }

    std::int32_t getLocalSystemInfo(SystemLocalhost& system);
    // Loads the store as init does and writes it as a singleton file.
    std::int32_t convertToSingleton(const std::string& targetPath);
    std::int32_t startWeb();
    std::int32_t replaceSystemInPaths(const KessTypes::Binary16& oldSystem, const KessTypes::Binary16& newSystem);

    // ---- state
    void setState(EMUState state);
    EMUState getState() const { return m_nState.load(); }

    // ---- timers: the first backup delay and the defragmentation window as functions of time
    // ms until the next local time whose value modulo the period equals absTime; a full period when
    // that is now. The period must not be 0.
    static std::uint32_t backupFirstDelay(std::uint64_t localNowMs, std::uint32_t absTimeMs, std::uint32_t periodMs);
    // Whether the UTC time lies in the window after hour:minute up to and including ten minutes later.
    static bool isInDefragWindow(const std::tm& utc, std::uint32_t hour, std::uint32_t minute);
    void onTimer(KessTools::TimerHandle handle) override;
    // What the defragmentation timer does at that UTC time.
    void checkDefragmentation(const std::tm& utc);

    // ---- delivery to services and MainUnits (MUDelivery)
    MUDelivery& getDelivery() { return m_Delivery; }
    std::int32_t distributeCmdRequest(RequestMsg& request, const KessTypes::Binary16& targetSystem,
                                      std::uint8_t receiveGroup, const KessTypes::KVAArray& ids) {
        return m_Delivery.distributeCmdRequest(request, targetSystem, receiveGroup, ids);
    }

    // ---- synchronisation start and clean-up
    bool startSynchronisation(MUEntry* remote, const KessTypes::Binary16& remoteSystem);
    std::int32_t execute(const std::atomic<bool>& stop, std::vector<ObjHandle*>& candidates, std::uint32_t& removed,
                         Select* selection) override;
    std::int32_t removeOwnerlessObjects();
    void onRemoteMULost(MUEntry* remote);
    // Context IDs of the applications installed on this MainUnit.
    std::int32_t loadInstalledAppContexts(KessTypes::KVAArray& contexts, const KessTypes::Binary16& mainUnitId);

    // ---- services and MainUnits arriving and lost (MUConnections)
    MUConnections& getConnections() { return m_Connections; }

    // ---- MsgInterface
    std::int32_t onDDIMsg(ResponseMsg* msg) override;
    std::int32_t onDDIMsg(RequestMsg* msg) override;
    std::int32_t onDDIMsg(PublishMsg* msg) override;
    std::int32_t onDDIMsg(MainUnitMsg* msg) override;
    std::int32_t onDDIMsg(ServiceMsg* msg) override;
    std::int32_t onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed) override;

    // ---- message handling: publications, filters, requests, responses
    std::int32_t processObjPublish(PublishMsg& msg, ObjHeader& header, bool& force, std::uint8_t contentType,
                                   const KessTypes::Binary16* filterId);
    std::int32_t processNodeObjPublish(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType,
                                       std::uint8_t access);
    std::int32_t processFilterObjPublish(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType,
                                         std::uint16_t dataType);
    void distributePrivateObj(PublishMsg& msg);
    std::int32_t processObjCreateRequest(RequestMsg& request, ObjectRequest& payload);
    std::int32_t processObjChangeRequest(RequestMsg& request, ObjectRequest& payload);
    std::int32_t processFileTransferRequest(RequestMsg& request);
    // Pushes the history files a service asked for; their end answers the service.
    std::int32_t processHistoryRequest(RequestMsg& request);
    // Ends of file transfers, called on the file-transfer agent's threads. A push end deletes the
    // request message handed to the push as its context.
    void onFilePushEOF(const FileTransfer::FilePushFinishedEventArgs& event);
    void onFilePushEOFHistory(const FileTransfer::FilePushFinishedEventArgs& event);
    void onFileReceived(const FileTransfer::FileReceivedEventArgs& event);
    // The files this MainUnit writes and reads back while it runs: its snapshot and the snapshot's
    // safety copy, the origin table, "mu.ini" and the copy that a start puts back in its place, and
    // the files of the current history period. A peer's push may replace none of them.
    std::vector<std::string> getLiveFiles();
    // A GenericResponse (the request's data type, the code) back to the requester; store lock taken.
    std::int32_t sendCommonResponse(RequestMsg& request, std::int32_t code);
    // The answer with the request's dump, routed back to the requester; store lock held.
    std::int32_t sendObjectResponse(RequestMsg& request, ObjectResponse& response);

    // ---- what a service may send (MUGate)
    MUGate& getGate() { return m_Gate; }
    // The attribute no service gets (the user's password digest); unset before init.
    const WithheldAttrib& getWithheldAttrib() const { return m_Gate.getWithheldAttrib(); }

    // ---- backup and restore (MUBackups)
    MUBackups& getBackups() { return m_Backups; }
    std::int32_t backupMainUnitData(const BackupRequest& request, const std::string& setDir) {
        return m_Backups.backupMainUnitData(request, setDir);
    }
    bool isRestoreRunning() const { return m_Restore.isRunning(); }
    // Ends a running restore (unless called on its thread) and starts none until the next init;
    // called without the frame's locks, which the restore thread takes.
    void closeRestore();
    bool isRestorePending() const { return m_Backups.isRestorePending(); }
    std::size_t pendingBackupCount() { return m_Backups.pendingBackupCount(); }

    // ---- type definitions on demand
    std::int32_t loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) override;

    // ---- what the collaborators and the status pages read
    // The store lock, or none before the store exists.
    KessTools::CriticalSection* storeLock() const;
    const MUConf& getConf() const { return m_Conf; }
    ObjManager*& getObjMng() { return m_pObjMng; }
    BinFileMng* getBinFileMng() { return m_pBinFileMng.get(); }
    SelectConf* getSelectConf() { return &m_SelectConf; }
    TCPConnectorMainUnit* getDDI() { return m_pDDI.get(); }
    MUEntry* getOwnMUEntry() { return m_pOwnMUEntry; }
    MUWebSite* getWebSite() { return m_pWeb.get(); }
    MUAuthentication* getAuthentication() { return m_pAuthentication.get(); }
    AppRegistry* getAppRegistry() { return m_pAppRegistry.get(); }
    MUSynchronisation* getSynchronisation() { return m_pSynchronisation.get(); }
    MUHistoryManager* getHistoryManager() { return m_pObjHist.get(); }
    MUTransaction* getTransaction() { return m_pTransaction.get(); }
    // ---- the object-manager pages
    CleanUp& getCleanUp() { return m_CleanUp; }
    MUFilterThread* getFilterThread() { return m_pFilterThread.get(); }
    MUFileTransferAgent* getFileTransferAgent() { return m_pFileTransferAgent.get(); }
    // A copy of the transaction counters and last records; empty without transactions.
    TransactionStatistics getTransactionStatistics() const;
    // The rights of the requesters' sessions; null without a log-on handling that answers them.
    MUAccessRights* getAccessRights() { return m_pAccessRights; }
    const KessTypes::KVAArray& getUnknownAppContexts() const { return m_UnknownAppContexts; }
    // Changes published or requested that this MainUnit could not write to its snapshot: each was
    // undone and neither answered as done nor passed on.
    std::uint64_t getUnwrittenChanges() const { return m_nUnwrittenChanges.load(); }

private:
    // Takes back a change of the object that could not be written: the groups kept in
    // m_ChangeUndo are put back, an object the change made is taken out of the registry. Store
    // lock held.
    void undoUnwrittenChange(ObjHandle* handle, bool created, const char* operation, std::int32_t code);
    // Keeps in m_ChangeUndo what the change in the message (read position behind its ObjHeader)
    // overwrites: the group of an attribute or a group, every group of a whole object.
    void keepBeforeChange(ObjHandle* handle, CustomMsg& msg, std::uint8_t contentType);

    // init steps
    std::int32_t configurePaths();
    std::int32_t initLogging();
    std::int32_t initObjectStore();
    std::int32_t createMainUnitObject();
    std::int32_t createAdminUser();
    std::int32_t initHistory();
    void deinitHistory();
    std::int32_t writeNodeInfo();
    std::int32_t createSystemObject();
    std::int32_t initDDI();
    std::int32_t prepareMessages();
    std::int32_t removeClassObjects();
    std::int32_t startWebServer();
    std::int32_t importDefaultData();
    std::int32_t startBackupTimer();
    std::int32_t startDefragTimer();
    std::int32_t stopUnlocked();
    void stopThreadsAndTimers();
    void releaseFeatures();
    bool saveConfFile();

    // Publishes the frame's state to the connected services and MainUnits; store lock held.
    void publishState(EMUState state);
    // Answers the end of a push on the kept request's link and deletes that request: a failed push
    // with its error chain, else with what writeDone puts into the prepared response (store lock
    // held; 0 or a failure code). Failures are logged under the caller's name.
    void answerPushEnd(const FileTransfer::FilePushFinishedEventArgs& event, const char* name,
                       const std::function<std::int32_t(RequestMsg&)>& writeDone);

    MURestore m_Restore;
    MUBackups m_Backups{*this, m_Restore};

    MUConf m_Conf;
    KessTools::TimerClass m_BackupTimer;
    std::atomic<KessTools::TimerHandle> m_BackupTimerID{0};  // read by the timer thread
    KessTools::TimerClass m_DefragTimer;
    std::atomic<KessTools::TimerHandle> m_DefragTimerID{0};
    std::atomic<EMUState> m_nState{MU_NONE};  // written under the store lock, read by any thread
    ObjManager* m_pObjMng = nullptr;
    std::unique_ptr<BinFileMng> m_pBinFileMng;
    std::unique_ptr<MUHistoryManager> m_pObjHist;
    std::unique_ptr<MUAuthentication> m_pAuthentication;
    MUAccessRights* m_pAccessRights = nullptr;  // the log-on handling's, set and cleared with it
    bool m_bOwnsLogging = false;  // this frame started the process's logger
    std::unique_ptr<MUSynchronisation> m_pSynchronisation;
    std::unique_ptr<MUTransaction> m_pTransaction;
    std::unique_ptr<NetworkInfo> m_pNetworkInfo;
    bool m_bCmdProcessing = false;  // the command handling holds no state of its own
    std::unique_ptr<MUHistoryRequests> m_pHistory;
    std::unique_ptr<AppRegistry> m_pAppRegistry;
    MUInstanceMng* m_pInstanceMng;
    ObjTypeDefinition m_ObjTypeDefinition;
    CleanUp m_CleanUp;
    SelectConf m_SelectConf;
    MUEntry* m_pOwnMUEntry = nullptr;  // owned by the endpoint
    KessTypes::KVAArray m_UnknownAppContexts;
    std::unique_ptr<TCPConnectorMainUnit> m_pDDI;
    std::unique_ptr<MUFilterThread> m_pFilterThread;
    MUDelivery m_Delivery{m_pObjMng, m_pDDI, m_pOwnMUEntry};
    MUConnections m_Connections{*this};
    MUGate m_Gate{m_pObjMng, m_pOwnMUEntry, m_pAccessRights, m_pAuthentication};

    // Prepared messages: headers filled once, reused under the store lock.
    MainUnitMsg m_MainUnitMsg2;
    ResponseMsg m_ResponseMsg;
    PublishMsg m_PublishMsg;
    ResponseMsg m_ResponseMsgMU;
    PublishMsg m_PublishMsgMU;
    // Receiver lists and object description of a publication, kept for their storage: used under
    // the store lock only.
    struct PublishReceivers {
        ServiceEntryList local;
        FanOut<ServiceEntry*> services;
        ObjProps props;
    } m_PublishReceivers;
    // The same for a change request, whose change reaches the MainUnits too.
    struct ChangeReceivers {
        ServiceEntryList local;
        MUEntryList mainUnits;
        FanOut<ServiceEntry*> services;
        FanOut<MUEntry*> remote;
    } m_ChangeReceivers;
    // What the change in hand overwrites, kept until it is written (store lock held).
    ObjUndo m_ChangeUndo;
    std::atomic<std::uint64_t> m_nUnwrittenChanges{0};

    std::unique_ptr<MUWebSite> m_pWeb;  // its pages use the collaborators: deinit stops it first
    std::unique_ptr<MUFileTransferAgent> m_pFileTransferAgent;

    MUFeatureSet m_Features;
    std::recursive_mutex m_LifeCycle;
};

}  // namespace KessVaro
