// Whose turn it is to synchronise with a MainUnit: services that ask while it synchronises wait and
// are served in turn, a synchronisation that stands still is ended, and a link's first messages are
// not lost while the MainUnit's heartbeat is still on its way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KessVaro/Results.h"
#include "KessVaro/ServiceAPI.h"
#include "ddi/TCPConnectorMUExt.h"
#include "service/LocalServiceConfig.h"
#include "service/ServiceFramework.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "sync/SyncFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;

namespace {

std::string idText(const Binary16& id) {
    std::ostringstream os;
    os << id;
    return os.str();
}

class SyncTurns : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        enableMainUnitLink();
        // Short heartbeats, so that the services find the MainUnit at once.
        conf.InternalCommunication.HeartbeatInterval = 100;
        conf.InternalCommunication.HeartbeatConsumerTime = 3000;
    }

    // The remote MainUnit r asks the frame for a synchronisation of that data.
    RequestMsg mainUnitRequest(const Binary16& r, std::uint32_t data, std::uint32_t reqId) {
        RequestMsg msg = syncRequest(r, data, reqId);
        msg.setSender(EDDIEndpointType_MainUnit, r);
        msg.setRequester(EDDIEndpointType_MainUnit, r);
        return msg;
    }
    // The answer to a synchronisation request, read from the peer's link.
    static SyncFrame answer(KessTools::Socket& s) {
        SyncFrame f = nextSync(s);
        while (f.kind != EDDIMsgType_Response && f.kind != 0) f = nextSync(s);
        return f;
    }
    // The raw service's whole first synchronisation once the frame has answered it.
    void finishServiceSync(KessTools::Socket& s, const Binary16& service) {
        sendFrame(s, serviceRecord(service, EObjClassifier_System));
        untilEnd(s, EObjClassifier_System);
        sendFrame(s, serviceRecord(service, EObjClassifier_Standard));
        EXPECT_TRUE(waitUntil([&] {
            ServiceEntry* e = entryOf(service);
            const bool done = e && e->m_bSynchronized.load() && frame->getState() == MU_STARTED;
            if (e) release(e);
            return done;
        }));
    }
};

struct RealService {
    ServiceAPI* api = nullptr;
    ObjList* own = nullptr;
    std::atomic<int> connected{0};
    ~RealService() {
        if (!api) return;
        if (own) api->releaseObjList(own);
        ServiceAPIFactory::destroyInstance(api);
    }
};

// Services that log on while the MainUnit synchronises with another MainUnit wait for their turn
// and are all taken once it is free: none is refused and asks again seconds later.
TEST_F(SyncTurns, ServicesThatAskWhileTheMainUnitSynchronisesWithAnotherAreAllTaken) {
    startFrame();
    LogCapture log(KessTools::ELogLevel_INFO);
    // Each service first finds the MainUnit on its own: a store of the process learns the types it
    // meets then, and several stores of one process must not do that at the same moment.
    constexpr int kServices = 4;
    std::vector<std::unique_ptr<RealService>> services;
    for (int i = 0; i < kServices; ++i) {
        auto s = std::make_unique<RealService>();
        s->api = ServiceAPIFactory::getInstance();
        s->api->setConfig(localServiceConfig(m_Dir / ("svc" + std::to_string(i)), localPort()));
        s->api->addOnConnected([](void* c, ServiceAPI*) { ++static_cast<RealService*>(c)->connected; }, s.get());
        ASSERT_EQ(0, s->api->initialise(s->own, conf.getSystemID(), L"svc", testId(0x70 + i)));
        auto& fw = *static_cast<ServiceFramework*>(s->api);
        ASSERT_TRUE(waitFor([&] { return fw.getServiceState() == EServiceState_MAINUNITAVAILABLE; }, HANG_GUARD_MS));
        services.push_back(std::move(s));
    }
    ASSERT_TRUE(waitUntil([&] { return frame->getState() == MU_STARTED; }));

    const Binary16 r = testId(0x90);
    KessTools::Socket& sr = addRemoteMainUnit(r);
    RequestMsg fromMU = mainUnitRequest(r, ESyncData_SystemObjects, 8);
    frame->onDDIMsg(&fromMU);
    ASSERT_EQ(0, answer(sr).errorCode);
    ASSERT_EQ(MU_SYNCHRONISING, frame->getState());
    for (const auto& s : services) {
        unsigned int requestId = 0;
        ASSERT_EQ(0, s->api->logOn(requestId));
    }
    // Every service, logged on, has asked for its objects while the MainUnit is busy, and waits.
    waitFor([&] { return frame->getSyncTurns().waitingCount() == kServices || log.contains("negative response"); },
            HANG_GUARD_MS);
    ASSERT_EQ(std::size_t{kServices}, frame->getSyncTurns().waitingCount());

    // The other MainUnit's phase, the frame's, and the end: the frame is free.
    PublishMsg systemEnd = endRecord(EDDIEndpointType_MainUnit, r, EObjClassifier_System);
    frame->onDDIMsg(&systemEnd);
    untilEnd(sr, EObjClassifier_System);
    PublishMsg lastEnd = endRecord(EDDIEndpointType_MainUnit, r, EObjClassifier_Standard);
    frame->onDDIMsg(&lastEnd);

    EXPECT_TRUE(waitFor(
        [&] {
            for (const auto& s : services)
                if (s->connected.load() != 1) return false;
            return true;
        },
        HANG_GUARD_MS));
    EXPECT_EQ(0u, log.count("negative response to sync request received"));
}

// A peer that asks for a synchronisation and then says nothing more, its link kept open, holds the
// MainUnit no longer than its link's request time-out: the synchronisation is ended with a WARN
// naming the peer, and the service that waited meanwhile is served and synchronised.
TEST_F(SyncTurns, ASynchronisationThatStandsStillIsEndedAndTheNextRequestServed) {
    conf.InternalCommunication.ReqTimeout = 1000;
    conf.ExternalCommunication.ReqTimeout = 1000;
    startFrame();
    const Binary16 silentService = testId(0x61), silentMainUnit = testId(0x90), next = testId(0x62);
    KessTools::Socket& sx = connectService(silentService, false);
    KessTools::Socket& sr = addRemoteMainUnit(silentMainUnit);
    KessTools::Socket& sy = connectService(next);
    for (KessTools::Socket* s : {&sx, &sy}) drain(*s);
    const struct {
        const char* name;
        bool mainUnit;
        Binary16 peer;
    } cases[] = {{"service, not logged on", false, silentService}, {"MainUnit", true, silentMainUnit}};
    std::uint32_t reqId = 20;
    for (const auto& c : cases) {
        LogCapture log;
        if (c.mainUnit) {
            RequestMsg request = mainUnitRequest(c.peer, ESyncData_All, ++reqId);
            frame->onDDIMsg(&request);
            EXPECT_EQ(0, answer(sr).errorCode) << c.name;
        } else {
            sendFrame(sx, syncRequest(c.peer, ESyncData_SystemObjects, ++reqId));
            EXPECT_EQ(0, answer(sx).errorCode) << c.name;
        }
        sendFrame(sy, syncRequest(next, ESyncData_SystemObjects, ++reqId));
        const SyncFrame turn = answer(sy);
        ASSERT_EQ(EDDIMsgType_Response, turn.kind) << c.name;
        ASSERT_EQ(0, turn.errorCode) << c.name;
        EXPECT_EQ(1u, log.count(std::string("synchronisation with ") + (c.mainUnit ? "MainUnit " : "Service ") +
                                    idText(c.peer),
                                KessTools::ELogLevel_WARN))
            << c.name;
        ServiceEntry* served = entryOf(next);
        const bool serving = sync().isSyncingWithService(served);
        release(served);
        ASSERT_TRUE(serving) << c.name;
        finishServiceSync(sy, next);
    }
}

// A request of the MainUnit whose synchronisation ended with its link is answered late, and times
// out; neither touches the synchronisation running by then.
TEST_F(SyncTurns, AnswerAndTimeOutOfAnEndedSynchronisationsRequestLeaveTheNextOneAlone) {
    conf.ExternalCommunication.ReqTimeout = 300;
    startFrame();
    const Binary16 r = testId(0x90), x = testId(0x61);
    KessTools::Socket& sx = connectService(x);
    drain(sx);
    KessTools::Socket& sr = addRemoteMainUnit(r);
    MUEntry* remote = frame->getDDI()->getMU(r);
    ASSERT_NE(nullptr, remote);
    ASSERT_TRUE(frame->startSynchronisation(remote, conf.getSystemID()));
    frame->getDDI()->releaseMU(remote);
    SyncFrame sent = nextSync(sr);
    while (sent.kind != EDDIMsgType_Request && sent.kind != 0) sent = nextSync(sr);
    ASSERT_EQ(EDDIMsgType_Request, sent.kind);
    // The link goes before the answer came.
    MainUnitMsg lost;
    lost.setSystemID(conf.getSystemID());
    lost.setConnState(EMUConnState_Disconnected);
    lost.setMainUnitID(r);
    frame->onDDIMsg(&lost);
    ASSERT_EQ(MU_STARTED, frame->getState());

    LogCapture log;
    sendFrame(sx, syncRequest(x, ESyncData_SystemObjects, 5));
    ASSERT_EQ(0, answer(sx).errorCode);
    auto serviceSyncRuns = [&] {
        ServiceEntry* entry = entryOf(x);
        const bool running = sync().isSyncingWithService(entry);
        release(entry);
        return running && frame->getState() == MU_SYNCHRONISING;
    };
    RequestMsg request(sent.bytes.data(), static_cast<std::uint32_t>(sent.bytes.size()));
    ResponseMsg late;
    SyncResponse(SyncRequest(request.getReqID(), 0, ESyncData_All), 0).write(late);
    late.setSystemID(conf.getSystemID());
    late.setSender(EDDIEndpointType_MainUnit, r);
    late.setResponder(EDDIEndpointType_MainUnit, r);
    late.setReceiver(EDDIEndpointType_MainUnit, muId());
    late.setRequester(EDDIEndpointType_MainUnit, muId());
    late.setReqID(request.getReqID());
    frame->onDDIMsg(&late);
    ASSERT_TRUE(serviceSyncRuns());
    ASSERT_TRUE(waitUntil([&] { return log.contains("Request timeout event processed", KessTools::ELogLevel_WARN); }));
    ASSERT_TRUE(serviceSyncRuns());
    finishServiceSync(sx, x);
}

// The first message of a link from a MainUnit whose heartbeat has not been heard yet waits for that
// heartbeat instead of being refused: the link comes up when the heartbeat arrives, and the request
// sent right behind the first message is answered.
TEST_F(SyncTurns, FirstLinkWaitsForTheHeartbeatThatFollowsIt) {
    startFrame();
    // r opens the link and asks, as the greater MainUnitID does.
    unsigned char greatest[16];
    std::fill(std::begin(greatest), std::end(greatest), 0xFF);
    greatest[15] = 0xFE;
    const Binary16 r(greatest);
    ASSERT_GT(r.compare(muId()), 0);
    LogCapture log;
    TCPConnectorMUExt& link = *frame->getDDI()->getMainUnitLink();
    m_Sockets.emplace_back();
    KessTools::Socket& peer = m_Sockets.back();
    ASSERT_EQ(0, peer.init(KessTools::Socket::EType_TCP));
    ASSERT_EQ(0, peer.bind("127.0.0.3", 0));
    ASSERT_EQ(0, peer.connect("127.0.0.2", link.getListenPort()));
    MainUnitMsg hello;
    hello.setSystemID(conf.getSystemID());
    hello.setSender(EDDIEndpointType_MainUnit, r);
    hello.setReceiver(EDDIEndpointType_MainUnit, muId());
    hello.setConnState(EMUConnState_Connected);
    hello.setMainUnitID(r);
    ASSERT_EQ(0, peer.send(hello.getFrame(), hello.getFrameLength()));
    sendFrame(peer, mainUnitRequest(r, ESyncData_SystemObjects, 9));
    ASSERT_TRUE(waitFor([&] { return link.awaitingHeartbeat() == 1; }));
    ASSERT_NO_FATAL_FAILURE(sendHeartbeat("127.0.0.3", conf.ExternalCommunication.BroadcastPort, r, conf.getSystemID()));

    const SyncFrame turn = answer(peer);
    ASSERT_EQ(EDDIMsgType_Response, turn.kind);
    EXPECT_EQ(0, turn.errorCode);
    MUEntry* entry = frame->getDDI()->getMU(r);
    ASSERT_NE(nullptr, entry);
    EXPECT_TRUE(entry->m_bConnected.load());
    frame->getDDI()->releaseMU(entry);
    EXPECT_FALSE(log.contains("] refused, ", KessTools::ELogLevel_WARN));
    EXPECT_EQ(0u, link.awaitingHeartbeat());
}

}  // namespace
