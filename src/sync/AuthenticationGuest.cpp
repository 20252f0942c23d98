// Guest log-ons that name another MainUnit: the log-on is passed on to that MainUnit, which checks
// the user, and its answer goes back to the service. Connecting and waiting take seconds, so one
// worker thread does it and the message thread goes on.

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "ddi/AnswerWait.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/LogOnPayloads.h"
#include "mainunit/MUFrame.h"
#include "sync/Authentication.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTypes::Binary16;

std::int32_t Authentication::logOnGuest(LogOnRequest& request, RequestMsg& msg, ServiceEntry& service,
                                        DDI& transport) {
    // Without a named connection the guest log-on is handled on this MainUnit.
    if (request.m_Connection.empty()) return logOnLocalService(request, service, transport);
    // Only to a MainUnit this one knows: a service cannot have it connect anywhere and carry the
    // user's digest there.
    TCPConnectorMainUnit* ddi = m_pFrame->getDDI();
    std::string host;
    std::uint16_t port = 0;
    // A connection that does not parse, or that has port 0, is refused in the same way as an
    // unknown MainUnit.
    if (!ddi || parseHostPort(KessTypes::Convert::toAString(request.m_Connection), host, port) != 0 || port == 0 ||
        !ddi->isKnownMainUnit(host, port)) {
        KVA_LOG(ELogLevel_INFO, KVA_LOC("Authentication"),
                "guest log-on of service " << service.m_ServiceID << " to unknown MainUnit "
                                           << KessTypes::Convert::toAString(request.m_Connection)
                                           << " refused. Error code: " << Result::NO_GUESTS);
        return Result::NO_GUESTS;
    }
    {
        KessTools::MutexLock lock(m_GuestLock);
        // After stop, or with 16 forwards already waiting, the log-on is refused.
        if (m_bGuestStop || m_GuestQueue.size() >= MAX_GUEST_FORWARDS) return Result::NO_GUESTS;
        // The worker thread is started only by the first forward.
        if (!m_GuestWorker.joinable()) m_GuestWorker = std::thread([this] { guestWorker(); });
        auto job = std::make_unique<GuestForward>();
        job->m_LogOn = request;
        job->m_Msg = msg;
        // The copy keeps no socket of the request; the answer goes later over the service's own
        // link.
        job->m_Msg.setSocket(nullptr);
        m_GuestQueue.push_back(std::move(job));
    }
    // Notified after the lock is released, so the woken worker does not block on it at once.
    m_GuestQueued.notify_one();
    // FORWARDED tells the caller that the worker answers, so the caller must not.
    return FORWARDED;
}

void Authentication::guestWorker() {
    for (;;) {
        std::unique_ptr<GuestForward> job;
        {
            KessTools::MutexLock lock(m_GuestLock);
            while (!m_bGuestStop && m_GuestQueue.empty()) lock.wait(m_GuestQueued);
            if (m_bGuestStop) return;
            job = std::move(m_GuestQueue.front());
            m_GuestQueue.pop_front();
        }
        // Handled outside the lock, so new forwards can queue while this one connects and waits.
        forwardGuestLogOn(job->m_LogOn, job->m_Msg);
    }
}

void Authentication::forwardGuestLogOn(LogOnRequest& request, RequestMsg& msg) {
    TCPConnectorMainUnit* ddi = m_pFrame->getDDI();
    MUEntry* own = m_pFrame->getOwnMUEntry();
    if (!ddi || !own) return;
    std::string host;
    std::uint16_t port = 0;
    std::int32_t rc = parseHostPort(KessTypes::Convert::toAString(request.m_Connection), host, port);
    std::unique_ptr<ResponseMsg> answer;
    // An existing connection to that host and port is reused; otherwise one is opened.
    MUEntry* remote = rc == 0 ? ddi->getConnectedMUAt(host, port) : nullptr;
    if (rc == 0 && !remote) rc = ddi->connectMainUnit(request.m_Connection, remote);
    if (rc == 0 && remote) rc = passOnGuestLogOn(request, msg, *remote, answer);
    // The MainUnit reference is released whether or not the pass-on worked.
    if (remote) ddi->releaseMU(remote);

    // The service hears the outcome from its own MainUnit, which it asked.
    if (rc == 0) {
        LogOnResponse remoteAnswer;
        // A missing or unreadable answer becomes LOGON_RESPONSE_UNREADABLE; otherwise the other
        // MainUnit's own error code is passed on.
        if (!answer || !remoteAnswer.read(*answer)) {
            rc = Result::LOGON_RESPONSE_UNREADABLE;
        } else {
            rc = remoteAnswer.m_ErrorCode;
            request.m_UserID = remoteAnswer.m_UserID;
        }
    }
    // Any failure clears the user id, so the answer never carries one from a failed log-on.
    if (rc != 0) request.m_UserID = Binary16();
    if (rc != 0)
        KVA_LOG(ELogLevel_INFO, KVA_LOC("Authentication"),
                "guest log-on of service " << msg.getRequesterID() << " at MainUnit "
                                           << KessTypes::Convert::toAString(request.m_Connection)
                                           << " failed. Error code: " << rc);
    ServiceEntry* service = own->getService(msg.getRequesterID());
    // A service that left during the forward gets no answer.
    if (!service) return;
    // A service that logged on some other way while this forward was under way is told
    // ALREADY_LOGGED_ON.
    if (service->m_bAuthenticated && rc == 0) rc = Result::ALREADY_LOGGED_ON;
    answerLogOn(msg, request, rc, service, *ddi, &service->m_Socket);
    own->releaseService(service);
}

std::int32_t Authentication::passOnGuestLogOn(const LogOnRequest& request, const RequestMsg& msg, MUEntry& remote,
                                              std::unique_ptr<ResponseMsg>& answer) {
    TCPConnectorMainUnit* ddi = m_pFrame->getDDI();
    TCPConnectorMUExt* link = ddi ? ddi->getMainUnitLink() : nullptr;
    if (!link) return Result::NO_MAINUNIT_LINK;
    const Binary16 ownId = m_pFrame->getConf().MainUnitID;
    const Binary16 system = m_pFrame->getConf().getSystemID();
    const Binary16 serviceId = msg.getRequesterID();
    const Binary16 remoteId = remote.m_MainUnitID;

    // The other MainUnit takes log-ons only for services it knows of; a link opened for this log-on
    // has not heard of the service yet.
    ServiceMsg known;
    known.setSystemID(system);
    known.setSender(EDDIEndpointType_MainUnit, ownId);
    known.setReceiver(EDDIEndpointType_MainUnit, remoteId);
    known.setConnState(EServiceConnState_Connected);
    known.setServiceID(serviceId);
    known.setMainUnitID(ownId);
    // The service is announced first; if that send fails, the log-on is not sent.
    std::int32_t rc = ddi->send(&known, remote.m_Socket);
    if (rc != 0) return rc;

    RequestMsg forward;
    forward.setSystemID(system);
    forward.setSender(EDDIEndpointType_MainUnit, ownId);
    forward.setReceiver(EDDIEndpointType_MainUnit, remoteId);
    forward.setRequester(EDDIEndpointType_Service, serviceId);
    forward.setResponder(EDDIEndpointType_MainUnit, remoteId);
    // The service's request and wait ids are kept, so the other MainUnit's answer matches the
    // AnswerWait below.
    forward.setReqID(msg.getReqID());
    forward.setWaitID(msg.getWaitID());
    // A log-on that does not fit into the message is refused with LOGON_TOO_LONG.
    if (!request.write(forward)) return Result::LOGON_TOO_LONG;

    auto wait = std::make_shared<AnswerWait>(serviceId, msg.getReqID(), remoteId);
    {
        KessTools::MutexLock lock(m_GuestLock);
        // Checking stop under the lock keeps a wait from being installed after stop has already
        // cancelled the current one.
        if (m_bGuestStop) return Result::GUEST_TIMEOUT;
        m_pGuestWait = wait;
    }
    // The wait is registered before the send, so an answer arriving at once is not missed.
    link->delivery().addAnswerWait(wait);
    rc = ddi->send(&forward, remote.m_Socket);
    if (rc == 0) {
        // Waits up to 5000 ms; no answer gives GUEST_TIMEOUT.
        answer = wait->wait(GUEST_ANSWER_WAIT_MS);
        if (!answer) rc = Result::GUEST_TIMEOUT;
    }
    // Removed on every path after registration, and the wait under way is cleared for stop.
    link->delivery().removeAnswerWait(wait);
    KessTools::MutexLock lock(m_GuestLock);
    m_pGuestWait.reset();
    return rc;
}

void Authentication::stop() {
    {
        KessTools::MutexLock lock(m_GuestLock);
        m_bGuestStop = true;
        m_GuestQueue.clear();
        // Cancels the forward under way, so the worker need not sit out its full wait.
        if (m_pGuestWait) m_pGuestWait->cancel();
    }
    m_GuestQueued.notify_all();
    // The worker exists only after a first forward, and a second stop finds nothing left to join.
    if (m_GuestWorker.joinable()) m_GuestWorker.join();
}

}  // namespace KessVaro
