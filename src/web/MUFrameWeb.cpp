#include "web/MUFrameWeb.h"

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

}  // namespace

MUFrameWeb::MUFrameWeb() : StatusSite({kLoc, 296, 3370}, kMainUnitFrame, buildPages()) {}

MUFrameWeb::~MUFrameWeb() { stopSite(); }

std::int32_t MUFrameWeb::init(MUFrame& frame, ObjManager* store, SelectConf* selectConf) {
    m_pFrame = &frame;
    m_pObjMng = store;
    m_pSelectConf = selectConf;
    const std::string listen = Convert::toAString(frame.getConf().WebServer.Listen);
    m_Gate.setSiteName(listen.substr(0, listen.find(':')));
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

}  // namespace KessVaro
