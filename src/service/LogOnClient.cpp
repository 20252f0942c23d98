/*
 * Builds a service's log-on, log-off, session and switch-user requests for the local MainUnit and
 * writes the answers into the service's own object. The log-on, session and switch-user sends
 * first settle the credentials: credentials checks the name and, for the administrator, the access
 * code against the own object's log-on random number, then builds the digest and wipes the typed
 * text. Those three then check that the MainUnit is connected, which log-off skips. Every send
 * encodes its payload and hands the message to sendRequest. The process methods decode an answer
 * and write the current user or system id through writeOwnAttrib, which expects the caller to hold
 * the store lock.
 */
#include "service/LogOnClient.h"

#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/LogOnPayloads.h"
#include "ddi/messages/SessionPayloads.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjManager.h"
#include "objstore/SysAdmin.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTypes::Binary16;

// ------------------------------------------------------------------ credentials

std::int32_t LogOnClient::credentials(std::wstring& username, std::wstring& passwordText, Binary16& digest,
                                         ServiceEntry* own, MUEntry& mainUnit) {
    std::int32_t rc = checkUsername(username);
    if (rc != 0) return rc;
    if (username == SYSADMIN_NAME) {
        std::uint16_t random = 0;
        ObjManager* s = store();
        // Without a store or an own entry the code falls back to WRONG_PASSWORD without reading;
        // only a negative result returns here, any other goes on to the access-code check.
        rc = s && own ? s->getAttrib<DT::UInt16>(own->m_pObjHandle, ServiceAttrib::LOG_ON_RANDOM, &random, 0)
                      : Result::WRONG_PASSWORD;
        if (rc < 0) return rc;
        rc = checkAccessCode(mainUnit, passwordText, random);
        if (rc != 0) return rc;
    }
    // The MainUnit checks the code itself (the configured one, for this service's random number):
    // the digest of what was typed goes, also for the administrator.
    digest = buildPasswordHash(passwordText);
    // The typed text is of no use once its digest is built.
    passwordText.assign(passwordText.size(), L'\0');
    passwordText.clear();
    return 0;
}

// ------------------------------------------------------------------ requests

std::int32_t LogOnClient::sendRequest(RequestMsg& msg, const char* prefix, std::int32_t sendFailed,
                                         DDI& transport, const Binary16& systemId, const std::string& printed) {
    // A transport error is logged with the printed payload and replaced by the request's own code,
    // e.g. a failed log-on send returns LOGON_SEND whatever the transport returned.
    const std::int32_t rc = transport.send(&msg, systemId);
    if (rc == 0) return 0;
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("Authentication"),
            prefix << "send message returns an error." << printed << ", Error code: " << rc);
    return sendFailed;
}

namespace {

// The service is both sender and requester and the MainUnit both receiver and responder; the
// request and wait ids let the answer be matched to the action waiting for it.
void routeToMainUnit(RequestMsg& msg, const Binary16& serviceId, const MUEntry& mainUnit, std::uint32_t requestId,
                     std::uint32_t waitId) {
    msg.setSender(EDDIEndpointType_Service, serviceId);
    msg.setReceiver(EDDIEndpointType_MainUnit, mainUnit.m_MainUnitID);
    msg.setRequester(EDDIEndpointType_Service, serviceId);
    msg.setResponder(EDDIEndpointType_MainUnit, mainUnit.m_MainUnitID);
    msg.setReqID(requestId);
    msg.setWaitID(waitId);
}

// Logs code and returns true only when the MainUnit is not connected; each caller then returns
// that same code.
bool unavailable(const MUEntry& mainUnit, const char* prefix, std::int32_t code) {
    if (mainUnit.m_bConnected) return false;
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("Authentication"), prefix << "receiver is not available. Error code: " << code);
    return true;
}

// Renders a payload with its print function into a string for the log; the callers build it before
// every send, including ones that succeed.
template <class P, class Print>
std::string printed(const P& payload, Print print) {
    std::ostringstream os;
    print(os, payload);
    return os.str();
}

}  // namespace

std::int32_t LogOnClient::sendLogOnRequest(LogOnRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                              DDI& transport) {
    static const char* const prefix = "Sending logon request failed, ";
    // Only HMI services log on as a user; any other category sends the blank name " " with an
    // empty digest and no text.
    if (request.m_ServiceCat == EServiceCategory_HMI) {
        // A request that carries a digest and no text (a log-on repeated after a restore) goes out with it.
        const bool digestGiven = request.m_PasswdText.empty() && !request.m_Passwd.isEmpty();
        const std::int32_t rc = digestGiven ? checkUsername(request.m_Username)
                                            : credentials(request.m_Username, request.m_PasswdText, request.m_Passwd,
                                                          &own, mainUnit);
        if (rc != 0) return rc;
    } else {
        request.m_Username = L" ";
        request.m_Passwd = Binary16();
        request.m_PasswdText.clear();
    }
    if (unavailable(mainUnit, prefix, Result::LOGON_MU_NOT_CONNECTED)) return Result::LOGON_MU_NOT_CONNECTED;
    RequestMsg msg;
    routeToMainUnit(msg, own.m_ServiceID, mainUnit, request.m_RequestID, request.m_WaitID);
    // write fails when the payload does not fit the message, which is reported as LOGON_TOO_LONG
    // before anything is sent.
    if (!request.write(msg)) return Result::LOGON_TOO_LONG;
    return sendRequest(msg, prefix, Result::LOGON_SEND, transport, request.m_SystemID,
                       printed(request, printLogOnRequest));
}

std::int32_t LogOnClient::sendLogOffRequest(LogOffRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                               DDI& transport) {
    RequestMsg msg;
    routeToMainUnit(msg, own.m_ServiceID, mainUnit, request.m_RequestID, request.m_WaitID);
    if (!request.write(msg)) return Result::LOGOFF_TOO_LONG;
    // Log-off is addressed with the transport's own system id, whereas log-on uses the id carried
    // in the request.
    return sendRequest(msg, "Sending logoff request failed, ", Result::LOGOFF_SEND,
                       transport, transport.getSystemID(), printed(request, printLogOffRequest));
}

std::int32_t LogOnClient::sendSessionRequest(SessionRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                                DDI& transport) {
    static const char* const prefix = "Sending session request failed, ";
    // Checked before credentials, so a rejected request keeps its typed text unwiped.
    if (request.m_ServiceCat != EServiceCategory_BACKGROUND) return Result::SESSION_NOT_BACKGROUND;
    const std::int32_t rc = credentials(request.m_Username, request.m_PasswdText, request.m_Passwd, &own, mainUnit);
    if (rc != 0) return rc;
    if (unavailable(mainUnit, prefix, Result::SESSION_MU_NOT_CONNECTED)) return Result::SESSION_MU_NOT_CONNECTED;
    RequestMsg msg;
    routeToMainUnit(msg, own.m_ServiceID, mainUnit, request.m_RequestID, request.m_WaitID);
    if (!request.write(msg)) return Result::SESSION_TOO_LONG;
    return sendRequest(msg, prefix, Result::SESSION_SEND, transport,
                       transport.getSystemID(), printed(request, printSessionRequest));
}

std::int32_t LogOnClient::sendSwitchUserRequest(SwitchUserRequest& request, RequestMsg& msg, ServiceEntry& own,
                                                   MUEntry& mainUnit, DDI& transport) {
    static const char* const prefix = "Sending switch user request failed, ";
    const std::int32_t rc = credentials(request.m_Username, request.m_PasswdText, request.m_Passwd, &own, mainUnit);
    if (rc != 0) return rc;
    if (unavailable(mainUnit, prefix, Result::SWITCH_MU_NOT_CONNECTED)) return Result::SWITCH_MU_NOT_CONNECTED;
    // Only the responder is filled in; the other routing fields stay as the caller set them.
    msg.setResponder(EDDIEndpointType_MainUnit, mainUnit.m_MainUnitID);
    if (!request.write(msg)) return Result::SWITCH_TOO_LONG;
    return sendRequest(msg, prefix, Result::SWITCH_SEND, transport, transport.getSystemID(),
                       printed(request, printSwitchUserRequest));
}

// ------------------------------------------------------------------ answers

std::int32_t LogOnClient::writeOwnAttrib(ServiceEntry& own, std::uint8_t index, const Binary16& value) {
    ObjManager* s = store();
    if (!s) return Result::LOGON_UNKNOWN_SERVICE;
    // The answers' callers hold the store lock through the framework's pointer, which is this one.
    s->getLock().assertHeld();
    // Writes one ID value into the SERVICEAPI_ID group, stamped with the current time; a positive
    // result is folded to 0, so callers see only 0 or a negative code.
    const std::int32_t rc = s->setAttribUnsave<DT::ID>(own.m_pObjHandle, false, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID, index, &value, 1,
                                                       false);
    return rc < 0 ? rc : 0;
}

std::int32_t LogOnClient::processLogOnResponse(ResponseMsg& msg, LogOnResponse& response, ServiceEntry& own) {
    if (!response.read(msg)) return Result::LOGON_RESPONSE_UNREADABLE;
    // A refused log-on is still a readable answer: nothing is written and 0 is returned, leaving
    // the error code in response for the caller.
    if (response.m_ErrorCode != 0) return 0;
    std::int32_t rc;
    // HMI services record the user id, other categories their service id, both as CURRENT_USER; an
    // empty id is rejected before anything is written.
    if (own.m_nCategory == EServiceCategory_HMI) {
        if (response.m_UserID.isEmpty()) return Result::EMPTY_USERID;
        rc = writeOwnAttrib(own, ServiceAttrib::CURRENT_USER, response.m_UserID);
    } else {
        if (response.m_ServiceID.isEmpty()) return Result::EMPTY_LOGON_SERVICEID;
        rc = writeOwnAttrib(own, ServiceAttrib::CURRENT_USER, response.m_ServiceID);
    }
    if (rc < 0) return rc;
    // Checked only after CURRENT_USER was written, so an empty system id returns
    // EMPTY_LOGON_SYSTEMID with the current user already set.
    if (response.m_SystemID.isEmpty()) return Result::EMPTY_LOGON_SYSTEMID;
    return writeOwnAttrib(own, ServiceAttrib::SYSTEM_ID, response.m_SystemID);
}

std::int32_t LogOnClient::processLogOffResponse(ResponseMsg& msg, LogOffResponse& response, ServiceEntry& own) {
    if (!response.read(msg)) return Result::LOGOFF_RESPONSE_UNREADABLE;
    // The current user is cleared by writing an empty Binary16, whatever error code the answer
    // carries.
    return writeOwnAttrib(own, ServiceAttrib::CURRENT_USER, Binary16());
}

std::int32_t LogOnClient::receiveSessionResponse(ResponseMsg& msg, SessionResponse& response) {
    // The session answer is only decoded; nothing is written, so no store lock is needed here.
    return response.read(msg) ? 0 : Result::SESSION_RESPONSE_UNREADABLE;
}

std::int32_t LogOnClient::processSwitchUserResponse(ResponseMsg& msg, SwitchUserResponse& response,
                                                       ServiceEntry& own) {
    if (!response.read(msg)) return Result::SWITCH_RESPONSE_UNREADABLE;
    // A refused switch, or a service that is not HMI, leaves CURRENT_USER as it was and returns 0.
    if (response.m_ErrorCode != 0 || own.m_nCategory != EServiceCategory_HMI) return 0;
    if (response.m_NewUserID.isEmpty()) return Result::SWITCH_EMPTY_USERID;
    return writeOwnAttrib(own, ServiceAttrib::CURRENT_USER, response.m_NewUserID);
}

}  // namespace KessVaro
