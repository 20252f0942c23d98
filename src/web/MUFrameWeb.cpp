#include "web/MUFrameWeb.h"

#include <cstdlib>
#include <ostream>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/SyncEvent.h"
#include "KessTypes/Convert.h"
#include "KessVaro/RuntimeVariant.h"
#include "KessVaro/Version.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "mainunit/MUFrame.h"

namespace KessVaro {

using KessTypes::Convert;

namespace {

constexpr const char* kLoc = "MUFrameWeb";

struct PageRow {
    std::int32_t id;
    const char* title;
    const char* url;
    const char* description;
    bool separator;
};

const PageRow kPages[] = {
    {0, "Info", "index.html", "General information about MainUnit", false},
    {1, "Objects", "objMng", "Page to access content of Objects", false},
    {2, "Storage", "objDepot", "Provides list of used files", false},
    {3, "Communication", "ddi", "Details about DDI communication", false},
    {4, "Log", "log", "Viewing log files of MainUnit", false},
    {5, "Services", "services", "List of local and remote Services", false},
    {6, "MainUnits", "mus", "List of remote MainUnits", false},
    {10, "Network", "network", "Displaying KessVaro network hierarchy", false},
    {11, "File Transfer", "file_transfer", "Display current active file transfer sessions", false},
    {12, "Transaction", "transinfo", "Information about Transactions", false},
    {13, "Applications", "apps", "Applications installed on this node", false},
    {7, "MUConfSerializer", "muini", "MainUnit configuration file", true},
    {8, "proc", "proc", "Linux proc", true},
    {9, "originzip", "originzip", "Content of OriginZip.props", true},
    {14, "versinfo", "versinfo", "Version information about software component", true},
};

std::vector<WebPageEntry> buildPages() {
    std::vector<WebPageEntry> pages;
    for (const PageRow& row : kPages) {
        WebPageEntry entry;
        entry.id = row.id;
        entry.title = row.title;
        entry.url = row.url;
        entry.description = row.description;
        entry.separator = row.separator;
        entry.selected = (row.id == 0);
        pages.push_back(entry);
    }
    return pages;
}

// The authority ("host[:port]") of an http URL; empty when the text is none.
std::string httpAuthority(const std::string& url) {
    static const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return {};
    const std::size_t end = url.find_first_of("/?#", scheme.size());
    return url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
}

// Whether an Origin or Referer names this site: the address and port the connection reached, or
// "localhost" on a loopback connection (port 80 may be left out). A host name other than that is
// refused, so a page whose name was pointed at this address cannot act.
bool isThisSite(const std::string& url, const MUFrameWeb::HttpRequest& request) {
    const std::string authority = httpAuthority(url);
    if (authority.empty()) return false;
    const std::string port = std::to_string(request.LocalPort);
    std::vector<std::string> hosts = {request.LocalAddress};
    if (Web::isLoopbackAddress(request.LocalAddress)) hosts.push_back("localhost");
    for (const std::string& host : hosts) {
        if (authority == host + ":" + port) return true;
        if (request.LocalPort == 80 && authority == host) return true;
    }
    return false;
}

}  // namespace

MUFrameWeb::MUFrameWeb() : KessTools::Thread("MUFrameWeb"), m_Server(*this), m_Pages(buildPages()) {}

MUFrameWeb::~MUFrameWeb() {
    m_Server.stop();
    KessTools::Thread::stop(KessTools::WAIT_INFINITE);
}

std::int32_t MUFrameWeb::init(MUFrame& frame, ObjManager* store, SelectConf* selectConf) {
    m_pFrame = &frame;
    m_pObjMng = store;
    m_pSelectConf = selectConf;
    std::uint16_t port = 0;
    const std::string listen = Convert::toAString(frame.getConf().WebServer.Listen);
    const std::int32_t rc = Web::parseListen(listen, m_Host, port);
    if (rc != 0) return rc;
    m_SiteName = listen.substr(0, listen.find(':'));
    return m_Server.init(m_Host, port, 1);
}

std::int32_t MUFrameWeb::start() {
    // Set before the thread starts, so that it runs at it from its first step and the server's
    // workers, which it makes, take it over.
    const int rc = setPriority(-2);
    if (rc != 0) return rc;
    if (KessTools::Thread::start(nullptr) != 0) {
        std::ostringstream location;
        location << '[' << static_cast<const void*>(this) << ']' << kLoc << "(296)";
        KVA_LOG(KessTools::ELogLevel_ERROR, location.str(),
                "starting HttpServer failed, could not create Win32 thread, nErr=" << Web::ERR_THREAD_START);
        return Web::ERR_THREAD_START;
    }
    return 0;
}

void MUFrameWeb::stop() {
    m_Server.stop();
    KessTools::Thread::stop(KessTools::WAIT_INFINITE);
}

std::string MUFrameWeb::getListen() { return Convert::toAString(m_Server.getListen()); }

void MUFrameWeb::run() {
    const std::int32_t rc = m_Server.start();
    if (rc != 0) {
        const int error = errno;
        KVA_LOG(KessTools::ELogLevel_ERROR, std::string(kLoc) + "(3370)",
                "start of HttpServer failed, could not start server with port " << getListen()
                                                                                 << ". Win32 Error code: " << error);
    }
}

std::size_t MUFrameWeb::selectedPage(const HttpRequest& request) const {
    return Web::selectedPage(m_Pages, request.Path);
}

void MUFrameWeb::settleResponse(const HttpRequest& request, HttpResponse& response) {
    if (selectedPage(request) != std::string::npos) return;
    if (request.Path == "kva.css") {
        response.ContentType = "text/css";
        return;
    }
    if (!textFilePath(request.Path).empty()) return;
    response.StatusCode = 404;
    response.ReasonText = "Not Found";
}

void MUFrameWeb::writeHead(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    if (request.Path == "kva.css") {
        os << Web::styleSheet();
        return;
    }
    const MUConf& conf = m_pFrame->getConf();
    const std::string muId = conf.MainUnitID.toString();
    Web::writeDocumentStart(os);
    os << "<head>\n<title>KessVaro MainUnit [" << muId << "] "
       << (m_RuntimeVariant.load() == ERuntimeVariant_RESTRICTED ? "Demo" : "") << " </title>\n</head>\n";
    os << "<body>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"kva.css\">\n" << Web::kWideTable << "<tr>\n";
    Web::writeHeaderLeft(os);
    os << "<td class=\"headerItemCenter\"><span href=\"index.html\" style=\"color:#FF6600; font-style:bold;\">Kess</span>"
       << "<span>Varo MainUnit";
    if (!conf.Name.empty()) os << ": " << Web::escape(Convert::toAString(conf.Name));
    std::wstring systemName;
    if (TCPConnectorMainUnit* ddi = m_pFrame->getDDI()) systemName = ddi->getSystemName();
    os << "</span><br/>\n"
       << "<span style=\"font-weight:normal; font-size:10pt;\">System name: " << Web::escape(Convert::toAString(systemName))
       << "</span><br>\n"
       << "<span style=\"font-weight:normal; font-size:10pt;\">System ID: " << conf.getSystemID().toString()
       << "</span>\n"
       << "<br><a style=\"font-weight:normal; font-size:10pt;\" "
       << "href=\"objMng?objID=" << muId << "&objTypeID=" << MUFrame::MAINUNIT_TYPE << "\"> MainUnit ID: " << muId
       << "</a>\n"
       << "</td>\n"
       << "<td class=\"headerItemRight\" align=\"right\"><br>"
       << "</td>\n</tr>\n</table>\n";
}

bool MUFrameWeb::writeBody(std::ostream& os, const HttpRequest& request, HttpResponse& response) {
    if (request.Path == "kva.css") return true;
    os << Web::kWideTable << "<tr><td style=\"height:4px\"></td></tr>\n<tr>";
    writeMenu(os, request, response);
    os << Web::kPageCell;
    if (writePage(os, request, response) != 0) return true;
    os << "</td></tr>\n</table>\n";
    return true;
}

void MUFrameWeb::writeFoot(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    if (request.Path == "kva.css") return;
    os << Web::kWideTable << "<tr><td style=\"height:4px\"></td></tr>\n<tr><td class=\"footer\">"
       << Web::escape(mc_Version.getLegalCopyright()) << "<br>"
       << "Generated by KessVaro Web Server<br>" << KessTools::KMTime::toStringWithMilli(KessTools::KMTime::getCurrentTime())
       << "</td></tr>\n</table>\n</body></html>";
}

void MUFrameWeb::writeMenu(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    os << "<td style=\"border-spacing:0px; margin:0px; padding:0px; border-style:solid; border-color:#D5D5D5; "
          "border-width:0px; background-color:#FFFFFF;vertical-align:top\">\n"
          "<table cellpadding=\"0px\" cellspacing=\"0px\" class=\"menu\" width=\"100%\">\n";
    const std::size_t selected = selectedPage(request);
    for (std::size_t i = 0; i < m_Pages.size(); ++i) {
        const WebPageEntry& page = m_Pages[i];
        if (page.separator) {
            os << "<tr style=\"margin:0px; padding:0px\"><td><br></td></tr>\n";
            continue;
        }
        const char* cls = i == selected ? "menuItemSel" : (page.title == "Login" ? "menuItemLogin" : "menuItem");
        os << "<tr><td class=\"" << cls << "\"><a href=\"" << page.url << "\">" << page.title << "</a></td></tr>\n";
    }
    os << "</table><br></td>\n";
}

std::int32_t MUFrameWeb::writePage(std::ostream& os, const HttpRequest& request, HttpResponse& response) {
    if (const std::size_t selected = selectedPage(request); selected != std::string::npos) {
        switch (m_Pages[selected].id) {
        case 0: writeIndexPage(os, request, response); break;
        case 1: writeObjMngPage(os, request, response); break;
        case 3: writeDdiPage(os, request, response); break;
        case 4: writeLogPage(os, request, response); break;
        case 7: writeMuIniPage(os, request, response); break;
        case 8: writeProcPage(os, request, response); break;
        case 9: writeOriginZipPage(os, request, response); break;
        case 14: writeVersInfoPage(os, request, response); break;
        case 2: writeObjDepotPage(os, request, response); break;
        case 5: writeServicesPage(os, request, response); break;
        case 6: writeMusPage(os, request, response); break;
        case 10: writeNetworkPage(os, request, response); break;
        case 11: writeFileTransferPage(os, request, response); break;
        case 12: writeTransInfoPage(os, request, response); break;
        case 13: writeAppsPage(os, request, response); break;
        default: break;
        }
        return 0;
    }
    const std::int32_t rc = writeTextFile(os, request, response);
    if (rc != 0) {
        response.StatusCode = 404;
        response.ReasonText = "Not Found";
    }
    return rc;
}

bool MUFrameWeb::isSameSiteRequest(const HttpRequest& request, const std::string& siteName) {
    if (request.HasSecFetchSite && request.SecFetchSite != "same-origin" && request.SecFetchSite != "none")
        return false;
    if (request.HasOrigin && !isThisSite(request.Origin, request)) return false;
    if (request.HasReferer && !isThisSite(request.Referer, request)) return false;
    return !request.HasHost || Web::isSiteHost(request.Host, request.LocalAddress, siteName);
}

bool MUFrameWeb::isActionAllowed(std::ostream& os, const HttpRequest& request, const std::string& key,
                                 const std::string& siteName) {
    const char* remote = std::getenv("KVA_WEB_REMOTE_ACTIONS");
    const bool allowed = Web::isLoopbackAddress(request.ClientAddress) || (remote && std::string(remote) == "1");
    if (allowed && isSameSiteRequest(request, siteName)) return true;
    os << "<p><b>Action not allowed from this client.</b></p>";
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
            "web action '" << key << "' refused for client " << request.ClientAddress);
    return false;
}

bool MUFrameWeb::isPageAllowed(std::ostream& os, const HttpRequest& request, const std::string& page) const {
    if (isSameSiteRequest(request, m_SiteName)) return true;
    os << "<p><b>Page not allowed from this client.</b></p>";
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
            "web page '" << page << "' refused for client " << request.ClientAddress);
    return false;
}

}  // namespace KessVaro
