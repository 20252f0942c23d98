#pragma once
// What both examples share: the command line, and bringing a background service from its start to
// the state Connected (docs/writing-a-service.md, "A service's states").

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "KessTools/Logger.h"
#include "KessTools/LoggingConf.h"
#include "KessTypes/Binary16.h"
#include "KessTypes/Convert.h"
#include "KessVaro/ConfigData.h"
#include "KessVaro/ServiceAPI.h"

namespace Example {

// The writer's ServiceID unless "-sid" (writer) or "-writer" (subscriber) names another.
constexpr const char* DEFAULT_WRITER_ID = "3f2a7c10-5b1e-4d2a-9c47-1a2b3c4d5e6f";
// Service category of a background service (2 is an HMI); the library exports no name for it yet.
constexpr int BACKGROUND_SERVICE = 1;
// The String attribute "Name" of the MainUnit object (type 433).
constexpr std::uint8_t MAINUNIT_NAME_ATTRIB = 3;

// The examples' own options beside those ConfigData::set reads ("-dp" data folder, "-sid" ServiceID,
// "-sname" name, "-rp" resources folder). Which MainUnit a service connects to is no option: the
// port is the [InternalCommunication] Port of "sv.ini" in the service's folder.
struct Options {
    std::string writer = DEFAULT_WRITER_ID;
    int seconds = 30;  // give up after this long
    int changes = 3;   // the subscriber ends after this many changes
    bool verbose = false;
};

inline Options readOptions(int argc, const char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "-writer") options.writer = next;
        else if (arg == "-seconds") options.seconds = std::atoi(next);
        else if (arg == "-changes") options.changes = std::atoi(next);
        else if (arg == "-v") options.verbose = true;
    }
    return options;
}

inline KessTypes::Binary16 parseId(const std::string& text) {
    KessTypes::Binary16 id;
    if (!KessTypes::Binary16::parse(text, id)) std::fprintf(stderr, "not an identifier: %s\n", text.c_str());
    return id;
}

// Results are 0, a positive note (1005001: the value was unchanged) or a negative 0xFFF0xxxx code.
inline bool failed(const char* what, std::int32_t rc) {
    if (rc < 0) std::fprintf(stderr, "%s failed, error code 0x%08X\n", what, static_cast<unsigned>(rc));
    return rc < 0;
}

// The framework calls back on its own event thread; the main thread waits here for what they report.
class Progress {
public:
    void set(bool Progress::*flag) {
        std::lock_guard<std::mutex> lock(m_Lock);
        this->*flag = true;
        m_Changed.notify_all();
    }
    bool waitFor(bool Progress::*flag, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_until(lock, deadline, [&] { return this->*flag || stopped(); });
    }
    static bool stopped() { return s_Signal != 0; }
    static void stopOnSignals() {
        std::signal(SIGINT, [](int signal) { s_Signal = signal; });
        std::signal(SIGTERM, [](int signal) { s_Signal = signal; });
    }

    bool mainUnit = false;   // the local MainUnit was found and the system objects synchronised
    bool connected = false;  // logged on, and the objects this service may see synchronised
    bool done = false;       // the example's own goal

private:
    static inline volatile std::sig_atomic_t s_Signal = 0;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
};

// Creates and configures the framework, initialises it and logs on as a background service; from
// here on SIGINT and SIGTERM ask the example to stop.
// Returns the framework in state Connected, or null (the reason printed) after tearing it down.
// ownObjs receives the objects of the service's private store (its objects of earlier runs); the
// caller gives the list back with releaseObjList.
inline KessVaro::ServiceAPI* connect(int argc, const char** argv, const Options& options, Progress& progress,
                                     KessVaro::ObjList*& ownObjs, const char* serviceId = nullptr) {
    using namespace KessVaro;
    Progress::stopOnSignals();
    ServiceAPI* api = ServiceAPIFactory::getInstance();
    ConfigData config;
    if (serviceId) config.m_ServiceID = parseId(serviceId);
    config.set(argc, argv);
    if (options.verbose) {  // the framework's log on the console; a service logs nothing unless told to
        config.m_Logging.Enabled = true;
        config.m_Logging.LogOutChannels = KessTools::ELogChannel_CONSOLE;
        config.m_Logging.Level = config.m_Logging.LevelConsole = KessTools::ELogLevel_INFO;
    }
    api->addOnMainUnitDetected([](void* p, ServiceAPI*) { static_cast<Progress*>(p)->set(&Progress::mainUnit); },
                               &progress);
    api->addOnConnected([](void* p, ServiceAPI*) { static_cast<Progress*>(p)->set(&Progress::connected); }, &progress);
    api->addOnError([](void*, ServiceAPI*, const int& code) { failed("a request", code); }, nullptr);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    unsigned int requestId = 0;
    bool ok = !failed("setConfig", api->setConfig(config)) &&
              !failed("initialise", api->initialise(ownObjs, BACKGROUND_SERVICE));
    if (ok && !progress.waitFor(&Progress::mainUnit, deadline)) {
        api->getConfig(config);  // as "sv.ini" left it
        std::fprintf(stderr, "no MainUnit found at port %u\n", static_cast<unsigned>(config.m_IntComm.Port));
        ok = false;
    }
    ok = ok && !Progress::stopped() && !failed("logOn", api->logOn(requestId));
    if (ok && !progress.waitFor(&Progress::connected, deadline)) {
        std::fprintf(stderr, "log-on not answered\n");
        ok = false;
    }
    if (ok && !Progress::stopped()) return api;
    if (ownObjs) api->releaseObjList(ownObjs);
    api->deinitialise();
    ServiceAPIFactory::destroyInstance(api);
    return nullptr;
}

// Which system and MainUnit the service joined (its log says so too, when it is on): without a
// "sv.ini" that names another port, it is whichever MainUnit listens on 127.0.0.1:49148.
inline void printJoined(KessVaro::ServiceAPI* api, const char* who) {
    using namespace KessVaro;
    ConfigData config;
    api->getConfig(config);
    KessTypes::Binary16 mainUnitId;
    api->getMyMainUnitID(mainUnitId);
    std::wstring name;
    ServiceHandle mainUnit = 0;
    Session* ownSession = nullptr;
    if (api->getMyMainUnitObj(mainUnit) == 0) {
        api->getAttrib(mainUnit, MAINUNIT_NAME_ATTRIB, name, 0, ownSession);
        api->releaseObjHandle(mainUnit);
    }
    std::printf("%s joined system %s at MainUnit \"%s\" %s (127.0.0.1:%u)\n", who,
                config.getSystemID().toString().c_str(), KessTypes::Convert::toAString(name).c_str(),
                mainUnitId.toString().c_str(), static_cast<unsigned>(config.m_IntComm.Port));
    std::fflush(stdout);
}

// Logs off and ends; deinitialise alone would log off as well.
inline void disconnect(KessVaro::ServiceAPI*& api) {
    api->logOff();
    api->deinitialise();
    KessVaro::ServiceAPIFactory::destroyInstance(api);
}

}  // namespace Example
