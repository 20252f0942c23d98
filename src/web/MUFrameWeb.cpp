#include "web/MUFrameWeb.h"

#include <cstdlib>
#include <ostream>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/RuntimeVariant.h"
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

MUFrameWeb::MUFrameWeb() : StatusSite({kLoc, 296, 3370}, kMainUnitFrame, buildPages()) {}

MUFrameWeb::~MUFrameWeb() { stopSite(); }

std::int32_t MUFrameWeb::init(MUFrame& frame, ObjManager* store, SelectConf* selectConf) {
    m_pFrame = &frame;
    m_pObjMng = store;
    m_pSelectConf = selectConf;
    const std::string listen = Convert::toAString(frame.getConf().WebServer.Listen);
    m_SiteName = listen.substr(0, listen.find(':'));
    return initServer(listen, m_Host);
}

void MUFrameWeb::writeTitle(std::ostream& os) {
    os << "KessVaro MainUnit [" << m_pFrame->getConf().MainUnitID.toString() << "] "
       << (m_RuntimeVariant.load() == ERuntimeVariant_RESTRICTED ? "Demo" : "") << " ";
}

void MUFrameWeb::writeHeaderName(std::ostream& os) {
    const MUConf& conf = m_pFrame->getConf();
    const std::string muId = conf.MainUnitID.toString();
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
       << "</td>\n";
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
