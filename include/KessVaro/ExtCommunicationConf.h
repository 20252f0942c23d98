#pragma once
// Settings of the links between MainUnits (TCP plus UDP heartbeat broadcasts).

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/NodeType.h"

namespace KessVaro {

class ExtCommunicationConf {
public:
    ExtCommunicationConf() { setDefault(); }

    // Every field except GroupID back to its default; GroupID keeps its value.
    void setDefault();

    // Exactly "SystemNode" or "GroupNode" (case-sensitive); anything else is ENodeType_UNDEFINED.
    static ENodeType parse(const std::string& text);

    bool Enabled;
    std::wstring Listen;  // host:port
    std::uint32_t MsgQueueSize;
    std::uint32_t ReqTimeout;  // ms
    std::uint8_t DiscoveryMode;  // 0: UDP broadcast, the only mode
    std::wstring BroadcastIP;
    std::uint16_t BroadcastPort;
    std::uint32_t HeartbeatInterval;      // ms
    std::uint32_t HeartbeatConsumerTime;  // ms
    bool ScanNetwork;
    bool TreatDiffDDIVersions;
    bool AcceptGuestNodes;
    bool ForeignSystemMsgs;
    KessTypes::Binary16 GroupID;
    bool IgnoreGroupMembers;
    bool ConnectAsGuest;
    ENodeType NodeType;
};

// One line, no line end. Bools as 1/0; DiscoveryMode as the single character of its code.
std::ostream& operator<<(std::ostream& os, const ExtCommunicationConf& conf);

}  // namespace KessVaro
