/*
 * Exercises the MainUnit side of TCPConnectorMainUnit on loopback addresses. It covers sends and
 * routes that fail for each receiver type, delivery to the own MainUnit through the custom-message
 * callback, connects by address that fail or succeed, and the system and node lists built from
 * NetworkRegistry. MainUnitNode fixtures bundle a connector, its recording frame and its init
 * result rc, and start is called only where real traffic between nodes is needed. Entries got from
 * connectMainUnit or getMU are handed back with releaseMU. The registry is a process-wide
 * singleton, created and destroyed within each test that uses it.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <gtest/gtest.h>

#include <vector>

#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/NodeInfo.h"
#include "KessVaro/SystemNetwork.h"
#include "ddi/messages/MsgFields.h"
#include "NetworkFixture.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/TCPConnectorMUExt.h"

using KessTools::Socket;
using KessTypes::Binary16;
using namespace KessVaro;
using namespace KessVaroTest;

namespace {

// Every node in these tests belongs to this system; the foreign systems below differ from it in
// testId's first argument.
const Binary16 SYSTEM = testId(0x30, 0x03);

}  // namespace

TEST(MainUnitConnector, WithoutExternalLinkOnlyLocalRoutesExist) {
    ExtCommunicationConf ext = networkSettings("127.0.0.2", freeUdpPort());
    // With the external link disabled, no MainUnit link exists, so every route to another MainUnit
    // or system fails.
    ext.Enabled = false;
    MainUnitNode a(A_ID, SYSTEM, ext);
    ASSERT_EQ(0, a.rc);
    EXPECT_EQ(a.mu.getMainUnitLink(), nullptr);

    MainUnitMsg toMU;
    toMU.setReceiver(EDDIEndpointType_MainUnit, B_ID);
    Socket none;
    EXPECT_EQ(a.mu.send(&toMU), static_cast<std::int32_t>(0xFFF05C36));
    // The overload taking an empty socket fails with the same code as the plain send.
    EXPECT_EQ(a.mu.send(&toMU, none), static_cast<std::int32_t>(0xFFF05C36));
    // Sending toward a system ID fails with a code different from sending toward a MainUnit.
    EXPECT_EQ(a.mu.send(&toMU, SYSTEM), static_cast<std::int32_t>(0xFFF0AAA0));

    ASSERT_TRUE(NetworkRegistry::create());
    HeartbeatMsg foreign;
    foreign.setSystemID(testId(0x31, 0x03));
    foreign.setSender(EDDIEndpointType_MainUnit, B_ID);
    // A foreign MainUnit is put straight into the registry, yet without the external link the
    // system list stays empty.
    NetworkRegistry::getInstance()->addMU(foreign, inet_addr("127.0.0.3"), 1);
    std::vector<SystemNetwork> systems(1);
    // The vector starts with one element to show that getSystemsNetwork empties it rather than
    // appending.
    a.mu.getSystemsNetwork(systems);
    EXPECT_TRUE(systems.empty());
    NetworkRegistry::destroy();

    MUEntry* entry = nullptr;
    // Connecting by address fails without creating an entry, even though the address has a port.
    EXPECT_EQ(a.mu.connectMainUnit(L"127.0.0.3:49150", entry), static_cast<std::int32_t>(0xFFF05C3C));
    EXPECT_EQ(entry, nullptr);
}

TEST(MainUnitConnector, ReceiverTypesAndLookupFailures) {
    MainUnitNode a(A_ID, SYSTEM, networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(0, a.rc);
    CustomMsg msg;
    struct Case {
        std::uint8_t type;
        std::int32_t send;
        std::int32_t route;
    } cases[] = {
        {EDDIEndpointType_MainUnit, static_cast<std::int32_t>(0xFFF05C2E), static_cast<std::int32_t>(0xFFF05C28)},
        {EDDIEndpointType_Service, static_cast<std::int32_t>(0xFFF05C2D), static_cast<std::int32_t>(0xFFF05C28)},
        {EDDIEndpointType_Undefined, static_cast<std::int32_t>(0xFFF05C35), static_cast<std::int32_t>(0xFFF05C28)},
    };
    // Each receiver type gives its own send code while routing fails alike. The sender ID is
    // stamped with the own MainUnitID even though both calls fail.
    for (const Case& c : cases) {
        msg.setReceiver(c.type, testId(0x77));
        EXPECT_EQ(a.mu.send(&msg), c.send) << int(c.type);
        EXPECT_EQ(a.mu.routeMsg(&msg), c.route) << int(c.type);
        EXPECT_EQ(msg.getSenderID(), A_ID);
    }
}

// A message to the own MainUnit reaches the callback as a copy; a copy the callback does not take
// (its queue full, say) is no delivery and is reported as such.
TEST(MainUnitConnector, RouteToOwnMainUnitGoesToTheCallbackAsACopy) {
    MainUnitNode a(A_ID, SYSTEM, networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(0, a.rc);
    // The callback is captureless, so its state lives in statics that each loop pass resets.
    static CustomMsg* seen = nullptr;
    static bool take = false;
    // The callback is registered for data type 300, the type the messages below carry, and any
    // non-negative result counts as success.
    ASSERT_GE(a.mu.setCustomMsgCallback(300, [](DDI*, CustomMsg* m, void*) {
        seen = m;
        // Taking the copy means owning it, so the callback deletes it before returning true.
        if (take) delete m;
        return take;
    }, nullptr), 0);
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken);
        take = taken;
        seen = nullptr;
        CustomMsg msg;
        msg.setDataType(300);
        msg.setReceiver(EDDIEndpointType_MainUnit, A_ID);
        EXPECT_EQ(a.mu.routeMsg(&msg), taken ? 0 : static_cast<std::int32_t>(0xFFF05C28));
        EXPECT_NE(seen, nullptr);
        // The callback gets a copy in both passes, never the caller's message.
        EXPECT_NE(seen, &msg);
    }
}

TEST(MainUnitConnector, AddressWithoutPortAddsNoEntry) {
    MainUnitNode a(A_ID, SYSTEM, networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(0, a.rc);
    struct Case {
        const wchar_t* address;
        std::int32_t rc;
    } cases[] = {
        {L"127.0.0.3:0", static_cast<std::int32_t>(0xFFF05C3B)},
        {L"localhost:0", static_cast<std::int32_t>(0xFFF05C3B)},  // a host name, resolved first
        {L"127.0.0.3:", static_cast<std::int32_t>(0xFFF05C3B)},
        {L"127.0.0.3", static_cast<std::int32_t>(0xFFF05C39)},
    };
    // Port 0, an empty port and a host name with port 0 share one code, and an address with no
    // port at all gets another.
    for (const Case& c : cases) {
        MUEntry* entry = nullptr;
        EXPECT_EQ(a.mu.connectMainUnit(c.address, entry), c.rc);
        EXPECT_EQ(entry, nullptr);
    }
    // None of the attempts leaves an entry behind.
    EXPECT_EQ(a.mu.getMUCount(), 0u);
}

TEST(MainUnitConnector, ConnectByAddressReplacesTheProvisionalIdentifier) {
    // A guest opens no link on heartbeats, and nobody opens one to it; B takes A's link by address
    // once it has heard A's heartbeat.
    const std::uint16_t port = freeUdpPort();
    ExtCommunicationConf guest = networkSettings("127.0.0.2", port);
    guest.ConnectAsGuest = true;
    MainUnitNode a(A_ID, SYSTEM, guest);
    MainUnitNode b(B_ID, SYSTEM, networkSettings("127.0.0.3", port));
    ASSERT_EQ(0, a.rc);
    ASSERT_EQ(0, b.rc);
    a.frame.signalAddressConnects(&a.mu);
    ASSERT_EQ(0, a.mu.start());
    ASSERT_EQ(0, b.mu.start());
    ASSERT_TRUE(waitFor([&] { return heardFrom(b.link(), "127.0.0.2", A_ID); }));

    std::wstring address = L"127.0.0.3:" + std::to_wstring(b.link().getListenPort());
    MUEntry* entry = nullptr;
    ASSERT_EQ(0, a.mu.connectMainUnit(address, entry));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_MainUnitID, B_ID);
    // m_bServer is set on A's entry, the side that connected by address, and clear on B's entry
    // for A.
    EXPECT_TRUE(entry->m_bServer.load());
    a.mu.releaseMU(entry);
    // The entry stays registered after it is released, so A knows exactly one MainUnit.
    EXPECT_EQ(a.mu.getMUCount(), 1u);
    ASSERT_TRUE(waitFor([&] { return b.frame.has(EDDIMsgType_MainUnit, 2, A_ID); }));
    MUEntry* atB = b.mu.getMU(A_ID);
    ASSERT_NE(atB, nullptr);
    EXPECT_FALSE(atB->m_bServer.load());
    b.mu.releaseMU(atB);
}

TEST(MainUnitConnector, FailedConnectByAddressLeavesNoEntry) {
    MainUnitNode a(A_ID, SYSTEM, networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(0, a.rc);
    ASSERT_EQ(0, a.mu.start());
    // Bound but not listening for the whole test: a connect to it is refused, and no other test can
    // take the port (as it could between a close and the connect) and answer.
    Socket refusing;
    ASSERT_EQ(0, refusing.init(Socket::EType_TCP));
    ASSERT_EQ(0, refusing.bind("127.0.0.6", 0));
    const std::uint16_t deadPort = refusing.getLocalPort();
    ASSERT_NE(deadPort, 0);

    MUEntry* entry = nullptr;
    // A refused connect returns its own code and leaves no provisional entry in the count.
    EXPECT_EQ(a.mu.connectMainUnit(L"127.0.0.6:" + std::to_wstring(deadPort), entry),
              static_cast<std::int32_t>(0xFFF05C3E));
    EXPECT_EQ(a.mu.getMUCount(), 0u);
    refusing.close();
}

// A connect by address is handed to the receive thread in-process: an address record arriving as a
// datagram, even one from the own heartbeat socket, makes the link connect nowhere.
TEST(MainUnitConnector, NoDatagramMakesTheLinkConnect) {
    MainUnitNode a(A_ID, SYSTEM, networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(0, a.rc);
    Socket target;
    ASSERT_EQ(0, target.init(Socket::EType_TCP));
    ASSERT_EQ(0, target.bind("127.0.0.3", 0));
    ASSERT_EQ(0, target.listen(4));

    CustomMsg info;
    // Builds an MUAddressInfo record by hand: the header, the address text, target's listening
    // port and a MainUnit ID.
    CustomMsgDataClass head(ECustomMsgDataType_MUAddressInfo, 1);
    ASSERT_TRUE(head.write(info));
    ASSERT_TRUE(writeWString(std::u16string(u"127.0.0.3"), info));
    ASSERT_TRUE(writeUInt16(target.getLocalPort(), info));
    ASSERT_TRUE(writeBinary16(testId(0x44), info));
    // The record arrives once from a foreign address and once from target's own address, each with
    // the heartbeat port as source port.
    for (const char* from : {"127.0.0.1", "127.0.0.3"})
        a.link().processDatagram(info.getFrame(), info.getSize(), inet_addr(from), a.link().getHeartbeatPort());

    // A connect would have been made before the datagram's handling returned.
    pollfd waiting{target.getHandle(), POLLIN, 0};
    // poll with a zero timeout returns 0 when no connection is waiting in target's listen queue.
    EXPECT_EQ(0, ::poll(&waiting, 1, 0));
    EXPECT_EQ(a.mu.getMUCount(), 0u);
    target.close();
}

TEST(MainUnitConnector, NetworkListsHandOutTheRecordsOfTheRegistry) {
    MainUnitNode a(A_ID, SYSTEM, networkSettings("127.0.0.2", freeUdpPort()));
    ASSERT_EQ(0, a.rc);
    ASSERT_TRUE(NetworkRegistry::create());
    const Binary16 foreignSystem = testId(0x32, 0x03);
    HeartbeatMsg foreign;
    foreign.setSystemID(foreignSystem);
    foreign.setSender(EDDIEndpointType_MainUnit, B_ID);
    foreign.setSystemName(L"Dairy");
    foreign.setNodeType(ENodeType_GROUPNODE);
    foreign.setConnectivity(EConnectivity_ForeignSystemMsgs);
    foreign.setMetadataVersion(99);
    NetworkRegistry::getInstance()->addMU(foreign, inet_addr("127.0.0.3"), 1);

    std::vector<SystemNetwork> systems;
    a.mu.getSystemsNetwork(systems);
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_EQ(systems[0].SystemID, foreignSystem);
    EXPECT_EQ(systems[0].SystemName, L"Dairy");

    // The vector starts with three elements, and getNodes cuts it to the nodes found.
    std::vector<NodeInfo> nodes(3);
    ASSERT_EQ(0, a.mu.getNodes(foreignSystem, nodes));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].MainUnitID, B_ID);
    EXPECT_EQ(nodes[0].Hostname, L"127.0.0.3");
    // The 99 set in the heartbeat does not reach the node record, which reports 0.
    EXPECT_EQ(nodes[0].MetadataVersion, 0u);
    EXPECT_EQ(nodes[0].NodeType, ENodeType_GROUPNODE);
    EXPECT_EQ(nodes[0].Connectivity, EConnectivity_ForeignSystemMsgs);
    // For an unknown system the call fails and leaves the vector empty.
    EXPECT_EQ(a.mu.getNodes(testId(0x33, 0x03), nodes), static_cast<std::int32_t>(0xFFF02C04));
    EXPECT_TRUE(nodes.empty());
    NetworkRegistry::destroy();
}
