#pragma once
// Systems and MainUnits of other installations whose heartbeats this process has seen.

#include <cstdint>
#include <map>
#include <string>

#include "KessTools/CriticalSection.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/NodeInfo.h"

namespace KessVaro {

class HeartbeatMsg;

struct NodeInfoEntry {
    KessTypes::Binary16 m_MainUnitID;
    std::wstring m_Hostname;
    std::uint64_t m_nMetadataVersion = 0;
    std::uint32_t m_nNodeType = 0;
    std::uint32_t m_nConnectivity = 0;
    std::string m_Address;  // dotted IPv4
    std::uint8_t m_nVersionMajor = 0;
    std::uint8_t m_nVersionMinor = 0;
    std::uint32_t m_nRandomNo = 0;
    std::uint16_t m_nHBPort = 0;
    std::uint16_t m_nDataPort = 0;
    std::uint64_t m_nTime = 0;  // the sender's clock when it sent the heartbeat

    // The exported record: the first five fields.
    NodeInfo toNodeInfo() const {
        NodeInfo info;
        info.MainUnitID = m_MainUnitID;
        info.Hostname = m_Hostname;
        info.MetadataVersion = m_nMetadataVersion;
        info.NodeType = static_cast<ENodeType>(m_nNodeType);
        info.Connectivity = static_cast<std::int32_t>(m_nConnectivity);
        return info;
    }
};

using NodeInfoEntryMap = std::map<KessTypes::Binary16, NodeInfoEntry>;

struct NetworkSystemEntry {
    KessTypes::Binary16 m_SystemID;
    std::wstring m_SystemName;
    NodeInfoEntryMap m_MUs;
};

using NetworkSystemMap = std::map<KessTypes::Binary16, NetworkSystemEntry>;

// Every operation holds the lock throughout and hands out copies only. Heartbeats arrive from
// anyone on the network, so the number of systems, of MainUnits per system and of MainUnits in
// all is bounded; what does not fit is ignored.
class NetworkRegistry {
public:
    static constexpr std::size_t MAX_SYSTEMS = 128;
    static constexpr std::size_t MAX_MUS_PER_SYSTEM = 64;
    static constexpr std::size_t MAX_MUS = 1024;

    NetworkRegistry() = default;
    ~NetworkRegistry();
    NetworkRegistry(const NetworkRegistry&) = delete;
    NetworkRegistry& operator=(const NetworkRegistry&) = delete;

    // One registry per process; create is false (and changes nothing) when one exists already.
    // None of these three locks: the owner calls them at its start and end.
    static bool create();
    static NetworkRegistry* getInstance();
    static void destroy();

    void addSystem(const HeartbeatMsg& heartbeat);
    // address: the sender's IPv4 address in network byte order; port: where the heartbeat came
    // from. A MainUnit already recorded takes the data of a heartbeat sent later than the one it
    // was recorded from.
    void addMU(const HeartbeatMsg& heartbeat, std::uint32_t address, std::uint16_t port);
    bool getMU(const KessTypes::Binary16& systemId, const KessTypes::Binary16& mainUnitId, NodeInfoEntry& entry);
    bool isKnownMU(const KessTypes::Binary16& systemId, const KessTypes::Binary16& mainUnitId);
    bool getSystem(const KessTypes::Binary16& systemId, NetworkSystemEntry& system);
    void getSystems(NetworkSystemMap& systems);
    void clear();

private:
    KessTools::CriticalSection m_cs;
    NetworkSystemMap m_Systems;
    std::size_t m_nMUCount = 0;
};

}  // namespace KessVaro
