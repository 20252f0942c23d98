#include "node/Restore.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <functional>
#include <map>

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
    m_Closing.signal();
    stopThread();
}

void Restore::reopen() {
    KessTools::MutexLock gate(m_Gate);
    m_bClosed = false;
    m_Closing.reset();
}

bool Restore::pause(std::uint32_t ms) { return !m_Closing.wait(ms) && !isClosing(); }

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
                            bool newTimeStamps, MUHistoryManager* history, bool replacesHistory,
                            const std::string& snapshotName) {
    std::int32_t checked = prepare(setDir, nodeDirName, systemDir, newTimeStamps, snapshotName);
    if (checked == 0) checked = checkRoom(history, replacesHistory);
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

namespace {

// What a restore writes to one file system and removes from it on the way.
struct Room {
    std::string folder;       // where it is measured and named
    std::uint64_t block = 1;  // a file takes whole blocks
    std::uint64_t kept = 0;   // the safety copies, made while everything else still stands
    std::uint64_t added = 0;  // the set's files
    std::uint64_t freed = 0;  // what the swap removes before it copies
};

class RoomPlan {
public:
    enum Kind { Kept, Added, Freed };
    // The file's size counts against the file system of `folder` (where it is written).
    void charge(const std::string& folder, std::uint64_t bytes, Kind kind) {
        struct stat at {};
        if (::stat(folder.c_str(), &at) != 0) return;
        Room& room = m_Rooms[at.st_dev];
        if (room.folder.empty()) {
            room.folder = folder;
            struct statvfs disk {};
            if (::statvfs(folder.c_str(), &disk) == 0 && disk.f_frsize > 0) room.block = disk.f_frsize;
        }
        const std::uint64_t taken = (bytes + room.block - 1) / room.block * room.block;
        (kind == Kept ? room.kept : kind == Added ? room.added : room.freed) += taken;
    }
    void chargeFile(const std::string& folder, const std::string& file, Kind kind) {
        std::uint64_t bytes = 0;
        if (File::getFileSize(file, bytes)) charge(folder, bytes, kind);
    }
    // Every file below `from`, but not below the folders `skip` says no to.
    void chargeTree(const std::string& folder, const std::string& from, Kind kind,
                    const std::function<bool(const std::string&)>& skip = {}) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(from, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (skip && it.depth() == 0 && it->is_directory(ec) && skip(it->path().filename().string())) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(ec)) charge(folder, it->file_size(ec), kind);
        }
    }
    // The first file system whose free space falls short, with the bytes missing.
    bool shortOf(std::string& folder, std::uint64_t& needed, std::uint64_t& missing) const {
        for (const auto& [device, room] : m_Rooms) {
            needed = room.kept + (room.added > room.freed ? room.added - room.freed : 0);
            struct statvfs disk {};
            if (::statvfs(room.folder.c_str(), &disk) != 0) continue;
            const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
            if (needed <= free) continue;
            folder = room.folder;
            missing = needed - free;
            return true;
        }
        return false;
    }

private:
    std::map<dev_t, Room> m_Rooms;
};

}  // namespace

std::int32_t Restore::checkRoom(MUHistoryManager* history, bool replacesHistory) const {
    RoomPlan plan;
    // The safety copies: the snapshot's, the origin table's (an empty one where there is none) and
    // the sync file's, and the history's transaction copies of every period folder.
    plan.chargeFile(m_SystemDir, m_TargetSnapshot, RoomPlan::Kept);
    const std::string origins = m_SystemDir + ORIGIN_NAME;
    if (File::exists(origins))
        plan.chargeFile(m_SystemDir, origins, RoomPlan::Kept);
    else
        plan.charge(m_SystemDir, 1, RoomPlan::Kept);
    plan.chargeFile(m_SystemDir, m_SystemDir + SYNC_NAME, RoomPlan::Kept);
    plan.chargeFile(m_SystemDir, m_SystemDir + SYNC_NAME, RoomPlan::Freed);
    const std::string histRoot = history ? history->getHistRoot() : std::string();
    if (!histRoot.empty()) {
        // Copies left by a change before go first, and so do the periods being put back.
        plan.chargeTree(histRoot, histRoot, RoomPlan::Kept,
                        [](const std::string& name) { return name.rfind("hist-trans", 0) == 0 || name.rfind("hist~", 0) == 0; });
    }
    // The set's files, each written beside its target before the old one goes.
    plan.chargeFile(m_SystemDir, m_SourceSnapshot, RoomPlan::Added);
    plan.chargeFile(m_SystemDir, File::combinePath(m_BackupDir, ORIGIN_NAME), RoomPlan::Added);
    std::vector<std::string> files;
    File::getFiles(files, m_BackupDir, ".ohd");
    for (const std::string& name : files) plan.chargeFile(m_SystemDir, File::combinePath(m_BackupDir, name), RoomPlan::Added);
    if (replacesHistory && !histRoot.empty()) {
        std::vector<std::string> current;
        history->getAllHistFiles(current);
        for (const std::string& file : current) plan.chargeFile(histRoot, file, RoomPlan::Freed);
        std::vector<std::string> dirs;
        File::getDirs(dirs, m_BackupDir);
        for (std::size_t i = 2; i < dirs.size(); ++i)
            plan.chargeTree(histRoot, File::combinePath(m_BackupDir, dirs[i]), RoomPlan::Added);
    }
    std::string folder;
    std::uint64_t needed = 0, missing = 0;
    if (!plan.shortOf(folder, needed, missing)) return 0;
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
            "restore refused; the restore from '" << m_BackupDir << "' needs " << needed << " bytes free in '" << folder
                                                  << "', " << missing << " bytes are missing, nErr="
                                                  << Result::NO_ROOM_FOR_RESTORE);
    return Result::NO_ROOM_FOR_RESTORE;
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
