/*
 * Selects, creates, checks and removes a system's data folder for BinFileMng, and reads a system's
 * identity from its folder. Each BinFileMng method builds a temporary SystemFolders over the
 * manager or calls a static member, and the operations write the manager's folder, snapshot paths
 * and state directly. The storage type picks the layout: main-unit systems sit below the main-unit
 * data folder with the public snapshot, and service systems sit below a per-HMI or per-service
 * folder with the service snapshot. Selecting an existing system first lets the manager's snapshot
 * safety helper put back a copy left by an unfinished change.
 */
#include "files/SystemFolders.h"

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/Logger.h"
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
using KessTools::ELogLevel_ERROR;

namespace {

constexpr std::uint32_t HMI_CATEGORY = 2;
constexpr std::uint16_t ENTERPRISE_OPTIONS = 1;
constexpr std::uint8_t SYSTEM_ID_ATTRIB = 3;
constexpr std::uint8_t SYSTEM_NAME_ATTRIB = 4;

// Appends '/' unless the path is empty or already ends in one; for example, "data/sys" becomes
// "data/sys/".
std::string withSeparator(const std::string& folder) { return folder.empty() || folder.back() == '/' ? folder : folder + "/"; }

// Service system folder below the service data folder; empty when the HMI name is refused.
std::string serviceSystemDir(const KessTypes::Binary16& systemID, const KessTypes::Binary16& serviceID,
                             const std::wstring& hmiName, std::uint32_t serviceCategory) {
    // A service category equal to HMI_CATEGORY places the folder by HMI name; every other category
    // places it by service ID.
    const std::string base = getServiceDataDir();
    const std::string serviceDir =
        serviceCategory == HMI_CATEGORY ? getHMIDirPath(base, hmiName) : getBGServiceDirPath(base, serviceID);
    if (serviceDir.empty()) return std::string();
    return getServiceSystemDirPath(serviceDir, systemID) + "/";
}

}  // namespace

// ------------------------------------------------------------------ the manager's folder operations

std::int32_t BinFileMng::selectSystemDir(const KessTypes::Binary16& systemID, bool create,
                                         const KessTypes::Binary16& serviceID, const std::wstring& hmiName,
                                         std::uint32_t serviceCategory) {
    // The temporary SystemFolders changes this manager's own fields, so the selection outlives the
    // call.
    return SystemFolders(*this).select(systemID, create, serviceID, hmiName, serviceCategory);
}

std::int32_t BinFileMng::setServiceDir(const std::wstring& first, const std::wstring& second) {
    return SystemFolders(*this).setServiceDir(first, second);
}

std::int32_t BinFileMng::checkSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID) {
    // Checking and removing use only the file system and no manager fields, so they are static.
    return SystemFolders::check(baseDir, systemID);
}

std::int32_t BinFileMng::createSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID,
                                         std::uint16_t options) {
    return SystemFolders(*this).create(baseDir, systemID, options);
}

std::int32_t BinFileMng::removeSystemDir(const std::string& baseDir, const KessTypes::Binary16& systemID) {
    return SystemFolders::remove(baseDir, systemID);
}

bool BinFileMng::getSystemLocalhost(const std::string& folder, SystemLocalhost& system) {
    return SystemFolders(*this).getSystemLocalhost(folder, system);
}

std::int32_t SystemFolders::select(const KessTypes::Binary16& systemID, bool create,
                                   const KessTypes::Binary16& serviceID, const std::wstring& hmiName,
                                   std::uint32_t serviceCategory) {
    // The state becomes SYSTEM_SELECTED only on success, and a failure leaves the previous state.
    // For a storage type that is neither main unit nor service, both helpers return OK without
    // setting any folder, and the state is still set.
    const std::int32_t result = create ? selectNew(systemID, serviceID, hmiName, serviceCategory)
                                       : selectExisting(systemID, serviceID, hmiName, serviceCategory);
    if (result != Result::OK) return result;
    m_Files.m_State = EBinFileMngState_SYSTEM_SELECTED;
    return Result::OK;
}

std::int32_t SystemFolders::selectNew(const KessTypes::Binary16& systemID, const KessTypes::Binary16& serviceID,
                                      const std::wstring& hmiName, std::uint32_t serviceCategory) {
    // For a main unit, the base folder is created on demand. A failure to create the system folder
    // is only logged, and createSnapshotFile then decides the result.
    if (m_Files.m_StorageType == EStorageType_MAINUNIT) {
        const std::string base = getMUDataDir();
        if (!KessTools::File::exists(base) && !KessTools::File::createDir(base)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "directory for system data not available, " << base);
            return Result::FOLDER_MISSING;
        }
        const std::string folder = getSystemDirPath(base, systemID) + "/";
        if (!KessTools::File::exists(folder) && !KessTools::File::createDir(folder))
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                    "Can not create directory for system snapshot. strSystemDirTmp=" << folder);
        // The manager's folder and snapshot path change only once the snapshot file is created, so
        // a failed creation keeps the previous selection.
        const std::int32_t result = m_Files.createSnapshotFile(folder + PUBLIC_SNAPSHOT_NAME, 0);
        if (result == Result::OK) {
            m_Files.m_SystemDir = folder;
            m_Files.m_PublicSnapshot.m_Path = folder + PUBLIC_SNAPSHOT_NAME;
        }
        return result;
    }
    if (m_Files.m_StorageType == EStorageType_SERVICE) {
        const std::string base = getServiceDataDir();
        if (!KessTools::File::exists(base) && !KessTools::File::createDir(base)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "directory for Service system data not available, " << base);
            return Result::FOLDER_MISSING;
        }
        // An empty folder means the HMI name was refused, and it fails like a folder that cannot
        // be created.
        const std::string folder = serviceSystemDir(systemID, serviceID, hmiName, serviceCategory);
        if (folder.empty() || (!KessTools::File::exists(folder) && !KessTools::File::createDir(folder))) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "Can not create directory " << folder << " for Service data");
            return Result::DIR_CREATE_FAILED;
        }
        const std::int32_t result = m_Files.createSnapshotFile(folder + SERVICE_SNAPSHOT_NAME, 0);
        if (result == Result::OK) {
            m_Files.m_SystemDir = folder;
            // The service selection uses the private snapshot path and empties m_ServiceDir, as
            // selectExisting and setServiceDir also do.
            m_Files.m_ServiceDir.clear();
            m_Files.m_PrivateSnapshot.m_Path = folder + SERVICE_SNAPSHOT_NAME;
        }
        return result;
    }
    return Result::OK;
}

std::int32_t SystemFolders::selectExisting(const KessTypes::Binary16& systemID,
                                           const KessTypes::Binary16& serviceID, const std::wstring& hmiName,
                                           std::uint32_t serviceCategory) {
    if (m_Files.m_StorageType == EStorageType_MAINUNIT) {
        const std::string base = getMUDataDir();
        // Nothing is created for an existing system: a missing base folder and a missing system
        // folder fail with different codes.
        if (!KessTools::File::exists(base)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "directory for system data not available, " << base);
            return Result::FOLDER_MISSING;
        }
        const std::string folder = getSystemDirPath(base, systemID) + "/";
        if (!KessTools::File::exists(folder)) return Result::SYSTEM_DIR_MISSING;
        // The paths are set before the snapshot is checked, so they stay set even when
        // FILE_OPEN_FAILED is returned.
        m_Files.m_SystemDir = folder;
        m_Files.m_PublicSnapshot.m_Path = folder + PUBLIC_SNAPSHOT_NAME;
        // A copy left by an interrupted transaction or restore is the state to go on from.
        m_Files.m_Safety.recoverInterruptedChange(m_Files.m_PublicSnapshot.m_Path);
        // Checked after recovery, so a folder that held only the safety copy succeeds once the
        // copy is put back.
        return KessTools::File::exists(folder + PUBLIC_SNAPSHOT_NAME) ? Result::OK : Result::FILE_OPEN_FAILED;
    }
    if (m_Files.m_StorageType == EStorageType_SERVICE) {
        const std::string base = getServiceDataDir();
        if (!KessTools::File::exists(base)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"), "directory for Service system data not available, " << base);
            return Result::FOLDER_MISSING;
        }
        const std::string folder = serviceSystemDir(systemID, serviceID, hmiName, serviceCategory);
        const std::string snapshot = folder + SERVICE_SNAPSHOT_NAME;
        // Either the snapshot or its safety copy is enough here, because the recovery below can
        // turn the copy back into the snapshot.
        if (folder.empty() ||
            (!KessTools::File::exists(snapshot) && !KessTools::File::exists(SnapshotSafety::safetyCopyOf(snapshot))))
            return Result::FILE_OPEN_FAILED;
        m_Files.m_SystemDir = folder;
        m_Files.m_ServiceDir.clear();
        m_Files.m_PrivateSnapshot.m_Path = snapshot;
        m_Files.m_Safety.recoverInterruptedChange(snapshot);
        return KessTools::File::exists(snapshot) ? Result::OK : Result::FILE_OPEN_FAILED;
    }
    return Result::OK;
}

// Creates the folder named by the two strings and its configuration snapshot when missing, then
// selects it directly, setting SYSTEM_SELECTED without going through select(). An existing
// configuration file is kept unchanged.
std::int32_t SystemFolders::setServiceDir(const std::wstring& first, const std::wstring& second) {
    const std::string folder = getServiceDirPath(first, second);
    if (folder.empty() || (!KessTools::File::exists(folder) && !KessTools::File::createDir(folder)))
        return Result::SET_SERVICE_DIR_FAILED;
    const std::string file = getServiceConfPath(folder);
    if (!KessTools::File::exists(file)) {
        const std::int32_t result = m_Files.createSnapshotFile(file, 0);
        if (result != Result::OK) return result;
    }
    m_Files.m_SystemDir = folder;
    m_Files.m_ServiceDir.clear();
    m_Files.m_PrivateSnapshot.m_Path = file;
    m_Files.m_State = EBinFileMngState_SYSTEM_SELECTED;
    return Result::OK;
}

std::int32_t SystemFolders::check(const std::string& baseDir, const KessTypes::Binary16& systemID) {
    // Reports the first missing piece in order: base folder, then system folder, then the
    // snapshot.
    if (!KessTools::File::exists(baseDir)) return Result::FOLDER_MISSING;
    const std::string folder = getSystemDirPath(baseDir, systemID) + "/";
    if (!KessTools::File::exists(folder)) return Result::SYSTEM_DIR_MISSING;
    // A folder holding only the safety copy lost its snapshot to a change that did not finish: its
    // selection puts the copy back.
    const std::string snapshot = folder + PUBLIC_SNAPSHOT_NAME;
    if (!KessTools::File::exists(snapshot) && !KessTools::File::exists(SnapshotSafety::safetyCopyOf(snapshot)))
        return Result::SYSTEM_SNAPSHOT_MISSING;
    return Result::OK;
}

std::int32_t SystemFolders::create(const std::string& baseDir, const KessTypes::Binary16& systemID,
                                   std::uint16_t options) {
    // baseDir is not created here, unlike in selectNew(). The options go into the new snapshot
    // file, and a failure to create the folder is only logged before createSnapshotFile decides
    // the result.
    const std::string folder = getSystemDirPath(baseDir, systemID) + "/";
    if (!KessTools::File::exists(folder) && !KessTools::File::createDir(folder))
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can not create directory for system snapshot. strSystemDirTmp=" << folder);
    const std::int32_t result = m_Files.createSnapshotFile(folder + PUBLIC_SNAPSHOT_NAME, options);
    if (result == Result::OK) {
        m_Files.m_SystemDir = folder;
        m_Files.m_PublicSnapshot.m_Path = folder + PUBLIC_SNAPSHOT_NAME;
    }
    return result;
}

std::int32_t SystemFolders::remove(const std::string& baseDir, const KessTypes::Binary16& systemID) {
    // A missing folder counts as a failed removal; otherwise the folder and everything below it
    // are deleted.
    const std::string folder = withSeparator(getSystemDirPath(baseDir, systemID));
    if (!KessTools::File::exists(folder)) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("BinFileMng"),
                "Can not remove not existing directory for system " << systemID.toString()
                                                                    << ". strSystemDirTmp=" << folder);
        return Result::FILE_REMOVE_FAILED;
    }
    return KessTools::File::removeDirRecursive(folder) ? Result::OK : Result::SYSTEM_DIR_REMOVE_FAILED;
}

bool SystemFolders::getSystemLocalhost(const std::string& folder, SystemLocalhost& system) {
    // The snapshot must exist and pass validateSnapshotFile before its header is read for the
    // path, enterprise flag and metadata version. These fields are filled before the object
    // manager is checked, so a false return can leave them set.
    const std::string path = joinPath(folder, PUBLIC_SNAPSHOT_NAME);
    if (!KessTools::File::exists(path) || validateSnapshotFile(path) != Result::OK) return false;
    SnapHeader header;
    header.readFromFile(path);
    system.Path = KessTypes::Convert::toWString(folder);
    // True only when the header options equal ENTERPRISE_OPTIONS exactly.
    system.EnterpriseMode = header.getOptions() == ENTERPRISE_OPTIONS;
    system.MetadataVersion = header.getMetadataVersion();
    if (m_Files.m_pObjMng == nullptr) return false;

    // The object manager's lock is held while the system object is loaded, read and freed.
    KessTools::CriticalSection::Lock lock(m_Files.m_pObjMng->getLock());
    bool failed = false;
    ObjHandle* handle = nullptr;
    if (loadObjectFromFile(*m_Files.m_pObjMng, handle, path, SYSTEMOBJECT_ID, TypeID::SYSTEM) != Result::OK) {
        failed = true;
    } else {
        KessTypes::Binary16 systemID;
        std::wstring name;
        // The name is read only after the ID was read; a failure at either step marks the call
        // failed.
        if (m_Files.m_pObjMng->getAttrib<DT::ID>(handle, SYSTEM_ID_ATTRIB, &systemID, 0) != Result::OK) {
            failed = true;
        } else {
            system.SystemID = systemID;
            if (m_Files.m_pObjMng->getAttribUnsave(handle, SYSTEM_NAME_ATTRIB, name, 0) != Result::OK) failed = true;
            else system.SystemName = name;
        }
    }
    // The folder's name decides the system ID.
    if (getSystemIDFromDirPath(folder, system.SystemID)) failed = false;
    // The handle is freed whenever loading produced one, whichever later step failed.
    if (handle != nullptr) freeObjHandle(handle);
    return !failed;
}

}  // namespace KessVaro
