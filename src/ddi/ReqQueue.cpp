#include "ddi/ReqQueue.h"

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
    m_Pending.push_back(Pending{std::make_unique<RequestMsg>(request), m_nNextSeq++});
    if (m_bTimerNotStarted) {
        m_bTimerNotStarted = false;
        int rc = m_Timer.init(this, CHECK_PERIOD_MS, CHECK_PERIOD_MS, "ReqQueue");
        if (rc == 0) rc = m_Timer.start(m_hTimer);
        if (rc != 0) {
            KVA_LOG(KessTools::ELogLevel_ERROR, "ReqQueue",
                    "Creation of timer-queue timer to check timeout of request messages sent failed.");
        }
    }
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
        if (sameRequest(*it->request, request)) {
            m_Pending.erase(it);
            return true;
        }
    }
    return false;
}

bool ReqQueue::match(ResponseMsg& response) {
    KessTools::CriticalSection::Lock lock(m_cs);
    for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
        if (belongsTo(*it->request, response)) {
            response.setContext(it->request->getContext());
            m_Pending.erase(it);
            return true;
        }
    }
    response.setRequestTimedOut(true);
    return false;
}

void ReqQueue::prolong(const ResponseMsg& response) {
    KessTools::CriticalSection::Lock lock(m_cs);
    std::uint64_t now = currentTime();
    for (Pending& p : m_Pending) {
        if (belongsTo(*p.request, response)) {
            p.request->setDeadline(p.request->getDeadline() + now - p.request->getTimeSent());
            return;
        }
    }
}

void ReqQueue::onTimer(KessTools::TimerHandle) {
    std::uint64_t now = currentTime();
    {
        KessTools::CriticalSection::Lock lock(m_cs);
        // Requests entered during this pass (the owner may send from its handler) wait for the next one.
        const std::uint64_t lastSeq = m_nNextSeq;
        for (;;) {
            // Newest expired first. The copy leaves the list before the owner sees it, so nothing the
            // handler does to the list can make it reported twice.
            auto found = m_Pending.end();
            for (auto it = m_Pending.rbegin(); it != m_Pending.rend(); ++it) {
                if (it->seq < lastSeq && it->request->getDeadline() < now) {
                    found = std::prev(it.base());
                    break;
                }
            }
            if (found == m_Pending.end()) break;
            std::unique_ptr<RequestMsg> request = std::move(found->request);
            m_Pending.erase(found);
            std::uint64_t elapsed = now - request->getDeadline() + m_nTimeout.load();
            // Counted before anyone can see it gone, the owner included.
            ++m_nDropped;
            if (m_pOwner) m_pOwner->onRequestTimeout(request.get(), elapsed);
        }
    }
}

std::uint32_t ReqQueue::getPendingCount() {
    KessTools::CriticalSection::Lock lock(m_cs);
    return static_cast<std::uint32_t>(m_Pending.size());
}

}  // namespace KessVaro
