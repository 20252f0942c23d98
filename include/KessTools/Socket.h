#pragma once
// TCP and UDP sockets over IPv4.
//
// A Socket object is a small value: copies share the same descriptor and are never closed
// by their destructor. The one owner of a descriptor calls close(); other holders keep a copy
// for its peer address, port and states. A thread waiting in poll() on a socket is woken with
// shutdown(), never by closing the descriptor under it.
//
// Results are 0 (or a byte count) on success and negative codes on failure (KessVaro::Result):
//   SOCKET_IN_PROGRESS        a non-blocking connect is under way
//   SOCKET_ADDRESS_NOT_VALID  the address is not valid in its context
//   SOCKET_TIMED_OUT          connecting timed out
//   SOCKET_NET_UNREACHABLE    the network is unreachable
//   SOCKET_HOST_UNREACHABLE   the host is unreachable
//   NOT_INITIALISED_PLATFORM  the socket has no descriptor
// every other system error e gives SYSTEM_ERROR_BASE - e.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "KessVaro/Results.h"

namespace KessTools {

class Socket {
public:
    enum EType { EType_TCP = 1, EType_UDP = 2 };

    // The former names of the codes above, kept for applications until the next major version.
    [[deprecated("use KessVaro::Result::SOCKET_IN_PROGRESS")]] static constexpr std::int32_t ERR_IN_PROGRESS =
        KessVaro::Result::SOCKET_IN_PROGRESS;
    [[deprecated("use KessVaro::Result::SOCKET_ADDRESS_NOT_VALID")]] static constexpr std::int32_t
        ERR_ADDR_NOT_VALID = KessVaro::Result::SOCKET_ADDRESS_NOT_VALID;
    [[deprecated("use KessVaro::Result::SOCKET_TIMED_OUT")]] static constexpr std::int32_t ERR_TIMED_OUT =
        KessVaro::Result::SOCKET_TIMED_OUT;
    [[deprecated("use KessVaro::Result::SOCKET_NET_UNREACHABLE")]] static constexpr std::int32_t
        ERR_NET_UNREACHABLE = KessVaro::Result::SOCKET_NET_UNREACHABLE;
    [[deprecated("use KessVaro::Result::SOCKET_HOST_UNREACHABLE")]] static constexpr std::int32_t
        ERR_HOST_UNREACHABLE = KessVaro::Result::SOCKET_HOST_UNREACHABLE;
    [[deprecated("use KessVaro::Result::NOT_INITIALISED_PLATFORM")]] static constexpr std::int32_t
        ERR_NOT_INITIALISED = KessVaro::Result::NOT_INITIALISED_PLATFORM;
    // Other system errors count down from here (see errorCode).
    static constexpr std::uint32_t SYSTEM_ERROR_BASE = 0xFFD80000u;

    static constexpr int INVALID_HANDLE = -1;
    // Dotted form of the loopback address.
    static constexpr const char* LOCALHOST = "127.0.0.1";

    Socket() = default;
    Socket(const Socket& other) { *this = other; }
    Socket& operator=(const Socket& other);
    ~Socket() = default;

    // Creates the descriptor (EType_TCP or EType_UDP); a descriptor held before is closed first.
    std::int32_t init(int type);
    // address: dotted IPv4 text, a host name, or empty / "0.0.0.0" for any.
    std::int32_t bind(const std::string& address, std::uint16_t port);
    std::int32_t listen(int backlog);
    // Fills client with the new connection (connected, peer address and port).
    std::int32_t accept(Socket& client);
    // 0 when connected; Result::SOCKET_IN_PROGRESS on a non-blocking socket whose connect goes on (finish it
    // with completeConnect once poll reports the socket writable); otherwise a failure code.
    std::int32_t connect(const std::string& host, std::uint16_t port);
    std::int32_t connect(std::uint32_t address, std::uint16_t port);
    // Ends a connect that was in progress: 0 and connected, or the connect's failure code.
    std::int32_t completeConnect();

    // Writes all bytes, waiting for room; never raises SIGPIPE. With timeoutMs >= 0 the whole send
    // waits at most that long and then answers Result::SOCKET_TIMED_OUT; part of the bytes may have gone out,
    // so the connection is of no further use.
    std::int32_t send(const void* data, std::size_t length, int timeoutMs = -1);
    std::int32_t sendTo(const void* data, std::size_t length, const std::string& host, std::uint16_t port);
    std::int32_t sendTo(const void* data, std::size_t length, std::uint32_t address, std::uint16_t port);
    // Sends a datagram to the address given with setBroadcastAddr.
    std::int32_t broadcast(const void* data, std::size_t length);
    // Bytes received, 0 when the peer closed, negative on failure.
    std::int32_t recv(void* buffer, std::size_t length);
    std::int32_t recvFrom(void* buffer, std::size_t length, std::uint32_t& address, std::uint16_t& port);

    // Both directions; wakes a thread that waits on the socket.
    std::int32_t shutdown();
    std::int32_t close();

    std::int32_t setReuseAddress(bool on);
    std::int32_t setKeepAlive(bool on);
    std::int32_t setBlocking(bool on);
    std::int32_t setNoDelay(bool on);
    std::int32_t enableBroadcast(bool on);
    std::int32_t setBroadcastAddr(const std::string& address, std::uint16_t port);
    // Pending error of the socket (for a connect that failed in the background): 0 or a code.
    std::int32_t getErrorStatus() const;

    int getHandle() const { return m_nHandle.load(std::memory_order_relaxed); }
    bool isValid() const { return getHandle() != INVALID_HANDLE; }
    int getType() const { return m_nType; }
    // IPv4 address in network byte order, as inet_addr gives it.
    std::uint32_t getPeerAddress() const { return m_nPeerAddress.load(std::memory_order_relaxed); }
    std::uint16_t getPeerPort() const { return m_nPeerPort.load(std::memory_order_relaxed); }
    // Port the socket is bound to (0 when unbound).
    std::uint16_t getLocalPort() const;
    bool isConnected() const { return m_bConnected.load(std::memory_order_relaxed); }
    bool isConnectInProgress() const { return m_bConnectInProgress.load(std::memory_order_relaxed); }

    // Dotted text of an address in network byte order.
    static std::string getInetAddress(std::uint32_t address);
    // Dotted IPv4 text of the first address of a host name; empty when it has none.
    static std::string getHostByName(const std::string& name);
    static std::string getHostname();
    // Result code of a system error number.
    static std::int32_t errorCode(int error);

private:
    std::atomic<int> m_nHandle{INVALID_HANDLE};
    int m_nType = 0;
    std::atomic<std::uint32_t> m_nPeerAddress{0};
    std::atomic<std::uint16_t> m_nPeerPort{0};
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bConnectInProgress{false};
    std::uint32_t m_nBroadcastAddress = 0;
    std::uint16_t m_nBroadcastPort = 0;
};

}  // namespace KessTools
