// The MainUnit's status site and the instance manager's site, served by a real frame on a loopback
// port and read over a socket; the pages are compared byte for byte where their markup is fixed.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTypes/Convert.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/Results.h"
#include "KessVaro/Version.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/TCPConnectorMUInt.h"
#include "mainunit/MUConfSerializer.h"
#include "support/LogCapture.h"
#include "web/HttpGet.h"
#include "web/MUFrameWeb.h"
#include "web/MUInstanceMngWeb.h"
#include "web/WebRequestGate.h"
#include "web/SiteFixture.h"

namespace KessVaroTest {
namespace {

using KessTypes::Binary16;
using KessTypes::Convert;
using KessTypes::KMVersion;
using KessVaro::MUFrameWeb;
using KessVaro::MUInstanceMngWeb;
namespace Web = KessVaro::Web;

// The markup where every document's footer begins: a wide table whose first row is a 4px spacer,
// then the footer cell. Expectations put it right after a page cell's text to show that nothing
// else lies between the page and the footer.
const std::string kFooterStart =
    std::string(Web::kWideTable) + "<tr><td style=\"height:4px\"></td></tr>\n<tr><td class=\"footer\">";
// The cell that file text is shown in. kCodeCell opens the preformatted cell that the /proc page
// writes into, and kCodeEnd closes that cell; expected pages are built from these parts around the
// shown text.
const std::string kFileCell = "<table width=\"100%\" border=\"0px\"><tr><td class=\"txtfile\">";
const std::string kCodeCell = "<table width=\"100%\" border=\"0px\"><tr><td><pre><code>";
const std::string kCodeEnd = "</code></pre></td></tr></table>";

// The page inside the page cell of a document: up to the cell's end before the footer.
std::string cellPageOf(const std::string& body) {
    // The start is the first page cell. The end is the last footer start, searched from the back,
    // so markup earlier in the page that looks like the footer does not cut the page short.
    const std::size_t start = body.find(Web::kPageCell);
    std::size_t end = body.rfind(std::string(Web::kWideTable) + "<tr><td style=\"height:4px\"></td></tr>");
    // A missing or misordered marker gives "<no page>" rather than a substr over a bad range, so
    // the comparison fails and prints something readable.
    if (start == std::string::npos || end == std::string::npos || end < start) return "<no page>";
    std::string page = body.substr(start + std::strlen(Web::kPageCell), end - start - std::strlen(Web::kPageCell));
    // The two sites close the page cell differently: the MainUnit's ends with a newline after
    // </table>, and the instance manager's goes straight on to the footer table. Both forms are
    // stripped.
    for (const char* close : {"</td></tr>\n</table>\n", "</td></tr>\n</table>"})
        if (page.ends_with(close)) return page.substr(0, page.size() - std::strlen(close));
    // A page whose cell is not closed keeps this prefix, so an exact comparison fails on it.
    return "<open cell>" + page;
}

// A synchronisation that reports a fixed peer.
class PinnedSync : public KessVaro::MUSynchronisation {
public:
    // Every sync step answers 0 and does nothing. The tests use this class only through
    // getPeerInfo and getDirection, which feed the Info page's state row.
    std::int32_t processServiceSyncRequest(KessVaro::RequestMsg&, KessVaro::DDI&, MUEntry&) override { return 0; }
    std::int32_t processMUSyncRequest(KessVaro::RequestMsg&, KessVaro::DDI&) override { return 0; }
    std::int32_t processSyncResponseMU(KessVaro::ResponseMsg&, KessVaro::DDI&, MUFrame&) override { return 0; }
    std::int32_t processSyncPublishMU(KessVaro::SyncPublishObj&, KessVaro::PublishMsg&, MUFrame&) override {
        return 0;
    }
    std::int32_t sendSyncRequestToRemoteMU(std::uint32_t, KessVaro::ESyncData, MUEntry&, MUEntry&,
                                           KessVaro::DDI&) override {
        return 0;
    }
    std::int32_t rejectSyncRequest(KessVaro::DDI&, KessVaro::RequestMsg&, std::int32_t) override { return 0; }
    void stop() override {}
    std::int32_t getState() override { return 0; }
    bool isSyncingWithMU(const MUEntry*) override { return false; }
    bool isSyncingWithService(const KessVaro::ServiceEntry*) override { return false; }
    bool getPeerInfo(Binary16& id, std::uint32_t& address, std::uint16_t& port) const override {
        id = m_Peer;
        address = htonl(0x7F000001);
        port = 4711;
        return true;
    }
    // The Info test sets this between requests: 1 expects "remote MainUnit", 2 expects "local
    // Service", and 3 expects plain "SYNCHRONISING" with no peer.
    std::int32_t getDirection() const override { return m_nDirection; }

    // Public so that tests can build the expected peer text from it.
    Binary16 m_Peer = testId(0x77);
    std::int32_t m_nDirection = 0;
};

// A frame serving the MainUnit site on a loopback port, with its synchronisation replaced by
// PinnedSync.
class WebSiteTest : public SiteFixture {
protected:
    void SetUp() override {
        SiteFixture::SetUp();
        // The log directory must exist before the frame starts. The log file view test writes its
        // file here.
        std::filesystem::create_directories(logDir());
        conf.Logging.Enabled = false;
        // Logging stays disabled, yet the file path still points at logDir(). The log page reports
        // logging as off, while its file view reads files from this directory.
        conf.Logging.FilePath = Convert::toWString(logDir());
    }

    // A subdirectory of the fixture's directory, so a file put in m_Dir itself lies outside the
    // log directory. The file view test relies on this.
    std::string logDir() const { return m_Dir / "logs"; }

    // A started frame serving its site, its synchronisation pinned to one peer.
    void startSite() {
        MUFeatureSet features;
        // The factory keeps a raw pointer before ownership passes to the frame, so tests can
        // change the reported direction between requests.
        features.makeSynchronisation = [this](MUFrame&) {
            auto sync = std::make_unique<PinnedSync>();
            m_pSync = sync.get();
            return sync;
        };
        SiteFixture::startSite(std::move(features));
    }

    // A plain GET to the started site's port; extra header lines must each end in CRLF.
    HttpAnswer get(const std::string& target, const std::string& headers = "") {
        return httpGet(m_nPort, target, headers);
    }

    PinnedSync* m_pSync = nullptr;
};

// The Info entry as the menu writes it when Info is the selected page.
const std::string kInfoSelected = "<td class=\"menuItemSel\"><a href=\"index.html\">Info</a></td>";

// Root and index requests show Info as the selected page even right after another page was served.
// This shows the menu selection is worked out per request and not carried over.
TEST_F(WebSiteTest, TheRootRendersInfoAlsoRightAfterAnotherPage) {
    startSite();
    // /ddi is served first, so a selection left over from an earlier request would show up in the
    // root's menu.
    const HttpAnswer ddi = get("/ddi");
    EXPECT_NE(std::string::npos, ddi.body.find("<td class=\"menuItemSel\"><a href=\"ddi\">Communication</a></td>"));
    EXPECT_EQ(std::string::npos, ddi.body.find(kInfoSelected));

    // The query on the last target must not change which page is chosen.
    for (const char* target : {"/", "/index.html", "/index.html?objID=1"}) {
        SCOPED_TRACE(target);
        const HttpAnswer info = get(target);
        EXPECT_EQ(200, info.status);
        EXPECT_TRUE(info.complete);
        EXPECT_EQ("text/html; charset=UTF-8", info.headers.at("content-type"));
        EXPECT_NE(std::string::npos, info.body.find(kInfoSelected));
        EXPECT_NE(std::string::npos, info.body.find("<tr><td class=\"menuItem\"><a href=\"ddi\">Communication</a>"));
        get("/log");
    }
    // The server hands the root on without its "/"; a site may also be given "/" itself.
    for (const char* path : {"", "/"}) {
        // Calls the site's writers directly with an empty path and with "/". The order is the one
        // frameOf uses: settle the response first, then write the head, then the body.
        KessTools::WebServer::HttpRequest request;
        request.Path = path;
        KessTools::WebServer::HttpResponse response;
        std::ostringstream os;
        m_pSite->settleResponse(request, response);
        m_pSite->writeHead(os, request, response);
        m_pSite->writeBody(os, request, response);
        EXPECT_EQ(200, response.StatusCode);
        EXPECT_NE(std::string::npos, os.str().find(kInfoSelected)) << "path '" << path << "'";
    }
}

// The configured name contains <, >, & and quotes. The header must escape the first three and
// leave the quotes as they are, while the title carries only the id.
TEST_F(WebSiteTest, TheHeadCarriesDocumentTypeTitleAndHeaderCells) {
    conf.Name = L"Barn <7> & \"north\"";
    startSite();
    const std::string id = muId().toString();
    const HttpAnswer info = get("/");
    const std::string head =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n\"http://www.w3.org/TR/html4/loose.dtd\">\n"
        "<html>\n<head>\n<title>KessVaro MainUnit [" + id + "]  </title>\n</head>\n<body>\n"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"kva.css\">\n" + Web::kWideTable + "<tr>\n";
    // The document's opening is compared byte for byte as a prefix, up to the row the header cells
    // go in.
    EXPECT_EQ(head, info.body.substr(0, head.size()));
    const std::string centre =
        "<td class=\"headerItemCenter\"><span href=\"index.html\" style=\"color:#FF6600; font-style:bold;\">Kess</span>"
        "<span>Varo MainUnit: Barn &lt;7&gt; &amp; \"north\"</span><br/>\n"
        "<span style=\"font-weight:normal; font-size:10pt;\">System name: " +
        Convert::toAString(frame->getDDI()->getSystemName()) + "</span><br>\n"
        "<span style=\"font-weight:normal; font-size:10pt;\">System ID: " + conf.getSystemID().toString() +
        "</span>\n<br><a style=\"font-weight:normal; font-size:10pt;\" href=\"objMng?objID=" + id +
        "&objTypeID=433\"> MainUnit ID: " + id + "</a>\n</td>\n"
        "<td class=\"headerItemRight\" align=\"right\"><br></td>\n</tr>\n</table>\n";
    EXPECT_NE(std::string::npos, info.body.find(centre)) << info.body.substr(0, 2000);
    EXPECT_NE(std::string::npos, info.body.find("Generated by KessVaro Web Server<br>"));
    // The document's last 34 bytes are "</td></tr>" (10), "\n" (1), "</table>" (8), "\n" (1) and
    // "</body></html>" (14).
    EXPECT_EQ("</td></tr>\n</table>\n</body></html>", info.body.substr(info.body.size() - 34));
}

// The style sheet is sent bare, with no document frame around it, as text/css, and with nosniff so
// browsers keep that type.
TEST_F(WebSiteTest, TheStyleSheetAnswersAloneAsCss) {
    startSite();
    const HttpAnswer css = get("/kva.css");
    EXPECT_EQ(200, css.status);
    EXPECT_EQ("text/css", css.headers.at("content-type"));
    EXPECT_EQ("nosniff", css.headers.at("x-content-type-options"));
    EXPECT_EQ(Web::styleSheet(), css.body);
    // A colour known to be in the sheet, which shows the body is not empty.
    EXPECT_NE(std::string::npos, css.body.find("#BABFC3"));
}

// What the page cell of a 404 says: the path it did not find, and the way to the start page.
std::string notFoundNote(const std::string& path) {
    // The note's path is inserted as given, so callers pass the path already escaped.
    return std::string(Web::kPageCell) + Web::kTable + "<tr><th class=\"objRowTitle\">Not found</th></tr>\n" +
           "<tr class=\"objRowLight\"><td>This site has no page or file '" + path +
           "'. <a href=\"/\">Go to the start page</a></td></tr>\n</table>\n";
}

// Each target differs from a served path by case, a leading dot, an extra segment, a trailing
// slash or markup. Every one must get a full 404 document.
TEST_F(WebSiteTest, PathsOfNoPageAnswerNotFoundWithHeadOpenCellAndFooter) {
    startSite();
    for (const char* target : {"/Index.html", "/.KM_AppSettings.ini", "/objMng/x", "/kva.css/", "/<b>"}) {
        SCOPED_TRACE(target);
        const HttpAnswer answer = get(target);
        EXPECT_EQ(404, answer.status);
        EXPECT_EQ("Not Found", answer.reason);
        EXPECT_TRUE(answer.body.starts_with("<!DOCTYPE HTML PUBLIC"));
        // target + 1 drops the leading "/". The markup target is expected in its escaped form.
        const std::string path = std::string(target) == "/<b>" ? "&lt;b&gt;" : std::string(target + 1);
        // The note must be followed directly by the footer, so the page cell holds only the note.
        EXPECT_NE(std::string::npos, answer.body.find(notFoundNote(path) + kFooterStart)) << answer.body;
        EXPECT_TRUE(answer.body.ends_with("</body></html>"));
    }
    // The lowercase name is served, while "/.KM_AppSettings.ini" above got 404. Path matching is
    // therefore case sensitive.
    const HttpAnswer settings = get("/.km_appsettings.ini");
    EXPECT_EQ(200, settings.status);
    EXPECT_NE(std::string::npos, settings.body.find("<tr><th class=\"objRowTitle\">Content of file '"));
}

// The configuration page shows the frame's configuration as escaped ini text. The page is served
// without being a menu entry.
TEST_F(WebSiteTest, TheConfigurationPageRendersThoughTheMenuShowsAnEmptyRow) {
    conf.Name = L"Barn <7>";
    startSite();
    const HttpAnswer answer = get("/muini");
    EXPECT_EQ(200, answer.status);
    std::ostringstream ini;
    // The expected text comes from serialising the same configuration the frame runs with.
    KessVaro::MUConfSerializer::writeIni(frame->getConf(), ini);
    // The text carries the second it was written in; the page may be a second later than the copy here.
    const auto withoutDate = [](std::string text) {
        const std::size_t at = text.find("# Date: ");
        if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
        return text;
    };
    // The page is exactly the file cell, with the escaped ini inside <pre><code>.
    EXPECT_EQ(withoutDate(kFileCell + "<pre><code>" + Web::escape(ini.str()) + "</code></pre></td></tr></table>"),
              withoutDate(cellPageOf(answer.body)));
    EXPECT_NE(std::string::npos, cellPageOf(answer.body).find("Barn &lt;7&gt;"));
    // Counts the spacer rows at the foot of the menu. Four are expected, the same count the frame
    // test builds its menu with.
    std::size_t separators = 0;
    for (std::size_t at = answer.body.find("<tr style=\"margin:0px; padding:0px\"><td><br></td></tr>\n");
         at != std::string::npos; at = answer.body.find("<tr style=\"margin:0px; padding:0px\"><td><br></td></tr>\n", at + 1))
        ++separators;
    EXPECT_EQ(4u, separators);
    // No menu entry is selected, because the configuration page is not one of the menu's entries.
    EXPECT_EQ(std::string::npos, answer.body.find("menuItemSel"));
}

// The page table is the site's one list of pages: each row is served at its own path, which no
// other row takes, and the menu marks it there when it lists it.
TEST_F(WebSiteTest, EveryRowOfThePageTableIsServedAtItsOwnPath) {
    // Every row of getPages() is requested at its own path. Listed rows must show themselves
    // selected, and unlisted rows must not.
    startSite();
    std::set<std::string> paths;
    for (const KessVaro::WebPage& page : m_pSite->getPages()) {
        SCOPED_TRACE(page.path);
        // set::insert returns false for a path already seen, which flags a duplicate row.
        EXPECT_TRUE(paths.insert(page.path).second) << "a second row with this path is never served";
        EXPECT_FALSE(page.title.empty());
        // An ASSERT, because requesting the page only makes sense if the row has a writer.
        ASSERT_TRUE(page.write);
        const HttpAnswer answer = get("/" + page.path);
        EXPECT_EQ(200, answer.status);
        const std::string selected = "<td class=\"menuItemSel\"><a href=\"" + page.path + "\">" + page.title + "</a>";
        // A listed row must appear selected. An unlisted row must not match the selected markup.
        EXPECT_EQ(page.listed, answer.body.find(selected) != std::string::npos);
    }
}

// Listen texts are checked on a hand-made MUFrameWeb while the frame's own site is disabled. After
// that, a started site's bound address must appear in attribute 24 of the MainUnit object.
TEST_F(WebSiteTest, ListenTextsAndTheBoundPortInTheMainUnitObject) {
    struct Case {
        const wchar_t* listen;
        std::int32_t result;
    };
    for (const Case& c : {Case{L"127.0.0.1", KessVaro::Result::LISTEN_ADDRESS_UNUSABLE}, Case{L":80", KessVaro::Result::LISTEN_ADDRESS_UNUSABLE},
                          Case{L"localhost:0", 0}}) {
        SCOPED_TRACE(Convert::toAString(c.listen));
        conf.WebServer.Enabled = false;
        conf.WebServer.Listen = c.listen;
        makeFrame();
        MUFrameWeb site;
        EXPECT_EQ(c.result, site.init(*frame, frame->getObjMng(), frame->getSelectConf()));
        if (c.result == 0) {
            EXPECT_TRUE(site.getListen().starts_with("127.0.0.1:"));
            EXPECT_NE("127.0.0.1:0", site.getListen());
        }
        // The frame is dropped before the next case, which makes a fresh one.
        frame.reset();
    }
    conf.WebServer.Enabled = true;
    conf.WebServer.Listen = L"127.0.0.1:0";
    startSite();
    EXPECT_EQ(Convert::toWString(m_pSite->getListen()), text(MUFrame::MAINUNIT_TYPE, muId(), 24));
}

// The state row is checked for each state and direction, and then the fixed rows of the Info page:
// name, version, id link and start time.
TEST_F(WebSiteTest, InfoShowsStateNameVersionsAndTheSynchronisationPeer) {
    startSite();
    const std::string stateRow = "<tr class=\"objRowLight\"><td width=\"20%\"><b>State</b></td><td>";
    const std::string peer = m_pSync->m_Peer.toString() + " [127.0.0.1:4711])";
    struct Case {
        KessVaro::EMUState state;
        std::int32_t direction;
        std::string shown;
    };
    // The value 3 is cast into EMUState only to reach the page's fallback text "unknown".
    for (const Case& c : {Case{KessVaro::MU_STARTED, 2, "STARTED"},
                          Case{KessVaro::MU_SYNCHRONISING, 2, "SYNCHRONISING (with local Service " + peer},
                          Case{KessVaro::MU_SYNCHRONISING, 1, "SYNCHRONISING (with remote MainUnit " + peer},
                          Case{KessVaro::MU_SYNCHRONISING, 3, "SYNCHRONISING"},
                          Case{static_cast<KessVaro::EMUState>(3), 2, "unknown"}}) {
        SCOPED_TRACE(c.shown);
        m_pSync->m_nDirection = c.direction;
        // The state is set on the running frame, and the next request shows it.
        frame->setState(c.state);
        const std::string page = cellPageOf(get("/").body);
        EXPECT_NE(std::string::npos, page.find(stateRow + c.shown + "</td></tr>\n")) << page;
    }
    // Puts the state back so the rows checked after this one see a started frame.
    frame->setState(KessVaro::MU_STARTED);
    const std::string page = cellPageOf(get("/").body);
    // Attribute 3 of the MainUnit object is the name the page's title row shows.
    const std::string name = Convert::toAString(text(MUFrame::MAINUNIT_TYPE, muId(), 3));
    EXPECT_TRUE(page.starts_with(std::string(Web::kTable) + "<tr><th colspan=\"2\" class=\"objRowTitle\">MainUnit '" +
                                 name + "'</th></tr>\n</table>\n"));
    std::ostringstream version;
    // The version row shows the version record streamed as is, then its compile date and time.
    version << KessVaro::mc_Version << ", " << KessVaro::mc_Version.getCompileDate() << " "
            << KessVaro::mc_Version.getCompileTime();
    EXPECT_NE(std::string::npos,
              page.find("<tr class=\"objRowLight\"><td width=\"20%\"><b><a href=\"versinfo?swc=KessVaro\">KessVaro</a>"
                        "</b></td><td>" + version.str() + "</td></tr>\n"));
    const std::string id = muId().toString();
    EXPECT_NE(std::string::npos, page.find("<a href=\"objMng?objID=" + id + "&objTypeID=433\">" + id + "</a><br>"));
    // The start time comes from attribute 48, formatted with milliseconds.
    EXPECT_NE(std::string::npos,
              page.find("<tr class=\"objRowLight\"><td width=\"20%\"><b>Starttime</b></td><td>" +
                        KessTools::KMTime::toStringWithMilli(
                            attrib<KessVaro::DT::Tick>(MUFrame::MAINUNIT_TYPE, muId(), 48)) + "</td></tr>\n"));
}

// Traffic counters of the local link are set by hand. The page shows 1023 as "1023 bytes" and 2048
// as "2 KiB", so the unit changes at 1024.
TEST_F(WebSiteTest, TheCommunicationPageShowsTheRunningLinksAndTheirTraffic) {
    startSite();
    KessVaro::TCPConnectorMUInt* local = frame->getDDI()->getLocalLink();
    local->m_SentStats.m_nTotalBytes = 1023;
    local->m_RecvStats.m_nTotalBytes = 2048;
    const std::string page = cellPageOf(get("/ddi").body);
    // The page opens with the title, the version row and the internal communication port from the
    // frame's configuration.
    const std::string expectedStart =
        std::string(Web::kTable) + "<tr><th colspan=\"4\" class=\"objRowTitle\">Data distribution interface (internal DDI)</th></tr>\n"
        "<tr class=\"objRowLight\"><td><b>Version:</b></td><td>6.0.0.0</td></tr>\n"
        "<tr class=\"objRow\"><td colspan=\"4\"><b>Settings:</b></td></tr>"
        "<tr class=\"objRowLight\"><td><b>Port:</b></td><td colspan=\"3\">" +
        std::to_string(frame->getConf().InternalCommunication.Port) + "</td></tr>\n";
    EXPECT_TRUE(page.starts_with(expectedStart)) << page.substr(0, 800);
    EXPECT_NE(std::string::npos, page.find("<b>Traffic (send):</b></td></tr><tr class=\"objRowLight\"><td>1023 bytes</td>"));
    EXPECT_NE(std::string::npos, page.find("<b>Traffic (recv):</b></td></tr><tr class=\"objRowLight\"><td>2 KiB</td>"));
    EXPECT_NE(std::string::npos, page.find("<tr class=\"objRowLight\"><td><b>Dropped request messages:</b></td>"
                                           "<td colspan=\"3\">0</td></tr>\n</table>"));
    // No section for an external DDI appears in this configuration.
    EXPECT_EQ(std::string::npos, page.find("external DDI"));
}

// With logging disabled, the log page is just its title and one line saying so.
TEST_F(WebSiteTest, TheLogPageSaysWhenLoggingIsOff) {
    startSite();
    EXPECT_EQ(std::string(Web::kTable) + "<tr><th colspan=\"2\" class=\"objRowTitle\">Logging system</th></tr>\n"
                                         "<tr class=\"objRowLight\"><td colspan=\"2\">Logging system is disabled.</td></tr>\n</table>",
              cellPageOf(get("/log").body));
}

// Only files in the log directory may be viewed. Long lines are cut into pieces and markup is
// escaped; any other request shows an empty file cell.
TEST_F(WebSiteTest, TheLogFileViewShowsOnlyAListedFileInPiecesAndEscaped) {
    // One 1000-character line, then a line that needs escaping.
    std::ofstream(logDir() + "/view.txt") << std::string(1000, 'a') << "\n<x> & y";
    std::ofstream(m_Dir / "secret.txt") << "secret";
    startSite();
    const std::string cellEnd = "</td></tr></table>";
    struct Case {
        std::string target;
        std::string shown;
    };
    // The 1000 'a's are expected as pieces of 511 and 489 written back to back with no break
    // between them. Paths leading out of the log directory, and a query with no file parameter,
    // leave the cell empty.
    for (const Case& c : {Case{"/log?file=view.txt", std::string(511, 'a') + std::string(489, 'a') + "<br>&lt;x&gt; &amp; y<br>"},
                          Case{"/log?file=../secret.txt", ""}, Case{"/log?file=" + (m_Dir / "secret.txt"), ""},
                          Case{"/log?other=view.txt", ""}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(kFileCell + c.shown + cellEnd, cellPageOf(get(c.target).body));
    }
}

// writeTextLines: each line ends in <br>, including a last line with no newline. Long lines go out
// in pieces with nothing between them, blank lines stay, and < and > are escaped while quotes are
// not.
TEST(WebTextLines, LongLinesGoOutInPiecesOf511) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The empty input writes nothing. 1022 'b's, i.e. two pieces of 511, still come out as one
    // unbroken run before the <br>.
    for (const Case& c : {Case{"", ""}, Case{std::string(511, 'b') + "\n", std::string(511, 'b') + "<br>"},
                          Case{std::string(1000, 'b'), std::string(1000, 'b') + "<br>"},
                          Case{std::string(1022, 'b') + "\nz", std::string(1022, 'b') + "<br>z<br>"},
                          Case{"one\n\ntwo\n", "one<br><br>two<br>"}, Case{"a<b>\"c\"", "a&lt;b&gt;\"c\"<br>"}}) {
        std::istringstream in(c.text);
        std::ostringstream out;
        Web::writeTextLines(out, in);
        EXPECT_EQ(c.shown, out.str()) << c.text.substr(0, 20);
    }
}

// Builds the expected /versinfo page: a title table naming the component, then one row per field
// of the version record in a fixed order.
std::string versionTable(const std::string& shownName, const KMVersion& v) {
    std::ostringstream os;
    os << Web::kTable << "<tr><th class=\"objRowTitle\">Version information of " << shownName << "</th></tr>\n</table>\n"
       << Web::kTable;
    // A generic lambda, so text and numeric fields stream through the same row markup.
    const auto row = [&os](const char* label, const auto& value) {
        os << "<tr class=\"objRowLight\"><td><b>" << label << "</b></td><td>" << value << "</td></tr>\n";
    };
    row("Company name:", v.getCompanyName());
    row("Major:", v.getMajor());
    row("Minor:", v.getMinor());
    row("Build:", v.getBuild());
    row("Revision:", v.getRevision());
    row("Phase:", v.getPhase());
    row("Configuration Type:", v.getConfigurationType());
    row("Compile date:", v.getCompileDate());
    row("Compile time:", v.getCompileTime());
    row("Compiler version:", v.getCompilerVersion());
    row("Platform:", v.getPlatform());
    row("Legal Copyright:", v.getLegalCopyright());
    os << "</table>";
    return os.str();
}

// With no swc, the name is empty and a default version record is shown. A known name shows its
// record. The last case shows that the rest of the query after "swc=" is taken as the name,
// escaped, and that an unknown name gets a default record.
TEST_F(WebSiteTest, TheVersionPageShowsTheNamedComponentsRecord) {
    startSite();
    struct Case {
        const char* target;
        std::string shownName;
        KMVersion version;
    };
    for (const Case& c : {Case{"/versinfo", "", KMVersion()}, Case{"/versinfo?swc=KessVaro", "KessVaro", KessVaro::mc_Version},
                          Case{"/versinfo?swc=KessVaro&x=<1>", "KessVaro&amp;x=&lt;1&gt;", KMVersion()}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(versionTable(c.shownName, c.version), cellPageOf(get(c.target).body));
    }
    // The major number of the version record the KessVaro case showed.
    EXPECT_EQ(6u, KessVaro::mc_Version.getMajor());
}

// The /proc page shows only the files it lists. Other paths get an escaped refusal, and with no
// query it lists its five links.
TEST_F(WebSiteTest, TheProcPageOpensOnlyItsFiveFiles) {
    startSite();
    // The expected text is read from /proc/version by the test itself, so it matches the machine's
    // file.
    std::ifstream in("/proc/version");
    std::stringstream version;
    version << in.rdbuf();
    struct Case {
        const char* target;
        std::string shown;
    };
    // The last case has no "path=" in its query, yet shows /proc/version, the same as the case
    // before it.
    for (const Case& c : {Case{"/proc?path=/etc/passwd", "Reading proc '/etc/passwd' not supported."},
                          Case{"/proc?path=/proc/self/environ", "Reading proc '/proc/self/environ' not supported."},
                          Case{"/proc?path=<b>", "Reading proc '&lt;b&gt;' not supported."},
                          Case{"/proc?path=/proc/version", Web::escape(version.str()) + "\n"},
                          Case{"/proc?xxxxx/proc/version", Web::escape(version.str()) + "\n"}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(kCodeCell + c.shown + kCodeEnd, cellPageOf(get(c.target).body));
    }
    // The listing, in this order, inside the code cell.
    EXPECT_EQ(kCodeCell + "<a href=\"proc?path=/proc/meminfo\">/proc/meminfo</a><br>"
                          "<a href=\"proc?path=/proc/cpuinfo\">/proc/cpuinfo</a><br>"
                          "<a href=\"proc?path=/proc/mounts\">/proc/mounts</a><br>"
                          "<a href=\"proc?path=/proc/version\">/proc/version</a><br>"
                          "<a href=\"proc?path=/proc/cpu/alignment\">/proc/cpu/alignment</a><br>" + kCodeEnd,
              cellPageOf(get("/proc").body));
}

// Other methods and oversized heads are refused, and the site still serves afterwards.
TEST_F(WebSiteTest, TheServerTakesOnlyGetAndHeadWithABoundedHead) {
    startSite();
    // POST is refused with 405, and the refusal still carries nosniff.
    const HttpAnswer post = httpGet(m_nPort, "/", "Content-Length: 0\r\n", "POST");
    EXPECT_EQ(405, post.status);
    EXPECT_EQ("nosniff", post.headers.at("x-content-type-options"));

    // A raw exchange, so HEAD's answer can be seen whole: a status line and headers that end at
    // the blank line, with no body.
    const std::string head = httpExchange(m_nPort, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;

    // A header of over 9000 bytes, and a 9000-character target, are each answered with 431.
    const HttpAnswer huge = httpGet(m_nPort, "/", "X-Filler: " + std::string(9000, 'f') + "\r\n");
    EXPECT_EQ(431, huge.status);
    const HttpAnswer longTarget = httpGet(m_nPort, "/proc?" + std::string(9000, 'p'));
    EXPECT_EQ(431, longTarget.status);

    // The site still serves after refusing.
    const HttpAnswer page = get("/index.html");
    // The page after the refusals comes in full, sent chunked.
    EXPECT_EQ(200, page.status);
    EXPECT_EQ("chunked", page.headers.at("transfer-encoding"));
}

// isActionAllowed over client address, Sec-Fetch-Site, Origin, Referer and Host. The
// remote-actions environment setting lets a non-loopback client act only with a Host that names
// the address it reached.
TEST(WebActions, OnlyLoopbackClientsOfThisSiteMayAct) {
    struct Case {
        const char* client;
        const char* fetchSite;  // null: header absent
        const char* origin;
        const char* referer;
        const char* host;
        bool remoteSetting;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", nullptr, nullptr, nullptr, nullptr, false, true},
        {"127.3.4.5", "none", nullptr, nullptr, "127.0.0.1:8080", false, true},
        {"::1", "same-origin", "http://127.0.0.1:8080", nullptr, "[::1]:8080", false, true},
        {"127.0.0.1", nullptr, nullptr, "http://localhost:8080/services?x=1", "localhost:8080", false, true},
        {"10.0.0.5", nullptr, nullptr, nullptr, nullptr, false, false},
        {"10.0.0.5", nullptr, nullptr, nullptr, nullptr, true, true},
        {"127.0.0.1", "cross-site", nullptr, nullptr, nullptr, false, false},
        {"127.0.0.1", "same-site", nullptr, nullptr, nullptr, false, false},
        {"127.0.0.1", nullptr, "http://evil.example:8080", nullptr, nullptr, false, false},
        {"127.0.0.1", nullptr, "null", nullptr, nullptr, false, false},
        {"127.0.0.1", nullptr, nullptr, "http://127.0.0.1:9090/", nullptr, false, false},
        {"127.0.0.1", nullptr, nullptr, "https://127.0.0.1:8080/", nullptr, false, false},
        {"10.0.0.5", "cross-site", nullptr, nullptr, nullptr, true, false},
        // The Host header: loopback, the address reached and the listen text's host act; other names
        // (a page whose name was pointed at this address) do not, whatever the browser calls the origin.
        {"127.0.0.1", "same-origin", nullptr, nullptr, "evil.example:8080", false, false},
        {"127.0.0.1", "same-origin", nullptr, nullptr, "127.0.0.1.evil.example", false, false},
        {"127.0.0.1", "same-origin", nullptr, nullptr, "[::2]:8080", false, false},
        {"127.0.0.1", "same-origin", nullptr, nullptr, "127.0.0.1:80x", false, false},
        {"127.0.0.1", "same-origin", nullptr, nullptr, "", false, false},
        {"127.0.0.1", "same-origin", nullptr, nullptr, "LocalHost.", false, true},
        {"127.0.0.1", "same-origin", nullptr, nullptr, "Farm.Example:8080", false, true},
        {"10.0.0.5", "same-origin", nullptr, nullptr, "10.0.0.9:8080", true, true},
        {"10.0.0.5", "same-origin", nullptr, nullptr, "10.0.0.8:8080", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client) + " " + (c.fetchSite ? c.fetchSite : "-") + " " + (c.origin ? c.origin : "-") +
                     " " + (c.referer ? c.referer : "-") + " " + (c.host ? c.host : "-"));
        KessTools::WebServer::HttpRequest request;
        request.ClientAddress = c.client;
        request.LocalAddress = c.client == std::string("10.0.0.5") ? "10.0.0.9" : "127.0.0.1";
        request.LocalPort = 8080;
        request.HasSecFetchSite = c.fetchSite != nullptr;
        request.SecFetchSite = c.fetchSite ? c.fetchSite : "";
        request.HasOrigin = c.origin != nullptr;
        request.Origin = c.origin ? c.origin : "";
        request.HasReferer = c.referer != nullptr;
        request.Referer = c.referer ? c.referer : "";
        request.HasHost = c.host != nullptr;
        request.Host = c.host ? c.host : "";
        // Set just before the call and unset right after it, so the setting never carries over
        // into the next case.
        if (c.remoteSetting) ::setenv("KVA_WEB_REMOTE_ACTIONS", "1", 1);
        LogCapture log;
        std::ostringstream os;
        // "farm.example" is the listen text's host, which is why "Farm.Example:8080" is allowed,
        // just as "LocalHost." with its trailing dot is.
        EXPECT_EQ(c.allowed, KessVaro::WebRequestGate::isActionAllowed(os, request, "resetstat", "farm.example"));
        ::unsetenv("KVA_WEB_REMOTE_ACTIONS");
        // A refusal writes the refusal paragraph into the page stream. An allowed action writes
        // nothing.
        EXPECT_EQ(c.allowed ? "" : "<p><b>Action not allowed from this client.</b></p>", os.str());
        // Each refusal logs exactly one warning naming the action and the client.
        EXPECT_EQ(c.allowed ? 0u : 1u, log.count(std::string("'resetstat' refused for client ") + c.client,
                                                 KessTools::ELogLevel_WARN));
    }
}

TEST_F(WebSiteTest, MainUnitAddressesComeFromTheEntryAndAttribute24) {
    makeFrame();
    MUEntry& own = *frame->getOwnMUEntry();
    KessVaro::ObjManager* store = frame->getObjMng();
    struct Case {
        const wchar_t* listen;
        const char* url;
    };
    for (const Case& c : {Case{L"0.0.0.0:80", "http://127.0.0.1/index.html"},
                          Case{L"0.0.0.0:49000", "http://127.0.0.1:49000/index.html"},
                          Case{L"", "http://127.0.0.1:0/index.html"}, Case{L"nohost", "http://127.0.0.1:0/index.html"}}) {
        {
            // The object store's lock is held around setAttribUnsave.
            KessTools::CriticalSection::Lock lock(store->getLock());
            ASSERT_LE(0, store->setAttribUnsave(own.m_pObjHandle, false, KessTools::KMTime::getCurrentTime(),
                                                KessVaro::MAINUNIT_ID, 24, std::wstring(c.listen), false));
        }
        std::string url;
        Web::makeMainUnitWebUrl(store, own, url);
        EXPECT_EQ(c.url, url);
    }
}

// The instance manager's site with no instances: only the Info page and the style sheet are
// served, and every other path gets a 404.
TEST(InstanceManagerSite, ListsNoInstancesAndAnswersOnlyItsPage) {
    KessVaro::MUInstanceMng owner;
    MUInstanceMngWeb site;
    // A listen text with no colon is refused, and the same object then initialises with a usable
    // text.
    ASSERT_EQ(KessVaro::Result::LISTEN_ADDRESS_UNUSABLE, site.init(owner, "nocolon"));
    ASSERT_EQ(0, site.init(owner, "127.0.0.1:0"));
    ASSERT_EQ(0, site.start());
    const std::string listen = site.getListen();
    // The bound port is parsed from the listen text after its colon.
    const auto port = static_cast<std::uint16_t>(std::stoi(listen.substr(listen.find(':') + 1)));
    EXPECT_TRUE(site.getFlag(0, 0));

    const HttpAnswer root = httpGet(port, "/");
    EXPECT_EQ(200, root.status);
    EXPECT_NE(std::string::npos, root.body.find("<title>KessVaro MainUnit Enterprise</title>\n"));
    EXPECT_NE(std::string::npos,
              root.body.find("<tr style=\"margin:0px; padding:0px\"><td class=\"menuItemSel\"><a href=\"index.html\">Info</a></td></tr>\n"));
    // The page cell holds a title table and the line saying no instances run.
    EXPECT_EQ(std::string(Web::kTable) + "<tr><th class=\"objRowTitle\">MainUnit Instances</th></tr>\n</table>\n" +
                  Web::kTable + "No MainUnit instances are running on this node.</table>\n",
              cellPageOf(root.body));
    // This site's document ends with no newlines between its closing tags.
    EXPECT_TRUE(root.body.ends_with("</td></tr></table></body></html>"));

    EXPECT_EQ(Web::styleSheet(), httpGet(port, "/kva.css").body);
    // /ddi is a MainUnit page, so this site answers it 404. The note is followed directly by the
    // footer table, with no newline between.
    for (const char* target : {"/Index.html", "/ddi"}) {
        const HttpAnswer missing = httpGet(port, target);
        EXPECT_EQ(404, missing.status) << target;
        EXPECT_NE(std::string::npos, missing.body.find(notFoundNote(target + 1) + Web::kWideTable)) << target;
    }
}


// A whole document of a site for one path, with the page inside the page cell and the footer's
// time replaced by "<page>" and "<time>": what is left is the frame the site writes around a page.
template <class Site>
std::string frameOf(Site& site, const std::string& path) {
    // The same order as the server: settle the response, then head, body and foot.
    KessTools::WebServer::HttpRequest request;
    request.Path = path;
    KessTools::WebServer::HttpResponse response;
    std::ostringstream os;
    site.settleResponse(request, response);
    site.writeHead(os, request, response);
    site.writeBody(os, request, response);
    site.writeFoot(os, request, response);
    std::string text = os.str();
    // If the page cell is missing, npos plus the marker length wraps around to length - 1. The
    // check below catches this, since it is smaller than the length.
    const std::size_t page = text.find(Web::kPageCell) + std::strlen(Web::kPageCell);
    const std::size_t footer = text.rfind(std::string(Web::kWideTable) + "<tr><td style=\"height:4px\"></td></tr>");
    // Searched back from the footer, so the cell's closing found is the last one before the
    // footer.
    const std::size_t close = text.rfind("</td></tr>\n</table>", footer);
    if (page < std::strlen(Web::kPageCell) || footer == std::string::npos || close == std::string::npos || close < page)
        return "<no page>" + text;
    // Everything between the cell opening and its closing becomes "<page>", which leaves only the
    // frame.
    text.replace(page, close - page, "<page>");
    const std::string generated = "Generated by KessVaro Web Server<br>";
    // The text after the "Generated by" line, up to the cell's end, is the clock. It becomes
    // "<time>" so comparisons do not depend on when the page was written.
    const std::size_t time = text.find(generated) + generated.size();
    text.replace(time, text.find("</td>", time) - time, "<time>");
    return text;
}

// Both sites write the frame of a page (head, menu, the cells around the page, footer) each in
// its own bytes: the MainUnit's site ends the lines of its frame, the instance manager's keeps
// most of its frame on one line and closes its breaks XHTML-style.
TEST_F(WebSiteTest, EachSiteWritesTheFrameOfAPageInItsOwnBytes) {
    // Both sites are compared on the Info page, and the manager also on the empty path, which must
    // give the same frame.
    conf.Name = L"Barn";
    startSite();
    KessVaro::MUInstanceMng owner;
    MUInstanceMngWeb manager;
    ASSERT_EQ(0, manager.init(owner, "127.0.0.1:0"));

    // Both sites share the left header cell, so it is written once here and put into both expected
    // documents.
    std::ostringstream left;
    Web::writeHeaderLeft(left);
    const std::string id = muId().toString();
    const std::string copyright = Web::escape(KessVaro::mc_Version.getLegalCopyright());
    const std::string documentStart =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n\"http://www.w3.org/TR/html4/loose.dtd\">\n"
        "<html>\n<head>\n<title>";
    const std::string headerStart = "</title>\n</head>\n<body>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"kva.css\">\n" +
                                    std::string(Web::kWideTable) + "<tr>\n" + left.str() +
                                    "<td class=\"headerItemCenter\"><span href=\"index.html\" "
                                    "style=\"color:#FF6600; font-style:bold;\">Kess</span><span>Varo MainUnit";
    const std::string headerEnd = "<td class=\"headerItemRight\" align=\"right\"><br></td>\n</tr>\n</table>\n";
    const std::string bodyStart = std::string(Web::kWideTable) + "<tr><td style=\"height:4px\"></td></tr>\n<tr>";
    const std::string menuCell =
        "<td style=\"border-spacing:0px; margin:0px; padding:0px; border-style:solid; border-color:#D5D5D5; "
        "border-width:0px; background-color:#FFFFFF;";
    const std::string menuTable = "<table cellpadding=\"0px\" cellspacing=\"0px\" class=\"menu\" width=\"100%\">";
    const std::string separator = "<tr style=\"margin:0px; padding:0px\"><td><br></td></tr>\n";

    // Info is selected first, then the ten other entries in menu order.
    std::string entries = "<tr><td class=\"menuItemSel\"><a href=\"index.html\">Info</a></td></tr>\n";
    for (const auto& [url, title] : std::vector<std::pair<std::string, std::string>>{
             {"objMng", "Objects"}, {"objDepot", "Storage"}, {"ddi", "Communication"}, {"log", "Log"},
             {"services", "Services"}, {"mus", "MainUnits"}, {"network", "Network"},
             {"file_transfer", "File Transfer"}, {"transinfo", "Transaction"}, {"apps", "Applications"}})
        entries += "<tr><td class=\"menuItem\"><a href=\"" + url + "\">" + title + "</a></td></tr>\n";
    // Four spacer rows end the menu, the count the configuration test also checks.
    entries += separator + separator + separator + separator;
    // The MainUnit's frame: newline-ended lines, the name and system rows in the header, the id
    // link, and the full menu.
    const std::string mainUnit =
        documentStart + "KessVaro MainUnit [" + id + "]  " + headerStart + ": Barn</span><br/>\n" +
        "<span style=\"font-weight:normal; font-size:10pt;\">System name: " +
        Convert::toAString(frame->getDDI()->getSystemName()) + "</span><br>\n" +
        "<span style=\"font-weight:normal; font-size:10pt;\">System ID: " + conf.getSystemID().toString() +
        "</span>\n<br><a style=\"font-weight:normal; font-size:10pt;\" href=\"objMng?objID=" + id +
        "&objTypeID=433\"> MainUnit ID: " + id + "</a>\n</td>\n" + headerEnd + bodyStart + menuCell +
        "vertical-align:top\">\n" + menuTable + "\n" + entries + "</table><br></td>\n" + Web::kPageCell +
        "<page></td></tr>\n</table>\n" + Web::kWideTable + "<tr><td style=\"height:4px\"></td></tr>\n<tr><td class=\"footer\">" +
        copyright + "<br>Generated by KessVaro Web Server<br><time></td></tr>\n</table>\n</body></html>";
    // The instance manager's frame: one Info entry, XHTML-style breaks, a space before
    // vertical-align, and no newlines between most closing tags.
    const std::string instanceManager =
        documentStart + "KessVaro MainUnit Enterprise" + headerStart + " Enterprise</span><br/></td>\n" + headerEnd +
        bodyStart + menuCell + " vertical-align:top\">" + menuTable +
        "<tr style=\"margin:0px; padding:0px\"><td class=\"menuItemSel\"><a href=\"index.html\">Info</a></td></tr>\n"
        "</table><br/></td>" + Web::kPageCell + "<page></td></tr>\n</table>" + Web::kWideTable +
        "<tr><td style=\"height:4px\"></td></tr><tr><td class=\"footer\">" + copyright +
        "<br/>Generated by KessVaro Web Server<br><time></td></tr></table></body></html>";

    EXPECT_EQ(mainUnit, frameOf(*m_pSite, "index.html"));
    EXPECT_EQ(instanceManager, frameOf(manager, "index.html"));
    // An empty path is answered with the same frame as index.html.
    EXPECT_EQ(instanceManager, frameOf(manager, ""));
}

}  // namespace
}  // namespace KessVaroTest
