#pragma once
// Named periodic timer with a thread of its own: after the first delay, then once per period, the
// callback runs on that thread. A callback that overruns the period is followed by one catch-up call,
// never by a burst. stop waits for a running callback, so none runs after stop has returned.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "KessVaro/Results.h"

namespace KessTools {

using TimerHandle = std::uintptr_t;

class TimerInterface {
public:
    virtual ~TimerInterface() = default;
    // handle: the one that start gave out, so that one receiver can tell its timers apart.
    virtual void onTimer(TimerHandle handle) = 0;
};

class TimerClass {
public:
    TimerClass() = default;
    TimerClass(const TimerClass&) = delete;
    TimerClass& operator=(const TimerClass&) = delete;
    ~TimerClass();

    // A period of 0 makes a single call after the first delay. KessVaro::Result::TIMER_RUNNING while started.
    int init(TimerInterface* callback, std::uint32_t firstDelayMs, std::uint32_t periodMs, const std::string& name);
    // Starts the timer thread; the handle is new for every start and never 0.
    // KessVaro::Result::TIMER_NOT_INITIALISED without a callback, TIMER_RUNNING while started, TIMER_START
    // when no thread can be made.
    int start(TimerHandle& handle);
    // Called from the timer's own callback it ends the timer without waiting for itself. Always 0.
    // A timer must not be destroyed from its own callback.
    int stop();
    bool isRunning() const;

    // The former names of the codes above, kept for applications until the next major version.
    [[deprecated("use KessVaro::Result::TIMER_NOT_INITIALISED")]] static constexpr int mc_nErrNotInit =
        KessVaro::Result::TIMER_NOT_INITIALISED;
    [[deprecated("use KessVaro::Result::TIMER_RUNNING")]] static constexpr int mc_nErrRunning =
        KessVaro::Result::TIMER_RUNNING;
    [[deprecated("use KessVaro::Result::TIMER_START")]] static constexpr int mc_nErrStart =
        KessVaro::Result::TIMER_START;

private:
    void body(TimerHandle handle);

    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Ended;
    std::thread::id m_BodyId;
    TimerInterface* m_pCallback = nullptr;
    std::uint32_t m_nFirstDelay = 0;
    std::uint32_t m_nPeriod = 0;
    std::string m_Name;
    bool m_bRunning = false;
    bool m_bStop = false;
    std::thread m_Thread;
};

}  // namespace KessTools
