#include <chrono>
#include <thread>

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
