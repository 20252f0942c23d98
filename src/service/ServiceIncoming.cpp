// What reaches a service from its connector: dispatch by payload type or connection state, on the
// connector's processing thread. Handlers never call the application; they post event records.
#include <sstream>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/CommandRequest.h"
#include "KessVaro/LogEntryPush.h"
#include "KessVaro/QueryObjects.h"
#include "KessVaro/Results.h"
#include "ddi/CmdProcessing.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/BackupPayloads.h"
#include "ddi/messages/FileTransferPayloads.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/LogOnPayloads.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/TransactionPayloads.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "service/ServiceFramework.h"
#include "service/ServiceIncoming.h"
#include "service/ServiceInternals.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_WARN;
using KessTypes::Binary16;
using KessTypes::Convert;

namespace {

// The event keeps the answer's request and wait IDs so it completes the matching request, and
// carries a copy of the message plus the given value.
Evt* withResponse(EEvtType type, const ResponseMsg& msg, std::int64_t value = 0) {
    Evt* evt = new Evt(type, nullptr, msg.getReqID(), msg.getWaitID());
    evt->m_llValue = value;
    evt->m_pResponseMsg = recordCopy(msg);
    return evt;
}

// A request to be handled on delivery: its IDs are the requester's, so they complete nothing here.
Evt* requestCopy(EEvtType type, const RequestMsg& msg) {
    // Built from the whole request so the handler can answer it later.
    Evt* evt = new Evt(type, msg);
    evt->m_unReferenceID = 0;
    evt->m_unWaitID = 0;
    return evt;
}

Evt* withPublish(EEvtType type, const PublishMsg& msg) {
    Evt* evt = new Evt(type);
    // Only the published message is kept; the event has no request or wait ID to complete.
    evt->m_pPublishMsg = recordCopy(msg);
    return evt;
}

}  // namespace

// ---- the framework's MsgInterface: forwards to the incoming path

std::int32_t ServiceFramework::onDDIMsg(ResponseMsg* msg) { return incoming().onDDIMsg(msg); }
// Every message kind and the time-outs go to the incoming path unchanged.
std::int32_t ServiceFramework::onDDIMsg(RequestMsg* msg) { return incoming().onDDIMsg(msg); }
std::int32_t ServiceFramework::onDDIMsg(PublishMsg* msg) { return incoming().onDDIMsg(msg); }
std::int32_t ServiceFramework::onDDIMsg(MainUnitMsg* msg) { return incoming().onDDIMsg(msg); }
std::int32_t ServiceFramework::onDDIMsg(ServiceMsg* msg) { return incoming().onDDIMsg(msg); }
std::int32_t ServiceFramework::onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed) {
    return incoming().onRequestTimeout(msg, elapsed);
}

// ---- answers to the service's requests

void ReportedTimeouts::add(std::uint32_t requestId) {
    // The set answers lookups and the deque keeps insertion order for eviction, both under one
    // mutex.
    KessTools::MutexLock lock(m_lock);
    // A duplicate ID is ignored and keeps its old place in the order.
    if (!m_ids.insert(requestId).second) return;
    m_order.push_back(requestId);
    // Bounded to KEPT IDs: adding one more drops the oldest from both the set and the order, so a
    // very late answer to that request is no longer recognised.
    if (m_order.size() > KEPT) {
        m_ids.erase(m_order.front());
        m_order.pop_front();
    }
}

bool ReportedTimeouts::contains(std::uint32_t requestId) const {
    KessTools::MutexLock lock(m_lock);
    return m_ids.count(requestId) != 0;
}

void ReportedTimeouts::clear() {
    KessTools::MutexLock lock(m_lock);
    m_ids.clear();
    // The set and the order are cleared together so they keep naming the same IDs.
    m_order.clear();
}

std::int32_t ServiceIncoming::onDDIMsg(ResponseMsg* msg) {
    // Every path returns 0; results are only logged at the end.
    if (!msg) return 0;
    // Matched against nothing pending, and its request's time-out was reported: one request, one
    // completion. The request queue hands this answer on only once the time-out has been reported.
    if (msg->isRequestTimedOut() && m_timedOut.contains(msg->getReqID())) {
        processLateAnswer(msg);
        return 0;
    }
    // Looked up once; used to tell relayed history transfers and history failures apart from the
    // service's own transfers.
    ServiceHistory* const history = m_store.history.get();
    std::int32_t r = 0;
    switch (msg->getDataType()) {
    case ECustomMsgDataType_SyncResponse: r = processSyncResponse(msg); break;
    // File data for a history request this service relays goes on to the requester; any other is
    // handed to the application as a response event.
    case ECustomMsgDataType_FileTransferData:
        if (history && history->findPendingRequest(msg->getReqID()))
            r = m_parts.questions().forwardHistoryTransfer(msg, false);
        else
            m_parts.actions().post(withResponse(OnResponse, *msg, 6));
        break;
    // The transfer-info message closes a relayed history transfer, or tells the application its
    // own transfer finished.
    case ECustomMsgDataType_FileTransferInfo:
        if (history && history->findPendingRequest(msg->getReqID()))
            r = m_parts.questions().forwardHistoryTransfer(msg, true);
        else
            m_parts.actions().post(withResponse(OnTransferFilesFinished, *msg, 6));
        break;
    // The application reads each file's report (paths, size) in its OnFileReceived callbacks.
    case ECustomMsgDataType_FileReceivedInfo: m_parts.actions().post(withResponse(OnFileReceived, *msg, 6)); break;
    case ECustomMsgDataType_FileTransferConfig:
    case ECustomMsgDataType_RestoreResponse:
    case ECustomMsgDataType_ReservedResponse: r = Result::NOT_SERVED; break;
    case ECustomMsgDataType_LogOnResponse: r = m_parts.sessions().processLogOnResponse(msg); break;
    case ECustomMsgDataType_LogOffResponse: r = m_parts.sessions().processLogOffResponse(msg); break;
    case ECustomMsgDataType_SessionResponse: r = m_parts.sessions().processSessionResponse(msg); break;
    case ECustomMsgDataType_HistResponse: r = m_parts.questions().processHistoryResponse(msg); break;
    case ECustomMsgDataType_TransactionResponse: r = m_parts.transactions().processTransactionAnswer(msg); break;
    case ECustomMsgDataType_ObjectResponse: r = processObjectResponse(msg); break;
    case ECustomMsgDataType_NodeInfoResponse:
    case ECustomMsgDataType_NodesResponse:
    case ECustomMsgDataType_SystemsInfoResponse: r = m_parts.questions().processNetworkResponse(msg); break;
    case ECustomMsgDataType_SystemChangeResponse: r = m_parts.administration().processSystemChangeResponse(msg); break;
    case ECustomMsgDataType_BackupResponse: {
        // An unreadable backup answer posts nothing, so that request is not completed from here.
        BackupResponse response;
        if (!response.read(*msg)) {
            r = Result::BACKUP_RESPONSE_UNREADABLE;
            break;
        }
        // The event completes the backup request by its IDs and carries the remote error code.
        Evt* evt = new Evt(OnBackupResponse, nullptr, msg->getReqID(), msg->getWaitID());
        evt->m_nErrorCode = response.m_ErrorCode;
        m_parts.actions().post(evt);
        break;
    }
    case ECustomMsgDataType_BackupFilesResponse: r = m_parts.administration().processBackupFilesResponse(msg); break;
    case ECustomMsgDataType_CommandResponse: {
        CommandResponse response;
        r = CmdProcessing::readCommandResponse(*msg, response);
        if (r == 0) {
            Evt* evt = new Evt(OnCommandResponse, nullptr, msg->getReqID(), msg->getWaitID());
            // The decoded command answer is moved into the event, so the application gets it
            // without decoding the message again.
            evt->m_pDecoded = std::make_unique<DecodedPayload>(std::move(response));
            m_parts.actions().post(evt);
        }
        break;
    }
    case ECustomMsgDataType_GenericResponse: {
        GenericResponse response;
        if (!response.read(*msg)) {
            r = Result::COMMON_RESPONSE_READ;
            break;
        }
        // A history source that cannot serve a request says so here; the request ends with that code.
        if (response.m_ResponseType == ECustomMsgDataType_HistRequest && history) {
            r = history->failRequest(msg->getReqID(), response.m_ErrorCode);
            break;
        }
        // The MainUnit could not push the files of a history request this service serves.
        if (history && history->findPendingRequest(msg->getReqID())) {
            r = m_parts.questions().failHistoryTransfer(msg, response.m_ErrorCode);
            break;
        }
        // The remaining generic answers complete the matching request with the error code they
        // carry.
        m_parts.actions().post(new Evt(response.m_ErrorCode, msg->getReqID(), msg->getWaitID()));
        break;
    }
    case ECustomMsgDataType_ParamResponse: r = m_parts.questions().processParamResponse(msg); break;
    case ECustomMsgDataType_SwitchUserResponse: r = m_parts.sessions().processSwitchUserResponse(msg); break;
    default: r = Result::UNHANDLED; break;
    }
    // The dispatch result is only logged by its sign; the connector always gets 0.
    if (r > 0) {
        KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
                "processing CustomMsg warning, Error code: " << r << ", ResponseMsg: " << LinkText::text(*msg));
    } else if (r < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing ResponseMsg failed, Error code: " << r << ", ResponseMsg: " << LinkText::text(*msg));
    }
    return 0;
}

void ServiceIncoming::processLateAnswer(ResponseMsg* msg) {
    // Read before the IDs are cleared below, since the message itself is changed.
    const std::uint16_t dataType = msg->getDataType();
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"),
            "answer to request " << msg->getReqID() << " (data type " << dataType
                                 << ") came after its time-out was reported, not reported again");
    ServiceHistory* const history = m_store.history.get();
    // Files this service relays for another's history request go on: that request is not the one
    // that timed out.
    if ((dataType == ECustomMsgDataType_FileTransferData || dataType == ECustomMsgDataType_FileTransferInfo) &&
        history && history->findPendingRequest(msg->getReqID())) {
        m_parts.questions().forwardHistoryTransfer(msg, dataType == ECustomMsgDataType_FileTransferInfo);
        return;
    }
    // What it still brings belongs to no request any more: no completion, no wait released.
    msg->setReqID(0);
    // With both IDs zero, no handler called below can complete a request or release a wait.
    msg->setWaitID(0);
    std::int32_t r = 0;
    switch (dataType) {
    case ECustomMsgDataType_ObjectResponse: {
        // A change the owner made is applied like any other change (the requester gets it only with
        // the answer); a refusal, or a creation whose local object was given up at the time-out,
        // changes nothing here.
        ObjectResponse response;
        // Reading starts again from the payload's beginning.
        msg->setReadPos(0);
        if (!response.read(*msg) || !readObjHeader(response.m_ObjHeader, *msg)) break;
        const bool change = response.m_ResponseObjType == ERequestObjType_Change ||
                            response.m_ResponseObjType == ERequestObjType_Delete;
        // Only a successful change or delete is applied; anything else read here is dropped.
        if (change && response.m_ErrorCode == 0) r = processChangeResponse(msg, response);
        break;
    }
    case ECustomMsgDataType_LogOnResponse: {
        // The MainUnit logged the service on: without taking that, the service could not log on
        // again (the MainUnit refuses a second log-on). A newer log-on under way gets its own
        // answer, a refusal as already logged on, and the service goes on to Connected all the same.
        const EServiceState state = m_link.serviceState();
        // The log-on answer is taken only while the service is still waiting to log on and only if
        // it reports success.
        if (state == EServiceState_MAINUNITAVAILABLE || state == EServiceState_LOGON) {
            LogOnResponse response;
            msg->setReadPos(0);
            if (response.read(*msg) && response.m_ErrorCode == 0) r = m_parts.sessions().processLogOnResponse(msg);
        }
        break;
    }
    // Log-off answers are always processed, with the flag set to false.
    case ECustomMsgDataType_LogOffResponse: r = m_parts.sessions().processLogOffResponse(msg, false); break;
    default: break;
    }
    // Only failures are logged; a positive result from a late answer is dropped.
    if (r < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing ResponseMsg failed, Error code: " << r << ", ResponseMsg: " << LinkText::text(*msg));
}

// ---- requests addressed to the service

std::int32_t ServiceIncoming::onDDIMsg(RequestMsg* msg) {
    if (!msg) return 0;
    std::int32_t r = 0;
    switch (msg->getDataType()) {
    case ECustomMsgDataType_SyncRequest:
    case ECustomMsgDataType_FileTransferConfig:
    case ECustomMsgDataType_LogOffRequest:
    case ECustomMsgDataType_SessionRequest:
    case ECustomMsgDataType_TransactionRequest:
    case ECustomMsgDataType_NodeInfoRequest:
    case ECustomMsgDataType_SystemsInfoRequest:
    // These kinds are answered with a common response below, naming the refused data type and
    // code.
    case ECustomMsgDataType_ReservedRequest: r = Result::NOT_SERVED; break;
    // The history path answers its own negative results, so they do not reach the common response
    // below.
    case ECustomMsgDataType_HistRequest: r = m_parts.questions().processHistoryRequest(msg); break;
    case ECustomMsgDataType_ObjectRequest: r = processObjectRequest(msg); break;
    // The event's IDs are zeroed, so posting it completes nothing here.
    case ECustomMsgDataType_SystemChangeRequest: m_parts.actions().post(requestCopy(OnSystemChange, *msg)); break;
    case ECustomMsgDataType_BackupRequest: r = m_parts.administration().processBackupRequest(msg); break;
    case ECustomMsgDataType_RestoreRequest: r = m_parts.administration().processRestoreRequestMsg(msg); break;
    case ECustomMsgDataType_BackupFilesRequest: r = m_parts.administration().processBackupFilesRequest(msg); break;
    case ECustomMsgDataType_CommandRequest: {
        CommandRequest request;
        r = CmdProcessing::readCommandRequest(*msg, request);
        if (r == 0) {
            KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"), "CommandRequest processed: " << LinkText::text(*msg));
            // The decoded command is moved into the posted event together with a copy of the
            // request, so the application can answer it later.
            Evt* evt = requestCopy(OnCommandRequest, *msg);
            evt->m_pDecoded = std::make_unique<DecodedPayload>(std::move(request));
            m_parts.actions().post(evt);
        }
        break;
    }
    case ECustomMsgDataType_ParamRequest: r = m_parts.questions().processParamRequest(msg); break;
    default: r = Result::UNHANDLED; break;
    }
    // Success is logged at debug level, positive codes as warnings, negative ones as errors.
    if (r == 0) {
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"), "processing RequestMsg, RequestMsg: " << LinkText::text(*msg));
    } else if (r > 0) {
        KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
                "processing RequestMsg warning, Error code: " << r << ", RequestMsg: " << LinkText::text(*msg));
    } else {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing RequestMsg failed, Error code: " << r << ", RequestMsg: " << LinkText::text(*msg));
    }
    // Only refused and unknown request kinds are answered here; other failures are logged only, or
    // answered by their own handler.
    if (r == Result::NOT_SERVED || r == Result::UNHANDLED) {
        // A failed send is logged only; the method still returns 0.
        const std::int32_t sent = sendCommonResponse(msg, r);
        if (sent != 0)
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "sending common response failed, Error code: " << sent << ", RequestMsg: " << LinkText::text(*msg));
    }
    return 0;
}

std::int32_t ServiceIncoming::sendCommonResponse(RequestMsg* msg, std::int32_t code) {
    ObjManager* store = m_store.objects;
    if (!store || !m_link.connector()) return Result::NOT_INITIALISED;
    // The response buffer comes from the store and is reused for every answer, so building and
    // sending happen under the store lock.
    KessTools::CriticalSection::Lock lock(store->getLock());
    ResponseMsg& response = m_store.response();
    // Requester and IDs are copied from the request so the requester can match this answer to its
    // own request and wait.
    response.setRequester(msg->getRequesterType(), msg->getRequesterID());
    response.setReqID(msg->getReqID());
    response.setWaitID(msg->getWaitID());
    GenericResponse payload(msg->getDataType(), code);
    // The buffer is emptied first so nothing from an earlier answer remains in front of the new
    // payload.
    response.resizePayload(0, false);
    if (!payload.write(response)) return Result::COMMON_RESPONSE_WRITE;
    KessTools::Socket* socket = msg->getSocket();
    // A request that came on a particular socket is answered on it; otherwise the connector's
    // default send is used.
    return socket ? m_link.connector()->send(&response, *socket) : m_link.connector()->send(&response);
}

// ---- objects and notices published to the service

std::int32_t ServiceIncoming::onDDIMsg(PublishMsg* msg) {
    if (!msg) return 0;
    std::int32_t r = 0;
    switch (msg->getDataType()) {
    case ECustomMsgDataType_SyncPublishObj:
        r = applySyncRun(msg);
        break;
    case ECustomMsgDataType_TransPublishObj: r = m_parts.transactions().processTransPublish(msg); break;
    case ECustomMsgDataType_ObjectPublish: {
        ObjectPublish payload;
        // Reading starts again from the payload's beginning.
        msg->setReadPos(0);
        if (!payload.read(*msg)) {
            r = Result::OBJ_PUBLISH_HEAD_READ;
        } else if (!readObjHeader(payload.m_ObjHeader, *msg) || !namesAnObject(payload.m_ObjHeader)) {
            r = Result::OBJ_PUBLISH_HEADER_READ;
        } else if (payload.m_ObjClassifier == EObjClassifier_System) {
            r = presence().applySystemObj(msg, payload.m_ObjHeader, payload.m_ObjContentType, payload.m_ObjAccessSpecifier);
        } else if (payload.m_ObjClassifier == EObjClassifier_Filter) {
            r = presence().applyFilterObj(msg, payload.m_ObjHeader, payload.m_ObjContentType, payload.m_ObjAccessSpecifier);
        } else {
            ObjMsgView view = ObjMsgView::ofPublish(payload, *msg);
            r = applyObject(msg, view, payload.m_PublishObjPublication);
        }
        // The text is built only when error logging is on, and once for whichever level the result
        // picks.
        if (KessTools::Logger::getInstance().getLogLevel() <= ELogLevel_ERROR) {
            std::ostringstream os;
            printObjectPublish(os, payload);
            const std::string text = os.str();
            if (r == 0)
                KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"), "ECustomMsgDataType_ObjectPublish: " << text);
            else if (r < 0)
                KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                        "ECustomMsgDataType_ObjectPublish: " << text << ", error code " << r);
            else
                KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
                        "ECustomMsgDataType_ObjectPublish: " << text << ", error code " << r);
        }
        break;
    }
    case ECustomMsgDataType_LogEntryPush: {
        LogEntryPush entry;
        r = entry.read(*msg) ? 0 : Result::OBJ_PUBLISH_HEAD_READ;
        // The pushed entry goes into this process's logger with its own level, origin and text.
        KessTools::Logger::getInstance().log(entry.m_Level, Convert::toAString(entry.m_Origin),
                                             Convert::toAString(entry.m_Text));
        break;
    }
    case ECustomMsgDataType_ShortMessage: r = m_parts.questions().processShortMessage(msg); break;
    // Object queries are handed to the application as events carrying a copy of the message.
    case ECustomMsgDataType_QueryObjects: m_parts.actions().post(withPublish(OnQueryObjects, *msg)); break;
    default: r = Result::UNHANDLED; break;
    }
    // Results are logged like the other kinds and never returned.
    logPublishResult(msg, r);
    return 0;
}

void ServiceIncoming::logPublishResult(PublishMsg* msg, std::int32_t r) {
    if (r > 0) {
        KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
                "processing PulishMsg warning, Error code: " << r << ", PulishMsg: " << LinkText::text(*msg));
    } else if (r < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing PulishMsg failed, Error code: " << r << ", PulishMsg: " << LinkText::text(*msg));
    }
}

// ---- presence

std::int32_t ServiceIncoming::onDDIMsg(MainUnitMsg* msg) {
    if (!msg) return 0;
    const Binary16 id = msg->getMainUnitID();
    const MUEntry* const localMainUnit = m_link.localMainUnit();
    const Binary16 local = localMainUnit ? localMainUnit->m_MainUnitID.load() : Binary16();
    const std::uint8_t state = msg->getConnState();
    // A MainUnit counts as remote only when both IDs are set and differ; an empty ID on either
    // side takes the local path.
    const bool remote = !id.isEmpty() && !local.isEmpty() && id != local;
    // State value 3 always takes the local path whatever the ID; other local states reach the
    // session part only when connected, disconnected or timed out.
    if (state == 3 || !remote) {
        if (state == EMUConnState_Connected || state == EMUConnState_Disconnected || state == EMUConnState_Timeout ||
            state == 3)
            m_parts.sessions().onLocalMainUnitMsg(msg);
        return 0;
    }
    // Every other remote MainUnit message goes to the presence part.
    presence().onRemoteMainUnitMsg(msg);
    return 0;
}

std::int32_t ServiceIncoming::onDDIMsg(ServiceMsg* msg) {
    if (!msg) return 0;
    TCPConnectorService* connector = m_link.connector();
    MUEntry* local = m_link.localMainUnit();
    const Binary16 serviceId = msg->getServiceID();
    const Binary16 mainUnitId = msg->getMainUnitID();
    const std::uint8_t state = msg->getConnState();
    // Only connected and disconnected are acted on; any other state is logged and dropped.
    if (state != EServiceConnState_Connected && state != EServiceConnState_Disconnected) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "ServiceFramework::onDDIMsg: invalid connection state of Service " << Convert::toAString(serviceId)
                                                                                   << " received");
        return 0;
    }
    if (!connector || !local) return 0;
    // A service reported on the local MainUnit is kept in that MainUnit's own list; all others in
    // their host's.
    const bool atLocal = mainUnitId == local->m_MainUnitID;
    if (state == EServiceConnState_Connected) {
        if (atLocal) {
            ServiceEntry* entry = local->getService(serviceId);
            if (!entry) {
                // An unknown local service is added on its first connect; if adding fails the
                // message is dropped.
                entry = local->addService(serviceId);
                if (!entry) return 0;
                KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                        "new local service " << Convert::toAString(serviceId) << " added");
            }
            entry->setConnected();
            // Each entry taken from a MainUnit is given back to it once marked connected.
            local->releaseService(entry);
        } else {
            MUEntry* host = connector->getMUOfService(serviceId, true);
            ServiceEntry* entry = host ? host->getService(serviceId) : nullptr;
            if (!entry) {
                // The host found for the service is given back before a new remote entry is added.
                if (host) connector->releaseMU(host);
                entry = connector->addRemoteService(mainUnitId, serviceId);
                if (!entry) return 0;
                // The host is fetched again by its ID after adding, so the entry and host can be
                // released below; with no host found the entry is not released.
                host = connector->getMU(mainUnitId);
                KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                        "new remote service " << Convert::toAString(serviceId) << " added running on MainUnit "
                                              << Convert::toAString(mainUnitId));
            }
            entry->setConnected();
            if (host) {
                host->releaseService(entry);
                connector->releaseMU(host);
            }
        }
        return 0;
    }
    // Disconnect path: a service that is not known is ignored.
    ServiceEntry* entry = nullptr;
    MUEntry* host = nullptr;
    if (atLocal) {
        entry = local->getService(serviceId);
        if (entry) {
            // The lost service is handled by the presence part while its entry is still held, then
            // released.
            presence().processServiceLost(entry);
            local->releaseService(entry);
        }
        return 0;
    }
    // Looked up with the flag false, unlike on connect; an unknown host means nothing to do.
    host = connector->getMUOfService(serviceId, false);
    if (host) {
        entry = host->getService(serviceId);
        if (entry) {
            presence().processServiceLost(entry);
            host->releaseService(entry);
        }
        connector->releaseMU(host);
    }
    return 0;
}

// ---- time-outs of the service's own requests

std::int32_t ServiceIncoming::onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed) {
    ObjManager* store = m_store.objects;
    if (!msg) return 0;
    // All timed-out requests raise the general not-answered error unless the sync handler reports
    // it has dealt with the time-out.
    bool raiseError = true;
    switch (msg->getDataType()) {
    case ECustomMsgDataType_SyncRequest: raiseError = !onSyncRequestTimeout(msg); break;
    case ECustomMsgDataType_LogOnRequest: m_parts.sessions().onLogOnRequestTimeout(msg); break;
    // No files will come: a later restore may fetch again.
    case ECustomMsgDataType_BackupFilesRequest: m_workers.pendingRestore.m_bActive = false; break;
    case ECustomMsgDataType_HistRequest: {
        // A history request gets its own not-answered event as well as the general one below.
        Evt* evt = new Evt(OnHistoryReceived, nullptr, msg->getReqID(), msg->getWaitID());
        evt->m_nErrorCode = Result::NOT_ANSWERED;
        m_parts.actions().post(evt);
        break;
    }
    case ECustomMsgDataType_ObjectRequest: {
        // The table's reference always goes: the handle was lent to this request only.
        if (ObjHandle* handle = m_parts.receivers().takeRequestContext(msg->getContext())) {
            if (store) {
                KessTools::CriticalSection::Lock lock(store->getLock());
                store->setReadOnly(handle, false);
            }
            freeObjHandle(store, handle);
        }
        msg->setContext(0);
        ObjectRequest payload;
        msg->setReadPos(0);
        if (payload.read(*msg)) {
            std::ostringstream os;
            printObjectRequest(os, payload);
            KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
                    "request timeout ECustomMsgDataType_ObjectRequest " << os.str());
        }
        break;
    }
    case ECustomMsgDataType_LogOffRequest: m_parts.sessions().onLogOffRequestTimeout(msg); break;
    default: break;
    }
    // The ID is recorded before the error is posted, so an answer arriving after this is
    // recognised as late in the response path.
    if (raiseError) {
        m_timedOut.add(msg->getReqID());
        m_parts.actions().post(new Evt(Result::NOT_ANSWERED, msg->getReqID(), msg->getWaitID()));
    }
    // Every time-out is logged with how long the request waited, whether or not an error was
    // raised.
    KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"),
            "Request timeout event processed (timeSpan=" << elapsed << "ms). RequestMsg: " << LinkText::text(*msg));
    return 0;
}

}  // namespace KessVaro
