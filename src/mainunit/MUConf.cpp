/*
 * Implements MUConf's defaults, the restricted preset, the path and defragmentation-time
 * accessors, temporary debug logging and the application of command-line arguments. Debug logging
 * keeps a copy of the logging settings from before it was switched on, so that getSavedLogging can
 * give those instead of the debug ones. Narrow arguments are widened and passed to the wide set,
 * which looks each one up in the shared option table.
 */
#include "KessVaro/MUConf.h"

#include <cstdio>
#include <cwchar>
#include <vector>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "mainunit/MUCommandLine.h"

namespace KessVaro {

void MUConf::setDefault() {
    m_CfgPath.clear();
    m_ResourcesPath.clear();
    m_DataPath.clear();
    Name.clear();
    Version.clear();
    MainUnitID = KessTypes::Binary16::EMPTY;
    m_SystemID = KessTypes::Binary16::EMPTY;
    ReadSingleton = true;
    ReadPatterns = true;
    CacheServiceFilter = false;
    MultipleSystems = false;
    MergeSyncFilter = false;
    CleanupInvalidObjs = true;
    CleanupUnusedObjs = false;
    IgnoreFilterForUnknownApps = false;
    IgnoreEqualFilters = true;
    AutoDefragEnabled = false;
    m_bNoClassObjs = true;
    m_bMetadataOnDemand = true;
    m_unDefragHour = 0;
    m_unDefragMinute = 0;
    m_bDebugLogging = false;
    // The saved pre-debug logging is reset along with the debug flag, so a later setDebugLogging
    // saves fresh settings.
    m_LoggingBeforeDebug.setDefault();
    InternalCommunication.setDefault();
    ExternalCommunication.setDefault();
    WebServer.setDefault();
    History.setDefault();
    Logging.setDefault();
    Backup.setDefault();
}

// Unlike setDefault, this leaves alone the paths, identifiers, name and the settings of the
// communication, web, history and logging groups that are not named below.
void MUConf::setRestricted() {
    ReadSingleton = true;
    ReadPatterns = true;
    CacheServiceFilter = false;
    MultipleSystems = false;
    MergeSyncFilter = false;
    CleanupInvalidObjs = true;
    CleanupUnusedObjs = false;
    IgnoreFilterForUnknownApps = true;
    IgnoreEqualFilters = true;
    AutoDefragEnabled = false;
    m_unDefragHour = 0;
    m_unDefragMinute = 0;
    m_bNoClassObjs = true;
    m_bMetadataOnDemand = true;
    ExternalCommunication.Enabled = false;
    WebServer.Enabled = true;
    // The preset's port, on loopback only: the site has no log-on.
    WebServer.Listen = L"127.0.0.1:49000";
    History.HistEnabled = false;
    History.HistBackupEnabled = false;
    Logging.Enabled = true;
    Logging.LogOutChannels = 2;
    Logging.FileSwapSize = 10240;
}

void MUConf::setCfgPath(const wchar_t* path) { m_CfgPath = path; }
void MUConf::setCfgPath(const char* path) { m_CfgPath = KessTypes::Convert::toWString(path); }

std::string MUConf::getResourcesPathA() const { return KessTypes::Convert::toAString(m_ResourcesPath); }
void MUConf::setResourcesPath(const wchar_t* path) { m_ResourcesPath = path; }
void MUConf::setResourcesPath(const std::wstring& path) { m_ResourcesPath = path; }
void MUConf::setResourcesPath(const char* path) { m_ResourcesPath = KessTypes::Convert::toWString(path); }
void MUConf::setResourcesPath(const std::string& path) { m_ResourcesPath = KessTypes::Convert::toWString(path); }

std::string MUConf::getDataPathA() const { return KessTypes::Convert::toAString(m_DataPath); }
void MUConf::setDataPath(const wchar_t* path) { m_DataPath = path; }
void MUConf::setDataPath(const std::wstring& path) { m_DataPath = path; }
void MUConf::setDataPath(const char* path) { m_DataPath = KessTypes::Convert::toWString(path); }
void MUConf::setDataPath(const std::string& path) { m_DataPath = KessTypes::Convert::toWString(path); }

void MUConf::getDefragTime(std::uint16_t& hour, std::uint16_t& minute) const {
    hour = static_cast<std::uint16_t>(m_unDefragHour);
    minute = static_cast<std::uint16_t>(m_unDefragMinute);
}

std::string MUConf::getDefragTime() const {
    char text[32];
    // For example, hour 7 and minute 5 give "07:05".
    std::snprintf(text, sizeof text, "%02u:%02u", m_unDefragHour, m_unDefragMinute);
    return text;
}

void MUConf::setDefragTime(const std::wstring& text) {
    unsigned hour = 0, minute = 0;
    // The match count is not checked: a missing or unreadable part leaves its value at 0, so "6"
    // gives 06:00 and "x" gives 00:00.
    std::swscanf(text.c_str(), L"%u:%u", &hour, &minute);
    // Each part falls back to 0 on its own when out of range, so "25:30" gives 00:30 and "8:75"
    // gives 08:00.
    m_unDefragHour = hour > 23 ? 0 : hour;
    m_unDefragMinute = minute > 59 ? 0 : minute;
}

void MUConf::setDebugLogging() {
    // Only the first call saves the settings; a second call would otherwise overwrite them with
    // the debug ones.
    if (!m_bDebugLogging) m_LoggingBeforeDebug = Logging;
    m_bDebugLogging = true;
    Logging.Enabled = true;
    Logging.LogOutChannels |= KessTools::ELogChannel_FILE;
    Logging.Level = Logging.LevelFile = Logging.LevelConsole = Logging.LevelWinDebugger = Logging.LevelSyslog =
        KessTools::ELogLevel_DEBUG;
}

KessTools::LoggingConf MUConf::getSavedLogging() const {
    KessTools::LoggingConf saved = Logging;
    // Without debug logging the live settings come back as they are. With it, the enabled flag,
    // channels and levels come from before the switch, while the other logging settings stay as
    // currently set.
    if (!m_bDebugLogging) return saved;
    const KessTools::LoggingConf& before = m_LoggingBeforeDebug;
    saved.Enabled = before.Enabled;
    saved.LogOutChannels = before.LogOutChannels;
    saved.Level = before.Level;
    saved.LevelFile = before.LevelFile;
    saved.LevelConsole = before.LevelConsole;
    saved.LevelWinDebugger = before.LevelWinDebugger;
    saved.LevelSyslog = before.LevelSyslog;
    return saved;
}

void MUConf::set(int argc, const char* const* argv) {
    if (argc < 2 || argv == nullptr) return;
    std::vector<std::wstring> wide;
    std::vector<const wchar_t*> pointers;
    wide.reserve(static_cast<std::size_t>(argc));
    // A null argument becomes an empty string, which matches no option, and the indices stay
    // aligned with argv.
    for (int i = 0; i < argc; ++i) wide.push_back(argv[i] ? KessTypes::Convert::toWString(argv[i]) : std::wstring());
    // Filled in a second loop after wide is complete, so no growth of wide can move the strings
    // these pointers refer to.
    for (const std::wstring& arg : wide) pointers.push_back(arg.c_str());
    set(argc, pointers.data());
}

void MUConf::set(int argc, const wchar_t* const* argv) {
    if (argc < 2 || argv == nullptr) return;
    // Starts at 1 so that argv[0], the program name, is never taken for an option.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const MUCommandLineOption* option = findMUCommandLineOption(std::wstring(argv[i]));
        if (option == nullptr) continue;
        if (option->onSwitch) {
            option->onSwitch(*this);
        } else if (i + 1 < argc && argv[i + 1] != nullptr) {
            // The value is examined as an option of its own in the next pass.
            option->onValue(*this, argv[i + 1]);
        }
    }
}

}  // namespace KessVaro
