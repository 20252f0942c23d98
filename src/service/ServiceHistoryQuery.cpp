// The history queries of HistServiceAPI: a request is prepared at once from the files on this node
// or sent to the source node through the local MainUnit; its list is taken and dropped by ID.
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/HistPayloads.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "service/ServiceFramework.h"
#include "service/ServiceQuestions.h"

namespace KessVaro {

namespace {

// Ends the forwarding of a history transfer this service relays; without its parts nothing is relayed.
std::int32_t endHistoryTransfer(const ServiceStore& store, const ServiceLink& link, ResponseMsg* msg,
                                ServiceHistory::ETransferAnswer answer, std::int32_t code) {
    // The store's history part and the link's own entry, local MainUnit and connector must all be
    // present; each is read fresh on every call, so a part torn down in between makes the call end
    // quietly.
    ServiceHistory* const history = store.history.get();
    ServiceEntry* const own = link.ownEntry();
    MUEntry* const localMainUnit = link.localMainUnit();
    TCPConnectorService* const connector = link.connector();
    // A missing message or part returns 0, not an error code, so the callers in the incoming path
    // neither log nor answer anything for it.
    if (msg == nullptr || !history || !own || !localMainUnit || !connector) return 0;
    // The answer says whether the pending relay goes on, ends normally or ends with the given
    // code; only the failing path passes a non-zero code.
    return history->endPendingRequest(*msg, answer, code, *own, *localMainUnit, *connector);
}

}  // namespace

// ---- the interface's history queries, carried out by the questions path

std::int32_t ServiceFramework::request(unsigned int& requestId, const ServiceHandle& histFilter) {
    // Each of the framework's history queries only hands over to the questions path, so the checks
    // and error reporting below apply to all of them.
    return questions().request(requestId, histFilter);
}

std::int32_t ServiceFramework::cancelRequest(unsigned int& requestId) { return questions().cancelRequest(requestId); }

std::int32_t ServiceFramework::getHistObjList(const unsigned int& requestId, HistObjList*& list) {
    return questions().getHistObjList(requestId, list);
}

std::int32_t ServiceFramework::releaseHistObjList(HistObjList*& list) { return questions().releaseHistObjList(list); }

// ---- the history queries

std::int32_t ServiceQuestions::request(unsigned int& requestId, const ServiceHandle& histFilter) {
    // Cleared first so that every early return leaves the caller holding 0, which names no
    // request.
    requestId = 0;
    // The opaque handle is read as an object handle; a null handle or one whose object is gone
    // fails before the initialisation check.
    auto* filter = reinterpret_cast<ObjHandle*>(histFilter);
    if (filter == nullptr || filter->getObj() == nullptr)
        return m_parts.objAccess().failInvalidHandle("request", histFilter);
    if (!isInitialised(m_link, m_store)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "request failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return m_parts.actions().setActionError(Result::NOT_INITIALISED, histFilter, 0, 0);
    }
    if (filter->getObj()->getType()->getTypeID() != TypeID::HISTORY_FILTER) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "request failed, only initialising with hist-filter-objs is allowed. Error code: "
                    << Result::NOT_HISTORY_FILTER);
        return m_parts.actions().setActionError(Result::NOT_HISTORY_FILTER, histFilter, 0, 0);
    }
    // The source node may be filled in below, so it stays in scope after the lock is released for
    // the routing decision.
    KessTypes::Binary16 source;
    {
        ObjManager* const store = m_store.objects;
        // Reading the filter and possibly writing its source node happen under one store lock.
        KessTools::CriticalSection::Lock lock(store->getLock());
        unsigned long long t0 = 0, t1 = 0;
        // Each read runs only if the one before succeeded; the first failing code is returned as
        // is, without an action error.
        std::int32_t rc = store->getAttrib<DT::ID>(filter, HistFilterAttrib::SOURCE_NODE, &source, 0);
        if (rc == 0) rc = store->getAttrib<DT::Tick>(filter, HistFilterAttrib::T0, &t0, 0);
        if (rc == 0) rc = store->getAttrib<DT::Tick>(filter, HistFilterAttrib::T1, &t1, 0);
        if (rc != 0) return rc;
        // The range must be non-empty and ascending: with T0 = T1 = 500 the request is refused
        // with the range code before anything is sent or prepared.
        if (t0 >= t1) return Result::HISTORY_REQUEST_RANGE;
        // An empty source means the local MainUnit; its ID is written back into the filter so the
        // filter itself then names the node it is sent to or served from.
        if (source.isEmpty() && m_link.localMainUnit()) {
            source = m_link.localMainUnit()->m_MainUnitID;
            rc = store->setAttribUnsave<DT::ID>(filter, false, 0, KessTypes::Binary16::EMPTY,
                                                HistFilterAttrib::SOURCE_NODE, &source, 1, false);
            // Only a negative result from the write stops the request.
            if (rc < 0) return rc;
        }
    }
    const EServiceState state = m_link.serviceState();
    // Checked after the lock is released; only the connected and config-open states may query
    // history.
    if (state != EServiceState_CONNECTED && state != EServiceState_CONFIGOPEN) return Result::NOT_CONNECTED;
    ServiceHistory* const history = m_store.history.get();
    if (!history) return m_parts.actions().setActionError(Result::INVALID_ARGUMENT, histFilter, 0, 0);
    ServiceEntry* const ownEntry = m_link.ownEntry();
    // In the config-open state every request is served here whatever its source; otherwise only a
    // source equal to this service's own ID counts as own, and a missing own entry makes it not
    // own.
    const bool own = state == EServiceState_CONFIGOPEN || (ownEntry && source == ownEntry->m_ServiceID);
    // A request that is not own and whose history is not held locally goes to the source through
    // the local MainUnit; everything else is prepared at once below.
    if (!own && !history->isHistoryLocal(filter)) {
        std::uint32_t id = 0;
        // The connector's next request ID becomes the caller's request ID before sending, so the
        // later answers can be matched to it.
        m_link.connector()->getNextReqID(id);
        requestId = id;
        const std::uint32_t waitId = m_parts.actions().attachWaitId(id);
        // Built from the stored request template, then given this request's request and wait IDs.
        RequestMsg msg = m_store.requestCopy();
        msg.setReqID(id);
        msg.setWaitID(waitId);
        const std::int32_t rc =
            history->sendHistRequest(msg, filter, *ownEntry, *m_link.localMainUnit(), *m_link.connector());
        // On a failed send the wait is released with the error so nothing is left waiting for an
        // answer that will not come.
        if (rc != 0) {
            const KessTypes::KVAError error(rc);
            m_parts.actions().releaseWaitId(waitId, id, &error);
            return m_parts.actions().setActionError(rc, histFilter, 0, 0);
        }
        // The list arrives later through processHistoryResponse.
        return 0;
    }
    std::uint32_t id = 0;
    std::uint64_t count = 0;
    // Prepares the list from this node's files and yields its ID and the number of entries.
    const std::int32_t rc = history->prepareLocal(filter, own, id, count);
    if (rc != 0) return m_parts.actions().setActionError(rc, histFilter, 0, 0);
    requestId = id;
    // Both callouts run before this call returns: first the entry count, then the received notice
    // with 0.
    m_parts.callouts().callOnHistoryCount(id, static_cast<std::int64_t>(count));
    m_parts.callouts().callOnHistoryReceived(id, 0);
    return 0;
}

std::int32_t ServiceQuestions::cancelRequest(unsigned int& requestId) {
    ServiceHistory* const history = m_store.history.get();
    if (!history) return m_parts.actions().setActionError(Result::INVALID_ARGUMENT, 0, 0, 0);
    // The removal's code is returned as is, and the caller's ID is cleared only when the removal
    // succeeded.
    const std::int32_t rc = history->removeRequest(requestId);
    if (rc == 0) requestId = 0;
    return rc;
}

std::int32_t ServiceQuestions::getHistObjList(const unsigned int& requestId, HistObjList*& list) {
    ServiceHistory* const history = m_store.history.get();
    if (!history) return m_parts.actions().setActionError(Result::INVALID_ARGUMENT, 0, 0, 0);
    const std::int32_t rc = history->getHistObjList(requestId, list);
    // A failed lookup is reported as an action error; on success the list pointer is whatever the
    // history part set.
    return rc != 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : 0;
}

std::int32_t ServiceQuestions::releaseHistObjList(HistObjList*& list) {
    ServiceHistory* const history = m_store.history.get();
    // Without a history part the list is not released, yet the caller's pointer is still cleared
    // and 0 returned.
    if (list != nullptr && history) history->releaseHistObjList(list);
    list = nullptr;
    return 0;
}

std::int32_t ServiceQuestions::processHistoryResponse(ResponseMsg* msg) {
    ServiceHistory* const history = m_store.history.get();
    // Unlike a request, a null message here is reported as not initialised.
    if (msg == nullptr || !history) return Result::NOT_INITIALISED;
    return history->processHistResponse(*msg);
}

std::int32_t ServiceQuestions::processHistoryRequest(RequestMsg* msg) {
    if (msg == nullptr) return 0;
    std::int32_t rc = 0;
    ServiceHistory* const history = m_store.history.get();
    TCPConnectorService* const connector = m_link.connector();
    // History switched off in the configuration wins over missing parts: it is checked first and
    // gives its own code.
    if (!m_setup.config.m_History.HistEnabled || !m_store.historyManager) {
        rc = Result::HISTORY_OFF;
    } else if (!history || !m_link.ownEntry() || !m_link.localMainUnit() || !connector) {
        rc = Result::NOT_INITIALISED;
    } else {
        // The history part gets request IDs from the connector through this function whenever it
        // has to send requests of its own while serving.
        const auto nextRequestId = [connector] {
            std::uint32_t id = 0;
            connector->getNextReqID(id);
            return id;
        };
        rc = history->serveHistRequest(*msg, *m_link.ownEntry(), *m_link.localMainUnit(), *connector, nextRequestId);
    }
    // The requester waits for the files: a request that cannot be served is answered at once.
    if (rc < 0) m_parts.incoming().sendCommonResponse(msg, rc);
    return rc;
}

std::int32_t ServiceQuestions::forwardHistoryTransfer(ResponseMsg* msg, bool finished) {
    const ServiceHistory::ETransferAnswer answer =
        finished ? ServiceHistory::ETransferAnswer_END : ServiceHistory::ETransferAnswer_FORWARD;
    return endHistoryTransfer(m_store, m_link, msg, answer, 0);
}

std::int32_t ServiceQuestions::failHistoryTransfer(ResponseMsg* msg, std::int32_t code) {
    // The failure code from the source is passed on to end the relayed request.
    return endHistoryTransfer(m_store, m_link, msg, ServiceHistory::ETransferAnswer_FAILED, code);
}

}  // namespace KessVaro
