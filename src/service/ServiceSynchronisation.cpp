// The service's rows of its synchronisation with the local MainUnit: the request, the answer and the
// time-out, with the retry a refused or lost request leaves pending.

#include "KessVaro/Results.h"
#include "KessTools/KMTime.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "service/ServiceFramework.h"
#include "service/ServiceIncoming.h"

namespace KessVaro {

namespace {
constexpr std::uint64_t kSyncRetryDelay = 5000;
}

std::int32_t ServiceIncoming::requestSync(ESyncData data) {
    TCPConnectorService* link = m_link.connector();
    ServiceSync* sync = m_sync.synchronisation;
    if (!sync || !link) return Result::NOT_INITIALISED;
    m_parts.sessions().onStateEvent(EServiceEvent::SyncRequested);
    std::uint32_t reqId = 0;
    link->getNextReqID(reqId);
    SyncRequest request(reqId, 0, data);
    const std::int32_t rc = sync->sendSyncRequestToMU(request, link->ownService(), link->localMU(), *link);
    if (rc != 0) {
        m_parts.sessions().onStateEvent(EServiceEvent::SyncRequestFailed);
        // A request that could not go out is asked again later, as a refused one is; otherwise the
        // service would wait in MainUnitAvailable for objects that nobody sends.
        m_sync.setRetry(data);
        link->localMU().m_nNextSyncRequest = KessTools::KMTime::getCurrentTime() + kSyncRetryDelay;
    }
    return rc;
}

std::int32_t ServiceIncoming::processSyncResponse(ResponseMsg* msg) {
    TCPConnectorService* link = m_link.connector();
    ServiceSync* sync = m_sync.synchronisation;
    if (!sync || !link) return Result::NOT_INITIALISED;
    SyncResponse response;
    const std::int32_t rc = sync->processSyncResponseService(response, *msg, *link);
    if (rc != 0 || response.m_ErrorCode != 0) {
        m_sync.setRetry(response.m_SyncData);
        link->localMU().m_nNextSyncRequest = KessTools::KMTime::getCurrentTime() + kSyncRetryDelay;
    }
    return rc;
}

bool ServiceIncoming::onSyncRequestTimeout(RequestMsg* msg) {
    if (ServiceSync* sync = m_sync.synchronisation) sync->stop();
    SyncRequest request;
    if (!request.read(*msg)) return false;
    m_sync.setRetry(request.m_SyncData);
    m_parts.sessions().onStateEvent(request.m_SyncData == ESyncData_SystemObjects ? EServiceEvent::SystemSyncTimedOut
                                                                                  : EServiceEvent::ObjectSyncTimedOut);
    if (TCPConnectorService* link = m_link.connector())
        link->localMU().m_nNextSyncRequest = KessTools::KMTime::getCurrentTime();
    return true;
}

}  // namespace KessVaro
