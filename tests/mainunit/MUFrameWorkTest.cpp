// The frame's own work: timers, synchronisation start, clean-up execution.

#include <gtest/gtest.h>

#include "KessTools/KMTime.h"
#include "KessVaro/Filters.h"
#include "files/BinFileMng.h"
#include "mainunit/FrameFixture.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "objstore/WherePart.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// One hour in milliseconds, the same unit as MUFrame::DAY_MS and the delays checked below.
constexpr std::uint64_t HOUR = 3600000;
// Some day far from 1970, so that the modulo has whole days in front of it.
constexpr std::uint64_t DAY0 = 20000ull * MUFrame::DAY_MS;

// Each case gives the clock, the daily offset absTime and the period, all in milliseconds, and the
// expected delay until the first backup. The delay runs to the next moment that lies a whole
// number of periods after absTime within the day. Landing exactly on such a moment gives a full
// period, not zero. At 03:00 with absTime 02:00 and a one-day period the delay is 86400000 −
// 3600000 = 82800000. In the last case absTime is larger than the period: 05:00 is three whole
// hourly periods after 02:00, so a full hour is expected.
TEST(MUFrameTimers, FirstBackupDelay) {
    struct Case {
        std::uint64_t now;
        std::uint32_t absTime, period, expected;
    };
    const Case cases[] = {
        {DAY0 + 1 * HOUR, 7200000, 86400000, 3600000},        // 01:00 -> 02:00 today
        {DAY0 + 3 * HOUR, 7200000, 86400000, 82800000},       // 03:00 -> 02:00 tomorrow
        {DAY0 + 2 * HOUR, 7200000, 86400000, 86400000},       // exactly 02:00 -> a full day
        {DAY0 + 2 * HOUR + 1, 7200000, 86400000, 86399999},   // just after
        {DAY0 + 30 * 60000, 0, 3600000, 1800000},             // hourly, aligned to the full hour
        {DAY0 + 5 * HOUR, 7200000, 3600000, 3600000},         // a longer than the period
    };
    // The failure message prints only the time of day (now modulo a day), because DAY0 is just a
    // distant offset.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, MUTimers::backupFirstDelay(c.now, c.absTime, c.period)) << "now " << c.now % MUFrame::DAY_MS;
}

// The window opens one minute after the configured time and lasts ten minutes. With 2:00, the
// minutes 2:01 to 2:10 are inside, while 2:00 and 2:11 are outside. With 23:55 the window wraps
// past midnight, so 00:05 is inside and 00:06 outside. 12:00 checks a time far from the window.
TEST(MUFrameTimers, DefragmentationWindow) {
    struct Case {
        int hour, minute;
        std::uint32_t defragHour, defragMinute;
        bool inside;
    };
    const Case cases[] = {
        {2, 0, 2, 0, false}, {2, 1, 2, 0, true},  {2, 10, 2, 0, true},  {2, 11, 2, 0, false},
        {23, 55, 23, 55, false}, {23, 56, 23, 55, true}, {0, 5, 23, 55, true}, {0, 6, 23, 55, false},
        {12, 0, 2, 0, false},
    };
    for (const Case& c : cases) {
        std::tm utc{};
        utc.tm_hour = c.hour;
        utc.tm_min = c.minute;
        // Seconds are set to the end of each minute: 2:10:59 must still count as inside and
        // 2:00:59 as outside.
        utc.tm_sec = 59;
        EXPECT_EQ(c.inside, MUTimers::isInDefragWindow(utc, c.defragHour, c.defragMinute))
            << c.hour << ":" << c.minute << " window " << c.defragHour << ":" << c.defragMinute;
    }
}

class MUFrameWork : public FrameFixture {};

// Of the minutes 2:00, 2:01, 2:10 and 2:11, only the middle two fall in the window. So exactly two
// successful defragmentations of the snapshot are expected in the log.
TEST_F(MUFrameWork, DefragmentationRunsOnlyInsideItsWindow) {
    conf.setDefragTime(L"2:00");
    MUFrame& mu = makeFrame();
    LogCapture log;
    for (int minute : {0, 1, 10, 11}) {
        std::tm utc{};
        utc.tm_hour = 2;
        utc.tm_min = minute;
        mu.getTimers().checkDefragmentation(utc);
    }
    EXPECT_EQ(2u, log.count("auto defragmentation of snapshot '" + mu.getBinFileMng()->getSnapshotPath() +
                                "' successful, error code 0",
                            KessTools::ELogLevel_INFO));
}

// Backup is enabled with a period of zero, one far too short and one far too long. In each case
// the frame still reaches MU_STARTED and only logs an error that the backup timer was not started.
// Resetting the frame at the end of each pass lets the next makeFrame build a fresh frame with the
// new period.
TEST_F(MUFrameWork, ABackupPeriodWithoutAUsableLengthStartsNoTimer) {
    conf.Backup.BackupEnabled = true;
    for (float period : {0.0f, 0.0005f, 5000000.0f}) {
        conf.Backup.BackupPeriod = period;
        // The capture must exist before makeFrame, because the error is logged while the frame is
        // being made.
        LogCapture log;
        MUFrame& mu = makeFrame(true);
        EXPECT_EQ(MU_STARTED, mu.getState());
        EXPECT_TRUE(log.contains("backup timer not started, invalid BackupPeriod", KessTools::ELogLevel_ERROR)) << period;
        frame.reset();
    }
}

// Records the synchronisation requests the frame sends.
class StubSync : public MUSynchronisation {
public:
    // One recorded sendSyncRequestToRemoteMU call: the kind of data requested and the remote
    // MainUnit's ID.
    struct Call {
        ESyncData data;
        Binary16 remote;
    };
    std::int32_t processServiceSyncRequest(RequestMsg&, DDI&, MUEntry&) override { return 0; }
    std::int32_t processMUSyncRequest(RequestMsg&, DDI&) override { return 0; }
    std::int32_t processSyncResponseMU(ResponseMsg&, DDI&, MUFrame&) override { return 0; }
    std::int32_t processSyncPublishMU(SyncPublishObj&, PublishMsg&, MUFrame&) override { return 0; }
    // Checks that each request carries a non-zero request ID, records the call, and answers with
    // result so that a test can make the send fail.
    std::int32_t sendSyncRequestToRemoteMU(std::uint32_t reqId, ESyncData data, MUEntry&, MUEntry& remote,
                                           DDI&) override {
        EXPECT_NE(0u, reqId);
        calls.push_back({data, remote.m_MainUnitID});
        return result;
    }
    std::int32_t rejectSyncRequest(DDI&, RequestMsg&, std::int32_t) override { return 0; }
    void stop() override {}
    std::int32_t getState() override { return 0; }
    bool isSyncingWithMU(const MUEntry*) override { return false; }
    bool isSyncingWithService(const ServiceEntry*) override { return false; }

    std::vector<Call> calls;
    // Returned by every send. Zero lets a start succeed; the retry test sets -5 to make it fail.
    std::int32_t result = 0;
};

class MUFrameSync : public FrameFixture {
protected:
    // The MainUnit link must be enabled before the frame is made. The synchronisation factory is
    // injected through the feature set so that the frame builds a StubSync: the frame owns the
    // object, and the raw pointer stays in sync. The remote MainUnit is then added and its entry
    // looked up.
    void SetUp() override {
        FrameFixture::SetUp();
        enableMainUnitLink();
        MUFeatureSet features;
        features.makeSynchronisation = [this](MUFrame&) {
            auto s = std::make_unique<StubSync>();
            sync = s.get();
            return s;
        };
        makeFrame(true, std::move(features));
        addRemoteMainUnit(remoteId);
        remote = frame->getDDI()->getMU(remoteId);
    }
    void TearDown() override {
        // The entry taken with getMU in SetUp is released before the base tear-down, while the
        // frame and its DDI still exist.
        frame->getDDI()->releaseMU(remote);
        FrameFixture::TearDown();
    }
    // The remote MainUnit's object with the state it published.
    void setRemoteState(std::uint8_t state) {
        // The remote's object is created, registered and attached only on the first call. Later
        // calls just overwrite attribute 49 with the new state byte, all under the store lock.
        ObjManager* store = frame->getObjMng();
        KessTools::CriticalSection::Lock lock(store->getLock());
        if (!remote->m_pObjHandle) {
            ObjHandle* h = nullptr;
            ASSERT_EQ(0, store->newObj(h, MUFrame::MAINUNIT_TYPE, remoteId, 1, remoteId));
            ASSERT_EQ(0, store->registerObj(h, remoteId, false));
            remote->attachObj(store, h);
            // The local handle is freed once it is attached; from here on the entry's m_pObjHandle
            // is used.
            freeObjHandle(store, h);
        }
        ASSERT_LE(0, store->setAttribUnsave<DT::Byte>(remote->m_pObjHandle, false, 2, remoteId, 49, &state, 1, false));
    }
    // A successful start leaves the frame in MU_SYNCHRONISING. It is put back to MU_STARTED so
    // that the next attempt is not refused because of the frame's own state.
    bool tryStart(const Binary16& system) {
        const bool started = frame->startSynchronisation(remote, system);
        if (started) {
            EXPECT_EQ(MU_SYNCHRONISING, frame->getState());
            frame->setState(MU_STARTED);
        }
        return started;
    }

    const Binary16 remoteId = testId(0x40);
    MUEntry* remote = nullptr;
    StubSync* sync = nullptr;
};

// A start with the frame's own system ID requests everything (ESyncData_All); a different system
// ID requests only system objects. Each refused case changes one condition, expects no start and
// no new request, then restores the condition, so the cases stay independent. At the end,
// MU_STARTED as the remote's published state allows a start again.
TEST_F(MUFrameSync, StartsOnlyWithAnAvailableUnsynchronisedServerInTheRightStates) {
    ASSERT_NE(nullptr, sync);
    EXPECT_TRUE(tryStart(conf.getSystemID()));
    ASSERT_EQ(1u, sync->calls.size());
    EXPECT_EQ(ESyncData_All, sync->calls[0].data);
    EXPECT_EQ(remoteId, sync->calls[0].remote);
    EXPECT_TRUE(tryStart(testId(0x99)));
    EXPECT_EQ(ESyncData_SystemObjects, sync->calls.back().data);

    struct Case {
        const char* what;
        std::function<void()> arrange, undo;
    };
    const Case refused[] = {
        {"not a server", [&] { remote->m_bServer = false; }, [&] { remote->m_bServer = true; }},
        {"synchronised", [&] { remote->m_bSynchronised = true; }, [&] { remote->m_bSynchronised = false; }},
        {"not available", [&] { remote->m_bConnected = false; }, [&] { remote->m_bConnected = true; }},
        {"frame starting up", [&] { frame->setState(MU_STARTUP); }, [&] { frame->setState(MU_STARTED); }},
        {"remote starting up", [&] { setRemoteState(MU_STARTUP); }, [&] { setRemoteState(MU_STARTED); }},
        {"remote synchronising", [&] { setRemoteState(MU_SYNCHRONISING); }, [&] { setRemoteState(0); }},
    };
    for (const Case& c : refused) {
        const std::size_t before = sync->calls.size();
        c.arrange();
        EXPECT_FALSE(tryStart(conf.getSystemID())) << c.what;
        EXPECT_EQ(before, sync->calls.size()) << c.what;
        c.undo();
    }
    setRemoteState(MU_STARTED);
    EXPECT_TRUE(tryStart(conf.getSystemID()));
}

// The stubbed send fails with -5. The Connected message still produces one request, the frame
// stays MU_STARTED, the trial counter becomes 1, and the next attempt is scheduled 3000 after the
// clock, bounded by the readings taken before and after the call.
TEST_F(MUFrameSync, ARefusedStartIsRetriedThroughTheRetryEvent) {
    sync->result = -5;
    MainUnitMsg msg;
    msg.setSystemID(conf.getSystemID());
    msg.setMainUnitID(remoteId);
    msg.setConnState(EMUConnState_Connected);
    const std::uint64_t before = KessTools::KMTime::getCurrentTime();
    frame->onDDIMsg(&msg);
    const std::uint64_t after = KessTools::KMTime::getCurrentTime();
    EXPECT_EQ(1u, sync->calls.size());
    EXPECT_EQ(MU_STARTED, frame->getState());
    EXPECT_EQ(1, remote->m_nSyncTrials.load());
    EXPECT_GE(remote->m_nNextSyncRequest.load(), before + 3000);
    EXPECT_LE(remote->m_nNextSyncRequest.load(), after + 3000);

    // A message with connection state 3 triggers the retry: a second request, and the trial
    // counter rises to 2.
    msg.setConnState(3);
    frame->onDDIMsg(&msg);
    EXPECT_EQ(2u, sync->calls.size());
    EXPECT_EQ(2, remote->m_nSyncTrials.load());

    // A message about this MainUnit itself changes nothing.
    msg.setMainUnitID(muId());
    frame->onDDIMsg(&msg);
    EXPECT_EQ(2u, sync->calls.size());
}

class MUFrameCleanUp : public FrameFixture {
protected:
    // Creates an application object of type 23, with the MainUnit in attribute 5 and the
    // application type in attribute 3. It is registered and written to the snapshot so that a
    // later deinit and init reloads it. The tests free the returned handle themselves.
    ObjHandle* app(const Binary16& id, const Binary16& mainUnit, const Binary16& appType) {
        ObjManager* store = frame->getObjMng();
        KessTools::CriticalSection::Lock lock(store->getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, store->newObj(h, APP_TYPE, id, 1, Binary16::EMPTY));
        EXPECT_LE(0, store->setAttribUnsave<DT::ID>(h, false, 1, Binary16::EMPTY, 5, &mainUnit, 1, false));
        EXPECT_LE(0, store->setAttribUnsave<DT::ID>(h, false, 1, Binary16::EMPTY, 3, &appType, 1, false));
        EXPECT_EQ(0, store->registerObj(h, Binary16::EMPTY, false));
        EXPECT_EQ(0, frame->getBinFileMng()->writeObject(h));
        return h;
    }
    // Builds a statement object that matches objects whose given attribute equals value. The tests
    // use it both as a selection scope and as a subscription filter.
    ObjHandle* statement(std::uint8_t attrib, const Binary16& value) {
        ObjManager* store = frame->getObjMng();
        KessTools::CriticalSection::Lock lock(store->getLock());
        ObjHandle* h = nullptr;
        EXPECT_EQ(0, Statement::attribute(*store, attrib, EOperator_EQ, value, h, 1, Binary16::EMPTY));
        return h;
    }
    bool registered(const Binary16& id) { return frame->getObjMng()->isObjRegistered(APP_TYPE, id); }

    static constexpr std::uint32_t APP_TYPE = 23;
};

// All three applications belong to this MainUnit and are candidates. With stop set, execute
// returns 0 without removing anything. Without it, only stale goes: watched matches the service's
// subscription filter, and touched was moved to another MainUnit after the selection was made.
TEST_F(MUFrameCleanUp, SubscribedAndChangedObjectsStayTheOthersGo) {
    makeFrame(true);
    const Binary16 subscriber = testId(0x50);
    connectService(subscriber);
    ObjManager*& store = frame->getObjMng();
    const Binary16 stale = testId(0x61), watched = testId(0x62), touched = testId(0x63);
    const Binary16 here = testId(0x70), elsewhere = testId(0x71), watchedType = testId(0x72);
    std::vector<ObjHandle*> candidates{app(stale, here, Binary16::EMPTY), app(watched, here, watchedType),
                                       app(touched, here, Binary16::EMPTY)};

    // The scope: applications of this MainUnit. The subscription: applications of the watched type.
    ObjHandle* scope = statement(5, here);
    Select* selection = Select::getForHandle(scope, store, frame->getSelectConf());
    ASSERT_NE(nullptr, selection);
    ObjHandle* filter = statement(3, watchedType);
    ServiceEntry* service = frame->getOwnMUEntry()->getService(subscriber);
    {
        KessTools::CriticalSection::Lock lock(store->getLock());
        // The filter is marked as a subscription in its mode attribute before it is registered,
        // then added to the service so that the clean-up takes it into account.
        const unsigned char kind = EFilterKind_SUBSCRIBE;
        ASSERT_LE(0,
                  store->setAttribUnsave<DT::Byte>(filter, false, 1, subscriber, FILTER_ATTRIB_MODE, &kind, 1, false));
        ASSERT_EQ(0, store->registerObj(filter, subscriber, false));
        ASSERT_EQ(0, service->addFilter(store, filter, frame->getSelectConf()));
        // Changed after the selection: no longer in the scope.
        ASSERT_LE(0, store->setAttribUnsave<DT::ID>(candidates[2], false, 2, Binary16::EMPTY, 5, &elsewhere, 1, false));
    }

    std::atomic<bool> stop{true};
    // Starting at 99 shows that execute writes zero when it is stopped.
    std::uint32_t removed = 99;
    EXPECT_EQ(0, frame->getSyncStart().execute(stop, candidates, removed, selection));
    EXPECT_EQ(0u, removed);
    EXPECT_TRUE(registered(stale));

    stop = false;
    LogCapture log;
    EXPECT_EQ(0, frame->getSyncStart().execute(stop, candidates, removed, selection));
    EXPECT_EQ(1u, removed);
    EXPECT_FALSE(registered(stale));
    EXPECT_TRUE(registered(watched));
    EXPECT_TRUE(registered(touched));
    EXPECT_TRUE(log.contains("remove object: TypeID: 23 ObjID: " + stale.toString(), KessTools::ELogLevel_DEBUG));

    frame->getOwnMUEntry()->releaseService(service);
    freeObjHandle(store, filter);
    freeObjHandle(store, scope);
    freeObjHandles(store, candidates);

    // Gone from the snapshot too: a new run over the folder does not bring it back.
    MUConf again = frame->getConf();
    // The configuration is copied before deinit and set again before init, so the frame reloads
    // from the same snapshot folder.
    ASSERT_EQ(0, frame->deinit());
    frame->setConf(again);
    ASSERT_EQ(0, frame->init());
    EXPECT_FALSE(registered(stale));
    EXPECT_TRUE(registered(watched));
}

// Only the contexts in attribute 10 of this MainUnit's application (c1, c2) are returned, in
// order, as an ID array. The other MainUnit's c3 is left out.
TEST_F(MUFrameCleanUp, InstalledAppContextsAreThoseOfThisMainUnit) {
    makeFrame();
    const Binary16 c1 = testId(0x81), c2 = testId(0x82), c3 = testId(0x83);
    ObjHandle* mine = app(testId(0x64), muId(), Binary16::EMPTY);
    ObjHandle* other = app(testId(0x65), testId(0x66), Binary16::EMPTY);
    ObjManager* store = frame->getObjMng();
    {
        KessTools::CriticalSection::Lock lock(store->getLock());
        KessTypes::KVAArray contexts(KessTypes::EDataType_ID);
        contexts.addID(c1);
        contexts.addID(c2);
        ASSERT_LE(0, store->setAttribUnsave(mine, false, 2, Binary16::EMPTY, 10, contexts, false));
        // The array is emptied with the ID type kept, so it can be reused for the other
        // application.
        contexts.clear(KessTypes::EDataType_ID);
        contexts.addID(c3);
        ASSERT_LE(0, store->setAttribUnsave(other, false, 2, Binary16::EMPTY, 10, contexts, false));
    }
    KessTypes::KVAArray found;
    EXPECT_EQ(0, frame->getSyncStart().loadInstalledAppContexts(found, muId()));
    EXPECT_EQ(KessTypes::EDataType_ID, found.getDataType());
    ASSERT_EQ(2, found.getCount());
    Binary16 id;
    found.getID(0, id);
    EXPECT_EQ(c1, id);
    found.getID(1, id);
    EXPECT_EQ(c2, id);
    freeObjHandle(store, mine);
    freeObjHandle(store, other);
}

}  // namespace
