// MainUnit host: runs a MainUnit (or an instance manager with "--MultipleSystems") until SIGINT,
// SIGTERM or SIGHUP, then takes it down. Exit status 0 after a signal, 1 when it could not start
// (also when its "mu.ini" exists but cannot be read) or could not save its configuration at the stop.
//
// Options besides the library's: "-cfg <folder>" names the folder holding "mu.ini" (the default
// MainUnit data folder without it).
//
// "KessVaroMainUnit <tool> <arguments>" runs one offline tool instead and exits 0 when it
// succeeded, 1 otherwise:
//   createSystem <data folder> <SystemID>          rmSystem <data folder> <SystemID>
//   cpSystem <configuration folder> <source SystemID> <destination SystemID>
//   mvSystem <configuration folder> <source SystemID> <destination SystemID>
//   switchSystem <configuration folder> <destination SystemID>
//   createGuid                                      (prints the new identifier)
//   writeDump <file> <output base>                  setTimeStamps <snapshot> <output base>
//   defragment <snapshot> <output base> [<type ID>,<type ID>...]
//   convertToSingleton <snapshot> <configuration folder>

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "KessTypes/Convert.h"
#include "KessTypes/KMVersion.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/MUToolkit.h"
#include "platform/types/BuildInfo.h"

namespace {

const KessTypes::KMVersion& hostVersion() {
    using namespace KessTypes::BuildInfo;
    static const KessTypes::KMVersion version(COMPANY, 6, 0, 0, 0, PHASE, CONFIGURATION, __DATE__, __TIME__, COMPILER,
                                              PLATFORM, LEGAL);
    return version;
}

std::wstring configFolder(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-cfg") == 0) return KessTypes::Convert::toWString(argv[i + 1]);
    return std::wstring();
}

using KessTypes::Convert;
using KessVaro::MUInstanceMng;
using KessVaro::MUToolkit;
using Args = std::vector<std::string>;

struct Tool {
    const char* name;
    std::size_t minArgs;
    std::size_t maxArgs;
    const char* usage;
    std::function<std::int32_t(const Args&)> run;
};

const std::vector<Tool>& tools() {
    static const std::vector<Tool> table = {
        {"createSystem", 2, 2, "<data folder> <SystemID>",
         [](const Args& a) { return MUInstanceMng::createSystem(a[0], a[1]); }},
        {"rmSystem", 2, 2, "<data folder> <SystemID>",
         [](const Args& a) { return MUInstanceMng::rmSystem(a[0], a[1]); }},
        {"cpSystem", 3, 3, "<configuration folder> <source SystemID> <destination SystemID>",
         [](const Args& a) { return MUInstanceMng::cpSystem(Convert::toWString(a[0]), a[1], a[2]); }},
        {"mvSystem", 3, 3, "<configuration folder> <source SystemID> <destination SystemID>",
         [](const Args& a) { return MUInstanceMng::mvSystem(Convert::toWString(a[0]), a[1], a[2]); }},
        {"switchSystem", 2, 2, "<configuration folder> <destination SystemID>",
         [](const Args& a) { return MUInstanceMng::switchSystem(Convert::toWString(a[0]), a[1]); }},
        {"createGuid", 0, 0, "",
         [](const Args&) {
             KessTypes::Binary16 id;
             const std::int32_t rc = MUToolkit::createGuid(id);
             if (rc == 0) std::cout << id << std::endl;
             return rc;
         }},
        {"writeDump", 2, 2, "<file> <output base>", [](const Args& a) { return MUToolkit::writeDump(a[0], a[1]); }},
        {"setTimeStamps", 2, 2, "<snapshot> <output base>",
         [](const Args& a) { return MUToolkit::setTimeStamps(a[0], a[1]); }},
        {"defragment", 2, 3, "<snapshot> <output base> [<type ID>,<type ID>...]",
         [](const Args& a) { return MUToolkit::defragment(a[0], a[1], a.size() > 2 ? a[2] : std::string()); }},
        {"convertToSingleton", 2, 2, "<snapshot> <configuration folder>",
         [](const Args& a) { return MUToolkit::convertToSingleton(a[0], Convert::toWString(a[1])); }},
    };
    return table;
}

const Tool* findTool(int argc, char** argv) {
    if (argc < 2) return nullptr;
    for (const Tool& tool : tools())
        if (std::strcmp(argv[1], tool.name) == 0) return &tool;
    return nullptr;
}

int runTool(const Tool& tool, int argc, char** argv) {
    const Args args(argv + 2, argv + argc);
    if (args.size() < tool.minArgs || args.size() > tool.maxArgs) {
        std::cerr << "usage: " << argv[0] << " " << tool.name << " " << tool.usage << std::endl;
        return 1;
    }
    return tool.run(args) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const Tool* tool = findTool(argc, argv)) return runTool(*tool, argc, argv);

    // Blocked before the library starts a thread, so every thread inherits the mask and the
    // signals reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    KessVaro::MUInstanceMng mainUnit;
    const char* step = "configure";
    std::int32_t rc = mainUnit.configure(configFolder(argc, argv), hostVersion(), argc, argv);
    if (rc == 0) {
        step = "init";
        rc = mainUnit.init();
    }
    if (rc == 0) {
        step = "start";
        rc = mainUnit.start();
    }
    if (rc != 0) {
        std::cerr << "MainUnit " << step << " failed, error code " << rc << std::endl;
        mainUnit.deinit();
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    rc = mainUnit.deinit();
    if (rc != 0) {
        std::cerr << "MainUnit deinit failed, error code " << rc << std::endl;
        return 1;
    }
    return 0;
}
