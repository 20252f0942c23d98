#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KessVaro/Results.h"
#include "RecordingOwner.h"
#include "ddi/DualThreadQueue.h"
#include "ddi/FrameIntake.h"
#include "ddi/MsgProcessor.h"
#include "ddi/ReqQueue.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using KessTypes::Binary16;
using KessVaroTest::LogCapture;
using KessVaroTest::RecordingOwner;

namespace {

DDIMsg* numbered(DDIMsg* msg, std::uint32_t n) {
    msg->setMsgID(n);
    return msg;
}

}  // namespace

TEST(DualThreadQueue, HoldsOneLessThanItsSlotsAndAFullPushWaitsForPop) {
    DualThreadQueue queue(3);
    LogCapture log;
    ASSERT_TRUE(queue.push(numbered(new ServiceMsg, 1)));
    ASSERT_TRUE(queue.push(numbered(new ServiceMsg, 2)));
    EXPECT_EQ(2u, queue.getPendingCount());

    auto* third = numbered(new ServiceMsg, 3);
    EXPECT_FALSE(queue.push(third, 20));  // no slot within the limit: the caller keeps it
    EXPECT_TRUE(log.contains("push method, full ring buffer (size=3) --> calling m_writeWait.wait",
                             KessTools::ELogLevel_DEBUG));
    EXPECT_TRUE(log.contains("push, m_writeWait.wait failed", KessTools::ELogLevel_ERROR));

    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        pushed = queue.push(third);
    });
    DDIMsg* msg = nullptr;
    ASSERT_TRUE(queue.pop(msg));
    EXPECT_EQ(1u, msg->getMsgID());
    delete msg;
    producer.join();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(2u, queue.getPendingCount());

    // While synchronising, a full ring is not logged.
    log.clear();
    queue.setSynchronising(true);
    auto* fourth = new ServiceMsg;
    EXPECT_FALSE(queue.push(fourth, 10));
    delete fourth;
    EXPECT_FALSE(log.contains("full ring buffer"));

    for (std::uint32_t expected : {2u, 3u}) {
        ASSERT_TRUE(queue.pop(msg, 0));
        EXPECT_EQ(expected, msg->getMsgID());
        delete msg;
    }
    EXPECT_FALSE(queue.pop(msg, 10));
    // Messages left in a queue go with it (the sanitizer build reports a leak otherwise).
    queue.push(new MainUnitMsg);
}

TEST(DualThreadQueue, StopEndsAWaitingPopButQueuedMessagesStillComeOut) {
    DualThreadQueue queue(4);
    std::atomic<int> result{-1};
    std::thread consumer([&] {
        DDIMsg* msg = nullptr;
        result = queue.pop(msg) ? 1 : 0;
    });
    queue.setStop(true);
    queue.signalReadWait();
    consumer.join();
    EXPECT_EQ(0, result);

    ASSERT_TRUE(queue.push(numbered(new ServiceMsg, 7)));
    DDIMsg* msg = nullptr;
    ASSERT_TRUE(queue.pop(msg));
    EXPECT_EQ(7u, msg->getMsgID());
    delete msg;
    EXPECT_FALSE(queue.pop(msg));  // empty and stopped: no wait at all
}

// Producer and consumer each sleep only when the other side is behind; a lost wake-up would
// leave one of them asleep for good. A small ring makes both sides wait often; a producer woken per
// share of the ring, without a hold limit, has nothing else to wake it.
TEST(DualThreadQueue, HandOffsKeepOrderAndLoseNoWakeUp) {
    const struct {
        std::uint32_t size, share;
    } cases[] = {{3, 1}, {17, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", share " + std::to_string(c.share));
        DualThreadQueue queue(c.size);
        queue.setProducerWakeShare(c.share, KessTools::WAIT_INFINITE);
        constexpr std::uint32_t count = 20000;
        std::thread producer([&] {
            for (std::uint32_t i = 1; i <= count; ++i) {
                ASSERT_TRUE(queue.push(numbered(new ServiceMsg, i)));
                if (i % 1000 == 0) std::this_thread::yield();
            }
        });
        std::uint32_t expected = 1;
        for (; expected <= count; ++expected) {
            DDIMsg* msg = nullptr;
            ASSERT_TRUE(queue.pop(msg));
            const std::uint32_t id = msg->getMsgID();
            delete msg;
            ASSERT_EQ(expected, id);
            if (expected % 997 == 0) std::this_thread::yield();
        }
        producer.join();
        EXPECT_EQ(0u, queue.getPendingCount());
    }
}

// The processing thread takes a message off a full ring (one slot free: too little to wake a
// receiver woken per quarter) and its handler then waits for the next message the receiver brings.
// Releasing the receiver before blocking lets it deliver at once; a handler that blocks without
// doing so is rescued by the hold limit. Neither may hang.
TEST(DualThreadQueue, AConsumerBlockedAfterAPopAlwaysGetsTheProducersNextMessage) {
    const struct {
        const char* name;
        bool release;
        std::uint32_t maxHoldMs;
    } cases[] = {
        {"released before blocking", true, KessTools::WAIT_INFINITE},
        {"blocked without releasing", false, DualThreadQueue::PRODUCER_MAX_HOLD_MS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t size = 17;
        DualThreadQueue queue(size);
        queue.setProducerWakeShare(4, c.maxHoldMs);
        LogCapture log;
        for (std::uint32_t i = 1; i < size; ++i) ASSERT_TRUE(queue.push(numbered(new ServiceMsg, i)));
        std::atomic<bool> pushed{false};
        std::thread receiver([&] { pushed = queue.push(numbered(new ServiceMsg, size)); });
        EXPECT_TRUE(KessVaroTest::eventually([&] { return log.contains("push method, full ring buffer (size=17)"); }));

        DDIMsg* msg = nullptr;
        EXPECT_TRUE(queue.pop(msg, 0));
        EXPECT_EQ(1u, msg->getMsgID());
        delete msg;
        if (c.release) queue.releaseProducer();
        const bool delivered = KessVaroTest::eventually([&] { return pushed.load(); });
        EXPECT_TRUE(delivered);

        // Emptying the ring wakes the receiver in any case, so a failed case still ends.
        for (std::uint32_t expected = 2; expected <= size && queue.pop(msg, 5000); ++expected) {
            EXPECT_EQ(expected, msg->getMsgID());
            delete msg;
        }
        receiver.join();
        EXPECT_TRUE(pushed);
    }
}

namespace {

// Advances a clock of its own by what the handlers add, so that handler times are exact.
class ClockedProcessor : public MsgProcessor {
public:
    std::atomic<std::uint64_t> m_nNow{1000000};

protected:
    std::uint64_t currentTime() const override { return m_nNow.load(); }
};

}  // namespace

TEST(MsgProcessor, HandsEachKindToItsHandlerAndSettlesResponses) {
    RecordingOwner owner;
    ReqQueue reqQueue(&owner);
    DualThreadQueue queue(16);
    MsgProcessor proc;
    LogCapture log;
    ASSERT_EQ(0, proc.init(&owner, &reqQueue, &queue));
    EXPECT_EQ(1, proc.getState());
    EXPECT_TRUE(log.contains("msg processor successful initialised", KessTools::ELogLevel_INFO));

    RequestMsg pending;
    pending.setReqID(5);
    pending.setRequester(EDDIEndpointType_Service, Binary16(std::int32_t{1}));
    pending.setResponder(EDDIEndpointType_MainUnit, Binary16(std::int32_t{2}));
    pending.setContext(77);
    pending.setDeadline(~0ull);
    reqQueue.add(pending);
    auto* matching = new ResponseMsg;
    matching->setReqID(5);
    matching->setResponder(EDDIEndpointType_MainUnit, Binary16(std::int32_t{2}));
    matching->setRequester(EDDIEndpointType_Service, Binary16(std::int32_t{1}));
    auto* stray = new ResponseMsg(*matching);
    stray->setReqID(6);

    queue.push(numbered(new ServiceMsg, 1));
    queue.push(numbered(new MainUnitMsg, 2));
    queue.push(numbered(new PublishMsg, 3));
    queue.push(numbered(new RequestMsg, 4));
    queue.push(numbered(matching, 5));
    queue.push(numbered(new CustomMsg, 6));  // not dispatched
    queue.push(numbered(stray, 7));
    ASSERT_TRUE(owner.waitFor(6));

    auto calls = owner.calls();
    const char* kinds[] = {"service", "mainunit", "publish", "request", "response", "response"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(kinds[i], calls[i].kind) << i;
    EXPECT_FALSE(calls[4].timedOut);
    EXPECT_EQ(77u, calls[4].context);
    EXPECT_TRUE(calls[5].timedOut);
    EXPECT_EQ(0u, reqQueue.getPendingCount());
    EXPECT_TRUE(log.contains("Unknown message type 7, Error code: " +
                                 std::to_string(static_cast<std::int32_t>(0xFFF05C22)),
                             KessTools::ELogLevel_FATAL));

    EXPECT_EQ(KessVaro::Result::ALREADY_INITIALISED, proc.init(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, proc.start());
    EXPECT_EQ(KessVaro::Result::INVALID_SETTING, proc.start());
    EXPECT_TRUE(log.contains("MsgProc already started, discarding second start, m_nState=2"));
    queue.push(numbered(new ServiceMsg, 8));  // still the first owner
    ASSERT_TRUE(owner.waitFor(7));
    proc.deinit();
    EXPECT_EQ(0, proc.getState());
    EXPECT_EQ(KessVaro::Result::INVALID_SETTING, proc.start());
    EXPECT_TRUE(log.contains("Before starting MsgProc it must be in state initialised, m_nState=0"));
}

TEST(MsgProcessor, HandlersSlowerThanThreeSecondsAreLogged) {
    RecordingOwner owner;
    ReqQueue reqQueue(&owner);
    DualThreadQueue queue(8);
    ClockedProcessor proc;
    // The message number says how long its handler takes.
    owner.m_OnCall = [&proc](DDIMsg* m) { proc.m_nNow += m->getMsgID(); };
    LogCapture log;
    ASSERT_EQ(0, proc.init(&owner, &reqQueue, &queue));
    auto* fast = new MainUnitMsg;
    fast->setMsgID(3000);
    auto* slow = new ServiceMsg;
    slow->setMsgID(3001);
    queue.push(fast);
    queue.push(slow);
    ASSERT_TRUE(owner.waitFor(2));
    proc.deinit();
    EXPECT_EQ(1u, log.count("processing message takes very long", KessTools::ELogLevel_WARN));
    EXPECT_TRUE(log.contains("processing message takes very long, ellapsed time 3001ms, Message:  [ServiceMsg] "));
    EXPECT_FALSE(log.contains("ellapsed time 3000ms"));
}

// A handler may take the run of messages queued behind its own (a service applies a run of
// synchronisation records at once): only on the processor's own thread, in queue order, and never a
// response, which must first settle its request; what it leaves is handed over as before.
TEST(MsgProcessor, AHandlerTakesTheQueuedMessagesItWantsButNeverAResponse) {
    RecordingOwner owner;
    ReqQueue reqQueue(&owner);
    DualThreadQueue queue(16);
    MsgProcessor proc;
    std::vector<std::uint32_t> taken;
    owner.m_OnCall = [&](DDIMsg* m) {
        if (m->getMsgID() != 1) return;
        while (DDIMsg* next = proc.takeNextIf([](DDIMsg&) { return true; })) {
            taken.push_back(next->getMsgID());
            recycleMessage(next);
        }
    };
    auto* stray = new ResponseMsg;
    stray->setReqID(9);
    for (std::uint32_t n : {1u, 2u, 3u}) queue.push(numbered(new PublishMsg, n));
    queue.push(numbered(stray, 4));
    queue.push(numbered(new PublishMsg, 5));
    queue.push(numbered(new ServiceMsg, 6));
    // Not the processor's thread: nothing is taken.
    EXPECT_EQ(nullptr, proc.takeNextIf([](DDIMsg&) { return true; }));
    EXPECT_EQ(6u, queue.getPendingCount());

    ASSERT_EQ(0, proc.init(&owner, &reqQueue, &queue));
    ASSERT_TRUE(owner.waitFor(4));
    proc.deinit();
    EXPECT_EQ((std::vector<std::uint32_t>{2, 3}), taken);
    const auto calls = owner.calls();
    ASSERT_EQ(4u, calls.size());
    const std::pair<const char*, std::uint32_t> handed[] = {{"publish", 1}, {"response", 4}, {"publish", 5}, {"service", 6}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(handed[i].first, calls[i].kind) << i;
        EXPECT_EQ(handed[i].second, calls[i].msgId) << i;
    }
    EXPECT_TRUE(calls[1].timedOut);  // settled against the request queue: no request was waiting
}
