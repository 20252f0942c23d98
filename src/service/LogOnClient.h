#pragma once
// A service's side of log-on: the user name and password checked and turned into their digest, the
// log-on, log-off, session and switch-user requests sent to the local MainUnit, and their answers
// written into the own Service object; the user objects looked up.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"
#include "node/UserCredentials.h"

namespace KessVaro {

class DDI;
class LogOffRequest;
class LogOffResponse;
class LogOnRequest;
class LogOnResponse;
class MUEntry;
class ObjManager;
class RequestMsg;
class ResponseMsg;
class SelectConf;
class ServiceEntry;
class SessionRequest;
class SessionResponse;
class SwitchUserRequest;
class SwitchUserResponse;

class LogOnClient : public UserCredentials {
public:

    LogOnClient(ObjManager*& store, SelectConf* conf) : UserCredentials(store, conf) {}

    std::int32_t sendLogOnRequest(LogOnRequest& request, ServiceEntry& own, MUEntry& mainUnit, DDI& transport);
    std::int32_t sendLogOffRequest(LogOffRequest& request, ServiceEntry& own, MUEntry& mainUnit, DDI& transport);
    std::int32_t sendSessionRequest(SessionRequest& request, ServiceEntry& own, MUEntry& mainUnit, DDI& transport);
    // msg carries RequestID, WaitID and routing already; the responder is set here.
    std::int32_t sendSwitchUserRequest(SwitchUserRequest& request, RequestMsg& msg, ServiceEntry& own,
                                       MUEntry& mainUnit, DDI& transport);

    // The answers, each decoded here once; the caller holds the store lock where the own object is
    // written (all but the session's).
    std::int32_t processLogOnResponse(ResponseMsg& msg, LogOnResponse& response, ServiceEntry& own);
    std::int32_t processLogOffResponse(ResponseMsg& msg, LogOffResponse& response, ServiceEntry& own);
    std::int32_t receiveSessionResponse(ResponseMsg& msg, SessionResponse& response);
    std::int32_t processSwitchUserResponse(ResponseMsg& msg, SwitchUserResponse& response, ServiceEntry& own);

private:
    std::int32_t sendRequest(RequestMsg& msg, const char* prefix, std::int32_t sendFailed, DDI& transport,
                             const KessTypes::Binary16& systemId, const std::string& printed);
    // Checks the name and, for the built-in administrator, the access code for this service's log-on
    // random number; fills the digest and wipes the typed text.
    std::int32_t credentials(std::wstring& username, std::wstring& passwordText, KessTypes::Binary16& digest,
                             ServiceEntry* own, MUEntry& mainUnit);
    std::int32_t writeOwnAttrib(ServiceEntry& own, std::uint8_t index, const KessTypes::Binary16& value);
};

}  // namespace KessVaro
