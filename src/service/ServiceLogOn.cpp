// Log-on and log-off of a service at its local MainUnit, and what their answers change.

#include <filesystem>
#include <sstream>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/LogOnPayloads.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/ObjPayloads.h"
#include "ddi/messages/SessionPayloads.h"
#include "ddi/messages/SyncPayloads.h"
#include "files/BinFileMng.h"
#include "KessTools/KMTime.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/SysAdmin.h"
#include "service/ServiceFramework.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTypes::Binary16;

namespace {

constexpr std::uint8_t SERVICE_SYSTEM_ATTRIB = 3;
constexpr std::uint8_t SERVICE_PORT_ATTRIB = 15;
constexpr std::uint8_t MU_CONN_SYNC_DUE = 3;

std::uint64_t currentTime() { return KessTools::KMTime::getCurrentTime(); }

std::wstring executablePath() {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::wstring() : path.wstring();
}

}  // namespace

// ------------------------------------------------------------------ the local MainUnit

void ServiceFramework::adoptSystemID(const MainUnitMsg& msg) {
    const Binary16 system = msg.getSystemID();
    if (system.isEmpty()) return;
    // Under the store lock, under which a deinitialisation copies the configuration.
    KessTools::CriticalSection::Lock lock(m_objMng->getLock());
    if (!m_config.getSystemID().isEmpty()) return;
    m_config.setSystemID(system);
    for (DDIMsg* m : {static_cast<DDIMsg*>(m_requestMsg.get()), static_cast<DDIMsg*>(m_responseMsg.get()),
                      static_cast<DDIMsg*>(m_publishMsg.get())})
        m->setSystemID(system);
    ObjHandle*& own = ownEntry()->m_pObjHandle;
    if (m_objMng->setAttribUnsave<DT::ID>(own, false, currentTime(), SERVICEAPI_ID, SERVICE_SYSTEM_ATTRIB, &system, 1,
                                          false) >= 0 &&
        m_binFileMng) {
        std::uint8_t group = 0;
        if (ObjManager::getGroupPropID(own, SERVICE_SYSTEM_ATTRIB, group) >= 0)
            m_binFileMng->writeObjectGroup(own, group);
    }
}

void ServiceFramework::onLocalMainUnitMsg(MainUnitMsg* msg) {
    if (!msg) return;
    switch (msg->getConnState()) {
    case EMUConnState_Connected: {
        sessions().adoptSystemID(*msg);
        if (m_state.load() == EServiceState_SYNCHRONISING) return;
        lifecycle().prepareMsgHeaders();
        // The port of the own connection tells the MainUnit's pages which connection is this service's.
        const std::uint16_t port = ownEntry()->m_Socket.getLocalPort();
        {
            KessTools::CriticalSection::Lock lock(m_objMng->getLock());
            m_objMng->setAttribUnsave<DT::UInt16>(ownEntry()->m_pObjHandle, false, currentTime(), SERVICEAPI_ID,
                                                  SERVICE_PORT_ATTRIB, &port, 1, true);
        }
        incoming().requestSync(ESyncData_SystemObjects);
        return;
    }
    case MU_CONN_SYNC_DUE: incoming().requestSync(static_cast<ESyncData>(m_syncRetryData)); return;
    case EMUConnState_Timeout:
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
                "remote MU " << msg->getMainUnitID() << " timed out");
        sessions().onLocalMainUnitLost(msg);
        return;
    default: sessions().onLocalMainUnitLost(msg); return;
    }
}

void ServiceFramework::onLocalMainUnitLost(MainUnitMsg*) {
    if (m_synchronisation && m_synchronisation->getState() > 1) m_synchronisation->stop();
    m_syncRetry = false;
    m_syncRetryData = 0;
    if (m_state.load() == EServiceState_INITIALISED) post(new Evt(Result::SERVICE_DISCONNECTED, 0, 0));
    sessions().onStateEvent(EServiceEvent::MainUnitLost);
    MUEntry& local = *m_ddiProps.m_pMUEntry;
    local.setDisconnected();
    if (m_history) m_history->dropPendingRequests();
    if (!local.m_bConnected) post(Evt::createOnDisconnected());

    std::vector<Binary16> mainUnits{local.m_MainUnitID}, services;
    ServiceEntryList own;
    local.getServices(own);
    for (ServiceEntry* s : own) services.push_back(s->m_ServiceID);
    local.releaseServices(own);
    MUEntryList remote;
    connector()->getMUs(remote);
    for (MUEntry* m : remote) {
        mainUnits.push_back(m->m_MainUnitID);
        ServiceEntryList list;
        m->getServices(list);
        for (ServiceEntry* s : list) services.push_back(s->m_ServiceID);
        m->releaseServices(list);
    }
    connector()->releaseMUs(remote);
    connector()->raiseMUAndOrServiceLost(mainUnits, services);
    ownEntry()->m_nTimeSyncStart = 0;
    ownEntry()->m_nTimeSyncEnd = 0;
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"), "local MainUnit lost.");
}

// ------------------------------------------------------------------ logOn, logOff

std::int32_t ServiceFramework::logOn(const Binary16& systemId, const std::wstring& user, const std::wstring& password,
                                     const std::wstring& connection, unsigned int& requestId) {
    return sessions().logOnWorker(true, systemId, user, password, connection, true, requestId);
}

std::int32_t ServiceFramework::logOn(const Binary16& systemId, const std::wstring& user, const std::wstring& password,
                                     unsigned int& requestId) {
    return sessions().logOnWorker(true, systemId, user, password, std::wstring(), false, requestId);
}

std::int32_t ServiceFramework::logOn(const std::wstring& connection, unsigned int& requestId) {
    return sessions().logOnWorker(false, Binary16(), L" ", std::wstring(), connection, true, requestId);
}

std::int32_t ServiceFramework::logOn(unsigned int& requestId) {
    return sessions().logOnWorker(false, Binary16(), L" ", std::wstring(), std::wstring(), false, requestId);
}

std::int32_t ServiceFramework::logOnWithDigest(const Binary16& systemId, const std::wstring& user,
                                              const Binary16& digest, unsigned int& requestId) {
    return sessions().logOnWorker(true, systemId, user, std::wstring(), std::wstring(), false, requestId, &digest);
}

Binary16 ServiceFramework::logOnDigest() const {
    std::lock_guard<std::mutex> lock(m_logOnDigestLock);
    return m_logOnDigest;
}

void ServiceFramework::forgetLogOnDigest() {
    std::lock_guard<std::mutex> lock(m_logOnDigestLock);
    m_logOnDigest = Binary16();
    m_logOnDigestRequest = 0;
}

std::int32_t ServiceFramework::logOnWorker(bool hmi, const Binary16& systemId, const std::wstring& user,
                                           const std::wstring& password, const std::wstring& connection, bool guest,
                                           unsigned int& requestId, const Binary16* digest) {
    requestId = 0;
    const std::string kind = hmi ? "logOn as HMI Service failed, " : "logOn as BG Service failed, ";
    auto refuse = [this](std::int32_t code, const std::string& text) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), text << "Error code: " << code);
        return setActionError(code, 0, 0, 0);
    };
    const EServiceState state = m_state.load();
    const Binary16 configured = m_config.getSystemID();
    if (state < EServiceState_INITIALISED)
        return refuse(Result::NOT_INITIALISED, "logOn failed, Service Framework is not initialised. ");
    if (m_mode == EServiceMode_OFFLINE) return refuse(Result::LOGON_OFFLINE, "logOn failed, Service is running in offline mode. ");
    if (state == EServiceState_SYNCHRONISING)
        return refuse(Result::SYNCHRONISING, kind + "currently synchronising with local MainUnit. ");
    if (state == EServiceState_LOGON) return refuse(Result::LOGON_ACTIVE, kind + "log on process is currently active. ");
    if (state > EServiceState_LOGON) return refuse(Result::ALREADY_LOGGED_ON, kind + "Service is already logged on. ");
    if (!hmi && m_serviceCategory == EServiceCategory_HMI)
        return refuse(Result::WRONG_CATEGORY,
                      kind + "Service represents an HMI, logon without username and password is not possible. ");
    if (hmi && m_serviceCategory != EServiceCategory_HMI)
        return refuse(Result::WRONG_CATEGORY, kind + "Service represents a Background Service, log on with username and "
                                                 "password is not possible. ");
    if (hmi && !m_useConfigDir) {
        if (configured.isEmpty() && systemId.isEmpty()) {
            std::ostringstream text;
            text << kind << "configured SystemID and passed SystemID are both equal to " << Binary16()
                 << " (no System specified), log on with username and password is not possible. ";
            return refuse(Result::EMPTY_LOGON_SYSTEMID, text.str());
        }
        if (m_readStoreAtStart && configured != systemId) {
            std::ostringstream text;
            text << kind << "configured SystemID is " << configured << ", log on to the System " << systemId
                 << " is not possible. ";
            return refuse(Result::OTHER_SYSTEM, text.str());
        }
    }
    if (state != EServiceState_MAINUNITAVAILABLE) {
        std::ostringstream text;
        text << kind << "local MainUnit for System " << configured << " is not available. ";
        return refuse(Result::LOGON_MU_UNAVAILABLE, text.str());
    }

    sessions().onStateEvent(EServiceEvent::LogOnSent);
    ServiceEntry& own = *ownEntry();
    const Binary16 target = hmi && !m_useConfigDir ? systemId : configured;
    own.m_nCategory = static_cast<std::uint32_t>(m_serviceCategory);
    const std::wstring dataPath =
        m_binFileMng ? KessTypes::Convert::toWString(m_binFileMng->getSystemDir()) : std::wstring();
    LogOnRequest request(hmi ? user : L" ", hmi && !digest ? password : std::wstring(), m_config.m_ServiceID,
                         static_cast<std::uint32_t>(m_serviceCategory), executablePath(), m_config.getResourcesPath(),
                         dataPath, target);
    if (hmi && digest) request.m_Passwd = *digest;
    request.m_AppDetails = m_configDir;
    request.m_ConnectAsGuest = guest ? 1 : 0;
    request.m_Connection = connection;
    connector()->getNextReqID(request.m_RequestID);
    request.m_WaitID = actions().attachWaitId(request.m_RequestID);
    if (hmi) {
        std::lock_guard<std::mutex> lock(m_logOnDigestLock);
        m_logOnDigestRequest = request.m_RequestID;
    }
    // The MainUnit checks the administrator's day code with the log-on random number of this
    // service's object as it holds it: it gets the current one first.
    if (hmi && user == SYSADMIN_NAME) receivers().publishServiceObj();
    const std::int32_t rc = m_authentication ? m_authentication->sendLogOnRequest(request, own, *m_ddiProps.m_pMUEntry,
                                                                                  *connector())
                                             : Result::NOT_INITIALISED;
    if (!hmi) m_logOnSystemID = configured;
    // The digest of an HMI's log-on is what a restore needs to log the same user on again, unless
    // its refusal (or a log-off) came before the send returned; the request's copy goes now.
    if (hmi) {
        std::lock_guard<std::mutex> lock(m_logOnDigestLock);
        if (rc == 0 && m_logOnDigestRequest == request.m_RequestID) m_logOnDigest = request.m_Passwd;
        m_logOnDigestRequest = 0;
    }
    request.m_Passwd = Binary16();
    if (rc != 0) {
        sessions().onStateEvent(EServiceEvent::LogOnSendFailed);
        const KessTypes::KVAError error(rc);
        actions().releaseWaitId(request.m_WaitID, request.m_RequestID, &error);
        return setActionError(rc, 0, 0, 0);
    }
    requestId = request.m_RequestID;
    m_logOnSystemID = target;
    return 0;
}

std::int32_t ServiceFramework::logOff() {
    auto refuse = [this](std::int32_t code, const char* text) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), text << "Error code: " << code);
        return setActionError(code, 0, 0, 0);
    };
    const EServiceState state = m_state.load();
    if (state <= EServiceState_NONE)
        return refuse(Result::NOT_INITIALISED, "logOff failed, Service Framework is not initialised. ");
    if (m_mode != EServiceMode_ONLINE) return refuse(Result::LOGON_NOT_ONLINE, "logOff failed, online mode is not active. ");
    if (state < EServiceState_CONNECTED) return refuse(Result::NOT_LOGGED_ON, "logOff failed, Service is not logged on. ");

    sessions().onStateEvent(EServiceEvent::LogOffSent);
    LogOffRequest request;
    connector()->getNextReqID(request.m_RequestID);
    const std::int32_t rc = m_authentication ? m_authentication->sendLogOffRequest(request, *ownEntry(),
                                                                                   *m_ddiProps.m_pMUEntry, *connector())
                                             : Result::NOT_INITIALISED;
    if (rc != 0) {
        sessions().onStateEvent(EServiceEvent::LogOffSendFailed);
        return setActionError(rc, 0, 0, 0);
    }
    if (m_session) m_session->reset();
    sessions().forgetLogOnDigest();
    m_logOnSystemID = Binary16();
    return 0;
}

// ------------------------------------------------------------------ answers

std::int32_t ServiceFramework::processLogOnResponse(ResponseMsg* message) {
    if (!message || !m_authentication) return Result::NOT_INITIALISED;
    ResponseMsg& msg = *message;
    LogOnResponse response;
    {
        KessTools::CriticalSection::Lock lock(m_objMng->getLock());
        std::int32_t rc = m_authentication->processLogOnResponse(msg, response, *ownEntry());
        if (rc < 0) return rc;
        if (response.m_ErrorCode != 0) {
            sessions().forgetLogOnDigest();  // a refused password is of no further use
            sessions().onStateEvent(EServiceEvent::LogOnRefused);
            if (response.m_ErrorCode < 0 && m_evtHandler)
                m_evtHandler->post(new Evt(response.m_ErrorCode, msg.getReqID(), msg.getWaitID()));
            return 0;
        }
        if (!m_readStoreAtStart) {
            rc = lifecycle().openSystemStore(m_logOnSystemID);
            if (rc < 0) return rc;
        }
        // The one publication of the own object for this log-on: it carries the new log-on random
        // number already.
        rc = sessions().onStateEvent(EServiceEvent::LogOnAccepted);
        if (rc >= 0) rc = receivers().publishServiceObj();
        if (rc < 0) return rc;
    }
    sessions().postUserAnswer(OnAuthenticated, msg, UserAnswer{UserAnswer::LogOn, response.m_UserID, 0, response.m_ConnectedAsGuest != 0});
    return 0;
}

void ServiceFramework::postUserAnswer(EEvtType type, const ResponseMsg& msg, const UserAnswer& answer) {
    auto* evt = new Evt(type);
    evt->m_unReferenceID = msg.getReqID();
    evt->m_unWaitID = msg.getWaitID();
    evt->m_pUserAnswer = std::make_unique<UserAnswer>(answer);
    post(evt);
}

std::int32_t ServiceFramework::processLogOffResponse(ResponseMsg* message) {
    if (!message || !m_authentication) return Result::NOT_INITIALISED;
    ResponseMsg& msg = *message;
    LogOffResponse response;
    {
        KessTools::CriticalSection::Lock lock(m_objMng->getLock());
        std::int32_t rc = m_authentication->processLogOffResponse(msg, response, *ownEntry());
        if (rc < 0) return rc;
        rc = receivers().publishServiceObj();
        if (rc < 0) return rc;
    }
    if (!m_evtHandler) return 0;
    if (response.m_ErrorCode != 0) m_evtHandler->post(new Evt(response.m_ErrorCode, msg.getReqID(), msg.getWaitID()));
    m_evtHandler->post(Evt::createOnDisconnected());
    return 0;
}

void ServiceFramework::onLogOnRequestTimeout(RequestMsg* message) {
    if (!message || message->getDataType() != ECustomMsgDataType_LogOnRequest) return;
    // The time-out itself reaches the application as OnError through the common time-out handling.
    sessions().onStateEvent(EServiceEvent::LogOnTimedOut);
}

std::int32_t ServiceFramework::startHMISession(const Binary16& userId, bool guest) {
    if (!m_session) return Result::NOT_INITIALISED;
    std::int32_t rc = 0;
    if (m_serviceCategory == EServiceCategory_HMI) {
        rc = m_session->startForHMI(userId);
        if (rc != 0)
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "start session for HMI failed, user ObjectID=" << userId << ", Error code: " << rc);
    } else {
        m_session->startForBackgroundService(m_config.m_ServiceID);
    }
    if (guest) m_session->setMember(false);
    m_session->prepare(m_session->getUserHandle());
    return rc;
}

std::int32_t ServiceFramework::processAuthenticatedEvent(Evt* event) {
    if (!event || !event->m_pUserAnswer || !m_authentication) return Result::NOT_INITIALISED;
    const UserAnswer& answer = *event->m_pUserAnswer;
    ObjHandle* user = nullptr;
    std::int32_t rc = 0;
    if (answer.kind == UserAnswer::Session) {
        rc = sessions().startSession(answer.userId, answer.sessionId);
        if (rc >= 0) rc = m_authentication->getUserObj(answer.userId, user);
        if (rc >= 0) rc = sessions().onStateEvent(EServiceEvent::SessionAnswered);
    } else {
        rc = sessions().startHMISession(answer.userId, answer.guest);
        if (rc >= 0 && m_serviceCategory == EServiceCategory_HMI) rc = m_authentication->getUserObj(answer.userId, user);
    }
    if (rc >= 0) callouts().callOnHandle(GCB_Authenticated, user);
    if (user) freeObjHandle(m_objMng, user);
    // A log-on goes on with the objects the user may see.
    if (rc >= 0 && answer.kind == UserAnswer::LogOn) {
        rc = incoming().requestSync(ESyncData_Objects);
        if (rc < 0) callouts().callOnError(rc);
    }
    return rc;
}

}  // namespace KessVaro
