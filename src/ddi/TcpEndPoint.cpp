/*
 * Implements the per-direction message counters, the receive record of one TCP connection and the
 * raw-frame accessors. A frame starts with a 4-byte length that counts the length bytes too.
 * Unbuffered, read fills an exact-size buffer for each frame. Buffered, read receives chunks into
 * one buffer, and parseBuffered sets the state for the frame at m_nStart. The caller handles that
 * frame, then calls nextFrame until it returns false before calling read again. A length outside
 * the given bounds sets the refused state, and every later read returns 0.
 */
#include "ddi/TcpEndPoint.h"

#include <sys/socket.h>

#include <algorithm>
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
    // The maximum rises only while size exceeds the value seen; a failed exchange reloads seen, so
    // a larger value stored by another thread ends the loop.
    while (size > seen && !m_nMaxSize.compare_exchange_weak(seen, size)) {
    }
    seen = m_nMinSize.load();
    // Zero means no frame counted yet, so the first frame always sets the minimum; for sizes 60
    // then 40, min ends at 40 and max at 60.
    while ((seen == 0 || size < seen) && !m_nMinSize.compare_exchange_weak(seen, size)) {
    }
    m_nTotalBytes += size;
    if (countAsMessage) ++m_nMessages;
}

void TcpEndPoint::reset() {
    // A buffered connection keeps its allocation for its whole life; only the positions go back to
    // zero.
    if (!m_bBuffered) m_Buffer.clear();
    m_nStart = 0;
    m_nFill = 0;
    m_nBytesRead = 0;
    m_nExpected = 0;
    m_nState = EState_LENGTH;
    std::memset(m_Length, 0, sizeof m_Length);
}

std::int32_t TcpEndPoint::read(std::uint32_t minLength, std::uint32_t maxLength) {
    if (m_bBuffered) return readBuffered(minLength, maxLength);
    if (m_nState == EState_LENGTH) {
        // The length may arrive in pieces; m_nBytesRead counts its bytes until all four are there.
        std::int32_t n = m_Socket.recv(m_Length + m_nBytesRead, 4 - m_nBytesRead);
        if (n <= 0) return n;
        m_nBytesRead += static_cast<std::uint32_t>(n);
        if (m_nBytesRead == 4) {
            std::memcpy(&m_nExpected, m_Length, 4);
            if (m_nExpected < minLength || m_nExpected > maxLength) {
                // The positive count is returned so that the caller checks isRefused instead of
                // taking the connection for closed.
                m_nState = EState_REFUSED;
                return n;
            }
            // The buffer holds the whole frame, length included, so reading continues at offset 4
            // with m_nBytesRead already 4.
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

void TcpEndPoint::parseBuffered(std::uint32_t minLength, std::uint32_t maxLength) {
    const std::uint32_t have = m_nFill - m_nStart;
    // For 100 bytes held and a 60-byte frame, m_nBytesRead is capped to 60 below and the frame is
    // complete; the other 40 wait for nextFrame.
    m_nBytesRead = have;
    if (have < 4) {
        m_nState = EState_LENGTH;
        m_nExpected = 0;
        return;
    }
    std::memcpy(m_Length, m_Buffer.data() + m_nStart, 4);
    std::memcpy(&m_nExpected, m_Length, 4);
    if (m_nExpected < minLength || m_nExpected > maxLength) {
        m_nState = EState_REFUSED;
        return;
    }
    m_nState = EState_FRAME;
    if (m_nBytesRead > m_nExpected) m_nBytesRead = m_nExpected;
}

std::int32_t TcpEndPoint::readBuffered(std::uint32_t minLength, std::uint32_t maxLength) {
    if (m_nState == EState_REFUSED) return 0;
    // Room for the rest of the current frame: what remains of it moves to the front, and the
    // buffer grows only for a frame longer than the chunk.
    const std::uint32_t need = m_nState == EState_FRAME ? std::max(m_nExpected, CHUNK_SIZE) : CHUNK_SIZE;
    // Compacts only when the frame would run past the end; for m_nStart 16000 and need 16384 in a
    // 16384-byte buffer, the leftover bytes move to the front.
    if (m_nStart > 0 && m_nStart + need > m_Buffer.size()) {
        std::memmove(m_Buffer.data(), m_Buffer.data() + m_nStart, m_nFill - m_nStart);
        m_nFill -= m_nStart;
        m_nStart = 0;
    }
    if (m_Buffer.size() < need) m_Buffer.resize(need);
    // Fills all free room, so one receive may bring several frames.
    std::int32_t n = m_Socket.recv(m_Buffer.data() + m_nFill, m_Buffer.size() - m_nFill);
    if (n <= 0) return n;
    m_nFill += static_cast<std::uint32_t>(n);
    parseBuffered(minLength, maxLength);
    return n;
}

bool TcpEndPoint::nextFrame(std::uint32_t minLength, std::uint32_t maxLength) {
    if (!m_bBuffered || !isComplete()) return false;
    m_nStart += m_nExpected;
    // Once every received byte is used, the buffer starts again at zero, and the next read gets
    // the full room.
    if (m_nStart == m_nFill) {
        m_nStart = 0;
        m_nFill = 0;
    }
    parseBuffered(minLength, maxLength);
    // False leaves a partial frame in place for the next read.
    return isComplete() || isRefused();
}

std::uint8_t getFrameKind(const std::uint8_t* frame, std::uint32_t length) {
    return (frame && length > 26) ? frame[26] : 0;
}

KessTypes::Binary16 getFrameSystemID(const std::uint8_t* frame, std::uint32_t length) {
    return (frame && length > 21) ? KessTypes::Binary16(frame + 6) : KessTypes::Binary16();
}

KessTypes::Binary16 getFrameSenderID(const std::uint8_t* frame, std::uint32_t length) {
    return (frame && length > 43) ? KessTypes::Binary16(frame + 28) : KessTypes::Binary16();
}

}  // namespace KessVaro
