/*
 * Runs a subclass's run() on its own std::thread. start launches body, which names the thread,
 * records its kernel thread id, applies the priority, runs, and logs any escaping exception. body
 * then clears m_bRunning and signals m_Ended. stop requests the end and waits for it; the
 * destructor requests it and joins. m_Mutex guards the running state, body id and name, while
 * m_JoinMutex serialises every join of m_Thread.
 */
#include "KessTools/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>

#include "KessTools/Logger.h"

namespace KessTools {

Thread::Thread(std::string name) : m_Name(std::move(name)) {}

// A thread that destroys its own object cannot join itself, so it detaches.
Thread::~Thread() {
    requestStop();
    MutexLock join(m_JoinMutex);
    if (!m_Thread.joinable()) return;
    if (m_Thread.get_id() == std::this_thread::get_id())
        m_Thread.detach();
    else
        m_Thread.join();
}

void Thread::run() {}

// Joins a run that has ended or is ending; a call from that thread itself is skipped.
void Thread::joinEnded() {
    MutexLock join(m_JoinMutex);
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
}

int Thread::start(void* pArg) {
    {
        MutexLock lock(m_Mutex);
        if (m_bRunning) return KessVaro::Result::THREAD_RUNNING;
    }
    // The previous run's thread is collected before m_Thread is reused, since assigning to a
    // joinable std::thread terminates the program.
    joinEnded();
    MutexLock join(m_JoinMutex);
    if (m_Thread.joinable()) return KessVaro::Result::THREAD_RUNNING;  // the ended thread is the caller itself
    {
        MutexLock lock(m_Mutex);
        m_bRunning = true;
    }
    m_pArg = pArg;
    m_bStopRequested.store(false);
    m_nTid.store(0);
    try {
        m_Thread = std::thread(&Thread::body, this);
    } catch (const std::system_error&) {
        MutexLock lock(m_Mutex);
        m_bRunning = false;
        return KessVaro::Result::THREAD_START;
    }
    return 0;
}

void Thread::body() {
    std::string name;
    {
        MutexLock lock(m_Mutex);
        m_BodyId = std::this_thread::get_id();
        name = m_Name;
    }
    // Linux limits a thread name to 15 characters plus the terminator.
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    m_nTid.store(static_cast<int>(::syscall(SYS_gettid)));
    applyPriority();
    try {
        run();
    } catch (const std::exception& e) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("Thread"), "thread '" << name << "' ended by an exception: " << e.what());
    } catch (...) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("Thread"), "thread '" << name << "' ended by an exception");
    }
    MutexLock lock(m_Mutex);
    m_bRunning = false;
    m_BodyId = std::thread::id();
    m_Ended.notify_all();
}

int Thread::stop(std::uint32_t waitMs) {
    requestStop();
    {
        MutexLock lock(m_Mutex);
        if (m_bRunning) {
            // The body cannot wait for its own end, so THREAD_STOP_TIMEOUT comes back at once with
            // the stop still requested.
            if (m_BodyId == std::this_thread::get_id()) return KessVaro::Result::THREAD_STOP_TIMEOUT;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
            while (m_bRunning) {
                if (waitMs == WAIT_INFINITE)
                    lock.wait(m_Ended);
                else if (lock.waitUntil(m_Ended, until) == std::cv_status::timeout && m_bRunning)
                    return KessVaro::Result::THREAD_STOP_TIMEOUT;
            }
        }
    }
    joinEnded();
    return 0;
}

bool Thread::isRunning() const {
    MutexLock lock(m_Mutex);
    return m_bRunning;
}

bool Thread::isCurrent() const {
    MutexLock lock(m_Mutex);
    return m_bRunning && m_BodyId == std::this_thread::get_id();
}

// Works from the kernel thread id because setpriority on a Linux thread id changes only that
// thread. Each priority step lowers nice by 5 from the process's nice value, so base 0 with
// priority 2 gives nice -10, clamped to -20..19.
void Thread::applyPriority() {
    int tid = m_nTid.load();
    if (tid == 0) return;
    errno = 0;
    int base = ::getpriority(PRIO_PROCESS, 0);
    if (base == -1 && errno != 0) base = 0;
    int nice = std::clamp(base - 5 * m_nPriority.load(), -20, 19);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);  // refusals are accepted
}

int Thread::setPriority(int priority) {
    m_nPriority.store(priority);
    if (isRunning()) applyPriority();
    return 0;
}

void Thread::setName(const std::string& name) {
    MutexLock lock(m_Mutex);
    m_Name = name;
}

std::string Thread::getName() const {
    MutexLock lock(m_Mutex);
    return m_Name;
}

}  // namespace KessTools
