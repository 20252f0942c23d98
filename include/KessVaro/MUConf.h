#pragma once
// Configuration record of one MainUnit: identity, folders, feature switches and the settings of
// its web server, logging, communication, history and backup.

#include <cstdint>
#include <string>

#include "KessTools/LoggingConf.h"
#include "KessTools/WebServerConf.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/BackupConf.h"
#include "KessVaro/ExtCommunicationConf.h"
#include "KessVaro/HistoryConf.h"
#include "KessVaro/IntCommunicationConf.h"

namespace KessVaro {

class MUConf {
public:
    // Automatic defragmentation: fragmentation limit in percent, check period and the span after
    // DefragTime within which it may start, both in ms.
    static constexpr std::uint8_t ms_byAutoFragLimit = 25;
    static constexpr std::int32_t ms_nAutoDefragPeriod = 300000;
    static constexpr std::uint32_t ms_unAutoDefragSpan = 600000;

    MUConf() { setDefault(); }

    // Everything but Date back to its default.
    void setDefault();
    // Preset of the restricted run-time variant; backup settings, folders, identifiers and Name stay.
    void setRestricted();

    const std::wstring& getCfgPath() const { return m_CfgPath; }
    void setCfgPath(const wchar_t* path);
    void setCfgPath(const char* path);

    const std::wstring& getResourcesPath() const { return m_ResourcesPath; }
    std::string getResourcesPathA() const;
    void setResourcesPath(const wchar_t* path);
    void setResourcesPath(const std::wstring& path);
    void setResourcesPath(const char* path);
    void setResourcesPath(const std::string& path);

    const std::wstring& getDataPath() const { return m_DataPath; }
    std::string getDataPathA() const;
    void setDataPath(const wchar_t* path);
    void setDataPath(const std::wstring& path);
    void setDataPath(const char* path);
    void setDataPath(const std::string& path);

    KessTypes::Binary16 getSystemID() const { return m_SystemID; }
    void setSystemID(const KessTypes::Binary16& id) { m_SystemID = id; }

    bool getNoClassObjs() const { return m_bNoClassObjs; }
    void setNoClassObjs(bool value) { m_bNoClassObjs = value; }
    bool getMetadataOnDemand() const { return m_bMetadataOnDemand; }
    void setMetadataOnDemand(bool value) { m_bMetadataOnDemand = value; }

    // UTC time of day at which automatic defragmentation may run.
    void getDefragTime(std::uint16_t& hour, std::uint16_t& minute) const;
    // "hh:mm", each at least two digits.
    std::string getDefragTime() const;
    // "%u:%u"; missing numbers are 0, an hour above 23 or a minute above 59 becomes 0.
    void setDefragTime(const std::wstring& text);

    // "--debug": Logging on for this run at DEBUG level on every channel it writes, the file among
    // them. "mu.ini" keeps the switch, the channels and the levels it had before (getSavedLogging),
    // so that a run for a look inside does not leave the MainUnit logging at DEBUG for good.
    void setDebugLogging();
    bool isDebugLogging() const { return m_bDebugLogging; }
    // Logging as "mu.ini" gets it: with "--debug" the switch, channels and levels from before it.
    KessTools::LoggingConf getSavedLogging() const;

    // Applies a host command line; argv[0] is the program and is not read.
    void set(int argc, const char* const* argv);
    void set(int argc, const wchar_t* const* argv);

    KessTypes::Binary16 MainUnitID;
    std::wstring Name;
    std::wstring Version;
    std::wstring Date;
    bool ReadSingleton;
    bool ReadPatterns;
    bool CacheServiceFilter;
    bool MultipleSystems;
    bool MergeSyncFilter;
    bool CleanupInvalidObjs;
    bool CleanupUnusedObjs;
    bool IgnoreFilterForUnknownApps;
    bool IgnoreEqualFilters;
    bool AutoDefragEnabled;
    KessTools::WebServer::WebServerConf WebServer;
    KessTools::LoggingConf Logging;
    IntCommunicationConf InternalCommunication;
    ExtCommunicationConf ExternalCommunication;
    HistoryConf History;
    BackupConf Backup;

private:
    std::wstring m_CfgPath;
    std::wstring m_ResourcesPath;
    std::wstring m_DataPath;
    KessTypes::Binary16 m_SystemID;
    bool m_bNoClassObjs;
    bool m_bMetadataOnDemand;
    std::uint32_t m_unDefragHour;
    std::uint32_t m_unDefragMinute;
    bool m_bDebugLogging;
    KessTools::LoggingConf m_LoggingBeforeDebug;
};

}  // namespace KessVaro
