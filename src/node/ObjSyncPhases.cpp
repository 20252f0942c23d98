// What each phase of a synchronisation sends: the objects describing the nodes, the filters by
// which services subscribe, and the objects those filters select; and how a service's filters are
// passed on after its synchronisation.

#include "KessTools/CriticalSection.h"
#include "KessTools/Logger.h"
#include "KessVaro/Filters.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/LinkText.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMUInt.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/SelectSync.h"
#include "objstore/Statement.h"
#include "node/ObjSync.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// Reads the slot only once the store lock is held, so the handle is the one current under the
// lock. The returned reference is the caller's to free, and an empty slot gives null.
ObjHandle* takeRef(ObjManager* store, ObjHandle* const& slot) {
    Lock lock(store->getLock());
    return slot ? addObjHandleRef(store, slot) : nullptr;
}

// A snapshot of the entry's services, each with one reference, given back however the walk ends.
struct ServiceSnapshot {
    explicit ServiceSnapshot(MUEntry& entry) : m_Entry(entry) { entry.getServices(m_List); }
    ~ServiceSnapshot() { m_Entry.releaseServices(m_List); }
    MUEntry& m_Entry;
    ServiceEntryList m_List;
};

// The same for the MainUnits of an endpoint. A null endpoint leaves the list empty and releases
// nothing, so a walk over it does nothing.
struct MUSnapshot {
    explicit MUSnapshot(DDI* endpoint) : m_pEndpoint(endpoint) {
        if (endpoint) endpoint->getMUs(m_List);
    }
    ~MUSnapshot() {
        if (m_pEndpoint) m_pEndpoint->releaseMUs(m_List);
    }
    DDI* m_pEndpoint;
    MUEntryList m_List;
};


bool isStatementObj(ObjManager& store, ObjHandle* handle) {
    std::uint32_t type = 0;
    ObjHandle* h = handle;
    return store.getObjPropType(h, type) == 0 && type == Statement::mc_TypeID;
}

// Counts as a synchronisation filter only when the attribute reads without error and is true; a
// failed read gives false, so callers treat such a filter as a subscription filter.
bool isSyncFilter(ObjManager& store, ObjHandle* handle) {
    DT::Bool::type sync{};
    ObjHandle* h = handle;
    return store.getAttrib<DT::Bool>(h, FILTER_ATTRIB_MAINUNIT_FILTER, &sync, 0) >= 0 && sync;
}

}  // namespace

// ------------------------------------------------------------------ system objects

std::int32_t ObjSync::sendSysObjs() {
    // The first phase, the objects describing the sending side, chosen by direction. The record
    // opens as SYNC_STATE_FIRST and is switched to SYNC_STATE_NEXT after the first object, so the
    // peer can tell the phase's opening record.
    const SyncPeer& run = m_Sender.peer();
    PublishMsg& out = m_Sender.record();
    std::int32_t rc = 0;
    SyncPublishObj record(EObjAccessSpecifier_Public, EObjClassifier_System, SYNC_STATE_FIRST);
    // Sends the slot's object under a reference of its own. An empty slot is skipped with 0 unless
    // always is set, when sendObj gets a null handle. Only a sent record is counted, with the size
    // it left in out.
    auto sendHeld = [&](ObjHandle* const& slot, int kind, bool always) {
        ObjHandle* h = takeRef(m_pStore, slot);
        if (!h && !always) return 0;
        const std::int32_t result = sendObj(record, h, out);
        if (h) freeObjHandle(m_pStore, h);
        if (result >= 0) m_Sender.count(kind, out.getSize());
        return result;
    };
    switch (getDirection()) {
    case MU_TO_MU: {
        // Between MainUnits the local MainUnit's own object goes first, even without a handle.
        // Then each connected service that has an ID is announced and followed by its object as a
        // private record.
        rc = sendHeld(run.local->m_pObjHandle, SyncSender::kSystem, true);
        if (rc < 0 || isStopRequested()) break;
        record.m_ObjAccessSpecifier = EObjAccessSpecifier_Private;
        record.m_SyncState = SYNC_STATE_NEXT;
        rc = announceServices(*run.local, true, [&](ServiceEntry* s) { return sendHeld(s->m_pObjHandle, SyncSender::kSystem, false); });
        break;
    }
    case MU_TO_SERVICE: {
        // Towards a service a missing MainUnit object is skipped. Then come the local services,
        // where sendServiceObj returns 0 for the peer itself, and after them each connected
        // MainUnit with its services.
        rc = sendHeld(run.local->m_pObjHandle, SyncSender::kSystem, false);
        if (rc < 0) break;
        record.m_SyncState = SYNC_STATE_NEXT;
        rc = announceServices(*run.local, true, [&](ServiceEntry* s) { return sendServiceObj(s, record); });
        if (rc < 0) break;
        MUSnapshot mainUnits(run.muEndpoint);
        for (MUEntry* m : mainUnits.m_List) {
            if (!m->m_bConnected) continue;
            // Each MainUnit is announced before its object, and its announcement is sent even when
            // it has no object to follow.
            MainUnitMsg& announcement = m_Sender.mainUnitMsg();
            announcement.setMainUnitID(m->m_MainUnitID);
            rc = m_Sender.send(announcement);
            if (rc < 0) break;
            // sendServiceObj leaves the shared record private, so each MainUnit's object sets it
            // back to public system.
            record.m_ObjAccessSpecifier = EObjAccessSpecifier_Public;
            record.m_ObjClassifier = EObjClassifier_System;
            ObjHandle* h = takeRef(m_pStore, m->m_pObjHandle);
            if (!h) continue;  // without its object none of its services is announced
            rc = sendObj(record, h, out);
            freeObjHandle(m_pStore, h);
            if (rc < 0) break;
            m_Sender.count(SyncSender::kSystem, out.getSize());
            // A failure here ends only this MainUnit's walk.
            rc = announceServices(*m, false, [&](ServiceEntry* s) { return sendServiceObj(s, record); });
        }
        break;
    }
    case SERVICE_TO_MU:
        // A service sends only its own object, as private; nothing is sent when it has none.
        record.m_ObjAccessSpecifier = EObjAccessSpecifier_Private;
        rc = sendHeld(run.service->m_pObjHandle, SyncSender::kSystem, false);
        break;
    default: break;
    }
    if (rc < 0) KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "sendSysObjs failed, Error code: " << rc);
    return rc;
}

std::int32_t ObjSync::announceServices(MUEntry& holder, bool needId,
                                       const std::function<std::int32_t(ServiceEntry*)>& sendObject) {
    // One ServiceMsg is reused: the MainUnit ID is set once for the holder and only the service ID
    // changes per service. With no service sent, rc stays 0.
    std::int32_t rc = 0;
    ServiceMsg& announcement = m_Sender.serviceMsg();
    announcement.setMainUnitID(holder.m_MainUnitID);
    ServiceSnapshot services(holder);
    for (ServiceEntry* s : services.m_List) {
        if (!s->m_bConnected || (needId && s->m_ServiceID == Binary16::EMPTY)) continue;
        announcement.setServiceID(s->m_ServiceID);
        rc = m_Sender.send(announcement);
        if (rc < 0) break;
        rc = sendObject(s);
        if (rc < 0) break;
    }
    return rc;
}

std::int32_t ObjSync::sendServiceObj(ServiceEntry* entry, SyncPublishObj& record) {
    const SyncPeer& run = m_Sender.peer();
    PublishMsg& out = m_Sender.record();
    // A null entry and the peer service itself send nothing, and both count as success, so the
    // peer never gets its own object back.
    if (!entry || entry == run.service) return 0;
    // Access and classifier are set on each call because the caller's record is shared with the
    // MainUnit objects, which set them back to public.
    record.m_ObjAccessSpecifier = EObjAccessSpecifier_Private;
    record.m_ObjClassifier = EObjClassifier_System;
    std::int32_t rc = 0;
    // An entry without an object handle sends no record, and the count below runs either way.
    if (ObjHandle* h = takeRef(m_pStore, entry->m_pObjHandle)) {
        rc = sendObj(record, h, out);
        freeObjHandle(m_pStore, h);
    }
    m_Sender.count(SyncSender::kSystem, out.getSize());
    // With no peer service the route's second half is empty.
    const std::string route = LinkText::peer(entry->m_Socket) + " to " +
                              (run.service ? LinkText::peer(run.service->m_Socket) : std::string());
    if (rc < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "sending System Objects of " << route);
    else
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "sending System Objects of " << route);
    return rc;
}

// ------------------------------------------------------------------ filter objects

std::int32_t ObjSync::sendFilterObjs() {
    // The second phase, the subscription filters as private filter records. What is sent depends
    // on the direction: all filters of local services, only those meant for the peer service, or
    // the service's own.
    const SyncPeer& run = m_Sender.peer();
    PublishMsg& out = m_Sender.record();
    std::int32_t rc = 0;
    SyncPublishObj record(EObjAccessSpecifier_Private, EObjClassifier_Filter, SYNC_STATE_FIRST);
    // Every filter of the list, under the store lock, one reference while it is sent.
    auto sendAll = [&](ServiceEntry* s) {
        // sendAll gives 1 on a stop, -1 on a failed send and 0 when the list is done. The failing
        // code itself is left in rc for the log and the return.
        Lock lock(m_pStore->getLock());
        for (const ServiceFilter& f : s->m_SubscribeFilters) {
            if (isStopRequested()) return 1;
            ObjHandle* h = addObjHandleRef(m_pStore, f.m_pHandle);
            rc = sendObj(record, h, out);
            freeObjHandle(m_pStore, h);
            if (rc < 0) return -1;
            // Filters a service sends to its MainUnit are not counted.
            if (getDirection() != SERVICE_TO_MU) m_Sender.count(SyncSender::kFilter, out.getSize());
        }
        return 0;
    };
    switch (getDirection()) {
    case MU_TO_MU: {
        // Between MainUnits every filter of each connected local service goes, and the first stop
        // or failure ends the walk.
        ServiceSnapshot services(*run.local);
        for (ServiceEntry* s : services.m_List)
            if (s->m_bConnected && sendAll(s) != 0) break;
        break;
    }
    case MU_TO_SERVICE: {
        {
            ServiceSnapshot services(*run.local);
            for (ServiceEntry* s : services.m_List) {
                if (!s->m_bConnected) continue;
                rc = sendServiceFilters(s, record);
                if (rc < 0) break;
            }
        }
        if (rc < 0) break;
        MUSnapshot mainUnits(run.muEndpoint);
        for (MUEntry* m : mainUnits.m_List) {
            if (!m->m_bConnected) continue;
            ServiceSnapshot services(*m);
            for (ServiceEntry* s : services.m_List) {
                if (!s->m_bConnected) continue;
                rc = sendServiceFilters(s, record);
                if (rc < 0) break;
            }
            if (rc < 0) break;
        }
        break;
    }
    // sendAll's return value is not read here, but a failed send still leaves its code in rc.
    case SERVICE_TO_MU: sendAll(run.service); break;
    default: break;
    }
    if (rc < 0) KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "sendFilterObjs failed, Error code: " << rc);
    return rc;
}

std::int32_t ObjSync::sendServiceFilters(ServiceEntry* entry, SyncPublishObj& record) {
    const SyncPeer& run = m_Sender.peer();
    // The peer service's own filters are not sent back to it.
    if (!entry || entry == run.service) return 0;
    Lock lock(m_pStore->getLock());
    for (const ServiceFilter& f : entry->m_SubscribeFilters) {
        // A stop ends the walk with 0; any non-zero from sendFilterIfForPeer is an error, since it
        // returns 0 for both a skipped and a sent filter.
        if (isStopRequested()) break;
        ObjHandle* h = addObjHandleRef(m_pStore, f.m_pHandle);
        const std::int32_t rc = sendFilterIfForPeer(h, record);
        freeObjHandle(m_pStore, h);
        if (rc != 0) return rc;
    }
    return 0;
}

std::int32_t ObjSync::sendFilterIfForPeer(ObjHandle* filter, SyncPublishObj& record) {
    const SyncPeer& run = m_Sender.peer();
    PublishMsg& out = m_Sender.record();
    // Only subscription filters whose service-ID attribute names the peer go. For example, a
    // filter with service ID X is sent only when run.service->m_ServiceID is X; a failed read of
    // that attribute is returned as an error.
    if (!filter || isSyncFilter(*m_pStore, filter)) return 0;
    DT::ID::type target{};
    ObjHandle* h = filter;
    std::int32_t rc = m_pStore->getAttrib<DT::ID>(h, FILTER_ATTRIB_SERVICE_ID, &target, 0);
    if (rc < 0) return rc;
    if (!run.service || target != run.service->m_ServiceID) return 0;
    rc = sendObj(record, filter, out);
    if (rc >= 0) m_Sender.count(SyncSender::kFilter, out.getSize());
    // A non-negative send result is folded to 0 so that the caller's non-zero test means failure
    // only.
    return rc < 0 ? rc : 0;
}

// ------------------------------------------------------------------ filtered objects

void ObjSync::collectSyncFilterResult(std::vector<ObjHandle*>& result, ServiceEntry* entry) {
    if (!entry) return;
    Lock lock(m_pStore->getLock());
    // Each filter's choice is appended whole: an object two filters choose is sent twice, as
    // without the merge option it is meant to be.
    for (const ServiceFilter& f : entry->m_SubscribeFilters) {
        // Only filters with a compiled select and the sync attribute add to the result. The
        // handles added are the caller's to free, and sendFilteredObjs frees them after sending.
        if (!f.m_pSelect || !isSyncFilter(*m_pStore, f.m_pHandle)) continue;
        std::vector<ObjHandle*> chosen;
        f.m_pSelect->addSelectedObjs(chosen);
        result.insert(result.end(), chosen.begin(), chosen.end());
    }
}

void ObjSync::collectRemoteMUFilterResult(std::vector<ObjHandle*>& result) {
    const SyncPeer& run = m_Sender.peer();
    if (!run.remote) return;
    ServiceSnapshot services(*run.remote);
    // Without the merge option each remote service's sync filters are collected one after another.
    // With it, all of them are merged into one selection by getMergedFilterResult.
    if (!m_nMerge) {
        for (ServiceEntry* s : services.m_List) collectSyncFilterResult(result, s);
        return;
    }
    getMergedFilterResult(services.m_List, result);
}

void mergeSyncFilters(ObjManager*& store, const std::vector<ServiceEntry*>& services, SelectSync& merged) {
    merged.setObjManager(store);
    // Every sync filter of every service is added before build runs once, so the tables are built
    // from the whole set.
    for (ServiceEntry* s : services)
        for (const ServiceFilter& f : s->m_SubscribeFilters)
            if (f.m_pSelect && isSyncFilter(*store, f.m_pHandle)) merged.addFilter(f.m_pSelect);
    merged.build();
}

std::int32_t ObjSync::getMergedFilterResult(const std::vector<ServiceEntry*>& services,
                                            std::vector<ObjHandle*>& result) {
    // With no store set there is nothing to select from.
    if (!m_pStore) return Result::NOT_INITIALISED;
    // The compiled filters belong to the entries' lists: the whole merge runs under one hold of
    // the store lock, so none of them goes while the tables are built from it.
    Lock lock(m_pStore->getLock());
    SelectSync merged;
    mergeSyncFilters(m_pStore, services, merged);
    const std::uint64_t since = 0;
    return merged.getSync(since, result);
}

std::int32_t ObjSync::sendFilteredObjs() {
    const SyncPeer& run = m_Sender.peer();
    std::int32_t rc = 0;
    // The third phase, public standard objects, opened by a SYNC_STATE_FIRST record.
    SyncPublishObj record(EObjAccessSpecifier_Public, EObjClassifier_Standard, SYNC_STATE_FIRST);
    std::vector<ObjHandle*> objects;
    // The objects go out as one run: a local link writes many in one go.
    TCPConnectorMUInt::beginSendRun();
    switch (getDirection()) {
    case MU_TO_MU:
        // Between MainUnits the whole choice is gathered first with a reference per object, held
        // until the list is freed below.
        collectRemoteMUFilterResult(objects);
        rc = sendChosen(objects, record);
        break;
    case MU_TO_SERVICE:
        // Towards a service every record carries the local MainUnit as sender.
        m_Sender.record().setSender(EDDIEndpointType_MainUnit, run.local->m_MainUnitID);
        rc = sendSyncFilterChoice(record);
        break;
    default: break;
    }
    // The run's result replaces rc only when no earlier error occurred. For example, rc 0 with
    // written -5 gives -5, while rc -3 stays -3.
    const std::int32_t written = TCPConnectorMUInt::endSendRun();
    if (rc >= 0 && written != 0) rc = written;
    // The list is empty on the service path, where the objects are sent piece by piece.
    freeObjHandles(m_pStore, objects);
    if (rc < 0) KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "sendFilteredObjs failed, Error code: " << rc);
    return rc;
}

// The defaults (read-only, owner 1) mean that an object whose property reads fail is not sent.
bool ObjSync::goesToPeer(ObjHandle* handle) {
    ObjHandle* obj = handle;
    bool readOnly = true;
    std::uint16_t owner = 1;
    return m_pStore->getReadOnly(obj, readOnly) == 0 && !readOnly && !m_pStore->isObjAttrib2AllOnes(handle) &&
           m_pStore->getObjOwner(obj, owner) == 0 && owner == 0;
}

std::int32_t ObjSync::sendChosen(const std::vector<ObjHandle*>& objects, SyncPublishObj& record) {
    PublishMsg& out = m_Sender.record();
    std::int32_t rc = 0;
    for (ObjHandle* h : objects) {
        // Whether the object goes and its record: one take of the store lock.
        {
            // The check and the record's writing share one hold of the lock. The send is made
            // after it, so the lock is not held while the peer is waited on. A skipped object
            // leaves the block at continue, which releases the lock.
            Lock lock(m_pStore->getLock());
            if (!goesToPeer(h)) continue;
            if (isStopRequested()) break;
            rc = writeRecord(record, h, out);
        }
        if (rc >= 0) rc = m_Sender.sendRecord(record, out);
        if (rc < 0) break;
        m_Sender.count(SyncSender::kOther, out.getSize());
        // The record is the caller's, so once one object has gone, every later record of the
        // phase, across filters and calls, is SYNC_STATE_NEXT.
        record.m_SyncState = SYNC_STATE_NEXT;
    }
    return rc;
}

std::int32_t ObjSync::sendSyncFilterChoice(SyncPublishObj& record) {
    const SyncPeer& run = m_Sender.peer();
    // With no peer service there is nothing to choose for.
    if (!run.service) return 0;
    // Each filter's choice goes whole: an object two filters choose is sent twice, as without the merge
    // option it is meant to be. A reference of ours keeps each filter, and the compiled form it holds,
    // while the store lock is let go between the pieces.
    std::vector<std::pair<ObjHandle*, Select*>> filters;
    {
        // The filters and their compiled selects are taken under one hold of the lock, each with a
        // reference of ours.
        Lock lock(m_pStore->getLock());
        for (const ServiceFilter& f : run.service->m_SubscribeFilters)
            if (f.m_pSelect && isSyncFilter(*m_pStore, f.m_pHandle))
                filters.emplace_back(addObjHandleRef(m_pStore, f.m_pHandle), f.m_pSelect);
    }
    std::int32_t rc = 0;
    for (const auto& filter : filters) {
        rc = sendChoiceOf(filter.second, record);
        if (rc < 0 || isStopRequested()) break;
    }
    // The references are given back under one hold of the lock, whether the loop ended on an
    // error, on a stop or at its end.
    Lock lock(m_pStore->getLock());
    for (auto& filter : filters) freeObjHandleUnsave(m_pStore, filter.first);
    return rc;
}

std::int32_t ObjSync::sendChoiceOf(Select* select, SyncPublishObj& record) {
    bool walkable = false;
    {
        Lock lock(m_pStore->getLock());
        // Only the walkability is read under the lock. A select that cannot be walked has its
        // whole choice gathered and sent by sendChosen, and its handles are freed afterwards.
        walkable = select->isWalkable();
    }
    if (!walkable) {
        std::vector<ObjHandle*> chosen;
        select->addSelectedObjs(chosen);
        const std::int32_t rc = sendChosen(chosen, record);
        freeObjHandles(m_pStore, chosen);
        return rc;
    }
    // A piece is about as many records as a run of the local link holds: the lock is held for the
    // writing only, never while a send waits for the peer.
    constexpr std::size_t kPiece = 64;
    // The slots are copies of the sender's prepared message and of the record, so each keeps its
    // routing. They are reused for every piece.
    std::vector<PublishMsg> messages(kPiece, m_Sender.record());
    std::vector<SyncPublishObj> records(kPiece, record);
    HandleLender lender(m_pStore);
    SelectCursor cursor;
    std::int32_t rc = 0;
    bool stopped = false;
    // The loop ends when the cursor is done, a record fails, or a stop is seen.
    while (!cursor.m_bDone && rc >= 0 && !stopped) {
        std::size_t written = 0;
        {
            Lock lock(m_pStore->getLock());
            // The callback returns true to go on and false to end the piece. For example, when the
            // 64th record is written, ++written gives 64, which is not below kPiece, so the piece
            // is full.
            select->walkSelected(cursor, lender, [&](ObjHandle* h) {
                m_pStore->getLock().assertHeld();  // the walk runs inside this hold
                if (!goesToPeer(h)) return true;
                if (isStopRequested()) {
                    stopped = true;
                    return false;
                }
                // Each slot takes the record's state at its turn, so only the first record of the
                // phase is SYNC_STATE_FIRST.
                records[written] = record;
                rc = writeRecord(records[written], h, messages[written]);
                if (rc < 0) return false;
                record.m_SyncState = SYNC_STATE_NEXT;
                return ++written < kPiece;
            });
        }
        // Records written before a stop or a write error are still sent. A failed send ends this
        // piece, and the while loop then ends on rc or on the stop flag.
        for (std::size_t i = 0; i < written; ++i) {
            const std::int32_t sent = m_Sender.sendRecord(records[i], messages[i]);
            if (sent < 0) {
                rc = sent;
                break;
            }
            m_Sender.count(SyncSender::kOther, messages[i].getSize());
        }
    }
    return rc;
}

// ------------------------------------------------------------------ passing a service's filters on

std::int32_t ObjSync::distributeFilterObjs() {
    // Passes each of the peer service's filters on, to the matching local service and then to the
    // MainUnits that are synchronising. A failure does not stop the others, and the first error
    // code is what is returned.
    const SyncPeer& run = m_Sender.peer();
    if (!run.service) return Result::INVALID_ARGUMENT;
    ObjectPublish record(EObjAccessSpecifier_Private, EObjClassifier_Filter, EObjPublication_Normal);
    record.m_ObjContentType = EObjContentType_Object;
    std::int32_t first = 0;
    Lock lock(m_pStore->getLock());
    for (const ServiceFilter& f : run.service->m_SubscribeFilters) {
        if (isStopRequested()) return first;
        std::int32_t rc = sendFilterToService(f.m_pHandle, record);
        // sendFilterToService returns 0 for a synchronisation filter and when no service matches,
        // so such filters still go to the MainUnits.
        if (rc == 0) rc = sendFilterToSyncedMUs(f.m_pHandle, record);
        if (rc != 0 && first == 0) first = rc;
    }
    return first;
}

std::int32_t ObjSync::sendFilterToService(ObjHandle* filter, ObjectPublish& record) {
    const SyncPeer& run = m_Sender.peer();
    PublishMsg& out = m_Sender.record();
    if (!filter || isSyncFilter(*m_pStore, filter)) return 0;
    DT::ID::type target{};
    std::int32_t rc = 0;
    {
        Lock lock(m_pStore->getLock());
        ObjHandle* h = filter;
        rc = m_pStore->getAttrib<DT::ID>(h, FILTER_ATTRIB_SERVICE_ID, &target, 0);
    }
    if (rc < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "getting 'ServiceID' of filter failed, error code " << rc);
        return rc;
    }
    rc = 0;
    // Only the first connected local service with the filter's ID gets it; when none matches the
    // result is 0.
    ServiceSnapshot services(*run.local);
    for (ServiceEntry* s : services.m_List) {
        if (!s->m_bConnected || s->m_ServiceID != target) continue;
        // Sender and receiver are set before each send because out is the sender's one shared
        // message.
        out.setSender(EDDIEndpointType_MainUnit, run.local->m_MainUnitID);
        out.setReceiver(EDDIEndpointType_Service, target);
        rc = sendObjPublish(filter, record, *run.serviceEndpoint, s->m_Socket);
        break;
    }
    return rc;
}

std::int32_t ObjSync::sendFilterToSyncedMUs(ObjHandle* filter, ObjectPublish& record) {
    const SyncPeer& run = m_Sender.peer();
    PublishMsg& out = m_Sender.record();
    out.setSender(EDDIEndpointType_MainUnit, run.local->m_MainUnitID);
    std::int32_t rc = 0;
    MUSnapshot mainUnits(run.muEndpoint);
    for (MUEntry* m : mainUnits.m_List) {
        // A MainUnit gets the filter when it is connected and is either synchronised or has a
        // synchronisation started, that is, a non-zero start time.
        if (!m->m_bConnected || (!m->m_bSynchronised && m->m_nTimeSyncStart == 0)) continue;
        out.setReceiver(EDDIEndpointType_MainUnit, m->m_MainUnitID);
        // rc keeps only the last MainUnit's result, since each send overwrites it.
        rc = sendObjPublish(filter, record, *run.muEndpoint, m->m_Socket);
    }
    return rc;
}

std::int32_t ObjSync::sendObjPublish(ObjHandle* filter, ObjectPublish& record, DDI& endpoint,
                                     KessTools::Socket& socket) {
    PublishMsg& out = m_Sender.record();
    {
        Lock lock(m_pStore->getLock());
        // The handle and its object are checked under the lock, and the message is written under
        // the same hold. The send happens after the block.
        if (!filter || !filter->getObj()) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                    "sendObj failed invalid Object handle pHObj=" << static_cast<const void*>(filter)
                                                                  << ", msg: " << out);
            return Result::INVALID_HANDLE;
        }
        ObjHandle* h = filter;
        ObjProps props;
        std::int32_t rc = m_pStore->getObjProperties(h, props);
        if (rc == 0) rc = ObjMsgReaderWriter::writeObjPublish(record, m_pStore, h, props, out, nullptr, false);
        if (rc < 0) return rc;
    }
    return endpoint.send(&out, socket);
}

// ------------------------------------------------------------------ private objects of the peer service

std::int32_t ObjSync::sendPrivateObjs() {
    // run refers to the sender's peer, which is set by the prepare below before anything reads it.
    const SyncPeer& run = m_Sender.peer();
    {
        KessTools::MutexLock lock(m_Mutex);
        // Refused while the thread runs, because the sender is the thread's then. Only a
        // MainUnit-to-service synchronisation that has a peer service qualifies.
        if (isRunning() || getDirection() != MU_TO_SERVICE || !m_Peers.current().service) return Result::NOT_INITIALISED;
        m_Sender.prepare(m_Peers.current());
    }
    std::int32_t first = 0;
    auto walk = [&](ServiceEntry* s) {
        // The peer service and services that are not connected are skipped. For the rest, each
        // filter's failure is kept only if it is the first, and the walk goes on.
        if (!s->m_bConnected || s == run.service) return;
        Lock lock(m_pStore->getLock());
        for (const ServiceFilter& f : s->m_SubscribeFilters) {
            const std::int32_t rc = sendPrivateObjsOfFilter(f.m_pHandle, s->m_ServiceID);
            if (rc < 0 && first == 0) first = rc;
        }
    };
    {
        // The local services are walked first, then those of each connected MainUnit.
        ServiceSnapshot services(*run.local);
        for (ServiceEntry* s : services.m_List) walk(s);
    }
    MUSnapshot mainUnits(run.muEndpoint);
    for (MUEntry* m : mainUnits.m_List) {
        if (!m->m_bConnected) continue;
        ServiceSnapshot services(*m);
        for (ServiceEntry* s : services.m_List) walk(s);
    }
    return first;
}

std::int32_t ObjSync::sendPrivateObjsOfFilter(ObjHandle* filter, const Binary16& consumer) {
    const SyncPeer& run = m_Sender.peer();
    PublishMsg& out = m_Sender.record();
    if (!filter || !filter->getObj()) return Result::INVALID_HANDLE;
    Lock lock(m_pStore->getLock());
    ObjHandle* statement = nullptr;
    // A statement selecting the objects owned by the peer service gives the owned set. The filter
    // then narrows it to the objects kept for the consumer.
    std::int32_t rc = Statement::ownerObjects(*m_pStore, run.service->m_ServiceID, statement, 0, Binary16::EMPTY);
    if (rc < 0) return rc;
    std::vector<ObjHandle*> owned, kept;
    rc = Select::checkType(statement, m_pStore, nullptr, owned);
    freeObjHandle(m_pStore, statement);
    if (rc >= 0) rc = Select::checkObj(filter, owned, kept);
    Binary16 filterId;
    ObjHandle* f = filter;
    // The filter's ID is read only for the log line.
    m_pStore->getObjPropID(f, filterId);
    KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
            "private Objects total: " << owned.size() << ", private Objects for remote Service: " << kept.size()
                                      << ", Filter Object ID=" << filterId);
    SyncPublishObj record(EObjAccessSpecifier_Private, EObjClassifier_Standard, SYNC_STATE_FIRST);
    for (ObjHandle* h : kept) {
        if (rc < 0) break;
        // Objects for which isObjAttrib2AllOnes holds and statement objects are skipped. Each kept
        // object goes to the consumer, and the first failure ends the loop.
        if (m_pStore->isObjAttrib2AllOnes(h) || isStatementObj(*m_pStore, h)) continue;
        ObjHandle* obj = h;
        rc = ObjMsgReaderWriter::writeSyncObjPublish(record, m_pStore, obj, out, &consumer);
        if (rc >= 0) rc = m_Sender.send(out);
    }
    // The consumer is cleared from the shared message so that later records do not carry it. Both
    // lists' references are then given back.
    out.clearConsumers();
    freeObjHandles(m_pStore, kept);
    freeObjHandles(m_pStore, owned);
    return rc < 0 ? rc : 0;
}

}  // namespace KessVaro
