// The safety copy of the public snapshot with its recovery, backups, and the system and service
// folders of a manager.

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessTools/Properties.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "KessVaro/SystemLocalhost.h"
#include "KessVaro/WellKnownIDs.h"
#include "files/BinFileMng.h"
#include "files/BinFileMngInternal.h"
#include "files/DataPaths.h"
#include "files/SnapshotObjects.h"
#include "files/SnapshotReader.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using namespace BinFileMngDetail;
using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;

namespace {

// Name of the origin table file in the system folder, copied along with backups and set aside
// before a change.
constexpr const char* ORIGIN_FILE_NAME = "OriginZip.props";
// Name of the sync file in the system folder; its aside copy is made only when the file exists.
constexpr const char* SYNC_FILE_NAME = ".osync";
// Suffix of the aside copies that keepAsideCopies writes and recoverInterruptedChange puts back or
// removes.
constexpr const char* ASIDE_SUFFIX = ".restore~";
// Service category for which serviceSystemDir uses the HMI folder; any other category uses the
// background service folder.
constexpr std::uint32_t HMI_CATEGORY = 2;
// A header whose options equal this value reports the system as being in enterprise mode.
constexpr std::uint16_t ENTERPRISE_OPTIONS = 1;
// Attribute index of the system ID that getSystemLocalhost reads from the system object.
constexpr std::uint8_t SYSTEM_ID_ATTRIB = 3;
// Attribute index of the system name that getSystemLocalhost reads from the system object.
constexpr std::uint8_t SYSTEM_NAME_ATTRIB = 4;

// The copy stands under the target's name only when it is whole and on the disk (File::copy
// writes it beside the target and renames it); a copy that comes out short is removed.
bool copyWhole(const std::string& from, const std::string& to) {
    // Both sizes start at zero, so a failed size query can't leave a stale value to compare.
    std::uint64_t sourceSize = 0, copySize = 0;
    // The steps run in order and stop at the first failure. Equal sizes count as a whole copy: a
    // 4096-byte source whose copy reports 4000 bytes fails, and the target path is removed.
    const bool copied = KessTools::File::getFileSize(from, sourceSize) && KessTools::File::copy(from, to, true) &&
                        KessTools::File::getFileSize(to, copySize) && copySize == sourceSize;
    if (copied) return true;
    KessTools::File::removeFile(to);
    return false;
}

// What an origin table file holds when the store met no origin yet.
bool writeEmptyOriginTable(const std::string& path) {
    // A properties set with no entries, stored with only its header text; store returning 0 counts
    // as success.
    return KessTools::Properties().store(path, "Origin: Index <-> GUID") == 0;
}

// Adds a trailing separator unless there is one already or the folder is empty: "sys" becomes
// "sys/", while "sys/" and "" stay as they are.
std::string withSeparator(const std::string& folder) { return folder.empty() || folder.back() == '/' ? folder : folder + "/"; }

}  // namespace

// The copy's name swaps the path's last character for '~', so "public.osd" becomes "public.os~".
// An empty path gives an empty name, not "~".
std::string BinFileMng::safetyCopyOf(const std::string& snapshotPath) {
    return snapshotPath.empty() ? std::string() : snapshotPath.substr(0, snapshotPath.size() - 1) + "~";
}

// Copy of the current file; when no file is current, the copy of the public snapshot in the system
// folder is used.
std::string BinFileMng::snapshotCopyPath() const {
    const std::string& current = currentFile().m_Path;
    return safetyCopyOf(current.empty() ? joinPath(m_SystemDir, PUBLIC_SNAPSHOT_NAME) : current);
}

std::int32_t BinFileMng::removeSnapshotCopy() {
    // The folder is synced only after a successful removal; a failed removal leaves the copy in
    // place and reports FILE_REMOVE_FAILED.
    if (!KessTools::File::removeFile(snapshotCopyPath())) return Result::FILE_REMOVE_FAILED;
    // A copy found again after a crash would roll back the changes it guarded, confirmed by now.
    KessTools::File::syncFolder(m_SystemDir);
    return Result::OK;
}

std::int32_t BinFileMng::copySnapshot() {
    BinFile& current = currentFile();
    const std::string source = current.m_Path;
    // Flushed first so the copy holds what the stream has buffered and not yet written.
    if (current.m_Stream.is_open()) current.m_Stream.flush();
    // copyWhole removes a short copy, so a failure here never leaves a partial safety copy behind.
    if (!copyWhole(source, snapshotCopyPath())) {
        const std::int32_t code = Result::FILE_CREATE_FAILED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can not create safety copy of snapshot file " << source << ", " << KessTools::File::getLastErrorText()
                                                               << ". Error code: " << code);
        return code;
    }
    return Result::OK;
}

std::int32_t BinFileMng::recoverSnapshot() {
    const std::string copy = snapshotCopyPath();
    // Without a copy there is nothing to put back, and the current file is left as it is.
    if (!KessTools::File::exists(copy)) return Result::FILE_OPEN_FAILED;
    BinFile& current = currentFile();
    // Same fallback as snapshotCopyPath: with no current path, the public snapshot of the system
    // folder is the target.
    const std::string target = current.m_Path.empty() ? joinPath(m_SystemDir, PUBLIC_SNAPSHOT_NAME) : current.m_Path;
    const std::string previousPath = current.m_Path;
    // Remembered so that a failed rename reopens the stream only if it was open before.
    const bool wasOpen = current.m_Stream.is_open();
    // The stream is closed and its error flags cleared before the rename, so that it is reopened
    // on the file the copy becomes.
    if (wasOpen) current.m_Stream.close();
    current.m_Stream.clear();
    current.m_Path.clear();
    // One rename replaces the live file: there is no moment without a snapshot.
    if (!KessTools::File::rename(copy, target)) {
        const std::int32_t code = Result::COPY_RENAME_FAILED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can not put safety copy " << copy << " in place of " << target << ". Error code: " << code);
        // On failure the file keeps its old path and, if it was open, goes back to reading and
        // writing the old file.
        current.m_Path = previousPath;
        if (wasOpen) openSnapshotStream(std::ios::in | std::ios::out);
        return code;
    }
    current.m_Path = target;
    // The result of reopening for reading and writing is this method's result after a successful
    // rename.
    return openSnapshotStream(std::ios::in | std::ios::out);
}

void BinFileMng::recoverInterruptedChange(const std::string& snapshotPath) {
    const std::string copy = safetyCopyOf(snapshotPath);
    // Kept for finishRecovery, which removes the copy only when this start found one.
    m_bFoundSnapshotCopy = KessTools::File::exists(copy);
    // The live files whose ASIDE_SUFFIX copies were made by keepAsideCopies before the change.
    const std::string asides[] = {joinPath(m_SystemDir, ORIGIN_FILE_NAME), joinPath(m_SystemDir, SYNC_FILE_NAME)};
    // Files written beside their targets by a process that died before renaming them.
    for (const char* pattern : {"*.~tmp*", ".*.~tmp*"}) {
        // Both patterns are swept on every start, whether or not a safety copy exists.
        std::vector<std::string> unfinished;
        KessTools::File::getFiles(unfinished, m_SystemDir, pattern);
        for (const std::string& name : unfinished) KessTools::File::removeFile(joinPath(m_SystemDir, name));
    }
    // No safety copy: any aside files stay unused and are removed.
    if (!m_bFoundSnapshotCopy) {
        // Left by a change that committed: only what it had not yet cleaned up.
        for (const std::string& file : asides) KessTools::File::removeFile(file + ASIDE_SUFFIX);
        return;
    }
    KVA_LOG(ELogLevel_INFO, KVA_LOC("BinFileMng"),
            "Found safety copy " << copy << " of a change that did not finish, the data before it is put back");
    // Copied, not renamed: the copy stays the mark of the unfinished change until the history is
    // back as well, so that a start that dies on the way does it all again.
    if (!copyWhole(copy, snapshotPath))
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can not put safety copy " << copy << " in place of " << snapshotPath << ", "
                                           << KessTools::File::getLastErrorText()
                                           << ". Error code: " << Result::COPY_RENAME_FAILED);
    // An aside copy that exists replaces its live file by rename. A missing aside leaves the live
    // file untouched, and a failed rename is only logged.
    for (const std::string& file : asides)
        if (KessTools::File::exists(file + ASIDE_SUFFIX) && !KessTools::File::rename(file + ASIDE_SUFFIX, file))
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                    "Can not put " << file << ASIDE_SUFFIX << " back in place of " << file << ", "
                                   << KessTools::File::getLastErrorText()
                                   << ". Error code: " << Result::COPY_RENAME_FAILED);
}

std::int32_t BinFileMng::finishRecovery() {
    // Nothing to do when no copy was found at start or it has already gone; both cases report OK.
    if (!m_bFoundSnapshotCopy || !KessTools::File::exists(snapshotCopyPath())) return Result::OK;
    // Removing the copy last ends the recovery. Until then, a new start finds the copy and repeats
    // the whole restore.
    return removeSnapshotCopy();
}

std::int32_t BinFileMng::keepAsideCopies() {
    const std::string origins = joinPath(m_SystemDir, ORIGIN_FILE_NAME);
    const std::string sync = joinPath(m_SystemDir, SYNC_FILE_NAME);
    // An empty table stands for "none": put back, it reads as the missing file did.
    const bool kept = (KessTools::File::exists(origins) ? copyWhole(origins, origins + ASIDE_SUFFIX)
                                                        : writeEmptyOriginTable(origins + ASIDE_SUFFIX)) &&
                      (!KessTools::File::exists(sync) || copyWhole(sync, sync + ASIDE_SUFFIX));
    if (kept) return Result::OK;
    const std::int32_t code = Result::FILE_CREATE_FAILED;
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
            "Can not keep copies of " << origins << " and " << sync << ", " << KessTools::File::getLastErrorText()
                                      << ". Error code: " << code);
    // On failure both asides are removed, so a later recovery never puts back one without the
    // other.
    for (const std::string& file : {origins, sync}) KessTools::File::removeFile(file + ASIDE_SUFFIX);
    return code;
}

std::int32_t BinFileMng::recoverSystemSnapshot(const std::string& baseDir, const KessTypes::Binary16& systemID) {
    // The folder is stored with a trailing separator, and the file names below are appended to it
    // directly.
    m_SystemDir = getSystemDirPath(baseDir, systemID) + "/";
    m_PublicSnapshot.m_Path = m_SystemDir + PUBLIC_SNAPSHOT_NAME;
    // Puts back a safety copy before the snapshot's existence is checked, so a folder that held
    // only the copy still reports OK.
    recoverInterruptedChange(m_PublicSnapshot.m_Path);
    return KessTools::File::exists(m_PublicSnapshot.m_Path) ? Result::OK : Result::FILE_OPEN_FAILED;
}

std::int32_t BinFileMng::backupSnapshot(const std::string& backupDir) {
    // Service storage backs up under the service name and all-storage under its name; every other
    // type, the public-with-service one included, uses the public name.
    const char* name = m_StorageType == EStorageType_SERVICE ? SERVICE_SNAPSHOT_NAME
                       : m_StorageType == EStorageType_ALL   ? ALL_SNAPSHOT_NAME
                                                             : PUBLIC_SNAPSHOT_NAME;
    const std::string source = currentFile().m_Path;
    // Flushed so the backup holds the stream's buffered writes.
    if (currentFile().m_Stream.is_open()) currentFile().m_Stream.flush();
    const std::string origins = joinPath(m_SystemDir, ORIGIN_FILE_NAME);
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

// ------------------------------------------------------------------ folders

std::string BinFileMng::serviceSystemDir(const KessTypes::Binary16& systemID, const KessTypes::Binary16& serviceID,
                                         const std::wstring& hmiName, std::uint32_t serviceCategory) {
    // Base folder for service data; the chosen service folder lies under it.
    const std::string base = getServiceDataDir();
    const std::string serviceDir =
        serviceCategory == HMI_CATEGORY ? getHMIDirPath(base, hmiName) : getBGServiceDirPath(base, serviceID);
    // An empty service folder gives an empty result, which callers test before using it as a path
    // prefix.
    if (serviceDir.empty()) return std::string();
    return getServiceSystemDirPath(serviceDir, systemID) + "/";
}

std::int32_t BinFileMng::selectSystemDir(const KessTypes::Binary16& systemID, bool create,
                                         const KessTypes::Binary16& serviceID, const std::wstring& hmiName,
                                         std::uint32_t serviceCategory) {
    // create chooses between making a new snapshot and opening an existing one.
    const std::int32_t result = create ? selectNewSystemDir(systemID, serviceID, hmiName, serviceCategory)
                                       : selectExistingSystemDir(systemID, serviceID, hmiName, serviceCategory);
    if (result != Result::OK) return result;
    // The state changes only after a successful selection; on failure it stays as it was.
    m_State = EBinFileMngState_SYSTEM_SELECTED;
    return Result::OK;
}

std::int32_t BinFileMng::selectNewSystemDir(const KessTypes::Binary16& systemID, const KessTypes::Binary16& serviceID,
                                            const std::wstring& hmiName, std::uint32_t serviceCategory) {
    if (m_StorageType == EStorageType_MAINUNIT) {
        const std::string base = getMUDataDir();
        // The base folder is created when missing; only failing that stops the selection.
        if (!KessTools::File::exists(base) && !KessTools::File::createDir(base)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "directory for system data not available, " << base);
            return Result::FOLDER_MISSING;
        }
        const std::string folder = getSystemDirPath(base, systemID) + "/";
        // A failure to create the system folder is only logged; createSnapshotFile then reports
        // the error.
        if (!KessTools::File::exists(folder) && !KessTools::File::createDir(folder))
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                    "Can not create directory for system snapshot. strSystemDirTmp=" << folder);
        // New main-unit snapshots are created with options 0.
        const std::int32_t result = createSnapshotFile(folder + PUBLIC_SNAPSHOT_NAME, 0);
        // Folder and path are adopted only once the snapshot file exists.
        if (result == Result::OK) {
            m_SystemDir = folder;
            m_PublicSnapshot.m_Path = folder + PUBLIC_SNAPSHOT_NAME;
        }
        return result;
    }
    if (m_StorageType == EStorageType_SERVICE) {
        const std::string base = getServiceDataDir();
        if (!KessTools::File::exists(base) && !KessTools::File::createDir(base)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "directory for Service system data not available, " << base);
            return Result::FOLDER_MISSING;
        }
        const std::string folder = serviceSystemDir(systemID, serviceID, hmiName, serviceCategory);
        if (folder.empty() || (!KessTools::File::exists(folder) && !KessTools::File::createDir(folder))) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "Can not create directory " << folder << " for Service data");
            return Result::DIR_CREATE_FAILED;
        }
        const std::int32_t result = createSnapshotFile(folder + SERVICE_SNAPSHOT_NAME, 0);
        if (result == Result::OK) {
            m_SystemDir = folder;
            // Service storage uses the system folder alone; any earlier service folder is cleared.
            m_ServiceDir.clear();
            m_PrivateSnapshot.m_Path = folder + SERVICE_SNAPSHOT_NAME;
        }
        return result;
    }
    // Any other storage type selects nothing and still reports OK, so selectSystemDir marks the
    // system as selected.
    return Result::OK;
}

std::int32_t BinFileMng::selectExistingSystemDir(const KessTypes::Binary16& systemID,
                                                 const KessTypes::Binary16& serviceID, const std::wstring& hmiName,
                                                 std::uint32_t serviceCategory) {
    if (m_StorageType == EStorageType_MAINUNIT) {
        const std::string base = getMUDataDir();
        if (!KessTools::File::exists(base)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "directory for system data not available, " << base);
            return Result::FOLDER_MISSING;
        }
        const std::string folder = getSystemDirPath(base, systemID) + "/";
        // Unlike checkSystemDir, this reports only a missing folder; a missing snapshot shows up
        // after recovery.
        if (!KessTools::File::exists(folder)) return Result::SYSTEM_DIR_MISSING;
        m_SystemDir = folder;
        m_PublicSnapshot.m_Path = folder + PUBLIC_SNAPSHOT_NAME;
        // A copy left by an interrupted transaction or restore is the state to go on from.
        recoverInterruptedChange(m_PublicSnapshot.m_Path);
        return KessTools::File::exists(folder + PUBLIC_SNAPSHOT_NAME) ? Result::OK : Result::FILE_OPEN_FAILED;
    }
    if (m_StorageType == EStorageType_SERVICE) {
        const std::string base = getServiceDataDir();
        if (!KessTools::File::exists(base)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "directory for Service system data not available, " << base);
            return Result::FOLDER_MISSING;
        }
        const std::string folder = serviceSystemDir(systemID, serviceID, hmiName, serviceCategory);
        const std::string snapshot = folder + SERVICE_SNAPSHOT_NAME;
        // A service folder is accepted when either its snapshot or that snapshot's safety copy
        // exists.
        if (folder.empty() ||
            (!KessTools::File::exists(snapshot) && !KessTools::File::exists(safetyCopyOf(snapshot))))
            return Result::FILE_OPEN_FAILED;
        m_SystemDir = folder;
        m_ServiceDir.clear();
        m_PrivateSnapshot.m_Path = snapshot;
        recoverInterruptedChange(snapshot);
        return KessTools::File::exists(snapshot) ? Result::OK : Result::FILE_OPEN_FAILED;
    }
    return Result::OK;
}

std::int32_t BinFileMng::setServiceDir(const std::wstring& first, const std::wstring& second) {
    const std::string folder = getServiceDirPath(first, second);
    // An empty path or a folder that can't be created both fail with SET_SERVICE_DIR_FAILED.
    if (folder.empty() || (!KessTools::File::exists(folder) && !KessTools::File::createDir(folder)))
        return Result::SET_SERVICE_DIR_FAILED;
    const std::string file = getServiceConfPath(folder);
    // An existing configuration snapshot is kept; one is created, with options 0, only when
    // missing.
    if (!KessTools::File::exists(file)) {
        const std::int32_t result = createSnapshotFile(file, 0);
        if (result != Result::OK) return result;
    }
    m_SystemDir = folder;
    m_ServiceDir.clear();
    m_PrivateSnapshot.m_Path = file;
    // Unlike selectSystemDir, this sets the selected state directly.
    m_State = EBinFileMngState_SYSTEM_SELECTED;
    return Result::OK;
}

std::int32_t BinFileMng::checkSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID) {
    // Checks go from outer to inner: base folder, system folder, then snapshot or copy, each with
    // its own code.
    if (!KessTools::File::exists(baseDir)) return Result::FOLDER_MISSING;
    const std::string folder = getSystemDirPath(baseDir, systemID) + "/";
    if (!KessTools::File::exists(folder)) return Result::SYSTEM_DIR_MISSING;
    // A folder holding only the safety copy lost its snapshot to a change that did not finish: its
    // selection puts the copy back.
    const std::string snapshot = folder + PUBLIC_SNAPSHOT_NAME;
    if (!KessTools::File::exists(snapshot) && !KessTools::File::exists(safetyCopyOf(snapshot)))
        return Result::SYSTEM_SNAPSHOT_MISSING;
    return Result::OK;
}

std::int32_t BinFileMng::createSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID,
                                         std::uint16_t options) {
    const std::string folder = getSystemDirPath(baseDir, systemID) + "/";
    if (!KessTools::File::exists(folder) && !KessTools::File::createDir(folder))
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can not create directory for system snapshot. strSystemDirTmp=" << folder);
    // The caller's options go into the new snapshot file; getSystemLocalhost later compares them
    // with ENTERPRISE_OPTIONS.
    const std::int32_t result = createSnapshotFile(folder + PUBLIC_SNAPSHOT_NAME, options);
    if (result == Result::OK) {
        m_SystemDir = folder;
        m_PublicSnapshot.m_Path = folder + PUBLIC_SNAPSHOT_NAME;
    }
    return result;
}

std::int32_t BinFileMng::removeSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID) {
    // Adds a trailing separator to the folder only where it lacks one.
    const std::string folder = withSeparator(getSystemDirPath(baseDir, systemID));
    if (!KessTools::File::exists(folder)) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can not remove not existing directory for system " << systemID.toString()
                                                                    << ". strSystemDirTmp=" << folder);
        return Result::FILE_REMOVE_FAILED;
    }
    // A missing folder is FILE_REMOVE_FAILED above, while a failed removal of an existing one is
    // SYSTEM_DIR_REMOVE_FAILED.
    return KessTools::File::removeDirRecursive(folder) ? Result::OK : Result::SYSTEM_DIR_REMOVE_FAILED;
}


bool BinFileMng::getSystemLocalhost(const std::string& folder, SystemLocalhost& system) {
    const std::string path = joinPath(folder, PUBLIC_SNAPSHOT_NAME);
    // Header fields are read only from a snapshot that passes validation.
    if (!KessTools::File::exists(path) || validateSnapshotFile(path) != Result::OK) return false;
    SnapHeader header;
    header.readFromFile(path);
    system.Path = KessTypes::Convert::toWString(folder);
    system.EnterpriseMode = header.getOptions() == ENTERPRISE_OPTIONS;
    system.MetadataVersion = header.getMetadataVersion();
    // Path, mode and version are already filled in when a missing manager returns false.
    if (m_pObjMng == nullptr) return false;

    // The store lock is held across loading the system object, reading its attributes and freeing
    // its handle.
    KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
    bool failed = false;
    ObjHandle* handle = nullptr;
    // Only the system object is loaded from the file, not the whole snapshot.
    if (loadObjectFromFile(*m_pObjMng, handle, path, SYSTEMOBJECT_ID, TypeID::SYSTEM) != Result::OK) {
        failed = true;
    } else {
        KessTypes::Binary16 systemID;
        std::wstring name;
        // The name is read only after the ID was read successfully.
        if (m_pObjMng->getAttrib<DT::ID>(handle, SYSTEM_ID_ATTRIB, &systemID, 0) != Result::OK) {
            failed = true;
        } else {
            system.SystemID = systemID;
            if (m_pObjMng->getAttribUnsave(handle, SYSTEM_NAME_ATTRIB, name, 0) != Result::OK) failed = true;
            else system.SystemName = name;
        }
    }
    // The folder's name decides the system ID.
    if (getSystemIDFromDirPath(folder, system.SystemID)) failed = false;
    // Freed on every path where a handle was made, failed reads included.
    if (handle != nullptr) freeObjHandle(handle);
    return !failed;
}

}  // namespace KessVaro
