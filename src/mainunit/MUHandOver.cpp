// Files handed over by the file-transfer agent: transfer and history requests, push ends, receipts.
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
#include "mainunit/MUHandOver.h"
#include "objstore/OriginIdMap.h"

namespace KessVaro {

using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// The files of a set pushed for a restore on another node: that node, waiting with its files
// request, learns the push's result. The service that asked for the push answers as its responder.
void answerBackupFilesPush(MUFrame& frame, const FileTransfer::FilePushFinishedEventArgs& event) {
    // Answers the restoring node rather than the request's link. That node is both requester and
    // receiver, the asking service (or this MainUnit when no request was kept) is the responder,
    // and the IDs come from the push's response settings. The context request is owned and deleted
    // here in every case.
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
    // Only failures are passed on: an event code of -7 is sent as -7, and any code of 0 or above
    // is sent as 0.
    const std::int32_t code = event.m_Error.getCode() < 0 ? event.m_Error.getCode() : 0;
    std::int32_t rc = Result::COMMON_RESPONSE_WRITE;
    if (BackupFilesResponse(code).write(response)) {
        // An unknown node, or a missing DDI, gives MU_UNKNOWN; that and a failed write or send are
        // logged with the response.
        MUEntry* node = ddi ? ddi->getMU(restoring) : nullptr;
        rc = node ? ddi->send(&response, node->m_Socket) : Result::MU_UNKNOWN;
        if (node) ddi->releaseMU(node);
    }
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "onFilePushEOF failed, Error code: " << rc << ", " << response);
}

}  // namespace

MUHandOver::MUHandOver(MUContext& context, MUFrame& frame)
    : m_C(context), m_Frame(frame), m_HistoryDelivery(context, *this) {}

// These headers are set once; the handlers later fill in only the receiver, the requester and the
// request and wait IDs of the one shared response.
void MUHandOver::prepare(const Binary16& systemId, const Binary16& self) {
    m_Response.setSystemID(systemId);
    m_Response.setSender(EDDIEndpointType_MainUnit, self);
    m_Response.setResponder(EDDIEndpointType_MainUnit, self);
}

// The copy kept as the push's context passes to the agent only when pushFiles reports no error; on
// a failure it is deleted here and the error code is returned. A request whose configuration can't
// be read is refused before anything is pushed.
std::int32_t MUHandOver::processFileTransferRequest(RequestMsg& request) {
    // Without the file-transfer agent nobody pushes files.
    if (!m_C.fileTransferAgent) return Result::UNHANDLED;
    FileTransfer::FileTransferConfig config;
    if (!config.read(request)) return Result::TRANSFER_CONFIG_READ;
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc),
            "MUFrame::processFileTransferRequest: FileTransferRequest " << config);
    KessTypes::KVAError::Holder errors;
    // The agent hands the copy back to onFilePushEOF, which deletes it.
    auto kept = std::make_unique<RequestMsg>(request);
    m_C.fileTransferAgent->pushFiles(
        errors, m_C.store, config,
        [this](const FileTransfer::FilePushFinishedEventArgs& event) { onFilePushEOF(event); }, kept.get(),
        request.getRequesterID());
    if (errors.getCode() < 0) return errors.getCode();
    kept.release();
    return 0;
}

// Takes ownership of the event's request and deletes it on return. Without a request there is only
// a log line. Without a DDI or the request's socket the answer is skipped and INVALID_ARGUMENT is
// logged. The store lock, when there is one, is held while the shared response is written and
// sent.
void MUHandOver::answerPushEnd(const FileTransfer::FilePushFinishedEventArgs& event, const char* name,
                            const std::function<std::int32_t(RequestMsg&)>& writeDone) {
    std::unique_ptr<RequestMsg> request(static_cast<RequestMsg*>(event.m_pContext));
    if (!request) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                name << " failed, Error code: " << Result::INVALID_ARGUMENT << ", reqMsg is NULL");
        return;
    }
    std::int32_t rc = Result::INVALID_ARGUMENT;
    if (m_C.ddi && request->getSocket()) {
        std::optional<Lock> lock;
        if (KessTools::CriticalSection* cs = m_C.storeLock()) lock.emplace(*cs);
        const std::int32_t code = event.m_Error.getCode();
        // A failed push answers with the configured response type, the error code and the error
        // chain as bytes; the request and wait IDs come from the push's response settings.
        if (code < 0) {
            GenericResponse answer(event.m_Config.m_RespResponseType, code);
            answer.m_EnhancedError = KessTypes::KVAArray(KessTypes::EDataType_BYTE);
            const bool written = writeKVAErrorChainToArray(event.m_Error.getError(), answer.m_EnhancedError) &&
                                 answer.write(m_Response);
            rc = written ? 0 : Result::COMMON_RESPONSE_WRITE;
            m_Response.setReqID(event.m_Config.m_RespRequestID);
            m_Response.setWaitID(event.m_Config.m_RespWaitID);
        } else {
            rc = writeDone(*request);
        }
        // Both branches answer the request's sender, name its original requester, and send on the
        // socket the request came in on.
        if (rc == 0) {
            m_Response.setReceiver(request->getSenderType(), request->getSenderID());
            m_Response.setRequester(request->getRequesterType(), request->getRequesterID());
            rc = m_C.ddi->send(&m_Response, *request->getSocket());
        }
    }
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), name << " failed, Error code: " << rc << ", " << *request);
}

// Backup-files pushes answer another node. Every other push answers its requester with the session
// and root of the files, using the request's own request and wait IDs.
void MUHandOver::onFilePushEOF(const FileTransfer::FilePushFinishedEventArgs& event) {
    if (event.m_Config.m_RespResponseType == ECustomMsgDataType_BackupFilesResponse) {
        answerBackupFilesPush(m_Frame, event);
        return;
    }
    answerPushEnd(event, "onFilePushEOF", [&](RequestMsg& request) {
        FileTransfer::FileTransferInfo info;
        info.m_SourceNode = event.m_Config.m_TargetNode;
        info.m_SessionID = event.m_SessionID;
        info.m_RootPath = event.m_TargetRoot;
        if (!info.write(m_Response)) return Result::COMMON_RESPONSE_WRITE;
        m_Response.setReqID(request.getReqID());
        m_Response.setWaitID(request.getWaitID());
        return 0;
    });
}

// Unlike onFilePushEOF, this answer takes its request and wait IDs from the push's response
// settings, and its state says the files were pushed.
void MUHandOver::answerHistoryEnd(const FileTransfer::FilePushFinishedEventArgs& event) {
    answerPushEnd(event, "onFilePushEOFHistory", [&](RequestMsg& request) {
        HistResponse answer(0);
        answer.m_State = EHistResponseState_FilesPushed;
        if (!answer.write(m_Response)) return Result::COMMON_RESPONSE_WRITE;
        m_Response.setReqID(event.m_Config.m_RespRequestID);
        m_Response.setWaitID(event.m_Config.m_RespWaitID);
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "Hist Response (EOF):" << " RequestID " << event.m_Config.m_RespRequestID << " RequesterID "
                                       << request.getRequesterID());
        return 0;
    });
}

// The list starts with mu.ini in the configuration path and its .bak copy, which need no lock. The
// file manager's snapshot, safety copy and origin map, and the history's files, follow only when
// those parts exist, read under the store lock. With neither part present, just the two ini paths
// are returned.
std::vector<std::string> MUHandOver::getLiveFiles() {
    std::vector<std::string> files;
    const std::string conf = KessTools::File::combinePath(KessTypes::Convert::toAString(m_C.conf.getCfgPath()), "mu.ini");
    files.push_back(conf);
    files.push_back(conf + ".bak");
    // The store's lock guards the file manager's and the history's current files.
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_C.storeLock()) lock.emplace(*cs);
    if (m_C.files) {
        files.push_back(m_C.files->getPublicSnapshotPath());
        files.push_back(m_C.files->safety().copyPath());
        files.push_back(KessTools::File::combinePath(m_C.files->getSystemDir(), OriginIdMap::FILE_NAME));
    }
    if (m_C.history) {
        std::vector<std::string> history;
        m_C.history->getAllHistFiles(history);
        files.insert(files.end(), history.begin(), history.end());
    }
    return files;
}

// Reports a received file to the service waiting for it. Nothing is sent without response data,
// with an empty requester, without a DDI or own entry, or when the service is no longer
// registered; the send's result is not checked.
void MUHandOver::onFileReceived(const FileTransfer::FileReceivedEventArgs& event) {
    const FileTransfer::ResponseData* waiting = event.m_pResponseData;
    if (!waiting || waiting->m_RequesterID.isEmpty() || !m_C.ddi || !m_C.own) return;
    FileTransfer::FileReceivedInfo info;
    info.m_SessionID = event.m_SessionID;
    info.m_RootPath = event.m_Root;
    info.m_FullPath = event.m_FullPath;
    info.m_LocalPath = event.m_ListedName;
    info.m_FileSize = event.m_Size;

    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_C.storeLock()) lock.emplace(*cs);
    // The service is looked up under the store lock and given back after the send; receiver and
    // requester are the same service.
    ServiceEntry* service = m_C.own->getService(waiting->m_RequesterID);
    if (!service) return;
    m_Response.setReceiver(EDDIEndpointType_Service, service->m_ServiceID);
    m_Response.setRequester(EDDIEndpointType_Service, waiting->m_RequesterID);
    m_Response.setReqID(waiting->m_RequestID);
    m_Response.setWaitID(waiting->m_WaitID);
    if (info.write(m_Response)) m_C.ddi->send(&m_Response, service->m_Socket);
    m_C.own->releaseService(service);
}

// A service's history request waits for the delivery's thread, which names the files covering the
// range and pushes them into the requester's received-history folder; the end of the last push
// answers the requester.
std::int32_t MUHandOver::processHistoryRequest(RequestMsg& request) { return m_HistoryDelivery.accept(request); }

}  // namespace KessVaro
