/*
 * Requests waiting for an answer sit in m_Pending under m_cs. add copies one in and starts the
 * periodic timer on first use, and match removes the request that a response belongs to. onTimer
 * takes out expired requests and reports them to the owner without holding m_cs, keeping their
 * pointers in m_Reporting under m_ReportLock meanwhile. match waits on m_Reported while a
 * response's request is being reported, so the owner sees the time-out before the late response.
 */
#include "ddi/ReqQueue.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/MsgInterface.h"

namespace KessVaro {

namespace {

// Requester (bytes 70..85) and responder (87..102) of a request equal the crossed blocks of the response.
bool belongsTo(const RequestMsg& request, const ResponseMsg& response) {
    return request.getReqID() == response.getReqID() && request.getRequesterID() == response.getRequesterID() &&
           request.getResponderID() == response.getResponderID();
}

// Uses the same three keys as belongsTo, but compares two requests, for remove.
bool sameRequest(const RequestMsg& a, const RequestMsg& b) {
    return a.getReqID() == b.getReqID() && a.getRequesterID() == b.getRequesterID() &&
           a.getResponderID() == b.getResponderID();
}

}  // namespace

ReqQueue::ReqQueue(MsgInterface* owner) : m_pOwner(owner) {}

ReqQueue::~ReqQueue() { m_Timer.stop(); }

void ReqQueue::close() {
    {
        KessTools::CriticalSection::Lock lock(m_cs);
        m_bTimerNotStarted = false;  // no later add starts it
    }
    // Without the lock: a pass under way takes it.
    m_Timer.stop();
}

std::uint64_t ReqQueue::currentTime() const { return KessTools::KMTime::getCurrentTime(); }

void ReqQueue::add(const RequestMsg& request) {
    KessTools::CriticalSection::Lock lock(m_cs);
    m_Pending.push_back(std::make_unique<RequestMsg>(request));
    // Only the first add starts the timer, under m_cs. Because the flag is already false, a failed
    // init or start is logged and not tried again.
    if (m_bTimerNotStarted) {
        m_bTimerNotStarted = false;
        int rc = m_Timer.init(this, CHECK_PERIOD_MS, CHECK_PERIOD_MS, "ReqQueue");
        if (rc == 0) rc = m_Timer.start(m_hTimer);
        if (rc != 0) {
            KVA_LOG(KessTools::ELogLevel_ERROR, "ReqQueue",
                    "Creation of timer-queue timer to check timeout of request messages sent failed.");
        }
    }
    // This is only a warning: the 1001st request is still queued and is logged.
    if (m_Pending.size() > MANY_PENDING) {
        std::ostringstream location;
        location << "[" << static_cast<const void*>(this) << "]ReqQueue";
        KVA_LOG(KessTools::ELogLevel_WARN, location.str(),
                "many open requests are pending in request queue (" << m_Pending.size() << ")");
    }
}

bool ReqQueue::remove(const RequestMsg& request) {
    KessTools::CriticalSection::Lock lock(m_cs);
    for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
        if (sameRequest(**it, request)) {
            // Only the first matching copy is removed.
            m_Pending.erase(it);
            return true;
        }
    }
    return false;
}

bool ReqQueue::match(ResponseMsg& response) {
    {
        KessTools::CriticalSection::Lock lock(m_cs);
        for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
            if (belongsTo(**it, response)) {
                // The response takes the pending request's context before the copy is destroyed by
                // erase.
                response.setContext((*it)->getContext());
                m_Pending.erase(it);
                return true;
            }
        }
    }
    // A pass took its request from the list before the lock above: the owner hears of the time-out
    // before this response reaches it.
    KessTools::MutexLock lock(m_ReportLock);
    const auto reporting = [&]() REQUIRES(m_ReportLock) {
        for (const RequestMsg* r : m_Reporting)
            if (belongsTo(*r, response)) return true;
        return false;
    };
    while (reporting()) lock.wait(m_Reported);
    // Any unmatched response is flagged as timed out, whether it came late or belongs to no known
    // request.
    response.setRequestTimedOut(true);
    return false;
}

void ReqQueue::prolong(const ResponseMsg& response) {
    KessTools::CriticalSection::Lock lock(m_cs);
    std::uint64_t now = currentTime();
    for (auto& p : m_Pending) {
        if (belongsTo(*p, response)) {
            // Moves the deadline by now minus time sent: sent at 1000 with deadline 11000, a
            // response at 4000 gives 14000. The time sent stays unchanged.
            p->setDeadline(p->getDeadline() + now - p->getTimeSent());
            return;
        }
    }
}

void ReqQueue::onTimer(KessTools::TimerHandle) {
    const std::uint64_t now = currentTime();
    std::vector<std::unique_ptr<RequestMsg>> expired;  // newest first
    {
        KessTools::CriticalSection::Lock lock(m_cs);
        for (auto it = m_Pending.begin(); it != m_Pending.end();) {
            // A deadline strictly before now expires. A deadline equal to now waits for the next
            // pass.
            if ((*it)->getDeadline() < now) {
                // Leaves the list before anyone can see it gone: reported once.
                expired.push_back(std::move(*it));
                it = m_Pending.erase(it);
            } else {
                ++it;
            }
        }
        std::reverse(expired.begin(), expired.end());
        // Counted before anyone can see them gone, the owner included.
        m_nDropped += static_cast<std::uint32_t>(expired.size());
        KessTools::MutexLock reporting(m_ReportLock);
        for (const auto& request : expired) m_Reporting.push_back(request.get());
    }
    if (expired.empty()) return;
    // Without the queue's lock; requests the handler sends wait for the next pass.
    for (const auto& request : expired) {
        // Rebuilds the time since sending from the deadline and the current timeout: a deadline of
        // 11000 with a timeout of 10000, seen at 11500, gives 10500.
        const std::uint64_t elapsed = now - request->getDeadline() + m_nTimeout.load();
        if (m_pOwner) m_pOwner->onRequestTimeout(request.get(), elapsed);
    }
    {
        KessTools::MutexLock reporting(m_ReportLock);
        // Only this pass's requests are taken out of m_Reporting.
        std::erase_if(m_Reporting, [&](const RequestMsg* r) {
            return std::any_of(expired.begin(), expired.end(), [r](const auto& e) { return e.get() == r; });
        });
    }
    // Wakes every match that is waiting on these requests. The expired copies are destroyed when
    // this call returns.
    m_Reported.notify_all();
}

std::uint32_t ReqQueue::getPendingCount() {
    KessTools::CriticalSection::Lock lock(m_cs);
    return static_cast<std::uint32_t>(m_Pending.size());
}

}  // namespace KessVaro
