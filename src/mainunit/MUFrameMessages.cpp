// Answers to the requests the MainUnit sent, and requests that were not answered in time.

#include <iostream>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/Results.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/GenericResponse.h"
#include "mainunit/MUFrame.h"

namespace KessVaro {


namespace {


}  // namespace

// Returns 0 for a null message. Otherwise it dispatches on the payload's data type and returns
// that handler's code; a case that sets `processed` to false keeps its code at 0 and is logged
// only at debug level.
std::int32_t MUFrame::onDDIMsg(ResponseMsg* msg) {
    if (!msg) return 0;
    ResponseMsg& response = *msg;
    // Set when this answer arrives after its request's timeout has already been handled by
    // onRequestTimeout.
    const bool late = response.isRequestTimedOut();
    if (late)
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                "processing ResponseMsg warning, corresponding request timed out, ResponseMsg: " << response);
    std::int32_t rc = 0;
    bool processed = true;
    switch (response.getDataType()) {
    case ECustomMsgDataType_SyncResponse:
        // A late sync answer is dropped, because onRequestTimeout has already stopped the
        // synchronisation and set the state back to MU_STARTED.
        if (late || !m_pSynchronisation || !m_pDDI)
            processed = false;
        else
            rc = m_pSynchronisation->processSyncResponseMU(response, *m_pDDI, *this);
        break;
    case ECustomMsgDataType_BackupResponse: {
        // Also a late answer: its request counts once, when it timed out or now.
        BackupResponse answer;
        // Parsing starts from the beginning of the message body.
        response.setReadPos(0);
        // An unreadable payload still counts the request down, with BACKUP_UNREADABLE instead of
        // the node's own code.
        const std::int32_t code = answer.read(response) ? answer.m_ErrorCode : Result::BACKUP_UNREADABLE;
        std::ostringstream os;
        printBackupResponse(os, answer);
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "Receive backup-response: " << os.str());
        // The count is matched by request ID and responding node.
        m_Backups.countDownBackup(response.getReqID(), response.getResponderID(), code);
        break;
    }
    case ECustomMsgDataType_BackupFilesResponse:
        // A files answer is used only while a restore waits for it; otherwise it is ignored and
        // logged at debug level.
        if (isRestorePending())
            rc = m_Backups.onBackupFilesResponse(response);
        else
            processed = false;
        break;
    case ECustomMsgDataType_LogOnResponse:
    case ECustomMsgDataType_ObjectResponse:
        std::cout << "ECustomMsgDataType_LogOnResponse response received" << std::endl;
        // These answers are not served here; the final log reports NOT_SERVED at warning or error
        // level, depending on its sign.
        rc = Result::NOT_SERVED;
        break;
    case ECustomMsgDataType_LogOffResponse:
    case ECustomMsgDataType_SessionResponse:
    case ECustomMsgDataType_HistResponse:
    case ECustomMsgDataType_TransactionResponse:
    case ECustomMsgDataType_NodeInfoResponse:
    case ECustomMsgDataType_SystemsInfoResponse:
    case ECustomMsgDataType_SystemChangeResponse:
    case ECustomMsgDataType_RestoreResponse:
    case 293:
    case ECustomMsgDataType_CommandResponse:
        rc = Result::NOT_SERVED;
        break;
    case ECustomMsgDataType_GenericResponse: {
        // A node could not serve a files request (the pending restore ends) or a backup request.
        GenericResponse refusal;
        response.setReadPos(0);
        const bool read = refusal.read(response);
        // A refusal ends the restore only if one is pending and the refusal names the files
        // request.
        if (read && isRestorePending() && refusal.m_ResponseType == ECustomMsgDataType_BackupFilesRequest) {
            // A refusal whose code is not negative still ends the restore as a failure: an
            // m_ErrorCode of 0, for example, is passed on as NOT_SERVED.
            m_Backups.abandonPendingRestore(refusal.m_ErrorCode < 0 ? refusal.m_ErrorCode : Result::NOT_SERVED);
            rc = refusal.m_ErrorCode;
        } else if (read && refusal.m_ResponseType == ECustomMsgDataType_BackupRequest) {
            // A part that cannot back up has answered all the same: it counts, with its failure.
            m_Backups.countDownBackup(response.getReqID(), response.getResponderID(),
                            refusal.m_ErrorCode < 0 ? refusal.m_ErrorCode : Result::NOT_SERVED);
            rc = refusal.m_ErrorCode;
        } else {
            // This covers an unreadable refusal and a refusal of any other request type.
            rc = Result::NOT_SERVED;
        }
        break;
    }
    default:
        rc = Result::UNHANDLED;
        break;
    }
    // The log level follows the sign of rc only for processed answers; dropped ones always log at
    // debug level.
    if (processed && rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "processing ResponseMsg failed, Error code: " << rc << ", ResponseMsg: " << response);
    else if (processed && rc > 0)
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                "processing ResponseMsg warning, Error code: " << rc << ", ResponseMsg: " << response);
    else
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "processing ResponseMsg, ResponseMsg: " << response);
    return rc;
}

// Returns 0 in every case, including a null message; the work depends on the timed-out request's
// data type.
std::int32_t MUFrame::onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed) {
    if (!msg) return 0;
    // A sync request without an answer stops the synchronisation, resets the remote unit's sync
    // times and returns this frame to MU_STARTED.
    if (msg->getDataType() == ECustomMsgDataType_SyncRequest) {
        if (m_pSynchronisation) m_pSynchronisation->stop();
        if (m_pDDI) {
            // getMU hands out a reference, which releaseMU gives back once the entry has been
            // updated.
            if (MUEntry* remote = m_pDDI->getMU(msg->getResponderID())) {
                remote->clearSyncTimes();
                // Due at once: the link's next check retries.
                remote->m_nNextSyncRequest = KessTools::KMTime::getCurrentTime();
                m_pDDI->releaseMU(remote);
            }
        }
        setState(MU_STARTED);
    } else if (msg->getDataType() == ECustomMsgDataType_BackupRequest &&
               msg->getRequesterID() == m_Conf.MainUnitID) {
        // A part that never answers counts as answered with the failure.
        m_Backups.countDownBackup(msg->getReqID(), msg->getResponderID(), Result::NOT_ANSWERED);
    } else if (msg->getDataType() == ECustomMsgDataType_BackupFilesRequest) {
        // The pending restore ends with NOT_ANSWERED because the files request got no answer.
        m_Backups.abandonPendingRestore(Result::NOT_ANSWERED);
    }
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
            "Request timeout event processed, timeSpan=" << elapsed << "ms, RequestMsg: " << *msg);
    return 0;
}

// Service messages are handled entirely by m_Connections.
std::int32_t MUFrame::onDDIMsg(ServiceMsg* msg) { return m_Connections.onServiceMsg(msg); }

// MainUnit messages are likewise passed to m_Connections.
std::int32_t MUFrame::onDDIMsg(MainUnitMsg* msg) { return m_Connections.onMainUnitMsg(msg); }

}  // namespace KessVaro
