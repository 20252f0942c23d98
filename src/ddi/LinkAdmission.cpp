/*
 * Records each own-system heartbeat in a map guarded by m_csHeard and keyed by address and
 * MainUnitID. Link admission and connection attempts are judged from that map. Connection attempts
 * are rationed per address by windows kept in a map used only on the receive thread. admitLink and
 * awaitsHeartbeat test the same SystemID, MainUnitID and heartbeat conditions; awaitsHeartbeat is
 * true only when the heartbeat test alone fails. Both refusal counters are atomic, and each logs
 * its first occurrence and then every 1000th.
 */
#include "ddi/LinkAdmission.h"

#include <algorithm>

#include "KessTools/Logger.h"
#include "KessTools/Socket.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/LinkText.h"
#include "ddi/TCPConnectorMUExt.h"

namespace KessVaro {

using KessTools::Socket;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

void LinkAdmission::heard(std::uint32_t address, const Binary16& sender, std::uint16_t dataPort, std::uint64_t now) {
    Lock lock(m_csHeard);
    const std::pair<std::uint32_t, Binary16> key{address, sender};
    // When the map is full and the key is new, the entry heard longest ago is erased first, so the
    // size never exceeds MAX_CONNECT_ADDRESSES. A known key is only refreshed.
    if (m_Heard.size() >= MAX_CONNECT_ADDRESSES && m_Heard.count(key) == 0)
        m_Heard.erase(std::min_element(m_Heard.begin(), m_Heard.end(), [](const auto& a, const auto& b) {
            return a.second.time < b.second.time;
        }));
    m_Heard[key] = Heard{now, dataPort};
}

bool LinkAdmission::hasHeard(std::uint32_t address, std::uint16_t dataPort) {
    Lock lock(m_csHeard);
    // This is a linear scan: any MainUnitID heard from that address with that data port counts.
    return std::any_of(m_Heard.begin(), m_Heard.end(), [&](const auto& heard) {
        return heard.first.first == address && heard.second.dataPort == dataPort;
    });
}

bool LinkAdmission::hasHeardMainUnit(std::uint32_t address, const Binary16& mainUnitId) {
    const ExtCommunicationConf& settings = m_Link.getSettings();
    // For example, a consumer time of 3000 and an interval of 1000 give max(3000, 2000) = 3000 ms.
    const std::uint64_t window =
        std::max<std::uint64_t>(settings.HeartbeatConsumerTime, 2 * std::uint64_t(settings.HeartbeatInterval));
    Lock lock(m_csHeard);
    auto it = m_Heard.find({address, mainUnitId});
    // elapsedSince yields 0 when the stored time is ahead of the clock, so such an entry counts as
    // recently heard.
    return it != m_Heard.end() && elapsedSince(m_Link.currentTime(), it->second.time) <= window;
}

bool LinkAdmission::admitConnect(std::uint32_t address, std::uint64_t now, std::size_t links) {
    // The window is at least 1 ms. With 0, every window would count as expired, so each heartbeat
    // would restart the count and the limit would never hold.
    const std::uint64_t window = std::max<std::uint64_t>(m_Link.getSettings().HeartbeatInterval, 1);
    // A new address in a full map gets room only from windows that have run out. If none has, the
    // check below refuses it.
    if (m_ConnectWindows.size() >= MAX_CONNECT_ADDRESSES && m_ConnectWindows.count(address) == 0)
        std::erase_if(m_ConnectWindows,
                      [&](const auto& entry) { return elapsedSince(now, entry.second.start) >= window; });
    bool admitted = links < TCPConnectorMUExt::MAX_WATCHED &&
                    (m_ConnectWindows.size() < MAX_CONNECT_ADDRESSES || m_ConnectWindows.count(address) != 0);
    if (admitted) {
        ConnectWindow& current = m_ConnectWindows[address];
        // A window as old as the interval restarts with count 0. With MAX_CONNECTS_PER_ADDRESS 2,
        // the third heartbeat from one address within a window is refused.
        if (elapsedSince(now, current.start) >= window) current = ConnectWindow{now, 0};
        admitted = current.count < MAX_CONNECTS_PER_ADDRESS;
        if (admitted) ++current.count;
    }
    // The post-increment tests the count before this refusal, so the line is logged at 0, 1000,
    // 2000 and so on. The logged number is the count after the increment.
    if (!admitted && m_nConnectsRefused++ % 1000 == 0)
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("TCPConnectorMUExt"),
                "connection attempt to [" << LinkText::peer(address, 0) << "] not made, too many attempts ("
                                          << m_nConnectsRefused.load() << " refused so far)");
    return admitted;
}

bool LinkAdmission::admitLink(const Socket& socket, const MainUnitMsg& first, const Binary16& systemId) {
    const std::uint32_t address = socket.getPeerAddress();
    const Binary16 id = first.getMainUnitID();
    const char* reason = nullptr;
    // The checks run in this order, and only the first one that fails is reported as the reason.
    if (systemId.isEmpty())
        reason = "its MainUnitMsg carries no SystemID";
    else if (id.isEmpty() || id == m_OwnID)
        reason = "it does not name another MainUnit";
    else if (!hasHeardMainUnit(address, id))
        reason = "no heartbeat of that MainUnit came from its address";
    if (!reason) return true;
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("TCPConnectorMUExt"),
            "link of remote MainUnit " << id << " [" << LinkText::peer(address, socket.getPeerPort())
                                       << "] refused, " << reason << ", shutdown connection");
    return false;
}

bool LinkAdmission::awaitsHeartbeat(const Socket& socket, const MainUnitMsg& first, const Binary16& systemId) {
    const Binary16 id = first.getMainUnitID();
    return !systemId.isEmpty() && !id.isEmpty() && id != m_OwnID && !hasHeardMainUnit(socket.getPeerAddress(), id);
}

// For example, an interval of 1000 ms gives a wait of 2000 ms.
std::uint64_t LinkAdmission::heartbeatWait() const { return 2 * std::uint64_t(m_Link.getSettings().HeartbeatInterval); }

void LinkAdmission::refuseEmptySystem(std::uint32_t address, std::uint16_t port) {
    // count is the value before this heartbeat, so count + 1 is the total including it.
    const std::uint64_t count = m_nEmptySystemHeartbeats++;
    if (count % 1000 == 0)
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("TCPConnectorMUExt"),
                "heartbeat without SystemID from [" << LinkText::peer(address, port) << "] ignored (" << count + 1
                                                    << " so far)");
}

}  // namespace KessVaro
