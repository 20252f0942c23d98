// Restores on the MainUnit: from a set on this computer on the restore thread, or from a set held
// elsewhere, fetched into the data path + "_req" first.

#include <memory>
#include <optional>
#include <sstream>

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "mainunit/MUFrame.h"

namespace KessVaro {


using KessTools::File;
using Lock = KessTools::CriticalSection::Lock;

namespace {


// Formats a restore request for the log lines below.
std::string text(const RestoreRequest& request) {
    std::ostringstream os;
    printRestoreRequest(os, request);
    return os.str();
}

}  // namespace

std::int32_t MUFrame::processRestoreRequest(const RestoreRequest& request, RequestMsg& msg) {
    std::optional<Lock> lock;
    // The lock is taken only if storeLock() returns one; otherwise the request proceeds unlocked.
    if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
    // The restore thread starts on the store lock, so the answer leaves before the frame stops.
    const std::int32_t started =
        m_Restore.start(this, m_pBinFileMng.get(), m_pObjHist.get(), m_Conf.MainUnitID, request);
    if (started < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "processing Restore request failed, Error code: " << started << ", " << text(request));
    else
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc),
                "processing Restore request successful, Error code: " << started << ", " << text(request));
    const std::int32_t sent = sendRestoreResponse(msg, started);
    // A failed start takes precedence over the send result; after a successful start, the send
    // result is returned.
    return started < 0 ? started : sent;
}

std::int32_t MUFrame::sendRestoreResponse(RequestMsg& request, std::int32_t code) {
    std::optional<Lock> lock;
    // m_ResponseMsg is a member buffer shared by every answer, so it is filled and sent under the
    // store lock.
    if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
    const RestoreResponse answer(code);
    std::int32_t rc = Result::RESTORE_RESPONSE_WRITE;
    if (answer.write(m_ResponseMsg)) {
        // The answer goes back to the request's sender, and it carries the requester, request ID
        // and wait ID so that it matches the waiting request.
        m_ResponseMsg.setReceiver(request.getSenderType(), request.getSenderID());
        m_ResponseMsg.setRequester(request.getRequesterType(), request.getRequesterID());
        m_ResponseMsg.setReqID(request.getReqID());
        m_ResponseMsg.setWaitID(request.getWaitID());
        // The answer uses the request's own socket when it has one, and DDI routing otherwise.
        rc = !m_pDDI ? Result::UNHANDLED
             : request.getSocket() ? m_pDDI->send(&m_ResponseMsg, *request.getSocket())
                                   : m_pDDI->send(&m_ResponseMsg);
    }
    std::ostringstream payload;
    printRestoreResponse(payload, answer);
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "sendRestoreResponse failed, Error code: " << rc << "; " << request << "; " << payload.str());
    else
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc),
                "sendRestoreResponse successful, Error code: " << rc << "; " << request << "; " << payload.str());
    return rc;
}

std::int32_t MUFrame::requestBackupFiles(const RestoreRequest& request, RequestMsg& msg) {
    // One restore at a time: a fetch pending or a restore running refuses the next.
    if (m_Restore.isRunning() || m_bPendingRestore.exchange(true)) return Result::REQUEST_BUSY;
    std::string dest = m_Conf.getDataPathA();
    while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
    dest = File::getFullPathName(dest + "_req");
    // Any earlier fetch is removed, so the folder holds only this copy.
    if (File::exists(dest)) File::removeDirRecursive(dest);
    File::createDir(dest);

    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
    // The restore request is kept so that the answer can be sent when the files arrive or the
    // fetch fails.
    m_pPendingRestoreMsg = std::make_unique<RequestMsg>(msg);
    m_PendingRestoreRequest = request;
    // The restore reads the fetched copy.
    m_PendingRestoreRequest.m_Path = dest;

    BackupFilesRequest files;
    files.m_Source = request.m_Path;
    files.m_Destination = dest;
    // The copy keeps the original IDs, but this MainUnit becomes sender and requester, and the
    // node that asked for the restore becomes receiver and responder, so the files are fetched
    // from that node.
    RequestMsg fetch(msg);
    const std::uint8_t asked = msg.getSenderType();
    const KessTypes::Binary16 askedId = msg.getSenderID();
    fetch.setSender(EDDIEndpointType_MainUnit, m_Conf.MainUnitID);
    fetch.setRequester(EDDIEndpointType_MainUnit, m_Conf.MainUnitID);
    fetch.setReceiver(asked, askedId);
    fetch.setResponder(asked, askedId);
    std::int32_t rc = Result::FILES_REQUEST_WRITE;
    if (files.write(fetch))
        rc = !m_pDDI ? Result::UNHANDLED : msg.getSocket() ? m_pDDI->send(&fetch, *msg.getSocket()) : m_pDDI->send(&fetch);
    std::ostringstream payload;
    printBackupFilesRequest(payload, files);
    if (rc < 0) {
        // No answer will come to release the flag.
        m_pPendingRestoreMsg.reset();
        m_bPendingRestore = false;
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "requestBackupFiles failed, Error code: " << rc << "; " << fetch << "; " << payload.str());
    } else {
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc),
                "requestBackupFiles successful, Error code: " << rc << "; " << fetch << "; " << payload.str());
    }
    return rc;
}

// Only the caller that flips the pending flag from true sends the answer, so a timeout and a
// refusal cannot both answer the same request. The answer is sent after the lock scope ends.
void MUFrame::abandonPendingRestore(std::int32_t code) {
    std::unique_ptr<RequestMsg> kept;
    {
        std::optional<Lock> lock;
        if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
        if (!m_bPendingRestore.exchange(false)) return;
        kept = std::move(m_pPendingRestoreMsg);
    }
    if (kept) sendRestoreResponse(*kept, code);
}

std::int32_t MUFrame::onBackupFilesResponse(ResponseMsg& response) {
    BackupFilesResponse fetched;
    response.setReadPos(0);
    // Only a readable, negative code ends the restore. An unreadable answer falls through and the
    // restore proceeds with the fetched folder.
    if (fetched.read(response) && fetched.m_ErrorCode < 0) {
        // An incomplete copy is no set to restore from.
        abandonPendingRestore(fetched.m_ErrorCode);
        return fetched.m_ErrorCode;
    }
    std::unique_ptr<RequestMsg> kept;
    RestoreRequest request;
    {
        std::optional<Lock> lock;
        if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
        // If the restore was already abandoned, for example after a timeout, the files answer is
        // ignored and 0 is returned.
        if (!m_bPendingRestore.exchange(false)) return 0;
        kept = std::move(m_pPendingRestoreMsg);
        request = m_PendingRestoreRequest;
    }
    // The stored request's m_Path points at the fetched copy, so the restore runs on this
    // computer.
    return kept ? processRestoreRequest(request, *kept) : 0;
}

}  // namespace KessVaro
