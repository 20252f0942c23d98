#pragma once
// The one way in for the frames a TCP connector receives: the frame's checks and the lines of
// what they refuse, its typed message, the message's stamp, count and "RECV" line, and the
// hand-over by kind to the connector's routing table. A connector words its own refusal lines
// and gives only its routes; everything else about a received frame happens here.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "KessTools/Socket.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/TcpEndPoint.h"

namespace KessVaro {

// Ends a received message that is done with; its storage goes to the next received frame of its kind.
void recycleMessage(DDIMsg* msg);

// A received frame before it is a message: what the checks and a connector's gate look at.
class ReceivedFrame {
public:
    ReceivedFrame(const std::uint8_t* bytes, std::uint32_t length) : m_pBytes(bytes), m_nLength(length) {}
    const std::uint8_t* bytes() const { return m_pBytes; }
    std::uint32_t length() const { return m_nLength; }
    std::uint8_t kind() const { return getFrameKind(m_pBytes, m_nLength); }
    KessTypes::Binary16 systemId() const { return getFrameSystemID(m_pBytes, m_nLength); }
    KessTypes::Binary16 senderId() const { return getFrameSenderID(m_pBytes, m_nLength); }

private:
    const std::uint8_t* m_pBytes;
    std::uint32_t m_nLength;
};

// A frame of a kind the connector has no route for; its route may log it.
struct UnroutedFrame {
    const ReceivedFrame& frame;
};

// What a route receives: a message of exactly one kind (no conversion lets a handler of one kind
// catch another). A heartbeat is lent (the intake reuses one message for them); any other
// message is handed over, and the route owns it.
template <class Msg>
struct Received {
    Msg* msg;
};

// A routing table: one handler per kind, written as lambdas.
template <class... Handlers>
struct FrameRoutes : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
FrameRoutes(Handlers...) -> FrameRoutes<Handlers...>;

// The addressee of a request (its responder) or of a response (its requester).
inline std::uint8_t addresseeTypeOf(const CustomMsg& msg, bool isRequest) {
    return isRequest ? static_cast<const RequestMsg&>(msg).getResponderType()
                     : static_cast<const ResponseMsg&>(msg).getRequesterType();
}
inline KessTypes::Binary16 addresseeOf(const CustomMsg& msg, bool isRequest) {
    return isRequest ? static_cast<const RequestMsg&>(msg).getResponderID()
                     : static_cast<const ResponseMsg&>(msg).getRequesterID();
}

// The connection a message came on, with what keeps it alive while the message refers to it
// (nothing: the connection outlives its messages).
struct LinkSocket {
    LinkSocket(KessTools::Socket* s) : socket(s) {}  // NOLINT: a plain socket converts
    LinkSocket(KessTools::Socket* s, std::shared_ptr<const void> o) : socket(s), owner(std::move(o)) {}
    KessTools::Socket* socket;
    std::shared_ptr<const void> owner;
};

// A connection's socket as the messages received on it hold it: a connector holds its connections
// shared, so the connection lives on while one of them may still be answered on it, after the
// receive thread has removed it.
inline LinkSocket linkSocketOf(TcpEndPoint& link) { return LinkSocket(&link.m_Socket, link.weak_from_this().lock()); }

class FrameIntake {
public:
    // How a connector words what it refuses.
    struct Wording {
        // Class name of the location of the refusal lines.
        const char* location;
        // Location of the "RECV" lines.
        const char* recvLocation;
        // "<line> [peer]" at WARN for a frame of another protocol version; null: dropped silently.
        const char* versionLine;
        // "<line> MsgType=.. nSize=.. received from [peer]" at ERROR for a kind nobody knows.
        const char* unknownKindLine;
        // Unknown kinds and malformed frames are refused by the checks; otherwise an unknown
        // kind reaches the connector's routes as unrouted.
        bool checkKindAndForm;
    };

    // Drops the message unless it is the intake's own heartbeat.
    struct Release {
        const DDIMsg* kept = nullptr;
        void operator()(DDIMsg* msg) const {
            if (msg != kept) recycleMessage(msg);
        }
    };
    using Message = std::unique_ptr<DDIMsg, Release>;

    FrameIntake(MsgStatistics& stats, const Wording& wording) : m_Stats(stats), m_Wording(wording) {}
    FrameIntake(const FrameIntake&) = delete;
    FrameIntake& operator=(const FrameIntake&) = delete;

    // The line of a length the receive record refused: FATAL above the MTU, ERROR below the
    // smallest frame. The connection goes: a byte stream cannot be resynchronised.
    void refuseLength(const KessTools::Socket& socket, std::uint32_t length) const;
    // Whether the frame may become a message; the line of a refusal is logged here.
    bool check(const ReceivedFrame& frame, const KessTools::Socket& socket) const;
    // The ERROR line of a kind without a route.
    void logUnsupported(const ReceivedFrame& frame, const KessTools::Socket& socket) const;

    // The frame's typed message (a heartbeat is the intake's reused one); null for an unknown kind.
    Message wrap(const ReceivedFrame& frame);
    // Stamps the message with the connection and time, counts it and logs its "RECV" line.
    void stamp(DDIMsg& msg, const LinkSocket& socket, std::uint64_t now);

    // Stamps the message and hands it to the route of its kind. A kind without a route goes to
    // the routes' UnroutedFrame handler when there is one, else it is dropped without a stamp.
    template <class Routes>
    void deliver(const ReceivedFrame& frame, Message msg, const LinkSocket& socket, std::uint64_t now,
                 Routes&& routes) {
        switch (msg ? msg->getType() : 0) {
            case EDDIMsgType_Heartbeat:
                if constexpr (std::is_invocable_v<Routes&, Received<HeartbeatMsg>>) {
                    stamp(*msg, socket, now);
                    routes(Received<HeartbeatMsg>{static_cast<HeartbeatMsg*>(msg.get())});
                    return;
                }
                break;
            case EDDIMsgType_Service: if (handOver<ServiceMsg>(msg, socket, now, routes)) return; break;
            case EDDIMsgType_MainUnit: if (handOver<MainUnitMsg>(msg, socket, now, routes)) return; break;
            case EDDIMsgType_Publish: if (handOver<PublishMsg>(msg, socket, now, routes)) return; break;
            case EDDIMsgType_Request: if (handOver<RequestMsg>(msg, socket, now, routes)) return; break;
            case EDDIMsgType_Response: if (handOver<ResponseMsg>(msg, socket, now, routes)) return; break;
            case EDDIMsgType_Custom: if (handOver<CustomMsg>(msg, socket, now, routes)) return; break;
            default: break;
        }
        if constexpr (std::is_invocable_v<Routes&, UnroutedFrame>) routes(UnroutedFrame{frame});
    }

    // wrap and deliver in one.
    template <class Routes>
    void take(const ReceivedFrame& frame, const LinkSocket& socket, std::uint64_t now, Routes&& routes) {
        deliver(frame, wrap(frame), socket, now, routes);
    }

private:
    template <class Msg, class Routes>
    bool handOver(Message& msg, const LinkSocket& socket, std::uint64_t now, Routes& routes) {
        if constexpr (std::is_invocable_v<Routes&, Received<Msg>>) {
            stamp(*msg, socket, now);
            routes(Received<Msg>{static_cast<Msg*>(msg.release())});
            return true;
        } else {
            return false;
        }
    }

    MsgStatistics& m_Stats;
    Wording m_Wording;
    HeartbeatMsg m_Heartbeat;  // receive thread only
};

}  // namespace KessVaro
