/*
 * Holds the one table of MainUnit command-line options and the lookups on it by exact name. Each
 * entry carries either a switch action or a value action. A switch sets a single MUConf flag or
 * mode. A value option hands the following argument, still wide, to an MUConf setter. The table is
 * built once on first use and lives until program exit, so a pointer to a found entry can be kept.
 */
#include "mainunit/MUCommandLine.h"

#include <algorithm>

#include "KessTypes/Convert.h"
#include "KessVaro/MUConf.h"

namespace KessVaro {

namespace {

// A text that is not an identifier gives the empty one.
KessTypes::Binary16 parsedId(const std::wstring& value) {
    // The result of parse is ignored; for -sysid an empty identifier is later replaced by
    // completeMUConf with a generated SystemID.
    KessTypes::Binary16 id;
    KessTypes::Binary16::parse(KessTypes::Convert::toAString(value), id);
    return id;
}

}  // namespace

const std::vector<MUCommandLineOption>& muCommandLineOptions() {
    // A function-local static is initialised once, and that initialisation is thread-safe. Entries
    // with a value have a null onSwitch, and switches have a null onValue; MUConf::set calls
    // onSwitch when it is set and onValue otherwise.
    static const std::vector<MUCommandLineOption> options = {
        {"-cfg", "<folder>", "folder of \"mu.ini\"", nullptr,
         [](MUConf& c, const std::wstring& v) { c.setCfgPath(v.c_str()); }},
        {"-dp", "<folder>", "data folder, holding the folders \"System_<SystemID>\"", nullptr,
         [](MUConf& c, const std::wstring& v) { c.setDataPath(v); }},
        {"-rp", "<folder>", "resources folder, holding \"metadata/metadata.osd\"", nullptr,
         [](MUConf& c, const std::wstring& v) { c.setResourcesPath(v); }},
        {"-sysid", "<SystemID>", "the system to run", nullptr,
         [](MUConf& c, const std::wstring& v) { c.setSystemID(parsedId(v)); }},
        {"--GroupID", "<GroupID>", "the group the MainUnit belongs to", nullptr,
         [](MUConf& c, const std::wstring& v) {
             // Parsed in place: a text that is not an identifier keeps the group.
             KessTypes::Binary16::parse(KessTypes::Convert::toAString(v), c.ExternalCommunication.GroupID);
         }},
        {"--MultipleSystems", nullptr, "one MainUnit for each system a service logs on to",
         [](MUConf& c) { c.MultipleSystems = true; }, nullptr},
        {"--EnableHistory", nullptr, "record the history of object changes",
         [](MUConf& c) { c.History.HistEnabled = true; }, nullptr},
        {"--DisableWebServer", nullptr, "no status web server", [](MUConf& c) { c.WebServer.Enabled = false; },
         nullptr},
        {"--OnlyLocalhost", nullptr, "no communication with other MainUnits",
         [](MUConf& c) { c.ExternalCommunication.Enabled = false; }, nullptr},
        {"--debug", nullptr, "logging on at DEBUG level for this run, into the log file and on the terminal",
         [](MUConf& c) { c.setDebugLogging(); }, nullptr},
        {"--NoClassObjs", nullptr, "drop the classification objects once the class tree is built",
         [](MUConf& c) { c.setNoClassObjs(true); }, nullptr},
        {"--MetadataOnDemand", nullptr, "load a type definition only when it is first needed",
         [](MUConf& c) { c.setMetadataOnDemand(true); }, nullptr},
        {"--DoNoReadSingleton", nullptr, "do not read the singleton snapshot files",
         [](MUConf& c) { c.ReadSingleton = false; }, nullptr},
        {"--DoNotReadPatterns", nullptr, "do not read the pattern snapshot files",
         [](MUConf& c) { c.ReadPatterns = false; }, nullptr},
        {"--CacheServiceFilter", nullptr, "keep the filter objects of services that were connected before",
         [](MUConf& c) { c.CacheServiceFilter = true; }, nullptr},
        {"--MergeSyncFilter", nullptr, "merge the services' filter objects for synchronisation",
         [](MUConf& c) { c.MergeSyncFilter = true; }, nullptr},
        {"--IgnoreFilterForUnknownApps", nullptr,
         "ignore filters of remote services of applications not installed here",
         [](MUConf& c) { c.IgnoreFilterForUnknownApps = true; }, nullptr},
        {"--IgnoreEqualFilters", nullptr, "ignore filters of remote nodes equal to one already held",
         [](MUConf& c) { c.IgnoreEqualFilters = true; }, nullptr},
        {"--TreatDiffDDIVersions", nullptr, "record MainUnits of other message versions as refused",
         [](MUConf& c) { c.ExternalCommunication.TreatDiffDDIVersions = true; }, nullptr},
        {"--ScanNetwork", nullptr, "record the MainUnits of foreign systems seen on the network",
         [](MUConf& c) { c.ExternalCommunication.ScanNetwork = true; }, nullptr},
        {"--AcceptGuestNodes", nullptr, "accept guest MainUnits",
         [](MUConf& c) { c.ExternalCommunication.AcceptGuestNodes = true; }, nullptr},
        {"--ForeignSystemMsgs", nullptr, "carry messages of foreign systems",
         [](MUConf& c) { c.ExternalCommunication.ForeignSystemMsgs = true; }, nullptr},
        {"--IgnoreGroupMembers", nullptr, "ignore the other members of the group",
         [](MUConf& c) { c.ExternalCommunication.IgnoreGroupMembers = true; }, nullptr},
        {"--ConnectAsGuest", nullptr, "join as a guest, opening no links on heartbeats",
         [](MUConf& c) { c.ExternalCommunication.ConnectAsGuest = true; }, nullptr},
        {"--GroupNode", nullptr, "run as a group node",
         [](MUConf& c) { c.ExternalCommunication.NodeType = ENodeType_GROUPNODE; }, nullptr},
        {"--SystemNode", nullptr, "run as a system node",
         [](MUConf& c) { c.ExternalCommunication.NodeType = ENodeType_SYSTEMNODE; }, nullptr},
    };
    // MUConf::set applies options in argument order, so a later --GroupNode or --SystemNode
    // overrides an earlier one, and a repeated value option keeps its last value.
    return options;
}

const MUCommandLineOption* findMUCommandLineOption(const std::string& arg) {
    const auto& options = muCommandLineOptions();
    // The search is linear and compares exactly, case included, against the C-string name; for
    // example "-CFG" or "-cfg=x" matches nothing.
    const auto found =
        std::find_if(options.begin(), options.end(), [&](const MUCommandLineOption& o) { return arg == o.name; });
    // Returns an address inside the static table, not a copy.
    return found == options.end() ? nullptr : &*found;
}

const MUCommandLineOption* findMUCommandLineOption(const std::wstring& arg) {
    // The names are ASCII: a wider character matches none.
    if (std::any_of(arg.begin(), arg.end(), [](wchar_t ch) { return ch < 0 || ch > 0x7F; })) return nullptr;
    // The element-wise narrowing is exact here because every character is now within 0 to 0x7F.
    return findMUCommandLineOption(std::string(arg.begin(), arg.end()));
}

}  // namespace KessVaro
