// The transaction operations of the service API and the framework's handling of the MainUnit's
// transaction answers and publications.
#include "KessTools/CriticalSection.h"
#include "KessTools/Logger.h"
#include "KessVaro/ObjList.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/TransactionPayloads.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "service/ServiceFramework.h"
#include "service/ServiceInternals.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using Lock = KessTools::CriticalSection::Lock;

namespace {



}  // namespace

Transaction::Link ServiceFramework::transactionLink() const {
    return Transaction::Link{m_ddiProps.m_pConnector, m_ddiProps.m_pServiceEntry, m_ddiProps.m_pMUEntry};
}

ObjManager* ServiceFramework::transactionStore(std::uint64_t transaction) {
    ServiceTransaction* record = m_transaction ? m_transaction->find(transaction) : nullptr;
    return record ? record->getWorkingCopy() : nullptr;
}

// ---- start, commit, close

std::int32_t ServiceFramework::startTransaction(std::int64_t& transaction, const ServiceHandle* filter,
                                                const std::function<std::int32_t(ServiceTransaction&)>& fill) {
    if (!m_objMng || !m_transaction) return objAccess().failNotInitialised("transactionStart");
    if (transaction != 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "transactionStart failed, invalid Transaction handle. Error code: " << Result::TRANSACTION_HANDLE_NOT_EMPTY);
        return setActionError(Result::TRANSACTION_HANDLE_NOT_EMPTY, 0, 0, 0);
    }
    if (filter && *filter == 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "filter for transaction is not valid failed, invalid Object handle. Error code: " << Result::INVALID_HANDLE);
        return setActionError(Result::INVALID_HANDLE, *filter, 0, 0);
    }
    Lock lock(m_objMng->getLock());
    ServiceTransaction& record = m_transaction->create();
    record.m_nState = ServiceTransaction::EState_Starting;
    const std::int32_t rc = fill(record);
    if (rc != 0) {
        m_transaction->destroy(record.getTransID());
        return setActionError(rc, 0, 0, 0);
    }
    record.m_nState = ServiceTransaction::EState_Ready;
    transaction = record.getTransID();
    return 0;
}

std::int32_t ServiceFramework::transactionStart(ObjList*& list, std::int64_t& transaction) {
    return transactions().startTransaction(transaction, nullptr, [&](ServiceTransaction& record) {
        std::vector<ObjHandle*> objects;
        auto* vector = dynamic_cast<ObjVector*>(list);
        if (vector && vector->getVector())
            for (ObjList::Handle h : *vector->getVector()) objects.push_back(toHandle(h));
        return record.init(m_objMng, vector ? &objects : nullptr);
    });
}

std::int32_t ServiceFramework::transactionStart(const ServiceHandle& filter, std::int64_t& transaction) {
    const EServiceState state = m_state.load();
    if (state != EServiceState_INITIALISED && state != EServiceState_MAINUNITAVAILABLE &&
        state != EServiceState_CONNECTED) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "transactionStart failed, Service Framework is not connected to a local MainUnit. Error code: "
                    << Result::NOT_CONNECTED);
        return setActionError(Result::NOT_CONNECTED, 0, 0, 0);
    }
    return transactions().startTransaction(transaction, &filter, [&](ServiceTransaction& record) {
        const std::int32_t rc = record.init(m_objMng, toHandle(filter), &m_selectConf);
        return rc == 0 ? record.clone() : rc;
    });
}

std::int32_t ServiceFramework::transactionCommit(std::int64_t& transaction, unsigned int& requestId,
                                                 Session*& session) {
    auto unknown = [&] {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "transactionCommit failed, invalid Transaction handle. Error code: " << Result::NO_TRANSACTION);
        return setActionError(Result::NO_TRANSACTION, 0, 0, 0);
    };
    if (transaction == 0) return unknown();
    requestId = 0;
    if (!m_objMng || !m_transaction) return objAccess().failNotInitialised("transactionCommit");
    TransactionRequest request;
    request.m_FollowUp = 0;
    if (connector()) connector()->getNextReqID(request.m_RequestID);
    request.m_OriginID = sessionOf(session)->getUserID();
    std::int32_t rc = 0;
    {
        Lock lock(m_objMng->getLock());
        ServiceTransaction* record = m_transaction->find(static_cast<std::uint64_t>(transaction));
        if (!record) return unknown();
        request.m_WaitID = actions().attachWaitId(request.m_RequestID);
        rc = m_transaction->sendTransactionRequest(request, *record, transactions().transactionLink());
    }
    if (rc != 0) {
        const KessTypes::KVAError error(rc);
        actions().releaseWaitId(request.m_WaitID, request.m_RequestID, &error);
        return setActionError(rc, 0, 0, 0);
    }
    requestId = request.m_RequestID;
    return 0;
}

std::int32_t ServiceFramework::transactionClose(std::int64_t& transaction) {
    if (transaction == 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "transactionClose failed, invalid Transaction handle. Error code: " << Result::NO_TRANSACTION);
        return setActionError(Result::NO_TRANSACTION, 0, 0, 0);
    }
    if (m_objMng && m_transaction) {
        Lock lock(m_objMng->getLock());
        m_transaction->close(static_cast<std::uint64_t>(transaction));
    }
    transaction = 0;
    return 0;
}

// ---- what the MainUnit sends back

std::int32_t ServiceFramework::processTransactionAnswer(ResponseMsg* msg) {
    TransactionResponse answer;
    ObjHandle* handle = nullptr;
    if (!m_transaction) return Result::NOT_INITIALISED;
    const std::int32_t r = m_transaction->processTransactionResponse(*msg, answer, handle, transactions().transactionLink());
    if (r == Result::TRANSACTION_RESPONSE_READ) {
        post(new Evt(r, msg->getReqID(), msg->getWaitID()));
        return r;
    }
    if (r < 0) return r;
    if (answer.m_ErrorCode != 0) {
        ChangesMap groups;
        if (answer.m_GroupIdxMap.getDataType() == KessTypes::EDataType_BYTE) {
            for (std::uint16_t i = 0; i < answer.m_GroupIdxMap.getCount(); ++i) {
                std::uint8_t g = 0;
                if (answer.m_GroupIdxMap.getByte(i, g) == 0) groups.setID(g);
            }
        }
        Evt* evt = new Evt(OnResponse, handle, static_cast<std::int16_t>(answer.m_AttribIdx), groups, msg->getReqID(),
                           msg->getWaitID());
        evt->m_llValue = 5;
        evt->m_nErrorCode = answer.m_ErrorCode;
        post(evt);
        return r;
    }
    const auto transId = static_cast<std::int64_t>(answer.m_TransID);
    if (answer.m_State == ETransactionState_Answered) {
        {
            // Closed by the application while it waited: the answer ended it, nothing goes out.
            Lock lock(m_objMng->getLock());
            if (!m_transaction->find(answer.m_TransID)) return r;
        }
        post(new Evt(OnTransaction, msg->getReqID(), msg->getWaitID(), 4, transId));
        const std::int32_t sent = m_transaction->sendTransactionData(answer, transactions().transactionLink());
        if (sent != 0)
            post(new Evt(sent, msg->getReqID(), msg->getWaitID()));
        else
            post(new Evt(OnTransaction, msg->getReqID(), msg->getWaitID(), 5, transId));
    } else if (answer.m_State == ETransactionState_Executed) {
        post(new Evt(OnTransaction, msg->getReqID(), msg->getWaitID(), 6, transId));
    }
    return r;
}

std::int32_t ServiceFramework::processTransPublish(PublishMsg* msg) {
    if (!m_transaction || !m_objMng) return Result::NOT_INITIALISED;
    TransPublishObj payload;
    ObjHandle* handle = nullptr;
    bool isNew = false, finished = false;
    std::uint32_t requestId = 0, waitId = 0;
    const std::int32_t r = m_transaction->processTransPublishService(payload, *msg, handle, m_config.m_ServiceID, isNew,
                                                                     finished, requestId, waitId);
    if (r < 0) return r;
    if (finished) {
        post(new Evt(OnTransaction, requestId, waitId, 6, static_cast<std::int64_t>(payload.m_TransID)));
        return 0;
    }
    if (!handle) return 0;
    if (m_state.load() == EServiceState_CONNECTED && m_session->typeReadAccess(handle) == 0) {
        Evt* evt = new Evt(isNew ? OnObjectNew : OnObjectChange, handle);
        evt->m_pPublishMsg = recordCopy(*msg);
        if (isNew) evt->m_pObjHeader = std::make_unique<ObjHeader>(payload.m_ObjHeader);
        post(evt);
        return 0;
    }
    freeObjHandle(m_objMng, handle);
    return 0;
}

}  // namespace KessVaro
