#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "KessTools/KMTime.h"
#include "RecordingOwner.h"
#include "ddi/ReqQueue.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using KessTypes::Binary16;
using KessVaroTest::eventually;
using KessVaroTest::LogCapture;
using KessVaroTest::RecordingOwner;

namespace {

// A queue on a clock of its own; passes are run by the test (the queue's timer runs the same pass
// on the same clock, so who runs it does not change the outcome).
class ClockedQueue : public ReqQueue {
public:
    using ReqQueue::ReqQueue;
    std::atomic<std::uint64_t> m_nNow{5000000};

protected:
    std::uint64_t currentTime() const override { return m_nNow.load(); }
};

RequestMsg request(std::uint32_t reqId, int responder, std::uint64_t sent, std::uint32_t timeout) {
    RequestMsg r;
    r.setReqID(reqId);
    r.setRequester(EDDIEndpointType_Service, Binary16(std::int32_t{1}));
    r.setResponder(EDDIEndpointType_Service, Binary16(std::int32_t{responder}));
    r.setTimeSent(sent);
    r.setDeadline(sent + timeout);
    return r;
}

ResponseMsg responseTo(const RequestMsg& r) {
    ResponseMsg resp;
    resp.setReqID(r.getReqID());
    resp.setResponder(r.getResponderType(), r.getResponderID());
    resp.setRequester(r.getRequesterType(), r.getRequesterID());
    return resp;
}

}  // namespace

TEST(ReqQueue, ExpiredRequestIsReportedOnceAndALateResponseIsFlagged) {
    RecordingOwner owner;
    ClockedQueue queue(&owner);
    EXPECT_EQ(10000u, queue.getTimeout());
    const std::uint64_t t0 = queue.m_nNow;
    RequestMsg r = request(1, 2, t0, 10000);
    r.setContext(9);
    queue.add(r);
    EXPECT_EQ(1u, queue.getPendingCount());

    queue.m_nNow = t0 + 10000;  // a deadline equal to now is not yet due
    queue.onTimer(0);
    EXPECT_EQ(0u, owner.calls().size());
    queue.m_nNow = t0 + 10001;
    queue.onTimer(0);
    queue.onTimer(0);
    ASSERT_EQ(1u, owner.calls().size());
    EXPECT_EQ("timeout", owner.calls()[0].kind);
    EXPECT_EQ(10001u, owner.calls()[0].elapsed);
    EXPECT_EQ(9u, owner.calls()[0].context);
    EXPECT_EQ(1u, queue.getDroppedCount());
    EXPECT_EQ(0u, queue.getPendingCount());

    ResponseMsg late = responseTo(r);
    EXPECT_FALSE(queue.match(late));
    EXPECT_TRUE(late.isRequestTimedOut());
    EXPECT_EQ(1u, queue.getDroppedCount());
}

TEST(ReqQueue, ResponsesPairWithTheirOwnRequestAndFailedWritesLeave) {
    RecordingOwner owner;
    ClockedQueue queue(&owner);
    const std::uint64_t t0 = queue.m_nNow;
    RequestMsg toA = request(4, 2, t0, 100), toB = request(4, 3, t0, 100), failed = request(5, 2, t0, 100);
    toA.setContext(1);
    toB.setContext(2);
    queue.add(toA);
    queue.add(toB);
    queue.add(failed);
    EXPECT_TRUE(queue.remove(failed));
    EXPECT_FALSE(queue.remove(failed));

    ResponseMsg fromB = responseTo(toB);
    ASSERT_TRUE(queue.match(fromB));
    EXPECT_EQ(2u, fromB.getContext());
    EXPECT_FALSE(fromB.isRequestTimedOut());
    ResponseMsg crossedWrongly = responseTo(toA);
    crossedWrongly.setRequester(EDDIEndpointType_Service, Binary16(std::int32_t{2}));  // blocks not crossed
    crossedWrongly.setResponder(EDDIEndpointType_Service, Binary16(std::int32_t{1}));
    EXPECT_FALSE(queue.match(crossedWrongly));

    // prolong moves the deadline on by the time since sending.
    queue.m_nNow = t0 + 60;
    queue.prolong(responseTo(toA));
    queue.m_nNow = t0 + 150;
    queue.onTimer(0);
    EXPECT_EQ(0u, owner.calls().size());
    queue.m_nNow = t0 + 161;
    queue.onTimer(0);
    EXPECT_EQ(1u, owner.calls().size());  // only toA was left; the removed one is never reported
}

TEST(ReqQueue, ExpiredRequestsAreReportedNewestFirst) {
    RecordingOwner owner;
    ClockedQueue queue(&owner);
    const std::uint64_t t0 = queue.m_nNow;
    for (int responder = 10; responder < 13; ++responder) queue.add(request(1, responder, t0, 10));
    queue.add(request(2, 20, t0, 5000));  // not due
    queue.m_nNow = t0 + 11;
    queue.onTimer(0);
    auto calls = owner.calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(Binary16(std::int32_t{12}), calls[0].id);
    EXPECT_EQ(Binary16(std::int32_t{10}), calls[2].id);
    EXPECT_EQ(1u, queue.getPendingCount());
    EXPECT_EQ(3u, queue.getDroppedCount());
}

TEST(ReqQueue, ManyPendingRequestsAreLoggedAndKept) {
    RecordingOwner owner;
    ClockedQueue queue(&owner);
    LogCapture log;
    for (std::uint32_t i = 1; i <= 1000; ++i) queue.add(request(i, 2, queue.m_nNow, 60000));
    EXPECT_FALSE(log.contains("many open requests"));
    queue.add(request(1001, 2, queue.m_nNow, 60000));
    EXPECT_TRUE(log.contains("many open requests are pending in request queue (1001)", KessTools::ELogLevel_WARN));
    EXPECT_EQ(1001u, queue.getPendingCount());
}

TEST(ReqQueue, TimerReportsWithinAPeriodAfterTheDeadline) {
    RecordingOwner owner;
    ReqQueue queue(&owner);
    queue.setTimeout(200);
    const std::uint64_t sent = KessTools::KMTime::getCurrentTime();
    queue.add(request(1, 2, sent, queue.getTimeout()));
    ASSERT_TRUE(owner.waitFor(1, 10000));
    const std::uint64_t reported = KessTools::KMTime::getCurrentTime();
    EXPECT_GE(reported - sent, 200u);
    // Generous: a loaded CI machine may delay the timer thread; the exact bound is shown on a fake clock.
    EXPECT_LT(reported - sent, 200u + 5000u);
    EXPECT_GE(owner.calls()[0].elapsed, 200u);
    EXPECT_EQ(1u, queue.getDroppedCount());
}

namespace {

// An owner whose time-out handler takes a lock of its own, as a service's takes its store's.
class LockingOwner : public RecordingOwner {
public:
    std::int32_t onRequestTimeout(RequestMsg* m, std::uint64_t elapsed) override {
        m_bEntered = true;
        std::lock_guard<std::mutex> lock(m_Lock);
        return RecordingOwner::onRequestTimeout(m, elapsed);
    }
    std::mutex m_Lock;
    std::atomic<bool> m_bEntered{false};
};

}  // namespace

// A sender that holds the owner's lock while it enters a request (a service writing under its store
// lock) goes on while the owner's handler waits for that lock: the time-out is reported without the
// queue's lock. The response to that request, come meanwhile, waits until the owner has heard of the
// time-out, so that the owner can tell it is late.
TEST(ReqQueue, ATimeOutIsReportedWithoutTheQueuesLockAndBeforeItsLateResponse) {
    LockingOwner owner;
    ClockedQueue queue(&owner);
    const std::uint64_t t0 = queue.m_nNow;
    const RequestMsg due = request(1, 2, t0, 10);
    queue.add(due);
    queue.m_nNow = t0 + 11;
    std::unique_lock<std::mutex> held(owner.m_Lock);
    std::thread pass([&] { queue.onTimer(0); });
    ASSERT_TRUE(eventually([&] { return owner.m_bEntered.load(); }));

    std::atomic<bool> entered{false};
    std::thread sender([&] {
        queue.add(request(2, 2, t0 + 11, 10000));
        entered = true;
    });
    EXPECT_TRUE(eventually([&] { return entered.load(); }, 2000));

    std::atomic<bool> matched{false};
    std::size_t reportsBeforeMatch = 0;
    ResponseMsg late = responseTo(due);
    std::thread matcher([&] {
        queue.match(late);
        reportsBeforeMatch = owner.calls().size();
        matched = true;
    });
    EXPECT_FALSE(eventually([&] { return matched.load(); }, 200));
    held.unlock();
    pass.join();
    sender.join();
    matcher.join();
    EXPECT_EQ(1u, reportsBeforeMatch);
    EXPECT_TRUE(late.isRequestTimedOut());
    EXPECT_EQ(1u, queue.getPendingCount());
}
