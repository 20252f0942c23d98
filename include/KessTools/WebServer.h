#pragma once
// The HTTP server of the status sites. A site implements WebInterface; for every GET or HEAD the
// server asks the site for the answer's status and content type, sends the header, then streams
// the document the site writes with writeHead, writeBody and writeFoot, chunked, so memory does
// not grow with the page. One answer per connection; other methods get 405, and every answer
// carries "X-Content-Type-Options: nosniff".
//
// The thread that calls start accepts connections and reads their request heads (request line and
// headers, at most MAX_HEAD_BYTES) without blocking on any of them; a complete head goes to one of
// WORKERS threads, which answer it, so a slow page or a slow reader holds one worker, not the site.
// Bounds: a connection that sends nothing for IDLE_TIMEOUT_MS, or whose head is not complete
// READ_TIMEOUT_MS after it was accepted, is closed; at most MAX_WAITING connections wait for their
// head (a new one pushes out the one waiting longest) and at most MAX_QUEUED complete heads wait for
// a worker (beyond that the answer is 503); every later wait to read or write lasts at most
// TIMEOUT_MS. The site's callbacks run on the workers, several at once.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "KessVaro/Results.h"

namespace KessTools::WebServer {

class HttpRequest {
public:
    std::string Path;   // without the leading "/": the root arrives as ""
    std::string Query;  // what follows "?" in the request target, not URL-decoded
    std::string ClientAddress;  // dotted IPv4 or IPv6 text of the peer
    std::string LocalAddress;   // the address and port the connection reached
    std::uint16_t LocalPort = 0;
    // Headers a site needs to tell a same-site request from a cross-site one; empty when absent.
    std::string SecFetchSite;
    std::string Origin;
    std::string Referer;
    std::string Host;  // the Host header as sent ("name", "name:port", "[v6]:port")
    bool HasSecFetchSite = false;
    bool HasOrigin = false;
    bool HasReferer = false;
    bool HasHost = false;
};

class HttpResponse {
public:
    int StatusCode = 200;
    std::string ReasonText = "OK";
    std::string ContentType = "text/html; charset=UTF-8";
};

class WebInterface {
public:
    virtual ~WebInterface() = default;
    virtual void writeHead(std::ostream& os, const HttpRequest& request, HttpResponse& response) = 0;
    virtual bool writeBody(std::ostream& os, const HttpRequest& request, HttpResponse& response) = 0;
    virtual void writeFoot(std::ostream& os, const HttpRequest& request, HttpResponse& response) = 0;
    virtual bool getFlag(std::int32_t first, std::int32_t second) = 0;
    // Called before the first byte goes out: the status and content type the answer will carry.
    // Changes the writers make to the response afterwards are not sent.
    virtual void settleResponse(const HttpRequest& request, HttpResponse& response) = 0;
};

class HttpServer {
public:
    // The former name of Result::NOT_INITIALISED_PLATFORM, kept for applications until the next major version.
    [[deprecated("use KessVaro::Result::NOT_INITIALISED_PLATFORM")]] static constexpr std::int32_t
        ERR_NOT_INITIALISED = KessVaro::Result::NOT_INITIALISED_PLATFORM;
    static constexpr std::size_t MAX_HEAD_BYTES = 8192;
    static constexpr int TIMEOUT_MS = 5000;
    static constexpr int IDLE_TIMEOUT_MS = 5000;
    static constexpr int READ_TIMEOUT_MS = 10000;
    static constexpr std::size_t WORKERS = 4;
    static constexpr std::size_t MAX_WAITING = 256;
    static constexpr std::size_t MAX_QUEUED = 64;

    explicit HttpServer(WebInterface& site);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Takes host (dotted IPv4) and port (0: one the system chooses) and binds and listens there.
    // The third argument is kept for callers that pass it and has no effect. 0,
    // KessVaro::Result::SOCKET_ADDRESS_NOT_VALID for a host that is no dotted address, or the socket
    // error of the bind: the address is kept then and start tries the bind once more.
    std::int32_t init(const std::string& host, std::uint16_t port, int flags);
    // Serves until stop, on the calling thread and the workers it starts; 0 when it ended because
    // of stop. When the bind fails again its socket error is returned with errno set to the
    // system's error of the bind; Result::NOT_INITIALISED_PLATFORM without an address.
    std::int32_t start();
    // The same; listening is called once on the calling thread before it serves: with 0 once the
    // server listens, or with the socket error start then returns (errno as start leaves it).
    std::int32_t start(const std::function<void(std::int32_t)>& listening);
    // Ends start (from any thread): the listening socket and every connection not yet answered are
    // closed, connections being answered are shut down, and start returns once every worker has
    // left the site's callbacks. The server can start again.
    void stop();
    // "host:port" of the last init: the bound port once bound, else the port asked for; empty
    // before an init that took an address.
    std::wstring getListen() const;
    std::string getHost() const;
    std::uint16_t getPort() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace KessTools::WebServer
