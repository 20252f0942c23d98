// MainUnit host: runs a MainUnit (or an instance manager with "--MultipleSystems") until SIGINT,
// SIGTERM or SIGHUP, then takes it down. Exit status 0 after a signal, 1 when it could not start
// (also when its "mu.ini" exists but cannot be read) or could not save its configuration at the stop.
// Once it runs it prints one line saying where (stdout), and one when it stopped; WARN and ERROR
// lines of the logger go to stderr (see HostLines.h).
//
// The options are those of the MainUnit's command line; "-cfg <folder>" names the folder holding
// "mu.ini" (the default MainUnit data folder without it). "--help" prints the usage, "--version"
// the library's version. An argument that is neither ends the program with status 2 before
// anything is made.
//
// "KessVaroMainUnit <tool> <arguments>" runs one offline tool instead and exits 0 when it
// succeeded, 1 otherwise (the tools and their arguments: see tools() below).

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "HostLines.h"
#include "KessTypes/Convert.h"
#include "KessTypes/KMVersion.h"
#include "KessVaro/MUConf.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/MUToolkit.h"
#include "KessVaro/Results.h"
#include "KessVaro/Version.h"
#include "files/DataPaths.h"
#include "mainunit/MUCommandLine.h"
#include "platform/types/BuildInfo.h"

namespace {

const KessTypes::KMVersion& hostVersion() {
    using namespace KessTypes::BuildInfo;
    static const KessTypes::KMVersion version(COMPANY, 6, 0, 0, 0, PHASE, CONFIGURATION, __DATE__, __TIME__, COMPILER,
                                              PLATFORM, LEGAL);
    return version;
}

// The folder "-cfg" names, as the MainUnit reads its command line.
std::wstring configFolder(int argc, char** argv) {
    KessVaro::MUConf commandLine;
    commandLine.set(argc, argv);
    return commandLine.getCfgPath();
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

const Tool* findTool(const char* name) {
    for (const Tool& tool : tools())
        if (std::strcmp(name, tool.name) == 0) return &tool;
    return nullptr;
}

std::string programName(char** argv) {
    const std::string path = argv[0] ? argv[0] : "KessVaroMainUnit";
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void printUsage(std::ostream& out, const std::string& program) {
    out << "usage: " << program << " [options]               run a MainUnit until SIGINT, SIGTERM or SIGHUP\n"
        << "       " << program << " <tool> <arguments>      run one offline tool\n"
        << "       " << program << " --help | --version\n\noptions:\n";
    for (const KessVaro::MUCommandLineOption& option : KessVaro::muCommandLineOptions()) {
        std::string name = option.name;
        if (option.value) name += std::string(" ") + option.value;
        out << "  " << name << std::string(name.size() < 30 ? 30 - name.size() : 1, ' ') << option.help << "\n";
    }
    out << "\ntools:\n";
    for (const Tool& tool : tools()) out << "  " << tool.name << (*tool.usage ? " " : "") << tool.usage << "\n";
    out << "\nfolders:\n"
        << "  default MainUnit folder: " << KessVaro::getDefaultMUDataDir()
        << " (the environment variable KVA_MU_DATA_DIR names another)\n"
        << "  \"mu.ini\": in the folder of -cfg, else in the default MainUnit folder; made there when missing\n"
        << "  data folder: -dp, else DataPath of \"mu.ini\", else the default MainUnit folder\n"
        << "  resources folder: -rp, else ResourcesPath of \"mu.ini\", else the folder of this program when its\n"
        << "    \"metadata\" lies there, else share/KessVaro of the installation it belongs to\n";
}

// A wrong argument: one line naming it and the short usage; nothing has been made.
int refuse(const std::string& program, const std::string& what) {
    std::cerr << program << ": " << what << "\n"
              << "usage: " << program << " [options] | <tool> <arguments> (" << program
              << " --help lists them)" << std::endl;
    return 2;
}

// None to run a MainUnit on the arguments; otherwise the program's exit status.
std::optional<int> checkArguments(int argc, char** argv) {
    const std::string program = programName(argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            printUsage(std::cout, program);
            return 0;
        }
        if (arg == "--version") {
            std::cout << "KessVaro " << KessVaro::mc_Version << std::endl;
            return 0;
        }
        const KessVaro::MUCommandLineOption* option = KessVaro::findMUCommandLineOption(arg);
        if (!option) {
            if (i == 1 && arg.rfind('-', 0) != 0) return refuse(program, "unknown tool '" + arg + "'");
            return refuse(program, (arg.rfind('-', 0) == 0 ? "unknown option '" : "unexpected argument '") + arg + "'");
        }
        if (option->value) {
            if (i + 1 == argc) return refuse(program, "option '" + arg + "' needs " + option->value);
            ++i;
        }
    }
    return std::nullopt;
}

int runTool(const Tool& tool, int argc, char** argv) {
    const Args args(argv + 2, argv + argc);
    if (args.size() < tool.minArgs || args.size() > tool.maxArgs) {
        std::cerr << "usage: " << argv[0] << " " << tool.name << " " << tool.usage << std::endl;
        return 1;
    }
    const std::int32_t rc = tool.run(args);
    if (rc != 0) {
        // After the tool's own lines: the code by name and text, and what each argument was.
        std::cerr << tool.name << " failed, error code " << rc << ' ' << KessVaro::resultName(rc) << " ("
                  << KessVaro::resultText(rc) << ')';
        std::string usage = tool.usage;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::size_t open = usage.find('<');
            const std::size_t close = usage.find('>', open);
            const std::string what = open == std::string::npos || close == std::string::npos
                                         ? "argument " + std::to_string(i + 1)
                                         : usage.substr(open + 1, close - open - 1);
            if (close != std::string::npos) usage.erase(0, close + 1);
            std::cerr << (i == 0 ? "; " : ", ") << what << " '" << args[i] << "'";
        }
        std::cerr << std::endl;
    }
    return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        if (const Tool* tool = findTool(argv[1])) return runTool(*tool, argc, argv);
    if (const std::optional<int> status = checkArguments(argc, argv)) return *status;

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
    const std::wstring cfgFolder = configFolder(argc, argv);
    std::int32_t rc = mainUnit.configure(cfgFolder, hostVersion(), argc, argv);
    KessVaroHost::showLogOnTerminal();
    if (rc == 0) {
        step = "init";
        rc = mainUnit.init();
    }
    if (rc == 0) {
        step = "start";
        rc = mainUnit.start();
    }
    if (rc != 0) {
        KessVaroHost::printFailureLine(std::cerr, step, rc, Convert::toAString(cfgFolder));
        mainUnit.deinit();
        return 1;
    }
    KessVaroHost::printReadyLine(std::cout, mainUnit);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    rc = mainUnit.deinit();
    if (rc != 0) {
        KessVaroHost::printFailureLine(std::cerr, "deinit", rc, Convert::toAString(cfgFolder));
        return 1;
    }
    KessVaroHost::printStopLine(std::cout, signal);
    return 0;
}
