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
std::int32_t endHistoryTransfer(ServiceFramework& fw, ResponseMsg* msg, ServiceHistory::ETransferAnswer answer,
                                std::int32_t code) {
    ServiceHistory* const history = fw.history();
    ServiceEntry* const own = fw.ownEntry();
    MUEntry* const localMainUnit = fw.localMainUnit();
    TCPConnectorService* const connector = fw.connector();
    if (msg == nullptr || !history || !own || !localMainUnit || !connector) return 0;
    return history->endPendingRequest(*msg, answer, code, *own, *localMainUnit, *connector);
}

}  // namespace

// ---- the interface's history queries, carried out by the questions path

std::int32_t ServiceFramework::request(unsigned int& requestId, const ServiceHandle& histFilter) {
    return questions().request(requestId, histFilter);
}

std::int32_t ServiceFramework::cancelRequest(unsigned int& requestId) { return questions().cancelRequest(requestId); }

std::int32_t ServiceFramework::getHistObjList(const unsigned int& requestId, HistObjList*& list) {
    return questions().getHistObjList(requestId, list);
}

std::int32_t ServiceFramework::releaseHistObjList(HistObjList*& list) { return questions().releaseHistObjList(list); }

// ---- the history queries

std::int32_t ServiceQuestions::request(unsigned int& requestId, const ServiceHandle& histFilter) {
    requestId = 0;
    auto* filter = reinterpret_cast<ObjHandle*>(histFilter);
    if (filter == nullptr || filter->getObj() == nullptr)
        return m_fw.objAccess().failInvalidHandle("request", histFilter);
    if (!m_fw.isInitialised()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "request failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return m_fw.setActionError(Result::NOT_INITIALISED, histFilter, 0, 0);
    }
    if (filter->getObj()->getType()->getTypeID() != TypeID::HISTORY_FILTER) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "request failed, only initialising with hist-filter-objs is allowed. Error code: "
                    << Result::NOT_HISTORY_FILTER);
        return m_fw.setActionError(Result::NOT_HISTORY_FILTER, histFilter, 0, 0);
    }
    KessTypes::Binary16 source;
    {
        ObjManager* const store = m_fw.store();
        KessTools::CriticalSection::Lock lock(store->getLock());
        unsigned long long t0 = 0, t1 = 0;
        std::int32_t rc = store->getAttrib<DT::ID>(filter, HistFilterAttrib::SOURCE_NODE, &source, 0);
        if (rc == 0) rc = store->getAttrib<DT::Tick>(filter, HistFilterAttrib::T0, &t0, 0);
        if (rc == 0) rc = store->getAttrib<DT::Tick>(filter, HistFilterAttrib::T1, &t1, 0);
        if (rc != 0) return rc;
        if (t0 >= t1) return Result::HISTORY_REQUEST_RANGE;
        if (source.isEmpty() && m_fw.localMainUnit()) {
            source = m_fw.localMainUnit()->m_MainUnitID;
            rc = store->setAttribUnsave<DT::ID>(filter, false, 0, KessTypes::Binary16::EMPTY,
                                                HistFilterAttrib::SOURCE_NODE, &source, 1, false);
            if (rc < 0) return rc;
        }
    }
    const EServiceState state = m_fw.getServiceState();
    if (state != EServiceState_CONNECTED && state != EServiceState_CONFIGOPEN) return Result::NOT_CONNECTED;
    ServiceHistory* const history = m_fw.history();
    if (!history) return m_fw.setActionError(Result::INVALID_ARGUMENT, histFilter, 0, 0);
    ServiceEntry* const ownEntry = m_fw.ownEntry();
    const bool own = state == EServiceState_CONFIGOPEN || (ownEntry && source == ownEntry->m_ServiceID);
    if (!own && !history->isHistoryLocal(filter)) {
        std::uint32_t id = 0;
        m_fw.connector()->getNextReqID(id);
        requestId = id;
        const std::uint32_t waitId = m_fw.actions().attachWaitId(id);
        RequestMsg msg(m_fw.requestMsg());
        msg.setReqID(id);
        msg.setWaitID(waitId);
        const std::int32_t rc =
            history->sendHistRequest(msg, filter, *ownEntry, *m_fw.localMainUnit(), *m_fw.connector());
        if (rc != 0) {
            const KessTypes::KVAError error(rc);
            m_fw.actions().releaseWaitId(waitId, id, &error);
            return m_fw.setActionError(rc, histFilter, 0, 0);
        }
        return 0;
    }
    std::uint32_t id = 0;
    std::uint64_t count = 0;
    const std::int32_t rc = history->prepareLocal(filter, own, id, count);
    if (rc != 0) return m_fw.setActionError(rc, histFilter, 0, 0);
    requestId = id;
    m_fw.callouts().callOnHistoryCount(id, static_cast<std::int64_t>(count));
    m_fw.callouts().callOnHistoryReceived(id, 0);
    return 0;
}

std::int32_t ServiceQuestions::cancelRequest(unsigned int& requestId) {
    ServiceHistory* const history = m_fw.history();
    if (!history) return m_fw.setActionError(Result::INVALID_ARGUMENT, 0, 0, 0);
    const std::int32_t rc = history->removeRequest(requestId);
    if (rc == 0) requestId = 0;
    return rc;
}

std::int32_t ServiceQuestions::getHistObjList(const unsigned int& requestId, HistObjList*& list) {
    ServiceHistory* const history = m_fw.history();
    if (!history) return m_fw.setActionError(Result::INVALID_ARGUMENT, 0, 0, 0);
    const std::int32_t rc = history->getHistObjList(requestId, list);
    return rc != 0 ? m_fw.setActionError(rc, 0, 0, 0) : 0;
}

std::int32_t ServiceQuestions::releaseHistObjList(HistObjList*& list) {
    ServiceHistory* const history = m_fw.history();
    if (list != nullptr && history) history->releaseHistObjList(list);
    list = nullptr;
    return 0;
}

std::int32_t ServiceQuestions::processHistoryResponse(ResponseMsg* msg) {
    ServiceHistory* const history = m_fw.history();
    if (msg == nullptr || !history) return Result::NOT_INITIALISED;
    return history->processHistResponse(*msg);
}

}  // namespace KessVaro

namespace KessVaro {

std::int32_t ServiceQuestions::processHistoryRequest(RequestMsg* msg) {
    if (msg == nullptr) return 0;
    std::int32_t rc = 0;
    ServiceHistory* const history = m_fw.history();
    TCPConnectorService* const connector = m_fw.connector();
    if (!m_fw.config().m_History.HistEnabled || !m_fw.historyManagerSlot()) {
        rc = Result::HISTORY_OFF;
    } else if (!history || !m_fw.ownEntry() || !m_fw.localMainUnit() || !connector) {
        rc = Result::NOT_INITIALISED;
    } else {
        const auto nextRequestId = [connector] {
            std::uint32_t id = 0;
            connector->getNextReqID(id);
            return id;
        };
        rc = history->serveHistRequest(*msg, *m_fw.ownEntry(), *m_fw.localMainUnit(), *connector, nextRequestId);
    }
    // The requester waits for the files: a request that cannot be served is answered at once.
    if (rc < 0) m_fw.incoming().sendCommonResponse(msg, rc);
    return rc;
}

std::int32_t ServiceQuestions::forwardHistoryTransfer(ResponseMsg* msg, bool finished) {
    const ServiceHistory::ETransferAnswer answer =
        finished ? ServiceHistory::ETransferAnswer_END : ServiceHistory::ETransferAnswer_FORWARD;
    return endHistoryTransfer(m_fw, msg, answer, 0);
}

std::int32_t ServiceQuestions::failHistoryTransfer(ResponseMsg* msg, std::int32_t code) {
    return endHistoryTransfer(m_fw, msg, ServiceHistory::ETransferAnswer_FAILED, code);
}

}  // namespace KessVaro
