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
#include "service/ServiceTransactions.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using Lock = KessTools::CriticalSection::Lock;

// ---- the interface's operations

std::int32_t ServiceFramework::transactionStart(ObjList*& list, std::int64_t& transaction) {
    // Each of these four interface calls forwards unchanged to the transactions part.
    return transactions().transactionStart(list, transaction);
}

std::int32_t ServiceFramework::transactionStart(const ServiceHandle& filter, std::int64_t& transaction) {
    return transactions().transactionStart(filter, transaction);
}

std::int32_t ServiceFramework::transactionCommit(std::int64_t& transaction, unsigned int& requestId,
                                                 Session*& session) {
    return transactions().transactionCommit(transaction, requestId, session);
}

std::int32_t ServiceFramework::transactionClose(std::int64_t& transaction) {
    return transactions().transactionClose(transaction);
}

// Built anew on each call from the link's current connector, own entry and local MainUnit; any of
// them may be null, which the protocol checks before sending.
Transaction::Link ServiceTransactions::transactionLink() const {
    return Transaction::Link{m_link.connector(), m_link.ownEntry(), m_link.localMainUnit()};
}

// The handle is the table number. A negative one converts to a value above 32 bits and finds
// nothing, so the result is null, as it is for an unknown number or a missing table.
ObjManager* ServiceTransactions::transactionStore(std::uint64_t transaction) {
    ServiceTransaction* record = m_store.transactionTable ? m_store.transactionTable->find(transaction) : nullptr;
    return record ? record->getWorkingCopy() : nullptr;
}

// ---- start, commit, close

std::int32_t ServiceTransactions::startTransaction(std::int64_t& transaction, const ServiceHandle* filter,
                                                   const std::function<std::int32_t(ServiceTransaction&)>& fill) {
    ObjManager* store = m_store.objects;
    Transaction* table = m_store.transactionTable;
    if (!store || !table) return m_parts.objAccess().failNotInitialised("transactionStart");
    // A handle that is not 0 on entry is refused, so a live transaction is never overwritten.
    if (transaction != 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "transactionStart failed, invalid Transaction handle. Error code: " << Result::TRANSACTION_HANDLE_NOT_EMPTY);
        return m_parts.actions().setActionError(Result::TRANSACTION_HANDLE_NOT_EMPTY, 0, 0, 0);
    }
    if (filter && *filter == 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "filter for transaction is not valid failed, invalid Object handle. Error code: " << Result::INVALID_HANDLE);
        return m_parts.actions().setActionError(Result::INVALID_HANDLE, *filter, 0, 0);
    }
    // Creating, filling, and keeping or destroying the record all happen under the store lock that
    // guards the table. A failed fill leaves no record behind, and transaction stays 0.
    Lock lock(store->getLock());
    ServiceTransaction& record = table->create();
    record.m_nState = ServiceTransaction::EState_Starting;
    const std::int32_t rc = fill(record);
    if (rc != 0) {
        table->destroy(record.getTransID());
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    record.m_nState = ServiceTransaction::EState_Ready;
    transaction = record.getTransID();
    return 0;
}

std::int32_t ServiceTransactions::transactionStart(ObjList*& list, std::int64_t& transaction) {
    return startTransaction(transaction, nullptr, [&](ServiceTransaction& record) {
        std::vector<ObjHandle*> objects;
        // Only an ObjVector contributes objects. Any other list, or a null one, passes a null list
        // to init, while a vector with no contents passes an empty one.
        auto* vector = dynamic_cast<ObjVector*>(list);
        if (vector && vector->getVector())
            for (ObjList::Handle h : *vector->getVector()) objects.push_back(toHandle(h));
        return record.init(m_store.objects, vector ? &objects : nullptr);
    });
}

std::int32_t ServiceTransactions::transactionStart(const ServiceHandle& filter, std::int64_t& transaction) {
    // Only the filter form requires one of these three service states.
    const EServiceState state = m_link.serviceState();
    if (state != EServiceState_INITIALISED && state != EServiceState_MAINUNITAVAILABLE &&
        state != EServiceState_CONNECTED) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "transactionStart failed, Service Framework is not connected to a local MainUnit. Error code: "
                    << Result::NOT_CONNECTED);
        return m_parts.actions().setActionError(Result::NOT_CONNECTED, 0, 0, 0);
    }
    return startTransaction(transaction, &filter, [&](ServiceTransaction& record) {
        const std::int32_t rc = record.init(m_store.objects, toHandle(filter), &m_store.selectConf);
        // clone runs only after init has succeeded, filling the working copy with the filter's
        // selection.
        return rc == 0 ? record.clone() : rc;
    });
}

std::int32_t ServiceTransactions::transactionCommit(std::int64_t& transaction, unsigned int& requestId,
                                                    Session*& session) {
    ObjManager* store = m_store.objects;
    Transaction* table = m_store.transactionTable;
    auto unknown = [&] {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "transactionCommit failed, invalid Transaction handle. Error code: " << Result::NO_TRANSACTION);
        return m_parts.actions().setActionError(Result::NO_TRANSACTION, 0, 0, 0);
    };
    if (transaction == 0) return unknown();
    requestId = 0;
    if (!store || !table) return m_parts.objAccess().failNotInitialised("transactionCommit");
    TransactionRequest request;
    request.m_FollowUp = 0;
    // Without a connector no RequestID is fetched; the origin is the session's user.
    if (m_link.connector()) m_link.connector()->getNextReqID(request.m_RequestID);
    request.m_OriginID = m_link.sessionOf(session)->getUserID();
    std::int32_t rc = 0;
    {
        Lock lock(store->getLock());
        ServiceTransaction* record = table->find(static_cast<std::uint64_t>(transaction));
        if (!record) return unknown();
        // The wait is attached before the request goes out. If sending fails, the wait is released
        // with the error and requestId stays 0.
        request.m_WaitID = m_parts.actions().attachWaitId(request.m_RequestID);
        rc = table->sendTransactionRequest(request, *record, transactionLink());
    }
    if (rc != 0) {
        const KessTypes::KVAError error(rc);
        m_parts.actions().releaseWaitId(request.m_WaitID, request.m_RequestID, &error);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    requestId = request.m_RequestID;
    return 0;
}

std::int32_t ServiceTransactions::transactionClose(std::int64_t& transaction) {
    if (transaction == 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "transactionClose failed, invalid Transaction handle. Error code: " << Result::NO_TRANSACTION);
        return m_parts.actions().setActionError(Result::NO_TRANSACTION, 0, 0, 0);
    }
    // An unknown number or a missing table still ends with success and a zeroed handle.
    if (m_store.objects && m_store.transactionTable) {
        Lock lock(m_store.objects->getLock());
        m_store.transactionTable->close(static_cast<std::uint64_t>(transaction));
    }
    transaction = 0;
    return 0;
}

// ---- what the MainUnit sends back

std::int32_t ServiceTransactions::processTransactionAnswer(ResponseMsg* msg) {
    ObjManager* store = m_store.objects;
    Transaction* table = m_store.transactionTable;
    TransactionResponse answer;
    ObjHandle* handle = nullptr;
    if (!table) return Result::NOT_INITIALISED;
    const std::int32_t r = table->processTransactionResponse(*msg, answer, handle, transactionLink());
    // Only an unreadable answer is reported as an event; other negative results, such as an
    // unknown transaction, return without one.
    if (r == Result::TRANSACTION_RESPONSE_READ) {
        m_parts.actions().post(new Evt(r, msg->getReqID(), msg->getWaitID()));
        return r;
    }
    if (r < 0) return r;
    // A refusal is raised as OnResponse with the group indexes gathered from a byte-typed map.
    // Entries that do not read are skipped, and handle is still null because
    // processTransactionResponse leaves it untouched.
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
        m_parts.actions().post(evt);
        return r;
    }
    const auto transId = static_cast<std::int64_t>(answer.m_TransID);
    // An acceptance is reported with 4 before the data goes out, then with either the send's error
    // or 5 once the closing message has been sent; processTransactionResponse has already sent the
    // follow-up request.
    if (answer.m_State == ETransactionState_Answered) {
        {
            // Closed by the application while it waited: the answer ended it, nothing goes out.
            Lock lock(store->getLock());
            if (!table->find(answer.m_TransID)) return r;
        }
        m_parts.actions().post(new Evt(OnTransaction, msg->getReqID(), msg->getWaitID(), 4, transId));
        const std::int32_t sent = table->sendTransactionData(answer, transactionLink());
        if (sent != 0)
            m_parts.actions().post(new Evt(sent, msg->getReqID(), msg->getWaitID()));
        else
            m_parts.actions().post(new Evt(OnTransaction, msg->getReqID(), msg->getWaitID(), 5, transId));
    } else if (answer.m_State == ETransactionState_Executed) {
        // An executed answer raises the same 6 that a closing publication raises in
        // processTransPublish; any other state raises nothing.
        m_parts.actions().post(new Evt(OnTransaction, msg->getReqID(), msg->getWaitID(), 6, transId));
    }
    return r;
}

std::int32_t ServiceTransactions::processTransPublish(PublishMsg* msg) {
    ObjManager* store = m_store.objects;
    Transaction* table = m_store.transactionTable;
    if (!table || !store) return Result::NOT_INITIALISED;
    TransPublishObj payload;
    ObjHandle* handle = nullptr;
    bool isNew = false, finished = false;
    std::uint32_t requestId = 0, waitId = 0;
    const std::int32_t r = table->processTransPublishService(payload, *msg, handle, m_setup.config.m_ServiceID, isNew,
                                                             finished, requestId, waitId);
    if (r < 0) return r;
    // The event carries the record's RequestID and WaitID, both 0 when the application had closed
    // the transaction.
    if (finished) {
        m_parts.actions().post(
            new Evt(OnTransaction, requestId, waitId, 6, static_cast<std::int64_t>(payload.m_TransID)));
        return 0;
    }
    // A null handle means processTransPublishService ignored the publication.
    if (!handle) return 0;
    // The object is raised only while connected and readable by the own session (typeReadAccess
    // 0). The event gets copies of the message and of the object's view, and keeps the handle's
    // reference.
    if (m_link.serviceState() == EServiceState_CONNECTED && m_link.ownSession()->typeReadAccess(handle) == 0) {
        Evt* evt = new Evt(isNew ? OnObjectNew : OnObjectChange, handle);
        evt->m_pPublishMsg = recordCopy(*msg);
        evt->m_pObjView = recordCopy(ObjMsgView::ofObject(payload.m_ObjHeader, *msg));
        m_parts.actions().post(evt);
        return 0;
    }
    // Otherwise the reference that the publication produced is given back here.
    freeObjHandle(store, handle);
    return 0;
}

}  // namespace KessVaro
