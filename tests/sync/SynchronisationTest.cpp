// A MainUnit synchronising with raw services on its local link and with remote MainUnits: the
// thread's phases, the request road, busy refusals, the phase contents and stops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "KessTools/KMTime.h"
#include "KessVaro/Results.h"
#include "ddi/WellKnownAttribs.h"
#include "support/LogCapture.h"
#include "sync/SyncFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;

namespace {

// The synchronisation's own frames: connection announcements and synchronisation records.
std::vector<SyncFrame> syncOnly(const std::vector<SyncFrame>& frames) {
    std::vector<SyncFrame> out;
    for (const SyncFrame& f : frames)
        if (f.kind == EDDIMsgType_Service || f.kind == EDDIMsgType_MainUnit ||
            (f.kind == EDDIMsgType_Publish && f.dataType == ECustomMsgDataType_SyncPublishObj))
            out.push_back(f);
    return out;
}

std::size_t countId(const std::vector<SyncFrame>& frames, const Binary16& id) {
    return static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(), [&](const SyncFrame& f) { return f.isRecord() && f.id == id; }));
}

}  // namespace

class SyncTest : public SyncFixture {};

TEST_F(SyncTest, ObjSyncSendsOnePhasePerStartAndRefusesASecondInit) {
    startFrame();
    const Binary16 x = testId(0x61);
    KessTools::Socket& sx = connectService(x);
    drain(sx);
    ServiceEntry* entry = entryOf(x);
    ASSERT_NE(nullptr, entry);
    TCPConnectorMainUnit& ddi = *frame->getDDI();
    MUEntry& own = *frame->getOwnMUEntry();
    const std::int32_t refs = [&] {
        KessTools::CriticalSection::Lock lock(own.m_csServices);
        return entry->m_nRefCount;
    }();
    {
        ObjSync objSync;
        objSync.setStore(frame->getObjMng(), 0);
        EXPECT_EQ(KessVaro::Result::NOT_INITIALISED, objSync.start());
        ASSERT_EQ(0, objSync.init(ddi, ddi, own, *entry, ESyncData_All));
        {
            LogCapture log;
            EXPECT_EQ(KessVaro::Result::SYNC_BUSY, objSync.init(ddi, ddi, own, *entry, ESyncData_SystemObjects));
            EXPECT_TRUE(log.contains("init failed, state=SYNC_INITIALISED, error code=-1037486", KessTools::ELogLevel_INFO));
        }
        EXPECT_EQ(ESyncData_All, objSync.getSyncData());
        EXPECT_EQ(MU_TO_SERVICE, objSync.getDirection());
        EXPECT_FALSE(objSync.isRequesting());

        const struct {
            std::uint32_t classifier;
            ESyncData left;
        } phases[] = {{1, ESyncData_Objects}, {2, ESyncData_FilteredObjects}, {0, ESyncData_None}};
        for (const auto& phase : phases) {
            ASSERT_EQ(0, objSync.start());
            // Busy while running, too; nothing changes.
            EXPECT_EQ(KessVaro::Result::SYNC_BUSY, objSync.init(ddi, ddi, own, *entry, ESyncData_SystemObjects));
            const std::vector<SyncFrame> frames = syncOnly(untilEnd(sx, phase.classifier));
            for (const SyncFrame& f : frames)
                if (f.kind == EDDIMsgType_Publish && !f.isEnd(phase.classifier)) {
                    EXPECT_EQ(phase.classifier, f.classifier) << "a record of another phase";
                }
            EXPECT_EQ(phase.left, objSync.getSyncData());
        }
        Binary16 peer;
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        EXPECT_TRUE(objSync.getPeerInfo(peer, address, port));
        EXPECT_EQ(x, peer);
        objSync.finish();
        EXPECT_FALSE(objSync.getPeerInfo(peer, address, port));
        EXPECT_EQ(SYNC_NONE, objSync.getState());
        EXPECT_TRUE(entry->m_bSynchronized.load());
    }
    // The ObjSync's own reference is back. The frame's threads hold the entry for moments of their
    // own, so the count settles at the start's or below it (when one was held as it was read).
    auto count = [&] {
        KessTools::CriticalSection::Lock lock(own.m_csServices);
        return entry->m_nRefCount;
    };
    EXPECT_TRUE(waitFor([&] { return count() <= refs; }, 5000)) << count() << " > " << refs;
    release(entry);
}

TEST_F(SyncTest, FirstSynchronisationOfAServiceFollowsTheSequence) {
    enableMainUnitLink();
    startFrame();
    const Binary16 x = testId(0x61), y = testId(0x62);
    KessTools::Socket& sx = connectService(x);
    KessTools::Socket& sy = connectService(y);
    giveServiceObj(x);
    giveServiceObj(y);
    drain(sx);
    drain(sy);

    sendFrame(sx, syncRequest(x, 1, 5));
    SyncFrame answer = nextSync(sx);
    while (answer.kind != EDDIMsgType_Response && answer.kind != 0) answer = nextSync(sx);
    ASSERT_EQ(EDDIMsgType_Response, answer.kind);
    EXPECT_EQ(ECustomMsgDataType_SyncResponse, answer.dataType);
    EXPECT_EQ(0, answer.errorCode);
    EXPECT_EQ(1u, answer.syncData);
    EXPECT_EQ(MU_SYNCHRONISING, frame->getState());

    // Busy: another service waits for its turn, another MainUnit is refused; the running
    // synchronisation goes on.
    sendFrame(sy, syncRequest(y, 1, 6));
    EXPECT_TRUE(waitUntil([&] { return frame->getSyncTurns().waitingCount() == 1; }));
    while (readable(sy)) EXPECT_NE(EDDIMsgType_Response, parse(readFrame(sy)).kind);
    const Binary16 r = testId(0x90);
    KessTools::Socket& sr = addRemoteMainUnit(r);
    RequestMsg fromMU = syncRequest(r, 7, 8);
    fromMU.setSender(EDDIEndpointType_MainUnit, r);
    fromMU.setRequester(EDDIEndpointType_MainUnit, r);
    frame->onDDIMsg(&fromMU);
    SyncFrame muRefusal = nextSync(sr);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C54), muRefusal.errorCode);
    EXPECT_EQ(MU_SYNCHRONISING, frame->getState());
    ServiceEntry* syncing = entryOf(x);
    EXPECT_TRUE(sync().isSyncingWithService(syncing));
    release(syncing);

    // An end record of another sender is not obeyed.
    {
        LogCapture log;
        sendFrame(sy, serviceRecord(y, EObjClassifier_System));
        EXPECT_TRUE(waitUntil([&] { return log.contains("end record ignored", KessTools::ELogLevel_WARN); }));
        EXPECT_EQ(SYNC_INITIALISED, sync().getState());
    }

    // The service's records, then the MainUnit's system phase to X (the remote MainUnit has no object).
    sendFrame(sx, serviceRecord(x, EObjClassifier_System));
    std::vector<SyncFrame> frames = syncOnly(untilEnd(sx, EObjClassifier_System));
    ASSERT_EQ(6u, frames.size());
    EXPECT_TRUE(frames[0].isRecord());
    EXPECT_EQ(MUFrame::MAINUNIT_TYPE, frames[0].typeId);
    EXPECT_EQ((std::vector<std::uint32_t>{2, 1, 0}),
              (std::vector<std::uint32_t>{frames[0].access, frames[0].classifier, frames[0].state}));
    EXPECT_EQ(EDDIMsgType_Service, frames[1].kind);
    EXPECT_EQ(x, frames[1].id);
    EXPECT_EQ(EDDIMsgType_Service, frames[2].kind);
    EXPECT_EQ(y, frames[2].id);
    EXPECT_TRUE(frames[3].isRecord());
    EXPECT_EQ(y, frames[3].id);
    EXPECT_EQ((std::vector<std::uint32_t>{1, 1, 1}),
              (std::vector<std::uint32_t>{frames[3].access, frames[3].classifier, frames[3].state}));
    EXPECT_EQ(EDDIMsgType_MainUnit, frames[4].kind);
    EXPECT_EQ(r, frames[4].id);
    EXPECT_TRUE(frames[5].isEnd(EObjClassifier_System));
    ServiceEntry* entry = entryOf(x);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(2u, entry->m_SyncInfo.m_nSystemObjsSent.load());
    EXPECT_EQ(frames[0].bytes.size() + frames[3].bytes.size(), entry->m_SyncInfo.m_nSystemObjsBytes.load());

    // The service's final end record: the MainUnit finishes, and takes the service that waited.
    sendFrame(sx, serviceRecord(x, EObjClassifier_Standard));
    SyncFrame turn = nextSync(sy);
    while (turn.kind != EDDIMsgType_Response && turn.kind != 0) turn = nextSync(sy);
    ASSERT_EQ(EDDIMsgType_Response, turn.kind);
    EXPECT_EQ(0, turn.errorCode);
    EXPECT_TRUE(entry->m_bSynchronized.load());
    ServiceEntry* next = entryOf(y);
    EXPECT_TRUE(sync().isSyncingWithService(next));
    EXPECT_EQ(MU_SYNCHRONISING, frame->getState());
    EXPECT_EQ(0u, frame->getSyncTurns().waitingCount());
    release(next);
    release(entry);
}

TEST_F(SyncTest, UnreadableRequestsAndUnknownPhasesAreRefusedAndLeaveTheMainUnitStarted) {
    startFrame();
    const Binary16 x = testId(0x61);
    KessTools::Socket& sx = connectService(x);
    drain(sx);
    const struct {
        const char* name;
        std::uint32_t data;
        bool cut;
    } cases[] = {{"no phase", 0, false}, {"bit 8", 9, false}, {"cut body", 1, true}};
    for (const auto& c : cases) {
        RequestMsg request = syncRequest(x, c.data);
        if (c.cut) {
            // The header alone: no body to read.
            request = RequestMsg();
            request.setSystemID(conf.getSystemID());
            request.setSender(EDDIEndpointType_Service, x);
            request.setRequester(EDDIEndpointType_Service, x);
            request.setReceiver(EDDIEndpointType_MainUnit, muId());
            request.setResponder(EDDIEndpointType_MainUnit, muId());
            request.setDataType(ECustomMsgDataType_SyncRequest);
        }
        sendFrame(sx, request);
        SyncFrame answer = nextSync(sx);
        while (answer.kind != EDDIMsgType_Response && answer.kind != 0) answer = nextSync(sx);
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C4C), answer.errorCode) << c.name;
        EXPECT_TRUE(waitUntil([&] { return frame->getState() == MU_STARTED; })) << c.name;
        EXPECT_EQ(0, sync().getState()) << c.name;
    }
}

TEST_F(SyncTest, NegativeAnswerOfAMainUnitStopsAndSchedulesTheRetry) {
    enableMainUnitLink();
    startFrame();
    const Binary16 r = testId(0x90);
    KessTools::Socket& sr = addRemoteMainUnit(r);
    MUEntry* remote = frame->getDDI()->getMU(r);
    ASSERT_NE(nullptr, remote);
    ASSERT_TRUE(frame->startSynchronisation(remote, conf.getSystemID()));
    EXPECT_EQ(MU_SYNCHRONISING, frame->getState());
    std::vector<std::uint8_t> bytes = next(sr);
    while (!bytes.empty() && bytes[26] != EDDIMsgType_Request) bytes = next(sr);
    ASSERT_GT(bytes.size(), 120u);
    RequestMsg request(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    SyncRequest payload;
    ASSERT_TRUE(payload.read(request));
    EXPECT_EQ(ESyncData_All, payload.m_SyncData);
    EXPECT_EQ(request.getReqID(), payload.m_RequestID);
    EXPECT_NE(0u, remote->m_nTimeSyncStart.load());
    EXPECT_EQ(SYNC_INITIALISED, sync().getState());

    ResponseMsg refusal;
    SyncResponse(payload, static_cast<std::int32_t>(0xFFF02C54)).write(refusal);
    refusal.setSystemID(conf.getSystemID());
    refusal.setSender(EDDIEndpointType_MainUnit, r);
    refusal.setResponder(EDDIEndpointType_MainUnit, r);
    refusal.setReceiver(EDDIEndpointType_MainUnit, muId());
    refusal.setRequester(EDDIEndpointType_MainUnit, muId());
    refusal.setReqID(payload.m_RequestID);
    const std::uint64_t arrival = KessTools::KMTime::getCurrentTime() - 100;
    refusal.setTimeReceived(arrival);
    EXPECT_EQ(0, frame->onDDIMsg(&refusal));
    EXPECT_EQ(MU_STARTED, frame->getState());
    EXPECT_EQ(SYNC_NONE, sync().getState());
    EXPECT_EQ(arrival + 5000, remote->m_nNextSyncRequest.load());
    EXPECT_EQ(0u, remote->m_nTimeSyncStart.load());
    // Free again: the next request goes out.
    EXPECT_TRUE(frame->startSynchronisation(remote, conf.getSystemID()));
    frame->getDDI()->releaseMU(remote);
}

TEST_F(SyncTest, FilterAndFilteredPhasesChooseWhatThePeerMayHave) {
    startFrame();
    const Binary16 x = testId(0x61), y = testId(0x62);
    KessTools::Socket& sx = connectService(x);
    connectService(y);
    MUEntry* own = frame->getOwnMUEntry();
    const Binary16 forX = addFilter(own, y, false, x);
    const Binary16 syncOfY = addFilter(own, y, true, x);
    const Binary16 forOther = addFilter(own, y, false, testId(0x70));
    addFilter(own, x, true, Binary16::EMPTY);
    const Binary16 plain = testId(0xA1), readOnly = testId(0xA2), owned = testId(0xA3);
    makeApp(plain);
    makeApp(readOnly, 0, true);
    makeApp(owned, 1);
    drain(sx);

    sendFrame(sx, syncRequest(x, ESyncData_Objects));
    SyncFrame answer = nextSync(sx);
    while (answer.kind != EDDIMsgType_Response && answer.kind != 0) answer = nextSync(sx);
    ASSERT_EQ(0, answer.errorCode);

    sendFrame(sx, serviceRecord(x, EObjClassifier_Filter));
    std::vector<SyncFrame> filters = syncOnly(untilEnd(sx, EObjClassifier_Filter));
    EXPECT_EQ(1u, countId(filters, forX));
    EXPECT_EQ(0u, countId(filters, syncOfY));
    EXPECT_EQ(0u, countId(filters, forOther));
    for (const SyncFrame& f : filters)
        if (f.isRecord()) {
            EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 0}),
                      (std::vector<std::uint32_t>{f.access, f.classifier, f.state}));
        }

    sendFrame(sx, serviceRecord(x, EObjClassifier_Standard));
    std::vector<SyncFrame> objects = syncOnly(untilEnd(sx, EObjClassifier_Standard));
    EXPECT_EQ(1u, countId(objects, plain));
    EXPECT_EQ(0u, countId(objects, readOnly));
    EXPECT_EQ(0u, countId(objects, owned));

    sendFrame(sx, serviceRecord(x, EObjClassifier_Standard));
    EXPECT_TRUE(waitUntil([&] { return frame->getState() == MU_STARTED && sync().getState() == 0; }));
}

// The filtered phase takes a filter's choice in pieces, the store free between them: across the seams
// every object that may go goes once per synchronisation filter that chooses it, the first record alone
// marked first, and the phase leaves no object with a handle or a reference more than it found.
TEST_F(SyncTest, FilteredObjectsGoOncePerSyncFilterAcrossThePiecesOfTheChoice) {
    startFrame();
    const Binary16 x = testId(0x61);
    KessTools::Socket& sx = connectService(x);
    addFilter(frame->getOwnMUEntry(), x, true, Binary16::EMPTY);
    addFilter(frame->getOwnMUEntry(), x, true, Binary16::EMPTY);
    constexpr int kObjects = 300;
    std::vector<Binary16> ids;
    std::set<Binary16> going;
    for (int i = 0; i < kObjects; ++i) {
        ids.emplace_back(std::int32_t{0x10000 + i});
        const bool readOnly = i % 7 == 3, owned = i % 11 == 5;
        makeApp(ids.back(), owned ? 1 : 0, readOnly);
        if (!readOnly && !owned) going.insert(ids.back());
    }
    auto handles = [&] {
        Lock lock(store().getLock());
        std::vector<std::uint32_t> refs;
        const auto& objects = store().getRegistry().at(APP_TYPE);
        for (const Binary16& id : ids) {
            ObjHandle* h = objects.at(id)->getHandle();
            refs.push_back(h ? h->getRefCount() : 0);
        }
        return refs;
    };
    const std::vector<std::uint32_t> before = handles();
    drain(sx);
    ServiceEntry* entry = entryOf(x);
    TCPConnectorMainUnit& ddi = *frame->getDDI();
    ObjSync objSync;
    objSync.setStore(frame->getObjMng(), 0);
    ASSERT_EQ(0, objSync.init(ddi, ddi, *frame->getOwnMUEntry(), *entry, ESyncData_FilteredObjects));
    ASSERT_EQ(0, objSync.start());
    std::map<Binary16, int> sent;
    std::vector<std::uint32_t> states;
    for (const SyncFrame& f : syncOnly(untilEnd(sx, EObjClassifier_Standard))) {
        if (!f.isRecord()) continue;
        ++sent[f.id];
        states.push_back(f.state);
    }
    objSync.finish();
    EXPECT_EQ(going.size(), sent.size());
    for (const auto& [id, times] : sent) {
        EXPECT_TRUE(going.count(id)) << id;
        EXPECT_EQ(2, times) << id;
    }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(SYNC_STATE_FIRST, states.front());
    EXPECT_EQ(states.size() - 1, static_cast<std::size_t>(std::count(states.begin(), states.end(), SYNC_STATE_NEXT)));
    EXPECT_EQ(before, handles());
    release(entry);
}

TEST_F(SyncTest, MergedFiltersOfARemoteMainUnitSendAnObjectOnce) {
    enableMainUnitLink();
    startFrame();
    const Binary16 r = testId(0x90), s1 = testId(0x91), s2 = testId(0x92), app = testId(0xA1);
    KessTools::Socket& sr = addRemoteMainUnit(r);
    TCPConnectorMainUnit& ddi = *frame->getDDI();
    for (const Binary16& s : {s1, s2}) {
        ServiceEntry* e = ddi.addRemoteService(r, s);
        ASSERT_NE(nullptr, e);
        MUEntry* holder = ddi.getMU(r);
        holder->releaseService(e);
        addFilter(holder, s, true, Binary16::EMPTY);
        ddi.releaseMU(holder);
    }
    makeApp(app);
    MUEntry* remote = ddi.getMU(r);
    for (std::uint8_t merge : {0, 1}) {
        ObjSync objSync;
        objSync.setStore(frame->getObjMng(), merge);
        ASSERT_EQ(0, objSync.init(ddi, *frame->getOwnMUEntry(), *remote, ESyncData_FilteredObjects, true));
        ASSERT_EQ(0, objSync.start());
        std::vector<SyncFrame> frames = syncOnly(untilEnd(sr, EObjClassifier_Standard));
        EXPECT_EQ(merge ? 1u : 2u, countId(frames, app)) << int(merge);
        objSync.finish();
    }
    EXPECT_TRUE(remote->m_bSynchronised.load());
    ddi.releaseMU(remote);
}

TEST_F(SyncTest, StopInTheMiddleOfAFilterListEndsThePhaseAndKeepsNoReference) {
    enableMainUnitLink();
    startFrame();
    const Binary16 x = testId(0x61), r = testId(0x90);
    connectService(x);
    // The link holds a few KiB, the list's records hundreds: the walk cannot end before the test reads.
    KessTools::Socket& sr = addRemoteMainUnit(r, true, 4096);
    constexpr int kFilters = 1500;
    for (int i = 0; i < kFilters; ++i) addFilter(frame->getOwnMUEntry(), x, false, Binary16::EMPTY);
    TCPConnectorMainUnit& ddi = *frame->getDDI();
    MUEntry* remote = ddi.getMU(r);
    ServiceEntry* entry = entryOf(x);
    const std::uint32_t remoteRefs = remote->m_nRefCount, serviceRefs = entry->m_nRefCount;
    std::vector<std::uint32_t> filterRefs;
    {
        Lock lock(store().getLock());
        for (const ServiceFilter& f : entry->m_SubscribeFilters) filterRefs.push_back(f.m_pHandle->getRefCount());
    }
    ObjSync objSync;
    objSync.setStore(frame->getObjMng(), 0);
    ASSERT_EQ(0, objSync.init(ddi, *frame->getOwnMUEntry(), *remote, ESyncData_FilterObjects, true));
    ASSERT_EQ(0, objSync.start());
    // Once the first filter went out the walk is under way; it waits for the reads below, so the
    // stop lands in the middle of the list.
    SyncFrame first = nextSync(sr);
    EXPECT_TRUE(first.isRecord());
    objSync.requestStop();
    std::vector<SyncFrame> rest;
    std::thread reader([&] { rest = syncOnly(untilEnd(sr, EObjClassifier_Filter)); });
    EXPECT_TRUE(objSync.stop());
    reader.join();
    EXPECT_LT(rest.size(), static_cast<std::size_t>(kFilters) / 2);
    EXPECT_EQ(SYNC_NONE, objSync.getState());
    EXPECT_EQ(remoteRefs, remote->m_nRefCount);  // the ObjSync's reference is back
    EXPECT_EQ(serviceRefs, entry->m_nRefCount);
    {
        Lock lock(store().getLock());
        std::size_t i = 0;
        for (const ServiceFilter& f : entry->m_SubscribeFilters) EXPECT_EQ(filterRefs[i++], f.m_pHandle->getRefCount());
    }
    release(entry);
    ddi.releaseMU(remote);
}

// Two MainUnits of one system on 127.0.0.2 and 127.0.0.3 find each other by heartbeats and run all
// three phases each way; only the requester sends the final end record.
TEST_F(SyncTest, TwoMainUnitsOfOneSystemRunAllThreePhases) {
    MUConf other = twoMainUnits();
    LogCapture log;
    startFrame();
    MUFrame b(nullptr, getMUFrameFeatures());
    ASSERT_EQ(0, b.setConf(other));
    ASSERT_EQ(0, b.init());
    ASSERT_EQ(0, b.start());
    const Binary16 idA = frame->getConf().MainUnitID, idB = b.getConf().MainUnitID;
    auto synchronised = [](MUFrame& mu, const Binary16& peer) {
        MUEntry* e = mu.getDDI()->getMU(peer);
        const bool done = e && e->m_bSynchronised && mu.getState() == MU_STARTED;
        if (e) mu.getDDI()->releaseMU(e);
        return done;
    };
    const bool done =
        waitFor([&] { return synchronised(*frame, idB) && synchronised(b, idA); }, 20000);
    EXPECT_TRUE(done);
    if (!done)
        for (const auto& line : log.lines()) std::cerr << line.location << " " << line.message.substr(0, 200) << "\n";
    EXPECT_TRUE(waitFor([&] { return log.count("ellapsed time for sync process:") >= 2; }));
    EXPECT_EQ(2u, log.count("system objects received, sending system objects"));
    EXPECT_EQ(2u, log.count("filter objects received, sending filter objects"));
    EXPECT_EQ(1u, log.count("objects received, sending objects"));
    EXPECT_EQ(1u, log.count("we are client, sending sync eof"));
    // The first link came up at once and its first request was answered.
    EXPECT_FALSE(log.contains("] refused, ", KessTools::ELogLevel_WARN));
    EXPECT_FALSE(log.contains("Request timeout event processed"));
    for (MUFrame* mu : {frame.get(), &b}) {
        const Binary16 peer = mu == &b ? idA : idB;
        MUEntry* e = mu->getDDI()->getMU(peer);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(1u, e->m_SyncInfo.m_nSystemObjsSent.load());  // the own MainUnit object
        mu->getDDI()->releaseMU(e);
    }
    b.deinit();
}

// The instance manager answers in any state: a second request is refused by the running ObjSync
// and leaves that synchronisation alone.
TEST_F(SyncTest, RefusedSecondRequestLeavesTheRunningSynchronisationAlone) {
    startFrame();
    const Binary16 x = testId(0x61), y = testId(0x62);
    KessTools::Socket& sx = connectService(x);
    KessTools::Socket& sy = connectService(y);
    drain(sx);
    drain(sy);
    TCPConnectorMainUnit& ddi = *frame->getDDI();
    MUEntry& own = *frame->getOwnMUEntry();
    Synchronisation manager(frame->getObjMng(), &KessTools::Logger::getInstance(), 0);
    RequestMsg fromX = syncRequest(x, ESyncData_SystemObjects);
    ASSERT_EQ(0, manager.processServiceSyncRequest(fromX, ddi, own));
    RequestMsg fromY = syncRequest(y, ESyncData_SystemObjects);
    EXPECT_EQ(KessVaro::Result::SYNC_BUSY, manager.processServiceSyncRequest(fromY, ddi, own));
    SyncFrame refusal = nextSync(sy);
    while (refusal.kind != EDDIMsgType_Response && refusal.kind != 0) refusal = nextSync(sy);
    EXPECT_EQ(KessVaro::Result::SYNC_BUSY, refusal.errorCode);
    ServiceEntry* ex = entryOf(x);
    EXPECT_TRUE(manager.isSyncingWithService(ex));
    EXPECT_NE(0u, ex->m_nTimeSyncStart.load());

    PublishMsg end = serviceRecord(x, EObjClassifier_System);
    EXPECT_EQ(0, manager.processSyncPublishInstanceMng(end));
    std::vector<SyncFrame> frames = syncOnly(untilEnd(sx, EObjClassifier_System));
    EXPECT_TRUE(frames.front().isRecord());
    PublishMsg last = serviceRecord(x, EObjClassifier_Standard);
    EXPECT_EQ(0, manager.processSyncPublishInstanceMng(last));
    EXPECT_EQ(SYNC_NONE, manager.getState());
    EXPECT_TRUE(ex->m_bSynchronized.load());
    release(ex);
}

// A user object travels whole, but no log line of its synchronisation shows its password digest.
TEST_F(SyncTest, LogLinesNeverShowAPasswordDigest) {
    startFrame();
    const Binary16 x = testId(0x61), user = testId(0xC1);
    KessTools::Socket& sx = connectService(x);
    addFilter(frame->getOwnMUEntry(), x, true, Binary16::EMPTY, MUFrame::USER_TYPE);
    const unsigned char digestBytes[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0x10, 0x32, 0x54, 0x76,
                                           0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45, 0x67};
    const Binary16 digest(digestBytes);
    {
        Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store().newObj(h, MUFrame::USER_TYPE, user, 1, Binary16::EMPTY));
        ASSERT_LE(0, store().setAttribUnsave<DT::Binary16>(h, false, 1, Binary16::EMPTY, 4, &digest, 1, false));
        ASSERT_EQ(0, store().registerObj(h, Binary16::EMPTY, false));
        freeObjHandle(&store(), h);
    }
    drain(sx);
    ServiceEntry* entry = entryOf(x);
    TCPConnectorMainUnit& ddi = *frame->getDDI();
    LogCapture log(KessTools::ELogLevel_DEBUG);
    {
        ObjSync objSync;
        objSync.setStore(frame->getObjMng(), 0);
        ASSERT_EQ(0, objSync.init(ddi, ddi, *frame->getOwnMUEntry(), *entry, ESyncData_FilteredObjects));
        ASSERT_EQ(0, objSync.start());
        std::vector<SyncFrame> frames = syncOnly(untilEnd(sx, EObjClassifier_Standard));
        EXPECT_EQ(1u, countId(frames, user));
        objSync.finish();
    }
    EXPECT_TRUE(log.contains("SEND object: ", KessTools::ELogLevel_DEBUG));
    std::string upper = digest.toString();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(std::string::npos, line.message.find(digest.toString())) << line.message;
        EXPECT_EQ(std::string::npos, line.message.find(upper)) << line.message;
        EXPECT_EQ(std::string::npos, line.message.find("deadbeef")) << line.message;
    }
    release(entry);
}

// The MainUnit asked first is busy and refuses; the requester asks again at the first heartbeat of
// the other after 5000 ms, and then both synchronise.
TEST_F(SyncTest, RefusedMainUnitIsAskedAgainAfterFiveSeconds) {
    MUConf other = twoMainUnits();
    auto a = std::make_unique<MUFrame>(nullptr, getMUFrameFeatures());
    auto b = std::make_unique<MUFrame>(nullptr, getMUFrameFeatures());
    ASSERT_EQ(0, a->setConf(conf));
    ASSERT_EQ(0, b->setConf(other));
    ASSERT_EQ(0, a->init());
    ASSERT_EQ(0, b->init());
    // The one with the lower MainUnitID is asked (it is the other's server).
    const bool aAsked = a->getConf().MainUnitID.compare(b->getConf().MainUnitID) < 0;
    MUFrame& asked = aAsked ? *a : *b;
    MUFrame& asking = aAsked ? *b : *a;
    LogCapture log;
    ASSERT_EQ(0, asked.start());
    asked.setState(MU_SYNCHRONISING);
    ASSERT_EQ(0, asking.start());
    // A MainUnit asks a busy one only while its copy of the other's state is behind. Whether the
    // other's heartbeat (it asks) or its MainUnit object saying it synchronises (it waits without
    // asking) arrives first depends on the machine's load: where the object wins, the asking one's
    // copy is put one publication behind, as the other order would have left it.
    const Binary16 askedID = asked.getConf().MainUnitID;
    ObjManager& askingStore = *asking.getObjMng();
    auto askedStateSeen = [&](const unsigned char* write) {
        KessTools::CriticalSection::Lock lock(askingStore.getLock());
        ObjHandle* copy = nullptr;
        if (askingStore.getObj(copy, MUFrame::MAINUNIT_TYPE, askedID) < 0 || !copy) return 0;
        unsigned char state = 0;
        askingStore.getAttrib<DT::Byte>(copy, MainUnitAttrib::STATE, &state, 0);
        if (write)
            askingStore.setAttribUnsave<DT::Byte>(copy, false, KessTools::KMTime::getCurrentTime(), askedID,
                                                  MainUnitAttrib::STATE, write, 1, false);
        freeObjHandle(&askingStore, copy);
        return static_cast<int>(state);
    };
    waitFor([&] { return log.count("negative response from ") != 0 || askedStateSeen(nullptr) == MU_SYNCHRONISING; },
            20000);
    if (log.count("negative response from ") == 0) {
        const unsigned char started = MU_STARTED;
        askedStateSeen(&started);
    }
    // Finding the other MainUnit and connecting can take seconds on a loaded machine.
    const bool refusedOnce = waitFor([&] { return log.count("negative response from ") == 1; }, 20000);
    EXPECT_TRUE(refusedOnce);
    if (!refusedOnce)
        for (const auto& line : log.lines()) std::cerr << line.location << " " << line.message.substr(0, 200) << "\n";
    const std::uint64_t refused = KessTools::KMTime::getCurrentTime();
    asked.setState(MU_STARTED);
    MUEntry* entry = nullptr;
    EXPECT_TRUE(waitFor(
        [&] {
            if (!entry) entry = asking.getDDI()->getMU(asked.getConf().MainUnitID);
            return entry && entry->m_bSynchronised && asking.getState() == MU_STARTED;
        },
        20000));
    EXPECT_GE(KessTools::KMTime::getCurrentTime() - refused, 4500u);
    EXPECT_EQ(1u, log.count("negative response from "));
    if (entry) asking.getDDI()->releaseMU(entry);
    a->deinit();
    b->deinit();
}

// The peer's own objects that another service's filter selects go to the peer with that service as
// consumer; objects of other owners and statements do not.
TEST_F(SyncTest, PrivateObjectsOfThePeerNameTheFiltersServiceAsConsumer) {
    startFrame();
    const Binary16 x = testId(0x61), y = testId(0x62), mine = testId(0xA1), others = testId(0xA2);
    KessTools::Socket& sx = connectService(x);
    connectService(y);
    addFilter(frame->getOwnMUEntry(), y, false, Binary16::EMPTY);
    makeApp(mine, store().m_OriginIdMap.getOriginIndex(x));
    makeApp(others);
    drain(sx);
    ServiceEntry* entry = entryOf(x);
    TCPConnectorMainUnit& ddi = *frame->getDDI();
    ObjSync objSync;
    objSync.setStore(frame->getObjMng(), 0);
    EXPECT_EQ(KessVaro::Result::NOT_INITIALISED, objSync.sendPrivateObjs());
    ASSERT_EQ(0, objSync.init(ddi, ddi, *frame->getOwnMUEntry(), *entry, ESyncData_FilteredObjects));
    EXPECT_EQ(0, objSync.sendPrivateObjs());
    SyncFrame f = nextSync(sx);
    while (f.kind != 0 && !f.isRecord()) f = nextSync(sx);
    ASSERT_TRUE(f.isRecord());
    EXPECT_EQ(mine, f.id);
    EXPECT_EQ((std::vector<std::uint32_t>{1, 0, 0}), (std::vector<std::uint32_t>{f.access, f.classifier, f.state}));
    PublishMsg msg(f.bytes.data(), static_cast<std::uint32_t>(f.bytes.size()));
    std::vector<Binary16> consumers;
    EXPECT_EQ(EDDIEndpointType_Service, msg.getConsumers(consumers));
    EXPECT_EQ(std::vector<Binary16>{y}, consumers);
    EXPECT_FALSE(hasPendingMessage(sx));
    objSync.stop();
    release(entry);
}

// A phase that does not end within the stop's wait keeps its entries referenced until its thread has
// ended, and no synchronisation is set up beside it: the thread reads the direction and the phases
// left of whatever synchronisation is set up, and would send its records by another peer's direction
// (here: to no one) and strike its phase from the new one's.
TEST_F(SyncTest, StopThatTimesOutRefusesEveryInitUntilThePhaseHasEnded) {
    enableMainUnitLink();
    startFrame();
    const Binary16 x = testId(0x61), r = testId(0x90);
    connectService(x);
    KessTools::Socket& sr = addRemoteMainUnit(r);
    addFilter(frame->getOwnMUEntry(), x, false, Binary16::EMPTY);
    TCPConnectorMainUnit& ddi = *frame->getDDI();
    MUEntry& own = *frame->getOwnMUEntry();
    MUEntry* remote = ddi.getMU(r);
    ServiceEntry* service = entryOf(x);
    ASSERT_NE(nullptr, service);
    const std::uint32_t refs = remote->m_nRefCount;
    ObjSync objSync;
    objSync.setStore(frame->getObjMng(), 0);
    {
        // The phase waits for the store while this thread holds it.
        Lock lock(store().getLock());
        ASSERT_EQ(0, objSync.init(ddi, own, *remote, ESyncData_FilterObjects, true));
        ASSERT_EQ(0, objSync.start());
        LogCapture log;
        EXPECT_FALSE(objSync.stop());
        EXPECT_TRUE(log.contains("stopping object synchronisation failed, m_SyncData=", KessTools::ELogLevel_ERROR));
        EXPECT_EQ(SYNC_NONE, objSync.getState());
        EXPECT_EQ(refs + 1, remote->m_nRefCount);
        EXPECT_EQ(KessVaro::Result::SYNC_BUSY, objSync.init(ddi, ddi, own, *service, ESyncData_All));
        EXPECT_EQ(KessVaro::Result::SYNC_BUSY, objSync.init(ddi, own, *remote, ESyncData_FilterObjects, true));
        EXPECT_TRUE(log.contains("init failed, state=SYNC_NONE, error code=-1037486", KessTools::ELogLevel_INFO));
        EXPECT_EQ(MU_TO_MU, objSync.getDirection());
        EXPECT_EQ(refs + 1, remote->m_nRefCount);
        EXPECT_EQ(KessVaro::Result::NOT_INITIALISED, objSync.start());
    }
    untilEnd(sr, EObjClassifier_Filter);  // the stopped phase's end record still reaches its own peer
    EXPECT_TRUE(waitUntil([&] { return !objSync.isRunning(); }));
    EXPECT_EQ(refs + 1, remote->m_nRefCount);  // given back at the next init or stop
    ASSERT_EQ(0, objSync.init(ddi, ddi, own, *service, ESyncData_All));
    EXPECT_EQ(refs, remote->m_nRefCount);
    EXPECT_EQ(ESyncData_All, objSync.getSyncData());
    EXPECT_EQ(MU_TO_SERVICE, objSync.getDirection());
    EXPECT_TRUE(objSync.stop());
    release(service);
    ddi.releaseMU(remote);
}
