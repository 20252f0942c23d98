// The MainUnit side of the log-on handling: the services' log-on, log-off, session and switch-user
// requests; the sessions they leave are kept by AccessRights.

#include <optional>

#include "KessTools/CriticalSection.h"
#include "KessTools/Logger.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "ddi/AnswerRoute.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/LogOnPayloads.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/ObjPayloads.h"
#include "ddi/messages/SessionPayloads.h"
#include "node/AppRegistry.h"
#include "mainunit/MUFrame.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "sync/Authentication.h"
#include "sync/Session.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// A background service's shortcut needs the registered entry to be one as well, where the MainUnit
// has its Service object already.
bool registeredAsBackground(ObjManager* store, ServiceEntry& service) {
    // With no store or no object handle for the entry there is nothing to compare against, so the
    // category the request claims is accepted as it stands. Otherwise a failed attribute read
    // counts as not background, and so does any stored category other than background.
    if (!store || !service.m_pObjHandle) return true;
    std::uint8_t category = 0;
    return store->getAttrib<DT::Byte>(service.m_pObjHandle, ServiceAttrib::SERVICE_CATEGORY, &category, 0) >= 0 &&
           category == EServiceCategory_BACKGROUND;
}

}  // namespace

// ------------------------------------------------------------------ answers

std::int32_t Authentication::sendAnswer(RequestMsg& request, const CustomMsgDataClass& payload, DDI& transport,
                                        std::int32_t failure, KessTools::Socket* socket) {
    // The response copies the request's system ID and is routed back by routeAnswer. The payload
    // is written through the concrete type its getCustomMsgDataType names, and any type other than
    // the first three is written as a SwitchUserResponse, so callers pass one of the four response
    // types only.
    ResponseMsg answer;
    answer.setSystemID(request.getSystemID());
    routeAnswer(answer, request);
    bool written = false;
    switch (payload.getCustomMsgDataType()) {
    case ECustomMsgDataType_LogOnResponse: written = static_cast<const LogOnResponse&>(payload).write(answer); break;
    case ECustomMsgDataType_LogOffResponse: written = static_cast<const LogOffResponse&>(payload).write(answer); break;
    case ECustomMsgDataType_SessionResponse: written = static_cast<const SessionResponse&>(payload).write(answer); break;
    default: written = static_cast<const SwitchUserResponse&>(payload).write(answer); break;
    }
    // A socket passed in by the caller wins; without one the answer goes back over the connection
    // the request came in on.
    if (!socket) socket = request.getSocket();
    // The caller's own failure code is returned, not a transport code, when writing the payload
    // fails, no socket is known or the send does not return 0. Each request kind can then report
    // which of its answers was lost.
    if (!written || !socket) return failure;
    return transport.send(&answer, *socket, request.getSystemID()) == 0 ? 0 : failure;
}

// ------------------------------------------------------------------ log-on

std::int32_t Authentication::processLogOnRequest(RequestMsg& request, DDI& transport) {
    // The log-on runs in three stages: find the requester's service entry, decide the log-on, then
    // answer. rc stays 0 only while every step so far passed; the first nonzero code skips the
    // remaining steps and becomes the result the answer carries.
    LogOnRequest logOn;
    std::int32_t rc = 0;
    ServiceEntry* service = nullptr;
    MUEntry* holder = nullptr;
    MUEntry* forwarder = nullptr;
    if (!logOn.read(request)) {
        rc = Result::LOGON_UNREADABLE;
    } else if (request.getSenderType() == EDDIEndpointType_Service) {
        // A local service must be registered with this MainUnit's own entry. The entry getService
        // returns holds a reference, which is given back through the same holder after the answer.
        holder = m_pFrame->getOwnMUEntry();
        service = holder ? holder->getService(request.getRequesterID()) : nullptr;
        if (!service) rc = holder ? Result::LOGON_UNKNOWN_SERVICE : Result::NO_MU_ENTRY;
    } else if (request.getSenderType() == EDDIEndpointType_MainUnit) {
        // Forwarded log-ons are taken only from a connected MainUnit of the own system.
        // The MainUnit link carries frames of the own system only; an entry that knows its system must
        // name it as well.
        const Binary16 ownSystem = m_pFrame->getConf().getSystemID();
        forwarder = transport.getMU(request.getSenderID());
        if (forwarder && (!forwarder->m_bConnected || request.getSystemID() != ownSystem ||
                          (!forwarder->m_SystemID.isEmpty() && forwarder->m_SystemID != ownSystem)))
            transport.releaseMU(forwarder);
        service = forwarder ? forwarder->getService(request.getRequesterID()) : nullptr;
        holder = forwarder;
        if (!service) rc = forwarder ? Result::LOGON_UNKNOWN_SERVICE : Result::NO_MU_ENTRY;
    } else {
        // Any other sender type has no service entry that could log on, so it gets the
        // unknown-service answer with no service attached, and no entry or rights change.
        rc = Result::LOGON_UNKNOWN_SERVICE;
    }

    // A second log-on of an authenticated service is refused without looking at its password;
    // answerLogOn then leaves the existing authentication and rights untouched.
    if (rc == 0 && service->m_bAuthenticated) {
        rc = Result::ALREADY_LOGGED_ON;
    } else if (rc == 0 && forwarder) {
        // A log-on forwarded by another MainUnit skips the own guest rules and the application
        // registration, and its user objects travel back through the forwarding MainUnit.
        rc = logOnForwarded(logOn, *service, *forwarder, transport);
    } else if (rc == 0) {
        const ExtCommunicationConf& ext = m_pFrame->getConf().ExternalCommunication;
        const bool guest = logOn.m_ConnectAsGuest != 0;
        // With external communication enabled, ConnectAsGuest decides which kind of log-on may
        // pass: set means guests only, clear means no guests. For example Enabled and
        // ConnectAsGuest set with a non-guest request gives GUESTS_ONLY. With external
        // communication disabled both kinds go on to their checks.
        if (ext.Enabled && ext.ConnectAsGuest && !guest) {
            rc = Result::GUESTS_ONLY;
        } else if (ext.Enabled && !ext.ConnectAsGuest && guest) {
            rc = Result::NO_GUESTS;
        } else if (guest) {
            rc = logOnGuest(logOn, request, *service, transport);
        } else {
            rc = logOnLocalService(logOn, *service, transport);
        }
    }

    // A result of FORWARDED sends no answer from here and counts as sent; every other result,
    // success or refusal, is answered with rc through answerLogOn.
    const std::int32_t sent = rc == FORWARDED ? 0 : answerLogOn(request, logOn, rc, service, transport, nullptr);
    // The service and MainUnit references are given back only after the answer, since answerLogOn
    // still reads and writes the service entry.
    if (service && holder) holder->releaseService(service);
    if (forwarder) transport.releaseMU(forwarder);
    return sent;
}

// Applies the outcome to the service entry and the rights first, then sends the answer. If the
// answer cannot be sent, the authentication flag is set back to what it was and rights just
// remembered are forgotten again, so a service is not left logged on without having been told.
std::int32_t Authentication::answerLogOn(RequestMsg& request, LogOnRequest& logOn, std::int32_t rc,
                                         ServiceEntry* service, DDI& transport, KessTools::Socket* socket) {
    // Only an accepted log-on authenticates; a second one refused as such leaves the first in place.
    const bool changes = service && rc != Result::ALREADY_LOGGED_ON;
    // Kept so a failed send can restore the flag exactly as it was before this answer.
    const bool wasAuthenticated = service && service->m_bAuthenticated;
    const bool background = logOn.m_ServiceCat == EServiceCategory_BACKGROUND;
    if (changes) {
        // A refusal clears the flag and forgets any rights kept for the service; only rc 0 sets
        // it.
        service->m_bAuthenticated = rc == 0;
        if (rc == 0) {
            // Clearing m_nLoggedOff undoes the mark processLogOffRequest sets to 1.
            service->m_nLoggedOff = 0;
            // The background flag stored with the rights is the category the request named, not
            // the result of registeredAsBackground.
            m_pRights->remember(service->m_ServiceID, logOn.m_UserID, background);
        } else {
            m_pRights->forget(service->m_ServiceID);
        }
    }
    const std::int32_t sent = sendAnswer(request, LogOnResponse(logOn, rc), transport, Result::LOGON_ANSWER_SEND, socket);
    if (sent != 0 && changes) {
        service->m_bAuthenticated = wasAuthenticated;
        if (rc == 0) m_pRights->forget(service->m_ServiceID);
    }
    return sent;
}

// Checks the password, then sends user objects to an HMI service, then registers the application
// named by the request. The paths and details are stored in the entry only when all of these
// passed, so a failed log-on leaves the entry's earlier values in place.
std::int32_t Authentication::logOnLocalService(LogOnRequest& request, ServiceEntry& service, DDI& transport) {
    // The allowBackground argument of checkPassword is true only when both the request and the
    // stored Service object say background; a request claiming background for a service stored
    // with another category passes false.
    const bool background = request.m_ServiceCat == EServiceCategory_BACKGROUND &&
                            registeredAsBackground(store(), service);
    std::int32_t rc = checkPassword("log-on", request.m_Username, request.m_Passwd, background, service.m_ServiceID,
                                    request.m_UserID);
    if (rc != 0) return rc;
    // Only HMI services receive user objects at log-on; other categories go straight on.
    if (request.m_ServiceCat == EServiceCategory_HMI) {
        rc = sendUserObjects(request.m_UserID, transport, service, true, nullptr);
        if (rc != 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("Authentication"),
                    "send user object " << request.m_UserID << " failed. Error code=" << rc);
            return rc;
        }
    }
    // An empty detail string registers no application and cannot fail the log-on here.
    if (!request.m_AppDetails.empty()) {
        rc = registerApplication(request.m_AppDetails, transport, service);
        if (rc != 0) return rc;
    }
    service.m_ProcessPath = request.m_ProcessPath;
    service.m_ResourcesPath = request.m_ResourcesPath;
    service.m_DataPath = request.m_DataPath;
    service.m_AppDetails = request.m_AppDetails;
    return 0;
}


// Follows the local path with three differences: the background flag is taken from the request
// without consulting the store, user objects are routed through the forwarding MainUnit, and no
// application is registered.
std::int32_t Authentication::logOnForwarded(LogOnRequest& request, ServiceEntry& service, MUEntry& forwarder,
                                            DDI& transport) {
    std::int32_t rc = checkPassword("log-on", request.m_Username, request.m_Passwd,
                                    request.m_ServiceCat == EServiceCategory_BACKGROUND, service.m_ServiceID,
                                    request.m_UserID);
    if (rc != 0) return rc;
    if (request.m_ServiceCat == EServiceCategory_HMI) {
        rc = sendUserObjects(request.m_UserID, transport, service, true, &forwarder);
        if (rc != 0) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("Authentication"),
                    "send user object " << request.m_UserID << " failed. Error code=" << rc);
            return rc;
        }
    }
    service.m_ProcessPath = request.m_ProcessPath;
    service.m_ResourcesPath = request.m_ResourcesPath;
    service.m_DataPath = request.m_DataPath;
    service.m_AppDetails = request.m_AppDetails;
    return 0;
}

// ------------------------------------------------------------------ user objects to the service

std::int32_t Authentication::publishTo(ObjHandle*& handle, PublishMsg& msg, std::uint32_t classifier,
                                       DDI& transport, ServiceEntry& service, MUEntry* forwarder) {
    // Writes one object as a publish message and sends it, straight to the service's socket or
    // through the forwarder. Through a forwarder the message is sent once as it is and, if that
    // succeeded, once more with the service added as consumer.
    ObjManager* s = store();
    s->getLock().assertHeld();  // every caller holds it around all it publishes to the service
    ObjProps props;
    std::int32_t rc = s->getObjProperties(handle, props);
    if (rc < 0) return rc;
    ObjectPublish payload(EObjAccessSpecifier_Public, static_cast<EObjClassifier>(classifier), EObjPublication_Normal);
    rc = ObjMsgReaderWriter::writeObjPublish(payload, s, handle, props, msg, nullptr, false);
    if (rc < 0) return rc;
    if (!forwarder) return transport.send(&msg, service.m_Socket);
    rc = transport.send(&msg, forwarder->m_Socket);
    if (rc == 0) {
        // A negative result of insertConsumers is reported as LOGON_TOO_LONG and the second send
        // is skipped.
        rc = msg.insertConsumers({service.m_ServiceID}, EDDIEndpointType_Service) < 0
                 ? static_cast<std::int32_t>(Result::LOGON_TOO_LONG)
                 : transport.send(&msg, forwarder->m_Socket);
        // Consumers are cleared after either outcome, because the caller reuses the same message
        // for its next object.
        msg.clearConsumers();
    }
    return rc;
}

// Publishes the user's right-filter objects and then user objects to the service: at log-on the
// list getUserObjs returns, otherwise only the user's own object. One message is built and reused
// for every object; its receiver is the forwarding MainUnit when one is given, else the service.
// Everything after the lock below runs under the store's lock, which publishTo asserts.
std::int32_t Authentication::sendUserObjects(const Binary16& userId, DDI& transport, ServiceEntry& service,
                                             bool logOn, MUEntry* forwarder) {
    ObjManager*& s = *m_ppStore;
    PublishMsg msg;
    const Binary16 ownId = m_pFrame->getConf().MainUnitID;
    msg.setSystemID(m_pFrame->getConf().getSystemID());
    msg.setSender(EDDIEndpointType_MainUnit, ownId);
    msg.setPublisher(EDDIEndpointType_MainUnit, ownId);
    if (forwarder)
        msg.setReceiver(EDDIEndpointType_MainUnit, forwarder->m_MainUnitID);
    else
        msg.setReceiver(EDDIEndpointType_Service, service.m_ServiceID);

    Lock lock(s->getLock());
    ObjHandle* user = nullptr;
    // An unknown user ends the call here with the store's code, before anything is sent.
    std::int32_t rc = s->getObj(user, USER_TYPE, userId);
    if (rc < 0) return rc;
    KessTypes::KVAArray filters;
    rc = s->getAttrib(user, UserAttrib::RIGHT_FILTER_IDS, filters, 0);
    // A filter list of any other element type is refused as WRONG_DATATYPE; an empty list passes
    // whatever its type.
    if (rc >= 0 && filters.getCount() > 0 && filters.getDataType() != DT::ID::code) rc = Result::WRONG_DATATYPE;
    std::int32_t published = 0;
    // Filters are walked from the last to the first, and a failed read of the list skips the loop
    // altogether.
    for (int i = static_cast<int>(filters.getCount()) - 1; rc >= 0 && i >= 0; --i) {
        Binary16 id;
        filters.get(static_cast<std::uint16_t>(i), id);
        ObjHandle* filter = nullptr;
        std::uint16_t classification = 0;
        // A listed filter that is missing is left out wherever it stands.
        if (s->getObj(filter, id) >= 0 && s->getObjPropClass(filter, classification) >= 0 &&
            Select::isFilterClassification(classification))
            published = publishTo(filter, msg, EObjClassifier_User, transport, service, forwarder);
        // The handle is freed whether or not it was published, since getObj may have filled it
        // even when a later check failed.
        if (filter) freeObjHandleUnsave(s, filter);
    }
    // A failed publish of a filter becomes the result and also skips the user objects below.
    if (rc >= 0 && published < 0) {
        rc = published;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("Authentication"),
                "sending UserRightFilter-objects to service failed. Error code=" << rc);
    }
    if (rc >= 0 && logOn) {
        std::vector<ObjHandle*> users;
        // At log-on the user objects from getUserObjs are published instead of the single user.
        // Publishing stops at the first failure, but every handle in the list is freed.
        rc = getUserObjs(users, 1, 4);
        for (ObjHandle*& h : users)
            if (rc >= 0) rc = publishTo(h, msg, EObjClassifier_User, transport, service, forwarder);
        freeObjHandlesUnsave(s, users);
    } else if (rc >= 0) {
        rc = publishTo(user, msg, EObjClassifier_User, transport, service, forwarder);
    }
    // The user's handle is freed on every path once getObj found it.
    freeObjHandleUnsave(s, user);
    // Positive store codes are folded to 0, so callers see only 0 or a negative code.
    return rc < 0 ? rc : 0;
}

std::int32_t Authentication::registerApplication(const std::wstring& appDetails, DDI& transport,
                                                 ServiceEntry& service) {
    // Finds the application type named by the details, then this service's application of that
    // type. If the service has none, an application of that type is taken and the service added to
    // it. Type and application are then published to the service under the store's lock. With no
    // registry or no type the result is NO_APP_TYPE, which fails the log-on.
    AppRegistry* registry = m_pFrame->context().appRegistry.get();
    if (!registry) return Result::NO_APP_TYPE;
    const Binary16 ownId = m_pFrame->getConf().MainUnitID;
    ObjHandle* type = nullptr;
    ObjHandle* app = nullptr;
    std::int32_t rc = registry->findAppType(appDetails, type);
    if (rc < 0 || !type) rc = Result::NO_APP_TYPE;
    if (rc >= 0) {
        rc = registry->findApp(service.m_ServiceID, type, app, ownId);
        // A negative result and a missing handle both mean not found. A handle returned along with
        // an error is freed before the fallback lookup reuses the variable.
        if (rc < 0 || !app) {
            if (app) freeObjHandle(store(), app);
            app = nullptr;
            rc = registry->findAppOfType(type, app, ownId);
            // When no application of the type exists, rc stays non-negative and nothing is
            // published, so the registration still succeeds.
            if (rc >= 0 && app) rc = registry->addAppService(&service, app);
        }
    }
    if (rc >= 0 && type && app) {
        PublishMsg msg;
        msg.setSystemID(m_pFrame->getConf().getSystemID());
        msg.setSender(EDDIEndpointType_MainUnit, ownId);
        msg.setPublisher(EDDIEndpointType_MainUnit, ownId);
        msg.setReceiver(EDDIEndpointType_Service, service.m_ServiceID);
        Lock lock(store()->getLock());
        rc = publishTo(type, msg, EObjClassifier_Standard, transport, service, nullptr);
        if (rc >= 0) rc = publishTo(app, msg, EObjClassifier_Standard, transport, service, nullptr);
    }
    if (type) freeObjHandle(store(), type);
    if (app) freeObjHandle(store(), app);
    return rc < 0 ? rc : 0;
}

// ------------------------------------------------------------------ log-off, sessions, switches

ServiceEntry* Authentication::requestingService(RequestMsg& request, std::int32_t unknown, std::int32_t notLoggedOn,
                                                std::int32_t& rc) {
    // Only services of the own MainUnit can log off, open a session or switch user. rc receives
    // the caller's code for an unknown requester or one not logged on and is left as it was
    // otherwise, so callers start it at 0. A service found but not logged on is still returned
    // with its reference, which the caller releases through the own entry.
    MUEntry* own = m_pFrame->getOwnMUEntry();
    ServiceEntry* service =
        own && request.getSenderType() == EDDIEndpointType_Service ? own->getService(request.getRequesterID()) : nullptr;
    if (!service) rc = unknown;
    else if (!service->m_bAuthenticated) rc = notLoggedOn;
    return service;
}

std::int32_t Authentication::processLogOffRequest(RequestMsg& request, DDI& transport) {
    // Logging off clears authentication, marks the entry as logged off and forgets its rights
    // before the answer is sent. Unlike a log-on, these changes stay even when the answer cannot
    // be sent.
    LogOffRequest logOff;
    std::int32_t rc = 0;
    MUEntry* own = m_pFrame->getOwnMUEntry();
    ServiceEntry* service = nullptr;
    if (!logOff.read(request)) {
        rc = Result::LOGOFF_UNREADABLE;
    } else {
        service = requestingService(request, Result::LOGOFF_UNKNOWN_SERVICE, Result::NOT_LOGGED_ON, rc);
        if (rc == 0) {
            service->m_bAuthenticated = false;
            service->m_nLoggedOff = 1;
            m_pRights->forget(service->m_ServiceID);
        }
    }
    const std::int32_t sent = sendAnswer(request, LogOffResponse(logOff, rc), transport, Result::LOGOFF_ANSWER_SEND);
    // own cannot be null here, because service was found through it.
    if (service) own->releaseService(service);
    return sent;
}

std::int32_t Authentication::processSessionRequest(RequestMsg& request, DDI& transport) {
    // A session checks another user's password for an already authenticated service and sends that
    // user's own object and right filters; the service's own user and rights stay as they are. The
    // background shortcut is never allowed here.
    SessionRequest session;
    std::int32_t rc = 0;
    MUEntry* own = m_pFrame->getOwnMUEntry();
    ServiceEntry* service = nullptr;
    if (!session.read(request)) {
        rc = Result::SESSION_UNREADABLE;
    } else {
        service = requestingService(request, Result::SESSION_UNKNOWN_SERVICE, Result::NOT_AUTHENTICATED, rc);
    }
    if (rc == 0)
        rc = checkPassword("session", session.m_Username, session.m_Passwd, false, service->m_ServiceID,
                           session.m_UserID);
    if (rc == 0) rc = sendUserObjects(session.m_UserID, transport, *service, false, nullptr);
    const std::int32_t sent = sendAnswer(request, SessionResponse(session, rc), transport, Result::SESSION_ANSWER_SEND);
    if (service) own->releaseService(service);
    return sent;
}

std::int32_t Authentication::processSwitchUserRequest(RequestMsg& request, DDI& transport) {
    // Works like a session, except that the user ID comes out of the password check instead of the
    // request, and the generic user and password codes are mapped to switch-specific ones for the
    // answer.
    SwitchUserRequest sw;
    std::int32_t rc = 0;
    MUEntry* own = m_pFrame->getOwnMUEntry();
    ServiceEntry* service = nullptr;
    Binary16 userId;
    if (!sw.read(request)) {
        rc = Result::SWITCH_UNREADABLE;
    } else {
        service = requestingService(request, Result::SWITCH_UNKNOWN_SERVICE, Result::SWITCH_NOT_AUTHENTICATED, rc);
    }
    if (rc == 0) {
        rc = checkPassword("user switch", sw.m_Username, sw.m_Passwd, false, service->m_ServiceID, userId);
        // For example an unknown name gives UNKNOWN_USER and is answered as SWITCH_UNKNOWN_USER. A
        // refusal by the back-off also arrives as WRONG_PASSWORD and so becomes
        // SWITCH_WRONG_PASSWORD.
        if (rc == Result::UNKNOWN_USER) rc = Result::SWITCH_UNKNOWN_USER;
        if (rc == Result::WRONG_PASSWORD) rc = Result::SWITCH_WRONG_PASSWORD;
    }
    if (rc == 0) rc = sendUserObjects(userId, transport, *service, false, nullptr);
    // userId stays empty when the request was unreadable, came from an unknown service, or was
    // refused by the back-off, because checkPassword resets it first.
    SwitchUserResponse answer(userId, rc);
    answer.m_SessionID = sw.m_SessionID;
    // The service's own user changes with its own switch; an opened session's user is the service's affair.
    if (rc == 0 && sw.m_SessionID == 0) m_pRights->remember(service->m_ServiceID, userId, false);
    const std::int32_t sent = sendAnswer(request, answer, transport, Result::SWITCH_ANSWER_SEND);
    if (service) own->releaseService(service);
    return sent;
}

// ------------------------------------------------------------------ passwords

namespace {

// A user name as a log line shows it: printable characters only, at most the longest name a
// log-on may carry (names come from the network).
std::string loggedName(const std::wstring& name) {
    std::string text;
    // For example L"a\tb" becomes "a?b"; every character outside 0x20 to 0x7E, non-ASCII ones
    // included, is shown as '?'.
    for (wchar_t c : name.substr(0, Authentication::MAX_USERNAME))
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return text;
}

}  // namespace

// Every password check passes through here. The background shortcut bypasses the back-off; any
// other check first asks the back-off, and only a wrong password or an unknown user lengthens the
// wait. Other failures, such as store errors, leave the wait unchanged.
std::int32_t Authentication::checkPassword(const char* what, const std::wstring& username, const Binary16& digest,
                                           bool allowBackground, const Binary16& service, Binary16& userId) {
    // userId is reset first, so a refusal by the back-off hands back an empty ID.
    userId = Binary16();
    // A background log-on is recognised by a single-space name with an empty digest; it goes to
    // checkUser with allowBackground and is never delayed or counted.
    const bool background = username == L" " && digest.isEmpty();
    if (background) return checkUser(username, digest, allowBackground, userId, service);
    // While a wait is running the password is refused unchecked with the same code as a wrong one,
    // so the sender cannot tell the two apart. This refusal does not lengthen the wait.
    if (const std::uint64_t wait = m_BackOff.remaining(service, username); wait > 0) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("Authentication"),
                what << " of user " << loggedName(username) << " from service " << service
                     << " refused unchecked, wrong passwords came before, next check in " << wait
                     << " ms. Error code: " << Result::WRONG_PASSWORD);
        return Result::WRONG_PASSWORD;
    }
    // Past the background case, checkUser is always called with allowBackground false.
    const std::int32_t rc = checkUser(username, digest, false, userId, service);
    if (rc == 0) {
        // A right password ends the waits of both the service and the user name.
        m_BackOff.succeeded(service, username);
    } else if (rc == Result::WRONG_PASSWORD || rc == Result::UNKNOWN_USER) {
        // The wait logged is the longer of the service's and the name's, as failed returns their
        // maximum.
        const std::uint64_t wait = m_BackOff.failed(service, username);
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("Authentication"),
                what << " of user " << loggedName(username) << " from service " << service << " refused, "
                     << (rc == Result::WRONG_PASSWORD ? "wrong password" : "unknown user") << ", next check in "
                     << wait << " ms. Error code: " << rc);
    }
    return rc;
}

// Checks a log-on without handing back the user ID; it runs through the same back-off as every
// other check.
std::int32_t Authentication::checkLogOnUser(const std::wstring& username, const Binary16& digest, bool background,
                                            const Binary16& service) {
    Binary16 userId;
    return checkPassword("log-on", username, digest, background, service, userId);
}

std::int32_t Authentication::checkPasswordChange(const Binary16& userId, const Binary16& oldDigest,
                                                 const Binary16& service) {
    // Verifies the old password by reading the user's name and passing it through checkPassword,
    // so wrong old passwords count toward the back-off like log-ons do. An unknown ID, a name that
    // cannot be read or an empty name gives WRONG_PASSWORD without touching the back-off.
    ObjManager* s = store();
    std::wstring name;
    if (s) {
        Lock lock(s->getLock());
        ObjHandle* user = nullptr;
        if (s->getObj(user, USER_TYPE, userId) >= 0) {
            s->getAttribUnsave(user, UserAttrib::USER_NAME, name, 0);
            freeObjHandleUnsave(s, user);
        }
    }
    if (name.empty()) return Result::WRONG_PASSWORD;
    Binary16 found;
    // The result is narrowed to what a password change may reveal: UNKNOWN_USER becomes
    // WRONG_PASSWORD, and so does a match that found a user ID other than the one asked about.
    const std::int32_t rc = checkPassword("password change", name, oldDigest, false, service, found);
    // The name of another user with that password proves nothing about this one.
    return rc == 0 && found != userId ? Result::WRONG_PASSWORD : rc == Result::UNKNOWN_USER ? Result::WRONG_PASSWORD : rc;
}

// Only the rights are dropped; the back-off entries stay, so a service that connects again under
// the same ID still waits out its delay.
void Authentication::serviceLost(const Binary16& service) {
    if (m_pRights) m_pRights->forget(service);
}

}  // namespace KessVaro
