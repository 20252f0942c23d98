/*
 * MULifecycle takes one MainUnit frame through init, start, stop and deinit, working on the shared
 * context m_C and serialised by the recursive mutex m_Lock. init runs initSteps, which checks and
 * makes the folders, starts logging, builds the store and loads it from the metadata and the
 * system folder, creates each optional collaborator from its factory in m_C.features, adds the
 * admin user, node information and system object, and initialises the endpoint before setting
 * MU_INITIALISED. start moves from MU_INITIALISED through MU_STARTUP to MU_STARTED by starting the
 * filter thread, endpoint, web site and timers, and stop reverses this. deinit saves the
 * configuration, stops every thread, releases the collaborators ahead of the store they hold
 * handles of, and removes the folders a failed init or start created, which makeFolder and
 * noteFolder record in m_MadeByInit.
 */
#include "mainunit/MULifecycle.h"


#include <filesystem>
#include <iostream>

#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/Platform.h"
#include "KessTypes/Convert.h"
#include "KessTypes/Exception.h"
#include "KessTypes/KMVersion.h"
#include "KessVaro/Results.h"
#include "KessVaro/RuntimeVariant.h"
#include "KessVaro/Version.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "files/DataPaths.h"
#include "mainunit/MUConfComplete.h"
#include "mainunit/MUConfObj.h"
#include "mainunit/MUConfSerializer.h"
#include "mainunit/MUFrame.h"
#include "mainunit/FileTransferEvents.h"
#include "mainunit/MainUnitObject.h"
#include "mainunit/MUSystemChange.h"
#include "mainunit/DefaultData.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/SysAdmin.h"

namespace KessVaro {

using KessTools::KMTime;
using KessTypes::Binary16;
using KessTypes::Convert;
using Lock = KessTools::CriticalSection::Lock;

namespace {


// Configuration errors go to the error stream: logging may not run yet.
std::int32_t confError(const std::string& text, std::int32_t code) {
    // The code is written right after the text, which ends in "error code ", and is returned as
    // well so each caller can write return confError(...).
    std::cerr << text << code << std::endl;
    return code;
}

// Logged at INFO under MUFrame's location wherever a factory in m_C.features is unset or returned
// nothing, so a missing collaborator is noted and init or start carries on without it.
void skipped(const char* feature, const char* step) {
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUFrame::kLoc), feature << " not available, " << step << " skipped");
}

}  // namespace

// Only references are kept, so the context, frame and restore object must outlive this lifecycle.
MULifecycle::MULifecycle(MUContext& context, MUFrame& frame, MURestore& restore)
    : m_C(context), m_Frame(frame), m_Restore(restore) {}

// The configuration is taken only while the state is MU_NONE; in any other state the call changes
// nothing and still returns 0.
std::int32_t MULifecycle::setConf(const MUConf& conf) {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_Lock);
    if (m_C.state == MU_NONE) m_C.conf = conf;
    return 0;
}

// ------------------------------------------------------------------ init steps

std::int32_t MULifecycle::configurePaths() {
    // The configuration is completed before any path is read from it; a negative result ends
    // configurePaths before any folder is checked.
    std::int32_t rc = completeMUConf(m_C.conf);
    if (rc < 0) return rc;
    {
        std::error_code ec;
        // The resource folder must already exist and is never created, unlike the folders below;
        // the error_code overload does not throw, and an error counts as a missing folder.
        if (!std::filesystem::is_directory(std::filesystem::path(m_C.conf.getResourcesPath()), ec))
            return confError("configure MainUnit failed, given resource path '" + m_C.conf.getResourcesPathA() +
                                 "' is not available, error code ",
                             Result::FOLDER_MISSING);
    }
    // makeFolder records a folder that is missing before creating it, so a failed start can remove
    // it again.
    if (!makeFolder(m_C.conf.getDataPath()))
        return confError("configure MainUnit failed, given data path '" + m_C.conf.getDataPathA() +
                             "' is not available and creation failed, error code ",
                         Result::FOLDER_MISSING);

    const HistoryConf& hist = m_C.conf.History;
    // The history folder is needed only with history enabled, and its backup folder only when
    // history and history backups are both enabled.
    if (hist.HistEnabled && !makeFolder(hist.HistPath))
        return confError("configure MainUnit failed, given history path '" + Convert::toAString(hist.HistPath) +
                             "' is not available and creation failed, error code ",
                         Result::HIST_PATH);
    if (hist.HistEnabled && hist.HistBackupEnabled && !makeFolder(hist.HistBackupPath))
        return confError("configure MainUnit failed, given history path '" +
                             Convert::toAString(hist.HistBackupPath) +
                             "' is not available and creation failed, error code ",
                         Result::FOLDER_MISSING);

    const BackupConf& backup = m_C.conf.Backup;
    // The backup folder is checked only when backups are enabled.
    if (backup.BackupEnabled && !makeFolder(backup.BackupPath))
        return confError("configure MainUnit failed, given bakup path '" + Convert::toAString(backup.BackupPath) +
                             "' is not available and creation failed, error code ",
                         Result::FOLDER_MISSING);
    return 0;
}

std::int32_t MULifecycle::initLogging() {
    // With logging disabled the logger is not touched at all; initSteps calls this again after
    // setRestricted, which may enable it.
    if (!m_C.conf.Logging.Enabled) return 0;
    if (m_C.conf.Logging.FilePath.empty())
        m_C.conf.Logging.FilePath = getDefaultLogDir(m_C.conf.getDataPath(), m_C.conf.getSystemID(), m_C.conf.MultipleSystems);
    if (!makeFolder(m_C.conf.Logging.FilePath))
        return confError("configure MainUnit failed, given logging path '" +
                             Convert::toAString(m_C.conf.Logging.FilePath) +
                             "' is not available and creation failed, error code ",
                         Result::LOG_PATH);
    // The logger is the process's: a frame ends it only when it was the one to start it (in
    // instance-manager mode the manager and the other frames log on through it).
    KessTools::Logger& logger = KessTools::Logger::getInstance();
    if (!logger.isInitialised()) m_bOwnsLogging = true;
    // init is called even on a logger that is already running; a nonzero result is reported and
    // returned unchanged, and initSteps stops only on a negative one.
    const int rc = logger.init(m_C.conf.Logging);
    if (rc != 0) KessTools::Logger::reportStartFailure("MainUnit", "ERROR: initialisation of logging system failed.");
    return rc;
}

std::int32_t MULifecycle::removeClassObjects() {
    // Without a store there is nothing to remove from; otherwise every object of
    // MUFrame::CLASS_TYPE is dropped.
    if (!m_C.store) return Result::MU_WRONG_STATE;
    return m_C.store->removeObjsOfType(MUFrame::CLASS_TYPE);
}

std::int32_t MULifecycle::initObjectStore() {
    // The file manager is built anew on each call; convertToSingleton runs this method as well,
    // without the rest of initSteps.
    m_C.files = std::make_unique<BinFileMng>();
    std::int32_t rc = m_C.files->init(m_C.store, EStorageType_MAINUNIT);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "initialisation failed, could not init BinFileMng. Error code: " << rc);
        return rc;
    }
    // The folder keeps its trailing slash because readReadOnlySnapshots is given the folder
    // itself; with resources at "/opt/kv/res" the file read is
    // "/opt/kv/res/metadata/metadata.osd".
    const std::string metadataDir = (std::filesystem::path(m_C.conf.getResourcesPathA()) / "metadata").string() + "/";
    const std::string metadataFile = metadataDir + "metadata.osd";
    try {
        rc = m_C.files->readMetadata(metadataFile, m_C.conf.getMetadataOnDemand());
    } catch (const KessTypes::Exception& e) {
        rc = e.getCode();
        // An exception carrying a non-negative code still becomes a failure, so a missing or
        // unreadable metadata file always ends init.
        if (rc >= 0) rc = Result::METADATA_MISSING;
    }
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "configure failed, can not retrieve required Object Type definitions from '"
                    << metadataFile << "'. Error code: " << rc);
        return rc;
    }
    rc = m_C.files->readReadOnlySnapshots(metadataDir);
    if (rc < 0) return rc;
    // The class tree is evaluated from the read-only objects just loaded, and before class objects
    // may be removed below.
    rc = m_C.selectConf.evaluateClassTree(m_C.store);
    if (rc < 0) return rc;
    // With NoClassObjs set, class objects go only after the tree above has been evaluated from
    // them.
    if (m_C.conf.getNoClassObjs()) {
        rc = removeClassObjects();
        if (rc < 0) return rc;
    }
    rc = m_C.files->createOwnerStatements();
    if (rc < 0) return rc;

    const std::string dataPath = m_C.conf.getDataPathA();
    const Binary16 systemId = m_C.conf.getSystemID();
    // The guest flag as 0 or 1, used both to create a new system folder and to compare against the
    // public snapshot header's options.
    const std::uint16_t guest = m_C.conf.ExternalCommunication.ConnectAsGuest ? 1 : 0;
    // An interrupted system move is finished first, so the check below sees the folder in its
    // final place.
    MUSystemChange::finishInterruptedMove(dataPath, systemId);
    // A non-negative result means the folder for this system ID exists and is selected by the
    // recovery below.
    rc = BinFileMng::checkSystemDir(dataPath, systemId);
    if (rc >= 0) {
        // Selects the folder; a safety copy is only there after an interrupted write.
        m_C.files->recoverSystemSnapshot(dataPath, systemId);
    } else {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "selecting System failed, trying to create a new System with SystemID=" << systemId
                                                                                        << ". Error code=" << rc);
        // The folder is noted while still missing, so a failed start removes the system created
        // here.
        noteFolder(getSystemDirPath(dataPath, systemId));
        bool fromDemo = false;
        // In the restricted variant a new system starts from the demo public snapshot when one is
        // shipped; the copy counts only if the target file exists afterwards, and a failed
        // create_directories shows up as a failed copy.
        if (m_RuntimeVariant.load() == ERuntimeVariant_RESTRICTED) {
            const std::string demo = getDefaultDataDir() + "/demo-snapshot/public.osd";
            const std::string systemDir = getSystemDirPath(dataPath, systemId);
            std::error_code ec;
            if (KessTools::File::exists(demo)) {
                std::filesystem::create_directories(systemDir, ec);
                const std::string target = systemDir + "/public.osd";
                fromDemo = KessTools::File::copy(demo, target) && KessTools::File::exists(target);
            }
            // After a successful copy the folder is selected exactly as an existing one is.
            if (fromDemo) m_C.files->recoverSystemSnapshot(dataPath, systemId);
        }
        // Reached outside the restricted variant, or when no demo snapshot was copied: an empty
        // system folder is created with the guest flag, and a failure ends init.
        if (!fromDemo) {
            rc = m_C.files->createSystemDir(dataPath, systemId, guest);
            if (rc < 0) {
                KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                        "configured System is not available and not create it,  SystemID=" << systemId
                                                                                            << ". Error code=" << rc);
                return rc;
            }
        }
    }

    // The origin ID map comes from the selected system folder and is loaded before the public
    // snapshot is read.
    m_C.store->loadOriginIdMap(m_C.files->getSystemDir());
    {
        const std::string publicPath = m_C.files->getPublicSnapshotPath();
        SnapHeader header;
        header.readFromFile(publicPath);
        // The header option is rewritten only when it differs; a system created as guest (1) and
        // now run with ConnectAsGuest off gets 0 written into its header.
        if (header.getOptions() != guest) {
            header.setOptions(guest);
            header.writeToFile(publicPath);
        }
    }
    // A failed defragmentation is only logged; the snapshot is still loaded below.
    rc = m_C.files->autoDefragment(MUConf::ms_byAutoFragLimit);
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "defragment public snapshot '" << m_C.files->getPublicSnapshotPath()
                                               << "' during init phase failed. Error code=" << rc);
    // A public snapshot that cannot be loaded ends init with its code.
    rc = m_C.files->loadPublicSnapshot(m_C.files->getSystemDir(), false);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "init failed, reading public snapshot file of System with ID=" << systemId
                                                                               << " failed. Error code=" << rc);
        return rc;
    }
    // The snapshot stream is opened for reading and writing; a failure is logged and its code is
    // what initObjectStore returns.
    rc = m_C.files->openSnapshotStream(std::ios::in | std::ios::out | std::ios::binary);
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "init failed, open public snapshot file of System with ID=" << systemId
                                                                            << " failed. Error code=" << rc);
    return rc;
}

std::int32_t MULifecycle::createMainUnitObject() {
    // m_C.own is the endpoint's own entry taken in initSteps; without it there is nothing to
    // attach the MainUnit object to.
    if (!m_C.own) return Result::INVALID_ARGUMENT;
    return attachMainUnitObj(*m_C.store, *m_C.own, m_C.conf.MainUnitID);
}

std::int32_t MULifecycle::createAdminUser() {
    ObjManager& store = *m_C.store;
    ObjHandle* handle = nullptr;
    // Any non-negative result means the admin user exists; it is left as it is and only its handle
    // is freed.
    std::int32_t rc = store.getObj(handle, MUFrame::USER_TYPE, SYSADMIN_ID);
    if (rc >= 0) {
        freeObjHandle(m_C.store, handle);
        return 0;
    }
    // Only NOT_REGISTERED leads to creating the user; any other error ends init.
    if (rc != Result::NOT_REGISTERED) return rc;
    // No other thread runs yet; the writes below take the lock all the same, as every store write does.
    Lock lock(store.getLock());
    // Each step runs only while rc is non-negative, so the first failure skips the rest; the user
    // is owned by MAINUNIT_ID through its origin index and gets Binary16::MAX as its single
    // CONTEXT value.
    rc = store.newObj(handle, MUFrame::USER_TYPE, SYSADMIN_ID, 0, MAINUNIT_ID);
    if (rc >= 0) rc = store.setObjOwner(handle, store.m_OriginIdMap.getOriginIndex(MAINUNIT_ID));
    if (rc >= 0) {
        const Binary16 all = Binary16::MAX;
        rc = store.setAttribUnsave<DT::ID>(handle, false, 0, MAINUNIT_ID, CommonAttrib::CONTEXT, &all, 1, true);
    }
    if (rc >= 0)
        rc = store.setAttribUnsave(handle, false, 0, MAINUNIT_ID, UserAttrib::USER_NAME, std::wstring(SYSADMIN_NAME),
                                   true);
    if (rc >= 0) {
        const unsigned char rights = 16;
        rc = store.setAttribUnsave<DT::Byte>(handle, false, 0, MAINUNIT_ID, UserAttrib::RIGHTS, &rights, 1, true);
    }
    if (rc >= 0) {
        // Only the digest of the access code is stored, never the code itself.
        const Binary16 digest = buildPasswordDigest(getSysAdminAccessCode());
        rc = store.setAttribUnsave<DT::Binary16>(handle, false, 0, MAINUNIT_ID, UserAttrib::PASSWORD_DIGEST, &digest, 1,
                                                 true);
    }
    // The user is made read-only before it is registered.
    if (rc >= 0) rc = store.setReadOnly(handle, true);
    if (rc >= 0) rc = store.registerObj(handle, MAINUNIT_ID, false);
    // The handle is freed whatever the result, and a positive result is returned as 0.
    if (handle) freeObjHandle(m_C.store, handle);
    return rc < 0 ? rc : 0;
}

std::int32_t MULifecycle::initHistory() {
    // Without a history factory init goes on without history and without history requests.
    if (!m_C.features.makeHistory) {
        skipped("history manager", "initHistory");
        return 0;
    }
    MUHistoryParts parts = m_C.features.makeHistory(m_Frame);
    // The request part is kept even when the factory returns no manager.
    m_C.historyRequests = std::move(parts.requests);
    m_C.history = std::move(parts.manager);
    if (!m_C.history) return 0;
    // Without a snapshot copy at start, no change was cut short before its commit.
    const std::int32_t options =
        m_C.files->safety().foundSnapshotCopy() ? 0 : MUHistoryManager::INIT_TRANS_COPIES_COMMITTED;
    m_C.history->init(m_C.store, &m_C.selectConf, m_C.files->getSystemDir(), m_C.conf.History, options);
    // From here the store reports its changes to the history manager; deinitHistory detaches it
    // again under the store's lock.
    m_C.store->setHistoryInterface(m_C.history.get());
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "initHistory, m_pObjHist=" << static_cast<const void*>(m_C.history.get()));
    return 0;
}

void MULifecycle::deinitHistory() {
    // The request handler reads the recorder's folders and locks the store: it goes with them.
    m_C.historyRequests.reset();
    // Without a manager there is no interface to detach.
    if (!m_C.history) return;
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "deinitHistory, m_pObjHist=" << static_cast<const void*>(m_C.history.get()));
    if (m_C.store) {
        Lock lock(m_C.store->getLock());
        // The interface is cleared under the store's lock and before the reset, so the store never
        // keeps a pointer to a destroyed manager.
        m_C.store->setHistoryInterface(nullptr);
    }
    m_C.history.reset();
}

std::int32_t MULifecycle::writeNodeInfo() {
    if (!m_C.own) return Result::INVALID_ARGUMENT;
    // The platform texts are read before the store's lock is taken.
    const std::wstring os = Convert::toWString(KessTools::Platform::getOSInfo());
    const std::wstring hardware = Convert::toWString(KessTools::Platform::getHardwareInfo());
    const std::wstring ethernet = Convert::toWString(KessTools::Platform::getEthernetAddress());
    ObjManager& store = *m_C.store;
    std::int32_t rc = 0;
    {
        Lock lock(store.getLock());
        ObjHandle*& handle = m_C.own->m_pObjHandle;
        // The configuration is written into the MainUnit object first, and its result starts the
        // chain: the text helper skips every later write once rc is negative, and all writes carry
        // the same time.
        rc = writeMUConfToMainUnitObj(m_C.conf, handle, store);
        const std::uint64_t now = KMTime::getCurrentTime();
        auto text = [&](std::uint8_t index, const std::wstring& value, const Binary16& changer) {
            store.getLock().assertHeld();  // called only below, under the lock
            if (rc >= 0) rc = store.setAttribUnsave(handle, false, now, changer, index, value, true);
        };
        text(MainUnitAttrib::CONFIGURATION_PATH, m_C.conf.getCfgPath(), MAINUNIT_ID);
        text(MainUnitAttrib::RESOURCES_PATH, m_C.conf.getResourcesPath(), MAINUNIT_ID);
        text(MainUnitAttrib::DATA_PATH, m_C.conf.getDataPath(), MAINUNIT_ID);
        // The time is copied into the unsigned long long the DT::Tick setter reads from.
        const unsigned long long tick = now;
        if (rc >= 0)
            rc = store.setAttribUnsave<DT::Tick>(handle, false, now, Binary16::EMPTY, MainUnitAttrib::START_TIME, &tick,
                                                 1, true);
        // Platform texts are written with an empty changer, while paths, name and version carry
        // MAINUNIT_ID.
        text(MainUnitAttrib::OS_TEXT, os, Binary16::EMPTY);
        text(MainUnitAttrib::HARDWARE_TEXT, hardware, Binary16::EMPTY);
        text(MainUnitAttrib::ETHERNET_ADDRESS, ethernet, Binary16::EMPTY);
        text(MainUnitAttrib::NAME, m_C.conf.Name, MAINUNIT_ID);
        text(MainUnitAttrib::VERSION_TEXT, m_C.conf.Version, MAINUNIT_ID);
    }
    // The object reaches its file only when every write succeeded; otherwise a warning is logged,
    // and in both cases the method returns 0, so initSteps never stops here.
    if (rc >= 0)
        m_C.files->writeObject(m_C.own->m_pObjHandle);
    else
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                "can not prepare all node information for MainUnit Object. Error code: " << rc);
    return 0;
}

std::int32_t MULifecycle::createSystemObject() {
    ObjManager& store = *m_C.store;
    // The whole fetch, create and update runs under the store's lock.
    Lock lock(store.getLock());
    ObjHandle* handle = nullptr;
    const std::uint64_t now = KMTime::getCurrentTime();
    std::int32_t rc = store.getObj(handle, MUFrame::SYSTEM_TYPE, SYSTEMOBJECT_ID);
    // Only a missing object is created and registered; any other error skips the steps below and
    // is returned.
    if (rc == Result::NOT_REGISTERED) {
        rc = store.newObj(handle, MUFrame::SYSTEM_TYPE, SYSTEMOBJECT_ID, now, MAINUNIT_ID);
        if (rc >= 0) rc = store.registerObj(handle, Binary16::EMPTY, true);
    }
    if (rc >= 0) {
        // The system ID is rewritten on every init, so the object always holds the configured ID.
        const Binary16 systemId = m_C.conf.getSystemID();
        rc = store.setAttribUnsave<DT::ID>(handle, false, now, Binary16::EMPTY, SystemObjAttrib::SYSTEM_ID, &systemId,
                                           1, true);
    }
    if (rc >= 0) {
        std::wstring name;
        rc = store.getAttribUnsave(handle, SystemObjAttrib::SYSTEM_NAME, name, 0);
        // The default name is set only when the name is empty, so a name given earlier survives
        // the next init.
        if (rc >= 0 && name.empty())
            rc = store.setAttribUnsave(handle, false, now, Binary16::EMPTY, SystemObjAttrib::SYSTEM_NAME,
                                       std::wstring(L"KessVaro System"), true);
    }
    if (rc >= 0) rc = m_C.files->writeObject(handle);
    if (handle) freeObjHandle(m_C.store, handle);
    return rc < 0 ? rc : 0;
}

std::int32_t MULifecycle::initDDI() {
    std::wstring systemName;
    {
        Lock lock(m_C.store->getLock());
        ObjHandle* handle = nullptr;
        if (m_C.store->getObj(handle, MUFrame::SYSTEM_TYPE, SYSTEMOBJECT_ID) >= 0) {
            m_C.store->getAttribUnsave(handle, SystemObjAttrib::SYSTEM_NAME, systemName, 0);
            freeObjHandle(m_C.store, handle);
        }
    }
    const std::uint64_t metadataVersion = m_C.files->getMetadataVersion();
    const std::int32_t rc = m_C.ddi->init(m_C.conf.InternalCommunication, m_C.conf.ExternalCommunication,
                                         m_C.conf.getSystemID(), systemName, m_C.conf.MainUnitID, metadataVersion, &m_Frame);
    // A failed init drops the endpoint's own entry.
    m_C.own = m_C.ddi->getOwnMU();
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "initialisation failed, could not init DDI for communication. Error code: " << rc);
        // A positive result becomes INVALID_ARGUMENT so the caller's negative check ends init; a
        // result of 3, for example, is returned as INVALID_ARGUMENT.
        return rc < 0 ? rc : Result::INVALID_ARGUMENT;
    }
    {
        // No service gets a password digest: the local link sends the digest's group as zeros.
        Lock lock(m_C.store->getLock());
        ObjHandle* admin = nullptr;
        std::uint8_t group = 0;
        // The withheld attribute is set only when the admin user exists and its digest's group is
        // found; the gate and the local link then get the same one.
        if (m_C.store->getObj(admin, MUFrame::USER_TYPE, SYSADMIN_ID) >= 0 &&
            ObjManager::getGroupPropID(admin, UserAttrib::PASSWORD_DIGEST, group) >= 0) {
            const WithheldAttrib withheld{MUFrame::USER_TYPE, UserAttrib::PASSWORD_DIGEST, group};
            m_Frame.getGate().setWithheldAttrib(withheld);
            if (TCPConnectorMUInt* local = m_C.ddi->getLocalLink()) local->setWithheldAttrib(withheld);
        }
        // The admin handle is freed whenever getObj filled it in.
        if (admin) freeObjHandle(m_C.store, admin);
    }
    // What a service sends to a foreign system is checked here as if it went to a MainUnit of the
    // own system: the foreign MainUnit cannot check the service.
    if (TCPConnectorMUInt* local = m_C.ddi->getLocalLink())
        local->setLeavingCheck(
            [&requests = m_Frame.getRequests()](RequestMsg& request) { return requests.admitLeaving(request) == 0; });
    // Only after a successful init is the own entry given its ID and metadata version and marked
    // connected, with its last-data and sync-start times both set to now.
    m_C.own->m_MainUnitID = m_C.conf.MainUnitID;
    m_C.own->m_nMetadataVersion = metadataVersion;
    m_C.own->setConnected();
    const std::uint64_t now = KMTime::getCurrentTime();
    m_C.own->m_nTimeLastData = now;
    m_C.own->m_nTimeSyncStart = now;
    return 0;
}

void MULifecycle::prepareMessages() {
    const Binary16 systemId = m_C.conf.getSystemID();
    const Binary16 self = m_C.conf.MainUnitID;
    // Publications and connections get the own entry's ID, or the configured one when there is no
    // entry; the other handlers get the configured MainUnitID.
    const Binary16 own = m_C.own ? m_C.own->m_MainUnitID.load() : self;
    m_Frame.getPublications().prepare(systemId, own);
    m_Frame.getRequests().prepare(systemId, self);
    m_Frame.getHandOver().prepare(systemId, self);
    m_Frame.getBackups().prepare(systemId, self);
    m_Frame.getConnections().prepare(systemId, self, own);
}

// Returns the saver's result; deinit counts a false one as CONF_FILE_SAVE.
bool MULifecycle::saveConfFile() { return MUConfSerializer::saveFile(m_C.conf, m_C.conf.getCfgPath(), true); }

// ------------------------------------------------------------------ life cycle

std::int32_t MULifecycle::init() {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_Lock);
    // A second init would replace a running store and endpoint.
    if (m_C.state != MU_NONE || m_C.store) return Result::MU_WRONG_STATE;
    // The host brings the frame up: restores may start again. The restore thread bringing it back
    // leaves the gate as the host left it.
    if (!m_Restore.isCurrent()) m_Restore.reopen();
    // Folders noted by an earlier init are forgotten, and a new init has not started yet.
    m_MadeByInit.clear();
    m_bStarted = false;
    // What a failed init made goes at the frame's deinit, once its files and its log are closed.
    const std::int32_t rc = initSteps();
    // This flag makes deinit skip saving the configuration and remove the folders this init
    // created.
    m_bStartFailed = rc < 0;
    return rc;
}

std::int32_t MULifecycle::initSteps() {
    std::int32_t rc = configurePaths();
    if (rc < 0) return rc;
    rc = initLogging();
    if (rc < 0) return rc;

    // The store is owned through this raw pointer and deleted in releaseFeatures; the type
    // definitions are set before any metadata is read into it.
    m_C.store = new ObjManager();
    m_C.store->setObjTypeDefinition(&m_C.typeDefinitions);
    // The filter thread is initialised against the store before it is loaded, but it is started
    // only in startSteps.
    if (m_C.features.makeFilterThread) m_C.filterThread = m_C.features.makeFilterThread(m_Frame);
    if (m_C.filterThread)
        m_C.filterThread->init(m_C.store, &m_C.selectConf);
    else
        skipped("filter thread", "ObjFilterThread::init");

    rc = initObjectStore();
    if (rc < 0) return rc;

    // In the restricted variant setRestricted may enable logging; only when it was off before is
    // logging initialised again, and a running logger is kept as is.
    if (m_RuntimeVariant.load() == ERuntimeVariant_RESTRICTED) {
        const bool wasEnabled = m_C.conf.Logging.Enabled;
        m_C.conf.setRestricted();
        if (!wasEnabled) {
            rc = initLogging();
            if (rc < 0) return rc;
        }
    }

    // The collaborators below are built only after the store is loaded; each factory is optional,
    // and m_C.rights stays null without authentication.
    m_C.appRegistry = std::make_unique<AppRegistry>(*m_C.store, *m_C.files, m_C.selectConf);
    if (m_C.features.makeAuthentication) m_C.authentication = m_C.features.makeAuthentication(m_Frame);
    if (!m_C.authentication) skipped("authentication", "Authentication");
    m_C.rights = m_C.authentication ? m_C.authentication->getAccessRights() : nullptr;
    if (m_C.features.makeSynchronisation) m_C.synchronisation = m_C.features.makeSynchronisation(m_Frame);
    if (!m_C.synchronisation) skipped("synchronisation", "Synchronisation");
    // The endpoint is built here but initialised only in initDDI; its own entry is taken now
    // because createMainUnitObject and writeNodeInfo need it first.
    m_C.ddi = std::make_unique<TCPConnectorMainUnit>();
    m_C.own = m_C.ddi->getOwnMU();

    rc = createMainUnitObject();
    if (rc < 0) return rc;
    rc = createAdminUser();
    if (rc < 0) return rc;

    // A system connecting as guest imports no default data.
    if (!m_C.conf.ExternalCommunication.ConnectAsGuest) {
        rc = importDefaultData();
        if (rc < 0) return rc;
    }
    if (m_C.conf.IgnoreFilterForUnknownApps) {
        rc = m_Frame.getSyncStart().loadInstalledAppContexts(m_C.unknownAppContexts, m_C.conf.MainUnitID);
        if (rc < 0) return rc;
    }

    // The cleanup gets the address of the store pointer and runs from here on, before history is
    // initialised.
    m_C.cleanUp.setScopes(m_C.conf.CleanupInvalidObjs, m_C.conf.CleanupUnusedObjs);
    m_C.cleanUp.init(&m_C.store);
    rc = m_C.cleanUp.start();
    if (rc < 0) return rc;

    rc = initHistory();
    if (rc < 0) return rc;
    // The data before a change that did not finish is whole again, the history's included.
    m_C.files->safety().finishRecovery();
    if (m_C.features.makeTransaction) m_C.transaction = m_C.features.makeTransaction(m_Frame);
    if (!m_C.transaction) skipped("transactions", "Transaction");
    if (!m_C.historyRequests) skipped("history requests", "History");
    m_C.networkInfo = std::make_unique<NetworkInfo>(*m_C.store, *m_C.files, m_C.selectConf, m_C.conf.getDataPath());
    // The check holds the raw authentication pointer; releaseFeatures resets networkInfo before
    // authentication, so the check never outlives its target.
    if (MUAuthentication* authentication = m_C.authentication.get())
        m_C.networkInfo->setCredentialCheck([authentication](const std::wstring& user, const KessTypes::Binary16& digest,
                                                            const KessTypes::Binary16& service) {
            return authentication->checkCredentials(user, digest, service);
        });
    // Cleared again in releaseFeatures.
    m_C.cmdProcessing = true;

    // The order matters: createSystemObject must run before initDDI, which reads the system name
    // from that object.
    rc = writeNodeInfo();
    if (rc < 0) return rc;
    rc = createSystemObject();
    if (rc < 0) return rc;
    rc = initDDI();
    if (rc < 0) return rc;

    // A MainUnitID made new above is written back here.
    saveConfFile();

    // Prepared after initDDI, so the own entry already holds its MainUnitID.
    prepareMessages();
    if (m_C.features.makeFileTransferAgent) m_C.fileTransferAgent = m_C.features.makeFileTransferAgent(m_Frame);
    if (!m_C.fileTransferAgent) skipped("file transfer", "FileTransfer::Agent");
    else {
        // The agent's events go to the hand-over; history deliveries are opened only when there is
        // an agent, and deinit closes them before the agent is reset.
        m_C.fileTransferAgent->addFileReceived(
            [this](const FileTransfer::FileReceivedEventArgs& event) { m_Frame.getHandOver().onFileReceived(event); });
        m_C.fileTransferAgent->setLiveFiles([this] { return m_Frame.getHandOver().getLiveFiles(); });
        m_Frame.getHandOver().openHistoryDeliveries();
    }

    // The state is set only here, so a failure anywhere above leaves it unchanged.
    m_Frame.setState(MU_INITIALISED);
    return 0;
}

std::int32_t MULifecycle::importDefaultData() {
    std::int32_t rc = 0;
    // Singleton files, then pattern files, then the app settings of the system folder; the first
    // failure ends the import.
    if (m_C.conf.ReadSingleton) {
        rc = readSingletonFiles(m_C.files.get(), &m_C.conf, m_C.store);
        if (rc < 0) return rc;
    }
    if (m_C.conf.ReadPatterns) {
        rc = readPatternFiles(m_C.files.get(), &m_C.conf, m_C.store, false, true);
        if (rc < 0) return rc;
    }
    return m_C.appRegistry->readAppSettings(m_C.conf.getDataPathA(),
                                           getSystemDirPath(m_C.conf.getDataPathA(), m_C.conf.getSystemID()),
                                           m_C.conf.MainUnitID);
}

std::int32_t MULifecycle::startWebServer() {
    // Without a web site this is a no-op success.
    if (!m_C.web) return 0;
    const std::int32_t rc = m_C.web->init(m_Frame, m_C.store, &m_C.selectConf);
    // The bound address is written into the MainUnit object only after a successful init and with
    // an own entry; the write's result is not checked, and the web init's result is returned.
    if (rc >= 0 && m_C.own) {
        Lock lock(m_C.store->getLock());
        m_C.store->setAttribUnsave(m_C.own->m_pObjHandle, false, KMTime::getCurrentTime(), MAINUNIT_ID,
                                   MainUnitAttrib::WEB_LISTEN, Convert::toWString(m_C.web->getListen()), true);
    }
    return rc;
}

std::int32_t MULifecycle::startWeb() {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_Lock);
    // Unlike startSteps, this starts the site without looking at WebServer.Enabled.
    if (!m_C.web) {
        skipped("web site", "MUFrameWeb::start");
        return 0;
    }
    return m_C.web->start();
}

std::int32_t MULifecycle::start() {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_Lock);
    // Only an initialised frame may start.
    if (m_C.state != MU_INITIALISED) return Result::MU_WRONG_STATE;
    const std::int32_t rc = startSteps();
    // After a success, m_bStarted keeps a later failed start from setting m_bStartFailed, so
    // folders in use by a running MainUnit are never removed.
    if (rc == 0) {
        // Its folders are the running MainUnit's now.
        m_bStarted = true;
        m_MadeByInit.clear();
    } else if (!m_bStarted) {
        m_bStartFailed = true;
    }
    return rc;
}

std::int32_t MULifecycle::startSteps() {
    // A failure below returns without resetting the state, so the frame stays at MU_STARTUP.
    m_Frame.setState(MU_STARTUP);
    if (m_C.filterThread)
        m_C.filterThread->start();
    else
        skipped("filter thread", "ObjFilterThread::start");
    // Any nonzero result from the endpoint ends start.
    std::int32_t rc = m_C.ddi->start();
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "start failed, could not start communication. Error code: " << rc);
        return rc;
    }
    if (m_C.conf.WebServer.Enabled) {
        if (!m_C.web) {
            skipped("web site", "startWebServer");
        } else {
            // A port that another program holds costs the site, not the MainUnit: its thread
            // tries once more and logs the failure, while services and MainUnits are served.
            rc = startWebServer();
            // Only LISTEN_ADDRESS_UNUSABLE from the web init ends start; any other init result,
            // negative included, still leads to the site's start, whose negative result does end
            // it.
            if (rc == Result::LISTEN_ADDRESS_UNUSABLE) return rc;
            rc = m_C.web->start();
            if (rc < 0) return rc;
        }
    }
    // Backup and defragmentation timers run only when enabled; a failed sync watch is only logged
    // and start still succeeds.
    if (m_C.conf.Backup.BackupEnabled) m_Frame.getTimers().startBackupTimer();
    if (m_C.conf.AutoDefragEnabled) m_Frame.getTimers().startDefragTimer();
    if (m_Frame.getTimers().startSyncWatch() != 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "starting the watch over synchronisations failed");

    // A 45-dash line frames the version banner in the log.
    const std::string line(45, '-');
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc), line);
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc), mc_Version.getLegalCopyright());
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            " KessVaro version " << mc_Version << ", KessTypes version " << KessTypes::getVersion());
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc), line);
    m_Frame.setState(MU_STARTED);
    return 0;
}

std::int32_t MULifecycle::stop() {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_Lock);
    return stopUnlocked();
}

std::int32_t MULifecycle::stopUnlocked() {
    // The collaborators stop in turn and the state goes back to MU_INITIALISED; the store and
    // every collaborator stay in place for a new start or for deinit.
    if (m_C.state < MU_STARTED) return Result::MU_NOT_STARTED;
    m_C.cleanUp.stop();
    m_C.cleanUp.releaseStatements();
    m_Frame.getTimers().stop();
    if (m_C.conf.WebServer.Enabled && m_C.web) m_C.web->stop();
    if (m_C.filterThread) m_C.filterThread->stop();
    if (m_C.ddi) m_C.ddi->stop();
    m_Frame.setState(MU_INITIALISED);
    return 0;
}

// Whatever state the frame is in: nothing it started may run on once its objects go.
void MULifecycle::stopThreadsAndTimers() {
    // Unlike stopUnlocked, this ignores the state and also stops the web site whether or not it is
    // enabled, the synchronisation and the authentication.
    m_C.cleanUp.stop();
    m_C.cleanUp.releaseStatements();
    m_Frame.getTimers().stop();
    if (m_C.web) m_C.web->stop();
    if (m_C.filterThread) m_C.filterThread->stop();
    if (m_C.ddi) m_C.ddi->stop();
    if (m_C.synchronisation) m_C.synchronisation->stop();
    if (m_C.authentication) m_C.authentication->stop();
}

std::int32_t MULifecycle::deinit() {
    // The restore thread stops and restarts this frame: unless it is the caller, it ends first,
    // without the frame's locks held (it takes them), and no restore starts until the next init.
    m_Frame.closeRestore();
    std::lock_guard<std::recursive_mutex> lifeCycle(m_Lock);
    // The site's pages use the collaborators below by plain pointer: the site goes first, and its
    // stop returns once no page is being written any more.
    if (m_C.web) m_C.web->stop();
    // The deliveries push with the agent and read the history: they end before either goes.
    m_Frame.getHandOver().closeHistoryDeliveries();
    // The agent goes after its deliveries closed and before the state is looked at, whatever the
    // state.
    m_C.fileTransferAgent.reset();
    const bool wasUp = m_C.state != MU_NONE;
    // Clean-up below runs even for a frame that was never initialised, which then reports
    // MU_WRONG_STATE.
    std::int32_t result = wasUp ? 0 : Result::MU_WRONG_STATE;
    if (wasUp) {
        if (m_C.store && m_C.own && m_C.own->m_pObjHandle) {
            Lock lock(m_C.store->getLock());
            // Settings changed in the MainUnit object are read back into m_C.conf so the file
            // saved below holds them.
            readMUConfFromMainUnitObj(m_C.conf, m_C.own->m_pObjHandle, *m_C.store);
        }
        // The saver has logged why. A start that failed keeps the file as it found it.
        if (!m_bStartFailed && !saveConfFile()) result = Result::CONF_FILE_SAVE;
        // Its result is not used; a frame that never started just gets MU_NOT_STARTED.
        stopUnlocked();
    }
    stopThreadsAndTimers();
    if (wasUp) {
        // The files are closed before the services leave the own entry; releaseFeatures closes
        // them again before the file manager goes.
        if (m_C.files) m_C.files->deinit();
        if (m_C.own && m_C.store) m_C.own->removeServices(m_C.store, m_C.store->getLock());
        m_Frame.setState(MU_NONE);
    }
    // The log ends only after every release has logged, and the folders go last, once files and
    // log are closed.
    m_Frame.getBackups().dropPendingRestore();
    releaseFeatures();
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "deinitialised");
    if (m_bOwnsLogging) KessTools::Logger::getInstance().deInitialise();
    m_bOwnsLogging = false;
    if (m_bStartFailed) removeFoldersOfFailedStart();
    return result;
}

void MULifecycle::noteFolder(const std::filesystem::path& path) {
    std::error_code ec;
    // Only a non-empty path that does not exist yet is recorded; an error from exists counts as
    // missing.
    if (!path.empty() && !std::filesystem::exists(path, ec)) m_MadeByInit.push_back(path);
}

bool MULifecycle::makeFolder(const std::wstring& path) {
    noteFolder(std::filesystem::path(path));
    // The folder is noted before it is created, and the result is ensureFolder's.
    return ensureFolder(path);
}

void MULifecycle::removeFoldersOfFailedStart() {
    // Each was missing when init began: all that is in it came from this start. The innermost,
    // noted last, goes first.
    for (auto folder = m_MadeByInit.rbegin(); folder != m_MadeByInit.rend(); ++folder) {
        std::error_code ec;
        // The error_code overload keeps a folder that cannot be removed from throwing; it is left
        // behind silently.
        std::filesystem::remove_all(*folder, ec);
    }
    m_MadeByInit.clear();
    // Both are reset so a later deinit does not remove folders again.
    m_bStartFailed = false;
}

void MULifecycle::releaseFeatures() {
    // Everything that holds handles of the store goes before the store; the synchronisation first,
    // since a phase thread that outlived its stop still uses the transport, its entries and the store.
    m_C.synchronisation.reset();
    // m_C.own is the endpoint's own entry, so it is cleared together with the endpoint.
    m_C.ddi.reset();
    m_C.own = nullptr;
    m_C.filterThread.reset();
    // History goes after the filter thread and before the file manager whose system folder it
    // records into.
    deinitHistory();
    if (m_C.files) m_C.files->deinit();
    m_C.files.reset();
    m_C.appRegistry.reset();
    m_C.networkInfo.reset();
    m_C.rights = nullptr;
    m_C.authentication.reset();  // its sessions hold user and filter objects
    // The store is deleted only once everything holding its handles is gone; transaction and
    // history requests are released after it.
    delete m_C.store;
    m_C.store = nullptr;
    m_C.transaction.reset();
    m_C.historyRequests.reset();
    m_C.cmdProcessing = false;
}

std::int32_t MULifecycle::convertToSingleton(const std::string& targetPath) {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_Lock);
    // Only a frame without a store may convert; the store and files are built as in init, but from
    // the configuration as it stands, without configurePaths or logging.
    if (m_C.store) return Result::MU_WRONG_STATE;
    m_C.store = new ObjManager();
    m_C.store->setObjTypeDefinition(&m_C.typeDefinitions);
    const std::int32_t rc = initObjectStore();
    if (rc < 0) return rc;
    return convertSnapshotToSingleton(*m_C.store, *m_C.files, targetPath);
}

}  // namespace KessVaro
