#include "HostLines.h"

#include <signal.h>

#include <mutex>
#include <string>

#include "KessTools/Logger.h"
#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"
#include "KessVaro/MUConf.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/Version.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "mainunit/MUFeatures.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"

namespace KessVaroHost {

namespace {

using KessTypes::Convert;

// What the endpoints of one MainUnit (a frame, or the instance manager's own) tell about themselves.
struct Endpoints {
    KessVaro::TCPConnectorMainUnit* ddi = nullptr;
    std::string webListen;  // "host:port" the site took, empty without a site
};

std::string hostOf(const std::wstring& listen) {
    const std::string text = Convert::toAString(listen);
    return text.substr(0, text.rfind(':'));
}

// A site on every address is reached on this computer through loopback.
std::string statusPageUrl(const KessVaro::MUConf& conf, const Endpoints& ends) {
    if (!conf.WebServer.Enabled) return "off";
    std::string listen = ends.webListen.empty() ? Convert::toAString(conf.WebServer.Listen) : ends.webListen;
    if (listen.rfind("0.0.0.0:", 0) == 0) listen = KessTools::Socket::LOCALHOST + listen.substr(7);
    return "http://" + listen + "/";
}

void printLinks(std::ostream& out, const KessVaro::MUConf& conf, const Endpoints& ends) {
    KessVaro::TCPConnectorMUInt* local = ends.ddi ? ends.ddi->getLocalLink() : nullptr;
    out << ", local services ";
    if (local)
        out << KessTools::Socket::LOCALHOST << ':' << local->getListenPort();
    else
        out << "off";
    KessVaro::TCPConnectorMUExt* link = ends.ddi ? ends.ddi->getMainUnitLink() : nullptr;
    if (link)
        out << ", MainUnit link " << hostOf(conf.ExternalCommunication.Listen) << ':' << link->getListenPort()
            << ", heartbeats " << Convert::toAString(conf.ExternalCommunication.BroadcastIP) << ':'
            << link->getHeartbeatPort();
    else
        out << ", MainUnit link off, heartbeats off";
    out << ", status pages " << statusPageUrl(conf, ends);
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
    }
}

}  // namespace

void showLogOnTerminal() {
    const bool debug = KessVaro::getProcessMUConf().isDebugLogging();
    KessTools::Logger::getInstance().setTerminalLevel(debug ? KessTools::ELogLevel_DEBUG : KessTools::ELogLevel_WARN);
}

void printReadyLine(std::ostream& out, KessVaro::MUInstanceMng& mainUnit) {
    out << "KessVaro MainUnit " << KessVaro::mc_Version << " ready: ";
    if (mainUnit.isSingleModeEnabled()) {
        std::lock_guard<std::mutex> frames(mainUnit.getFramesLock());
        if (!mainUnit.getFrames().empty()) {
            KessVaro::MUFrame& frame = *mainUnit.getFrames().front();
            std::lock_guard<std::recursive_mutex> lifeCycle(frame.getLifeCycleLock());
            const KessVaro::MUConf& conf = frame.getConf();
            out << "system " << conf.getSystemID() << ", data folder " << conf.getDataPathA();
            KessVaro::MUWebSite* site = frame.getWebSite();
            printLinks(out, conf, {frame.getDDI(), site ? site->getListen() : std::string()});
        }
    } else {
        const KessVaro::MUConf& conf = KessVaro::getProcessMUConf();
        KessVaro::MUInstanceMngCore* core = mainUnit.getCore();
        out << "instance manager, a system for each service's log-on, data folder " << conf.getDataPathA();
        KessVaro::MUInstanceMngWebSite* site = core ? core->getWebSite() : nullptr;
        printLinks(out, conf, {core ? core->getDDI() : nullptr, site ? site->getListen() : std::string()});
    }
    const std::string logFile = KessTools::Logger::getInstance().getFilePath();
    out << ", log file " << (logFile.empty() ? "none" : logFile) << std::endl;
}

void printStopLine(std::ostream& out, int signal) {
    out << "KessVaro MainUnit stopped (" << signalName(signal) << ")" << std::endl;
}

}  // namespace KessVaroHost
