// Arbitrary bytes as heartbeat datagrams from the network: read as heartbeats (every field, the
// system name) and recorded in the network registry, which must stay within its bounds however
// many systems and MainUnits the datagrams name.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "KessVaro/DDIMsg.h"
#include "ddi/NetworkRegistry.h"

using namespace KessVaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NetworkRegistry* registry = [] {
        NetworkRegistry::create();
        return NetworkRegistry::getInstance();
    }();
    const auto length = static_cast<std::uint32_t>(size);
    HeartbeatMsg hb(data, length);
    std::ostringstream os;
    os << hb;
    (void)hb.getSystemName();
    (void)hb.getGroupID();
    (void)hb.getNodeType();
    (void)hb.getConnectivity();
    (void)hb.getDataPort();
    (void)hb.getHeartbeatConsumerTime();
    (void)hb.getMetadataVersion();
    if (length >= DDI_HEARTBEAT_SIZE) {
        // As the receive path hands them on: the fixed part only, from a peer address the bytes pick.
        const HeartbeatMsg fixed(data, DDI_HEARTBEAT_SIZE);
        std::uint32_t address = 0;
        std::memcpy(&address, data + DDI_HEARTBEAT_SIZE - 4, 4);
        registry->addSystem(fixed);
        registry->addMU(fixed, address, static_cast<std::uint16_t>(address));
        NetworkSystemMap systems;
        registry->getSystems(systems);
        std::size_t mus = 0;
        for (const auto& entry : systems) mus += entry.second.m_MUs.size();
        if (systems.size() > NetworkRegistry::MAX_SYSTEMS || mus > NetworkRegistry::MAX_MUS) __builtin_trap();
        if (systems.size() == NetworkRegistry::MAX_SYSTEMS) registry->clear();
    }
    return 0;
}
