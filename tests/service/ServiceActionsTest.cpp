#include <gtest/gtest.h>

#include <thread>

#include "service/Evt.h"

#include "ServiceFixture.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::KVAError;

// An offline framework: actions need the thread-local slots of an initialised framework.
struct OfflineService : ServiceFixture {
    OfflineService() {
        m_pApi->setConfig(m_Config);
        EXPECT_EQ(0, m_pApi->initialise());
    }
};


TEST(ServiceActions, NestedActionsEndInOrder) {
    OfflineService s;
    ServiceAPI& api = *s.m_pApi;
    KVAError::Holder holder;
    EXPECT_EQ(Result::NO_ACTION, api.waitAction(holder));
    EXPECT_EQ(Result::NO_ACTION, holder.getCode());
    api.beginAction(false);
    api.beginAction(false);
    EXPECT_EQ(0, api.endAction(0));
    EXPECT_EQ(0, api.endAction(0));
    EXPECT_EQ(Result::NO_ACTION, api.endAction(0));
}

TEST(ServiceActions, ResultWaitsForAttachedRequestsAndTheFirstErrorWins) {
    OfflineService s;
    ServiceFramework& fw = s.fw();
    KVAError::Holder holder;
    fw.beginAction(false);
    const std::uint32_t waitId = fw.actions().attachWaitId(11);
    EXPECT_NE(waitId, 0u);
    EXPECT_EQ(Result::ACTION_PENDING, fw.getActionResult(holder));
    EXPECT_EQ(Result::ACTION_PENDING, holder.getCode());
    fw.actions().releaseWaitId(waitId, 11, nullptr);
    EXPECT_EQ(0, fw.getActionResult(holder));
    EXPECT_EQ(Result::NO_ACTION, fw.endAction(0));  // the complete result ended the action

    // Two requests, the first answered with an error: the wait ends at once with it.
    fw.beginAction(false);
    const std::uint32_t second = fw.actions().attachWaitId(21);
    fw.actions().attachWaitId(22);
    KVAError refused(-7);
    fw.actions().releaseWaitId(second, 21, &refused);
    fw.actions().releaseWaitId(second, 22, nullptr);
    EXPECT_EQ(-7, fw.waitAction(holder));

    // Ignoring errors: a local failure is returned but not kept.
    fw.beginAction(true);
    EXPECT_EQ(-5, fw.setActionError(-5, 0, 0, 0));
    EXPECT_EQ(0, fw.waitAction(holder));
    // A positive code is returned, never recorded.
    fw.beginAction(false);
    EXPECT_EQ(1005001, fw.setActionError(1005001, 0, 0, 0));
    EXPECT_EQ(-9, fw.setActionError(-9, 0, 3, 4));
    EXPECT_EQ(-10, fw.setActionError(-10, 0, 0, 0));  // returned, but the first error stays
    EXPECT_EQ(-9, fw.getActionResult(holder));
    ASSERT_NE(holder.getError(), nullptr);
    EXPECT_NE(holder.getError()->getParam1(), nullptr);  // group and attribute kept
}

TEST(ServiceActions, EndActionWithAnotherThreadsIdCancelsItsWait) {
    OfflineService s;
    ServiceFramework& fw = s.fw();
    std::atomic<std::uint32_t> tid{0};
    std::atomic<std::int32_t> result{1};
    std::thread waiter([&] {
        fw.beginAction(false);
        fw.actions().attachWaitId(5);
        tid = currentThreadId();
        KVAError::Holder holder;
        result = fw.waitAction(holder);
    });
    ASSERT_TRUE(eventually([&] { return tid.load() != 0; }));
    EXPECT_EQ(0, fw.endAction(tid));
    waiter.join();
    EXPECT_EQ(Result::ACTION_CANCELLED, result.load());
}

// A thread waiting on its action while another one deinitialises: the wait ends as cancelled and its
// record is freed once, by whoever holds it last.
TEST(ServiceActions, WaitEndsCancelledWhenAnotherThreadDeinitialises) {
    for (int round = 0; round < 10; ++round) {
        OfflineService s;
        ServiceFramework& fw = s.fw();
        std::atomic<bool> attached{false};
        std::atomic<std::int32_t> result{1};
        std::thread waiter([&] {
            fw.beginAction(false);
            fw.actions().attachWaitId(5);
            attached = true;
            KVAError::Holder holder;
            result = fw.waitAction(holder);
        });
        ASSERT_TRUE(eventually([&] { return attached.load(); }));
        EXPECT_EQ(0, fw.deinitialise());
        waiter.join();
        // Cancelled, or no action at all when the deinitialisation was done before the wait began.
        EXPECT_TRUE(result.load() == Result::ACTION_CANCELLED || result.load() == Result::NO_ACTION) << result.load();
    }
}

// A thread waits in waitAction where it delivers its own events (the creating thread of a framework
// that delivers on it; a callback on the delivering thread) while another thread deinitialises: the
// wait ends as cancelled, and the deinitialisation neither waits for it forever nor frees the wait's
// record or the event queue under it.
TEST(ServiceActions, WaitDeliveringItsOwnEventsEndsCancelledWhenAnotherThreadDeinitialises) {
    struct Shared {
        ServiceFramework* fw = nullptr;
        bool waitInCallback = false;
        std::atomic<bool> delivering{false};
        std::atomic<std::int32_t> result{1};
    };
    const auto onError = [](void* ctx, ServiceAPI*, const int&) {
        auto& s = *static_cast<Shared*>(ctx);
        if (s.delivering.load()) return;
        if (!s.waitInCallback) {
            s.delivering = true;
            return;
        }
        // An action nobody answers, waited for on the delivering thread.
        s.fw->beginAction(false);
        s.fw->actions().attachWaitId(31);
        s.delivering = true;
        KVAError::Holder holder;
        s.result = s.fw->waitAction(holder);
    };
    for (const std::int32_t evtType : {EEventType_WINMSG, EEventType_ASYNC}) {
        SCOPED_TRACE(evtType);
        ServiceFixture f;
        f.m_Config.m_EvtType = evtType;
        ASSERT_EQ(0, f.initBackground(testId(7), testId(42)));
        ASSERT_EQ(0, f.m_pApi->releaseObjList(f.m_pOwn));  // its handles go before the store does
        ServiceFramework& fw = f.fw();
        Shared shared;
        shared.fw = &fw;
        shared.waitInCallback = evtType == EEventType_ASYNC;
        fw.addOnError(onError, &shared);
        if (evtType == EEventType_WINMSG) {
            // This thread created the framework and delivers its events while it waits.
            std::thread closer([&] {
                fw.eventHandler()->post(new Evt(-1, 0, 0));
                if (eventually([&] { return shared.delivering.load(); })) fw.deinitialise();
            });
            fw.beginAction(false);
            fw.actions().attachWaitId(21);
            KVAError::Holder holder;
            shared.result = fw.waitAction(holder);
            closer.join();
        } else {
            fw.eventHandler()->post(new Evt(-1, 0, 0));
            ASSERT_TRUE(eventually([&] { return shared.delivering.load(); }));
            EXPECT_EQ(0, fw.deinitialise());
        }
        EXPECT_EQ(Result::ACTION_CANCELLED, shared.result.load());
        EXPECT_EQ(EServiceState_NONE, fw.getServiceState());
    }
}

}  // namespace
