#include "mainunit/MUConfSerializer.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

#include "KessTools/File.h"
#include "KessTools/IniReader.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "platform/tools/SystemError.h"

namespace KessVaro {

namespace {

namespace fs = std::filesystem;
using KessTypes::Binary16;

const char* const kSectionNames[] = {"MU-General", "InternalCommunication", "ExternalCommunication", "WebServer",
                                     "History",    "Logging",               "Backup"};

const char* const kGeneralComment[] = {
    "# General settings for KessVaro MainUnit",
    "# Name:          human readable name of MainUnit (default: KessVaro MainUnit)",
    "# MainUnitID:    MainUnit identifier, if not set in this configuration file then MainUnit will generate a new one",
    "# SystemID:      If no System identifier is specified then a new one will be generated",
    "# SystemName:    human readable name of system (default: KessVaro System)",
    "# ResourcePath:  path of resource files for MainUnit, by default set to current process directory. Metadata files (metadata.osd, zim.osd)",
    "#                must be located in a sub folder called 'metadata'(default: current process folder)",
    "# DataPath:      path of snapshot files for MainUnit. Default value is different for Windows and Linux",
    "#                Windows: The file system directory containing application data for all users. A typical path is",
    "#                C:\\Documents and Settings\\All Users\\Application Data\\KessVaro.",
    "#                Linux: The directory '/var/local/KessVaro' is used by default.",
    "# ReadSingleton: Enables reading singleton snapshot files (default: enabled).",
    "# ReadPatterns:  Enables reading pattern snapshot files (default: enabled).",
    "# CacheServiceFilter:   Enables caching of Filter Objects of previously connected Services (default: disabled).",
    "# MultipleSystems:      Enables support of processing multiple different Systems (default: disabled).",
    "# MergeSyncFilter:      If enabled Filter Objects of Services will be merged for Object Synchronisation (default: disabled).",
    "# CleanupInvalidObjs:   Invalid objects, that were in the past days not changed, will be final removed from this node.",
    "# CleanupUnusedObjs:    Member objects of the Cleanup-Scope, that were in the past days not changed and currently",
    "#                       not subscribe by a local service, will be final removed from this node.",
    "# IgnoreFilterForUnknownApps:  If enabled then received Filter Objects of remote Services will be ignored if filter condition",
    "#                              references Context of Application not installed on this node (default: disabled).",
    "# IgnoreEqualFilters:   If enabled then received Filter Objects of remote nodes will be ignored if an equal filter of it allready exists.",
    "# AutoDefragEnabled:    Enables or disables automatic defragmentation of public snapshot (default: disabled).",
    "# DefragTime:           Time of day automatic defragmentation of public snapshot will be executed if necessary. If automatic",
    "#                       defragmentation is enabled then it will only start at this time (+ 30 minutes) a defragmentation of public",
    "#                       snapshot. Format of day time must be hh:mm and is based on UTC.",
    "# NoClassObjs:          All Classification Objects will be removed from working memory after generating classification tree if it's true.",
    "# MetadataOnDemand:     Reads only the Object type definitions if it's required during runtime.",
};
const char* const kInternalComment[] = {
    "# Settings for internal DDI communication of MainUnit, is always bound to localhost",
    "# Port:                  TCP/IP port accepting connections from local Services (default: 49148)",
    "# MsgQueueSize:          maximum number of received messages in queue (default: 2000)",
    "# ReqTimeout:            timeout for requests sent to local Services (default: 10000 milliseconds)",
    "# HeartbeatInterval:     interval for sending heartbeats to local Services (default: 3000 milliseconds)",
    "# HeartbeatConsumerTime: maximum time ellapsed between two received heartbeats (default: 9500 milliseconds",
    "#                        If no heartbeat of lcoal Service is received within this time span then it will be disconnected.",
};
const char* const kExternalComment[] = {
    "# Settings for external DDI communication of MainUnit",
    "# Enabled:               enables the external communication of MainUnit(default: enabled)",
    "# Listen:                IP address and port for TCP/IP communication with remote MainUnits (default: 0.0.0.0:49150)",
    "#                        Localhost (127.0.0.1) is not supported. It is also possible to use a hostname (e.g. mymachine:49150).",
    "# MsgQueueSize:          maximum number of received messages in queue (default: 2000)",
    "# ReqTimeout:            timeout for requests sent to remote MainUnits (default: 10000 milliseconds)",
    "# DetectionMode:         type of detection between MainUnits in a network (default: UDPBroadcast)",
    "#                        Currently only type UDPBroadcast is supported.",
    "# HeartbeatInterval:     interval for sending heartbeats to remote MainUnits (default: 3000 milliseconds)",
    "# HeartbeatConsumerTime: maximum time ellapsed between two received heartbeats (default: 9500 milliseconds",
    "#                        If no heartbeat of remote MainUnit is received within this time span then it will be disconnected.",
    "# ScanNetwork:           If enabled MainUnit scans for other (foreign) Systems in the network (default: disabled).",
    "# TreatDiffDDIVersions:  Treating DDI messages of different DDI versions if this options is set. Only heartbeats are processed in this case (default: disabled).",
    "# AcceptGuestNodes:      If this option is enabled MainUnit will accept guest connections of other MainUnits that may be not part of the System (default: disabled).",
    "# ForeignSystemMsgs:     Process messages received from a MainUnit of a foreign System (default: disabled)",
    "# GroupID:               Group identifier of node/MainUnit. If not specified a new one will be generated",
    "# IgnoreGroupMembers:    If set to true then do not connect to our own group members. Only connect to System node of group (default: false).",
    "# ConnectAsGuest:        If set to true then connect as guest to a System (default: false).",
    "# NodeType:              Node acts as GroupNode or SystemNode (default: SystemNode)",
};
const char* const kWebServerComment[] = {
    "# Settings of MainUnit Web Server",
    "# Enabled: enables the Web Server (default: enabled)",
    "# Listen:  IP address and port for Web Server (default: 127.0.0.1:49147",
};
const char* const kHistoryComment[] = {
    "# Settings for generating historical data.",
    "# Enabled:                 enables generation of historical data (default: disabled)",
    "# HistoryPath:             path for snaphot files containing historical data (default: depends on DataPath and is system dependent)",
    "# RelativeSize:            reserved size for historical data in percentage based on total memory available on device",
    "# AbsTime:                 absolute time for time based swapping (if SwapType is set to SIZE)",
    "# SwapTime:                period for time based swapping in seconds (if SwapType is set to TIME)",
    "# DirCount:                number of history directories for swapping (default: 14)",
    "# SwapSize:                size of history file in KiB (if SwapType is set to SIZE), default is 1024",
    "# HistBackupEnabled:       enables or disables history backup (default: disabled)",
    "# HistBackupPath:          directory for history backup files",
    "# HistBackupRelativeSize:  reserved size for historical data within backup folder in percentage based on total memory available on device",
    "# Filter:                  Adding dataset, which will be historicized.",
};
const char* const kLoggingComment[] = {
    "# Settings for logging system of MainUnit. By default no logging is activated.",
    "# Enabled:         enables logging if set to true (default: disabled).",
    "# LogOutChannels:  defines the output channels for logging. Can be set to one of the following",
    "#                  console(1): writing log entries to standard out (console)",
    "#                  file(2): writing log entries to text file",
    "#                  WinDebugger(4): writing log entries to Windows debugger if available",
    "#                  syslog(8): writing log entries to linux syslog",
    "# Level:           overall level for logging, affects all output channels (default: KessTools::ERROR_LOG).",
    "#                  (10 for DEBUG, 20 for INFO, 30 for WARN, 40 for ERROR, 50 for FATAL)",
    "# LevelFile:         log level for output channel 'file' (default: KessTools::ERROR_LOG)",
    "# LevelConsole:      log level for output channel 'console' (default: KessTools::ERROR_LOG)",
    "# LevelWinDebugger:  log level for output channel 'WinDebuger' (default: KessTools::ERROR_LOG)",
    "# LevelSyslog:       log level for output channel 'syslog' (default: KessTools::ERROR_LOG)",
    "# Settings for output channel 'file'",
    "# FilePath:      directory for log files",
    "# FileCount:     number of log files for swapping (default: 2)",
    "# FileSwapType:  swapping by file size or time (default: SIZE)",
    "#                (0 for time based, 1 for based on file size)",
    "# FileSwapTime:  swapping time for log files in seconds, if swap type is set to TIME",
    "# FileSize:      file size for swapping in KiB, if swap type is set to SIZE (default:1024)",
};
const char* const kBackupComment[] = {
    "# Settings for generating backups.",
    "# Enabled:   enables creating backups(default: disabled)",
    "# Data:      A numeric value that specifies the preferred data for backup (default: 3).",
    "#            1 --> current snapshots",
    "#            2 --> history snapshots",
    "#            3 --> current and history snapshots",
    "# AbsTime:   absolute time for time based swapping",
    "# Period:    Period in seconds to trigger backup mechanism.",
    "# Count:     number of backups for swapping (default: 7)",
    "# Path:      destination path of the backup",
    "# Node:      destination node of the backup",
};

template <std::size_t N>
void writeComment(std::ostream& os, const char* const (&lines)[N]) {
    for (const char* line : lines) os << line << '\n';
}

const char* boolText(bool value) { return value ? "true" : "false"; }

void readText(std::wstring& member, const std::string& value) { member = KessTypes::Convert::toWString(value); }

// "hh:mm" (or "h", the minute 0) of a day.
bool isTimeOfDay(const std::string& value) {
    const std::size_t colon = value.find(':');
    const std::string hourText = value.substr(0, colon);
    const std::string minuteText = colon == std::string::npos ? "0" : value.substr(colon + 1);
    unsigned hour = 0, minute = 0;
    return hourText.size() <= 2 && minuteText.size() <= 2 && SettingValues::parseWhole(hourText, hour) &&
           SettingValues::parseWhole(minuteText, minute) && hour <= 23 && minute <= 59;
}

// A file this serializer wrote is complete when it reaches the last key of its last section.
bool isCompleteFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    bool inLastSection = false, lastKeySeen = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inLastSection = line == "[Backup]";
            lastKeySeen = false;
        } else if (inLastSection && line.rfind("Node=", 0) == 0) {
            lastKeySeen = true;
        }
    }
    return lastKeySeen;
}

fs::path iniPath(const std::wstring& cfgDir) { return fs::path(KessTypes::Convert::toAString(cfgDir)) / "mu.ini"; }

fs::path withSuffix(const fs::path& path, const char* suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

// What stands at the path without following a link: nullptr for a regular file or nothing
// (`exists` tells which), else what it is.
const char* kindOf(const fs::path& path, bool& exists) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    exists = !ec && status.type() != fs::file_type::not_found;
    if (!exists || status.type() == fs::file_type::regular) return nullptr;
    switch (status.type()) {
    case fs::file_type::symlink: return "a symbolic link";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::directory: return "a folder";
    case fs::file_type::socket: return "a socket";
    default: return "no regular file";
    }
}

bool isRegularFile(const fs::path& path) {
    bool exists = false;
    return kindOf(path, exists) == nullptr && exists;
}

}  // namespace

void MUConfSerializer::normaliseBool(std::string& value) {
    if (value == "1") value = "true";
    else if (value == "0") value = "false";
}

bool MUConfSerializer::loadFile(MUConf& conf, const std::string& cfgDir, bool recover) {
    return loadFile(conf, KessTypes::Convert::toWString(cfgDir), recover);
}

std::string MUConfSerializer::filePath(const std::wstring& cfgDir) { return iniPath(cfgDir).string(); }

bool MUConfSerializer::loadFile(MUConf& conf, const std::wstring& cfgDir, bool recover) {
    std::string problem;
    return readFile(conf, cfgDir, recover, problem) == ERead_READ;
}

MUConfSerializer::ERead MUConfSerializer::readFile(MUConf& conf, const std::wstring& cfgDir, bool recover,
                                                   std::string& problem, std::vector<std::string>* unknownKeys) {
    const fs::path path = iniPath(cfgDir);
    const fs::path backup = withSuffix(path, ".bak");
    std::error_code ec;
    bool exists = false;
    const char* kind = kindOf(path, exists);
    if (recover && isRegularFile(backup) && kind == nullptr) {
        // Both present: a save was interrupted. The file is kept unless it was cut off and the
        // copy is complete; then the copy takes its place. What is no regular file is left alone.
        if (exists && (isCompleteFile(path) || !isCompleteFile(backup)))
            fs::remove(backup, ec);
        else
            fs::rename(backup, path, ec);
        kind = kindOf(path, exists);
    }
    if (!exists) return ERead_MISSING;
    if (kind != nullptr) {
        problem = "'" + path.string() + "' is " + kind + ", not a regular file";
        return ERead_REFUSED;
    }

    KessTools::IniReader reader;
    if (!reader.open(path.string())) {
        // Why: the system's reason where it refuses the file, else its size.
        errno = 0;
        std::ifstream probe(path, std::ios::binary);
        const int error = probe ? 0 : errno;
        problem = "'" + path.string() + "' cannot be read, " +
                  (error != 0 ? KessTools::Detail::systemErrorText(error)
                              : std::string("it is too large for a configuration file"));
        return ERead_REFUSED;
    }
    MUConfSerializer serializer;
    serializer.setConf(&conf);
    if (!reader.parse(serializer)) {
        problem = "'" + path.string() + "' cannot be parsed";
        return ERead_REFUSED;
    }
    std::vector<std::string> unknown = serializer.m_Values.unknownKeys(path.string());
    if (unknownKeys)
        *unknownKeys = std::move(unknown);
    else
        logUnknownKeys(unknown);
    if (serializer.m_Values.refused()) {
        problem = serializer.m_Values.refusal(path.string());
        return ERead_BAD_VALUE;
    }
    return ERead_READ;
}

void MUConfSerializer::logUnknownKeys(const std::vector<std::string>& unknownKeys) {
    SettingValues::logUnknownKeys(KVA_LOC("MUConfSerializer"), "MainUnit", unknownKeys);
}

namespace {

bool saveFailed(const fs::path& path, const std::string& why) {
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("MUConfSerializer"),
            "saving MainUnit configuration file '" << path.string() << "' failed, " << why);
    return false;
}

}  // namespace

bool MUConfSerializer::saveFile(const MUConf& conf, const std::wstring& cfgDir, bool keepBackup) {
    const fs::path path = iniPath(cfgDir);
    const fs::path backup = withSuffix(path, ".bak");
    const fs::path temp = withSuffix(path, ".tmp");
    std::error_code ec;

    // A link, FIFO or device put in the file's place is not replaced by a file of this MainUnit.
    bool exists = false;
    if (const char* kind = kindOf(path, exists))
        return saveFailed(path, std::string("it is ") + kind + ", not a regular file");
    if (const char* kind = kindOf(backup, exists))
        return saveFailed(path, "its copy '" + backup.string() + "' is " + kind + ", not a regular file");
    if (keepBackup && isRegularFile(path)) {
        if (!fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ec))
            return saveFailed(path, "copying it to '" + backup.string() + "' failed, " + ec.message());
    }

    // The new text goes to a temporary file that replaces "mu.ini" in one rename, so a failed or
    // interrupted write never leaves a partial "mu.ini" behind.
    {
        errno = 0;
        std::ofstream out(temp, std::ios::out | std::ios::trunc);
        if (!out)
            return saveFailed(path, "creating '" + temp.string() + "' failed, " +
                                        KessTools::Detail::systemErrorText(errno));
        writeIni(conf, out);
        out.flush();
        const int writeError = out.good() ? 0 : errno;
        out.close();
        if (writeError != 0 || out.fail()) {
            const int error = writeError != 0 ? writeError : errno;
            fs::remove(temp, ec);
            return saveFailed(path, "writing '" + temp.string() + "' failed, " +
                                        KessTools::Detail::systemErrorText(error));
        }
    }
    // Synced before and after the rename: a power loss leaves the old or the whole new file. A
    // file the disk did not take whole does not replace the old one.
    if (!KessTools::File::syncData(temp.string())) {
        const int error = errno;
        fs::remove(temp, ec);
        return saveFailed(path, "writing '" + temp.string() + "' to the disk failed, " +
                                    KessTools::Detail::systemErrorText(error));
    }
    if (!KessTools::File::rename(temp.string(), path.string())) {
        const int error = errno;
        std::error_code ignored;
        fs::remove(temp, ignored);
        return saveFailed(path, "renaming '" + temp.string() + "' over it failed, " +
                                    KessTools::Detail::systemErrorText(error));
    }
    if (keepBackup) fs::remove(backup, ec);
    return true;
}

void MUConfSerializer::writeIni(const MUConf& conf, std::ostream& os) {
    writeHeader(conf, os);
    writeSections(conf, os);
}

void MUConfSerializer::writeHeader(const MUConf& conf, std::ostream& os) {
    os << "# KessVaro MainUnit generated configuration file.\n# DO NOT EDIT\n" << '\n';
    os << "# Version: " << KessTypes::Convert::toAString(conf.Version) << '\n';
    os << "# Date: " << KessTools::KMTime::toString(KessTools::KMTime::getCurrentTime()) << '\n';
}

namespace {

void writeGeneralSection(const MUConf& conf, std::ostream& os) {
    writeComment(os, kGeneralComment);
    os << '[' << kSectionNames[MUConfSerializer::ESection_GENERAL] << "]\n";
    os << "Name=" << KessTypes::Convert::toAString(conf.Name) << '\n';
    os << "MainUnitID=" << conf.MainUnitID.toString() << '\n';
    os << "SystemID=" << conf.getSystemID().toString() << '\n';
    os << "ResourcesPath=" << KessTypes::Convert::toAString(conf.getResourcesPath()) << '\n';
    os << "DataPath=" << KessTypes::Convert::toAString(conf.getDataPath()) << '\n';
    os << "ReadSingleton=" << boolText(conf.ReadSingleton) << '\n';
    os << "ReadPatterns=" << boolText(conf.ReadPatterns) << '\n';
    os << "CacheServiceFilter=" << boolText(conf.CacheServiceFilter) << '\n';
    os << "MultipleSystems=" << boolText(conf.MultipleSystems) << '\n';
    os << "MergeSyncFilter=" << boolText(conf.MergeSyncFilter) << '\n';
    os << "CleanupInvalidObjs=" << boolText(conf.CleanupInvalidObjs) << '\n';
    os << "CleanupUnusedObjs=" << boolText(conf.CleanupUnusedObjs) << '\n';
    os << "IgnoreFilterForUnknownApps=" << boolText(conf.IgnoreFilterForUnknownApps) << '\n';
    os << "IgnoreEqualFilters=" << boolText(conf.IgnoreEqualFilters) << '\n';
    os << "AutoDefragEnabled=" << boolText(conf.AutoDefragEnabled) << '\n';
    os << "DefragTime=" << conf.getDefragTime() << '\n';
    os << "NoClassObjs=" << boolText(conf.getNoClassObjs()) << '\n';
    os << "MetadataOnDemand=" << boolText(conf.getMetadataOnDemand()) << '\n';
    os << '\n';
}

void writeInternalSection(const MUConf& conf, std::ostream& os) {
    const IntCommunicationConf& ic = conf.InternalCommunication;
    writeComment(os, kInternalComment);
    os << '[' << kSectionNames[MUConfSerializer::ESection_INTERNAL] << "]\n";
    os << "Port=" << ic.Port << '\n';
    os << "MsgQueueSize=" << ic.MsgQueueSize << '\n';
    os << "ReqTimeout=" << ic.ReqTimeout << '\n';
    os << "HeartbeatInterval=" << ic.HeartbeatInterval << '\n';
    os << "HeartbeatConsumerTime=" << ic.HeartbeatConsumerTime << '\n';
    os << '\n';
}

void writeExternalSection(const MUConf& conf, std::ostream& os) {
    const ExtCommunicationConf& ec = conf.ExternalCommunication;
    writeComment(os, kExternalComment);
    os << '[' << kSectionNames[MUConfSerializer::ESection_EXTERNAL] << "]\n";
    os << "Enabled=" << boolText(ec.Enabled) << '\n';
    os << "Listen=" << KessTypes::Convert::toAString(ec.Listen) << '\n';
    os << "MsgQueueSize=" << ec.MsgQueueSize << '\n';
    os << "ReqTimeout=" << ec.ReqTimeout << '\n';
    os << "DiscoveryMode=" << unsigned(ec.DiscoveryMode) << '\n';
    os << "HeartbeatInterval=" << ec.HeartbeatInterval << '\n';
    os << "HeartbeatConsumerTime=" << ec.HeartbeatConsumerTime << '\n';
    os << "BroadcastPort=" << ec.BroadcastPort << '\n';
    os << "BroadcastIP=" << KessTypes::Convert::toAString(ec.BroadcastIP) << '\n';
    os << "ScanNetwork=" << boolText(ec.ScanNetwork) << '\n';
    os << "TreatDiffDDIVersions=" << boolText(ec.TreatDiffDDIVersions) << '\n';
    os << "AcceptGuestNodes=" << boolText(ec.AcceptGuestNodes) << '\n';
    os << "ForeignSystemMsgs=" << boolText(ec.ForeignSystemMsgs) << '\n';
    os << "GroupID=" << ec.GroupID.toString() << '\n';
    os << "IgnoreGroupMembers=" << boolText(ec.IgnoreGroupMembers) << '\n';
    os << "ConnectAsGuest=" << boolText(ec.ConnectAsGuest) << '\n';
    os << "NodeType=" << ec.NodeType << '\n';
    os << '\n';
}

void writeWebServerSection(const MUConf& conf, std::ostream& os) {
    writeComment(os, kWebServerComment);
    os << '[' << kSectionNames[MUConfSerializer::ESection_WEBSERVER] << "]\n";
    os << "Enabled=" << boolText(conf.WebServer.Enabled) << '\n';
    os << "Listen=" << KessTypes::Convert::toAString(conf.WebServer.Listen) << '\n';
    os << '\n';
}

void writeHistorySection(const MUConf& conf, std::ostream& os) {
    const HistoryConf& hist = conf.History;
    writeComment(os, kHistoryComment);
    os << '[' << kSectionNames[MUConfSerializer::ESection_HISTORY] << "]\n";
    os << "Enabled=" << boolText(hist.HistEnabled) << '\n';
    os << "HistoryPath=" << KessTypes::Convert::toAString(hist.HistPath) << '\n';
    os << "RelativeSize=" << unsigned(hist.HistRelativeSize) << '\n';
    os << "AbsTime=" << hist.HistAbsTime << '\n';
    os << "SwapTime=" << static_cast<std::uint32_t>(hist.HistSwapTime / 1000) << '\n';
    os << "DirCount=" << hist.HistDirCount << '\n';
    os << "SwapSize=" << static_cast<std::uint32_t>(hist.HistSwapSize >> 10) << '\n';
    os << "HistBackupEnabled=" << boolText(hist.HistBackupEnabled) << '\n';
    os << "HistBackupPath=" << KessTypes::Convert::toAString(hist.HistBackupPath) << '\n';
    os << "HistBackupRelativeSize=" << unsigned(hist.HistBackupRelativeSize) << '\n';
    os << "Filter=";
    if (hist.FilterIDs.getDataType() == KessTypes::EDataType_ID) {
        for (std::uint16_t i = 0; i < hist.FilterIDs.getCount(); ++i) {
            KessTypes::Binary16 id;
            hist.FilterIDs.getID(i, id);
            os << id.toString() << ';';
        }
    }
    os << '\n';
    os << '\n';
}

void writeLoggingSection(const MUConf& conf, std::ostream& os) {
    const KessTools::LoggingConf log = conf.getSavedLogging();
    writeComment(os, kLoggingComment);
    os << '[' << kSectionNames[MUConfSerializer::ESection_LOGGING] << "]\n";
    os << "Enabled=" << boolText(log.Enabled) << '\n';
    os << "LogOutChannels=" << unsigned(log.LogOutChannels) << '\n';
    os << "Level=" << unsigned(log.Level) << '\n';
    os << "LevelFile=" << unsigned(log.LevelFile) << '\n';
    os << "LevelConsole=" << unsigned(log.LevelConsole) << '\n';
    os << "LevelWinDebugger=" << unsigned(log.LevelWinDebugger) << '\n';
    os << "LevelSyslog=" << unsigned(log.LevelSyslog) << '\n';
    os << "FilePath=" << KessTypes::Convert::toAString(log.FilePath) << '\n';
    os << "FileCount=" << log.FileCount << '\n';
    os << "FileSwapType=" << unsigned(log.FileSwapType) << '\n';
    os << "FileSwapTime=" << log.FileSwapTime << '\n';
    os << "FileSwapSize=" << (log.FileSwapSize >> 10) << '\n';
    os << '\n';
}

void writeBackupSection(const MUConf& conf, std::ostream& os) {
    const BackupConf& bk = conf.Backup;
    writeComment(os, kBackupComment);
    os << '[' << kSectionNames[MUConfSerializer::ESection_BACKUP] << "]\n";
    os << "Enabled=" << boolText(bk.BackupEnabled) << '\n';
    os << "Data=" << unsigned(bk.BackupData) << '\n';
    os << "AbsTime=" << bk.BackupAbsTime << '\n';
    os << "Period=" << bk.BackupPeriod << '\n';
    os << "Count=" << unsigned(bk.BackupCount) << '\n';
    os << "Path=" << KessTypes::Convert::toAString(bk.BackupPath) << '\n';
    os << "Node=" << bk.BackupNode.toString() << '\n';
    os << '\n';
}

}  // namespace

void MUConfSerializer::writeSections(const MUConf& conf, std::ostream& os) {
    writeGeneralSection(conf, os);
    writeInternalSection(conf, os);
    writeExternalSection(conf, os);
    writeWebServerSection(conf, os);
    writeHistorySection(conf, os);
    writeLoggingSection(conf, os);
    writeBackupSection(conf, os);
}

bool MUConfSerializer::onSection(const std::string& name) {
    // The keys of a section it does not know are named as unknown under that section's name.
    m_Values.setSection(name);
    for (int i = 0; i < ESection_NONE; ++i) {
        if (name == kSectionNames[i]) {
            m_eSection = static_cast<ESection>(i);
            break;
        }
    }
    return true;
}

void MUConfSerializer::onSectionEnd() { m_eSection = ESection_NONE; }

void MUConfSerializer::onParameter(const std::string& key, const std::string& value, int) {
    if (m_pConf == nullptr) return;
    switch (m_eSection) {
    case ESection_GENERAL: readGeneral(key, value); break;
    case ESection_INTERNAL: readInternal(key, value); break;
    case ESection_EXTERNAL: readExternal(key, value); break;
    case ESection_WEBSERVER: readWebServer(key, value); break;
    case ESection_HISTORY: readHistory(key, value); break;
    case ESection_LOGGING: readLogging(key, value); break;
    case ESection_BACKUP: readBackup(key, value); break;
    case ESection_NONE: m_Values.unknownKey(key); break;
    }
}

void MUConfSerializer::onComment(const std::string& line) {
    if (m_pConf == nullptr) return;
    if (line.find("# Version: ") != std::string::npos)
        m_pConf->Version = KessTypes::Convert::toWString(line.substr(11));
    else if (line.find("# Date: ") != std::string::npos)
        m_pConf->Date = KessTypes::Convert::toWString(line.substr(8));
}

void MUConfSerializer::readGeneral(const std::string& key, const std::string& value) {
    MUConf& c = *m_pConf;
    SettingValues& v = m_Values;
    if (key == "Name") readText(c.Name, value);
    else if (key == "MainUnitID") v.readId(c.MainUnitID, key, value);
    else if (key == "SystemID") {
        // An empty value asks for a new system; a mistyped one must not make one.
        Binary16 id;
        if (v.readId(id, key, value)) c.setSystemID(id);
    } else if (key == "ResourcesPath") c.setResourcesPath(value);
    else if (key == "DataPath") c.setDataPath(value);
    else if (key == "ReadSingleton") v.readBool(c.ReadSingleton, key, value);
    else if (key == "ReadPatterns") v.readBool(c.ReadPatterns, key, value);
    else if (key == "CacheServiceFilter") v.readBool(c.CacheServiceFilter, key, value);
    else if (key == "MultipleSystems") v.readBool(c.MultipleSystems, key, value);
    else if (key == "MergeSyncFilter") v.readBool(c.MergeSyncFilter, key, value);
    else if (key == "CleanupInvalidObjs") v.readBool(c.CleanupInvalidObjs, key, value);
    else if (key == "CleanupUnusedObjs") v.readBool(c.CleanupUnusedObjs, key, value);
    else if (key == "IgnoreFilterForUnknownApps") v.readBool(c.IgnoreFilterForUnknownApps, key, value);
    else if (key == "IgnoreEqualFilters") v.readBool(c.IgnoreEqualFilters, key, value);
    else if (key == "AutoDefragEnabled") v.readBool(c.AutoDefragEnabled, key, value);
    else if (key == "DefragTime") {
        if (isTimeOfDay(value)) c.setDefragTime(KessTypes::Convert::toWString(value));
        else v.refuse(key, value, "a time of day (UTC) from 00:00 to 23:59");
    } else if (key == "NoClassObjs") {
        bool flag = c.getNoClassObjs();
        if (v.readBool(flag, key, value)) c.setNoClassObjs(flag);
    } else if (key == "MetadataOnDemand") {
        bool flag = c.getMetadataOnDemand();
        if (v.readBool(flag, key, value)) c.setMetadataOnDemand(flag);
    } else {
        v.unknownKey(key);
    }
}

void MUConfSerializer::readInternal(const std::string& key, const std::string& value) {
    IntCommunicationConf& ic = m_pConf->InternalCommunication;
    SettingValues& v = m_Values;
    if (key == "Port") v.readPort(ic.Port, key, value);
    else if (key == "MsgQueueSize") v.readNumber(ic.MsgQueueSize, key, value, 0u, MAX_MSG_QUEUE_SIZE);
    else if (key == "ReqTimeout") v.readNumber(ic.ReqTimeout, key, value);
    else if (key == "HeartbeatInterval") v.readNumber(ic.HeartbeatInterval, key, value);
    else if (key == "HeartbeatConsumerTime") v.readNumber(ic.HeartbeatConsumerTime, key, value);
    else v.unknownKey(key);
}

void MUConfSerializer::readExternal(const std::string& key, const std::string& value) {
    ExtCommunicationConf& ec = m_pConf->ExternalCommunication;
    SettingValues& v = m_Values;
    if (key == "Enabled") v.readBool(ec.Enabled, key, value);
    else if (key == "Listen") v.readListen(ec.Listen, key, value, true);
    else if (key == "MsgQueueSize") v.readNumber(ec.MsgQueueSize, key, value, 0u, MAX_MSG_QUEUE_SIZE);
    else if (key == "ReqTimeout") v.readNumber(ec.ReqTimeout, key, value);
    else if (key == "DiscoveryMode") v.readNumber(ec.DiscoveryMode, key, value);
    else if (key == "HeartbeatInterval") v.readNumber(ec.HeartbeatInterval, key, value);
    else if (key == "HeartbeatConsumerTime") v.readNumber(ec.HeartbeatConsumerTime, key, value);
    else if (key == "BroadcastPort") v.readPort(ec.BroadcastPort, key, value);
    else if (key == "BroadcastIP") v.readAddress(ec.BroadcastIP, key, value);
    else if (key == "ScanNetwork") v.readBool(ec.ScanNetwork, key, value);
    else if (key == "TreatDiffDDIVersions") v.readBool(ec.TreatDiffDDIVersions, key, value);
    else if (key == "AcceptGuestNodes") v.readBool(ec.AcceptGuestNodes, key, value);
    else if (key == "ForeignSystemMsgs") v.readBool(ec.ForeignSystemMsgs, key, value);
    else if (key == "GroupID") v.readId(ec.GroupID, key, value);
    else if (key == "IgnoreGroupMembers") v.readBool(ec.IgnoreGroupMembers, key, value);
    else if (key == "ConnectAsGuest") v.readBool(ec.ConnectAsGuest, key, value);
    else if (key == "NodeType") {
        if (value == "SystemNode" || value == "GroupNode" || value == "Undefined")
            ec.NodeType = ExtCommunicationConf::parse(value);
        else
            v.refuse(key, value, "SystemNode, GroupNode or Undefined");
    } else {
        v.unknownKey(key);
    }
}

void MUConfSerializer::readWebServer(const std::string& key, const std::string& value) {
    KessTools::WebServer::WebServerConf& web = m_pConf->WebServer;
    if (key == "Enabled") m_Values.readBool(web.Enabled, key, value);
    else if (key == "Listen") m_Values.readListen(web.Listen, key, value, false);
    else m_Values.unknownKey(key);
}

void MUConfSerializer::readHistory(const std::string& key, const std::string& value) {
    HistoryConf& hist = m_pConf->History;
    SettingValues& v = m_Values;
    if (key == "Enabled") v.readBool(hist.HistEnabled, key, value);
    else if (key == "HistoryPath") readText(hist.HistPath, value);
    else if (key == "RelativeSize") v.readNumber(hist.HistRelativeSize, key, value);
    else if (key == "AbsTime") v.readNumber(hist.HistAbsTime, key, value);
    else if (key == "SwapTime") {
        // A period of 0 would make every history period empty and divide the swap time by zero.
        std::uint32_t seconds = 0;
        if (v.readNumber(seconds, key, value, 1u)) hist.HistSwapTime = std::uint64_t{seconds} * 1000u;
    } else if (key == "DirCount") v.readNumber(hist.HistDirCount, key, value);
    else if (key == "SwapSize") {
        std::uint32_t kib = 0;
        if (v.readNumber(kib, key, value)) hist.HistSwapSize = std::uint64_t{kib} * 1024u;
    } else if (key == "HistBackupEnabled") v.readBool(hist.HistBackupEnabled, key, value);
    else if (key == "HistBackupPath") readText(hist.HistBackupPath, value);
    else if (key == "HistBackupRelativeSize") v.readNumber(hist.HistBackupRelativeSize, key, value);
    else if (key == "Filter") v.readIdList(hist.FilterIDs, key, value);
    else v.unknownKey(key);
}

void MUConfSerializer::readLogging(const std::string& key, const std::string& value) {
    m_Values.readLoggingKey(m_pConf->Logging, key, value);
}

void MUConfSerializer::readBackup(const std::string& key, const std::string& value) {
    BackupConf& bk = m_pConf->Backup;
    SettingValues& v = m_Values;
    if (key == "Enabled") v.readBool(bk.BackupEnabled, key, value);
    else if (key == "Data") v.readNumber(bk.BackupData, key, value);
    else if (key == "AbsTime") v.readNumber(bk.BackupAbsTime, key, value);
    else if (key == "Period") {
        // The backup timer runs every getBackupPeriod() ms and divides by it: a period that gives
        // less than one ms, or more ms than a signed 32-bit count holds, is refused.
        float seconds = 0;
        BackupConf probe = bk;
        probe.BackupPeriod = seconds;
        if (SettingValues::parseWhole(value, seconds)) probe.BackupPeriod = seconds;
        if (probe.getBackupPeriod() > 0) bk.BackupPeriod = seconds;
        else v.refuse(key, value, "a number of seconds from 0.001 to 2147483");
    } else if (key == "Count") v.readNumber(bk.BackupCount, key, value);
    else if (key == "Path") readText(bk.BackupPath, value);
    else if (key == "Node") v.readId(bk.BackupNode, key, value);
    else v.unknownKey(key);
}

}  // namespace KessVaro
