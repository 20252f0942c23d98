// User sessions a background service opens for others, switches of user and password changes.

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/SessionPayloads.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/SysAdmin.h"
#include "service/ServiceFramework.h"
#include "service/ServiceInternals.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTypes::Binary16;

// ---- the interface's operations, forwarded

std::int32_t ServiceFramework::openSession(const std::wstring& user, const std::wstring& password, Session*& session,
                                           std::uint32_t& sessionId) {
    // Each of these four operations hands its arguments on unchanged to the sessions part, which
    // makes the checks and records any refusal as the action error.
    return sessions().openSession(user, password, session, sessionId);
}

std::int32_t ServiceFramework::closeSession(Session*& session) { return sessions().closeSession(session); }

std::int32_t ServiceFramework::changePassword(const std::wstring& user, const std::wstring& oldPassword,
                                              const std::wstring& newPassword, Session*& session) {
    return sessions().changePassword(user, oldPassword, newPassword, session);
}

std::int32_t ServiceFramework::switchUser(const std::wstring& user, const std::wstring& password,
                                          unsigned int& requestId, Session*& session) {
    return sessions().switchUser(user, password, requestId, session);
}

// ---- the sessions

Session* ServiceSessions::findSession(std::uint32_t sessionId) {
    // The returned pointer stays owned by the map: it is valid only until freeSession or
    // releaseSessions deletes it.
    KessTools::MutexLock lock(m_sessionsLock);
    auto it = m_sessions.find(sessionId);
    return it == m_sessions.end() ? nullptr : it->second;
}

void ServiceSessions::releaseSessions() {
    KessTools::MutexLock lock(m_sessionsLock);
    // The map holds owned raw pointers, so each session is deleted before the map is cleared; any
    // Session* a caller still holds dangles afterwards.
    for (auto& [id, session] : m_sessions) delete session;
    m_sessions.clear();
}

void ServiceSessions::freeSession(Session*& session) {
    KessTools::MutexLock lock(m_sessionsLock);
    // The map is keyed by request ID, so the session is found by comparing pointers; a pointer not
    // in the map leaves the caller's handle untouched and nothing is freed.
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->second != session) continue;
        delete it->second;
        m_sessions.erase(it);
        // Nulling the caller's handle through the reference keeps it from being used or freed a
        // second time.
        session = nullptr;
        return;
    }
}

std::int32_t ServiceSessions::openSession(const std::wstring& user, const std::wstring& password, Session*& session,
                                          std::uint32_t& sessionId) {
    // Zeroed first so that every refusal below leaves 0 as the ID.
    sessionId = 0;
    // Logs the text with the code, then records the code as the action error against the given
    // handle (the reserved session, or null).
    auto refuse = [this](std::int32_t code, const char* text, Session* handle) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), text << "Error code: " << code);
        return m_parts.actions().setActionError(code, reinterpret_cast<ServiceHandle>(handle), 0, 0);
    };
    // A non-null handle may still refer to an open session, so it is refused rather than
    // overwritten.
    if (session)
        return refuse(Result::SESSION_HANDLE_RESERVED, "openSession failed, session handle is already reserved. ",
                      session);
    // The state is read once so both state checks see the same value; the order of checks decides
    // the code, e.g. an initialised but offline service gets SESSION_NOT_ONLINE, not
    // NOT_AUTHENTICATED.
    const EServiceState state = m_link.serviceState();
    if (state < EServiceState_INITIALISED)
        return refuse(Result::NOT_INITIALISED, "openSession failed, Service Framework is not initialised. ", nullptr);
    if (m_link.mode.load() != EServiceMode_ONLINE)
        return refuse(Result::SESSION_NOT_ONLINE, "openSession failed, online mode is not active. ", nullptr);
    if (state < EServiceState_CONNECTED)
        return refuse(Result::NOT_AUTHENTICATED, "openSession failed, Service is not logged on. ", nullptr);
    if (m_setup.category == EServiceCategory_HMI)
        return refuse(Result::HMI_SESSION, "openSession failed, only background services can open sessions. ", nullptr);
    // A missing session factory or authentication is reported as NOT_INITIALISED without a log
    // line.
    if (!m_setup.features.makeSession || !m_link.authentication)
        return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);

    SessionRequest request(user, password, static_cast<std::uint32_t>(m_setup.category));
    // The connector's next request ID becomes the session's key in m_sessions and the sessionId
    // handed back; the wait ID attached to it is released again if the send fails.
    m_link.connector()->getNextReqID(request.m_RequestID);
    request.m_WaitID = m_parts.actions().attachWaitId(request.m_RequestID);
    std::unique_ptr<Session> created = m_setup.features.makeSession();
    created->init(&m_store.objects, &m_store.selectConf);
    // The handle is set before the send; on a failed send freeSession deletes the session and
    // nulls the handle again.
    session = created.get();
    {
        KessTools::MutexLock lock(m_sessionsLock);
        // release() hands ownership to the map, which deletes the session in freeSession or
        // releaseSessions.
        m_sessions[request.m_RequestID] = created.release();
    }
    // The MainUnit checks the administrator's day code with this service's log-on random number.
    if (user == SYSADMIN_NAME) m_parts.receivers().publishServiceObj();
    const std::int32_t rc = m_link.authentication->sendSessionRequest(request, *m_link.ownEntry(),
                                                                      *m_link.localMainUnit(), *m_link.connector());
    if (rc != 0) {
        freeSession(session);
        const KessTypes::KVAError error(rc);
        // The wait ID is released with the error, so nothing keeps waiting for an answer that will
        // not come.
        m_parts.actions().releaseWaitId(request.m_WaitID, request.m_RequestID, &error);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    // The answer carries this request ID back, and startSession finds the session under it.
    sessionId = request.m_RequestID;
    return 0;
}

std::int32_t ServiceSessions::closeSession(Session*& session) {
    if (!session) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "closeSession failed, session handle is 0. Error code: " << Result::NO_SESSION);
        return m_parts.actions().setActionError(Result::NO_SESSION, 0, 0, 0);
    }
    // A handle that is not in the map is left as it is, and still 0 is returned.
    freeSession(session);
    return 0;
}

std::int32_t ServiceSessions::changePassword(const std::wstring& user, const std::wstring& oldPassword,
                                             const std::wstring& newPassword, Session*& session) {
    if (m_link.serviceState() < EServiceState_CONNECTED) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "changePassword failed, Service Framework is not connected to a local MainUnit. Error code: "
                    << Result::NOT_CONNECTED);
        return m_parts.actions().setActionError(Result::NOT_CONNECTED, 0, 0, 0);
    }
    if (!m_link.authentication) return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    ObjHandle* userObj = nullptr;
    std::int32_t rc = m_link.authentication->findUser(user, userObj);
    // Write access is checked against the caller's session, or the service's own session when none
    // is given; with neither, the change is refused with NO_WRITE_ACCESS.
    Session* checking = session ? session : m_link.ownSession();
    if (rc >= 0) {
        std::uint8_t group = 0;
        // The group of the digest property is what writeAccess checks; any non-zero answer from
        // writeAccess counts as a refusal.
        rc = ObjManager::getGroupPropID(userObj, UserAttrib::PASSWORD_DIGEST, group);
        if (rc >= 0 && (!checking || checking->writeAccess(userObj, group) != 0)) rc = Result::NO_WRITE_ACCESS;
    }
    if (rc >= 0) {
        // No service holds a user's digest: the MainUnit checks the old password, which travels
        // behind the new one, and keeps the new one alone. A wrong old password comes back as the
        // write's refusal (Result::WRONG_PASSWORD).
        const Binary16 digests[2] = {buildPasswordDigest(newPassword), buildPasswordDigest(oldPassword)};
        unsigned int requestId = 0;
        const ServiceHandle handle = reinterpret_cast<ServiceHandle>(userObj);
        // Both digests go out in one write of two values; the request ID it yields is not handed
        // to the caller.
        rc = m_parts.writer().typedWrite<Binary16>(handle, UserAttrib::PASSWORD_DIGEST, digests, 2, requestId, false,
                                                   session, true);
    }
    // The user handle is freed on every path where findUser produced one, refusals included.
    if (userObj) freeObjHandle(m_store.objects, userObj);
    // Any non-zero result, positive warnings too, is recorded as the action error and returned.
    return rc != 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : 0;
}

std::int32_t ServiceSessions::switchUser(const std::wstring& user, const std::wstring& password,
                                         unsigned int& requestId, Session*& session) {
    requestId = 0;
    if (m_link.serviceState() < EServiceState_CONNECTED) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "switchUser failed, Service Framework is not connected to a local MainUnit. Error code: "
                    << Result::NOT_CONNECTED);
        return m_parts.actions().setActionError(Result::NOT_CONNECTED, 0, 0, 0);
    }
    // A background service may switch only the user of a session it opened, never its own; an HMI
    // with no session switches its own user.
    if (!session && m_setup.category == EServiceCategory_BACKGROUND)
        return m_parts.actions().setActionError(Result::OWN_BACKGROUND_SWITCH, 0, 0, 0);
    if (!m_link.authentication) return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    SwitchUserRequest request(user, password);
    // The session's key is found by its pointer; a pointer not in the map leaves m_SessionID as
    // SwitchUserRequest set it.
    if (session) {
        KessTools::MutexLock lock(m_sessionsLock);
        for (const auto& [id, opened] : m_sessions)
            if (opened == session) request.m_SessionID = id;
    }
    std::uint32_t id = 0;
    m_link.connector()->getNextReqID(id);
    const std::uint32_t waitId = m_parts.actions().attachWaitId(id);
    // A copy of the store's request message, given the fresh request and wait IDs below.
    RequestMsg msg = m_store.requestCopy();
    msg.setReqID(id);
    msg.setWaitID(waitId);
    // As in openSession, the own object is published first for the administrator's day code check.
    if (user == SYSADMIN_NAME) m_parts.receivers().publishServiceObj();
    const std::int32_t rc = m_link.authentication->sendSwitchUserRequest(request, msg, *m_link.ownEntry(),
                                                                         *m_link.localMainUnit(), *m_link.connector());
    if (rc != 0) {
        const KessTypes::KVAError error(rc);
        m_parts.actions().releaseWaitId(waitId, id, &error);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    requestId = id;
    return 0;
}

// ------------------------------------------------------------------ answers

std::int32_t ServiceSessions::processSessionResponse(ResponseMsg* message) {
    if (!message || !m_link.authentication) return Result::NOT_INITIALISED;
    ResponseMsg& msg = *message;
    SessionResponse response;
    const std::int32_t rc = m_link.authentication->receiveSessionResponse(msg, response);
    // Only negative results count as a failure to read the answer.
    if (rc < 0) return rc;
    // A refusal still makes the state-machine step, which renews the log-on random number; only
    // negative codes reach the application, as an event with the request and wait IDs, and a
    // positive code is dropped.
    if (response.m_ErrorCode != 0) {
        onStateEvent(EServiceEvent::SessionAnswered);
        if (response.m_ErrorCode < 0 && m_events.handler)
            m_events.handler->post(new Evt(response.m_ErrorCode, response.m_RequestID, response.m_WaitID));
        return 0;
    }
    // An accepted session is posted with a copy of the answer, so it is started on the delivering
    // thread and not here.
    postUserAnswer(OnAuthenticated, msg,
                   UserAnswer{UserAnswer::Session, response.m_UserID, response.m_RequestID, false});
    return 0;
}

std::int32_t ServiceSessions::processSwitchUserResponse(ResponseMsg* message) {
    if (!message || !m_link.authentication) return Result::NOT_INITIALISED;
    ResponseMsg& msg = *message;
    SwitchUserResponse response;
    {
        // The store's lock is held only while the answer is processed against the own entry, and
        // is released before any event is posted.
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        const std::int32_t rc = m_link.authentication->processSwitchUserResponse(msg, response, *m_link.ownEntry());
        if (rc < 0) return rc;
    }
    if (response.m_ErrorCode != 0) {
        onStateEvent(EServiceEvent::UserSwitchAnswered);
        if (response.m_ErrorCode < 0 && m_events.handler)
            m_events.handler->post(new Evt(response.m_ErrorCode, msg.getReqID(), msg.getWaitID()));
        return 0;
    }
    postUserAnswer(OnUserSwitched, msg,
                   UserAnswer{UserAnswer::UserSwitch, response.m_NewUserID, response.m_SessionID, false});
    return 0;
}

std::int32_t ServiceSessions::startSession(const Binary16& userId, std::uint32_t sessionId, bool restart) {
    // The lock is held across start and prepare so that the session cannot be freed in between.
    KessTools::MutexLock lock(m_sessionsLock);
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end()) return Result::UNKNOWN_SESSION;
    Session& session = *it->second;
    if (restart) session.reset();
    const std::int32_t rc = session.startForHMI(userId);
    // Only a session that started is prepared with its user handle; prepare's result is what the
    // caller gets.
    if (rc == 0) return session.prepare(session.getUserHandle());
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            (restart ? "restart" : "start") << " session with ID " << sessionId << " failed, user ObjectID="
                                            << userId << ", Error code: " << rc);
    return rc;
}

std::int32_t ServiceSessions::restartSession(std::uint32_t sessionId, const Binary16& userId) {
    // A non-zero ID names a session opened for others, which is reset and started for the new
    // user.
    if (sessionId != 0) return startSession(userId, sessionId, true);
    if (!m_link.ownSession()) return Result::NOT_INITIALISED;
    m_link.ownSession()->reset();
    forgetLogOnDigest();  // it was the previous user's
    // guest false: the own session after a switch never starts as a guest.
    return startOwnSession(userId, false, "restart");
}

void ServiceSessions::processUserSwitchedEvent(Evt* event) {
    if (!event || !event->m_pUserAnswer || !m_link.authentication) return;
    const UserAnswer& answer = *event->m_pUserAnswer;
    ObjHandle* user = nullptr;
    // The chain stops at the first negative result; the callout runs only when every step
    // succeeded, and the user handle is freed either way.
    std::int32_t rc = restartSession(answer.sessionId, answer.userId);
    if (rc >= 0) rc = onStateEvent(EServiceEvent::UserSwitchAnswered);
    if (rc >= 0) rc = m_parts.receivers().publishServiceObj();
    if (rc >= 0) rc = m_link.authentication->getUserObj(answer.userId, user);
    if (rc >= 0) m_parts.callouts().callOnHandle(GCB_UserSwitched, user);
    if (user) freeObjHandle(m_store.objects, user);
}

}  // namespace KessVaro
