#pragma once
// What a heartbeat or the first message of a MainUnit link may start. Heartbeats come from anyone:
// who was heard from where is recorded (bounded), connection attempts that heartbeats start are
// limited per sending address, and a link counts only for a MainUnit heard from the link's address.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "KessTools/CriticalSection.h"
#include "KessTypes/Binary16.h"
#include "platform/tools/ThreadSafety.h"

namespace KessTools {
class Socket;
}

namespace KessVaro {

class MainUnitMsg;
class TCPConnectorMUExt;

// Milliseconds from then to now; 0 when the clock went back.
inline std::uint64_t elapsedSince(std::uint64_t now, std::uint64_t then) { return then > now ? 0 : now - then; }

class LinkAdmission {
public:
    // Connection attempts that heartbeats start: at most this many per sending address within one
    // heartbeat interval (a MainUnit sends one heartbeat per interval), and none while the link
    // watches TCPConnectorMUExt::MAX_WATCHED links.
    static constexpr std::uint32_t MAX_CONNECTS_PER_ADDRESS = 2;
    // Sending addresses and heard MainUnits kept; the longest unheard goes first.
    static constexpr std::size_t MAX_CONNECT_ADDRESSES = 256;

    // The link's settings and clock; ownId is the own MainUnitID.
    LinkAdmission(const TCPConnectorMUExt& link, const KessTypes::Binary16& ownId) : m_Link(link), m_OwnID(ownId) {}
    LinkAdmission(const LinkAdmission&) = delete;
    LinkAdmission& operator=(const LinkAdmission&) = delete;

    // An own-system heartbeat of another MainUnit, from that address (network byte order) announcing
    // that data port.
    void heard(std::uint32_t address, const KessTypes::Binary16& sender, std::uint16_t dataPort, std::uint64_t now);
    // Whether a heartbeat of the own system came from that address announcing that data port.
    bool hasHeard(std::uint32_t address, std::uint16_t dataPort);
    // Whether that MainUnit's heartbeat came from that address within the heartbeat consumer time:
    // the one condition under which a link from there is taken.
    bool hasHeardMainUnit(std::uint32_t address, const KessTypes::Binary16& mainUnitId);

    // Whether a heartbeat from `address` may start a connection attempt now, with `links` links
    // open (receive thread).
    bool admitConnect(std::uint32_t address, std::uint64_t now, std::size_t links);
    // Connection attempts that heartbeats asked for and the limits refused.
    std::uint64_t connectsRefused() const { return m_nConnectsRefused.load(); }

    // Whether the first MainUnitMsg of a link may bring the link up: it names another MainUnit of a
    // system, whose heartbeat came from the link's address. A refusal is logged.
    bool admitLink(const KessTools::Socket& socket, const MainUnitMsg& first, const KessTypes::Binary16& systemId);
    // Whether that first MainUnitMsg lacks nothing but the heartbeat of its MainUnit from the link's
    // address, which may still be on its way: the MainUnit that opens a link sends one just before,
    // and the next one within a heartbeat interval.
    bool awaitsHeartbeat(const KessTools::Socket& socket, const MainUnitMsg& first, const KessTypes::Binary16& systemId);
    // How long a link waits for that heartbeat (ms): two heartbeat intervals.
    std::uint64_t heartbeatWait() const;
    // Heartbeats without a SystemID are dropped; the first and then every 1000th is logged.
    void refuseEmptySystem(std::uint32_t address, std::uint16_t port);

private:
    struct Heard {
        std::uint64_t time = 0;
        std::uint16_t dataPort = 0;
    };
    struct ConnectWindow {
        std::uint64_t start = 0;
        std::uint32_t count = 0;
    };

    const TCPConnectorMUExt& m_Link;
    const KessTypes::Binary16 m_OwnID;
    // Senders of own-system heartbeats by (address, MainUnitID): when last heard and the data port
    // announced; bounded by MAX_CONNECT_ADDRESSES.
    KessTools::CriticalSection m_csHeard;
    std::map<std::pair<std::uint32_t, KessTypes::Binary16>, Heard> m_Heard GUARDED_BY(m_csHeard);
    std::map<std::uint32_t, ConnectWindow> m_ConnectWindows;  // receive thread only
    std::atomic<std::uint64_t> m_nConnectsRefused{0};
    std::atomic<std::uint64_t> m_nEmptySystemHeartbeats{0};
};

}  // namespace KessVaro
