#pragma once
// Who may use a system. On a service it checks and converts the credentials, sends the log-on,
// log-off, session and switch-user requests and writes their answers into the own Service object.
// On a MainUnit it answers those requests: guest rules, the user check against the user objects,
// the user's object and UserRightFilters sent to the service, the application registration, the
// service's authenticated flag; and it keeps per service the user it found, whose session the
// MainUnit's request handling asks for rights.
//
// The MainUnit checks every password itself: the built-in administrator's against the code configured
// for the system (below), everybody else's against the digest of the user object, and wrong passwords
// back off (LogOnBackOff). The services get user objects without the digest (withheld by the local
// link), so a digest is never learnt from a MainUnit.
//
// Access code of the built-in administrator, by attribute 53 of the MainUnit object:
//   0   the installation's fixed code (getSysAdminAccessCode());
//   1-4 decimal digits derived from the current UTC date D (yyyymmdd as a number) and the service's
//       log-on random number R (1000-9999):
//       1: (D + R) mod 10000, four digits      2: (D * R) mod 100000, five digits
//       3: (D mod 9973 + R * 7) mod 10000      4: (D / 100 * R + 4711) mod 1000000, six digits
//       (shorter values padded with leading zeros);
//   above 4 no code is accepted.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KessTools/Socket.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/messages/LogOnPayloads.h"
#include "mainunit/MUAccessRights.h"
#include "mainunit/MUFeatures.h"
#include "service/AuthenticationInterface.h"
#include "sync/LogOnBackOff.h"

namespace KessVaro {

class AnswerWait;
class MUFrame;
class PublishMsg;
class SelectConf;
class UserSession;

class Authentication final : public MUAuthentication, public MUAccessRights, public ServiceAuthentication {
public:
    // Not a result a service sees: the log-on went to the guest worker, which answers it.
    static constexpr std::int32_t FORWARDED = 1;

    static constexpr std::size_t MAX_USERNAME = 64;
    static constexpr std::uint32_t USER_TYPE = TypeID::USER;

    // The MainUnit's: reads store, selection tree, registry and transport of the frame when used.
    explicit Authentication(MUFrame& frame);
    // A service's: bound to the framework's store pointer.
    Authentication(ObjManager*& store, SelectConf* conf);
    ~Authentication() override;

    // ---- shared
    static std::int32_t checkUsername(const std::wstring& username);
    static KessTypes::Binary16 buildPasswordHash(const std::wstring& text);
    // The expected administrator code for a variant on a day (yyyymmdd) with a log-on random number;
    // empty for a variant without a code.
    static std::wstring buildAccessCode(std::uint8_t variant, std::uint32_t date, std::uint16_t random);
    // 0 when text is the current administrator code of the MainUnit (attribute 53 of its object).
    std::int32_t checkAccessCode(MUEntry& mainUnit, const std::wstring& text, std::uint16_t random);
    // That code; empty when the variant has none or the MainUnit object cannot be read.
    std::wstring currentAccessCode(MUEntry& mainUnit, std::uint16_t random);
    std::int32_t getUserObj(const KessTypes::Binary16& userId, ObjHandle*& out) override;
    std::int32_t findUser(const std::wstring& username, ObjHandle*& out) override;
    // User objects (type 1008000) selected by a temporary object-type statement.
    std::int32_t getUserObjs(std::vector<ObjHandle*>& out, std::int32_t value, std::uint8_t op) override;
    // Log-on record's user check: 0 with its UserID set, Result::UNKNOWN_USER or Result::WRONG_PASSWORD.
    // service: the asking service, whose log-on random number the administrator's day codes use.
    std::int32_t checkUser(const std::wstring& username, const KessTypes::Binary16& digest, bool allowBackground,
                           KessTypes::Binary16& userId, const KessTypes::Binary16& service = {});
    // checkUser behind the back-off of wrong passwords: refused unchecked (Result::WRONG_PASSWORD) while
    // the service or the user name waits; every refusal is logged at WARN with user and service
    // (never the digest). what names the request in the log line.
    std::int32_t checkPassword(const char* what, const std::wstring& username, const KessTypes::Binary16& digest,
                               bool allowBackground, const KessTypes::Binary16& service,
                               KessTypes::Binary16& userId);
    LogOnBackOff& getBackOff() { return m_BackOff; }
    // Services with a kept user session (the status of the table's bound).
    std::size_t getSessionCount();

    // ---- service side
    std::int32_t sendLogOnRequest(LogOnRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                  DDI& transport) override;
    std::int32_t sendLogOffRequest(LogOffRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                   DDI& transport) override;
    std::int32_t sendSessionRequest(SessionRequest& request, ServiceEntry& own, MUEntry& mainUnit,
                                    DDI& transport) override;
    std::int32_t sendSwitchUserRequest(SwitchUserRequest& request, RequestMsg& msg, ServiceEntry& own,
                                       MUEntry& mainUnit, DDI& transport) override;
    std::int32_t processLogOnResponse(ResponseMsg& msg, LogOnResponse& response, ServiceEntry& own) override;
    std::int32_t processLogOffResponse(ResponseMsg& msg, LogOffResponse& response, ServiceEntry& own) override;
    std::int32_t receiveSessionResponse(ResponseMsg& msg, SessionResponse& response) override;
    std::int32_t processSwitchUserResponse(ResponseMsg& msg, SwitchUserResponse& response,
                                           ServiceEntry& own) override;

    // ---- MainUnit side
    std::int32_t processLogOnRequest(RequestMsg& request, DDI& transport) override;
    std::int32_t processLogOffRequest(RequestMsg& request, DDI& transport) override;
    std::int32_t processSessionRequest(RequestMsg& request, DDI& transport) override;
    std::int32_t processSwitchUserRequest(RequestMsg& request, DDI& transport) override;

    std::int32_t createAccess(std::uint8_t requesterType, const KessTypes::Binary16& requester,
                              std::uint32_t typeId) override;
    std::int32_t writeAccess(std::uint8_t requesterType, const KessTypes::Binary16& requester, ObjHandle* handle,
                             std::uint8_t groupIndex) override;
    bool isAdministrator(std::uint8_t requesterType, const KessTypes::Binary16& requester) override;
    bool isAuthenticated(std::uint8_t requesterType, const KessTypes::Binary16& requester) override;

    // Ends the guest forwards: the one under way gives up, queued ones are dropped unanswered.
    void stop() override;
    std::int32_t checkLogOnUser(const std::wstring& username, const KessTypes::Binary16& digest, bool background,
                                const KessTypes::Binary16& service) override;
    std::int32_t checkPasswordChange(const KessTypes::Binary16& userId, const KessTypes::Binary16& oldDigest,
                                     const KessTypes::Binary16& service) override;
    void serviceLost(const KessTypes::Binary16& service) override;

    // Guest forwards waiting for the worker at most; more are refused with Result::NO_GUESTS.
    static constexpr std::size_t MAX_GUEST_FORWARDS = 16;
    // How long a forward waits for the other MainUnit's answer.
    static constexpr std::uint32_t GUEST_ANSWER_WAIT_MS = 5000;

    // The session of the user a service is logged on as; null when it is not logged on here.
    std::shared_ptr<UserSession> getServiceSession(const KessTypes::Binary16& serviceId);

private:
    struct ServiceUser {
        KessTypes::Binary16 m_UserID;  // empty for a background service
        std::shared_ptr<UserSession> m_pSession;
    };
    struct LogOnContext;

    ObjManager* store() const { return m_ppStore ? *m_ppStore : nullptr; }
    // The digest an administrator log-on must carry on this MainUnit now (the configured code, for
    // the asking service's log-on random number); false when the configured variant has no code.
    bool sysAdminDigest(const KessTypes::Binary16& service, KessTypes::Binary16& digest);
    // Attribute 13 of the service's Service object as this MainUnit holds it; 0 when unknown.
    std::uint16_t serviceRandom(const KessTypes::Binary16& service);
    std::int32_t sendRequest(RequestMsg& msg, const char* prefix, std::int32_t sendFailed, DDI& transport,
                             const KessTypes::Binary16& systemId, const std::string& printed);
    // The user objects of that name, each with a reference; the caller holds the store lock.
    std::int32_t selectUsers(const std::wstring& username, std::vector<ObjHandle*>& users);
    std::int32_t credentials(std::wstring& username, std::wstring& passwordText, KessTypes::Binary16& digest,
                             ServiceEntry* own, MUEntry& mainUnit);
    std::int32_t writeOwnAttrib(ServiceEntry& own, std::uint8_t index, const KessTypes::Binary16& value);

    // MainUnit side.
    std::int32_t logOnLocalService(LogOnRequest& request, ServiceEntry& service, DDI& transport);
    // FORWARDED when the request went to the guest worker, which answers it.
    std::int32_t logOnGuest(LogOnRequest& request, RequestMsg& msg, ServiceEntry& service, DDI& transport);
    // The guest worker: connects to the named MainUnit, passes the log-on on and the answer back.
    void guestWorker();
    void forwardGuestLogOn(LogOnRequest& request, RequestMsg& msg);
    std::int32_t passOnGuestLogOn(const LogOnRequest& request, const RequestMsg& msg, MUEntry& remote,
                                  std::unique_ptr<ResponseMsg>& answer);
    // The answer of this MainUnit to a service's log-on, over the service's own link.
    // Answers a log-on with its outcome, which is in place before the answer leaves (the service may
    // act at once) and taken back when it could not be sent. socket: the service's link, or null for
    // the one the request came on.
    std::int32_t answerLogOn(RequestMsg& request, LogOnRequest& logOn, std::int32_t rc, ServiceEntry* service,
                             DDI& transport, KessTools::Socket* socket);
    std::int32_t logOnForwarded(LogOnRequest& request, ServiceEntry& service, MUEntry& forwarder, DDI& transport);
    std::int32_t sendUserObjects(const KessTypes::Binary16& userId, DDI& transport, ServiceEntry& service,
                                 bool logOn, MUEntry* forwarder);
    std::int32_t publishTo(ObjHandle*& handle, PublishMsg& msg, std::uint32_t classifier, DDI& transport,
                           ServiceEntry& service, MUEntry* forwarder);
    std::int32_t registerApplication(const std::wstring& appDetails, DDI& transport, ServiceEntry& service);
    // The local service that sent the request, with a reference; rc set when it is unknown or not logged on.
    ServiceEntry* requestingService(RequestMsg& request, std::int32_t unknown, std::int32_t notLoggedOn,
                                    std::int32_t& rc);
    std::int32_t sendAnswer(RequestMsg& request, const CustomMsgDataClass& payload, DDI& transport,
                            std::int32_t failure, KessTools::Socket* socket = nullptr);
    void rememberUser(const KessTypes::Binary16& serviceId, const KessTypes::Binary16& userId, bool background);
    void forgetUser(const KessTypes::Binary16& serviceId);
    // The session a request of that requester is checked against; null refuses.
    std::shared_ptr<UserSession> requesterSession(std::uint8_t requesterType, const KessTypes::Binary16& requester,
                                                  bool& unrestricted);

    MUFrame* m_pFrame = nullptr;
    ObjManager** m_ppStore = nullptr;
    SelectConf* m_pSelectConf = nullptr;
    std::mutex m_UsersLock;
    std::map<KessTypes::Binary16, ServiceUser> m_Users;
    LogOnBackOff m_BackOff;

    struct GuestForward {
        LogOnRequest m_LogOn;
        RequestMsg m_Msg;  // the service's request: its routing addresses the answer
    };
    std::mutex m_GuestLock;
    std::condition_variable m_GuestQueued;
    std::deque<std::unique_ptr<GuestForward>> m_GuestQueue;  // guarded by m_GuestLock
    std::shared_ptr<AnswerWait> m_pGuestWait;                 // the forward under way; guarded by m_GuestLock
    bool m_bGuestStop = false;                                // guarded by m_GuestLock
    std::thread m_GuestWorker;
};

}  // namespace KessVaro
