#pragma once
// The one-page site of the instance manager: the MainUnits running in this process, each linked to
// its own status site. Requests are answered several at once; the page table is built with the
// site and a request's selection is its own.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTools/Thread.h"
#include "KessTools/WebServer.h"
#include "mainunit/MUInstanceMngCore.h"
#include "web/WebSupport.h"

namespace KessVaro {

class MUInstanceMng;

class MUInstanceMngWeb : public KessTools::WebServer::WebInterface,
                         public KessTools::Thread,
                         public MUInstanceMngWebSite {
public:
    using HttpRequest = KessTools::WebServer::HttpRequest;
    using HttpResponse = KessTools::WebServer::HttpResponse;

    MUInstanceMngWeb();
    ~MUInstanceMngWeb() override;

    std::int32_t init(MUInstanceMng& owner, const std::string& listen) override;
    std::int32_t start() override;
    void run() override;
    std::string getListen() const override;

    void writeHead(std::ostream& os, const HttpRequest& request, HttpResponse& response) override;
    bool writeBody(std::ostream& os, const HttpRequest& request, HttpResponse& response) override;
    void writeFoot(std::ostream& os, const HttpRequest& request, HttpResponse& response) override;
    bool getFlag(std::int32_t, std::int32_t) override { return true; }
    void settleResponse(const HttpRequest& request, HttpResponse& response) override;

private:
    int start(void* pArg) override { return KessTools::Thread::start(pArg); }

    // Index of the page table's entry the request shows; npos for none.
    std::size_t selectedPage(const HttpRequest& request) const;
    void writeMenu(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    std::int32_t writePage(std::ostream& os, const HttpRequest& request, HttpResponse& response);
    void writeInstanceList(std::ostream& os);

    MUInstanceMng* m_pOwner = nullptr;
    std::string m_Listen;
    KessTools::WebServer::HttpServer m_Server;
    const std::vector<WebPageEntry> m_Pages;
};

}  // namespace KessVaro
