#include "ddi/TCPConnectorMUInt.h"

#include <poll.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/MsgInterface.h"
#include "KessVaro/Results.h"
#include "ddi/AnswerRoute.h"
#include "ddi/DDI.h"
#include "ddi/DualThreadQueue.h"
#include "ddi/ForeignSystemConnector.h"
#include "ddi/LinkText.h"
#include "ddi/MUEntry.h"
#include "ddi/MsgProcessor.h"
#include "ddi/ReqQueue.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/messages/GenericResponse.h"

namespace KessVaro {

using namespace LinkText;
using KessTypes::Binary16;
using KessTypes::Convert;

#define MUINT_LOC KVA_LOC("TCPConnectorMUInt")

// The IDs copied here are read again in init, so an entry filled in between construction and init
// still counts.
TCPConnectorMUInt::TCPConnectorMUInt(MUEntry& ownMU)
    : KessTools::Thread("MUInt receive"),
      m_OwnMU(ownMU),
      m_SystemID(ownMU.m_SystemID),
      m_MainUnitID(ownMU.m_MainUnitID) {}

// deinit calls stop, and stop returns at once when nothing runs, so destroying an object that was
// never started or was already stopped is fine.
TCPConnectorMUInt::~TCPConnectorMUInt() { deinit(); }

// Returns the first non-zero code of its steps. Objects already created stay in place after a
// failure and are released by deinit. The queues and the processor exist before the listening
// socket does, so no connection can be accepted before there is somewhere to put its messages.
std::int32_t TCPConnectorMUInt::init(const IntCommunicationConf& conf, MsgInterface* owner, DDI* ddi,
                                     TCPConnectorMUExt* muExt) {
    m_Conf = conf;
    m_SystemID = m_OwnMU.m_SystemID;
    m_MainUnitID = m_OwnMU.m_MainUnitID;
    // The queue's timeout is what stampAndNumber adds to the send time of the own requests to get
    // their deadline.
    m_pReqQueue = std::make_unique<ReqQueue>(owner);
    m_pReqQueue->setTimeout(conf.ReqTimeout);
    m_pDDI = ddi;
    // Bounded by MsgQueueSize; queue() deletes any message this queue refuses.
    m_pRecvQueue = std::make_unique<DualThreadQueue>(conf.MsgQueueSize);
    m_pMsgInterface = owner;
    m_pMUExt = muExt;
    m_pMsgProcessor = std::make_unique<MsgProcessor>();
    // The processor calls this after each handled message; afterMessage then decides whether the
    // publications held meanwhile must be written now.
    m_pMsgProcessor->setAfterMessage([this](bool drained) { afterMessage(drained); });
    std::int32_t rc = m_pMsgProcessor->init(owner, m_pReqQueue.get(), m_pRecvQueue.get());
    if (rc != 0) return rc;

    m_HB.setSystemID(m_SystemID);
    m_HB.setSender(EDDIEndpointType_MainUnit, m_MainUnitID);
    m_HB.setRandomNo(getRandomNumber());
    // Without a DDI the heartbeat announces metadata version 0.
    m_HB.setMetadataVersion(ddi ? ddi->getMetadataVersion() : 0);
    m_MUMsg.setSystemID(m_SystemID);
    m_MUMsg.setSender(EDDIEndpointType_MainUnit, m_MainUnitID);
    m_MUMsg.setMainUnitID(m_MainUnitID);

    // Only prepared here; start begins it, so no heartbeat can go out before the receive thread
    // and the processor are running.
    m_HBTimer.init(this, 0, conf.HeartbeatInterval, "Internal HB timer");

    // Loopback only: the link serves the services of this computer.
    KessTools::Socket& listener = m_OwnMU.m_Socket;
    if ((rc = listener.init(KessTools::Socket::EType_TCP)) != 0) return rc;
    if ((rc = listener.setReuseAddress(true)) != 0) return rc;
    // Bound to LOCALHOST, so only processes on this computer can connect; the address is made
    // reusable before the bind.
    if ((rc = listener.bind(KessTools::Socket::LOCALHOST, conf.Port)) != 0) return rc;
    if ((rc = listener.listen(LISTEN_BACKLOG)) != 0) return rc;
    return listener.setNoDelay(true);
}

std::uint16_t TCPConnectorMUInt::getListenPort() const { return m_OwnMU.m_Socket.getLocalPort(); }

// Must come after the MainUnit link has been initialised, because the node type and connectivity
// are copied from that link's heartbeat here and never again.
std::int32_t TCPConnectorMUInt::start() {
    // Services see the node type and connectivity the MainUnit link announces; that link is
    // initialised after this one, so its heartbeat is ready only now.
    if (m_pMUExt) {
        m_HB.setNodeType(m_pMUExt->getOwnHeartbeat().getNodeType());
        m_HB.setConnectivity(m_pMUExt->getOwnHeartbeat().getConnectivity());
    }
    // Set before the thread starts: the receive loop returns as soon as it finds the flag cleared.
    // A failed thread start clears it again, so a later stop does nothing.
    m_bRunning = true;
    int rc = KessTools::Thread::start();
    if (rc != 0) {
        m_bRunning = false;
        return rc;
    }
    // The processor starts after the receive thread and the timer starts last, so the first
    // heartbeat finds both of them running.
    if (m_pMsgProcessor) m_pMsgProcessor->start();
    m_HBTimer.start(m_hHBTimer);
    return setPriority(0);
}

// The order matters. The timer stops first, so no heartbeat is sent during teardown. The shutdown
// then makes the listening socket readable, so the blocked poll returns and run sees m_bRunning
// cleared. The socket is closed only after the join, so its descriptor number cannot be reused
// while the thread still polls it.
std::int32_t TCPConnectorMUInt::stop() {
    if (!m_bRunning) return 0;
    m_HBTimer.stop();
    m_bRunning = false;
    // Wakes the receive thread; the descriptor is closed once the thread has ended.
    m_OwnMU.m_Socket.shutdown();
    KessTools::Thread::stop(KessTools::WAIT_INFINITE);
    m_OwnMU.m_Socket.close();
    // Nothing reaches the owner after its stop: it may release what its handlers use.
    if (m_pMsgProcessor) m_pMsgProcessor->stop();
    KVA_LOG(ELogLevel_DEBUG, MUINT_LOC, "TCPConnectorMUInt stopped");
    return 0;
}

// Closes each service connection without serviceLost, so no Disconnected message is produced for
// them. The processor is reset before the two queues it was given in init, so it never outlives
// them.
void TCPConnectorMUInt::deinit() {
    stop();
    m_OwnMU.m_Socket.close();
    if (m_pMsgProcessor) m_pMsgProcessor->deinit();
    for (auto& ep : m_Links) {
        ep->m_Socket.shutdown();
        ep->m_Socket.close();
    }
    m_Links.clear();
    {
        KessTools::MutexLock kept(m_KeptLock);
        m_Kept.clear();
    }
    m_pMsgProcessor.reset();
    m_pReqQueue.reset();
    m_pRecvQueue.reset();
}

// Gives a message its system ID and its send time; a now of 0 means that the clock is read here. A
// request whose requester is this MainUnit is entered into the request queue with the deadline
// send time plus queue timeout (sent at 10000 ms with a 5000 ms timeout gives 15000), and entered
// tells the caller to take it out again if the send fails. Always returns 0.
std::int32_t TCPConnectorMUInt::stampAndNumber(DDIMsg* msg, const Binary16& systemId, bool& entered,
                                               std::uint64_t now) {
    entered = false;
    msg->setSystemID(systemId);
    msg->setTimeSent(now != 0 ? now : KessTools::KMTime::getCurrentTime());
    m_SentStats.count(msg->getType(), *msg, false);
    if (msg->getType() == EDDIMsgType_Request) {
        auto* request = static_cast<RequestMsg*>(msg);
        if (request->getRequesterID() == m_MainUnitID && m_pReqQueue) {
            request->setDeadline(request->getTimeSent() + m_pReqQueue->getTimeout());
            m_pReqQueue->add(*request);
            entered = true;
        }
    }
    return 0;
}

namespace {
// Held publications of a connection leave at the latest at this many bytes, or after this many
// further messages were handled (each write of them is a system call that on loopback also does
// the receiver's side: under a steady backlog the writes, not the handling, limited the
// processing thread), or in a run after this many frames.
constexpr std::size_t HOLD_BYTES = 32 * 1024;
// Counted by afterMessage per handled message while frames are held; the 128th message after the
// last flush writes them.
constexpr int HOLD_ROUNDS = 128;
constexpr int RUN_FRAMES = 64;
}  // namespace

// Finds or creates the LinkOut of a connection by its descriptor number, under m_csSend. Returns
// null for a socket that is already closed.
std::shared_ptr<TCPConnectorMUInt::LinkOut> TCPConnectorMUInt::linkOut(KessTools::Socket& socket) {
    KessTools::CriticalSection::Lock lock(m_csSend);
    // Connections are closed under this lock: a socket found closed here has no sending side any
    // more, and its descriptor's number may already serve another connection.
    const int handle = socket.getHandle();
    if (handle == KessTools::Socket::INVALID_HANDLE) return nullptr;
    // operator[] leaves an empty slot for a new descriptor, which is filled right below.
    std::shared_ptr<LinkOut>& link = m_LinkOut[handle];
    if (!link) {
        link = std::make_shared<LinkOut>();
        // The LinkOut keeps its own copy of the socket; lost() compares its handle with the
        // caller's to notice a descriptor number that now belongs to another connection.
        link->socket = socket;
    }
    return link;
}

// Every write waits at most HeartbeatConsumerTime ms. A timeout ends the connection instead of
// leaving later frames behind a partly written one.
std::int32_t TCPConnectorMUInt::writeOut(KessTools::Socket& socket, const void* data, std::size_t size) {
    const std::int32_t rc = socket.send(data, size, static_cast<int>(m_Conf.HeartbeatConsumerTime));
    if (rc == Result::SOCKET_TIMED_OUT) {
        KVA_LOG(ELogLevel_WARN, MUINT_LOC,
                "send to [" << peer(socket) << "] took longer than " << m_Conf.HeartbeatConsumerTime
                            << " ms, connection closed");
        // The receive thread sees the connection end and treats it as lost.
        socket.shutdown();
    }
    return rc;
}

// On success it returns the LinkOut with its lock entered, and the caller must leave that lock. On
// failure it returns null with the reason in rc. The processing thread caches its LinkOuts in
// m_KnownLinks by descriptor number, which saves the lookup under m_csSend. On that path keep
// stays empty; sendOnLink depends on this to find the shared pointer.
TCPConnectorMUInt::LinkOut* TCPConnectorMUInt::enterLinkOut(KessTools::Socket& socket, bool mayWait, bool processing,
                                                            std::shared_ptr<LinkOut>& keep, std::int32_t& rc)
    // Hands its caller the send lock of a link it finds at run time, which the lock analysis cannot name.
    NO_THREAD_SAFETY_ANALYSIS {
    // A sender that may not wait gives up on a busy link with SOCKET_TIMED_OUT, which the
    // heartbeat counts as a missed beat.
    const auto enter = [mayWait, &rc](LinkOut& link) NO_THREAD_SAFETY_ANALYSIS {
        if (mayWait) {
            link.lock.enter();
            return true;
        }
        if (link.lock.tryEnter()) return true;
        rc = Result::SOCKET_TIMED_OUT;
        return false;
    };
    // The connection may have been lost while this waited for its lock.
    const auto lost = [&socket](LinkOut& link) REQUIRES(link.lock) {
        return link.closed || socket.getHandle() != link.socket.getHandle();
    };
    // sendOnLink has already refused the invalid handle, so this is a real descriptor number.
    const auto handle = static_cast<std::size_t>(socket.getHandle());
    if (processing && handle < m_KnownLinks.size() && m_KnownLinks[handle]) {
        LinkOut* known = m_KnownLinks[handle].get();
        if (!enter(*known)) return nullptr;
        // Closed under its send lock together with the descriptor: while open it is the one the
        // table of the connections holds for this descriptor.
        if (!lost(*known)) return known;
        // A cached LinkOut whose connection was closed is dropped from the cache, and the lookup
        // below finds the current one, if there is one.
        known->lock.leave();
        m_KnownLinks[handle].reset();
    }
    keep = linkOut(socket);
    if (!keep) {
        rc = Result::NOT_INITIALISED_PLATFORM;
        return nullptr;
    }
    if (!enter(*keep)) return nullptr;
    // The connection was closed by serviceLost while this waited for the lock.
    // NOT_INITIALISED_PLATFORM is one of the codes the heartbeat treats as a missed beat.
    if (lost(*keep)) {
        keep->lock.leave();
        rc = Result::NOT_INITIALISED_PLATFORM;
        return nullptr;
    }
    // m_KnownLinks is read and written only when processing is true, that is, by the processing
    // thread alone, which is why it has no lock.
    if (processing) {
        if (handle >= m_KnownLinks.size()) m_KnownLinks.resize(handle + 1);
        m_KnownLinks[handle] = keep;
    }
    return keep.get();
}

bool TCPConnectorMUInt::onProcessingThread() const {
    return m_pMsgProcessor && MsgProcessor::current() == m_pMsgProcessor.get();
}

// Picks one of five ways to write. (1) A publication asked to be held and smaller than HOLD_BYTES
// is appended to the link's buffer. (2) A sender that may not wait fails when the socket has no
// room. (3) With nothing held, the frame is written directly. (4) With frames held, the frame
// joins them in one write if both fit in 64 KiB: 40000 held plus 20000 new gives 60000, one write.
// (5) Otherwise they are written in turn: 40000 plus 30000 gives 70000, two writes.
std::int32_t TCPConnectorMUInt::sendOnLink(KessTools::Socket& socket, const void* data, std::size_t size, bool mayWait,
                                           bool hold, bool processing)
    // Holds the send lock enterLinkOut handed over (see there).
    NO_THREAD_SAFETY_ANALYSIS {
    const int handle = socket.getHandle();
    if (handle == KessTools::Socket::INVALID_HANDLE) return Result::NOT_INITIALISED_PLATFORM;
    std::shared_ptr<LinkOut> keep;
    std::int32_t refused = 0;
    LinkOut* const link = enterLinkOut(socket, mayWait, processing, keep, refused);
    if (link == nullptr) return refused;
    std::vector<std::uint8_t>& held = link->held;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::int32_t rc = 0;
    // Used only by the no-wait case: a zero timeout asks whether there is room without blocking.
    pollfd room{link->socket.getHandle(), POLLOUT, 0};
    // A frame of HOLD_BYTES or more is never held, even when asked; it takes the direct paths
    // below, after the bytes already held.
    if (hold && size < HOLD_BYTES) {
        SendRun& run = sendRun();
        // The processing thread finds its links in its own table, any other thread in keep.
        const std::shared_ptr<LinkOut>& shared = keep ? keep : m_KnownLinks[static_cast<std::size_t>(handle)];
        // Holding without a run happens only on the processing thread, so m_Held is touched by
        // that thread alone. A link enters it when its buffer first gets bytes, so that flushHeld
        // visits it once.
        if (run.open) {
            // The run writes what it finds held here when it flushes, whoever else held frames too.
            const auto entry = std::make_pair(this, shared);
            if (std::find(run.links.begin(), run.links.end(), entry) == run.links.end()) run.links.push_back(entry);
        } else if (held.empty()) {
            m_Held.push_back(shared);
        }
        held.insert(held.end(), bytes, bytes + size);
        // A full buffer is written at once. The link stays in m_Held or in the run's list and is
        // found empty when that is flushed.
        if (held.size() >= HOLD_BYTES) {
            writeOut(socket, held.data(), held.size());
            held.clear();
        }
    } else if (!mayWait && (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0)) {
        rc = Result::SOCKET_TIMED_OUT;
    } else if (held.empty()) {
        rc = writeOut(socket, data, size);
    } else if (held.size() + size <= 2 * HOLD_BYTES) {
        // Behind the held frames, in the same write.
        held.insert(held.end(), bytes, bytes + size);
        rc = writeOut(socket, held.data(), held.size());
        held.clear();
    } else {
        rc = writeOut(socket, held.data(), held.size());
        held.clear();
        if (rc == 0) rc = writeOut(socket, data, size);
    }
    // Every path that got the link from enterLinkOut comes here, so the lock is left exactly once.
    link->lock.leave();
    return rc;
}

// Writes and empties the link's buffer under its lock. A link closed meanwhile loses its held
// bytes without a write.
std::int32_t TCPConnectorMUInt::writeHeld(LinkOut& link) {
    KessTools::CriticalSection::Lock lock(link.lock);
    std::int32_t rc = 0;
    if (!link.closed && !link.held.empty()) rc = writeOut(link.socket, link.held.data(), link.held.size());
    link.held.clear();
    return rc;
}

// Processing thread only, see sendOnLink. Resets the round count that afterMessage compares with
// HOLD_ROUNDS.
void TCPConnectorMUInt::flushHeld() {
    for (const std::shared_ptr<LinkOut>& link : m_Held) writeHeld(*link);
    m_Held.clear();
    m_nHeldRounds = 0;
}

// One run per thread, shared by every TCPConnectorMUInt that thread sends through; that is why the
// run's list pairs each link with its owner.
TCPConnectorMUInt::SendRun& TCPConnectorMUInt::sendRun() {
    thread_local SendRun run;
    return run;
}

// Writes each link the run collected and returns the first error met, after trying all of them.
// The stamp is cleared, so the next frame held reads the clock again.
std::int32_t TCPConnectorMUInt::flushRun(SendRun& run) {
    std::int32_t first = 0;
    for (const auto& [owner, link] : run.links) {
        const std::int32_t rc = owner->writeHeld(*link);
        if (rc != 0 && first == 0) first = rc;
    }
    run.links.clear();
    run.frames = 0;
    run.stamp = 0;
    return first;
}

// From here until endSendRun, the publications this thread sends with waiting allowed are held
// instead of written.
void TCPConnectorMUInt::beginSendRun() { sendRun().open = true; }

std::int32_t TCPConnectorMUInt::endSendRun() {
    SendRun& run = sendRun();
    run.open = false;
    return flushRun(run);
}

// Clears the per-message stamp and the backlog answer, so the next message reads the clock and
// asks the processor again. Held frames are written once the queue is drained or after HOLD_ROUNDS
// messages.
void TCPConnectorMUInt::afterMessage(bool drained) {
    m_nHoldStamp = 0;
    m_bBacklogSeen = false;
    if (m_Held.empty()) return;
    if (drained || ++m_nHeldRounds >= HOLD_ROUNDS) flushHeld();
}

std::int32_t TCPConnectorMUInt::send(DDIMsg* msg, KessTools::Socket& socket, const Binary16& systemId) {
    return sendMsg(msg, socket, systemId, true);
}

// Rejects a null message or frame, and a size that fits the MTU but exceeds the frame buffer, with
// NO_FRAME. A size above the MTU gives LOCAL_FRAME_TOO_LONG. A publication sent with waiting
// allowed is held inside a send run, or on the processing thread while the processor reports a
// backlog; everything else is written at once.
std::int32_t TCPConnectorMUInt::sendMsg(DDIMsg* msg, KessTools::Socket& socket, const Binary16& systemId,
                                        bool mayWait) {
    // A Size field beyond the buffer would send bytes the message does not own.
    if (!msg || !msg->getFrame() || (msg->getSize() <= DDI_MSG_MTU && msg->getFrameLength() < msg->getSize())) {
        KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                "send failed, msg is equal to NULL. Error code: " << Result::INVALID_ARGUMENT << "\n" << static_cast<const void*>(msg));
        return Result::NO_FRAME;
    }
    if (msg->getSize() > DDI_MSG_MTU) return Result::LOCAL_FRAME_TOO_LONG;
    // Publications of the processing thread may wait for those of the messages queued behind;
    // anything else it sends goes out behind all it holds, on whichever connection.
    const bool processing = onProcessingThread();
    SendRun& run = sendRun();
    const bool inRun = run.open;
    const bool publication = mayWait && msg->getType() == EDDIMsgType_Publish;
    // Asked until the processor reports a backlog, then not again until afterMessage clears the
    // answer, so most publications of one handled message cost no query.
    if (publication && processing && !m_bBacklogSeen) m_bBacklogSeen = m_pMsgProcessor->hasBacklog();
    const bool hold = publication && (inRun || (processing && m_bBacklogSeen));
    // Frames the processing thread holds while it handles one message are made within
    // microseconds and leave together: one clock read serves their stamps (milliseconds). So do
    // those a run holds until its next flush.
    std::uint64_t stamp = 0;
    if (hold && processing) {
        if (m_nHoldStamp == 0) m_nHoldStamp = KessTools::KMTime::getCurrentTime();
        stamp = m_nHoldStamp;
    } else if (hold) {
        if (run.stamp == 0) run.stamp = KessTools::KMTime::getCurrentTime();
        stamp = run.stamp;
    }
    bool entered;
    stampAndNumber(msg, systemId, entered, stamp);
    msg->setMsgID(++m_SentStats.m_nMessages);
    // A frame that is not held first writes everything held before it, so the order of frames on
    // each connection stays the order in which they were sent.
    if (processing && !hold && !m_Held.empty()) flushHeld();
    if (inRun && !hold && !run.links.empty()) flushRun(run);
    std::int32_t rc = sendOnLink(socket, outgoingBytes(*msg), msg->getSize(), mayWait, hold, processing);
    // In a run, every 64th held frame flushes the run, so a long run does not keep its frames back
    // indefinitely.
    if (rc == 0 && hold && inRun && ++run.frames >= RUN_FRAMES) rc = flushRun(run);
    // A request that could not be sent leaves the request queue again, so it is not waited for
    // until its deadline.
    if (rc != 0 && entered) m_pReqQueue->remove(*static_cast<RequestMsg*>(msg));
    KVA_LOG(ELogLevel_DEBUG, MUINT_LOC, "SENT " << header(*msg));
    return rc;
}

std::int32_t TCPConnectorMUInt::sendOwn(DDIMsg* msg, KessTools::Socket& socket) { return send(msg, socket, m_SystemID); }

// With withheld values set, their byte ranges are zeroed in a thread-local copy, and the message's
// own frame stays untouched. The pointer is valid only until the next call on the same thread, so
// callers use it at once. Ranges are clipped to the frame: with size 100, a range of 20 bytes from
// 90 zeroes 10 bytes.
const std::uint8_t* TCPConnectorMUInt::outgoingBytes(const DDIMsg& msg) {
    if (!m_Withheld.isSet()) return msg.getFrame();
    thread_local std::vector<FrameRange> ranges;
    findWithheldValues(msg, m_Withheld, ranges);
    if (ranges.empty()) return msg.getFrame();
    thread_local std::vector<std::uint8_t> copy;
    copy.assign(msg.getFrame(), msg.getFrame() + msg.getSize());
    for (const FrameRange& r : ranges)
        if (r.first < copy.size())
            std::memset(copy.data() + r.first, 0, std::min<std::size_t>(r.second, copy.size() - r.first));
    return copy.data();
}

// Collects frames in the caller's buffer and writes them when the next frame does not fit. With
// capacity 1000, fill 900 and a 200-byte frame, 100 bytes are free, so the 900 bytes go out and
// the new frame starts the empty buffer. What remains is written by flushSendBuffer. The bytes are
// copied right away, so the thread-local copy of outgoingBytes is never overwritten before use.
std::int32_t TCPConnectorMUInt::sendBuffered(DDIMsg* msg, KessTools::Socket& socket, const Binary16& systemId,
                                             SendBuffer& buffer) {
    if (!msg || !msg->getFrame() || (msg->getSize() <= DDI_MSG_MTU && msg->getFrameLength() < msg->getSize())) {
        KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                "send failed, msg is equal to NULL. Error code: " << Result::INVALID_ARGUMENT << "\n" << static_cast<const void*>(msg));
        return Result::NO_FRAME;
    }
    if (msg->getSize() > DDI_MSG_MTU) return Result::LOCAL_FRAME_TOO_LONG;
    bool entered;
    stampAndNumber(msg, systemId, entered);
    const std::uint64_t stamped = msg->getTimeSent();
    const std::int32_t size = static_cast<std::int32_t>(msg->getSize());
    const bool processing = onProcessingThread();
    std::int32_t rc = 0;
    {
        msg->setMsgID(++m_SentStats.m_nMessages);
        if (buffer.m_nCapacity - buffer.m_nFill < size) {
            std::cout << "send buffer: size=" << buffer.m_nFill << std::endl;
            if (buffer.m_nFill > 0)
                rc = sendOnLink(socket, buffer.m_pData, static_cast<std::size_t>(buffer.m_nFill), true, false, processing);
            buffer.m_nFill = 0;
        }
        if (rc == 0) {
            if (size <= buffer.m_nCapacity) {
                std::memcpy(buffer.m_pData + buffer.m_nFill, outgoingBytes(*msg), static_cast<std::size_t>(size));
                buffer.m_nFill += size;
            } else {
                // Larger than the whole buffer: written on its own rather than lost.
                rc = sendOnLink(socket, outgoingBytes(*msg), static_cast<std::size_t>(size), true, false, processing);
            }
        }
    }
    if (rc != 0 && entered) m_pReqQueue->remove(*static_cast<RequestMsg*>(msg));
    KVA_LOG(ELogLevel_DEBUG, MUINT_LOC, "SENT " << header(*msg));
    // Time from the stamp to the end of the send, buffering included; anything above 3000 ms is
    // logged as slow.
    std::uint64_t took = KessTools::KMTime::getCurrentTime() - stamped;
    if (took > 3000) {
        KVA_LOG(ELogLevel_WARN, MUINT_LOC, "SENT message takes very long (" << took << "ms), Message: " << header(*msg));
    }
    return rc;
}

std::int32_t TCPConnectorMUInt::flushSendBuffer(KessTools::Socket& socket, SendBuffer& buffer) {
    if (buffer.m_nFill <= 0) return 0;
    return sendOnLink(socket, buffer.m_pData, static_cast<std::size_t>(buffer.m_nFill), true, false,
                      onProcessingThread());
}

// Each pass computes the deadline of unregistered connections, polls the listener at fds[0] and
// link i at fds[i+1], accepts one connection if any waits, and then reads every ready link. Lost
// links are emptied in place and erased only after the pass, so positions keep matching the poll
// array.
void TCPConnectorMUInt::run() {
    std::vector<pollfd> fds;
    for (;;) {
        const int silentDue = closeSilentLinks();
        fds.clear();
        fds.push_back(pollfd{m_OwnMU.m_Socket.getHandle(), POLLIN, 0});
        for (auto& ep : m_Links) fds.push_back(pollfd{ep->m_Socket.getHandle(), POLLIN, 0});
        // The timeout is -1, with no limit, when no connection waits for its registration.
        int n = ::poll(fds.data(), fds.size(), silentDue);
        if (n < 0) {
            if (errno == EINTR) continue;
            KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                    "select statement returns an error. Returns with nErr=" << LinkText::WAIT_FAILED << ", WSAGetLastError returns " << errno);
            return;
        }
        if (n == 0) {
            if (silentDue < 0) KVA_LOG(ELogLevel_ERROR, MUINT_LOC, "select statement returns 0, but no timeout set");
            continue;
        }
        // Only the connections that were watched in this pass are read in it.
        const std::size_t watched = fds.size() - 1;
        if (fds[0].revents != 0) {
            if (!m_bRunning) return;
            auto ep = std::make_shared<TcpEndPoint>();
            std::int32_t rc = m_OwnMU.m_Socket.accept(ep->m_Socket);
            // The listener was shut down by stop; the thread ends without waiting for the flag
            // check.
            if (rc == KessTools::Socket::errorCode(EINVAL)) return;  // the listening socket was shut down
            if (rc != 0) {
                KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                        "accept connection to client failed, nErr=" << rc << ", WSAGetLastError returns " << errno);
            } else if (m_Links.size() >= MAX_CONNECTIONS && !dropOldestSilentLink()) {
                // Never accepted and left unread: a connection that cannot be watched is refused.
                KVA_LOG(ELogLevel_WARN, MUINT_LOC,
                        "connection of Service " << peer(ep->m_Socket) << " refused, too many connections ("
                                                 << m_Links.size() << ")");
                ep->m_Socket.shutdown();
                ep->m_Socket.close();
            } else {
                ep->m_Socket.setNoDelay(true);
                // Accepted links are read buffered, and their accept time starts the registration
                // deadline of closeSilentLinks.
                ep->setBuffered(true);
                ep->m_nAcceptedAt = KessTools::KMTime::getCurrentTime();
                KVA_LOG(ELogLevel_INFO, MUINT_LOC, "Service " << peer(ep->m_Socket) << " connected");
                m_Links.push_back(std::move(ep));
            }
        }
        for (std::size_t i = 0; i < watched; ++i) {
            if (fds[i + 1].revents == 0 || !m_Links[i]) continue;
            TcpEndPoint& ep = *m_Links[i];
            // Reads with the header size and the MTU as limits; a result below 1 means the peer
            // closed the connection or the read failed.
            std::int32_t got = ep.read(DDI_MSG_HEADER_SIZE, DDI_MSG_MTU);
            // Every frame the receive brought is taken before the next wait.
            for (;;) {
                if (ep.isRefused()) {
                    m_Intake.refuseLength(ep.m_Socket, ep.getExpected());
                    got = 0;  // the stream cannot be resynchronised: the connection goes
                }
                if (got < 1) {
                    serviceLost(ep);
                    m_Links[i].reset();
                    break;
                }
                if (!ep.isComplete()) break;
                // A frame may be consumed by a connection lost inside processFrame; the read of
                // the next pass then reports the closed connection.
                processFrame(ep);
                // False when the bytes still buffered make no complete frame; the link then waits
                // for the next poll.
                if (!ep.nextFrame(DDI_MSG_HEADER_SIZE, DDI_MSG_MTU)) break;
            }
        }
        std::erase_if(m_Links, [](const std::shared_ptr<TcpEndPoint>& p) { return !p; });
        if (isStopRequested() || !m_bRunning) return;
    }
}

// Closes each connection that has not registered a service within HeartbeatConsumerTime ms of its
// accept. Returns the ms until the next such deadline, capped at MAX_SILENT_WAIT_MS, or -1 if none
// waits. With a limit of 10000 and connections accepted 4000 and 7000 ms ago, it returns 3000.
int TCPConnectorMUInt::closeSilentLinks() {
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    const std::uint64_t limit = m_Conf.HeartbeatConsumerTime;
    std::uint64_t due = 0;
    bool pending = false;
    for (std::shared_ptr<TcpEndPoint>& ep : m_Links) {
        if (!ep->m_ServiceID.isEmpty()) continue;
        // A clock that went back counts as age 0, not as a huge unsigned difference.
        const std::uint64_t age = now > ep->m_nAcceptedAt ? now - ep->m_nAcceptedAt : 0;
        if (age >= limit) {
            KVA_LOG(ELogLevel_WARN, MUINT_LOC,
                    "connection " << peer(ep->m_Socket) << " closed, no Service registered within " << limit << " ms");
            serviceLost(*ep);
            ep.reset();
            continue;
        }
        if (!pending || limit - age < due) due = limit - age;
        pending = true;
    }
    std::erase_if(m_Links, [](const std::shared_ptr<TcpEndPoint>& p) { return !p; });
    if (!pending) return -1;
    return static_cast<int>(std::min<std::uint64_t>(due, MAX_SILENT_WAIT_MS));
}

// Returns false when every connection already speaks for a service; the new one is then refused.
bool TCPConnectorMUInt::dropOldestSilentLink() {
    // The slot is emptied, not erased: the pass that is under way reads its links by position.
    std::shared_ptr<TcpEndPoint>* oldest = nullptr;
    for (std::shared_ptr<TcpEndPoint>& ep : m_Links)
        if (ep && ep->m_ServiceID.isEmpty() && (!oldest || ep->m_nAcceptedAt < (*oldest)->m_nAcceptedAt)) oldest = &ep;
    if (!oldest) return false;
    KVA_LOG(ELogLevel_WARN, MUINT_LOC,
            "connection " << peer((*oldest)->m_Socket) << " closed for a new one, no Service registered on it");
    serviceLost(**oldest);
    oldest->reset();
    return true;
}

ServiceEntry* TCPConnectorMUInt::boundService(const TcpEndPoint& ep) {
    // A connection without a registered service has no entry.
    if (ep.m_ServiceID.isEmpty()) return nullptr;
    ServiceEntry* entry = m_OwnMU.getService(ep.m_ServiceID);
    if (entry && entry->m_Socket.getHandle() != ep.m_Socket.getHandle()) m_OwnMU.releaseService(entry);
    return entry;
}

// Ends a connection and, if a service was registered on it, reports that service as disconnected
// to the processing thread. The link's send lock is taken before m_csSend, so a sender holding the
// link lock finishes first or later finds the link closed.
void TCPConnectorMUInt::serviceLost(TcpEndPoint& ep) {
    KVA_LOG(ELogLevel_INFO, MUINT_LOC, "socket closed [" << peer(ep.m_Socket) << "]");
    ServiceEntry* entry = boundService(ep);
    {
        // Under the connection's send lock: a sender sees either the open connection or none,
        // never a closed descriptor number that the next connection may reuse. The shutdown first
        // ends a send that waits for room.
        ep.m_Socket.shutdown();
        const int handle = ep.m_Socket.getHandle();
        const std::shared_ptr<LinkOut> link = linkOut(ep.m_Socket);
        std::optional<KessTools::CriticalSection::Lock> sending;
        if (link) sending.emplace(link->lock);
        KessTools::CriticalSection::Lock lock(m_csSend);
        if (entry) entry->m_Socket = KessTools::Socket();
        ep.m_Socket.close();
        if (link) {
            link->lock.assertHeld();
            // Frames held for the peer that went are dropped with it.
            link->closed = true;
            link->held.clear();
            m_LinkOut.erase(handle);
        }
    }
    // Without a registered service there is nothing to report.
    if (!entry) return;
    entry->setDisconnected();
    auto* msg = new ServiceMsg;
    msg->setConnState(EServiceConnState_Disconnected);
    msg->setServiceID(entry->m_ServiceID);
    msg->setMainUnitID(m_OwnMU.m_MainUnitID);
    m_OwnMU.releaseService(entry);
    queue(msg);
}

// Takes the message over: without a queue, or when the queue refuses it, it is deleted.
void TCPConnectorMUInt::queue(DDIMsg* msg) {
    if (!m_pRecvQueue || !m_pRecvQueue->push(msg)) delete msg;
}

// The sender must be a service and must be the one registered on this connection. Requests,
// publications and responses must also name it as their requester, publisher or responder; other
// types are checked by sender only.
bool TCPConnectorMUInt::senderMatches(const TcpEndPoint& ep, const DDIMsg& msg) const {
    if (msg.getSenderType() != EDDIEndpointType_Service || msg.getSenderID() != ep.m_ServiceID) return false;
    // The requester of a request, the publisher of a publication and the responder of a response.
    auto originIs = [&](std::uint8_t type, const Binary16& id) {
        return type == EDDIEndpointType_Service && id == ep.m_ServiceID;
    };
    switch (msg.getType()) {
        case EDDIMsgType_Publish: {
            const auto& publication = static_cast<const PublishMsg&>(msg);
            return originIs(publication.getPublisherType(), publication.getPublisherID());
        }
        case EDDIMsgType_Request: {
            const auto& request = static_cast<const RequestMsg&>(msg);
            return originIs(request.getRequesterType(), request.getRequesterID());
        }
        case EDDIMsgType_Response: {
            const auto& response = static_cast<const ResponseMsg&>(msg);
            return originIs(response.getResponderType(), response.getResponderID());
        }
        default: return true;
    }
}

// Order of checks: intake check, then foreign system, then registration, then bound and connected
// entry, then sender match, then delivery by type. Each early return ends only this frame; only a
// foreign heartbeat ends the connection.
void TCPConnectorMUInt::processFrame(TcpEndPoint& ep) {
    const ReceivedFrame frame(ep.getFrame(), ep.getExpected());
    if (!m_Intake.check(frame, ep.m_Socket)) return;
    const std::uint8_t type = frame.kind();
    const Binary16 systemId = frame.systemId();
    // An empty system ID on either side counts as the own system, so only two non-empty, different
    // IDs make a frame foreign.
    const bool foreign = !m_SystemID.isEmpty() && !systemId.isEmpty() && systemId != m_SystemID;
    if (foreign && type == EDDIMsgType_Heartbeat) {
        KVA_LOG(ELogLevel_INFO, MUINT_LOC,
                "shutdown connection to local Service [" << peer(ep.m_Socket) << "] that "
                                                         << " uses different SystemID=" << Convert::toAString(systemId));
        ep.m_Socket.shutdown();
        return;
    }
    if (foreign) {
        processForeignSystemMsg(ep, frame, systemId);
        return;
    }
    if (type == EDDIMsgType_Service) {
        m_Intake.take(frame, linkSocketOf(ep), KessTools::KMTime::getCurrentTime(),
                      FrameRoutes{[&](Received<ServiceMsg> r) { registerService(ep, r.msg); }});
        return;
    }
    ServiceEntry* entry = boundService(ep);
    if (!entry || !entry->m_bConnected) {
        KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                "message received from local Service that is not registered (remotePort=" << ep.m_Socket.getPeerPort()
                                                                                          << " )");
        m_OwnMU.releaseService(entry);
        return;
    }
    FrameIntake::Message msg = m_Intake.wrap(frame);
    // A connection speaks for the service registered on it and for no other.
    if (!senderMatches(ep, *msg)) {
        KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                "message received from local Service " << Convert::toAString(ep.m_ServiceID) << " ["
                                                       << peer(ep.m_Socket) << "] names another sender, MsgType="
                                                       << int(type) << ", discarded");
        m_OwnMU.releaseService(entry);
        return;
    }
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    // Any accepted message counts as a sign of life, not only heartbeats; onTimer measures the
    // consumer time from this stamp.
    entry->m_nTimeLastHB = now;
    // Until it has logged on a service speaks to its MainUnit only, which decides what the log-on
    // needs: nothing of it is passed on to other nodes.
    const bool loggedOn = entry->m_bAuthenticated;
    // MainUnit messages have no route from a service: they end here.
    m_Intake.deliver(frame, std::move(msg), linkSocketOf(ep), now,
                     FrameRoutes{
                         [&](Received<HeartbeatMsg> r) {
                             // Taken from the first heartbeat that reports a non-zero version; one
                             // that reports 0 leaves the field open for the next.
                             if (entry->m_nMetadataVersion == 0)
                                 entry->m_nMetadataVersion = r.msg->getMetadataVersion();
                         },
                         [&](Received<PublishMsg> r) {
                             entry->m_nTimeLastData = now;
                             // Before log-on, only a publication without consumer information
                             // passes; it is logged and deleted otherwise.
                             if (!loggedOn && r.msg->getConsumerInfoSize() != 0) {
                                 refuseNotLoggedOn(ep, *r.msg);
                                 delete r.msg;
                                 return;
                             }
                             distributePublishMsg(r.msg);
                         },
                         [&](Received<RequestMsg> r) {
                             entry->m_nTimeLastData = now;
                             // Node questions are the MainUnit's to answer, also those about
                             // another MainUnit: it knows which it can reach and asks that one.
                             if (r.msg->getDataType() == ECustomMsgDataType_NodeInfoRequest) {
                                 queue(r.msg);
                                 return;
                             }
                             // Before log-on, a request may address this MainUnit only; any other
                             // is logged and answered with NOT_AUTHENTICATED.
                             if (!loggedOn && addresseeOf(*r.msg, true) != m_MainUnitID) {
                                 refuseNotLoggedOn(ep, *r.msg);
                                 sendErrorResponse(*r.msg, ep.m_Socket, Result::NOT_AUTHENTICATED);
                                 delete r.msg;
                                 return;
                             }
                             if (isForOwnMainUnit(*r.msg)) {
                                 queue(r.msg);
                                 return;
                             }
                             distributeAddressed(r.msg, true);
                         },
                         [&](Received<ResponseMsg> r) {
                             entry->m_nTimeLastData = now;
                             distributeAddressed(r.msg, false);
                         },
                         [&](Received<CustomMsg> r) {
                             // File data needs log-on and is routed at once; every other custom
                             // message goes to the processing thread.
                             if (r.msg->getDataType() == ECustomMsgDataType_FileTransferData) {
                                 if (!loggedOn) {
                                     refuseNotLoggedOn(ep, *r.msg);
                                     delete r.msg;
                                     return;
                                 }
                                 routeFileTransfer(r.msg);
                             } else {
                                 queue(r.msg);
                             }
                         },
                     });
    // Released only after delivery, because the routes above write into the entry.
    m_OwnMU.releaseService(entry);
}

// The five data types whose requests must be allowed by a check before they may go to another
// node.
bool TCPConnectorMUInt::isCheckedBeforeLeaving(std::uint16_t dataType) {
    switch (dataType) {
    case ECustomMsgDataType_FileTransferConfig:
    case ECustomMsgDataType_HistRequest:
    case ECustomMsgDataType_SystemChangeRequest:
    case ECustomMsgDataType_BackupRequest:
    case ECustomMsgDataType_RestoreRequest:
        return true;
    default:
        return false;
    }
}

// A HistRequest to a MainUnit is queued here; one to a connected local service returns false and
// is distributed directly; one to a service not known locally returns true and is queued as well.
bool TCPConnectorMUInt::isForOwnMainUnit(const RequestMsg& request) {
    if (!isCheckedBeforeLeaving(request.getDataType())) return false;
    // A local service is this MainUnit's own business; everything else leaves for another one.
    if (request.getResponderType() != EDDIEndpointType_Service) return true;
    ServiceEntry* local = m_OwnMU.getService(request.getResponderID());
    const bool elsewhere = local == nullptr;
    m_OwnMU.releaseService(local);
    return elsewhere;
}

void TCPConnectorMUInt::refuseNotLoggedOn(const TcpEndPoint& ep, const DDIMsg& msg) {
    KVA_LOG(ELogLevel_WARN, MUINT_LOC,
            "message of local Service " << Convert::toAString(ep.m_ServiceID) << " [" << peer(ep.m_Socket)
                                        << "] refused, the Service is not logged on, MsgType=" << int(msg.getType())
                                        << ", Error code: " << Result::NOT_AUTHENTICATED);
}

// Refuses an empty ID, a service already reachable through the DDI or connected here, and a
// connection that already speaks for another service. A refusal is answered with a Disconnected
// MainUnit message. Otherwise it reuses or adds the entry, binds the connection, answers Connected
// and queues the ServiceMsg for the processing thread.
void TCPConnectorMUInt::registerService(TcpEndPoint& ep, ServiceMsg* received) {
    std::unique_ptr<ServiceMsg> msg(received);
    const Binary16 id = msg->getServiceID();
    std::int32_t refusal = 0;
    if (id.isEmpty()) {
        refusal = Result::EMPTY_SERVICEID;
        KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                "Discarding connection of new local Service " << Convert::toAString(id) << "[" << peer(ep.m_Socket)
                                                              << "] , error code " << refusal);
    } else if ((m_pDDI && m_pDDI->isServiceAvailable(id, &m_OwnMU)) || m_OwnMU.isServiceConnected(id) ||
               (!ep.m_ServiceID.isEmpty() && ep.m_ServiceID != id)) {
        // Already connected here or elsewhere, or this connection already speaks for another service.
        refusal = Result::SERVICE_DISCONNECTED;
        KVA_LOG(ELogLevel_WARN, MUINT_LOC,
                "Discarding connection of new local Service " << Convert::toAString(id) << "[" << peer(ep.m_Socket)
                                                              << "] , error code " << refusal);
    }
    // The answer goes to the sender named in the ServiceMsg, whether or not the service is
    // accepted.
    m_MUMsg.setReceiver(msg->getSenderType(), msg->getSenderID());
    if (refusal != 0) {
        m_MUMsg.setConnState(EMUConnState_Disconnected);
        sendOwn(&m_MUMsg, ep.m_Socket);
        return;
    }
    ServiceEntry* entry = m_OwnMU.getService(id);
    if (entry) {
        KVA_LOG(ELogLevel_INFO, MUINT_LOC,
                "Already known Service " << Convert::toAString(id) << " registered [" << peer(ep.m_Socket) << "]");
    } else {
        // At MAX_SERVICES, disconnected entries are removed regardless of their age (a timeout of
        // 0) to make room.
        if (m_OwnMU.getServiceCount() >= MAX_SERVICES) {
            const std::size_t removed = m_OwnMU.removeLostServices(KessTools::KMTime::getCurrentTime(), 0);
            KVA_LOG(ELogLevel_WARN, MUINT_LOC,
                    removed << " disconnected Service(s) removed before their time, " << MAX_SERVICES
                            << " Services were registered");
        }
        entry = m_OwnMU.addService(id, ep.m_Socket);
        KVA_LOG(ELogLevel_INFO, MUINT_LOC,
                "New Service " << Convert::toAString(id) << " added [" << peer(ep.m_Socket) << "]");
    }
    // If no entry could be added, nothing is answered and the connection stays unregistered, so
    // closeSilentLinks closes it at its deadline.
    if (!entry) return;
    {
        // A known entry is in the list while it takes its new connection: written under the send lock,
        // under which the loss of a connection clears it and a sender copies it, so that a sender sees
        // one connection whole.
        KessTools::CriticalSection::Lock lock(m_csSend);
        entry->m_Socket = ep.m_Socket;
    }
    ep.m_ServiceID = id;
    // The acceptance goes out before the entry counts as connected: the heartbeat timer serves
    // connected entries only, so no heartbeat can overtake it.
    m_MUMsg.setConnState(EMUConnState_Connected);
    sendOwn(&m_MUMsg, ep.m_Socket);
    entry->setConnected();
    // The consumer time of onTimer then runs from the connection, not from a heartbeat.
    entry->m_nTimeLastHB = entry->m_nTimeConnected.load();
    m_OwnMU.releaseService(entry);
    // Passed on with the own MainUnit ID; the processing thread now owns it.
    msg->setMainUnitID(m_OwnMU.m_MainUnitID);
    queue(msg.release());
}

// Accepts only requests from the registered service in its own name. The log-on state is read
// before the entry is released, because the routes below no longer have it.
void TCPConnectorMUInt::processForeignSystemMsg(TcpEndPoint& ep, const ReceivedFrame& frame, const Binary16& systemId) {
    const std::uint8_t type = frame.kind();
    if (type != EDDIMsgType_Request) {
        KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                "message received from local Service belongs to foreign System " << Convert::toAString(systemId)
                                                                                 << ", message type " << int(type)
                                                                                 << " is not allowed");
        return;
    }
    ServiceEntry* entry = boundService(ep);
    const bool registered = entry && entry->m_bConnected;
    const bool loggedOn = registered && entry->m_bAuthenticated;
    m_OwnMU.releaseService(entry);
    // The answer is delivered by requester ID: only the service registered on this connection
    // may ask, and only in its own name.
    if (!registered) {
        KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                "message received from local Service that is not registered (remotePort=" << ep.m_Socket.getPeerPort()
                                                                                          << " )");
        return;
    }
    FrameIntake::Message msg = m_Intake.wrap(frame);
    if (!senderMatches(ep, *msg)) {
        KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                "message received from local Service " << Convert::toAString(ep.m_ServiceID) << " ["
                                                       << peer(ep.m_Socket) << "] names another sender, MsgType="
                                                       << int(type) << ", discarded");
        return;
    }
    m_Intake.deliver(frame, std::move(msg), linkSocketOf(ep), KessTools::KMTime::getCurrentTime(),
                     FrameRoutes{[&](Received<RequestMsg> r) {
                         // Owned here, so the request is deleted after the checks, whether it was
                         // forwarded or refused.
                         const std::unique_ptr<RequestMsg> request(r.msg);
                         if (mayLeaveForForeignSystem(ep, *request, loggedOn))
                             forwardToForeignSystem(*request, ep.m_Socket, systemId);
                     }});
}

// Node questions always pass. Otherwise the service must be logged on, and the data types of
// isCheckedBeforeLeaving also need m_LeavingCheck to allow them. Without that check such a request
// is answered with NO_READ_ACCESS. Each refusal is answered, so the service does not wait for its
// timeout.
bool TCPConnectorMUInt::mayLeaveForForeignSystem(TcpEndPoint& ep, RequestMsg& request, bool loggedOn) {
    // A node question carries its asker's credentials, which the MainUnit asked checks itself; an
    // HMI asks before it has logged on.
    if (request.getDataType() == ECustomMsgDataType_NodeInfoRequest) return true;
    // The foreign MainUnit cannot check the requester: it leaves only as it would leave for a
    // MainUnit of the own system.
    if (!loggedOn) {
        refuseNotLoggedOn(ep, request);
        sendErrorResponse(request, ep.m_Socket, Result::NOT_AUTHENTICATED);
        return false;
    }
    if (!isCheckedBeforeLeaving(request.getDataType())) return true;
    if (m_LeavingCheck) return m_LeavingCheck(request);
    KVA_LOG(ELogLevel_WARN, MUINT_LOC,
            "message of local Service " << Convert::toAString(ep.m_ServiceID) << " [" << peer(ep.m_Socket)
                                        << "] refused, no MainUnit checks its rights, MsgType="
                                        << int(request.getType()) << ", Error code: " << Result::NO_READ_ACCESS);
    sendErrorResponse(request, ep.m_Socket, Result::NO_READ_ACCESS);
    return false;
}

// Needs the MainUnit link, its ForeignSystemMsgs setting and a connector. Each failure, and a
// failed send, is answered to the service with its own code.
void TCPConnectorMUInt::forwardToForeignSystem(const RequestMsg& request, KessTools::Socket& socket,
                                               const Binary16& systemId) {
    if (!m_pMUExt) {
        KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                "message received from local Service belongs to foreign System "
                    << Convert::toAString(systemId) << ", external DDI is not enabled, Error code: " << Result::NO_EXTERNAL_DDI
                    << ", " << text(request));
        sendErrorResponse(request, socket, Result::NO_EXTERNAL_DDI);
        return;
    }
    // Without a connector nothing could carry the request; the service is told so rather than
    // left waiting for its time-out.
    if (!m_pMUExt->getSettings().ForeignSystemMsgs || !m_pForeign) {
        KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                "message received from local Service belongs to foreign System "
                    << Convert::toAString(systemId) << ", processing messages of foreign Systems not enabled, Error code: "
                    << Result::FOREIGN_NOT_ENABLED << ", " << text(request));
        sendErrorResponse(request, socket, Result::FOREIGN_NOT_ENABLED);
        return;
    }
    const std::int32_t rc = m_pForeign->sendRequest(request);
    if (rc != 0) {
        KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                "message received from local Service belongs to foreign System "
                    << Convert::toAString(systemId) << ", sending msg failed, Error code: " << rc << ", "
                    << text(request));
        sendErrorResponse(request, socket, rc);
    }
}

// Answers the requester with a GenericResponse of the request's data type and the given code, sent
// by this MainUnit. If the payload cannot be written, nothing is sent and INVALID_ARGUMENT is
// returned.
std::int32_t TCPConnectorMUInt::sendErrorResponse(const RequestMsg& request, KessTools::Socket& socket,
                                                  std::int32_t code) {
    ResponseMsg response;
    routeAnswer(response, request);
    response.setSender(EDDIEndpointType_MainUnit, m_MainUnitID);
    GenericResponse payload(request.getDataType(), code);
    if (!payload.write(response)) return Result::INVALID_ARGUMENT;
    return sendOwn(&response, socket);
}

// Through the DDI when there is one; without it, the message goes out directly on the given
// socket.
std::int32_t TCPConnectorMUInt::sendTo(DDIMsg* msg, std::uint8_t receiverType, const Binary16& receiver,
                                       KessTools::Socket& socket) {
    msg->setReceiver(receiverType, receiver);
    return m_pDDI ? m_pDDI->send(msg, socket) : sendOwn(msg, socket);
}

std::int32_t TCPConnectorMUInt::distributeResponseMsg(ResponseMsg* msg) { return distributeAddressed(msg, false); }

// A message for this MainUnit is queued, and the processing thread takes ownership. Any other is
// sent as from this MainUnit: to a local service, to the MainUnit hosting the service, or to the
// named MainUnit. It is then deleted, whether or not it was sent. Negative results are logged as
// failed distribution.
std::int32_t TCPConnectorMUInt::distributeAddressed(CustomMsg* msg, bool isRequest) {
    const std::uint8_t addresseeType = addresseeTypeOf(*msg, isRequest);
    const Binary16 addressee = addresseeOf(*msg, isRequest);
    if (addressee == m_MainUnitID) {
        queue(msg);
        return 0;
    }
    std::int32_t rc = 0;
    msg->setSender(EDDIEndpointType_MainUnit, m_MainUnitID);
    if (addresseeType == EDDIEndpointType_Service) {
        if (ServiceEntry* local = m_OwnMU.getService(addressee)) {
            rc = local->m_bConnected ? sendTo(msg, EDDIEndpointType_Service, addressee, local->m_Socket)
                                     : Result::SERVICE_NOT_CONNECTED;
            m_OwnMU.releaseService(local);
        } else if (MUEntry* mu = m_pDDI ? m_pDDI->getMUOfService(addressee, true) : nullptr) {
            rc = sendTo(msg, EDDIEndpointType_MainUnit, mu->m_MainUnitID, mu->m_Socket);
            m_pDDI->releaseMU(mu);
        } else {
            rc = Result::SERVICE_UNKNOWN;
        }
    } else if (addresseeType == EDDIEndpointType_MainUnit) {
        MUEntry* mu = m_pDDI ? m_pDDI->getMU(addressee) : nullptr;
        if (!mu) {
            rc = Result::MU_UNKNOWN;
        } else {
            rc = mu->m_bConnected ? sendTo(msg, EDDIEndpointType_MainUnit, addressee, mu->m_Socket)
                                  : Result::MU_NOT_CONNECTED;
            m_pDDI->releaseMU(mu);
        }
    } else {
        rc = Result::ADDRESSEE_TYPE;
    }
    if (rc < 0) {
        if (isRequest) {
            KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                    "distributeRequestMsg failed, Error code: " << rc << ", RequestMsg: " << text(*static_cast<RequestMsg*>(msg)));
        } else {
            KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                    "distributeResponseMsg failed, Error code: " << rc << ", ResponseMsg: "
                                                                  << text(*static_cast<ResponseMsg*>(msg)));
        }
    }
    delete msg;
    return rc;
}

// No consumers: the processing thread gets it. Service consumers: kept ones wait, local ones get
// it directly, and remote ones get one copy per hosting MainUnit listing only its consumers.
// MainUnit consumers: each other MainUnit gets it, and the own MainUnit queues it. Otherwise the
// message is deleted on return.
void TCPConnectorMUInt::distributePublishMsg(PublishMsg* msg) {
    std::vector<Binary16> consumers;
    const std::uint8_t consumerType = msg->getConsumers(consumers);
    if (consumers.empty()) {
        queue(msg);
        return;
    }
    std::unique_ptr<PublishMsg> owned(msg);
    if (consumerType == EDDIEndpointType_Service) {
        msg->setSender(EDDIEndpointType_MainUnit, m_MainUnitID);
        KessTools::MutexLock kept(m_KeptLock);
        const std::uint64_t now = KessTools::KMTime::getCurrentTime();
        // Kept publications are offered first, so one that can now be delivered goes out before
        // this newer one.
        offerKept(now);
        std::vector<std::pair<Binary16, std::vector<Binary16>>> groups;  // by MainUnit, in the order met
        for (std::size_t n = 0; n < consumers.size(); ++n) {
            const Binary16& id = consumers[n];
            std::int32_t rc = 0;
            // A consumer that already has kept publications gets this one kept too, behind them,
            // so its order holds.
            if (m_Kept.holds(id)) {
                keepPublication(*msg, id, n, now);  // behind what waits for it
            } else if (ServiceEntry* local = m_OwnMU.getService(id)) {
                rc = local->m_bConnected ? sendTo(msg, EDDIEndpointType_Service, id, local->m_Socket)
                                         : Result::SERVICE_NOT_CONNECTED;
                m_OwnMU.releaseService(local);
            } else if (MUEntry* mu = m_pDDI ? m_pDDI->getMUOfService(id, true) : nullptr) {
                auto it = std::find_if(groups.begin(), groups.end(),
                                       [&](const auto& g) { return g.first == mu->m_MainUnitID; });
                if (it == groups.end()) it = groups.insert(groups.end(), {mu->m_MainUnitID, {}});
                it->second.push_back(id);
                m_pDDI->releaseMU(mu);
            } else {
                keepPublication(*msg, id, n, now);
            }
            if (rc < 0) {
                KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
                        "distributePublishMsg failed, receiverID=" << Convert::toAString(id) << ", n=" << n
                                                                   << ", Error code: " << rc
                                                                   << ", PublishMsg: " << text(*msg));
            }
        }
        // Consumers A and B on MainUnit 1 and C on MainUnit 2 give two sends: MainUnit 1 with [A,
        // B], MainUnit 2 with [C]. The same message is rewritten for each send.
        for (auto& [muId, ids] : groups) {
            MUEntry* mu = m_pDDI->getMU(muId);
            // A MainUnit gone between lookup and send is skipped along with its consumers.
            if (!mu) continue;
            msg->clearConsumers();
            msg->insertConsumers(ids, EDDIEndpointType_Service);
            sendTo(msg, EDDIEndpointType_MainUnit, muId, mu->m_Socket);
            m_pDDI->releaseMU(mu);
        }
        return;
    }
    if (consumerType == EDDIEndpointType_MainUnit) {
        // The consumer list is emptied but keeps the MainUnit type, so the receivers are not named
        // in the copies that go out.
        msg->clearConsumers();
        msg->insertConsumers({}, EDDIEndpointType_MainUnit);
        bool forOwn = false;
        for (const Binary16& id : consumers) {
            if (id == m_MainUnitID) {
                forOwn = true;
                continue;
            }
            if (MUEntry* mu = m_pDDI ? m_pDDI->getMU(id) : nullptr) {
                sendTo(msg, EDDIEndpointType_MainUnit, id, mu->m_Socket);
                m_pDDI->releaseMU(mu);
            }
        }
        // Queued last: from then on the processing thread owns it.
        if (forOwn) queue(owned.release());
    }
}

// Logs only when a consumer gets its first kept publication; m_GiveUpKept is called for those that
// run out.
void TCPConnectorMUInt::keepPublication(const PublishMsg& msg, const Binary16& consumer, std::size_t index,
                                        std::uint64_t now) {
    if (!m_Kept.holds(consumer))
        KVA_LOG(ELogLevel_INFO, MUINT_LOC,
                "Service " << Convert::toAString(consumer)
                           << " is not known yet, its publications are kept until its MainUnit is known");
    m_Kept.keep(msg, consumer, index, now, m_GiveUpKept);
}

// True when the publication was sent to the connected local service or to the MainUnit hosting the
// consumer. False keeps it, including for a local service that is registered but disconnected.
bool TCPConnectorMUInt::sendKept(KeptPublications::Entry& kept) {
    PublishMsg* msg = kept.msg.get();
    if (ServiceEntry* local = m_OwnMU.getService(kept.consumer)) {
        const bool connected = local->m_bConnected;
        if (connected) sendTo(msg, EDDIEndpointType_Service, kept.consumer, local->m_Socket);
        m_OwnMU.releaseService(local);
        return connected;
    }
    MUEntry* mu = m_pDDI ? m_pDDI->getMUOfService(kept.consumer, true) : nullptr;
    if (!mu) return false;
    sendTo(msg, EDDIEndpointType_MainUnit, mu->m_MainUnitID, mu->m_Socket);
    m_pDDI->releaseMU(mu);
    return true;
}

// Publications that ran out are given up before the others are offered, so none is delivered after
// its time. The caller holds m_KeptLock.
void TCPConnectorMUInt::offerKept(std::uint64_t now) {
    m_Kept.expire(now, m_GiveUpKept);
    if (m_Kept.empty()) return;
    for (const auto& [consumer, count] : m_Kept.deliver([this](KeptPublications::Entry& e) { return sendKept(e); }))
        KVA_LOG(ELogLevel_INFO, MUINT_LOC,
                count << " publication(s) kept for Service " << Convert::toAString(consumer) << " sent on");
}

void TCPConnectorMUInt::sendKeptPublications() {
    KessTools::MutexLock kept(m_KeptLock);
    offerKept(KessTools::KMTime::getCurrentTime());
}

// Reported like any failed distribution, with SERVICE_UNKNOWN and the consumer's position in the
// original list.
void TCPConnectorMUInt::giveUpKept(const KeptPublications::Entry& kept) {
    KVA_LOG(ELogLevel_ERROR, MUINT_LOC,
            "distributePublishMsg failed, receiverID=" << Convert::toAString(kept.consumer) << ", n=" << kept.index
                                                       << ", Error code: " << Result::SERVICE_UNKNOWN
                                                       << ", PublishMsg: " << text(*kept.msg));
}

// Routes file data by its receiver: this MainUnit through the DDI, another MainUnit through the
// MainUnit link, a local service on its connection, and a remote service through its MainUnit. The
// message is deleted at the end unless the DDI took it; a receiver that cannot be found drops it.
void TCPConnectorMUInt::routeFileTransfer(CustomMsg* msg) {
    std::unique_ptr<CustomMsg> owned(msg);
    const std::uint8_t receiverType = msg->getReceiverType();
    const Binary16 receiver = msg->getReceiverID();
    if (receiverType == EDDIEndpointType_MainUnit) {
        if (receiver == m_MainUnitID) {
            if (m_pDDI && m_pDDI->dispatchCustomMsg(msg)) owned.release();
        } else if (MUEntry* mu = (m_pDDI && m_pMUExt) ? m_pDDI->getMU(receiver) : nullptr) {
            m_pMUExt->sendOwn(msg, mu->m_Socket);
            m_pDDI->releaseMU(mu);
        }
    } else if (receiverType == EDDIEndpointType_Service) {
        if (ServiceEntry* local = m_OwnMU.getService(receiver)) {
            sendOwn(msg, local->m_Socket);
            m_OwnMU.releaseService(local);
        } else if (MUEntry* host = (m_pDDI && m_pMUExt) ? m_pDDI->getMUOfService(receiver, false) : nullptr) {
            m_pMUExt->sendOwn(msg, host->m_Socket);
            m_pDDI->releaseMU(host);
        }
    }
}

// Runs on the timer's thread, not the receive thread. For each connected service it sends a
// heartbeat without waiting, then logs a service whose last sign of life is older than the
// consumer time. It then lets kept publications run out and removes services lost for longer than
// that time.
void TCPConnectorMUInt::onTimer(KessTools::TimerHandle) {
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    ServiceEntryList services;
    m_OwnMU.getServices(services);
    for (ServiceEntry* s : services) {
        const std::uint64_t lastHB = s->m_nTimeLastHB;
        if (!s->m_bConnected || lastHB == 0) continue;
        m_HB.setCurTime(KessTools::KMTime::getCurrentTime());
        m_HB.setReceiver(EDDIEndpointType_Service, s->m_ServiceID);
        // Never waits: a connection that is busy or has no room misses this heartbeat.
        std::int32_t rc = sendMsg(&m_HB, s->m_Socket, m_SystemID, false);
        if (rc != 0) {
            // Missed as said, or the service has just closed its connection (its normal end, which
            // the receive thread reports): no failure of the link.
            const bool missed = rc == Result::SOCKET_TIMED_OUT || rc == Result::NOT_INITIALISED_PLATFORM ||
                                rc == KessTools::Socket::errorCode(EPIPE) ||
                                rc == KessTools::Socket::errorCode(ECONNRESET) || !s->m_bConnected;
            KVA_LOG(missed ? ELogLevel_DEBUG : ELogLevel_ERROR, MUINT_LOC,
                    "send heartbeat to Service " << Convert::toAString(s->m_ServiceID) << " failed, Error code: " << rc
                                                 << text(m_HB));
        }
        // With now 50000, last sign 38000 and a consumer time of 10000, the delta is 12000, so the
        // silence is logged. The connection itself stays open here.
        const std::uint64_t delta = lastHB > now ? 0 : now - lastHB;
        if (delta >= m_Conf.HeartbeatConsumerTime) {
            KVA_LOG(ELogLevel_INFO, MUINT_LOC,
                    "No more HBs of local Service " << Convert::toAString(s->m_ServiceID) << " with port="
                                                    << s->m_Socket.getPeerPort() << " received, unCurrentTick=" << now
                                                    << " unServiceTick=" << lastHB << " unDeltaTick=" << delta
                                                    << " m_IntCommConf.m_unIcHeartbeatConsumerTime="
                                                    << m_Conf.HeartbeatConsumerTime);
        }
    }
    m_OwnMU.releaseServices(services);
    // Kept publications run out also when nothing is published; a distribution under way, which may
    // wait for room on a slow connection, lets them run out itself: the heartbeats never wait for it.
    if (m_KeptLock.try_lock()) {
        m_Kept.expire(now, m_GiveUpKept);
        m_KeptLock.unlock();
    }
    // A service that has not come back within the consumer time is gone for good.
    const std::size_t removed = m_OwnMU.removeLostServices(now, m_Conf.HeartbeatConsumerTime);
    if (removed != 0)
        KVA_LOG(ELogLevel_INFO, MUINT_LOC, removed << " disconnected Service(s) removed after " << m_Conf.HeartbeatConsumerTime << " ms");
}

}  // namespace KessVaro
