#pragma once
// One system run by a MainUnit. The frame is what the instance manager, the transport and the
// status pages hold: it owns the shared state (MUContext) and the parts that work on it, hands every
// message to the part of its path and lets the life cycle bring the parts up and down.

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/MUConf.h"
#include "KessVaro/MsgInterface.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/messages/BackupPayloads.h"
#include "ddi/messages/ObjMsgLayout.h"
#include "mainunit/MUBackups.h"
#include "mainunit/MUConnections.h"
#include "mainunit/MUContext.h"
#include "mainunit/MUDelivery.h"
#include "mainunit/MUFeatures.h"
#include "mainunit/MUGate.h"
#include "mainunit/MUHandOver.h"
#include "mainunit/MULifecycle.h"
#include "mainunit/MUPublications.h"
#include "mainunit/MURequests.h"
#include "mainunit/MURestore.h"
#include "mainunit/MUSyncStart.h"
#include "mainunit/MUSyncTurns.h"
#include "mainunit/MUTimers.h"

namespace KessVaro {

class BackupRequest;
class MUInstanceMng;
class SystemLocalhost;

// "MU_NONE", ... ; "Unknown" for any other value.
const char* muStateName(std::int32_t state);

class MUFrame : public MsgInterface, public ObjMngCallbackInterface {
public:
    // Where the frame's log lines say they come from, whichever part writes them.
    static constexpr const char* kLoc = "MUFrame";

    static constexpr std::uint32_t MAINUNIT_TYPE = TypeID::MAINUNIT;
    static constexpr std::uint32_t USER_TYPE = TypeID::USER;
    static constexpr std::uint32_t SYSTEM_TYPE = TypeID::SYSTEM;
    static constexpr std::uint32_t CLASS_TYPE = TypeID::CLASS;
    static constexpr std::uint32_t SERVICE_OBJ_TYPE = TypeID::SERVICE;
    // Time of day is counted in ms; a day has this many.
    static constexpr std::uint32_t DAY_MS = 86400000;

    explicit MUFrame(MUInstanceMng* owner = nullptr, MUFeatureSet features = {});
    ~MUFrame() override;
    MUFrame(const MUFrame&) = delete;
    MUFrame& operator=(const MUFrame&) = delete;

    // ---- life cycle (MULifecycle; serialised against each other)
    std::int32_t setConf(const MUConf& conf) { return m_Lifecycle.setConf(conf); }
    std::int32_t init() { return m_Lifecycle.init(); }
    std::int32_t start() { return m_Lifecycle.start(); }
    std::int32_t stop() { return m_Lifecycle.stop(); }
    std::int32_t deinit() { return m_Lifecycle.deinit(); }
    // Held across a whole life-cycle step; a system change holds it from stopping to restarting.
    std::recursive_mutex& getLifeCycleLock() { return m_Lifecycle.getLock(); }
    // Loads the store as init does and writes it as a singleton file.
    std::int32_t convertToSingleton(const std::string& targetPath) {
        return m_Lifecycle.convertToSingleton(targetPath);
    }
    std::int32_t startWeb() { return m_Lifecycle.startWeb(); }
    std::int32_t getLocalSystemInfo(SystemLocalhost& system);
    std::int32_t replaceSystemInPaths(const KessTypes::Binary16& oldSystem, const KessTypes::Binary16& newSystem);

    // ---- state
    void setState(EMUState state);
    EMUState getState() const { return m_C.state.load(); }

    // ---- MsgInterface: each message to the part of its path
    std::int32_t onDDIMsg(ResponseMsg* msg) override { return m_Requests.onResponse(msg); }
    std::int32_t onDDIMsg(RequestMsg* msg) override { return m_Requests.onRequest(msg); }
    std::int32_t onDDIMsg(PublishMsg* msg) override { return m_Publications.onPublish(msg); }
    std::int32_t onDDIMsg(MainUnitMsg* msg) override { return m_Connections.onMainUnitMsg(msg); }
    std::int32_t onDDIMsg(ServiceMsg* msg) override { return m_Connections.onServiceMsg(msg); }
    std::int32_t onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed) override {
        return m_Requests.onRequestTimeout(msg, elapsed);
    }

    // ---- type definitions on demand
    std::int32_t loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) override;

    // ---- the parts
    MUContext& context() { return m_C; }
    const MUContext& context() const { return m_C; }
    MUDelivery& getDelivery() { return m_Delivery; }
    MUConnections& getConnections() { return m_Connections; }
    MUGate& getGate() { return m_Gate; }
    MUBackups& getBackups() { return m_Backups; }
    MUPublications& getPublications() { return m_Publications; }
    MURequests& getRequests() { return m_Requests; }
    MUHandOver& getHandOver() { return m_HandOver; }
    MUTimers& getTimers() { return m_Timers; }
    MUSyncStart& getSyncStart() { return m_SyncStart; }
    MUSyncTurns& getSyncTurns() { return m_SyncTurns; }

    // ---- what several parts and the status pages ask of the frame
    std::int32_t distributeCmdRequest(RequestMsg& request, const KessTypes::Binary16& targetSystem,
                                      std::uint8_t receiveGroup, const KessTypes::KVAArray& ids) {
        return m_Delivery.distributeCmdRequest(request, targetSystem, receiveGroup, ids);
    }
    bool startSynchronisation(MUEntry* remote, const KessTypes::Binary16& remoteSystem) {
        return m_SyncStart.startSynchronisation(remote, remoteSystem);
    }
    std::int32_t backupMainUnitData(const BackupRequest& request, const std::string& setDir) {
        return m_Backups.backupMainUnitData(request, setDir);
    }
    bool isRestoreRunning() const { return m_Restore.isRunning(); }
    // Ends a running restore (unless called on its thread) and starts none until the next init;
    // called without the frame's locks, which the restore thread takes.
    void closeRestore();
    bool isRestorePending() const { return m_Backups.isRestorePending(); }
    std::size_t pendingBackupCount() { return m_Backups.pendingBackupCount(); }
    // The attribute no service gets (the user's password digest); unset before init.
    const WithheldAttrib& getWithheldAttrib() const { return m_Gate.getWithheldAttrib(); }
    // A copy of the transaction counters and last records; empty without transactions.
    TransactionStatistics getTransactionStatistics() const;
    // Changes published or requested that this MainUnit could not write to its snapshot: each was
    // undone and neither answered as done nor passed on.
    std::uint64_t getUnwrittenChanges() const { return m_Publications.getUnwrittenChanges(); }

    // ---- the shared state most readers want (the rest through context())
    KessTools::CriticalSection* storeLock() const { return m_C.storeLock(); }
    const MUConf& getConf() const { return m_C.conf; }
    ObjManager*& getObjMng() { return m_C.store; }
    BinFileMng* getBinFileMng() { return m_C.files.get(); }
    SelectConf* getSelectConf() { return &m_C.selectConf; }
    TCPConnectorMainUnit* getDDI() { return m_C.ddi.get(); }
    MUEntry* getOwnMUEntry() { return m_C.own; }
    MUAuthentication* getAuthentication() { return m_C.authentication.get(); }
    MUSynchronisation* getSynchronisation() { return m_C.synchronisation.get(); }
    MUHistoryManager* getHistoryManager() { return m_C.history.get(); }
    MUTransaction* getTransaction() { return m_C.transaction.get(); }

private:
    MUContext m_C;
    MURestore m_Restore;
    MUBackups m_Backups{*this, m_Restore};
    MUDelivery m_Delivery{m_C.store, m_C.ddi, m_C.own};
    MUConnections m_Connections{*this};
    MUGate m_Gate{m_C.store, m_C.own, m_C.rights, m_C.authentication};
    MUPublications m_Publications{m_C, *this, m_Delivery, m_Gate};
    MURequests m_Requests{m_C, *this, m_Publications, m_Delivery, m_Gate};
    MUHandOver m_HandOver{m_C, *this};
    MUSyncTurns m_SyncTurns{m_C, *this};
    MUTimers m_Timers{m_C, m_Backups, m_SyncTurns};
    MUSyncStart m_SyncStart{m_C, *this};
    MULifecycle m_Lifecycle{m_C, *this, m_Restore};
};

}  // namespace KessVaro
