// Offline configuration: opening, merging, saving and closing snapshot files without a MainUnit.
#include <vector>

#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "files/BinFileMng.h"
#include "files/SnapshotRecords.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "service/ServiceFramework.h"
#include "service/ServiceOfflineConfig.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;
using KessTools::File;
using KessTypes::Binary16;
using KessTypes::Convert;

namespace {

// The file that a clean-up save fills with the objects selected with validity value 2.
const char* const kGarbageName = "garbage.osd";

// Gives null for kinds other than these three. openConfig then refuses with CONFIG_KIND, and
// saveConfig ends up with no statement and an empty file name.
const char* fileOfKind(std::int32_t kind) {
    switch (kind) {
        case SNAPSHOT_PUBLIC: return "public.osd";
        case SNAPSHOT_SERVICE: return "service-conf.osd";
        case SNAPSHOT_ALL: return "all.osd";
        default: return nullptr;
    }
}

// Joins with a single "/". For example, inDir("cfg", "public.osd") gives "cfg/public.osd".
std::string inDir(const std::string& dir, const std::string& name) { return dir + "/" + name; }


// The statement object a save selects with: the objects of one owner, or every object.
ObjHandle* makeStatement(ObjManager& store, bool byOwner, const Binary16& owner) {
    // With byOwner the statement comes from Statement::ownerObjects for that owner. Otherwise it
    // is a fresh Statement object with an empty ID. A failed build frees any handle it made and
    // returns null.
    ObjHandle* statement = nullptr;
    const std::int32_t rc = byOwner ? Statement::ownerObjects(store, owner, statement, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID)
                                    : store.newObj(statement, Statement::mc_TypeID, Binary16(), KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID);
    if (rc < 0 && statement) freeObjHandle(&store, statement);
    return rc < 0 ? nullptr : statement;
}

// 0 (or Result::UNCHANGED when it already held the value), Result::INVALID_HANDLE without a statement.
std::int32_t setValiditySelection(ObjManager& store, ObjHandle* statement, std::uint8_t value) {
    // The saves call this with 0 before selecting what goes into the snapshot file, and
    // writeCleaned calls it with 2 before selecting the garbage objects.
    if (!statement) return Result::INVALID_HANDLE;
    KessTools::CriticalSection::Lock lock(store.getLock());
    return store.setAttribUnsave<DT::Byte>(statement, false, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID,
                                           StatementAttrib::VALIDITY, &value, 1, true);
}

// A snapshot file that may replace an existing one is written beside it under the temporary name and
// renamed over the target only once complete, so a failed write never costs the old file.
std::int32_t writeReplacing(BinFileMng& files, const std::string& target, const std::string& temporary,
                            const std::vector<ObjHandle*>& handles, std::int32_t& renameFailure) {
    // Example: target "cfg/public.osd" with temporary "cfg/~public.osd". A write failure removes
    // the temporary and returns the write's code.
    SnapHeader header;
    std::int32_t rc = files.writeSnapshotFile(temporary, handles, header);
    if (rc < 0) {
        File::removeFile(temporary);
        return rc;
    }
    // A failed rename also removes the temporary and records COPY_RENAME_FAILED in renameFailure,
    // so callers can tell a rename failure from a write failure.
    if (!File::rename(temporary, target)) {
        File::removeFile(temporary);
        renameFailure = Result::COPY_RENAME_FAILED;
        return Result::COPY_RENAME_FAILED;
    }
    return 0;
}

// Example: "cfg/garbage.osd" gives "cfg/~garbage.osd". A bare "x.osd" has no folder part and gives
// "~x.osd".
std::string temporaryBeside(const std::string& path) {
    const std::string dir = File::stripFileName(path);
    // Prefixed in place: "~" + a temporary string makes GCC 12 report a false overlap (-Wrestrict).
    std::string name = File::getFileName(path);
    name.insert(name.begin(), '~');
    return dir.empty() ? name : inDir(dir, name);
}

}  // namespace

// ---- the interface's operations, carried out by the offline configuration

std::int32_t ServiceFramework::openConfig(const std::string& baseDir, const Binary16& systemId,
                                          const Binary16& serviceId, bool create) {
    // Each of these ServiceFramework operations passes straight to the offline configuration. The
    // result, including any action error set there, comes back unchanged.
    return offline().openConfig(baseDir, systemId, serviceId, create);
}

std::int32_t ServiceFramework::openConfig(const std::string& baseDir, const Binary16& systemId,
                                          const std::string& hmiName, bool create) {
    return offline().openConfig(baseDir, systemId, hmiName, create);
}

std::int32_t ServiceFramework::openConfig(const std::string& directory, bool create, const ESnapshotType& kind) {
    return offline().openConfig(directory, create, kind);
}

std::int32_t ServiceFramework::openSnapshot(const std::string& path) { return offline().openSnapshot(path); }

std::int32_t ServiceFramework::newSnapshot(const std::string& path) { return offline().newSnapshot(path); }

std::int32_t ServiceFramework::open(const std::string& path) { return offline().open(path); }

std::int32_t ServiceFramework::saveConfig(const std::string& directory, const Binary16& serviceId,
                                          const ESnapshotType& kind, bool cleanUp) {
    return offline().saveConfig(directory, serviceId, kind, cleanUp);
}

std::int32_t ServiceFramework::saveSnapshotAs(const std::string& path, bool overwrite) {
    return offline().saveSnapshotAs(path, overwrite);
}

std::int32_t ServiceFramework::saveObjectsAs(const std::string& path, ObjList*& list) {
    return offline().saveObjectsAs(path, list);
}

std::int32_t ServiceFramework::closeConfig() { return offline().closeConfig(); }

// ---- opening

std::int32_t ServiceOfflineConfig::openConfig(const std::string& baseDir, const Binary16& systemId,
                                              const Binary16& serviceId, bool create) {
    // Example: the folder is baseDir/BGService_<service ID>/System_<system ID>, with the service
    // snapshot kind.
    const std::string dir = inDir(inDir(baseDir, "BGService_" + Convert::toAString(serviceId)),
                                  "System_" + Convert::toAString(systemId));
    const ESnapshotType kind = SNAPSHOT_SERVICE;
    return openConfig(dir, create, kind);
}

std::int32_t ServiceOfflineConfig::openConfig(const std::string& baseDir, const Binary16& systemId,
                                              const std::string& hmiName, bool create) {
    // The HMI variant uses baseDir/HMI_<name>/System_<system ID>, again with the service snapshot
    // kind.
    const std::string dir = inDir(inDir(baseDir, "HMI_" + hmiName), "System_" + Convert::toAString(systemId));
    const ESnapshotType kind = SNAPSHOT_SERVICE;
    return openConfig(dir, create, kind);
}

// Checks in order: the framework is initialised and has a store, offline mode is on, and no
// configuration is open yet. Each refusal is logged with the operation's name, and 0 lets the open
// go ahead. The first check relies on the state values being ordered.
std::int32_t ServiceOfflineConfig::checkOfflineOpen(const char* operation) {
    const EServiceState state = m_link.serviceState();
    if (state < EServiceState_INITIALISED || !m_store.objects) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return Result::NOT_INITIALISED;
    }
    if (m_link.mode.load() != EServiceMode_OFFLINE) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, online mode is active." << " Error code: " << Result::ONLINE_MODE_ACTIVE);
        return Result::ONLINE_MODE_ACTIVE;
    }
    if (state == EServiceState_CONFIGOPEN) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, snapshot files already opened. " << " Error code: " << Result::CONFIG_OPEN);
        return Result::CONFIG_OPEN;
    }
    return 0;
}

std::int32_t ServiceOfflineConfig::openConfig(const std::string& directory, bool create, const ESnapshotType& kind) {
    std::int32_t rc = checkOfflineOpen("openConfig");
    // A refusal code is passed through setActionError, and what that returns is the result.
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    // Recorded before the remaining checks, so a failed open still leaves the new kind in place.
    m_setup.openKind = kind;
    // An empty directory means the current folder.
    const std::string dir = directory.empty() ? std::string(".") : directory;
    const char* file = fileOfKind(kind);
    if (!file) return m_parts.actions().setActionError(Result::CONFIG_KIND, 0, 0, 0);
    // With create, an existing file of the kind is refused: ALL_FILES_EXIST for the all-kind,
    // FILE_EXISTS otherwise. A missing folder is then made, and a failure to make it returns
    // DIR_CREATE_FAILED.
    if (create) {
        if (File::exists(inDir(dir, file))) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "Can not create new " << file << " snapshot, it already exists. strDir=" << dir);
            return m_parts.actions().setActionError(
                kind == SNAPSHOT_ALL ? Result::ALL_FILES_EXIST : Result::FILE_EXISTS, 0, 0, 0);
        }
        if (!File::isDir(dir) && !File::createDir(dir)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "Can not create directory for " << file << " snapshot. strDir=" << dir);
            return m_parts.actions().setActionError(Result::DIR_CREATE_FAILED, 0, 0, 0);
        }
    }
    // The storage type is set to service for every kind opened here.
    m_store.files->setStorageType(EStorageType_SERVICE);
    if (kind == SNAPSHOT_SERVICE) {
        SnapHeader header;
        // The service snapshot is opened with an empty service ID, and the configured service ID
        // is cleared to match.
        rc = m_store.files->openServiceSnapshot(Binary16(), dir, header, create, false);
        if (rc < 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
        m_setup.config.m_ServiceID = Binary16();
    } else {
        if (create) {
            // For the public and all kinds, create first writes an empty snapshot file, which is
            // then loaded like an existing one.
            rc = m_store.files->createSnapshotFile(inDir(dir, file), 0);
            if (rc < 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
        }
        rc = kind == SNAPSHOT_PUBLIC ? m_store.files->loadPublicSnapshot(dir, false)
                                     : m_store.files->loadAllSnapshot(dir, false);
        if (rc < 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "Reading snapshot file failed. Error code=" << rc);
            return m_parts.actions().setActionError(rc, 0, 0, 0);
        }
    }
    // openConfig stores the folder as the snapshot path, whereas openSnapshot stores the file's
    // path.
    m_setup.snapshotPath = dir;
    rc = startOfflineHistory(dir, m_store.files->getSystemDir());
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "openConfig: init ObjHistMng failed. Error code=" << rc);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    // ConfigOpened is raised only once the files and the history are both set up. Every earlier
    // failure returns before it.
    m_parts.sessions().onStateEvent(EServiceEvent::ConfigOpened);
    return 0;
}

// Re-initialises the own session on the store, then drops any previous history manager. A new one
// is made only when the service features supply a maker. Without a maker it returns 0 and leaves
// no history manager. The history and backup paths are both historyDir.
std::int32_t ServiceOfflineConfig::startOfflineHistory(const std::string& historyDir, const std::string& root) {
    if (Session* session = m_link.ownSession()) session->init(&m_store.objects, &m_store.selectConf);
    ObjManager* const store = m_store.objects;
    std::unique_ptr<MUHistoryManager>& history = m_store.historyManager;
    // The store is detached before the reset, so it is not left pointing at the manager the
    // unique_ptr destroys.
    if (history && store->getHistoryInterface() == history.get()) store->setHistoryInterface(nullptr);
    history.reset();
    auto make = getServiceFeatures().makeHistoryManager;
    if (!make) return 0;
    history = make(m_store.files->getMetadataVersion());
    ConfigData& config = m_setup.config;
    config.m_History.HistPath = Convert::toWString(historyDir);
    config.m_History.HistBackupPath = config.m_History.HistPath;
    return history->init(store, &m_store.selectConf, root, config.m_History, 0);
}

std::int32_t ServiceOfflineConfig::openSnapshot(const std::string& path) {
    std::int32_t rc = checkOfflineOpen("openSnapshot");
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    // The path is cleared first, so a failed read leaves no snapshot path behind.
    m_setup.openKind = SNAPSHOT_ANY;
    m_setup.snapshotPath.clear();
    // No output list is given, so the file's objects are read straight into the store.
    rc = m_store.files->readSnapshot(Binary16(), path, nullptr, true, false, false, true);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "Reading snapshot file failed. Error code=" << rc);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    const std::string folder = File::stripFileName(path);
    // The snapshot file's folder serves as both the history folder and its root.
    rc = startOfflineHistory(folder, folder);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "openSnapshot: init ObjHistMng failed. Error code=" << rc);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    m_setup.snapshotPath = path;
    m_parts.sessions().onStateEvent(EServiceEvent::ConfigOpened);
    return 0;
}

// This needs only an initialised framework with files. There is no offline or open check, and the
// created file is not opened. A non-negative result is returned as it came.
std::int32_t ServiceOfflineConfig::newSnapshot(const std::string& path) {
    if (m_link.serviceState() < EServiceState_INITIALISED || !m_store.files) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "newSnapshot failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    const std::int32_t rc = m_store.files->createSnapshotFile(path, 0);
    return rc < 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : rc;
}

// ---- merging

std::int32_t ServiceOfflineConfig::open(const std::string& path) {
    // Merges a file into the store. Each object new to the store is registered through the writer,
    // and each existing one is updated from the file's copy unless either side is read-only. The
    // first error stops the merge, and the file's handles are always freed at the end.
    ObjManager* const store = m_store.objects;
    BinFileMng* const files = m_store.files;
    if (m_link.serviceState() < EServiceState_INITIALISED || !store) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "open failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    if (m_link.mode.load() != EServiceMode_OFFLINE) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "open snapshot failed, online mode is active." << " Error code: " << Result::ONLINE_MODE_ACTIVE);
        return m_parts.actions().setActionError(Result::ONLINE_MODE_ACTIVE, 0, 0, 0);
    }
    std::vector<ObjHandle*> read;
    std::int32_t rc =
        files->readSnapshot(Binary16(), path, &read, false, false, m_setup.config.getDoNotReadInvalidObjs(), false);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "reading snapshot file " << path << " failed. Error code=" << rc);
        // Handles already read before the failure are freed here.
        freeObjHandles(store, read);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    rc = 0;
    for (ObjHandle*& copy : read) {
        ObjProps props;
        rc = store->getObjProperties(copy, props);
        if (rc < 0) break;
        ObjHandle* stored = nullptr;
        rc = store->getObj(stored, props.m_TypeID, props.m_ObjectID);
        // NOT_REGISTERED means the store has no such object. The file's copy itself is registered,
        // with the owner the file gives it.
        if (rc == Result::NOT_REGISTERED) {
            unsigned int requestId = 0;
            std::int64_t transaction = 0;
            Session* session = nullptr;
            const ServiceHandle handle = reinterpret_cast<ServiceHandle>(copy);
            rc = m_parts.writer().registerObj(handle, requestId, props.m_OwnerID, transaction, session);
            if (rc < 0) break;
            // The registered copy stays in read and is freed with the rest after the loop.
            continue;
        }
        if (rc < 0) break;
        // The stored object decides: one from a read-only folder never takes a file's values.
        bool readOnly = false;
        store->getReadOnly(stored, readOnly);
        // A read-only copy from the file also discards the update, not only a read-only stored
        // object.
        if (!readOnly) store->getReadOnly(copy, readOnly);
        if (readOnly) {
            KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
                    "open snapshot: discarding update of ReadOnly object, ObjId=" << props.m_ObjectID.toString()
                        << ", ObjTypeID=" << props.m_TypeID << ", strSnapshot=" << path);
            freeObjHandle(store, stored);
            rc = 0;
            continue;
        }
        unsigned int requestId = 0;
        Session* session = nullptr;
        const ServiceHandle target = reinterpret_cast<ServiceHandle>(stored);
        const ServiceHandle source = reinterpret_cast<ServiceHandle>(copy);
        // The update runs without force and without the unchanged check.
        rc = m_parts.writer().updateObj(target, source, false, requestId, false, session);
        // The stored handle is freed after each update. The file's copies are only freed after the
        // loop.
        freeObjHandle(store, stored);
        if (rc < 0) break;
    }
    {
        KessTools::CriticalSection::Lock lock(store->getLock());
        // The Unsave free runs under the store lock taken just above.
        freeObjHandlesUnsave(store, read);
    }
    // Any non-negative outcome is reported as 0.
    return rc < 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : 0;
}

// ---- saving

std::int32_t ServiceOfflineConfig::checkConfigOpen(const char* operation, const char* notOpenText) {
    // Needs offline mode and a state of at least CONFIGOPEN. Both failures return CONFIG_NOT_OPEN,
    // and notOpenText appears only in the offline-mode message.
    std::int32_t rc = 0;
    if (m_link.mode.load() != EServiceMode_OFFLINE) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, configuration (offline mode) is " << notOpenText << "." << " Error code: "
                          << Result::CONFIG_NOT_OPEN);
        rc = Result::CONFIG_NOT_OPEN;
    } else if (m_link.serviceState() < EServiceState_CONFIGOPEN) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, no snapshot files open. " << " Error code: " << Result::CONFIG_NOT_OPEN);
        rc = Result::CONFIG_NOT_OPEN;
    }
    return rc;
}

// The files of one save: the snapshot file of its kind with the temporary it is written to first, the
// garbage file of a clean-up, and which rename failed.
struct ServiceOfflineConfig::SaveFiles {
    ObjHandle* statement = nullptr;  // selects what the file holds
    std::string dir;
    std::string target;
    std::string temporary;
    std::string garbage;
    // Set by writeReplacing when a rename fails.
    std::int32_t renameFailure = 0;
    // The file whose rename failed: the target, or the garbage file written after it.
    std::string renamedFrom;
    std::string renamedTo;
};

namespace {

// Where a save without a folder of its own goes: the folder the store's kind keeps its snapshot in.
std::string defaultSaveFolder(BinFileMng& files) {
    // Storage types other than these three give an empty folder.
    switch (files.getStorageType()) {
        case EStorageType_SERVICE: return files.getServiceDir();
        case EStorageType_SERVICE_PUBLIC: return files.getSystemDir();
        case EStorageType_ALL: return files.getAllSnapshotDir();
        default: return std::string();
    }
}

}  // namespace

// The selection follows whatever validity value was last set on the statement.
std::int32_t ServiceOfflineConfig::selectSaved(const SaveFiles& save, std::vector<ObjHandle*>& found) {
    return Select::checkType(save.statement, m_store.objects, &m_store.selectConf, found);
}

// Selects with validity 0 and makes the folder if it is missing, returning TARGET_DIR when that
// fails. An empty selection writes nothing and leaves any existing file as it was.
std::int32_t ServiceOfflineConfig::saveIntoFolder(SaveFiles& save) {
    ObjManager* const store = m_store.objects;
    KessTools::CriticalSection::Lock lock(store->getLock());
    std::int32_t rc = setValiditySelection(*store, save.statement, 0);
    // A save into a new folder makes it, as the save with clean-up does.
    if (rc >= 0 && !File::isDir(save.dir) && !File::createDir(save.dir)) rc = Result::TARGET_DIR;
    if (rc < 0) return rc;
    std::vector<ObjHandle*> found;
    const std::int32_t selected = selectSaved(save, found);
    if (selected < 0) rc = selected;
    else if (!found.empty()) {
        const std::int32_t written =
            writeReplacing(*m_store.files, save.target, save.temporary, found, save.renameFailure);
        if (written < 0) rc = written;
    }
    freeObjHandlesUnsave(store, found);
    return rc;
}

// Runs two passes with one statement: validity 0 goes into the target, then validity 2 into the
// garbage file. On success it returns the result of setting validity 2, which may be UNCHANGED
// rather than 0.
std::int32_t ServiceOfflineConfig::writeCleaned(SaveFiles& save) {
    ObjManager* const store = m_store.objects;
    BinFileMng& files = *m_store.files;
    KessTools::CriticalSection::Lock lock(store->getLock());
    std::vector<ObjHandle*> found;
    // Without a statement it returns INVALID_HANDLE and writes nothing.
    std::int32_t result = save.statement ? selectSaved(save, found) : Result::INVALID_HANDLE;
    if (result >= 0 && !found.empty())
        result = writeReplacing(files, save.target, save.temporary, found, save.renameFailure);
    freeObjHandlesUnsave(store, found);
    if (result < 0) return result;
    result = setValiditySelection(*store, save.statement, 2);
    if (result < 0) return result;
    const std::int32_t selection = result;
    result = selectSaved(save, found);
    if (result >= 0 && !found.empty()) {
        result = writeReplacing(files, save.garbage, temporaryBeside(save.garbage), found, save.renameFailure);
        // The garbage pair replaces the default names so that saveCleaned logs the rename that
        // actually failed.
        if (result == Result::COPY_RENAME_FAILED) {
            save.renamedFrom = temporaryBeside(save.garbage);
            save.renamedTo = save.garbage;
        }
        if (result >= 0)
            KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                    "saveConfig with clean-up, all invalid Objects stored in " << save.garbage);
    }
    freeObjHandlesUnsave(store, found);
    return result < 0 ? result : selection;
}

// Removes a stale temporary first and refuses a target that is a folder. The folder is created
// only when the caller named one. The pair of files whose rename failed is logged.
std::int32_t ServiceOfflineConfig::saveCleaned(SaveFiles& save, bool ownFolder) {
    if (File::exists(save.temporary) && !File::removeFile(save.temporary)) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveConfig with clean-up failed, can not delete existing " << save.temporary << ". Error code "
                                                                          << Result::FILE_REMOVE_FAILED);
        return Result::FILE_REMOVE_FAILED;
    }
    if (File::isDir(save.target)) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveConfig with clean-up failed, can not delete existing " << save.target << ". Error code "
                                                                          << Result::FILE_REMOVE_FAILED);
        return Result::FILE_REMOVE_FAILED;
    }
    if (ownFolder && !File::isDir(save.dir) && !File::createDir(save.dir)) return Result::TARGET_DIR;
    const std::int32_t rc = writeCleaned(save);
    // Only a rename failure gets this line. Other errors are returned without a log.
    if (rc == Result::COPY_RENAME_FAILED && save.renameFailure == Result::COPY_RENAME_FAILED)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveConfig with clean-up failed, can not rename " << save.renamedFrom << " to " << save.renamedTo
                                                                    << ". Error code " << rc);
    return rc;
}

// With neither a folder nor clean-up, each selected object is written back through writeObject
// into the open files rather than into a new snapshot file. The first failed write skips the
// remaining objects.
std::int32_t ServiceOfflineConfig::rewriteInPlace(SaveFiles& save) {
    ObjManager* const store = m_store.objects;
    std::int32_t rc = setValiditySelection(*store, save.statement, 0);
    if (rc < 0) return rc;
    KessTools::CriticalSection::Lock lock(store->getLock());
    std::vector<ObjHandle*> found;
    const std::int32_t selected = selectSaved(save, found);
    if (selected < 0) rc = selected;
    // A failed rewrite stops the save: the file would otherwise hold a mix the caller cannot see.
    for (ObjHandle* handle : found) {
        if (rc < 0) break;
        const std::int32_t written = m_store.files->writeObject(handle);
        if (written < 0) rc = written;
    }
    freeObjHandlesUnsave(store, found);
    return rc;
}

std::int32_t ServiceOfflineConfig::saveConfig(const std::string& directory, const Binary16& serviceId,
                                              const ESnapshotType& kind, bool cleanUp) {
    ObjManager* const store = m_store.objects;
    std::int32_t rc = checkConfigOpen("saveConfig", "not open");
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    if (m_setup.openKind == SNAPSHOT_ANY) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveConfig failed, you can not call this method to save a snapshot of type SNAPSHOT_ANY. "
                    << " Error code: " << Result::SAVE_ANY_SNAPSHOT);
        return m_parts.actions().setActionError(Result::SAVE_ANY_SNAPSHOT, 0, 0, 0);
    }
    // Only an all-kind configuration lets the caller's kind choose the file. Example: with a
    // public configuration open, saveConfig with SNAPSHOT_SERVICE still writes public.osd.
    const std::int32_t saveKind = m_setup.openKind == SNAPSHOT_ALL ? static_cast<std::int32_t>(kind) : m_setup.openKind;
    SaveFiles save;
    save.dir = directory.empty() ? defaultSaveFolder(*m_store.files) : directory;
    const char* file = fileOfKind(saveKind);
    // All-kind saves select every object. Service saves select serviceId's objects, and public
    // saves select objects whose owner is an empty Binary16. An unknown kind leaves no statement,
    // so every road below fails with INVALID_HANDLE.
    if (file) save.statement = makeStatement(*store, saveKind != SNAPSHOT_ALL,
                                             saveKind == SNAPSHOT_SERVICE ? serviceId : Binary16());
    const std::string name = file ? file : "";
    save.target = inDir(save.dir, name);
    save.temporary = inDir(save.dir, "~" + name);
    save.garbage = inDir(save.dir, kGarbageName);
    // These are the names the rename log uses unless the garbage rename fails.
    save.renamedFrom = save.temporary;
    save.renamedTo = save.target;

    // A named folder without clean-up writes there. Clean-up writes the target and the garbage
    // file, making the folder only when one was named. Otherwise the objects are rewritten in
    // place.
    if (!directory.empty() && !cleanUp) rc = saveIntoFolder(save);
    else if (cleanUp) rc = saveCleaned(save, !directory.empty());
    else rc = rewriteInPlace(save);
    // The statement is freed on every road once the save has run.
    if (save.statement) freeObjHandle(store, save.statement);
    return rc < 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : rc;
}

// Writes every object selected with validity 0 through a temporary beside the path. Unlike
// saveIntoFolder it writes even an empty selection. A rename failure is reported as
// RECORD_WRITE_FAILED.
std::int32_t ServiceOfflineConfig::saveSnapshotAs(const std::string& path, bool overwrite) {
    ObjManager* const store = m_store.objects;
    BinFileMng* const files = m_store.files;
    std::int32_t rc = checkConfigOpen("saveSnapshotAs", "not open");
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    if (File::isDir(path)) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveSnapshotAs failed, snapshot path represents a directory " << path << ". " << " Error code: "
                                                                              << Result::RECORD_WRITE_FAILED);
        return m_parts.actions().setActionError(Result::RECORD_WRITE_FAILED, 0, 0, 0);
    }
    if (File::exists(path) && !overwrite) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveSnapshotAs failed, snapshot file " << path << " already exists. " << " Error code: "
                                                        << Result::FILE_EXISTS);
        return m_parts.actions().setActionError(Result::FILE_EXISTS, 0, 0, 0);
    }
    // A null statement makes setValiditySelection return INVALID_HANDLE, which the check below
    // reports.
    ObjHandle* statement = makeStatement(*store, false, Binary16());
    rc = setValiditySelection(*store, statement, 0);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveSnapshotAs failed, preparing filter to get Objects to store failed. Error code: " << rc);
        if (statement) freeObjHandle(store, statement);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    {
        KessTools::CriticalSection::Lock lock(store->getLock());
        std::vector<ObjHandle*> found;
        rc = Select::checkType(statement, m_store.objects, &m_store.selectConf, found);
        std::int32_t renameFailure = 0;
        if (rc >= 0) rc = writeReplacing(*files, path, temporaryBeside(path), found, renameFailure);
        if (renameFailure != 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "saveSnapshotAs failed, removing existing snapshot file " << path << " failed. "
                                                                              << " Error code: " << Result::RECORD_WRITE_FAILED);
            rc = Result::RECORD_WRITE_FAILED;
        }
        freeObjHandlesUnsave(store, found);
    }
    freeObjHandle(store, statement);
    return rc < 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : 0;
}

// Writes exactly the listed handles with no selection and no temporary file. A null list passes an
// empty handle vector. The handles are not freed here, and a non-negative result is returned as it
// came.
std::int32_t ServiceOfflineConfig::saveObjectsAs(const std::string& path, ObjList*& list) {
    ObjManager* const store = m_store.objects;
    BinFileMng* const files = m_store.files;
    if (m_link.serviceState() < EServiceState_INITIALISED || !files) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveObjectsAs failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    std::vector<ObjHandle*> handles;
    if (list) {
        // Each list entry is taken as an ObjHandle pointer.
        for (std::uint32_t i = 0; i < list->size(); ++i) handles.push_back(reinterpret_cast<ObjHandle*>(list->at(i)));
    }
    SnapHeader header;
    std::int32_t rc;
    {
        KessTools::CriticalSection::Lock lock(store->getLock());
        rc = files->writeSnapshotFile(path, handles, header);
    }
    return rc < 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : rc;
}

// ---- closing

std::int32_t ServiceOfflineConfig::closeConfig() {
    // Closes the files, then removes every object that is not read-only from the store. Read-only
    // objects stay. ConfigClosed is raised only on success, but the snapshot path and the history
    // manager are cleared either way.
    ObjManager* const store = m_store.objects;
    BinFileMng* const files = m_store.files;
    std::int32_t rc = checkConfigOpen("closeConfig", "not active");
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    rc = files->close();
    if (rc >= 0) {
        ObjHandle* statement = makeStatement(*store, false, Binary16());
        std::vector<ObjHandle*> found;
        rc = statement ? Select::checkType(statement, m_store.objects, &m_store.selectConf, found)
                       : Result::INVALID_HANDLE;
        if (statement) freeObjHandle(store, statement);
        for (ObjHandle*& handle : found) {
            if (rc < 0) break;
            bool readOnly = false;
            rc = store->getReadOnly(handle, readOnly);
            // A getReadOnly error continues into the next iteration, where the check at the loop's
            // top breaks out with that code.
            if (rc < 0 || readOnly) continue;
            rc = store->removeObj(handle);
        }
        // The plain free is used because no store lock is held here.
        freeObjHandles(store, found);
    }
    if (rc >= 0) {
        m_parts.sessions().onStateEvent(EServiceEvent::ConfigClosed);
    } else {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "closeConfig failed. " << " Error code: " << rc);
    }
    m_setup.snapshotPath.clear();
    std::unique_ptr<MUHistoryManager>& history = m_store.historyManager;
    if (history && store->getHistoryInterface() == history.get()) store->setHistoryInterface(nullptr);
    history.reset();
    return rc < 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : 0;
}

}  // namespace KessVaro
