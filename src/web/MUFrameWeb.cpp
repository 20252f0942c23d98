/*
 * Builds the MainUnit status site's page list and the parts of its frame that name the MainUnit.
 * pageTable turns a static table of paths, titles and member writers into WebPage entries whose
 * callables call the writer on the given site, and the constructor hands that list to StatusSite.
 * init has to run before the site starts: it stores the frame, the store and the selection
 * configuration that the pages read, and sets up the server on the configured listen address.
 * writeTitle and writeHeaderName read the frame's configuration again on every call.
 */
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

// The name this file's log lines carry; it is also the first value of the StatusSite setup in the
// constructor.
constexpr const char* kLoc = "MUFrameWeb";

}  // namespace

// Called from the constructor with the site still under construction; the callables only keep a
// reference to the site and a member pointer, and they run only when a request is answered.
std::vector<WebPage> MUFrameWeb::pageTable(MUFrameWeb& site) {
    using Writer = void (MUFrameWeb::*)(std::ostream&, const HttpRequest&, HttpResponse&);
    struct Row {
        const char* path;
        const char* title;
        Writer write;
        bool listed;
    };
    // A static table, built once and shared by every site object; rows with listed false stay out
    // of the menu, but their paths are still served.
    static const Row kRows[] = {
        {"index.html", "Info", &MUFrameWeb::writeIndexPage, true},
        {"objMng", "Objects", &MUFrameWeb::writeObjMngPage, true},
        {"objDepot", "Storage", &MUFrameWeb::writeObjDepotPage, true},
        {"ddi", "Communication", &MUFrameWeb::writeDdiPage, true},
        {"log", "Log", &MUFrameWeb::writeLogPage, true},
        {"services", "Services", &MUFrameWeb::writeServicesPage, true},
        {"mus", "MainUnits", &MUFrameWeb::writeMusPage, true},
        {"network", "Network", &MUFrameWeb::writeNetworkPage, true},
        {"file_transfer", "File Transfer", &MUFrameWeb::writeFileTransferPage, true},
        {"transinfo", "Transaction", &MUFrameWeb::writeTransInfoPage, true},
        {"apps", "Applications", &MUFrameWeb::writeAppsPage, true},
        // Reached through the links of the Info page.
        {"muini", "MUConfSerializer", &MUFrameWeb::writeMuIniPage, false},
        {"proc", "proc", &MUFrameWeb::writeProcPage, false},
        {"originzip", "originzip", &MUFrameWeb::writeOriginZipPage, false},
        {"versinfo", "versinfo", &MUFrameWeb::writeVersInfoPage, false},
    };
    std::vector<WebPage> pages;
    // Each row's member pointer is copied into its lambda, so the callable does not depend on the
    // table row it came from.
    for (const Row& row : kRows)
        pages.push_back({row.path, row.title,
                         [&site, write = row.write](std::ostream& os, const HttpRequest& request,
                                                    HttpResponse& response) { (site.*write)(os, request, response); },
                         row.listed});
    return pages;
}

// pageTable receives *this before the StatusSite base exists, which is fine only because the
// callables do nothing but store the reference.
MUFrameWeb::MUFrameWeb() : StatusSite({kLoc, 296, 3370}, kMainUnitFrame, pageTable(*this)) {}

// Stops the server before the members and the StatusSite base are destroyed, so no request thread
// is still inside a writer that uses them.
MUFrameWeb::~MUFrameWeb() { stopSite(); }

// The three pointers are stored as given; a page that needs the store checks m_pObjMng for null.
// For a listen value "host:8080" the gate's site name becomes "host", and a value with no colon is
// used whole because find returns npos. initServer fills m_Host.
std::int32_t MUFrameWeb::init(MUFrame& frame, ObjManager* store, SelectConf* selectConf) {
    m_pFrame = &frame;
    m_pObjMng = store;
    m_pSelectConf = selectConf;
    const std::string listen = Convert::toAString(frame.getConf().WebServer.Listen);
    m_Gate.setSiteName(listen.substr(0, listen.find(':')));
    return initServer(listen, m_Host);
}

void MUFrameWeb::writeTitle(std::ostream& os) {
    // In the restricted runtime variant the title reads "KessVaro MainUnit [id] Demo ", and in any
    // other variant only the spaces remain.
    os << "KessVaro MainUnit [" << m_pFrame->getConf().MainUnitID.toString() << "] "
       << (m_RuntimeVariant.load() == ERuntimeVariant_RESTRICTED ? "Demo" : "") << " ";
}

// Starts inside a span that the frame has opened and closes it; the name is written only when one
// is configured, and the system name stays empty while the frame has no DDI connector. The link
// opens the objMng page on the MainUnit's own object.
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

}  // namespace KessVaro
