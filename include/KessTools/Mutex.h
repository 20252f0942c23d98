#pragma once
// std::mutex with the lock contracts clang checks (libstdc++'s own mutex and guards carry none, so
// the analysis cannot see what a std::lock_guard holds). Same size and behaviour as std::mutex.

#include <condition_variable>
#include <mutex>

#include "KessTools/ThreadSafety.h"

namespace KessTools {

class KVA_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() KVA_ACQUIRE() KVA_NO_THREAD_SAFETY_ANALYSIS { m_Mutex.lock(); }
    void unlock() KVA_RELEASE() KVA_NO_THREAD_SAFETY_ANALYSIS { m_Mutex.unlock(); }
    bool try_lock() KVA_TRY_ACQUIRE(true) KVA_NO_THREAD_SAFETY_ANALYSIS { return m_Mutex.try_lock(); }

private:
    friend class MutexLock;
    std::mutex m_Mutex;
};

// Holds the mutex for its scope, like std::unique_lock: unlock() and lock() give it back and take it
// again inside the scope, and a condition variable waits on it through wait().
class KVA_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) KVA_ACQUIRE(mutex) KVA_NO_THREAD_SAFETY_ANALYSIS : m_Lock(mutex.m_Mutex) {}
    ~MutexLock() KVA_RELEASE() KVA_NO_THREAD_SAFETY_ANALYSIS {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() KVA_ACQUIRE() KVA_NO_THREAD_SAFETY_ANALYSIS { m_Lock.lock(); }
    void unlock() KVA_RELEASE() KVA_NO_THREAD_SAFETY_ANALYSIS { m_Lock.unlock(); }

    // A wait gives the mutex back and has it again when it returns: to the analysis it stays held.
    // A predicate reads guarded members, so callers write the loop around wait() themselves.
    void wait(std::condition_variable& cv) { cv.wait(m_Lock); }
    template <typename Clock, typename Duration>
    std::cv_status waitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& until) {
        return cv.wait_until(m_Lock, until);
    }
    template <typename Rep, typename Period>
    std::cv_status waitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout) {
        return cv.wait_for(m_Lock, timeout);
    }

private:
    std::unique_lock<std::mutex> m_Lock;
};

}  // namespace KessTools
