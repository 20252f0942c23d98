#pragma once
// The file-transfer agent of a MainUnit: moves whole files to another MainUnit (or to itself) in file
// messages. It keeps the outgoing (FilePush) and incoming (ReceiveFiles) sessions, runs their steps
// on a command thread and a message thread, removes finished sessions once neither thread is inside
// them, reacts to lost peers, and owns the statistics, events and status fragment of the transfers.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTools/NonUniqueDelegate.h"
#include "KessTools/Thread.h"
#include "KessTypes/Binary16.h"
#include "KessTypes/KVAError.h"
#include "filetransfer/FileMessage.h"
#include "filetransfer/MultiThreadQueue.h"
#include "filetransfer/SessionHost.h"
#include "mainunit/MUFeatures.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {
class DDI;
class DDIMUAndOrServiceLostEventArgs;
class ObjManager;
}  // namespace KessVaro

namespace KessVaro::FileTransfer {

class Agent : public MUFileTransferAgent, public SessionHost {
public:
    static constexpr std::uint32_t QUEUE_SIZE = 20;
    static constexpr std::size_t MAX_INCOMING_SESSIONS = 64;
    static constexpr std::uint64_t PEER_SILENCE_LIMIT_MS = 300000;

    Agent(DDI* ddi, ObjManager* store, const KessTypes::Binary16& mainUnitId, const KessTypes::Binary16& defaultNode);
    ~Agent() override;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    static const char* _className() { return "Agent"; }

    // ---- MUFileTransferAgent
    void addFileReceived(FileReceivedHandler handler) override;
    void pushFiles(KessTypes::KVAError::Holder& errors, ObjManager* store, const FileTransferConfig& config,
                   PushFinishedHandler finished, RequestMsg* request, const KessTypes::Binary16& requester) override;
    bool getInfo(std::ostream& out, std::int32_t outputType, const std::string& query) override;
    void setLiveFiles(LiveFiles liveFiles) override;

    // Starts an outgoing transfer; immediate refusals go into the holder, the end to finished.
    void pushFiles(KessTypes::KVAError::Holder& errors, ObjManager* store, const FileTransferConfig& config,
                   PushFinishedHandler finished, void* context, const KessTypes::Binary16& requester);

    // The data-type-259 callback of the transport: takes the message over when it is for this agent.
    // A transport thread waits for room in the message queue; the agent's own threads (a push to the
    // own MainUnit) never do: a message they cannot queue is dropped, counted, and the session it is
    // addressed to aborted.
    static bool distributeCustomMessage(DDI* ddi, CustomMsg* msg, void* agent);
    // Queues a command. The agent's own threads do not wait for room (the command thread is the
    // consumer): false, counted and logged, when the queue is full; other threads wait. False as well
    // once the queue has stopped.
    bool sendCommand(std::unique_ptr<Command> command) override;
    // Has the command thread abort the session (with LIMIT) on its next pass.
    void abortLater(bool outgoing, const KessTypes::Binary16& id) override;
    void closeSession(bool outgoing, const KessTypes::Binary16& id) override;
    // Raised by the transport, possibly under its registry lock: the loss is noted for the command
    // thread, never queued as commands that could wait for room.
    void onMUAndOrServiceLost(DDIMUAndOrServiceLostEventArgs& event);
    // Most lost peers noted at once; more are dropped (counted), their sessions end as silent ones.
    static constexpr std::size_t MAX_PENDING_LOST = 1024;

    // ---- SessionHost
    DDI* getDDI() const override { return m_pDDI; }
    void mangleRoot(KessTypes::KVAError::Holder& errors, std::wstring& path, const KessTypes::Binary16& node) override;
    bool isAllowedRoot(const std::string& root, const KessTypes::Binary16& service, bool source,
                       std::string* folder = nullptr) override;
    std::uint64_t peerLink(const KessTypes::Binary16& mainUnit) override;

    ObjManager* getMainObjManager() const { return m_pObjMng; }
    const KessTypes::Binary16& getMainUnitID() const { return m_MainUnitID; }

    // How long a session may wait for its peer without hearing from it.
    void setPeerSilenceLimit(std::uint64_t ms);
    std::size_t sessionCount(bool outgoing) const;

private:
    class IntThread;
    friend class IntThread;

    void handleIncoming(CustomMsg& msg);
    void handleIncoming(Command& command);
    bool onWorkerThread() const;
    void dropOwnMessage(const CustomMsg& msg);
    // On the command thread: the aborts and losses noted since its last pass.
    void runPendingWork();
    void checkSessionDeleteList();
    void addSession(Session* session);
    // A start from anyone but this MainUnit or a connected MainUnit of its system is refused.
    bool isAcceptableStart(const CustomMsg& msg);
    void refuseStart(const CustomMsg& msg, std::int32_t code);
    void abortSilentSessions();
    // Why the transport has lost the MainUnit peer of a session (empty while it has not): no longer
    // connected, linked again since the session began (what was in the old link is gone), or neither a
    // heartbeat nor data from it for the heartbeat consumer time.
    std::string peerLoss(const Session& session, std::uint64_t now);
    // Runs fn on the session with the busy byte of that thread set; false when it is in no table.
    template <class Fn>
    bool withSession(bool outgoing, const KessTypes::Binary16& id, bool command, Fn&& fn);
    std::vector<std::pair<bool, KessTypes::Binary16>> sessionIds() const;

    const KessTypes::Binary16 m_MainUnitID;
    const KessTypes::Binary16 m_DefaultNode;
    DDI* m_pDDI;
    ObjManager* m_pObjMng;
    MultiThreadQueue<Command> m_Commands{QUEUE_SIZE};
    MultiThreadQueue<CustomMsg> m_Messages{QUEUE_SIZE};
    std::unique_ptr<IntThread> m_pCommandThread;
    std::unique_ptr<IntThread> m_pMessageThread;
    mutable KessTools::Mutex m_Lock;
    std::unordered_map<KessTypes::Binary16, Session*> m_Outgoing GUARDED_BY(m_Lock);
    std::unordered_map<KessTypes::Binary16, Session*> m_Incoming GUARDED_BY(m_Lock);
    std::vector<Session*> m_Zombies GUARDED_BY(m_Lock);
    std::condition_variable m_ZombieEvent;
    bool m_bClosing GUARDED_BY(m_Lock) = false;  // no session is added any more
    // Work for the command thread that must not wait for room in its queue.
    struct PendingWork {
        bool abortAll = false;
        std::vector<std::pair<bool, KessTypes::Binary16>> aborts;
        std::vector<KessTypes::Binary16> lostMUs;
        std::vector<KessTypes::Binary16> lostServices;
    } m_Pending GUARDED_BY(m_Lock);
    std::atomic<std::uint64_t> m_nRefusedCommands{0};
    std::atomic<std::uint64_t> m_nDroppedMessages{0};
    std::atomic<std::uint64_t> m_nDroppedLost{0};
    std::atomic<std::uint64_t> m_nSilenceLimit{PEER_SILENCE_LIMIT_MS};
    std::uint64_t m_nHeartbeatConsumerTime = 0;  // of the MainUnit link; 0 without one
    std::unique_ptr<KessTools::ICallback<DDIMUAndOrServiceLostEventArgs>> m_pLostCallback;
};

}  // namespace KessVaro::FileTransfer
