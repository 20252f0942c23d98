#pragma once
// The service's side of its local MainUnit's link: the MainUnit's arrival and loss, log-on and
// log-off and their answers, the user sessions a background service opens for others, user switches,
// and the one place that carries out a step of the service state machine.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <string>

#include "KessTools/Mutex.h"
#include "KessTypes/Binary16.h"
#include "platform/tools/ThreadSafety.h"
#include "service/Evt.h"
#include "service/ServiceStates.h"

namespace KessVaro {

class EvtHandler;
class MainUnitMsg;
class RequestMsg;
class ResponseMsg;
class Session;
struct ServiceSetup;
struct ServiceStore;
struct ServiceLink;
struct ServiceEventQueue;
struct ServiceSyncState;
class ServiceParts;

class ServiceSessions {
public:
    ServiceSessions(ServiceSetup& setup, ServiceStore& store, ServiceLink& link, ServiceEventQueue& events,
                    ServiceSyncState& sync, ServiceParts& parts)
        : m_setup(setup), m_store(store), m_link(link), m_events(events), m_sync(sync), m_parts(parts) {}
    ServiceSessions(const ServiceSessions&) = delete;
    ServiceSessions& operator=(const ServiceSessions&) = delete;

    // ---- the state machine (transitions in ServiceStates.cpp)
    // Carries out what the event does in the current state; the result of renewing the log-on random
    // number where it does (0 otherwise).
    std::int32_t onStateEvent(EServiceEvent event);
    // The same, with the application's events going to that queue.
    std::int32_t onStateEvent(EServiceEvent event, EvtHandler* events);
    // Sets the state as it is (the tests' way to a state; the framework goes through onStateEvent).
    void setServiceState(EServiceState newState);

    // ---- the local MainUnit
    void onLocalMainUnitMsg(MainUnitMsg* msg);

    // ---- log-on and log-off (the interface's operations)
    // With a digest the password text is not used: the digest goes out as it is.
    std::int32_t logOnWorker(bool hmi, const KessTypes::Binary16& systemId, const std::wstring& user,
                             const std::wstring& password, const std::wstring& connection, bool guest,
                             unsigned int& requestId, const KessTypes::Binary16* digest = nullptr);
    std::int32_t logOff();
    std::int32_t processLogOnResponse(ResponseMsg* msg);
    // report false: an answer whose request's time-out was reported already; its error is not
    // reported again.
    std::int32_t processLogOffResponse(ResponseMsg* msg, bool report = true);
    void onLogOnRequestTimeout(RequestMsg* msg);
    void onLogOffRequestTimeout(RequestMsg* msg);

    // ---- the end of the framework
    // From now on the framework ends: the log-off's answer is taken without publishing the own
    // object again, since the link closes right after it. Cleared by false.
    void setEnding(bool ending) { m_bEnding = ending; }
    // Waits until the answer to the log-off sent last has been handled, or cannot come any more (its
    // time-out, the link's loss), for at most limitMs; at once when none is outstanding.
    void waitForLogOffAnswer(std::uint32_t limitMs);
    std::int32_t processAuthenticatedEvent(Evt* evt);
    // The own session for a user: an HMI's for that user, a background service's for itself. step
    // names the start in the log line of a refusal ("start" after a log-on, "restart" after a switch).
    std::int32_t startOwnSession(const KessTypes::Binary16& userId, bool guest, const char* step);

    // ---- the log-on a restore repeats
    // The password digest of the last HMI log-on, kept in memory only (never logged or written) until
    // log-off, a refused log-on, a switch of the own user or deinitialisation; empty when none.
    KessTypes::Binary16 logOnDigest() const;
    void forgetLogOnDigest();
    // The HMI log-on with a digest made before (the log-on after a restore re-initialised the framework).
    std::int32_t logOnWithDigest(const KessTypes::Binary16& systemId, const std::wstring& user,
                                 const KessTypes::Binary16& digest, unsigned int& requestId);

    // ---- user sessions and user switches (the interface's operations)
    std::int32_t openSession(const std::wstring& user, const std::wstring& password, Session*& session,
                             std::uint32_t& sessionId);
    std::int32_t closeSession(Session*& session);
    std::int32_t changePassword(const std::wstring& user, const std::wstring& oldPassword,
                                const std::wstring& newPassword, Session*& session);
    std::int32_t switchUser(const std::wstring& user, const std::wstring& password, unsigned int& requestId,
                            Session*& session);
    std::int32_t processSessionResponse(ResponseMsg* msg);
    std::int32_t processSwitchUserResponse(ResponseMsg* msg);
    void processUserSwitchedEvent(Evt* evt);
    // The session opened under that ID; null when there is none.
    Session* findSession(std::uint32_t sessionId);
    // Frees every session opened for others (they hold user and filter objects of the store).
    void releaseSessions();

private:
    void adoptSystemID(const MainUnitMsg& msg);
    // The one line that tells which system and MainUnit the service joined, once Connected.
    void logJoined();
    void onLocalMainUnitLost(MainUnitMsg* msg);
    // Posts an event carrying a copy of the answer, for the delivering thread's steps.
    void postUserAnswer(EEvtType type, const ResponseMsg& msg, const UserAnswer& answer);
    // Draws a new log-on random number into the own Service object (an HMI's only); only the state
    // machine does, at the steps its table names.
    std::int32_t setLogOnRandom();
    // A session opened for a user; restart: after a user switch, from its reset.
    std::int32_t startSession(const KessTypes::Binary16& userId, std::uint32_t sessionId, bool restart);
    // sessionId 0: the own session.
    std::int32_t restartSession(std::uint32_t sessionId, const KessTypes::Binary16& userId);
    void freeSession(Session*& session);
    // The log-off of that request (0: any) needs no more waiting for.
    void logOffSettled(std::uint32_t requestId);

    ServiceSetup& m_setup;
    ServiceStore& m_store;
    // The link's state is written here only, by the state machine.
    ServiceLink& m_link;
    ServiceEventQueue& m_events;
    ServiceSyncState& m_sync;
    ServiceParts& m_parts;
    KessTools::Mutex m_sessionsLock;
    // owned; opened by openSession, keyed by request ID
    std::map<std::uint32_t, Session*> m_sessions GUARDED_BY(m_sessionsLock);
    mutable KessTools::Mutex m_logOnDigestLock;
    KessTypes::Binary16 m_logOnDigest GUARDED_BY(m_logOnDigestLock);
    // The log-on whose digest may still be kept once its send returns; a forget before that
    // moment (its refusal may come first) clears it.
    std::uint32_t m_logOnDigestRequest GUARDED_BY(m_logOnDigestLock) = 0;
    KessTools::Mutex m_logOffLock;
    std::condition_variable m_logOffAnswered;
    // The log-off whose answer has not been handled yet; 0 for none.
    std::uint32_t m_logOffRequest GUARDED_BY(m_logOffLock) = 0;
    std::atomic<bool> m_bEnding{false};
};

}  // namespace KessVaro
