/*
 * Wraps one IPv4 socket descriptor, held in an atomic handle, and returns every outcome as an
 * int32 result code: 0 for success, a named code from KessVaro::Result, or a mapped errno from
 * errorCode. init must come first; every call that needs a descriptor returns
 * NOT_INITIALISED_PLATFORM until then. A server goes init, bind, listen, accept. A client goes
 * init, connect, and, when connect reports SOCKET_IN_PROGRESS on a nonblocking socket,
 * completeConnect once the socket can be written. Data then moves through send/recv for streams
 * and sendTo/recvFrom/broadcast for datagrams. Every address passes between methods as a 32-bit
 * value in network byte order.
 */
#include "KessTools/Socket.h"
#include "KessVaro/Results.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace KessTools {

namespace {

// Resolves dotted text or a host name; empty text and "0.0.0.0" mean any address.
bool resolve(const std::string& text, std::uint32_t& address) {
    // Empty text means any local address. resolve always stores the address in network byte order,
    // the form s_addr expects, so callers pass it straight to makeAddress.
    if (text.empty()) {
        address = htonl(INADDR_ANY);
        return true;
    }
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
        address = a.s_addr;
        return true;
    }
    // A host name is looked up, and its first IPv4 result, returned as dotted text, is parsed
    // again. A failed lookup returns empty text and so false, and address is then left unwritten.
    std::string dotted = Socket::getHostByName(text);
    if (dotted.empty() || inet_pton(AF_INET, dotted.c_str(), &a) != 1) return false;
    address = a.s_addr;
    return true;
}

// The address is already in network order; only the port is converted here, so port 80 becomes
// htons(80).
sockaddr_in makeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

// Shared by the four option setters. A closed socket gives NOT_INITIALISED_PLATFORM, and a refused
// option gives its mapped errno. A bool argument arrives as 1 or 0.
std::int32_t setOption(int fd, int level, int name, int value) {
    if (fd == Socket::INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) return Socket::errorCode(errno);
    return 0;
}

}  // namespace

// Named socket errors get their own codes. Any other errno is counted down from SYSTEM_ERROR_BASE,
// so EINVAL becomes SYSTEM_ERROR_BASE minus EINVAL. This keeps system errors apart from named
// codes, and 0 keeps meaning success.
std::int32_t Socket::errorCode(int error) {
    switch (error) {
        case 0: return 0;
        // Both mean a nonblocking connect is still under way; connect sets m_bConnectInProgress
        // from this code.
        case EINPROGRESS:
        case EALREADY: return KessVaro::Result::SOCKET_IN_PROGRESS;
        case EADDRNOTAVAIL:
        case EAFNOSUPPORT: return KessVaro::Result::SOCKET_ADDRESS_NOT_VALID;
        case ETIMEDOUT: return KessVaro::Result::SOCKET_TIMED_OUT;
        case ENETUNREACH: return KessVaro::Result::SOCKET_NET_UNREACHABLE;
        case EHOSTUNREACH: return KessVaro::Result::SOCKET_HOST_UNREACHABLE;
        default: return static_cast<std::int32_t>(SYSTEM_ERROR_BASE - static_cast<std::uint32_t>(error));
    }
}

// Copies the descriptor number and the state field by field. No new descriptor is made, so both
// objects then refer to the same open socket.
Socket& Socket::operator=(const Socket& other) {
    if (this == &other) return *this;
    m_nHandle.store(other.m_nHandle.load());
    m_nType = other.m_nType;
    m_nPeerAddress.store(other.m_nPeerAddress.load());
    m_nPeerPort.store(other.m_nPeerPort.load());
    m_bConnected.store(other.m_bConnected.load());
    m_bConnectInProgress.store(other.m_bConnectInProgress.load());
    m_nBroadcastAddress = other.m_nBroadcastAddress;
    m_nBroadcastPort = other.m_nBroadcastPort;
    return *this;
}

// Any other type is refused before the current socket is touched. A valid type first closes the
// old descriptor, so init on an open socket replaces it.
std::int32_t Socket::init(int type) {
    if (type != EType_TCP && type != EType_UDP) return errorCode(EINVAL);
    close();
    // SOCK_CLOEXEC keeps the descriptor from passing into programs started through exec.
    int fd = ::socket(AF_INET, (type == EType_TCP ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return errorCode(errno);
    m_nType = type;
    m_nHandle.store(fd);
    return 0;
}

// The address goes through resolve, so an empty address binds to all local interfaces. Port 0 lets
// the system choose, and getLocalPort reads the chosen port afterwards.
std::int32_t Socket::bind(const std::string& address, std::uint16_t port) {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    std::uint32_t a;
    if (!resolve(address, a)) return KessVaro::Result::SOCKET_ADDRESS_NOT_VALID;
    sockaddr_in sa = makeAddress(a, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return errorCode(errno);
    return 0;
}

std::int32_t Socket::listen(int backlog) {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    if (::listen(fd, backlog) != 0) return errorCode(errno);
    return 0;
}

// Retries when a signal interrupts the wait. On success the new descriptor and the peer are
// written into client, which is marked connected and not in progress; client is left untouched on
// failure.
std::int32_t Socket::accept(Socket& client) {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int cfd;
    do {
        cfd = ::accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    } while (cfd < 0 && errno == EINTR);
    if (cfd < 0) return errorCode(errno);
    client.m_nHandle.store(cfd);
    client.m_nType = EType_TCP;
    // The peer address stays in network order like every address here; only the port is turned to
    // host order.
    client.m_nPeerAddress.store(sa.sin_addr.s_addr);
    client.m_nPeerPort.store(ntohs(sa.sin_port));
    client.m_bConnected.store(true);
    client.m_bConnectInProgress.store(false);
    return 0;
}

// A host that cannot be resolved returns SOCKET_ADDRESS_NOT_VALID without touching the socket's
// state.
std::int32_t Socket::connect(const std::string& host, std::uint16_t port) {
    std::uint32_t a;
    if (!resolve(host, a)) return KessVaro::Result::SOCKET_ADDRESS_NOT_VALID;
    return connect(a, port);
}

// The peer is recorded before the attempt, so the getters show the target while the connect is in
// progress and after it fails.
std::int32_t Socket::connect(std::uint32_t address, std::uint16_t port) {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    m_nPeerAddress.store(address);
    m_nPeerPort.store(port);
    m_bConnected.store(false);
    sockaddr_in sa = makeAddress(address, port);
    int rc;
    // A retry after an interrupted connect can report EALREADY, which errorCode also maps to
    // SOCKET_IN_PROGRESS.
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_bConnectInProgress.store(false);
        m_bConnected.store(true);
        return 0;
    }
    std::int32_t code = errorCode(errno);
    // Only an in-progress result leaves the flag set; the caller then waits for the socket to be
    // writable and calls completeConnect.
    m_bConnectInProgress.store(code == KessVaro::Result::SOCKET_IN_PROGRESS);
    return code;
}

// The pending socket error decides the result, and the in-progress flag is cleared whatever that
// result is.
std::int32_t Socket::completeConnect() {
    std::int32_t status = getErrorStatus();
    m_bConnectInProgress.store(false);
    if (status == 0) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        // A connect that has not finished reports no error yet but has no peer either.
        if (::getpeername(getHandle(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return errorCode(errno);
        m_bConnected.store(true);
    }
    return status;
}

// SO_ERROR reads and clears the socket's pending error, mapped through errorCode; 0 means none is
// pending.
std::int32_t Socket::getErrorStatus() const {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errorCode(errno);
    return errorCode(error);
}

// Loops over partial writes until the whole buffer is sent. A negative timeoutMs waits without
// limit. Otherwise one deadline bounds all parts together: timeoutMs 500 with three partial writes
// allows 500 ms in total, not 500 ms for each.
std::int32_t Socket::send(const void* data, std::size_t length, int timeoutMs) {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    const bool bounded = timeoutMs >= 0;
    // A bounded send must not sit in the kernel waiting for room, whatever the socket's mode.
    const int flags = MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0);
    // For an unbounded send the deadline is never read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::send(fd, p, length, flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The send buffer is full, so poll waits for room: for the time left, or forever when
            // unbounded. A deadline that has already passed returns SOCKET_TIMED_OUT without
            // polling.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                int wait = -1;
                if (bounded) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    if (left.count() <= 0) return KessVaro::Result::SOCKET_TIMED_OUT;
                    wait = static_cast<int>(left.count());
                }
                pollfd pfd{fd, POLLOUT, 0};
                const int ready = ::poll(&pfd, 1, wait);
                // A poll interrupted by a signal only loops back to try the send again.
                if (ready < 0 && errno != EINTR) return errorCode(errno);
                // The time ran out. Bytes sent before stay sent, so the peer may have received
                // part of the buffer.
                if (ready == 0) return KessVaro::Result::SOCKET_TIMED_OUT;
                continue;
            }
            return errorCode(errno);
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::int32_t Socket::sendTo(const void* data, std::size_t length, const std::string& host, std::uint16_t port) {
    std::uint32_t a;
    if (!resolve(host, a)) return KessVaro::Result::SOCKET_ADDRESS_NOT_VALID;
    return sendTo(data, length, a, port);
}

// One call is one datagram, so a count short of length is reported as the mapped EMSGSIZE instead
// of being sent again.
std::int32_t Socket::sendTo(const void* data, std::size_t length, std::uint32_t address, std::uint16_t port) {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    sockaddr_in sa = makeAddress(address, port);
    ssize_t n;
    do {
        n = ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errorCode(errno);
    if (static_cast<std::size_t>(n) != length) return errorCode(EMSGSIZE);
    return 0;
}

// Uses the address and port stored by setBroadcastAddr. The system accepts a broadcast destination
// only after enableBroadcast(true).
std::int32_t Socket::broadcast(const void* data, std::size_t length) {
    return sendTo(data, length, m_nBroadcastAddress, m_nBroadcastPort);
}

// Returns the byte count, 0 when a stream peer has shut down, or a result code on failure. length
// is capped at INT_MAX so the count fits the int32 return.
std::int32_t Socket::recv(void* buffer, std::size_t length) {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    if (length > INT_MAX) length = INT_MAX;
    ssize_t n;
    do {
        n = ::recv(fd, buffer, length, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errorCode(errno);
    return static_cast<std::int32_t>(n);
}

// address and port are written only on success: the address in network order, the port in host
// order.
std::int32_t Socket::recvFrom(void* buffer, std::size_t length, std::uint32_t& address, std::uint16_t& port) {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    if (length > INT_MAX) length = INT_MAX;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t n;
    do {
        n = ::recvfrom(fd, buffer, length, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errorCode(errno);
    address = sa.sin_addr.s_addr;
    port = ntohs(sa.sin_port);
    return static_cast<std::int32_t>(n);
}

// Ends both directions but keeps the descriptor, so close is still needed to release it.
std::int32_t Socket::shutdown() {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    if (::shutdown(fd, SHUT_RDWR) != 0) return errorCode(errno);
    return 0;
}

// The exchange takes the descriptor out atomically, so two concurrent close calls cannot both
// close it. The flags are cleared even when nothing was open, and closing a closed Socket returns
// 0.
std::int32_t Socket::close() {
    int fd = m_nHandle.exchange(INVALID_HANDLE);
    m_bConnected.store(false);
    m_bConnectInProgress.store(false);
    if (fd == INVALID_HANDLE) return 0;
    // EINTR counts as success, since Linux releases the descriptor even then.
    if (::close(fd) != 0 && errno != EINTR) return errorCode(errno);
    return 0;
}

std::int32_t Socket::setReuseAddress(bool on) { return setOption(getHandle(), SOL_SOCKET, SO_REUSEADDR, on); }
std::int32_t Socket::setKeepAlive(bool on) { return setOption(getHandle(), SOL_SOCKET, SO_KEEPALIVE, on); }
std::int32_t Socket::setNoDelay(bool on) { return setOption(getHandle(), IPPROTO_TCP, TCP_NODELAY, on); }
std::int32_t Socket::enableBroadcast(bool on) { return setOption(getHandle(), SOL_SOCKET, SO_BROADCAST, on); }

// Rewrites the file status flags with only O_NONBLOCK changed, keeping the others.
std::int32_t Socket::setBlocking(bool on) {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return KessVaro::Result::NOT_INITIALISED_PLATFORM;
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return errorCode(errno);
    flags = on ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0) return errorCode(errno);
    return 0;
}

// Resolved once here, so broadcast does not look the name up on every send.
std::int32_t Socket::setBroadcastAddr(const std::string& address, std::uint16_t port) {
    std::uint32_t a;
    if (!resolve(address, a)) return KessVaro::Result::SOCKET_ADDRESS_NOT_VALID;
    m_nBroadcastAddress = a;
    m_nBroadcastPort = port;
    return 0;
}

// Meant for after a bind to port 0. It returns 0 on a closed socket or a failed query, which looks
// the same as an unbound port.
std::uint16_t Socket::getLocalPort() const {
    int fd = getHandle();
    if (fd == INVALID_HANDLE) return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

// Takes an address in network order and returns empty text when it cannot be converted.
std::string Socket::getInetAddress(std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &a, text, sizeof text)) return std::string();
    return text;
}

// Asks only for IPv4 results and returns the first one in dotted form. It returns empty text for
// an empty name or a failed lookup, and the result list is freed on the found path too.
std::string Socket::getHostByName(const std::string& name) {
    if (name.empty()) return std::string();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result) return std::string();
    std::string text;
    for (addrinfo* p = result; p; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            text = getInetAddress(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    ::freeaddrinfo(result);
    return text;
}

// At most 255 bytes go into the zeroed buffer of 256, so the last byte stays zero and the text is
// terminated.
std::string Socket::getHostname() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

}  // namespace KessTools
