#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "LinkFixture.h"
#include "RecordingOwner.h"
#include "ddi/DualThreadQueue.h"
#include "ddi/ReqQueue.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/GenericResponse.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/NumberedId.h"

using namespace KessVaro;
using KessTools::Socket;
using KessTypes::Binary16;
using namespace KessVaroTest;

namespace {

IntCommunicationConf fastConf(std::uint16_t port) {
    IntCommunicationConf conf;
    conf.Port = port;
    conf.MsgQueueSize = 64;
    conf.ReqTimeout = 5000;
    conf.HeartbeatInterval = 100;
    conf.HeartbeatConsumerTime = 400;
    return conf;
}

struct Service {
    RecordingOwner owner;
    TCPConnectorService connector;
    Service(std::uint16_t port, const Binary16& serviceId, const Binary16& systemId = Binary16()) {
        EXPECT_EQ(0, connector.init(fastConf(port), systemId, serviceId, &owner));
        EXPECT_EQ(0, connector.start());
    }
    bool accepted() { return connector.localMU().m_MainUnitID == id(1); }
};

class LocalLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, mu.init(fastConf(0), &muOwner));
        ASSERT_EQ(0, mu.start());
        port = mu.link().getListenPort();
    }
    // A raw client registered as the given service.
    void rawRegister(Socket& s, const Binary16& serviceId, const Binary16& systemId = Binary16()) {
        ASSERT_EQ(0, s.init(Socket::EType_TCP));
        ASSERT_EQ(0, s.connect(Socket::LOCALHOST, port));
        ServiceMsg hello;
        hello.setSystemID(systemId);
        hello.setSender(EDDIEndpointType_Service, serviceId);
        hello.setReceiver(EDDIEndpointType_MainUnit, Binary16::EMPTY);
        hello.setConnState(EServiceConnState_Connected);
        hello.setServiceID(serviceId);
        ASSERT_EQ(0, sendRaw(s, hello));
        // What another thread sends to every entry may come first.
        std::vector<std::uint8_t> answer;
        do answer = readFrame(s);
        while (!answer.empty() && answer[26] != EDDIMsgType_MainUnit);
        ASSERT_EQ(82u, answer.size());
        ASSERT_EQ(EMUConnState_Connected, answer[65]);
    }

    RecordingOwner muOwner;
    MainUnitSide mu{id(1), Binary16()};
    std::uint16_t port = 0;
};

// A stand-in MainUnit's listening socket on loopback.
void listenOnLoopback(Socket& listener) {
    ASSERT_EQ(0, listener.init(Socket::EType_TCP));
    ASSERT_EQ(0, listener.bind(Socket::LOCALHOST, 0));
    ASSERT_EQ(0, listener.listen(1));
}

// The MainUnit's acceptance of a service.
MainUnitMsg welcomeFor(const Binary16& serviceId) {
    MainUnitMsg welcome;
    welcome.setSender(EDDIEndpointType_MainUnit, id(1));
    welcome.setReceiver(EDDIEndpointType_Service, serviceId);
    welcome.setConnState(EMUConnState_Connected);
    welcome.setMainUnitID(id(1));
    return welcome;
}

TEST(ServiceConnector, AnnouncesItselfAndSendsHeartbeatsOnlyOnceAccepted) {
    Socket listener, link;
    listenOnLoopback(listener);
    LogCapture log;
    Service svc(listener.getLocalPort(), id(7));
    ASSERT_EQ(0, listener.accept(link));

    auto hello = readFrame(link);
    ASSERT_EQ(98u, hello.size());
    const std::uint8_t head[] = {0x62, 0, 0, 0, 6, 0};
    EXPECT_EQ(0, std::memcmp(head, hello.data(), sizeof head));
    EXPECT_EQ(EDDIMsgType_Service, hello[26]);
    EXPECT_EQ(EDDIEndpointType_Service, hello[27]);
    EXPECT_EQ(id(7), Binary16(hello.data() + 28));
    EXPECT_EQ(EDDIEndpointType_MainUnit, hello[44]);
    EXPECT_TRUE(Binary16(hello.data() + 45).isEmpty());
    EXPECT_EQ(EServiceConnState_Connected, hello[65]);
    EXPECT_TRUE(readFrame(link, 350).empty());  // no heartbeat before the MainUnit has answered

    const MainUnitMsg welcome = welcomeFor(id(7));
    ASSERT_EQ(0, sendRaw(link, welcome));
    auto hb = readFrame(link);
    ASSERT_EQ(183u, hb.size());
    EXPECT_EQ(EDDIMsgType_Heartbeat, hb[26]);
    EXPECT_EQ(EDDIEndpointType_MainUnit, hb[44]);
    EXPECT_EQ(id(1), Binary16(hb.data() + 45));
    ASSERT_TRUE(svc.owner.waitFor(1));
    EXPECT_EQ(EMUConnState_Connected, svc.owner.calls()[0].connState);

    // A MainUnit that falls silent right after accepting, before its first heartbeat, is noticed as
    // well; its first heartbeat clears the time-out.
    HeartbeatMsg muHB;
    muHB.setSender(EDDIEndpointType_MainUnit, id(1));
    ASSERT_TRUE(eventually([&] { return svc.connector.localMU().m_bTimedOut.load(); }));
    ASSERT_EQ(0, sendRaw(link, muHB));
    ASSERT_TRUE(eventually([&] { return !svc.connector.localMU().m_bTimedOut.load(); }));
    log.clear();

    // One heartbeat, then silence from the MainUnit: noticed after the consumer time, cleared by the
    // next. The MainUnit's other service stays connected throughout, marked while the time-out lasts.
    ServiceEntry* other = svc.connector.localMU().addService(id(8));
    other->setConnected();
    ASSERT_EQ(0, sendRaw(link, muHB));
    ASSERT_TRUE(eventually([&] { return svc.connector.localMU().m_bTimedOut.load(); }));
    EXPECT_TRUE(log.contains("No more HBs of local MU received", KessTools::ELogLevel_INFO));
    EXPECT_TRUE(log.contains("No more HBs and also no data from local MU received", KessTools::ELogLevel_WARN));
    EXPECT_TRUE(other->m_bConnected);
    EXPECT_TRUE(other->m_bHeartbeatTimedOut);
    ASSERT_EQ(0, sendRaw(link, muHB));
    EXPECT_TRUE(eventually([&] { return !svc.connector.localMU().m_bTimedOut.load(); }));
    EXPECT_TRUE(svc.connector.localMU().m_bConnected);
    EXPECT_TRUE(other->m_bConnected);
    EXPECT_FALSE(other->m_bHeartbeatTimedOut);
    svc.connector.localMU().releaseService(other);

    // The MainUnit goes away: reported to the owner, and the service connects again after its pause.
    const auto lost = std::chrono::steady_clock::now();
    link.shutdown();
    link.close();
    ASSERT_TRUE(svc.owner.waitFor(2));
    EXPECT_EQ("mainunit", svc.owner.calls()[1].kind);
    EXPECT_EQ(EMUConnState_Disconnected, svc.owner.calls()[1].connState);
    pollfd pfd{listener.getHandle(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&pfd, 1, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - lost, std::chrono::milliseconds(1400));
    ASSERT_EQ(0, listener.accept(link));
    EXPECT_EQ(98u, readFrame(link).size());

    // A refusal before any acceptance closes the link with the reserved-ID text.
    MainUnitMsg refusal(welcome);
    refusal.setConnState(EMUConnState_Disconnected);
    ASSERT_EQ(0, sendRaw(link, refusal));
    EXPECT_TRUE(waitClosed(link));
    EXPECT_TRUE(log.contains("communication with local MainUnit not possible, Service ID already reserved",
                             KessTools::ELogLevel_ERROR));
    svc.connector.deinit();
    link.close();
    listener.close();
}

TEST(ServiceConnector, ASendToAMainUnitThatNeverReadsEndsAfterTheConsumerTimeAsALostLink) {
    Socket listener, link;
    listenOnLoopback(listener);
    LogCapture log;
    Service svc(listener.getLocalPort(), id(8));
    ASSERT_EQ(0, listener.accept(link));
    ASSERT_EQ(98u, readFrame(link).size());
    const MainUnitMsg welcome = welcomeFor(id(8));
    ASSERT_EQ(0, sendRaw(link, welcome));
    ASSERT_TRUE(svc.owner.waitFor(1));
    // From here on nothing is read from `link`: the sends fill it, then one waits for room.

    PublishMsg p(4000);
    p.setReceiver(EDDIEndpointType_MainUnit, id(1));
    std::int32_t rc = 0;
    for (int n = 0; n < 100000 && rc == 0; ++n) rc = svc.connector.send(&p);
    EXPECT_NE(0, rc);
    EXPECT_TRUE(log.contains("took longer than 400 ms, connection closed", KessTools::ELogLevel_WARN));
    ASSERT_TRUE(svc.owner.waitFor(2));
    EXPECT_EQ("mainunit", svc.owner.calls()[1].kind);
    EXPECT_EQ(EMUConnState_Disconnected, svc.owner.calls()[1].connState);
    svc.connector.deinit();
    link.close();
    listener.close();
}

// A connection made again after the MainUnit went starts without the heartbeat time of the one
// before, which is older than the consumer time by then (the service waits 1.5 s before it connects
// again): the new connection does not count as timed out before the MainUnit could send one.
TEST(ServiceConnector, AConnectionMadeAgainIsNotTakenForTimedOutByTheHeartbeatsOfTheOneBefore) {
    Socket listener, link;
    listenOnLoopback(listener);
    IntCommunicationConf conf = fastConf(listener.getLocalPort());
    conf.HeartbeatConsumerTime = 1000;
    RecordingOwner owner;
    TCPConnectorService connector;
    ASSERT_EQ(0, connector.init(conf, Binary16(), id(9), &owner));
    ASSERT_EQ(0, connector.start());
    ASSERT_EQ(0, listener.accept(link));
    ASSERT_EQ(98u, readFrame(link).size());
    const MainUnitMsg welcome = welcomeFor(id(9));
    ASSERT_EQ(0, sendRaw(link, welcome));
    HeartbeatMsg muHB;
    muHB.setSender(EDDIEndpointType_MainUnit, id(1));
    ASSERT_EQ(0, sendRaw(link, muHB));
    ASSERT_TRUE(eventually([&] { return connector.localMU().m_nTimeLastHB.load() != 0; }));
    link.shutdown();
    link.close();
    ASSERT_TRUE(owner.waitFor(2));

    pollfd pfd{listener.getHandle(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&pfd, 1, 5000));
    ASSERT_EQ(0, listener.accept(link));
    ASSERT_EQ(98u, readFrame(link).size());
    ASSERT_EQ(0, sendRaw(link, welcome));
    // Two of the service's own heartbeats: its timer has looked at the MainUnit's at least once since.
    for (int n = 0; n < 2;) {
        auto frame = readFrame(link);
        ASSERT_FALSE(frame.empty());
        n += frame[26] == EDDIMsgType_Heartbeat;
    }
    EXPECT_FALSE(connector.localMU().m_bTimedOut);
    EXPECT_TRUE(connector.localMU().m_bConnected);
    connector.deinit();
    link.close();
    listener.close();
}

TEST_F(LocalLink, ServicesRegisterTalkThroughTheMainUnitAndAreReportedLost) {
    LogCapture log;
    auto a = std::make_unique<Service>(port, id(11));
    Service b(port, id(12));
    ASSERT_TRUE(eventually([&] { return a->accepted() && b.accepted(); }));
    ASSERT_TRUE(muOwner.waitFor(2));
    for (const auto& call : muOwner.calls()) EXPECT_EQ("service", call.kind);

    // Until a service has logged on, nothing it sends goes to another service: its publication for
    // one is dropped, its request for one answered with the refusal (and, coming behind the
    // publication, tells that both have been dealt with).
    PublishMsg toB;
    toB.setSender(EDDIEndpointType_Service, id(11));
    toB.setPublisher(EDDIEndpointType_Service, id(11));
    ASSERT_EQ(1, toB.setConsumers({id(12)}, EDDIEndpointType_Service));
    ASSERT_EQ(0, a->connector.send(&toB));
    RequestMsg request;
    request.setRequester(EDDIEndpointType_Service, id(11));
    request.setResponder(EDDIEndpointType_Service, id(12));
    request.setSender(EDDIEndpointType_Service, id(11));
    std::uint32_t reqId;
    a->connector.getNextReqID(reqId);
    request.setReqID(reqId);
    ASSERT_EQ(0, a->connector.send(&request));
    ASSERT_TRUE(eventually([&] { return a->owner.count("response") == 1; }));
    EXPECT_EQ(2u, log.count("refused, the Service is not logged on", KessTools::ELogLevel_WARN));
    EXPECT_EQ(0u, b.owner.count("request"));
    EXPECT_EQ(0u, b.owner.count("publish"));

    // Logged on, it goes straight through, re-addressed by the MainUnit.
    ASSERT_NO_FATAL_FAILURE(mu.markLoggedOn(id(11)));
    a->connector.getNextReqID(reqId);
    request.setReqID(reqId);
    ASSERT_EQ(0, a->connector.send(&request));
    ASSERT_TRUE(eventually([&] { return b.owner.count("request") == 1; }));
    ResponseMsg response;
    response.setResponder(EDDIEndpointType_Service, id(12));
    response.setRequester(EDDIEndpointType_Service, id(11));
    response.setSender(EDDIEndpointType_Service, id(12));
    response.setReqID(reqId);
    ASSERT_EQ(0, b.connector.send(&response));
    ASSERT_TRUE(eventually([&] { return a->owner.count("response") == 2; }));
    for (const auto& call : a->owner.calls()) {
        if (call.kind == "response") {
            EXPECT_FALSE(call.timedOut);
        }
    }
    EXPECT_EQ(0u, a->connector.getReqQueue()->getPendingCount());
    EXPECT_EQ(0u, muOwner.count("request"));
    EXPECT_EQ(0u, muOwner.count("response"));

    // A second connection under a ServiceID in use is refused.
    Service twin(port, id(11));
    ASSERT_TRUE(eventually([&] { return twin.owner.count("mainunit") >= 1; }));
    EXPECT_EQ(EMUConnState_Disconnected, twin.owner.calls()[0].connState);
    EXPECT_TRUE(log.contains("communication with local MainUnit not possible, Service ID already reserved"));
    EXPECT_TRUE(log.contains("Discarding connection of new local Service " + KessTypes::Convert::toAString(id(11))));
    twin.connector.deinit();

    // Closing a connection reports the service once and keeps its entry.
    a.reset();
    ASSERT_TRUE(eventually([&] {
        for (const auto& c : muOwner.calls())
            if (c.kind == "service" && c.connState == EServiceConnState_Disconnected) return true;
        return false;
    }));
    ServiceEntry* entry = mu.ownMU().getService(id(11));
    ASSERT_NE(nullptr, entry);
    EXPECT_FALSE(entry->m_bConnected);
    mu.ownMU().releaseService(entry);
    b.connector.deinit();
    ASSERT_TRUE(eventually([&] {
        std::size_t lost = 0;
        for (const auto& c : muOwner.calls()) lost += c.kind == "service" && c.connState == EServiceConnState_Disconnected;
        return lost == 2;
    }));
    std::size_t lostA = 0;
    for (const auto& c : muOwner.calls())
        lostA += c.kind == "service" && c.connState == EServiceConnState_Disconnected && c.id == id(11);
    EXPECT_EQ(1u, lostA);
}

// A sender that found an entry connected may reach its connection after the service was lost and
// came back: the MainUnit's threads send to the entries of services while those register, anew or
// again. Each entry takes its connection whole before a sender can copy it.
TEST_F(LocalLink, ServicesRegisteringWhileEveryEntryIsSentToTakeTheirConnectionWhole) {
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        PublishMsg news;
        news.setSender(EDDIEndpointType_MainUnit, id(1));
        news.setPublisher(EDDIEndpointType_MainUnit, id(1));
        while (sending) {
            ServiceEntryList services;
            mu.ownMU().getServices(services);
            for (ServiceEntry* s : services) {
                news.setReceiver(EDDIEndpointType_Service, s->m_ServiceID);
                mu.send(&news, s->m_Socket);
            }
            mu.ownMU().releaseServices(services);
        }
    });
    // Also when an assertion ends the test early.
    const std::shared_ptr<void> stop(nullptr, [&](void*) {
        sending = false;
        sender.join();
    });
    for (int round = 0; round < 24; ++round) {
        const Binary16 serviceId = id(60 + round % 4);  // four new entries, then known ones coming back
        Socket s;
        ASSERT_NO_FATAL_FAILURE(rawRegister(s, serviceId));
        s.close();
        ASSERT_TRUE(eventually([&] {
            ServiceEntry* e = mu.ownMU().getService(serviceId);
            const bool lost = e && !e->m_bConnected;
            mu.ownMU().releaseService(e);
            return lost;
        }));
    }
}

TEST_F(LocalLink, FramesAreBoundedAndSpeakOnlyForTheirService) {
    LogCapture log;
    Socket raw;
    rawRegister(raw, id(21));
    ASSERT_TRUE(muOwner.waitFor(1));

    // Exactly the MTU is processed.
    PublishMsg biggest;
    biggest.setSender(EDDIEndpointType_Service, id(21));
    biggest.setPublisher(EDDIEndpointType_Service, id(21));
    ASSERT_TRUE(biggest.resizePayload(DDI_MSG_MTU - biggest.getPayloadBase(), false));
    ASSERT_EQ(DDI_MSG_MTU, biggest.getSize());
    ASSERT_EQ(0, sendRaw(raw, biggest));
    ASSERT_TRUE(eventually([&] { return muOwner.count("publish") == 1; }));

    // A publication naming another publisher is refused.
    PublishMsg forged;
    forged.setSender(EDDIEndpointType_Service, id(21));
    forged.setPublisher(EDDIEndpointType_Service, id(22));
    ASSERT_EQ(0, sendRaw(raw, forged));
    ASSERT_TRUE(eventually([&] { return log.contains("names another sender"); }));
    EXPECT_EQ(1u, muOwner.count("publish"));

    // One byte more is refused as soon as its length is read, and the connection goes.
    const std::uint32_t tooLong = DDI_MSG_MTU + 1;
    ASSERT_EQ(0, raw.send(&tooLong, 4));
    EXPECT_TRUE(waitClosed(raw));
    EXPECT_TRUE(log.contains("Communication error, message received from [127.0.0.1:" +
                                 std::to_string(raw.getLocalPort()) +
                                 "] with nSize=131073 is too long, DDI_MSG_MTU=131072",
                             KessTools::ELogLevel_FATAL));
    raw.close();
    ASSERT_TRUE(eventually([&] { return muOwner.count("service") == 2; }));

    // A service connector refuses to send a frame beyond the MTU without using up a number
    // (not started, so no heartbeat numbers interfere).
    RecordingOwner owner;
    TCPConnectorService idle;
    ASSERT_EQ(0, idle.init(fastConf(port), Binary16(), id(23), &owner));
    DDIMsg huge(EDDIMsgType_Publish, DDI_MSG_MTU);
    const std::uint32_t oneMore = DDI_MSG_MTU + 1;
    std::memcpy(huge.getFrame(), &oneMore, 4);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF05C1B), idle.send(&huge));
    EXPECT_EQ(0u, idle.m_SentStats.m_nMessages.load());
    EXPECT_EQ(0u, idle.m_SentStats.m_nPublications.load());
}

TEST(LocalLinkSystem, HeartbeatOfAnotherSystemShutsTheConnection) {
    RecordingOwner owner;
    MainUnitSide mu(id(1), id(500));
    ASSERT_EQ(0, mu.init(fastConf(0), &owner));
    ASSERT_EQ(0, mu.start());
    LogCapture log;
    Socket raw;
    ASSERT_EQ(0, raw.init(Socket::EType_TCP));
    ASSERT_EQ(0, raw.connect(Socket::LOCALHOST, mu.link().getListenPort()));
    ServiceMsg hello;
    hello.setSender(EDDIEndpointType_Service, id(31));
    hello.setConnState(EServiceConnState_Connected);
    hello.setServiceID(id(31));
    ASSERT_EQ(0, sendRaw(raw, hello));  // no SystemID: accepted
    ASSERT_EQ(82u, readFrame(raw).size());
    HeartbeatMsg hb;
    hb.setSystemID(id(501));
    hb.setSender(EDDIEndpointType_Service, id(31));
    ASSERT_EQ(0, sendRaw(raw, hb));
    EXPECT_TRUE(waitClosed(raw));
    EXPECT_TRUE(log.contains("shutdown connection to local Service [127.0.0.1:" + std::to_string(raw.getLocalPort()) +
                                 "] that  uses different SystemID=" + KessTypes::Convert::toAString(id(501)),
                             KessTools::ELogLevel_INFO));
    raw.close();
}

// Next frame on a raw service connection that is not a heartbeat of the MainUnit.
std::vector<std::uint8_t> readNonHeartbeat(Socket& s) {
    for (;;) {
        std::vector<std::uint8_t> frame = readFrame(s);
        if (frame.size() <= 26 || frame[26] != EDDIMsgType_Heartbeat) return frame;
    }
}

// A request a raw service sends through the MainUnit's local link.
RequestMsg rawRequest(const Binary16& from, EDDIEndpointType responderType, const Binary16& responder,
                      std::uint32_t reqId) {
    RequestMsg request;
    request.setSender(EDDIEndpointType_Service, from);
    request.setReceiver(EDDIEndpointType_MainUnit, id(1));
    request.setRequester(EDDIEndpointType_Service, from);
    request.setResponder(responderType, responder);
    request.setReqID(reqId);
    return request;
}

TEST_F(LocalLink, RequestToAnotherServiceIsReaddressedByTheMainUnit) {
    Socket from, to;
    rawRegister(from, id(41));
    rawRegister(to, id(42));
    ASSERT_TRUE(muOwner.waitFor(2));
    ASSERT_NO_FATAL_FAILURE(mu.markLoggedOn(id(41)));
    RequestMsg request = rawRequest(id(41), EDDIEndpointType_Service, id(42), 77);
    ASSERT_EQ(0, sendRaw(from, request));

    auto frame = readNonHeartbeat(to);
    ASSERT_GE(frame.size(), 111u);
    RequestMsg got(frame.data(), static_cast<std::uint32_t>(frame.size()));
    EXPECT_EQ(EDDIMsgType_Request, got.getType());
    EXPECT_EQ(EDDIEndpointType_Service, got.getReceiverType());
    EXPECT_EQ(id(42), got.getReceiverID());
    EXPECT_EQ(EDDIEndpointType_MainUnit, got.getSenderType());
    EXPECT_EQ(id(1), got.getSenderID());
    EXPECT_EQ(id(41), got.getRequesterID());
    EXPECT_EQ(77u, got.getReqID());
    EXPECT_EQ(0u, muOwner.count("request"));
    from.close();
    to.close();
}

TEST_F(LocalLink, LengthBelowTheHeaderClosesTheConnection) {
    for (std::uint32_t length : {0u, 5u, 64u}) {
        LogCapture log;
        Socket raw;
        rawRegister(raw, id(50 + static_cast<int>(length)));
        ASSERT_EQ(0, raw.send(&length, 4));
        EXPECT_TRUE(waitClosed(raw)) << length;
        EXPECT_TRUE(log.contains("with nSize=" + std::to_string(length) + " is too short")) << length;
        raw.close();
    }
    // Nothing of them reached the MainUnit but their arrival and departure.
    ASSERT_TRUE(eventually([&] { return muOwner.count("service") == 6; }));
    EXPECT_EQ(6u, muOwner.calls().size());
}

TEST_F(LocalLink, ListensOnLoopbackOnlyAndRefusesConnectionsBeyondItsCapacity) {
    Socket elsewhere;
    ASSERT_EQ(0, elsewhere.init(Socket::EType_TCP));
    EXPECT_NE(0, elsewhere.connect("127.0.0.2", port));
    elsewhere.close();

    // Every connection registered: there is none to make room with.
    std::vector<std::unique_ptr<Socket>> held;
    for (std::size_t i = 0; i < TCPConnectorMUInt::MAX_CONNECTIONS; ++i) {
        held.push_back(std::make_unique<Socket>());
        rawRegister(*held.back(), id(1000 + static_cast<int>(i)));
    }

    Socket beyond;
    ASSERT_EQ(0, beyond.init(Socket::EType_TCP));
    ASSERT_EQ(0, beyond.connect(Socket::LOCALHOST, port));
    EXPECT_TRUE(waitClosed(beyond));
    beyond.close();

    // Room again once one goes, here with a reset: the failing socket is dropped and the loop goes on.
    LogCapture log;
    const std::string closed = "socket closed [127.0.0.1:" + std::to_string(held.back()->getLocalPort()) + "]";
    linger reset{1, 0};
    ASSERT_EQ(0, ::setsockopt(held.back()->getHandle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset));
    held.back()->close();
    held.pop_back();
    ASSERT_TRUE(eventually([&] { return log.contains(closed); }));
    Socket next;
    rawRegister(next, id(61));
    next.close();
    for (auto& s : held) s->close();
}

TEST_F(LocalLink, SilentConnectionsNeverShutOutAServiceAndAreClosedAfterTheConsumerTime) {
    LogCapture log;
    std::vector<std::unique_ptr<Socket>> silent;
    for (std::size_t i = 0; i < TCPConnectorMUInt::MAX_CONNECTIONS; ++i) {
        silent.push_back(std::make_unique<Socket>());
        ASSERT_EQ(0, silent.back()->init(Socket::EType_TCP));
        ASSERT_EQ(0, silent.back()->connect(Socket::LOCALHOST, port));
    }
    // A real service gets in at once: the oldest connection without a handshake makes room.
    Socket real;
    rawRegister(real, id(62));
    // The acceptance goes out just before the entry counts as connected.
    EXPECT_TRUE(eventually([&] { return mu.ownMU().isServiceConnected(id(62)); }));
    // The others go once the consumer time has passed without a handshake.
    for (auto& s : silent) EXPECT_TRUE(waitClosed(*s));
    EXPECT_TRUE(log.contains("no Service registered within 400 ms", KessTools::ELogLevel_WARN));
    EXPECT_TRUE(mu.ownMU().isServiceConnected(id(62)));
    for (auto& s : silent) s->close();
    real.close();
}

TEST_F(LocalLink, APeerThatNeverReadsHoldsUpNeitherHeartbeatsNorOtherServices) {
    Socket stalled;
    rawRegister(stalled, id(63));
    // From here on nothing is read from `stalled`.

    // A sender fills the connection and then waits for room, at most the consumer time.
    std::atomic<std::int32_t> floodResult{1};
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        PublishMsg p(4000);
        p.setReceiver(EDDIEndpointType_Service, id(63));
        for (;;) {
            ServiceEntry* entry = mu.ownMU().getService(id(63));
            if (!entry) break;
            const std::int32_t rc = mu.link().send(&p, entry->m_Socket, Binary16());
            mu.ownMU().releaseService(entry);
            if (rc != 0) {
                floodResult = rc;
                break;
            }
        }
        flooding = false;
    });
    // Meanwhile a second service registers and receives heartbeats.
    Socket other;
    rawRegister(other, id(64));
    // Counted only while the sender still waits on the stalled connection.
    int heartbeats = 0;
    while (flooding) {
        auto frame = readFrame(other, 1000);
        if (frame.empty()) break;
        if (flooding && frame.size() > 26 && frame[26] == EDDIMsgType_Heartbeat) ++heartbeats;
    }
    flood.join();
    EXPECT_GE(heartbeats, 2);
    EXPECT_EQ(KessVaro::Result::SOCKET_TIMED_OUT, floodResult.load());
    // The stalled connection counts as lost.
    ASSERT_TRUE(eventually([&] { return !mu.ownMU().isServiceConnected(id(63)); }));
    EXPECT_TRUE(mu.ownMU().isServiceConnected(id(64)));
    stalled.close();
    other.close();
}

TEST_F(LocalLink, ServicesThatDoNotComeBackAreRemovedSoChurnLeavesTheRegistryFlat) {
    // 5000 registrations with new identifiers in five rounds: each round's services leave after
    // the consumer time, so no round finds those of the round before.
    std::uint32_t most = 0;
    for (int round = 0; round < 5; ++round) {
        for (int n = 0; n < 1000; ++n) {
            Socket s;
            rawRegister(s, id(100000 + round * 1000 + n));
            s.close();
        }
        most = std::max(most, mu.ownMU().getServiceCount());
        ASSERT_TRUE(eventually([&] { return mu.ownMU().getServiceCount() == 0; })) << round;
    }
    EXPECT_LE(most, 1000u);
}

// However fast connections come and go with new identifiers, the registry keeps a bounded number:
// lost services make room before their consumer time is up.
TEST(LocalLinkBounds, ChurnWithinTheConsumerTimeStaysWithinTheBound) {
    RecordingOwner owner;
    MainUnitSide mu{id(1), Binary16()};
    IntCommunicationConf conf = fastConf(0);
    conf.HeartbeatConsumerTime = 600000;
    ASSERT_EQ(0, mu.init(conf, &owner));
    ASSERT_EQ(0, mu.start());
    const std::size_t churned = TCPConnectorMUInt::MAX_SERVICES + 50;
    LogCapture log;
    for (std::size_t n = 0; n < churned; ++n) {
        Socket s;
        ASSERT_EQ(0, s.init(Socket::EType_TCP));
        ASSERT_EQ(0, s.connect(Socket::LOCALHOST, mu.link().getListenPort()));
        const Binary16 service = id(200000 + static_cast<int>(n));
        ServiceMsg hello;
        hello.setSender(EDDIEndpointType_Service, service);
        hello.setReceiver(EDDIEndpointType_MainUnit, Binary16::EMPTY);
        hello.setConnState(EServiceConnState_Connected);
        hello.setServiceID(service);
        ASSERT_EQ(0, sendRaw(s, hello));
        ASSERT_EQ(82u, readFrame(s).size());
        s.close();
        // Lost before the next one comes, as a churning peer's connections are.
        ASSERT_TRUE(eventually([&] { return !mu.ownMU().isServiceConnected(service); })) << n;
        ASSERT_LE(mu.ownMU().getServiceCount(), TCPConnectorMUInt::MAX_SERVICES) << n;
    }
    EXPECT_TRUE(log.contains(" Services were registered", KessTools::ELogLevel_WARN));
}

// What a service sends is answered on the connection it came on, which may be gone by the time
// the MainUnit's thread answers, its entry removed too: the answer fails and reaches no later
// connection, for the registration and for a request alike.
TEST_F(LocalLink, AnAnswerOnAConnectionLostMeanwhileFailsAndReachesNoLaterOne) {
    // Shared with the handler, which the MainUnit may still call after the test body.
    struct Kept {
        std::mutex lock;
        std::vector<std::unique_ptr<DDIMsg>> messages;
    };
    const auto kept = std::make_shared<Kept>();
    muOwner.m_OnCall = [kept](DDIMsg* m) {
        if (m->getSenderID() != id(71) || !m->getSocket()) return;
        std::lock_guard<std::mutex> lock(kept->lock);
        if (m->getType() == EDDIMsgType_Service)
            kept->messages.push_back(std::make_unique<ServiceMsg>(*static_cast<ServiceMsg*>(m)));
        if (m->getType() == EDDIMsgType_Request)
            kept->messages.push_back(std::make_unique<RequestMsg>(*static_cast<RequestMsg*>(m)));
    };
    Socket gone;
    rawRegister(gone, id(71));
    RequestMsg asked = rawRequest(id(71), EDDIEndpointType_MainUnit, id(1), 5);
    ASSERT_EQ(0, sendRaw(gone, asked));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(kept->lock);
        return kept->messages.size() == 2;
    }));
    gone.close();
    // Lost, then removed after the consumer time.
    ASSERT_TRUE(eventually([&] {
        ServiceEntry* entry = mu.ownMU().getService(id(71));
        mu.ownMU().releaseService(entry);
        return entry == nullptr && muOwner.count("service") == 2;
    }));
    // Taken by the receive thread after it has dropped the lost connection.
    Socket later;
    rawRegister(later, id(72));

    std::lock_guard<std::mutex> lock(kept->lock);
    for (const auto& msg : kept->messages) {
        SCOPED_TRACE(int(msg->getType()));
        ResponseMsg answer;
        answer.setSender(EDDIEndpointType_MainUnit, id(1));
        answer.setReceiver(EDDIEndpointType_Service, id(71));
        answer.setRequester(EDDIEndpointType_Service, id(71));
        answer.setResponder(EDDIEndpointType_MainUnit, id(1));
        answer.setReqID(5);
        ASSERT_NE(nullptr, msg->getSocket());
        EXPECT_EQ(KessVaro::Result::NOT_INITIALISED_PLATFORM, mu.link().send(&answer, *msg->getSocket(), Binary16()));
    }
    // Until a publication sent to it now, only heartbeats reach the later connection.
    ServiceEntry* entry = mu.ownMU().getService(id(72));
    ASSERT_NE(nullptr, entry);
    PublishMsg marker(16);
    marker.setReceiver(EDDIEndpointType_Service, id(72));
    EXPECT_EQ(0, mu.link().send(&marker, entry->m_Socket, Binary16()));
    mu.ownMU().releaseService(entry);
    std::vector<std::uint8_t> frame;
    while (!(frame = readFrame(later)).empty() && frame[26] != EDDIMsgType_Publish)
        EXPECT_EQ(EDDIMsgType_Heartbeat, frame[26]);
    EXPECT_FALSE(frame.empty());
    later.close();
}

TEST_F(LocalLink, BufferedSendsFlushFirstAndSendOversizedFramesDirectly) {
    Socket raw;
    rawRegister(raw, id(70));
    ServiceEntry* entry = mu.ownMU().getService(id(70));
    ASSERT_NE(nullptr, entry);
    std::vector<std::uint8_t> storage(300);
    SendBuffer buffer{storage.data(), 300, 0};
    auto publication = [](std::uint32_t size) {
        PublishMsg p(size);
        p.setReceiver(EDDIEndpointType_Service, id(70));
        return p;
    };
    PublishMsg small = publication(200), medium = publication(150), big = publication(400);
    EXPECT_EQ(0, mu.link().sendBuffered(&small, entry->m_Socket, Binary16(), buffer));
    EXPECT_EQ(200, buffer.m_nFill);
    // No room for the next one: the buffered frame goes first.
    EXPECT_EQ(0, mu.link().sendBuffered(&medium, entry->m_Socket, Binary16(), buffer));
    EXPECT_EQ(150, buffer.m_nFill);
    EXPECT_EQ(200u, readNonHeartbeat(raw).size());
    // Larger than the whole buffer: written on its own rather than dropped.
    EXPECT_EQ(0, mu.link().sendBuffered(&big, entry->m_Socket, Binary16(), buffer));
    EXPECT_EQ(0, buffer.m_nFill);
    EXPECT_EQ(150u, readNonHeartbeat(raw).size());
    EXPECT_EQ(400u, readNonHeartbeat(raw).size());
    EXPECT_EQ(0, mu.link().flushSendBuffer(entry->m_Socket, buffer));
    mu.ownMU().releaseService(entry);
    raw.close();
}

// The kinds of the whole frames waiting on the connection, read without taking them.
std::vector<std::uint8_t> waitingKinds(Socket& s) {
    std::vector<std::uint8_t> buf(1 << 16), kinds;
    const ssize_t n = ::recv(s.getHandle(), buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
    for (ssize_t at = 0; n > 0 && at + 27 <= n;) {
        std::uint32_t len;
        std::memcpy(&len, buf.data() + at, 4);
        kinds.push_back(buf[static_cast<std::size_t>(at) + 26]);
        at += len;
    }
    return kinds;
}

// Whether a frame other than a heartbeat waits on the socket.
bool hasNonHeartbeat(Socket& s) {
    const auto kinds = waitingKinds(s);
    return std::any_of(kinds.begin(), kinds.end(), [](std::uint8_t k) { return k != EDDIMsgType_Heartbeat; });
}

// Whether a heartbeat follows frames of another kind on the connection (a heartbeat's send writes
// out what is held for its connection first).
bool writtenOutByHeartbeat(Socket& s) {
    const auto kinds = waitingKinds(s);
    const auto other = std::find_if(kinds.begin(), kinds.end(), [](std::uint8_t k) { return k != EDDIMsgType_Heartbeat; });
    return std::find(other, kinds.end(), EDDIMsgType_Heartbeat) != kinds.end();
}

class QuietLocalLink : public LocalLink {
protected:
    // Heartbeats rarely: each would write held frames out.
    void SetUp() override {
        IntCommunicationConf conf = fastConf(0);
        conf.MsgQueueSize = 256;
        conf.HeartbeatInterval = 600000;
        conf.HeartbeatConsumerTime = 600000;
        ASSERT_EQ(0, mu.init(conf, &muOwner));
        ASSERT_EQ(0, mu.start());
        port = mu.link().getListenPort();
    }
};

// The processing thread's publications to a service wait while further messages are queued and
// leave together once the queue runs empty, or after 128 messages; anything else the thread sends,
// on any connection, goes behind them. Frames and order are those of the sends.
TEST_F(QuietLocalLink, PublicationsWaitForQueuedMessagesAndLeaveTogetherInOrder) {
    struct Case {
        std::uint32_t queued;     // publications the service sends at once
        std::uint32_t answerAt;   // the handler of this one also sends a response (0: none)
        bool elsewhere;           // the response goes to another service
        std::uint32_t firstSeen;  // the first publication whose handler finds bytes on the connection
    } cases[] = {{6, 3, false, 3}, {6, 4, true, 4}, {134, 0, false, 129}, {1, 0, false, 1}};
    Socket raw, other;
    rawRegister(raw, id(80));
    rawRegister(other, id(81));
    ASSERT_TRUE(muOwner.waitFor(2));
    ServiceEntry* entry = mu.ownMU().getService(id(80));
    ServiceEntry* otherEntry = mu.ownMU().getService(id(81));
    ASSERT_NE(nullptr, entry);
    ASSERT_NE(nullptr, otherEntry);
    for (const Case& c : cases) {
        std::vector<std::vector<std::uint8_t>> sent;
        std::uint32_t firstSeen = 0;
        muOwner.m_OnCall = [&](DDIMsg* m) {
            if (m->getType() != EDDIMsgType_Publish) return;
            const std::uint32_t n = static_cast<PublishMsg*>(m)->getDataType();
            // Each but the last waits until the next is queued behind it.
            if (n < c.queued) eventually([&] { return mu.link().getRecvQueue()->getPendingCount() != 0; });
            PublishMsg reply(120 + n);
            reply.setReceiver(EDDIEndpointType_Service, id(80));
            reply.setDataType(static_cast<std::uint16_t>(n));
            mu.link().send(&reply, entry->m_Socket, Binary16());
            sent.emplace_back(reply.getFrame(), reply.getFrame() + reply.getSize());
            if (n == c.answerAt) {
                ResponseMsg answer;
                answer.setReceiver(EDDIEndpointType_Service, id(c.elsewhere ? 81 : 80));
                mu.link().send(&answer, (c.elsewhere ? otherEntry : entry)->m_Socket, Binary16());
                if (!c.elsewhere) sent.emplace_back(answer.getFrame(), answer.getFrame() + answer.getSize());
            }
            if (firstSeen == 0 && hasNonHeartbeat(raw)) firstSeen = n;
        };
        const std::size_t before = muOwner.count("publish");
        std::vector<std::uint8_t> burst;
        for (std::uint32_t n = 1; n <= c.queued; ++n) {
            PublishMsg p;
            p.setSender(EDDIEndpointType_Service, id(80));
            p.setPublisher(EDDIEndpointType_Service, id(80));
            p.setDataType(static_cast<std::uint16_t>(n));
            burst.insert(burst.end(), p.getFrame(), p.getFrame() + p.getSize());
        }
        const std::uint32_t heartbeats = mu.link().m_SentStats.m_nHeartbeats;
        ASSERT_EQ(0, raw.send(burst.data(), burst.size()));
        ASSERT_TRUE(eventually([&] { return muOwner.count("publish") == before + c.queued; })) << c.queued;
        // The heartbeat timer's first call (at start) may still come in between and write them out.
        if (mu.link().m_SentStats.m_nHeartbeats == heartbeats) {
            EXPECT_EQ(c.firstSeen, firstSeen) << c.queued;
        }
        for (const auto& frame : sent) EXPECT_EQ(frame, readNonHeartbeat(raw)) << c.queued;
        EXPECT_FALSE(hasNonHeartbeat(raw)) << c.queued;
        if (c.elsewhere) {
            EXPECT_EQ(std::size_t{EDDIMsgType_Response}, readNonHeartbeat(other).at(26));
        }
    }
    muOwner.m_OnCall = nullptr;
    mu.ownMU().releaseService(entry);
    mu.ownMU().releaseService(otherEntry);
    raw.close();
    other.close();
}

// The processing thread remembers the sending side of each descriptor: a service that went and
// one whose connection got the same descriptor number must not share it (frames held for the
// new one were then dropped with the old one).
TEST_F(QuietLocalLink, HeldPublicationsReachTheConnectionThatReusedADescriptor) {
    const auto lostCount = [&] {
        std::size_t lost = 0;
        for (const auto& c : muOwner.calls()) lost += c.kind == "service" && c.connState == EServiceConnState_Disconnected;
        return lost;
    };
    std::vector<int> handles;
    for (const unsigned char service : {80, 81}) {
        Socket raw;
        rawRegister(raw, id(service));
        ASSERT_TRUE(eventually([&] { return muOwner.count("service") == 2 * handles.size() + 1; }));
        ServiceEntry* entry = mu.ownMU().getService(id(service));
        ASSERT_NE(nullptr, entry);
        handles.push_back(entry->m_Socket.getHandle());
        std::vector<std::vector<std::uint8_t>> sent;
        muOwner.m_OnCall = [&](DDIMsg* m) {
            if (m->getType() != EDDIMsgType_Publish) return;
            const std::uint16_t n = static_cast<PublishMsg*>(m)->getDataType();
            // The first waits for the second behind it, so its publication is held.
            if (n == 1) eventually([&] { return mu.link().getRecvQueue()->getPendingCount() != 0; });
            PublishMsg reply(120 + n);
            reply.setReceiver(EDDIEndpointType_Service, id(service));
            reply.setDataType(n);
            mu.link().send(&reply, entry->m_Socket, Binary16());
            sent.emplace_back(reply.getFrame(), reply.getFrame() + reply.getSize());
        };
        const std::size_t before = muOwner.count("publish");
        std::vector<std::uint8_t> burst;
        for (std::uint16_t n = 1; n <= 2; ++n) {
            PublishMsg p;
            p.setSender(EDDIEndpointType_Service, id(service));
            p.setPublisher(EDDIEndpointType_Service, id(service));
            p.setDataType(n);
            burst.insert(burst.end(), p.getFrame(), p.getFrame() + p.getSize());
        }
        ASSERT_EQ(0, raw.send(burst.data(), burst.size()));
        ASSERT_TRUE(eventually([&] { return muOwner.count("publish") == before + 2; }));
        muOwner.m_OnCall = nullptr;
        for (const auto& frame : sent) EXPECT_EQ(frame, readNonHeartbeat(raw)) << int{service};
        mu.ownMU().releaseService(entry);
        raw.close();
        ASSERT_TRUE(eventually([&] { return lostCount() == handles.size(); }));
    }
    // Descriptors are reused lowest first; without reuse the case shows nothing.
    EXPECT_EQ(handles[0], handles[1]);
}

// Publications a thread sends in a run (a synchronisation's objects) wait and leave together: before
// any other send of the thread, after 64 of them, and at the end of the run; frames and order are
// those of the sends, and after the run a publication leaves at once.
TEST_F(QuietLocalLink, ARunOfPublicationsLeavesTogetherInOrder) {
    Socket raw;
    rawRegister(raw, id(82));
    ASSERT_TRUE(muOwner.waitFor(1));
    ServiceEntry* entry = mu.ownMU().getService(id(82));
    ASSERT_NE(nullptr, entry);
    std::vector<std::vector<std::uint8_t>> sent;
    auto send = [&](DDIMsg& m) {
        m.setReceiver(EDDIEndpointType_Service, id(82));
        EXPECT_EQ(0, mu.link().send(&m, entry->m_Socket, Binary16()));
        sent.emplace_back(m.getFrame(), m.getFrame() + m.getSize());
    };
    auto publish = [&](std::uint16_t n) {
        PublishMsg p(100 + n);
        p.setDataType(n);
        send(p);
    };
    // Nothing left yet, unless the heartbeat timer's first call, late on a loaded machine, wrote the
    // held frames out ahead of its heartbeat (it counts the heartbeat before it waits for the link).
    auto expectHeld = [&] { EXPECT_FALSE(hasNonHeartbeat(raw) && !writtenOutByHeartbeat(raw)) << sent.size(); };
    auto expectSent = [&] {
        for (const auto& frame : sent) EXPECT_EQ(frame, readNonHeartbeat(raw));
        sent.clear();
        EXPECT_FALSE(hasNonHeartbeat(raw));
    };
    mu.link().beginSendRun();
    for (std::uint16_t n = 1; n <= 3; ++n) publish(n);
    expectHeld();
    ResponseMsg answer;
    send(answer);
    expectSent();
    for (std::uint16_t n = 1; n <= 63; ++n) publish(n);
    expectHeld();
    publish(64);
    expectSent();
    publish(65);
    expectHeld();
    EXPECT_EQ(0, mu.link().endSendRun());
    expectSent();
    publish(66);
    expectSent();
    mu.ownMU().releaseService(entry);
    raw.close();
}

TEST(LocalLinkSystem, ForeignRequestWithoutMainUnitLinkIsAnswered) {
    RecordingOwner owner;
    MainUnitSide mu(id(1), id(500));
    ASSERT_EQ(0, mu.init(fastConf(0), &owner));
    ASSERT_EQ(0, mu.start());
    LogCapture log;
    auto connect = [&](Socket& s) {
        ASSERT_EQ(0, s.init(Socket::EType_TCP));
        ASSERT_EQ(0, s.connect(Socket::LOCALHOST, mu.link().getListenPort()));
    };
    RequestMsg request;
    request.setSystemID(id(600));
    request.setSender(EDDIEndpointType_Service, id(81));
    request.setRequester(EDDIEndpointType_Service, id(81));
    request.setResponder(EDDIEndpointType_MainUnit, id(90));
    request.setDataType(ECustomMsgDataType_NodeInfoRequest);
    request.setReqID(12);
    request.setWaitID(4);

    // From a connection no service is registered on: dropped, not answered.
    Socket stranger;
    connect(stranger);
    ASSERT_EQ(0, sendRaw(stranger, request));
    ASSERT_TRUE(eventually([&] { return log.contains("message received from local Service that is not registered"); }));

    Socket raw;
    connect(raw);
    ServiceMsg hello;
    hello.setSystemID(id(500));
    hello.setSender(EDDIEndpointType_Service, id(81));
    hello.setConnState(EServiceConnState_Connected);
    hello.setServiceID(id(81));
    ASSERT_EQ(0, sendRaw(raw, hello));
    ASSERT_EQ(82u, readFrame(raw).size());
    ASSERT_EQ(0, sendRaw(raw, request));
    auto frame = readNonHeartbeat(raw);
    ASSERT_GE(frame.size(), 111u);
    ResponseMsg answer(frame.data(), static_cast<std::uint32_t>(frame.size()));
    EXPECT_EQ(EDDIMsgType_Response, answer.getType());
    EXPECT_EQ(id(500), answer.getSystemID());
    EXPECT_EQ(id(1), answer.getSenderID());
    EXPECT_EQ(id(81), answer.getReceiverID());
    EXPECT_EQ(id(90), answer.getResponderID());
    EXPECT_EQ(id(81), answer.getRequesterID());
    EXPECT_EQ(12u, answer.getReqID());
    EXPECT_EQ(4u, answer.getWaitID());
    GenericResponse payload;
    ASSERT_TRUE(payload.read(answer));
    EXPECT_EQ(ECustomMsgDataType_NodeInfoRequest, payload.m_ResponseType);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C31), payload.m_ErrorCode);
    EXPECT_TRUE(log.contains("belongs to foreign System " + KessTypes::Convert::toAString(id(600)) +
                                 ", external DDI is not enabled, Error code: -1037263",
                             KessTools::ELogLevel_ERROR));
    // No answer reached the stranger; a connection that registers nothing is closed after the
    // consumer time, which a slow run may already have reached.
    EXPECT_TRUE(!readable(stranger) || readFrame(stranger).empty());
    EXPECT_EQ(0u, owner.count("request"));
    stranger.close();
    raw.close();
}

}  // namespace
