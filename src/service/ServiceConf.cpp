#include "service/ServiceConf.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "KessTools/File.h"
#include "KessTools/IniReader.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/WellKnownAttribs.h"
#include "platform/tools/IdentifierText.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTypes::Binary16;
using KessTypes::Convert;

namespace {

const char* const kSections[] = {"General", "InternalCommunication", "History", "Logging"};

const char* const kHeader = "# KessVaro Service generated configuration file.\n# DO NOT EDIT\n";

const char* const kGeneralComment =
    "# General settings for KessVaro Service\n"
    "# SystemID:         Configured System identifier\n"
    "# NoReadInvalids:   If this parameter is true then invalid Objects will not be readed from a snapshot file.\n"
    "# NoClassObjs:      All Classification Objects will be removed from working memory after generating "
    "classification tree if it's true.\n"
    "# MetadataOnDemand: Reads only the Object type definitions if it's required during runtime.\n";

const char* const kIntCommComment =
    "# Settings for internal DDI communication of Service, is always bound to localhost\n"
    "# Port:                  TCP/IP port accepting connections from local Services (default: 49148)\n"
    "# MsgQueueSize:          maximum number of received messages in queue (default: 1000)\n"
    "# HeartbeatInterval:     interval for sending heartbeats to local Services (default: 2000 milliseconds)\n"
    "# HeartbeatConsumerTime: maximum time ellapsed between two received heartbeats (default: 4500 milliseconds\n"
    "#                        If no heartbeat of lcoal Service is received within this time span then it will be "
    "disconnected.\n";

const char* const kHistoryComment =
    "# Settings for generating historical data.\n"
    "# Enabled:                 enables generation of historical data (default: disabled)\n"
    "# HistoryPath:             path for snaphot files containing historical data (default: depends on DataPath "
    "and is system dependent)\n"
    "# RelativeSize:            reserved size for historical data in percentage based on total memory available on "
    "device\n"
    "# AbsTime:                 absolute time for time based swapping (if SwapType is set to SIZE)\n"
    "# SwapTime:                period for time based swapping in seconds (if SwapType is set to TIME)\n"
    "# DirCount:                number of history directories for swapping (default: 2)\n"
    "# SwapSize:                size of history file in KiB (if SwapType is set to SIZE), default is 1024\n"
    "# HistBackupActive:        history backup settings\n"
    "# HistBackupPath:          directory for history backup files\n"
    "# HistBackupRelativeSize:  reserved size for historical data within backup folder in percentage based on "
    "total memory available on device\n"
    "# Filter:                  Adding dataset, which will be historicized.\n";

const char* const kLoggingComment =
    "# Settings for logging system of Service. By default no logging is activated.\n"
    "# OutChannels:     defines the output channels for logging. Can be set to one of the following\n"
    "#                  console(1): writing log entries to standard out (console)\n"
    "#                  file(2): writing log entries to text file\n"
    "#                  WinDebugger(4): writing log entries to Windows debugger if available\n"
    "#                  syslog(8): writing log entries to linux syslog\n"
    "# Level:           overall level for logging, affects all output channels (default: KessTools::ERROR_LOG).\n"
    "#                  (10 for DEBUG, 20 for INFO, 30 for WARN, 40 for ERROR, 50 for FATAL)\n"
    "# LevelFile:         log level for output channel 'file' (default: KessTools::ERROR_LOG)\n"
    "# LevelConsole:      log level for output channel 'console' (default: KessTools::ERROR_LOG)\n"
    "# LevelWinDebugger:  log level for output channel 'WinDebuger' (default: KessTools::ERROR_LOG)\n"
    "# LevelSyslog:       log level for output channel 'syslog' (default: KessTools::ERROR_LOG)\n"
    "#\n"
    "# Settings for output channel 'file'\n"
    "# FileCount:     number of log files for swapping (default: 2)\n"
    "# FileSwapType:  swapping by file size or time (default: SIZE)\n"
    "#                (0 for time based, 1 for based on file size)\n"
    "# FileSwapTime:  swapping time for log files in seconds, if swap type is set to TIME\n"
    "# FileSize:      file size for swapping in KiB, if swap type is set to SIZE (default:1024)\n";

std::string fileName(const std::wstring& directory) {
    std::string dir = Convert::toAString(directory);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + "sv.ini";
}

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

bool ServiceConf::onSection(const std::string& name) {
    m_Values.setSection(name);
    for (int i = 0; i < 4; ++i) {
        if (name == kSections[i]) {
            m_nSection = i;
            return true;
        }
    }
    // Its keys are taken too, only to be named as unknown: they change nothing.
    return true;
}

void ServiceConf::onSectionEnd() { m_nSection = 4; }

void ServiceConf::onParameter(const std::string& key, const std::string& value, int) {
    ConfigData& c = m_Config;
    SettingValues& v = m_Values;
    // Durations and sizes are held in finer units than the file gives them.
    const auto scaled = [&](std::uint64_t& member, std::uint32_t min, std::uint64_t factor) {
        std::uint32_t number = 0;
        if (v.readNumber(number, key, value, min)) member = number * factor;
    };
    switch (m_nSection) {
    case 0:
        if (key == "SystemID") {
            Binary16 id;
            if (v.readId(id, key, value)) c.setSystemID(id);
        } else if (key == "NoReadInvalids") {
            bool b = c.getDoNotReadInvalidObjs();
            if (v.readBool(b, key, value)) c.setDoNotReadInvalidObjs(b);
        } else if (key == "NoClassObjs") {
            bool b = c.getNoClassObjs();
            if (v.readBool(b, key, value)) c.setNoClassObjs(b);
        } else if (key == "MetadataOnDemand") {
            bool b = c.getMetadataOnDemand();
            if (v.readBool(b, key, value)) c.setMetadataOnDemand(b);
        } else {
            v.unknownKey(key);
        }
        break;
    case 1:
        if (key == "Port") v.readPort(c.m_IntComm.Port, key, value);
        else if (key == "MsgQueueSize") v.readNumber(c.m_IntComm.MsgQueueSize, key, value, 0u, MAX_MSG_QUEUE_SIZE);
        else if (key == "HeartbeatInterval") v.readNumber(c.m_IntComm.HeartbeatInterval, key, value);
        else if (key == "HeartbeatConsumerTime") v.readNumber(c.m_IntComm.HeartbeatConsumerTime, key, value);
        else v.unknownKey(key);
        break;
    case 2: {
        HistoryConf& h = c.m_History;
        if (key == "Enabled") v.readBool(h.HistEnabled, key, value);
        else if (key == "HistoryPath") h.HistPath = Convert::toWString(value);
        else if (key == "RelativeSize") v.readNumber(h.HistRelativeSize, key, value);
        else if (key == "AbsTime") v.readNumber(h.HistAbsTime, key, value);
        else if (key == "SwapTime") scaled(h.HistSwapTime, 1, 1000);  // a period of 0 ends no period
        else if (key == "DirCount") v.readNumber(h.HistDirCount, key, value);
        else if (key == "SwapSize") scaled(h.HistSwapSize, 0, 1024);
        else if (key == "HistBackupEnabled") v.readBool(h.HistBackupEnabled, key, value);
        else if (key == "HistBackupPath") h.HistBackupPath = Convert::toWString(value);
        else if (key == "HistBackupRelativeSize") v.readNumber(h.HistBackupRelativeSize, key, value);
        else if (key == "Filter") v.readIdList(h.FilterIDs, key, value);
        else v.unknownKey(key);
        break;
    }
    case 3:
        v.readLoggingKey(c.m_Logging, key, value);
        break;
    default:
        v.unknownKey(key);
        break;
    }
}

ServiceConfRead readServiceConf(ConfigData& config, const std::wstring& directory, bool recover, std::string& refusal,
                                std::vector<std::string>* unknownKeys) {
    const std::string file = fileName(directory);
    if (recover) {
        const std::string bak = file + ".bak";
        if (KessTools::File::exists(bak)) {
            if (KessTools::File::exists(file)) KessTools::File::removeFile(bak);
            else KessTools::File::rename(bak, file);
        }
    }
    KessTools::IniReader reader;
    if (!reader.open(file)) return ServiceConfRead::UNREADABLE;
    ServiceConf callbacks(config);
    if (!reader.parse(callbacks)) return ServiceConfRead::UNREADABLE;
    std::vector<std::string> unknown = callbacks.values().unknownKeys(file);
    if (unknownKeys)
        *unknownKeys = std::move(unknown);
    else
        logServiceConfUnknownKeys(unknown);
    refusal = callbacks.values().refusal(file);
    return refusal.empty() ? ServiceConfRead::READ : ServiceConfRead::BAD_VALUE;
}

void logServiceConfUnknownKeys(const std::vector<std::string>& unknownKeys) {
    SettingValues::logUnknownKeys(KVA_LOC("ServiceConf"), "service", unknownKeys);
}

bool loadServiceConf(ConfigData& config, const std::wstring& directory, bool recover) {
    std::string refusal;
    return readServiceConf(config, directory, recover, refusal) == ServiceConfRead::READ;
}

std::string serviceConfText(const ConfigData& c) {
    std::ostringstream os;
    os << kHeader << "\n";
    os << kGeneralComment << "[General]\n"
       << "SystemID=" << c.getSystemID().toString() << "\n"
       << "NoReadInvalids=" << boolText(c.getDoNotReadInvalidObjs()) << "\n"
       << "NoClassObjs=" << boolText(c.getNoClassObjs()) << "\n"
       << "MetadataOnDemand=" << boolText(c.getMetadataOnDemand()) << "\n\n";
    os << kIntCommComment << "[InternalCommunication]\n"
       << "Port=" << c.m_IntComm.Port << "\n"
       << "MsgQueueSize=" << c.m_IntComm.MsgQueueSize << "\n"
       << "HeartbeatInterval=" << c.m_IntComm.HeartbeatInterval << "\n"
       << "HeartbeatConsumerTime=" << c.m_IntComm.HeartbeatConsumerTime << "\n\n";
    const HistoryConf& h = c.m_History;
    os << kHistoryComment << "[History]\n"
       << "Enabled=" << boolText(h.HistEnabled) << "\n"
       << "HistoryPath=" << Convert::toAString(h.HistPath) << "\n"
       << "RelativeSize=" << static_cast<unsigned>(h.HistRelativeSize) << "\n"
       << "AbsTime=" << h.HistAbsTime << "\n"
       << "SwapTime=" << h.HistSwapTime / 1000 << "\n"
       << "DirCount=" << h.HistDirCount << "\n"
       << "SwapSize=" << h.HistSwapSize / 1024 << "\n"
       << "HistBackupEnabled=" << boolText(h.HistBackupEnabled) << "\n"
       << "HistBackupPath=" << Convert::toAString(h.HistBackupPath) << "\n"
       << "HistBackupRelativeSize=" << static_cast<unsigned>(h.HistBackupRelativeSize) << "\n"
       << "Filter=";
    if (h.FilterIDs.getDataType() == KessTypes::EDataType_ID) {
        for (std::uint16_t i = 0; i < h.FilterIDs.getCount(); ++i) {
            Binary16 id;
            h.FilterIDs.getID(i, id);
            os << id.toString() << ";";
        }
    }
    os << "\n\n";
    const KessTools::LoggingConf& l = c.m_Logging;
    os << kLoggingComment << "[Logging]\n"
       << "Enabled=" << boolText(l.Enabled) << "\n"
       << "LogOutChannels=" << static_cast<unsigned>(l.LogOutChannels) << "\n"
       << "Level=" << static_cast<unsigned>(l.Level) << "\n"
       << "LevelFile=" << static_cast<unsigned>(l.LevelFile) << "\n"
       << "LevelConsole=" << static_cast<unsigned>(l.LevelConsole) << "\n"
       << "LevelWinDebugger=" << static_cast<unsigned>(l.LevelWinDebugger) << "\n"
       << "LevelSyslog=" << static_cast<unsigned>(l.LevelSyslog) << "\n"
       << "FilePath=" << Convert::toAString(l.FilePath) << "\n"
       << "FileCount=" << l.FileCount << "\n"
       << "FileSwapType=" << static_cast<unsigned>(l.FileSwapType) << "\n"
       << "FileSwapTime=" << l.FileSwapTime << "\n"
       << "FileSwapSize=" << l.FileSwapSize / 1024 << "\n\n";
    return os.str();
}

bool saveServiceConf(const ConfigData& config, const std::wstring& directory, bool withBackup) {
    const std::string file = fileName(directory);
    const std::string bak = file + ".bak";
    const std::string tmp = file + ".tmp";
    if (withBackup && KessTools::File::exists(file) && !KessTools::File::copy(file, bak, true)) return false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << serviceConfText(config);
        out.flush();
        if (!out) {
            out.close();
            KessTools::File::removeFile(tmp);
            return false;
        }
    }
    // The rename replaces the old file in one step; an interruption before it leaves the old file (and
    // its ".bak" copy) as they were.
    if (!KessTools::File::rename(tmp, file)) {
        KessTools::File::removeFile(tmp);
        return false;
    }
    if (withBackup) KessTools::File::removeFile(bak);
    return true;
}

namespace {

// One attribute of the Service object <-> one field; floats carry durations (seconds) and sizes (bytes).
// The writer runs inside writeConfigToServiceObj, whose callers hold the store lock.
struct ConfWriter {
    ObjManager& store;
    ObjHandle* handle;
    std::uint64_t time;
    std::int32_t rc = 0;

    template <typename D, typename T>
    void num(std::uint8_t attrib, T& field) {
        const typename D::type value = static_cast<typename D::type>(field);
        store.getLock().assertHeld();
        if (rc >= 0) rc = store.setAttribUnsave<D>(handle, true, time, SERVICEAPI_ID, attrib, &value, 1, false);
    }
    template <typename T>
    void scaled(std::uint8_t attrib, T& field, std::uint64_t factor) {
        float value = static_cast<float>(field / factor);
        num<DT::Float>(attrib, value);
    }
    void text(std::uint8_t attrib, std::wstring& field) {
        store.getLock().assertHeld();
        if (rc >= 0) rc = store.setAttribUnsave(handle, true, time, SERVICEAPI_ID, attrib, field, false);
    }
    void array(std::uint8_t attrib, KessTypes::KVAArray& field) {
        KessTypes::KVAArray values = field;
        if (values.getDataType() != KessTypes::EDataType_ID) values.clear(KessTypes::EDataType_ID);
        store.getLock().assertHeld();
        if (rc >= 0) rc = store.setAttribUnsave(handle, true, time, SERVICEAPI_ID, attrib, values, false);
    }
};

struct ConfReader {
    ObjManager& store;
    ObjHandle* handle;
    std::int32_t rc = 0;

    template <typename D, typename T>
    void num(std::uint8_t attrib, T& field) {
        typename D::type value{};
        if (rc >= 0) rc = store.getAttrib<D>(handle, attrib, &value, 0);
        if (rc >= 0) field = static_cast<T>(value);
    }
    // Truncated toward zero, then scaled.
    template <typename T>
    void scaled(std::uint8_t attrib, T& field, std::uint64_t factor) {
        float value = 0;
        num<DT::Float>(attrib, value);
        if (rc < 0) return;
        const double truncated = std::trunc(static_cast<double>(value));
        field = truncated <= 0 ? 0 : static_cast<T>(static_cast<std::uint64_t>(truncated) * factor);
    }
    void text(std::uint8_t attrib, std::wstring& field) {
        if (rc < 0) return;
        KessTools::CriticalSection::Lock lock(store.getLock());
        rc = store.getAttribUnsave(handle, attrib, field, 0);
    }
    void array(std::uint8_t attrib, KessTypes::KVAArray& field) {
        if (rc >= 0) rc = store.getAttrib(handle, attrib, field, 0);
    }
};

// The one list of mirrored settings, in the order they are written and read.
template <typename Op>
void mirrorFields(ConfigData& c, Binary16& systemId, Op& op) {
    HistoryConf& h = c.m_History;
    KessTools::LoggingConf& l = c.m_Logging;
    namespace A = ServiceAttrib;
    op.text(A::SERVICE_NAME, c.m_ServiceName);
    op.template num<DT::ID>(A::CONFIGURED_SYSTEM_ID, systemId);
    op.text(A::SERVICE_VERSION, c.m_ServiceVersion);
    op.template num<DT::UInt16>(A::IC_PORT, c.m_IntComm.Port);
    op.template num<DT::UInt32>(A::IC_MSG_QUEUE_SIZE, c.m_IntComm.MsgQueueSize);
    op.template num<DT::UInt32>(A::IC_HEARTBEAT_INTERVAL, c.m_IntComm.HeartbeatInterval);
    op.template num<DT::UInt32>(A::IC_HEARTBEAT_CONSUMER_TIME, c.m_IntComm.HeartbeatConsumerTime);
    op.template num<DT::Bool>(A::HIST_ENABLED, h.HistEnabled);
    op.text(A::HISTORY_PATH, h.HistPath);
    op.template num<DT::Byte>(A::HIST_RELATIVE_SIZE, h.HistRelativeSize);
    op.template num<DT::Tick>(A::HIST_ABS_TIME, h.HistAbsTime);
    op.scaled(A::HIST_SWAP_TIME, h.HistSwapTime, 1000);
    op.template num<DT::UInt16>(A::HIST_DIR_COUNT, h.HistDirCount);
    op.scaled(A::HIST_SWAP_SIZE, h.HistSwapSize, 1);
    op.template num<DT::Bool>(A::HIST_BACKUP_ENABLED, h.HistBackupEnabled);
    op.text(A::HIST_BACKUP_PATH, h.HistBackupPath);
    op.template num<DT::Byte>(A::HIST_BACKUP_RELATIVE_SIZE, h.HistBackupRelativeSize);
    op.array(A::HIST_FILTER, h.FilterIDs);
    op.template num<DT::Bool>(A::LOG_ENABLED, l.Enabled);
    op.template num<DT::Byte>(A::LOG_OUT_CHANNELS, l.LogOutChannels);
    op.template num<DT::Byte>(A::LOG_LEVEL, l.Level);
    op.template num<DT::Byte>(A::LOG_LEVEL_FILE, l.LevelFile);
    op.template num<DT::Byte>(A::LOG_LEVEL_CONSOLE, l.LevelConsole);
    op.template num<DT::Byte>(A::LOG_LEVEL_DEBUGGER, l.LevelWinDebugger);
    op.template num<DT::Byte>(A::LOG_LEVEL_SYSLOG, l.LevelSyslog);
    op.text(A::LOG_FILE_PATH, l.FilePath);
    op.template num<DT::UInt16>(A::LOG_FILE_COUNT, l.FileCount);
    op.template num<DT::Byte>(A::LOG_FILE_SWAP_TYPE, l.FileSwapType);
    op.scaled(A::LOG_FILE_SWAP_TIME, l.FileSwapTime, 1);
    op.scaled(A::LOG_FILE_SWAP_SIZE, l.FileSwapSize, 1);
}

}  // namespace

std::int32_t writeConfigToServiceObj(const ConfigData& config, ObjList::Handle handle, ObjManager& store) {
    ConfigData copy = config;
    Binary16 systemId = copy.getSystemID();
    ConfWriter w{store, reinterpret_cast<ObjHandle*>(handle), KessTools::KMTime::getCurrentTime()};
    mirrorFields(copy, systemId, w);
    return w.rc < 0 ? w.rc : 0;
}

std::int32_t readConfigFromServiceObj(ConfigData& config, ObjList::Handle handle, ObjManager& store) {
    Binary16 systemId = config.getSystemID();
    ConfReader r{store, reinterpret_cast<ObjHandle*>(handle)};
    mirrorFields(config, systemId, r);
    if (r.rc >= 0) config.setSystemID(systemId);
    return r.rc < 0 ? r.rc : 0;
}

}  // namespace KessVaro
