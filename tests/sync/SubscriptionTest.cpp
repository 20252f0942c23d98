// Subscriptions to another service's private objects that hold through restarts and MainUnit links:
// two MainUnits of one system, writers and subscribers as real services on their local links.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ddi/TCPConnectorService.h"
#include "support/LogCapture.h"
#include "sync/LinkedSystem.h"

using namespace KessVaroTest;

namespace {

// The filter reaches the owner's MainUnit only in the synchronisation of the two MainUnits: the
// subscriber subscribed before the link between them was up. The subscriber may be on the side that
// opens the link (and asks for the synchronisation) or on the other.
class FilterBeforeLink : public LinkedSystem, public ::testing::WithParamInterface<bool> {};

TEST_P(FilterBeforeLink, ReachesTheWriter) {
    holdLink();
    startMainUnit(0);
    startMainUnit(1);
    const int subscriberSide = GetParam() ? clientSide() : 1 - clientSide(), writerSide = 1 - subscriberSide;
    SystemService& writer = startService(0x20, writerSide);
    writer.own(2);
    SystemService& subscriber = startService(0x10, subscriberSide);
    subscriber.subscribe(writer.id());
    ASSERT_TRUE(eventually([&] { return filtersAt(subscriberSide, subscriber) == 1; }, HANG_GUARD_MS));
    releaseLink();
    ASSERT_TRUE(linked());
    EXPECT_TRUE(receivesAgain(writer, subscriber));
}

INSTANTIATE_TEST_SUITE_P(Subscriber, FilterBeforeLink, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OnTheLinksClient" : "OnTheLinksServer");
                         });

// A settled system: a writer and a subscriber on each MainUnit, each subscriber subscribed to both
// writers, every pair delivering. Then some of them restart: services as a killed process started
// again on its folder (a subscriber's filters come back from its own store), MainUnits stopped and
// started on their data (their services log on again by themselves). Every pair delivers again,
// without a further log-on of a writer that kept running.
struct Restart {
    const char* name;
    bool subscribers, writers;
    std::vector<int> mainUnits;
};

class AfterRestart : public LinkedSystem, public ::testing::WithParamInterface<Restart> {
protected:
    void settle() {
        startMainUnit(0);
        startMainUnit(1);
        ASSERT_TRUE(linked());
        for (int side : {0, 1}) {
            m_Writers[side] = &startService(static_cast<unsigned char>(0x20 + side), side);
            m_Writers[side]->own(2);
        }
        for (int side : {0, 1}) {
            m_Subscribers[side] = &startService(static_cast<unsigned char>(0x10 + side), side);
            for (SystemService* w : m_Writers) m_Subscribers[side]->subscribe(w->id());
        }
        expectEveryPairDelivers();
    }
    void expectEveryPairDelivers() {
        for (SystemService* w : m_Writers)
            for (SystemService* s : m_Subscribers)
                EXPECT_TRUE(receivesAgain(*w, *s)) << "writer " << w->id() << ", subscriber " << s->id();
    }
    SystemService* m_Writers[2] = {};
    SystemService* m_Subscribers[2] = {};
};

TEST_P(AfterRestart, EveryPairDeliversAgain) {
    const Restart& r = GetParam();
    ASSERT_NO_FATAL_FAILURE(settle());
    std::vector<std::pair<SystemService*, int>> restarted, reconnecting;
    for (int side : {0, 1}) {
        for (SystemService* s : {m_Subscribers[side], m_Writers[side]}) {
            const bool again = s == m_Subscribers[side] ? r.subscribers : r.writers;
            const bool mainUnitRestarts = std::count(r.mainUnits.begin(), r.mainUnits.end(), side) != 0;
            if (again) restarted.emplace_back(s, side);
            else if (mainUnitRestarts) reconnecting.emplace_back(s, s->connections());
        }
    }
    for (auto& [s, side] : restarted) s->stop();
    for (int side : r.mainUnits) mainUnit(side).stop();
    for (int side : r.mainUnits) startMainUnit(side);
    for (auto& [s, side] : restarted) s->start(mainUnit(side).localPort(), false);
    for (auto& [s, side] : restarted) ASSERT_TRUE(s->connectedAgain(0)) << s->id();
    for (auto& [s, before] : reconnecting) ASSERT_TRUE(s->connectedAgain(before)) << s->id();
    expectEveryPairDelivers();
}

INSTANTIATE_TEST_SUITE_P(Of, AfterRestart,
                         ::testing::Values(Restart{"Subscribers", true, false, {}}, Restart{"Writers", false, true, {}},
                                           Restart{"MainUnit0", false, false, {0}},
                                           Restart{"MainUnit1", false, false, {1}},
                                           Restart{"Everything", true, true, {0, 1}}),
                         [](const ::testing::TestParamInfo<Restart>& info) { return std::string(info.param.name); });

// The writer's MainUnit restarts and the writer, logged on again, writes a burst before that
// MainUnit is linked with the subscriber's again (the restarted MainUnit opens the link, held until
// the burst is written), then nothing more: it idles, or is gone as a killed process would be and
// can hand out nothing again. The subscriber on the other MainUnit ends with the burst's last value
// all the same, as every write of it was taken; and what reached it late was no failure.
struct Burst {
    const char* name;
    bool writerStays;
};

class BurstAfterRestart : public LinkedSystem, public ::testing::WithParamInterface<Burst> {};

TEST_P(BurstAfterRestart, TheSubscriberOnTheOtherMainUnitEndsWithItsLastValue) {
    startMainUnit(0);
    startMainUnit(1);
    ASSERT_TRUE(linked());
    const int writerSide = clientSide(), subscriberSide = 1 - writerSide;
    SystemService& writer = startService(0x20, writerSide);
    writer.own(2);
    SystemService& subscriber = startService(0x10, subscriberSide);
    subscriber.subscribe(writer.id());
    ASSERT_TRUE(receivesAgain(writer, subscriber));
    const std::vector<KessTypes::Binary16> objects = writer.ownedIds();

    const int before = writer.connections();
    LogCapture log(KessTools::ELogLevel_INFO);
    mainUnit(writerSide).stop();
    holdLink();
    startMainUnit(writerSide);
    ASSERT_TRUE(writer.connectedAgain(before));
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(writer.write(static_cast<std::uint16_t>(++m_nLastNumber)));
    if (!GetParam().writerStays) writer.stop();
    releaseLink();
    ASSERT_TRUE(linked());
    for (const KessTypes::Binary16& obj : objects)
        EXPECT_TRUE(eventually([&] { return subscriber.lastNumber(obj) == m_nLastNumber; }, HANG_GUARD_MS))
            << "received " << subscriber.lastNumber(obj) << ", last written " << m_nLastNumber;
    EXPECT_FALSE(log.contains("distributePublishMsg failed", KessTools::ELogLevel_ERROR));
}

INSTANTIATE_TEST_SUITE_P(Writer, BurstAfterRestart,
                         ::testing::Values(Burst{"Idles", true}, Burst{"IsGone", false}),
                         [](const ::testing::TestParamInfo<Burst>& info) { return std::string(info.param.name); });

// A stall of the writer's MainUnit or of the writer (the process held by SIGSTOP) longer than the
// heartbeat consumer times of the MainUnits and of the services: stalls of 12 and 20 s at the default
// 9500 ms, and stalls in the same proportion to 1000 ms, which find the same faults in a fraction of
// the time. Both subscribers, on the writer's MainUnit and on the other, receive what the writer
// writes after it.
struct Stall {
    const char* name;
    bool ofMainUnit;  // else of the writer
    int consumerMs;   // of both MainUnits (local link and link between them) and of every service
    int stallMs;
};

class AfterStall : public LinkedSystem, public ::testing::WithParamInterface<Stall> {
protected:
    void SetUp() override {
        LinkedSystem::SetUp();
        for (int side : {0, 1}) {
            mainUnit(side).conf().InternalCommunication.HeartbeatConsumerTime = GetParam().consumerMs;
            mainUnit(side).conf().ExternalCommunication.HeartbeatConsumerTime = GetParam().consumerMs;
        }
    }
    void startOn(SystemService& s, int side) {
        s.start(mainUnit(side).localPort(), true, GetParam().consumerMs);
    }
    std::chrono::milliseconds length() const { return std::chrono::milliseconds(GetParam().stallMs); }
    // Both MainUnits, linked (MainUnit 0 as a program of its own when it is the one to stand still),
    // and a subscriber on each: near beside MainUnit 0, far beside MainUnit 1.
    void startSystem(bool mainUnitStalls) {
        if (mainUnitStalls) mainUnit(0).asProcess();
        startMainUnit(0);
        startMainUnit(1);
        ASSERT_TRUE(linked());
        m_pNear = &addService(0x10);
        m_pFar = &addService(0x11);
        startOn(*m_pNear, 0);
        startOn(*m_pFar, 1);
    }
    // A writer beside MainUnit 0 (the one that stands still), subscribed to by both subscribers and
    // delivering to each.
    SystemService& startWriterBeside(SystemService& near, SystemService& far) {
        SystemService& writer = addService(0x20);
        startOn(writer, 0);
        writer.own(2);
        near.subscribe(writer.id());
        far.subscribe(writer.id());
        EXPECT_TRUE(receivesAgain(writer, near));
        EXPECT_TRUE(receivesAgain(writer, far));
        return writer;
    }
    // MainUnit 0 holds still; true once the writer takes it for gone.
    bool stallUntilTimedOut(SystemService& writer) {
        mainUnit(0).stall();
        return eventually([&] { return writer.fw().connector()->localMU().m_bTimedOut.load(); }, HANG_GUARD_MS);
    }
    SystemService* m_pNear = nullptr;
    SystemService* m_pFar = nullptr;
};

TEST_P(AfterStall, BothSubscribersReceiveWhatTheWriterWritesAfterIt) {
    const Stall stall = GetParam();
    ASSERT_NO_FATAL_FAILURE(startSystem(stall.ofMainUnit));
    SystemService& near = *m_pNear;
    SystemService& far = *m_pFar;

    if (stall.ofMainUnit) {
        SystemService& writer = startWriterBeside(near, far);
        ASSERT_FALSE(HasFailure());
        const auto begin = std::chrono::steady_clock::now();
        // The writer takes its MainUnit for gone; the stall then lasts its length.
        EXPECT_TRUE(stallUntilTimedOut(writer));
        std::this_thread::sleep_until(begin + length());
        mainUnit(0).resume();
        EXPECT_TRUE(receivesAgain(writer, near));
        EXPECT_TRUE(receivesAgain(writer, far));
    } else {
        const KessTypes::Binary16 writerId = testId(0x60, 0x20);
        WriterProcess writer;
        writer.start(mainUnit(0).localPort(), m_Dir / "writer", writerId, mainUnit(0).conf().getSystemID(), 2,
                     stall.consumerMs);
        near.subscribe(writerId);
        far.subscribe(writerId);
        const std::uint64_t subscribed = KessTools::KMTime::getCurrentTime();
        ASSERT_TRUE(receivesWrittenAfter(near, subscribed, 2));
        ASSERT_TRUE(receivesWrittenAfter(far, subscribed, 2));
        writer.stall();
        std::this_thread::sleep_for(length());
        const std::uint64_t resumed = KessTools::KMTime::getCurrentTime();
        writer.resume();
        EXPECT_TRUE(receivesWrittenAfter(near, resumed, 2));
        EXPECT_TRUE(receivesWrittenAfter(far, resumed, 2));
    }
}

// The stalls of 12 and 20 s are among the long tests of tests/CMakeLists.txt.
INSTANTIATE_TEST_SUITE_P(Of, AfterStall,
                         ::testing::Values(Stall{"MainUnitBy1_3", true, 1000, 1300},
                                           Stall{"MainUnitBy2_1", true, 1000, 2100},
                                           Stall{"WriterBy1_3", false, 1000, 1300},
                                           Stall{"WriterBy2_1", false, 1000, 2100},
                                           Stall{"MainUnitFor12s", true, 9500, 12000},
                                           Stall{"MainUnitFor20s", true, 9500, 20000},
                                           Stall{"WriterFor12s", false, 9500, 12000},
                                           Stall{"WriterFor20s", false, 9500, 20000}),
                         [](const ::testing::TestParamInfo<Stall>& info) { return std::string(info.param.name); });

// The writer writes while its MainUnit stands still and it takes that MainUnit for gone: what it
// writes then waits in its link and reaches both subscribers, on the stalled MainUnit and on the
// other, once the MainUnit runs again. Every change, in order, not only the last value.
class DuringStall : public AfterStall {
protected:
    // The numbers came, in the order written, among everything the subscriber received.
    static bool receivedInOrder(SystemService& subscriber, const KessTypes::Binary16& obj,
                                const std::vector<int>& written) {
        return eventually(
            [&] {
                const std::vector<int> got = subscriber.history(obj);
                auto next = got.begin();
                for (int number : written) {
                    next = std::find(next, got.end(), number);
                    if (next == got.end()) return false;
                }
                return true;
            },
            HANG_GUARD_MS);
    }
};

TEST_P(DuringStall, BothSubscribersReceiveEveryChangeTheWriterMakesMeanwhile) {
    ASSERT_NO_FATAL_FAILURE(startSystem(true));
    SystemService& near = *m_pNear;
    SystemService& far = *m_pFar;
    SystemService& writer = startWriterBeside(near, far);
    ASSERT_FALSE(HasFailure());

    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(stallUntilTimedOut(writer));
    // Written while the writer takes its MainUnit for gone, until the stall has lasted its length.
    std::vector<int> written;
    do {
        written.push_back(++m_nLastNumber);
        EXPECT_TRUE(writer.write(static_cast<std::uint16_t>(written.back())));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < begin + length() || written.size() < 10);
    mainUnit(0).resume();
    for (const KessTypes::Binary16& obj : writer.ownedIds()) {
        EXPECT_TRUE(receivedInOrder(near, obj, written)) << "on the stalled MainUnit";
        EXPECT_TRUE(receivedInOrder(far, obj, written)) << "on the other MainUnit";
    }
}

// The stall of 20 s is among the long tests of tests/CMakeLists.txt.
INSTANTIATE_TEST_SUITE_P(Of, DuringStall,
                         ::testing::Values(Stall{"MainUnitBy2_1", true, 1000, 2100},
                                           Stall{"MainUnitFor20s", true, 9500, 20000}),
                         [](const ::testing::TestParamInfo<Stall>& info) { return std::string(info.param.name); });

// The writer program of the stall tests: runs only in the process they start.
TEST(WriterProgram, WritesTheClockUntilKilled) {
    if (!WriterProcess::run()) GTEST_SKIP() << "the writer program of the stall tests";
}

}  // namespace
