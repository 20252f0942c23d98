#pragma once
// What the MainUnit's status site and the instance manager's site share: the HTTP server on the
// site's own thread, the page table, and the frame every page is written in (the head with its
// header table, the menu, the cell the page goes in, the footer). A site gives its title, the rest
// of its header's centre cell and its pages; the few bytes in which the two sites' frames differ
// are its FrameStyle.
//
// Requests are answered several at once, on the server's workers: the page table (the site's one
// list of its pages: what the menu lists, what a path serves) is built with the site and never
// changes, and which page a request shows is worked out from its own path each time.

#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTools/Thread.h"
#include "KessTools/WebServer.h"
#include "KessVaro/Results.h"
#include "platform/tools/ThreadSafety.h"
#include "web/WebSupport.h"

namespace KessVaro {

class StatusSite : public KessTools::WebServer::WebInterface, public KessTools::Thread {
public:
    using HttpRequest = KessTools::WebServer::HttpRequest;
    using HttpResponse = KessTools::WebServer::HttpResponse;

    // The bytes in which the frames of the sites differ: the MainUnit's site ends the lines of its
    // menu cell and footer, the instance manager's writes them on one line.
    struct FrameStyle {
        const char* lineEnd;    // after the menu cell's opening tags, the page table and the footer's rows
        const char* lineBreak;  // closing the menu cell and the footer's notice
        const char* alignGap;   // between the menu cell's background colour and its alignment
        const char* menuRow;    // opening the row of a menu entry
    };
    static const FrameStyle kMainUnitFrame;
    static const FrameStyle kInstanceMngFrame;

    // Who the site is in its thread's name and its log lines, with the line numbers of the two
    // failures of a start: the thread cannot be made, the server cannot serve.
    struct Identity {
        const char* name;
        int threadFailureLine;
        int serveFailureLine;
    };

    ~StatusSite() override;

    // ---- WebInterface: the frame around the page the request selects
    void writeHead(std::ostream& os, const HttpRequest& request, HttpResponse& response) override;
    bool writeBody(std::ostream& os, const HttpRequest& request, HttpResponse& response) override;
    void writeFoot(std::ostream& os, const HttpRequest& request, HttpResponse& response) override;
    void settleResponse(const HttpRequest& request, HttpResponse& response) override;

    // Serves until the server is stopped.
    void run() override;
    // "host:port" with the bound port; empty before init.
    std::string getListen() const;
    // Whether the site serves, once its start has settled (its thread has bound the address or
    // given up; waits for that): 0 while it serves, else why it does not: the socket error of its
    // address (another program holds the port: EADDRINUSE), the error of its start, or
    // Result::MU_NOT_STARTED for a site that is not started or has stopped.
    std::int32_t waitServing();
    const std::vector<WebPage>& getPages() const { return m_Pages; }

protected:
    StatusSite(const Identity& identity, const FrameStyle& style, std::vector<WebPage> pages);

    // Prepares the server on the listen text ("host:port"): 0, Result::LISTEN_ADDRESS_UNUSABLE, or the
    // server's error; the host the server takes in host.
    std::int32_t initServer(const std::string& listen, std::string& host);
    // Lowers the thread's priority, then starts it: 0, the priority's error, or
    // Result::WEB_THREAD_START (logged).
    std::int32_t startSite();
    // Ends the server, then the thread; returns once no request is being answered any more. A
    // site calls it in its own destructor, before the members its pages use are gone.
    void stopSite();

    // Index of the page table's entry the request shows; npos for none.
    std::size_t selectedPage(const HttpRequest& request) const;

    // The text of the document's title.
    virtual void writeTitle(std::ostream& os) = 0;
    // The centre cell of the header after the product's name, up to the cell's end.
    virtual void writeHeaderName(std::ostream& os) = 0;
    // The file a path that selects no page names; non-zero when it names none (the default: a site
    // without files).
    virtual std::int32_t writeFile(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    // Whether a path that selects no page names a file the site shows.
    virtual bool isFilePath(const std::string& /*path*/) const { return false; }
    // The listen text a failure to serve names.
    virtual std::string listenText() const { return getListen(); }

    KessTools::WebServer::HttpServer m_Server;
    const std::vector<WebPage> m_Pages;

private:
    // The page (or file) a request names; non-zero when it names none: the page cell then says so,
    // with a link to the start page, and stays open.
    std::int32_t writePage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeMenu(std::ostream& os, const HttpRequest& request);

    // What the thread's start of the server came to; why: the error of a start that failed.
    void settleServing(bool serving, std::int32_t why);

    const Identity m_Identity;
    const FrameStyle& m_Style;

    enum class Serving { STOPPED, STARTING, SERVING };
    KessTools::Mutex m_ServingLock;
    std::condition_variable m_ServingSettled;
    Serving m_Serving GUARDED_BY(m_ServingLock) = Serving::STOPPED;
    std::int32_t m_NotServing GUARDED_BY(m_ServingLock) = Result::MU_NOT_STARTED;
};

}  // namespace KessVaro
