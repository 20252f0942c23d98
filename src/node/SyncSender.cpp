/*
 * Addresses and sends a synchronisation's messages to its peer and counts what went out. prepare
 * copies the peer and resets the record, service and MainUnit messages. It stamps each message
 * with the system ID of the endpoint used for the direction and with its sender and receiver.
 * send, sendRecord and sendEOF then write to the peer's socket through that endpoint, and count
 * adds to the counters of the peer's entry.
 */
#include "node/SyncSender.h"

#include "KessTools/Logger.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "node/ObjSync.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTypes::Binary16;

void SyncSender::prepare(const SyncPeer& peer) {
    m_Peer = peer;
    const ESyncDirection direction = m_Sync.getDirection();
    // Between MainUnits the MainUnit endpoint supplies the system ID and sends; in both service
    // directions the service endpoint does.
    DDI* endpoint = direction == MU_TO_MU ? m_Peer.muEndpoint : m_Peer.serviceEndpoint;
    const Binary16 system = endpoint ? endpoint->getSystemID() : Binary16::EMPTY;
    m_Record = PublishMsg();
    m_ServiceMsg = ServiceMsg();
    m_MainUnitMsg = MainUnitMsg();
    m_MainUnitMsg.setConnState(EMUConnState_Connected);
    m_ServiceMsg.setConnState(EServiceConnState_Connected);
    // A missing entry leaves its identifier as Binary16::EMPTY rather than stopping the
    // preparation.
    const Binary16 localId = m_Peer.local ? m_Peer.local->m_MainUnitID.load() : Binary16::EMPTY;
    const Binary16 serviceId = m_Peer.service ? m_Peer.service->m_ServiceID : Binary16::EMPTY;
    // MU_TO_MU sends from the local MainUnit to the remote one, MU_TO_SERVICE from the local
    // MainUnit to the service, and any other direction from the service to the local MainUnit.
    std::uint8_t senderType = EDDIEndpointType_MainUnit, receiverType = EDDIEndpointType_MainUnit;
    Binary16 sender = localId, receiver;
    if (direction == MU_TO_MU) {
        receiver = m_Peer.remote ? m_Peer.remote->m_MainUnitID.load() : Binary16::EMPTY;
    } else if (direction == MU_TO_SERVICE) {
        receiverType = EDDIEndpointType_Service;
        receiver = serviceId;
    } else {
        senderType = EDDIEndpointType_Service;
        sender = serviceId;
        receiver = localId;
    }
    for (DDIMsg* msg : {static_cast<DDIMsg*>(&m_Record), static_cast<DDIMsg*>(&m_ServiceMsg),
                        static_cast<DDIMsg*>(&m_MainUnitMsg)}) {
        msg->setSystemID(system);
        msg->setSender(senderType, sender);
        msg->setReceiver(receiverType, receiver);
    }
    // The record also carries the sender as its publisher.
    m_Record.setPublisher(senderType, sender);
}

std::int32_t SyncSender::send(DDIMsg& msg) {
    if (m_Sync.getDirection() == MU_TO_MU) {
        // Without the entry or the endpoint for the direction nothing is sent and 0 is returned,
        // not a negative code.
        if (!m_Peer.remote || !m_Peer.muEndpoint) return 0;
        return m_Peer.muEndpoint->send(&msg, m_Peer.remote->m_Socket);
    }
    if (!m_Peer.service || !m_Peer.serviceEndpoint) return 0;
    return m_Peer.serviceEndpoint->send(&msg, m_Peer.service->m_Socket);
}

std::int32_t SyncSender::sendRecord(SyncPublishObj& record, PublishMsg& msg) {
    const std::int32_t rc = send(msg);
    // A negative code counts as a failure and is logged as an error; zero or more is logged at
    // debug level.
    if (rc < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(ObjSync::kLoc), "SEND object failed, msg: " << msg << ", SyncPublishObj: " << record);
    else
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC(ObjSync::kLoc), "SEND object: " << msg << ", SyncPublishObj: " << record);
    return rc;
}

void SyncSender::sendEOF(EObjClassifier classifier, const char* what) {
    SyncPublishObj record(EObjAccessSpecifier_None, classifier, SYNC_STATE_EOF);
    // The end record reuses m_Record, so consumers set by earlier records are cleared first.
    m_Record.clearConsumers();
    // If the record cannot be written into the message, nothing is sent and nothing is logged.
    if (!record.write(m_Record)) return;
    const std::int32_t rc = send(m_Record);
    if (rc < 0) KVA_LOG(ELogLevel_ERROR, KVA_LOC(ObjSync::kLoc), what << " failed, Error code: " << rc);
}

MUSyncCounters* SyncSender::counters() {
    // Only MainUnit-to-MainUnit and MainUnit-to-service runs have counters; SERVICE_TO_MU and a
    // missing entry give null, and count then does nothing.
    switch (m_Sync.getDirection()) {
    case MU_TO_MU: return m_Peer.remote ? &m_Peer.remote->m_SyncInfo : nullptr;
    case MU_TO_SERVICE: return m_Peer.service ? &m_Peer.service->m_SyncInfo : nullptr;
    default: return nullptr;
    }
}

void SyncSender::count(int kind, std::uint32_t bytes) {
    MUSyncCounters* c = counters();
    if (!c) return;
    // Any kind other than kSystem and kFilter counts as a plain object.
    if (kind == kSystem) {
        ++c->m_nSystemObjsSent;
        c->m_nSystemObjsBytes += bytes;
    } else if (kind == kFilter) {
        ++c->m_nFilterObjsSent;
        c->m_nFilterObjsBytes += bytes;
    } else {
        ++c->m_nObjsSent;
        c->m_nObjsBytes += bytes;
    }
}

}  // namespace KessVaro
