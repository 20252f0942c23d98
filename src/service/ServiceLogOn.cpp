// Log-on and log-off of a service at its local MainUnit, and what their answers change.

#include <chrono>
#include <filesystem>
#include <sstream>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/WellKnownAttribs.h"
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

// Forwards the framework's log-on and log-off calls to the session part, reacts to the local
// MainUnit's connection state, and handles log-on and log-off answers. logOnWorker checks state,
// mode, category and SystemID, then builds a LogOnRequest and sends it through the authentication
// part. processLogOnResponse opens the system store when needed, advances the state, publishes the
// own object and posts an OnAuthenticated event; processAuthenticatedEvent turns that event into a
// session and an object sync. logOff records its request id under m_logOffLock before sending, and
// logOffSettled wakes waitForLogOffAnswer when that id is settled by an answer, a time-out or a
// lost link. An HMI's log-on digest is kept under m_logOnDigestLock from a successful send until a
// refusal or a log-off.
constexpr std::uint8_t MU_CONN_SYNC_DUE = 3;

// Change time given to the attribute writes on the own service object below.
std::uint64_t currentTime() { return KessTools::KMTime::getCurrentTime(); }

// Reads the /proc/self/exe link; any error from read_symlink yields an empty path instead of an
// exception.
std::wstring executablePath() {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::wstring() : path.wstring();
}

}  // namespace

// ------------------------------------------------------------------ the interface's operations, forwarded

std::int32_t ServiceFramework::logOn(const Binary16& systemId, const std::wstring& user, const std::wstring& password,
                                     const std::wstring& connection, unsigned int& requestId) {
    // The overloads that take a connection pass guest as true, and the others pass false; the two
    // without credentials are background log-ons.
    return sessions().logOnWorker(true, systemId, user, password, connection, true, requestId);
}

std::int32_t ServiceFramework::logOn(const Binary16& systemId, const std::wstring& user, const std::wstring& password,
                                     unsigned int& requestId) {
    return sessions().logOnWorker(true, systemId, user, password, std::wstring(), false, requestId);
}

std::int32_t ServiceFramework::logOn(const std::wstring& connection, unsigned int& requestId) {
    // A background log-on carries no SystemID or password and a single-space user, the same user
    // that logOnWorker puts into every non-HMI request.
    return sessions().logOnWorker(false, Binary16(), L" ", std::wstring(), connection, true, requestId);
}

std::int32_t ServiceFramework::logOn(unsigned int& requestId) {
    return sessions().logOnWorker(false, Binary16(), L" ", std::wstring(), std::wstring(), false, requestId);
}

std::int32_t ServiceFramework::logOff() { return sessions().logOff(); }

// ------------------------------------------------------------------ the local MainUnit

void ServiceSessions::adoptSystemID(const MainUnitMsg& msg) {
    const Binary16 system = msg.getSystemID();
    // A message without a SystemID leaves the configuration untouched.
    if (system.isEmpty()) return;
    // Under the store lock, under which a deinitialisation copies the configuration.
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    // Only the first SystemID learned is adopted; once one is configured, a later MainUnit message
    // changes nothing.
    if (!m_setup.config.getSystemID().isEmpty()) return;
    m_setup.config.setSystemID(system);
    // Prepared messages carry the SystemID too, so they are updated with the configuration.
    for (DDIMsg* m : m_store.preparedMessages()) m->setSystemID(system);
    ObjHandle*& own = m_link.ownEntry()->m_pObjHandle;
    // The SystemID also becomes an attribute of the own service object. Its group is written to
    // file only when this set succeeds and a file manager exists.
    if (m_store.objects->setAttribUnsave<DT::ID>(own, false, currentTime(), SERVICEAPI_ID, ServiceAttrib::SYSTEM_ID,
                                                 &system, 1, false) >= 0 &&
        m_store.files) {
        std::uint8_t group = 0;
        // The attribute's group decides which part of the object is rewritten; a failed group
        // lookup writes nothing.
        if (ObjManager::getGroupPropID(own, ServiceAttrib::SYSTEM_ID, group) >= 0)
            m_store.files->writeObjectGroup(own, group);
    }
}

void ServiceSessions::onLocalMainUnitMsg(MainUnitMsg* msg) {
    // A null message is ignored.
    if (!msg) return;
    switch (msg->getConnState()) {
    case EMUConnState_Connected: {
        adoptSystemID(*msg);
        // During a synchronisation only the SystemID is adopted; no headers are prepared and no
        // further sync is requested.
        if (m_link.serviceState() == EServiceState_SYNCHRONISING) return;
        m_parts.lifecycle().prepareMsgHeaders();
        // The port of the own connection tells the MainUnit's pages which connection is this service's.
        const std::uint16_t port = m_link.ownEntry()->m_Socket.getLocalPort();
        {
            KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
            // Set under the store lock, like every attribute change of the own object in this
            // file.
            m_store.objects->setAttribUnsave<DT::UInt16>(m_link.ownEntry()->m_pObjHandle, false, currentTime(),
                                                         SERVICEAPI_ID, ServiceAttrib::CONNECTION_PORT, &port, 1, true);
        }
        // The first sync after connecting fetches only the system objects; the objects a user may
        // see are requested after a log-on is authenticated, in processAuthenticatedEvent.
        m_parts.incoming().requestSync(ESyncData_SystemObjects);
        return;
    }
    // A due retry repeats the sync for whatever data m_sync still records as pending.
    case MU_CONN_SYNC_DUE: m_parts.incoming().requestSync(static_cast<ESyncData>(m_sync.pendingRetryData())); return;
    case EMUConnState_Timeout:
        // A time-out is only logged in addition; it is then handled like every other lost or
        // unknown state.
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
                "remote MU " << msg->getMainUnitID() << " timed out");
        onLocalMainUnitLost(msg);
        return;
    default: onLocalMainUnitLost(msg); return;
    }
}

void ServiceSessions::onLocalMainUnitLost(MainUnitMsg*) {
    // A synchronisation whose state is above 1 is stopped and any pending retry is dropped, so no
    // sync is re-requested over the lost link.
    if (m_sync.synchronisation && m_sync.synchronisation->getState() > 1) m_sync.synchronisation->stop();
    m_sync.clearRetry();
    // The state is read before onStateEvent(MainUnitLost) changes it, so only a service still in
    // INITIALISED gets SERVICE_DISCONNECTED.
    if (m_link.serviceState() == EServiceState_INITIALISED)
        m_parts.actions().post(new Evt(Result::SERVICE_DISCONNECTED, 0, 0));
    onStateEvent(EServiceEvent::MainUnitLost);
    MUEntry& local = *m_link.localMainUnit();
    local.setDisconnected();
    if (m_store.history) m_store.history->dropPendingRequests();
    // OnDisconnected is posted only if setDisconnected left the entry unconnected.
    if (!local.m_bConnected) m_parts.actions().post(Evt::createOnDisconnected());

    // Every MainUnit and service known locally or through the connector is gathered, with the
    // local MainUnit first, so one raiseMUAndOrServiceLost call reports them all lost.
    std::vector<Binary16> mainUnits{local.m_MainUnitID}, services;
    ServiceEntryList own;
    local.getServices(own);
    for (ServiceEntry* s : own) services.push_back(s->m_ServiceID);
    // Each list from getServices or getMUs goes back through the matching release call once its
    // IDs are copied.
    local.releaseServices(own);
    MUEntryList remote;
    m_link.connector()->getMUs(remote);
    for (MUEntry* m : remote) {
        mainUnits.push_back(m->m_MainUnitID);
        ServiceEntryList list;
        m->getServices(list);
        for (ServiceEntry* s : list) services.push_back(s->m_ServiceID);
        m->releaseServices(list);
    }
    m_link.connector()->releaseMUs(remote);
    m_link.connector()->raiseMUAndOrServiceLost(mainUnits, services);
    // The time-sync marks of the own entry are cleared along with the link.
    m_link.ownEntry()->m_nTimeSyncStart = 0;
    m_link.ownEntry()->m_nTimeSyncEnd = 0;
    // No answer comes over a lost link.
    logOffSettled(0);
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"), "local MainUnit lost.");
}

// ------------------------------------------------------------------ logOn, logOff

std::int32_t ServiceSessions::logOnWithDigest(const Binary16& systemId, const std::wstring& user,
                                              const Binary16& digest, unsigned int& requestId) {
    // The password string stays empty; logOnWorker puts the digest into m_Passwd in its place.
    return logOnWorker(true, systemId, user, std::wstring(), std::wstring(), false, requestId, &digest);
}

Binary16 ServiceSessions::logOnDigest() const {
    KessTools::MutexLock lock(m_logOnDigestLock);
    // Returns a default Binary16 before any successful HMI send and after forgetLogOnDigest.
    return m_logOnDigest;
}

void ServiceSessions::forgetLogOnDigest() {
    KessTools::MutexLock lock(m_logOnDigestLock);
    m_logOnDigest = Binary16();
    // Clearing the recorded request id as well makes a logOnWorker still inside its send skip
    // storing its digest.
    m_logOnDigestRequest = 0;
}

std::int32_t ServiceSessions::logOnWorker(bool hmi, const Binary16& systemId, const std::wstring& user,
                                          const std::wstring& password, const std::wstring& connection, bool guest,
                                          unsigned int& requestId, const Binary16* digest) {
    // requestId stays 0 on every refusal and on a failed send; it is set only once the request has
    // left.
    requestId = 0;
    const std::string kind = hmi ? "logOn as HMI Service failed, " : "logOn as BG Service failed, ";
    // Every refusal is logged with its code and recorded through setActionError, whose result is
    // returned.
    auto refuse = [this](std::int32_t code, const std::string& text) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), text << "Error code: " << code);
        return m_parts.actions().setActionError(code, 0, 0, 0);
    };
    const EServiceState state = m_link.serviceState();
    const Binary16 configured = m_setup.config.getSystemID();
    // The checks run in a fixed order and the first one that fails decides the code: not
    // initialised, offline, synchronising, log-on active, already logged on, category, SystemID,
    // then MainUnit availability.
    if (state < EServiceState_INITIALISED)
        return refuse(Result::NOT_INITIALISED, "logOn failed, Service Framework is not initialised. ");
    if (m_link.mode.load() == EServiceMode_OFFLINE)
        return refuse(Result::LOGON_OFFLINE, "logOn failed, Service is running in offline mode. ");
    if (state == EServiceState_SYNCHRONISING)
        return refuse(Result::SYNCHRONISING, kind + "currently synchronising with local MainUnit. ");
    if (state == EServiceState_LOGON)
        return refuse(Result::LOGON_ACTIVE, kind + "log on process is currently active. ");
    if (state > EServiceState_LOGON) return refuse(Result::ALREADY_LOGGED_ON, kind + "Service is already logged on. ");
    // A background log-on is refused for an HMI service, and an HMI log-on for a background
    // service.
    if (!hmi && m_setup.category == EServiceCategory_HMI)
        return refuse(Result::WRONG_CATEGORY,
                      kind + "Service represents an HMI, logon without username and password is not possible. ");
    if (hmi && m_setup.category != EServiceCategory_HMI)
        return refuse(Result::WRONG_CATEGORY, kind +
                                                  "Service represents a Background Service, log on with username and "
                                                  "password is not possible. ");
    // The SystemID checks apply only to HMI log-ons when no configuration directory is used; only
    // then does the target system come from the caller.
    if (hmi && !m_parts.lifecycle().useConfigDir()) {
        if (configured.isEmpty() && systemId.isEmpty()) {
            std::ostringstream text;
            text << kind << "configured SystemID and passed SystemID are both equal to " << Binary16()
                 << " (no System specified), log on with username and password is not possible. ";
            return refuse(Result::EMPTY_LOGON_SYSTEMID, text.str());
        }
        // A service that reads its store at start is bound to its configured system. For example,
        // configured empty and passed S are unequal and are refused with OTHER_SYSTEM.
        if (m_setup.readsStoreAtStart && configured != systemId) {
            std::ostringstream text;
            text << kind << "configured SystemID is " << configured << ", log on to the System " << systemId
                 << " is not possible. ";
            return refuse(Result::OTHER_SYSTEM, text.str());
        }
    }
    // Any state still left other than MAINUNITAVAILABLE is reported as an unavailable MainUnit.
    if (state != EServiceState_MAINUNITAVAILABLE) {
        std::ostringstream text;
        text << kind << "local MainUnit for System " << configured << " is not available. ";
        return refuse(Result::LOGON_MU_UNAVAILABLE, text.str());
    }

    // The state moves before the request is built; a failed send is followed by LogOnSendFailed.
    onStateEvent(EServiceEvent::LogOnSent);
    ServiceEntry& own = *m_link.ownEntry();
    // For example, an HMI with no configuration directory, configured SystemID empty and passed
    // SystemID S targets S. A background log-on always targets the configured SystemID.
    const Binary16 target = hmi && !m_parts.lifecycle().useConfigDir() ? systemId : configured;
    own.m_nCategory = static_cast<std::uint32_t>(m_setup.category);
    const std::wstring dataPath =
        m_store.files ? KessTypes::Convert::toWString(m_store.files->getSystemDir()) : std::wstring();
    // A background request carries a single-space user and no password. With a digest the password
    // string is empty, and the digest replaces m_Passwd on the next line.
    LogOnRequest request(hmi ? user : L" ", hmi && !digest ? password : std::wstring(), m_setup.config.m_ServiceID,
                         static_cast<std::uint32_t>(m_setup.category), executablePath(),
                         m_setup.config.getResourcesPath(), dataPath, target);
    if (hmi && digest) request.m_Passwd = *digest;
    request.m_AppDetails = m_parts.lifecycle().configDir();
    request.m_ConnectAsGuest = guest ? 1 : 0;
    request.m_Connection = connection;
    m_link.connector()->getNextReqID(request.m_RequestID);
    // The wait id ties the caller's action to this request id; a failed send releases it below
    // with the error.
    request.m_WaitID = m_parts.actions().attachWaitId(request.m_RequestID);
    if (hmi) {
        KessTools::MutexLock lock(m_logOnDigestLock);
        // The id is recorded before the send, so that a refusal or log-off handled during the
        // send, which clears it, can be seen afterwards.
        m_logOnDigestRequest = request.m_RequestID;
    }
    // The MainUnit checks the administrator's day code with the log-on random number of this
    // service's object as it holds it: it gets the current one first.
    if (hmi && user == SYSADMIN_NAME) m_parts.receivers().publishServiceObj();
    const std::int32_t rc = m_link.authentication ? m_link.authentication->sendLogOnRequest(
                                                        request, own, *m_link.localMainUnit(), *m_link.connector())
                                                  : Result::NOT_INITIALISED;
    // Set even when the send fails. On success it is overwritten with target, which for a
    // background log-on is the same value.
    if (!hmi) m_link.logOnSystemID = configured;
    // The digest of an HMI's log-on is what a restore needs to log the same user on again, unless
    // its refusal (or a log-off) came before the send returned; the request's copy goes now.
    if (hmi) {
        KessTools::MutexLock lock(m_logOnDigestLock);
        // The digest is kept only if the send succeeded and the recorded id survived the send; the
        // id is cleared either way.
        if (rc == 0 && m_logOnDigestRequest == request.m_RequestID) m_logOnDigest = request.m_Passwd;
        m_logOnDigestRequest = 0;
    }
    request.m_Passwd = Binary16();
    if (rc != 0) {
        // On a failed send the state event comes first, then the wait id is released with the
        // error, then the action error is recorded.
        onStateEvent(EServiceEvent::LogOnSendFailed);
        const KessTypes::KVAError error(rc);
        m_parts.actions().releaseWaitId(request.m_WaitID, request.m_RequestID, &error);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    requestId = request.m_RequestID;
    m_link.logOnSystemID = target;
    return 0;
}

std::int32_t ServiceSessions::logOff() {
    auto refuse = [this](std::int32_t code, const char* text) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), text << "Error code: " << code);
        return m_parts.actions().setActionError(code, 0, 0, 0);
    };
    const EServiceState state = m_link.serviceState();
    // logOff accepts any state from CONNECTED up, but only in online mode.
    if (state <= EServiceState_NONE)
        return refuse(Result::NOT_INITIALISED, "logOff failed, Service Framework is not initialised. ");
    if (m_link.mode.load() != EServiceMode_ONLINE)
        return refuse(Result::LOGON_NOT_ONLINE, "logOff failed, online mode is not active. ");
    if (state < EServiceState_CONNECTED)
        return refuse(Result::NOT_LOGGED_ON, "logOff failed, Service is not logged on. ");

    onStateEvent(EServiceEvent::LogOffSent);
    LogOffRequest request;
    m_link.connector()->getNextReqID(request.m_RequestID);
    {
        // Before the send: its answer may be handled before the send returns.
        KessTools::MutexLock lock(m_logOffLock);
        m_logOffRequest = request.m_RequestID;
    }
    const std::int32_t rc = m_link.authentication
                                ? m_link.authentication->sendLogOffRequest(request, *m_link.ownEntry(),
                                                                           *m_link.localMainUnit(), *m_link.connector())
                                : Result::NOT_INITIALISED;
    if (rc != 0) {
        // A failed send settles its own id, so waitForLogOffAnswer does not wait out its limit.
        logOffSettled(request.m_RequestID);
        onStateEvent(EServiceEvent::LogOffSendFailed);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    // Once the log-off is sent, the own session, the kept digest and the log-on SystemID are
    // dropped at once, without waiting for the answer.
    if (m_link.ownSession()) m_link.ownSession()->reset();
    forgetLogOnDigest();
    m_link.logOnSystemID = Binary16();
    return 0;
}

// ------------------------------------------------------------------ answers

std::int32_t ServiceSessions::processLogOnResponse(ResponseMsg* message) {
    if (!message || !m_link.authentication) return Result::NOT_INITIALISED;
    ResponseMsg& msg = *message;
    LogOnResponse response;
    {
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        // Decoding and the object updates happen under the store lock; a negative result returns
        // before any event is posted.
        std::int32_t rc = m_link.authentication->processLogOnResponse(msg, response, *m_link.ownEntry());
        if (rc < 0) return rc;
        // A refusal still returns 0 because the answer was handled. Only a negative error code
        // reaches the application as an error event; any nonzero code changes the state.
        if (response.m_ErrorCode != 0) {
            forgetLogOnDigest();  // a refused password is of no further use
            onStateEvent(EServiceEvent::LogOnRefused);
            if (response.m_ErrorCode < 0 && m_events.handler)
                m_events.handler->post(new Evt(response.m_ErrorCode, msg.getReqID(), msg.getWaitID()));
            return 0;
        }
        if (!m_setup.readsStoreAtStart) {
            // A service that did not read its store at start opens the store of the system that
            // logOnWorker recorded in logOnSystemID.
            rc = m_parts.lifecycle().openSystemStore(m_link.logOnSystemID);
            if (rc < 0) return rc;
        }
        // The one publication of the own object for this log-on: it carries the new log-on random
        // number already.
        rc = onStateEvent(EServiceEvent::LogOnAccepted);
        if (rc >= 0) rc = m_parts.receivers().publishServiceObj();
        if (rc < 0) return rc;
    }
    // Posted after the store lock is released; processAuthenticatedEvent acts on it when the event
    // is handled.
    postUserAnswer(OnAuthenticated, msg,
                   UserAnswer{UserAnswer::LogOn, response.m_UserID, 0, response.m_ConnectedAsGuest != 0});
    return 0;
}

void ServiceSessions::postUserAnswer(EEvtType type, const ResponseMsg& msg, const UserAnswer& answer) {
    auto* evt = new Evt(type);
    // The request and wait ids let the application match the answer with its logOn call; the event
    // owns its own copy of the answer.
    evt->m_unReferenceID = msg.getReqID();
    evt->m_unWaitID = msg.getWaitID();
    evt->m_pUserAnswer = std::make_unique<UserAnswer>(answer);
    m_parts.actions().post(evt);
}

std::int32_t ServiceSessions::processLogOffResponse(ResponseMsg* message, bool report) {
    if (!message || !m_link.authentication) return Result::NOT_INITIALISED;
    ResponseMsg& msg = *message;
    const std::uint32_t requestId = msg.getReqID();
    // The work sits in a lambda so that every exit from it, error or not, is followed by
    // logOffSettled.
    const auto handle = [&]() -> std::int32_t {
        LogOffResponse response;
        {
            KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
            std::int32_t rc = m_link.authentication->processLogOffResponse(msg, response, *m_link.ownEntry());
            if (rc < 0) return rc;
            // An ending framework closes the link right after this answer: a publication behind it
            // could reach the MainUnit after it has seen the link close.
            if (!m_bEnding) rc = m_parts.receivers().publishServiceObj();
            if (rc < 0) return rc;
        }
        // Without an event handler the answer is consumed silently. With one, the error event is
        // posted only when report is set and the code is nonzero, but OnDisconnected is always
        // posted.
        if (!m_events.handler) return 0;
        if (report && response.m_ErrorCode != 0)
            m_events.handler->post(new Evt(response.m_ErrorCode, msg.getReqID(), msg.getWaitID()));
        m_events.handler->post(Evt::createOnDisconnected());
        return 0;
    };
    const std::int32_t rc = handle();
    logOffSettled(requestId);
    return rc;
}

void ServiceSessions::onLogOffRequestTimeout(RequestMsg* message) {
    if (message) logOffSettled(message->getReqID());
}

void ServiceSessions::logOffSettled(std::uint32_t requestId) {
    {
        KessTools::MutexLock lock(m_logOffLock);
        // A requestId of 0 settles any outstanding log-off, while a different nonzero id is
        // ignored. For example, with 7 outstanding, an answer for 6 changes nothing, and an answer
        // for 7 or a 0 clears it and wakes the waiters.
        if (m_logOffRequest == 0 || (requestId != 0 && requestId != m_logOffRequest)) return;
        m_logOffRequest = 0;
    }
    // Waiters are notified after the lock is released, so they can take it at once.
    m_logOffAnswered.notify_all();
}

void ServiceSessions::waitForLogOffAnswer(std::uint32_t limitMs) {
    // The deadline is computed once, so wake-ups that find the request still open do not extend
    // the total wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    KessTools::MutexLock lock(m_logOffLock);
    while (m_logOffRequest != 0)
        if (lock.waitUntil(m_logOffAnswered, until) == std::cv_status::timeout) break;
    // After a time-out the request is given up; a later answer to it finds 0 and settles nothing.
    m_logOffRequest = 0;
}

void ServiceSessions::onLogOnRequestTimeout(RequestMsg* message) {
    // Time-outs of other request types are ignored here.
    if (!message || message->getDataType() != ECustomMsgDataType_LogOnRequest) return;
    // The time-out itself reaches the application as OnError through the common time-out handling.
    onStateEvent(EServiceEvent::LogOnTimedOut);
}

std::int32_t ServiceSessions::startOwnSession(const Binary16& userId, bool guest, const char* step) {
    Session* own = m_link.ownSession();
    if (!own) return Result::NOT_INITIALISED;
    std::int32_t rc = 0;
    // For an HMI the failed start is logged with step and returned. A background service starts
    // with its own ServiceID and returns 0.
    if (m_setup.category == EServiceCategory_HMI) {
        rc = own->startForHMI(userId);
        if (rc != 0)
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    step << " session for HMI failed, user ObjectID=" << userId << ", Error code: " << rc);
    } else {
        own->startForBackgroundService(m_setup.config.m_ServiceID);
    }
    // Guest membership and prepare run even after a failed HMI start.
    if (guest) own->setMember(false);
    own->prepare(own->getUserHandle());
    return rc;
}

std::int32_t ServiceSessions::processAuthenticatedEvent(Evt* event) {
    if (!event || !event->m_pUserAnswer || !m_link.authentication) return Result::NOT_INITIALISED;
    const UserAnswer& answer = *event->m_pUserAnswer;
    ObjHandle* user = nullptr;
    std::int32_t rc = 0;
    // A session answer starts a session with its session id before the state moves; a log-on
    // answer starts the own session.
    if (answer.kind == UserAnswer::Session) {
        rc = startSession(answer.userId, answer.sessionId, false);
        if (rc >= 0) rc = m_link.authentication->getUserObj(answer.userId, user);
        if (rc >= 0) rc = onStateEvent(EServiceEvent::SessionAnswered);
    } else {
        rc = startOwnSession(answer.userId, answer.guest, "start");
        // A background log-on fetches no user object, so its callout gets a null handle.
        if (rc >= 0 && m_setup.category == EServiceCategory_HMI)
            rc = m_link.authentication->getUserObj(answer.userId, user);
    }
    if (rc >= 0) m_parts.callouts().callOnHandle(GCB_Authenticated, user);
    // The user handle is freed whenever getUserObj returned one, whether or not the callout ran.
    if (user) freeObjHandle(m_store.objects, user);
    // A log-on goes on with the objects the user may see.
    if (rc >= 0 && answer.kind == UserAnswer::LogOn) {
        rc = m_parts.incoming().requestSync(ESyncData_Objects);
        if (rc < 0) m_parts.callouts().callOnError(rc);
    }
    return rc;
}

}  // namespace KessVaro
