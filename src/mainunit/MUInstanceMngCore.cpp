/*
 * Runs the process-wide MainUnit used when it serves multiple systems. init builds, in this order,
 * logging, an object store whose types come from the metadata, the MainUnit object for itself, an
 * optional web site, the local TCP link and an optional synchronisation; start then opens the
 * link. Requests from the link reach onRequest, which hands sync requests to the synchronisation
 * and log-ons to processLogOnRequest. A log-on checks the system's folder, starts that system's
 * MUFrame from the system's own configuration, has the frame check the user and answers. Started
 * frames join the owner's frame list under the owner's frames lock.
 */
#include "mainunit/MUInstanceMngCore.h"

#include <filesystem>
#include <iostream>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"
#include "KessTypes/Exception.h"
#include "KessVaro/MUInstanceMng.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/AnswerRoute.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/LogOnPayloads.h"
#include "files/BinFileMng.h"
#include "files/DataPaths.h"
#include "mainunit/MUConfComplete.h"
#include "mainunit/MUConfObj.h"
#include "mainunit/MUConfSerializer.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MainUnitObject.h"
#include "node/NetworkInfo.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;
using KessTools::KMTime;
using KessTypes::Binary16;
using KessTypes::Convert;
using Lock = KessTools::CriticalSection::Lock;

namespace {

constexpr const char* kLoc = "MUInstanceMng";

// Logs the outcome of a request's handling as the frames do.
void logRequestOutcome(std::int32_t rc, const RequestMsg& msg) {
    // Negative codes are failures, positive ones warnings, zero success.
    if (rc < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "processing RequestMsg failed, Error code: " << rc << ", RequestMsg: " << msg);
    else if (rc > 0)
        KVA_LOG(ELogLevel_WARN, KVA_LOC(kLoc), "processing RequestMsg warning, Error code: " << rc << ", RequestMsg: " << msg);
    else
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC(kLoc), "processing RequestMsg, RequestMsg: " << msg);
}

// A frame started for a system listens on a port the system chose; its MainUnit object tells it.
void mirrorLocalPort(MUFrame& frame) {
    ObjManager* store = frame.getObjMng();
    MUEntry* own = frame.getOwnMUEntry();
    TCPConnectorMainUnit* ddi = frame.getDDI();
    // When any piece is missing, nothing is mirrored and the object keeps its earlier port.
    if (!store || !own || !own->m_pObjHandle || !ddi || !ddi->getLocalLink()) return;
    const std::uint16_t port = ddi->getLocalLink()->getListenPort();
    Lock lock(store->getLock());
    const std::int32_t rc = store->setAttribUnsave<DT::UInt16>(own->m_pObjHandle, false, KMTime::getCurrentTime(),
                                                               MAINUNIT_ID, MainUnitAttrib::IC_PORT, &port, 1, true);
    // The object is written to its file only when the store took the new value.
    if (rc >= 0 && frame.getBinFileMng()) frame.getBinFileMng()->writeObject(own->m_pObjHandle);
}

}  // namespace

MUInstanceMngCore::MUInstanceMngCore(MUInstanceMng& owner, MUInstanceMngFeatureSet features)
    : m_Owner(owner), m_Features(std::move(features)) {}

MUInstanceMngCore::~MUInstanceMngCore() {
    // The web site goes first; it was built last but one in init.
    m_pWeb.reset();
    // The link's threads end first: nothing calls the synchronisation any more. The synchronisation
    // sends through the link and holds service entries of it: it ends before the link goes.
    if (m_pConnector) m_pConnector->stop();
    m_pSync.reset();
    if (m_pConnector) m_pConnector->deinit();
    m_pConnector.reset();
    m_pOwnEntry = nullptr;
    // The file manager is deinitialised before the store it was initialised with is deleted.
    if (m_pFileMng) m_pFileMng->deinit();
    m_pFileMng.reset();
    delete m_pObjMng;
    m_pObjMng = nullptr;
    // m_bLogging is set only by a successful initLogging, so only a logger this object started is
    // deinitialised.
    if (m_bLogging) KessTools::Logger::getInstance().deInitialise();
}

std::int32_t MUInstanceMngCore::loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) {
    // Before init has built the file manager, no type can be loaded.
    if (!m_pFileMng) return Result::INVALID_ARGUMENT;
    return m_pFileMng->loadTypeDefinition(typeID, handle);
}

std::int32_t MUInstanceMngCore::initLogging() {
    MUConf& conf = getProcessMUConf();
    // Disabled logging is no failure and leaves m_bLogging false.
    if (!conf.Logging.Enabled) return 0;
    if (conf.Logging.FilePath.empty()) {
        const std::wstring base = conf.getDataPath().empty() ? Convert::toWString(getDefaultMUDataDir())
                                                             : conf.getDataPath();
        // With no path configured, the log folder is derived from the data path, or from the
        // default data folder when that is empty.
        conf.Logging.FilePath = getDefaultLogDir(base, Binary16::EMPTY, true);
    }
    if (!ensureFolder(conf.Logging.FilePath)) {
        std::cerr << "configure MainUnit failed, given logging path '" << Convert::toAString(conf.Logging.FilePath)
                  << "' is not available and creation failed, error code " << Result::LOG_PATH << std::endl;
        return Result::LOG_PATH;
    }
    // Initialised only after the folder exists.
    const int rc = KessTools::Logger::getInstance().init(conf.Logging);
    if (rc != 0) {
        KessTools::Logger::reportStartFailure("MainUnit", "ERROR: initialisation of logging system failed.");
        return rc;
    }
    m_bLogging = true;
    return 0;
}

std::int32_t MUInstanceMngCore::readTypes() {
    const MUConf& conf = getProcessMUConf();
    // For resources at "/opt/r" the file read is "/opt/r/metadata/metadata.osd"; the folder keeps
    // its trailing slash for the snapshots.
    const std::string metadataDir = (std::filesystem::path(conf.getResourcesPathA()) / "metadata").string() + "/";
    const std::string metadataFile = metadataDir + "metadata.osd";
    std::int32_t rc = 0;
    try {
        rc = m_pFileMng->readMetadata(metadataFile, conf.getMetadataOnDemand());
    } catch (const KessTypes::Exception& e) {
        // An exception carrying a code of zero or above becomes METADATA_MISSING, so the caller
        // always sees a failure.
        rc = e.getCode() < 0 ? e.getCode() : Result::METADATA_MISSING;
    }
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "configure failed, can not retrieve required Object Type definitions from '"
                    << metadataFile << "'. Error code: " << rc);
        return rc;
    }
    // This object, with its loadTypeDefinition, becomes the registry's callback only once the
    // metadata has been read.
    m_TypeRegistry.setCallback(this);
    rc = m_pFileMng->readReadOnlySnapshots(metadataDir);
    // Positive warnings from the snapshots count as success.
    return rc < 0 ? rc : 0;
}

std::int32_t MUInstanceMngCore::createMainUnitObj() {
    MUConf& conf = getProcessMUConf();
    ObjManager& store = *m_pObjMng;
    // Attaching binds the own entry's handle, which every write below uses.
    const std::int32_t rc = attachMainUnitObj(store, *m_pOwnEntry, conf.MainUnitID);
    if (rc < 0) return rc;
    Lock lock(store.getLock());
    ObjHandle*& handle = m_pOwnEntry->m_pObjHandle;
    writeMUConfToMainUnitObj(conf, handle, store);
    const std::uint64_t now = KMTime::getCurrentTime();
    auto text = [&](std::uint8_t index, const std::wstring& value) {
        // The lambda is called only below, while the store's lock is held.
        store.getLock().assertHeld();  // called only below, under the lock
        store.setAttribUnsave(handle, false, now, MAINUNIT_ID, index, value, true);
    };
    text(MainUnitAttrib::CONFIGURATION_PATH, conf.getCfgPath());
    text(MainUnitAttrib::RESOURCES_PATH, conf.getResourcesPath());
    text(MainUnitAttrib::DATA_PATH, conf.getDataPath());
    text(MainUnitAttrib::NAME, conf.Name);
    std::wstring name;
    store.getAttribUnsave(handle, MainUnitAttrib::NAME, name, 0);
    // An empty name after writing conf.Name falls back to the host's name.
    if (name.empty()) text(MainUnitAttrib::NAME, Convert::toWString(KessTools::Socket::getHostname()));
    text(MainUnitAttrib::VERSION_TEXT, conf.Version);
    return 0;
}

std::int32_t MUInstanceMngCore::init() {
    std::int32_t rc = initLogging();
    if (rc != 0) return rc;

    // Created with new and deleted by the destructor.
    m_pObjMng = new ObjManager();
    // The type registry is set before the file manager is initialised on this store.
    m_pObjMng->setObjTypeDefinition(&m_TypeRegistry);
    m_pFileMng = std::make_unique<BinFileMng>();
    rc = m_pFileMng->init(m_pObjMng, EStorageType_MAINUNIT);
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "initialisation failed, could not init BinFileMng. Error code: " << rc);
        return rc;
    }
    MUConf& conf = getProcessMUConf();
    // Completed before the metadata is read and before MainUnitID is taken from the configuration.
    completeMUConf(conf);
    rc = readTypes();
    if (rc < 0) return rc;

    m_pConnector = std::make_unique<TCPConnectorMainUnit>();
    m_pOwnEntry = m_pConnector->getOwnMU();
    rc = createMainUnitObj();
    if (rc < 0) return rc;
    // Saved after completion, so values completeMUConf filled in persist; the result is not
    // checked.
    MUConfSerializer::saveFile(conf, conf.getCfgPath(), true);
    m_MainUnitID = conf.MainUnitID;
    m_pOwnEntry->m_MainUnitID = conf.MainUnitID;

    // The configuration's switch covers the instance manager's site as it does a frame's.
    if (m_Features.makeWebSite && conf.WebServer.Enabled) m_pWeb = m_Features.makeWebSite();
    if (m_pWeb) {
        // The site gets the owner, so it reaches the frames through the instance manager.
        m_pWeb->init(m_Owner, Convert::toAString(conf.WebServer.Listen));
        m_pWeb->start();
    } else {
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "web site not available, MUInstanceMngWeb skipped");
    }

    // The link's result is what init returns, yet the synchronisation below is still built when it
    // failed.
    rc = m_pConnector->init(conf.InternalCommunication, conf.ExternalCommunication, &m_Owner, conf.MainUnitID,
                            m_pFileMng->getMetadataVersion());
    // A failed init drops the link's own entry.
    m_pOwnEntry = m_pConnector->getOwnMU();
    if (m_Features.makeSynchronisation) m_pSync = m_Features.makeSynchronisation(m_pObjMng);
    if (!m_pSync) KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "synchronisation not available, Synchronisation skipped");
    return rc;
}

// Calling start before init returns MU_WRONG_STATE.
std::int32_t MUInstanceMngCore::start() { return m_pConnector ? m_pConnector->start() : Result::MU_WRONG_STATE; }

void MUInstanceMngCore::stopLink() {
    // Called by the owner's deinit, so no log-on starts a frame while the frames go.
    if (m_pConnector) m_pConnector->stop();
}

std::int32_t MUInstanceMngCore::sendBack(ResponseMsg& response, const RequestMsg& request) {
    // Requests reach the instance manager on its local link only, whoever sent them.
    KessTools::Socket* socket = request.getSocket();
    TCPConnectorMUInt* link = m_pConnector ? m_pConnector->getLocalLink() : nullptr;
    // With no socket or no local link, nothing is sent.
    return socket && link ? link->sendOwn(&response, *socket) : Result::INVALID_ARGUMENT;
}

std::int32_t MUInstanceMngCore::sendCommonResponse(RequestMsg& request, std::int32_t code) {
    ResponseMsg response;
    // routeAnswer addresses the response from the request.
    routeAnswer(response, request);
    response.setSender(EDDIEndpointType_MainUnit, m_MainUnitID);
    GenericResponse payload(request.getDataType(), code);
    std::int32_t rc = Result::COMMON_RESPONSE_WRITE;
    if (payload.write(response)) rc = sendBack(response, request);
    if (rc < 0) {
        std::ostringstream text;
        printGenericResponse(text, payload);
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "sending common response with error information failed, Error code: "
                    << rc << ", ResponseMsg: " << response << ", CommonResponse: " << text.str());
    }
    // The send's outcome is only logged; the caller gets the refusal code, so onRequest logs it.
    return code;
}

std::int32_t MUInstanceMngCore::onRequest(RequestMsg& msg) {
    std::int32_t rc = 0;
    switch (msg.getDataType()) {
    case ECustomMsgDataType_SyncRequest:
        // Only services may synchronise; any other requester is refused.
        if (msg.getRequesterType() != EDDIEndpointType_Service)
            rc = sendCommonResponse(msg, Result::SYNC_NOT_FROM_SERVICE);
        else if (m_pSync && m_pConnector && m_pOwnEntry)
            rc = m_pSync->processServiceSyncRequest(msg, *m_pConnector, *m_pOwnEntry);
        else
            rc = sendCommonResponse(msg, Result::UNHANDLED);
        break;
    case ECustomMsgDataType_LogOnRequest:
        rc = processLogOnRequest(msg);
        break;
    default:
        rc = sendCommonResponse(msg, Result::UNHANDLED);
        break;
    }
    logRequestOutcome(rc, msg);
    return rc;
}

std::int32_t MUInstanceMngCore::processLogOnRequest(RequestMsg& msg) {
    LogOnRequest request;
    std::int32_t code = 0;
    if (!request.read(msg)) {
        code = Result::LOGON_UNREADABLE;
    } else {
        const std::string dir = getSystemDirPath(getProcessMUConf().getDataPathA(), request.m_SystemID);
        // Frames are started only for a system whose folder passes the check.
        code = NetworkInfo::checkSystemPath(*m_pFileMng, dir);
        // startFrame also returns 0 when the system's frame already runs.
        if (code == 0) code = startFrame(request.m_SystemID);
        // The system's users live in its frame: the frame checks the user before the log-on counts.
        if (code == 0) code = checkUser(request);
    }
    // The local link passes on for logged-on services only; the outcome is in place before the answer.
    ServiceEntry* service = m_pOwnEntry && msg.getSenderType() == EDDIEndpointType_Service
                                ? m_pOwnEntry->getService(msg.getRequesterID())
                                : nullptr;
    if (service) {
        // Set on every log-on, so a failed one clears an earlier authentication; getService is
        // paired with releaseService.
        service->m_bAuthenticated = code == 0;
        m_pOwnEntry->releaseService(service);
    }
    LogOnResponse payload(request, code);
    ResponseMsg answer;
    // Sender and receiver are swapped, requester and responder kept, and both ids copied so the
    // requester can match the answer.
    answer.setSender(msg.getReceiverType(), msg.getReceiverID());
    answer.setReceiver(msg.getSenderType(), msg.getSenderID());
    answer.setRequester(msg.getRequesterType(), msg.getRequesterID());
    answer.setResponder(msg.getResponderType(), msg.getResponderID());
    answer.setReqID(msg.getReqID());
    answer.setWaitID(msg.getWaitID());
    // A refused log-on still returns 0 here: its code reaches the requester in the payload.
    if (!payload.write(answer) || sendBack(answer, msg) < 0) return Result::LOGON_ANSWER_SEND;
    return 0;
}

std::int32_t MUInstanceMngCore::checkUser(const LogOnRequest& request) {
    // The frames lock is held across the user check, so the frame stays in the list meanwhile.
    KessTools::MutexLock lock(m_Owner.getFramesLock());
    for (const auto& frame : m_Owner.getFrames()) {
        // The first frame with the system's id decides.
        if (frame->getConf().getSystemID() != request.m_SystemID) continue;
        MUAuthentication* authentication = frame->getAuthentication();
        return authentication ? authentication->checkLogOnUser(request.m_Username, request.m_Passwd,
                                                               request.m_ServiceCat == EServiceCategory_BACKGROUND,
                                                               request.m_ServiceID)
                              : Result::UNKNOWN_USER;
    }
    // No frame for the system: the log-on is not handled.
    return Result::UNHANDLED;
}

std::int32_t MUInstanceMngCore::startFrame(const Binary16& systemId) {
    {
        // One frame per system: a second log-on gets the running frame's result.
        KessTools::MutexLock lock(m_Owner.getFramesLock());
        for (const auto& frame : m_Owner.getFrames())
            if (frame->getConf().getSystemID() == systemId) return 0;
    }
    const MUConf& process = getProcessMUConf();
    const std::string dir = getSystemDirPath(process.getDataPathA(), systemId);
    MUConf conf;
    std::string problem;
    const MUConfSerializer::ERead read = MUConfSerializer::readFile(conf, Convert::toWString(dir), true, problem);
    if (read == MUConfSerializer::ERead_REFUSED || read == MUConfSerializer::ERead_BAD_VALUE) {
        // The system keeps the identity and the settings its file holds: no new configuration
        // takes its place, no default the place of a value.
        const std::int32_t rc =
            read == MUConfSerializer::ERead_REFUSED ? Result::CONF_FILE_REFUSED : Result::CONF_VALUE_REFUSED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "starting MainUnit of System " << systemId << " failed, reading its configuration file failed, "
                                               << problem << ". Error code: " << rc);
        return rc;
    }
    // A system without a file gets one built from the process's paths and saved before the ports
    // below are set, so the file keeps the configured ports.
    if (read == MUConfSerializer::ERead_MISSING) {
        conf.setDataPath(process.getDataPath());
        conf.setResourcesPath(process.getResourcesPath());
        conf.setSystemID(systemId);
        conf.WebServer.Enabled = true;
        // Process logging already runs, so a frame does not start its own.
        conf.Logging.Enabled = false;
        // The process runs without external communication; a system's own file may turn it on.
        conf.ExternalCommunication = process.ExternalCommunication;
        MUConfSerializer::saveFile(conf, Convert::toWString(dir), true);
    }
    conf.setCfgPath(dir.c_str());
    // The instance manager's page links to the frames' sites through the local host's address.
    conf.WebServer.Listen = L"127.0.0.1:0";
    conf.InternalCommunication.Port = 0;
    conf.ExternalCommunication.Listen = L"0.0.0.0:0";

    // The frame has no instance manager as its owner.
    auto frame = std::make_unique<MUFrame>(nullptr, getMUFrameFeatures());
    std::int32_t rc = frame->setConf(conf);
    if (rc == 0) rc = frame->init();
    if (rc == 0) rc = frame->start();
    // A frame that fails to set up, init or start is dropped and never joins the list.
    if (rc != 0) return rc;
    mirrorLocalPort(*frame);
    KessTools::MutexLock lock(m_Owner.getFramesLock());
    // Added only once running, so checkUser and startFrame see started frames only.
    m_Owner.m_Frames.push_back(std::move(frame));
    return 0;
}

std::int32_t MUInstanceMngCore::onPublish(PublishMsg& msg) {
    // Only sync publishes are handled, and only while a synchronisation exists.
    if (msg.getDataType() != ECustomMsgDataType_SyncPublishObj || !m_pSync) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "processing PublishMsg failed, Error code: " << Result::UNHANDLED << ", PublishMsg: " << msg);
        return Result::UNHANDLED;
    }
    const std::int32_t rc = m_pSync->processSyncPublishInstanceMng(msg);
    if (rc < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "processing PublishMsg failed, Error code: " << rc << ", PublishMsg: " << msg);
    else if (rc > 0)
        KVA_LOG(ELogLevel_WARN, KVA_LOC(kLoc), "processing PublishMsg warning, Error code: " << rc << ", PublishMsg: " << msg);
    else
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC(kLoc), "processing PublishMsg, PublishMsg: " << msg);
    return rc;
}

std::int32_t MUInstanceMngCore::onService(ServiceMsg& msg) {
    // Only disconnections are handled; everything else returns 0 unhandled.
    if (msg.getConnState() != EServiceConnState_Disconnected || !m_pOwnEntry) return 0;
    ServiceEntry* service = m_pOwnEntry->getService(msg.getServiceID());
    if (!service) return 0;
    // The entry is marked before release, matching the getService above.
    service->setDisconnected();
    m_pOwnEntry->releaseService(service);
    return 0;
}

}  // namespace KessVaro
