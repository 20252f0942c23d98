/*
 * Drives NetworkRegistry directly with heartbeats built in memory, with no sockets, and checks
 * what it keeps per system and per MainUnit. Each test builds its own registry, feeds it through
 * addMU with a sender address and heartbeat port, then reads it back through getMU, isKnownMU,
 * getSystem and getSystems. The cases cover the first record, lookups that miss, refresh by
 * heartbeat time, the caps on systems and MainUnits, clear, and the process-wide instance handled
 * by create, getInstance and destroy.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "KessVaro/DDIMsg.h"
#include "ddi/NetworkRegistry.h"

using KessTypes::Binary16;
using namespace KessVaro;

namespace {

// Only byte 0 varies with n, so distinct n give distinct ids.
Binary16 nodeId(unsigned char n) {
    unsigned char b[16] = {};
    b[0] = n;
    b[15] = 0x5A;
    return Binary16(b);
}

// Sets every field the registry could copy, so the tests below can show which ones reach the
// entry; the metadata version 900 does not, and connectivity 16 | 1 reads back as 17.
HeartbeatMsg heartbeat(const Binary16& system, const Binary16& mu, std::uint16_t dataPort, std::uint64_t time,
                       const std::u16string& name = u"Farm") {
    HeartbeatMsg hb;
    hb.setSystemID(system);
    hb.setSender(EDDIEndpointType_MainUnit, mu);
    hb.setNodeType(2);
    hb.setConnectivity(16 | 1);
    hb.setDataPort(dataPort);
    hb.setCurTime(time);
    hb.setRandomNo(77);
    hb.setMetadataVersion(900);
    hb.setSystemName(name);
    return hb;
}

const std::uint32_t ADDR = inet_addr("127.0.0.7");

}  // namespace

// The heartbeat port comes from the addMU argument (49149) and the data port from the heartbeat
// (49150). Version 6.0 is expected even though heartbeat() never sets it.
TEST(NetworkRegistryTest, RecordsSenderFromFirstHeartbeat) {
    NetworkRegistry reg;
    reg.addMU(heartbeat(nodeId(1), nodeId(10), 49150, 1000, u"Barn North"), ADDR, 49149);

    NodeInfoEntry e;
    ASSERT_TRUE(reg.getMU(nodeId(1), nodeId(10), e));
    EXPECT_EQ(e.m_MainUnitID, nodeId(10));
    EXPECT_EQ(e.m_Address, "127.0.0.7");
    EXPECT_EQ(e.m_Hostname, L"127.0.0.7");
    EXPECT_EQ(e.m_nMetadataVersion, 0u);  // the heartbeat's version is not taken
    EXPECT_EQ(e.m_nNodeType, 2u);
    EXPECT_EQ(e.m_nConnectivity, 17u);
    EXPECT_EQ(e.m_nVersionMajor, 6);
    EXPECT_EQ(e.m_nVersionMinor, 0);
    EXPECT_EQ(e.m_nRandomNo, 77u);
    EXPECT_EQ(e.m_nHBPort, 49149);
    EXPECT_EQ(e.m_nDataPort, 49150);
    EXPECT_EQ(e.m_nTime, 1000u);
    EXPECT_TRUE(reg.isKnownMU(nodeId(1), nodeId(10)));

    NetworkSystemEntry sys;
    ASSERT_TRUE(reg.getSystem(nodeId(1), sys));
    EXPECT_EQ(sys.m_SystemName, L"Barn North");
    EXPECT_EQ(sys.m_MUs.size(), 1u);
}

// A miss resets the out value to its defaults instead of leaving the old data there, so callers
// must test the bool before they read it. A wrong MainUnit in a known system misses, and so does a
// known MainUnit in an unknown system.
TEST(NetworkRegistryTest, UnknownLookupsResetTheOutValue) {
    NetworkRegistry reg;
    reg.addMU(heartbeat(nodeId(1), nodeId(10), 49150, 1000), ADDR, 49149);

    NodeInfoEntry e;
    e.m_MainUnitID = nodeId(99);
    e.m_Hostname = L"x";
    EXPECT_FALSE(reg.getMU(nodeId(1), nodeId(11), e));
    EXPECT_TRUE(e.m_MainUnitID.isEmpty());
    EXPECT_TRUE(e.m_Hostname.empty());
    EXPECT_FALSE(reg.getMU(nodeId(2), nodeId(10), e));
    EXPECT_FALSE(reg.isKnownMU(nodeId(2), nodeId(10)));

    NetworkSystemEntry sys;
    sys.m_SystemName = L"x";
    EXPECT_FALSE(reg.getSystem(nodeId(2), sys));
    EXPECT_TRUE(sys.m_SystemID.isEmpty());
    EXPECT_TRUE(sys.m_SystemName.empty());
}

// Refresh is decided by heartbeat time alone. With 1000 stored, a second heartbeat at 1000 and one
// at 900 change nothing, not even the address; the one at 1001 replaces the data port, time,
// address and heartbeat port together.
TEST(NetworkRegistryTest, NewerHeartbeatRefreshesOlderOrEqualDoesNot) {
    NetworkRegistry reg;
    reg.addMU(heartbeat(nodeId(1), nodeId(10), 49150, 1000), ADDR, 49149);
    reg.addMU(heartbeat(nodeId(1), nodeId(10), 50000, 1000), inet_addr("127.0.0.8"), 1);
    reg.addMU(heartbeat(nodeId(1), nodeId(10), 50001, 900), inet_addr("127.0.0.8"), 1);

    NodeInfoEntry e;
    ASSERT_TRUE(reg.getMU(nodeId(1), nodeId(10), e));
    EXPECT_EQ(e.m_nDataPort, 49150);
    EXPECT_EQ(e.m_nTime, 1000u);
    EXPECT_EQ(e.m_Address, "127.0.0.7");

    reg.addMU(heartbeat(nodeId(1), nodeId(10), 50002, 1001), inet_addr("127.0.0.8"), 2);
    ASSERT_TRUE(reg.getMU(nodeId(1), nodeId(10), e));
    EXPECT_EQ(e.m_nDataPort, 50002);
    EXPECT_EQ(e.m_nTime, 1001u);
    EXPECT_EQ(e.m_Address, "127.0.0.8");
    EXPECT_EQ(e.m_nHBPort, 2);
}

// The three caps are checked in this order: number of systems, MainUnits per system, then
// MainUnits across all systems.
TEST(NetworkRegistryTest, CapsSystemsMainUnitsPerSystemAndInTotal) {
    NetworkRegistry reg;
    auto sysId = [](std::size_t n) {
        unsigned char b[16] = {};
        b[0] = static_cast<unsigned char>(n);
        b[1] = static_cast<unsigned char>(n >> 8);
        b[2] = 0xEE;
        return Binary16(b);
    };
    auto muId = [](std::size_t n) {
        unsigned char b[16] = {};
        b[0] = static_cast<unsigned char>(n);
        b[1] = static_cast<unsigned char>(n >> 8);
        b[2] = 0xDD;
        return Binary16(b);
    };
    // Fills the registry to MAX_SYSTEMS systems with one MainUnit each; the extra system 500 is
    // then refused as a whole, its MainUnit included.
    for (std::size_t s = 0; s < NetworkRegistry::MAX_SYSTEMS; ++s) reg.addMU(heartbeat(sysId(s), muId(s), 1, 1), ADDR, 1);
    reg.addMU(heartbeat(sysId(500), muId(500), 1, 1), ADDR, 1);
    EXPECT_FALSE(reg.isKnownMU(sysId(500), muId(500)));
    NetworkSystemMap all;
    reg.getSystems(all);
    EXPECT_EQ(all.size(), NetworkRegistry::MAX_SYSTEMS);

    // New MainUnits of a registered system are still taken, up to the per-system cap.
    for (std::size_t m = 1000; m < 1000 + NetworkRegistry::MAX_MUS_PER_SYSTEM + 5; ++m)
        reg.addMU(heartbeat(sysId(0), muId(m), 1, 1), ADDR, 1);
    NetworkSystemEntry sys;
    ASSERT_TRUE(reg.getSystem(sysId(0), sys));
    EXPECT_EQ(sys.m_MUs.size(), NetworkRegistry::MAX_MUS_PER_SYSTEM);

    // Fill the rest up to the total cap across systems.
    std::size_t next = 5000;
    // next keeps every offered MainUnit id unique across systems, so no offer is turned away as a
    // duplicate, and only the total cap can stop the count. System 0 is skipped because it is
    // already full.
    for (std::size_t s = 1; s < NetworkRegistry::MAX_SYSTEMS; ++s)
        for (std::size_t m = 0; m < NetworkRegistry::MAX_MUS_PER_SYSTEM; ++m)
            reg.addMU(heartbeat(sysId(s), muId(next++), 1, 1), ADDR, 1);
    reg.getSystems(all);
    std::size_t total = 0;
    for (const auto& [key, s] : all) total += s.m_MUs.size();
    EXPECT_EQ(total, NetworkRegistry::MAX_MUS);
}

// clear also drops the systems: after the new heartbeat the system name is the new one. Its time
// of 10, older than the cleared 1000, is accepted because nothing is left to compare it with.
TEST(NetworkRegistryTest, ClearEmptiesAndNextHeartbeatRegistersAgain) {
    NetworkRegistry reg;
    reg.addMU(heartbeat(nodeId(1), nodeId(10), 49150, 1000, u"Old"), ADDR, 49149);
    reg.clear();
    EXPECT_FALSE(reg.isKnownMU(nodeId(1), nodeId(10)));
    reg.addMU(heartbeat(nodeId(1), nodeId(10), 49150, 10, u"New"), ADDR, 49149);
    NetworkSystemEntry sys;
    ASSERT_TRUE(reg.getSystem(nodeId(1), sys));
    EXPECT_EQ(sys.m_SystemName, L"New");
    EXPECT_TRUE(reg.isKnownMU(nodeId(1), nodeId(10)));
}

// Works on process-wide state, so it requires that no instance exists at the start and leaves none
// behind. A second create fails and keeps the first instance; the last destroy runs with no
// instance present.
TEST(NetworkRegistryTest, ProcessInstanceIsCreatedOnce) {
    ASSERT_EQ(NetworkRegistry::getInstance(), nullptr);
    EXPECT_TRUE(NetworkRegistry::create());
    NetworkRegistry* first = NetworkRegistry::getInstance();
    EXPECT_NE(first, nullptr);
    EXPECT_FALSE(NetworkRegistry::create());
    EXPECT_EQ(NetworkRegistry::getInstance(), first);
    NetworkRegistry::destroy();
    EXPECT_EQ(NetworkRegistry::getInstance(), nullptr);
    NetworkRegistry::destroy();
}
