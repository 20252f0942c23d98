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

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;
using KessTools::File;
using KessTypes::Binary16;
using KessTypes::Convert;

namespace {

constexpr std::uint8_t kValiditySelection = 13;

const char* const kGarbageName = "garbage.osd";

const char* fileOfKind(std::int32_t kind) {
    switch (kind) {
        case SNAPSHOT_PUBLIC: return "public.osd";
        case SNAPSHOT_SERVICE: return "service-conf.osd";
        case SNAPSHOT_ALL: return "all.osd";
        default: return nullptr;
    }
}

std::string inDir(const std::string& dir, const std::string& name) { return dir + "/" + name; }


class StoreLock {
public:
    explicit StoreLock(ObjManager* store) : m_pStore(store) { m_pStore->getLock().enter(); }
    ~StoreLock() { m_pStore->getLock().leave(); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    ObjManager* m_pStore;
};

// The statement object a save selects with: the objects of one owner, or every object.
ObjHandle* makeStatement(ObjManager& store, bool byOwner, const Binary16& owner) {
    ObjHandle* statement = nullptr;
    const std::int32_t rc = byOwner ? Statement::ownerObjects(store, owner, statement, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID)
                                    : store.newObj(statement, Statement::mc_TypeID, Binary16(), KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID);
    if (rc < 0 && statement) freeObjHandle(&store, statement);
    return rc < 0 ? nullptr : statement;
}

// 0 (or Result::UNCHANGED when it already held the value), Result::INVALID_HANDLE without a statement.
std::int32_t setValiditySelection(ObjManager& store, ObjHandle* statement, std::uint8_t value) {
    if (!statement) return Result::INVALID_HANDLE;
    StoreLock lock(&store);
    return store.setAttribUnsave<DT::Byte>(statement, false, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID, kValiditySelection, &value, 1,
                                           true);
}

// A snapshot file that may replace an existing one is written beside it under the temporary name and
// renamed over the target only once complete, so a failed write never costs the old file.
std::int32_t writeReplacing(BinFileMng& files, const std::string& target, const std::string& temporary,
                            const std::vector<ObjHandle*>& handles, std::int32_t& renameFailure) {
    SnapHeader header;
    std::int32_t rc = files.writeSnapshotFile(temporary, handles, header);
    if (rc < 0) {
        File::removeFile(temporary);
        return rc;
    }
    if (!File::rename(temporary, target)) {
        File::removeFile(temporary);
        renameFailure = Result::COPY_RENAME_FAILED;
        return Result::COPY_RENAME_FAILED;
    }
    return 0;
}

std::string temporaryBeside(const std::string& path) {
    const std::string dir = File::stripFileName(path);
    // Prefixed in place: "~" + a temporary string makes GCC 12 report a false overlap (-Wrestrict).
    std::string name = File::getFileName(path);
    name.insert(name.begin(), '~');
    return dir.empty() ? name : inDir(dir, name);
}

}  // namespace

// ---- opening

std::int32_t ServiceFramework::openConfig(const std::string& baseDir, const Binary16& systemId,
                                          const Binary16& serviceId, bool create) {
    const std::string dir = inDir(inDir(baseDir, "BGService_" + Convert::toAString(serviceId)),
                                  "System_" + Convert::toAString(systemId));
    const ESnapshotType kind = SNAPSHOT_SERVICE;
    return openConfig(dir, create, kind);
}

std::int32_t ServiceFramework::openConfig(const std::string& baseDir, const Binary16& systemId,
                                          const std::string& hmiName, bool create) {
    const std::string dir = inDir(inDir(baseDir, "HMI_" + hmiName), "System_" + Convert::toAString(systemId));
    const ESnapshotType kind = SNAPSHOT_SERVICE;
    return openConfig(dir, create, kind);
}

std::int32_t ServiceFramework::checkOfflineOpen(const char* operation) {
    const EServiceState state = m_state.load();
    if (state < EServiceState_INITIALISED || !m_objMng) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return Result::NOT_INITIALISED;
    }
    if (m_mode != EServiceMode_OFFLINE) {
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

std::int32_t ServiceFramework::openConfig(const std::string& directory, bool create, const ESnapshotType& kind) {
    std::int32_t rc = offline().checkOfflineOpen("openConfig");
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    m_openKind = kind;
    const std::string dir = directory.empty() ? std::string(".") : directory;
    const char* file = fileOfKind(kind);
    if (!file) return setActionError(Result::CONFIG_KIND, 0, 0, 0);
    if (create) {
        if (File::exists(inDir(dir, file))) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "Can not create new " << file << " snapshot, it already exists. strDir=" << dir);
            return setActionError(kind == SNAPSHOT_ALL ? Result::ALL_FILES_EXIST : Result::FILE_EXISTS, 0, 0, 0);
        }
        if (!File::isDir(dir) && !File::createDir(dir)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "Can not create directory for " << file << " snapshot. strDir=" << dir);
            return setActionError(Result::DIR_CREATE_FAILED, 0, 0, 0);
        }
    }
    m_binFileMng->setStorageType(EStorageType_SERVICE);
    if (kind == SNAPSHOT_SERVICE) {
        SnapHeader header;
        rc = m_binFileMng->openServiceSnapshot(Binary16(), dir, header, create, false);
        if (rc < 0) return setActionError(rc, 0, 0, 0);
        m_config.m_ServiceID = Binary16();
    } else {
        if (create) {
            rc = m_binFileMng->createSnapshotFile(inDir(dir, file), 0);
            if (rc < 0) return setActionError(rc, 0, 0, 0);
        }
        rc = kind == SNAPSHOT_PUBLIC ? m_binFileMng->loadPublicSnapshot(dir, false)
                                     : m_binFileMng->loadAllSnapshot(dir, false);
        if (rc < 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "Reading snapshot file failed. Error code=" << rc);
            return setActionError(rc, 0, 0, 0);
        }
    }
    m_snapshotPath = dir;
    rc = offline().startOfflineHistory(dir, m_binFileMng->getSystemDir());
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "openConfig: init ObjHistMng failed. Error code=" << rc);
        return setActionError(rc, 0, 0, 0);
    }
    sessions().onStateEvent(EServiceEvent::ConfigOpened);
    return 0;
}

std::int32_t ServiceFramework::startOfflineHistory(const std::string& historyDir, const std::string& root) {
    if (m_session) m_session->init(&m_objMng, &m_selectConf);
    if (m_objHistMng && m_objMng->getHistoryInterface() == m_objHistMng.get()) m_objMng->setHistoryInterface(nullptr);
    m_objHistMng.reset();
    auto make = getServiceFeatures().makeHistoryManager;
    if (!make) return 0;
    m_objHistMng = make(m_binFileMng->getMetadataVersion());
    m_config.m_History.HistPath = Convert::toWString(historyDir);
    m_config.m_History.HistBackupPath = m_config.m_History.HistPath;
    return m_objHistMng->init(m_objMng, &m_selectConf, root, m_config.m_History, 0);
}

std::int32_t ServiceFramework::openSnapshot(const std::string& path) {
    std::int32_t rc = offline().checkOfflineOpen("openSnapshot");
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    m_openKind = SNAPSHOT_ANY;
    m_snapshotPath.clear();
    rc = m_binFileMng->readSnapshot(Binary16(), path, nullptr, true, false, false, true);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "Reading snapshot file failed. Error code=" << rc);
        return setActionError(rc, 0, 0, 0);
    }
    const std::string folder = File::stripFileName(path);
    rc = offline().startOfflineHistory(folder, folder);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "openSnapshot: init ObjHistMng failed. Error code=" << rc);
        return setActionError(rc, 0, 0, 0);
    }
    m_snapshotPath = path;
    sessions().onStateEvent(EServiceEvent::ConfigOpened);
    return 0;
}

std::int32_t ServiceFramework::newSnapshot(const std::string& path) {
    if (m_state.load() < EServiceState_INITIALISED || !m_binFileMng) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "newSnapshot failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    const std::int32_t rc = m_binFileMng->createSnapshotFile(path, 0);
    return rc < 0 ? setActionError(rc, 0, 0, 0) : rc;
}

// ---- merging

std::int32_t ServiceFramework::open(const std::string& path) {
    if (m_state.load() < EServiceState_INITIALISED || !m_objMng) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "open failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    if (m_mode != EServiceMode_OFFLINE) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "open snapshot failed, online mode is active." << " Error code: " << Result::ONLINE_MODE_ACTIVE);
        return setActionError(Result::ONLINE_MODE_ACTIVE, 0, 0, 0);
    }
    std::vector<ObjHandle*> read;
    std::int32_t rc = m_binFileMng->readSnapshot(Binary16(), path, &read, false, false,
                                                 m_config.getDoNotReadInvalidObjs(), false);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "reading snapshot file " << path << " failed. Error code=" << rc);
        freeObjHandles(m_objMng, read);
        return setActionError(rc, 0, 0, 0);
    }
    rc = 0;
    for (ObjHandle*& copy : read) {
        ObjProps props;
        rc = m_objMng->getObjProperties(copy, props);
        if (rc < 0) break;
        ObjHandle* stored = nullptr;
        rc = m_objMng->getObj(stored, props.m_TypeID, props.m_ObjectID);
        if (rc == Result::NOT_REGISTERED) {
            unsigned int requestId = 0;
            std::int64_t transaction = 0;
            Session* session = nullptr;
            const ServiceHandle handle = reinterpret_cast<ServiceHandle>(copy);
            rc = registerObj(handle, requestId, props.m_OwnerID, transaction, session);
            if (rc < 0) break;
            continue;
        }
        if (rc < 0) break;
        // The stored object decides: one from a read-only folder never takes a file's values.
        bool readOnly = false;
        m_objMng->getReadOnly(stored, readOnly);
        if (!readOnly) m_objMng->getReadOnly(copy, readOnly);
        if (readOnly) {
            KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
                    "open snapshot: discarding update of ReadOnly object, ObjId=" << props.m_ObjectID.toString()
                        << ", ObjTypeID=" << props.m_TypeID << ", strSnapshot=" << path);
            freeObjHandle(m_objMng, stored);
            rc = 0;
            continue;
        }
        unsigned int requestId = 0;
        Session* session = nullptr;
        const ServiceHandle target = reinterpret_cast<ServiceHandle>(stored);
        const ServiceHandle source = reinterpret_cast<ServiceHandle>(copy);
        rc = updateObj(target, source, false, requestId, false, session);
        freeObjHandle(m_objMng, stored);
        if (rc < 0) break;
    }
    {
        StoreLock lock(m_objMng);
        freeObjHandlesUnsave(m_objMng, read);
    }
    return rc < 0 ? setActionError(rc, 0, 0, 0) : 0;
}

// ---- saving

std::int32_t ServiceFramework::checkConfigOpen(const char* operation, const char* notOpenText) {
    std::int32_t rc = 0;
    if (m_mode != EServiceMode_OFFLINE) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, configuration (offline mode) is " << notOpenText << "." << " Error code: "
                          << Result::CONFIG_NOT_OPEN);
        rc = Result::CONFIG_NOT_OPEN;
    } else if (m_state.load() < EServiceState_CONFIGOPEN) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, no snapshot files open. " << " Error code: " << Result::CONFIG_NOT_OPEN);
        rc = Result::CONFIG_NOT_OPEN;
    }
    return rc;
}

std::int32_t ServiceFramework::saveConfig(const std::string& directory, const Binary16& serviceId,
                                          const ESnapshotType& kind, bool cleanUp) {
    std::int32_t rc = offline().checkConfigOpen("saveConfig", "not open");
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    if (m_openKind == SNAPSHOT_ANY) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveConfig failed, you can not call this method to save a snapshot of type SNAPSHOT_ANY. "
                    << " Error code: " << Result::SAVE_ANY_SNAPSHOT);
        return setActionError(Result::SAVE_ANY_SNAPSHOT, 0, 0, 0);
    }
    const std::int32_t saveKind = m_openKind == SNAPSHOT_ALL ? static_cast<std::int32_t>(kind) : m_openKind;
    std::string dir = directory;
    if (dir.empty()) {
        switch (m_binFileMng->getStorageType()) {
            case EStorageType_SERVICE: dir = m_binFileMng->getServiceDir(); break;
            case EStorageType_SERVICE_PUBLIC: dir = m_binFileMng->getSystemDir(); break;
            case EStorageType_ALL: dir = m_binFileMng->getAllSnapshotDir(); break;
            default: break;
        }
    }
    const char* file = fileOfKind(saveKind);
    ObjHandle* statement = nullptr;
    if (file) statement = makeStatement(*m_objMng, saveKind != SNAPSHOT_ALL,
                                        saveKind == SNAPSHOT_SERVICE ? serviceId : Binary16());
    const std::string name = file ? file : "";
    const std::string target = inDir(dir, name);
    const std::string temporary = inDir(dir, "~" + name);
    const std::string garbage = inDir(dir, kGarbageName);

    std::int32_t renameFailure = 0;
    // The file whose rename failed: the target, or the garbage file written after it.
    std::string renamedFrom = temporary, renamedTo = target;
    auto select = [&](std::vector<ObjHandle*>& found) {
        return Select::checkType(statement, m_objMng, &m_selectConf, found);
    };
    // Valid selection (at the statement's default) to the target, invalid ones to the garbage file.
    auto writeCleaned = [&]() -> std::int32_t {
        StoreLock lock(m_objMng);
        std::vector<ObjHandle*> found;
        std::int32_t result = statement ? select(found) : Result::INVALID_HANDLE;
        if (result >= 0 && !found.empty())
            result = writeReplacing(*m_binFileMng, target, temporary, found, renameFailure);
        freeObjHandlesUnsave(m_objMng, found);
        if (result < 0) return result;
        result = setValiditySelection(*m_objMng, statement, 2);
        if (result < 0) return result;
        const std::int32_t selection = result;
        result = select(found);
        if (result >= 0 && !found.empty()) {
            result = writeReplacing(*m_binFileMng, garbage, temporaryBeside(garbage), found, renameFailure);
            if (result == Result::COPY_RENAME_FAILED) {
                renamedFrom = temporaryBeside(garbage);
                renamedTo = garbage;
            }
            if (result >= 0)
                KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                        "saveConfig with clean-up, all invalid Objects stored in " << garbage);
        }
        freeObjHandlesUnsave(m_objMng, found);
        return result < 0 ? result : selection;
    };

    if (!directory.empty() && !cleanUp) {
        StoreLock lock(m_objMng);
        rc = setValiditySelection(*m_objMng, statement, 0);
        // A save into a new folder makes it, as the save with clean-up does.
        if (rc >= 0 && !File::isDir(dir) && !File::createDir(dir)) rc = Result::TARGET_DIR;
        if (rc >= 0) {
            std::vector<ObjHandle*> found;
            const std::int32_t selected = select(found);
            if (selected < 0) rc = selected;
            else if (!found.empty()) {
                const std::int32_t written = writeReplacing(*m_binFileMng, target, temporary, found, renameFailure);
                if (written < 0) rc = written;
            }
            freeObjHandlesUnsave(m_objMng, found);
        }
    } else if (cleanUp) {
        if (File::exists(temporary) && !File::removeFile(temporary)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "saveConfig with clean-up failed, can not delete existing " << temporary << ". Error code "
                                                                              << Result::FILE_REMOVE_FAILED);
            rc = Result::FILE_REMOVE_FAILED;
        } else if (File::isDir(target)) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "saveConfig with clean-up failed, can not delete existing " << target << ". Error code "
                                                                              << Result::FILE_REMOVE_FAILED);
            rc = Result::FILE_REMOVE_FAILED;
        } else if (!directory.empty() && !File::isDir(dir) && !File::createDir(dir)) {
            rc = Result::TARGET_DIR;
        } else {
            rc = writeCleaned();
            if (rc == Result::COPY_RENAME_FAILED && renameFailure == Result::COPY_RENAME_FAILED)
                KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                        "saveConfig with clean-up failed, can not rename " << renamedFrom << " to " << renamedTo
                                                                            << ". Error code " << rc);
        }
    } else {
        rc = setValiditySelection(*m_objMng, statement, 0);
        if (rc >= 0) {
            StoreLock lock(m_objMng);
            std::vector<ObjHandle*> found;
            const std::int32_t selected = select(found);
            if (selected < 0) rc = selected;
            // A failed rewrite stops the save: the file would otherwise hold a mix the caller cannot see.
            for (ObjHandle* handle : found) {
                if (rc < 0) break;
                const std::int32_t written = m_binFileMng->writeObject(handle);
                if (written < 0) rc = written;
            }
            freeObjHandlesUnsave(m_objMng, found);
        }
    }
    if (statement) freeObjHandle(m_objMng, statement);
    return rc < 0 ? setActionError(rc, 0, 0, 0) : rc;
}

std::int32_t ServiceFramework::saveSnapshotAs(const std::string& path, bool overwrite) {
    std::int32_t rc = offline().checkConfigOpen("saveSnapshotAs", "not open");
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    if (File::isDir(path)) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveSnapshotAs failed, snapshot path represents a directory " << path << ". " << " Error code: "
                                                                              << Result::RECORD_WRITE_FAILED);
        return setActionError(Result::RECORD_WRITE_FAILED, 0, 0, 0);
    }
    if (File::exists(path) && !overwrite) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveSnapshotAs failed, snapshot file " << path << " already exists. " << " Error code: "
                                                        << Result::FILE_EXISTS);
        return setActionError(Result::FILE_EXISTS, 0, 0, 0);
    }
    ObjHandle* statement = makeStatement(*m_objMng, false, Binary16());
    rc = setValiditySelection(*m_objMng, statement, 0);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveSnapshotAs failed, preparing filter to get Objects to store failed. Error code: " << rc);
        if (statement) freeObjHandle(m_objMng, statement);
        return setActionError(rc, 0, 0, 0);
    }
    {
        StoreLock lock(m_objMng);
        std::vector<ObjHandle*> found;
        rc = Select::checkType(statement, m_objMng, &m_selectConf, found);
        std::int32_t renameFailure = 0;
        if (rc >= 0) rc = writeReplacing(*m_binFileMng, path, temporaryBeside(path), found, renameFailure);
        if (renameFailure != 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "saveSnapshotAs failed, removing existing snapshot file " << path << " failed. "
                                                                              << " Error code: " << Result::RECORD_WRITE_FAILED);
            rc = Result::RECORD_WRITE_FAILED;
        }
        freeObjHandlesUnsave(m_objMng, found);
    }
    freeObjHandle(m_objMng, statement);
    return rc < 0 ? setActionError(rc, 0, 0, 0) : 0;
}

std::int32_t ServiceFramework::saveObjectsAs(const std::string& path, ObjList*& list) {
    if (m_state.load() < EServiceState_INITIALISED || !m_binFileMng) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "saveObjectsAs failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    std::vector<ObjHandle*> handles;
    if (list) {
        for (std::uint32_t i = 0; i < list->size(); ++i) handles.push_back(reinterpret_cast<ObjHandle*>(list->at(i)));
    }
    SnapHeader header;
    std::int32_t rc;
    {
        StoreLock lock(m_objMng);
        rc = m_binFileMng->writeSnapshotFile(path, handles, header);
    }
    return rc < 0 ? setActionError(rc, 0, 0, 0) : rc;
}

// ---- closing

std::int32_t ServiceFramework::closeConfig() {
    std::int32_t rc = offline().checkConfigOpen("closeConfig", "not active");
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    rc = m_binFileMng->close();
    if (rc >= 0) {
        ObjHandle* statement = makeStatement(*m_objMng, false, Binary16());
        std::vector<ObjHandle*> found;
        rc = statement ? Select::checkType(statement, m_objMng, &m_selectConf, found) : Result::INVALID_HANDLE;
        if (statement) freeObjHandle(m_objMng, statement);
        for (ObjHandle*& handle : found) {
            if (rc < 0) break;
            bool readOnly = false;
            rc = m_objMng->getReadOnly(handle, readOnly);
            if (rc < 0 || readOnly) continue;
            rc = m_objMng->removeObj(handle);
        }
        freeObjHandles(m_objMng, found);
    }
    if (rc >= 0) {
        sessions().onStateEvent(EServiceEvent::ConfigClosed);
    } else {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "closeConfig failed. " << " Error code: " << rc);
    }
    m_snapshotPath.clear();
    if (m_objHistMng && m_objMng->getHistoryInterface() == m_objHistMng.get()) m_objMng->setHistoryInterface(nullptr);
    m_objHistMng.reset();
    return rc < 0 ? setActionError(rc, 0, 0, 0) : 0;
}

}  // namespace KessVaro
