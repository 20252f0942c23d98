/*
 * Gathers the HTML helpers the status sites share. They escape text for elements and attributes
 * and choose a page by its path. They read the listen text, and give the style sheet and the fixed
 * pieces of the frame. They turn state codes into words and pull values out of the query. They
 * copy streams as escaped text, and build the URL of a MainUnit's site. The loopback and Host
 * checks the request gate relies on are here too. Each function works on its arguments alone. The
 * only store access is makeMainUnitWebUrl's, under the store lock.
 */
#include "web/WebSupport.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <istream>
#include <mutex>
#include <ostream>
#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessTools/KMTime.h"
#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"
#include "KessVaro/NodeType.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/WellKnownAttribs.h"
#include "objstore/ObjManager.h"
#include "platform/tools/FromString.h"

namespace KessVaro::Web {

namespace {

// attribute decides the quotes: inside an attribute both kinds are escaped, while in element text
// they pass through. For example, `a<"b"` becomes `a&lt;"b"` as text and `a&lt;&quot;b&quot;` as
// an attribute.
void appendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\'': out += attribute ? "&#39;" : "'"; break;
        default: out += c;
        }
    }
}

// Only a dotted IPv4 literal counts; host names and IPv6 text answer false.
bool isDotted(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// The shared style sheet, handed out by styleSheet(). Its class names are the ones the frame
// writers and rowClass use.
const char kStyleSheet[] = R"(.menu
{
    border-spacing: 0px;
    margin: 0px;
    padding: 0px;
    border-style: solid;
    border-width: 1px;
    border-color: #000000;
}
.headerItemLeft
{
    padding: 10px;
    background-color: #BABFC3;
    border-style: solid;
    border-color: #64707E;
    border-width: 1px 0px 1px 1px;
    font-family: 'Zurich BT',Arial;
    font-weight: bold;
    font-size: 26pt;
    color: #FF6600;
    text-align: left;
    height: 92px;
    width: 30%;
    border-radius: 8px 0px 0px 8px;
}
.headerItemCenter
{
    background-color: #BABFC3;
    border-style: solid;
    border-color: #64707E;
    border-width: 1px 0px 1px 0px;
    font-family: 'Zurich BT',Arial;
    font-weight: bold;
    font-size: 16pt;
    text-align: center;
    height: 92px;
    width: 40%;
}
.headerItemRight
{
    padding: 4px 10px 4px 4px;
    background-color: #BABFC3;
    border-style: solid;
    border-color: #64707E;
    border-width: 1px 1px 1px 0px;
    font-family: 'Zurich BT',Arial;
    font-weight: normal;
    font-size: 10pt;
    text-align: right;
    height: 92px;
    width: 30%;
}
.footer
{
    padding: 4px 10px 4px 4px;
    background-color: #BABFC3;
    border-style: solid;
    border-color: #64707E;
    border-width: 1px;
    font-family: 'Zurich BT',Arial;
    font-weight: normal;
    font-size: 10pt;
    text-align: center;
    border-radius: 8px 0px 0px 8px;
}
.loginButton, .logoutButton
{
    padding: 2px 8px;
    margin-top: 4px;
    border-width: 1px;
    font-family: 'Zurich BT',Arial;
    font-weight: normal;
    font-size: 10pt;
}
.loginInput
{
    padding: 1px;
    margin-top: 4px;
    border-width: 1px;
    font-family: 'Zurich BT',Arial;
    font-weight: normal;
    font-size: 10pt;
}
.menuItem
{
    padding: 3px 4px;
    background-color: #B5B5B5;
    border-style: solid;
    border-color: #FFFFFF #FFFFFF #B5B5B5 #B5B5B5;
    border-width: 2px 2px 0px 0px;
    font-family: 'Zurich BT',Arial;
    font-weight: bold;
    font-size: 12pt;
    color: #FF6600;
    border-radius: 8px;
}
.menuItemSel
{
    padding: 3px 4px;
    background-color: #D5D5D5;
    border-style: solid;
    border-color: #FFFFFF #D5D5D5 #FFFFFF #D5D5D5;
    border-width: 2px 6px 0px 0px;
    font-family: 'Zurich BT',Arial;
    font-weight: bold;
    font-size: 12pt;
    color: #FF6600;
    border-radius: 8px 0px 0px 8px;
}
.menuItemLogin
{
    padding: 3px 4px;
    background-color: #B58585;
    border-style: solid;
    border-color: #FFFFFF #D5D5D5 #FFFFFF #D5D5D5;
    border-width: 1px 6px 0px 0px;
    font-family: 'Zurich BT',Arial;
    font-weight: bold;
    font-size: 12pt;
    color: #FF6600;
    border-radius: 8px 0px 0px 8px;
}
.objRowTitle
{
    padding: 6px 0px 6px 12px;
    font-family: 'Zurich BT',Arial;
    font-size: 13pt;
    background-color: #A5DFA5;
    border-style: solid;
    border-width: 1px;
    border-color: #888888;
    text-align: left;
    border-radius: 8px 0px 0px 0px;
}
.objRow
{
    padding: 4px 2px;
    background-color: #D5F0D5;
    font-family: 'Zurich BT',Arial;
    font-size: 11pt;
    vertical-align: top;
}
.objRowDark
{
    padding: 2px;
    background-color: #F2F2F2;
    font-family: 'Zurich BT',Arial;
    font-size: 11pt;
    vertical-align: top;
}
.objRowLight
{
    padding: 2px;
    background-color: #FFFFFF;
    font-family: 'Zurich BT',Arial;
    font-size: 11pt;
    vertical-align: top;
}
.contValCell
{
    font-family: 'Zurich BT',Arial;
    font-size: 11pt;
    text-align: left;
    border-style: dotted;
    border-width: 1px;
    border-color: #AAAAAA;
}
.txtfile
{
    padding: 4px;
    font-family: 'Courier New','Zurich BT',Arial;
    font-size: 8pt;
    text-align: left;
}
a, a:hover, a:active
{
    text-decoration: none;
    font-family: 'Zurich BT',Arial;
    font-size: 11pt;
    color: #000000;
}
a:hover, a:active
{
    color: #FF6600;
}
)";

}  // namespace

std::string escape(std::string_view text) {
    std::string out;
    // The input's size is the least the output can be, since escaping only lengthens.
    out.reserve(text.size());
    appendEscaped(out, text, false);
    return out;
}

std::string escapeAttr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text, true);
    return out;
}

void writeEscaped(std::ostream& os, std::string_view text) { os << escape(text); }

bool isRootPath(const std::string& path) { return path.empty() || path == "/"; }

// The root path shows the table's first page, and any other path needs an exact match. The answer
// is npos for no match or an empty table; for example, "/" with three pages gives 0.
std::size_t selectedPage(const std::vector<WebPage>& pages, const std::string& path) {
    if (isRootPath(path)) return pages.empty() ? std::string::npos : 0;
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i].path == path) return i;
    return std::string::npos;
}

std::int32_t parseListen(const std::string& listen, std::string& host, std::uint16_t& port) {
    const std::size_t colon = listen.find(':');
    if (colon == std::string::npos) return Result::LISTEN_ADDRESS_UNUSABLE;
    host = listen.substr(0, colon);
    if (!isDotted(host)) host = KessTools::Socket::getHostByName(host);
    if (!isDotted(host)) return Result::LISTEN_ADDRESS_UNUSABLE;
    port = 0;
    fromString(port, listen.substr(colon + 1), EFormatFlag_DEC | EFormatFlag_SKIPWS);
    return 0;
}

const char* styleSheet() { return kStyleSheet; }

// Only the doctype and the opening html tag are written here; the head and body are written by the
// site's frame.
void writeDocumentStart(std::ostream& os) {
    os << "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n"
          "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
          "<html>\n";
}

// The left header cell, with the product's name linking to the start page index.html.
void writeHeaderLeft(std::ostream& os) {
    os << "<td class=\"headerItemLeft\"><a href=\"index.html\">KessVaro</a><br>"
          "<span style=\"font-weight:normal; font-size:10pt;\">KessVaro status pages</span></td>\n";
}

// Codes not listed here show as "unknown".
const char* muStateText(std::int32_t state) {
    switch (state) {
    case 0: return "NONE";
    case 1: return "INITIALISED";
    case 2: return "STARTUP";
    case 4: return "STARTED";
    case 8: return "SYNCHRONISING";
    default: return "unknown";
    }
}

const char* serviceCategoryText(std::int32_t category) {
    switch (category) {
    case 1: return "Background";
    case 2: return "HMI";
    default: return "unknown";
    }
}

// Rows alternate colours, starting with light: index 0 is light, 1 is dark, 2 is light again.
const char* rowClass(std::size_t index) { return index % 2 == 0 ? "objRowLight" : "objRowDark"; }

const char* boolText(bool value) { return value ? "true" : "false"; }

// Trailing slashes of the folder are cut down to one, or kept when the folder is just "/". Leading
// slashes of the name are dropped. For example, ("/logs//", "/a.txt") gives "/logs/a.txt", and
// ("/", "x") gives "/x". An empty folder returns the name untouched.
std::string joinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    std::string path(folder);
    if (path.back() != '/') path += '/';
    return path.append(name);
}

// A time of 0 shows as "-" rather than as a date.
std::string timeText(std::uint64_t ms) { return ms == 0 ? std::string("-") : KessTools::KMTime::toStringWithMilli(ms); }

std::string getSwcParam(const KessTools::WebServer::HttpRequest& request) {
    const std::size_t at = request.Query.find("swc=");
    return at == std::string::npos ? std::string() : request.Query.substr(at + 4);
}

std::string getProcPathParam(const KessTools::WebServer::HttpRequest& request) {
    return request.Query.size() > 5 ? request.Query.substr(5) : std::string();
}

KessTypes::Binary16 getIdParam(const KessTools::WebServer::HttpRequest& request, const std::string& key) {
    const std::size_t at = request.Query.find(key + "=");
    if (at == std::string::npos) return KessTypes::Binary16::EMPTY;
    const std::size_t start = at + key.size() + 1;
    // find found "key=", so start is at most the query's size and the subtraction cannot wrap.
    // Fewer than 36 characters left, or text that does not parse, gives EMPTY.
    if (request.Query.size() - start < 36) return KessTypes::Binary16::EMPTY;
    KessTypes::Binary16 id;
    if (!KessTypes::Binary16::parse(request.Query.substr(start, 36), id)) return KessTypes::Binary16::EMPTY;
    return id;
}

KessTypes::Binary16 getServiceIdParam(const KessTools::WebServer::HttpRequest& request) {
    return getIdParam(request, "service");
}

void writeTextLines(std::ostream& os, std::istream& in) {
    char buffer[512];
    for (;;) {
        // A line of more than 511 characters fills the buffer and sets failbit without eof; it is
        // then written in pieces.
        in.getline(buffer, sizeof buffer);
        if (in.bad()) break;
        const std::streamsize got = in.gcount();
        if (in.fail() && !in.eof()) {
            // A longer line: this piece, then the next without a break between them.
            writeEscaped(os, std::string_view(buffer, static_cast<std::size_t>(got)));
            in.clear();
            continue;
        }
        if (got == 0 && in.eof()) break;
        // gcount counts the newline that ended a line, hence minus one. A last line without a
        // newline has no delimiter to drop. Example: "ab\ncd" gives got=3 and writes "ab<br>",
        // then got=2 at eof and writes "cd<br>". A text ending in "\n" stops at the empty read
        // that follows.
        const std::size_t length = static_cast<std::size_t>(in.eof() ? got : got - 1);
        writeEscaped(os, std::string_view(buffer, length));
        os << "<br>";
        if (in.eof()) break;
    }
}

void copyEscaped(std::ostream& os, std::istream& in) {
    char buffer[4096];
    // The last, partial block makes read fail but leaves gcount above zero, so it is still
    // written. The loop ends at the first read that gets nothing.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        writeEscaped(os, std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
}

void makeMainUnitWebUrl(ObjManager* store, MUEntry& entry, std::string& url) {
    const std::uint32_t address = entry.m_Socket.getPeerAddress();
    url = "http://";
    // A peer address of 0 is written as the local host's name.
    url += address == 0 ? std::string(KessTools::Socket::LOCALHOST) : KessTools::Socket::getInetAddress(address);
    std::uint16_t port = 0;
    if (store) {
        std::string listen;
        // An entry takes its object after it is listed, under the store lock.
        KessTools::CriticalSection::Lock lock(store->getLock());
        ObjHandle* handle = entry.m_pObjHandle;
        if (handle && store->getAttrib(handle, MainUnitAttrib::WEB_LISTEN, listen, 0) >= 0) {
            const std::size_t colon = listen.find(':');
            // The port is the text after the colon of the MainUnit's WEB_LISTEN attribute.
            if (colon != std::string::npos) fromString(port, listen.substr(colon + 1), EFormatFlag_DEC);
        }
    }
    // Port 80 is left out of the URL, as a browser's default.
    if (port != 80) url += ":" + std::to_string(port);
    url += "/index.html";
}

bool isLoopbackAddress(const std::string& address) {
    if (address == "::1") return true;
    std::string v4 = address;
    if (v4.starts_with("::ffff:")) v4 = v4.substr(7);
    in_addr parsed{};
    if (::inet_pton(AF_INET, v4.c_str(), &parsed) != 1) return false;
    return (ntohl(parsed.s_addr) >> 24) == 127;
}

bool isSiteHost(const std::string& hostHeader, const std::string& localAddress, const std::string& siteName) {
    std::string host;
    std::string port;
    // A bracketed IPv6 host may be followed only by ":port"; other text after the bracket is
    // refused.
    if (hostHeader.starts_with('[')) {
        const std::size_t close = hostHeader.find(']');
        if (close == std::string::npos) return false;
        host = hostHeader.substr(1, close - 1);
        const std::string rest = hostHeader.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        const std::size_t colon = hostHeader.find(':');
        host = hostHeader.substr(0, colon);
        if (colon != std::string::npos) port = hostHeader.substr(colon + 1);
    }
    // An empty host, or a port with anything but digits, is refused; a missing port is accepted.
    if (host.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names are compared in lower case, with one trailing root dot dropped. For example,
    // "LocalHost.:8080" matches as "localhost". An empty site name never matches.
    if (host.size() > 1 && host.back() == '.') host.pop_back();
    std::string name = siteName;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host == "localhost" || isLoopbackAddress(host) || host == localAddress || (!name.empty() && host == name);
}

// The key is matched as given, so a caller passes it with its own '='. The value runs to the next
// '&' or the end: for "a=1&b=2" and key "b=", the value is "2". A missing key gives empty text.
std::string queryValue(const std::string& query, const std::string& key) {
    const std::size_t at = query.find(key);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    const std::size_t end = query.find('&', start);
    return query.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string uint16ToString(std::uint16_t value) { return std::to_string(value); }

// The text comes from ENodeType's stream output.
std::string nodeTypeToString(std::uint32_t nodeType) {
    std::ostringstream text;
    text << static_cast<ENodeType>(nodeType);
    return text.str();
}

}  // namespace KessVaro::Web
