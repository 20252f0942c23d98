/*
 * Builds the MainUnit host's terminal lines: the ready line, a failure line and the stop line, and
 * sets the logger's terminal level from the process configuration. The ready line and
 * refusedListener look in the same place: the first frame, under the frames lock, when single mode
 * is on, otherwise the instance manager's core. The connector and status site found there go into
 * an Endpoints, and printLinks prints them. printFailureLine sorts the error code into a group
 * and, for a socket error, asks the live connector which listener was refused.
 */
#include "HostLines.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "KessTools/Logger.h"
#include "KessTools/Mutex.h"
#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"
#include "KessVaro/MUConf.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/Results.h"
#include "KessVaro/Version.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "files/DataPaths.h"
#include "mainunit/MUFeatures.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUInstanceMngCore.h"

namespace KessVaroHost {

namespace {

using KessTypes::Convert;

// What the endpoints of one MainUnit (a frame, or the instance manager's own) tell about themselves.
struct Endpoints {
    KessVaro::TCPConnectorMainUnit* ddi = nullptr;
    bool hasSite = false;
    std::string webListen;          // "host:port" the site took, or asked for when it serves not
    std::int32_t webNotServing = 0;  // why the site does not serve; 0 while it serves
};

// The status site's part of the endpoints, once its start has settled.
template <typename Site>
void siteEndpoints(Endpoints& ends, Site* site) {
    // With no site, hasSite stays false and statusPageUrl prints "off" whatever the configuration
    // says.
    if (!site) return;
    ends.hasSite = true;
    // Read before getListen, so the address comes from a start that has settled.
    ends.webNotServing = site->waitServing();
    ends.webListen = site->getListen();
}

std::string hostOf(const std::wstring& listen) {
    const std::string text = Convert::toAString(listen);
    return text.substr(0, text.rfind(':'));
}

// A site on every address is reached on this computer through loopback. A site that does not
// serve says so, and why: a port another program holds would otherwise send the reader to that
// program's pages.
std::string statusPageUrl(const KessVaro::MUConf& conf, const Endpoints& ends) {
    if (!conf.WebServer.Enabled || !ends.hasSite) return "off";
    // An empty address from the site falls back to the configured Listen, so the line still names
    // one.
    const std::string listen = ends.webListen.empty() ? Convert::toAString(conf.WebServer.Listen) : ends.webListen;
    if (ends.webNotServing != 0) {
        // The only code that reads " in use" is the socket error built from EADDRINUSE. Every
        // other non-zero code is named through resultName.
        const std::int32_t inUse = KessTools::Socket::errorCode(EADDRINUSE);
        return "off (" + listen +
               (ends.webNotServing == inUse ? std::string(" in use")
                                            : std::string(" not served, ") + KessVaro::resultName(ends.webNotServing)) +
               ")";
    }
    if (listen.rfind("0.0.0.0:", 0) == 0)
        return std::string("http://") + KessTools::Socket::LOCALHOST + listen.substr(7) + "/";
    return "http://" + listen + "/";
}

void printLinks(std::ostream& out, const KessVaro::MUConf& conf, const Endpoints& ends) {
    // Without a connector, or with no local link on it, the part prints "off".
    KessVaro::TCPConnectorMUInt* local = ends.ddi ? ends.ddi->getLocalLink() : nullptr;
    out << ", local services ";
    if (local)
        out << KessTools::Socket::LOCALHOST << ':' << local->getListenPort();
    else
        out << "off";
    KessVaro::TCPConnectorMUExt* link = ends.ddi ? ends.ddi->getMainUnitLink() : nullptr;
    // The host comes from the configured Listen and the broadcast IP from the configuration. Both
    // ports are the ones the running link reports.
    if (link)
        out << ", MainUnit link " << hostOf(conf.ExternalCommunication.Listen) << ':' << link->getListenPort()
            << ", heartbeats " << Convert::toAString(conf.ExternalCommunication.BroadcastIP) << ':'
            << link->getHeartbeatPort();
    else
        out << ", MainUnit link off, heartbeats off";
    out << ", status pages " << statusPageUrl(conf, ends);
}

const char* signalName(int signal) {
    // Any other signal gives the plain word "signal".
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
    }
}

}  // namespace

void showLogOnTerminal() {
    // Only two terminal levels: DEBUG when the process configuration asks for debug logging, WARN
    // otherwise. The result follows whatever configure left in getProcessMUConf.
    const bool debug = KessVaro::getProcessMUConf().isDebugLogging();
    KessTools::Logger::getInstance().setTerminalLevel(debug ? KessTools::ELogLevel_DEBUG : KessTools::ELogLevel_WARN);
}

void printReadyLine(std::ostream& out, KessVaro::MUInstanceMng& mainUnit) {
    out << "KessVaro MainUnit " << KessVaro::mc_Version << " ready: ";
    if (mainUnit.isSingleModeEnabled()) {
        // The frames lock keeps the list still while the first frame is read. With no frame, the
        // line goes straight on to the log file part.
        KessTools::MutexLock frames(mainUnit.getFramesLock());
        if (!mainUnit.getFrames().empty()) {
            KessVaro::MUFrame& frame = *mainUnit.getFrames().front();
            // Taken inside the frames lock, so the frame's configuration, DDI and site are all
            // read while its life cycle cannot move on.
            std::lock_guard<std::recursive_mutex> lifeCycle(frame.getLifeCycleLock());
            const KessVaro::MUConf& conf = frame.getConf();
            out << "system " << conf.getSystemID() << ", data folder " << conf.getDataPathA();
            Endpoints ends;
            ends.ddi = frame.getDDI();
            siteEndpoints(ends, frame.context().web.get());
            printLinks(out, conf, ends);
        }
    } else {
        const KessVaro::MUConf& conf = KessVaro::getProcessMUConf();
        // A null core leaves both ddi and site empty, so local services, link, heartbeats and
        // status pages all print "off".
        KessVaro::MUInstanceMngCore* core = mainUnit.getCore();
        out << "instance manager, a system for each service's log-on, data folder " << conf.getDataPathA();
        Endpoints ends;
        ends.ddi = core ? core->getDDI() : nullptr;
        siteEndpoints(ends, core ? core->getWebSite() : nullptr);
        printLinks(out, conf, ends);
    }
    const std::string logFile = KessTools::Logger::getInstance().getFilePath();
    // An empty path from the logger means there is no log file, and the line prints "none".
    out << ", log file " << (logFile.empty() ? "none" : logFile) << std::endl;
}

namespace {

using EListener = KessVaro::TCPConnectorMainUnit::EListener;

// The endpoint of the MainUnit whose address its init could not take; NONE when it does not say.
EListener refusedListener(KessVaro::MUInstanceMng& mainUnit) {
    KessVaro::TCPConnectorMainUnit* ddi = nullptr;
    if (mainUnit.isSingleModeEnabled()) {
        KessTools::MutexLock frames(mainUnit.getFramesLock());
        if (!mainUnit.getFrames().empty()) ddi = mainUnit.getFrames().front()->getDDI();
    } else if (KessVaro::MUInstanceMngCore* core = mainUnit.getCore()) {
        ddi = core->getDDI();
    }
    // No frame, no core or no DDI gives NONE, which printListenAddresses takes as not being told.
    return ddi ? ddi->getRefusedListener() : EListener::NONE;
}

void printListenAddresses(std::ostream& out, const KessVaro::MUConf& conf, const char* step, std::int32_t code,
                          EListener refused) {
    const std::string local =
        std::string(KessTools::Socket::LOCALHOST) + ':' + std::to_string(conf.InternalCommunication.Port);
    const std::string link = Convert::toAString(conf.ExternalCommunication.Listen);
    const std::string heartbeats = std::to_string(conf.ExternalCommunication.BroadcastPort);
    const std::string site = Convert::toAString(conf.WebServer.Listen);
    // A start that got past the links fails on an address only at the status site's.
    if (refused == EListener::NONE && conf.WebServer.Enabled && std::strcmp(step, "start") == 0 &&
        code == KessVaro::Result::LISTEN_ADDRESS_UNUSABLE) {
        out << "; could not listen on status pages " << site;
        return;
    }
    // Each refused listener names its one address and returns, so the full list is printed only
    // for NONE.
    switch (refused) {
    case EListener::LOCAL_SERVICES: out << "; could not listen on local services " << local; return;
    case EListener::MAINUNIT_LINK: out << "; could not listen on MainUnit link " << link; return;
    case EListener::HEARTBEATS: out << "; could not listen on heartbeats port " << heartbeats; return;
    case EListener::NONE: break;
    }
    // Not told which one failed: every address it was to listen on.
    out << "; listening on: local services " << local;
    // Local services are always listed. The link and heartbeats are listed only when
    // ExternalCommunication is enabled.
    if (conf.ExternalCommunication.Enabled) out << ", MainUnit link " << link << ", heartbeats port " << heartbeats;
    if (conf.WebServer.Enabled) out << ", status pages " << site;
}

}  // namespace

void printFailureLine(std::ostream& out, KessVaro::MUInstanceMng& mainUnit, const char* step, std::int32_t code,
                      const std::string& cfgFolder) {
    namespace Result = KessVaro::Result;
    out << "MainUnit " << step << " failed, error code " << code << ' ' << KessVaro::resultName(code) << " ("
        << KessVaro::resultText(code) << ')';
    const KessVaro::MUConf& conf = KessVaro::getProcessMUConf();
    const std::int32_t socketErrors = static_cast<std::int32_t>(KessTools::Socket::SYSTEM_ERROR_BASE);
    // A socket error is a code among the 4095 values just below SYSTEM_ERROR_BASE (base-4095 up to
    // base-1), or one of the two address results.
    const bool socket = (code < socketErrors && code > socketErrors - 4096) || code == Result::LISTEN_ADDRESS_UNUSABLE ||
                        code == Result::SOCKET_ADDRESS_NOT_VALID;
    if (socket) {
        // refusedListener is asked now, while the connector still knows which listener failed.
        printListenAddresses(out, conf, step, code, refusedListener(mainUnit));
    } else if (code == Result::METADATA_MISSING || code == Result::UNKNOWN_TYPE) {
        const std::string resources = conf.getResourcesPathA();
        // An empty resources path is reported as the program's folder.
        out << "; type definitions in " << (resources.empty() ? std::string("the program's folder") : resources);
    } else if (code == Result::CONF_FILE_REFUSED || code == Result::CONF_FILE_SAVE) {
        // The caller's cfgFolder wins. When it is empty, the configuration's cfg path is used, and
        // "mu.ini" is joined to it with path's '/'.
        const std::string folder = cfgFolder.empty() ? Convert::toAString(conf.getCfgPath()) : cfgFolder;
        out << "; configuration file " << (std::filesystem::path(folder) / "mu.ini").string();
    } else if (code == Result::DIR_CREATE_FAILED || code == Result::FOLDER_MISSING || code == Result::FILE_OPEN_FAILED ||
               code == Result::SYSTEM_DIR_MISSING || code == Result::SYSTEM_SNAPSHOT_MISSING ||
               code == Result::LOG_PATH || code == Result::HIST_PATH) {
        // A data folder the configuration leaves open is the default one.
        const std::string data = conf.getDataPathA();
        out << "; data folder " << (data.empty() ? KessVaro::getDefaultMUDataDir() : data);
    }
    // Codes outside these groups end the line right after the result text.
    out << std::endl;
}

void printStopLine(std::ostream& out, int signal) {
    out << "KessVaro MainUnit stopped (" << signalName(signal) << ")" << std::endl;
}

}  // namespace KessVaroHost
