// Initialise, state and teardown of the service framework.
#include "KessVaro/Results.h"
#include <chrono>
#include <iostream>
#include <optional>

#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Version.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/ObjPayloads.h"
#include "files/BinFileMng.h"
#include "files/DataPaths.h"
#include "files/SnapshotRecords.h"
#include "node/AppRegistry.h"
#include "node/NetworkInfo.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "platform/tools/ThreadSafety.h"
#include "service/ServiceConf.h"
#include "service/ServiceFramework.h"
#include "service/ServiceInternals.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;
using KessTypes::Binary16;
using KessTypes::Convert;

namespace {


// Appends a '/' only to a non-empty path that lacks one: L"data" becomes L"data/", L"data/" stays
// as it is. An empty path stays empty, so callers test for emptiness first and substitute a
// default directory.
std::wstring withSlash(const std::wstring& path) {
    if (!path.empty() && path.back() != L'/') return path + L'/';
    return path;
}


// Holds the store lock for a scope (nothing when there is no store).
class SCOPED_CAPABILITY StoreLock {
public:
    // Enters the store's lock only when a store exists; a null store leaves nothing locked. The
    // ACQUIRE annotation lets the caller's analysis count the lock as held, while the conditional
    // body itself is kept out of the check.
    explicit StoreLock(ObjManager* store) ACQUIRE(store->getLock()) NO_THREAD_SAFETY_ANALYSIS : m_pStore(store) {
        if (m_pStore) m_pStore->getLock().enter();
    }
    // Leaves the lock only if the constructor entered it; the pointer is never changed in between.
    ~StoreLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
        if (m_pStore) m_pStore->getLock().leave();
    }
    // Copying is deleted so that one entered lock cannot be left twice.
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    // May be null; then neither the constructor nor the destructor touches a lock.
    ObjManager* m_pStore;
};

}  // namespace

// ---- the interface's operations, forwarded

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, const std::wstring& configDir, int category) {
    // Every public form hands its work to the lifecycle, which also records the result as the
    // action error.
    return lifecycle().initialise(ownObjs, configDir, category);
}

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, int category) {
    return lifecycle().initialise(ownObjs, category);
}

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name) {
    return lifecycle().initialise(ownObjs, dataPath, name);
}

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, const Binary16& systemId, const std::wstring& name) {
    return lifecycle().initialise(ownObjs, systemId, name);
}

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name,
                                          const Binary16& serviceId) {
    return lifecycle().initialise(ownObjs, dataPath, name, serviceId);
}

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, const Binary16& systemId, const std::wstring& name,
                                          const Binary16& serviceId) {
    return lifecycle().initialise(ownObjs, systemId, name, serviceId);
}

// The argument-less form is the offline start: no service directory, no store read and no
// connector.
std::int32_t ServiceFramework::initialise() { return lifecycle().initialise(); }

std::int32_t ServiceFramework::deinitialise() { return lifecycle().deinitialise(); }

// ---- the seven initialise forms

std::int32_t ServiceLifecycle::initialiseOnline(ObjList*& ownObjs, const std::wstring& subdir) {
    (void)subdir;
    // initialiseFramework already sets ONLINE before the connector starts; this sets it again once
    // the whole start has succeeded, including a positive result.
    const std::int32_t rc = initialiseFramework(ownObjs, true);
    if (rc >= 0) m_C.link.mode = EServiceMode_ONLINE;
    return rc;
}

// An empty configDir is refused before anything changes. The service directory is configDir/name
// below the data path: with configDir L"cfg" and name L"Svc", it becomes dataPath + L"cfg/Svc".
std::int32_t ServiceLifecycle::initialise(ObjList*& ownObjs, const std::wstring& configDir, int category) {
    if (configDir.empty()) return m_parts.actions().setActionError(Result::EMPTY_CONFIG_DIR, 0, 0, 0);
    if (m_C.setup.config.m_ServiceName.empty()) m_C.setup.config.m_ServiceName = ConfigData::getDefaultServiceName();
    const std::wstring subdir = configDir + L"/" + m_C.setup.config.m_ServiceName;
    std::int32_t rc = prepareServiceDir(subdir);
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    // m_useConfigDir makes initialiseFramework open the store with openConfigDirStore(m_configDir,
    // name) rather than by SystemID.
    m_configDir = configDir;
    m_useConfigDir = true;
    m_C.setup.category = category;
    m_C.setup.readsStoreAtStart = true;
    // Every outcome, 0 included, is returned through setActionError, which gives the caller back
    // the result it records.
    return m_parts.actions().setActionError(initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

// Like the configuration-directory form, but the subdirectory is just the service name and
// m_configDir is emptied. m_useConfigDir still selects openConfigDirStore, which then gets an
// empty directory.
std::int32_t ServiceLifecycle::initialise(ObjList*& ownObjs, int category) {
    if (m_C.setup.config.m_ServiceName.empty()) m_C.setup.config.m_ServiceName = ConfigData::getDefaultServiceName();
    const std::wstring subdir = m_C.setup.config.m_ServiceName;
    std::int32_t rc = prepareServiceDir(subdir);
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    m_configDir.clear();
    m_useConfigDir = true;
    m_C.setup.category = category;
    m_C.setup.readsStoreAtStart = true;
    return m_parts.actions().setActionError(initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

// HMI form: the SystemID is read after setDataPath has taken the data path. The subdirectory is
// "HMI_<name>/System_<SystemID>", the service ID is emptied, and the store is read at start only
// when that SystemID is not empty.
std::int32_t ServiceLifecycle::initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name) {
    if (name.empty()) return m_parts.actions().setActionError(Result::EMPTY_HMI_NAME, 0, 0, 0);
    m_C.setup.config.setDataPath(dataPath);
    const std::wstring subdir = L"HMI_" + name + L"/System_" + m_C.setup.config.getSystemID().toWString();
    std::int32_t rc = prepareServiceDir(subdir);
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    m_useConfigDir = false;
    m_C.setup.config.m_ServiceID = Binary16();
    m_C.setup.config.m_ServiceName = name;
    m_C.setup.category = EServiceCategory_HMI;
    m_C.setup.readsStoreAtStart = !m_C.setup.config.getSystemID().isEmpty();
    return m_parts.actions().setActionError(initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

// An empty systemId still names a directory "System_<empty id>"; readsStoreAtStart is only ever
// set to true here, so with an empty systemId it keeps whatever value it had.
std::int32_t ServiceLifecycle::initialise(ObjList*& ownObjs, const Binary16& systemId, const std::wstring& name) {
    if (name.empty()) return m_parts.actions().setActionError(Result::EMPTY_HMI_NAME, 0, 0, 0);
    const std::wstring subdir = L"HMI_" + name + L"/System_" + systemId.toWString();
    std::int32_t rc = prepareServiceDir(subdir);
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    m_useConfigDir = false;
    m_C.setup.config.setSystemID(systemId);
    m_C.setup.config.m_ServiceID = Binary16();
    m_C.setup.config.m_ServiceName = name;
    m_C.setup.category = EServiceCategory_HMI;
    if (!systemId.isEmpty()) m_C.setup.readsStoreAtStart = true;
    return m_parts.actions().setActionError(initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

// The empty-serviceId check comes first, then the SystemID already in the configuration is
// checked, before setDataPath. The subdirectory is "BGService_<serviceId>/System_<SystemID>".
std::int32_t ServiceLifecycle::initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name,
                                          const Binary16& serviceId) {
    if (serviceId.isEmpty()) return m_parts.actions().setActionError(Result::EMPTY_SERVICEID, 0, 0, 0);
    if (m_C.setup.config.getSystemID().isEmpty())
        return m_parts.actions().setActionError(Result::SYSTEMID_REFUSED, 0, 0, 0);
    m_C.setup.config.setDataPath(dataPath);
    const std::wstring subdir =
        L"BGService_" + serviceId.toWString() + L"/System_" + m_C.setup.config.getSystemID().toWString();
    std::int32_t rc = prepareServiceDir(subdir);
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    m_useConfigDir = false;
    m_C.setup.config.m_ServiceID = serviceId;
    m_C.setup.config.m_ServiceName = name;
    m_C.setup.category = EServiceCategory_BACKGROUND;
    m_C.setup.readsStoreAtStart = true;
    return m_parts.actions().setActionError(initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

// Here the SystemID is checked before the service ID, so when both are empty the result is
// SYSTEMID_REFUSED.
std::int32_t ServiceLifecycle::initialise(ObjList*& ownObjs, const Binary16& systemId, const std::wstring& name,
                                          const Binary16& serviceId) {
    if (systemId.isEmpty()) return m_parts.actions().setActionError(Result::SYSTEMID_REFUSED, 0, 0, 0);
    if (serviceId.isEmpty()) return m_parts.actions().setActionError(Result::EMPTY_SERVICEID, 0, 0, 0);
    const std::wstring subdir = L"BGService_" + serviceId.toWString() + L"/System_" + systemId.toWString();
    std::int32_t rc = prepareServiceDir(subdir);
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    m_useConfigDir = false;
    m_C.setup.config.setSystemID(systemId);
    m_C.setup.config.m_ServiceID = serviceId;
    m_C.setup.config.m_ServiceName = name;
    m_C.setup.category = EServiceCategory_BACKGROUND;
    m_C.setup.readsStoreAtStart = true;
    return m_parts.actions().setActionError(initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

// Only the resources path is checked. Logging starts at once with the offline default of "./" for
// an empty file path, and the mode becomes OFFLINE only for a result of exactly 0.
std::int32_t ServiceLifecycle::initialise() {
    std::int32_t rc = checkResourcesPath();
    if (rc != 0) return m_parts.actions().setActionError(rc, 0, 0, 0);
    m_useConfigDir = false;
    initLogging(true);
    // No own-object list is wanted: initialiseFramework fills ownObjs only on the online path, so
    // fail never finds it changed.
    ObjList* none = nullptr;
    rc = initialiseFramework(none, false);
    if (rc == 0) m_C.link.mode = EServiceMode_OFFLINE;
    return m_parts.actions().setActionError(rc, 0, 0, 0);
}

// ---- the common worker

std::int32_t ServiceLifecycle::initialiseFramework(ObjList*& ownObjs, bool online) {
    // Any state above NONE means a live framework. The refusal returns before the fail lambda
    // exists, so nothing of the running framework is released.
    if (m_C.link.serviceState() > EServiceState_NONE) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "Initialisation of ServiceFramework failed, it is already initialised. Error code: "
                    << Result::ALREADY_INITIALISED);
        return Result::ALREADY_INITIALISED;
    }
    // Brought up by the application: restores may start again (a restore bringing it back leaves
    // the gate as it found it).
    if (!m_C.workers.restore.isCurrent()) m_C.workers.restore.reopen();
    // Action slots are opened first. A failure here returns directly, since nothing has been
    // created yet that fail would have to release.
    if (const std::int32_t opened = m_parts.actions().openActions(); opened != 0) return opened;

    std::int32_t rc = 0;
    // Keeps the pointer the caller passed. fail can then tell whether collectOwnObjs replaced it
    // with a list that must be freed.
    ObjList* const callersList = ownObjs;
    auto fail = [&](std::int32_t code) {
        // Nothing of a failed initialise stays: threads stopped, handles, lists and slots given back.
        if (ownObjs != callersList) {
            // The list is freed through a copy, and then the caller's original pointer is put
            // back. The caller is never left holding the freed list.
            ObjList* created = ownObjs;
            m_parts.objAccess().freeList(created);
            ownObjs = callersList;
        }
        nameUnknownConfKeys();
        releaseAll();
        m_C.link.mode = EServiceMode_NONE;
        m_parts.actions().freeActionSlots();
        m_C.events.threadId = 0;
        return code;
    };

    // The own service entry and the local MainUnit entry are parts of the connector. Their
    // pointers are valid only while it lives, which is why releaseAll releases their handles
    // before deleting it.
    auto* connector = new TCPConnectorService();
    m_C.link.ddi.m_pConnector = connector;
    m_C.link.ddi.m_pServiceEntry = &connector->ownService();
    m_C.link.ddi.m_pMUEntry = &connector->localMU();

    // The store gets its type definition before loadMetadata fills it.
    m_C.store.objects = new ObjManager();
    m_C.store.objects->setObjTypeDefinition(&m_C.store.typeDefinition);

    // loadMetadata also creates the file manager. Only a negative result counts as failure.
    rc = loadMetadata();
    if (rc < 0) return fail(rc);

    // The registry, the log-on client and the own session all use the store and the selection
    // configuration, so they are made only after the metadata is in.
    m_C.setup.appRegistry = new AppRegistry(*m_C.store.objects, *m_C.store.files, m_C.store.selectConf);
    m_C.link.authentication = std::make_unique<LogOnClient>(m_C.store.objects, &m_C.store.selectConf);
    if (m_C.link.ownSession()) m_C.link.ownSession()->init(&m_C.store.objects, &m_C.store.selectConf);

    // Only the online start gets the event handler, the synchronisation, the transaction table,
    // the history and a running connector. The offline start stops at store and metadata.
    if (online) {
        if (m_C.link.ownSession()) m_C.link.ownSession()->setHMI(m_C.setup.category == EServiceCategory_HMI);
        // Without a store read, ownObjs stays the caller's pointer and the own entry's filters are
        // not built here.
        if (m_C.setup.readsStoreAtStart) {
            rc = m_useConfigDir ? openConfigDirStore(m_configDir, m_C.setup.config.m_ServiceName)
                                : openSystemStore(m_C.setup.config.getSystemID());
            if (rc < 0) return fail(rc);
            // The store must already be open: the own objects are selected from it, and ownObjs
            // then points at a new list.
            rc = collectOwnObjs(ownObjs);
            if (rc < 0) return fail(rc);
            // The filters are built from the service ID, which prepareServiceObj may just have
            // generated or taken from the found Service object.
            rc = m_C.link.ownEntry()->updateFilters(m_C.store.objects, m_C.setup.config.m_ServiceID,
                                                    &m_C.store.selectConf);
            if (rc < 0) {
                KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                        "updateFilters returns an error, Error code: " << rc);
                return fail(rc);
            }
        }
        // OwnObjectReady is sent even when no store was read.
        m_parts.sessions().onStateEvent(EServiceEvent::OwnObjectReady);
        // The event handler must exist before the synchronisation and the history, which both take
        // m_C.events.handler.
        rc = createEvtHandler();
        if (rc < 0) return fail(rc);
        m_C.sync.synchronisation = new ServiceSync(m_C.store.objects, m_C.events.handler);
        m_C.store.transactionTable = new Transaction(m_C.store.objects);
        // A history is made only when the features supply a factory. It gets the history manager
        // that configureServiceObj may have created, possibly null.
        if (auto make = getServiceFeatures().makeHistory)
            m_C.store.history =
                make(m_C.store.objects, m_C.store.historyManager.get(), m_C.events.handler, &m_C.store.selectConf);
        m_dataPathRecord =
            new NetworkInfo(*m_C.store.objects, *m_C.store.files, m_C.store.selectConf, m_C.setup.config.getDataPath());
        // The delivery thread's ID is kept for later use; fail and deinitialise set it back to 0.
        m_C.events.threadId = m_C.events.handler->getDeliveryThreadID();
        // On failure, initInternalDDI deletes the connector itself and forgets it, so fail's
        // releaseAll finds none.
        rc = initInternalDDI();
        if (rc < 0) return fail(rc);
        // Mode and state before the link's threads run: the first message from the MainUnit moves
        // the state on at once and must find it initialised.
        m_C.link.mode = EServiceMode_ONLINE;
        m_parts.sessions().onStateEvent(EServiceEvent::Started);
        // Starting the connector is the last online step; its failure takes back everything
        // through fail, including the Started state just announced.
        rc = connector->start();
        if (rc < 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "initialisation failed, could not start internal communication. Error code: " << rc);
            return fail(rc);
        }
    }

    // The offline start announces Started here; the online start did so before the connector ran.
    if (!online) m_parts.sessions().onStateEvent(EServiceEvent::Started);
    const std::string dashes(45, '-');
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"), dashes);
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"), mc_Version.getLegalCopyright());
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
            " KessVaro version " << mc_Version << ", KessTypes version " << KessTypes::getVersion());
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"), dashes);
    // Unknown configuration keys are named only now, after logging was set up from the
    // configuration. rc is the last step's result and may be positive: for the offline form, the
    // one from loadMetadata.
    nameUnknownConfKeys();
    return rc;
}

// With resources path L"res/", the metadata file is "res/metadata/metadata.osd". A non-zero init
// result ends loading as it stands.
std::int32_t ServiceLifecycle::loadMetadata() {
    m_C.store.files = new BinFileMng();
    std::int32_t rc = m_C.store.files->init(m_C.store.objects, 2);
    if (rc != 0) return rc;
    const std::string folder = Convert::toAString(withSlash(m_C.setup.config.getResourcesPath())) + "metadata/";
    const std::string file = folder + "metadata.osd";
    rc = m_C.store.files->readMetadata(file, m_C.setup.config.getMetadataOnDemand());
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "metadata file " << file << " not available");
        return rc;
    }
    // The read-only snapshots are read from the same folder; their result does not affect loading.
    m_C.store.files->readReadOnlySnapshots(folder);
    // The class tree is evaluated while the class objects are still in the store, before
    // getNoClassObjs may remove them.
    m_C.store.selectConf.evaluateClassTree(m_C.store.objects);
    if (m_C.setup.config.getNoClassObjs()) m_C.store.objects->removeObjsOfType(TypeID::CLASS);
    // The owner statements' result becomes loadMetadata's result.
    return m_C.store.files->createOwnerStatements();
}

// Only ASYNC and WINMSG make a handler; any other type returns EVT_TYPE with no handler. The
// discard callback is set before create, so events the queue drops go back to the actions.
std::int32_t ServiceLifecycle::createEvtHandler() {
    const std::int32_t type = m_C.setup.config.m_EvtType;
    if (type == EEventType_ASYNC) {
        m_C.events.handler = new EvtQueuing();
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"), "Event handler EvtQueuing (EEventType_ASYNC) created");
    } else if (type == EEventType_WINMSG) {
        m_C.events.handler = new WinMsgEvtQueuing();
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                "Event handler WinMsgEvtQueuing (EEventType_WINMSG) created");
    } else {
        return Result::EVT_TYPE;
    }
    m_C.events.handler->setDiscard([this](Evt* evt) { m_parts.actions().discardEvent(evt); });
    const std::int32_t rc = m_C.events.handler->create(&m_eventReceiver);
    if (rc < 0) {
        const int err = errno;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "initialising event handler failed, error code = " << rc << ". GetLastError returns " << err);
    }
    return rc;
}

// An empty resources path falls back to the global resource directory. Either way the path is
// stored slash-terminated, so loadMetadata can append "metadata/" directly.
std::int32_t ServiceLifecycle::checkResourcesPath() {
    std::wstring path = m_C.setup.config.getResourcesPath();
    path = path.empty() ? withSlash(KessTools::File::getGlobalResDirW()) : withSlash(path);
    m_C.setup.config.setResourcesPath(path);
    if (!KessTools::File::isDir(path)) return Result::RESOURCES_MISSING;
    return 0;
}

// Order matters: resources, then the data path (defaulted and stored slash-terminated), then the
// service directory below it, which is created if missing. Only then is sv.ini read from that
// directory.
std::int32_t ServiceLifecycle::prepareServiceDir(const std::wstring& subdir) {
    std::int32_t rc = checkResourcesPath();
    if (rc != 0) return rc;
    std::wstring data = m_C.setup.config.getDataPath();
    data = data.empty() ? withSlash(Convert::toWString(getDefaultServiceDataDir())) : withSlash(data);
    m_C.setup.config.setDataPath(data);
    if (!KessTools::File::isDir(data)) {
        std::cerr << "ServiceFramework (" << __LINE__ << ") Error: data path " << Convert::toAString(data)
                  << " not found, error code " << Result::DATA_MISSING << std::endl;
        return Result::DATA_MISSING;
    }
    // The data directory is published process-wide before the service directory below it is made.
    setServiceDataDir(Convert::toAString(data));
    const std::wstring serviceDir = data + subdir;
    if (!KessTools::File::isDir(serviceDir) && !KessTools::File::createDir(serviceDir)) return Result::SERVICE_DIR;
    // From here on the global resource directory is the service directory. The resources path was
    // already fixed in the configuration above, so it does not follow this change.
    KessTools::File::setGlobalResDir(serviceDir);
    m_serviceDir = serviceDir;

    std::string refusal;
    // The logger is set up from the file: what it did not know is named once it runs.
    const ServiceConfRead read = readServiceConf(m_C.setup.config, serviceDir, true, refusal, &m_unknownConfKeys);
    if (read == ServiceConfRead::BAD_VALUE) {
        // A value set wrong is not replaced by a default, nor the file by one holding the default:
        // the service would run on another port or system than its file says. Its logging is
        // among what the file sets, so the line goes to the error stream.
        std::cerr << "ServiceFramework Error: reading service configuration file failed, " << refusal
                  << ". Error code: " << Result::CONF_VALUE_REFUSED << std::endl;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "reading service configuration file failed, " << refusal
                                                              << ". Error code: " << Result::CONF_VALUE_REFUSED);
        return Result::CONF_VALUE_REFUSED;
    }
    // A missing or unreadable file is not fatal: the configuration keeps the values it already
    // had.
    if (read == ServiceConfRead::UNREADABLE)
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                "initialisation failed, could not copy sv.ini settings to the ServiceConf instance.");

    KessTools::LoggingConf& logging = m_C.setup.config.m_Logging;
    // File logging needs a directory. An empty path defaults to <serviceDir>/log/ and is created,
    // while a given path must already exist.
    if (logging.Enabled && (logging.LogOutChannels & KessTools::ELogChannel_FILE)) {
        if (logging.FilePath.empty()) {
            logging.FilePath = withSlash(serviceDir) + L"log/";
            if (!KessTools::File::isDir(logging.FilePath) && !KessTools::File::createDir(logging.FilePath))
                return Result::LOG_DIR_CREATE;
        } else {
            logging.FilePath = withSlash(logging.FilePath);
        }
        if (!KessTools::File::isDir(logging.FilePath)) return Result::LOG_DIR_MISSING;
    }
    HistoryConf& history = m_C.setup.config.m_History;
    // An empty history path becomes the service directory itself, which exists by now; a given
    // path gets a trailing slash and must exist.
    history.HistPath = history.HistPath.empty() ? serviceDir : withSlash(history.HistPath);
    if (!KessTools::File::isDir(history.HistPath)) return Result::HISTORY_DIR;
    return 0;
}

// Clearing after logging means each unknown key is named once, even though both success and fail
// call this.
void ServiceLifecycle::nameUnknownConfKeys() {
    logServiceConfUnknownKeys(m_unknownConfKeys);
    m_unknownConfKeys.clear();
}

// Works on a copy, so the offline default of "./" never enters the stored configuration. Disabled
// logging returns 0 without marking the logger as set up by this lifecycle.
std::int32_t ServiceLifecycle::initLogging(bool offline) {
    KessTools::LoggingConf logging = m_C.setup.config.m_Logging;
    if (!logging.Enabled) return 0;
    if (offline && logging.FilePath.empty()) logging.FilePath = L"./";
    KessTools::Logger::getInstance().init(logging);
    m_bLoggingInitialised = true;
    return 0;
}

// The system directory is selected first with the flag false and, if that fails, once more with it
// true. Only the second failure is reported.
std::int32_t ServiceLifecycle::openSystemStore(const Binary16& systemId) {
    const std::wstring& name = m_C.setup.config.m_ServiceName;
    std::int32_t rc = m_C.store.files->selectSystemDir(systemId, false, m_C.setup.config.m_ServiceID, name,
                                                       static_cast<std::uint32_t>(m_C.setup.category));
    if (rc < 0)
        rc = m_C.store.files->selectSystemDir(systemId, true, m_C.setup.config.m_ServiceID, name,
                                              static_cast<std::uint32_t>(m_C.setup.category));
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "configure failed, could not read private snapshot of Service. Error code: " << rc);
        return rc;
    }
    return configureServiceObj();
}

std::int32_t ServiceLifecycle::openConfigDirStore(const std::wstring& configDir, const std::wstring& name) {
    const std::int32_t rc = m_C.store.files->setServiceDir(configDir, name);
    if (rc < 0) return rc;
    return configureServiceObj();
}

// The origin IDs are loaded before the snapshot opens. The store lock is held while the Service
// object is prepared and written with the settings, released while sv.ini is written, then taken
// again to save the object.
std::int32_t ServiceLifecycle::configureServiceObj() {
    const std::string systemDir = m_C.store.files->getSystemDir();
    m_C.store.objects->loadOriginIdMap(systemDir);
    SnapHeader header;
    std::int32_t rc = m_C.store.files->openServiceSnapshot(m_C.setup.config.m_ServiceID, systemDir, header, true,
                                                           m_C.setup.config.getDoNotReadInvalidObjs());
    if (rc < 0) return rc;
    {
        StoreLock lock(m_C.store.objects);
        rc = prepareServiceObj();
        if (rc < 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "initialisation failed, could not configure Service with required System Objects. Error code: "
                        << rc);
            return rc;
        }
        rc = writeConfigToServiceObj(
            m_C.setup.config, reinterpret_cast<ObjList::Handle>(m_C.link.ownEntry()->m_pObjHandle), *m_C.store.objects);
        if (rc < 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "initialisation failed, could not write settings from sv.ini file to Service Object instance. "
                    "Error code: "
                        << rc);
            return rc;
        }
    }
    // A failed sv.ini write is only warned about; the start goes on.
    if (!saveServiceConf(m_C.setup.config, m_serviceDir, true))
        KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
                "initialisation failed, could not copy ServiceConf settings to the sv.ini file.");
    {
        StoreLock lock(m_C.store.objects);
        rc = m_C.store.files->writeObject(m_C.link.ownEntry()->m_pObjHandle);
    }
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "initialisation failed, could not save the settings of the Service Object instance. Error code: "
                    << rc);
        return rc;
    }
    // Logging starts only after the settings have passed through the Service object and sv.ini.
    initLogging(false);
    auto make = getServiceFeatures().makeHistoryManager;
    // Without a history manager factory, recovery is finished and the store counts as configured.
    if (!make) {
        m_C.store.files->safety().finishRecovery();
        return 0;
    }
    m_C.store.historyManager = make(m_C.store.files->getMetadataVersion());
    // Without a safety copy at the selection, no change was cut short before its commit.
    const std::int32_t options =
        m_C.store.files->safety().foundSnapshotCopy() ? 0 : MUHistoryManager::INIT_TRANS_COPIES_COMMITTED;
    rc = m_C.store.historyManager->init(m_C.store.objects, &m_C.store.selectConf, systemDir, m_C.setup.config.m_History,
                                        options);
    // The history interface is attached only on success. A failing init still reaches
    // finishRecovery and its rc is returned.
    if (rc == 0) m_C.store.objects->setHistoryInterface(m_C.store.historyManager.get());
    // The data before a change that did not finish is whole again, the history's included.
    m_C.store.files->safety().finishRecovery();
    return rc;
}

// A temporary statement selects objects of type SERVICE by the service ID as part value. If none
// is found, a Service object is created; if one is found, the first is adopted. Then the
// attributes are written in order, each only if the one before succeeded.
std::int32_t ServiceLifecycle::prepareServiceObj() {
    // configureServiceObj holds the store lock; this header cannot name the framework's store.
    m_C.store.objects->getLock().assertHeld();
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    ServiceEntry* entry = m_C.link.ownEntry();
    ObjHandle* statement = nullptr;
    // Returns before anything is allocated; every later path frees the statement and the found
    // handles at the end.
    std::int32_t rc = m_C.store.objects->newObj(statement, Statement::mc_TypeID, Binary16(), time, SERVICEAPI_ID);
    if (rc < 0) return rc;
    const Binary16 typeValue(TypeID::SERVICE);
    const std::uint8_t ownerKind = 2;
    const Binary16 serviceId = m_C.setup.config.m_ServiceID;
    m_C.store.objects->setAttribUnsave<DT::Binary16>(statement, false, time, SERVICEAPI_ID, StatementAttrib::SEL_VALUE,
                                                     &typeValue, 1, false);
    m_C.store.objects->setAttribUnsave<DT::Byte>(statement, false, time, SERVICEAPI_ID, StatementAttrib::PART_KIND,
                                                 &ownerKind, 1, false);
    m_C.store.objects->setAttribUnsave<DT::Binary16>(statement, false, time, SERVICEAPI_ID, StatementAttrib::PART_VALUE,
                                                     &serviceId, 1, false);
    std::vector<ObjHandle*> found;
    Select::checkType(statement, m_C.store.objects, &m_C.store.selectConf, found);

    bool created = false;
    ObjHandle*& own = entry->m_pObjHandle;
    // With no match, an empty service ID is generated first. The new object gets its own UUID, and
    // objects owned by the empty ID are moved to the service ID.
    if (found.empty()) {
        if (m_C.setup.config.m_ServiceID.isEmpty()) KessTools::UUIDGen::get(m_C.setup.config.m_ServiceID);
        Binary16 objId;
        KessTools::UUIDGen::get(objId);
        // Any handle the entry already held is freed before being replaced, so its reference is
        // not lost.
        if (own) freeObjHandle(m_C.store.objects, own);
        rc = m_C.store.objects->newObj(own, TypeID::SERVICE, objId, time, m_C.setup.config.m_ServiceID);
        created = rc >= 0;
        if (rc >= 0) reassignObjOwner(Binary16(), m_C.setup.config.m_ServiceID);
    } else {
        if (own) freeObjHandle(m_C.store.objects, own);
        // The adopted handle gets its own reference because the handles in found are freed at the
        // end.
        own = addObjHandleRef(m_C.store.objects, found.front());
        if (m_C.setup.config.m_ServiceID.isEmpty()) {
            Binary16 id;
            m_C.store.objects->getAttrib<DT::ID>(own, ServiceAttrib::SERVICE_ID, &id, 0);
            m_C.setup.config.m_ServiceID = id;
        }
        // When neither the configuration nor the found object yields a service ID, the result is
        // EMPTY_SERVICEID and no owner is reassigned.
        rc = m_C.setup.config.m_ServiceID.isEmpty() ? Result::EMPTY_SERVICEID : 0;
        if (rc == 0) reassignObjOwner(Binary16(), m_C.setup.config.m_ServiceID);
    }
    if (rc >= 0) rc = m_C.store.objects->setObjPropState(own, 2);
    if (rc >= 0) {
        const Binary16 sid = m_C.setup.config.m_ServiceID;
        const std::uint8_t category = static_cast<std::uint8_t>(m_C.setup.category);
        KessTypes::KVAArray values;
        values.clear(KessTypes::EDataType_BYTE);
        // Only the low byte of each value is kept: 0x1FF is stored as 0xFF.
        for (std::uint32_t v : m_C.setup.config.m_ValueList) values.addByte(static_cast<std::uint8_t>(v & 0xFF));
        const Binary16 none;
        const unsigned long long stamp = time;
        ObjManager& store = *m_C.store.objects;
        const ConfigData& config = m_C.setup.config;
        // The local name hides the lock that configureServiceObj holds from the analysis.
        store.getLock().assertHeld();
        std::int32_t w =
            store.setAttribUnsave<DT::ID>(own, true, time, SERVICEAPI_ID, ServiceAttrib::SERVICE_ID, &sid, 1, false);
        if (w >= 0)
            w = store.setAttribUnsave(own, true, time, SERVICEAPI_ID, ServiceAttrib::SERVICE_NAME, config.m_ServiceName,
                                      false);
        if (w >= 0)
            w = store.setAttribUnsave(own, true, time, SERVICEAPI_ID, ServiceAttrib::SERVICE_VERSION,
                                      config.m_ServiceVersion, false);
        if (w >= 0)
            w = store.setAttribUnsave<DT::Byte>(own, true, time, SERVICEAPI_ID, ServiceAttrib::SERVICE_CATEGORY,
                                                &category, 1, false);
        if (w >= 0) w = store.setAttribUnsave(own, true, time, SERVICEAPI_ID, ServiceAttrib::VALUE_LIST, values, false);
        if (w >= 0)
            w = store.setAttribUnsave<DT::ID>(own, true, time, SERVICEAPI_ID, ServiceAttrib::CURRENT_USER, &none, 1,
                                              false);
        if (w >= 0)
            w = store.setAttribUnsave<DT::Tick>(own, true, time, SERVICEAPI_ID, ServiceAttrib::PREPARATION_TIME, &stamp,
                                                1, false);
        if (w >= 0) w = writeServicePath(own, time);
        // A positive write result counts as success and becomes 0.
        rc = w < 0 ? w : 0;
    }
    // Only a newly created object is registered; an adopted one already is.
    if (rc >= 0 && created) rc = m_C.store.objects->registerObj(own, m_C.setup.config.m_ServiceID, true);
    if (rc >= 0) rc = m_C.store.files->writeObject(own);
    if (rc >= 0) {
        // A filter failure is logged but does not change rc.
        const std::int32_t f =
            entry->updateFilters(m_C.store.objects, m_C.setup.config.m_ServiceID, &m_C.store.selectConf);
        if (f < 0)
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "updateFilters returns an error, Error code: " << f);
    }
    freeObjHandle(m_C.store.objects, statement);
    freeObjHandles(m_C.store.objects, found);
    return rc;
}

// Stores the working directory at start-up time; a failing write is reported as a path that is too
// long.
std::int32_t ServiceLifecycle::writeServicePath(ObjHandle* handle, std::uint64_t time) {
    m_C.store.objects->getLock().assertHeld();  // called from prepareServiceObj only
    const std::wstring dir = KessTools::File::getCurrentDirW();
    const std::int32_t rc =
        m_C.store.objects->setAttribUnsave(handle, true, time, SERVICEAPI_ID, ServiceAttrib::SERVICE_PATH, dir, false);
    if (rc < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "configure failed, path of Service is too long, " << Convert::toAString(dir) << ". Error code: " << rc);
    return rc;
}

// Selects through a statement with no attributes set. checkType runs without the store lock; the
// ownership changes run under it.
std::int32_t ServiceLifecycle::collectOwnObjs(ObjList*& ownObjs) {
    ObjHandle* statement = nullptr;
    std::int32_t rc = m_C.store.objects->newObj(statement, Statement::mc_TypeID, Binary16(),
                                                KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID);
    if (rc < 0) return rc;
    auto* handles = new std::vector<ObjHandle*>();
    rc = Select::checkType(statement, m_C.store.objects, &m_C.store.selectConf, *handles);
    freeObjHandle(m_C.store.objects, statement);
    if (rc >= 0) {
        StoreLock lock(m_C.store.objects);
        const std::uint16_t owner = m_C.store.objects->m_OriginIdMap.getOriginIndex(m_C.setup.config.m_ServiceID);
        for (ObjHandle*& h : *handles) {
            bool readOnly = false;
            m_C.store.objects->getReadOnly(h, readOnly);
            // Read-only objects keep their owner; the others take the service's origin index, and
            // the first failure stops the loop.
            if (readOnly) continue;
            rc = m_C.store.objects->setObjOwner(h, owner);
            if (rc < 0) break;
        }
    }
    // The list is built even when rc failed. ownObjs is then replaced anyway, and
    // initialiseFramework's fail frees it.
    auto* list = new std::vector<ObjList::Handle>();
    for (ObjHandle* h : *handles) list->push_back(reinterpret_cast<ObjList::Handle>(h));
    // Only the vector is deleted; its handles now belong to the new list.
    delete handles;
    ownObjs = new ObjVector(list);
    return rc < 0 ? rc : 0;
}

// Every object of every type owned by from moves to to. Equal origin indices make this return at
// once.
void ServiceLifecycle::reassignObjOwner(const Binary16& fromId, const Binary16& toId) {
    m_C.store.objects->getLock().assertHeld();  // called from prepareServiceObj only
    const std::uint16_t from = m_C.store.objects->m_OriginIdMap.getOriginIndex(fromId);
    const std::uint16_t to = m_C.store.objects->m_OriginIdMap.getOriginIndex(toId);
    if (from == to) return;
    for (const auto& [type, objects] : m_C.store.objects->getRegistry()) {
        for (const auto& [id, obj] : objects) {
            if (obj->getOwner() == from) obj->setOwner(to);
        }
    }
}

// The service ID enters the own entry before the connector is initialised with it.
std::int32_t ServiceLifecycle::initInternalDDI() {
    TCPConnectorService* connector = m_C.link.connector();
    m_C.link.ownEntry()->m_ServiceID = m_C.setup.config.m_ServiceID;
    connector->setMetadataVersion(m_C.store.files->getMetadataVersion());
    const std::int32_t rc = connector->init(m_C.setup.config.m_IntComm, m_C.setup.config.getSystemID(),
                                            m_C.setup.config.m_ServiceID, &m_messageReceiver);
    if (rc == 0) {
        prepareMsgHeaders();
        return 0;
    }
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            "initialisation failed, could not init internal DDI. Error code: " << rc);
    // On failure the connector is deleted here and forgotten, so releaseAll neither releases the
    // entries again nor deletes it a second time.
    m_C.link.ownEntry()->releaseFilters(m_C.store.objects);
    m_C.link.ownEntry()->releaseObj(m_C.store.objects);
    delete connector;
    m_C.link.forgetConnector();
    return rc;
}

// Every prepared message gets this service as sender and the local MainUnit as receiver. Without a
// local MainUnit entry, the receiver's ID is an empty Binary16.
void ServiceLifecycle::prepareMsgHeaders() {
    const Binary16 systemId = m_C.setup.config.getSystemID();
    const Binary16 serviceId = m_C.setup.config.m_ServiceID;
    const MUEntry* const local = m_C.link.localMainUnit();
    const Binary16 mainUnitId = local ? local->m_MainUnitID.load() : Binary16();
    for (DDIMsg* msg : m_C.store.preparedMessages()) {
        msg->setSystemID(systemId);
        msg->setSender(EDDIEndpointType_Service, serviceId);
        msg->setReceiver(EDDIEndpointType_MainUnit, mainUnitId);
    }
    m_C.store.requestMsg->setRequester(EDDIEndpointType_Service, serviceId);
    m_C.store.requestMsg->setResponder(EDDIEndpointType_MainUnit, mainUnitId);
    m_C.store.responseMsg->setRequester(EDDIEndpointType_MainUnit, mainUnitId);
    m_C.store.responseMsg->setResponder(EDDIEndpointType_Service, serviceId);
    m_C.store.publishMsg->setPublisher(EDDIEndpointType_Service, serviceId);
}

// ---- state

void ServiceLifecycle::wakeStateWaiters() {
    // Taking the lock orders the wake-up after a waiter's look at the state.
    { KessTools::MutexLock lock(m_stateWaitLock); }
    // notify_all wakes every waiter, since each re-checks its own condition.
    m_stateChanged.notify_all();
}

// Waits until the call is cancelled, the state falls back to NONE, or the state reaches
// MainUnitAvailable, or until limitMs runs out; a limit of 0 checks once. The answer re-reads the
// state, so a late change still counts.
bool ServiceLifecycle::waitForMainUnit(std::uint32_t limitMs, const std::function<bool()>& cancelled) {
    auto settled = [&] {
        const EServiceState state = m_C.link.serviceState();
        return cancelled() || state == EServiceState_NONE || state >= EServiceState_MAINUNITAVAILABLE;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    KessTools::MutexLock lock(m_stateWaitLock);
    while (!settled())
        if (lock.waitUntil(m_stateChanged, until) == std::cv_status::timeout) break;
    return !cancelled() && m_C.link.serviceState() >= EServiceState_MAINUNITAVAILABLE;
}

// isCurrent guards keep a worker that calls deinitialise itself from stopping or waiting for its
// own thread.
void ServiceLifecycle::stopWorkers() {
    // Both are asked before either is waited for: neither brings the framework back meanwhile.
    if (!m_C.workers.systemChange.isCurrent()) m_C.workers.systemChange.requestStop();
    // A restore waiting for the MainUnit wakes up to see its stop.
    if (!m_C.workers.restore.isCurrent()) {
        // The stop is requested before the wake-up, so a restore blocked in waitForMainUnit sees
        // cancelled() when it re-checks.
        m_C.workers.restore.requestStop();
        wakeStateWaiters();
        m_C.workers.restore.close();
    }
    // The system change is waited for without limit, after the restore has already been asked to
    // stop.
    if (!m_C.workers.systemChange.isCurrent()) m_C.workers.systemChange.stop(KessTools::WAIT_INFINITE);
}

std::int32_t ServiceLifecycle::deinitialise() {
    // The restore and the system change take the framework down and up again on their own threads:
    // unless one of them is the caller, each ends first and brings nothing back up.
    stopWorkers();
    // The state is read only after the workers have ended, because they may take the framework
    // down or up themselves.
    const EServiceState state = m_C.link.serviceState();
    if (state <= EServiceState_NONE) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "deinitialise failed, it is not initialised. Error code: " << Result::NOT_INITIALISED);
        return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    // An open configuration refuses deinitialise, and nothing is released.
    if (state == EServiceState_CONFIGOPEN) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "deinitialise failed, configuration is open. Error code: " << Result::CONFIG_OPEN);
        return m_parts.actions().setActionError(Result::CONFIG_OPEN, 0, 0, 0);
    }
    // The session ends as logOff ends it, and the link closes only once the MainUnit has answered: it
    // takes what the service sent before while the service still counts as logged on, and nothing
    // of the service reaches it after it saw the link close. A log-off sent before this call is
    // waited for alike.
    m_parts.sessions().setEnding(true);
    // Logging off for a service that did not is the ordinary way out, worth no warning; a log-off
    // that cannot go out leaves the MainUnit to notice the link's end.
    if (state == EServiceState_CONNECTED && m_parts.sessions().logOff() != 0)
        KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
                "deinitialise failed, connection active. " << " Error code: " << Result::CONNECTION_ACTIVE);
    // Waits at most the request time-out, whether or not a log-off just went out.
    m_parts.sessions().waitForLogOffAnswer(m_C.setup.config.m_IntComm.ReqTimeout);
    // The message thread still runs and may adopt the SystemID (under the store lock): the settings
    // are read into a copy, which becomes the configuration once the threads have ended.
    std::optional<ConfigData> saved;
    // Settings are read back only online and only with a store and a Service object; otherwise
    // sv.ini stays as it is.
    if (m_C.link.mode.load() == EServiceMode_ONLINE && m_C.store.objects && m_C.link.ownEntry() &&
        m_C.link.ownEntry()->m_pObjHandle) {
        std::int32_t rc;
        {
            StoreLock lock(m_C.store.objects);
            saved = m_C.setup.config;
            rc = readConfigFromServiceObj(*saved, reinterpret_cast<ObjList::Handle>(m_C.link.ownEntry()->m_pObjHandle),
                                          *m_C.store.objects);
        }
        // A failed read discards the copy, so the configuration in memory is kept unchanged.
        if (rc >= 0)
            saveServiceConf(*saved, m_serviceDir, true);
        else
            saved.reset();
    }
    // Retries are cleared and the synchronisation is stopped before Stopped is announced and
    // everything is released.
    m_C.sync.clearRetry();
    if (m_C.sync.synchronisation) m_C.sync.synchronisation->stop();
    m_parts.sessions().onStateEvent(EServiceEvent::Stopped);
    releaseAll();
    m_parts.sessions().setEnding(false);
    // The copy becomes the configuration only now that no thread can change it.
    if (saved) m_C.setup.config = *saved;
    m_C.link.mode = EServiceMode_NONE;
    m_parts.actions().freeActionSlots();
    m_C.events.threadId = 0;
    KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"), "deinitialised");
    // The logger is shut down only if this lifecycle set it up.
    if (m_bLoggingInitialised) {
        KessTools::Logger::getInstance().deInitialise();
        m_bLoggingInitialised = false;
    }
    return 0;
}

// Releases in dependency order: threads first, then what they used. This runs for both
// deinitialise and a failed initialise.
void ServiceLifecycle::releaseAll() {
    m_C.store.selectConf.clear();
    m_C.workers.pendingRestore.m_bActive = false;
    m_parts.sessions().forgetLogOnDigest();
    // Threads first: nothing may run on what is deleted below (a synchronisation's phase thread uses
    // the connector, its entries and the store; the message thread handles what already arrived, such as
    // the local MainUnit's arrival, with the synchronisation).
    if (m_C.link.connector()) m_C.link.connector()->deinit();
    // A history preparation posts its events into the event queue.
    if (m_C.store.history) m_C.store.history->deinit();
    // The synchronisation is deleted only after the connector's threads have stopped using it.
    delete m_C.sync.synchronisation;
    m_C.sync.synchronisation = nullptr;
    // Open actions end as cancelled, so no waiter stays blocked on a framework that is going; one
    // that waits on the delivering thread has left its wait before the event queue goes.
    m_parts.actions().closeActions();
    // The event handler goes after closeActions, so no waiter stays blocked on the queue.
    delete m_C.events.handler;  // stops delivery; records still queued give their handles back to the store
    m_C.events.handler = nullptr;
    // Request contexts are released once no thread can deliver answers to them.
    m_parts.receivers().releaseRequestContexts();
    if (m_C.link.connector()) {
        // The entries' handles go back before the store they belong to.
        m_C.link.ownEntry()->releaseFilters(m_C.store.objects);
        m_C.link.ownEntry()->releaseObj(m_C.store.objects);
        // The local MainUnit's ID is emptied so that a later initialise does not use a stale ID in
        // its message headers.
        m_C.link.localMainUnit()->releaseObj(m_C.store.objects);
        m_C.link.localMainUnit()->m_MainUnitID = Binary16();
        delete m_C.link.connector();
    }
    m_C.link.forgetConnector();
    // A new connector numbers its requests from the start, so reported time-outs of the old one
    // would otherwise match new requests.
    m_parts.incoming().forgetTimeouts();
    delete m_C.store.transactionTable;
    m_C.store.transactionTable = nullptr;
    // The history requests read the recorder's folders: they go first.
    m_C.store.history.reset();
    // The store's history interface is detached only if it is the manager about to be destroyed.
    if (m_C.store.objects && m_C.store.objects->getHistoryInterface() == m_C.store.historyManager.get())
        m_C.store.objects->setHistoryInterface(nullptr);
    m_C.store.historyManager.reset();
    // The file manager is deinitialised while the store it writes to still exists.
    if (m_C.store.files) m_C.store.files->deinit();
    delete m_C.store.files;
    m_C.store.files = nullptr;
    m_C.link.authentication.reset();
    delete m_C.setup.appRegistry;
    m_C.setup.appRegistry = nullptr;
    delete m_dataPathRecord;
    m_dataPathRecord = nullptr;
    // Sessions hold user and filter objects of the store.
    m_parts.sessions().releaseSessions();
    if (m_C.link.ownSession()) m_C.link.ownSession()->reset();
    // The history interface is cleared again right before the store is deleted, whichever manager
    // it pointed to.
    if (m_C.store.objects) m_C.store.objects->setHistoryInterface(nullptr);
    delete m_C.store.objects;
    m_C.store.objects = nullptr;
    // Released is announced last, once nothing of the framework remains.
    m_parts.sessions().onStateEvent(EServiceEvent::Released);
}

}  // namespace KessVaro
