/*
 * Calls callback->onTimer from a thread of its own: first after firstDelayMs, then every periodMs,
 * or only once when the period is 0. init sets the callback and times while no timer runs. start
 * draws a new handle and starts the thread, and stop sets m_bStop, wakes the thread and joins it.
 * m_Mutex guards all shared state, and the callback runs with it released.
 */
#include "KessTools/TimerClass.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <system_error>

namespace KessTools {

namespace {
// One counter shared by all timers, starting at 1, so each start within the process gets a
// different handle.
std::atomic<TimerHandle> g_nextHandle{1};
}

TimerClass::~TimerClass() { stop(); }

int TimerClass::init(TimerInterface* callback, std::uint32_t firstDelayMs, std::uint32_t periodMs,
                     const std::string& name) {
    std::lock_guard lock(m_Mutex);
    if (m_bRunning) return KessVaro::Result::TIMER_RUNNING;
    m_pCallback = callback;
    m_nFirstDelay = firstDelayMs;
    m_nPeriod = periodMs;
    m_Name = name;
    return 0;
}

int TimerClass::start(TimerHandle& handle) {
    std::lock_guard lock(m_Mutex);
    if (!m_pCallback) return KessVaro::Result::TIMER_NOT_INITIALISED;
    if (m_bRunning) return KessVaro::Result::TIMER_RUNNING;
    // A thread that ended by a stop from its own callback is collected here.
    if (m_Thread.joinable()) {
        if (m_Thread.get_id() == std::this_thread::get_id()) return KessVaro::Result::TIMER_RUNNING;
        m_Thread.join();
    }
    TimerHandle h = g_nextHandle.fetch_add(1);
    m_bStop = false;
    m_bRunning = true;
    try {
        m_Thread = std::thread(&TimerClass::body, this, h);
    } catch (const std::system_error&) {
        m_bRunning = false;
        return KessVaro::Result::TIMER_START;
    }
    handle = h;
    return 0;
}

void TimerClass::body(TimerHandle handle) {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(m_Mutex);
    m_BodyId = std::this_thread::get_id();
    if (!m_Name.empty()) pthread_setname_np(pthread_self(), m_Name.substr(0, 15).c_str());
    auto next = clock::now() + std::chrono::milliseconds(m_nFirstDelay);
    for (;;) {
        // Returns true when a stop comes before the time; the predicate guards against spurious
        // wakeups.
        if (m_Wake.wait_until(lock, next, [this] { return m_bStop; })) break;
        TimerInterface* callback = m_pCallback;
        std::uint32_t period = m_nPeriod;
        // Released so that the callback may call stop, init or isRunning without deadlock.
        lock.unlock();
        callback->onTimer(handle);
        lock.lock();
        if (m_bStop || period == 0) break;
        // The next tick counts from the schedule, not from the callback's end, so the period does
        // not drift. After an overrun, next becomes now: the timer fires at once and skips the
        // missed ticks.
        next += std::chrono::milliseconds(period);
        auto now = clock::now();
        if (next < now) next = now;
    }
    m_bRunning = false;
    m_BodyId = std::thread::id();
    m_Ended.notify_all();
}

int TimerClass::stop() {
    std::unique_lock lock(m_Mutex);
    m_bStop = true;
    m_Wake.notify_all();
    // Returns at once when called from the callback; the loop ends after the callback returns.
    if (m_BodyId == std::this_thread::get_id()) return 0;  // from the callback: the loop ends after it
    std::thread t = std::move(m_Thread);
    lock.unlock();
    if (t.joinable()) t.join();
    lock.lock();
    // Another caller may have taken the thread to join it; wait for its end all the same.
    m_Ended.wait(lock, [this] { return !m_bRunning; });
    return 0;
}

bool TimerClass::isRunning() const {
    std::lock_guard lock(m_Mutex);
    return m_bRunning;
}

}  // namespace KessTools
