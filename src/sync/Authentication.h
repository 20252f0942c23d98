#pragma once
// Who may use a system, on a MainUnit (a service's side is LogOnClient). It answers the log-on,
// log-off, session and switch-user requests of the services: guest rules, the user check against the user objects,
// the user's object and UserRightFilters sent to the service, the application registration, the
// service's authenticated flag; and it keeps per service the user it found, whose session the
// MainUnit's request handling asks for rights (AccessRights, a collaborator of its own that this
// object fills and the frame asks).
//
// The MainUnit checks every password itself: the built-in administrator's against the code configured
// for the system (below), everybody else's against the digest of the user object, and wrong passwords
// back off (LogOnBackOff). The services get user objects without the digest (withheld by the local
// link), so a digest is never learnt from a MainUnit.
// The built-in administrator's access codes: UserCredentials.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KessTools/Mutex.h"
#include "platform/tools/ThreadSafety.h"
#include "KessTools/Socket.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/messages/LogOnPayloads.h"
#include "mainunit/MUFeatures.h"
#include "node/UserCredentials.h"
#include "sync/AccessRights.h"
#include "sync/LogOnBackOff.h"

namespace KessVaro {

class AnswerWait;
class MUFrame;
class PublishMsg;
class SelectConf;
class UserSession;

class Authentication final : public MUAuthentication, public UserCredentials {
public:
    // Not a result a service sees: the log-on went to the guest worker, which answers it.
    static constexpr std::int32_t FORWARDED = 1;

    // Reads store, selection tree, registry and transport of the frame when used.
    explicit Authentication(MUFrame& frame);
    ~Authentication() override;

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

    // ---- MainUnit side
    std::int32_t processLogOnRequest(RequestMsg& request, DDI& transport) override;
    std::int32_t processLogOffRequest(RequestMsg& request, DDI& transport) override;
    std::int32_t processSessionRequest(RequestMsg& request, DDI& transport) override;
    std::int32_t processSwitchUserRequest(RequestMsg& request, DDI& transport) override;

    // The sessions the MainUnit's log-ons leave; null on a service.
    MUAccessRights* getAccessRights() override { return m_pRights.get(); }
    AccessRights& rights() { return *m_pRights; }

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

private:
    struct LogOnContext;

    // The digest an administrator log-on must carry on this MainUnit now (the configured code, for
    // the asking service's log-on random number); false when the configured variant has no code.
    bool sysAdminDigest(const KessTypes::Binary16& service, KessTypes::Binary16& digest);
    // Attribute 13 of the service's Service object as this MainUnit holds it; 0 when unknown.
    std::uint16_t serviceRandom(const KessTypes::Binary16& service);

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

    MUFrame* m_pFrame = nullptr;
    std::unique_ptr<AccessRights> m_pRights;  // the MainUnit's only
    LogOnBackOff m_BackOff;

    struct GuestForward {
        LogOnRequest m_LogOn;
        RequestMsg m_Msg;  // the service's request: its routing addresses the answer
    };
    KessTools::Mutex m_GuestLock;
    std::condition_variable m_GuestQueued;
    std::deque<std::unique_ptr<GuestForward>> m_GuestQueue GUARDED_BY(m_GuestLock);
    std::shared_ptr<AnswerWait> m_pGuestWait GUARDED_BY(m_GuestLock);  // the forward under way
    bool m_bGuestStop GUARDED_BY(m_GuestLock) = false;
    std::thread m_GuestWorker;
};

}  // namespace KessVaro
