/*
 * Runs an HTTP status site on its own thread and frames its pages in a common head, menu and foot.
 * initServer parses the listen text and sets up the server, which is given this site as its
 * handler; startSite then marks the state STARTING and starts the thread, whose run starts the
 * server and settles the state through the server's callback. waitServing blocks on that state
 * until it is settled, and stopSite ends the server, joins the thread and leaves the state
 * stopped. The "kva.css" path gets only the style sheet, with no frame around it.
 */
#include "web/StatusSite.h"

#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "KessVaro/Version.h"

namespace KessVaro {

// The two styles differ only in the line ends, line breaks, alignment gap and menu row opening
// written into the same frame.
const StatusSite::FrameStyle StatusSite::kMainUnitFrame{"\n", "<br>", "", "<tr>"};
const StatusSite::FrameStyle StatusSite::kInstanceMngFrame{"", "<br/>", " ",
                                                           "<tr style=\"margin:0px; padding:0px\">"};

StatusSite::StatusSite(const Identity& identity, const FrameStyle& style, std::vector<WebPage> pages)
    : KessTools::Thread(identity.name), m_Server(*this), m_Pages(std::move(pages)), m_Identity(identity),
      m_Style(style) {}

StatusSite::~StatusSite() { stopSite(); }

// A listen text that does not parse returns its code, and the server is left as it was.
std::int32_t StatusSite::initServer(const std::string& listen, std::string& host) {
    std::uint16_t port = 0;
    const std::int32_t rc = Web::parseListen(listen, host, port);
    if (rc != 0) return rc;
    return m_Server.init(host, port, 1);
}

std::int32_t StatusSite::startSite() {
    // Set before the thread starts, so that it runs at it from its first step and the server's
    // workers, which it makes, take it over.
    const int rc = setPriority(-2);
    if (rc != 0) return rc;
    // The old state is kept so that a thread that already runs can get its earlier state back.
    // STARTING makes waitServing block until run or the failure path below settles it.
    Serving before = Serving::STOPPED;
    std::int32_t whyBefore = 0;
    {
        KessTools::MutexLock lock(m_ServingLock);
        before = m_Serving;
        whyBefore = m_NotServing;
        m_Serving = Serving::STARTING;
    }
    // Both failures log and return WEB_THREAD_START. With THREAD_RUNNING and an earlier state of
    // SERVING, the state goes back to serving; otherwise it becomes stopped with the earlier
    // reason.
    if (const int started = KessTools::Thread::start(nullptr); started != 0) {
        // A thread that runs already goes on as it did.
        if (started == Result::THREAD_RUNNING) settleServing(before == Serving::SERVING, whyBefore);
        else settleServing(false, Result::WEB_THREAD_START);
        std::ostringstream location;
        location << '[' << static_cast<const void*>(this) << ']' << m_Identity.name << '('
                 << m_Identity.threadFailureLine << ')';
        KVA_LOG(KessTools::ELogLevel_ERROR, location.str(),
                "starting HttpServer failed, could not create Win32 thread, nErr=" << Result::WEB_THREAD_START);
        return Result::WEB_THREAD_START;
    }
    return 0;
}

// The server is stopped first, so that run can return and the join cannot wait forever on a
// serving thread. The state is then settled, which wakes any waiter even if the thread never ran.
void StatusSite::stopSite() {
    m_Server.stop();
    KessTools::Thread::stop(KessTools::WAIT_INFINITE);
    settleServing(false, Result::MU_NOT_STARTED);
}

std::string StatusSite::getListen() const { return KessTypes::Convert::toAString(m_Server.getListen()); }

// The reason is kept only when not serving; serving always reads as 0. Waiters are woken after the
// lock is released.
void StatusSite::settleServing(bool serving, std::int32_t why) {
    {
        KessTools::MutexLock lock(m_ServingLock);
        m_Serving = serving ? Serving::SERVING : Serving::STOPPED;
        m_NotServing = serving ? 0 : why;
    }
    m_ServingSettled.notify_all();
}

std::int32_t StatusSite::waitServing() {
    KessTools::MutexLock lock(m_ServingLock);
    while (m_Serving == Serving::STARTING) lock.wait(m_ServingSettled);
    return m_Serving == Serving::SERVING ? 0 : m_NotServing;
}

void StatusSite::run() {
    const std::int32_t rc =
        m_Server.start([this](std::int32_t listening) { settleServing(listening == 0, listening); });
    if (rc != 0) {
        // errno is read at once, before later calls can overwrite it.
        const int error = errno;
        // The system's name of the error beside its number: "98" alone tells a reader little.
        const char* name = error != 0 ? strerrorname_np(error) : nullptr;
        KVA_LOG(KessTools::ELogLevel_ERROR, std::string(m_Identity.name) + "(" + std::to_string(m_Identity.serveFailureLine) + ")",
                "start of HttpServer failed, could not start server with port "
                    << listenText() << ". Win32 Error code: " << error << (name ? std::string(" (") + name + ")" : ""));
    } else {
        // Served until stopped.
        settleServing(false, Result::MU_NOT_STARTED);
    }
}

// npos means that no page matches the path.
std::size_t StatusSite::selectedPage(const HttpRequest& request) const {
    return Web::selectedPage(m_Pages, request.Path);
}

// Pages take precedence over files, and a page's write always counts as success. This writeFile
// always returns INVALID_SETTING, so here a path that matches no page gets a 404.
std::int32_t StatusSite::writePage(std::ostream& os, const HttpRequest& request, HttpResponse& response) {
    if (const std::size_t selected = selectedPage(request); selected != std::string::npos) {
        m_Pages[selected].write(os, request, response);
        return 0;
    }
    const std::int32_t rc = writeFile(os, request, response);
    if (rc != 0) {
        response.StatusCode = 404;
        response.ReasonText = "Not Found";
    }
    return rc;
}

std::int32_t StatusSite::writeFile(std::ostream&, const HttpRequest&, HttpResponse&) { return Result::INVALID_SETTING; }

// The status and content type are chosen from the path alone: a page or a file path keeps the
// defaults, kva.css becomes text/css, and any other path becomes 404.
void StatusSite::settleResponse(const HttpRequest& request, HttpResponse& response) {
    if (selectedPage(request) != std::string::npos) return;
    if (request.Path == "kva.css") {
        response.ContentType = "text/css";
        return;
    }
    if (isFilePath(request.Path)) return;
    response.StatusCode = 404;
    response.ReasonText = "Not Found";
}

void StatusSite::writeHead(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    if (request.Path == "kva.css") {
        os << Web::styleSheet();
        return;
    }
    Web::writeDocumentStart(os);
    os << "<head>\n<title>";
    writeTitle(os);
    os << "</title>\n</head>\n";
    os << "<body>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"kva.css\">\n" << Web::kWideTable << "<tr>\n";
    Web::writeHeaderLeft(os);
    // The span opened here is closed by writeHeaderName, which completes the title, for example
    // "Varo MainUnit" followed by " Enterprise".
    os << "<td class=\"headerItemCenter\"><span href=\"index.html\" style=\"color:#FF6600; font-style:bold;\">Kess</span>"
       << "<span>Varo MainUnit";
    writeHeaderName(os);
    os << "<td class=\"headerItemRight\" align=\"right\"><br>"
       << "</td>\n</tr>\n</table>\n";
}

bool StatusSite::writeBody(std::ostream& os, const HttpRequest& request, HttpResponse& response) {
    if (request.Path == "kva.css") return true;
    os << Web::kWideTable << "<tr><td style=\"height:4px\"></td></tr>\n<tr>";
    writeMenu(os, request);
    os << Web::kPageCell;
    // A failed page or file is shown as a not-found table inside the frame, and the body still
    // reports success.
    if (writePage(os, request, response) != 0) {
        // The start page's link is absolute: a path of no page may lie below another one.
        os << Web::kTable << "<tr><th class=\"objRowTitle\">Not found</th></tr>\n"
           << "<tr class=\"objRowLight\"><td>This site has no page or file '" << Web::escape(request.Path)
           << "'. <a href=\"/\">Go to the start page</a></td></tr>\n</table>\n";
        return true;
    }
    os << "</td></tr>\n</table>" << m_Style.lineEnd;
    return true;
}

void StatusSite::writeFoot(std::ostream& os, const HttpRequest& request, HttpResponse&) {
    if (request.Path == "kva.css") return;
    os << Web::kWideTable << "<tr><td style=\"height:4px\"></td></tr>" << m_Style.lineEnd << "<tr><td class=\"footer\">"
       << Web::escape(mc_Version.getLegalCopyright()) << m_Style.lineBreak << "Generated by KessVaro Web Server<br>"
       << KessTools::KMTime::toStringWithMilli(KessTools::KMTime::getCurrentTime()) << "</td></tr>" << m_Style.lineEnd
       << "</table>" << m_Style.lineEnd << "</body></html>";
}

void StatusSite::writeMenu(std::ostream& os, const HttpRequest& request) {
    os << "<td style=\"border-spacing:0px; margin:0px; padding:0px; border-style:solid; border-color:#D5D5D5; "
          "border-width:0px; background-color:#FFFFFF;"
       << m_Style.alignGap << "vertical-align:top\">" << m_Style.lineEnd
       << "<table cellpadding=\"0px\" cellspacing=\"0px\" class=\"menu\" width=\"100%\">" << m_Style.lineEnd;
    const std::size_t selected = selectedPage(request);
    // An unlisted page still takes a blank spacer row, so the index i stays aligned with m_Pages
    // and the selected index. The selected page is marked menuItemSel, and a page titled "Login"
    // gets its own class.
    for (std::size_t i = 0; i < m_Pages.size(); ++i) {
        const WebPage& page = m_Pages[i];
        if (!page.listed) {
            os << "<tr style=\"margin:0px; padding:0px\"><td><br></td></tr>\n";
            continue;
        }
        const char* cls = i == selected ? "menuItemSel" : (page.title == "Login" ? "menuItemLogin" : "menuItem");
        os << m_Style.menuRow << "<td class=\"" << cls << "\"><a href=\"" << page.path << "\">" << page.title
           << "</a></td></tr>\n";
    }
    os << "</table>" << m_Style.lineBreak << "</td>" << m_Style.lineEnd;
}

}  // namespace KessVaro
