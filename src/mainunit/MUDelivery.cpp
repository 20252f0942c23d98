// One prepared message to many end points (services, MainUnits, the receive groups of commands),
// and which local services and remote MainUnits receive an object, by their filters.

#include "mainunit/MUDelivery.h"

#include <algorithm>

#include "KessTools/Logger.h"
#include "KessTypes/DataType.h"
#include "KessVaro/Results.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "mainunit/MUFrame.h"
#include "mainunit/ReceiverSets.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Statement.h"

namespace KessVaro {

using KessTypes::Binary16;

// Only the addresses of the frame's pointers are kept, so whatever init or deinit later stores in
// them is seen at the next use, and ddi() becomes null once the frame resets its unique_ptr.
MUDelivery::MUDelivery(ObjManager*& store, std::unique_ptr<TCPConnectorMainUnit>& ddi, MUEntry*& own)
    : m_ppStore(&store), m_pDDI(&ddi), m_ppOwn(&own) {}

TCPConnectorMainUnit* MUDelivery::ddi() const { return m_pDDI->get(); }

// Entries match by service ID, not by pointer, so a different entry object for the same service
// counts as contained; null list members are skipped and a null entry is never contained.
bool MUDelivery::containsService(const ServiceEntryList& list, const ServiceEntry* entry) {
    if (!entry) return false;
    for (const ServiceEntry* s : list)
        if (s && s->m_ServiceID == entry->m_ServiceID) return true;
    return false;
}

// Same rule as containsService, by MainUnit ID.
bool MUDelivery::containsMainUnit(const MUEntryList& list, const MUEntry* entry) {
    if (!entry) return false;
    for (const MUEntry* m : list)
        if (m && m->m_MainUnitID == entry->m_MainUnitID) return true;
    return false;
}

// The receiver of msg is rewritten before each send, so after the loop msg carries the receiver of
// the last connected entry.
void MUDelivery::sendToServices(DDIMsg& msg, const ServiceEntryList& list) {
    if (list.empty() || !ddi()) return;
    for (ServiceEntry* s : list) {
        if (!s || !s->m_bConnected) continue;
        msg.setReceiver(EDDIEndpointType_Service, s->m_ServiceID);
        ddi()->send(&msg, s->m_Socket);
    }
}

void MUDelivery::sendToMainUnits(DDIMsg& msg, const MUEntryList& list) {
    if (list.empty() || !ddi()) return;
    for (MUEntry* m : list) {
        if (!m || !m->m_bConnected) continue;
        msg.setReceiver(EDDIEndpointType_MainUnit, m->m_MainUnitID);
        ddi()->send(&msg, m->m_Socket);
    }
}

// rc is the result of the last send only, and 0 when nothing was sent; the excluded ID (the
// requester's in distributeCmdRequest) keeps a service from getting its own request back.
std::int32_t MUDelivery::sendRequestToServices(RequestMsg& msg, const ServiceEntryList& list, const Binary16& excluded) {
    std::int32_t rc = 0;
    if (!ddi()) return rc;
    for (ServiceEntry* s : list) {
        if (!s || !s->m_bConnected || s->m_ServiceID == excluded) continue;
        msg.setReceiver(EDDIEndpointType_Service, s->m_ServiceID);
        rc = ddi()->send(&msg, s->m_Socket);
    }
    return rc;
}

std::int32_t MUDelivery::sendRequestToMainUnits(RequestMsg& msg, const MUEntryList& list, const Binary16& excluded) {
    std::int32_t rc = 0;
    if (!ddi()) return rc;
    for (MUEntry* m : list) {
        if (!m || !m->m_bConnected || m->m_MainUnitID == excluded) continue;
        // The responder is set together with the receiver, so the request names each MainUnit it
        // goes to as the one to answer.
        msg.setResponder(EDDIEndpointType_MainUnit, m->m_MainUnitID);
        msg.setReceiver(EDDIEndpointType_MainUnit, m->m_MainUnitID);
        rc = ddi()->send(&msg, m->m_Socket);
    }
    return rc;
}

// The receiver is not set here, so msg goes out with whatever receiver it already carries; each
// looked-up entry is given back whether or not it was connected.
void MUDelivery::sendToServiceIDs(DDIMsg& msg, const std::vector<Binary16>& serviceIds) {
    if (!ddi() || !own()) return;
    for (const Binary16& id : serviceIds) {
        ServiceEntry* s = own()->getService(id);
        if (!s) continue;
        if (s->m_bConnected) ddi()->send(&msg, s->m_Socket);
        own()->releaseService(s);
    }
}

void MUDelivery::sendToOwnServices(DDIMsg& msg) {
    ServiceEntryList services;
    // The snapshot references every service; they are all given back together after the loop.
    own()->getServices(services);
    for (ServiceEntry* s : services) {
        // A service being registered has its connection before its acceptance has gone out: nothing
        // may overtake the acceptance.
        if (!s->m_bConnected) continue;
        msg.setReceiver(EDDIEndpointType_Service, s->m_ServiceID);
        ddi()->send(&msg, s->m_Socket);
    }
    own()->releaseServices(services);
}

bool MUDelivery::isObjNotSelectedByService(ObjHandle* handle, const Binary16& serviceId) {
    // An unknown service or a missing own entry gives false, so the caller treats the object as
    // selected.
    if (!own()) return false;
    ServiceEntry* s = own()->getService(serviceId);
    if (!s) return false;
    const bool notSelected = !s->isObjInFilters(handle);
    own()->releaseService(s);
    return notSelected;
}

ServiceEntry* MUDelivery::getFilterOwnerService(const Binary16& filterId, bool& local) {
    // local is set only when an entry is returned and is left untouched on every null result.
    if (!store() || !own() || !ddi()) return nullptr;
    Binary16 owner;
    {
        // The store lock covers only the filter lookup and its owner; the handle is freed before
        // the lock goes, and no entry lookup runs under it.
        KessTools::CriticalSection::Lock lock(store()->getLock());
        ObjHandle* filter = nullptr;
        // An unknown filter returns at once; the scoped lock is released on the way out.
        if (store()->getObj(filter, Statement::mc_TypeID, filterId) < 0) return nullptr;
        store()->getObjOwner(filter, owner);
        freeObjHandle(store(), filter);
    }
    // An empty owner means the filter has none recorded, so there is nothing to look up.
    if (owner == Binary16::EMPTY) return nullptr;
    if (ServiceEntry* s = own()->getService(owner)) {
        local = true;
        return s;
    }
    // The own services are searched first; only then is the service sought among the other
    // MainUnits' entries.
    if (ServiceEntry* s = ddi()->getService(owner, true)) {
        local = false;
        return s;
    }
    return nullptr;
}

std::int32_t MUDelivery::distributeCmdRequest(RequestMsg& request, const Binary16& targetSystem,
                                              std::uint8_t receiveGroup, const KessTypes::KVAArray& ids) {
    // A non-ID array or an empty one sends nothing and counts as success; the final rc is that of
    // the last ID handled, so with ids [A, B] a send to A that succeeds is reported as
    // NO_SERVICE_RECEIVER when no receiver for B is found.
    if (ids.getDataType() != KessTypes::EDataType_ID || ids.getCount() == 0) return 0;
    if (!ddi() || !own()) return Result::INVALID_ARGUMENT;
    MUEntry& self = *own();
    // Only a command of a local service travels on to other MainUnits: commands never go back
    // and forth between MainUnits.
    const bool fromLocalService = request.getSenderType() == EDDIEndpointType_Service;
    std::int32_t rc = 0;
    for (std::uint16_t i = 0; i < ids.getCount(); ++i) {
        Binary16 id;
        ids.getID(i, id);
        // For another system, the sender is rewritten to this MainUnit before the request goes to
        // that system.
        if (targetSystem != self.m_SystemID) {
            request.setSender(EDDIEndpointType_MainUnit, self.m_MainUnitID);
            rc = ddi()->send(&request, targetSystem);
            continue;
        }
        switch (receiveGroup) {
        case 0: {
            // rc stays NO_SERVICE_RECEIVER unless a connected entry is found and sent to.
            rc = Result::NO_SERVICE_RECEIVER;
            // The endpoint routes by the receiver: the request goes out addressed to the entry it is sent to.
            if (ServiceEntry* s = self.getService(id)) {
                request.setReceiver(EDDIEndpointType_Service, id);
                if (s->m_bConnected) rc = ddi()->send(&request, s->m_Socket);
                self.releaseService(s);
            } else if (fromLocalService) {
                if (MUEntry* m = ddi()->getMUOfService(id, false)) {
                    request.setReceiver(EDDIEndpointType_MainUnit, m->m_MainUnitID);
                    if (m->m_bConnected) rc = ddi()->send(&request, m->m_Socket);
                    ddi()->releaseMU(m);
                }
            }
            break;
        }
        case 1:
        case 2: {
            // The own MainUnit as receiver: group 1 needs nothing more and reports 0, while group
            // 2 hands the request to every own service except the requester.
            if (id == self.m_MainUnitID) {
                rc = 0;
                if (receiveGroup == 2) {
                    ServiceEntryList services;
                    self.getServices(services);
                    rc = sendRequestToServices(request, services, request.getRequesterID());
                    self.releaseServices(services);
                }
                break;
            }
            rc = receiveGroup == 1 ? Result::NO_MU_RECEIVER : Result::NO_MU_SERVICES_RECEIVER;
            // A request from another MainUnit is not passed on, so rc keeps the no-receiver code.
            if (!fromLocalService) break;
            if (MUEntry* m = ddi()->getMU(id)) {
                request.setReceiver(EDDIEndpointType_MainUnit, id);
                if (m->m_bConnected) rc = ddi()->send(&request, m->m_Socket);
                ddi()->releaseMU(m);
            }
            break;
        }
        case 3: {
            ServiceEntryList services;
            self.getServices(services);
            // Group 3 reaches every own service; for a local command the result of the MainUnit
            // sends then replaces that of the service sends.
            rc = sendRequestToServices(request, services, request.getRequesterID());
            self.releaseServices(services);
            if (fromLocalService) {
                MUEntryList mainUnits;
                ddi()->getMUs(mainUnits);
                rc = sendRequestToMainUnits(request, mainUnits, request.getRequesterID());
                ddi()->releaseMUs(mainUnits);
            }
            break;
        }
        default:
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                    "distribute cmd request failed, unknown receiveGrp=" << static_cast<unsigned>(receiveGroup)
                                                                         << ", error code " << Result::UNKNOWN_RECEIVE_GROUP);
            rc = Result::UNKNOWN_RECEIVE_GROUP;
            break;
        }
    }
    return rc;
}


// The own entry's snapshot references every service; those chosen keep their reference in `out`.
void MUDelivery::collectLocalServiceReceiversExcept(ObjHandle* handle, ServiceEntryList& out, bool skipPresent,
                                                 const std::vector<Binary16>& excluded) {
    if (!own()) return;
    ServiceEntryList all, unused;
    own()->getServices(all);
    // A service is taken when it is connected, not excluded, not already in out (with skipPresent)
    // and selected by its filters; each refused one goes to unused, so its reference is given back
    // at once.
    for (ServiceEntry* s : all) {
        const bool take = s->m_bConnected &&
                          std::find(excluded.begin(), excluded.end(), s->m_ServiceID) == excluded.end() &&
                          !(skipPresent && containsService(out, s)) && s->isObjInFilters(handle);
        (take ? out : unused).push_back(s);
    }
    own()->releaseServices(unused);
}

void MUDelivery::collectLocalServiceReceivers(ObjHandle* handle, ServiceEntryList& out, bool skipPresent,
                                           const Binary16* excluded) {
    std::vector<Binary16> ids;
    // A null excluded gives an empty list, so no service is excluded.
    if (excluded) ids.push_back(*excluded);
    collectLocalServiceReceiversExcept(handle, out, skipPresent, ids);
}

void MUDelivery::collectServiceReceivers(ObjHandle* handle, const ServiceEntryList& candidates, ServiceEntryList& out,
                                      bool skipPresent) {
    if (!own()) return;
    // The candidates are only read; each one taken gets a fresh reference from the own entry,
    // which releaseServiceReceivers later gives back.
    for (ServiceEntry* s : candidates) {
        if (!s || !s->m_bConnected || (skipPresent && containsService(out, s)) || !s->isObjInFilters(handle)) continue;
        // A reference of the list's own, given back like the others.
        ServiceEntry* held = own()->getService(s->m_ServiceID);
        // A candidate is kept only when the own entry returns that same object; any other result
        // is given back, so out gets only own-entry references.
        if (held == s)
            out.push_back(held);
        else
            own()->releaseService(held);
    }
}

void MUDelivery::collectLocalServiceReceiversNotIn(ObjHandle* handle, const ServiceEntryList& skip,
                                                ServiceEntryList& out) {
    if (!own()) return;
    ServiceEntryList all, unused;
    own()->getServices(all);
    for (ServiceEntry* s : all) {
        // The skip list is compared by service ID, and out is not checked for entries it already
        // holds.
        const bool take = s->m_bConnected && !containsService(skip, s) && s->isObjInFilters(handle);
        (take ? out : unused).push_back(s);
    }
    own()->releaseServices(unused);
}

// True once any service of m selects the object, stopping at the first; the snapshot of m's
// services is given back in every case.
bool selectedByServicesOf(MUEntry& m, ObjHandle* handle, const Binary16* excluded, bool onlyConnected) {
    ServiceEntryList services;
    m.getServices(services);
    bool found = false;
    for (ServiceEntry* s : services) {
        if (onlyConnected && !s->m_bConnected) continue;
        if (excluded && s->m_ServiceID == *excluded) continue;
        if (s->isObjInFilters(handle)) {
            found = true;
            break;
        }
    }
    m.releaseServices(services);
    return found;
}

void MUDelivery::collectMUReceivers(ObjHandle* handle, MUEntryList& out, bool skipPresent, const Binary16* excluded) {
    if (!ddi()) return;
    MUEntryList all, unused;
    ddi()->getMUs(all);
    for (MUEntry* m : all) {
        // A MainUnit is taken when it is connected, not already in out (with skipPresent), and one
        // of its connected services other than the excluded one selects the object.
        const bool take = m->m_bConnected && !(skipPresent && containsMainUnit(out, m)) &&
                          selectedByServicesOf(*m, handle, excluded, true);
        (take ? out : unused).push_back(m);
    }
    ddi()->releaseMUs(unused);
}

void MUDelivery::collectMUReceiversNotIn(ObjHandle* handle, const MUEntryList& skip, MUEntryList& out) {
    if (!ddi()) return;
    MUEntryList all, unused;
    ddi()->getMUs(all);
    for (MUEntry* m : all) {
        // Unlike collectMUReceivers, the services of the MainUnit count here even when
        // unconnected, and none is excluded.
        const bool take = m->m_bConnected && !containsMainUnit(skip, m) && selectedByServicesOf(*m, handle, nullptr, false);
        (take ? out : unused).push_back(m);
    }
    ddi()->releaseMUs(unused);
}

void MUDelivery::releaseServiceReceivers(ServiceEntryList& list) {
    // The list is cleared even without an own entry, so the same references are never given back
    // twice.
    if (own()) own()->releaseServices(list);
    list.clear();
}

void MUDelivery::releaseMUReceivers(MUEntryList& list) {
    // Same as releaseServiceReceivers, through the endpoint.
    if (ddi()) ddi()->releaseMUs(list);
    list.clear();
}

}  // namespace KessVaro
