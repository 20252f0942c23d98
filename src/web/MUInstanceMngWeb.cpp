/*
 * Serves the instance manager's status site: one listed page, "index.html" with the menu title
 * "Info", that lists each MainUnit frame the owner holds under its system's name and ID, linked to
 * that frame's own status site. init stores the owner the page reads and the listen text the frame
 * shows, then sets up the server; StatusSite does the serving.
 */
#include "web/MUInstanceMngWeb.h"

#include <ostream>

#include "KessTools/Mutex.h"
#include "KessTypes/Convert.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/Results.h"
#include "KessVaro/SystemLocalhost.h"
#include "mainunit/MUFrame.h"

namespace KessVaro {

using KessTypes::Convert;

namespace {

constexpr const char* kLoc = "MUInstanceMngWeb";

}  // namespace

MUInstanceMngWeb::MUInstanceMngWeb()
    : StatusSite({kLoc, 84, 208}, kInstanceMngFrame,
                 {{"index.html", "Info", [this](std::ostream& os, const HttpRequest&, HttpResponse&) { writeInstanceList(os); }}}) {}

MUInstanceMngWeb::~MUInstanceMngWeb() { stopSite(); }

std::int32_t MUInstanceMngWeb::init(MUInstanceMng& owner, const std::string& listen) {
    m_pOwner = &owner;
    m_Listen = listen;
    std::string host;
    // The host parsed out of listen is only needed inside initServer and is dropped here.
    return initServer(listen, host);
}

void MUInstanceMngWeb::writeTitle(std::ostream& os) { os << "KessVaro MainUnit Enterprise"; }

void MUInstanceMngWeb::writeHeaderName(std::ostream& os) { os << " Enterprise</span><br/></td>\n"; }

void MUInstanceMngWeb::writeInstanceList(std::ostream& os) {
    os << Web::kTable << "<tr><th class=\"objRowTitle\">MainUnit Instances</th></tr>\n</table>\n" << Web::kTable;
    // The owner's frames lock is held for the whole walk, so the list cannot change while rows are
    // written.
    KessTools::MutexLock lock(m_pOwner->getFramesLock());
    const MUInstanceMng::FrameList& frames = m_pOwner->getFrames();
    if (frames.empty()) os << "No MainUnit instances are running on this node.";
    for (const auto& frame : frames) {
        SystemLocalhost system;
        // A frame whose local system info cannot be read gets no row at all.
        if (frame->getLocalSystemInfo(system) != 0) continue;
        std::string url;
        // Without an own entry the url stays empty, so the link's href is empty.
        if (MUEntry* own = frame->getOwnMUEntry()) Web::makeMainUnitWebUrl(frame->getObjMng(), *own, url);
        os << "<tr class=\"objRow\"><td colspan=\"2\"><b>" << Web::escape(Convert::toAString(system.SystemName))
           << " [" << system.SystemID.toString() << "]</b></td></tr>\n"
           << "<tr class=\"objRowLight\"><td><b><a href=\"" << Web::escapeAttr(url) << "\">"
           << Web::escape(Convert::toAString(frame->getConf().Name)) << " [" << frame->getConf().MainUnitID.toString()
           << "]</a></b></td></tr>\n";
    }
    os << "</table>\n";
}

}  // namespace KessVaro
