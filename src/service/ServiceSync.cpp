/*
 * Sends a service's SyncRequest to the local MainUnit, starts the ObjSync instance when the
 * MainUnit accepts it, and turns the MainUnit's end records into state events for the framework.
 * The calls come in order: sendSyncRequestToMU first, then processSyncResponseService with the
 * answer, which initialises and starts m_ObjSync with the answer's sync data, then
 * processSyncRecord for each record. All of them share the one m_ObjSync, and every failed start
 * stops it so that a retry finds it free.
 */
#include "service/ServiceSync.h"

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "service/ServiceSessions.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;

ServiceSync::ServiceSync(ObjManager* store, EvtHandler* events) : m_pEvents(events) { m_ObjSync.setStore(store, 0); }

ServiceSync::~ServiceSync() { m_ObjSync.stop(); }

void ServiceSync::stop() { m_ObjSync.stop(); }

std::int32_t ServiceSync::sendSyncRequestToMU(SyncRequest& request, ServiceEntry& ownEntry, MUEntry& localMU,
                                              DDI& endpoint) {
    // Nothing is built or marked while the MainUnit is not connected.
    if (!localMU.m_bConnected) return Result::SYNC_NOT_CONNECTED;
    RequestMsg msg;
    fillSyncRequest(msg, request, EDDIEndpointType_Service, ownEntry.m_ServiceID, localMU.m_MainUnitID);
    if (!request.write(msg)) return Result::SYNC_REQUEST_WRITE;
    // The MainUnit is marked as asked before the send is tried, so a failed send returns
    // SYNC_REQUEST_SEND after the mark.
    markSyncRequested(localMU);
    return endpoint.send(&msg, localMU.m_Socket) != 0 ? Result::SYNC_REQUEST_SEND : 0;
}

std::int32_t ServiceSync::processSyncResponseService(SyncResponse& response, ResponseMsg& msg, DDI& endpoint) {
    if (!response.read(msg)) return Result::SYNC_RESPONSE_READ;
    // A refusal returns 0; the caller reads m_ErrorCode itself to schedule the retry.
    if (response.m_ErrorCode != 0) {
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
                "negative response to sync request received, local MainUnit is in state EMUState_SYNCHRONISING. "
                "Waiting for state change, error code "
                    << response.m_ErrorCode);
        return 0;
    }
    // Only a TCPConnectorService supplies the local MainUnit and own service ObjSync needs; any
    // other endpoint counts as not connected.
    auto* connector = dynamic_cast<TCPConnectorService*>(&endpoint);
    if (!connector) return Result::SYNC_NOT_CONNECTED;
    std::int32_t rc = m_ObjSync.init(endpoint, connector->localMU(), connector->ownService(), response.m_SyncData);
    if (rc != 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "initialising ObjSync instance failed, error code " << rc);
        return rc;
    }
    rc = m_ObjSync.start();
    if (rc != 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "starting ObjSync instance failed, error code " << rc);
        m_ObjSync.stop();  // the retry must find it free
    }
    return rc;
}

std::int32_t ServiceSync::processSyncPublishService(SyncPublishObj& record, PublishMsg& msg,
                                                    ServiceSessions& sessions) {
    const std::int32_t rc = ObjSync::readRecord(record, msg, true);
    return rc != 0 ? rc : processSyncRecord(record, msg, sessions);
}

std::int32_t ServiceSync::processSyncRecord(const SyncPublishObj& record, PublishMsg& msg, ServiceSessions& sessions) {
    std::int32_t rc = 0;
    // Object records and end records not from the peer return 0 untouched, so the caller applies
    // or ignores them.
    if (record.m_SyncState != SYNC_STATE_EOF || !m_ObjSync.isFromPeer(msg, kLoc)) return 0;
    switch (record.m_ObjClassifier) {
    case EObjClassifier_System:
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "system objects with local MU synchronised");
        // With no sync data the requester ends the phase by sending its own EOF.
        if (m_ObjSync.getSyncData() == ESyncData_None) {
            KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "sync requester sends eof");
            m_ObjSync.sendEOFAndFinish();
        }
        sessions.onStateEvent(EServiceEvent::SystemObjectsReceived, m_pEvents);
        break;
    case EObjClassifier_Filter:
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "filter objects with local MU synchronised");
        // With sync data pending, ObjSync starts again for the next phase.
        if (m_ObjSync.getSyncData() != ESyncData_None) {
            rc = m_ObjSync.start();
            if (rc != 0) m_ObjSync.stop();
        } else {
            KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "sync requester sends eof");
            m_ObjSync.sendEOFAndFinish();
        }
        break;
    case EObjClassifier_Standard:
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "public and private objects with local MU synchronised");
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "sync requester sends eof");
        m_ObjSync.sendEOFAndFinish();
        // The Standard phase always ends the synchronisation: EOF goes out and ObjectsReceived
        // moves the state.
        sessions.onStateEvent(EServiceEvent::ObjectsReceived, m_pEvents);
        break;
    default: break;
    }
    return rc;
}

}  // namespace KessVaro
