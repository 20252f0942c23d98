#include "ddi/TcpEndPoint.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "KessVaro/DDIMsg.h"

namespace KessVaro {

void MsgStatistics::count(std::uint8_t kind, const DDIMsg& msg, bool countAsMessage) {
    switch (kind) {
        case EDDIMsgType_Heartbeat: ++m_nHeartbeats; break;
        case EDDIMsgType_Service: ++m_nServiceMsgs; break;
        case EDDIMsgType_MainUnit: ++m_nMUMsgs; break;
        case EDDIMsgType_Publish: ++m_nPublications; break;
        case EDDIMsgType_Request: ++m_nRequests; break;
        case EDDIMsgType_Response: ++m_nResponses; break;
        default: break;
    }
    std::uint64_t size = msg.getSize();
    std::uint64_t seen = m_nMaxSize.load();
    while (size > seen && !m_nMaxSize.compare_exchange_weak(seen, size)) {
    }
    seen = m_nMinSize.load();
    while ((seen == 0 || size < seen) && !m_nMinSize.compare_exchange_weak(seen, size)) {
    }
    m_nTotalBytes += size;
    if (countAsMessage) ++m_nMessages;
}

void TcpEndPoint::reset() {
    m_Buffer.clear();
    m_nBytesRead = 0;
    m_nExpected = 0;
    m_nState = EState_LENGTH;
    std::memset(m_Length, 0, sizeof m_Length);
}

std::int32_t TcpEndPoint::read(std::uint32_t minLength, std::uint32_t maxLength) {
    if (m_nState == EState_LENGTH) {
        std::int32_t n = m_Socket.recv(m_Length + m_nBytesRead, 4 - m_nBytesRead);
        if (n <= 0) return n;
        m_nBytesRead += static_cast<std::uint32_t>(n);
        if (m_nBytesRead == 4) {
            std::memcpy(&m_nExpected, m_Length, 4);
            if (m_nExpected < minLength || m_nExpected > maxLength) {
                m_nState = EState_REFUSED;
                return n;
            }
            m_Buffer.assign(m_nExpected, 0);
            std::memcpy(m_Buffer.data(), m_Length, 4);
            m_nState = EState_FRAME;
            readAvailable();
        }
        return n;
    }
    if (m_nState != EState_FRAME) return 0;
    std::int32_t n = m_Socket.recv(m_Buffer.data() + m_nBytesRead, m_nExpected - m_nBytesRead);
    if (n > 0) m_nBytesRead += static_cast<std::uint32_t>(n);
    return n;
}

void TcpEndPoint::readAvailable() {
    // The rest of a frame mostly arrives with its length: taking what is there now saves the
    // receive thread a wait and a wake-up per frame. Nothing there (or a closed peer) is left to
    // the next readable event.
    ssize_t n;
    do {
        n = ::recv(m_Socket.getHandle(), m_Buffer.data() + m_nBytesRead, m_nExpected - m_nBytesRead, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) m_nBytesRead += static_cast<std::uint32_t>(n);
}

KessTypes::Binary16 getFrameSystemID(const std::uint8_t* frame, std::uint32_t length) {
    return (frame && length > 21) ? KessTypes::Binary16(frame + 6) : KessTypes::Binary16();
}

KessTypes::Binary16 getFrameSenderID(const std::uint8_t* frame, std::uint32_t length) {
    return (frame && length > 43) ? KessTypes::Binary16(frame + 28) : KessTypes::Binary16();
}

}  // namespace KessVaro
