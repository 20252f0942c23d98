#pragma once
// Settings of the status web server: whether it runs and where it listens.

#include <string>

namespace KessTools::WebServer {

class WebServerConf {
public:
    WebServerConf() { setDefault(); }

    void setDefault() {
        Enabled = true;
        Listen = L"0.0.0.0:80";
    }

    bool Enabled;
    std::wstring Listen;  // host:port
};

}  // namespace KessTools::WebServer
