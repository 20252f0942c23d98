#pragma once
// What the service framework asks of the log-on handling: credentials checked and turned into
// digests, the log-on, log-off, session and switch-user requests sent, their answers read and written
// into the own Service object, and user objects looked up.

#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class DDI;
class LogOffRequest;
class LogOffResponse;
class LogOnRequest;
class LogOnResponse;
class MUEntry;
class ObjHandle;
class RequestMsg;
class ResponseMsg;
class ServiceEntry;
class SessionRequest;
class SessionResponse;
class SwitchUserRequest;
class SwitchUserResponse;

class ServiceAuthentication {
public:
    virtual ~ServiceAuthentication() = default;

    virtual std::int32_t sendLogOnRequest(LogOnRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                          DDI& transport) = 0;
    virtual std::int32_t sendLogOffRequest(LogOffRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                           DDI& transport) = 0;
    virtual std::int32_t sendSessionRequest(SessionRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                            DDI& transport) = 0;
    // msg carries RequestID, WaitID and routing already; the responder is set here.
    virtual std::int32_t sendSwitchUserRequest(SwitchUserRequest& request, RequestMsg& msg, ServiceEntry& own,
                                               MUEntry& mainUnit, DDI& transport) = 0;

    // The caller holds the store lock.
    virtual std::int32_t processLogOnResponse(ResponseMsg& msg, LogOnResponse& response, ServiceEntry& own) = 0;
    virtual std::int32_t processLogOffResponse(ResponseMsg& msg, LogOffResponse& response, ServiceEntry& own) = 0;
    virtual std::int32_t receiveSessionResponse(ResponseMsg& msg, SessionResponse& response) = 0;
    virtual std::int32_t processSwitchUserResponse(ResponseMsg& msg, SwitchUserResponse& response,
                                                   ServiceEntry& own) = 0;

    // A counted handle of the user object (type 1008000); out must be empty.
    virtual std::int32_t getUserObj(const KessTypes::Binary16& userId, ObjHandle*& out) = 0;
    // The first user object with that name; out must be empty.
    virtual std::int32_t findUser(const std::wstring& username, ObjHandle*& out) = 0;
    // The user objects whose rights byte compares with the value by the operator (0 ==, 1 <, 2 <=,
    // 3 >, 4 >=, 5 !=), each with a reference; out is emptied first.
    virtual std::int32_t getUserObjs(std::vector<ObjHandle*>& out, std::int32_t value, std::uint8_t op) = 0;
};

}  // namespace KessVaro
