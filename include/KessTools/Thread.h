#pragma once
// A thread object: start runs the overridden run on a new thread; stop asks the body to end (it polls
// isStopRequested) and waits for it. A derived class stops its thread in its own destructor, before the
// members that run uses are gone.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>

#include "KessTools/Mutex.h"
#include "KessTools/SyncEvent.h"
#include "KessTools/ThreadSafety.h"
#include "KessVaro/Results.h"

namespace KessTools {

class Thread {
public:
    explicit Thread(std::string name = std::string());
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Asks a still running body to stop and waits for it.
    virtual ~Thread();

    // 0, KessVaro::Result::THREAD_RUNNING while the previous run has not ended, THREAD_START when no
    // thread can be made.
    // The argument is kept for run (getArg).
    virtual int start(void* pArg = nullptr);
    // The thread body; the base's does nothing.
    virtual void run();

    // Sets the stop request and waits up to waitMs (WAIT_INFINITE: without limit) for the body to end:
    // 0 when it has ended (or never ran), KessVaro::Result::THREAD_STOP_TIMEOUT when it is still running
    // (also when a thread stops itself, which cannot wait for its own end).
    int stop(std::uint32_t waitMs = WAIT_INFINITE);
    void requestStop() { m_bStopRequested.store(true); }
    bool isStopRequested() const { return m_bStopRequested.load(); }

    bool isRunning() const;
    bool hasEnded() const { return !isRunning(); }  // also true for a thread never started
    // Whether the caller is this object's running thread (which cannot wait for its own end).
    bool isCurrent() const;

    // 0 normal, -1 and -2 lower, 1 and 2 higher; best effort through the thread's nice value, so a
    // refusal by the system is not an error. Applied at start when the thread is not running yet.
    int setPriority(int priority);
    int getPriority() const { return m_nPriority.load(); }
    // Shown by the system cut to 15 characters; takes effect at the next start.
    void setName(const std::string& name);
    std::string getName() const;
    void* getArg() const { return m_pArg; }

    // The former names of the codes above, kept for applications until the next major version.
    [[deprecated("use KessVaro::Result::THREAD_RUNNING")]] static constexpr int mc_nErrRunning =
        KessVaro::Result::THREAD_RUNNING;
    [[deprecated("use KessVaro::Result::THREAD_START")]] static constexpr int mc_nErrStart =
        KessVaro::Result::THREAD_START;
    [[deprecated("use KessVaro::Result::THREAD_STOP_TIMEOUT")]] static constexpr int mc_nErrStopTimeout =
        KessVaro::Result::THREAD_STOP_TIMEOUT;

private:
    void body();
    void applyPriority();
    void joinEnded();

    mutable Mutex m_Mutex;
    std::condition_variable m_Ended;
    bool m_bRunning KVA_GUARDED_BY(m_Mutex) = false;
    std::thread::id m_BodyId KVA_GUARDED_BY(m_Mutex);
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<int> m_nPriority{0};
    std::atomic<int> m_nTid{0};
    std::string m_Name KVA_GUARDED_BY(m_Mutex);
    void* m_pArg = nullptr;
    Mutex m_JoinMutex;
    std::thread m_Thread KVA_GUARDED_BY(m_JoinMutex);
};

}  // namespace KessTools
