// The service's part of a backup: it copies its own data into its folder of the backup set the
// request names and answers the requester.

#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "ddi/AnswerRoute.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/BackupPayloads.h"
#include "files/BinFileMng.h"
#include "node/BackupSet.h"
#include "objstore/ObjManager.h"
#include "service/ServiceAdministration.h"
#include "service/ServiceFramework.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::File;
using KessTypes::Convert;

// The choice depends only on readsStoreAtStart and is made again at each call, so with that flag
// unset it follows whatever log-on ID the link holds at the time.
KessTypes::Binary16 ServiceAdministration::ownSystemID() const {
    return m_setup.readsStoreAtStart ? m_setup.config.getSystemID() : m_link.logOnSystemID;
}

std::int32_t ServiceAdministration::answerRequest(RequestMsg& request, const std::function<bool(ResponseMsg&)>& write,
                                             std::int32_t writeFailed) {
    // Without an object store there is no lock, and without a connector nothing can be sent, so
    // NOT_INITIALISED is returned before write is ever called.
    if (!m_store.objects || !m_link.connector()) return Result::NOT_INITIALISED;
    // Every answer reuses the store's single prepared response, so the store lock is held from
    // routing until send returns; two answers cannot fill it at once.
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    ResponseMsg& response = m_store.response();
    routeAnswer(response, request);
    // Empties the payload left by the previous answer before write fills it.
    response.resizePayload(0, false);
    // If write fails, nothing is sent and the caller's own code comes back, e.g.
    // BACKUP_RESPONSE_WRITE from processBackupRequest.
    if (!write(response)) return writeFailed;
    KessTools::Socket* socket = request.getSocket();
    // With a socket, the answer goes back on the connection the request arrived on; otherwise the
    // connector's plain send picks the route. The send result is returned.
    return socket ? m_link.connector()->send(&response, *socket) : m_link.connector()->send(&response);
}

std::int32_t ServiceAdministration::processBackupRequest(RequestMsg* msg) {
    BackupRequest request;
    std::int32_t rc = 0;
    // An unreadable request still gets an answer, one that carries BACKUP_UNREADABLE.
    if (!request.read(*msg)) {
        rc = Result::BACKUP_UNREADABLE;
    } else {
        const ConfigData& config = m_setup.config;
        // The request's path joined with this service's folder name, built from its name and
        // ServiceID; the trailing slash makes the copies land inside that folder.
        const std::string nodeDir =
            File::combinePath(request.m_Path, BackupSet::serviceDirName(Convert::toAString(config.m_ServiceName),
                                                                        config.m_ServiceID)) +
            "/";
        // writeNodePart receives the copy as a callback, along with the data path, name, ServiceID
        // and ownSystemID(); its result becomes the code the requester receives.
        rc = BackupSet::writeNodePart(
            nodeDir, [&] { return copyForBackup(request.m_Dataset, nodeDir); },
            {config.getDataPathA(), Convert::toAString(config.m_ServiceName), config.m_ServiceID, ownSystemID()},
            KVA_LOC("ServiceFramework"));
        // DIR_CREATE_FAILED is the one result not logged here.
        if (rc != Result::DIR_CREATE_FAILED) {
            std::ostringstream tail;
            tail << rc << "; " << *msg << "; ";
            printBackupRequest(tail, request);
            if (rc < 0)
                KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                        "processing Backup request failed, Error code: " << tail.str());
            else
                KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
                        "processing Backup request successful, Error code: " << tail.str());
        }
    }
    // The response carries rc whichever branch set it.
    const BackupResponse response(rc);
    const std::int32_t sent =
        answerRequest(*msg, [&](ResponseMsg& out) { return response.write(out); }, Result::BACKUP_RESPONSE_WRITE);
    std::ostringstream tail;
    tail << sent << "; " << *msg << "; ";
    printBackupResponse(tail, response);
    if (sent != 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "sendBackupResponse failed, Error code: " << tail.str());
    else
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
                "sendBackupResponse successful, Error code: " << tail.str());
    // Returns the send result, not rc, so a failed backup that was answered returns 0.
    return sent;
}

// Under the store lock, so that no write lands half in a copy. The first failure wins: a set
// without the snapshot is no backup even when the history copy succeeded.
std::int32_t ServiceAdministration::copyForBackup(std::int32_t dataset, const std::string& nodeDir) {
    // Datasets outside 1..3 copy nothing and report success, even when the store is missing.
    if (dataset < 1 || dataset > 3) return 0;
    if (!m_store.objects) return Result::NOT_INITIALISED;
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    std::int32_t rc = 0;
    BinFileMng* const files = m_store.files;
    MUHistoryManager* const histories = m_store.historyManager.get();
    // Bit 0 (datasets 1 and 3) copies the snapshot; without a file manager that part fails with
    // NOT_INITIALISED.
    if (dataset & 1) rc = files ? files->backupSnapshot(nodeDir) : Result::NOT_INITIALISED;
    // Bit 1 (datasets 2 and 3) copies the history files only when a history manager exists;
    // without one, that part is skipped and does not change rc.
    if ((dataset & 2) && histories) {
        const std::int32_t history = histories->backupHistFiles(nodeDir);
        // For dataset 3 with a snapshot result of -5 and a history result of 0, the result stays
        // -5. A non-negative snapshot result is replaced by the history result.
        if (rc >= 0) rc = history;
    }
    return rc;
}

}  // namespace KessVaro
