// What service and MainUnit share of the log-on handling, and its service side.

#include "sync/Authentication.h"

#include <ctime>
#include <functional>
#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/LogOnPayloads.h"
#include "ddi/messages/SessionPayloads.h"
#include "mainunit/MUFrame.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "objstore/SysAdmin.h"
#include "objstore/WherePart.h"
#include "sync/Session.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {
using namespace StatementAttrib;

constexpr std::uint8_t SERVICE_SYSTEM_ATTRIB = 3;
constexpr std::uint8_t SERVICE_USER_ATTRIB = 11;
constexpr std::uint8_t SERVICE_RANDOM_ATTRIB = 13;
constexpr std::uint8_t USER_DIGEST_ATTRIB = 4;
constexpr std::uint8_t MU_ACCESS_VARIANT_ATTRIB = 53;
// Statement attributes of a where-part: condition, kind, attribute index, operator, value.


std::uint32_t utcDate() {
    const std::time_t t = static_cast<std::time_t>(KessTools::KMTime::getCurrentTime() / 1000);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return static_cast<std::uint32_t>((utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday);
}

std::wstring digits(std::uint64_t value, int width) {
    std::wstring text = std::to_wstring(value);
    if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), L'0');
    return text;
}

}  // namespace

Authentication::Authentication(MUFrame& frame)
    : m_pFrame(&frame), m_ppStore(&frame.getObjMng()), m_pSelectConf(frame.getSelectConf()) {}

Authentication::Authentication(ObjManager*& store, SelectConf* conf) : m_ppStore(&store), m_pSelectConf(conf) {}

Authentication::~Authentication() { stop(); }

// ------------------------------------------------------------------ credentials

std::int32_t Authentication::checkUsername(const std::wstring& username) {
    if (username.size() <= MAX_USERNAME) return 0;
    KVA_LOG(ELogLevel_INFO, KVA_LOC("Authentication"),
            "username " << KessTypes::Convert::toAString(username) << " ist too long, length=" << username.size()
                        << ",  max. length=" << MAX_USERNAME << ". Error code: " << Result::NAME_TOO_LONG);
    return Result::NAME_TOO_LONG;
}

Binary16 Authentication::buildPasswordHash(const std::wstring& text) { return buildPasswordDigest(text); }

std::wstring Authentication::buildAccessCode(std::uint8_t variant, std::uint32_t date, std::uint16_t random) {
    const std::uint64_t d = date;
    const std::uint64_t r = random;
    switch (variant) {
    case 0: return getSysAdminAccessCode();
    case 1: return digits((d + r) % 10000, 4);
    case 2: return digits((d * r) % 100000, 5);
    case 3: return digits((d % 9973 + r * 7) % 10000, 4);
    case 4: return digits((d / 100 * r + 4711) % 1000000, 6);
    default: return std::wstring();
    }
}

std::wstring Authentication::currentAccessCode(MUEntry& mainUnit, std::uint16_t random) {
    ObjManager* s = store();
    if (!s || !mainUnit.m_pObjHandle) return std::wstring();
    std::uint8_t variant = 0;
    if (s->getAttrib<DT::Byte>(mainUnit.m_pObjHandle, MU_ACCESS_VARIANT_ATTRIB, &variant, 0) < 0)
        return std::wstring();
    return buildAccessCode(variant, utcDate(), random);
}

std::int32_t Authentication::checkAccessCode(MUEntry& mainUnit, const std::wstring& text, std::uint16_t random) {
    const std::wstring expected = currentAccessCode(mainUnit, random);
    return !expected.empty() && expected == text ? 0 : Result::WRONG_PASSWORD;
}

bool Authentication::sysAdminDigest(const Binary16& service, Binary16& digest) {
    MUEntry* own = m_pFrame ? m_pFrame->getOwnMUEntry() : nullptr;
    const std::wstring code = own ? currentAccessCode(*own, serviceRandom(service)) : std::wstring();
    if (code.empty()) return false;
    digest = buildPasswordHash(code);
    return true;
}

std::uint16_t Authentication::serviceRandom(const Binary16& service) {
    ObjManager* s = store();
    MUEntry* own = m_pFrame ? m_pFrame->getOwnMUEntry() : nullptr;
    if (!s || !own || service.isEmpty()) return 0;
    MUEntry* holder = own;
    ServiceEntry* entry = own->getService(service);
    TCPConnectorMainUnit* ddi = m_pFrame->getDDI();
    if (!entry && ddi) {
        holder = ddi->getMUOfService(service, false);
        entry = holder ? holder->getService(service) : nullptr;
    }
    std::uint16_t random = 0;
    if (entry && entry->m_pObjHandle) {
        Lock lock(s->getLock());
        if (s->getAttrib<DT::UInt16>(entry->m_pObjHandle, SERVICE_RANDOM_ATTRIB, &random, 0) < 0) random = 0;
    }
    if (entry) holder->releaseService(entry);
    if (holder && holder != own) ddi->releaseMU(holder);
    return random;
}

std::int32_t Authentication::credentials(std::wstring& username, std::wstring& passwordText, Binary16& digest,
                                         ServiceEntry* own, MUEntry& mainUnit) {
    std::int32_t rc = checkUsername(username);
    if (rc != 0) return rc;
    if (username == SYSADMIN_NAME) {
        std::uint16_t random = 0;
        ObjManager* s = store();
        rc = s && own ? s->getAttrib<DT::UInt16>(own->m_pObjHandle, SERVICE_RANDOM_ATTRIB, &random, 0)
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

// ------------------------------------------------------------------ user objects

std::int32_t Authentication::getUserObj(const Binary16& userId, ObjHandle*& out) {
    if (out) return Result::TARGET_RESERVED;
    ObjManager* s = store();
    if (!s) return Result::UNKNOWN_USER;
    return s->getObj(out, USER_TYPE, userId);
}

std::int32_t Authentication::selectUsers(const std::wstring& username, std::vector<ObjHandle*>& users) {
    ObjManager*& s = *m_ppStore;
    ObjHandle* statement = nullptr;
    std::int32_t rc = Statement::authenticateUser(*s, username, statement, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID);
    if (rc < 0) return rc;
    rc = Select::checkType(statement, s, m_pSelectConf, users);
    freeObjHandleUnsave(s, statement);
    return rc;
}

std::int32_t Authentication::findUser(const std::wstring& username, ObjHandle*& out) {
    if (out) return Result::TARGET_RESERVED;
    ObjManager*& s = *m_ppStore;
    if (!s) return Result::UNKNOWN_USER;
    Lock lock(s->getLock());
    std::vector<ObjHandle*> users;
    const std::int32_t rc = selectUsers(username, users);
    if (rc < 0) return rc;
    if (users.empty()) return Result::UNKNOWN_USER;
    out = addObjHandleRef(s, users.front());
    freeObjHandlesUnsave(s, users);
    return 0;
}

std::int32_t Authentication::getUserObjs(std::vector<ObjHandle*>& out, std::int32_t value, std::uint8_t op) {
    out.clear();
    ObjManager*& s = *m_ppStore;
    if (!s) return Result::UNKNOWN_USER;
    Lock lock(s->getLock());
    ObjHandle* statement = nullptr;
    std::int32_t rc = Statement::objecttype(*s, USER_TYPE, statement, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID);
    const std::uint64_t t = KessTools::KMTime::getCurrentTime();
    const std::uint8_t bytes[][2] = {{PART_COND, 0}, {PART_KIND, EWhereKind_ATTRIB}, {PART_ATTRIB, 8}, {PART_OP, op}};
    for (const auto& [index, byte] : bytes)
        if (rc >= 0) rc = s->setAttribUnsave<DT::Byte>(statement, false, t, SERVICEAPI_ID, index, &byte, 1, false);
    const Binary16 compared(value);
    if (rc >= 0)
        rc = s->setAttribUnsave<DT::Binary16>(statement, false, t, SERVICEAPI_ID, PART_VALUE, &compared, 1, false);
    if (rc >= 0) rc = Select::checkType(statement, s, m_pSelectConf, out);
    if (statement) freeObjHandleUnsave(s, statement);
    return rc < 0 ? rc : 0;
}

std::int32_t Authentication::checkUser(const std::wstring& username, const Binary16& digest, bool allowBackground,
                                       Binary16& userId, const Binary16& service) {
    userId = Binary16();
    // A background service's log-on names no user; nothing else may pass without one.
    if (username == L" " && digest.isEmpty()) return allowBackground ? 0 : Result::UNKNOWN_USER;
    ObjManager*& s = *m_ppStore;
    if (!s) return Result::UNKNOWN_USER;
    Lock lock(s->getLock());
    std::vector<ObjHandle*> users;
    std::int32_t rc = selectUsers(username, users);
    if (rc < 0) return rc;
    rc = Result::UNKNOWN_USER;
    for (ObjHandle* user : users) {
        Binary16 id;
        s->getObjPropID(user, id);
        Binary16 expected;
        // The built-in administrator's digest in the store is that of the code at its creation; what
        // counts is the code configured now (the built-in default only where none is).
        const bool known = id == SYSADMIN_ID && m_pFrame
                               ? sysAdminDigest(service, expected)
                               : s->getAttrib<DT::Binary16>(user, USER_DIGEST_ATTRIB, &expected, 0) >= 0;
        if (known && !expected.isEmpty() && expected == digest) {
            userId = id;
            rc = 0;
            break;
        }
        rc = Result::WRONG_PASSWORD;
    }
    freeObjHandlesUnsave(s, users);
    return rc;
}

// ------------------------------------------------------------------ service side: requests

std::int32_t Authentication::sendRequest(RequestMsg& msg, const char* prefix, std::int32_t sendFailed,
                                         DDI& transport, const Binary16& systemId, const std::string& printed) {
    const std::int32_t rc = transport.send(&msg, systemId);
    if (rc == 0) return 0;
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("Authentication"),
            prefix << "send message returns an error." << printed << ", Error code: " << rc);
    return sendFailed;
}

namespace {

void routeToMainUnit(RequestMsg& msg, const Binary16& serviceId, const MUEntry& mainUnit, std::uint32_t requestId,
                     std::uint32_t waitId) {
    msg.setSender(EDDIEndpointType_Service, serviceId);
    msg.setReceiver(EDDIEndpointType_MainUnit, mainUnit.m_MainUnitID);
    msg.setRequester(EDDIEndpointType_Service, serviceId);
    msg.setResponder(EDDIEndpointType_MainUnit, mainUnit.m_MainUnitID);
    msg.setReqID(requestId);
    msg.setWaitID(waitId);
}

bool unavailable(const MUEntry& mainUnit, const char* prefix, std::int32_t code) {
    if (mainUnit.m_bConnected) return false;
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("Authentication"), prefix << "receiver is not available. Error code: " << code);
    return true;
}

template <class P, class Print>
std::string printed(const P& payload, Print print) {
    std::ostringstream os;
    print(os, payload);
    return os.str();
}

}  // namespace

std::int32_t Authentication::sendLogOnRequest(LogOnRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                              DDI& transport) {
    static const char* const prefix = "Sending logon request failed, ";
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
    if (!request.write(msg)) return Result::LOGON_TOO_LONG;
    return sendRequest(msg, prefix, Result::LOGON_SEND, transport, request.m_SystemID,
                       printed(request, printLogOnRequest));
}

std::int32_t Authentication::sendLogOffRequest(LogOffRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                               DDI& transport) {
    RequestMsg msg;
    routeToMainUnit(msg, own.m_ServiceID, mainUnit, request.m_RequestID, request.m_WaitID);
    if (!request.write(msg)) return Result::LOGOFF_TOO_LONG;
    return sendRequest(msg, "Sending logoff request failed, ", Result::LOGOFF_SEND,
                       transport, transport.getSystemID(), printed(request, printLogOffRequest));
}

std::int32_t Authentication::sendSessionRequest(SessionRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                                DDI& transport) {
    static const char* const prefix = "Sending session request failed, ";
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

std::int32_t Authentication::sendSwitchUserRequest(SwitchUserRequest& request, RequestMsg& msg, ServiceEntry& own,
                                                   MUEntry& mainUnit, DDI& transport) {
    static const char* const prefix = "Sending switch user request failed, ";
    const std::int32_t rc = credentials(request.m_Username, request.m_PasswdText, request.m_Passwd, &own, mainUnit);
    if (rc != 0) return rc;
    if (unavailable(mainUnit, prefix, Result::SWITCH_MU_NOT_CONNECTED)) return Result::SWITCH_MU_NOT_CONNECTED;
    msg.setResponder(EDDIEndpointType_MainUnit, mainUnit.m_MainUnitID);
    if (!request.write(msg)) return Result::SWITCH_TOO_LONG;
    return sendRequest(msg, prefix, Result::SWITCH_SEND, transport, transport.getSystemID(),
                       printed(request, printSwitchUserRequest));
}

// ------------------------------------------------------------------ service side: answers

std::int32_t Authentication::writeOwnAttrib(ServiceEntry& own, std::uint8_t index, const Binary16& value) {
    ObjManager* s = store();
    if (!s) return Result::LOGON_UNKNOWN_SERVICE;
    const std::int32_t rc = s->setAttribUnsave<DT::ID>(own.m_pObjHandle, false, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID, index, &value, 1,
                                                       false);
    return rc < 0 ? rc : 0;
}

std::int32_t Authentication::processLogOnResponse(ResponseMsg& msg, LogOnResponse& response, ServiceEntry& own) {
    if (!response.read(msg)) return Result::LOGON_RESPONSE_UNREADABLE;
    if (response.m_ErrorCode != 0) return 0;
    std::int32_t rc;
    if (own.m_nCategory == EServiceCategory_HMI) {
        if (response.m_UserID.isEmpty()) return Result::EMPTY_USERID;
        rc = writeOwnAttrib(own, SERVICE_USER_ATTRIB, response.m_UserID);
    } else {
        if (response.m_ServiceID.isEmpty()) return Result::EMPTY_LOGON_SERVICEID;
        rc = writeOwnAttrib(own, SERVICE_USER_ATTRIB, response.m_ServiceID);
    }
    if (rc < 0) return rc;
    if (response.m_SystemID.isEmpty()) return Result::EMPTY_LOGON_SYSTEMID;
    return writeOwnAttrib(own, SERVICE_SYSTEM_ATTRIB, response.m_SystemID);
}

std::int32_t Authentication::processLogOffResponse(ResponseMsg& msg, LogOffResponse& response, ServiceEntry& own) {
    if (!response.read(msg)) return Result::LOGOFF_RESPONSE_UNREADABLE;
    return writeOwnAttrib(own, SERVICE_USER_ATTRIB, Binary16());
}

std::int32_t Authentication::receiveSessionResponse(ResponseMsg& msg, SessionResponse& response) {
    return response.read(msg) ? 0 : Result::SESSION_RESPONSE_UNREADABLE;
}

std::int32_t Authentication::processSwitchUserResponse(ResponseMsg& msg, SwitchUserResponse& response,
                                                       ServiceEntry& own) {
    if (!response.read(msg)) return Result::SWITCH_RESPONSE_UNREADABLE;
    if (response.m_ErrorCode != 0 || own.m_nCategory != EServiceCategory_HMI) return 0;
    if (response.m_NewUserID.isEmpty()) return Result::SWITCH_EMPTY_USERID;
    return writeOwnAttrib(own, SERVICE_USER_ATTRIB, response.m_NewUserID);
}

}  // namespace KessVaro
