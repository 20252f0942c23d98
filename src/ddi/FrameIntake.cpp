/*
 * Turns frames a link has received into message objects and gives their storage back afterwards.
 * check rejects a frame for length, version, kind or form and logs why, as set by m_Wording; wrap
 * then builds the message of the frame's kind; stamp attaches socket and receive time, counts it
 * and logs it. Heartbeats reuse one member object, while other kinds are made by Recycler and
 * returned to it by recycleMessage through their exact dynamic type.
 */
#include "ddi/FrameIntake.h"

#include <ostream>
#include <typeinfo>

#include "KessTools/Logger.h"
#include "ddi/LinkText.h"
#include "platform/tools/Recycler.h"

namespace KessVaro {

using namespace LinkText;

namespace {

// A message as its own kind's printer writes it.
std::ostream& print(std::ostream& os, const DDIMsg& msg) {
    // getType picks the cast, so each kind prints with its own operator<<; any other kind falls
    // back to the DDIMsg printer.
    switch (msg.getType()) {
        case EDDIMsgType_Heartbeat: return os << static_cast<const HeartbeatMsg&>(msg);
        case EDDIMsgType_Service: return os << static_cast<const ServiceMsg&>(msg);
        case EDDIMsgType_MainUnit: return os << static_cast<const MainUnitMsg&>(msg);
        case EDDIMsgType_Publish: return os << static_cast<const PublishMsg&>(msg);
        case EDDIMsgType_Request: return os << static_cast<const RequestMsg&>(msg);
        case EDDIMsgType_Response: return os << static_cast<const ResponseMsg&>(msg);
        case EDDIMsgType_Custom: return os << static_cast<const CustomMsg&>(msg);
        default: return os << msg;
    }
}

// Wrapping a message lets a log stream expression print it with its own kind's printer rather than
// DDIMsg's.
struct Printed {
    const DDIMsg& msg;
};
std::ostream& operator<<(std::ostream& os, const Printed& printed) { return print(os, printed.msg); }

template <class Msg>
bool recycleAs(DDIMsg* msg, const std::type_info& type) {
    // The dynamic type must match exactly: a class derived from Msg does not match and falls
    // through to delete in recycleMessage.
    if (type != typeid(Msg)) return false;
    KessTools::Recycler<Msg>::destroy(static_cast<Msg*>(msg));
    return true;
}

// Received messages are made and ended at the rate of the frames, on two threads (receive and
// processing): their storage is recycled rather than taken from the allocator each time.
template <class Msg>
Msg* received(const std::uint8_t* bytes, std::uint32_t length) {
    return KessTools::Recycler<Msg>::make(bytes, length);
}

}  // namespace

void recycleMessage(DDIMsg* msg) {
    if (!msg) return;
    const std::type_info& type = typeid(*msg);
    // Each of the six types goes back to its own Recycler; any other type, HeartbeatMsg among
    // them, is deleted.
    if (recycleAs<PublishMsg>(msg, type) || recycleAs<RequestMsg>(msg, type) || recycleAs<ResponseMsg>(msg, type) ||
        recycleAs<CustomMsg>(msg, type) || recycleAs<ServiceMsg>(msg, type) || recycleAs<MainUnitMsg>(msg, type))
        return;
    delete msg;
}

void FrameIntake::refuseLength(const KessTools::Socket& socket, std::uint32_t length) const {
    // A length within DDI_MSG_MTU that reaches here was refused only for being short.
    if (length > DDI_MSG_MTU) {
        KVA_LOG(ELogLevel_FATAL, KVA_LOC(m_Wording.location),
                "Communication error, message received from [" << peer(socket) << "] with nSize=" << length
                                                               << " is too long, DDI_MSG_MTU=" << DDI_MSG_MTU);
    } else {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(m_Wording.location),
                "Communication error, message received from [" << peer(socket) << "] with nSize=" << length
                                                               << " is too short");
    }
}

void FrameIntake::logUnsupported(const ReceivedFrame& frame, const KessTools::Socket& socket) const {
    KVA_LOG(ELogLevel_ERROR, KVA_LOC(m_Wording.location),
            m_Wording.unknownKindLine << " MsgType=" << std::hex << int(frame.kind()) << std::dec
                                      << " nSize=" << frame.length() << " received from [" << peer(socket) << "]");
}

bool FrameIntake::check(const ReceivedFrame& frame, const KessTools::Socket& socket) const {
    const std::uint32_t length = frame.length();
    // The receive records of the local links never pass shorter frames; the MainUnit link's may.
    if (length < DDI_MSG_HEADER_SIZE) return false;
    // With no versionLine the frame is rejected without a log line.
    if (!isSupportedDDIVersion(frame.bytes(), length)) {
        if (m_Wording.versionLine)
            KVA_LOG(ELogLevel_WARN, KVA_LOC(m_Wording.location), m_Wording.versionLine << " [" << peer(socket) << "]");
        return false;
    }
    // Without kind and form checks a frame passes on header length and version alone; one longer
    // than DDI_MSG_MTU is then accepted.
    if (!m_Wording.checkKindAndForm) return true;
    if (length > DDI_MSG_MTU) {
        // Logged, not thrown: nothing leaves the receive thread.
        refuseLength(socket, length);
        return false;
    }
    // A kind with no header size is one this code does not know.
    if (ddiMsgHeaderSize(frame.kind()) == 0) {
        logUnsupported(frame, socket);
        return false;
    }
    if (!DDIMsg::isAcceptableFrame(frame.bytes(), length)) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(m_Wording.location),
                "malformed message MsgType=" << int(frame.kind()) << " nSize=" << length << " received from ["
                                             << peer(socket) << "]");
        return false;
    }
    return true;
}

FrameIntake::Message FrameIntake::wrap(const ReceivedFrame& frame) {
    const std::uint8_t* bytes = frame.bytes();
    const std::uint32_t length = frame.length();
    DDIMsg* msg = nullptr;
    switch (frame.kind()) {
        case EDDIMsgType_Heartbeat:
            // Heartbeats are not allocated: the one member is refilled, so a wrapped heartbeat
            // changes at the next heartbeat wrapped here.
            m_Heartbeat.setFrame(bytes, length);
            msg = &m_Heartbeat;
            break;
        case EDDIMsgType_Service: msg = received<ServiceMsg>(bytes, length); break;
        case EDDIMsgType_MainUnit: msg = received<MainUnitMsg>(bytes, length); break;
        case EDDIMsgType_Publish: msg = received<PublishMsg>(bytes, length); break;
        case EDDIMsgType_Request: msg = received<RequestMsg>(bytes, length); break;
        case EDDIMsgType_Response: msg = received<ResponseMsg>(bytes, length); break;
        case EDDIMsgType_Custom: msg = received<CustomMsg>(bytes, length); break;
        // An unknown kind leaves the Message holding null.
        default: break;
    }
    return Message(msg, Release{&m_Heartbeat});
}

void FrameIntake::stamp(DDIMsg& msg, const LinkSocket& socket, std::uint64_t now) {
    msg.setSocket(socket.socket, socket.owner);
    msg.setTimeReceived(now);
    const std::uint8_t kind = msg.getType();
    // Custom messages are counted with the responses.
    m_Stats.count(kind == EDDIMsgType_Custom ? std::uint8_t{EDDIMsgType_Response} : kind, msg, true);
    // Connection changes are worth a line at INFO; the traffic only at DEBUG.
    const KessTools::ELogLevel level =
        (kind == EDDIMsgType_Service || kind == EDDIMsgType_MainUnit) ? ELogLevel_INFO : ELogLevel_DEBUG;
    KVA_LOG(level, KVA_LOC(m_Wording.recvLocation), "RECV " << Printed{msg});
}

}  // namespace KessVaro
