#include "sync/TransactionMU.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/Results.h"
#include "ddi/AnswerRoute.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/ObjDumpHeaders.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/TransactionPayloads.h"
#include "files/BinFileMng.h"
#include "mainunit/MUAccessRights.h"
#include "mainunit/MUFrame.h"
#include "node/CommitPath.h"
#include "objstore/FanOut.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {



std::uint32_t typeOf(ObjHandle* h) { return h->getObj()->getType()->getTypeID(); }
const Binary16& idOf(ObjHandle* h) { return h->getObj()->getObjID(); }

// Offset of State in a written TransPublishObj: it follows the 64-bit TransID.
constexpr std::uint32_t STATE_OFFSET = 8;

void patchState(PublishMsg& msg, std::uint8_t state) { msg.getFrame()[msg.getPayloadBase() + STATE_OFFSET] = state; }

bool sameService(const ServiceEntry* a, const ServiceEntry* b) { return a->m_ServiceID == b->m_ServiceID; }
bool sameMainUnit(const MUEntry* a, const MUEntry* b) { return a->m_MainUnitID == b->m_MainUnitID; }

}  // namespace

// ------------------------------------------------------------------ TransactionEntry

TransactionEntry::TransactionEntry(ObjManager* store, std::uint64_t commitTime, const Binary16& originId,
                                   std::uint8_t overwrite, std::uint64_t transId)
    : m_CommitTime(commitTime), m_OriginID(originId), m_Overwrite(overwrite), m_pStore(store) {
    m_Record.TransID = transId;
    m_Record.StartTime = KessTools::KMTime::getCurrentTime();
}

TransactionEntry::~TransactionEntry() {
    freeObjHandles(m_pStore, m_NewObjs);
    freeObjHandles(m_pStore, m_ChangedObjs);
}

void TransactionEntry::refresh(const TransactionEntry& fresh) {
    m_CommitTime = fresh.m_CommitTime;
    m_OriginID = fresh.m_OriginID;
    m_Overwrite = fresh.m_Overwrite;
    m_Record = fresh.m_Record;
    m_RequestID = fresh.m_RequestID;
    m_WaitID = fresh.m_WaitID;
}

// ------------------------------------------------------------------ TransactionMU

TransactionMU::TransactionMU(MUFrame& frame) : m_Frame(frame) {}

TransactionMU::~TransactionMU() {
    KessTools::MutexLock table(m_TableLock);
    m_Table.clear();
}

TransactionStatistics TransactionMU::copyStatistics() const {
    KessTools::MutexLock stats(m_StatsLock);
    return m_Statistics;
}

ServiceEntry* TransactionMU::boundService(const DDIMsg& msg, const Binary16& serviceId) {
    MUEntry* own = m_Frame.getOwnMUEntry();
    if (!own) return nullptr;
    ServiceEntry* service = own->getService(serviceId);
    if (!service) return nullptr;
    const bool bound = msg.getSenderType() == EDDIEndpointType_Service && msg.getSenderID() == serviceId &&
                       msg.getSocket() && service->m_Socket.getHandle() == msg.getSocket()->getHandle();
    if (bound) return service;
    own->releaseService(service);
    return nullptr;
}

void TransactionMU::dropStale(std::uint64_t now) {
    KessTools::MutexLock table(m_TableLock);
    dropStaleEntries(now);
}

void TransactionMU::dropStaleEntries(std::uint64_t now) {
    const std::uint64_t quiet = m_Frame.getConf().InternalCommunication.ReqTimeout;
    if (quiet == 0) return;
    for (auto it = m_Table.begin(); it != m_Table.end();) {
        const std::uint64_t last = it->second.m_nLastHeard;
        if (now <= last || now - last <= quiet) {
            ++it;
            continue;
        }
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "transaction " << it->first.second << " of Service " << it->first.first << " closed, nothing heard of it for "
                               << (now - last) << " ms");
        removeEntry(it++);
    }
}

void TransactionMU::dropService(const Binary16& serviceId) {
    KessTools::MutexLock table(m_TableLock);
    for (auto it = m_Table.begin(); it != m_Table.end();) {
        if (it->first.first != serviceId) {
            ++it;
            continue;
        }
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "transaction " << it->first.second << " of Service " << serviceId << " closed, the Service is lost");
        removeEntry(it++);
    }
}

std::int32_t TransactionMU::admit(const Binary16& requester, std::uint64_t transId) {
    const std::size_t own = static_cast<std::size_t>(
        std::count_if(m_Table.begin(), m_Table.end(), [&](const auto& e) { return e.first.first == requester; }));
    if (m_Table.size() < MAX_OPEN && own < MAX_OPEN_PER_SERVICE) return 0;
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
            "transaction " << transId << " of Service " << requester << " refused, " << m_Table.size()
                           << " transactions are open (" << own << " of this Service; at most " << MAX_OPEN << ", "
                           << MAX_OPEN_PER_SERVICE << " per Service)");
    return Result::UNKNOWN_TRANSACTION;
}

void TransactionMU::removeEntry(std::map<Key, TransactionEntry>::iterator it) {
    {
        // The entry's handles go under the store lock, as every release of a store's handle.
        ObjManager* store = m_Frame.getObjMng();
        std::optional<Lock> lock;
        if (store) lock.emplace(store->getLock());
        m_Table.erase(it);
    }
    KessTools::MutexLock stats(m_StatsLock);
    if (m_Statistics.Active > 0) --m_Statistics.Active;
}

std::int32_t TransactionMU::answerRequest(const RequestMsg& request, const TransactionRequest& payload,
                                          std::int32_t code, DDI& transport) {
    TransactionResponse response(payload, code);
    ResponseMsg answer;
    answer.setSystemID(request.getSystemID());
    routeAnswer(answer, request);
    if (!response.write(answer) || !request.getSocket()) return Result::TRANSACTION_ANSWER_SEND;
    return transport.send(&answer, *request.getSocket(), request.getSystemID()) == 0 ? 0 : Result::TRANSACTION_ANSWER_SEND;
}

std::int32_t TransactionMU::sendTransactionResponse(const TransactionResponse& response, const PublishMsg& publish,
                                                    DDI& transport) {
    ResponseMsg answer;
    answer.setSystemID(publish.getSystemID());
    answer.setSender(publish.getReceiverType(), publish.getReceiverID());
    answer.setReceiver(publish.getSenderType(), publish.getSenderID());
    answer.setResponder(publish.getReceiverType(), publish.getReceiverID());
    answer.setRequester(publish.getSenderType(), publish.getSenderID());
    answer.setReqID(response.m_RequestID);
    answer.setWaitID(response.m_WaitID);
    if (!response.write(answer) || !publish.getSocket()) return Result::TRANSACTION_ANSWER_SEND;
    return transport.send(&answer, *publish.getSocket(), publish.getSystemID()) == 0 ? 0 : Result::TRANSACTION_ANSWER_SEND;
}

// ------------------------------------------------------------------ commit request

std::int32_t TransactionMU::processTransactionRequest(RequestMsg& request, DDI& transport) {
    KessTools::MutexLock table(m_TableLock);
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    dropStaleEntries(now);
    TransactionRequest payload;
    std::int32_t rc = 0;
    bool stored = false;
    if (!payload.read(request)) {
        rc = Result::TRANSACTION_REQUEST_READ;
    } else if (!m_Frame.getOwnMUEntry()) {
        rc = Result::TRANSACTION_NO_OWN_ENTRY;
    } else {
        const Binary16 requester = request.getRequesterID();
        ServiceEntry* service = boundService(request, requester);
        if (!service) {
            rc = Result::TRANSACTION_UNKNOWN_SERVICE;
        } else {
            // The changes are stamped as those of change requests are: changed by the service that
            // asks, at this MainUnit's time (the execution's), whatever the request names.
            TransactionEntry fresh(m_Frame.getObjMng(), now, requester, payload.m_Overwrite, payload.m_TransID);
            fresh.m_RequestID = request.getReqID();
            fresh.m_WaitID = request.getWaitID();
            fresh.m_Record.RequesterID = requester;
            const Key key{requester, payload.m_TransID};
            auto it = m_Table.find(key);
            if (it == m_Table.end()) {
                // A follow-up only continues what a first request opened: one that finds nothing
                // (its transaction refused or closed meanwhile) opens nothing, and the objects
                // that follow it are answered as belonging to no open transaction.
                rc = payload.m_FollowUp != 0 ? Result::UNKNOWN_TRANSACTION : admit(requester, payload.m_TransID);
                if (rc == 0)
                    it = m_Table
                             .try_emplace(key, m_Frame.getObjMng(), now, requester, payload.m_Overwrite,
                                          payload.m_TransID)
                             .first;
            }
            if (rc == 0) {
                it->second.refresh(fresh);
                it->second.m_nLastHeard = now;
                stored = true;
            }
            m_Frame.getOwnMUEntry()->releaseService(service);
        }
    }
    if (payload.m_FollowUp == 0) {
        {
            KessTools::MutexLock stats(m_StatsLock);
            ++m_Statistics.TotalCount;
            // Only an entry that was opened can be closed again.
            if (stored) ++m_Statistics.Active;
        }
        rc = answerRequest(request, payload, rc, transport);
    }
    return rc;
}

// ------------------------------------------------------------------ objects and the closing publish

std::int32_t TransactionMU::checkRights(PublishMsg& msg, ObjHandle* object, bool isNew) {
    MUAccessRights* rights = m_Frame.context().rights;
    if (!rights) return Result::NO_WRITE_ACCESS;
    const std::uint8_t type = msg.getSenderType();
    const Binary16 requester = msg.getSenderID();
    if (isNew) return rights->createAccess(type, requester, typeOf(object)) < 0 ? Result::NO_WRITE_ACCESS : 0;
    ObjManager& store = *m_Frame.getObjMng();
    // collectObject holds the store lock.
    store.getLock().assertHeld();
    ObjHandle* registered = nullptr;
    if (store.getObj(registered, typeOf(object), idOf(object)) < 0) return 0;  // the execution reports it
    // Another node's object is changed by that node, in a transaction as on a request.
    std::int32_t rc = ownedByAnotherNode(store, registered, requester, m_Frame.getConf().MainUnitID)
                          ? Result::NO_WRITE_ACCESS
                          : 0;
    Obj* src = object->getObj();
    Obj* dst = registered->getObj();
    for (std::uint8_t g : src->getType()->getGroupIndexList()) {
        if (rc != 0) break;
        bool srcDefault = true, dstDefault = true;
        if (src->isDefault(g, srcDefault) < 0 || dst->isDefault(g, dstDefault) < 0) continue;
        if (srcDefault && dstDefault) continue;  // nothing of this group would be written
        if (rights->writeAccess(type, requester, registered, g) < 0) {
            rc = Result::NO_WRITE_ACCESS;
            break;
        }
    }
    freeObjHandleUnsave(&store, registered);
    return rc;
}

std::int32_t TransactionMU::collectObject(TransactionEntry& entry, TransPublishObj& payload, PublishMsg& msg,
                                          ObjHandle*& prepared) {
    ObjManager* store = m_Frame.getObjMng();
    if (!store) return Result::NOT_INITIALISED;
    Lock lock(store->getLock());
    ObjHeader header;
    if (!readObjHeader(header, msg)) return Result::TRANSACTION_HEADER_READ;
    payload.m_ObjHeader = header;
    const bool isNew = !store->isObjRegistered(header.TypeID, header.ID);
    std::int32_t rc = store->newObj(prepared, header.TypeID, header.ID, header.CreationTime, header.CreatorID);
    if (rc < 0) {
        std::ostringstream text;
        printObjHeader(text, header);
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "processing PublishMsg failed (creating new object during transaction) " << text.str()
                                                                                         << ", Error code: " << rc);
        prepared = nullptr;
        return rc;
    }
    bool force = true;
    rc = ObjMsgReaderWriter::readObjFromTransPublish(payload, store, prepared, msg, false, force, nullptr, 0);
    if (rc == 0) rc = checkRights(msg, prepared, isNew);
    if (rc != 0) return rc;
    if (isNew)
        entry.addNewObj(prepared);
    else
        entry.addChangedObj(prepared);
    prepared = nullptr;
    return 0;
}

std::int32_t TransactionMU::processTransPublishMU(TransPublishObj& payload, DDI& transport, PublishMsg& msg,
                                                  MUFrame& frame) {
    KessTools::MutexLock table(m_TableLock);
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    dropStaleEntries(now);
    if (!payload.read(msg)) return Result::TRANSACTION_PUBLISH_READ;
    const Binary16 sender = msg.getSenderID();
    auto it = m_Table.end();
    if (ServiceEntry* service = boundService(msg, sender)) {
        it = m_Table.find(Key{sender, payload.m_TransID});
        m_Frame.getOwnMUEntry()->releaseService(service);
    }
    if (it == m_Table.end()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "exeTansaction failed, unknown transaction. Error code: " << Result::UNKNOWN_TRANSACTION);
        TransactionResponse response;
        response.m_TransID = payload.m_TransID;
        response.m_ErrorCode = Result::UNKNOWN_TRANSACTION;
        return sendTransactionResponse(response, msg, transport);
    }
    TransactionEntry& entry = it->second;
    entry.m_nLastHeard = now;
    TransactionResponse response;
    response.m_TransID = payload.m_TransID;
    response.m_RequestID = entry.m_RequestID;
    response.m_WaitID = entry.m_WaitID;
    response.m_OriginID = entry.m_OriginID;

    if (payload.m_State == ETransactionState_Executed) {
        ObjHandle* failing = nullptr;
        const std::int32_t rc = exeTransaction(entry, payload, failing, frame);
        {
            KessTools::MutexLock stats(m_StatsLock);
            m_Statistics.ObjectsAdded += entry.m_Record.ObjectsAdded;
            m_Statistics.ObjectsModified += entry.m_Record.ObjectsModified;
            m_Statistics.addRecord(entry.m_Record);
            if (rc == 0) ++m_Statistics.SuccessfulProcessed;
        }
        response.m_State = ETransactionState_Executed;
        response.m_ErrorCode = rc;
        if (failing) {
            ObjManager* store = frame.getObjMng();
            Lock lock(store->getLock());
            response.m_ObjTypeID = typeOf(failing);
            response.m_ObjID = idOf(failing);
            freeObjHandleUnsave(store, failing);
        }
        if (rc != 0) {
            std::ostringstream text;
            printTransactionResponse(text, response);
            KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                    "exeTansaction failed. Error code: " << rc << ", TransactionResponse data: " << text.str());
        }
        removeEntry(it);
        return sendTransactionResponse(response, msg, transport);
    }

    ObjHandle* prepared = nullptr;
    const std::int32_t rc = collectObject(entry, payload, msg, prepared);
    if (rc == 0) return 0;
    response.m_State = ETransactionState_Refused;
    response.m_ErrorCode = rc;
    response.m_ObjTypeID = payload.m_ObjHeader.TypeID;
    response.m_ObjID = payload.m_ObjHeader.ID;
    if (prepared) freeObjHandle(frame.getObjMng(), prepared);
    removeEntry(it);
    return sendTransactionResponse(response, msg, transport);
}

// ------------------------------------------------------------------ execution

// One execution: the registered objects with their copies as they were before the change, the new
// objects registered, how far it came, and the object it failed at.
struct TransactionMU::Execution {
    std::vector<std::pair<ObjHandle*, ObjHandle*>> saved;
    std::vector<ObjHandle*> registered;
    int phase = 1;
    ObjHandle*& failing;
};

std::int32_t TransactionMU::exeTransaction(TransactionEntry& entry, TransPublishObj& closing, ObjHandle*& failing,
                                           MUFrame& frame) {
    ObjManager& store = *frame.getObjMng();
    Lock lock(store.getLock());
    TransactionRecord& record = entry.m_Record;
    record.ExecStartTime = KessTools::KMTime::getCurrentTime();
    entry.m_CommitTime = record.ExecStartTime;
    failing = nullptr;
    Execution run{{}, {}, 1, failing};

    // The copies of the snapshot and the history are the undo: they are taken, and the objects
    // changed and written, in the apply; the commit of the files is the persist, and their failure
    // at any point falls back to the copies. The requester is answered by the caller, after the
    // publications.
    std::int32_t applied = 0;
    auto apply = [&] {
        applied = copyFiles(frame);
        if (applied == 0) {
            record.ObjectsAdded = static_cast<std::uint32_t>(entry.m_NewObjs.size());
            record.ObjectsModified = static_cast<std::uint32_t>(entry.m_ChangedObjs.size());
            run.phase = 2;
            applied = applyObjects(entry, run, frame);
        }
        return 0;
    };
    auto persist = [&] { return applied != 0 ? applied : commitFiles(frame); };
    auto takeBack = [&](std::int32_t rc) {
        record.ObjectsAdded = 0;
        record.ObjectsModified = 0;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "exeTransaction failed, falling back to previous state, error code=" << rc);
        fallBack(run, frame);
    };
    // Each object to those that keep, gain and lose it, in turn.
    auto send = [&](EFanOut kind, std::int32_t rc) {
        if (kind == EFanOut::Keep) publish(entry, closing, run.saved, frame);
        return rc;
    };
    UnsortedSender publications(send);
    ObjChange change{.apply = apply, .persist = persist, .undone = takeBack, .sender = &publications};
    const std::int32_t rc = commitObjChange(store, change);

    for (auto& [target, copy] : run.saved) {
        freeObjHandleUnsave(&store, target);
        freeObjHandleUnsave(&store, copy);
    }
    record.FinishedTime = KessTools::KMTime::getCurrentTime();
    record.ErrorCode = rc;
    return rc;
}

std::int32_t TransactionMU::copyFiles(MUFrame& frame) {
    BinFileMng& files = *frame.getBinFileMng();
    MUHistoryManager* history = frame.getHistoryManager();
    // The snapshot's copy is the commit marker: while it stands, a start puts the snapshot and the
    // history back; once it is gone, the change counts as committed and left-over history copies
    // are dropped. So it is taken last, when the history copies are whole on the disk, removed
    // first at the commit, and put back last in the fall-back.
    files.removeSnapshotCopy();
    std::int32_t rc = 0;
    if (history) history->rmHistTransFiles();
    if (history) rc = history->cpHist2HistTransFiles();
    if (rc == 0) rc = files.copySnapshot();
    return rc;
}

std::int32_t TransactionMU::applyObjects(TransactionEntry& entry, Execution& run, MUFrame& frame) {
    ObjManager& store = *frame.getObjMng();
    store.getLock().assertHeld();  // a step of exeTransaction's commit, under its hold
    BinFileMng& files = *frame.getBinFileMng();
    std::int32_t rc = 0;
    for (ObjHandle* object : entry.m_ChangedObjs) {
        ObjHandle* target = nullptr;
        rc = store.getObj(target, typeOf(object), idOf(object));
        if (rc < 0) return rc;
        ObjHandle* copy = nullptr;
        Obj* obj = target->getObj();
        rc = store.newObj(copy, target, idOf(target), obj->getCreateTime(), store.getOriginId(obj->getCreator()),
                          true);
        if (rc < 0) {
            freeObjHandleUnsave(&store, target);
            return rc;
        }
        // The copy keeps the history's cached answer for the object as well, for a fall-back.
        copy->getObj()->setHistFlags(obj->getHistFlags());
        run.saved.emplace_back(target, copy);
        rc = store.setObjectUnsave(target, object, entry.m_Overwrite != 0, true, entry.m_CommitTime,
                                   entry.m_OriginID, false, nullptr);
        if (rc >= 0) rc = files.writeObject(target);
        if (rc < 0) {
            run.failing = addObjHandleRef(&store, object);
            return rc;
        }
    }
    run.phase = 3;
    for (ObjHandle* object : entry.m_NewObjs) {
        rc = store.registerObj(object, Binary16::EMPTY, true);
        if (rc >= 0) {
            run.registered.push_back(object);
            rc = files.writeObject(object);
        }
        if (rc < 0) {
            run.failing = addObjHandleRef(&store, object);
            return rc;
        }
    }
    return 0;
}

std::int32_t TransactionMU::commitFiles(MUFrame& frame) {
    BinFileMng& files = *frame.getBinFileMng();
    MUHistoryManager* history = frame.getHistoryManager();
    // The copy may go only once the changes it guards are on the disk: after a crash that followed
    // its removal the snapshot must hold all of them.
    if (!KessTools::File::syncData(files.getSnapshotPath())) return Result::WRITE_STREAM_FAILED;
    // The history's copies go too: what the change wrote to the history must be on the disk first.
    if (history && !history->syncHistFiles()) return Result::WRITE_STREAM_FAILED;
    // The copy's removal commits the files: a copy left standing would roll the change back at the
    // next start, so the change is not answered as done then but put back now.
    const std::int32_t rc = files.removeSnapshotCopy();
    // Nothing after this point undoes the change.
    if (rc == 0 && history) history->rmHistTransFiles();
    return rc;
}

void TransactionMU::fallBack(Execution& run, MUFrame& frame) {
    ObjManager& store = *frame.getObjMng();
    store.getLock().assertHeld();  // a step of exeTransaction's commit, under its hold
    BinFileMng& files = *frame.getBinFileMng();
    MUHistoryManager* history = frame.getHistoryManager();
    if (run.phase == 1) {
        // The copies are incomplete: putting them in place would lose data; the originals are untouched.
        files.removeSnapshotCopy();
        if (history) history->rmHistTransFiles();
        return;
    }
    // The store goes back first: putting the history back begins a new period when the newest one
    // has run out meanwhile, and that period's snapshot is taken from the store as it is then. It
    // must not show what never committed.
    for (auto& [target, copy] : run.saved) {
        // The contents as they were, group times and changers included, and the history's cached
        // answer whether it records the object: one found from the transaction's contents would
        // decide what is recorded of it from now on.
        target->getObj()->copyGroups(*copy->getObj());
        target->getObj()->setHistFlags(copy->getObj()->getHistFlags());
        ObjHandle::invalidateSelect(target);
    }
    for (ObjHandle* object : run.registered) {
        ObjHandle* listed = nullptr;
        if (store.getObj(listed, typeOf(object), idOf(object)) >= 0) {
            store.removeObj(listed);
            freeObjHandleUnsave(&store, listed);
        }
    }
    // The snapshot's copy stands until the history is back, so that a start in between puts both back.
    if (history && history->mvHistTransFiles2Hist() != 0) KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "mvHistTransFiles2Hist failed");
    if (files.recoverSnapshot() != 0) KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "mvPubSnapTrans2PubSnap failed");
    // The changed objects' places are those in the snapshot put back.
    for (auto& [target, copy] : run.saved)
        if (files.seekObject(target) == 0) files.writeObject(target);
}

// ------------------------------------------------------------------ publishing

void TransactionMU::publish(TransactionEntry& entry, TransPublishObj& closing,
                            const std::vector<std::pair<ObjHandle*, ObjHandle*>>& saved, MUFrame& frame) {
    MUEntry* own = frame.getOwnMUEntry();
    if (!own) return;
    ObjManager& store = *frame.getObjMng();
    const Binary16 muId = own->m_MainUnitID;
    PublishMsg msg;
    msg.setSystemID(frame.getConf().getSystemID());
    msg.setSenderMU(muId);
    msg.setPublisher(EDDIEndpointType_MainUnit, muId);
    TransPublishObj head;
    head.m_TransID = closing.m_TransID;
    head.m_RequesterID = entry.m_Record.RequesterID;
    ServiceEntryList candidates;
    own->getServices(candidates);

    // The requester receives every object of its transaction.
    auto addRequester = [&](ServiceEntryList& list) {
        for (ServiceEntry* s : list)
            if (s->m_ServiceID == head.m_RequesterID) return;
        if (ServiceEntry* requester = own->getService(head.m_RequesterID)) list.push_back(requester);
    };
    auto write = [&](ObjHandle* object) {
        store.getLock().assertHeld();  // the transaction's execution holds it around the whole publishing
        ObjProps props;
        ObjHandle* h = object;
        if (store.getObjProperties(h, props) < 0) return false;
        head.m_State = 0;
        head.m_ObjHeader.assignFromProps(props);
        if (!head.write(msg)) return false;
        const std::int32_t rc = writeTransObj(&store, h, props, msg);
        if (rc < 0)
            KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                    "publishing a transaction object failed, ObjID=" << idOf(object) << ". Error code: " << rc);
        return rc >= 0;
    };

    for (const auto& [target, copy] : saved) {
        ServiceEntryList before, after, both, gained, lost;
        MUEntryList muBefore, muAfter, muBoth, muGained, muLost;
        frame.getDelivery().collectServiceReceivers(copy, candidates, before, false);
        frame.getDelivery().collectMUReceivers(copy, muBefore, false, nullptr);
        frame.getDelivery().collectServiceReceivers(target, candidates, after, false);
        frame.getDelivery().collectMUReceivers(target, muAfter, false, nullptr);
        addRequester(before);
        if (write(target)) {
            splitFanOut(before, after, both, lost, gained, sameService);
            splitFanOut(muBefore, muAfter, muBoth, muLost, muGained, sameMainUnit);
            frame.getDelivery().sendToServices(msg, both);
            frame.getDelivery().sendToMainUnits(msg, muBoth);
            patchState(msg, 1);
            frame.getDelivery().sendToServices(msg, gained);
            frame.getDelivery().sendToMainUnits(msg, muGained);
            patchState(msg, 0);
            frame.getDelivery().sendToServices(msg, lost);
            frame.getDelivery().sendToMainUnits(msg, muLost);
        }
        frame.getDelivery().releaseServiceReceivers(before);
        frame.getDelivery().releaseServiceReceivers(after);
        frame.getDelivery().releaseMUReceivers(muBefore);
        frame.getDelivery().releaseMUReceivers(muAfter);
    }
    for (ObjHandle* object : entry.m_NewObjs) {
        ServiceEntryList receivers;
        MUEntryList muReceivers;
        frame.getDelivery().collectServiceReceivers(object, candidates, receivers, false);
        frame.getDelivery().collectMUReceivers(object, muReceivers, false, nullptr);
        addRequester(receivers);
        if (write(object)) {
            frame.getDelivery().sendToServices(msg, receivers);
            frame.getDelivery().sendToMainUnits(msg, muReceivers);
        }
        frame.getDelivery().releaseServiceReceivers(receivers);
        frame.getDelivery().releaseMUReceivers(muReceivers);
    }
    own->releaseServices(candidates);
}

}  // namespace KessVaro
