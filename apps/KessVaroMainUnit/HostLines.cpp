#include "HostLines.h"

#include <signal.h>

#include <mutex>
#include <string>

#include "KessTools/CriticalSection.h"
#include "KessTools/Logger.h"
#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"
#include "KessVaro/MUConf.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/Version.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"
#include "objstore/ObjManager.h"

namespace KessVaroHost {

namespace {

using KessTypes::Convert;

constexpr std::uint8_t WEB_LISTEN_ATTRIB = 24;  // of the MainUnit object: where the site listens

// What the endpoints of one MainUnit (a frame, or the instance manager's own) tell about themselves.
struct Endpoints {
    KessVaro::TCPConnectorMainUnit* ddi = nullptr;
    KessVaro::ObjManager* store = nullptr;
    KessVaro::MUEntry* own = nullptr;
};

std::string hostOf(const std::wstring& listen) {
    const std::string text = Convert::toAString(listen);
    return text.substr(0, text.rfind(':'));
}

// The site's "host:port" as the MainUnit object holds it: the address it bound, else the one it
// was given. A site on every address is reached on this computer through loopback.
std::string statusPageUrl(const KessVaro::MUConf& conf, const Endpoints& ends) {
    if (!conf.WebServer.Enabled) return "off";
    std::string listen = Convert::toAString(conf.WebServer.Listen);
    if (ends.store && ends.own && ends.own->m_pObjHandle) {
        KessTools::CriticalSection::Lock lock(ends.store->getLock());
        std::string bound;
        if (ends.store->getAttribUnsave(ends.own->m_pObjHandle, WEB_LISTEN_ATTRIB, bound, 0) >= 0 && !bound.empty())
            listen = bound;
    }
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
            printLinks(out, conf, {frame.getDDI(), frame.getObjMng(), frame.getOwnMUEntry()});
        }
    } else {
        const KessVaro::MUConf& conf = KessVaro::getProcessMUConf();
        KessVaro::MUInstanceMngCore* core = mainUnit.getCore();
        out << "instance manager, a system for each service's log-on, data folder " << conf.getDataPathA();
        printLinks(out, conf,
                   core ? Endpoints{core->getDDI(), core->getObjMng(), core->getOwnEntry()} : Endpoints{});
    }
    const std::string logFile = KessTools::Logger::getInstance().getFilePath();
    out << ", log file " << (logFile.empty() ? "none" : logFile) << std::endl;
}

void printStopLine(std::ostream& out, int signal) {
    out << "KessVaro MainUnit stopped (" << signalName(signal) << ")" << std::endl;
}

}  // namespace KessVaroHost
