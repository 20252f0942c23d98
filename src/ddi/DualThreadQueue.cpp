#include "ddi/DualThreadQueue.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <thread>

#include "KessTools/Logger.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/SpinPolicy.h"

namespace KessVaro {

namespace {

int futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen, const timespec* timeout) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return static_cast<int>(::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen,
                                      timeout, nullptr, 0));
}

void futexWake(std::atomic<std::uint32_t>& word, int count) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

// A ring of fewer than two slots could never hold a message.
DualThreadQueue::DualThreadQueue(std::uint32_t size)
    : m_pSlots(new DDIMsg*[size < 2 ? 2 : size]()),
      m_pFrames(new FrameSpan[size < 2 ? 2 : size]()),
      m_nSize(size < 2 ? 2 : size) {}

DualThreadQueue::~DualThreadQueue() {
    std::uint32_t r = m_nRead.load(), w = m_nWrite.load();
    while (r != w) {
        delete m_pSlots[r];
        r = nextIndex(r);
    }
}

void DualThreadQueue::wake(std::atomic<std::uint32_t>& waiting, std::atomic<std::uint32_t>& word) {
    // The index was stored (sequentially consistent) before this load, and a sleeper marks itself
    // before its last look at the index: one of the two sees the other, so no wake-up is lost.
    // Taking the mark makes the wake the only one until the sleeper marks itself again.
    if (waiting.load() == 0 || waiting.exchange(0) == 0) return;
    word.fetch_add(1);
    futexWake(word, 1);
}

void DualThreadQueue::signalReadWait() {
    m_nReadWake.fetch_add(1);
    futexWake(m_nReadWake, INT_MAX);
}

void DualThreadQueue::setProducerWakeShare(std::uint32_t share, std::uint32_t maxHoldMs) {
    const std::uint32_t room = share <= 1 ? 1 : (m_nSize - 1) / share;
    m_nWakeRoom = room < 1 ? 1 : room;
    m_nMaxHoldMs = (m_nWakeRoom == 1 || maxHoldMs == KessTools::WAIT_INFINITE) ? 0 : maxHoldMs;
}

std::uint32_t DualThreadQueue::freeSlots(std::uint32_t read) const {
    const std::uint32_t w = m_nWrite.load();
    const std::uint32_t pending = w >= read ? w - read : w + m_nSize - read;
    return m_nSize - 1 - pending;
}

void DualThreadQueue::releaseProducer() {
    if (m_nWriteWaiting.load() != 0 && freeSlots(m_nRead.load()) != 0) wake(m_nWriteWaiting, m_nWriteWake);
}

template <class Stop>
bool DualThreadQueue::sleepOn(std::atomic<std::uint32_t>& waiting, std::atomic<std::uint32_t>& word,
                              std::uint32_t waitMs, std::uint32_t sliceMs, Stop stop) {
    using std::chrono::nanoseconds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool ok = true;
    for (;;) {
        // Marked and read before the last look: a wake between that look and the sleep changes the
        // word, and the sleep then returns at once.
        waiting.store(1);
        const std::uint32_t seen = word.load();
        if (stop()) break;
        nanoseconds left = nanoseconds::max();
        if (waitMs != KessTools::WAIT_INFINITE) {
            left = deadline - std::chrono::steady_clock::now();
            if (left <= nanoseconds::zero()) {
                ok = stop();
                break;
            }
        }
        if (sliceMs != 0 && left > std::chrono::milliseconds(sliceMs)) left = std::chrono::milliseconds(sliceMs);
        if (left == nanoseconds::max()) {
            futexWait(word, seen, nullptr);
            continue;
        }
        const auto ns = left.count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        futexWait(word, seen, &timeout);
    }
    waiting.store(0);
    return ok;
}

bool DualThreadQueue::waitForRoom(std::uint32_t next, std::uint32_t waitMs) {
    // A producer woken per share looks again after the hold limit: a consumer blocked after freeing
    // a slot, without releasing it, then still gets the message it may be waiting for.
    return sleepOn(m_nWriteWaiting, m_nWriteWake, waitMs, m_nMaxHoldMs, [&] { return next != m_nRead.load(); });
}

bool DualThreadQueue::waitForData(std::uint32_t read, std::uint32_t waitMs) {
    return sleepOn(m_nReadWaiting, m_nReadWake, waitMs, 0,
                   [&] { return read != m_nWrite.load() || m_bStop.load(); });
}

// On one or two cores the producer needs the core a spinning consumer would hold, so there is no
// spin at all. Elsewhere a spin that finds nothing halves the next one, down to the shortest: a
// producer whose messages come in bursts further apart than a spin (a synchronisation's pieces, or a
// producer that has lost its core on a loaded machine) would otherwise cost the consumer the whole
// spin at every gap, on a core the producer may need. A spin that finds a message doubles the next.
bool DualThreadQueue::spinForData(std::uint32_t read) {
    if (!spinAllowed()) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(m_nSpinNs);
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (read != m_nWrite.load(std::memory_order_acquire) || m_bStop.load(std::memory_order_relaxed)) {
                m_nSpinNs = std::min(m_nSpinNs * 2, SPIN_MAX_NS);
                return true;
            }
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= end) {
            m_nSpinNs = std::max(m_nSpinNs / 2, SPIN_MIN_NS);
            return false;
        }
    }
}

bool DualThreadQueue::push(DDIMsg* msg, std::uint32_t waitMs) {
    const std::uint32_t w = m_nWrite.load(std::memory_order_relaxed);
    const std::uint32_t next = nextIndex(w);
    // The read index is looked at again only when the last look found the ring full.
    while (next == m_nReadSeen && next == (m_nReadSeen = m_nRead.load(std::memory_order_acquire))) {
        if (!m_bSynchronising.load()) {
            KVA_LOG(KessTools::ELogLevel_DEBUG, "DualThreadQueue",
                    "push method, full ring buffer (size=" << m_nSize << ") --> calling m_writeWait.wait");
        }
        if (!waitForRoom(next, waitMs)) {
            KVA_LOG(KessTools::ELogLevel_ERROR, "DualThreadQueue", "push, m_writeWait.wait failed");
            return false;
        }
    }
    m_pSlots[w] = msg;
    m_pFrames[w] = msg ? FrameSpan{msg->getFrame(), msg->getFrameLength()} : FrameSpan{nullptr, 0};
    m_nWrite.store(next);
    wake(m_nReadWaiting, m_nReadWake);
    return true;
}

bool DualThreadQueue::holds(std::uint32_t r) const {
    if (r != m_nWriteSeen) return true;
    m_nWriteSeen = m_nWrite.load(std::memory_order_acquire);
    return r != m_nWriteSeen;
}

void DualThreadQueue::prefetchBehind(std::uint32_t r) const {
    // The next message and its frame, up to a length that a record of a synchronisation does not
    // reach: the lines of a longer frame are pulled in by the handler's own reads.
    constexpr std::uint32_t kMaxBytes = 2048;
    const std::uint32_t next = nextIndex(r);
    if (!holds(next)) return;
    __builtin_prefetch(m_pSlots[next]);
    const FrameSpan frame = m_pFrames[next];
    const std::uint32_t bytes = std::min(frame.length, kMaxBytes);
    for (std::uint32_t at = 0; at < bytes; at += 64) __builtin_prefetch(frame.bytes + at);
}

bool DualThreadQueue::pop(DDIMsg*& msg, std::uint32_t waitMs) {
    const std::uint32_t r = m_nRead.load(std::memory_order_relaxed);
    if (holds(r)) {
        m_bSpinPays = true;  // messages come in a row: the next one may be close behind
    } else if (m_bSpinPays && waitMs != 0) {
        // One request at a time (a round trip) leaves the ring empty for far longer than a spin:
        // spinning stops after the first one that finds nothing.
        m_bSpinPays = spinForData(r);
    }
    while (!holds(r)) {
        // Looked at before every wait too: a stop signalled before this pop is not lost.
        if (m_bStop.load()) return false;
        if (!waitForData(r, waitMs)) {
            KVA_LOG(KessTools::ELogLevel_ERROR, "DualThreadQueue", "pop, m_readWait.wait failed");
            return false;
        }
    }
    msg = takeAt(r);
    return true;
}

DDIMsg* DualThreadQueue::takeAt(std::uint32_t r) {
    // The slot keeps its pointer: only the slots between the indices count, and a write to it
    // would take the line from the producer, which fills the slots beside it.
    DDIMsg* msg = m_pSlots[r];
    prefetchBehind(r);
    const std::uint32_t next = nextIndex(r);
    m_nRead.store(next);
    // The pop that empties the ring has always room enough to wake the producer, so a consumer
    // never goes to sleep with the producer held.
    if (m_nWriteWaiting.load() != 0 && (m_nWakeRoom == 1 || freeSlots(next) >= m_nWakeRoom))
        wake(m_nWriteWaiting, m_nWriteWake);
    return msg;
}

DDIMsg* DualThreadQueue::peek() const {
    const std::uint32_t r = m_nRead.load(std::memory_order_relaxed);
    return holds(r) ? m_pSlots[r] : nullptr;
}

void DualThreadQueue::popPeeked() {
    const std::uint32_t r = m_nRead.load(std::memory_order_relaxed);
    if (holds(r)) takeAt(r);
}

std::uint32_t DualThreadQueue::getPendingCount() const {
    std::uint32_t r = m_nRead.load(), w = m_nWrite.load();
    return w >= r ? w - r : w + m_nSize - r;
}

}  // namespace KessVaro
