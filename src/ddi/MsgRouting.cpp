/*
 * Sends a prepared message from the own MainUnit. sendToService stops after the first connected
 * service with the wanted ServiceID, while sendToSyncedMUs sends to every MainUnit that qualifies.
 * Each function takes a list with get and hands it back with release after the loop, and rewrites
 * the message's sender and receiver before each send.
 */
#include "ddi/MsgRouting.h"

#include "KessVaro/DDIMsg.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorMainUnit.h"

namespace KessVaro {

std::int32_t sendToService(DDIMsg& msg, const KessTypes::Binary16& serviceId, DDI& endpoint, MUEntry& ownEntry) {
    ServiceEntryList services;
    ownEntry.getServices(services);
    std::int32_t rc = 0;
    for (ServiceEntry* s : services) {
        if (!s->m_bConnected || s->m_ServiceID != serviceId) continue;
        msg.setSender(EDDIEndpointType_MainUnit, ownEntry.m_MainUnitID);
        msg.setReceiver(EDDIEndpointType_Service, serviceId);
        // The loop ends here, so a second connected service with the same ServiceID gets nothing,
        // and rc is the result of this one send.
        rc = endpoint.send(&msg, s->m_Socket);
        break;
    }
    ownEntry.releaseServices(services);
    return rc;
}

std::int32_t sendToSyncedMUs(DDIMsg& msg, TCPConnectorMainUnit& endpoint) {
    MUEntry* own = endpoint.getOwnMU();
    if (!own) return 0;
    msg.setSender(EDDIEndpointType_MainUnit, own->m_MainUnitID);
    MUEntryList mainUnits;
    endpoint.getMUs(mainUnits);
    std::int32_t rc = 0;
    for (MUEntry* m : mainUnits) {
        // A MainUnit qualifies when it is connected and is either synchronised or has a nonzero
        // sync start time.
        if (!m->m_bConnected || (!m->m_bSynchronised && m->m_nTimeSyncStart == 0)) continue;
        msg.setReceiver(EDDIEndpointType_MainUnit, m->m_MainUnitID);
        // rc is overwritten on each send.
        rc = endpoint.send(&msg, m->m_Socket);
    }
    endpoint.releaseMUs(mainUnits);
    return rc;
}

}  // namespace KessVaro
