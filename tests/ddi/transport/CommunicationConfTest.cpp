/*
 * Checks the internal and external communication settings through their printed text and through
 * setDefault. It covers the internal defaults printed on one line, the order of the external
 * fields with DiscoveryMode printed as a character, the one field setDefault leaves alone, and the
 * exact parsing and naming of node types.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "KessVaro/ExtCommunicationConf.h"
#include "KessVaro/IntCommunicationConf.h"
#include "support/Printed.h"

using namespace KessVaro;
using KessVaroTest::text;

// Assignment carries the changed fields over, and setDefault then restores both the port and the
// request timeout, whatever the copied source held.
TEST(CommunicationConf, DefaultInternalSettingsPrintOnOneLine) {
    IntCommunicationConf conf;
    EXPECT_EQ("IcPort: 49148, IcMsgQueueSize: 1500, IcReqTimeout: 10000, IcHeartbeatInterval: 3000, "
              "IcHeartbeatConsumerTime: 9500",
              text(conf));
    conf.Port = 1;
    conf.ReqTimeout = 2;
    IntCommunicationConf copy;
    copy = conf;
    EXPECT_EQ(1, copy.Port);
    copy.setDefault();
    EXPECT_EQ(49148, copy.Port);
    EXPECT_EQ(10000u, copy.ReqTimeout);
}

// A GroupID built from the int32 0x11 prints as 00000011 in its first group; NodeType prints by
// name.
TEST(CommunicationConf, ExternalSettingsPrintAllFieldsAndDiscoveryModeAsCharacter) {
    ExtCommunicationConf conf;
    conf.DiscoveryMode = 'A';
    conf.GroupID = KessTypes::Binary16(std::int32_t{0x11});
    conf.NodeType = ENodeType_GROUPNODE;
    EXPECT_EQ("EcEnabled: 1, EcListen: 0.0.0.0:49150, EcMsgQueueSize: 1500, EcReqTimeout: 10000, "
              "EcDiscoveryMode: A, EcBroadcastIP: 255.255.255.255, EcBroadcastPort: 49149, "
              "EcHeartbeatInterval: 3000, EcHeartbeatConsumerTime: 9500, ScanNetwork: 0, "
              "TreatDiffDDIVersions: 0, AcceptGuestNodes: 0, ForeignSystemMsgs: 0, "
              "GroupID: 00000011-0000-0000-0000-000000000000, IgnoreGroupMembers: 0, ConnectAsGuest: 0, "
              "NodeType: GroupNode",
              text(conf));
}

// setDefault resets Enabled, Listen, NodeType and ForeignSystemMsgs but keeps GroupID. The copy
// does not share state with its source, whose Listen stays as it was.
TEST(CommunicationConf, SetDefaultKeepsGroupId) {
    ExtCommunicationConf conf;
    EXPECT_TRUE(conf.GroupID.isEmpty());
    conf.GroupID = KessTypes::Binary16::MAX;
    conf.Enabled = false;
    conf.Listen = L"10.0.0.1:1";
    conf.NodeType = ENodeType_UNDEFINED;
    conf.ForeignSystemMsgs = true;
    ExtCommunicationConf copy(conf);
    copy.setDefault();
    EXPECT_EQ(KessTypes::Binary16::MAX, copy.GroupID);
    EXPECT_TRUE(copy.Enabled);
    EXPECT_EQ(L"0.0.0.0:49150", copy.Listen);
    EXPECT_EQ(ENodeType_SYSTEMNODE, copy.NodeType);
    EXPECT_FALSE(copy.ForeignSystemMsgs);
    EXPECT_EQ(L"10.0.0.1:1", conf.Listen);
}

// parse takes only the exact spelling: a different case, a trailing space or an empty name all
// give ENodeType_UNDEFINED. A value outside the enum prints as unknown.
TEST(CommunicationConf, NodeTypeParseIsExactAndPrinterNamesUnknownValues) {
    const std::pair<const char*, ENodeType> cases[] = {
        {"SystemNode", ENodeType_SYSTEMNODE}, {"GroupNode", ENodeType_GROUPNODE},
        {"systemnode", ENodeType_UNDEFINED},  {"", ENodeType_UNDEFINED},
        {"GroupNode ", ENodeType_UNDEFINED},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(expected, ExtCommunicationConf::parse(in)) << in;
    EXPECT_EQ("Undefined", text(ENodeType_UNDEFINED));
    EXPECT_EQ("SystemNode", text(ENodeType_SYSTEMNODE));
    EXPECT_EQ("unknown", text(static_cast<ENodeType>(7)));
}
