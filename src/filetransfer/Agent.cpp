/*
 * Moves files between MainUnits through sessions kept in two tables keyed by session ID, one for
 * outgoing pushes and one for incoming receives. File messages from the transport go through a
 * bounded message queue to the message thread. Commands go through a bounded command queue to the
 * command thread, which also runs the aborts and peer losses noted for it and ends sessions whose
 * peer is silent or lost. A closed session moves to a zombie list and is deleted only once neither
 * thread has its busy flag set. The destructor requests an abort of every session and waits for
 * both tables to empty before it stops the queues and threads.
 */
#include "filetransfer/Agent.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "KessTools/Callback.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "filetransfer/FilePush.h"
#include "filetransfer/ReceiveFiles.h"

namespace KessVaro::FileTransfer {

using KessTypes::Binary16;
using KessTypes::KVAError;

namespace {

// A std::function as a callback of a register; equal only to its own clones.
template <typename Arg>
class FunctionHolder : public KessTools::ICallback<Arg> {
public:
    using Param = typename KessTools::ICallback<Arg>::Param;
    explicit FunctionHolder(std::function<void(const Arg&)> fn)
        : m_pFunction(std::make_shared<std::function<void(const Arg&)>>(std::move(fn))) {}
    void operator()(Param arg) const override { (*m_pFunction)(arg); }
    std::unique_ptr<KessTools::ICallback<Arg>> clone() const override { return std::make_unique<FunctionHolder>(*this); }
    // The function sits in a shared_ptr, so a clone shares it; equality compares that pointer, so
    // two holders built separately from the same function never compare equal.
    bool equals(const KessTools::ICallback<Arg>& other) const override {
        const auto* o = dynamic_cast<const FunctionHolder*>(&other);
        return o && o->m_pFunction == m_pFunction;
    }

private:
    std::shared_ptr<std::function<void(const Arg&)>> m_pFunction;
};

}  // namespace

// One worker: pops items of its queue until the queue is stopped. The command thread also runs the
// aborts and losses noted for it, and wakes now and then without work to end sessions whose peer fell
// silent.
class Agent::IntThread : public KessTools::Thread {
public:
    IntThread(Agent& agent, bool commands)
        : KessTools::Thread(commands ? "FileTransferCommandThread" : "FileTransferMessageThread"), m_Agent(agent),
          m_bCommands(commands) {}
    ~IntThread() override { stop(); }

    void run() override {
        while (!isStopRequested()) {
            if (m_bCommands) {
                const std::uint64_t limit = m_Agent.m_nSilenceLimit.load();
                // Wakes four times per silence limit, clamped to 10..1000 ms: the default 300000
                // gives 75000, clamped to 1000; a limit of 20 gives 5, raised to 10.
                const auto wake = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit / 4, 10, 1000));
                std::unique_ptr<Command> command(m_Agent.m_Commands.pop(wake));
                if (command) m_Agent.handleIncoming(*command);
                // Runs after every pop, with or without a command, so noted aborts and losses wait
                // at most one wake interval.
                m_Agent.runPendingWork();
                // The silence check runs only on a pass that popped nothing, so a steady stream of
                // commands postpones it.
                if (command) continue;
                // An empty pop from a stopped queue ends the loop; a pop that merely timed out
                // falls through to the silence check.
                if (m_Agent.m_Commands.isStopped()) break;
                m_Agent.abortSilentSessions();
            } else {
                // The message thread has no timed work and blocks until a message comes or the
                // queue is woken or stopped.
                std::unique_ptr<CustomMsg> msg(m_Agent.m_Messages.pop(MultiThreadQueue<CustomMsg>::WAIT_FOREVER));
                if (msg)
                    m_Agent.handleIncoming(*msg);
                else if (m_Agent.m_Messages.isStopped())
                    break;
            }
        }
    }

private:
    Agent& m_Agent;
    const bool m_bCommands;
};

Agent::Agent(DDI* ddi, ObjManager* store, const Binary16& mainUnitId, const Binary16& defaultNode)
    : m_MainUnitID(mainUnitId), m_DefaultNode(defaultNode), m_pDDI(ddi), m_pObjMng(store) {
    // Only a TCPConnectorMainUnit with a link supplies the heartbeat consumer time; otherwise it
    // stays 0, and peerLoss skips its heartbeat check.
    if (auto* mainUnit = dynamic_cast<TCPConnectorMainUnit*>(m_pDDI); mainUnit && mainUnit->getMainUnitLink())
        m_nHeartbeatConsumerTime = mainUnit->getMainUnitLink()->getSettings().HeartbeatConsumerTime;
    if (m_pDDI) {
        m_pDDI->setCustomMsgCallback(FILE_MSG_DATA_TYPE, &Agent::distributeCustomMessage, this);
        // The callback object is kept so the destructor can remove the very object it added.
        m_pLostCallback = std::make_unique<KessTools::Callback<Agent, DDIMUAndOrServiceLostEventArgs>>(
            this, &Agent::onMUAndOrServiceLost);
        m_pDDI->m_MUAndOrServiceLost.add(*m_pLostCallback);
    }
    m_pCommandThread = std::make_unique<IntThread>(*this, true);
    m_pMessageThread = std::make_unique<IntThread>(*this, false);
    // The threads start after both transport callbacks are registered; a message arriving earlier
    // just waits in its queue.
    m_pCommandThread->start();
    m_pMessageThread->start();
}

Agent::~Agent() {
    if (m_pDDI) {
        // Unregistering first means the transport feeds no new messages or losses into an agent
        // being torn down.
        m_pDDI->clearCustomMsgCallback(FILE_MSG_DATA_TYPE);
        m_pDDI->m_MUAndOrServiceLost.remove(*m_pLostCallback);
    }
    {
        // The command thread aborts every session on its next pass: nothing here waits for room in
        // its queue.
        KessTools::MutexLock lock(m_Lock);
        m_bClosing = true;
        m_Pending.abortAll = true;
    }
    m_Commands.wake();
    {
        KessTools::MutexLock lock(m_Lock);
        while (!m_Outgoing.empty() || !m_Incoming.empty()) lock.wait(m_ZombieEvent);
    }
    // The queues stop before the threads, so a blocked pop returns and each run loop can break.
    m_Commands.stop();
    m_Messages.stop();
    m_pCommandThread->stop();
    m_pMessageThread->stop();
    // The queues hold raw pointers; anything never popped is deleted here.
    for (Command* left : m_Commands.drain()) delete left;
    for (CustomMsg* left : m_Messages.drain()) delete left;
    checkSessionDeleteList();
    KessTools::MutexLock lock(m_Lock);
    // With both threads stopped no busy flag can clear any more, so every remaining zombie is
    // deleted regardless of its flags.
    for (Session* zombie : m_Zombies) delete zombie;
    m_Zombies.clear();
}

void Agent::addFileReceived(FileReceivedHandler handler) {
    // Each registration gets its own shared function; only clones of this holder compare equal to
    // it.
    m_FileReceived.add(FunctionHolder<FileReceivedEventArgs>(std::move(handler)));
}

// The command thread reads this every pass, so a new limit also changes its next wake interval.
void Agent::setPeerSilenceLimit(std::uint64_t ms) { m_nSilenceLimit = ms; }

void Agent::setLiveFiles(LiveFiles liveFiles) { keepLiveFiles(std::move(liveFiles)); }

// Returns the time the MainUnit was connected, used as a stamp of its current link; 0 for this
// MainUnit itself, without a DDI, or when the entry is unknown or disconnected.
std::uint64_t Agent::peerLink(const Binary16& mainUnit) {
    if (!m_pDDI || mainUnit == m_MainUnitID) return 0;
    MUEntry* entry = m_pDDI->getMU(mainUnit);
    if (!entry) return 0;
    const std::uint64_t link = entry->m_bConnected.load() ? entry->m_nTimeConnected.load() : 0;
    // Every successful getMU is paired with a releaseMU after the fields are read.
    m_pDDI->releaseMU(entry);
    return link;
}

std::string Agent::peerLoss(const Session& session, std::uint64_t now) {
    const std::uint64_t began = session.peerLink();
    // Only sessions with a link stamp and a peer of type 1 are checked; all others count as not
    // lost.
    if (began == 0 || session.peerType() != 1 || !m_pDDI) return std::string();
    MUEntry* entry = m_pDDI->getMU(session.peerId());
    // Nothing was acquired, so there is nothing to release before returning.
    if (!entry) return "is no longer known";
    std::ostringstream why;
    if (!entry->m_bConnected.load()) {
        why << "is no longer connected";
    } else if (entry->m_nTimeConnected.load() != began) {
        why << "was linked again";
    } else if (m_nHeartbeatConsumerTime != 0 && entry->m_nTimeLastHB.load() != 0) {
        // As the link's heartbeat check sees it: a MainUnit that sends neither is gone.
        const std::uint64_t last = std::max(entry->m_nTimeLastHB.load(), entry->m_nTimeLastData.load());
        // The guard now > last keeps the unsigned subtraction from wrapping; with a consumer time
        // of 3000, last 10000 and now 13500, the gap 3500 reports a loss.
        if (now > last && now - last >= m_nHeartbeatConsumerTime)
            why << "sent no heartbeat and no data for " << now - last << " ms";
    }
    m_pDDI->releaseMU(entry);
    return why.str();
}

std::size_t Agent::sessionCount(bool outgoing) const {
    KessTools::MutexLock lock(m_Lock);
    return outgoing ? m_Outgoing.size() : m_Incoming.size();
}

// Returns a snapshot; callers act on it outside the lock, and withSession skips any ID that has
// left its table meanwhile.
std::vector<std::pair<bool, Binary16>> Agent::sessionIds() const {
    KessTools::MutexLock lock(m_Lock);
    std::vector<std::pair<bool, Binary16>> ids;
    for (const auto& entry : m_Outgoing) ids.emplace_back(true, entry.first);
    for (const auto& entry : m_Incoming) ids.emplace_back(false, entry.first);
    return ids;
}

void Agent::pushFiles(KVAError::Holder& errors, ObjManager* store, const FileTransferConfig& config,
                      PushFinishedHandler finished, RequestMsg* request, const Binary16& requester) {
    pushFiles(errors, store, config, std::move(finished), static_cast<void*>(request), requester);
}

void Agent::pushFiles(KVAError::Holder& errors, ObjManager* store, const FileTransferConfig& config,
                      PushFinishedHandler finished, void* context, const Binary16& requester) {
    // The copy lets mangleRoot rewrite the source root without touching the caller's config.
    FileTransferConfig copy = config;
    // An empty source node stands for this MainUnit; any other node is refused before anything is
    // built.
    if (!copy.m_SourceNode.isEmpty() && copy.m_SourceNode != m_MainUnitID) {
        errors.setError(KVAError(Result::TRANSFER_NOT_SOURCE_NODE, nullptr, std::make_unique<KVAError::Param>(copy.m_SourceNode)));
        return;
    }
    mangleRoot(errors, copy.m_SourceRoot, requester);
    // A negative code from mangleRoot means the root was refused, and no session is created.
    if (errors.getCode() < 0) return;
    const ResponseData response(copy);
    auto push = std::make_unique<FilePush>(*this, store, copy, std::move(finished), context, response, requester);
    const Binary16 id = push->m_SessionID;
    {
        KessTools::MutexLock lock(m_Lock);
        if (m_bClosing) {
            errors.setError(KVAError(Result::TRANSFER_ABORTED));
            return;
        }
        // The table holds the session before its first command is queued, so the command thread
        // finds it by ID.
        m_Outgoing.emplace(id, push.get());
    }
    if (sendCommand(std::make_unique<FilePushCommand>(id, 0))) {
        // From here the table owns the push, and it is deleted through the zombie list once
        // closed.
        push.release();
        return;
    }
    // Never started: it leaves the table again, and the caller hears of the refusal. A loss handled
    // meanwhile may have ended it already (and reported its end): then the zombie list deletes it.
    {
        KessTools::MutexLock lock(m_Lock);
        // Erasing nothing means closeSession already moved it to the zombies; releasing keeps the
        // unique_ptr from deleting it a second time.
        if (m_Outgoing.erase(id) == 0) {
            push.release();
            return;
        }
    }
    // The destructor may be waiting for the tables to empty.
    m_ZombieEvent.notify_all();
    // A stopped queue means the agent is closing; otherwise the queue was full.
    errors.setError(KVAError(m_Commands.isStopped() ? Result::TRANSFER_ABORTED : Result::TRANSFER_LIMIT));
}

bool Agent::onWorkerThread() const {
    return (m_pCommandThread && m_pCommandThread->isCurrent()) || (m_pMessageThread && m_pMessageThread->isCurrent());
}

bool Agent::distributeCustomMessage(DDI* ddi, CustomMsg* msg, void* user) {
    auto* agent = static_cast<Agent*>(user);
    // Declines messages of another transport or without an agent.
    if (!agent || !msg || ddi != agent->m_pDDI) return false;
    // A transport thread holds no lock of the agent's and may wait for room; the agent's own threads
    // feed each other's queue (and the message thread its own) when pushing to this MainUnit.
    const bool own = agent->onWorkerThread();
    // A zero timeout for the agent's own threads keeps them from waiting on a queue that they
    // themselves drain.
    if (agent->m_Messages.push(msg, own ? 0 : MultiThreadQueue<CustomMsg>::WAIT_FOREVER)) return true;
    // Only a full queue leads to a drop and an abort; a stopped queue just declines the message.
    if (own && !agent->m_Messages.isStopped()) agent->dropOwnMessage(*msg);
    return false;
}

void Agent::dropOwnMessage(const CustomMsg& msg) {
    const std::uint64_t dropped = ++m_nDroppedMessages;
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("Agent"),
            "file message to this MainUnit dropped, the message queue is full (" << dropped << " dropped)");
    // Without a full header the session cannot be found, so the drop is only counted.
    if (msg.getPayloadLength() < FILE_MSG_HEAD) return;
    // The session waiting for it would wait until its peer counts as silent: it ends now.
    const std::uint8_t* head = msg.getPayload();
    // The header starts with the 16-byte session ID, and byte 16 is zero for messages meant for an
    // outgoing session, matching how handleIncoming picks its table.
    abortLater(head[16] == 0, Binary16(head));
}

bool Agent::sendCommand(std::unique_ptr<Command> command) {
    // The agent's own threads never wait: the command thread is the queue's consumer, and the message
    // thread may be what a full command thread waits for. Other threads hold no lock of the agent's.
    const bool own = onWorkerThread();
    // On success the queue holds the raw pointer, so ownership is released; on failure the
    // unique_ptr deletes the command.
    if (m_Commands.push(command.get(), own ? 0 : MultiThreadQueue<Command>::WAIT_FOREVER)) {
        command.release();
        return true;
    }
    // A stopped queue refuses silently; only a full one is counted and logged.
    if (m_Commands.isStopped()) return false;
    const std::uint64_t refused = ++m_nRefusedCommands;
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("Agent"),
            "command " << command->name() << " of session " << command->m_SessionID.toString()
                       << " refused, the command queue is full (" << refused << " refused)");
    return false;
}

void Agent::abortLater(bool outgoing, const Binary16& id) {
    {
        KessTools::MutexLock lock(m_Lock);
        auto& aborts = m_Pending.aborts;
        // Noting the same session twice would only abort it twice, so duplicates are skipped.
        if (std::find(aborts.begin(), aborts.end(), std::make_pair(outgoing, id)) == aborts.end())
            aborts.emplace_back(outgoing, id);
    }
    // Waking the command thread runs the abort before its timeout would.
    m_Commands.wake();
}

void Agent::runPendingWork() {
    PendingWork work;
    {
        KessTools::MutexLock lock(m_Lock);
        if (!m_Pending.abortAll && m_Pending.aborts.empty() && m_Pending.lostMUs.empty() &&
            m_Pending.lostServices.empty())
            return;
        // Swapping takes the notes out and leaves an empty set, so new notes can gather while the
        // sessions run without the lock.
        std::swap(work, m_Pending);
    }
    if (work.abortAll) {
        // Every session in the tables at this moment is aborted with TRANSFER_ABORTED, the code
        // the destructor relies on.
        for (const auto& [outgoing, id] : sessionIds())
            withSession(outgoing, id, true, [](Session& session) {
                KVAError::Holder error;
                error.setError(KVAError(Result::TRANSFER_ABORTED));
                session.abort(error);
            });
    }
    for (const auto& [outgoing, id] : work.aborts)
        withSession(outgoing, id, true, [](Session& session) {
            KVAError::Holder error;
            error.setError(KVAError(Result::TRANSFER_LIMIT));
            session.abort(error);
        });
    // Each session gets the whole list and decides for itself whether it depends on a lost
    // MainUnit or service.
    if (!work.lostMUs.empty() || !work.lostServices.empty()) {
        for (const auto& [outgoing, id] : sessionIds())
            withSession(outgoing, id, true, [&](Session& session) {
                session.handleMUAndOrServiceLost(work.lostMUs, work.lostServices);
            });
    }
    // Sessions that closed during these calls are deleted now that their busy flags are clear.
    checkSessionDeleteList();
}

void Agent::addSession(Session* session) {
    KessTools::MutexLock lock(m_Lock);
    (session->m_bOutgoing ? m_Outgoing : m_Incoming).emplace(session->m_SessionID, session);
}

bool Agent::isAcceptableStart(const CustomMsg& msg) {
    // Only a sender of type 1 of this DDI's system qualifies, and then only this MainUnit itself
    // or a connected one.
    if (msg.getSenderType() != 1 || !m_pDDI || msg.getSystemID() != m_pDDI->getSystemID()) return false;
    const Binary16 sender = msg.getSenderID();
    return sender == m_MainUnitID || m_pDDI->isMUConnected(sender);
}

void Agent::refuseStart(const CustomMsg& msg, std::int32_t code) {
    CustomMsg answer;
    const Binary16 id(msg.getPayload());
    // The answer goes back to the sender under the same session ID, as an error message toward the
    // pusher.
    setUpFileMessage(answer, msg.getSenderType(), msg.getSenderID(), m_pDDI->getSystemID(), id, DIRECTION_TO_PUSHER,
                     EFileMessageType_Error, false);
    const KVAError error(code);
    // Nothing is sent if the error cannot be appended.
    if (appendError(answer, &error)) m_pDDI->routeMsg(&answer);
}

void Agent::handleIncoming(CustomMsg& msg) {
    // Messages of another version or data type, or too short for the header, are ignored.
    if (msg.getDataVersion() != FILE_MSG_VERSION || msg.getDataType() != FILE_MSG_DATA_TYPE ||
        msg.getPayloadLength() < FILE_MSG_HEAD)
        return;
    const std::uint8_t* head = msg.getPayload();
    const Binary16 id(head);
    const bool incoming = head[16] != 0;
    // Byte 17 holds the message type as a signed byte.
    const auto type = static_cast<EFileMessageType>(static_cast<std::int8_t>(head[17]));
    KVA_LOG(KessTools::ELogLevel_DEBUG, "Agent(709)",
            "Received file message. Type:" << static_cast<int>(type) << " - Session ID: " << id.toString());
    Session* session = nullptr;
    bool refuse = false;
    // Asked before the agent lock is taken: the transport's registry lock is never taken inside it.
    const bool acceptable = incoming && type == EFileMessageType_Start && isAcceptableStart(msg);
    // Both transport lookups run before the agent lock is taken; the link stamp is the peer's
    // connection time, bound to the new session.
    const std::uint64_t link = acceptable ? peerLink(msg.getSenderID()) : 0;
    {
        KessTools::MutexLock lock(m_Lock);
        auto& table = incoming ? m_Incoming : m_Outgoing;
        auto found = table.find(id);
        if (found != table.end()) {
            // A message naming a known session but sent by anyone other than its bound peer never
            // reaches the session.
            if (found->second->isFromPeer(msg)) {
                session = found->second;
                // Set under the lock, the flag keeps the session from being deleted if it is
                // closed while handling this message.
                session->m_bBusyMessage = true;
            } else {
                KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("Agent"),
                        "file message of session " << id.toString() << " from " << msg.getSenderID().toString()
                                                   << ", which is not its peer, dropped");
            }
        } else if (incoming && type == EFileMessageType_Start && !m_bClosing) {
            if (!acceptable) {
                KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("Agent"),
                        "start of session " << id.toString() << " from " << msg.getSenderID().toString()
                                            << " (type " << static_cast<int>(msg.getSenderType())
                                            << "), which is no MainUnit of this system, dropped");
            } else if (m_Incoming.size() >= MAX_INCOMING_SESSIONS) {
                refuse = true;
            } else {
                session = new ReceiveFiles(*this, id);
                session->bindPeer(msg.getSenderType(), msg.getSenderID(), link);
                m_Incoming.emplace(id, session);
                session->m_bBusyMessage = true;
            }
        }
    }
    // The refusal is routed after the lock is released, as the transport must never be called
    // under it.
    if (refuse) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("Agent"),
                "start of session " << id.toString() << " refused, " << MAX_INCOMING_SESSIONS
                                    << " incoming sessions run already");
        refuseStart(msg, Result::TRANSFER_LIMIT);
    }
    if (!session) return;
    // Any accepted message resets the session's silence timer.
    session->heardNow();
    if (type == EFileMessageType_Error) {
        KVAError::Holder chain;
        KVAError::Holder error;
        // The peer's error chain is read from just after the header and wrapped as
        // TRANSFER_PEER_ERROR; an unreadable chain becomes TRANSFER_ACK_UNREADABLE.
        FileMessageReader reader(msg, FILE_MSG_HEAD);
        if (reader.error(chain))
            error.setError(makeError(Result::TRANSFER_PEER_ERROR, chain.extractError()));
        else
            error.setError(KVAError(Result::TRANSFER_ACK_UNREADABLE));
        session->abort(error);
    } else {
        session->handleFileMessage(msg, type);
    }
    {
        KessTools::MutexLock lock(m_Lock);
        // Once the flag clears, the session can be deleted if it closed during handling, which the
        // following check does.
        session->m_bBusyMessage = false;
    }
    checkSessionDeleteList();
}

template <class Fn>
bool Agent::withSession(bool outgoing, const Binary16& id, bool command, Fn&& fn) {
    Session* session = nullptr;
    {
        KessTools::MutexLock lock(m_Lock);
        auto& table = outgoing ? m_Outgoing : m_Incoming;
        auto found = table.find(id);
        if (found == table.end()) return false;
        session = found->second;
        (command ? session->m_bBusyCommand : session->m_bBusyMessage) = true;
    }
    // fn runs without the lock; if it closes the session, the set flag keeps the zombie alive
    // until the flag clears.
    fn(*session);
    {
        KessTools::MutexLock lock(m_Lock);
        (command ? session->m_bBusyCommand : session->m_bBusyMessage) = false;
    }
    return true;
}

void Agent::handleIncoming(Command& command) {
    KVA_LOG(KessTools::ELogLevel_DEBUG, "Agent(658)",
            "Running command " << command.name() << " on session " << command.m_SessionID.toString());
    // A command whose session has left its table is skipped, and the run loop deletes it.
    withSession(command.m_bOutgoing, command.m_SessionID, true, [&](Session& session) { command.execute(session); });
    checkSessionDeleteList();
}

void Agent::closeSession(bool outgoing, const Binary16& id) {
    {
        KessTools::MutexLock lock(m_Lock);
        auto& table = outgoing ? m_Outgoing : m_Incoming;
        auto found = table.find(id);
        if (found == table.end()) return;
        // The session is moved to the zombie list rather than deleted, since a thread may still be
        // inside it.
        m_Zombies.push_back(found->second);
        table.erase(found);
    }
    m_ZombieEvent.notify_all();
    // Deletes it right away when no busy flag is set; otherwise the thread that clears the flag
    // deletes it.
    checkSessionDeleteList();
}

void Agent::checkSessionDeleteList() {
    bool deleted = false;
    {
        KessTools::MutexLock lock(m_Lock);
        // Walking backwards keeps erase from shifting entries not yet visited: with [A, B, C] and
        // B busy, C and A are deleted and [B] is left.
        for (std::size_t i = m_Zombies.size(); i-- > 0;) {
            Session* zombie = m_Zombies[i];
            if (zombie->m_bBusyCommand || zombie->m_bBusyMessage) continue;
            delete zombie;
            m_Zombies.erase(m_Zombies.begin() + static_cast<std::ptrdiff_t>(i));
            deleted = true;
        }
    }
    if (deleted) m_ZombieEvent.notify_all();
}

void Agent::onMUAndOrServiceLost(DDIMUAndOrServiceLostEventArgs& event) {
    std::uint64_t dropped = 0;
    {
        KessTools::MutexLock lock(m_Lock);
        // Runs under the lock and only notes IDs, because the transport may raise the loss while
        // holding its registry lock.
        const auto note = [&](const std::vector<Binary16>* lost, std::vector<Binary16>& pending) REQUIRES(m_Lock) {
            if (!lost) return;
            for (const Binary16& id : *lost) {
                if (std::find(pending.begin(), pending.end(), id) != pending.end()) continue;
                // The cap of 1024 counts both lists together; IDs past it are counted and never
                // reach their sessions.
                if (m_Pending.lostMUs.size() + m_Pending.lostServices.size() >= MAX_PENDING_LOST)
                    dropped = ++m_nDroppedLost;
                else
                    pending.push_back(id);
            }
        };
        note(event.m_pLostMUs, m_Pending.lostMUs);
        note(event.m_pLostServices, m_Pending.lostServices);
    }
    // Logged after the lock is released.
    if (dropped != 0)
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("Agent"),
                "lost MainUnits and services not noted, too many pending (" << dropped << " dropped)");
    m_Commands.wake();
}

void Agent::abortSilentSessions() {
    const std::uint64_t limit = m_nSilenceLimit.load();
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    // With a limit of 300000 and a last message at 1000000, a session waiting for its peer counts
    // as silent from now 1300001 on.
    auto silent = [&](const Session& s) { return s.isWaitingForPeer() && now > s.lastHeard() + limit; };
    std::vector<std::pair<bool, Binary16>> ids;
    std::vector<std::pair<bool, Binary16>> linked;
    {
        KessTools::MutexLock lock(m_Lock);
        // Only the IDs are collected under the lock; the sessions are handled afterwards, outside
        // it.
        for (const auto& entry : m_Outgoing) {
            if (silent(*entry.second)) ids.emplace_back(true, entry.first);
            else if (entry.second->peerLink() != 0) linked.emplace_back(true, entry.first);
        }
        for (const auto& entry : m_Incoming) {
            if (silent(*entry.second)) ids.emplace_back(false, entry.first);
            else if (entry.second->peerLink() != 0) linked.emplace_back(false, entry.first);
        }
    }
    for (const auto& [outgoing, id] : ids) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("Agent"),
                "session " << id.toString() << " heard nothing of its peer for " << limit << " ms, aborted");
        withSession(outgoing, id, true, [&](Session& session) {
            // Silence is checked again, because a message may have arrived since the IDs were
            // collected.
            if (silent(session)) session.abortSilent();
        });
    }
    // A peer the transport lost without a lost notice reaching the session (its link was replaced, it
    // fell silent, or it went while the session was being set up) ends the session as the notice would.
    for (const auto& [outgoing, id] : linked) {
        withSession(outgoing, id, true, [&](Session& session) {
            // peerLoss asks the transport, which is why it runs outside the agent lock, inside
            // withSession.
            const std::string loss = peerLoss(session, now);
            if (loss.empty()) return;
            KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("Agent"),
                    "session " << session.m_SessionID.toString() << ": its peer " << session.peerId().toString()
                               << " " << loss << ", aborted");
            session.abortLost();
        });
    }
    // Sessions closed here are deleted right away when no flag is set.
    if (!ids.empty() || !linked.empty()) checkSessionDeleteList();
}

bool Agent::getInfo(std::ostream& out, std::int32_t type, const std::string& query) {
    // Only HTML output is supported; other types report failure.
    if (type != EInfoOutputType_HTML) return false;
    // A query naming a session succeeds without writing anything.
    if (!query.empty() && query.find("session=") != std::string::npos) return true;
    // The statistics are reset before they are written, so the page shows them already cleared.
    if (query.find("resetstat") != std::string::npos) {
        m_ReceiveFilesStatistics.reset();
        m_FilePushStatistics.reset();
    }
    if (!m_FilePushStatistics.output(out, type) || !m_ReceiveFilesStatistics.output(out, type)) return false;
    out << "<form action=\"\" method=\"GET\"><input type=\"submit\" name=\"resetstat\" value=\"Reset Statistics\"></form>";
    auto head = [&out](const char* title) {
        out << "<table width=\"100%\" border=\"0px\"><tr><th colspan=\"" << 3
            << "\" class=\"objRowTitle\">Sessions: " << title << "</th></tr>"
            << "<tr><td class=\"objRow\" width=\"auto\"><b>Session ID</b></td><td class=\"objRow\" "
               "width=\"auto\"><b>Type</b></td><td class=\"objRow\"><b>Info</b></td></tr>";
    };
    auto foot = [&out] { out << "<tr><td colspan=\"" << 3 << "\" style=\"height:12px\"></td></tr></table>"; };
    // The lock is held while every session writes its row, so no session can be closed or deleted
    // meanwhile.
    KessTools::MutexLock lock(m_Lock);
    auto rows = [&](auto begin, auto end, auto sessionOf) {
        int row = 0;
        for (auto it = begin; it != end; ++it)
            if (!sessionOf(*it)->outputInfoRow(out, type, ++row % 2 == 0)) return false;
        return true;
    };
    auto fromMap = [](const auto& entry) { return entry.second; };
    head("Outgoing");
    if (!rows(m_Outgoing.begin(), m_Outgoing.end(), fromMap)) return false;
    foot();
    head("Incoming");
    if (!rows(m_Incoming.begin(), m_Incoming.end(), fromMap)) return false;
    foot();
    head("Zombies");
    // Zombies are listed too, since they may still wait for a thread to leave them.
    if (!rows(m_Zombies.begin(), m_Zombies.end(), [](Session* s) { return s; })) return false;
    foot();
    return true;
}

}  // namespace KessVaro::FileTransfer
