#pragma once
// Which requests of a status site may change something or read settings. The site has no log-on,
// so a request is judged by where it comes from and which site it names: a page of another site
// whose name was pointed at this address must neither act nor read the configuration.

#include <iosfwd>
#include <string>
#include <utility>

#include "KessTools/WebServer.h"

namespace KessVaro {

class WebRequestGate {
public:
    using HttpRequest = KessTools::WebServer::HttpRequest;

    // siteName: the host the site's listen text names.
    void setSiteName(std::string siteName) { m_SiteName = std::move(siteName); }

    // Whether a request may carry out the state-changing query key: from a loopback client (any
    // client with KVA_WEB_REMOTE_ACTIONS=1) and from this site itself (isSameSiteRequest).
    // Otherwise writes the refusal line, logs a warning naming client and key, and answers false;
    // the page then renders without it.
    static bool isActionAllowed(std::ostream& os, const HttpRequest& request, const std::string& key,
                                const std::string& siteName);
    bool isActionAllowed(std::ostream& os, const HttpRequest& request, const std::string& key) const {
        return isActionAllowed(os, request, key, m_SiteName);
    }
    // Whether a page that shows settings may render for the request (isSameSiteRequest); otherwise
    // writes the refusal line, logs a warning naming client and page, and answers false.
    bool isPageAllowed(std::ostream& os, const HttpRequest& request, const std::string& page) const;
    // Not cross-site by its Sec-Fetch-Site, Origin and Referer, and addressed to this site by its
    // Host header (Web::isSiteHost).
    static bool isSameSiteRequest(const HttpRequest& request, const std::string& siteName);

private:
    std::string m_SiteName;
};

}  // namespace KessVaro
