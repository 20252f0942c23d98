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
#include "KessVaro/Results.h"

namespace KessVaro {

std::uint32_t currentThreadId() {
    // Asked once per delivered event: the kernel's answer is kept per thread.
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

EvtHandler::~EvtHandler() = default;

std::int32_t EvtHandler::create(EvtHandlerI* target) {
    if (!target) return Result::INVALID_ARGUMENT;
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
    Evt* evt = nullptr;
    while (take(evt)) discard(evt);
}

std::int32_t EvtQueuing::create(EvtHandlerI* target) {
    std::int32_t rc = EvtHandler::create(target);
    if (rc != 0) return rc;
    m_bRunning = true;
    return start(nullptr);
}

void EvtQueuing::post(Evt* evt) {
    int attempts = 0;
    for (;;) {
        {
            KessTools::MutexLock lock(m_Lock);
            const std::uint64_t tail = m_nTail.load(std::memory_order_relaxed);
            if (tail - m_nPostHead >= MAX_QUEUE) m_nPostHead = m_nHead.load(std::memory_order_acquire);
            if (tail - m_nPostHead < MAX_QUEUE) {
                m_pSlots[tail % MAX_QUEUE].store(evt, std::memory_order_relaxed);
                m_nTail.store(tail + 1);  // seq_cst: ordered before the look at the idle mark below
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
    // The deliverer marks itself idle before its last look at the queue, and the record was published
    // before this look at the mark (all sequentially consistent), so either that look finds the record
    // or this one finds the mark: no wake-up is lost, and a deliverer still emptying the queue is not
    // signalled at all.
    const bool wake = m_bIdle.load() && m_bIdle.exchange(false);
    if (wake || attempts > 0) m_NewEvent.signal();
}

bool EvtQueuing::take(Evt*& evt) {
    std::uint64_t head = m_nHead.load(std::memory_order_relaxed);
    for (;;) {
        if (head >= m_nSeenTail.load(std::memory_order_acquire)) {
            // seq_cst: ordered after the idle mark of deliverAll and dispatchPending.
            const std::uint64_t tail = m_nTail.load();
            if (head == tail) return false;
            // Passed on with release: whoever starts from this mark sees the records before it.
            m_nSeenTail.store(tail, std::memory_order_release);
        }
        // The slot is read before the head moves on: once it has, a poster may fill the slot again,
        // and a head moved by someone else makes this exchange fail and the read be repeated.
        evt = m_pSlots[head % MAX_QUEUE].load(std::memory_order_relaxed);
        if (m_nHead.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
}

void EvtQueuing::dispatchPending() {
    // The signal that brought the caller here is taken: a caller polling the descriptor (a wait for
    // handles on the delivering thread) would otherwise find it set again at once and spin. A record
    // posted from now on is either taken below or signals again once the idle mark is set.
    m_NewEvent.reset();
    deliverAll();
}

void EvtQueuing::deliverAll() {
    for (;;) {
        Evt* evt = nullptr;
        if (!take(evt)) {
            m_bIdle.store(true);
            if (!take(evt)) return;
        }
        deliver(evt);
    }
}

int EvtQueuing::getWaitHandle() {
    const int handle = m_NewEvent.getHandle();
    // Whoever waits on the descriptor may not have emptied the queue first: what waits already shows.
    m_bIdle.store(true);
    if (queued() != 0) m_NewEvent.signal();
    return handle;
}

void EvtQueuing::waitForEvents() { m_NewEvent.wait(); }

std::uint32_t EvtQueuing::getDeliveryThreadID() {
    KessTools::MutexLock lock(m_IdLock);
    while (m_nThreadId == 0 && isRunning()) lock.wait(m_IdKnown);
    return m_nThreadId;
}

void EvtQueuing::run() {
    {
        KessTools::MutexLock lock(m_IdLock);
        m_nThreadId = currentThreadId();
    }
    m_IdKnown.notify_all();
    // The wait takes the signal that ends it, so the queue's own thread needs no second reset.
    while (!isStopRequested() && m_bRunning) {
        deliverAll();
        m_NewEvent.wait();
    }
}

std::size_t EvtQueuing::queued() const {
    const std::uint64_t head = m_nHead.load(std::memory_order_acquire);
    return static_cast<std::size_t>(m_nTail.load(std::memory_order_acquire) - head);
}

// ---- WinMsgEvtQueuing

WinMsgEvtQueuing::WinMsgEvtQueuing() : m_creatorThreadID(currentThreadId()) {}

WinMsgEvtQueuing::~WinMsgEvtQueuing() {
    std::deque<Evt*> left;
    {
        KessTools::MutexLock lock(m_Lock);
        left.swap(m_Queue);
    }
    for (Evt* evt : left) discard(evt);
    if (m_nFd >= 0) ::close(m_nFd);
}

std::int32_t WinMsgEvtQueuing::create(EvtHandlerI* target) {
    std::int32_t rc = EvtHandler::create(target);
    if (rc != 0) return rc;
    m_nFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_nFd < 0) return Result::CREATE_WINDOW;
    return 0;
}

void WinMsgEvtQueuing::post(Evt* evt) {
    for (int attempts = 0;; ++attempts) {
        if (m_nFd >= 0) {
            {
                KessTools::MutexLock lock(m_Lock);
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
    KessTools::MutexLock lock(m_Lock);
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

void WinMsgEvtQueuing::wake() {
    if (m_nFd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_nFd, &one, sizeof one);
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
