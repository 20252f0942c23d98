#include "service/ServiceConf.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "KessTools/File.h"
#include "KessTools/IniReader.h"
#include "KessTools/KMTime.h"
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

// Values outside what the writer produces leave the field as it was.
void readBool(const std::string& text, bool& out) {
    std::string v = text == "1" ? "true" : text == "0" ? "false" : text;
    if (v == "true") out = true;
    else if (v == "false") out = false;
}

bool readNumber(const std::string& text, std::uint64_t max, std::uint64_t& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

template <typename T>
void readUnsigned(const std::string& text, std::uint64_t max, T& out, std::uint64_t factor = 1) {
    std::uint64_t v = 0;
    if (readNumber(text, max, v)) out = static_cast<T>(v * factor);
}

// Read as a 16-bit number, the low byte kept.
void readLowByte(const std::string& text, std::uint8_t& out) {
    std::uint64_t v = 0;
    if (readNumber(text, 0xFFFF, v)) out = static_cast<std::uint8_t>(v & 0xFF);
}

void readFilter(const std::string& text, KessTypes::KVAArray& filter) {
    filter.clear(KessTypes::EDataType_ID);
    for (std::size_t p = 0; p + 36 <= text.size(); p += 37) {
        Binary16 id;
        if (parseGuidString(id, text.substr(p, 36))) filter.addID(id);
    }
}

}  // namespace

bool ServiceConf::onSection(const std::string& name) {
    for (int i = 0; i < 4; ++i) {
        if (name == kSections[i]) {
            m_nSection = i;
            return true;
        }
    }
    return false;
}

void ServiceConf::onSectionEnd() { m_nSection = 4; }

void ServiceConf::onParameter(const std::string& key, const std::string& value, int) {
    ConfigData& c = m_Config;
    switch (m_nSection) {
    case 0:
        if (key == "SystemID") {
            Binary16 fresh;
            parseGuidString(fresh, value);
            c.setSystemID(fresh);
        } else if (key == "NoReadInvalids") {
            bool b = c.getDoNotReadInvalidObjs();
            readBool(value, b);
            c.setDoNotReadInvalidObjs(b);
        } else if (key == "NoClassObjs") {
            bool b = c.getNoClassObjs();
            readBool(value, b);
            c.setNoClassObjs(b);
        } else if (key == "MetadataOnDemand") {
            bool b = c.getMetadataOnDemand();
            readBool(value, b);
            c.setMetadataOnDemand(b);
        }
        break;
    case 1:
        if (key == "Port") readUnsigned(value, 0xFFFF, c.m_IntComm.Port);
        else if (key == "MsgQueueSize") readUnsigned(value, 0xFFFFFFFF, c.m_IntComm.MsgQueueSize);
        else if (key == "HeartbeatInterval") readUnsigned(value, 0xFFFFFFFF, c.m_IntComm.HeartbeatInterval);
        else if (key == "HeartbeatConsumerTime") readUnsigned(value, 0xFFFFFFFF, c.m_IntComm.HeartbeatConsumerTime);
        break;
    case 2: {
        HistoryConf& h = c.m_History;
        if (key == "Enabled") readBool(value, h.HistEnabled);
        else if (key == "HistoryPath") h.HistPath = Convert::toWString(value);
        else if (key == "RelativeSize") readLowByte(value, h.HistRelativeSize);
        else if (key == "AbsTime") readUnsigned(value, ~0ULL, h.HistAbsTime);
        else if (key == "SwapTime") readUnsigned(value, 0xFFFFFFFF, h.HistSwapTime, 1000);
        else if (key == "DirCount") readUnsigned(value, 0xFFFF, h.HistDirCount);
        else if (key == "SwapSize") readUnsigned(value, 0xFFFFFFFF, h.HistSwapSize, 1024);
        else if (key == "HistBackupEnabled") readBool(value, h.HistBackupEnabled);
        else if (key == "HistBackupPath") h.HistBackupPath = Convert::toWString(value);
        else if (key == "HistBackupRelativeSize") readLowByte(value, h.HistBackupRelativeSize);
        else if (key == "Filter") readFilter(value, h.FilterIDs);
        break;
    }
    case 3: {
        KessTools::LoggingConf& l = c.m_Logging;
        if (key == "Enabled") readBool(value, l.Enabled);
        else if (key == "LogOutChannels") readLowByte(value, l.LogOutChannels);
        else if (key == "Level") readLowByte(value, l.Level);
        else if (key == "LevelFile") readLowByte(value, l.LevelFile);
        else if (key == "LevelConsole") readLowByte(value, l.LevelConsole);
        else if (key == "LevelWinDebugger") readLowByte(value, l.LevelWinDebugger);
        else if (key == "LevelSyslog") readLowByte(value, l.LevelSyslog);
        else if (key == "FilePath") l.FilePath = Convert::toWString(value);
        else if (key == "FileCount") readUnsigned(value, 0xFFFF, l.FileCount);
        else if (key == "FileSwapType") readLowByte(value, l.FileSwapType);
        else if (key == "FileSwapTime") readUnsigned(value, 0xFFFFFFFF, l.FileSwapTime);
        else if (key == "FileSwapSize") {
            // Sizes whose byte count would not fit the field are refused.
            readUnsigned(value, 0xFFFFFFFFULL / 1024, l.FileSwapSize, 1024);
        }
        break;
    }
    default:
        break;
    }
}

bool loadServiceConf(ConfigData& config, const std::wstring& directory, bool recover) {
    const std::string file = fileName(directory);
    if (recover) {
        const std::string bak = file + ".bak";
        if (KessTools::File::exists(bak)) {
            if (KessTools::File::exists(file)) KessTools::File::removeFile(bak);
            else KessTools::File::rename(bak, file);
        }
    }
    KessTools::IniReader reader;
    if (!reader.open(file)) return false;
    ServiceConf callbacks(config);
    return reader.parse(callbacks);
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

}  // namespace KessVaro

namespace KessVaro {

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
        if (rc >= 0) rc = store.getAttribUnsave(handle, attrib, field, 0);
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
