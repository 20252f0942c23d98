#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "ServiceFixture.h"
#include "service/EvtHandler.h"
#include "support/LogCapture.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;

struct Recorder : EvtHandlerI {
    std::atomic<int> delivered{0};
    std::atomic<std::uint32_t> thread{0};
    void processEvent(Evt*) override {
        thread = currentThreadId();
        ++delivered;
    }
};

TEST(EvtQueuing, FullQueueRetriesThenGivesTheRecordUp) {
    LogCapture log(KessTools::ELogLevel_ERROR);
    Recorder target;
    int discarded = 0;
    {
        EvtQueuing queue;  // never created: nothing delivers, so the queue fills up
        queue.setDiscard([&](Evt* evt) {
            ++discarded;
            delete evt;
        });
        for (std::size_t i = 0; i < EvtQueuing::MAX_QUEUE; ++i) queue.post(new Evt(OnConnected));
        const auto start = std::chrono::steady_clock::now();
        queue.post(new Evt(OnObjectChange));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(45));
        EXPECT_EQ(queue.queued(), EvtQueuing::MAX_QUEUE);
        EXPECT_EQ(3u, log.count("push event failed, maximum size (2000) of queue reached, trying again, "
                                "evt.m_type=OnObjectChange, evt.m_unReferenceID=0",
                                KessTools::ELogLevel_ERROR));
        EXPECT_TRUE(log.contains("push event failed, 3times, message lost, evt.m_type=OnObjectChange, "
                                 "evt.m_unReferenceID=0",
                                 KessTools::ELogLevel_FATAL));
        EXPECT_EQ(discarded, 1);
    }
    // Records still held at destruction go the same way, undelivered.
    EXPECT_EQ(discarded, 1 + static_cast<int>(EvtQueuing::MAX_QUEUE));
    EXPECT_EQ(target.delivered.load(), 0);
}

TEST(EvtQueuing, DeliversInOrderOnItsOwnThread) {
    Recorder target;
    EvtQueuing queue;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA39), EvtQueuing().create(nullptr));
    ASSERT_EQ(0, queue.create(&target));
    const std::uint32_t deliveryThread = queue.getDeliveryThreadID();
    EXPECT_NE(deliveryThread, currentThreadId());
    for (int i = 0; i < 10; ++i) queue.post(new Evt(OnConnected));
    ASSERT_TRUE(eventually([&] { return target.delivered.load() == 10; }));
    EXPECT_EQ(target.thread.load(), deliveryThread);
}

// Records posted while the deliverer is busy wake nobody; those posted after it found the queue empty
// must wake it. Producers that pause now and then make the deliverer go idle often.
TEST(EvtQueuing, NoRecordWaitsForAWakeUpThatNeverComes) {
    struct Sequence : EvtHandlerI {
        std::vector<std::int64_t> seen[2];
        std::atomic<int> delivered{0};
        void processEvent(Evt* evt) override {
            seen[evt->m_nErrorCode].push_back(evt->m_llValue);
            ++delivered;
        }
    } target;
    EvtQueuing queue;
    std::atomic<int> givenUp{0};
    queue.setDiscard([&](Evt* evt) {
        ++givenUp;
        delete evt;
    });
    ASSERT_EQ(0, queue.create(&target));
    constexpr int kPerProducer = 20000;
    const auto delivered = [&] { return target.delivered.load(); };
    auto produce = [&](int producer) {
        for (int i = 0; i < kPerProducer; ++i) {
            // A full queue gives records up after a few retries: a deliverer held off the CPU
            // under load must not make the producers overrun it. A deliverer that stopped (a lost
            // wake-up) delivers nothing more.
            if (queue.queued() >= EvtQueuing::MAX_QUEUE / 2 &&
                !eventuallyWhileProgressing([&] { return queue.queued() < EvtQueuing::MAX_QUEUE / 2; }, delivered))
                return;
            Evt* evt = new Evt(OnTransaction, 0, 0, i, 0);
            evt->m_nErrorCode = producer;
            queue.post(evt);
            if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    };
    std::thread first(produce, 0), second(produce, 1);
    first.join();
    second.join();
    EXPECT_EQ(0, givenUp.load());
    ASSERT_TRUE(eventuallyWhileProgressing([&] { return delivered() == 2 * kPerProducer; }, delivered));
    for (const auto& seen : target.seen) {
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(kPerProducer));
        for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[i], i);
    }
}

// A callback that waits on the queue's descriptor (a wait for handles on the delivering thread) sees
// the records that arrived while it ran, although their posts woke nobody; once it has delivered them
// the descriptor is quiet again.
TEST(EvtQueuing, HandleShowsRecordsPostedDuringADelivery) {
    struct Nested : EvtHandlerI {
        EvtQueuing* queue = nullptr;
        std::promise<void> busy, posted;
        std::atomic<int> delivered{0};
        bool readable = false;
        bool readableAfterDelivery = true;
        void processEvent(Evt*) override {
            if (delivered++ != 0) return;
            busy.set_value();
            posted.get_future().wait();
            pollfd pfd{queue->getWaitHandle(), POLLIN, 0};
            readable = ::poll(&pfd, 1, 0) == 1;
            // Delivering what it saw takes the signal, so the next wait on the descriptor sleeps.
            queue->dispatchPending();
            readableAfterDelivery = ::poll(&pfd, 1, 0) == 1;
        }
    } target;
    EvtQueuing queue;
    target.queue = &queue;
    auto busy = target.busy.get_future();
    ASSERT_EQ(0, queue.create(&target));
    queue.post(new Evt(OnConnected));
    busy.wait();
    queue.post(new Evt(OnConnected));
    queue.post(new Evt(OnConnected));
    target.posted.set_value();
    ASSERT_TRUE(eventually([&] { return target.delivered.load() == 3; }));
    EXPECT_TRUE(target.readable);
    EXPECT_FALSE(target.readableAfterDelivery);
}

TEST(WinMsgEvtQueuing, DeliversOnlyOnTheCreatingThread) {
    Recorder target;
    WinMsgEvtQueuing queue;
    ASSERT_EQ(0, queue.create(&target));
    std::thread producer([&] {
        queue.post(new Evt(OnConnected));
        queue.dispatchPending();  // not the creator: delivers nothing
    });
    producer.join();
    EXPECT_EQ(target.delivered.load(), 0);
    queue.waitForEvents();
    queue.dispatchPending();
    EXPECT_EQ(target.delivered.load(), 1);
    EXPECT_EQ(target.thread.load(), currentThreadId());
    EXPECT_EQ(queue.getDeliveryThreadID(), currentThreadId());
}

TEST(EvtNames, PrintsKindsAndUnknown) {
    EXPECT_STREQ(evtTypeName(OnUserSwitched), "OnUserSwitched");
    EXPECT_STREQ(evtTypeName(36), "unknown");
    EXPECT_STREQ(evtTypeName(-1), "unknown");
}

}  // namespace
