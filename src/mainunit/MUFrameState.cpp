// State of the frame and its two timers (backup, defragmentation).

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/BackupPayloads.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "files/BinFileMng.h"
#include "mainunit/MUFrame.h"
#include "objstore/Attrib.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::KMTime;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {
}  // namespace

// The state is set under the store lock when one exists. For states above MU_NONE, it is also
// stored as an attribute of the own object and written to the state group. The new state is
// published only for values above 3 and only if the attribute write succeeded.
void MUFrame::setState(EMUState state) {
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
    const EMUState old = m_nState;
    m_nState = state;
    if (state > MU_NONE) {
        std::int32_t rc = Result::INVALID_ARGUMENT;
        ObjHandle* dummy = nullptr;
        // Without an own entry, the attribute call receives a reference to a local null handle.
        ObjHandle*& handle = m_pOwnMUEntry ? m_pOwnMUEntry->m_pObjHandle : dummy;
        // Only the low byte of the state is stored, as a one-byte attribute.
        const unsigned char value = static_cast<unsigned char>(state & 0xFF);
        if (m_pObjMng)
            rc = m_pObjMng->setAttribUnsave<DT::Byte>(handle, true, KMTime::getCurrentTime(), MAINUNIT_ID,
                                                      MU_STATE_ATTRIB, &value, 1, true);
        // On failure, neither the group write nor the publish happens, but the synchronising flag
        // below is still updated.
        if (rc < 0) {
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "setting state for MainUnit failed, error code " << rc);
        } else {
            if (m_pBinFileMng) m_pBinFileMng->writeObjectGroup(handle, MU_STATE_GROUP);
            if (state > 3) publishState(state);
        }
        // The DDI's synchronising flag follows the state and is cleared for every state other than
        // MU_SYNCHRONISING.
        if (m_pDDI) m_pDDI->setSynchronising(state == MU_SYNCHRONISING);
    }
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "State of MU set from " << static_cast<std::int32_t>(old) << " to " << static_cast<std::int32_t>(state));
}

void MUFrame::publishState(EMUState state) {
    if (!m_pDDI || !m_pOwnMUEntry) return;
    const unsigned char value = static_cast<unsigned char>(state & 0xFF);
    const std::uint64_t now = KMTime::getCurrentTime();
    ObjHandle*& handle = m_pOwnMUEntry->m_pObjHandle;
    ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_System, EObjPublication_Normal);
    // The same value and timestamp are built twice: m_PublishMsgMU goes to remote MainUnits and
    // m_PublishMsg to local services. Only the second build's result stops the publish.
    ObjMsgReaderWriter::buildPublishMsg(EDataType_BYTE, payload, m_pObjMng, handle, m_PublishMsgMU, now, MAINUNIT_ID,
                                        MU_STATE_ATTRIB, 1, &value, 1, nullptr);
    ObjectPublish servicePayload(EObjAccessSpecifier_Public, EObjClassifier_System, EObjPublication_Normal);
    const std::int32_t rc = ObjMsgReaderWriter::buildPublishMsg(EDataType_BYTE, servicePayload, m_pObjMng, handle,
                                                                m_PublishMsg, now, MAINUNIT_ID, MU_STATE_ATTRIB, 1,
                                                                &value, 1, nullptr);
    if (rc < 0) return;
    ServiceEntryList services;
    MUEntryList mainUnits;
    // The references taken here are released right after sending.
    m_pOwnMUEntry->getServices(services);
    m_pDDI->getMUs(mainUnits);
    m_Delivery.sendToServices(m_PublishMsg, services);
    m_Delivery.sendToMainUnits(m_PublishMsgMU, mainUnits);
    m_pOwnMUEntry->releaseServices(services);
    m_pDDI->releaseMUs(mainUnits);
}

// ------------------------------------------------------------------ timers

std::uint32_t MUFrame::backupFirstDelay(std::uint64_t localNowMs, std::uint32_t absTimeMs, std::uint32_t periodMs) {
    // Returns the milliseconds until local time modulo the period next equals absTime modulo the
    // period. For example, with a period of 3600000 (1 h), absTime 1800000 and local time 600000
    // into the hour, offset is -1200000 + 3600000 = 2400000, so the delay is 1200000 ms. When
    // already aligned, it waits one full period instead of 0.
    const std::int64_t period = periodMs;
    const std::int64_t a = absTimeMs % DAY_MS;
    const std::int64_t c = static_cast<std::int64_t>(localNowMs % periodMs);
    std::int64_t offset = (c - a) % period;
    if (offset < 0) offset += period;
    return static_cast<std::uint32_t>(period - offset);
}

bool MUFrame::isInDefragWindow(const std::tm& utc, std::uint32_t hour, std::uint32_t minute) {
    // This is the UTC time of day in ms, at minute resolution. The window opens just after its
    // start minute and includes its end minute.
    const std::uint32_t t = (60u * static_cast<std::uint32_t>(utc.tm_hour) + static_cast<std::uint32_t>(utc.tm_min)) * 60000u;
    const std::uint32_t s = (60u * hour + minute) * 60000u;
    const std::uint32_t e = (s + MUConf::ms_unAutoDefragSpan) % DAY_MS;
    // When the end wraps past midnight (s >= e), the window is the two pieces after s and up to e.
    // For example, a 23:50 start with a 20-minute span ends at 00:10, so both 23:55 and 00:05 fall
    // inside. A span that returns to the start makes s == e, and the window then covers the whole
    // day.
    if (s < e) return s < t && t <= e;
    return t > s || t <= e;
}

std::int32_t MUFrame::startBackupTimer() {
    // With backups switched off, no timer is started and 0 is returned.
    if (m_Conf.Backup.BackupData == 0) return 0;
    const double period = static_cast<double>(m_Conf.Backup.BackupPeriod) * 1000.0;
    // A period of 0 ms has no next instant, and the timer counts in 32 bits.
    if (!(period >= 1.0) || period > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "backup timer not started, invalid BackupPeriod " << m_Conf.Backup.BackupPeriod << " s");
        return Result::INVALID_ARGUMENT;
    }
    const std::uint32_t periodMs = static_cast<std::uint32_t>(period);
    // The absolute backup time is reduced to a time of day.
    const std::uint32_t absTime = static_cast<std::uint32_t>(m_Conf.Backup.BackupAbsTime % DAY_MS);
    const std::uint32_t first = backupFirstDelay(KMTime::getCurrentLocalTime(), absTime, periodMs);
    int rc = m_BackupTimer.init(this, first, periodMs, "backup timer");
    KessTools::TimerHandle id = 0;
    // The timer starts only after a successful init. If either step fails, the stored ID stays 0,
    // which onTimer never matches.
    if (rc == 0) rc = m_BackupTimer.start(id);
    m_BackupTimerID = id;
    return rc;
}

std::int32_t MUFrame::startDefragTimer() {
    const std::uint32_t period = static_cast<std::uint32_t>(MUConf::ms_nAutoDefragPeriod);
    // The first defragmentation check comes one full period after start, then once every period.
    int rc = m_DefragTimer.init(this, period, period, "defrag timer");
    KessTools::TimerHandle id = 0;
    if (rc == 0) rc = m_DefragTimer.start(id);
    m_DefragTimerID = id;
    return rc;
}

void MUFrame::onTimer(KessTools::TimerHandle handle) {
    // Handle 0 is rejected first, so a timer that never started, whose ID is 0, matches neither
    // branch.
    if (handle != 0 && handle == m_BackupTimerID) {
        BackupRequest request;
        request.m_Dataset = 3;
        request.m_Type = 1;
        request.m_ReqApp = m_Conf.MainUnitID;
        // An empty BackupNode means the backup goes to this MainUnit.
        request.m_DestNode = m_Conf.Backup.BackupNode == Binary16::EMPTY ? m_Conf.MainUnitID : m_Conf.Backup.BackupNode;
        std::error_code ec;
        std::filesystem::path path(m_Conf.Backup.BackupPath);
        // Errors from directory creation are ignored through `ec`, and the path is made absolute
        // either way.
        std::filesystem::create_directories(path, ec);
        request.m_Path = std::filesystem::absolute(path, ec).string();
        const std::int32_t rc = m_Backups.startBackup(request);
        if (rc < 0)
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "processing backup request failed, error code " << rc);
    } else if (handle != 0 && handle == m_DefragTimerID) {
        // The frame's periodic upkeep: transactions gone quiet go even when no other comes.
        if (m_pTransaction) m_pTransaction->dropStale(KMTime::getCurrentTime());
        // Every tick that falls inside the window runs a defragmentation, so several ticks within
        // one window each run it.
        checkDefragmentation(KMTime::getGMTime());
    } else {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "processing event of unknown timer, timerID=" << handle);
    }
}

void MUFrame::checkDefragmentation(const std::tm& utc) {
    std::uint16_t hour = 0, minute = 0;
    m_Conf.getDefragTime(hour, minute);
    if (!isInDefragWindow(utc, hour, minute)) return;
    KessTools::CriticalSection* cs = storeLock();
    // Unlike the other store-lock users, this check does nothing at all when no lock is available.
    if (!cs || !m_pBinFileMng) return;
    Lock lock(*cs);
    const std::int32_t rc = m_pBinFileMng->autoDefragment(MUConf::ms_byAutoFragLimit);
    const std::string path = m_pBinFileMng->getSnapshotPath();
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "auto defragmentation of snapshot '" << path << "' failed, error code " << rc);
    else
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "auto defragmentation of snapshot '" << path << "' successful, error code " << rc);
}

}  // namespace KessVaro
