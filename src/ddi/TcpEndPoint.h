#pragma once
// Pieces every connector uses: message counters, the receive record of one TCP connection and
// raw-frame accessors.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "KessTools/Socket.h"
#include "KessTypes/Binary16.h"

namespace KessVaro {

class DDIMsg;

// Counters of one direction of one connector; updated by several threads, read by status pages.
// Each direction on cache lines of its own: the receive thread counts every frame it takes while
// the processing thread counts every frame it sends.
struct alignas(64) MsgStatistics {
    std::atomic<std::uint32_t> m_nMessages{0};
    std::atomic<std::uint32_t> m_nServiceMsgs{0};
    std::atomic<std::uint32_t> m_nMUMsgs{0};
    std::atomic<std::uint32_t> m_nHeartbeats{0};
    std::atomic<std::uint32_t> m_nPublications{0};
    std::atomic<std::uint32_t> m_nRequests{0};
    std::atomic<std::uint32_t> m_nResponses{0};
    std::atomic<std::uint64_t> m_nTotalBytes{0};
    std::atomic<std::uint64_t> m_nMaxSize{0};
    std::atomic<std::uint64_t> m_nMinSize{0};

    // One frame of the given kind; countAsMessage also advances m_nMessages.
    void count(std::uint8_t kind, const DDIMsg& msg, bool countAsMessage);
};

// Receive record of one TCP connection: reads the 4-byte length, then the rest of the frame.
// The length is checked as soon as it is known: a byte stream cannot be resynchronised, so a
// length outside [minLength, maxLength] refuses the connection before anything is allocated.
//
// Buffered, a connection is read in chunks into one buffer kept for its life: one receive
// usually brings a whole frame, often several; the caller takes them one after the other with
// nextFrame before it waits on the socket again.
class TcpEndPoint : public std::enable_shared_from_this<TcpEndPoint> {
public:
    enum EState { EState_LENGTH = 1, EState_FRAME = 2, EState_REFUSED = 3 };
    // Room of a buffered connection's chunk; a longer frame grows it to its length.
    static constexpr std::uint32_t CHUNK_SIZE = 16384;

    TcpEndPoint() { reset(); }
    explicit TcpEndPoint(const KessTools::Socket& socket) : m_Socket(socket) { reset(); }

    void setBuffered(bool buffered) { m_bBuffered = buffered; }
    // One receive on a readable socket; the socket's result (0 or below: closed or failed).
    std::int32_t read(std::uint32_t minLength, std::uint32_t maxLength);
    // Buffered only: leaves the current frame and looks at the bytes already received; true when
    // they hold the next frame whole or its refused length (no receive is made).
    bool nextFrame(std::uint32_t minLength, std::uint32_t maxLength);
    bool isComplete() const { return m_nState == EState_FRAME && m_nBytesRead == m_nExpected; }
    bool isRefused() const { return m_nState == EState_REFUSED; }
    // The announced length (also of a refused frame).
    std::uint32_t getExpected() const { return m_nExpected; }
    const std::uint8_t* getFrame() const { return m_Buffer.data() + m_nStart; }
    // Ready for the next frame (buffered: bytes already received are dropped too).
    void reset();

    KessTools::Socket m_Socket;
    KessTypes::Binary16 m_ServiceID;  // service registered on this connection (local link)
    std::uint64_t m_nAcceptedAt = 0;  // ms; until the handshake the connection has this long

private:
    // Reads, without waiting, what has already arrived of the frame.
    void readAvailable();
    std::int32_t readBuffered(std::uint32_t minLength, std::uint32_t maxLength);
    // Takes the state of the frame at m_nStart from the bytes in the buffer.
    void parseBuffered(std::uint32_t minLength, std::uint32_t maxLength);

    std::vector<std::uint8_t> m_Buffer;
    bool m_bBuffered = false;
    std::uint32_t m_nStart = 0;  // buffered: first byte of the current frame
    std::uint32_t m_nFill = 0;   // buffered: bytes received into the buffer
    std::uint32_t m_nBytesRead = 0;
    std::uint32_t m_nExpected = 0;
    EState m_nState = EState_LENGTH;
    std::uint8_t m_Length[4] = {};
};

// The kind byte (26) when the frame holds it, else 0 (no kind).
std::uint8_t getFrameKind(const std::uint8_t* frame, std::uint32_t length);
// Bytes 6..21 when the frame is long enough, else the empty identifier.
KessTypes::Binary16 getFrameSystemID(const std::uint8_t* frame, std::uint32_t length);
// Bytes 28..43 when the frame is long enough, else the empty identifier.
KessTypes::Binary16 getFrameSenderID(const std::uint8_t* frame, std::uint32_t length);

}  // namespace KessVaro
