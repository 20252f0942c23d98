// One prepared message to many end points: services, MainUnits and the receive groups of commands.

#include "KessTools/Logger.h"
#include "KessTypes/DataType.h"
#include "KessVaro/Results.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "mainunit/MUFrame.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Statement.h"

namespace KessVaro {

using KessTypes::Binary16;

namespace {
}  // namespace

// Matches by service ID, not by pointer, so a different entry for the same service counts as
// contained; a null entry is never contained and null list items are skipped.
bool MUFrame::containsService(const ServiceEntryList& list, const ServiceEntry* entry) {
    if (!entry) return false;
    for (const ServiceEntry* s : list)
        if (s && s->m_ServiceID == entry->m_ServiceID) return true;
    return false;
}

// Same as containsService, matching by MainUnit ID.
bool MUFrame::containsMainUnit(const MUEntryList& list, const MUEntry* entry) {
    if (!entry) return false;
    for (const MUEntry* m : list)
        if (m && m->m_MainUnitID == entry->m_MainUnitID) return true;
    return false;
}

// Re-addresses the one message before each send to a connected service, so after the loop its
// receiver is the last service sent to; send results are ignored.
void MUFrame::sendToServices(DDIMsg& msg, const ServiceEntryList& list) {
    if (list.empty() || !m_pDDI) return;
    for (ServiceEntry* s : list) {
        if (!s || !s->m_bConnected) continue;
        msg.setReceiver(EDDIEndpointType_Service, s->m_ServiceID);
        m_pDDI->send(&msg, s->m_Socket);
    }
}

void MUFrame::sendToMainUnits(DDIMsg& msg, const MUEntryList& list) {
    if (list.empty() || !m_pDDI) return;
    for (MUEntry* m : list) {
        if (!m || !m->m_bConnected) continue;
        msg.setReceiver(EDDIEndpointType_MainUnit, m->m_MainUnitID);
        m_pDDI->send(&msg, m->m_Socket);
    }
}

// Skips the excluded ID, which distributeCmdRequest sets to the requester so it does not get its
// own request back. Returns the result of the last send made, or 0 when nothing was sent.
std::int32_t MUFrame::sendRequestToServices(RequestMsg& msg, const ServiceEntryList& list, const Binary16& excluded) {
    std::int32_t rc = 0;
    if (!m_pDDI) return rc;
    for (ServiceEntry* s : list) {
        if (!s || !s->m_bConnected || s->m_ServiceID == excluded) continue;
        msg.setReceiver(EDDIEndpointType_Service, s->m_ServiceID);
        rc = m_pDDI->send(&msg, s->m_Socket);
    }
    return rc;
}

std::int32_t MUFrame::sendRequestToMainUnits(RequestMsg& msg, const MUEntryList& list, const Binary16& excluded) {
    std::int32_t rc = 0;
    if (!m_pDDI) return rc;
    for (MUEntry* m : list) {
        if (!m || !m->m_bConnected || m->m_MainUnitID == excluded) continue;
        // Each copy names the MainUnit it goes to as responder as well as receiver.
        msg.setResponder(EDDIEndpointType_MainUnit, m->m_MainUnitID);
        msg.setReceiver(EDDIEndpointType_MainUnit, m->m_MainUnitID);
        rc = m_pDDI->send(&msg, m->m_Socket);
    }
    return rc;
}

// Only services of the own entry are reached, and unknown IDs are skipped; the message keeps
// whatever receiver it already has.
void MUFrame::sendToServiceIDs(DDIMsg& msg, const std::vector<Binary16>& serviceIds) {
    if (!m_pDDI || !m_pOwnMUEntry) return;
    for (const Binary16& id : serviceIds) {
        ServiceEntry* s = m_pOwnMUEntry->getService(id);
        if (!s) continue;
        if (s->m_bConnected) m_pDDI->send(&msg, s->m_Socket);
        m_pOwnMUEntry->releaseService(s);
    }
}

// An unknown service gives false, so it counts as selecting the object.
bool MUFrame::isObjNotSelectedByService(ObjHandle* handle, const Binary16& serviceId) {
    if (!m_pOwnMUEntry) return false;
    ServiceEntry* s = m_pOwnMUEntry->getService(serviceId);
    if (!s) return false;
    const bool notSelected = !s->isObjInFilters(handle);
    m_pOwnMUEntry->releaseService(s);
    return notSelected;
}

// Reads the filter statement's owner from the store under its lock, then looks for that owner
// first among own services (local = true) and then through the transport (local = false). The
// entry is returned still held as getService gave it. A missing filter or an empty owner gives
// null and leaves local unchanged.
ServiceEntry* MUFrame::getFilterOwnerService(const Binary16& filterId, bool& local) {
    if (!m_pObjMng || !m_pOwnMUEntry || !m_pDDI) return nullptr;
    Binary16 owner;
    {
        KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
        ObjHandle* filter = nullptr;
        if (m_pObjMng->getObj(filter, Statement::mc_TypeID, filterId) < 0) return nullptr;
        m_pObjMng->getObjOwner(filter, owner);
        freeObjHandle(m_pObjMng, filter);
    }
    if (owner == Binary16::EMPTY) return nullptr;
    if (ServiceEntry* s = m_pOwnMUEntry->getService(owner)) {
        local = true;
        return s;
    }
    if (ServiceEntry* s = m_pDDI->getService(owner, true)) {
        local = false;
        return s;
    }
    return nullptr;
}

std::int32_t MUFrame::distributeCmdRequest(RequestMsg& request, const Binary16& targetSystem,
                                           std::uint8_t receiveGroup, const KessTypes::KVAArray& ids) {
    // IDs of another data type, or no IDs at all, are not an error and return 0.
    if (ids.getDataType() != KessTypes::EDataType_ID || ids.getCount() == 0) return 0;
    if (!m_pDDI || !m_pOwnMUEntry) return Result::INVALID_ARGUMENT;
    MUEntry& own = *m_pOwnMUEntry;
    // Only a command of a local service travels on to other MainUnits: commands never go back
    // and forth between MainUnits.
    const bool fromLocalService = request.getSenderType() == EDDIEndpointType_Service;
    std::int32_t rc = 0;
    // Each ID is handled on its own and rc keeps only the last ID's result; e.g. IDs A and B in
    // group 0, with A sent and B unknown, return NO_SERVICE_RECEIVER.
    for (std::uint16_t i = 0; i < ids.getCount(); ++i) {
        Binary16 id;
        ids.getID(i, id);
        // For a foreign system the ID is not looked at: the request is sent to that system once
        // per ID, with this MainUnit as sender.
        if (targetSystem != own.m_SystemID) {
            request.setSender(EDDIEndpointType_MainUnit, own.m_MainUnitID);
            rc = m_pDDI->send(&request, targetSystem);
            continue;
        }
        switch (receiveGroup) {
        // Group 0 addresses one service: an own service gets the request directly, otherwise a
        // local service's request goes to the MainUnit hosting that service. rc stays
        // NO_SERVICE_RECEIVER when no connected receiver is found.
        case 0: {
            rc = Result::NO_SERVICE_RECEIVER;
            // The endpoint routes by the receiver: the request goes out addressed to the entry it is sent to.
            if (ServiceEntry* s = own.getService(id)) {
                request.setReceiver(EDDIEndpointType_Service, id);
                if (s->m_bConnected) rc = m_pDDI->send(&request, s->m_Socket);
                own.releaseService(s);
            } else if (fromLocalService) {
                if (MUEntry* m = m_pDDI->getMUOfService(id, false)) {
                    request.setReceiver(EDDIEndpointType_MainUnit, m->m_MainUnitID);
                    if (m->m_bConnected) rc = m_pDDI->send(&request, m->m_Socket);
                    m_pDDI->releaseMU(m);
                }
            }
            break;
        }
        // Groups 1 and 2 address a MainUnit; for this MainUnit itself, group 1 needs nothing more
        // and group 2 goes to every own service except the requester.
        case 1:
        case 2: {
            if (id == own.m_MainUnitID) {
                rc = 0;
                if (receiveGroup == 2) {
                    ServiceEntryList services;
                    own.getServices(services);
                    rc = sendRequestToServices(request, services, request.getRequesterID());
                    own.releaseServices(services);
                }
                break;
            }
            rc = receiveGroup == 1 ? Result::NO_MU_RECEIVER : Result::NO_MU_SERVICES_RECEIVER;
            // Another MainUnit is reached only with a local service's request; otherwise the error
            // code set just above is returned.
            if (!fromLocalService) break;
            if (MUEntry* m = m_pDDI->getMU(id)) {
                request.setReceiver(EDDIEndpointType_MainUnit, id);
                if (m->m_bConnected) rc = m_pDDI->send(&request, m->m_Socket);
                m_pDDI->releaseMU(m);
            }
            break;
        }
        // Group 3 goes to every own service and, for a local service's request, to every other
        // connected MainUnit; when that second branch runs, rc is its result.
        case 3: {
            ServiceEntryList services;
            own.getServices(services);
            rc = sendRequestToServices(request, services, request.getRequesterID());
            own.releaseServices(services);
            if (fromLocalService) {
                MUEntryList mainUnits;
                m_pDDI->getMUs(mainUnits);
                rc = sendRequestToMainUnits(request, mainUnits, request.getRequesterID());
                m_pDDI->releaseMUs(mainUnits);
            }
            break;
        }
        default:
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                    "distribute cmd request failed, unknown receiveGrp=" << static_cast<unsigned>(receiveGroup)
                                                                         << ", error code " << Result::UNKNOWN_RECEIVE_GROUP);
            rc = Result::UNKNOWN_RECEIVE_GROUP;
            break;
        }
    }
    return rc;
}

}  // namespace KessVaro
