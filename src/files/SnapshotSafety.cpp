#include "files/SnapshotSafety.h"

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessTools/Properties.h"
#include "KessVaro/Results.h"
#include "files/BinFileMng.h"
#include "files/BinFileMngInternal.h"
#include "files/DataPaths.h"

namespace KessVaro {

using namespace BinFileMngDetail;
using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;

namespace {

constexpr const char* ORIGIN_FILE_NAME = "OriginZip.props";
constexpr const char* SYNC_FILE_NAME = ".osync";
constexpr const char* ASIDE_SUFFIX = ".restore~";

// The copy stands under the target's name only when it is whole and on the disk (File::copy
// writes it beside the target and renames it, and leaves the target as it was when it fails); a
// copy that comes out short is removed.
bool copyWhole(const std::string& from, const std::string& to) {
    std::uint64_t sourceSize = 0, copySize = 0;
    if (!KessTools::File::getFileSize(from, sourceSize) || !KessTools::File::copy(from, to, true)) return false;
    if (KessTools::File::getFileSize(to, copySize) && copySize == sourceSize) return true;
    KessTools::File::removeFile(to);
    return false;
}

// What an origin table file holds when the store met no origin yet.
bool writeEmptyOriginTable(const std::string& path) {
    return KessTools::Properties().store(path, "Origin: Index <-> GUID") == 0;
}

}  // namespace

std::string SnapshotSafety::safetyCopyOf(const std::string& snapshotPath) {
    return snapshotPath.empty() ? std::string() : snapshotPath.substr(0, snapshotPath.size() - 1) + "~";
}

std::string SnapshotSafety::copyPath() const {
    const std::string& current = m_Files.getCurrentFile().m_Path;
    return safetyCopyOf(current.empty() ? joinPath(m_Files.m_SystemDir, PUBLIC_SNAPSHOT_NAME) : current);
}

std::int32_t SnapshotSafety::removeCopy() {
    if (!KessTools::File::removeFile(copyPath())) return Result::FILE_REMOVE_FAILED;
    // A copy found again after a crash would roll back the changes it guarded, confirmed by now.
    KessTools::File::syncFolder(m_Files.m_SystemDir);
    return Result::OK;
}

std::int32_t SnapshotSafety::copy() {
    BinFile& current = m_Files.getCurrentFile();
    const std::string source = current.m_Path;
    if (current.m_Stream.is_open()) current.m_Stream.flush();
    if (!copyWhole(source, copyPath())) {
        const std::int32_t code = Result::FILE_CREATE_FAILED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can not create safety copy of snapshot file " << source << ", " << KessTools::File::getLastErrorText()
                                                               << ". Error code: " << code);
        return code;
    }
    return Result::OK;
}

std::int32_t SnapshotSafety::recover() {
    const std::string copy = copyPath();
    if (!KessTools::File::exists(copy)) return Result::FILE_OPEN_FAILED;
    BinFile& current = m_Files.getCurrentFile();
    const std::string target =
        current.m_Path.empty() ? joinPath(m_Files.m_SystemDir, PUBLIC_SNAPSHOT_NAME) : current.m_Path;
    const std::string previousPath = current.m_Path;
    const bool wasOpen = current.m_Stream.is_open();
    if (wasOpen) current.m_Stream.close();
    current.m_Stream.clear();
    current.m_Path.clear();
    // One rename replaces the live file: there is no moment without a snapshot.
    if (!KessTools::File::rename(copy, target)) {
        const std::int32_t code = Result::COPY_RENAME_FAILED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can not put safety copy " << copy << " in place of " << target << ". Error code: " << code);
        current.m_Path = previousPath;
        if (wasOpen) m_Files.openSnapshotStream(std::ios::in | std::ios::out);
        return code;
    }
    current.m_Path = target;
    return m_Files.openSnapshotStream(std::ios::in | std::ios::out);
}

void SnapshotSafety::recoverInterruptedChange(const std::string& snapshotPath) {
    const std::string copy = safetyCopyOf(snapshotPath);
    m_bFoundSnapshotCopy = KessTools::File::exists(copy);
    const std::string& folder = m_Files.m_SystemDir;
    const std::string asides[] = {joinPath(folder, ORIGIN_FILE_NAME), joinPath(folder, SYNC_FILE_NAME)};
    // Files written beside their targets by a process that died before renaming them.
    for (const char* pattern : {"*.~tmp*", ".*.~tmp*"}) {
        std::vector<std::string> unfinished;
        KessTools::File::getFiles(unfinished, folder, pattern);
        for (const std::string& name : unfinished) KessTools::File::removeFile(joinPath(folder, name));
    }
    if (!m_bFoundSnapshotCopy) {
        // Left by a change that committed: only what it had not yet cleaned up.
        for (const std::string& file : asides) KessTools::File::removeFile(file + ASIDE_SUFFIX);
        return;
    }
    KVA_LOG(ELogLevel_INFO, KVA_LOC("BinFileMng"),
            "Found safety copy " << copy << " of a change that did not finish, the data before it is put back");
    // Copied, not renamed: the copy stays the mark of the unfinished change until the history is
    // back as well, so that a start that dies on the way does it all again. Where the disk has no
    // room for a second copy, the snapshot it replaces makes way first: that holds the change that
    // did not commit, and a start that finds the copy alone puts it back just the same.
    const bool putBack = copyWhole(copy, snapshotPath) ||
                         (KessTools::File::exists(snapshotPath) && KessTools::File::removeFile(snapshotPath) &&
                          copyWhole(copy, snapshotPath));
    if (!putBack)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can not put safety copy " << copy << " in place of " << snapshotPath << ", "
                                           << KessTools::File::getLastErrorText()
                                           << ". Error code: " << Result::COPY_RENAME_FAILED);
    for (const std::string& file : asides)
        if (KessTools::File::exists(file + ASIDE_SUFFIX) && !KessTools::File::rename(file + ASIDE_SUFFIX, file))
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                    "Can not put " << file << ASIDE_SUFFIX << " back in place of " << file << ", "
                                   << KessTools::File::getLastErrorText()
                                   << ". Error code: " << Result::COPY_RENAME_FAILED);
}

std::int32_t SnapshotSafety::finishRecovery() {
    if (!m_bFoundSnapshotCopy || !KessTools::File::exists(copyPath())) return Result::OK;
    return removeCopy();
}

std::int32_t SnapshotSafety::keepAsideCopies() {
    const std::string origins = joinPath(m_Files.m_SystemDir, ORIGIN_FILE_NAME);
    const std::string sync = joinPath(m_Files.m_SystemDir, SYNC_FILE_NAME);
    // An empty table stands for "none": put back, it reads as the missing file did.
    const bool kept = (KessTools::File::exists(origins) ? copyWhole(origins, origins + ASIDE_SUFFIX)
                                                        : writeEmptyOriginTable(origins + ASIDE_SUFFIX)) &&
                      (!KessTools::File::exists(sync) || copyWhole(sync, sync + ASIDE_SUFFIX));
    if (kept) return Result::OK;
    const std::int32_t code = Result::FILE_CREATE_FAILED;
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
            "Can not keep copies of " << origins << " and " << sync << ", " << KessTools::File::getLastErrorText()
                                      << ". Error code: " << code);
    for (const std::string& file : {origins, sync}) KessTools::File::removeFile(file + ASIDE_SUFFIX);
    return code;
}

std::int32_t SnapshotSafety::recoverSystem(const std::string& baseDir, const KessTypes::Binary16& systemID) {
    m_Files.m_SystemDir = getSystemDirPath(baseDir, systemID) + "/";
    m_Files.m_PublicSnapshot.m_Path = m_Files.m_SystemDir + PUBLIC_SNAPSHOT_NAME;
    recoverInterruptedChange(m_Files.m_PublicSnapshot.m_Path);
    return KessTools::File::exists(m_Files.m_PublicSnapshot.m_Path) ? Result::OK : Result::FILE_OPEN_FAILED;
}

std::int32_t SnapshotSafety::backup(const std::string& backupDir) {
    const std::uint32_t kind = m_Files.m_StorageType;
    const char* name = kind == EStorageType_SERVICE ? SERVICE_SNAPSHOT_NAME
                       : kind == EStorageType_ALL   ? ALL_SNAPSHOT_NAME
                                                    : PUBLIC_SNAPSHOT_NAME;
    BinFile& current = m_Files.getCurrentFile();
    const std::string source = current.m_Path;
    if (current.m_Stream.is_open()) current.m_Stream.flush();
    const std::string origins = joinPath(m_Files.m_SystemDir, ORIGIN_FILE_NAME);
    KVA_LOG(ELogLevel_DEBUG, KVA_LOC("BinFileMng"),
            "Backup snapshot file '" << source << "' and originzip file '" << ORIGIN_FILE_NAME << "' << to '"
                                     << backupDir << "'");
    // A set without its origin table would name no changer of its objects: the table goes with it
    // always, an empty one for a store that never met a foreign origin.
    const bool copied = copyWhole(source, joinPath(backupDir, name)) &&
                        (KessTools::File::exists(origins) ? copyWhole(origins, joinPath(backupDir, ORIGIN_FILE_NAME))
                                                          : writeEmptyOriginTable(joinPath(backupDir, ORIGIN_FILE_NAME)));
    if (!copied) {
        const std::int32_t code = Result::FILE_CREATE_FAILED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Backup of snapshot file '" << source << "' to '" << backupDir << "' failed, "
                                            << KessTools::File::getLastErrorText() << ". Error code: " << code);
        return code;
    }
    return Result::OK;
}

}  // namespace KessVaro
