// What a service does with what reaches it: dispatch by payload type and connection state, presence of
// other services and MainUnits, and other services' filters answered with the service's private objects.
#include <gtest/gtest.h>

#include <mutex>

#include "ServiceGroupFixture.h"
#include "KessTypes/Convert.h"
#include "KessVaro/QueryObjects.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/GenericResponse.h"
#include "objstore/BlockPool.h"
#include "support/LogCapture.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using KessTypes::Convert;

constexpr std::uint32_t kMainUnit = 433;
constexpr std::uint32_t kService = 1010000;

std::uint16_t dataTypeOf(const std::vector<std::uint8_t>& frame) {
    std::uint16_t type = 0;
    std::memcpy(&type, frame.data() + 65, 2);
    return type;
}

// The application's view: every presence callback, in order.
struct Events {
    std::mutex mutex;
    std::vector<std::string> seen;
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(what);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::size_t size() { return get().size(); }

    void watch(ServiceAPI& api) {
        api.addOnRemoteMainUnitDetected(
            [](void* c, ServiceAPI*, const ServiceHandle& h) {
                static_cast<Events*>(c)->add(h ? "MainUnitDetected" : "MainUnitDetected(null)");
            },
            this);
        api.addOnRemoteMainUnitLost(
            [](void* c, ServiceAPI*, const ServiceHandle& h) {
                static_cast<Events*>(c)->add(h ? "MainUnitLost" : "MainUnitLost(null)");
            },
            this);
        api.addOnServiceDetected(
            [](void* c, ServiceAPI*, const ServiceHandle& h) {
                static_cast<Events*>(c)->add(h ? "ServiceDetected" : "ServiceDetected(null)");
            },
            this);
        api.addOnServiceLost(
            [](void* c, ServiceAPI*, const ServiceHandle& h) {
                static_cast<Events*>(c)->add(h ? "ServiceLost" : "ServiceLost(null)");
            },
            this);
    }
};

class Incoming : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(eventually([&] { return a.linked(gid(1)); }));
        flush();  // the MainUnit's arrival is handled to its last log line
    }
    // Waits until everything sent to the service before has been handled: an invalid connection notice
    // is the last thing it handles and leaves one ERROR line.
    void flush() {
        const Binary16 marker = gid(4000 + ++m_nFlush);
        mu.notifyService(a.m_ServiceID, marker, 0);
        ASSERT_TRUE(
            eventually([&] { return log.contains("invalid connection state of Service " + Convert::toAString(marker)); }));
    }
    std::int32_t publishObject(ObjHandle* h, const Binary16& owner, EObjAccessSpecifier access,
                               EObjClassifier classifier) {
        PublishMsg msg;
        const std::int32_t rc = wholeObjectPublish(scratch.mng, h, owner, access, classifier, msg);
        if (rc < 0) return rc;
        return mu.sendTo(a.m_ServiceID, msg);
    }

    // A subscribing filter of the service subscriber, selecting the objects of a type, as its
    // MainUnit hands it to a.
    std::int32_t sendFilter(std::uint32_t selected, const Binary16& filterId, const Binary16& subscriber) {
        ObjHandle* filter = subscribeFilter(scratch.mng, selected);
        KessTools::CriticalSection::Lock lock(scratch.mng.getLock());
        PublishMsg msg;
        ObjProps props;
        scratch.mng.getObjProperties(filter, props);
        ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_Filter, EObjPublication_Normal);
        payload.m_ObjContentType = EObjContentType_Object;
        payload.write(msg);
        payload.m_ObjHeader.assignFromProps(props);
        payload.m_ObjHeader.ID = filterId;
        payload.m_ObjHeader.OwnerID = subscriber;
        writeObjHeader(payload.m_ObjHeader, msg);
        ObjMsgReaderWriter::writeObj(props, &scratch.mng, filter, msg, false);
        freeObjHandleUnsave(&scratch.mng, filter);
        return mu.sendTo(gid(10), msg);
    }
    static QueryObjects query(const std::vector<std::uint8_t>& frame) {
        PublishMsg msg(frame.data(), static_cast<std::uint32_t>(frame.size()));
        QueryObjects q;
        EXPECT_TRUE(q.read(msg));
        return q;
    }
    // Waits until a knows the service and the stand-in has taken a as logged on.
    void awaitKnown(const Binary16& service) {
        ASSERT_TRUE(eventually([&] {
            ServiceEntry* s = a.connector().localMU().getService(service);
            const bool known = s != nullptr;
            a.connector().localMU().releaseService(s);
            return known && mu.loggedOn(gid(10));
        }));
    }

    LogCapture log{KessTools::ELogLevel_DEBUG};
    TempFolder data;
    MainUnitEnd mu{gid(1), gid(7)};
    GroupService a{data.path(), mu.port(), gid(7), gid(10)};
    TestStore scratch;
    int m_nFlush = 0;
};

TEST_F(Incoming, RequestsThisSideDoesNotServeAreAnsweredWithAGenericResponse) {
    struct Case {
        std::uint16_t dataType;
        std::int32_t code;
        std::uint32_t reqId;
    };
    for (const Case c :
         {Case{300, static_cast<std::int32_t>(0xFFF05C29), 77}, Case{265, static_cast<std::int32_t>(0xFFF05C2A), 78}}) {
        RequestMsg request;
        request.setDataType(c.dataType);
        request.setDataVersion(1);
        request.setRequester(EDDIEndpointType_MainUnit, gid(1));
        request.setResponder(EDDIEndpointType_Service, gid(10));
        request.setReqID(c.reqId);
        request.setWaitID(5);
        ASSERT_EQ(0, mu.sendTo(gid(10), request));
        auto answer = mu.waitFor<ResponseMsg>([&](const ResponseMsg& m) { return m.getReqID() == c.reqId; });
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->getWaitID(), 5u);
        EXPECT_EQ(answer->getRequesterID(), gid(1));
        EXPECT_EQ(answer->getDataType(), ECustomMsgDataType_GenericResponse);
        const auto payload = payloadOf<GenericResponse>(*answer);
        EXPECT_EQ(payload.m_ResponseType, c.dataType);
        EXPECT_EQ(payload.m_ErrorCode, c.code);
        EXPECT_TRUE(
            log.contains("processing RequestMsg failed, Error code: " + std::to_string(c.code) + ", RequestMsg: ",
                         KessTools::ELogLevel_ERROR));
    }
}

TEST_F(Incoming, ServiceNoticeWithConnStateZeroOnlyLogs) {
    Events events;
    events.watch(a.api());
    log.clear();
    ASSERT_EQ(0, mu.notifyService(gid(10), gid(55), 0));
    flush();
    std::size_t errors = 0;
    for (const auto& line : log.lines()) {
        if (line.location.rfind("ServiceFramework", 0) != 0 || line.level < KessTools::ELogLevel_INFO) continue;
        ++errors;
        EXPECT_EQ(line.level, KessTools::ELogLevel_ERROR);
    }
    EXPECT_EQ(errors, 2u);  // the notice and the flush's own marker
    EXPECT_TRUE(log.contains(
        "ServiceFramework::onDDIMsg: invalid connection state of Service " + Convert::toAString(gid(55)) + " received",
        KessTools::ELogLevel_ERROR));
    EXPECT_EQ(a.connector().localMU().getService(gid(55)), nullptr);
    EXPECT_EQ(events.size(), 0u);
}

TEST_F(Incoming, RemoteMainUnitIsAnnouncedByItsObjectAndLostWithItsServices) {
    Events events;
    events.watch(a.api());
    const Binary16 remote = gid(2), service = gid(50);
    ASSERT_EQ(0, mu.notifyMainUnit(gid(10), remote, EMUConnState_Connected));
    ASSERT_EQ(0, mu.notifyService(gid(10), service, EServiceConnState_Connected, &remote));
    flush();
    MUEntry* entry = a.connector().getMU(remote);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->m_bConnected.load());
    EXPECT_TRUE(entry->isServiceConnected(service));
    a.connector().releaseMU(entry);
    EXPECT_EQ(events.size(), 0u);  // nothing until the MainUnit's object arrives

    ObjHandle* muObj = scratch.create(kMainUnit, gid(300), false);
    ObjHandle* svcObj = scratch.create(kService, gid(301), false);
    ASSERT_EQ(0, publishObject(muObj, remote, EObjAccessSpecifier_Public, EObjClassifier_System));
    ASSERT_EQ(0, publishObject(svcObj, service, EObjAccessSpecifier_Private, EObjClassifier_System));
    ASSERT_EQ(0,
              publishObject(svcObj, service, EObjAccessSpecifier_Private, EObjClassifier_System));  // again: no event
    ASSERT_TRUE(eventually([&] { return events.size() == 2; }));

    log.clear();
    ASSERT_EQ(0, mu.notifyMainUnit(gid(10), remote, EMUConnState_Timeout));
    ASSERT_TRUE(eventually([&] { return events.size() == 4; }));
    EXPECT_TRUE(log.contains("remote MU " + Convert::toAString(remote) + " timed out", KessTools::ELogLevel_DEBUG));
    EXPECT_EQ(events.get(),
              (std::vector<std::string>{"MainUnitDetected", "ServiceDetected", "ServiceLost", "MainUnitLost"}));
    // Known now: its return is announced at once.
    ASSERT_EQ(0, mu.notifyMainUnit(gid(10), remote, EMUConnState_Connected));
    ASSERT_TRUE(eventually([&] { return events.size() == 5; }));
    EXPECT_EQ(events.get().back(), "MainUnitDetected");
    scratch.release(muObj);
    scratch.release(svcObj);
}

// The MainUnit reports remote MainUnits as they come and go: those lost long ago make room for new
// ones, so a service whose registry filled with MainUnits that went away still learns of new ones.
TEST_F(Incoming, RemoteMainUnitsLostLongAgoMakeRoomForNewOnes) {
    const std::uint32_t full = static_cast<std::uint32_t>(NetworkRegistry::MAX_MUS_PER_SYSTEM);
    for (std::uint32_t i = 0; i < full; ++i) {
        const Binary16 remote = gid(600 + static_cast<int>(i));
        ASSERT_EQ(0, mu.notifyMainUnit(gid(10), remote, EMUConnState_Connected));
        ASSERT_EQ(0, mu.notifyService(gid(10), gid(800 + static_cast<int>(i)), EServiceConnState_Connected, &remote));
        ASSERT_EQ(0, mu.notifyMainUnit(gid(10), remote, EMUConnState_Disconnected));
    }
    flush();
    ASSERT_EQ(full, a.connector().getMUCount());
    // Lost for longer than the consumer time.
    const std::uint64_t past = 2 * a.fw().config().m_IntComm.HeartbeatConsumerTime;
    MUEntryList all;
    a.connector().getMUs(all);
    for (MUEntry* m : all) {
        EXPECT_FALSE(m->m_bConnected.load());
        m->m_nTimeDisconnected = m->m_nTimeDisconnected.load() - past;
        m->m_nTimeLastHB = m->m_nTimeLastHB.load() - past;
        ServiceEntryList services;
        m->getServices(services);
        for (ServiceEntry* s : services) {
            s->m_nTimeConnected = s->m_nTimeConnected.load() - past;
            s->m_nTimeDisconnected = s->m_nTimeDisconnected.load() - past;
        }
        m->releaseServices(services);
    }
    a.connector().releaseMUs(all);

    ASSERT_EQ(0, mu.notifyMainUnit(gid(10), gid(700), EMUConnState_Connected));
    flush();
    MUEntry* added = a.connector().getMU(gid(700));
    ASSERT_NE(nullptr, added);
    EXPECT_TRUE(added->m_bConnected.load());
    a.connector().releaseMU(added);
    EXPECT_LE(a.connector().getMUCount(), full);
}

TEST_F(Incoming, LocalMainUnitObjectIsNotedInTheServiceObjectWhichIsPublishedOnce) {
    ObjHandle* muObj = scratch.create(kMainUnit, gid(310), false);
    ASSERT_EQ(0, publishObject(muObj, gid(1), EObjAccessSpecifier_Public, EObjClassifier_System));
    ASSERT_EQ(0, publishObject(muObj, gid(1), EObjAccessSpecifier_Public, EObjClassifier_System));
    flush();
    Binary16 noted;
    EXPECT_EQ(0, a.store().getAttrib<DT::ID>(a.fw().ownEntry()->m_pObjHandle, 14, &noted, 0));
    EXPECT_EQ(noted, gid(310));
    Binary16 ownId;
    a.store().getObjPropID(a.fw().ownEntry()->m_pObjHandle, ownId);
    auto isServiceObject = [&](const PublishMsg& m) {
        if (m.getDataType() != ECustomMsgDataType_ObjectPublish) return false;
        PublishMsg copy(m);
        ObjectPublish p;
        return p.read(copy) && readObjHeader(p.m_ObjHeader, copy) && p.m_ObjHeader.ID == ownId &&
               p.m_ObjClassifier == EObjClassifier_System && p.m_ObjContentType == EObjContentType_Object;
    };
    ASSERT_NE(mu.waitFor<PublishMsg>(isServiceObject), nullptr);
    EXPECT_EQ(mu.count<PublishMsg>(isServiceObject), 1u);
    scratch.release(muObj);
}

TEST_F(Incoming, AnotherServicesFilterIsAnsweredWithThePrivateObjectsItSelects) {
    a.fw().sessions().setServiceState(EServiceState_CONNECTED);
    ObjHandle* first = a.own(kContext, gid(501), gid(10));
    ObjHandle* second = a.own(kContext, gid(502), gid(10));
    RawService b(mu.port(), gid(60), gid(7));
    ASSERT_NO_FATAL_FAILURE(awaitKnown(gid(60)));

    auto send = [&](std::uint32_t selected, const Binary16& filterId) { return sendFilter(selected, filterId, gid(60)); };

    // Selecting none: the two framing records and nothing between them.
    ASSERT_EQ(0, send(1008000, gid(700)));
    auto start = b.nextPublish(0);
    ASSERT_FALSE(start.empty());
    ASSERT_EQ(ECustomMsgDataType_QueryObjects, dataTypeOf(start));
    EXPECT_EQ(query(start).m_State, 1);
    EXPECT_EQ(query(start).m_Count, 0u);
    EXPECT_EQ(query(start).m_FilterID, gid(700));
    auto end = b.nextPublish(0);
    ASSERT_FALSE(end.empty());
    ASSERT_EQ(ECustomMsgDataType_QueryObjects, dataTypeOf(end));
    EXPECT_EQ(query(end).m_State, 2);
    EXPECT_EQ(query(end).m_Count, 0u);

    // Selecting two private objects.
    ASSERT_EQ(0, send(kContext, gid(701)));
    start = b.nextPublish(0);
    ASSERT_FALSE(start.empty());
    EXPECT_EQ(query(start).m_State, 1);
    std::vector<Binary16> ids;
    for (int i = 0; i < 2; ++i) {
        auto frame = b.nextPublish(0);
        ASSERT_FALSE(frame.empty());
        ASSERT_EQ(ECustomMsgDataType_ObjectPublish, dataTypeOf(frame));
        PublishMsg msg(frame.data(), static_cast<std::uint32_t>(frame.size()));
        ObjectPublish p;
        ASSERT_TRUE(p.read(msg));
        ASSERT_TRUE(readObjHeader(p.m_ObjHeader, msg));
        EXPECT_EQ(p.m_ObjAccessSpecifier, EObjAccessSpecifier_Private);
        EXPECT_EQ(p.m_ObjClassifier, EObjClassifier_Standard);
        EXPECT_EQ(p.m_PublishObjPublication, EObjPublication_Normal);
        EXPECT_EQ(p.m_ObjContentType, EObjContentType_Object);
        EXPECT_EQ(p.m_ObjDistributionReason, 1u);
        EXPECT_EQ(p.m_FilterID, gid(701));
        ids.push_back(p.m_ObjHeader.ID);
    }
    std::sort(ids.begin(), ids.end(), [](const Binary16& l, const Binary16& r) { return l.compare(r) < 0; });
    EXPECT_EQ(ids, (std::vector<Binary16>{gid(501), gid(502)}));
    end = b.nextPublish(0);
    ASSERT_FALSE(end.empty());
    ASSERT_EQ(ECustomMsgDataType_QueryObjects, dataTypeOf(end));
    EXPECT_EQ(query(end).m_State, 2);
    EXPECT_EQ(query(end).m_Count, 2u);
    EXPECT_TRUE(log.contains("private Objects for remote Service: 2", KessTools::ELogLevel_INFO));

    // The filter stays with the service's entry: the objects have a consumer now.
    std::vector<Binary16> consumers;
    a.fw().receivers().getObjConsumers(first, consumers, false, Binary16());
    EXPECT_EQ(consumers, std::vector<Binary16>{gid(60)});
    freeObjHandle(&a.store(), first);
    freeObjHandle(&a.store(), second);
}

// Until a is Connected (again) its MainUnit takes nothing it publishes: a filter that comes while it
// waits for its log-on or synchronises is answered once, when it is Connected, with its objects as
// they are then.
TEST_F(Incoming, AFilterThatComesBeforeConnectedIsAnsweredOnceConnected) {
    ObjHandle* first = a.own(kContext, gid(501), gid(10));
    RawService b(mu.port(), gid(60), gid(7));
    ASSERT_NO_FATAL_FAILURE(awaitKnown(gid(60)));
    for (const EServiceState state : {EServiceState_MAINUNITAVAILABLE, EServiceState_SYNCHRONISING}) {
        a.fw().sessions().setServiceState(state);
        ASSERT_EQ(0, sendFilter(kContext, gid(701), gid(60)));
    }
    flush();
    ObjHandle* second = a.own(kContext, gid(502), gid(10));  // made after the filter came

    a.fw().sessions().onStateEvent(EServiceEvent::ObjectsReceived);
    ASSERT_EQ(EServiceState_CONNECTED, a.fw().getServiceState());
    const auto start = b.nextPublish(ECustomMsgDataType_QueryObjects);
    ASSERT_FALSE(start.empty());
    EXPECT_EQ(query(start).m_FilterID, gid(701));
    EXPECT_EQ(query(start).m_State, 1);
    const auto end = b.nextPublish(ECustomMsgDataType_QueryObjects);
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(query(end).m_FilterID, gid(701));
    EXPECT_EQ(query(end).m_Count, 2u);
    // Once: the next answer is that of a filter sent now.
    ASSERT_EQ(0, sendFilter(1008000, gid(702), gid(60)));
    const auto next = b.nextPublish(ECustomMsgDataType_QueryObjects);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(query(next).m_FilterID, gid(702));
    freeObjHandle(&a.store(), first);
    freeObjHandle(&a.store(), second);
}

// A synchronisation record of an object of the scratch store whose Location (attribute 1) is given.
PublishMsg syncRecord(TestStore& scratch, const Binary16& id, const Binary16& location) {
    PublishMsg msg;
    ObjHandle* h = scratch.create(kContext, id, false);
    KessTools::CriticalSection::Lock lock(scratch.mng.getLock());
    EXPECT_GE(scratch.mng.setAttribUnsave<DT::ID>(h, false, 2000, Binary16(), 1, &location, 1, false), 0);
    SyncPublishObj record(EObjAccessSpecifier_Public, EObjClassifier_Standard, SYNC_STATE_NEXT);
    EXPECT_GE(ObjMsgReaderWriter::writeSyncObjPublish(record, &scratch.mng, h, msg, nullptr), 0);
    freeObjHandleUnsave(&scratch.mng, h);
    return msg;
}

// The objects of a synchronisation queued behind each other are applied as one run: each in its
// order (a later record of an object wins), each logged as if handled on its own, a record that
// cannot be read failing alone, and the message behind the run handled after it.
TEST_F(Incoming, QueuedSyncRecordsAreAppliedInTheirOrderAndEachAsOnItsOwn) {
    constexpr int kObjects = 100;
    a.fw().sessions().setServiceState(EServiceState_SYNCHRONISING);
    const std::uint32_t before = a.connector().m_RecvStats.m_nPublications.load();
    {
        // The service cannot apply while the test holds its store: the records queue up behind the first.
        KessTools::CriticalSection::Lock hold(a.store().getLock());
        for (int i = 0; i < kObjects; ++i) {
            PublishMsg msg = syncRecord(scratch, gid(800 + i), gid(5000 + i));
            ASSERT_EQ(0, mu.sendTo(a.m_ServiceID, msg));
        }
        PublishMsg again = syncRecord(scratch, gid(800), gid(6000));
        ASSERT_EQ(0, mu.sendTo(a.m_ServiceID, again));
        PublishMsg headless;  // its object header is missing
        SyncPublishObj(EObjAccessSpecifier_Public, EObjClassifier_Standard, SYNC_STATE_NEXT).write(headless);
        ASSERT_EQ(0, mu.sendTo(a.m_ServiceID, headless));
        ASSERT_TRUE(eventually([&] { return a.connector().m_RecvStats.m_nPublications.load() - before == kObjects + 2; }));
    }
    flush();

    KessTools::CriticalSection::Lock lock(a.store().getLock());
    for (int i = 0; i < kObjects; ++i) {
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, a.store().getObj(h, kContext, gid(800 + i))) << i;
        EXPECT_TRUE(h->isRegistered()) << i;
        Binary16 location;
        EXPECT_EQ(0, a.store().getAttrib<DT::ID>(h, 1, &location, 0));
        EXPECT_EQ(location, gid(i == 0 ? 6000 : 5000 + i)) << i;
        freeObjHandleUnsave(&a.store(), h);
    }
    EXPECT_EQ(static_cast<std::size_t>(kObjects + 2),
              log.count("ECustomMsgDataType_SyncPublishObj: access 2, classifier 0, SyncState 1", KessTools::ELogLevel_DEBUG));
    EXPECT_EQ(1u, log.count("processing PulishMsg failed, Error code: ", KessTools::ELogLevel_ERROR));
}

// The bytes of a synchronisation's object records are counted as the runs apply them, each record
// of a run included, until a record that is no plain object (here the phase's end) ends them.
TEST_F(Incoming, SyncRecordBytesAreCountedUntilTheObjectsEnd) {
    constexpr int kObjects = 50;
    a.fw().sessions().setServiceState(EServiceState_SYNCHRONISING);
    const std::uint32_t before = a.connector().m_RecvStats.m_nPublications.load();
    std::size_t bytes = 0;
    {
        KessTools::CriticalSection::Lock hold(a.store().getLock());
        for (int i = 0; i < kObjects; ++i) {
            PublishMsg msg = syncRecord(scratch, gid(800 + i), gid(5000 + i));
            bytes += msg.getFrameLength();
            ASSERT_EQ(0, mu.sendTo(a.m_ServiceID, msg));
        }
        ASSERT_TRUE(eventually([&] { return a.connector().m_RecvStats.m_nPublications.load() - before == kObjects; }));
    }
    flush();
    EXPECT_EQ(bytes, a.fw().incoming().syncStoreMemory().applied());
    EXPECT_EQ(0u, a.fw().incoming().syncStoreMemory().guess());  // far too few to prepare for

    PublishMsg end;
    ASSERT_TRUE(SyncPublishObj(EObjAccessSpecifier_Public, EObjClassifier_Standard, SYNC_STATE_EOF).write(end));
    ASSERT_EQ(0, mu.sendTo(a.m_ServiceID, end));
    ASSERT_TRUE(eventually([&] { return a.connector().m_RecvStats.m_nPublications.load() - before == kObjects + 1; }));
    flush();
    EXPECT_EQ(0u, a.fw().incoming().syncStoreMemory().applied());
}

// How much a synchronisation prepares for: nothing while it is small, then as much again as it has
// brought, the guess doubling each time it is reached; its end forgets the guess and gives back what
// was prepared. Chunks are made ready only where the pools take them.
TEST(SyncStoreMemory, GuessesTheRestAsMuchAgainAndForgetsItAtTheEnd) {
    constexpr std::size_t kFrom = SyncStoreMemory::PREPARE_FROM;
    constexpr std::size_t kRecord = 400;
    struct Step {
        std::size_t applied;  // bytes added
        std::size_t guess;    // expected after them
    };
    const Step steps[] = {
        {kFrom - kRecord, 0},             // below the threshold
        {kRecord, kFrom},                 // reaches it
        {kFrom - kRecord, kFrom},         // short of twice the guess
        {2 * kRecord, 2 * kFrom + kRecord},  // passes it: the guess is what came
        {2 * kFrom, 2 * kFrom + kRecord},
        {2 * kFrom, 6 * kFrom + kRecord},
    };
    SyncStoreMemory memory;
    std::size_t total = 0;
    for (const Step& step : steps) {
        total += step.applied;
        SCOPED_TRACE(total);
        memory.applied(step.applied);
        EXPECT_EQ(total, memory.applied());
        EXPECT_EQ(step.guess, memory.guess());
        EXPECT_EQ(POOLS_TAKE_CHUNKS && step.guess != 0, memory.preparing());
    }
    memory.end();
    EXPECT_EQ(0u, memory.applied());
    EXPECT_EQ(0u, memory.guess());
    EXPECT_FALSE(memory.preparing());
    // The next synchronisation counts from the start again.
    memory.applied(kFrom - kRecord);
    EXPECT_EQ(0u, memory.guess());
    EXPECT_FALSE(memory.preparing());
}

// Which records a run of synchronisation records may take in (those applied straight into the
// store) and what their one reading hands the apply. A record whose object header is cut off still
// joins: it must fail on its own inside the run.
TEST(SyncRecordView, TellsWhichRecordsJoinARunAndKeepsWhatWasRead) {
    struct Case {
        const char* name;
        EObjClassifier classifier;
        std::uint32_t syncState;
        bool withHeader;
        std::int32_t readResult;
        bool plain;
    };
    const Case cases[] = {
        {"first object", EObjClassifier_Standard, SYNC_STATE_FIRST, true, 0, true},
        {"next object", EObjClassifier_Standard, SYNC_STATE_NEXT, true, 0, true},
        {"node object", EObjClassifier_System, SYNC_STATE_NEXT, true, 0, false},
        {"filter object", EObjClassifier_Filter, SYNC_STATE_NEXT, true, 0, false},
        {"phase end", EObjClassifier_Standard, SYNC_STATE_EOF, false, 0, false},
        {"header cut off", EObjClassifier_Standard, SYNC_STATE_NEXT, false, Result::SYNC_HEADER_READ, true},
    };
    ObjHeader header;
    header.ID = gid(901);
    header.TypeID = 1234;
    header.OwnerID = gid(902);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PublishMsg msg;
        ASSERT_TRUE(SyncPublishObj(EObjAccessSpecifier_Private, c.classifier, c.syncState).write(msg));
        if (c.withHeader) {
            ASSERT_TRUE(writeObjHeader(header, msg));
        }
        SyncRecordView view;
        view.read(msg);
        EXPECT_EQ(c.readResult, view.readResult);
        EXPECT_EQ(c.plain, view.isPlainObject());
        EXPECT_EQ(c.classifier, view.record.m_ObjClassifier);
        EXPECT_EQ(EObjAccessSpecifier_Private, view.record.m_ObjAccessSpecifier);
        if (c.withHeader) {
            EXPECT_EQ(header.ID, view.record.m_ObjHeader.ID);
            EXPECT_EQ(header.TypeID, view.record.m_ObjHeader.TypeID);
            EXPECT_EQ(header.OwnerID, view.record.m_ObjHeader.OwnerID);
        }
    }
    // Nothing readable at all: never part of a run.
    PublishMsg empty;
    SyncRecordView view;
    view.read(empty);
    EXPECT_EQ(Result::SYNC_RECORD_READ, view.readResult);
    EXPECT_FALSE(view.isPlainObject());
}

}  // namespace
