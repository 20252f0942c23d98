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
#include "service/ServiceFramework.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::File;
using KessTypes::Convert;

namespace {

}  // namespace

KessTypes::Binary16 ServiceFramework::ownSystemID() const {
    return m_readStoreAtStart ? m_config.getSystemID() : m_logOnSystemID;
}

std::int32_t ServiceFramework::answerRequest(RequestMsg& request, const std::function<bool(ResponseMsg&)>& write,
                                             std::int32_t writeFailed) {
    if (!m_objMng || !connector()) return Result::NOT_INITIALISED;
    KessTools::CriticalSection::Lock lock(m_objMng->getLock());
    ResponseMsg& response = *m_responseMsg;
    routeAnswer(response, request);
    response.resizePayload(0, false);
    if (!write(response)) return writeFailed;
    KessTools::Socket* socket = request.getSocket();
    return socket ? connector()->send(&response, *socket) : connector()->send(&response);
}

std::int32_t ServiceFramework::processBackupRequest(RequestMsg* msg) {
    BackupRequest request;
    std::int32_t rc = 0;
    if (!request.read(*msg)) {
        rc = Result::BACKUP_UNREADABLE;
    } else {
        const std::string nodeDir =
            File::combinePath(request.m_Path, BackupSet::serviceDirName(Convert::toAString(m_config.m_ServiceName),
                                                                        m_config.m_ServiceID)) +
            "/";
        rc = BackupSet::writeNodePart(
            nodeDir, [&] { return administration().copyForBackup(request.m_Dataset, nodeDir); },
            {m_config.getDataPathA(), Convert::toAString(m_config.m_ServiceName), m_config.m_ServiceID, administration().ownSystemID()},
            KVA_LOC("ServiceFramework"));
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
    const BackupResponse response(rc);
    const std::int32_t sent =
        administration().answerRequest(*msg, [&](ResponseMsg& out) { return response.write(out); }, Result::BACKUP_RESPONSE_WRITE);
    std::ostringstream tail;
    tail << sent << "; " << *msg << "; ";
    printBackupResponse(tail, response);
    if (sent != 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "sendBackupResponse failed, Error code: " << tail.str());
    else
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
                "sendBackupResponse successful, Error code: " << tail.str());
    return sent;
}

// Under the store lock, so that no write lands half in a copy. The first failure wins: a set
// without the snapshot is no backup even when the history copy succeeded.
std::int32_t ServiceFramework::copyForBackup(std::int32_t dataset, const std::string& nodeDir) {
    if (dataset < 1 || dataset > 3) return 0;
    if (!m_objMng) return Result::NOT_INITIALISED;
    KessTools::CriticalSection::Lock lock(m_objMng->getLock());
    std::int32_t rc = 0;
    if (dataset & 1) rc = m_binFileMng ? m_binFileMng->backupSnapshot(nodeDir) : Result::NOT_INITIALISED;
    if ((dataset & 2) && m_objHistMng) {
        const std::int32_t history = m_objHistMng->backupHistFiles(nodeDir);
        if (rc >= 0) rc = history;
    }
    return rc;
}

}  // namespace KessVaro
