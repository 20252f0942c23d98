/*
 * Serves GET and HEAD requests for a WebInterface site over IPv4. The thread calling start accepts
 * connections and reads each request head without blocking, in one poll loop that is bounded by
 * deadlines and a size cap and that stop wakes through an eventfd. Complete heads go to a bounded
 * queue, where a fixed pool of workers replays each head and the rest of its socket through
 * ConnectionStream into the httplib engine. The site's output streams back in 4096-byte chunks
 * through ChunkBuffer. init must set the address before start, and each connection carries one
 * request.
 */
#include "KessTools/WebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <ostream>
#include <set>
#include <streambuf>
#include <thread>
#include <vector>

#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"

namespace KessTools::WebServer {

namespace {

using Clock = std::chrono::steady_clock;

// Time left until deadline in whole milliseconds, rounded down and never negative.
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

// Families other than IPv4 and IPv6 give an empty ip and leave port unchanged.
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
    // The worker that creates the stream closes the descriptor after the request. head may hold
    // bytes past the head's end, and those are replayed too.
    ConnectionStream(int fd, std::string head) : m_Fd(fd), m_Head(std::move(head)) {}

    bool is_readable() const override {
        return m_Pos < m_Head.size() || waitReady(m_Fd, POLLIN, HttpServer::TIMEOUT_MS);
    }
    bool is_writable() const override { return waitReady(m_Fd, POLLOUT, HttpServer::TIMEOUT_MS); }

    // Each call returns either head bytes or socket bytes, never both. Once the head is used up it
    // waits, then reads without blocking; EAGAIN after a wake, or an interrupted call, waits
    // again. A time-out gives -1 and a closed peer gives 0.
    ssize_t read(char* ptr, size_t size) override {
        if (m_Pos < m_Head.size()) {
            const size_t n = std::min(size, m_Head.size() - m_Pos);
            std::memcpy(ptr, m_Head.data() + m_Pos, n);
            m_Pos += n;
            return static_cast<ssize_t>(n);
        }
        for (;;) {
            if (!waitReady(m_Fd, POLLIN, HttpServer::TIMEOUT_MS)) return -1;
            const ssize_t n = ::recv(m_Fd, ptr, size, MSG_DONTWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return n;
        }
    }

    // Either sends everything or returns -1, so bytes sent before a time-out or error are not
    // reported. MSG_NOSIGNAL stops a peer that has gone away from raising SIGPIPE.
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
        // On failure ip and port keep their previous values.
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
    // The whole fixed buffer is the put area, so overflow runs each time 4096 bytes are pending.
    explicit ChunkBuffer(httplib::DataSink& sink) : m_Sink(sink) { setp(m_Buffer, m_Buffer + sizeof m_Buffer); }

protected:
    // Sends what is buffered, then stores the character that did not fit as the first of the next
    // chunk. Returning eof after a failed send puts the ostream into a bad state.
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
    // After one failed write nothing more reaches the sink. The buffer is still reset, so the put
    // area always has room.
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

// The search starts 3 bytes before the new data so a terminator split across reads is still found.
// For example, a head ending in \r\n\r followed by a read of \n matches. A bare \n\n also ends a
// head.
bool headComplete(const std::string& head, std::size_t from) {
    const std::size_t at = from > 3 ? from - 3 : 0;
    return head.find("\r\n\r\n", at) != std::string::npos || head.find("\n\n", at) != std::string::npos;
}

// A short fixed answer to a connection the server will not serve; the connection is fresh, so its
// send buffer takes the few bytes at once (a failure is not waited out).
void refuse(int fd, const char* status) {
    // Content-Length 0 and Connection: close mark the answer as complete before the socket is
    // closed.
    const std::string text = std::string("HTTP/1.1 ") + status +
                             "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\nContent-Length: 0\r\n\r\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

class HttpServer::Impl {
public:
    // The eventfd is non-blocking, so drainWake stops once its counter is empty.
    explicit Impl(WebInterface& site) : m_Site(site), m_WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        // One request per connection. The engine's time-outs take whole seconds, so TIMEOUT_MS is
        // truncated: 2500 would become 2. Bodies are capped at the same size as heads.
        m_Engine.set_keep_alive_max_count(1);
        m_Engine.set_read_timeout(TIMEOUT_MS / 1000, 0);
        m_Engine.set_write_timeout(TIMEOUT_MS / 1000, 0);
        m_Engine.set_payload_max_length(MAX_HEAD_BYTES);
        // Runs before routing on every request. Each answer carries nosniff, and any method other
        // than GET or HEAD gets 405 with an Allow header without reaching the site.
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

    // Copies what the site needs into its own request type. It drops the leading slash of the path
    // (/a/b becomes a/b) and takes the raw query from the target after the first ?. settleResponse
    // fixes status and content type before any byte is written. The page is written later by the
    // provider, which runs after answer returns, so request and response live in shared pointers
    // the provider captures.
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
        request->HasHost = req.has_header("Host");
        request->Host = req.get_header_value("Host");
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

    // Accepts only a dotted IPv4 address; an invalid one clears the host, so hasAddress turns
    // false and serve refuses to run. Any earlier listening socket is closed and a pending stop is
    // cleared. A bind failure is returned, but the address is kept so that serve can try the bind
    // again.
    std::int32_t init(const std::string& host, std::uint16_t port) {
        closeListen();
        m_bStop = false;
        drainWake();
        in_addr parsed{};
        const bool valid = ::inet_pton(AF_INET, host.c_str(), &parsed) == 1;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Host = valid ? host : std::string();
            if (!valid) return KessVaro::Result::SOCKET_ADDRESS_NOT_VALID;
            m_RequestedPort = port;
            m_Port = port;
        }
        return bindListen();
    }

    // Runs on the caller's thread until stop. It reports the outcome to listening once, before any
    // connection is accepted. On the way out it closes the listening socket, the waiting
    // connections and the queue, joins the workers and clears the stop, so a later serve binds
    // afresh to the kept address.
    std::int32_t serve(const std::function<void(std::int32_t)>& listening) {
        int listenFd = -1;
        bool hasAddress = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            listenFd = m_ListenFd;
            hasAddress = !m_Host.empty();
        }
        // The caller learns the outcome with errno as the failed bind left it.
        const auto settled = [&listening](std::int32_t rc) {
            if (!listening) return rc;
            const int error = errno;
            listening(rc);
            errno = error;
            return rc;
        };
        if (listenFd < 0) {
            if (!hasAddress) return settled(KessVaro::Result::NOT_INITIALISED_PLATFORM);
            // The port was taken at init; it may be free by now.
            const std::int32_t rc = bindListen();
            if (rc != 0) return settled(rc);
            std::lock_guard<std::mutex> lock(m_Mutex);
            listenFd = m_ListenFd;
        }
        settled(0);
        startWorkers();
        const std::int32_t rc = acceptAndRead(listenFd);
        closeListen();
        // Waiting connections have no worker yet, so they are closed here.
        for (const Waiting& w : m_Waiting) ::close(w.fd);
        m_Waiting.clear();
        stopWorkers();
        m_bStop = false;
        drainWake();
        return rc;
    }

    // Callable from any thread. The flag is set before the eventfd is written, so the woken loop
    // sees it. A stop while nothing is serving stays pending and ends the next serve at once,
    // unless init clears it first.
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
    bool hasAddress() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return !m_Host.empty();
    }

private:
    // A connection whose request head is still arriving.
    struct Waiting {
        int fd;
        Clock::time_point accepted;
        Clock::time_point lastRead;
        std::string head;

        // The earlier of two limits: IDLE_TIMEOUT_MS after the last bytes arrived, and
        // READ_TIMEOUT_MS after acceptance. A client that keeps trickling bytes is therefore still
        // cut off.
        Clock::time_point deadline() const {
            return std::min(lastRead + std::chrono::milliseconds(IDLE_TIMEOUT_MS),
                            accepted + std::chrono::milliseconds(READ_TIMEOUT_MS));
        }
    };
    // A connection whose head is complete, waiting for a worker.
    struct Job {
        int fd;
        std::string head;
    };

    // Empties the eventfd counter so an old stop does not wake a later poll loop.
    void drainWake() {
        std::uint64_t drained = 0;
        while (::read(m_WakeFd, &drained, sizeof drained) > 0) {
        }
    }

    // Also tells the engine it has no listening socket any more.
    void closeListen() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_ListenFd >= 0) ::close(m_ListenFd);
        m_ListenFd = -1;
        m_Engine.setListenSocket(INVALID_SOCKET);
    }

    // Binds and listens on the kept address; on failure errno holds the system's error.
    std::int32_t bindListen() {
        // With port 0 the system chooses a port, and m_Port is then read back from the bound
        // socket.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            address.sin_port = htons(m_RequestedPort);
            ::inet_pton(AF_INET, m_Host.c_str(), &address.sin_addr);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return Socket::errorCode(errno);
        // SO_REUSEADDR lets the port be bound again while earlier connections on it linger in
        // TIME_WAIT.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            // errno is saved around close, so serve's listening callback sees the bind or listen
            // error.
            const int error = errno;
            ::close(fd);
            errno = error;
            return Socket::errorCode(error);
        }
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_ListenFd = fd;
        m_Engine.setListenSocket(fd);
        m_Port = ntohs(address.sin_port);
        return 0;
    }

    // The accepting thread's loop: new connections, the heads of those waiting, their time-outs.
    std::int32_t acceptAndRead(int listenFd) {
        // The poll set holds the wake fd at index 0 and the listening socket at 1; while accepting
        // is paused that slot is -1, which poll skips. The waiting connections follow from 2 in
        // their order, so fds[i + 2] belongs to m_Waiting[i].
        std::vector<pollfd> fds;
        Clock::time_point acceptResume{};
        while (!m_bStop.load()) {
            Clock::time_point now = Clock::now();
            // Connections past their deadline are closed before the poll set is built.
            std::erase_if(m_Waiting, [now](const Waiting& w) {
                if (w.deadline() > now) return false;
                ::close(w.fd);
                return true;
            });
            const bool accepting = now >= acceptResume;
            Clock::time_point wake = accepting ? Clock::time_point::max() : acceptResume;
            fds.clear();
            fds.push_back({m_WakeFd, POLLIN, 0});
            fds.push_back({accepting ? listenFd : -1, POLLIN, 0});
            for (const Waiting& w : m_Waiting) {
                fds.push_back({w.fd, POLLIN, 0});
                wake = std::min(wake, w.deadline());
            }
            // remainingMs rounds down, so one millisecond is added to wake just after the nearest
            // deadline rather than just before it. With no deadline and accepting live, poll waits
            // without limit.
            const int timeout = wake == Clock::time_point::max() ? -1 : remainingMs(wake) + 1;
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                return Socket::errorCode(errno);
            }
            // The wake counter is left for serve to drain.
            if (fds[0].revents != 0 || m_bStop.load()) break;
            now = Clock::now();
            // A finished connection is marked -1 instead of erased, so indexes into fds stay
            // aligned until this loop ends.
            for (std::size_t i = 0; i < m_Waiting.size(); ++i)
                if (fds[i + 2].revents != 0 && !keepReading(m_Waiting[i], now)) m_Waiting[i].fd = -1;
            std::erase_if(m_Waiting, [](const Waiting& w) { return w.fd < 0; });
            // New connections are taken after the erase and join the poll set in the next round.
            if (accepting && (fds[1].revents & POLLIN) != 0) acceptResume = acceptNew(listenFd, now);
        }
        return 0;
    }

    // Takes the connections the listening socket holds; a time to pause accepting when the
    // process has no descriptor left and no waiting connection to give one up.
    Clock::time_point acceptNew(int listenFd, Clock::time_point now) {
        // Takes at most 64 connections per round, so waiting connections are read in between. The
        // loop ends at EAGAIN from the non-blocking listening socket, or at any error not handled
        // below.
        for (int taken = 0; taken < 64; ++taken) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) break;
                // With no descriptor to spare and none to give up, accepting pauses for 100 ms.
                // Otherwise poll would keep reporting the same pending connection.
                if (m_Waiting.empty()) return now + std::chrono::milliseconds(100);
                dropOldestWaiting();
                continue;
            }
            // A full table gives up the connection that has waited longest: a client that sends
            // its request right away is served however many others hold a connection open.
            if (m_Waiting.size() >= MAX_WAITING) dropOldestWaiting();
            m_Waiting.push_back({fd, now, now, {}});
        }
        // The zero time point lets the next round accept at once.
        return {};
    }

    // Connections are appended in order of acceptance, so the front is the one that has waited
    // longest.
    void dropOldestWaiting() {
        ::close(m_Waiting.front().fd);
        m_Waiting.erase(m_Waiting.begin());
    }

    // Reads what a waiting connection sent; false when it no longer waits (handed on or closed).
    bool keepReading(Waiting& w, Clock::time_point now) {
        // Reads until the socket has nothing more. Each recv is capped so the head never exceeds
        // MAX_HEAD_BYTES, and reaching the cap without a blank line is answered 431. Bytes after
        // the blank line stay in the head and reach the engine with it. A closed peer or a read
        // error closes the connection.
        char chunk[2048];
        for (;;) {
            if (w.head.size() >= MAX_HEAD_BYTES) {
                refuse(w.fd, "431 Request Header Fields Too Large");
                ::close(w.fd);
                return false;
            }
            const ssize_t n = ::recv(w.fd, chunk, std::min(sizeof chunk, MAX_HEAD_BYTES - w.head.size()), 0);
            if (n > 0) {
                const std::size_t from = w.head.size();
                w.head.append(chunk, static_cast<std::size_t>(n));
                w.lastRead = now;
                if (headComplete(w.head, from)) {
                    handOn(w.fd, std::move(w.head));
                    return false;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            ::close(w.fd);
            return false;
        }
    }

    // The queue holds at most MAX_QUEUED jobs. Past that the connection gets 503 and is closed
    // outside the lock.
    void handOn(int fd, std::string head) {
        {
            std::lock_guard<std::mutex> lock(m_WorkMutex);
            if (m_Queue.size() < MAX_QUEUED) {
                m_Queue.push_back({fd, std::move(head)});
                m_WorkReady.notify_one();
                return;
            }
        }
        refuse(fd, "503 Service Unavailable");
        ::close(fd);
    }

    // The flag is cleared before the threads start, so no worker ends at once.
    void startWorkers() {
        {
            std::lock_guard<std::mutex> lock(m_WorkMutex);
            m_bWorkersStop = false;
        }
        for (std::size_t i = 0; i < WORKERS; ++i) m_Workers.emplace_back([this] { work(); });
    }

    // Connections being answered are shut down, so a page goes on only as long as its writer
    // runs; the workers end after their callbacks, and what still waits for one is closed.
    void stopWorkers() {
        {
            std::lock_guard<std::mutex> lock(m_WorkMutex);
            m_bWorkersStop = true;
            // Shutting a connection down makes its worker's poll, recv or send return at once
            // instead of waiting out the time-out.
            for (const int fd : m_Active) ::shutdown(fd, SHUT_RDWR);
        }
        m_WorkReady.notify_all();
        for (std::thread& worker : m_Workers) worker.join();
        m_Workers.clear();
        std::lock_guard<std::mutex> lock(m_WorkMutex);
        for (const Job& job : m_Queue) ::close(job.fd);
        m_Queue.clear();
    }

    void work() {
        ::pthread_setname_np(::pthread_self(), "HttpWorker");
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_WorkMutex);
                // The stop wins over queued jobs; stopWorkers closes those after the join.
                m_WorkReady.wait(lock, [this] { return m_bWorkersStop || !m_Queue.empty(); });
                if (m_bWorkersStop) return;
                job = std::move(m_Queue.front());
                m_Queue.pop_front();
                // Registered under the lock, so stopWorkers either finds this connection in
                // m_Active or this worker saw the stop flag first.
                m_Active.insert(job.fd);
            }
            ConnectionStream stream(job.fd, std::move(job.head));
            bool closed = false;
            // close_connection is true, so the engine answers this one request and returns. The
            // empty callback adds nothing to the request.
            m_Engine.process_request(stream, true, closed, [](httplib::Request&) {});
            {
                // Closed only once out of the set, so stopWorkers never shuts down a reused number.
                std::lock_guard<std::mutex> lock(m_WorkMutex);
                m_Active.erase(job.fd);
            }
            ::close(job.fd);
        }
    }

    WebInterface& m_Site;
    Engine m_Engine;
    // Counter written by stop and polled by the accepting loop.
    int m_WakeFd;
    // Atomic because stop runs on other threads while the loop reads it.
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_Mutex;
    int m_ListenFd = -1;  // guarded by m_Mutex
    std::string m_Host;   // guarded by m_Mutex
    std::uint16_t m_RequestedPort = 0;  // guarded by m_Mutex
    std::uint16_t m_Port = 0;           // guarded by m_Mutex
    std::vector<Waiting> m_Waiting;     // the accepting thread's own, in the order of acceptance

    std::mutex m_WorkMutex;
    std::condition_variable m_WorkReady;
    std::deque<Job> m_Queue;  // guarded by m_WorkMutex
    std::set<int> m_Active;   // guarded by m_WorkMutex: the connections the workers answer
    bool m_bWorkersStop = false;  // guarded by m_WorkMutex
    std::vector<std::thread> m_Workers;
};

HttpServer::HttpServer(WebInterface& site) : m_pImpl(std::make_unique<Impl>(site)) {}

// Only signals a running serve to end; it does not wait for it.
HttpServer::~HttpServer() { m_pImpl->stop(); }

// The third argument is ignored.
std::int32_t HttpServer::init(const std::string& host, std::uint16_t port, int) { return m_pImpl->init(host, port); }

// Blocks until stop, then returns the accept loop's result or the bind error.
std::int32_t HttpServer::start() { return m_pImpl->serve({}); }

std::int32_t HttpServer::start(const std::function<void(std::int32_t)>& listening) {
    return m_pImpl->serve(listening);
}

void HttpServer::stop() { m_pImpl->stop(); }

// Returns host:port as wide text, empty while no valid host is set. The port is the bound one once
// a bind has succeeded, otherwise the requested one.
std::wstring HttpServer::getListen() const {
    if (!m_pImpl->hasAddress()) return {};
    return KessTypes::Convert::toWString(m_pImpl->host() + ":" + std::to_string(m_pImpl->port()));
}

std::string HttpServer::getHost() const { return m_pImpl->host(); }

std::uint16_t HttpServer::getPort() const { return m_pImpl->port(); }

}  // namespace KessTools::WebServer
