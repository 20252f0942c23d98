/*
 * Drives the single ObjSync a Synchronisation owns through its exchanges with a service or another
 * MainUnit. On the requesting side, a request goes to a remote MainUnit and its id is remembered
 * in m_nAwaitedRequest. On the answering side, a peer's request is read, the ObjSync is
 * initialised, and a response carrying the result is always sent. processSyncResponseMU starts the
 * ObjSync only for the answer that awaitsAnswer matches, and the EOF record of each phase, through
 * onPeerEOF, starts the next phase or finishes. Every failure after a successful init stops the
 * ObjSync so a later request finds it free, and endStalled ends one that makes no progress.
 */
#include "sync/Synchronisation.h"

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/LinkText.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "mainunit/MUFrame.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;
using KessTools::KMTime;
using KessTypes::Binary16;

namespace {

// A request names at least one phase and nothing beyond the three.
bool namesPhases(ESyncData data) { return data != ESyncData_None && (data & ~static_cast<std::uint32_t>(ESyncData_All)) == 0; }

// Reads the request; an unreadable one, or one naming no known phase, keeps the header's ids.
bool readRequest(SyncRequest& payload, RequestMsg& msg) {
    // On any failure the payload is rebuilt from the header's request and wait ids with no phases,
    // so the response sent afterwards still answers the right request.
    if (payload.read(msg) && namesPhases(payload.m_SyncData)) return true;
    payload = SyncRequest(msg.getReqID(), msg.getWaitID(), ESyncData_None);
    return false;
}

}  // namespace

// The logger argument is not used; the store and merge option go to the ObjSync.
Synchronisation::Synchronisation(ObjManager* store, KessTools::Logger*, std::uint8_t mergeOption) {
    m_ObjSync.setStore(store, mergeOption);
}

Synchronisation::~Synchronisation() { m_ObjSync.stop(); }

void Synchronisation::stop() {
    // Clearing the awaited id first makes any late answer to an earlier request fail awaitsAnswer.
    m_nAwaitedRequest = NO_REQUEST;
    m_ObjSync.stop();
}

// ------------------------------------------------------------------ requesting

std::int32_t Synchronisation::sendSyncRequestToRemoteMU(SyncRequest& request, MUEntry& ownEntry, MUEntry& remote,
                                                        DDI& endpoint) {
    // An unconnected remote is refused before the ObjSync is touched, so nothing needs undoing.
    if (!remote.m_bConnected) return Result::SYNC_NOT_CONNECTED;
    std::int32_t rc = m_ObjSync.init(endpoint, ownEntry, remote, request.m_SyncData, true);
    if (rc != 0) return rc;
    RequestMsg msg;
    fillSyncRequest(msg, request, EDDIEndpointType_MainUnit, ownEntry.m_MainUnitID, remote.m_MainUnitID);
    // Without a request on its way no answer and no time-out ever releases the ObjSync: it goes now.
    if (!request.write(msg)) {
        m_ObjSync.stop();
        return Result::SYNC_REQUEST_WRITE;
    }
    // The request is marked and its id awaited before sending, so processSyncResponseMU can match
    // the answer. A failed send undoes all three: the awaited id, the sync times and the ObjSync.
    markSyncRequested(remote);
    m_nAwaitedRequest = request.m_RequestID;
    if (endpoint.send(&msg, remote.m_Socket) != 0) {
        m_nAwaitedRequest = NO_REQUEST;
        remote.clearSyncTimes();
        m_ObjSync.stop();
        return Result::SYNC_REQUEST_SEND;
    }
    return 0;
}

std::int32_t Synchronisation::sendSyncRequestToRemoteMU(std::uint32_t reqId, ESyncData syncData, MUEntry& ownEntry,
                                                        MUEntry& remoteEntry, DDI& transport) {
    // Wait id 0: no waiting request is named.
    SyncRequest request(reqId, 0, syncData);
    return sendSyncRequestToRemoteMU(request, ownEntry, remoteEntry, transport);
}

// ------------------------------------------------------------------ answering

std::int32_t Synchronisation::processServiceSyncRequest(RequestMsg& request, DDI& transport, MUEntry& ownEntry) {
    // A response is sent on every path, carrying the error code when the service is unknown, the
    // request is unreadable or init fails.
    ServiceEntry* service = ownEntry.getService(request.getSenderID());
    SyncRequest payload(request.getReqID(), request.getWaitID(), ESyncData_None);
    bool initialised = false;
    std::int32_t rc = 0;
    if (!service) {
        rc = Result::SYNC_UNKNOWN_SERVICE;
    } else if (!readRequest(payload, request)) {
        rc = Result::SYNC_REQUEST_READ;
    } else {
        rc = m_ObjSync.init(transport, transport, ownEntry, *service, payload.m_SyncData);
        initialised = rc == 0;
        if (initialised) service->m_nTimeSyncStart = KMTime::getCurrentTime();
    }
    // A failed response replaces rc. The peer never learned of the synchronisation, so an
    // initialised ObjSync is stopped below.
    const std::int32_t sent = sendSyncResponse(payload, transport, request, rc);
    if (sent != 0) rc = sent;
    if (rc != 0) {
        // Only what this request set up goes: a synchronisation running with another peer stays.
        if (initialised) m_ObjSync.stop();
        if (service && initialised) clearServiceSyncTimes(*service);
    }
    // Releases the service reference taken by getService, on success and failure alike.
    if (service) ownEntry.releaseService(service);
    return rc;
}

std::int32_t Synchronisation::processMUSyncRequest(RequestMsg& request, DDI& transport) {
    MUEntry* remote = transport.getMU(request.getSenderID());
    // The own MainUnit entry is only reachable through a TCPConnectorMainUnit; any other transport
    // gives SYNC_UNKNOWN_MU.
    MUEntry* own = dynamic_cast<TCPConnectorMainUnit*>(&transport) ? static_cast<TCPConnectorMainUnit&>(transport).getOwnMU()
                                                                  : nullptr;
    SyncRequest payload(request.getReqID(), request.getWaitID(), ESyncData_None);
    bool initialised = false;
    std::int32_t rc = 0;
    if (!remote || !own) {
        rc = Result::SYNC_UNKNOWN_MU;
    } else if (!readRequest(payload, request)) {
        rc = Result::SYNC_REQUEST_READ;
    } else {
        rc = m_ObjSync.init(transport, *own, *remote, payload.m_SyncData, false);
        initialised = rc == 0;
        if (initialised) remote->m_nTimeSyncStart = KMTime::getCurrentTime();
    }
    const std::int32_t sent = sendSyncResponse(payload, transport, request, rc);
    if (sent != 0) rc = sent;
    if (rc != 0 && initialised) {
        m_ObjSync.stop();
        remote->clearSyncTimes();
    }
    if (remote) transport.releaseMU(remote);
    return rc;
}

std::int32_t Synchronisation::rejectSyncRequest(DDI& transport, RequestMsg& request, std::int32_t code) {
    SyncRequest payload;
    // Unlike readRequest, an unreadable request gets no response at all.
    if (!payload.read(request)) return Result::SYNC_REQUEST_READ;
    return sendSyncResponse(payload, transport, request, code);
}

std::int32_t Synchronisation::sendSyncResponse(const SyncRequest& request, DDI& endpoint, RequestMsg& msg,
                                               std::int32_t code) {
    SyncResponse payload(request, code);
    ResponseMsg response;
    if (!payload.write(response)) return Result::SYNC_RESPONSE_SEND;
    response.setReqID(msg.getReqID());
    response.setWaitID(msg.getWaitID());
    // Sender and receiver are swapped so the answer goes back to the asker; responder and
    // requester are copied as they stand.
    response.setSender(msg.getReceiverType(), msg.getReceiverID());
    response.setReceiver(msg.getSenderType(), msg.getSenderID());
    response.setResponder(msg.getResponderType(), msg.getResponderID());
    response.setRequester(msg.getRequesterType(), msg.getRequesterID());
    KessTools::Socket* socket = msg.getSocket();
    // The request's socket is used when one is known; otherwise the message is sent without a
    // socket.
    const std::int32_t rc = socket ? endpoint.send(&response, *socket) : endpoint.send(&response);
    // Any nonzero send result maps to SYNC_RESPONSE_SEND.
    return rc != 0 ? Result::SYNC_RESPONSE_SEND : 0;
}

// ------------------------------------------------------------------ answers

std::int32_t Synchronisation::processSyncResponseMU(ResponseMsg& response, DDI& transport, MUFrame& frame) {
    SyncResponse payload;
    // A read failure returns before getMU, so no MainUnit reference is held yet.
    if (!payload.read(response)) return Result::SYNC_RESPONSE_READ;
    MUEntry* remote = transport.getMU(response.getResponderID());
    if (!remote) return Result::SYNC_UNKNOWN_MU;
    std::int32_t rc = 0;
    // An answer to a request whose synchronisation has ended (stood still, or its link went) finds
    // another one running, or none: it belongs to neither.
    if (!awaitsAnswer(response.getReqID(), remote->m_MainUnitID)) {
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
                "answer of " << remote->m_MainUnitID << " to obj sync request " << response.getReqID()
                             << " ignored, no synchronisation waits for it: error code " << payload.m_ErrorCode);
        transport.releaseMU(remote);
        return 0;
    }
    // The awaited id is cleared before acting, so a repeated answer with the same id is ignored.
    m_nAwaitedRequest = NO_REQUEST;
    if (payload.m_ErrorCode != 0) {
        m_ObjSync.stop();
        remote->clearSyncTimes();
        // A message without a receive time is treated as arriving now. Example: received at 5000
        // ms, the next request is due at 5000 + RETRY_DELAY_MS.
        const std::uint64_t arrival = response.getTimeReceived() ? response.getTimeReceived() : KMTime::getCurrentTime();
        remote->m_nNextSyncRequest = arrival + RETRY_DELAY_MS;
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
                "negative response from " << remote->m_MainUnitID << " to obj sync request: error code "
                                          << payload.m_ErrorCode);
        // The frame returns to MU_STARTED after a refused or failed start.
        frame.setState(MU_STARTED);
    } else {
        KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "Starting sync process with remote MU " << remote->m_MainUnitID);
        rc = m_ObjSync.start();
        if (rc != 0) {
            remote->clearSyncTimes();
            m_ObjSync.stop();
            frame.setState(MU_STARTED);
            KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "starting ObjSync instance failed, error code " << rc);
        }
    }
    transport.releaseMU(remote);
    return rc;
}

bool Synchronisation::awaitsAnswer(std::uint32_t requestId, const Binary16& responder) {
    Binary16 peer;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    // All four conditions must hold: the id is the one awaited, the ObjSync runs MainUnit to
    // MainUnit, it is initialised but not yet started, and its peer is the responder. After
    // endStalled or stop the awaited id is NO_REQUEST, so nothing matches.
    return m_nAwaitedRequest.load() == requestId && m_ObjSync.getDirection() == MU_TO_MU &&
           m_ObjSync.getState() == SYNC_INITIALISED && m_ObjSync.getPeerInfo(peer, address, port) && peer == responder;
}

bool Synchronisation::endStalled(std::uint64_t now, std::uint64_t localLinkLimitMs, std::uint64_t mainUnitLinkLimitMs) {
    ObjSync::IdlePeer peer;
    // Returns false when the ObjSync was not idle beyond its limit; nothing changes then.
    if (!m_ObjSync.endIfIdle(now, localLinkLimitMs, mainUnitLinkLimitMs, peer)) return false;
    // Dropping the awaited id lets a late answer from the ended peer be ignored.
    m_nAwaitedRequest = NO_REQUEST;
    KVA_LOG(ELogLevel_WARN, KVA_LOC(kLoc),
            "synchronisation with " << (peer.direction == MU_TO_MU ? "MainUnit " : "Service ") << peer.id << " ["
                                    << LinkText::peer(peer.address, peer.port) << "] made no progress for "
                                    << peer.idleMs << " ms, ended");
    return true;
}

// ------------------------------------------------------------------ records

std::int32_t Synchronisation::onPeerEOF(std::uint32_t classifier, MUFrame* frame) {
    const char* text = nullptr;
    switch (classifier) {
    case EObjClassifier_System: text = "system objects received, sending system objects"; break;
    case EObjClassifier_Filter: text = "filter objects received, sending filter objects"; break;
    case EObjClassifier_Standard: text = "objects received, sending objects"; break;
    // Records of any other classifier leave the synchronisation unchanged.
    default: return 0;
    }
    // If phases are left, the next one is started. If none are left, the requesting side sends its
    // own EOF and finishes, while the answering side just finishes.
    if (m_ObjSync.getSyncData() != ESyncData_None) {
        if (frame) KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), text);
        const std::int32_t rc = m_ObjSync.start();
        if (rc != 0) {
            // A synchronisation that cannot go on is ended, so the next request finds it free.
            m_ObjSync.stop();
            // Without a frame, as on the instance manager path, there is no logging and no state
            // change.
            if (frame) {
                frame->setState(MU_STARTED);
                KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "starting ObjSync instance failed, error code " << rc);
            }
        }
        return rc;
    }
    if (m_ObjSync.isRequesting()) {
        if (frame) KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "we are client, sending sync eof");
        m_ObjSync.sendEOFAndFinish();
    } else {
        m_ObjSync.finish();
    }
    if (frame) frame->setState(MU_STARTED);
    return 0;
}

std::int32_t Synchronisation::processSyncPublishMU(SyncPublishObj& record, PublishMsg& msg, MUFrame& frame) {
    const std::int32_t rc = ObjSync::readRecord(record, msg, true);
    if (rc != 0) return rc;
    // Each record of the peer shows the synchronisation moving, the objects of a long phase too.
    if (record.m_SyncState != SYNC_STATE_EOF) {
        m_ObjSync.fromPeer(msg);
        return 0;
    }
    // Only an EOF from the current peer ends a phase; EOFs from anyone else are dropped with 0.
    if (!m_ObjSync.isFromPeer(msg, kLoc)) return 0;
    return onPeerEOF(record.m_ObjClassifier, &frame);
}

std::int32_t Synchronisation::processSyncPublishInstanceMng(SyncPublishObj& record, PublishMsg& msg) {
    const std::int32_t rc = ObjSync::readRecord(record, msg, false);
    // On this path, records that are not EOF are not passed to fromPeer.
    if (rc != 0 || record.m_SyncState != SYNC_STATE_EOF) return rc;
    if (!m_ObjSync.isFromPeer(msg, kLoc)) return 0;
    return onPeerEOF(record.m_ObjClassifier, nullptr);
}

std::int32_t Synchronisation::processSyncPublishInstanceMng(PublishMsg& msg) {
    // Uses a local record for callers that do not need its contents.
    SyncPublishObj record;
    return processSyncPublishInstanceMng(record, msg);
}

}  // namespace KessVaro
