#include "mainunit/Restore.h"

#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/CriticalSection.h"
#include "ddi/messages/BackupPayloads.h"
#include "files/BinFileMng.h"
#include "files/SnapshotCopy.h"
#include "files/SnapshotReader.h"
#include "mainunit/BackupSet.h"
#include "mainunit/MUFeatures.h"
#include "mainunit/MUFrame.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::File;

namespace {

constexpr const char* ORIGIN_NAME = "OriginZip.props";
constexpr const char* SYNC_NAME = ".osync";
constexpr const char* ASIDE_SUFFIX = ".restore~";

}  // namespace

Restore::~Restore() { stopThread(); }

void Restore::close() {
    {
        std::lock_guard<std::mutex> gate(m_Gate);
        m_bClosed = true;
    }
    requestStop();
    stopThread();
}

void Restore::reopen() {
    std::lock_guard<std::mutex> gate(m_Gate);
    m_bClosed = false;
}

bool Restore::claim() {
    std::lock_guard<std::mutex> gate(m_Gate);
    return !m_bClosed && !m_bRunning.exchange(true);
}

std::int32_t Restore::begin(const std::string& setDir, const std::string& nodeDirName, const std::string& systemDir,
                            bool newTimeStamps, const std::string& snapshotName) {
    m_BackupDir = File::combinePath(setDir, nodeDirName);
    m_SystemDir = systemDir;
    if (!m_SystemDir.empty() && m_SystemDir.back() != '/') m_SystemDir += '/';
    m_TargetSnapshot = m_SystemDir + snapshotName;
    m_SnapshotCopy = m_TargetSnapshot.substr(0, m_TargetSnapshot.size() - 1) + "~";
    m_SourceSnapshot = File::combinePath(m_BackupDir, snapshotName);
    m_bNewTimeStamps = newTimeStamps;
    if (!isSnapshotFile(m_SourceSnapshot)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "restore faile; the file '" << m_SourceSnapshot << "' is a unknown file type, nErr=" << ERR_NO_SNAPSHOT);
        m_bRunning = false;
        return ERR_NO_SNAPSHOT;
    }
    // A thread whose previous run has just ended may still be winding down.
    stop(KessTools::WAIT_INFINITE);
    const int rc = KessTools::Thread::start();
    if (rc != 0) m_bRunning = false;
    return rc;
}

bool Restore::swapFiles(const std::vector<std::string>& histFiles, const std::string& histRoot) {
    const std::string aside[] = {m_SystemDir + ORIGIN_NAME, m_SystemDir + SYNC_NAME};
    for (const std::string& file : aside)
        if (File::exists(file)) File::rename(file, file + ASIDE_SUFFIX);
    for (const std::string& file : histFiles) File::removeFile(file);
    File::removeFile(m_TargetSnapshot);

    bool ok = true;
    std::vector<std::string> files;
    File::getFiles(files, m_BackupDir, ".ohd");
    for (const std::string& name : files)
        ok = ok && File::copy(File::combinePath(m_BackupDir, name), m_SystemDir + name, true);
    if (ok && !histRoot.empty()) {
        std::vector<std::string> dirs;
        File::getDirs(dirs, m_BackupDir);
        for (std::size_t i = 2; ok && i < dirs.size(); ++i)
            ok = File::copyDir(File::combinePath(m_BackupDir, dirs[i]), File::combinePath(histRoot, dirs[i]), true,
                               true);
    }
    const std::string origins = File::combinePath(m_BackupDir, ORIGIN_NAME);
    // A store that never met a foreign origin has no origin file in its set.
    if (ok && File::exists(origins)) ok = File::copy(origins, m_SystemDir + ORIGIN_NAME, true);
    if (ok && m_bNewTimeStamps) {
        const std::int32_t rc =
            copySnapshotWithTimeStamps(m_SourceSnapshot, m_TargetSnapshot, KessTools::KMTime::getCurrentTime());
        if (rc < 0) {
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                    "setting time stamps of snapshot '" << m_SourceSnapshot << "' failed, nErr=" << rc);
            ok = false;
        }
    } else if (ok) {
        ok = File::copy(m_SourceSnapshot, m_TargetSnapshot, true);
    }

    if (ok) {
        File::removeFile(m_SnapshotCopy);
        for (const std::string& file : aside) File::removeFile(file + ASIDE_SUFFIX);
        return true;
    }
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
            "restore from '" << m_BackupDir << "' failed, the previous data is put back");
    if (m_bCopyStaysForRestart)
        File::copy(m_SnapshotCopy, m_TargetSnapshot, true);
    else
        File::rename(m_SnapshotCopy, m_TargetSnapshot);
    for (const std::string& file : aside) {
        File::removeFile(file);
        if (File::exists(file + ASIDE_SUFFIX)) File::rename(file + ASIDE_SUFFIX, file);
    }
    return false;
}

// ------------------------------------------------------------------ MainUnit

MURestore::~MURestore() { stopThread(); }

std::int32_t MURestore::start(MUFrame* frame, BinFileMng* files, MUHistoryManager* history,
                              const KessTypes::Binary16& mainUnitId, const RestoreRequest& request) {
    if (!frame || !files) return MUFrame::ERR_INVALID_VALUE;
    // A running thread reads what it was given: the next restore records its own once it is over.
    if (!claim()) return ERR_RESTORE_BUSY;
    m_pFrame = frame;
    m_pBinFileMng = files;
    m_pObjHist = history;
    return begin(request.m_Path, BackupSet::mainUnitDirName(mainUnitId), files->getSystemDir(), request.m_Overwrite);
}

void MURestore::run() {
    std::vector<std::string> histFiles;
    std::string histRoot;
    std::int32_t safety = 0;
    if (ObjManager* store = m_pFrame->getObjMng()) {
        // Taken after the request was answered: the answer is sent under this lock.
        KessTools::CriticalSection::Lock lock(store->getLock());
        m_pBinFileMng->removeSnapshotCopy();
        if (m_pObjHist) m_pObjHist->rmHistTransFiles();
        // The history's copies first: a start that finds the snapshot's copy puts them back too.
        if (m_pObjHist) {
            m_pObjHist->cpHist2HistTransFiles();
            m_pObjHist->getAllHistFiles(histFiles);
            histRoot = m_pObjHist->getHistRoot();
        }
        safety = m_pBinFileMng->copySnapshot();
        if (safety >= 0 && isClosing()) {
            // The host takes the node down itself: the data stays as it is, and no copy is left
            // for its next start to take for an unfinished restore.
            m_pBinFileMng->removeSnapshotCopy();
            if (m_pObjHist) m_pObjHist->rmHistTransFiles();
            finished();
            return;
        }
    }
    // Without a safety copy there is nothing to fall back on: the node keeps running on its data.
    if (safety < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "restore from '" << m_BackupDir << "' failed, no safety copy of the snapshot, nErr=" << safety);
        finished();
        return;
    }
    m_pBinFileMng = nullptr;
    m_pObjHist = nullptr;
    m_pFrame->deinit();
    // After a failed swap the new run finds the safety copy and puts the snapshot and the
    // history's copies back; after a successful one it finds none and drops the history's copies.
    m_bCopyStaysForRestart = true;
    swapFiles(histFiles, histRoot);
    // Brought back only while the host still wants the node: its deinit waits for this thread.
    std::int32_t rc = isClosing() ? 0 : m_pFrame->init();
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "reinit failed, nErr=" << rc);
    } else if (!isClosing()) {
        rc = m_pFrame->start();
        if (rc < 0) KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "restart failed, nErr=" << rc);
    }
    finished();
}

}  // namespace KessVaro
