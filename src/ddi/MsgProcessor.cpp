/*
 * Runs one worker thread that takes received messages off a queue and hands each to its owner by
 * kind, matching responses to pending requests first. init stores the owner and queues and starts
 * the thread (state 1). start marks it started (state 2) or restarts a thread that a stop ended.
 * stop ends the thread and falls back to state 1, and deinit ends it and forgets everything (state
 * 0). While run executes, current() gives this processor on its thread, and after each message an
 * optional callback learns whether the queue has run dry.
 */
#include "ddi/MsgProcessor.h"

#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/MsgInterface.h"
#include "KessVaro/Results.h"
#include "ddi/DualThreadQueue.h"
#include "ddi/FrameIntake.h"
#include "ddi/ReqQueue.h"

namespace KessVaro {

namespace {

// Set only while run executes, so current() returns null on any other thread.
thread_local MsgProcessor* t_pCurrent = nullptr;

std::string procLocation(const void* self) {
    std::ostringstream os;
    os << "[" << self << "]MsgProc";
    return os.str();
}

void printByKind(std::ostream& os, DDIMsg& msg) {
    switch (msg.getType()) {
        case EDDIMsgType_Service: printServiceMsg(os, static_cast<ServiceMsg&>(msg)); break;
        case EDDIMsgType_MainUnit: printMainUnitMsg(os, static_cast<MainUnitMsg&>(msg)); break;
        case EDDIMsgType_Publish: printPublishMsg(os, static_cast<PublishMsg&>(msg)); break;
        case EDDIMsgType_Request: printRequestMsg(os, static_cast<RequestMsg&>(msg)); break;
        case EDDIMsgType_Response: printResponseMsg(os, static_cast<ResponseMsg&>(msg)); break;
        default: printDDIMsgHeader(os, msg); break;
    }
}

}  // namespace

MsgProcessor::MsgProcessor() : KessTools::Thread("MsgProc") {}

MsgProcessor::~MsgProcessor() { deinit(); }

MsgProcessor* MsgProcessor::current() { return t_pCurrent; }

bool MsgProcessor::hasBacklog() const { return m_pRecvQueue && m_pRecvQueue->getPendingCount() != 0; }

DDIMsg* MsgProcessor::peekQueued() const {
    DDIMsg* next = m_pRecvQueue ? m_pRecvQueue->peek() : nullptr;
    // A response at the head is reported as nothing, leaving responses to run, which matches them
    // against pending requests.
    return next && next->getType() != EDDIMsgType_Response ? next : nullptr;
}

// Expects a receive queue and removes the message that peekQueued last returned.
void MsgProcessor::dropPeeked() { m_pRecvQueue->popPeeked(); }

std::uint64_t MsgProcessor::currentTime() const { return KessTools::KMTime::getCurrentTime(); }

std::int32_t MsgProcessor::init(MsgInterface* owner, ReqQueue* reqQueue, DualThreadQueue* recvQueue) {
    std::int32_t state = m_nState.load();
    // Both initialised and started count; a stopped processor is in state 1 and must go through
    // deinit before init again.
    if (state == 1 || state == 2) {
        KVA_LOG(KessTools::ELogLevel_ERROR, procLocation(this), "MsgProc is already initialised, m_nState=" << state);
        return Result::ALREADY_INITIALISED;
    }
    m_pOwner = owner;
    m_pReqQueue = reqQueue;
    m_pRecvQueue = recvQueue;
    // Clears a stop left by an earlier endThread, so the new thread's pops are not ended at once.
    if (m_pRecvQueue) m_pRecvQueue->setStop(false);
    KessTools::Thread::start();
    KVA_LOG(KessTools::ELogLevel_INFO, procLocation(this), "msg processor successful initialised");
    m_nState = 1;
    return 0;
}

void MsgProcessor::endThread() {
    if (!isRunning()) return;
    if (m_pRecvQueue) {
        // The stop flag and the wake-up let a pop waiting on the queue return, so run sees the
        // stop and the infinite wait below ends.
        m_pRecvQueue->setStop(true);
        m_pRecvQueue->signalReadWait();
    }
    KessTools::Thread::stop(KessTools::WAIT_INFINITE);
}

void MsgProcessor::deinit() {
    if (m_nState.load() == 0) return;
    endThread();
    m_pOwner = nullptr;
    m_pReqQueue = nullptr;
    m_pRecvQueue = nullptr;
    m_nState = 0;
}

std::int32_t MsgProcessor::start() {
    std::int32_t state = m_nState.load();
    if (state == 1) {
        // A stop ended the thread: it runs again.
        if (!isRunning()) {
            if (m_pRecvQueue) m_pRecvQueue->setStop(false);
            KessTools::Thread::start();
        }
        m_nState = 2;
        return 0;
    }
    if (state == 2) {
        KVA_LOG(KessTools::ELogLevel_ERROR, procLocation(this),
                "MsgProc already started, discarding second start, m_nState=" << state);
    } else {
        KVA_LOG(KessTools::ELogLevel_ERROR, procLocation(this),
                "Before starting MsgProc it must be in state initialised, m_nState=" << state);
    }
    return Result::INVALID_SETTING;
}

void MsgProcessor::stop() {
    endThread();
    // An uninitialised processor stays at 0; any other state goes back to initialised.
    if (m_nState.load() != 0) m_nState = 1;
}

void MsgProcessor::run() {
    t_pCurrent = this;
    while (!isStopRequested()) {
        DDIMsg* msg = nullptr;
        // A failed pop on a stopped queue ends the loop; otherwise the loop polls again.
        if (!m_pRecvQueue->pop(msg)) {
            if (m_pRecvQueue->isStopped()) break;
            continue;
        }
        if (!msg) {
            KVA_LOG(KessTools::ELogLevel_WARN, "MsgProc",
                    "variable msg is not valid, pending msgs " << m_pRecvQueue->getPendingCount());
            continue;
        }
        std::uint64_t begin = currentTime();
        switch (msg->getType()) {
            case EDDIMsgType_Service: m_pOwner->onDDIMsg(static_cast<ServiceMsg*>(msg)); break;
            case EDDIMsgType_MainUnit: m_pOwner->onDDIMsg(static_cast<MainUnitMsg*>(msg)); break;
            case EDDIMsgType_Publish: m_pOwner->onDDIMsg(static_cast<PublishMsg*>(msg)); break;
            case EDDIMsgType_Request: m_pOwner->onDDIMsg(static_cast<RequestMsg*>(msg)); break;
            case EDDIMsgType_Response: {
                auto* response = static_cast<ResponseMsg*>(msg);
                // The response is matched to its request before the owner sees it.
                if (m_pReqQueue) m_pReqQueue->match(*response);
                m_pOwner->onDDIMsg(response);
                break;
            }
            default:
                KVA_LOG(KessTools::ELogLevel_FATAL, "MsgProc",
                        "Unknown message type " << int(msg->getType()) << ", Error code: " << Result::UNKNOWN_MSG_TYPE);
                // Unknown messages are deleted here, and msg is nulled so the slow-handler log
                // skips it and recycleMessage gets null.
                delete msg;
                msg = nullptr;
                break;
        }
        std::uint64_t elapsed = currentTime() - begin;
        // Above SLOW_HANDLER_MS the message is printed, but only when warnings would be logged, so
        // the printing costs nothing otherwise.
        if (msg && elapsed > SLOW_HANDLER_MS && KessTools::Logger::getInstance().getLogLevel() <= KessTools::ELogLevel_WARN) {
            std::ostringstream text;
            printByKind(text, *msg);
            KVA_LOG(KessTools::ELogLevel_WARN, "MsgProc",
                    "processing message takes very long, ellapsed time " << elapsed << "ms, Message: " << text.str());
        }
        recycleMessage(msg);
        // True tells the callback the queue has nothing pending after this message.
        if (m_AfterMessage) m_AfterMessage(!hasBacklog());
    }
    // A last call with true after the loop ends, so the callback sees the processor idle once more
    // when the thread stops.
    if (m_AfterMessage) m_AfterMessage(true);
    t_pCurrent = nullptr;
}

}  // namespace KessVaro
