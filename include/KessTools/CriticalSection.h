#pragma once
// Re-entrant lock. The store lock is entered again on purpose by nested store calls.

#include <atomic>
#include <mutex>
#include <thread>

namespace KessTools {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() {
        m_Mutex.lock();
        if (m_nDepth++ == 0) m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool tryEnter() {
        if (!m_Mutex.try_lock()) return false;
        if (m_nDepth++ == 0) m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    // A leave without a matching enter on this thread does nothing.
    void leave() {
        if (!isHeldByCurrentThread()) return;
        if (--m_nDepth == 0) m_Owner.store(std::thread::id(), std::memory_order_relaxed);
        m_Mutex.unlock();
    }
    bool isHeldByCurrentThread() const {
        return m_Owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // Scoped lock; the destructor leaves a lock that is still held.
    class Lock {
    public:
        explicit Lock(CriticalSection& cs) : m_Cs(cs) { enter(); }
        ~Lock() { leave(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        void enter() {
            if (!m_bHeld) { m_Cs.enter(); m_bHeld = true; }
        }
        void leave() {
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
