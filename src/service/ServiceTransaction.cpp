/*
 * Keeps a service's transactions: each record holds a private working copy of the store and, in
 * the filter form, a copy of the filter object whose selection decides which store objects belong
 * to it. The table hands out the numbers and carries the commit protocol. A commit runs
 * sendTransactionRequest, then processTransactionResponse, then after an acceptance
 * sendTransactionData, which ships what collectChanges found and a closing message;
 * processTransPublishService handles the MainUnit's publications. Records move through the EState
 * values. m_bHeld tells whether the application still holds the handle, which decides between
 * keeping a record as Finished and erasing it.
 */
#include "service/ServiceTransaction.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/ObjDumpHeaders.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/TransactionPayloads.h"
#include "ddi/messages/TransactionRecords.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {


// True only when attribute 0 reads as a set Bool; a failed read counts as not valid, so
// collectChanges leaves such a working-copy object out of the new ones.
bool isValid(ObjManager& store, ObjHandle* h) {
    DT::Bool::type valid{};
    return store.getAttrib<DT::Bool>(h, 0, &valid, 0) >= 0 && valid;
}

}  // namespace

// ------------------------------------------------------------------ ServiceTransaction

ServiceTransaction::ServiceTransaction(std::uint32_t transId)
    : m_CreationTime(KessTools::KMTime::getCurrentTime()), m_nTransID(transId) {}

// Only the filter form creates m_pFilter, and it is freed in the store it was created in, not in
// the working copy.
ServiceTransaction::~ServiceTransaction() {
    if (m_pFilter) freeObjHandle(m_pFilterStore, m_pFilter);
}

// The working copy is first built from the store; clone later replaces it with one holding only
// the selected objects. The application's filter is not used itself: a copy is made in the store
// and bound to the store and configuration. If that copy fails, the store is already bound but
// m_pFilter stays null, so clone then reports NOT_INITIALISED.
std::int32_t ServiceTransaction::init(ObjManager* store, ObjHandle* filter, SelectConf* conf) {
    if (!store || !filter) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceTransaction"),
                "init failed, invalid pointer. Error code: " << Result::INVALID_ARGUMENT);
        return Result::INVALID_ARGUMENT;
    }
    m_RequestID = m_WaitID = 0;
    m_pStore = m_pFilterStore = store;
    m_pSelectConf = conf;
    m_pWorkingCopy = std::make_unique<ObjManager>(*store);
    m_pWorkingCopy->setHistoryInterface(nullptr);
    ObjHandle* source = filter;
    const std::int32_t rc = store->newObj(m_pFilter, source, Binary16::EMPTY, 0, Binary16::EMPTY, false);
    if (rc < 0) return rc;
    getSelect(m_pFilter)->setConf(m_pStore, m_pSelectConf);
    return 0;
}

// m_pStore stays null here, which makes collectChanges sort by time instead of by selection and
// makes clone refuse. The store lock is held while the copy reads the store.
std::int32_t ServiceTransaction::init(ObjManager* store, const std::vector<ObjHandle*>* list) {
    if (!store) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceTransaction"),
                "init failed, invalid pointer. Error code: " << Result::INVALID_ARGUMENT);
        return Result::INVALID_ARGUMENT;
    }
    m_RequestID = m_WaitID = 0;
    Lock lock(store->getLock());
    m_pWorkingCopy = list ? std::make_unique<ObjManager>(*store, *list) : std::make_unique<ObjManager>(*store);
    m_pWorkingCopy->setHistoryInterface(nullptr);
    return 0;
}

// The selection is rebuilt under the store lock with the configuration bound again, and the new
// copy replaces the old one only once it is complete. The selected handles are freed after the
// lock is released, with freeObjHandles rather than the Unsave variant that collectChanges uses
// while it holds the lock.
std::int32_t ServiceTransaction::clone() {
    if (!m_pStore || !m_pFilter) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceTransaction"),
                "clone failed, not initialised. Error code: " << Result::NOT_INITIALISED);
        return Result::NOT_INITIALISED;
    }
    std::vector<ObjHandle*> selected;
    {
        Lock lock(m_pStore->getLock());
        Select* select = getSelect(m_pFilter);
        select->setConf(m_pStore, m_pSelectConf);
        select->selectObjs(selected);
        auto copy = std::make_unique<ObjManager>(*m_pStore, selected);
        copy->setHistoryInterface(nullptr);
        m_pWorkingCopy = std::move(copy);
    }
    freeObjHandles(m_pStore, selected);
    return 0;
}

// Every handle placed in the two lists carries one reference that the caller must free.
std::int32_t ServiceTransaction::collectChanges(std::uint64_t changeTime, const Binary16& origin,
                                                std::vector<ObjHandle*>& newObjs,
                                                std::vector<ObjHandle*>& changedObjs) {
    newObjs.clear();
    changedObjs.clear();
    ObjManager& copy = *m_pWorkingCopy;
    // The store's lock before the copy's, in the order clone takes them.
    std::optional<Lock> storeLock;
    if (m_pStore) storeLock.emplace(m_pStore->getLock());
    Lock copyLock(copy.getLock());
    auto handleOf = [&](Obj* obj) {
        ObjHandle* h = nullptr;
        copy.getObj(h, obj->getType()->getTypeID(), obj->getObjID());
        return h;
    };
    // List form: changeTime and origin are not used, and each object is sorted by time. With a
    // creation time of 100, an object last changed at 150 is changed, one last changed at 50 but
    // created at 120 is new, and one last changed at 50 and created at 40 is in neither list.
    if (!m_pStore) {
        for (const auto& [type, objects] : copy.getRegistry())
            for (const auto& [id, obj] : objects) {
                const std::uint64_t last = obj->getLastChange().first;
                if (last >= m_CreationTime)
                    changedObjs.push_back(handleOf(obj));
                else if (obj->getCreateTime() >= m_CreationTime)
                    newObjs.push_back(handleOf(obj));
            }
        return 0;
    }
    ObjManager& store = *m_pStore;
    // storeLock holds it from here on; held through the optional, it is hidden from the analysis.
    store.getLock().assertHeld();
    // Filter form: the filter is applied again to the current store, so an object that entered or
    // left the selection since clone is judged against the present selection.
    std::vector<ObjHandle*> selected;
    Select* select = getSelect(m_pFilter);
    select->setConf(m_pStore, m_pSelectConf);
    select->selectObjs(selected);
    auto isSelected = [&](std::uint32_t type, const Binary16& id) {
        return std::any_of(selected.begin(), selected.end(), [&](ObjHandle* s) {
            return s->getObj()->getType()->getTypeID() == type && s->getObj()->getObjID() == id;
        });
    };
    // A valid working-copy object outside the selection is new; every other handle taken here is
    // freed again, because the changed ones are found from the selection below.
    for (const auto& [type, objects] : copy.getRegistry())
        for (const auto& [id, obj] : objects) {
            ObjHandle* h = handleOf(obj);
            if (isValid(copy, h) && !isSelected(type, id))
                newObjs.push_back(h);
            else
                freeObjHandle(&copy, h);
        }
    // Each selected store object is either gone from the working copy, changed there since the
    // transaction was created, or untouched; only the first two are sent.
    std::vector<ObjHandle*> invalidated;
    for (ObjHandle* s : selected) {
        Obj* obj = s->getObj();
        ObjHandle* mine = nullptr;
        if (copy.getObj(mine, obj->getType()->getTypeID(), obj->getObjID()) < 0) {
            // Removed from the working copy: the store's object goes out as invalid.
            ObjHandle* gone = nullptr;
            ObjHandle* source = s;
            // The invalidation is a new store object with the same ID, creation time and creator,
            // whose attribute is set to false at changeTime from origin; if it cannot be made,
            // that removal is left out of the lists.
            if (store.newObj(gone, source, obj->getObjID(), obj->getCreateTime(), store.getOriginId(obj->getCreator()),
                             true) < 0)
                continue;
            const DT::Bool::type invalid{};
            store.setAttribUnsave<DT::Bool>(gone, false, changeTime, origin, 0, &invalid, 1, false);
            invalidated.push_back(gone);
        } else if (mine->getObj()->getLastChange().first >= m_CreationTime) {
            changedObjs.push_back(mine);
        } else {
            freeObjHandle(&copy, mine);
        }
    }
    // Invalidations follow the changed objects, so sendTransactionData sends them last among the
    // changed ones; the selection's handles are then freed while the store lock is still held.
    changedObjs.insert(changedObjs.end(), invalidated.begin(), invalidated.end());
    freeObjHandlesUnsave(&store, selected);
    return 0;
}

// ------------------------------------------------------------------ the table

Transaction::Transaction(ObjManager* store) : m_pStore(store) {}

Transaction::~Transaction() = default;

// The counter wraps from 0xFFFFFFFF to 0, which is skipped along with any number still in the
// table: after 0xFFFFFFFF comes 1, or 2 if 1 is still open. The record starts in
// EState_Constructed, and the reference stays valid until it is erased.
ServiceTransaction& Transaction::create() {
    // 0 means "no transaction", and the number must fit the handle's binding word.
    do {
        ++m_nNextID;
    } while (m_nNextID == 0 || m_Table.count(m_nNextID));
    auto& slot = m_Table[m_nNextID];
    slot = std::make_unique<ServiceTransaction>(m_nNextID);
    return *slot;
}

// Numbers beyond 32 bits name nothing rather than being cut down; otherwise 0x100000001 would find
// transaction 1.
ServiceTransaction* Transaction::find(std::uint64_t transId) {
    if (transId > 0xFFFFFFFFu) return nullptr;
    auto it = m_Table.find(static_cast<std::uint32_t>(transId));
    return it == m_Table.end() ? nullptr : it->second.get();
}

// Erasing destroys the record together with its working copy and filter copy; an unknown number
// does nothing.
void Transaction::destroy(std::uint64_t transId) {
    if (transId <= 0xFFFFFFFFu) m_Table.erase(static_cast<std::uint32_t>(transId));
}

// While a commit is under way (Requested to Sent), the record is only released and the protocol
// erases it when the commit ends. In Constructed, Starting, Ready or Finished it is destroyed now;
// an unknown number does nothing.
void Transaction::close(std::uint64_t transId) {
    ServiceTransaction* record = find(transId);
    if (!record) return;
    const std::int32_t state = record->m_nState;
    if (state >= ServiceTransaction::EState_Requested && state <= ServiceTransaction::EState_Sent)
        record->m_bHeld = false;
    else if (state <= ServiceTransaction::EState_Finished)
        destroy(transId);
}

// A held record stays as Finished, from which sendTransactionRequest accepts a new commit;
// otherwise it is erased, and the iterator is invalid for the caller.
void Transaction::finish(std::map<std::uint32_t, std::unique_ptr<ServiceTransaction>>::iterator it) {
    if (it->second->m_bHeld)
        it->second->m_nState = ServiceTransaction::EState_Finished;
    else
        m_Table.erase(it);
}

// ------------------------------------------------------------------ protocol

std::int32_t Transaction::sendTransactionRequest(TransactionRequest& request, ServiceTransaction& record,
                                                 const Link& link) {
    // A first request needs Ready or Finished, so a transaction can be committed again after an
    // earlier commit ended; a follow-up needs a commit already in Requested.
    const std::int32_t state = record.m_nState;
    const bool allowed = request.m_FollowUp == 0
                             ? (state == ServiceTransaction::EState_Ready || state == ServiceTransaction::EState_Finished)
                             : state == ServiceTransaction::EState_Requested;
    if (!allowed) return Result::TRANSACTION_STATE;
    // The commit time and origin reach the record before the connection is checked, so they are
    // updated even when the request never leaves.
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    record.m_CommitTime = request.m_CommitTime = now;
    record.m_OriginID = request.m_OriginID;
    request.m_TransID = record.getTransID();
    request.m_CreationTime = record.m_CreationTime;
    request.m_Overwrite = 0;
    // On this failure the state is unchanged, so the same commit may be tried again.
    if (!link.connector || !link.own || !link.mainUnit || !link.mainUnit->m_bConnected) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "Sending transaction request failed, receiver is not available. Error code: " << Result::TRANSACTION_NOT_CONNECTED);
        return Result::TRANSACTION_NOT_CONNECTED;
    }
    RequestMsg msg;
    msg.setSystemID(link.connector->getSystemID());
    msg.setSender(EDDIEndpointType_Service, link.own->m_ServiceID);
    msg.setReceiver(EDDIEndpointType_MainUnit, link.mainUnit->m_MainUnitID);
    msg.setRequester(EDDIEndpointType_Service, link.own->m_ServiceID);
    msg.setResponder(EDDIEndpointType_MainUnit, link.mainUnit->m_MainUnitID);
    msg.setReqID(request.m_RequestID);
    msg.setWaitID(request.m_WaitID);
    // State and numbers are recorded before the send; RequestID and WaitID are what
    // processTransPublishService hands out when the closing publication arrives.
    record.m_nState = ServiceTransaction::EState_Requested;
    record.m_RequestID = request.m_RequestID;
    record.m_WaitID = request.m_WaitID;
    // A commit that cannot go out is over: it must not stay in a state no answer will ever end.
    if (!request.write(msg)) {
        record.m_nState = ServiceTransaction::EState_Finished;
        return Result::TRANSACTION_REQUEST_WRITE;
    }
    if (link.connector->send(&msg) != 0) {
        std::ostringstream text;
        printTransactionRequest(text, request);
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "Sending transaction request failed, send message returns an error." << text.str()
                                                                                      << ", Error code: " << Result::TRANSACTION_SEND);
        record.m_nState = ServiceTransaction::EState_Finished;
        return Result::TRANSACTION_SEND;
    }
    return 0;
}

// Answers are matched by TransID under the store lock; a number beyond 32 bits, or one no longer
// in the table, gives NO_TRANSACTION. out is left untouched.
std::int32_t Transaction::processTransactionResponse(ResponseMsg& msg, TransactionResponse& response, ObjHandle*&,
                                                     const Link& link) {
    if (!response.read(msg)) return Result::TRANSACTION_RESPONSE_READ;
    Lock lock(m_pStore->getLock());
    auto it = response.m_TransID <= 0xFFFFFFFFu ? m_Table.find(static_cast<std::uint32_t>(response.m_TransID))
                                                : m_Table.end();
    if (it == m_Table.end()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "processTransactionResponse failed, unknown transaction " << response.m_TransID
                                                                           << ". Error code: " << Result::NO_TRANSACTION);
        return Result::NO_TRANSACTION;
    }
    ServiceTransaction& record = *it->second;
    if (response.m_ErrorCode != 0) {
        // Refused or failed: no further answer comes for this commit.
        finish(it);
        return 0;
    }
    // The answer is an acceptance, but the application has closed the handle: the record is
    // erased, so processTransactionAnswer finds nothing and no data is sent.
    if (!record.m_bHeld) {
        m_Table.erase(it);
        return 0;
    }
    // Only Answered leads to the follow-up request, which is allowed because the first request
    // left the record in Requested.
    if (response.m_State == ETransactionState_Executed) record.m_nState = ServiceTransaction::EState_Finished;
    if (response.m_State != ETransactionState_Answered) return 0;
    TransactionRequest followUp;
    followUp.m_OriginID = response.m_OriginID;
    followUp.m_RequestID = response.m_RequestID;
    followUp.m_WaitID = response.m_WaitID;
    followUp.m_FollowUp = 1;
    return sendTransactionRequest(followUp, record, link);
}

std::int32_t Transaction::sendTransactionData(TransactionResponse& response, const Link& link) {
    Lock lock(m_pStore->getLock());
    auto it = response.m_TransID <= 0xFFFFFFFFu ? m_Table.find(static_cast<std::uint32_t>(response.m_TransID))
                                                : m_Table.end();
    if (it == m_Table.end()) return Result::NO_TRANSACTION;
    ServiceTransaction& record = *it->second;
    if (!link.connector || !link.own || !link.mainUnit) return Result::TRANSACTION_NOT_CONNECTED;
    std::vector<ObjHandle*> newObjs, changedObjs;
    std::int32_t rc = record.collectChanges(response.m_CreationTime, response.m_OriginID, newObjs, changedObjs);
    if (rc != 0) return rc;
    record.m_nState = ServiceTransaction::EState_Sending;
    PublishMsg msg;
    msg.setSystemID(link.connector->getSystemID());
    msg.setSender(EDDIEndpointType_Service, link.own->m_ServiceID);
    msg.setReceiver(EDDIEndpointType_MainUnit, link.mainUnit->m_MainUnitID);
    msg.setPublisher(EDDIEndpointType_Service, link.own->m_ServiceID);
    TransPublishObj head;
    head.m_TransID = response.m_TransID;
    head.m_RequesterID = link.own->m_ServiceID;
    // Each object goes out in a message of its own: a header from the store's properties of the
    // object, then the object itself, then a send; any nonzero code ends the loop.
    auto sendObj = [&](ObjHandle* h) {
        m_pStore->getLock().assertHeld();  // called only below, under the store lock taken above
        ObjProps props;
        ObjHandle* object = h;
        std::int32_t r = m_pStore->getObjProperties(object, props);
        if (r < 0) return r;
        head.m_ObjHeader.assignFromProps(props);
        if (!head.write(msg)) return Result::TRANSACTION_REQUEST_WRITE;
        r = writeTransObj(m_pStore, object, props, msg);
        if (r < 0) return r;
        return link.connector->send(&msg) == 0 ? 0 : Result::TRANSACTION_SEND;
    };
    // Any object that does not go out withholds the closing message: the MainUnit must not
    // execute a part of the transaction.
    for (ObjHandle* h : changedObjs)
        if ((rc = sendObj(h)) != 0) break;
    if (rc == 0)
        for (ObjHandle* h : newObjs)
            if ((rc = sendObj(h)) != 0) break;
    // The closing message carries Executed and an empty object header; only a successful send
    // moves the record to Sent.
    if (rc == 0) {
        head.m_State = ETransactionState_Executed;
        head.m_ObjHeader = ObjHeader();
        rc = !head.write(msg) ? Result::TRANSACTION_REQUEST_WRITE : link.connector->send(&msg) == 0 ? 0 : Result::TRANSACTION_SEND;
        if (rc == 0) record.m_nState = ServiceTransaction::EState_Sent;
    }
    // The handles are freed whether or not sending succeeded, and a failure ends the commit
    // through finish.
    freeObjHandlesUnsave(m_pStore, changedObjs);
    freeObjHandlesUnsave(m_pStore, newObjs);
    if (rc != 0) finish(it);
    return rc;
}

// Outputs are reset first so every early return leaves them empty, and the message is read from
// its start.
std::int32_t Transaction::processTransPublishService(TransPublishObj& payload, PublishMsg& msg, ObjHandle*& out,
                                                     const Binary16& ownId, bool& isNew, bool& finished,
                                                     std::uint32_t& requestId, std::uint32_t& waitId) {
    finished = false;
    isNew = false;
    requestId = waitId = 0;
    msg.setReadPos(0);
    if (!payload.read(msg)) return Result::TRANSACTION_PUBLISH_READ;
    // A publication of this service's own transaction. A closing one finishes the record and hands
    // out its RequestID and WaitID only while the application still holds it; otherwise both stay
    // 0. An unknown number is ignored, with finished left false.
    if (payload.m_RequesterID == ownId) {
        Lock lock(m_pStore->getLock());
        auto it = payload.m_TransID <= 0xFFFFFFFFu ? m_Table.find(static_cast<std::uint32_t>(payload.m_TransID))
                                                   : m_Table.end();
        if (payload.m_State == ETransactionState_Executed) {
            if (it == m_Table.end()) return 0;
            if (it->second->m_bHeld) {
                requestId = it->second->m_RequestID;
                waitId = it->second->m_WaitID;
            }
            finish(it);
            finished = true;
            return 0;
        }
        // Objects of a transaction the application has closed are ignored. Those of a held or
        // unknown one, and those of other requesters, are handled as object publications below.
        if (it != m_Table.end() && !it->second->m_bHeld) return 0;
    }
    // out must come in null.
    if (out) return Result::INVALID_HANDLE;
    if (!readObjHeader(payload.m_ObjHeader, msg)) return Result::TRANSACTION_HEADER_READ;
    ObjHeader& header = payload.m_ObjHeader;
    Lock lock(m_pStore->getLock());
    // An object already in the store is returned with isNew false. Otherwise out is cleared and
    // the object is created from the header's type, ID, creation time and creator, and
    // header.created is set.
    if (m_pStore->getObj(out, header.TypeID, header.ID) >= 0) return 0;
    out = nullptr;
    const std::int32_t rc = m_pStore->newObj(out, header.TypeID, header.ID, header.CreationTime, header.CreatorID);
    if (rc < 0) {
        std::ostringstream text;
        printObjHeader(text, header);
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "processing PublishMsg failed (creating new object during transaction) " << text.str()
                                                                                         << ", Error code: " << rc);
        out = nullptr;
        return rc;
    }
    header.created = true;
    isNew = true;
    return 0;
}

}  // namespace KessVaro
