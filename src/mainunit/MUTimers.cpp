// The backup timer, the periodic upkeep and the watch over the synchronisations.
#include <filesystem>
#include <limits>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/messages/BackupPayloads.h"
#include "files/BinFileMng.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUSyncTurns.h"
#include "mainunit/MUTimers.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::KMTime;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

MUTimers::MUTimers(MUContext& context, MUBackups& backups, MUSyncTurns& syncTurns)
    : m_C(context), m_Backups(backups), m_SyncTurns(syncTurns) {}

// Works in ms: c is where local now stands in its period, a the wanted phase within one day,
// offset how far now is past that phase. Example: period 3600000, absTime 1800000 and now 600000
// into the period give (600000-1800000) % 3600000 = -1200000, lifted to 2400000, so the delay is
// 1200000 and lands on the half hour. c equal to a gives offset 0 and a full period. Signed 64-bit
// math keeps c-a from wrapping.
std::uint32_t MUTimers::backupFirstDelay(std::uint64_t localNowMs, std::uint32_t absTimeMs, std::uint32_t periodMs) {
    const std::int64_t period = periodMs;
    const std::int64_t a = absTimeMs % MUFrame::DAY_MS;
    const std::int64_t c = static_cast<std::int64_t>(localNowMs % periodMs);
    std::int64_t offset = (c - a) % period;
    if (offset < 0) offset += period;
    return static_cast<std::uint32_t>(period - offset);
}

// Both times become ms since midnight and e wraps past midnight, so a window starting late in the
// day has e below s and the test becomes t after s or t up to e. The start minute itself is
// outside, the end inside; if the span brings e back to s, every time matches. Seconds are
// ignored.
bool MUTimers::isInDefragWindow(const std::tm& utc, std::uint32_t hour, std::uint32_t minute) {
    const std::uint32_t t = (60u * static_cast<std::uint32_t>(utc.tm_hour) + static_cast<std::uint32_t>(utc.tm_min)) * 60000u;
    const std::uint32_t s = (60u * hour + minute) * 60000u;
    const std::uint32_t e = (s + MUConf::ms_unAutoDefragSpan) % MUFrame::DAY_MS;
    if (s < e) return s < t && t <= e;
    return t > s || t <= e;
}

std::int32_t MUTimers::startTimer(KessTools::TimerClass& timer, std::atomic<KessTools::TimerHandle>& id,
                                  std::uint32_t firstMs, std::uint32_t periodMs, const char* name) {
    // start runs only after init succeeded; id is written even on failure, so it becomes 0 and
    // onTimer stops matching a handle from an earlier start.
    int rc = timer.init(this, firstMs, periodMs, name);
    KessTools::TimerHandle started = 0;
    if (rc == 0) rc = timer.start(started);
    id = started;
    return rc;
}

std::int32_t MUTimers::startBackupTimer() {
    // Backups switched off are not an error: 0 and no timer.
    if (m_C.conf.Backup.BackupData == 0) return 0;
    // The product is taken in double so a large BackupPeriod cannot wrap before the range check;
    // 86400 s gives 86400000 ms.
    const double period = static_cast<double>(m_C.conf.Backup.BackupPeriod) * 1000.0;
    // A period of 0 ms has no next instant, and the timer counts in 32 bits.
    if (!(period >= 1.0) || period > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "backup timer not started, invalid BackupPeriod " << m_C.conf.Backup.BackupPeriod << " s");
        return Result::INVALID_ARGUMENT;
    }
    const std::uint32_t periodMs = static_cast<std::uint32_t>(period);
    // The configured time is folded into one day before backupFirstDelay phases the first run.
    const std::uint32_t absTime = static_cast<std::uint32_t>(m_C.conf.Backup.BackupAbsTime % MUFrame::DAY_MS);
    const std::uint32_t first = backupFirstDelay(KMTime::getCurrentLocalTime(), absTime, periodMs);
    return startTimer(m_BackupTimer, m_BackupTimerID, first, periodMs, "backup timer");
}

std::int32_t MUTimers::startDefragTimer() {
    const std::uint32_t period = static_cast<std::uint32_t>(MUConf::ms_nAutoDefragPeriod);
    // The first upkeep waits a full period; none runs at start.
    return startTimer(m_DefragTimer, m_DefragTimerID, period, period, "defrag timer");
}

std::int32_t MUTimers::startSyncWatch() {
    const std::uint32_t period = m_SyncTurns.watchPeriod();
    return startTimer(m_SyncWatch, m_SyncWatchID, period, period, "sync watch");
}

void MUTimers::stop() {
    m_BackupTimer.stop();
    m_DefragTimer.stop();
    m_SyncWatch.stop();
}

void MUTimers::onTimer(KessTools::TimerHandle handle) {
    // 0 is the id of a timer that never started, so it must not match any of them.
    if (handle != 0 && handle == m_BackupTimerID) {
        BackupRequest request;
        request.m_Dataset = 3;
        request.m_Type = 1;
        request.m_ReqApp = m_C.conf.MainUnitID;
        // With no BackupNode configured, the backup goes to this MainUnit itself.
        request.m_DestNode = m_C.conf.Backup.BackupNode == Binary16::EMPTY ? m_C.conf.MainUnitID : m_C.conf.Backup.BackupNode;
        std::error_code ec;
        std::filesystem::path path(m_C.conf.Backup.BackupPath);
        // Creation errors are swallowed into ec; startBackup gets the absolute path either way.
        std::filesystem::create_directories(path, ec);
        request.m_Path = std::filesystem::absolute(path, ec).string();
        const std::int32_t rc = m_Backups.startBackup(request);
        if (rc < 0)
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "processing backup request failed, error code " << rc);
    } else if (handle != 0 && handle == m_SyncWatchID) {
        m_SyncTurns.check(KMTime::getCurrentTime());
    } else if (handle != 0 && handle == m_DefragTimerID) {
        // The frame's periodic upkeep: transactions gone quiet go even when no other comes.
        if (m_C.transaction) m_C.transaction->dropStale(KMTime::getCurrentTime());
        checkDefragmentation(KMTime::getGMTime());
    } else {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "processing event of unknown timer, timerID=" << handle);
    }
}

void MUTimers::checkDefragmentation(const std::tm& utc) {
    std::uint16_t hour = 0, minute = 0;
    m_C.conf.getDefragTime(hour, minute);
    // Outside the window nothing happens, and nothing happens either without a store lock or files
    // object.
    if (!isInDefragWindow(utc, hour, minute)) return;
    KessTools::CriticalSection* cs = m_C.storeLock();
    if (!cs || !m_C.files) return;
    // The lock is held over the whole defragmentation and the path read, so no other holder of
    // that lock reaches the store meanwhile.
    Lock lock(*cs);
    const std::int32_t rc = m_C.files->autoDefragment(MUConf::ms_byAutoFragLimit);
    const std::string path = m_C.files->getSnapshotPath();
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "auto defragmentation of snapshot '" << path << "' failed, error code " << rc);
    else
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "auto defragmentation of snapshot '" << path << "' successful, error code " << rc);
}

}  // namespace KessVaro
