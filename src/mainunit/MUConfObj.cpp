#include "mainunit/MUConfObj.h"

#include <limits>

#include "KessTools/KMTime.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/WellKnownAttribs.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

namespace {

// Float to an unsigned integer, fraction dropped; false for a value the target cannot hold
// (the conversion would be undefined).
template <typename T>
bool truncate(float value, T& out) {
    if (!(value > -1.0f) || static_cast<double>(value) >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0)
        return false;
    out = static_cast<T>(value);
    return true;
}

// Whole seconds to milliseconds; 0 s (or a value that does not fit) leaves the member as it is.
// Taking the seconds as a template keeps the assignment out of the writer's (const) instantiation.
template <typename F>
void secondsToMs(F seconds, std::uint64_t& ms) {
    std::uint32_t whole = 0;
    if (truncate(seconds, whole) && whole != 0) ms = std::uint64_t{whole} * 1000u;
}

// Writes attributes one after the other with the same time and changer; the first negative result
// ends the sequence.
class Writer {
public:
    Writer(ObjHandle*& handle, ObjManager& manager)
        : m_rHandle(handle), m_rManager(manager), m_nTime(KessTools::KMTime::getCurrentTime()) {}

    template <typename D>
    Writer& value(std::uint8_t index, typename D::type v) {
        m_rManager.getLock().assertHeld();  // writeMUConfToMainUnitObj's caller holds it around the whole copy
        if (m_nResult >= 0)
            m_nResult = m_rManager.setAttribUnsave<D>(m_rHandle, false, m_nTime, MAINUNIT_ID, index, &v, 1, true);
        return *this;
    }
    // A value kept in another form: written as `get` gives it.
    template <typename D, typename G, typename S>
    Writer& convert(std::uint8_t index, G get, S) {
        return value<D>(index, get());
    }
    Writer& text(std::uint8_t index, const std::wstring& v) {
        m_rManager.getLock().assertHeld();  // writeMUConfToMainUnitObj's caller holds it around the whole copy
        if (m_nResult >= 0) m_nResult = m_rManager.setAttribUnsave(m_rHandle, false, m_nTime, MAINUNIT_ID, index, v, true);
        return *this;
    }
    Writer& array(std::uint8_t index, const KessTypes::KVAArray& v) {
        m_rManager.getLock().assertHeld();  // writeMUConfToMainUnitObj's caller holds it around the whole copy
        if (m_nResult >= 0) m_nResult = m_rManager.setAttribUnsave(m_rHandle, false, m_nTime, MAINUNIT_ID, index, v, true);
        return *this;
    }
    std::int32_t result() const { return m_nResult; }

private:
    ObjHandle*& m_rHandle;
    ObjManager& m_rManager;
    std::uint64_t m_nTime;
    std::int32_t m_nResult = 0;
};

// Reads attributes one after the other; the first non-zero result ends the sequence.
class Reader {
public:
    Reader(ObjHandle*& handle, ObjManager& manager) : m_rHandle(handle), m_rManager(manager) {}

    template <typename D, typename M>
    Reader& value(std::uint8_t index, M& out) {
        return valueWith<D>(index, [&out](const typename D::type& v) { out = static_cast<M>(v); });
    }
    template <typename D, typename F>
    Reader& valueWith(std::uint8_t index, F store) {
        if (m_nResult == 0) {
            typename D::type v{};
            m_nResult = m_rManager.getAttrib<D>(m_rHandle, index, &v, 0);
            if (m_nResult == 0) store(v);
        }
        return *this;
    }
    // A value kept in another form: `set` decides what the member takes.
    template <typename D, typename G, typename S>
    Reader& convert(std::uint8_t index, G, S set) {
        return valueWith<D>(index, set);
    }
    template <typename F>
    Reader& textWith(std::uint8_t index, F store) {
        if (m_nResult == 0) {
            std::wstring v;
            {
                KessTools::CriticalSection::Lock lock(m_rManager.getLock());
                m_nResult = m_rManager.getAttribUnsave(m_rHandle, index, v, 0);
            }
            if (m_nResult == 0) store(v);
        }
        return *this;
    }
    Reader& text(std::uint8_t index, std::wstring& out) {
        return textWith(index, [&out](const std::wstring& v) { out = v; });
    }
    Reader& array(std::uint8_t index, KessTypes::KVAArray& out) {
        if (m_nResult == 0) {
            KessTypes::KVAArray v;
            m_nResult = m_rManager.getAttrib(m_rHandle, index, v, 0);
            if (m_nResult == 0) out = v;
        }
        return *this;
    }
    std::int32_t result() const { return m_nResult; }

private:
    ObjHandle*& m_rHandle;
    ObjManager& m_rManager;
    std::int32_t m_nResult = 0;
};

// The attributes from 9 on, shared by the way in and the way out so that the two cannot drift
// apart. `C` is `const MUConf` for writing and `MUConf` for reading; the setters are generic
// lambdas so that they are only compiled for the reader.
template <typename V, typename C>
void mapSettings(V& v, C& conf) {
    namespace A = MainUnitAttrib;
    auto& ic = conf.InternalCommunication;
    auto& ec = conf.ExternalCommunication;
    auto& hist = conf.History;
    auto& log = conf.Logging;
    auto& bk = conf.Backup;

    v.template value<DT::UInt16>(A::IC_PORT, ic.Port)
        .template value<DT::UInt32>(A::IC_MSG_QUEUE_SIZE, ic.MsgQueueSize)
        .template value<DT::UInt32>(A::IC_HEARTBEAT_INTERVAL, ic.HeartbeatInterval)
        .template value<DT::UInt32>(A::IC_HEARTBEAT_CONSUMER_TIME, ic.HeartbeatConsumerTime)
        .template value<DT::Bool>(A::EC_ENABLED, ec.Enabled)
        .text(A::EC_LISTEN, ec.Listen)
        .template value<DT::UInt32>(A::EC_MSG_QUEUE_SIZE, ec.MsgQueueSize)
        .template value<DT::UInt32>(A::EC_REQ_TIMEOUT, ec.ReqTimeout)
        .template value<DT::Byte>(A::EC_DISCOVERY_MODE, ec.DiscoveryMode)
        .text(A::EC_BROADCAST_IP, ec.BroadcastIP)
        .template value<DT::UInt16>(A::EC_BROADCAST_PORT, ec.BroadcastPort)
        .template value<DT::UInt32>(A::EC_HEARTBEAT_INTERVAL, ec.HeartbeatInterval)
        .template value<DT::UInt32>(A::EC_HEARTBEAT_CONSUMER_TIME, ec.HeartbeatConsumerTime)
        .template value<DT::Bool>(A::WEB_ENABLED, conf.WebServer.Enabled)
        .text(A::WEB_LISTEN, conf.WebServer.Listen)
        .template value<DT::Bool>(A::HIST_ENABLED, hist.HistEnabled)
        .text(A::HIST_PATH, hist.HistPath)
        .template value<DT::Byte>(A::HIST_RELATIVE_SIZE, hist.HistRelativeSize)
        .template value<DT::Tick>(A::HIST_ABS_TIME, hist.HistAbsTime)
        // A history period of 0 s (or one that does not fit) is no period; the member keeps its value.
        .template convert<DT::Float>(
            A::HIST_SWAP_TIME, [&] { return static_cast<float>(hist.HistSwapTime / 1000); },
            [&](auto seconds) { secondsToMs(seconds, hist.HistSwapTime); })
        .template value<DT::UInt16>(A::HIST_DIR_COUNT, hist.HistDirCount)
        .template convert<DT::Float>(
            A::HIST_SWAP_SIZE, [&] { return static_cast<float>(hist.HistSwapSize); },
            [&](auto bytes) { truncate(bytes, hist.HistSwapSize); })
        .template value<DT::Bool>(A::HIST_BACKUP_ENABLED, hist.HistBackupEnabled)
        .text(A::HIST_BACKUP_PATH, hist.HistBackupPath)
        .template value<DT::Byte>(A::HIST_BACKUP_RELATIVE_SIZE, hist.HistBackupRelativeSize)
        .array(A::HIST_FILTER, hist.FilterIDs)
        .template value<DT::Bool>(A::LOG_ENABLED, log.Enabled)
        .template value<DT::Byte>(A::LOG_OUT_CHANNELS, log.LogOutChannels)
        .template value<DT::Byte>(A::LOG_LEVEL, log.Level)
        .template value<DT::Byte>(A::LOG_LEVEL_FILE, log.LevelFile)
        .template value<DT::Byte>(A::LOG_LEVEL_CONSOLE, log.LevelConsole)
        .template value<DT::Byte>(A::LOG_LEVEL_DEBUGGER, log.LevelWinDebugger)
        .template value<DT::Byte>(A::LOG_LEVEL_SYSLOG, log.LevelSyslog)
        .text(A::LOG_FILE_PATH, log.FilePath)
        .template value<DT::UInt16>(A::LOG_FILE_COUNT, log.FileCount)
        .template value<DT::Byte>(A::LOG_FILE_SWAP_TYPE, log.FileSwapType)
        .template convert<DT::Float>(
            A::LOG_FILE_SWAP_TIME, [&] { return static_cast<float>(log.FileSwapTime); },
            [&](auto seconds) { truncate(seconds, log.FileSwapTime); })
        .template convert<DT::Float>(
            A::LOG_FILE_SWAP_SIZE, [&] { return static_cast<float>(log.FileSwapSize); },
            [&](auto bytes) { truncate(bytes, log.FileSwapSize); })
        .template value<DT::Bool>(A::BACKUP_ENABLED, bk.BackupEnabled)
        .template value<DT::Byte>(A::BACKUP_DATA, bk.BackupData)
        .template value<DT::Tick>(A::BACKUP_ABS_TIME, bk.BackupAbsTime)
        // A backup period the timer cannot run with is refused, as when "mu.ini" is read.
        .template convert<DT::Float>(
            A::BACKUP_PERIOD, [&] { return bk.BackupPeriod; },
            [&](auto seconds) {
                BackupConf probe = bk;
                probe.BackupPeriod = seconds;
                if (probe.getBackupPeriod() > 0) bk.BackupPeriod = seconds;
            })
        .template value<DT::Byte>(A::BACKUP_COUNT, bk.BackupCount)
        .text(A::BACKUP_PATH, bk.BackupPath)
        .template value<DT::ID>(A::BACKUP_NODE, bk.BackupNode);
}

}  // namespace

std::int32_t writeMUConfToMainUnitObj(const MUConf& conf, ObjHandle*& handle, ObjManager& manager) {
    namespace A = MainUnitAttrib;
    Writer w(handle, manager);
    w.text(A::NAME, conf.Name)
        .value<DT::ID>(A::SYSTEM_ID, conf.getSystemID())
        .text(A::CONFIGURATION_PATH, conf.getCfgPath())
        .text(A::RESOURCES_PATH, conf.getResourcesPath())
        .text(A::DATA_PATH, conf.getDataPath())
        .text(A::VERSION_TEXT, conf.Version);
    mapSettings(w, conf);
    return w.result();
}

std::int32_t readMUConfFromMainUnitObj(MUConf& conf, ObjHandle*& handle, ObjManager& manager) {
    namespace A = MainUnitAttrib;
    // The SystemID is stored even when its read fails.
    KessTypes::Binary16 systemID = conf.getSystemID();
    Reader r(handle, manager);
    r.text(A::NAME, conf.Name);
    if (r.result() == 0) {
        std::int32_t result = manager.getAttrib<DT::ID>(handle, A::SYSTEM_ID, &systemID, 0);
        conf.setSystemID(systemID);
        if (result != 0) return result;
    }
    r.textWith(A::CONFIGURATION_PATH, [&conf](const std::wstring& v) { conf.setCfgPath(v.c_str()); })
        .textWith(A::RESOURCES_PATH, [&conf](const std::wstring& v) { conf.setResourcesPath(v); })
        .textWith(A::DATA_PATH, [&conf](const std::wstring& v) { conf.setDataPath(v); })
        .text(A::VERSION_TEXT, conf.Version);
    mapSettings(r, conf);
    return r.result();
}

}  // namespace KessVaro
