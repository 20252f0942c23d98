#include "KessTools/WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <httplib.h>
#include <mutex>
#include <ostream>
#include <streambuf>

#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"

namespace KessTools::WebServer {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the descriptor is ready for events, at most ms; false on time-out or error.
bool waitReady(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, ms);
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

void addressText(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// One accepted connection: the request head read ahead by the server comes first, the rest from
// the socket; every wait is bounded by the time-out.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int fd, std::string head) : m_Fd(fd), m_Head(std::move(head)) {}

    bool is_readable() const override {
        return m_Pos < m_Head.size() || waitReady(m_Fd, POLLIN, HttpServer::TIMEOUT_MS);
    }
    bool is_writable() const override { return waitReady(m_Fd, POLLOUT, HttpServer::TIMEOUT_MS); }

    ssize_t read(char* ptr, size_t size) override {
        if (m_Pos < m_Head.size()) {
            const size_t n = std::min(size, m_Head.size() - m_Pos);
            std::memcpy(ptr, m_Head.data() + m_Pos, n);
            m_Pos += n;
            return static_cast<ssize_t>(n);
        }
        if (!waitReady(m_Fd, POLLIN, HttpServer::TIMEOUT_MS)) return -1;
        return ::recv(m_Fd, ptr, size, 0);
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t sent = 0;
        while (sent < size) {
            if (!waitReady(m_Fd, POLLOUT, HttpServer::TIMEOUT_MS)) return -1;
            const ssize_t n = ::send(m_Fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return -1;
            sent += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(sent);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) addressText(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) addressText(address, ip, port);
    }
    socket_t socket() const override { return m_Fd; }

private:
    int m_Fd;
    std::string m_Head;
    size_t m_Pos = 0;
};

// The site's output, handed to the connection in chunks of a fixed size as it is written.
class ChunkBuffer : public std::streambuf {
public:
    explicit ChunkBuffer(httplib::DataSink& sink) : m_Sink(sink) { setp(m_Buffer, m_Buffer + sizeof m_Buffer); }

protected:
    int_type overflow(int_type ch) override {
        if (!flush()) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override { return flush() ? 0 : -1; }

private:
    bool flush() {
        const std::ptrdiff_t n = pptr() - pbase();
        if (n > 0 && !m_bFailed && !m_Sink.write(pbase(), static_cast<size_t>(n))) m_bFailed = true;
        setp(m_Buffer, m_Buffer + sizeof m_Buffer);
        return !m_bFailed;
    }

    httplib::DataSink& m_Sink;
    char m_Buffer[4096];
    bool m_bFailed = false;
};

class Engine : public httplib::Server {
public:
    using httplib::Server::process_request;
    // The engine streams a document only while it believes its listening socket open; the socket
    // is this server's own, so it is told which one that is.
    void setListenSocket(int fd) { svr_sock_ = fd; }
};

}  // namespace

class HttpServer::Impl {
public:
    explicit Impl(WebInterface& site) : m_Site(site), m_WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        m_Engine.set_keep_alive_max_count(1);
        m_Engine.set_read_timeout(TIMEOUT_MS / 1000, 0);
        m_Engine.set_write_timeout(TIMEOUT_MS / 1000, 0);
        m_Engine.set_payload_max_length(MAX_HEAD_BYTES);
        m_Engine.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Content-Type-Options", "nosniff");
            if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            return httplib::Server::HandlerResponse::Handled;
        });
        m_Engine.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    }

    ~Impl() {
        closeListen();
        if (m_WakeFd >= 0) ::close(m_WakeFd);
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        auto request = std::make_shared<HttpRequest>();
        request->Path = req.path.starts_with('/') ? req.path.substr(1) : req.path;
        const std::size_t mark = req.target.find('?');
        if (mark != std::string::npos) request->Query = req.target.substr(mark + 1);
        request->ClientAddress = req.remote_addr;
        request->LocalAddress = req.local_addr;
        request->LocalPort = static_cast<std::uint16_t>(req.local_port);
        request->HasSecFetchSite = req.has_header("Sec-Fetch-Site");
        request->SecFetchSite = req.get_header_value("Sec-Fetch-Site");
        request->HasOrigin = req.has_header("Origin");
        request->Origin = req.get_header_value("Origin");
        request->HasReferer = req.has_header("Referer");
        request->Referer = req.get_header_value("Referer");
        auto response = std::make_shared<HttpResponse>();
        m_Site.settleResponse(*request, *response);
        res.status = response->StatusCode;
        const std::string contentType = response->ContentType;
        WebInterface& site = m_Site;
        res.set_chunked_content_provider(contentType, [&site, request, response](size_t, httplib::DataSink& sink) {
            ChunkBuffer buffer(sink);
            std::ostream os(&buffer);
            site.writeHead(os, *request, *response);
            site.writeBody(os, *request, *response);
            site.writeFoot(os, *request, *response);
            os.flush();
            sink.done();
            return true;
        });
    }

    std::int32_t init(const std::string& host, std::uint16_t port) {
        closeListen();
        m_bStop = false;
        std::uint64_t drained = 0;
        while (::read(m_WakeFd, &drained, sizeof drained) > 0) {
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return Socket::ERR_ADDR_NOT_VALID;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Socket::errorCode(errno);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
            const std::int32_t rc = Socket::errorCode(errno);
            ::close(fd);
            return rc;
        }
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_ListenFd = fd;
        m_Engine.setListenSocket(fd);
        m_Host = host;
        m_Port = ntohs(address.sin_port);
        return 0;
    }

    std::int32_t serve() {
        int listenFd = -1;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            listenFd = m_ListenFd;
        }
        if (listenFd < 0) return ERR_NOT_INITIALISED;
        std::int32_t rc = 0;
        while (!m_bStop.load()) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {m_WakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                rc = Socket::errorCode(errno);
                break;
            }
            if (fds[1].revents != 0 || m_bStop.load()) break;
            if ((fds[0].revents & POLLIN) == 0) continue;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            serveConnection(fd);
            ::close(fd);
        }
        m_bStop = false;
        std::uint64_t drained = 0;
        while (::read(m_WakeFd, &drained, sizeof drained) > 0) {
        }
        closeListen();
        return rc;
    }

    void stop() {
        m_bStop = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_WakeFd, &one, sizeof one);
    }

    std::string host() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Host;
    }
    std::uint16_t port() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Port;
    }
    bool bound() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return !m_Host.empty();
    }

private:
    void closeListen() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_ListenFd >= 0) ::close(m_ListenFd);
        m_ListenFd = -1;
        m_Engine.setListenSocket(INVALID_SOCKET);
    }

    // Reads the request line and headers (at most MAX_HEAD_BYTES, within the time-out) before the
    // engine parses them, so a client can neither hold the server nor grow its memory beyond that.
    void serveConnection(int fd) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
        std::string head;
        char chunk[1024];
        while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
            if (head.size() >= MAX_HEAD_BYTES) {
                static const char kTooLarge[] =
                    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                    "X-Content-Type-Options: nosniff\r\nContent-Length: 0\r\n\r\n";
                if (waitReady(fd, POLLOUT, TIMEOUT_MS))
                    ::send(fd, kTooLarge, sizeof kTooLarge - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                return;
            }
            if (!waitReady(fd, POLLIN, remainingMs(deadline))) return;
            const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, MAX_HEAD_BYTES - head.size()), 0);
            if (n <= 0) return;
            head.append(chunk, static_cast<size_t>(n));
        }
        ConnectionStream stream(fd, std::move(head));
        bool closed = false;
        m_Engine.process_request(stream, true, closed, [](httplib::Request&) {});
    }

    WebInterface& m_Site;
    Engine m_Engine;
    int m_WakeFd;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_Mutex;
    int m_ListenFd = -1;  // guarded by m_Mutex
    std::string m_Host;   // guarded by m_Mutex
    std::uint16_t m_Port = 0;
};

HttpServer::HttpServer(WebInterface& site) : m_pImpl(std::make_unique<Impl>(site)) {}

HttpServer::~HttpServer() { m_pImpl->stop(); }

std::int32_t HttpServer::init(const std::string& host, std::uint16_t port, int) { return m_pImpl->init(host, port); }

std::int32_t HttpServer::start() { return m_pImpl->serve(); }

void HttpServer::stop() { m_pImpl->stop(); }

std::wstring HttpServer::getListen() const {
    if (!m_pImpl->bound()) return {};
    return KessTypes::Convert::toWString(m_pImpl->host() + ":" + std::to_string(m_pImpl->port()));
}

std::string HttpServer::getHost() const { return m_pImpl->host(); }

std::uint16_t HttpServer::getPort() const { return m_pImpl->port(); }

}  // namespace KessTools::WebServer
