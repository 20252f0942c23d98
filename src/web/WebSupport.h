#pragma once
// What the MainUnit site and the instance manager's site share: the page-table row, the text and
// query helpers, the fixed style sheet and the escaping of every value written into a page.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "KessTools/WebServer.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/Results.h"
#include "mainunit/MUFeatures.h"

namespace KessVaro {

class MUEntry;
class ObjManager;

// One page of a status site, the one place a page is named: the path that selects it (the site's
// root selects the first page), its title in the menu, and what writes it. A page the menu does not
// list is reached through the links of the others; the menu shows a gap in its place.
struct WebPage {
    using Writer = std::function<void(std::ostream&, const KessTools::WebServer::HttpRequest&,
                                      KessTools::WebServer::HttpResponse&)>;
    std::string path;
    std::string title;
    Writer write;
    bool listed = true;
};

namespace Web {

// Text and attribute values: &, < and > replaced; in attributes also " and '.
std::string escape(std::string_view text);
std::string escapeAttr(std::string_view text);
void writeEscaped(std::ostream& os, std::string_view text);

// Whether the path names the site's root ("/" or empty), which shows the first entry.
bool isRootPath(const std::string& path);
// The page a request path selects: the first for the root, else the first whose path it equals
// (exact, case-sensitive); npos for none. Selection is the request's own: the table stays as built.
std::size_t selectedPage(const std::vector<WebPage>& pages, const std::string& path);

// Host (dotted IPv4, a host name is looked up) and port of a listen text "host:port";
// Result::LISTEN_ADDRESS_UNUSABLE without ":" or without a dotted address for the host.
std::int32_t parseListen(const std::string& listen, std::string& host, std::uint16_t& port);

const char* styleSheet();
// The document type declaration and "<html>", each with a line end.
void writeDocumentStart(std::ostream& os);
// The left header cell with the maker's name.
void writeHeaderLeft(std::ostream& os);
const char* const kWideTable =
    "<table width=\"100%\" cellpadding=\"0px\" cellspacing=\"0px\" style=\"border-spacing:0px; border-width:1px; "
    "border-color:#FFEDB0\">\n";
const char* const kPageCell =
    "<td style=\"-moz-border-radius:0px 0px 0px 0px; padding:8px 8px 8px 8px; border-color:#D5D5D5 #D5D5D5 "
    "#D5D5D5 #D5D5D5; border-width:2px; border-style:solid; background-color:#FFFFFF; text-align:left; "
    "vertical-align:top\">\n";
const char* const kTable = "<table width=\"100%\" border=\"0px\">\n";

const char* muStateText(std::int32_t state);
const char* serviceCategoryText(std::int32_t category);
const char* rowClass(std::size_t index);
const char* boolText(bool value);
// folder + "/" + name with one separator between them, whatever the folder ends or the name starts
// with; an empty folder gives the name alone.
std::string joinPath(std::string_view folder, std::string_view name);
// A time with its milliseconds; "-" for one never set (0).
std::string timeText(std::uint64_t ms);

// Text after the first "swc=" up to the end of the query.
std::string getSwcParam(const KessTools::WebServer::HttpRequest& request);
// The query without its first five characters.
std::string getProcPathParam(const KessTools::WebServer::HttpRequest& request);
// The 36 characters after the first key"="; the empty ID when there are fewer or the key is missing.
KessTypes::Binary16 getIdParam(const KessTools::WebServer::HttpRequest& request, const std::string& key);
KessTypes::Binary16 getServiceIdParam(const KessTools::WebServer::HttpRequest& request);

// A text file line by line: lines of up to 511 characters end in "<br>", longer ones go out in
// pieces of 511 characters with "<br>" after the last; memory stays at one piece.
void writeTextLines(std::ostream& os, std::istream& in);
// The whole stream, escaped, in pieces of a fixed size.
void copyEscaped(std::ostream& os, std::istream& in);

// "http://<address>[:<port>]/index.html" of a MainUnit's site, from its entry's address (0: the
// local host) and the listen text in attribute 24 of its MainUnit object.
void makeMainUnitWebUrl(ObjManager* store, MUEntry& entry, std::string& url);

bool isLoopbackAddress(const std::string& address);

// Whether a Host header names this site by a name no other site can take over: "localhost", a
// loopback address, the address the connection reached, or the host the site's listen text names
// (as configured, before it was looked up); any port. A page served under another name that was
// pointed at this address (DNS rebinding) sends its own name and is refused.
bool isSiteHost(const std::string& hostHeader, const std::string& localAddress, const std::string& siteName);

// The value of a key (with its "="): from its first occurrence anywhere in the query up to the next
// "&" or the end; empty when the key is missing.
std::string queryValue(const std::string& query, const std::string& key);

std::string uint16ToString(std::uint16_t value);
std::string nodeTypeToString(std::uint32_t nodeType);

}  // namespace Web
}  // namespace KessVaro
