#pragma once
// The HTTP server of the status sites. A site implements WebInterface; for every GET or HEAD the
// server asks the site for the answer's status and content type, sends the header, then streams
// the document the site writes with writeHead, writeBody and writeFoot, chunked, so memory does
// not grow with the page. Requests are served one after another on the thread that calls start;
// request line and headers may take at most 8 KiB, reads and writes time out after 5 s, other
// methods get 405, and every answer carries "X-Content-Type-Options: nosniff".

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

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
    bool HasSecFetchSite = false;
    bool HasOrigin = false;
    bool HasReferer = false;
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
    static constexpr std::int32_t ERR_NOT_INITIALISED = static_cast<std::int32_t>(0xFFD7F000);
    static constexpr std::size_t MAX_HEAD_BYTES = 8192;
    static constexpr int TIMEOUT_MS = 5000;

    explicit HttpServer(WebInterface& site);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens on host (dotted IPv4) and port (0: one the system chooses). The third
    // argument is kept for callers that pass it and has no effect. 0 or a socket error code.
    std::int32_t init(const std::string& host, std::uint16_t port, int flags);
    // Serves on the calling thread until stop; 0 when it ended because of stop.
    std::int32_t start();
    // Ends start (from any thread) after the request being served; the server can start again.
    void stop();
    // "host:port" with the bound port; empty before init.
    std::wstring getListen() const;
    std::string getHost() const;
    std::uint16_t getPort() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace KessTools::WebServer
