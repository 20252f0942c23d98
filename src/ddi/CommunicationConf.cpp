#include <ostream>

#include "KessVaro/ExtCommunicationConf.h"
#include "KessVaro/IntCommunicationConf.h"

namespace KessVaro {

namespace {

// Wide text to UTF-8 for log lines.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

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

ENodeType ExtCommunicationConf::parse(const std::string& text) {
    if (text == "SystemNode") return ENodeType_SYSTEMNODE;
    if (text == "GroupNode") return ENodeType_GROUPNODE;
    return ENodeType_UNDEFINED;
}

std::ostream& operator<<(std::ostream& os, ENodeType type) {
    switch (type) {
        case ENodeType_UNDEFINED: return os << "Undefined";
        case ENodeType_SYSTEMNODE: return os << "SystemNode";
        case ENodeType_GROUPNODE: return os << "GroupNode";
    }
    return os << "unknown";
}

std::ostream& operator<<(std::ostream& os, const ExtCommunicationConf& conf) {
    auto flag = [](bool b) { return b ? 1 : 0; };
    os << "EcEnabled: " << flag(conf.Enabled) << ", EcListen: " << narrow(conf.Listen)
       << ", EcMsgQueueSize: " << conf.MsgQueueSize << ", EcReqTimeout: " << conf.ReqTimeout
       << ", EcDiscoveryMode: " << static_cast<char>(conf.DiscoveryMode)
       << ", EcBroadcastIP: " << narrow(conf.BroadcastIP) << ", EcBroadcastPort: " << conf.BroadcastPort
       << ", EcHeartbeatInterval: " << conf.HeartbeatInterval
       << ", EcHeartbeatConsumerTime: " << conf.HeartbeatConsumerTime
       << ", ScanNetwork: " << flag(conf.ScanNetwork)
       << ", TreatDiffDDIVersions: " << flag(conf.TreatDiffDDIVersions)
       << ", AcceptGuestNodes: " << flag(conf.AcceptGuestNodes)
       << ", ForeignSystemMsgs: " << flag(conf.ForeignSystemMsgs) << ", GroupID: " << conf.GroupID.toString()
       << ", IgnoreGroupMembers: " << flag(conf.IgnoreGroupMembers)
       << ", ConnectAsGuest: " << flag(conf.ConnectAsGuest) << ", NodeType: " << conf.NodeType;
    return os;
}

}  // namespace KessVaro
