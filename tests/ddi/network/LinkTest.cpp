#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/NodeInfo.h"
#include "KessVaro/Results.h"
#include "NetworkFixture.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/TCPConnectorMUInt.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

using KessTools::Socket;
using KessTypes::Binary16;
using namespace KessVaro;
using namespace KessVaroTest;

namespace {

const Binary16 LINK_SYSTEM = testId(0x30, 0x02);

bool connected(MainUnitNode& from, const Binary16& to) { return from.frame.has(EDDIMsgType_MainUnit, 1, to); }

// A raw MainUnit peer at host connected to a's link, B's heartbeat heard from there first.
void connectRawPeer(Socket& peer, MainUnitNode& a, const std::string& host = "127.0.0.5",
                    const Binary16& id = B_ID) {
    ASSERT_NO_FATAL_FAILURE(sendHeartbeat(host, a.link().getSettings().BroadcastPort, id, LINK_SYSTEM));
    ASSERT_TRUE(waitFor([&] { return heardFrom(a.link(), host, id); }));
    ASSERT_EQ(0, peer.init(Socket::EType_TCP));
    ASSERT_EQ(0, peer.bind(host, 0));
    ASSERT_EQ(0, peer.connect("127.0.0.2", a.link().getListenPort()));
}

// The raw peer announces itself as that MainUnit to A.
void announce(Socket& peer, const Binary16& id) {
    MainUnitMsg hello;
    hello.setSystemID(LINK_SYSTEM);
    hello.setSender(EDDIEndpointType_MainUnit, id);
    hello.setReceiver(EDDIEndpointType_MainUnit, A_ID);
    hello.setConnState(1);
    hello.setMainUnitID(id);
    ASSERT_EQ(0, peer.send(hello.getFrame(), hello.getFrameLength()));
}

void announceB(Socket& peer) { announce(peer, B_ID); }

// A raw peer linked to A as MainUnit B, once A counts B as connected.
void linkB(Socket& peer, MainUnitNode& a) {
    connectRawPeer(peer, a);
    announceB(peer);
    ASSERT_TRUE(waitFor([&] { return a.mu.isMUConnected(B_ID); }));
}

}  // namespace

class TwoMainUnits : public ::testing::Test {
protected:
    void SetUp() override {
        std::uint16_t port = freeUdpPort();
        a = std::make_unique<MainUnitNode>(A_ID, LINK_SYSTEM, networkSettings("127.0.0.2", port));
        b = std::make_unique<MainUnitNode>(B_ID, LINK_SYSTEM, networkSettings("127.0.0.3", port));
        ASSERT_EQ(0, a->rc);
        ASSERT_EQ(0, b->rc);
        ASSERT_EQ(0, a->mu.start());
        ASSERT_EQ(0, b->mu.start());
        ASSERT_TRUE(waitFor([&] { return connected(*a, B_ID) && connected(*b, A_ID); }));
    }
    void TearDown() override {
        b.reset();
        a.reset();
    }
    std::unique_ptr<MainUnitNode> a;
    std::unique_ptr<MainUnitNode> b;
};

TEST_F(TwoMainUnits, GreaterIDOpensTheLinkAndRequestIsAnswered) {
    MUEntry* bAtA = a->mu.getMU(B_ID);
    MUEntry* aAtB = b->mu.getMU(A_ID);
    ASSERT_NE(bAtA, nullptr);
    ASSERT_NE(aAtB, nullptr);
    EXPECT_TRUE(bAtA->m_bServer.load());  // A opened the link: B is its server
    EXPECT_FALSE(aAtB->m_bServer.load());
    EXPECT_TRUE(bAtA->m_bConnected.load());
    EXPECT_TRUE(aAtB->m_bConnected.load());
    EXPECT_EQ(Socket::getInetAddress(aAtB->m_Socket.getPeerAddress()), "127.0.0.2");
    a->mu.releaseMU(bAtA);
    b->mu.releaseMU(aAtB);

    b->frame.answerWith(&b->mu);
    RequestMsg request;
    request.setRequester(EDDIEndpointType_MainUnit, A_ID);
    request.setResponder(EDDIEndpointType_MainUnit, B_ID);
    request.setSender(EDDIEndpointType_MainUnit, A_ID);
    request.setReceiver(EDDIEndpointType_MainUnit, B_ID);
    request.setReqID(42);
    ASSERT_EQ(0, a->mu.send(&request));
    ASSERT_TRUE(waitFor([&] {
        for (const auto& e : a->frame.events())
            if (e.type == EDDIMsgType_Response && e.reqId == 42) return !e.timedOut;
        return false;
    }));
}

TEST_F(TwoMainUnits, PublicationReachesServicesBeforeTheFrame) {
    const Binary16 s1 = testId(0x71), s2 = testId(0x72);
    Socket svc1, svc2;
    std::uint16_t localPort = b->mu.getLocalLink()->getListenPort();
    registerService(svc1, localPort, s1, LINK_SYSTEM);
    registerService(svc2, localPort, s2, LINK_SYSTEM);
    ASSERT_TRUE(waitFor([&] { return b->mu.isServiceConnected(s1) && b->mu.isServiceConnected(s2); }));

    std::atomic<int> servedFirst{-1};
    b->frame.onPublish([&] { servedFirst = readable(svc1) && readable(svc2) ? 1 : 0; });
    PublishMsg pub;
    pub.setPublisher(EDDIEndpointType_MainUnit, A_ID);
    pub.setConsumers({s1, s2, B_ID}, EDDIEndpointType_Service);
    pub.setSender(EDDIEndpointType_MainUnit, A_ID);
    pub.setReceiver(EDDIEndpointType_MainUnit, B_ID);
    ASSERT_EQ(0, a->mu.send(&pub));

    ASSERT_TRUE(waitFor([&] { return servedFirst.load() != -1; }));
    EXPECT_EQ(servedFirst.load(), 1);
    for (Socket* s : {&svc1, &svc2}) {
        std::vector<std::uint8_t> frame = readFrame(*s);
        ASSERT_GE(frame.size(), 88u);
        EXPECT_EQ(frame[26], EDDIMsgType_Publish);
        EXPECT_EQ(frame[44], EDDIEndpointType_Service);
        EXPECT_EQ(Binary16(frame.data() + 28), B_ID);  // passed on in the name of the receiving MainUnit
    }
    svc1.close();
    svc2.close();
}

TEST_F(TwoMainUnits, RequestForUnregisteredServiceIsRefused) {
    LogCapture log;
    RequestMsg request;
    request.setRequester(EDDIEndpointType_MainUnit, A_ID);
    request.setResponder(EDDIEndpointType_Service, testId(0x79));
    request.setSender(EDDIEndpointType_MainUnit, A_ID);
    request.setReceiver(EDDIEndpointType_MainUnit, B_ID);
    request.setReqID(7);
    ASSERT_EQ(0, a->mu.send(&request));
    const std::string text =
        "distributeRequestMsg failed, Error code: " + std::to_string(static_cast<std::int32_t>(0xFFF05C32));
    EXPECT_TRUE(waitFor([&] { return log.contains(text, KessTools::ELogLevel_ERROR); }));
}

TEST(MainUnitLinks, GuestOpensNoLink) {
    std::uint16_t port = freeUdpPort();
    ExtCommunicationConf guest = networkSettings("127.0.0.2", port);
    guest.ConnectAsGuest = true;
    MainUnitNode a(A_ID, LINK_SYSTEM, guest);
    MainUnitNode b(B_ID, LINK_SYSTEM, networkSettings("127.0.0.3", port));
    ASSERT_EQ(0, a.rc);
    ASSERT_EQ(0, b.rc);
    ASSERT_EQ(0, a.mu.start());
    ASSERT_EQ(0, b.mu.start());
    // Each has seen several heartbeats of the other (and of itself).
    ASSERT_TRUE(waitFor([&] {
        return a.link().getRecvStats().m_nHeartbeats.load() >= 6 && b.link().getRecvStats().m_nHeartbeats.load() >= 6;
    }));
    EXPECT_EQ(a.mu.getMUCount(), 0u);
    EXPECT_EQ(b.mu.getMUCount(), 0u);
}

TEST(MainUnitLinks, SeventeenthFailedConnectRefusesTheAddress) {
    std::uint16_t port = freeUdpPort();
    MainUnitNode a(A_ID, LINK_SYSTEM, networkSettings("127.0.0.2", port));
    ASSERT_EQ(0, a.rc);
    ASSERT_EQ(0, a.mu.start());

    // A MainUnit at 127.0.0.4 that announces a port nobody listens on.
    Socket closed;
    closed.init(Socket::EType_TCP);
    closed.bind("127.0.0.4", 0);
    std::uint16_t deadPort = closed.getLocalPort();
    closed.close();
    Socket peer;
    ASSERT_EQ(0, peer.init(Socket::EType_UDP));
    ASSERT_EQ(0, peer.bind("127.0.0.4", 0));
    HeartbeatMsg hb;
    hb.setSystemID(LINK_SYSTEM);
    hb.setSender(EDDIEndpointType_MainUnit, B_ID);
    hb.setDataPort(deadPort);
    const std::uint32_t address = inet_addr("127.0.0.4");

    auto trials = [&] {
        MUEntry* e = a.mu.getMU(B_ID);
        int n = e ? e->m_nConnectTrials.load() : 0;
        a.mu.releaseMU(e);
        return n;
    };
    // One heartbeat at a time, sent again when it starts no connect soon (one that came too soon
    // starts none). A slow receiver may take a heartbeat late, beside the next one: then one step
    // counts two trials, so every step checks what it sees rather than counting the steps.
    ASSERT_TRUE(waitFor([&] {
        // The trial is counted before the address is refused: read in the opposite order.
        const bool refused = a.link().getRejectedMus().contains(address);
        const int n = trials();
        EXPECT_TRUE(!refused || n >= 17) << n;
        if (refused) return true;
        if (n < 17) peer.sendTo(hb.getFrame(), DDI_HEARTBEAT_SIZE, "127.0.0.2", port);
        waitFor([&] { return trials() != n || a.link().getRejectedMus().contains(address); }, 50);
        return false;
    }, HANG_GUARD_MS));
    EXPECT_EQ(17, trials());
    // Refused: a further heartbeat is taken but starts no connect.
    MUEntry* e = a.mu.getMU(B_ID);
    ASSERT_NE(nullptr, e);
    e->m_nTimeLastHB.store(0);
    ASSERT_EQ(0, peer.sendTo(hb.getFrame(), DDI_HEARTBEAT_SIZE, "127.0.0.2", port));
    ASSERT_TRUE(waitFor([&] { return e->m_nTimeLastHB.load() != 0; }, HANG_GUARD_MS));
    EXPECT_EQ(e->m_nConnectTrials.load(), 17);
    a.mu.releaseMU(e);
    peer.close();
}

TEST(MainUnitLinks, ASendToAMainUnitThatNeverReadsEndsAfterTheConsumerTimeAsALostLink) {
    ExtCommunicationConf conf = networkSettings("127.0.0.2", freeUdpPort());
    conf.HeartbeatConsumerTime = 300;
    MainUnitNode a(A_ID, LINK_SYSTEM, conf);
    ASSERT_EQ(0, a.rc);
    ASSERT_EQ(0, a.mu.start());

    // A MainUnit at 127.0.0.5 that opens the link, announces itself and then never reads.
    Socket peer;
    ASSERT_NO_FATAL_FAILURE(linkB(peer, a));

    LogCapture log;
    PublishMsg p(4000);
    p.setReceiver(EDDIEndpointType_MainUnit, B_ID);
    MUEntry* b = a.mu.getMU(B_ID);
    ASSERT_NE(b, nullptr);
    std::int32_t rc = 0;
    for (int n = 0; n < 100000 && rc == 0; ++n) rc = a.link().send(&p, b->m_Socket, LINK_SYSTEM);
    a.mu.releaseMU(b);
    EXPECT_EQ(KessVaro::Result::SOCKET_TIMED_OUT, rc);
    EXPECT_TRUE(log.contains("took longer than 300 ms, connection closed", KessTools::ELogLevel_WARN));
    EXPECT_TRUE(waitFor([&] { return !a.mu.isMUConnected(B_ID); }));
    peer.close();
}

TEST_F(TwoMainUnits, NodesListTheOwnMainUnitFirst) {
    std::vector<NodeInfo> nodes;
    ASSERT_EQ(0, a->mu.getNodes(LINK_SYSTEM, nodes));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].MainUnitID, A_ID);
    EXPECT_EQ(nodes[0].Hostname, L"127.0.0.1");  // the local link's listener
    EXPECT_EQ(nodes[0].MetadataVersion, 77u);
    EXPECT_EQ(nodes[1].MainUnitID, B_ID);
    EXPECT_EQ(nodes[1].Hostname, L"127.0.0.3");
    EXPECT_EQ(nodes[1].NodeType, ENodeType_SYSTEMNODE);
    EXPECT_EQ(nodes[1].MetadataVersion, 77u);

    // Another system: nothing without a network registry, a refusal when it does not know it.
    EXPECT_EQ(0, a->mu.getNodes(testId(0x33), nodes));
    EXPECT_TRUE(nodes.empty());
    ASSERT_TRUE(NetworkRegistry::create());
    EXPECT_EQ(a->mu.getNodes(testId(0x33), nodes), static_cast<std::int32_t>(0xFFF02C04));
    NetworkRegistry::destroy();
}

namespace {

bool countCall(DDI*, CustomMsg*, void* calls) {
    ++*static_cast<std::atomic<int>*>(calls);
    return false;
}

}  // namespace

TEST_F(TwoMainUnits, FileTransferFramesOfServicesCrossTheLink) {
    const Binary16 sa = testId(0x73), sb = testId(0x74);
    Socket svcA, svcB;
    registerService(svcA, a->mu.getLocalLink()->getListenPort(), sa, LINK_SYSTEM);
    registerService(svcB, b->mu.getLocalLink()->getListenPort(), sb, LINK_SYSTEM);
    ASSERT_TRUE(waitFor([&] { return a->mu.isServiceConnected(sa) && b->mu.isServiceConnected(sb); }));
    ASSERT_NO_FATAL_FAILURE(markLoggedOn(a->mu, sa));
    ASSERT_NO_FATAL_FAILURE(markLoggedOn(b->mu, sb));
    // What B's frame would have told A about its service.
    ServiceEntry* remote = a->mu.addRemoteService(B_ID, sb);
    ASSERT_NE(remote, nullptr);
    MUEntry* bAtA = a->mu.getMUOfService(sb, false);
    ASSERT_NE(bAtA, nullptr);
    bAtA->releaseService(remote);
    a->mu.releaseMU(bAtA);
    std::atomic<int> calls{0};
    ASSERT_GE(b->mu.setCustomMsgCallback(ECustomMsgDataType_FileTransferData, countCall, &calls), 0);

    CustomMsg chunk;
    chunk.setDataType(ECustomMsgDataType_FileTransferData);
    chunk.setSystemID(LINK_SYSTEM);
    chunk.setSender(EDDIEndpointType_Service, sa);
    chunk.setReceiver(EDDIEndpointType_Service, sb);
    ASSERT_TRUE(chunk.resizePayload(1000, false));
    ASSERT_EQ(0, svcA.send(chunk.getFrame(), chunk.getSize()));
    std::vector<std::uint8_t> got = readFrameSkippingHeartbeats(svcB);
    ASSERT_EQ(got.size(), chunk.getSize());
    EXPECT_EQ(got[26], EDDIMsgType_Custom);
    EXPECT_EQ(Binary16(got.data() + 45), sb);

    chunk.setReceiver(EDDIEndpointType_MainUnit, B_ID);
    ASSERT_EQ(0, svcA.send(chunk.getFrame(), chunk.getSize()));
    EXPECT_TRUE(waitFor([&] { return calls.load() == 1; }));
    svcA.close();
    svcB.close();
}

// What the MainUnit link refuses from a peer: a length outside the frame bounds ends the link
// A request is answered on the link it came on, which may be lost before the answer is sent (a
// synchronisation request answered after its MainUnit went): the answer fails, nothing it
// names is gone.
TEST(MainUnitLinks, AnAnswerOnALinkLostMeanwhileFails) {
    MainUnitNode a(A_ID, LINK_SYSTEM, networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(0, a.rc);
    ASSERT_EQ(0, a.mu.start());
    std::mutex kept;
    std::unique_ptr<RequestMsg> request;
    a.frame.onRequest([&](RequestMsg& msg) {
        std::lock_guard<std::mutex> lock(kept);
        request = std::make_unique<RequestMsg>(msg);
    });
    Socket peer;
    ASSERT_NO_FATAL_FAILURE(linkB(peer, a));
    RequestMsg asked;
    asked.setSystemID(LINK_SYSTEM);
    asked.setSender(EDDIEndpointType_MainUnit, B_ID);
    asked.setReceiver(EDDIEndpointType_MainUnit, A_ID);
    asked.setRequester(EDDIEndpointType_MainUnit, B_ID);
    asked.setResponder(EDDIEndpointType_MainUnit, A_ID);
    asked.setReqID(9);
    ASSERT_EQ(0, peer.send(asked.getFrame(), asked.getFrameLength()));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(kept);
        return request != nullptr;
    }));
    peer.close();
    ASSERT_TRUE(waitFor([&] { return a.frame.has(EDDIMsgType_MainUnit, 0, B_ID); }));
    // The receive thread has removed the lost link once it has taken a later link.
    const Binary16 C_ID = testId(0x11);
    Socket later;
    ASSERT_NO_FATAL_FAILURE(connectRawPeer(later, a, "127.0.0.6", C_ID));
    announce(later, C_ID);
    ASSERT_TRUE(waitFor([&] { return a.mu.isMUConnected(C_ID); }));

    ResponseMsg answer;
    answer.setSender(EDDIEndpointType_MainUnit, A_ID);
    answer.setReceiver(EDDIEndpointType_MainUnit, B_ID);
    answer.setReqID(9);
    ASSERT_NE(nullptr, request->getSocket());
    EXPECT_NE(0, a.mu.send(&answer, *request->getSocket()));
    later.close();
}

// A MainUnit's entry holds a copy of its link's socket. When the link is lost, the descriptor's
// number is free for the next descriptor the process opens, while the entry may still name it:
// a send through the entry from then on fails and writes to no descriptor opened since.
TEST(MainUnitLinks, ASendThroughTheEntryOfALostLinkReachesNoDescriptorOpenedSince) {
    MainUnitNode a(A_ID, LINK_SYSTEM, networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(0, a.rc);
    ASSERT_EQ(0, a.mu.start());
    Socket peer;
    ASSERT_NO_FATAL_FAILURE(linkB(peer, a));
    MUEntry* entry = a.mu.getMU(B_ID);
    ASSERT_NE(nullptr, entry);
    const int handle = entry->m_Socket.getHandle();

    // Once the link is lost its number is taken by a new connection, and a message goes out
    // through the entry at once, on the receive thread that noticed the loss.
    int pair[2] = {-1, -1};
    std::atomic<std::int32_t> sent{1};
    std::atomic<bool> done{false};
    const int sink = KessTools::Logger::getInstance().addSink(
        KessTools::ELogLevel_INFO, [&](int, const std::string&, const std::string& text) {
            if (done || text.find("fdSocketClosed") == std::string::npos) return;
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
            // pair[0] becomes the descriptor under the link's number, pair[1] the one that reads.
            if (pair[1] == handle) std::swap(pair[0], pair[1]);
            if (pair[0] != handle) {
                if (::dup2(pair[0], handle) != handle) return;
                ::close(pair[0]);
                pair[0] = handle;
            }
            PublishMsg msg(16);
            msg.setReceiver(EDDIEndpointType_MainUnit, B_ID);
            sent = a.mu.send(&msg, entry->m_Socket);
            done = true;
        });
    peer.close();
    const bool noticed = waitFor([&] { return done.load(); });
    KessTools::Logger::getInstance().removeSink(sink);
    ASSERT_TRUE(noticed);
    EXPECT_NE(0, sent.load());
    char byte;
    EXPECT_EQ(-1, ::recv(pair[1], &byte, 1, MSG_DONTWAIT));
    ::close(pair[0]);
    ::close(pair[1]);
    a.mu.releaseMU(entry);
}

// with its line; a kind the link has no route for (a heartbeat on the link) gets a line and the
// link stays.
TEST(MainUnitLinks, RefusedLengthsEndTheLinkAndUnroutedKindsAreLogged) {
    MainUnitNode a(A_ID, LINK_SYSTEM, networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(0, a.rc);
    ASSERT_EQ(0, a.mu.start());
    struct Case {
        std::uint32_t length;
        const char* line;
        KessTools::ELogLevel level;
    };
    for (const Case& c : {Case{DDI_MSG_MTU + 1, " is too long, DDI_MSG_MTU=131072", KessTools::ELogLevel_FATAL},
                          Case{2, " is too short", KessTools::ELogLevel_ERROR}}) {
        LogCapture log;
        Socket peer;
        connectRawPeer(peer, a);
        ASSERT_EQ(0, peer.send(&c.length, 4));
        EXPECT_TRUE(waitFor([&] { return readable(peer) && readFrame(peer).empty(); })) << c.length;
        EXPECT_TRUE(log.contains("Communication error, message received from [127.0.0.5:" +
                                     std::to_string(peer.getLocalPort()) + "] with nSize=" + std::to_string(c.length) +
                                     c.line,
                                 c.level));
        peer.close();
    }

    LogCapture log;
    Socket peer;
    ASSERT_NO_FATAL_FAILURE(linkB(peer, a));
    HeartbeatMsg heartbeat;
    heartbeat.setSystemID(LINK_SYSTEM);
    heartbeat.setSender(EDDIEndpointType_MainUnit, B_ID);
    ASSERT_EQ(0, peer.send(heartbeat.getFrame(), heartbeat.getFrameLength()));
    EXPECT_TRUE(waitFor([&] {
        return log.contains("Unsupported DDI message MsgType=1 nSize=" + std::to_string(heartbeat.getFrameLength()) +
                                " received from [127.0.0.5:" + std::to_string(peer.getLocalPort()) + "]",
                            KessTools::ELogLevel_ERROR);
    }));
    EXPECT_TRUE(a.mu.isMUConnected(B_ID));
    peer.close();
}

// Anyone on the network can open a TCP link and send one MainUnitMsg; the protocol carries no
// secret. A link counts only for a MainUnit whose heartbeat, with a SystemID, came from the address
// the link comes from, and that is not this MainUnit itself; every refusal is a WARN naming the
// address, and the frame hears of nothing.
TEST(MainUnitLinks, ALinkCountsOnlyForAMainUnitHeardFromItsAddress) {
    const std::uint16_t port = freeUdpPort();
    MainUnitNode a(A_ID, LINK_SYSTEM, networkSettings("127.0.0.2", port));
    ASSERT_EQ(0, a.rc);
    ASSERT_EQ(0, a.mu.start());
    struct Case {
        const char* name;
        const char* heartbeatFrom;  // none: no heartbeat
        bool heartbeatSystem;       // the heartbeat names the system (else an empty SystemID)
        const char* linkFrom;
        Binary16 id;
        bool msgSystem;  // the MainUnitMsg names the system (else an empty SystemID)
        bool accepted;
    };
    const Case cases[] = {
        {"never heard", nullptr, true, "127.0.0.7", testId(0x21), true, false},
        {"empty SystemID in the MainUnitMsg", "127.0.0.8", true, "127.0.0.8", testId(0x22), false, false},
        {"heard from another address", "127.0.0.9", true, "127.0.0.10", testId(0x23), true, false},
        {"heartbeat without SystemID", "127.0.0.11", false, "127.0.0.11", testId(0x24), true, false},
        {"the own MainUnitID", "127.0.0.12", true, "127.0.0.12", A_ID, true, false},
        {"heard from its address", "127.0.0.13", true, "127.0.0.13", testId(0x25), true, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        if (c.heartbeatFrom) {
            ASSERT_NO_FATAL_FAILURE(
                sendHeartbeat(c.heartbeatFrom, port, c.id, c.heartbeatSystem ? LINK_SYSTEM : Binary16::EMPTY));
            if (c.heartbeatSystem && c.id != A_ID) {
                ASSERT_TRUE(waitFor([&] { return heardFrom(a.link(), c.heartbeatFrom, c.id); })) << c.name;
            } else if (!c.heartbeatSystem) {
                ASSERT_TRUE(waitFor([&] {
                    return log.contains("heartbeat without SystemID from [" + std::string(c.heartbeatFrom) + ":",
                                        KessTools::ELogLevel_WARN);
                })) << c.name;
            }
        }
        Socket peer;
        ASSERT_EQ(0, peer.init(Socket::EType_TCP));
        ASSERT_EQ(0, peer.bind(c.linkFrom, 0));
        ASSERT_EQ(0, peer.connect("127.0.0.2", a.link().getListenPort()));
        MainUnitMsg hello;
        hello.setSystemID(c.msgSystem ? LINK_SYSTEM : Binary16::EMPTY);
        hello.setSender(EDDIEndpointType_MainUnit, c.id);
        hello.setReceiver(EDDIEndpointType_MainUnit, A_ID);
        hello.setConnState(1);
        hello.setMainUnitID(c.id);
        ASSERT_EQ(0, peer.send(hello.getFrame(), hello.getFrameLength()));
        if (c.accepted) {
            EXPECT_TRUE(waitFor([&] { return a.mu.isMUConnected(c.id) && connected(a, c.id); })) << c.name;
        } else {
            EXPECT_TRUE(waitFor([&] { return readable(peer) && readFrame(peer).empty(); })) << c.name;
            EXPECT_TRUE(log.contains("] refused, ", KessTools::ELogLevel_WARN)) << c.name;
            EXPECT_TRUE(log.contains("[" + std::string(c.linkFrom) + ":" + std::to_string(peer.getLocalPort()) + "]",
                                     KessTools::ELogLevel_WARN))
                << c.name;
            EXPECT_FALSE(c.id != A_ID && a.mu.isMUConnected(c.id)) << c.name;
            EXPECT_FALSE(connected(a, c.id)) << c.name;
        }
        peer.close();
    }
}
