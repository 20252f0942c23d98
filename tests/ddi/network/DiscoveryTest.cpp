/*
 * Drives the heartbeat discovery of the external MainUnit link by feeding hand-built datagrams
 * straight into processDatagram, with no socket in between, then checks what the link logs,
 * records and decides. Endpoint wraps a MainUnitNode and caches its TCPConnectorMUExt, and
 * heartbeatBytes produces raw heartbeat frames from a few fields. The tests cover the connectivity
 * word and the prepared own heartbeat, and the refusal of short, oversized, foreign, other-version
 * and twin heartbeats. They also cover the rule for which side connects, rejected-MainUnit records
 * for failed connects, and a flood of forged heartbeats that must stay within the link's limits on
 * entries and descriptors.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>

#include <filesystem>

#include <cstring>
#include <memory>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "NetworkFixture.h"
#include "ddi/DDI.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMUInt.h"
#include "support/LogCapture.h"

using KessTypes::Binary16;
using namespace KessVaro;
using namespace KessVaroTest;

namespace {

const Binary16 DISCOVERY_SYSTEM = testId(0x30, 0x01);
const Binary16 OTHER_SYSTEM = testId(0x31, 0x01);
// PEER holds inet_addr's value, the form processDatagram takes as the sender address.
const std::uint32_t PEER = inet_addr("127.0.0.3");

// Bundles a node in DISCOVERY_SYSTEM with a pointer to its external link, which is null if the
// node has none. rc repeats the node's init result so tests can check it first.
struct Endpoint {
    explicit Endpoint(const Binary16& muId, const ExtCommunicationConf& conf) : node(muId, DISCOVERY_SYSTEM, conf) {
        rc = node.rc;
        link = node.mu.getMainUnitLink();
    }
    MainUnitNode node;
    TCPConnectorMUExt* link = nullptr;
    TCPConnectorMainUnit& facade() { return node.mu; }
    std::int32_t rc = 0;
};

// A connectivity of 0 makes the sender a non-guest, and data port 40000 is where a connect to it
// goes. The default randomNo makes repeated frames for one sender look like the same instance.
std::vector<std::uint8_t> heartbeatBytes(const Binary16& system, const Binary16& sender, std::int32_t randomNo = 5,
                                         std::uint16_t connectivity = 0) {
    HeartbeatMsg hb;
    hb.setSystemID(system);
    hb.setSender(EDDIEndpointType_MainUnit, sender);
    hb.setConnectivity(connectivity);
    hb.setRandomNo(randomNo);
    hb.setDataPort(40000);
    hb.setCurTime(1234);
    // Exactly DDI_HEARTBEAT_SIZE bytes are copied, the length a heartbeat datagram must have.
    return std::vector<std::uint8_t>(hb.getFrame(), hb.getFrame() + DDI_HEARTBEAT_SIZE);
}

}  // namespace

TEST(DiscoveryTest, ConnectivityWordSumsTheFlags) {
    struct Case {
        bool ignore, acceptGuests, guest, foreign;
        ENodeType type;
        std::uint16_t word;
    } cases[] = {
        {false, false, false, false, ENodeType_SYSTEMNODE, 0},
        {true, false, false, false, ENodeType_SYSTEMNODE, 1},
        {false, true, false, false, ENodeType_SYSTEMNODE, 2},
        {false, false, true, false, ENodeType_SYSTEMNODE, 4},
        {false, false, false, false, ENodeType_GROUPNODE, 8},
        {false, false, false, true, ENodeType_SYSTEMNODE, 16},
        {true, true, true, true, ENodeType_GROUPNODE, 31},
    };
    // Each flag adds its own bit: IgnoreGroupMembers 1, AcceptGuestNodes 2, ConnectAsGuest 4,
    // GroupNode 8 and ForeignSystemMsgs 16, so all of them together make 31.
    for (const Case& c : cases) {
        ExtCommunicationConf conf;
        conf.IgnoreGroupMembers = c.ignore;
        conf.AcceptGuestNodes = c.acceptGuests;
        conf.ConnectAsGuest = c.guest;
        conf.ForeignSystemMsgs = c.foreign;
        conf.NodeType = c.type;
        EXPECT_EQ(getConnectivity(conf), c.word) << c.word;
    }
}

TEST(DiscoveryTest, PreparedHeartbeatCarriesFlagsPortAndIdentity) {
    ExtCommunicationConf conf = networkSettings("127.0.0.9", freeUdpPort());
    conf.Listen = L"127.0.0.9:49150";
    conf.NodeType = ENodeType_GROUPNODE;
    conf.IgnoreGroupMembers = true;
    conf.AcceptGuestNodes = true;
    conf.ForeignSystemMsgs = true;
    conf.HeartbeatConsumerTime = 9000;
    Endpoint ep(testId(0x50), conf);
    // A fixed listen port may already be in use on the machine, so the test is skipped instead of
    // failed.
    if (ep.rc != 0) GTEST_SKIP() << "port 49150 on 127.0.0.9 is taken";

    const std::uint8_t* f = ep.link->getOwnHeartbeat().getFrame();
    const std::uint8_t flags[] = {0x02, 0x00, 0x1B, 0x00};  // GroupNode; 1 + 2 + 8 + 16
    // The node type and the connectivity word are two-byte little-endian values at offsets 81 and
    // 83, and 0x1B is 27.
    EXPECT_EQ(std::memcmp(f + 81, flags, 4), 0);
    // Offsets 93 and 94 hold the listen port 49150, which is 0xBFFE, low byte first.
    EXPECT_EQ(f[93], 0xFE);
    EXPECT_EQ(f[94], 0xBF);
    EXPECT_EQ(Binary16(f + 6), DISCOVERY_SYSTEM);
    EXPECT_EQ(f[27], EDDIEndpointType_MainUnit);
    EXPECT_EQ(Binary16(f + 28), testId(0x50));
    EXPECT_EQ(f[44], EDDIEndpointType_MainUnit);
    // The receiver is typed MainUnit but carries an empty ID, and the ID field at offset 65 is
    // empty as well.
    EXPECT_TRUE(Binary16(f + 45).isEmpty());
    EXPECT_TRUE(Binary16(f + 65).isEmpty());
    EXPECT_EQ(ep.link->getOwnHeartbeat().getHeartbeatConsumerTime(), 9000u);
    // The metadata version and the system name come from the node's init; the next test calls init
    // directly with 77 and "Pig Farm".
    EXPECT_EQ(ep.link->getOwnHeartbeat().getMetadataVersion(), 77u);
    HeartbeatMsg copy(ep.link->getOwnHeartbeat());
    EXPECT_EQ(copy.getSystemName(), u"Pig Farm");
}

TEST(DiscoveryTest, LocalServicesGetTheNodeTypeAndConnectivityOfTheMainUnitLink) {
    ExtCommunicationConf ext = networkSettings("127.0.0.2", freeUdpPort());
    ext.NodeType = ENodeType_GROUPNODE;
    ext.IgnoreGroupMembers = true;
    ext.AcceptGuestNodes = true;
    IntCommunicationConf local = localSettings();
    local.HeartbeatInterval = 20;
    RecordingFrame frame;
    TCPConnectorMainUnit mu;
    ASSERT_EQ(mu.init(local, ext, DISCOVERY_SYSTEM, L"Pig Farm", testId(0x50), 77, &frame), 0);
    ASSERT_EQ(mu.start(), 0);
    KessTools::Socket service;
    registerService(service, mu.getLocalLink()->getListenPort(), testId(0x60), DISCOVERY_SYSTEM);
    std::vector<std::uint8_t> hb;
    // Frames are read until a heartbeat arrives, its type being at byte 26, or until the stream
    // ends with an empty frame.
    while (!(hb = readFrame(service)).empty() && hb[26] != EDDIMsgType_Heartbeat) {
    }
    ASSERT_EQ(hb.size(), DDI_HEARTBEAT_SIZE);
    const std::uint8_t flags[] = {0x02, 0x00, 0x0B, 0x00};  // GroupNode; 1 + 2 + 8
    // Without ForeignSystemMsgs the word is 11, so the local service sees the external link's node
    // type and flags.
    EXPECT_EQ(std::memcmp(hb.data() + 81, flags, 4), 0);
    service.close();
    mu.stop();
}

TEST(DiscoveryTest, ListenOnLocalhostIsRefused) {
    for (const wchar_t* listen : {L"127.0.0.1:0", L"127.0.0.1:49150"}) {
        ExtCommunicationConf conf = networkSettings("127.0.0.2", freeUdpPort());
        conf.Listen = listen;
        Endpoint ep(testId(0x50), conf);
        EXPECT_EQ(ep.rc, static_cast<std::int32_t>(0xFFD7F208));
    }
}

TEST(DiscoveryTest, ShortDatagramsAreRefusedWithTheirErrorText) {
    Endpoint ep(testId(0x50), networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(ep.rc, 0);
    std::vector<std::uint8_t> hb = heartbeatBytes(DISCOVERY_SYSTEM, testId(0x10));

    struct Case {
        std::uint32_t length;
        const char* text;
    } cases[] = {{5, "nSize < DDI_MSG_SYSTEM_ID"}, {64, "nSize < DDI_MSG_HEADER_SIZE"}, {182, "nSize < DDI_HEARTBEAT_SIZE"}};
    for (const Case& c : cases) {
        LogCapture log;
        ep.link->processDatagram(hb.data(), c.length, PEER, 5000);
        EXPECT_EQ(log.count(c.text, KessTools::ELogLevel_ERROR), 1u) << c.length;
    }
    // None of the short datagrams creates an entry.
    EXPECT_EQ(ep.facade().getMUCount(), 0u);
}

TEST(DiscoveryTest, HeartbeatOfAnyOtherLengthIsNotTaken) {
    Endpoint ep(testId(0x50), networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(ep.rc, 0);
    std::vector<std::uint8_t> hb = heartbeatBytes(DISCOVERY_SYSTEM, testId(0x10));
    hb.resize(400, 0xAB);
    std::uint32_t size = 400;
    // The leading four bytes are set to 400, so the frame's own size agrees with the datagram's
    // length.
    std::memcpy(hb.data(), &size, 4);

    LogCapture log;
    ep.link->processDatagram(hb.data(), 400, PEER, 5000);
    EXPECT_FALSE(log.contains("RECV"));
    // A heartbeat of the wrong length is dropped silently, with no RECV line and no error.
    EXPECT_EQ(log.count("", KessTools::ELogLevel_ERROR), 0u);
}

TEST(DiscoveryTest, ForeignHeartbeatIsRecordedOnlyWithScanNetwork) {
    ASSERT_TRUE(NetworkRegistry::create());
    for (bool scan : {false, true}) {
        // Both passes share the registry, so it is cleared before each one.
        NetworkRegistry::getInstance()->clear();
        ExtCommunicationConf conf = networkSettings("127.0.0.2", freeUdpPort());
        conf.ScanNetwork = scan;
        Endpoint ep(testId(0x50), conf);
        ASSERT_EQ(ep.rc, 0);
        LogCapture log;
        std::vector<std::uint8_t> hb = heartbeatBytes(OTHER_SYSTEM, testId(0x10));
        ep.link->processDatagram(hb.data(), DDI_HEARTBEAT_SIZE, PEER, 5000);
        // The foreign MainUnit is recorded only with ScanNetwork, and in neither pass does it
        // become an entry.
        EXPECT_EQ(NetworkRegistry::getInstance()->isKnownMU(OTHER_SYSTEM, testId(0x10)), scan);
        EXPECT_EQ(ep.facade().getMUCount(), 0u);
        EXPECT_FALSE(log.contains("RECV"));
    }
    NetworkRegistry::destroy();
}

TEST(DiscoveryTest, OtherVersionIsRefusedOnceWhenTreatedElseLeavesNoTrace) {
    for (bool treat : {false, true}) {
        ExtCommunicationConf conf = networkSettings("127.0.0.2", freeUdpPort());
        conf.TreatDiffDDIVersions = treat;
        Endpoint ep(testId(0x50), conf);
        ASSERT_EQ(ep.rc, 0);
        std::vector<std::uint8_t> hb = heartbeatBytes(DISCOVERY_SYSTEM, testId(0x10));
        // Bytes 4 and 5 are changed so the heartbeat no longer matches the own version.
        hb[4] = 5;
        hb[5] = 8;
        for (int i = 0; i < 3; ++i) ep.link->processDatagram(hb.data(), DDI_HEARTBEAT_SIZE, PEER, 5000);
        RejectedMuMap refused;
        ep.link->getRejectedMus().getEntries(refused);
        // Three identical heartbeats leave one record when TreatDiffDDIVersions is set, and none
        // otherwise.
        EXPECT_EQ(refused.size(), treat ? 1u : 0u);
        // Each set of records got from getEntries is released with clearEntries.
        RejectedMus::clearEntries(refused);
    }
}

TEST(DiscoveryTest, UnreachableMainUnitIsRefusedWithWhatItsHeartbeatSaid) {
    const struct {
        std::int32_t code;
        const char* reason;
    } cases[] = {
        {KessVaro::Result::SOCKET_ADDRESS_NOT_VALID, "Connecting to MainUnit failed (address is not valid in its context)"},
        {KessVaro::Result::SOCKET_TIMED_OUT, "Connecting to MainUnit failed (connecting timed out)"},
        {KessVaro::Result::SOCKET_NET_UNREACHABLE, "Connecting to MainUnit failed (network is unreachable)"},
        {KessVaro::Result::SOCKET_HOST_UNREACHABLE, "Connecting to MainUnit failed (host is unreachable)"},
    };
    HeartbeatMsg hb;
    hb.setSystemID(DISCOVERY_SYSTEM);
    hb.setSender(EDDIEndpointType_MainUnit, testId(0x10));
    hb.setRandomNo(5);
    hb.setDataPort(40000);
    hb.setCurTime(1234);
    hb.setSystemName(u"Farm B");
    for (const auto& c : cases) {
        Endpoint ep(testId(0x50), networkSettings("127.0.0.2", freeUdpPort()));
        ASSERT_EQ(ep.rc, 0);
        int connects = 0;
        // The connect is replaced so that each case returns its error code without network access.
        // It must target the sender's address and the heartbeat's data port.
        ep.link->setConnectFunction([&](KessTools::Socket&, std::uint32_t address, std::uint16_t port) {
            ++connects;
            EXPECT_EQ(address, PEER);
            EXPECT_EQ(port, 40000);
            return c.code;
        });
        LogCapture log;
        ep.link->processDatagram(hb.getFrame(), DDI_HEARTBEAT_SIZE, PEER, 49149);
        // A second heartbeat after the failure makes no new connect attempt.
        ep.link->processDatagram(hb.getFrame(), DDI_HEARTBEAT_SIZE, PEER, 49149);
        EXPECT_EQ(connects, 1);
        EXPECT_TRUE(log.contains("connecting to remote MU " + testId(0x10).toString() +
                                     " failed [127.0.0.3:40000], error code " + std::to_string(c.code),
                                 KessTools::ELogLevel_ERROR));

        RejectedMuMap refused;
        ep.link->getRejectedMus().getEntries(refused);
        ASSERT_EQ(refused.size(), 1u);
        // The record is keyed by the sender address and filled from the heartbeat: version 6.0,
        // system, name, random number, ID and time, plus the connect's error code and reason.
        const RejectedMu& r = *refused.at(PEER);
        EXPECT_EQ(r.m_nDDIVersionMajor, 6);
        EXPECT_EQ(r.m_nDDIVersionMinor, 0);
        EXPECT_EQ(r.m_SystemID, DISCOVERY_SYSTEM.toString());
        EXPECT_EQ(r.m_SystemName, L"Farm B");
        EXPECT_EQ(r.m_nRandomNo, 5);
        EXPECT_EQ(r.m_MainUnitID, testId(0x10));
        EXPECT_EQ(r.m_nErrorCode, c.code);
        EXPECT_EQ(r.m_Reason, c.reason);
        EXPECT_EQ(r.m_HostName, "127.0.0.3");
        EXPECT_EQ(r.m_nHBPort, 40000);  // the port the connect was made to
        EXPECT_EQ(r.m_nDataPort, 40000);
        EXPECT_EQ(r.m_nTime, 1234u);
        EXPECT_EQ(ep.facade().getMUCount(), 0u);
        RejectedMus::clearEntries(refused);
    }
}

TEST(DiscoveryTest, SameMainUnitIDWithOtherRandomNumberIsReportedEachTime) {
    Endpoint ep(testId(0x50), networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(ep.rc, 0);
    // The own heartbeat's random number tells its echo apart from another MainUnit using the same
    // ID.
    std::int32_t ownRandom = ep.link->getOwnHeartbeat().getRandomNo();
    LogCapture log;
    std::vector<std::uint8_t> own = heartbeatBytes(DISCOVERY_SYSTEM, testId(0x50), ownRandom);
    ep.link->processDatagram(own.data(), DDI_HEARTBEAT_SIZE, PEER, 5000);
    // An echo of the own heartbeat is not reported.
    EXPECT_EQ(log.count("MainUnitID of remote MainUnit is equal to own MainUnitID"), 0u);
    std::vector<std::uint8_t> twin = heartbeatBytes(DISCOVERY_SYSTEM, testId(0x50), ownRandom + 1);
    ep.link->processDatagram(twin.data(), DDI_HEARTBEAT_SIZE, PEER, 5000);
    ep.link->processDatagram(twin.data(), DDI_HEARTBEAT_SIZE, PEER, 5000);
    // A twin with another random number is reported as an error on every heartbeat, not just once.
    EXPECT_EQ(log.count("MainUnitID of remote MainUnit is equal to own MainUnitID", KessTools::ELogLevel_ERROR), 2u);
}

TEST(DiscoveryTest, GreaterMainUnitIDConnectsAndGuestsNever) {
    struct Case {
        unsigned char own, sender;
        bool ownGuest;
        std::uint16_t senderConnectivity;
        bool connect;
    } cases[] = {
        {0x50, 0x10, false, 0, true},   // own orders after the sender: own side opens
        {0x10, 0x50, false, 0, false},  // the other side opens
        {0x50, 0x10, true, 0, false},   // own side is a guest
        {0x50, 0x10, false, 4, false},  // the sender is a guest
        {0x50, 0x50, false, 0, false},
    };
    // Per the cases, the own side connects only when its ID orders after the sender's and neither
    // side is a guest, and equal IDs never connect. Connectivity 4 marks the sender as a guest.
    for (const Case& c : cases) {
        ExtCommunicationConf conf = networkSettings("127.0.0.2", freeUdpPort());
        conf.ConnectAsGuest = c.ownGuest;
        Endpoint ep(testId(c.own), conf);
        ASSERT_EQ(ep.rc, 0);
        std::vector<std::uint8_t> bytes = heartbeatBytes(DISCOVERY_SYSTEM, testId(c.sender), 5, c.senderConnectivity);
        HeartbeatMsg hb(bytes.data(), DDI_HEARTBEAT_SIZE);
        EXPECT_EQ(ep.link->shouldConnect(hb), c.connect) << int(c.own) << " " << int(c.sender);
    }
}

TEST(DiscoveryTest, OwnBroadcastReceivedBackChangesNothing) {
    Endpoint ep(testId(0x50), networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(ep.rc, 0);
    LogCapture log;
    // Once startLink runs, the node receives its own broadcasts.
    ASSERT_EQ(ep.link->startLink(), 0);
    ASSERT_TRUE(waitFor([&] { return log.count("RECV") >= 2; }));
    ep.link->stop();
    // Hearing itself yields only debug lines and no entry.
    for (const auto& line : log.lines()) EXPECT_EQ(line.level, KessTools::ELogLevel_DEBUG) << line.message;
    EXPECT_EQ(ep.facade().getMUCount(), 0u);
}

TEST(DiscoveryTest, ForgedHeartbeatsAtFullRateStayWithinTheLimits) {
    // Counts the process's open descriptors by listing /proc/self/fd. The listing holds one
    // descriptor of its own, the same in every call.
    auto openDescriptors = [] {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++n;
        }
        return n;
    };
    ExtCommunicationConf conf = networkSettings("127.0.0.2", freeUdpPort());
    // Connects are counted per heartbeat interval: at 10 ms the 3 s flood spans as many intervals
    // (300) as 30 s at the usual 100 ms, as long as an attack would need to exhaust descriptors.
    conf.HeartbeatInterval = 10;
    Endpoint ep(testId(0xF0), conf);
    ASSERT_EQ(ep.rc, 0);
    const std::size_t before = openDescriptors();
    KessTools::Socket closed;  // a port nobody listens on: every connect is refused at once
    ASSERT_EQ(0, closed.init(KessTools::Socket::EType_TCP));
    // Binding and then closing leaves a port number with no listener behind it.
    ASSERT_EQ(0, closed.bind("127.0.0.1", 0));
    const std::uint16_t deadPort = closed.getLocalPort();
    closed.close();

    // Each forged heartbeat names a new, lower MainUnit and a port to connect to, from 16 addresses.
    KessVaroTest::LogCapture quiet(KessTools::ELogLevel_FATAL);
    std::size_t most = 0;
    std::uint32_t sent = 0;
    // At least 3 s and more than 1000 heartbeats: a sanitizer on a loaded machine can need longer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end || sent <= 1000) {
        for (int k = 0; k < 200; ++k, ++sent) {
            // The counter copied into bytes 4 to 7 makes every forged ID distinct.
            unsigned char b[16] = {0x01};
            std::memcpy(b + 4, &sent, sizeof sent);
            std::vector<std::uint8_t> bytes = heartbeatBytes(DISCOVERY_SYSTEM, Binary16(b));
            // The port at offset 93 is overwritten with the dead port, so any connect goes there.
            std::memcpy(bytes.data() + 93, &deadPort, 2);
            const std::string from = "127.0.0." + std::to_string(10 + sent % 16);
            ep.link->processDatagram(bytes.data(), DDI_HEARTBEAT_SIZE, inet_addr(from.c_str()), 5000);
        }
        // The descriptor peak is sampled after every batch of 200 heartbeats.
        most = std::max(most, openDescriptors());
    }
    EXPECT_GT(sent, 1000u);
    MUEntryList known;
    ep.facade().getMUs(known);
    // The entries stay within the registry's per-system cap, and admission refused at least some
    // connects.
    EXPECT_LE(known.size(), NetworkRegistry::MAX_MUS_PER_SYSTEM);
    ep.facade().releaseMUs(known);
    EXPECT_GT(ep.link->admission().connectsRefused(), 0u);
    // At its peak, the process holds at most MAX_WATCHED descriptors more than before the flood.
    EXPECT_LE(most, before + TCPConnectorMUExt::MAX_WATCHED);

    // The forged MainUnits never came up: they make room for a real one on another address.
    const Binary16 realId = testId(0x10);
    // The real node uses the same broadcast port as ep's settings, so each hears the other.
    MainUnitNode real(realId, DISCOVERY_SYSTEM, networkSettings("127.0.0.3", conf.BroadcastPort));
    ASSERT_EQ(real.rc, 0);
    ASSERT_EQ(0, ep.facade().start());
    ASSERT_EQ(0, real.mu.start());
    // A real MainUnit still gets through after the flood and ends up connected.
    EXPECT_TRUE(waitFor([&] { return ep.node.frame.has(EDDIMsgType_MainUnit, 1, realId); }));
    EXPECT_TRUE(ep.facade().isMUConnected(realId));
}
