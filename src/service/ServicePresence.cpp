// Which services and remote MainUnits are there: the registry kept current from connection messages, the
// objects and filters of those nodes attached to their entries, and a new filter answered with this
// service's private objects.
#include <algorithm>
#include <chrono>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/QueryObjects.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "service/ServiceFramework.h"
#include "service/ServicePresence.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTypes::Binary16;
using KessTypes::Convert;
using Lock = KessTools::CriticalSection::Lock;

// ---- remote MainUnits

void ServicePresence::onRemoteMainUnitMsg(MainUnitMsg* msg) {
    // Without a connector no registry exists, so the message is dropped. On Connected, a known
    // entry is marked connected and its detection raised at once; an unknown one is only added and
    // marked connected, and its detection is raised later by applySystemObj when its MainUnit
    // object first attaches.
    TCPConnectorService* connector = m_link.connector();
    if (!connector) return;
    const Binary16 id = msg->getMainUnitID();
    std::uint8_t state = msg->getConnState();
    if (state == EMUConnState_Connected) {
        if (MUEntry* entry = connector->getMU(id)) {
            entry->setConnected();
            processRemoteMainUnitDetected(entry);
            connector->releaseMU(entry);
            return;
        }
        if (MUEntry* entry = connector->addRemoteMU(id)) {
            entry->setConnected();
            KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
                    "new remote MU " << Convert::toAString(id) << " added");
            connector->releaseMU(entry);
        }
        return;
    }
    // A timeout is logged and then handled exactly like a disconnect.
    if (state == EMUConnState_Timeout) {
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"), "remote MU " << Convert::toAString(id) << " timed out");
        state = EMUConnState_Disconnected;
    }
    // Any other connection state leaves the registry untouched.
    if (state != EMUConnState_Disconnected) return;
    MUEntry* entry = connector->getMU(id);
    if (!entry) return;
    ServiceEntryList services;
    entry->getServices(services);
    // Connected services of the lost MainUnit are reported lost one by one before the MainUnit
    // itself, so each service gets its own OnServiceLost event and lost notice.
    for (ServiceEntry* s : services)
        if (s->m_bConnected) processServiceLost(s);
    entry->setDisconnected();
    // The last heartbeat time is stamped with the moment of the disconnect.
    entry->m_nTimeLastHB = KessTools::KMTime::getCurrentTime();
    processRemoteMainUnitLost(entry);
    // The service list is released only after processRemoteMainUnitLost, which reads the entry's
    // services itself.
    entry->releaseServices(services);
    connector->releaseMU(entry);
}

// ---- objects of other nodes

ServiceEntry* ServicePresence::findOwnerService(const Binary16& serviceId, MUEntry*& host) {
    // The local MainUnit is searched first; a local entry that is not connected is released and
    // the search moves to the remote MainUnit hosting the service. On success the entry is
    // returned holding a reference, and host is non-null only when the entry came from a remote
    // MainUnit; on failure both are null and nothing stays held.
    host = nullptr;
    MUEntry* local = m_link.localMainUnit();
    TCPConnectorService* connector = m_link.connector();
    if (!local || !connector) return nullptr;
    ServiceEntry* entry = local->getService(serviceId);
    if (entry && entry->m_bConnected) return entry;
    if (entry) local->releaseService(entry);
    host = connector->getMUOfService(serviceId, false);
    if (!host) return nullptr;
    entry = host->getService(serviceId);
    if (!entry) {
        connector->releaseMU(host);
        host = nullptr;
    }
    return entry;
}

// Releases what findOwnerService took, choosing the owner by whether host is set. Both are nulled,
// so a second call returns early.
void ServicePresence::releaseOwnerService(ServiceEntry*& entry, MUEntry*& host) {
    if (!entry) return;
    if (host) {
        host->releaseService(entry);
        m_link.connector()->releaseMU(host);
    } else {
        m_link.localMainUnit()->releaseService(entry);
    }
    entry = nullptr;
    host = nullptr;
}

// Handles a system object published by another node. A private object belongs to a service, any
// other to a MainUnit, local or remote. If that owner is unknown, the object is dropped and 0
// returned.
std::int32_t ServicePresence::applySystemObj(PublishMsg* msg, ObjHeader& header, std::uint32_t contentType,
                                             std::uint32_t access) {
    ObjManager* store = m_store.objects;
    TCPConnectorService* connector = m_link.connector();
    if (!connector || !store) return 0;
    ServiceEntry* service = nullptr;
    MUEntry* host = nullptr;
    MUEntry* mainUnit = nullptr;
    // The local MainUnit entry is used without taking a reference, so it is not released at the
    // end.
    const bool ofLocalMainUnit =
        access != EObjAccessSpecifier_Private && header.OwnerID == m_link.localMainUnit()->m_MainUnitID;
    if (access == EObjAccessSpecifier_Private) {
        service = findOwnerService(header.OwnerID, host);
        if (!service) return 0;
    } else if (ofLocalMainUnit) {
        mainUnit = m_link.localMainUnit();
    } else {
        mainUnit = connector->getMU(header.OwnerID);
        if (!mainUnit) return 0;
    }

    ObjHandle* handle = nullptr;
    std::int32_t r;
    {
        Lock lock(store->getLock());
        r = store->getObj(handle, header.TypeID, header.ID);
        if (r < 0) {
            r = store->newObj(handle, header.TypeID, header.ID, header.CreationTime, header.CreatorID);
            if (r >= 0) r = store->registerObjImplicit(handle, header.OwnerID, false);
            if (r < 0 && handle) freeObjHandleUnsave(store, handle);
        }
    }
    // Only store errors reach the result; a failed content read does not.
    std::int32_t result = r < 0 ? r : 0;
    if (r >= 0) {
        std::int32_t read;
        {
            Lock lock(store->getLock());
            read = ObjMsgReaderWriter::readContent(header, store, handle, *msg, false, contentType);
        }
        if (service) {
            if (read >= 0) {
                // No object attached yet means this is the service's first publication.
                const bool first = service->m_pObjHandle == nullptr;
                // Only the SERVICE object is attached, but any private system object of the
                // service can raise detection.
                if (header.TypeID == TypeID::SERVICE) service->attachObj(store, handle);
                // The event thread moves the object's state under the store lock as services come and go.
                std::uint32_t propState = 0;
                {
                    Lock lock(store->getLock());
                    store->getObjPropState(handle, propState);
                }
                // Detection is raised on the first publication, or whenever the store reports
                // property state 1.
                if (propState == 1 || first) processServiceDetected(service);
            }
        } else if (header.TypeID == TypeID::MAINUNIT) {
            const bool first = mainUnit->m_pObjHandle == nullptr;
            mainUnit->attachObj(store, handle);
            // The first sight of the local MainUnit object writes its ID into this service's own
            // object as LOCAL_MAINUNIT_ID, then republishes the service object.
            if (ofLocalMainUnit && first) {
                {
                    Lock lock(store->getLock());
                    Binary16 objId;
                    store->getObjPropID(handle, objId);
                    ObjHandle* own = m_link.ownEntry()->m_pObjHandle;
                    result =
                        store->setAttribUnsave<DT::ID>(own, false, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID,
                                                       ServiceAttrib::LOCAL_MAINUNIT_ID, &objId, 1, true);
                }
                if (result >= 0) result = m_parts.receivers().publishServiceObj();
            } else if (!ofLocalMainUnit && first) {
                // This is where a remote MainUnit added in onRemoteMainUnitMsg is first reported
                // detected.
                processRemoteMainUnitDetected(mainUnit);
            }
        }
        // Drops the reference taken by getObj or newObj above.
        freeObjHandle(store, handle);
    }
    if (service) releaseOwnerService(service, host);
    if (mainUnit && !ofLocalMainUnit) connector->releaseMU(mainUnit);
    return result;
}

// Only private filters of a known service are kept. Each filter is stored as a Statement object
// under its own ID and added to its owner's filters.
std::int32_t ServicePresence::applyFilterObj(PublishMsg* msg, ObjHeader& header, std::uint32_t contentType,
                                             std::uint32_t access) {
    ObjManager* store = m_store.objects;
    if (access != EObjAccessSpecifier_Private || !m_link.connector() || !store) return 0;
    MUEntry* host = nullptr;
    ServiceEntry* owner = findOwnerService(header.OwnerID, host);
    if (!owner) return 0;
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
            "filter of Service " << KessTools::Socket::getInetAddress(owner->m_Socket.getPeerAddress()) << ":"
                                 << owner->m_Socket.getPeerPort());
    ObjHandle* filter = nullptr;
    std::int32_t r;
    {
        Lock lock(store->getLock());
        r = store->getObj(filter, Statement::mc_TypeID, header.ID);
        if (r < 0) {
            r = store->newObj(filter, Statement::mc_TypeID, header.ID, header.CreationTime, header.CreatorID);
            if (r >= 0) r = store->registerObjImplicit(filter, header.OwnerID, false);
            if (r < 0 && filter) freeObjHandleUnsave(store, filter);
        }
    }
    // A filter that cannot be created or registered returns the store error after the owner is
    // released.
    if (r < 0) {
        releaseOwnerService(owner, host);
        return r;
    }
    std::int32_t result = 0;
    {
        Lock lock(store->getLock());
        ObjMsgReaderWriter::readContent(header, store, filter, *msg, false, contentType);
        // Clears the cached selection so the new content is evaluated next time.
        ObjHandle::invalidateSelect(filter);
        owner->addFilter(m_store.objects, filter, &m_store.selectConf);
        // Until the service has logged on (again) and is synchronised, its MainUnit takes nothing it
        // publishes: the answer waits for Connected, and then carries the objects as they are then.
        if (m_link.serviceState() == EServiceState_CONNECTED) {
            result = answerFilter(*owner, filter, header.ID);
        } else if (std::find(m_waitingFilters.begin(), m_waitingFilters.end(), header.ID) == m_waitingFilters.end()) {
            m_waitingFilters.push_back(header.ID);
        }
        freeObjHandleUnsave(store, filter);
    }
    releaseOwnerService(owner, host);
    return result;
}

// Collects this service's own objects through a statement, lets the filter pick from them, and
// sends the result to the filter's owner. A head with state 1 goes first, then each picked object,
// then a head with state 2 and the count sent. If the statement fails, nothing is picked and the
// closing head reports 0.
std::int32_t ServicePresence::answerFilter(ServiceEntry& owner, ObjHandle* filter, const Binary16& filterId) {
    ObjManager* store = m_store.objects;
    store->getLock().assertHeld();  // the callers hold it around the filter's handle
    // The timing covers only the selection, not the sending.
    const auto started = std::chrono::steady_clock::now();
    std::vector<ObjHandle*> own;
    std::vector<ObjHandle*> selected;
    ObjHandle* statement = nullptr;
    if (Statement::ownerObjects(*store, m_setup.config.m_ServiceID, statement, KessTools::KMTime::getCurrentTime(),
                                SERVICEAPI_ID) >= 0) {
        Select::checkType(statement, m_store.objects, &m_store.selectConf, own);
        freeObjHandleUnsave(store, statement);
    }
    Select::checkObj(filter, m_store.objects, &m_store.selectConf, own, selected);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    PublishMsg& publish = m_store.publish();
    // The owner of the filter is the only consumer of the answer.
    const std::vector<Binary16> consumer{owner.m_ServiceID};
    QueryObjects query;
    query.m_State = 1;
    query.m_FilterID = filterId;
    query.m_ExecutionTime = static_cast<std::uint64_t>(elapsed.count());
    query.m_Count = 0;
    // The publish message is shared with the object writes, so each head sets its consumers again.
    auto sendQuery = [&] {
        if (publish.setConsumers(consumer, EDDIEndpointType_Service) < 0 || !query.write(publish))
            return static_cast<std::int32_t>(Result::OBJ_PUBLISH_HEAD_WRITE);
        return m_link.connector()->send(&publish);
    };
    // This result is overwritten by the closing head's send, so the caller sees only the last one.
    std::int32_t result = sendQuery();
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"), "private Objects total: " << own.size());
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"), "private Objects for remote Service: " << selected.size());
    std::uint32_t sent = 0;
    for (ObjHandle* obj : selected) {
        std::uint32_t type = 0;
        store->getObjPropType(obj, type);
        // Filter objects and objects for which isObjAttrib2AllOnes holds are skipped and not
        // counted.
        if (type == Statement::mc_TypeID || store->isObjAttrib2AllOnes(obj)) continue;
        ObjProps props;
        std::int32_t w = store->getObjProperties(obj, props);
        ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_Standard, EObjPublication_Normal);
        payload.m_ObjDistributionReason = 1;
        payload.m_FilterID = filterId;
        if (w >= 0) w = ObjMsgReaderWriter::writeObjPublish(payload, store, obj, props, publish, &consumer[0], false);
        if (w >= 0) w = m_link.connector()->send(&publish);
        // The first failing write or send ends the loop. For example, if 5 objects are picked and
        // the third send fails, the closing head reports 2.
        if (w < 0) break;
        ++sent;
    }
    query.m_State = 2;
    query.m_Count = sent;
    result = sendQuery();
    freeObjHandlesUnsave(store, selected);
    freeObjHandlesUnsave(store, own);
    return result;
}

// Swapping empties the queue first, so filters queued while this runs wait for the next call. If
// the store or connector is missing, the queued IDs are dropped.
void ServicePresence::answerWaitingFilters() {
    ObjManager* store = m_store.objects;
    std::vector<Binary16> waiting;
    waiting.swap(m_waitingFilters);
    if (!store || !m_link.connector()) return;
    for (const Binary16& id : waiting) {
        Lock lock(store->getLock());
        ObjHandle* filter = nullptr;
        // A filter deleted while waiting is skipped.
        if (store->getObj(filter, Statement::mc_TypeID, id) < 0) continue;
        Binary16 ownerId;
        store->getObjOwner(filter, ownerId);
        MUEntry* host = nullptr;
        // A subscriber gone meanwhile is answered when its filter comes again.
        if (ServiceEntry* owner = findOwnerService(ownerId, host)) {
            // A filter whose owner is not connected leaves the queue unanswered.
            if (owner->m_bConnected) answerFilter(*owner, filter, id);
            releaseOwnerService(owner, host);
        }
        freeObjHandleUnsave(store, filter);
    }
}

// ---- presence events

void ServicePresence::processServiceDetected(ServiceEntry* entry) {
    // Posts the event with a new reference to the service object, or with null if none is attached
    // yet.
    ObjManager* store = m_store.objects;
    if (!entry) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "error on processServiceDetected method, error code=" << Result::INVALID_ARGUMENT);
        return;
    }
    m_parts.actions().post(
        new Evt(OnServiceDetected, entry->m_pObjHandle ? addObjHandleRef(store, entry->m_pObjHandle) : nullptr));
}

void ServicePresence::processServiceLost(ServiceEntry* entry) {
    ObjManager* store = m_store.objects;
    if (!entry) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "error in processServiceLost method, error code=" << Result::INVALID_ARGUMENT);
        return;
    }
    {
        // The flag and the event are set under the store lock, the same lock applySystemObj takes
        // to read the object's state.
        Lock lock(store->getLock());
        entry->setDisconnected();
        m_parts.actions().post(
            new Evt(OnServiceLost, entry->m_pObjHandle ? addObjHandleRef(store, entry->m_pObjHandle) : nullptr));
    }
    // Only this service's ID is raised as lost, after the lock is released.
    if (m_link.connector()) m_link.connector()->raiseMUAndOrServiceLost({}, {entry->m_ServiceID});
}

void ServicePresence::processRemoteMainUnitDetected(MUEntry* entry) {
    ObjManager* store = m_store.objects;
    if (!entry) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "error on processRemoteMainUnitDetected method, error code=" << Result::INVALID_ARGUMENT);
        return;
    }
    // No event is posted for a MainUnit whose object has not yet arrived.
    if (entry->m_pObjHandle)
        m_parts.actions().post(new Evt(OnRemoteMainUnitDetected, addObjHandleRef(store, entry->m_pObjHandle)));
}

void ServicePresence::processRemoteMainUnitLost(MUEntry* entry) {
    ObjManager* store = m_store.objects;
    if (!entry) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "error in processRemoteMainUnitLost method, error code=" << Result::INVALID_ARGUMENT);
        return;
    }
    if (entry->m_pObjHandle)
        m_parts.actions().post(new Evt(OnRemoteMainUnitLost, addObjHandleRef(store, entry->m_pObjHandle)));
    // The IDs of all the MainUnit's services, connected or not, are raised as lost together with
    // the MainUnit.
    std::vector<Binary16> services;
    ServiceEntryList list;
    entry->getServices(list);
    for (ServiceEntry* s : list) services.push_back(s->m_ServiceID);
    entry->releaseServices(list);
    if (m_link.connector()) m_link.connector()->raiseMUAndOrServiceLost({entry->m_MainUnitID}, services);
}

}  // namespace KessVaro
