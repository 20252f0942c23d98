/*
 * Answers the end of a file push and the arrival of a file, and lists the files this MainUnit
 * keeps open. processFileTransferRequest gives the file-transfer agent a heap copy of the request
 * as its context. The agent calls onFilePushEOF when the push is done. That call either answers a
 * restoring node directly or goes through answerPushEnd, which fills the shared m_ResponseMsg
 * under the store lock and sends it back on the request's socket. onFilePushEOFHistory does the
 * same for history pushes after releasing the history transfer, and onFileReceived tells the local
 * service waiting for a file.
 */
#include <functional>
#include <memory>
#include <optional>

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/BackupPayloads.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/HistPayloads.h"
#include "ddi/messages/MsgFields.h"
#include "files/BinFileMng.h"
#include "mainunit/FileTransferEvents.h"
#include "mainunit/MUFrame.h"
#include "objstore/OriginIdMap.h"

namespace KessVaro {

using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// The files of a set pushed for a restore on another node: that node, waiting with its files
// request, learns the push's result. The service that asked for the push answers as its responder.
void answerBackupFilesPush(MUFrame& frame, const FileTransfer::FilePushFinishedEventArgs& event) {
    // Builds a fresh response instead of using the shared one, with the restoring node as
    // requester and receiver; the request copy passed as context is owned here and deleted on
    // return.
    const MUConf& conf = frame.getConf();
    DDI* ddi = frame.getDDI();
    std::unique_ptr<RequestMsg> request(static_cast<RequestMsg*>(event.m_pContext));
    const Binary16 restoring = event.m_Config.m_RespRequesterID;
    ResponseMsg response;
    response.setSystemID(conf.getSystemID());
    response.setSender(EDDIEndpointType_MainUnit, conf.MainUnitID);
    if (request) response.setResponder(request->getRequesterType(), request->getRequesterID());
    else response.setResponder(EDDIEndpointType_MainUnit, conf.MainUnitID);
    response.setRequester(EDDIEndpointType_MainUnit, restoring);
    response.setReceiver(EDDIEndpointType_MainUnit, restoring);
    response.setReqID(event.m_Config.m_RespRequestID);
    response.setWaitID(event.m_Config.m_RespWaitID);
    // Only negative codes are passed on; a positive code is sent as 0.
    const std::int32_t code = event.m_Error.getCode() < 0 ? event.m_Error.getCode() : 0;
    std::int32_t rc = Result::COMMON_RESPONSE_WRITE;
    if (BackupFilesResponse(code).write(response)) {
        // The restoring node is looked up through the transport; no transport or an unknown node
        // gives MU_UNKNOWN, which is only logged.
        MUEntry* node = ddi ? ddi->getMU(restoring) : nullptr;
        rc = node ? ddi->send(&response, node->m_Socket) : Result::MU_UNKNOWN;
        if (node) ddi->releaseMU(node);
    }
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "onFilePushEOF failed, Error code: " << rc << ", " << response);
}

}  // namespace

std::int32_t MUFrame::processFileTransferRequest(RequestMsg& request) {
    // Without the file-transfer agent nobody pushes files.
    if (!m_pFileTransferAgent) return Result::UNHANDLED;
    FileTransfer::FileTransferConfig config;
    // A request whose transfer config cannot be read is rejected before the agent sees it.
    if (!config.read(request)) return Result::TRANSFER_CONFIG_READ;
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc),
            "MUFrame::processFileTransferRequest: FileTransferRequest " << config);
    KessTypes::KVAError::Holder errors;
    // The agent hands the copy back to onFilePushEOF, which deletes it.
    auto kept = std::make_unique<RequestMsg>(request);
    m_pFileTransferAgent->pushFiles(
        errors, m_pObjMng, config,
        [this](const FileTransfer::FilePushFinishedEventArgs& event) { onFilePushEOF(event); }, kept.get(),
        request.getRequesterID());
    // On an error the copy is freed when kept goes out of scope; only on success is it released to
    // the agent's callback.
    if (errors.getCode() < 0) return errors.getCode();
    kept.release();
    return 0;
}

// Takes back ownership of the request copy, then answers its sender. An error event becomes a
// GenericResponse carrying the error chain; any other event goes through writeDone, which fills
// m_ResponseMsg and returns 0 or a negative code. Nothing is sent without a transport or the
// request's socket, and a negative result is only logged.
void MUFrame::answerPushEnd(const FileTransfer::FilePushFinishedEventArgs& event, const char* name,
                            const std::function<std::int32_t(RequestMsg&)>& writeDone) {
    std::unique_ptr<RequestMsg> request(static_cast<RequestMsg*>(event.m_pContext));
    if (!request) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                name << " failed, Error code: " << Result::INVALID_ARGUMENT << ", reqMsg is NULL");
        return;
    }
    std::int32_t rc = Result::INVALID_ARGUMENT;
    if (m_pDDI && request->getSocket()) {
        std::optional<Lock> lock;
        // m_ResponseMsg is shared with other senders, so it is filled and sent under the store
        // lock when one exists.
        if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
        const std::int32_t code = event.m_Error.getCode();
        if (code < 0) {
            GenericResponse answer(event.m_Config.m_RespResponseType, code);
            answer.m_EnhancedError = KessTypes::KVAArray(KessTypes::EDataType_BYTE);
            const bool written = writeKVAErrorChainToArray(event.m_Error.getError(), answer.m_EnhancedError) &&
                                 answer.write(m_ResponseMsg);
            // A failed write of the error chain leaves rc negative, so nothing is sent.
            rc = written ? 0 : Result::COMMON_RESPONSE_WRITE;
            m_ResponseMsg.setReqID(event.m_Config.m_RespRequestID);
            m_ResponseMsg.setWaitID(event.m_Config.m_RespWaitID);
        } else {
            rc = writeDone(*request);
        }
        if (rc == 0) {
            m_ResponseMsg.setReceiver(request->getSenderType(), request->getSenderID());
            m_ResponseMsg.setRequester(request->getRequesterType(), request->getRequesterID());
            rc = m_pDDI->send(&m_ResponseMsg, *request->getSocket());
        }
    }
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), name << " failed, Error code: " << rc << ", " << *request);
}

void MUFrame::onFilePushEOF(const FileTransfer::FilePushFinishedEventArgs& event) {
    // A backup files push is answered to the restoring node, not to the request's sender.
    if (event.m_Config.m_RespResponseType == ECustomMsgDataType_BackupFilesResponse) {
        answerBackupFilesPush(*this, event);
        return;
    }
    answerPushEnd(event, "onFilePushEOF", [&](RequestMsg& request) {
        FileTransfer::FileTransferInfo info;
        info.m_SourceNode = event.m_Config.m_TargetNode;
        info.m_SessionID = event.m_SessionID;
        info.m_RootPath = event.m_TargetRoot;
        if (!info.write(m_ResponseMsg)) return Result::COMMON_RESPONSE_WRITE;
        m_ResponseMsg.setReqID(request.getReqID());
        m_ResponseMsg.setWaitID(request.getWaitID());
        return 0;
    });
}

void MUFrame::onFilePushEOFHistory(const FileTransfer::FilePushFinishedEventArgs& event) {
    // The history files may be swapped again once no push reads them.
    if (m_pObjHist) m_pObjHist->releaseTransfer();
    answerPushEnd(event, "onFilePushEOFHistory", [&](RequestMsg& request) {
        HistResponse answer(0);
        answer.m_State = EHistResponseState_FilesPushed;
        if (!answer.write(m_ResponseMsg)) return Result::COMMON_RESPONSE_WRITE;
        m_ResponseMsg.setReqID(event.m_Config.m_RespRequestID);
        m_ResponseMsg.setWaitID(event.m_Config.m_RespWaitID);
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "Hist Response (EOF):" << " RequestID " << event.m_Config.m_RespRequestID << " RequesterID "
                                       << request.getRequesterID());
        return 0;
    });
}

std::vector<std::string> MUFrame::getLiveFiles() {
    std::vector<std::string> files;
    // The configuration file and its ".bak" copy are listed first, whether they exist or not; e.g.
    // config path P gives mu.ini joined to P, and that name with ".bak". Snapshot, origin-id map
    // and history files follow only when their managers exist.
    const std::string conf = KessTools::File::combinePath(KessTypes::Convert::toAString(m_Conf.getCfgPath()), "mu.ini");
    files.push_back(conf);
    files.push_back(conf + ".bak");
    // The store's lock guards the file manager's and the history's current files.
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
    if (m_pBinFileMng) {
        files.push_back(m_pBinFileMng->getPublicSnapshotPath());
        files.push_back(m_pBinFileMng->getSnapshotCopyPath());
        files.push_back(KessTools::File::combinePath(m_pBinFileMng->getSystemDir(), OriginIdMap::FILE_NAME));
    }
    if (m_pObjHist) {
        std::vector<std::string> history;
        m_pObjHist->getAllHistFiles(history);
        files.insert(files.end(), history.begin(), history.end());
    }
    return files;
}

void MUFrame::onFileReceived(const FileTransfer::FileReceivedEventArgs& event) {
    const FileTransfer::ResponseData* waiting = event.m_pResponseData;
    // Only a receipt someone waits for, with a non-empty requester, is answered; otherwise nothing
    // is sent.
    if (!waiting || waiting->m_RequesterID.isEmpty() || !m_pDDI || !m_pOwnMUEntry) return;
    FileTransfer::FileReceivedInfo info;
    info.m_SessionID = event.m_SessionID;
    info.m_RootPath = event.m_Root;
    info.m_FullPath = event.m_FullPath;
    info.m_LocalPath = event.m_ListedName;
    info.m_FileSize = event.m_Size;

    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
    ServiceEntry* service = m_pOwnMUEntry->getService(waiting->m_RequesterID);
    // A requester that is no longer an own service gets nothing; the lock is released on return.
    if (!service) return;
    m_ResponseMsg.setReceiver(EDDIEndpointType_Service, service->m_ServiceID);
    m_ResponseMsg.setRequester(EDDIEndpointType_Service, waiting->m_RequesterID);
    m_ResponseMsg.setReqID(waiting->m_RequestID);
    m_ResponseMsg.setWaitID(waiting->m_WaitID);
    // A failed write sends nothing; the service entry is released either way.
    if (info.write(m_ResponseMsg)) m_pDDI->send(&m_ResponseMsg, service->m_Socket);
    m_pOwnMUEntry->releaseService(service);
}

}  // namespace KessVaro
