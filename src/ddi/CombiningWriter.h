#pragma once
// One connection written by several threads. A thread that finds nobody writing writes its frame
// at once: nothing is held back for frames that may follow. A thread that finds another one
// writing leaves a copy of its frame behind and waits; the writing thread takes every frame left
// meanwhile into its next write, so a burst from several threads leaves in a few writes instead of
// one per frame. A writer serves at most one such batch beyond its own frame and then hands the
// writing to a thread still waiting, so no caller is kept writing for others for long.
//
// Frames leave in the order in which they were numbered: numbering runs under the same lock that
// queues the frames. Each caller gets the result of the write that carried its frame.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTools/Socket.h"
#include "ddi/SpinPolicy.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class CombiningWriter {
public:
    // combine: whether frames are left for another thread's write. A caller waiting for that write
    // looks for its end in a busy loop, which pays only where a core is free for it; elsewhere each
    // thread writes its own frame in turn (a sleep and a wake-up per frame would cost more than the
    // writes saved).
    explicit CombiningWriter(bool combine = spinAllowed()) : m_bCombine(combine) {}

    // number(): stamps the frame's sequence fields; called under the writer's lock, before the
    // frame is written or copied. write(socket, bytes, size) -> Int32: the connection's own write
    // of whole frames. A caller must not hold a lock that write takes: it may wait here for a
    // writer that needs it.
    template <class Number, class Write>
    std::int32_t send(KessTools::Socket& socket, const void* frame, std::size_t size, Number&& number, Write&& write)
        EXCLUDES(m_Lock) {
        KessTools::MutexLock lock(m_Lock);
        if (!m_bCombine) {
            number();
            return write(socket, frame, size);
        }
        const int handle = socket.getHandle();
        // Frames left for another connection go first.
        while (m_pFirst && handle != m_nLeftHandle) {
            if (m_bWriting.load(std::memory_order_relaxed)) {
                sleep(lock);
            } else {
                m_bWriting.store(true, std::memory_order_relaxed);
                writeLeft(write);
            }
        }
        number();
        // Written at once only when every frame numbered before has been written.
        if (!m_bWriting.load(std::memory_order_relaxed) && !m_pFirst) {
            m_bWriting.store(true, std::memory_order_relaxed);
            lock.unlock();
            const std::int32_t rc = write(socket, frame, size);
            lock.lock();
            writeLeft(write);
            return rc;
        }
        Waiter me;
        if (!m_pFirst) {
            m_pFirst = &me;
            m_pTarget = &socket;
            m_nLeftHandle = handle;
        } else {
            m_pLast->next = &me;
        }
        m_pLast = &me;
        const auto* bytes = static_cast<const std::uint8_t*>(frame);
        m_Left.insert(m_Left.end(), bytes, bytes + size);
        while (!me.done.load(std::memory_order_acquire)) {
            if (m_bWriting.load(std::memory_order_relaxed)) {
                // A write takes microseconds: where a core is free, looking is cheaper than a sleep
                // and a wake-up.
                lock.unlock();
                const bool seen = spinWhileWriting(me);
                lock.lock();
                if (!seen && !me.done.load(std::memory_order_acquire) && m_bWriting.load(std::memory_order_relaxed))
                    sleep(lock);
                continue;
            }
            // The writer handed over with this frame still left: it leads the next write.
            m_bWriting.store(true, std::memory_order_relaxed);
            writeLeft(write);
        }
        return me.rc;
    }

    // Callers whose frames are left for the next write.
    std::size_t waiting() EXCLUDES(m_Lock) {
        KessTools::MutexLock lock(m_Lock);
        std::size_t n = 0;
        for (const Waiter* w = m_pFirst; w; w = w->next) ++n;
        return n;
    }

private:
    struct Waiter {
        Waiter* next = nullptr;
        std::int32_t rc = 0;
        std::atomic<bool> done{false};
    };

    // Writes the frames left so far in one write (if any), answers their callers and ends this
    // thread's turn. Called and returns with the lock held, as the writing thread.
    template <class Write>
    void writeLeft(Write& write) REQUIRES(m_Lock) {
        if (m_pFirst) {
            Waiter* first = m_pFirst;
            KessTools::Socket& target = *m_pTarget;
            m_pFirst = m_pLast = nullptr;
            m_pTarget = nullptr;
            m_Writing.swap(m_Left);
            m_Lock.unlock();
            const std::int32_t rc = write(target, m_Writing.data(), m_Writing.size());
            m_Lock.lock();
            m_Writing.clear();
            for (Waiter* w = first; w;) {
                Waiter* next = w->next;  // w may be gone once done is seen
                w->rc = rc;
                w->done.store(true, std::memory_order_release);
                w = next;
            }
        }
        m_bWriting.store(false, std::memory_order_relaxed);
        if (m_nSleepers != 0) m_Changed.notify_all();
    }

    void sleep(KessTools::MutexLock& lock) REQUIRES(m_Lock) {
        ++m_nSleepers;
        lock.wait(m_Changed);
        --m_nSleepers;
    }
    // True when the frame was written or the writing ended within the spin (never where no core
    // is free for it).
    bool spinWhileWriting(const Waiter& me) const;

    const bool m_bCombine;
    KessTools::Mutex m_Lock;
    std::condition_variable m_Changed;
    int m_nSleepers GUARDED_BY(m_Lock) = 0;
    std::atomic<bool> m_bWriting{false};  // a thread writes (or is about to); set under m_Lock
    // Callers whose frames are left, in their order.
    Waiter* m_pFirst GUARDED_BY(m_Lock) = nullptr;
    Waiter* m_pLast GUARDED_BY(m_Lock) = nullptr;
    // The socket of the first frame left (its caller waits) and that socket's connection.
    KessTools::Socket* m_pTarget GUARDED_BY(m_Lock) = nullptr;
    int m_nLeftHandle GUARDED_BY(m_Lock) = -1;
    std::vector<std::uint8_t> m_Left GUARDED_BY(m_Lock);  // frames left, in order
    std::vector<std::uint8_t> m_Writing;     // the writing thread's batch (no lock: one writer)
};

}  // namespace KessVaro
