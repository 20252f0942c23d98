#pragma once
// Re-entrant lock. The store lock is entered again on purpose by nested store calls.

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

#include "KessTools/ThreadSafety.h"

namespace KessTools {

// To clang's lock analysis a held CriticalSection is held once: a function that needs it declares
// so, and one that takes it again while it already holds it does so through a callee.
class KVA_CAPABILITY("mutex") CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() KVA_ACQUIRE() KVA_NO_THREAD_SAFETY_ANALYSIS {
        m_Mutex.lock();
        if (m_nDepth++ == 0) m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool tryEnter() KVA_TRY_ACQUIRE(true) KVA_NO_THREAD_SAFETY_ANALYSIS {
        if (!m_Mutex.try_lock()) return false;
        if (m_nDepth++ == 0) m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    // A leave without a matching enter on this thread does nothing.
    void leave() KVA_RELEASE() KVA_NO_THREAD_SAFETY_ANALYSIS {
        if (!isHeldByCurrentThread()) return;
        if (--m_nDepth == 0) m_Owner.store(std::thread::id(), std::memory_order_relaxed);
        m_Mutex.unlock();
    }
    bool isHeldByCurrentThread() const {
        return m_Owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Tells the lock analysis that this thread holds the lock where it took it in a way the analysis
    // does not follow (a guard that is made only under a condition).
    void assertHeld() const KVA_ASSERT_CAPABILITY(this) { assert(isHeldByCurrentThread()); }

    // Scoped lock; the destructor leaves a lock that is still held.
    class KVA_SCOPED_CAPABILITY Lock {
    public:
        explicit Lock(CriticalSection& cs) KVA_ACQUIRE(cs) KVA_NO_THREAD_SAFETY_ANALYSIS : m_Cs(cs) { enter(); }
        ~Lock() KVA_RELEASE() KVA_NO_THREAD_SAFETY_ANALYSIS { leave(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        void enter() KVA_ACQUIRE() KVA_NO_THREAD_SAFETY_ANALYSIS {
            if (!m_bHeld) { m_Cs.enter(); m_bHeld = true; }
        }
        void leave() KVA_RELEASE() KVA_NO_THREAD_SAFETY_ANALYSIS {
            if (m_bHeld) { m_bHeld = false; m_Cs.leave(); }
        }

    private:
        CriticalSection& m_Cs;
        bool m_bHeld = false;
    };

private:
    std::recursive_mutex m_Mutex;
    std::atomic<std::thread::id> m_Owner{};
    unsigned m_nDepth = 0;  // guarded by m_Mutex
};

}  // namespace KessTools
