/*
 * Tests the synchronisation helpers: a recursive critical section, events with a pollable
 * descriptor, and thread-local slots. readable() polls without waiting, to check that an event's
 * descriptor mirrors its signalled state. Threads are joined or awaited within each test.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/SyncEvent.h"
#include "KessTools/TLS.h"

using namespace KessTools;

namespace {
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}
}  // namespace

TEST(CriticalSection, SameThreadEntersTwiceWhileOthersWait) {
    CriticalSection cs;
    // Both locks are taken on a worker thread, and tryEnter() runs on a third thread, so the
    // result shows how another thread sees the held lock.
    auto nested = std::async(std::launch::async, [&cs] {
        CriticalSection::Lock outer(cs);
        CriticalSection::Lock inner(cs);
        return std::async(std::launch::async, [&cs] { return cs.tryEnter(); }).get();
    });
    // The 10 second limit turns a recursive-enter deadlock into a test failure instead of a hang.
    ASSERT_EQ(std::future_status::ready, nested.wait_for(std::chrono::seconds(10))) << "recursive enter deadlocked";
    EXPECT_FALSE(nested.get());  // another thread could not enter while it was held
    EXPECT_TRUE(cs.tryEnter());  // both scoped locks left it
    cs.leave();
    // The extra leave() must not unbalance the count, because the next tryEnter() still succeeds.
    cs.leave();  // a leave without an enter does nothing
    EXPECT_TRUE(cs.tryEnter());
    cs.leave();
}

TEST(SyncEvent, ManualEventStaysSignalledUntilReset) {
    SyncEvent event(true);
    int fd = event.getHandle();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));
    // The event is manual reset, so it stays signalled and every later wait(0) succeeds until
    // reset().
    event.signal();  // before anyone waits: not lost
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(event.wait(0));
    EXPECT_TRUE(readable(fd));
    event.reset();
    EXPECT_FALSE(event.wait(0));
    EXPECT_FALSE(event.wait(20));
    EXPECT_FALSE(readable(fd));

    // The waiter may start before or after signal(); either way it must return true.
    auto waiter = std::async(std::launch::async, [&event] { return event.wait(WAIT_INFINITE); });
    event.signal();
    EXPECT_TRUE(waiter.get());
}

TEST(SyncEvent, AutoEventReleasesOneWaiterPerSignal) {
    SyncEvent event;  // auto reset
    event.signal();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));  // taken by the first wait

    int fd = event.getHandle();
    SyncEvent woke;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (event.wait(WAIT_INFINITE)) ++released;
            // woke tells the main thread that a waiter returned, so each round can count exactly
            // one release.
            woke.signal();
        });
    for (int round = 1; round <= 3; ++round) {
        event.signal();
        ASSERT_TRUE(woke.wait(10000));
        EXPECT_EQ(round, released.load());
        // A second release within 50 ms would signal woke again, so a timeout here proves one
        // signal freed one waiter.
        EXPECT_FALSE(woke.wait(50)) << "one signal released more than one waiter";
        // Once a waiter has taken the signal, the descriptor must no longer poll readable.
        EXPECT_FALSE(readable(fd));
    }
    for (auto& t : waiters) t.join();
}

TEST(TLS, SlotsHoldOneValuePerThread) {
    TLS::Index a = TLS::alloc(), b = TLS::alloc();
    ASSERT_NE(0u, a);
    ASSERT_NE(0u, b);
    ASSERT_NE(a, b);
    int x = 1, y = 2;
    EXPECT_TRUE(TLS::set(a, &x));
    EXPECT_TRUE(TLS::set(b, &y));
    std::thread([&] {
        // A new thread sees null in a slot another thread set, and its own set() does not change
        // the main thread's value.
        EXPECT_EQ(nullptr, TLS::get(a));
        EXPECT_TRUE(TLS::set(a, &y));
        EXPECT_EQ(&y, TLS::get(a));
    }).join();
    EXPECT_EQ(&x, TLS::get(a));
    EXPECT_EQ(&y, TLS::get(b));
    // Index 0 is never a valid slot: get() returns null and set() fails.
    EXPECT_EQ(nullptr, TLS::get(0));
    EXPECT_FALSE(TLS::set(0, &x));
    EXPECT_TRUE(TLS::free(a));
    EXPECT_TRUE(TLS::free(b));
}
