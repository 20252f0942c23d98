/*
 * Default values and log formatting for the internal and external communication settings, plus a
 * parser for node type names. Each setDefault assigns fixed values to its fields, and each
 * operator<< writes every field it prints on one line as comma-separated "name: value" pairs.
 */
#include <ostream>

#include "KessTypes/Convert.h"
#include "KessVaro/ExtCommunicationConf.h"
#include "KessVaro/IntCommunicationConf.h"

namespace KessVaro {

// The consumer time of 9500 is a little more than three heartbeat intervals of 3000.
void IntCommunicationConf::setDefault() {
    Port = 49148;
    MsgQueueSize = 1500;
    ReqTimeout = 10000;
    HeartbeatInterval = 3000;
    HeartbeatConsumerTime = 9500;
}

std::ostream& operator<<(std::ostream& os, const IntCommunicationConf& conf) {
    os << "IcPort: " << conf.Port << ", IcMsgQueueSize: " << conf.MsgQueueSize
       << ", IcReqTimeout: " << conf.ReqTimeout << ", IcHeartbeatInterval: " << conf.HeartbeatInterval
       << ", IcHeartbeatConsumerTime: " << conf.HeartbeatConsumerTime;
    return os;
}

void ExtCommunicationConf::setDefault() {
    Enabled = true;
    Listen = L"0.0.0.0:49150";
    MsgQueueSize = 1500;
    ReqTimeout = 10000;
    DiscoveryMode = 0;
    BroadcastIP = L"255.255.255.255";
    BroadcastPort = 49149;
    HeartbeatInterval = 3000;
    HeartbeatConsumerTime = 9500;
    ScanNetwork = false;
    TreatDiffDDIVersions = false;
    AcceptGuestNodes = false;
    ForeignSystemMsgs = false;
    IgnoreGroupMembers = false;
    ConnectAsGuest = false;
    NodeType = ENodeType_SYSTEMNODE;
}

// Only the exact, case-sensitive names match, so "systemnode" or " SystemNode" gives
// ENodeType_UNDEFINED.
ENodeType ExtCommunicationConf::parse(const std::string& text) {
    if (text == "SystemNode") return ENodeType_SYSTEMNODE;
    if (text == "GroupNode") return ENodeType_GROUPNODE;
    return ENodeType_UNDEFINED;
}

std::ostream& operator<<(std::ostream& os, const ExtCommunicationConf& conf) {
    // Flags are written as the integers 1 or 0, so the output stays the same even if
    // std::boolalpha is set on the stream.
    auto flag = [](bool b) { return b ? 1 : 0; };
    // Listen, BroadcastIP and GroupID are wide strings and go through Convert::toAString before
    // they reach the narrow stream.
    os << "EcEnabled: " << flag(conf.Enabled) << ", EcListen: " << KessTypes::Convert::toAString(conf.Listen)
       << ", EcMsgQueueSize: " << conf.MsgQueueSize << ", EcReqTimeout: " << conf.ReqTimeout
       << ", EcDiscoveryMode: " << static_cast<char>(conf.DiscoveryMode)
       << ", EcBroadcastIP: " << KessTypes::Convert::toAString(conf.BroadcastIP) << ", EcBroadcastPort: " << conf.BroadcastPort
       << ", EcHeartbeatInterval: " << conf.HeartbeatInterval
       << ", EcHeartbeatConsumerTime: " << conf.HeartbeatConsumerTime
       << ", ScanNetwork: " << flag(conf.ScanNetwork)
       << ", TreatDiffDDIVersions: " << flag(conf.TreatDiffDDIVersions)
       << ", AcceptGuestNodes: " << flag(conf.AcceptGuestNodes)
       << ", ForeignSystemMsgs: " << flag(conf.ForeignSystemMsgs) << ", GroupID: " << KessTypes::Convert::toAString(conf.GroupID)
       << ", IgnoreGroupMembers: " << flag(conf.IgnoreGroupMembers)
       << ", ConnectAsGuest: " << flag(conf.ConnectAsGuest) << ", NodeType: " << conf.NodeType;
    return os;
}

}  // namespace KessVaro
