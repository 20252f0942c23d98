#include "web/WebRequestGate.h"

#include <cstdlib>
#include <ostream>
#include <vector>

#include "KessTools/Logger.h"
#include "web/WebSupport.h"

namespace KessVaro {

namespace {

// The site's refusals are logged as the MainUnit's status site.
constexpr const char* kGateLoc = "MUFrameWeb";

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
bool isThisSite(const std::string& url, const WebRequestGate::HttpRequest& request) {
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

bool WebRequestGate::isSameSiteRequest(const HttpRequest& request, const std::string& siteName) {
    if (request.HasSecFetchSite && request.SecFetchSite != "same-origin" && request.SecFetchSite != "none")
        return false;
    if (request.HasOrigin && !isThisSite(request.Origin, request)) return false;
    if (request.HasReferer && !isThisSite(request.Referer, request)) return false;
    return !request.HasHost || Web::isSiteHost(request.Host, request.LocalAddress, siteName);
}

bool WebRequestGate::isActionAllowed(std::ostream& os, const HttpRequest& request, const std::string& key,
                                     const std::string& siteName) {
    const char* remote = std::getenv("KVA_WEB_REMOTE_ACTIONS");
    const bool allowed = Web::isLoopbackAddress(request.ClientAddress) || (remote && std::string(remote) == "1");
    if (allowed && isSameSiteRequest(request, siteName)) return true;
    os << "<p><b>Action not allowed from this client.</b></p>";
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kGateLoc),
            "web action '" << key << "' refused for client " << request.ClientAddress);
    return false;
}

bool WebRequestGate::isPageAllowed(std::ostream& os, const HttpRequest& request, const std::string& page) const {
    if (isSameSiteRequest(request, m_SiteName)) return true;
    os << "<p><b>Page not allowed from this client.</b></p>";
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kGateLoc),
            "web page '" << page << "' refused for client " << request.ClientAddress);
    return false;
}

}  // namespace KessVaro
