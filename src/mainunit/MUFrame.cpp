#include "mainunit/MUFrame.h"
#include "mainunit/FileTransferEvents.h"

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
#include "files/BinFileMng.h"
#include "files/DataPaths.h"
#include "mainunit/MUConfComplete.h"
#include "mainunit/MUConfObj.h"
#include "mainunit/MUConfSerializer.h"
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
    std::cerr << text << code << std::endl;
    return code;
}

void skipped(const char* feature, const char* step) {
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUFrame::kLoc), feature << " not available, " << step << " skipped");
}

}  // namespace

const char* muStateName(std::int32_t state) {
    switch (state) {
    case MU_NONE: return "MU_NONE";
    case MU_INITIALISED: return "MU_INITIALISED";
    case MU_STARTUP: return "MU_STARTUP";
    case MU_STARTED: return "MU_STARTED";
    case MU_SYNCHRONISING: return "MU_SYNCHRONISING";
    default: return "Unknown";
    }
}

MUFrame::MUFrame(MUInstanceMng* owner, MUFeatureSet features)
    : m_pInstanceMng(owner), m_UnknownAppContexts(2), m_Features(std::move(features)) {
    m_ObjTypeDefinition.setCallback(this);
    setState(MU_NONE);
    initDataPaths();
    m_CleanUp.setExecute(this);
    if (m_Features.makeWebSite) m_pWeb = m_Features.makeWebSite(*this);
}

MUFrame::~MUFrame() { deinit(); }

std::int32_t MUFrame::setConf(const MUConf& conf) {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_LifeCycle);
    if (m_nState == MU_NONE) m_Conf = conf;
    return 0;
}

KessTools::CriticalSection* MUFrame::storeLock() const { return m_pObjMng ? &m_pObjMng->getLock() : nullptr; }

std::int32_t MUFrame::loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) {
    if (!m_pBinFileMng) return Result::INVALID_ARGUMENT;
    return m_pBinFileMng->loadTypeDefinition(typeID, handle);
}

// ------------------------------------------------------------------ init steps

std::int32_t MUFrame::configurePaths() {
    std::int32_t rc = completeMUConf(m_Conf);
    if (rc < 0) return rc;
    {
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::path(m_Conf.getResourcesPath()), ec))
            return confError("configure MainUnit failed, given resource path '" + m_Conf.getResourcesPathA() +
                                 "' is not available, error code ",
                             Result::FOLDER_MISSING);
    }
    if (!ensureFolder(m_Conf.getDataPath()))
        return confError("configure MainUnit failed, given data path '" + m_Conf.getDataPathA() +
                             "' is not available and creation failed, error code ",
                         Result::FOLDER_MISSING);

    const HistoryConf& hist = m_Conf.History;
    if (hist.HistEnabled && !ensureFolder(hist.HistPath))
        return confError("configure MainUnit failed, given history path '" + Convert::toAString(hist.HistPath) +
                             "' is not available and creation failed, error code ",
                         Result::HIST_PATH);
    if (hist.HistEnabled && hist.HistBackupEnabled && !ensureFolder(hist.HistBackupPath))
        return confError("configure MainUnit failed, given history path '" +
                             Convert::toAString(hist.HistBackupPath) +
                             "' is not available and creation failed, error code ",
                         Result::FOLDER_MISSING);

    const BackupConf& backup = m_Conf.Backup;
    if (backup.BackupEnabled && !ensureFolder(backup.BackupPath))
        return confError("configure MainUnit failed, given bakup path '" + Convert::toAString(backup.BackupPath) +
                             "' is not available and creation failed, error code ",
                         Result::FOLDER_MISSING);
    return 0;
}

std::int32_t MUFrame::initLogging() {
    if (!m_Conf.Logging.Enabled) return 0;
    if (m_Conf.Logging.FilePath.empty())
        m_Conf.Logging.FilePath = getDefaultLogDir(m_Conf.getDataPath(), m_Conf.getSystemID(), m_Conf.MultipleSystems);
    if (!ensureFolder(m_Conf.Logging.FilePath))
        return confError("configure MainUnit failed, given logging path '" +
                             Convert::toAString(m_Conf.Logging.FilePath) +
                             "' is not available and creation failed, error code ",
                         Result::LOG_PATH);
    // The logger is the process's: a frame ends it only when it was the one to start it (in
    // instance-manager mode the manager and the other frames log on through it).
    KessTools::Logger& logger = KessTools::Logger::getInstance();
    if (!logger.isInitialised()) m_bOwnsLogging = true;
    const int rc = logger.init(m_Conf.Logging);
    if (rc != 0) KessTools::Logger::reportStartFailure("MainUnit", "ERROR: initialisation of logging system failed.");
    return rc;
}

std::int32_t MUFrame::removeClassObjects() {
    if (!m_pObjMng) return Result::MU_WRONG_STATE;
    return m_pObjMng->removeObjsOfType(CLASS_TYPE);
}

std::int32_t MUFrame::initObjectStore() {
    m_pBinFileMng = std::make_unique<BinFileMng>();
    std::int32_t rc = m_pBinFileMng->init(m_pObjMng, EStorageType_MAINUNIT);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "initialisation failed, could not init BinFileMng. Error code: " << rc);
        return rc;
    }
    const std::string metadataDir = (std::filesystem::path(m_Conf.getResourcesPathA()) / "metadata").string() + "/";
    const std::string metadataFile = metadataDir + "metadata.osd";
    try {
        rc = m_pBinFileMng->readMetadata(metadataFile, m_Conf.getMetadataOnDemand());
    } catch (const KessTypes::Exception& e) {
        rc = e.getCode();
        if (rc >= 0) rc = Result::METADATA_MISSING;
    }
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "configure failed, can not retrieve required Object Type definitions from '"
                    << metadataFile << "'. Error code: " << rc);
        return rc;
    }
    rc = m_pBinFileMng->readReadOnlySnapshots(metadataDir);
    if (rc < 0) return rc;
    rc = m_SelectConf.evaluateClassTree(m_pObjMng);
    if (rc < 0) return rc;
    if (m_Conf.getNoClassObjs()) {
        rc = removeClassObjects();
        if (rc < 0) return rc;
    }
    rc = m_pBinFileMng->createOwnerStatements();
    if (rc < 0) return rc;

    const std::string dataPath = m_Conf.getDataPathA();
    const Binary16 systemId = m_Conf.getSystemID();
    const std::uint16_t guest = m_Conf.ExternalCommunication.ConnectAsGuest ? 1 : 0;
    MUSystemChange::finishInterruptedMove(dataPath, systemId);
    rc = BinFileMng::checkSystemDir(dataPath, systemId);
    if (rc >= 0) {
        // Selects the folder; a safety copy is only there after an interrupted write.
        m_pBinFileMng->recoverSystemSnapshot(dataPath, systemId);
    } else {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "selecting System failed, trying to create a new System with SystemID=" << systemId
                                                                                        << ". Error code=" << rc);
        bool fromDemo = false;
        if (m_RuntimeVariant.load() == ERuntimeVariant_RESTRICTED) {
            const std::string demo = getDefaultDataDir() + "/demo-snapshot/public.osd";
            const std::string systemDir = getSystemDirPath(dataPath, systemId);
            std::error_code ec;
            if (KessTools::File::exists(demo)) {
                std::filesystem::create_directories(systemDir, ec);
                const std::string target = systemDir + "/public.osd";
                fromDemo = KessTools::File::copy(demo, target) && KessTools::File::exists(target);
            }
            if (fromDemo) m_pBinFileMng->recoverSystemSnapshot(dataPath, systemId);
        }
        if (!fromDemo) {
            rc = m_pBinFileMng->createSystemDir(dataPath, systemId, guest);
            if (rc < 0) {
                KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                        "configured System is not available and not create it,  SystemID=" << systemId
                                                                                            << ". Error code=" << rc);
                return rc;
            }
        }
    }

    m_pObjMng->loadOriginIdMap(m_pBinFileMng->getSystemDir());
    {
        const std::string publicPath = m_pBinFileMng->getPublicSnapshotPath();
        SnapHeader header;
        header.readFromFile(publicPath);
        if (header.getOptions() != guest) {
            header.setOptions(guest);
            header.writeToFile(publicPath);
        }
    }
    rc = m_pBinFileMng->autoDefragment(MUConf::ms_byAutoFragLimit);
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "defragment public snapshot '" << m_pBinFileMng->getPublicSnapshotPath()
                                               << "' during init phase failed. Error code=" << rc);
    rc = m_pBinFileMng->loadPublicSnapshot(m_pBinFileMng->getSystemDir(), false);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "init failed, reading public snapshot file of System with ID=" << systemId
                                                                               << " failed. Error code=" << rc);
        return rc;
    }
    rc = m_pBinFileMng->openSnapshotStream(std::ios::in | std::ios::out | std::ios::binary);
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "init failed, open public snapshot file of System with ID=" << systemId
                                                                            << " failed. Error code=" << rc);
    return rc;
}

std::int32_t MUFrame::createMainUnitObject() {
    if (!m_pOwnMUEntry) return Result::INVALID_ARGUMENT;
    return attachMainUnitObj(*m_pObjMng, *m_pOwnMUEntry, m_Conf.MainUnitID);
}

std::int32_t MUFrame::createAdminUser() {
    ObjManager& store = *m_pObjMng;
    ObjHandle* handle = nullptr;
    std::int32_t rc = store.getObj(handle, USER_TYPE, SYSADMIN_ID);
    if (rc >= 0) {
        freeObjHandle(m_pObjMng, handle);
        return 0;
    }
    if (rc != Result::NOT_REGISTERED) return rc;
    // No other thread runs yet.
    rc = store.newObj(handle, USER_TYPE, SYSADMIN_ID, 0, MAINUNIT_ID);
    if (rc >= 0) rc = store.setObjOwner(handle, store.m_OriginIdMap.getOriginIndex(MAINUNIT_ID));
    if (rc >= 0) {
        const Binary16 all = Binary16::MAX;
        rc = store.setAttribUnsave<DT::ID>(handle, false, 0, MAINUNIT_ID, 2, &all, 1, true);
    }
    if (rc >= 0) rc = store.setAttribUnsave(handle, false, 0, MAINUNIT_ID, 3, std::wstring(SYSADMIN_NAME), true);
    if (rc >= 0) {
        const unsigned char rights = 16;
        rc = store.setAttribUnsave<DT::Byte>(handle, false, 0, MAINUNIT_ID, 8, &rights, 1, true);
    }
    if (rc >= 0) {
        const Binary16 digest = buildPasswordDigest(getSysAdminAccessCode());
        rc = store.setAttribUnsave<DT::Binary16>(handle, false, 0, MAINUNIT_ID, 4, &digest, 1, true);
    }
    if (rc >= 0) rc = store.setReadOnly(handle, true);
    if (rc >= 0) rc = store.registerObj(handle, MAINUNIT_ID, false);
    if (handle) freeObjHandle(m_pObjMng, handle);
    return rc < 0 ? rc : 0;
}

std::int32_t MUFrame::initHistory() {
    if (!m_Features.makeHistory) {
        skipped("history manager", "initHistory");
        return 0;
    }
    MUHistoryParts parts = m_Features.makeHistory(*this);
    m_pHistory = std::move(parts.requests);
    m_pObjHist = std::move(parts.manager);
    if (!m_pObjHist) return 0;
    // Without a snapshot copy at start, no change was cut short before its commit.
    const std::int32_t options =
        m_pBinFileMng->foundSnapshotCopy() ? 0 : MUHistoryManager::INIT_TRANS_COPIES_COMMITTED;
    m_pObjHist->init(m_pObjMng, &m_SelectConf, m_pBinFileMng->getSystemDir(), m_Conf.History, options);
    m_pObjMng->setHistoryInterface(m_pObjHist.get());
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "initHistory, m_pObjHist=" << static_cast<const void*>(m_pObjHist.get()));
    return 0;
}

void MUFrame::deinitHistory() {
    // The request handler reads the recorder's folders and locks the store: it goes with them.
    m_pHistory.reset();
    if (!m_pObjHist) return;
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "deinitHistory, m_pObjHist=" << static_cast<const void*>(m_pObjHist.get()));
    if (m_pObjMng) {
        Lock lock(m_pObjMng->getLock());
        m_pObjMng->setHistoryInterface(nullptr);
    }
    m_pObjHist.reset();
}

std::int32_t MUFrame::writeNodeInfo() {
    if (!m_pOwnMUEntry) return Result::INVALID_ARGUMENT;
    const std::wstring os = Convert::toWString(KessTools::Platform::getOSInfo());
    const std::wstring hardware = Convert::toWString(KessTools::Platform::getHardwareInfo());
    const std::wstring ethernet = Convert::toWString(KessTools::Platform::getEthernetAddress());
    ObjManager& store = *m_pObjMng;
    std::int32_t rc = 0;
    {
        Lock lock(store.getLock());
        ObjHandle*& handle = m_pOwnMUEntry->m_pObjHandle;
        rc = writeMUConfToMainUnitObj(m_Conf, handle, store);
        const std::uint64_t now = KMTime::getCurrentTime();
        auto text = [&](std::uint8_t index, const std::wstring& value, const Binary16& changer) {
            if (rc >= 0) rc = store.setAttribUnsave(handle, false, now, changer, index, value, true);
        };
        text(5, m_Conf.getCfgPath(), MAINUNIT_ID);
        text(6, m_Conf.getResourcesPath(), MAINUNIT_ID);
        text(7, m_Conf.getDataPath(), MAINUNIT_ID);
        const unsigned long long tick = now;
        if (rc >= 0) rc = store.setAttribUnsave<DT::Tick>(handle, false, now, Binary16::EMPTY, 48, &tick, 1, true);
        text(50, os, Binary16::EMPTY);
        text(51, hardware, Binary16::EMPTY);
        text(52, ethernet, Binary16::EMPTY);
        text(3, m_Conf.Name, MAINUNIT_ID);
        text(8, m_Conf.Version, MAINUNIT_ID);
    }
    if (rc >= 0)
        m_pBinFileMng->writeObject(m_pOwnMUEntry->m_pObjHandle);
    else
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                "can not prepare all node information for MainUnit Object. Error code: " << rc);
    return 0;
}

std::int32_t MUFrame::createSystemObject() {
    ObjManager& store = *m_pObjMng;
    Lock lock(store.getLock());
    ObjHandle* handle = nullptr;
    const std::uint64_t now = KMTime::getCurrentTime();
    std::int32_t rc = store.getObj(handle, SYSTEM_TYPE, SYSTEMOBJECT_ID);
    if (rc == Result::NOT_REGISTERED) {
        rc = store.newObj(handle, SYSTEM_TYPE, SYSTEMOBJECT_ID, now, MAINUNIT_ID);
        if (rc >= 0) rc = store.registerObj(handle, Binary16::EMPTY, true);
    }
    if (rc >= 0) {
        const Binary16 systemId = m_Conf.getSystemID();
        rc = store.setAttribUnsave<DT::ID>(handle, false, now, Binary16::EMPTY, 3, &systemId, 1, true);
    }
    if (rc >= 0) {
        std::wstring name;
        rc = store.getAttribUnsave(handle, 4, name, 0);
        if (rc >= 0 && name.empty())
            rc = store.setAttribUnsave(handle, false, now, Binary16::EMPTY, 4, std::wstring(L"KessVaro System"), true);
    }
    if (rc >= 0) rc = m_pBinFileMng->writeObject(handle);
    if (handle) freeObjHandle(m_pObjMng, handle);
    return rc < 0 ? rc : 0;
}

std::int32_t MUFrame::initDDI() {
    std::wstring systemName;
    {
        Lock lock(m_pObjMng->getLock());
        ObjHandle* handle = nullptr;
        if (m_pObjMng->getObj(handle, SYSTEM_TYPE, SYSTEMOBJECT_ID) >= 0) {
            m_pObjMng->getAttribUnsave(handle, 4, systemName, 0);
            freeObjHandle(m_pObjMng, handle);
        }
    }
    const std::uint64_t metadataVersion = m_pBinFileMng->getMetadataVersion();
    const std::int32_t rc = m_pDDI->init(m_Conf.InternalCommunication, m_Conf.ExternalCommunication,
                                         m_Conf.getSystemID(), systemName, m_Conf.MainUnitID, metadataVersion, this);
    // A failed init drops the endpoint's own entry.
    m_pOwnMUEntry = m_pDDI->getOwnMU();
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "initialisation failed, could not init DDI for communication. Error code: " << rc);
        return rc < 0 ? rc : Result::INVALID_ARGUMENT;
    }
    {
        // No service gets a password digest: the local link sends the digest's group as zeros.
        Lock lock(m_pObjMng->getLock());
        ObjHandle* admin = nullptr;
        std::uint8_t group = 0;
        if (m_pObjMng->getObj(admin, USER_TYPE, SYSADMIN_ID) >= 0 &&
            ObjManager::getGroupPropID(admin, USER_DIGEST_ATTRIB, group) >= 0) {
            const WithheldAttrib withheld{USER_TYPE, USER_DIGEST_ATTRIB, group};
            m_Gate.setWithheldAttrib(withheld);
            if (TCPConnectorMUInt* local = m_pDDI->getLocalLink()) local->setWithheldAttrib(withheld);
        }
        if (admin) freeObjHandle(m_pObjMng, admin);
    }
    m_pOwnMUEntry->m_MainUnitID = m_Conf.MainUnitID;
    m_pOwnMUEntry->m_nMetadataVersion = metadataVersion;
    m_pOwnMUEntry->setConnected();
    const std::uint64_t now = KMTime::getCurrentTime();
    m_pOwnMUEntry->m_nTimeLastData = now;
    m_pOwnMUEntry->m_nTimeSyncStart = now;
    return 0;
}

std::int32_t MUFrame::prepareMessages() {
    const Binary16 systemId = m_Conf.getSystemID();
    const Binary16 self = m_Conf.MainUnitID;
    DDIMsg* all[] = {&m_MainUnitMsg2, &m_ResponseMsg, &m_PublishMsg, &m_ResponseMsgMU, &m_PublishMsgMU};
    for (DDIMsg* msg : all) {
        msg->setSystemID(systemId);
        msg->setSender(EDDIEndpointType_MainUnit, self);
    }
    m_ResponseMsg.setResponder(EDDIEndpointType_MainUnit, self);
    m_ResponseMsgMU.setResponder(EDDIEndpointType_MainUnit, self);
    const Binary16 own = m_pOwnMUEntry ? m_pOwnMUEntry->m_MainUnitID.load() : self;
    m_PublishMsg.setSender(EDDIEndpointType_MainUnit, own);
    m_PublishMsgMU.setSender(EDDIEndpointType_MainUnit, own);
    m_Backups.prepare(systemId, self);
    m_Connections.prepare(systemId, self, own);
    return 0;
}

bool MUFrame::saveConfFile() { return MUConfSerializer::saveFile(m_Conf, m_Conf.getCfgPath(), true); }

// ------------------------------------------------------------------ life cycle

std::int32_t MUFrame::init() {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_LifeCycle);
    // A second init would replace a running store and endpoint.
    if (m_nState != MU_NONE || m_pObjMng) return Result::MU_WRONG_STATE;
    // The host brings the frame up: restores may start again. The restore thread bringing it back
    // leaves the gate as the host left it.
    if (!m_Restore.isCurrent()) m_Restore.reopen();
    std::int32_t rc = configurePaths();
    if (rc < 0) return rc;
    rc = initLogging();
    if (rc < 0) return rc;

    m_pObjMng = new ObjManager();
    m_pObjMng->setObjTypeDefinition(&m_ObjTypeDefinition);
    if (m_Features.makeFilterThread) m_pFilterThread = m_Features.makeFilterThread(*this);
    if (m_pFilterThread)
        m_pFilterThread->init(m_pObjMng, &m_SelectConf);
    else
        skipped("filter thread", "ObjFilterThread::init");

    rc = initObjectStore();
    if (rc < 0) return rc;

    if (m_RuntimeVariant.load() == ERuntimeVariant_RESTRICTED) {
        const bool wasEnabled = m_Conf.Logging.Enabled;
        m_Conf.setRestricted();
        if (!wasEnabled) {
            rc = initLogging();
            if (rc < 0) return rc;
        }
    }

    m_pAppRegistry = std::make_unique<AppRegistry>(*m_pObjMng, *m_pBinFileMng, m_SelectConf);
    if (m_Features.makeAuthentication) m_pAuthentication = m_Features.makeAuthentication(*this);
    if (!m_pAuthentication) skipped("authentication", "Authentication");
    m_pAccessRights = m_pAuthentication ? m_pAuthentication->getAccessRights() : nullptr;
    if (m_Features.makeSynchronisation) m_pSynchronisation = m_Features.makeSynchronisation(*this);
    if (!m_pSynchronisation) skipped("synchronisation", "Synchronisation");
    m_pDDI = std::make_unique<TCPConnectorMainUnit>();
    m_pOwnMUEntry = m_pDDI->getOwnMU();

    rc = createMainUnitObject();
    if (rc < 0) return rc;
    rc = createAdminUser();
    if (rc < 0) return rc;

    if (!m_Conf.ExternalCommunication.ConnectAsGuest) {
        rc = importDefaultData();
        if (rc < 0) return rc;
    }
    if (m_Conf.IgnoreFilterForUnknownApps) {
        rc = loadInstalledAppContexts(m_UnknownAppContexts, m_Conf.MainUnitID);
        if (rc < 0) return rc;
    }

    m_CleanUp.setScopes(m_Conf.CleanupInvalidObjs, m_Conf.CleanupUnusedObjs);
    m_CleanUp.init(&m_pObjMng);
    rc = m_CleanUp.start();
    if (rc < 0) return rc;

    rc = initHistory();
    if (rc < 0) return rc;
    // The data before a change that did not finish is whole again, the history's included.
    m_pBinFileMng->finishRecovery();
    if (m_Features.makeTransaction) m_pTransaction = m_Features.makeTransaction(*this);
    if (!m_pTransaction) skipped("transactions", "Transaction");
    if (!m_pHistory) skipped("history requests", "History");
    m_pNetworkInfo = std::make_unique<NetworkInfo>(*m_pObjMng, *m_pBinFileMng, m_SelectConf, m_Conf.getDataPath());
    if (MUAuthentication* authentication = m_pAuthentication.get())
        m_pNetworkInfo->setCredentialCheck([authentication](const std::wstring& user, const KessTypes::Binary16& digest,
                                                            const KessTypes::Binary16& service) {
            return authentication->checkCredentials(user, digest, service);
        });
    m_bCmdProcessing = true;

    rc = writeNodeInfo();
    if (rc < 0) return rc;
    rc = createSystemObject();
    if (rc < 0) return rc;
    rc = initDDI();
    if (rc < 0) return rc;

    // A MainUnitID made new above is written back here.
    saveConfFile();

    prepareMessages();
    if (m_Features.makeFileTransferAgent) m_pFileTransferAgent = m_Features.makeFileTransferAgent(*this);
    if (!m_pFileTransferAgent) skipped("file transfer", "FileTransfer::Agent");
    else {
        m_pFileTransferAgent->addFileReceived(
            [this](const FileTransfer::FileReceivedEventArgs& event) { onFileReceived(event); });
        m_pFileTransferAgent->setLiveFiles([this] { return getLiveFiles(); });
    }

    setState(MU_INITIALISED);
    return 0;
}

std::int32_t MUFrame::importDefaultData() {
    std::int32_t rc = 0;
    if (m_Conf.ReadSingleton) {
        rc = readSingletonFiles(m_pBinFileMng.get(), &m_Conf, m_pObjMng);
        if (rc < 0) return rc;
    }
    if (m_Conf.ReadPatterns) {
        rc = readPatternFiles(m_pBinFileMng.get(), &m_Conf, m_pObjMng, false, true);
        if (rc < 0) return rc;
    }
    return m_pAppRegistry->readAppSettings(m_Conf.getDataPathA(),
                                           getSystemDirPath(m_Conf.getDataPathA(), m_Conf.getSystemID()),
                                           m_Conf.MainUnitID);
}

std::int32_t MUFrame::startWebServer() {
    if (!m_pWeb) return 0;
    const std::int32_t rc = m_pWeb->init(*this, m_pObjMng, &m_SelectConf);
    if (rc >= 0 && m_pOwnMUEntry) {
        Lock lock(m_pObjMng->getLock());
        m_pObjMng->setAttribUnsave(m_pOwnMUEntry->m_pObjHandle, false, KMTime::getCurrentTime(), MAINUNIT_ID, 24,
                                   Convert::toWString(m_pWeb->getListen()), true);
    }
    return rc;
}

std::int32_t MUFrame::startWeb() {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_LifeCycle);
    if (!m_pWeb) {
        skipped("web site", "MUFrameWeb::start");
        return 0;
    }
    return m_pWeb->start();
}

std::int32_t MUFrame::start() {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_LifeCycle);
    if (m_nState != MU_INITIALISED) return Result::MU_WRONG_STATE;
    setState(MU_STARTUP);
    if (m_pFilterThread)
        m_pFilterThread->start();
    else
        skipped("filter thread", "ObjFilterThread::start");
    std::int32_t rc = m_pDDI->start();
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "start failed, could not start communication. Error code: " << rc);
        return rc;
    }
    if (m_Conf.WebServer.Enabled) {
        if (!m_pWeb) {
            skipped("web site", "startWebServer");
        } else {
            // A port that another program holds costs the site, not the MainUnit: its thread
            // tries once more and logs the failure, while services and MainUnits are served.
            rc = startWebServer();
            if (rc == Result::LISTEN_ADDRESS_UNUSABLE) return rc;
            rc = m_pWeb->start();
            if (rc < 0) return rc;
        }
    }
    if (m_Conf.Backup.BackupEnabled) startBackupTimer();
    if (m_Conf.AutoDefragEnabled) startDefragTimer();

    const std::string line(45, '-');
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc), line);
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc), mc_Version.getLegalCopyright());
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            " KessVaro version " << mc_Version << ", KessTypes version " << KessTypes::getVersion());
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc), line);
    setState(MU_STARTED);
    return 0;
}

std::int32_t MUFrame::stop() {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_LifeCycle);
    return stopUnlocked();
}

std::int32_t MUFrame::stopUnlocked() {
    if (m_nState < MU_STARTED) return Result::MU_NOT_STARTED;
    m_CleanUp.stop();
    m_CleanUp.releaseStatements();
    m_BackupTimer.stop();
    m_DefragTimer.stop();
    if (m_Conf.WebServer.Enabled && m_pWeb) m_pWeb->stop();
    if (m_pFilterThread) m_pFilterThread->stop();
    if (m_pDDI) m_pDDI->stop();
    setState(MU_INITIALISED);
    return 0;
}

// Whatever state the frame is in: nothing it started may run on once its objects go.
void MUFrame::stopThreadsAndTimers() {
    m_CleanUp.stop();
    m_CleanUp.releaseStatements();
    m_BackupTimer.stop();
    m_DefragTimer.stop();
    if (m_pWeb) m_pWeb->stop();
    if (m_pFilterThread) m_pFilterThread->stop();
    if (m_pDDI) m_pDDI->stop();
    if (m_pSynchronisation) m_pSynchronisation->stop();
    if (m_pAuthentication) m_pAuthentication->stop();
}

void MUFrame::closeRestore() {
    if (!m_Restore.isCurrent()) m_Restore.close();
}

std::int32_t MUFrame::deinit() {
    // The restore thread stops and restarts this frame: unless it is the caller, it ends first,
    // without the frame's locks held (it takes them), and no restore starts until the next init.
    closeRestore();
    std::lock_guard<std::recursive_mutex> lifeCycle(m_LifeCycle);
    // The site's pages use the collaborators below by plain pointer: the site goes first, and its
    // stop returns once no page is being written any more.
    if (m_pWeb) m_pWeb->stop();
    m_pFileTransferAgent.reset();
    const bool wasUp = m_nState != MU_NONE;
    std::int32_t result = wasUp ? 0 : Result::MU_WRONG_STATE;
    if (wasUp) {
        if (m_pObjMng && m_pOwnMUEntry && m_pOwnMUEntry->m_pObjHandle) {
            Lock lock(m_pObjMng->getLock());
            readMUConfFromMainUnitObj(m_Conf, m_pOwnMUEntry->m_pObjHandle, *m_pObjMng);
        }
        // The saver has logged why.
        if (!saveConfFile()) result = Result::CONF_FILE_SAVE;
        stopUnlocked();
    }
    stopThreadsAndTimers();
    if (wasUp) {
        if (m_pBinFileMng) m_pBinFileMng->deinit();
        if (m_pOwnMUEntry && m_pObjMng) m_pOwnMUEntry->removeServices(m_pObjMng, m_pObjMng->getLock());
        setState(MU_NONE);
    }
    m_Backups.dropPendingRestore();
    releaseFeatures();
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "deinitialised");
    if (m_bOwnsLogging) KessTools::Logger::getInstance().deInitialise();
    m_bOwnsLogging = false;
    return result;
}

void MUFrame::releaseFeatures() {
    // Everything that holds handles of the store goes before the store; the synchronisation first,
    // since a phase thread that outlived its stop still uses the transport, its entries and the store.
    m_pSynchronisation.reset();
    m_pDDI.reset();
    m_pOwnMUEntry = nullptr;
    m_pFilterThread.reset();
    deinitHistory();
    if (m_pBinFileMng) m_pBinFileMng->deinit();
    m_pBinFileMng.reset();
    m_pAppRegistry.reset();
    m_pNetworkInfo.reset();
    m_pAccessRights = nullptr;
    m_pAuthentication.reset();  // its sessions hold user and filter objects
    delete m_pObjMng;
    m_pObjMng = nullptr;
    m_pTransaction.reset();
    m_pHistory.reset();
    m_bCmdProcessing = false;
}

std::int32_t MUFrame::getLocalSystemInfo(SystemLocalhost& system) {
    if (!m_pNetworkInfo) return Result::INVALID_ARGUMENT;
    return m_pNetworkInfo->getLocalSystemInfo(system);
}

std::int32_t MUFrame::convertToSingleton(const std::string& targetPath) {
    std::lock_guard<std::recursive_mutex> lifeCycle(m_LifeCycle);
    if (m_pObjMng) return Result::MU_WRONG_STATE;
    m_pObjMng = new ObjManager();
    m_pObjMng->setObjTypeDefinition(&m_ObjTypeDefinition);
    const std::int32_t rc = initObjectStore();
    if (rc < 0) return rc;
    return convertSnapshotToSingleton(*m_pObjMng, *m_pBinFileMng, targetPath);
}

std::int32_t MUFrame::replaceSystemInPaths(const Binary16& oldSystem, const Binary16& newSystem) {
    if (!m_pObjMng || !m_pOwnMUEntry || !m_pOwnMUEntry->m_pObjHandle) return Result::INVALID_ARGUMENT;
    ObjManager& store = *m_pObjMng;
    Lock lock(store.getLock());
    ObjHandle*& handle = m_pOwnMUEntry->m_pObjHandle;
    const std::uint64_t now = KMTime::getCurrentTime();
    std::int32_t rc = store.setAttribUnsave<DT::ID>(handle, false, now, Binary16::EMPTY, 4, &newSystem, 1, true);
    const std::string from = "System_" + oldSystem.toString();
    const std::string to = "System_" + newSystem.toString();
    for (std::uint8_t index : {26, 33, 43, 59}) {
        std::string path;
        std::int32_t r = store.getAttribUnsave(handle, index, path, 0);
        if (r < 0) {
            rc = r;
            continue;
        }
        const std::size_t at = path.find(from);
        path = at == std::string::npos ? std::string() : path.replace(at, from.size(), to);
        r = store.setAttribUnsave(handle, false, now, Binary16::EMPTY, index, path, true);
        if (r < 0) rc = r;
    }
    return rc < 0 ? rc : 0;
}

}  // namespace KessVaro
