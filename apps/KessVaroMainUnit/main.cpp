// MainUnit host: runs a MainUnit (or an instance manager with "--MultipleSystems") until SIGINT,
// SIGTERM or SIGHUP, then takes it down. Exit status 0 after a signal, 1 when it could not start
// (also when its "mu.ini" exists but cannot be read) or could not save its configuration at the stop,
// 2 when a value of its "mu.ini" cannot be read or is out of range.
// Once it runs it prints one line saying where (stdout), and one when it stopped; WARN and ERROR
// lines of the logger go to stderr (see HostLines.h).
//
// The options are those of the MainUnit's command line; "-cfg <folder>" names the folder holding
// "mu.ini" (the default MainUnit data folder without it). "--help" prints the usage, "--version"
// the library's version. An argument that is neither ends the program with status 2 before
// anything is made.
//
// "KessVaroMainUnit <tool> <arguments>" runs one offline tool instead and exits 0 when it
// succeeded, 1 when it failed (its own line, then one that says why), 2 when it was given too few
// or too many arguments (the tools and their arguments: see tools() below).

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
#include "mainunit/MUConfSerializer.h"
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

// The names of a tool's arguments as its usage gives them ("data folder", "SystemID", ...).
std::vector<std::string> argumentNames(const Tool& tool, std::size_t count) {
    std::vector<std::string> names;
    std::string usage = tool.usage;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t open = usage.find('<');
        const std::size_t close = usage.find('>', open);
        if (open == std::string::npos || close == std::string::npos) {
            names.push_back("argument " + std::to_string(i + 1));
            continue;
        }
        names.push_back(usage.substr(open + 1, close - open - 1));
        usage.erase(0, close + 1);
    }
    return names;
}

// Why the tool failed, in words: what the tool's own line leaves to its code.
std::string failureCause(const Tool& tool, const Args& args, const std::vector<std::string>& names, std::int32_t rc) {
    namespace Result = KessVaro::Result;
    const std::string name = tool.name;
    if (rc == Result::INVALID_ARGUMENT) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            KessTypes::Binary16 id;
            if (names[i].find("SystemID") == std::string::npos) continue;
            if (!KessTypes::Binary16::parse(args[i], id))
                return names[i] + " '" + args[i] +
                       "' is no GUID: a SystemID is a GUID of 36 characters, hexadecimal digits and dashes, such as "
                       "00112233-4455-6677-8899-aabbccddeeff (the tool createGuid makes one)";
            if (id.isEmpty()) return names[i] + " '" + args[i] + "' is the empty GUID, which names no system";
        }
    }
    if (name == "rmSystem" && rc == Result::FILE_REMOVE_FAILED) {
        KessTypes::Binary16 id;
        KessTypes::Binary16::parse(args[1], id);
        return "no such system folder '" + KessVaro::getSystemDirPath(args[0], id) + "'";
    }
    if (rc == Result::CONF_UNREADABLE) {
        KessVaro::MUConf conf;
        std::string problem;
        const std::wstring folder = Convert::toWString(args[0]);
        switch (KessVaro::MUConfSerializer::readFile(conf, folder, false, problem)) {
        case KessVaro::MUConfSerializer::ERead_MISSING:
            return "no MainUnit configuration file '" + KessVaro::MUConfSerializer::filePath(folder) + "'";
        case KessVaro::MUConfSerializer::ERead_READ: break;
        default: return problem;
        }
    }
    return KessVaro::resultText(rc);
}

int runTool(const Tool& tool, int argc, char** argv) {
    const Args args(argv + 2, argv + argc);
    if (args.size() < tool.minArgs || args.size() > tool.maxArgs) {
        // Like a wrong option: nothing has been run.
        const std::string program = programName(argv);
        std::cerr << program << ": " << tool.name << " takes " << (*tool.usage ? tool.usage : "no arguments") << "\n"
                  << "usage: " << program << " " << tool.name << (*tool.usage ? " " : "") << tool.usage << std::endl;
        return 2;
    }
    const std::int32_t rc = tool.run(args);
    if (rc != 0) {
        // After the tool's own line with the code: why, the code's name, and what each argument was.
        const std::vector<std::string> names = argumentNames(tool, args.size());
        std::cerr << tool.name << " failed: " << failureCause(tool, args, names, rc) << " ("
                  << KessVaro::resultName(rc) << ')';
        for (std::size_t i = 0; i < args.size(); ++i)
            std::cerr << (i == 0 ? "; " : ", ") << names[i] << " '" << args[i] << "'";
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
        // A configuration the program cannot start on was named in the library's own line.
        if (std::strcmp(step, "configure") != 0)
            KessVaroHost::printFailureLine(std::cerr, mainUnit, step, rc, Convert::toAString(cfgFolder));
        mainUnit.deinit();
        // A value of "mu.ini" set wrong is the caller's, as a wrong argument is.
        return rc == KessVaro::Result::CONF_VALUE_REFUSED ? 2 : 1;
    }
    KessVaroHost::printReadyLine(std::cout, mainUnit);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    rc = mainUnit.deinit();
    if (rc != 0) {
        KessVaroHost::printFailureLine(std::cerr, mainUnit, "deinit", rc, Convert::toAString(cfgFolder));
        return 1;
    }
    KessVaroHost::printStopLine(std::cout, signal);
    return 0;
}
