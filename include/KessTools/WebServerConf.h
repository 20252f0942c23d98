#pragma once
// Settings of the status web server: whether it runs and where it listens. The site has no log-on:
// by default it listens on loopback only, on a port below the system's own 49148 to 49150 that
// needs no privileges.

#include <string>

namespace KessTools::WebServer {

class WebServerConf {
public:
    WebServerConf() { setDefault(); }

    void setDefault() {
        Enabled = true;
        Listen = L"127.0.0.1:49147";
    }

    bool Enabled;
    std::wstring Listen;  // host:port
};

}  // namespace KessTools::WebServer
