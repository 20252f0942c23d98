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

bool allocActionSlots(std::atomic<KessTools::TLS::Index>& wait, std::atomic<KessTools::TLS::Index>& inactive);
std::shared_ptr<RequestWaitStackRegistry> makeStackRegistry();

namespace {


std::wstring withSlash(const std::wstring& path) {
    if (!path.empty() && path.back() != L'/') return path + L'/';
    return path;
}


// Holds the store lock for a scope (nothing when there is no store).
class StoreLock {
public:
    explicit StoreLock(ObjManager* store) : m_pStore(store) {
        if (m_pStore) m_pStore->getLock().enter();
    }
    ~StoreLock() {
        if (m_pStore) m_pStore->getLock().leave();
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    ObjManager* m_pStore;
};

}  // namespace

// ---- the seven initialise forms

std::int32_t ServiceFramework::initialiseOnline(ObjList*& ownObjs, const std::wstring& subdir) {
    (void)subdir;
    const std::int32_t rc = lifecycle().initialiseFramework(ownObjs, true);
    if (rc >= 0) m_mode = EServiceMode_ONLINE;
    return rc;
}

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, const std::wstring& configDir, int category) {
    if (configDir.empty()) return setActionError(Result::EMPTY_CONFIG_DIR, 0, 0, 0);
    if (m_config.m_ServiceName.empty()) m_config.m_ServiceName = ConfigData::getDefaultServiceName();
    const std::wstring subdir = configDir + L"/" + m_config.m_ServiceName;
    std::int32_t rc = lifecycle().prepareServiceDir(subdir);
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    m_configDir = configDir;
    m_useConfigDir = true;
    m_serviceCategory = category;
    m_readStoreAtStart = true;
    return setActionError(lifecycle().initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, int category) {
    if (m_config.m_ServiceName.empty()) m_config.m_ServiceName = ConfigData::getDefaultServiceName();
    const std::wstring subdir = m_config.m_ServiceName;
    std::int32_t rc = lifecycle().prepareServiceDir(subdir);
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    m_configDir.clear();
    m_useConfigDir = true;
    m_serviceCategory = category;
    m_readStoreAtStart = true;
    return setActionError(lifecycle().initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name) {
    if (name.empty()) return setActionError(Result::EMPTY_HMI_NAME, 0, 0, 0);
    m_config.setDataPath(dataPath);
    const std::wstring subdir = L"HMI_" + name + L"/System_" + m_config.getSystemID().toWString();
    std::int32_t rc = lifecycle().prepareServiceDir(subdir);
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    m_useConfigDir = false;
    m_config.m_ServiceID = Binary16();
    m_config.m_ServiceName = name;
    m_serviceCategory = 2;
    m_readStoreAtStart = !m_config.getSystemID().isEmpty();
    return setActionError(lifecycle().initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, const Binary16& systemId, const std::wstring& name) {
    if (name.empty()) return setActionError(Result::EMPTY_HMI_NAME, 0, 0, 0);
    const std::wstring subdir = L"HMI_" + name + L"/System_" + systemId.toWString();
    std::int32_t rc = lifecycle().prepareServiceDir(subdir);
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    m_useConfigDir = false;
    m_config.setSystemID(systemId);
    m_config.m_ServiceID = Binary16();
    m_config.m_ServiceName = name;
    m_serviceCategory = 2;
    if (!systemId.isEmpty()) m_readStoreAtStart = true;
    return setActionError(lifecycle().initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, const std::string& dataPath, const std::wstring& name,
                                          const Binary16& serviceId) {
    if (serviceId.isEmpty()) return setActionError(Result::EMPTY_SERVICEID, 0, 0, 0);
    if (m_config.getSystemID().isEmpty()) return setActionError(Result::SYSTEMID_REFUSED, 0, 0, 0);
    m_config.setDataPath(dataPath);
    const std::wstring subdir =
        L"BGService_" + serviceId.toWString() + L"/System_" + m_config.getSystemID().toWString();
    std::int32_t rc = lifecycle().prepareServiceDir(subdir);
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    m_useConfigDir = false;
    m_config.m_ServiceID = serviceId;
    m_config.m_ServiceName = name;
    m_serviceCategory = 1;
    m_readStoreAtStart = true;
    return setActionError(lifecycle().initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

std::int32_t ServiceFramework::initialise(ObjList*& ownObjs, const Binary16& systemId, const std::wstring& name,
                                          const Binary16& serviceId) {
    if (systemId.isEmpty()) return setActionError(Result::SYSTEMID_REFUSED, 0, 0, 0);
    if (serviceId.isEmpty()) return setActionError(Result::EMPTY_SERVICEID, 0, 0, 0);
    const std::wstring subdir = L"BGService_" + serviceId.toWString() + L"/System_" + systemId.toWString();
    std::int32_t rc = lifecycle().prepareServiceDir(subdir);
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    m_useConfigDir = false;
    m_config.setSystemID(systemId);
    m_config.m_ServiceID = serviceId;
    m_config.m_ServiceName = name;
    m_serviceCategory = 1;
    m_readStoreAtStart = true;
    return setActionError(lifecycle().initialiseOnline(ownObjs, subdir), 0, 0, 0);
}

std::int32_t ServiceFramework::initialise() {
    std::int32_t rc = lifecycle().checkResourcesPath();
    if (rc != 0) return setActionError(rc, 0, 0, 0);
    m_useConfigDir = false;
    lifecycle().initLogging(true);
    ObjList* none = nullptr;
    rc = lifecycle().initialiseFramework(none, false);
    if (rc == 0) m_mode = EServiceMode_OFFLINE;
    return setActionError(rc, 0, 0, 0);
}

// ---- the common worker

std::int32_t ServiceFramework::initialiseFramework(ObjList*& ownObjs, bool online) {
    if (m_state.load() > EServiceState_NONE) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "Initialisation of ServiceFramework failed, it is already initialised. Error code: "
                    << Result::ALREADY_INITIALISED);
        return Result::ALREADY_INITIALISED;
    }
    m_nextActionId = 0;
    // Brought up by the application: restores may start again (a restore bringing it back leaves
    // the gate as it found it).
    if (!m_restore.isCurrent()) m_restore.reopen();
    if (!m_stackRegistry) m_stackRegistry = makeStackRegistry();
    actions().openActions();
    if (!allocActionSlots(m_tlsWait, m_tlsInactiveWaits)) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "Initialisation of ServiceFramework failed, can not create thread local storage index, m_tlsWait="
                    << m_tlsWait << ", m_tlsInactiveWaits=" << m_tlsInactiveWaits << ". Error code: " << Result::INVALID_DIM);
        actions().freeActionSlots();
        return Result::INVALID_DIM;
    }

    std::int32_t rc = 0;
    ObjList* const callersList = ownObjs;
    auto fail = [&](std::int32_t code) {
        // Nothing of a failed initialise stays: threads stopped, handles, lists and slots given back.
        if (ownObjs != callersList) {
            ObjList* created = ownObjs;
            freeList(created);
            ownObjs = callersList;
        }
        lifecycle().releaseAll();
        m_mode = EServiceMode_NONE;
        actions().freeActionSlots();
        m_evtThreadId = 0;
        return code;
    };

    auto* connector = new TCPConnectorService();
    m_ddiProps.m_pConnector = connector;
    m_ddiProps.m_pServiceEntry = &connector->ownService();
    m_ddiProps.m_pMUEntry = &connector->localMU();

    m_objMng = new ObjManager();
    m_objMng->setObjTypeDefinition(&m_typeDefinition);

    rc = lifecycle().loadMetadata();
    if (rc < 0) return fail(rc);

    m_appRegistry = new AppRegistry(*m_objMng, *m_binFileMng, m_selectConf);
    m_authentication = std::make_unique<LogOnClient>(m_objMng, &m_selectConf);
    if (m_session) m_session->init(&m_objMng, &m_selectConf);

    if (online) {
        if (m_session) m_session->setHMI(m_serviceCategory == 2);
        if (m_readStoreAtStart) {
            rc = m_useConfigDir ? lifecycle().openConfigDirStore(m_configDir, m_config.m_ServiceName)
                                : lifecycle().openSystemStore(m_config.getSystemID());
            if (rc < 0) return fail(rc);
            rc = lifecycle().collectOwnObjs(ownObjs);
            if (rc < 0) return fail(rc);
            rc = ownEntry()->updateFilters(m_objMng, m_config.m_ServiceID, &m_selectConf);
            if (rc < 0) {
                KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                        "updateFilters returns an error, Error code: " << rc);
                return fail(rc);
            }
        }
        sessions().onStateEvent(EServiceEvent::OwnObjectReady);
        rc = lifecycle().createEvtHandler();
        if (rc < 0) return fail(rc);
        m_synchronisation = new ServiceSync(m_objMng, m_evtHandler);
        m_transaction = new Transaction(m_objMng);
        if (auto make = getServiceFeatures().makeHistory)
            m_history = make(m_objMng, m_objHistMng.get(), m_evtHandler, &m_selectConf);
        m_dataPathRecord = new NetworkInfo(*m_objMng, *m_binFileMng, m_selectConf, m_config.getDataPath());
        m_evtThreadId = m_evtHandler->getDeliveryThreadID();
        rc = lifecycle().initInternalDDI();
        if (rc < 0) return fail(rc);
        // Mode and state before the link's threads run: the first message from the MainUnit moves
        // the state on at once and must find it initialised.
        m_mode = EServiceMode_ONLINE;
        sessions().onStateEvent(EServiceEvent::Started);
        rc = connector->start();
        if (rc < 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "initialisation failed, could not start internal communication. Error code: " << rc);
            return fail(rc);
        }
    }

    if (!online) sessions().onStateEvent(EServiceEvent::Started);
    const std::string dashes(45, '-');
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"), dashes);
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"), mc_Version.getLegalCopyright());
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
            " KessVaro version " << mc_Version << ", KessTypes version " << KessTypes::getVersion());
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"), dashes);
    return rc;
}

std::int32_t ServiceFramework::loadMetadata() {
    m_binFileMng = new BinFileMng();
    std::int32_t rc = m_binFileMng->init(m_objMng, 2);
    if (rc != 0) return rc;
    const std::string folder = Convert::toAString(withSlash(m_config.getResourcesPath())) + "metadata/";
    const std::string file = folder + "metadata.osd";
    rc = m_binFileMng->readMetadata(file, m_config.getMetadataOnDemand());
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "metadata file " << file << " not available");
        return rc;
    }
    m_binFileMng->readReadOnlySnapshots(folder);
    m_selectConf.evaluateClassTree(m_objMng);
    if (m_config.getNoClassObjs()) m_objMng->removeObjsOfType(TypeID::CLASS);
    return m_binFileMng->createOwnerStatements();
}

std::int32_t ServiceFramework::createEvtHandler() {
    const std::int32_t type = m_config.m_EvtType;
    if (type == EEventType_ASYNC) {
        m_evtHandler = new EvtQueuing();
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"), "Event handler EvtQueuing (EEventType_ASYNC) created");
    } else if (type == EEventType_WINMSG) {
        m_evtHandler = new WinMsgEvtQueuing();
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                "Event handler WinMsgEvtQueuing (EEventType_WINMSG) created");
    } else {
        return Result::EVT_TYPE;
    }
    m_evtHandler->setDiscard([this](Evt* evt) { discardEvent(evt); });
    const std::int32_t rc = m_evtHandler->create(this);
    if (rc < 0) {
        const int err = errno;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "initialising event handler failed, error code = " << rc << ". GetLastError returns " << err);
    }
    return rc;
}

std::int32_t ServiceFramework::checkResourcesPath() {
    std::wstring path = m_config.getResourcesPath();
    path = path.empty() ? withSlash(KessTools::File::getGlobalResDirW()) : withSlash(path);
    m_config.setResourcesPath(path);
    if (!KessTools::File::isDir(path)) return Result::RESOURCES_MISSING;
    return 0;
}

std::int32_t ServiceFramework::prepareServiceDir(const std::wstring& subdir) {
    std::int32_t rc = lifecycle().checkResourcesPath();
    if (rc != 0) return rc;
    std::wstring data = m_config.getDataPath();
    data = data.empty() ? withSlash(Convert::toWString(getDefaultServiceDataDir())) : withSlash(data);
    m_config.setDataPath(data);
    if (!KessTools::File::isDir(data)) {
        std::cerr << "ServiceFramework (" << __LINE__ << ") Error: data path " << Convert::toAString(data)
                  << " not found, error code " << Result::DATA_MISSING << std::endl;
        return Result::DATA_MISSING;
    }
    setServiceDataDir(Convert::toAString(data));
    const std::wstring serviceDir = data + subdir;
    if (!KessTools::File::isDir(serviceDir) && !KessTools::File::createDir(serviceDir)) return Result::SERVICE_DIR;
    KessTools::File::setGlobalResDir(serviceDir);
    m_serviceDir = serviceDir;

    if (!loadServiceConf(m_config, serviceDir, true))
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                "initialisation failed, could not copy sv.ini settings to the ServiceConf instance.");

    KessTools::LoggingConf& logging = m_config.m_Logging;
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
    HistoryConf& history = m_config.m_History;
    history.HistPath = history.HistPath.empty() ? serviceDir : withSlash(history.HistPath);
    if (!KessTools::File::isDir(history.HistPath)) return Result::HISTORY_DIR;
    return 0;
}

std::int32_t ServiceFramework::initLogging(bool offline) {
    KessTools::LoggingConf logging = m_config.m_Logging;
    if (!logging.Enabled) return 0;
    if (offline && logging.FilePath.empty()) logging.FilePath = L"./";
    KessTools::Logger::getInstance().init(logging);
    m_bLoggingInitialised = true;
    return 0;
}

std::int32_t ServiceFramework::openSystemStore(const Binary16& systemId) {
    const std::wstring& name = m_config.m_ServiceName;
    std::int32_t rc = m_binFileMng->selectSystemDir(systemId, false, m_config.m_ServiceID, name,
                                                    static_cast<std::uint32_t>(m_serviceCategory));
    if (rc < 0)
        rc = m_binFileMng->selectSystemDir(systemId, true, m_config.m_ServiceID, name,
                                           static_cast<std::uint32_t>(m_serviceCategory));
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "configure failed, could not read private snapshot of Service. Error code: " << rc);
        return rc;
    }
    return lifecycle().configureServiceObj();
}

std::int32_t ServiceFramework::openConfigDirStore(const std::wstring& configDir, const std::wstring& name) {
    const std::int32_t rc = m_binFileMng->setServiceDir(configDir, name);
    if (rc < 0) return rc;
    return lifecycle().configureServiceObj();
}

std::int32_t ServiceFramework::configureServiceObj() {
    const std::string systemDir = m_binFileMng->getSystemDir();
    m_objMng->loadOriginIdMap(systemDir);
    SnapHeader header;
    std::int32_t rc = m_binFileMng->openServiceSnapshot(m_config.m_ServiceID, systemDir, header, true,
                                                        m_config.getDoNotReadInvalidObjs());
    if (rc < 0) return rc;
    {
        StoreLock lock(m_objMng);
        rc = lifecycle().prepareServiceObj();
        if (rc < 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "initialisation failed, could not configure Service with required System Objects. Error code: "
                        << rc);
            return rc;
        }
        rc = writeConfigToServiceObj(m_config, reinterpret_cast<ObjList::Handle>(ownEntry()->m_pObjHandle),
                                     *m_objMng);
        if (rc < 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "initialisation failed, could not write settings from sv.ini file to Service Object instance. "
                    "Error code: "
                        << rc);
            return rc;
        }
    }
    if (!saveServiceConf(m_config, m_serviceDir, true))
        KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
                "initialisation failed, could not copy ServiceConf settings to the sv.ini file.");
    {
        StoreLock lock(m_objMng);
        rc = m_binFileMng->writeObject(ownEntry()->m_pObjHandle);
    }
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "initialisation failed, could not save the settings of the Service Object instance. Error code: "
                    << rc);
        return rc;
    }
    lifecycle().initLogging(false);
    auto make = getServiceFeatures().makeHistoryManager;
    if (!make) {
        m_binFileMng->finishRecovery();
        return 0;
    }
    m_objHistMng = make(m_binFileMng->getMetadataVersion());
    // Without a safety copy at the selection, no change was cut short before its commit.
    const std::int32_t options =
        m_binFileMng->foundSnapshotCopy() ? 0 : MUHistoryManager::INIT_TRANS_COPIES_COMMITTED;
    rc = m_objHistMng->init(m_objMng, &m_selectConf, systemDir, m_config.m_History, options);
    if (rc == 0) m_objMng->setHistoryInterface(m_objHistMng.get());
    // The data before a change that did not finish is whole again, the history's included.
    m_binFileMng->finishRecovery();
    return rc;
}

std::int32_t ServiceFramework::prepareServiceObj() {
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    ServiceEntry* entry = ownEntry();
    ObjHandle* statement = nullptr;
    std::int32_t rc = m_objMng->newObj(statement, Statement::mc_TypeID, Binary16(), time, SERVICEAPI_ID);
    if (rc < 0) return rc;
    const Binary16 typeValue(TypeID::SERVICE);
    const std::uint8_t ownerKind = 2;
    const Binary16 serviceId = m_config.m_ServiceID;
    m_objMng->setAttribUnsave<DT::Binary16>(statement, false, time, SERVICEAPI_ID, 4, &typeValue, 1, false);
    m_objMng->setAttribUnsave<DT::Byte>(statement, false, time, SERVICEAPI_ID, 6, &ownerKind, 1, false);
    m_objMng->setAttribUnsave<DT::Binary16>(statement, false, time, SERVICEAPI_ID, 9, &serviceId, 1, false);
    std::vector<ObjHandle*> found;
    Select::checkType(statement, m_objMng, &m_selectConf, found);

    bool created = false;
    ObjHandle*& own = entry->m_pObjHandle;
    if (found.empty()) {
        if (m_config.m_ServiceID.isEmpty()) KessTools::UUIDGen::get(m_config.m_ServiceID);
        Binary16 objId;
        KessTools::UUIDGen::get(objId);
        if (own) freeObjHandle(m_objMng, own);
        rc = m_objMng->newObj(own, TypeID::SERVICE, objId, time, m_config.m_ServiceID);
        created = rc >= 0;
        if (rc >= 0) lifecycle().reassignObjOwner(Binary16(), m_config.m_ServiceID);
    } else {
        if (own) freeObjHandle(m_objMng, own);
        own = addObjHandleRef(m_objMng, found.front());
        if (m_config.m_ServiceID.isEmpty()) {
            Binary16 id;
            m_objMng->getAttrib<DT::ID>(own, 6, &id, 0);
            m_config.m_ServiceID = id;
        }
        rc = m_config.m_ServiceID.isEmpty() ? Result::EMPTY_SERVICEID : 0;
        if (rc == 0) lifecycle().reassignObjOwner(Binary16(), m_config.m_ServiceID);
    }
    if (rc >= 0) rc = m_objMng->setObjPropState(own, 2);
    if (rc >= 0) {
        const Binary16 sid = m_config.m_ServiceID;
        const std::uint8_t category = static_cast<std::uint8_t>(m_serviceCategory);
        KessTypes::KVAArray values;
        values.clear(KessTypes::EDataType_BYTE);
        for (std::uint32_t v : m_config.m_ValueList) values.addByte(static_cast<std::uint8_t>(v & 0xFF));
        const Binary16 none;
        const unsigned long long stamp = time;
        std::int32_t w = m_objMng->setAttribUnsave<DT::ID>(own, true, time, SERVICEAPI_ID, 6, &sid, 1, false);
        if (w >= 0) w = m_objMng->setAttribUnsave(own, true, time, SERVICEAPI_ID, 16, m_config.m_ServiceName, false);
        if (w >= 0) w = m_objMng->setAttribUnsave(own, true, time, SERVICEAPI_ID, 5, m_config.m_ServiceVersion, false);
        if (w >= 0) w = m_objMng->setAttribUnsave<DT::Byte>(own, true, time, SERVICEAPI_ID, 8, &category, 1, false);
        if (w >= 0) w = m_objMng->setAttribUnsave(own, true, time, SERVICEAPI_ID, 9, values, false);
        if (w >= 0) w = m_objMng->setAttribUnsave<DT::ID>(own, true, time, SERVICEAPI_ID, 11, &none, 1, false);
        if (w >= 0) w = m_objMng->setAttribUnsave<DT::Tick>(own, true, time, SERVICEAPI_ID, 45, &stamp, 1, false);
        if (w >= 0) w = lifecycle().writeServicePath(own, time);
        rc = w < 0 ? w : 0;
    }
    if (rc >= 0 && created) rc = m_objMng->registerObj(own, m_config.m_ServiceID, true);
    if (rc >= 0) rc = m_binFileMng->writeObject(own);
    if (rc >= 0) {
        const std::int32_t f = entry->updateFilters(m_objMng, m_config.m_ServiceID, &m_selectConf);
        if (f < 0)
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "updateFilters returns an error, Error code: " << f);
    }
    freeObjHandle(m_objMng, statement);
    freeObjHandles(m_objMng, found);
    return rc;
}

std::int32_t ServiceFramework::writeServicePath(ObjHandle* handle, std::uint64_t time) {
    const std::wstring dir = KessTools::File::getCurrentDirW();
    const std::int32_t rc = m_objMng->setAttribUnsave(handle, true, time, SERVICEAPI_ID, 12, dir, false);
    if (rc < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "configure failed, path of Service is too long, " << Convert::toAString(dir) << ". Error code: " << rc);
    return rc;
}

std::int32_t ServiceFramework::collectOwnObjs(ObjList*& ownObjs) {
    ObjHandle* statement = nullptr;
    std::int32_t rc = m_objMng->newObj(statement, Statement::mc_TypeID, Binary16(), KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID);
    if (rc < 0) return rc;
    auto* handles = new std::vector<ObjHandle*>();
    rc = Select::checkType(statement, m_objMng, &m_selectConf, *handles);
    freeObjHandle(m_objMng, statement);
    if (rc >= 0) {
        StoreLock lock(m_objMng);
        const std::uint16_t owner = m_objMng->m_OriginIdMap.getOriginIndex(m_config.m_ServiceID);
        for (ObjHandle*& h : *handles) {
            bool readOnly = false;
            m_objMng->getReadOnly(h, readOnly);
            if (readOnly) continue;
            rc = m_objMng->setObjOwner(h, owner);
            if (rc < 0) break;
        }
    }
    auto* list = new std::vector<ObjList::Handle>();
    for (ObjHandle* h : *handles) list->push_back(reinterpret_cast<ObjList::Handle>(h));
    delete handles;
    ownObjs = new ObjVector(list);
    return rc < 0 ? rc : 0;
}

void ServiceFramework::reassignObjOwner(const Binary16& fromId, const Binary16& toId) {
    const std::uint16_t from = m_objMng->m_OriginIdMap.getOriginIndex(fromId);
    const std::uint16_t to = m_objMng->m_OriginIdMap.getOriginIndex(toId);
    if (from == to) return;
    for (const auto& [type, objects] : m_objMng->getRegistry()) {
        for (const auto& [id, obj] : objects) {
            if (obj->getOwner() == from) obj->setOwner(to);
        }
    }
}

std::int32_t ServiceFramework::initInternalDDI() {
    TCPConnectorService* connector = m_ddiProps.m_pConnector;
    ownEntry()->m_ServiceID = m_config.m_ServiceID;
    connector->setMetadataVersion(m_binFileMng->getMetadataVersion());
    const std::int32_t rc = connector->init(m_config.m_IntComm, m_config.getSystemID(), m_config.m_ServiceID, this);
    if (rc == 0) {
        lifecycle().prepareMsgHeaders();
        return 0;
    }
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            "initialisation failed, could not init internal DDI. Error code: " << rc);
    ownEntry()->releaseFilters(m_objMng);
    ownEntry()->releaseObj(m_objMng);
    delete connector;
    m_ddiProps.m_pConnector = nullptr;
    m_ddiProps.m_pServiceEntry = nullptr;
    m_ddiProps.m_pMUEntry = nullptr;
    return rc;
}

void ServiceFramework::prepareMsgHeaders() {
    const Binary16 systemId = m_config.getSystemID();
    const Binary16 serviceId = m_config.m_ServiceID;
    const Binary16 mainUnitId = m_ddiProps.m_pMUEntry ? m_ddiProps.m_pMUEntry->m_MainUnitID.load() : Binary16();
    for (DDIMsg* msg : {static_cast<DDIMsg*>(m_requestMsg.get()), static_cast<DDIMsg*>(m_responseMsg.get()),
                        static_cast<DDIMsg*>(m_publishMsg.get())}) {
        msg->setSystemID(systemId);
        msg->setSender(EDDIEndpointType_Service, serviceId);
        msg->setReceiver(EDDIEndpointType_MainUnit, mainUnitId);
    }
    m_requestMsg->setRequester(EDDIEndpointType_Service, serviceId);
    m_requestMsg->setResponder(EDDIEndpointType_MainUnit, mainUnitId);
    m_responseMsg->setRequester(EDDIEndpointType_MainUnit, mainUnitId);
    m_responseMsg->setResponder(EDDIEndpointType_Service, serviceId);
    m_publishMsg->setPublisher(EDDIEndpointType_Service, serviceId);
}

// ---- state

void ServiceFramework::wakeStateWaiters() {
    // Taking the lock orders the wake-up after a waiter's look at the state.
    { std::lock_guard<std::mutex> lock(m_stateWaitLock); }
    m_stateChanged.notify_all();
}

bool ServiceFramework::waitForMainUnit(std::uint32_t limitMs, const std::function<bool()>& cancelled) {
    std::unique_lock<std::mutex> lock(m_stateWaitLock);
    m_stateChanged.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
        const EServiceState state = m_state.load();
        return cancelled() || state == EServiceState_NONE || state >= EServiceState_MAINUNITAVAILABLE;
    });
    return !cancelled() && m_state.load() >= EServiceState_MAINUNITAVAILABLE;
}

void ServiceFramework::stopWorkers() {
    // Both are asked before either is waited for: neither brings the framework back meanwhile.
    if (!m_systemChange.isCurrent()) m_systemChange.requestStop();
    // A restore waiting for the MainUnit wakes up to see its stop.
    if (!m_restore.isCurrent()) {
        m_restore.requestStop();
        lifecycle().wakeStateWaiters();
        m_restore.close();
    }
    if (!m_systemChange.isCurrent()) m_systemChange.stop(KessTools::WAIT_INFINITE);
}

std::int32_t ServiceFramework::deinitialise() {
    // The restore and the system change take the framework down and up again on their own threads:
    // unless one of them is the caller, each ends first and brings nothing back up.
    lifecycle().stopWorkers();
    const EServiceState state = m_state.load();
    if (state <= EServiceState_NONE) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "deinitialise failed, it is not initialised. Error code: " << Result::NOT_INITIALISED);
        return setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    }
    if (state == EServiceState_CONFIGOPEN) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "deinitialise failed, configuration is open. Error code: " << Result::CONFIG_OPEN);
        return setActionError(Result::CONFIG_OPEN, 0, 0, 0);
    }
    if (state == EServiceState_CONNECTED) {
        KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
                "deinitialise failed, connection active. " << " Error code: " << Result::CONNECTION_ACTIVE);
        // The log-off request goes out with the log-on feature; the MainUnit also notices the link closing.
    }
    // The message thread still runs and may adopt the SystemID (under the store lock): the settings
    // are read into a copy, which becomes the configuration once the threads have ended.
    std::optional<ConfigData> saved;
    if (m_mode == EServiceMode_ONLINE && m_objMng && ownEntry() && ownEntry()->m_pObjHandle) {
        std::int32_t rc;
        {
            StoreLock lock(m_objMng);
            saved = m_config;
            rc = readConfigFromServiceObj(*saved, reinterpret_cast<ObjList::Handle>(ownEntry()->m_pObjHandle),
                                          *m_objMng);
        }
        if (rc >= 0)
            saveServiceConf(*saved, m_serviceDir, true);
        else
            saved.reset();
    }
    m_syncRetry = false;
    m_syncRetryData = 0;
    if (m_synchronisation) m_synchronisation->stop();
    sessions().onStateEvent(EServiceEvent::Stopped);
    lifecycle().releaseAll();
    if (saved) m_config = *saved;
    m_mode = EServiceMode_NONE;
    actions().freeActionSlots();
    m_evtThreadId = 0;
    m_nextActionId = 0;
    KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"), "deinitialised");
    if (m_bLoggingInitialised) {
        KessTools::Logger::getInstance().deInitialise();
        m_bLoggingInitialised = false;
    }
    return 0;
}

void ServiceFramework::releaseAll() {
    m_selectConf.clear();
    m_pendingRestore.m_bActive = false;
    sessions().forgetLogOnDigest();
    // Threads first: nothing may run on what is deleted below (a synchronisation's phase thread uses
    // the connector, its entries and the store; the message thread handles what already arrived, such as
    // the local MainUnit's arrival, with the synchronisation).
    if (m_ddiProps.m_pConnector) m_ddiProps.m_pConnector->deinit();
    // A history preparation posts its events into the event queue.
    if (m_history) m_history->deinit();
    delete m_synchronisation;
    m_synchronisation = nullptr;
    // Open actions end as cancelled, so no waiter stays blocked on a framework that is going; one
    // that waits on the delivering thread has left its wait before the event queue goes.
    actions().closeActions();
    delete m_evtHandler;  // stops delivery; records still queued give their handles back to the store
    m_evtHandler = nullptr;
    receivers().releaseRequestContexts();
    if (m_ddiProps.m_pConnector) {
        // The entries' handles go back before the store they belong to.
        ownEntry()->releaseFilters(m_objMng);
        ownEntry()->releaseObj(m_objMng);
        m_ddiProps.m_pMUEntry->releaseObj(m_objMng);
        m_ddiProps.m_pMUEntry->m_MainUnitID = Binary16();
        delete m_ddiProps.m_pConnector;
    }
    m_ddiProps.m_pConnector = nullptr;
    m_ddiProps.m_pServiceEntry = nullptr;
    m_ddiProps.m_pMUEntry = nullptr;
    delete m_transaction;
    m_transaction = nullptr;
    // The history requests read the recorder's folders: they go first.
    m_history.reset();
    if (m_objMng && m_objMng->getHistoryInterface() == m_objHistMng.get()) m_objMng->setHistoryInterface(nullptr);
    m_objHistMng.reset();
    if (m_binFileMng) m_binFileMng->deinit();
    delete m_binFileMng;
    m_binFileMng = nullptr;
    m_authentication.reset();
    delete m_appRegistry;
    m_appRegistry = nullptr;
    delete m_dataPathRecord;
    m_dataPathRecord = nullptr;
    {
        // Sessions hold user and filter objects of the store.
        std::lock_guard<std::mutex> lock(m_sessionsLock);
        for (auto& [id, session] : m_sessions) delete session;
        m_sessions.clear();
    }
    if (m_session) m_session->reset();
    if (m_objMng) m_objMng->setHistoryInterface(nullptr);
    delete m_objMng;
    m_objMng = nullptr;
    sessions().onStateEvent(EServiceEvent::Released);
}

}  // namespace KessVaro
