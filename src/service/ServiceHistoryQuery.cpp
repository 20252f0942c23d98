// The history queries of HistServiceAPI: a request is prepared at once from the files on this node
// or sent to the source node through the local MainUnit; its list is taken and dropped by ID.
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/HistPayloads.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "service/ServiceFramework.h"

namespace KessVaro {

namespace {
constexpr std::uint8_t kSourceAttrib = 16, kT0Attrib = 17, kT1Attrib = 18;
}  // namespace

std::int32_t ServiceFramework::request(unsigned int& requestId, const ServiceHandle& histFilter) {
    requestId = 0;
    auto* filter = reinterpret_cast<ObjHandle*>(histFilter);
    if (filter == nullptr || filter->getObj() == nullptr) return objAccess().failInvalidHandle("request", histFilter);
    if (!isInitialised()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "request failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return setActionError(Result::NOT_INITIALISED, histFilter, 0, 0);
    }
    if (filter->getObj()->getType()->getTypeID() != TypeID::HISTORY_FILTER) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "request failed, only initialising with hist-filter-objs is allowed. Error code: "
                    << Result::NOT_HISTORY_FILTER);
        return setActionError(Result::NOT_HISTORY_FILTER, histFilter, 0, 0);
    }
    KessTypes::Binary16 source;
    {
        KessTools::CriticalSection::Lock lock(m_objMng->getLock());
        unsigned long long t0 = 0, t1 = 0;
        std::int32_t rc = m_objMng->getAttrib<DT::ID>(filter, kSourceAttrib, &source, 0);
        if (rc == 0) rc = m_objMng->getAttrib<DT::Tick>(filter, kT0Attrib, &t0, 0);
        if (rc == 0) rc = m_objMng->getAttrib<DT::Tick>(filter, kT1Attrib, &t1, 0);
        if (rc != 0) return rc;
        if (t0 >= t1) return Result::HISTORY_REQUEST_RANGE;
        if (source.isEmpty() && m_ddiProps.m_pMUEntry) {
            source = m_ddiProps.m_pMUEntry->m_MainUnitID;
            rc = m_objMng->setAttribUnsave<DT::ID>(filter, false, 0, KessTypes::Binary16::EMPTY, kSourceAttrib,
                                                   &source, 1, false);
            if (rc < 0) return rc;
        }
    }
    const EServiceState state = getServiceState();
    if (state != EServiceState_CONNECTED && state != EServiceState_CONFIGOPEN) return Result::NOT_CONNECTED;
    if (!m_history) return setActionError(Result::INVALID_ARGUMENT, histFilter, 0, 0);
    const bool own = state == EServiceState_CONFIGOPEN || (ownEntry() && source == ownEntry()->m_ServiceID);
    if (!own && !m_history->isHistoryLocal(filter)) {
        std::uint32_t id = 0;
        connector()->getNextReqID(id);
        requestId = id;
        const std::uint32_t waitId = actions().attachWaitId(id);
        RequestMsg msg(*m_requestMsg);
        msg.setReqID(id);
        msg.setWaitID(waitId);
        const std::int32_t rc = m_history->sendHistRequest(msg, filter, *ownEntry(), *m_ddiProps.m_pMUEntry,
                                                           *connector());
        if (rc != 0) {
            const KessTypes::KVAError error(rc);
            actions().releaseWaitId(waitId, id, &error);
            return setActionError(rc, histFilter, 0, 0);
        }
        return 0;
    }
    std::uint32_t id = 0;
    std::uint64_t count = 0;
    const std::int32_t rc = m_history->prepareLocal(filter, own, id, count);
    if (rc != 0) return setActionError(rc, histFilter, 0, 0);
    requestId = id;
    callouts().callOnHistoryCount(id, static_cast<std::int64_t>(count));
    callouts().callOnHistoryReceived(id, 0);
    return 0;
}

std::int32_t ServiceFramework::cancelRequest(unsigned int& requestId) {
    if (!m_history) return setActionError(Result::INVALID_ARGUMENT, 0, 0, 0);
    const std::int32_t rc = m_history->removeRequest(requestId);
    if (rc == 0) requestId = 0;
    return rc;
}

std::int32_t ServiceFramework::getHistObjList(const unsigned int& requestId, HistObjList*& list) {
    if (!m_history) return setActionError(Result::INVALID_ARGUMENT, 0, 0, 0);
    const std::int32_t rc = m_history->getHistObjList(requestId, list);
    return rc != 0 ? setActionError(rc, 0, 0, 0) : 0;
}

std::int32_t ServiceFramework::releaseHistObjList(HistObjList*& list) {
    if (list != nullptr && m_history) m_history->releaseHistObjList(list);
    list = nullptr;
    return 0;
}

std::int32_t ServiceFramework::processHistoryResponse(ResponseMsg* msg) {
    if (msg == nullptr || !m_history) return Result::NOT_INITIALISED;
    return m_history->processHistResponse(*msg);
}

}  // namespace KessVaro

namespace KessVaro {

std::int32_t ServiceFramework::processHistoryRequest(RequestMsg* msg) {
    if (msg == nullptr) return 0;
    std::int32_t rc = 0;
    if (!m_config.m_History.HistEnabled || !m_objHistMng) {
        rc = Result::HISTORY_OFF;
    } else if (!m_history || !ownEntry() || !m_ddiProps.m_pMUEntry || !connector()) {
        rc = Result::NOT_INITIALISED;
    } else {
        rc = m_history->serveHistRequest(*msg, *ownEntry(), *m_ddiProps.m_pMUEntry, *connector(), [this] {
            std::uint32_t id = 0;
            connector()->getNextReqID(id);
            return id;
        });
    }
    // The requester waits for the files: a request that cannot be served is answered at once.
    if (rc < 0) incoming().sendCommonResponse(msg, rc);
    return rc;
}

std::int32_t ServiceFramework::forwardHistoryTransfer(ResponseMsg* msg, bool finished) {
    if (msg == nullptr || !m_history || !ownEntry() || !m_ddiProps.m_pMUEntry || !connector()) return 0;
    return m_history->endPendingRequest(*msg, finished ? ServiceHistory::ETransferAnswer_END
                                                       : ServiceHistory::ETransferAnswer_FORWARD,
                                        0, *ownEntry(), *m_ddiProps.m_pMUEntry, *connector());
}

std::int32_t ServiceFramework::failHistoryTransfer(ResponseMsg* msg, std::int32_t code) {
    if (msg == nullptr || !m_history || !ownEntry() || !m_ddiProps.m_pMUEntry || !connector()) return 0;
    return m_history->endPendingRequest(*msg, ServiceHistory::ETransferAnswer_FAILED, code, *ownEntry(),
                                        *m_ddiProps.m_pMUEntry, *connector());
}

}  // namespace KessVaro
