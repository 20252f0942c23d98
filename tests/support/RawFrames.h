#pragma once
// Raw-socket reading and writing for tests that play one end of a link themselves.

#include <poll.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "KessTools/Socket.h"
#include "KessVaro/DDIMsg.h"

namespace KessVaroTest {

// Reads one frame (length first); empty when nothing complete arrives within the limit, the peer
// closed, or the length is no frame's.
inline std::vector<std::uint8_t> readFrame(KessTools::Socket& s, int limitMs = 5000) {
    std::vector<std::uint8_t> frame(4);
    std::size_t have = 0, want = 4;
    while (have < want) {
        pollfd pfd{s.getHandle(), POLLIN, 0};
        if (::poll(&pfd, 1, limitMs) != 1) return {};
        std::int32_t n = s.recv(frame.data() + have, want - have);
        if (n <= 0) return {};
        have += static_cast<std::size_t>(n);
        if (have == 4 && want == 4) {
            std::uint32_t length;
            std::memcpy(&length, frame.data(), 4);
            if (length < 4 || length > KessVaro::DDI_MSG_MTU) return {};
            want = length;
            frame.resize(length);
        }
    }
    return frame;
}

// A request as a service on a MainUnit's local link sends it to that MainUnit (requester and
// responder are the two ends); its payload is still to be written.
inline KessVaro::RequestMsg serviceRequest(const KessTypes::Binary16& system, const KessTypes::Binary16& service,
                                           const KessTypes::Binary16& mainUnit, std::uint32_t reqId,
                                           std::uint32_t waitId = 0) {
    KessVaro::RequestMsg msg;
    msg.setSystemID(system);
    msg.setSender(KessVaro::EDDIEndpointType_Service, service);
    msg.setReceiver(KessVaro::EDDIEndpointType_MainUnit, mainUnit);
    msg.setRequester(KessVaro::EDDIEndpointType_Service, service);
    msg.setResponder(KessVaro::EDDIEndpointType_MainUnit, mainUnit);
    msg.setReqID(reqId);
    msg.setWaitID(waitId);
    return msg;
}

// True when something is waiting to be read right now.
inline bool readable(KessTools::Socket& s) {
    pollfd pfd{s.getHandle(), POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1;
}

}  // namespace KessVaroTest
