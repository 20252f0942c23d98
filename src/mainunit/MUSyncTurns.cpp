// Whose turn it is to synchronise with the frame (see MUSyncTurns.h).

#include "mainunit/MUSyncTurns.h"

#include <algorithm>
#include <optional>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "mainunit/MUFrame.h"

namespace KessVaro {

using KessTools::KMTime;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// The watch looks several times within the shorter time-out, at most once a second.
constexpr std::uint32_t kWatchesPerTimeout = 8;
// Bounds for watchPeriod. For example, a 5000 ms time-out gives 625 ms, 20000 gives 1000 and 40
// gives 10.
constexpr std::uint32_t kLongestWatchPeriod = 1000;
constexpr std::uint32_t kShortestWatchPeriod = 10;

}  // namespace

// Both are kept as references and must outlive this object.
MUSyncTurns::MUSyncTurns(MUContext& context, MUFrame& frame) : m_C(context), m_Frame(frame) {}

// The store lock, when the context has one, is held through run, wait and refuse alike. Only a
// service's request can wait; another MainUnit's is refused while a synchronisation runs.
std::int32_t MUSyncTurns::onSyncRequest(RequestMsg& request) {
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_C.storeLock()) lock.emplace(*cs);
    const bool fromService = request.getRequesterType() == EDDIEndpointType_Service;
    if (m_C.state == MU_STARTED) return run(request, fromService);
    if (fromService && m_C.state == MU_SYNCHRONISING && wait(request)) return 0;
    return refuse(request, fromService);
}

// Always returns 0, since the synchronisation answers the request itself. The state is set first
// so that a request arriving meanwhile waits or is refused.
std::int32_t MUSyncTurns::run(RequestMsg& request, bool fromService) {
    m_Frame.setState(MU_SYNCHRONISING);
    const std::int32_t rc = fromService ? m_C.synchronisation->processServiceSyncRequest(request, *m_C.ddi, *m_C.own)
                                        : m_C.synchronisation->processMUSyncRequest(request, *m_C.ddi);
    // Refused or failed: answered all the same, and the frame is free for the next one.
    if (rc != 0) m_Frame.setState(MU_STARTED);
    return 0;
}

std::int32_t MUSyncTurns::refuse(RequestMsg& request, bool fromService) {
    return m_C.synchronisation->rejectSyncRequest(*m_C.ddi, request,
                                                  fromService ? Result::SYNC_REFUSED_SERVICE : Result::SYNC_REFUSED_MU);
}

// Returns false for a service that is not connected or when the queue is full, and the caller then
// refuses. The request is copied because the caller's message does not outlive the call. A zero
// receive time falls back to now.
bool MUSyncTurns::wait(RequestMsg& request) {
    const Binary16 service = request.getRequesterID();
    if (!serviceConnected(service)) return false;
    Waiting waiting;
    waiting.request = std::make_unique<RequestMsg>(request);
    waiting.service = service;
    waiting.arrived = request.getTimeReceived() ? request.getTimeReceived() : KMTime::getCurrentTime();
    KessTools::MutexLock lock(m_Mutex);
    // A service asks again only once it has given its earlier request up.
    std::erase_if(m_Waiting, [&](const Waiting& w) { return w.service == service; });
    // Checked after the service's earlier entry is dropped, so a service asking again always fits.
    if (m_Waiting.size() >= MAX_WAITING) return false;
    m_Waiting.push_back(std::move(waiting));
    return true;
}

// First in, first out.
std::unique_ptr<MUSyncTurns::Waiting> MUSyncTurns::next() {
    KessTools::MutexLock lock(m_Mutex);
    if (m_Waiting.empty()) return nullptr;
    auto first = std::make_unique<Waiting>(std::move(m_Waiting.front()));
    m_Waiting.pop_front();
    return first;
}

// limit is taken once for the whole pass. A successful run leaves the state MU_SYNCHRONISING and
// ends the loop; a failed one leaves MU_STARTED, and the next waiting request is served.
void MUSyncTurns::onFree() {
    if (m_bServing || !m_C.synchronisation || !m_C.ddi || !m_C.own) return;
    m_bServing = true;
    const std::uint64_t limit = waitLimit();
    while (m_C.state == MU_STARTED) {
        std::unique_ptr<Waiting> waiting = next();
        if (!waiting) break;
        // A service that went meanwhile asks again when it is back.
        if (!serviceConnected(waiting->service)) continue;
        if (waiting->expired(KMTime::getCurrentTime(), limit))
            refuse(*waiting->request, true);
        else
            run(*waiting->request, true);
    }
    m_bServing = false;
}

void MUSyncTurns::check(std::uint64_t now) {
    KessTools::CriticalSection* cs = m_C.storeLock();
    if (!cs || !m_C.synchronisation || !m_C.ddi) return;
    Lock lock(*cs);
    if (m_C.state == MU_SYNCHRONISING &&
        m_C.synchronisation->endStalled(now, m_C.conf.InternalCommunication.ReqTimeout,
                                        m_C.conf.ExternalCommunication.ReqTimeout))
        m_Frame.setState(MU_STARTED);
    // Those that waited too long are told so before their requesters give them up; they ask again.
    const std::uint64_t limit = waitLimit();
    // Expired entries are moved out under the mutex and answered after it is released, still under
    // the store lock. Those of services no longer connected are dropped unanswered.
    std::deque<Waiting> expired;
    {
        KessTools::MutexLock guard(m_Mutex);
        for (auto it = m_Waiting.begin(); it != m_Waiting.end();) {
            if (it->expired(now, limit)) {
                expired.push_back(std::move(*it));
                it = m_Waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Waiting& w : expired)
        if (serviceConnected(w.service)) refuse(*w.request, true);
    // A stalled synchronisation ended above frees the frame, so the waiting requests get their
    // turn in this same look.
    if (m_C.state == MU_STARTED) onFree();
}

// The external time-out counts only while the external link is enabled.
std::uint32_t MUSyncTurns::watchPeriod() const {
    std::uint32_t shortest = m_C.conf.InternalCommunication.ReqTimeout;
    if (m_C.conf.ExternalCommunication.Enabled)
        shortest = std::min(shortest, m_C.conf.ExternalCommunication.ReqTimeout);
    return std::clamp(shortest / kWatchesPerTimeout, kShortestWatchPeriod, kLongestWatchPeriod);
}

std::size_t MUSyncTurns::waitingCount() const {
    KessTools::MutexLock lock(m_Mutex);
    return m_Waiting.size();
}

// For example, a 4000 ms time-out gives 4000 + 1000 = 5000 ms. Integer division drops any
// remainder of the quarter.
std::uint64_t MUSyncTurns::waitLimit() const {
    const std::uint64_t timeout = m_C.conf.InternalCommunication.ReqTimeout;
    return timeout + timeout / 4;
}

// False when the frame has no own entry.
bool MUSyncTurns::serviceConnected(const Binary16& service) const {
    return m_C.own && m_C.own->isServiceConnected(service);
}

}  // namespace KessVaro
