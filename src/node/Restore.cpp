#include "node/Restore.h"

#include <functional>

#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/CriticalSection.h"
#include "KessVaro/Results.h"
#include "files/BinFileMng.h"
#include "files/SnapshotCopy.h"
#include "files/SnapshotReader.h"
#include "node/BackupSet.h"
#include "node/HistoryRecorder.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::File;

namespace {

constexpr const char* ORIGIN_NAME = "OriginZip.props";
constexpr const char* SYNC_NAME = ".osync";
// The snapshot with renewed time stamps is written under this name beside the target first.
constexpr const char* NEW_SNAPSHOT_SUFFIX = ".~tmp-restore";

}  // namespace

Restore::~Restore() { stopThread(); }

void Restore::close() {
    {
        KessTools::MutexLock gate(m_Gate);
        m_bClosed = true;
    }
    requestStop();
    stopThread();
}

void Restore::reopen() {
    KessTools::MutexLock gate(m_Gate);
    m_bClosed = false;
}

bool Restore::claim() {
    KessTools::MutexLock gate(m_Gate);
    return !m_bClosed && !m_bRunning.exchange(true);
}

std::int32_t Restore::prepare(const std::string& setDir, const std::string& nodeDirName, const std::string& systemDir,
                              bool newTimeStamps, const std::string& snapshotName) {
    m_BackupDir = File::combinePath(setDir, nodeDirName);
    m_SystemDir = systemDir;
    if (!m_SystemDir.empty() && m_SystemDir.back() != '/') m_SystemDir += '/';
    m_TargetSnapshot = m_SystemDir + snapshotName;
    m_SnapshotCopy = SnapshotSafety::safetyCopyOf(m_TargetSnapshot);
    m_SourceSnapshot = File::combinePath(m_BackupDir, snapshotName);
    m_bNewTimeStamps = newTimeStamps;
    if (!isSnapshotFile(m_SourceSnapshot)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "restore faile; the file '" << m_SourceSnapshot << "' is a unknown file type, nErr=" << Result::UNKNOWN_FILE_KIND);
        return Result::UNKNOWN_FILE_KIND;
    }
    // A backup killed part-way leaves its folder without the file it writes last; a set without the
    // origin table would bring every changer back unknown.
    for (const char* name : {BackupSet::INFO_FILE, ORIGIN_NAME}) {
        if (File::exists(File::combinePath(m_BackupDir, name))) continue;
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "restore refused; the backup in '" << m_BackupDir << "' is incomplete, '" << name
                                                   << "' is missing, nErr=" << Result::UNKNOWN_FILE_KIND);
        return Result::UNKNOWN_FILE_KIND;
    }
    return 0;
}

std::int32_t Restore::begin(const std::string& setDir, const std::string& nodeDirName, const std::string& systemDir,
                            bool newTimeStamps, const std::string& snapshotName) {
    const std::int32_t checked = prepare(setDir, nodeDirName, systemDir, newTimeStamps, snapshotName);
    if (checked != 0) {
        m_bRunning = false;
        return checked;
    }
    // A thread whose previous run has just ended may still be winding down.
    stop(KessTools::WAIT_INFINITE);
    const int rc = KessTools::Thread::start();
    if (rc != 0) m_bRunning = false;
    return rc;
}

std::int32_t Restore::keepPreviousData(BinFileMng& files, MUHistoryManager* history,
                                       std::vector<std::string>& histFiles, std::string& histRoot) {
    histFiles.clear();
    histRoot.clear();
    // Left-overs of a change before are no state to fall back on.
    files.removeSnapshotCopy();
    std::int32_t rc = 0;
    if (history) {
        history->rmHistTransFiles();
        rc = history->cpHist2HistTransFiles();
        history->getAllHistFiles(histFiles);
        histRoot = history->getHistRoot();
    }
    if (rc == 0) rc = files.safety().keepAsideCopies();
    // The safety copy goes last: a start that finds it finds everything else it needs.
    if (rc == 0) rc = files.copySnapshot();
    if (rc != 0 && history) history->rmHistTransFiles();
    return rc;
}

bool Restore::swapFiles(const std::vector<std::string>& histFiles, const std::string& histRoot) {
    // Each step runs only while every step before it succeeded.
    bool ok = true;
    const auto step = [&](const std::string& what, const std::function<bool()>& run) {
        if (!ok || run()) return;
        ok = false;
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "restore from '" << m_BackupDir << "' failed at " << what << ", " << File::getLastErrorText()
                                 << "; the previous data is put back at the next start");
    };
    for (const std::string& file : histFiles)
        step("removing " + file, [&] { return File::removeFile(file) || !File::exists(file); });
    const std::string sync = m_SystemDir + SYNC_NAME;
    step("removing " + sync, [&] { return File::removeFile(sync) || !File::exists(sync); });

    std::vector<std::string> files;
    File::getFiles(files, m_BackupDir, ".ohd");
    for (const std::string& name : files)
        step("copying " + name, [&] { return File::copy(File::combinePath(m_BackupDir, name), m_SystemDir + name); });
    if (!histRoot.empty()) {
        std::vector<std::string> dirs;
        File::getDirs(dirs, m_BackupDir);
        for (std::size_t i = 2; i < dirs.size(); ++i)
            step("copying " + dirs[i], [&] {
                return File::copyDir(File::combinePath(m_BackupDir, dirs[i]), File::combinePath(histRoot, dirs[i]),
                                     true, true);
            });
    }
    step(std::string("copying ") + ORIGIN_NAME,
         [&] { return File::copy(File::combinePath(m_BackupDir, ORIGIN_NAME), m_SystemDir + ORIGIN_NAME); });
    if (m_bNewTimeStamps) {
        // Written beside the target and renamed over it, like every other file.
        const std::string fresh = m_TargetSnapshot + NEW_SNAPSHOT_SUFFIX;
        step("renewing the time stamps", [&] {
            const std::int32_t rc =
                copySnapshotWithTimeStamps(m_SourceSnapshot, fresh, KessTools::KMTime::getCurrentTime());
            if (rc >= 0) return true;
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                    "setting time stamps of snapshot '" << m_SourceSnapshot << "' failed, nErr=" << rc);
            File::removeFile(fresh);
            return false;
        });
        step("renaming " + fresh, [&] { return File::rename(fresh, m_TargetSnapshot); });
    } else {
        step("copying " + m_SourceSnapshot, [&] { return File::copy(m_SourceSnapshot, m_TargetSnapshot); });
    }
    if (!ok) return false;
    // Every file of the restore is on the disk, the folder entries too: now the safety copy may go.
    File::syncFolder(m_SystemDir);
    if (!File::removeFile(m_SnapshotCopy)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "restore from '" << m_BackupDir << "' not committed, the safety copy " << m_SnapshotCopy
                                 << " cannot be removed, " << File::getLastErrorText());
        return false;
    }
    File::syncFolder(m_SystemDir);
    return true;
}

}  // namespace KessVaro
