/*
 * Tests a thread wrapper and a periodic timer. Worker records, inside run(), the name the system
 * gave its thread and the argument passed to start(). It then signals m_Started and loops until a
 * stop is requested or, when told to ignore that, until m_Release is signalled. The tests cover
 * start, stop with and without a limit, and restart. Ticks collects each timer call under a mutex
 * and can stop the timer from inside the callback.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "KessTools/SyncEvent.h"
#include "KessTools/Thread.h"
#include "KessTools/TimerClass.h"
#include "KessVaro/Results.h"

using namespace KessTools;
using namespace std::chrono;

namespace {

// Polls its stop flag unless told to ignore it; then it runs until released.
class Worker : public Thread {
public:
    // The name is longer than 15 characters, to check how the system shortens it.
    explicit Worker(bool ignoreStop) : Thread("worker-with-a-long-name"), m_bIgnoreStop(ignoreStop) {}
    ~Worker() override {
        // Releasing first lets even a worker that ignores its stop flag leave its loop before
        // stop() waits for it.
        m_Release.signal();
        stop();
    }
    void run() override {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        m_Name = name;
        m_pSeenArg = getArg();
        m_Started.signal();
        while (m_bIgnoreStop ? !m_Release.wait(5) : !isStopRequested()) m_Release.wait(5);
        // The count rises only when run() returns, which proves that a restart ran the body again.
        ++m_nRuns;
    }

    bool m_bIgnoreStop;
    SyncEvent m_Started, m_Release{true};
    std::string m_Name;
    void* m_pSeenArg = nullptr;
    std::atomic<int> m_nRuns{0};
};

}  // namespace

TEST(Thread, StopEndsACooperativeBodyAndTheThreadCanStartAgain) {
    Worker w(false);
    int arg = 0;
    EXPECT_TRUE(w.hasEnded());
    // start() passes &arg on, and getArg() in run() must return the same pointer.
    ASSERT_EQ(0, w.start(&arg));
    ASSERT_TRUE(w.m_Started.wait(10000));
    EXPECT_TRUE(w.isRunning());
    // A second start() while the body runs is refused with THREAD_RUNNING.
    EXPECT_EQ(KessVaro::Result::THREAD_RUNNING, w.start());
    EXPECT_EQ("worker-with-a-l", w.m_Name);  // the system keeps 15 characters
    EXPECT_EQ(&arg, w.m_pSeenArg);
    EXPECT_EQ(0, w.setPriority(-1));

    EXPECT_EQ(0, w.stop(WAIT_INFINITE));
    EXPECT_TRUE(w.hasEnded());
    EXPECT_EQ(1, w.m_nRuns.load());

    ASSERT_EQ(0, w.start());
    ASSERT_TRUE(w.m_Started.wait(10000));
    // A new start clears the stop request left by the previous run.
    EXPECT_FALSE(w.isStopRequested());
    EXPECT_EQ(0, w.stop(10000));
    EXPECT_EQ(2, w.m_nRuns.load());
}

TEST(Thread, StopWithALimitReportsABodyThatIgnoresItsFlag) {
    Worker w(true);
    ASSERT_EQ(0, w.start());
    ASSERT_TRUE(w.m_Started.wait(10000));
    // The limit expires because the body ignores its flag. The thread keeps running, and the stop
    // request stays set.
    EXPECT_EQ(KessVaro::Result::THREAD_STOP_TIMEOUT, w.stop(50));
    EXPECT_TRUE(w.isRunning());
    EXPECT_TRUE(w.isStopRequested());
    // The release ends the loop, so the next unlimited stop() returns 0.
    w.m_Release.signal();
    EXPECT_EQ(0, w.stop(WAIT_INFINITE));
    EXPECT_FALSE(w.isRunning());
}

namespace {

// Records every call and lets the test wait for a number of them.
class Ticks : public TimerInterface {
public:
    void onTimer(TimerHandle handle) override {
        std::lock_guard lock(m_Mutex);
        m_Times.push_back(steady_clock::now());
        m_Handles.push_back(handle);
        // The stop is called while the mutex is held and from the timer's own callback, which
        // checks that a stop from inside a call ends the timer.
        if (m_pStopFromCallback) m_pStopFromCallback->stop();
        m_Cond.notify_all();
    }
    // Returns false if fewer than count calls arrive within the limit.
    bool waitFor(std::size_t count, milliseconds limit) {
        std::unique_lock lock(m_Mutex);
        return m_Cond.wait_for(lock, limit, [&] { return m_Times.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(m_Mutex);
        return m_Times.size();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<steady_clock::time_point> m_Times;
    std::vector<TimerHandle> m_Handles;
    TimerClass* m_pStopFromCallback = nullptr;
};

}  // namespace

TEST(TimerClass, PeriodicCallbacksKeepTheRateAndEndWithStop) {
    Ticks ticks;
    TimerClass timer;
    TimerHandle handle = 0;
    // start() before init() fails and leaves the handle unused.
    EXPECT_EQ(KessVaro::Result::TIMER_NOT_INITIALISED, timer.start(handle));
    ASSERT_EQ(0, timer.init(&ticks, 100, 100, "test timer"));
    auto begin = steady_clock::now();
    ASSERT_EQ(0, timer.start(handle));
    EXPECT_NE(0u, handle);
    EXPECT_EQ(KessVaro::Result::TIMER_RUNNING, timer.start(handle));

    // Ten calls take about a second: never early, and late only by scheduling.
    ASSERT_TRUE(ticks.waitFor(10, seconds(10)));
    // The tenth call is expected about 1000 ms after start: never before 950, and up to 3000 on a
    // loaded machine.
    auto tenth = duration_cast<milliseconds>(ticks.m_Times[9] - begin).count();
    EXPECT_GE(tenth, 950);
    EXPECT_LE(tenth, 3000);  // room for a loaded machine

    EXPECT_EQ(0, timer.stop());
    EXPECT_FALSE(timer.isRunning());
    std::size_t atStop = ticks.count();
    // A further call within 300 ms of stop() returning would mean the timer still ran.
    EXPECT_FALSE(ticks.waitFor(atStop + 1, milliseconds(300))) << "called after stop returned";
    for (TimerHandle h : ticks.m_Handles) EXPECT_EQ(handle, h);

    // A restart gives a new handle; a stop from inside the callback ends the timer at once.
    ticks.m_pStopFromCallback = &timer;
    ASSERT_EQ(0, timer.init(&ticks, 0, 10, "test timer"));
    TimerHandle second = 0;
    ASSERT_EQ(0, timer.start(second));
    EXPECT_NE(handle, second);
    ASSERT_TRUE(ticks.waitFor(atStop + 1, seconds(10)));
    // Exactly one more call must arrive: the stop inside it ends the run.
    EXPECT_FALSE(ticks.waitFor(atStop + 2, milliseconds(100)));
    EXPECT_EQ(second, ticks.m_Handles.back());
}
