#include "service/EvtHandler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include "KessTools/Logger.h"

namespace KessVaro {

std::uint32_t currentThreadId() {
    // Asked once per delivered event: the kernel's answer is kept per thread.
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

EvtHandler::~EvtHandler() = default;

std::int32_t EvtHandler::create(EvtHandlerI* target) {
    if (!target) return ERR_NO_TARGET;
    m_pTarget = target;
    return 0;
}

void EvtHandler::discard(Evt* evt) {
    if (m_Discard) {
        m_Discard(evt);
        return;
    }
    evt->releaseHandles(nullptr);
    delete evt;
}

void EvtHandler::deliver(Evt* evt) {
    if (m_pTarget) m_pTarget->processEvent(evt);
    delete evt;
}

// ---- EvtQueuing

EvtQueuing::EvtQueuing() : KessTools::Thread("EvtQueuing") {}

EvtQueuing::~EvtQueuing() {
    m_bRunning = false;
    m_NewEvent.signal();
    const bool started = isRunning();
    if (started) {
        KessTools::Thread::stop();
        std::ostringstream loc;
        loc << "[" << static_cast<const void*>(this) << "] " << KVA_LOC("EvtQueuing");
        KVA_LOG(KessTools::ELogLevel_INFO, loc.str(), "execution stopped");
    }
    std::deque<Evt*> left;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        left.swap(m_Queue);
    }
    for (Evt* evt : left) discard(evt);
}

std::int32_t EvtQueuing::create(EvtHandlerI* target) {
    std::int32_t rc = EvtHandler::create(target);
    if (rc != 0) return rc;
    m_bRunning = true;
    return start(nullptr);
}

void EvtQueuing::post(Evt* evt) {
    int attempts = 0;
    bool wasEmpty = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_Queue.size() < MAX_QUEUE) {
                wasEmpty = m_Queue.empty();
                m_Queue.push_back(evt);
                break;
            }
        }
        if (attempts > 2) {
            KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("EvtQueuing"),
                    "push event failed, " << attempts << "times, message lost, evt.m_type="
                                          << evtTypeName(evt->m_type)
                                          << ", evt.m_unReferenceID=" << evt->m_unReferenceID);
            discard(evt);
            break;
        }
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("EvtQueuing"),
                "push event failed, maximum size (" << MAX_QUEUE << ") of queue reached, trying again, evt.m_type="
                                                    << evtTypeName(evt->m_type)
                                                    << ", evt.m_unReferenceID=" << evt->m_unReferenceID);
        ++attempts;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    // A deliverer waits only after it found the queue empty under the lock, so a record that joins others
    // is taken without a wake-up of its own (one signal per burst instead of one per record).
    if (wasEmpty || attempts > 0) m_NewEvent.signal();
}

void EvtQueuing::dispatchPending() {
    for (;;) {
        Evt* evt = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_Queue.empty()) return;
            evt = m_Queue.front();
            m_Queue.pop_front();
        }
        deliver(evt);
    }
}

void EvtQueuing::waitForEvents() { m_NewEvent.wait(); }

std::uint32_t EvtQueuing::getDeliveryThreadID() {
    std::unique_lock<std::mutex> lock(m_IdLock);
    m_IdKnown.wait(lock, [this] { return m_nThreadId != 0 || !isRunning(); });
    return m_nThreadId;
}

void EvtQueuing::run() {
    {
        std::lock_guard<std::mutex> lock(m_IdLock);
        m_nThreadId = currentThreadId();
    }
    m_IdKnown.notify_all();
    while (!isStopRequested() && m_bRunning) {
        dispatchPending();
        m_NewEvent.wait();
    }
}

std::size_t EvtQueuing::queued() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Queue.size();
}

// ---- WinMsgEvtQueuing

WinMsgEvtQueuing::WinMsgEvtQueuing() : m_creatorThreadID(currentThreadId()) {}

WinMsgEvtQueuing::~WinMsgEvtQueuing() {
    std::deque<Evt*> left;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        left.swap(m_Queue);
    }
    for (Evt* evt : left) discard(evt);
    if (m_nFd >= 0) ::close(m_nFd);
}

std::int32_t WinMsgEvtQueuing::create(EvtHandlerI* target) {
    std::int32_t rc = EvtHandler::create(target);
    if (rc != 0) return rc;
    m_nFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_nFd < 0) return ERR_CREATE_WINDOW;
    return 0;
}

void WinMsgEvtQueuing::post(Evt* evt) {
    for (int attempts = 0;; ++attempts) {
        if (m_nFd >= 0) {
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Queue.push_back(evt);
            }
            const std::uint64_t one = 1;
            // The counter only saturates after 2^64-2 unread posts; the record is queued either way.
            [[maybe_unused]] ssize_t n = ::write(m_nFd, &one, sizeof one);
            return;
        }
        const int err = EBADF;
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("WinMsgEvtQueuing"),
                "PostMessage failed, GetLastError returns " << err << ", evt.m_type=" << evtTypeName(evt->m_type)
                                                            << ", evt.m_unReferenceID=" << evt->m_unReferenceID);
        if (attempts >= 3) {
            KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("WinMsgEvtQueuing"),
                    "PostMessage failed " << attempts << "times, message lost, GetLastError returns " << err
                                          << ", evt.m_type=" << evtTypeName(evt->m_type)
                                          << ", evt.m_unReferenceID=" << evt->m_unReferenceID);
            discard(evt);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

bool WinMsgEvtQueuing::take(Evt*& evt) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Queue.empty()) return false;
    evt = m_Queue.front();
    m_Queue.pop_front();
    return true;
}

void WinMsgEvtQueuing::dispatchPending() {
    // Only the creating thread delivers.
    if (currentThreadId() != m_creatorThreadID || m_nFd < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(m_nFd, &count, sizeof count);
    Evt* evt = nullptr;
    while (take(evt)) deliver(evt);
}

void WinMsgEvtQueuing::waitForEvents() {
    if (m_nFd < 0) return;
    for (;;) {
        pollfd pfd{m_nFd, POLLIN, 0};
        int rc = ::poll(&pfd, 1, -1);
        if (rc == 1) return;
        if (rc < 0 && errno != EINTR) return;
    }
}

}  // namespace KessVaro
