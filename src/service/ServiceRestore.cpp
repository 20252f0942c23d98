// A service restoring its data from a backup set: on its own computer at once, from another node
// after the set's files were fetched; and the service's answer when another node fetches a set from it.

#include <filesystem>
#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/FileTransferRecords.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "node/BackupSet.h"
#include "node/HistoryRecorder.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "service/ServiceAdministration.h"
#include "service/ServiceFramework.h"
#include "service/ServiceRestore.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::File;
using KessTypes::Binary16;
using KessTypes::Convert;

namespace {

// How long a restored service waits for its MainUnit to be found and synchronised before it logs on.
constexpr std::uint32_t kMainUnitWaitMs = 60000;

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// ------------------------------------------------------------------ the restore thread

ServiceRestore::~ServiceRestore() { stopThread(); }

std::int32_t ServiceRestore::startFor(const Parts& parts, const ConfigData& config, const RestoreRequest& request) {
    if (!m_pFramework || !parts.files) {
        finished();
        return Result::NOT_INITIALISED;
    }
    m_pBinFileMng = parts.files;
    m_pObjHist = parts.history;
    m_ServiceName = config.m_ServiceName;
    m_ServiceID = config.m_ServiceID;
    // The set holds the file the service's backup wrote: its own snapshot under its own name.
    const std::string snapshot = std::filesystem::path(m_pBinFileMng->getSnapshotPath()).filename().string();
    {
        std::lock_guard<std::mutex> lock(m_AnswerLock);
        m_bAnswered = false;
    }
    // Only a restore with new time stamps replaces the service's history.
    return begin(request.m_Path, BackupSet::serviceDirName(Convert::toAString(config.m_ServiceName), config.m_ServiceID),
                 m_pBinFileMng->getSystemDir(), request.m_Overwrite, m_pObjHist, request.m_Overwrite, snapshot);
}

std::int32_t ServiceRestore::startRestoreBGService(const Parts& parts, const ConfigData& config,
                                                   const RestoreRequest& request) {
    // A running thread reads what it was given: the next restore records its own once it is over.
    if (!claim()) return Result::REQUEST_BUSY;
    m_nCategory = 1;
    m_SystemID = config.getSystemID();
    return startFor(parts, config, request);
}

std::int32_t ServiceRestore::startRestoreHMI(const Parts& parts, const ConfigData& config, const Binary16& systemId,
                                             const std::wstring& user, const Binary16& passwordDigest,
                                             const RestoreRequest& request) {
    if (!claim()) return Result::REQUEST_BUSY;
    m_nCategory = 2;
    m_SystemID = systemId;
    m_UserName = user;
    m_PasswordDigest = passwordDigest;
    const std::int32_t rc = startFor(parts, config, request);
    if (rc != 0) m_PasswordDigest = Binary16();
    return rc;
}

void ServiceRestore::logOnAgain() {
    // The framework takes a log-on only once it has found and synchronised its MainUnit again.
    m_pFramework->lifecycle().waitForMainUnit(kMainUnitWaitMs, [this] { return isStopRequested(); });
    if (isStopRequested()) return;  // the framework is being destroyed
    unsigned int requestId = 0;
    std::int32_t rc = 0;
    if (m_nCategory == 1) {
        rc = m_pFramework->logOn(requestId);
    } else if (m_PasswordDigest.isEmpty()) {
        // The user of the session was switched since its log-on: only the application knows the password.
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                "logOn skipped, no password kept for user " << Convert::toAString(m_UserName));
        return;
    } else {
        rc = m_pFramework->sessions().logOnWithDigest(m_SystemID, m_UserName, m_PasswordDigest, requestId);
        m_PasswordDigest = Binary16();
    }
    if (rc < 0) KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "logOn failed, nErr=" << rc);
}

void ServiceRestore::answered() {
    {
        std::lock_guard<std::mutex> lock(m_AnswerLock);
        m_bAnswered = true;
    }
    m_AnswerSent.notify_all();
}

void ServiceRestore::run() {
    {
        // Taken down before its answer left, the service's requester would never hear of the restore.
        std::unique_lock<std::mutex> lock(m_AnswerLock);
        m_AnswerSent.wait(lock, [this] { return m_bAnswered; });
    }
    std::vector<std::string> histFiles;
    std::string histRoot;
    std::int32_t safety = Result::NOT_INITIALISED;
    if (ObjManager* store = m_pFramework->store()) {
        KessTools::CriticalSection::Lock lock(store->getLock());
        if (isClosing()) {
            // The application takes the service down itself: its data stays as it is, untouched.
            m_PasswordDigest = Binary16();
            finished();
            return;
        }
        safety = keepPreviousData(*m_pBinFileMng, m_pObjHist, histFiles, histRoot);
    }
    // Without the safety copies there is nothing to fall back on: the service keeps running on its data.
    if (safety < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "restore from '" << m_BackupDir << "' failed, no safety copy of the snapshot " << m_TargetSnapshot);
        m_PasswordDigest = Binary16();
        finished();
        return;
    }
    m_pBinFileMng = nullptr;
    m_pObjHist = nullptr;
    m_pFramework->logOff();
    m_pFramework->deinitialise();
    // Renewed time stamps replace the history by the set's; otherwise the history stays as it is.
    if (m_bNewTimeStamps && !histRoot.empty()) {
        std::vector<std::string> dirs;
        File::getDirs(dirs, histRoot);
        // The history's safety copies ("hist-trans") stay: a restore that does not commit puts them back.
        for (std::size_t i = 2; i < dirs.size(); ++i)
            if (dirs[i].rfind("hist", 0) == 0 && dirs[i].rfind("hist-trans", 0) != 0)
                File::removeDirRecursive(File::combinePath(histRoot, dirs[i]));
        swapFiles(histFiles, histRoot);
    } else {
        swapFiles({}, std::string());
    }
    // The initialisation finds the safety copy of a restore that did not commit and puts the data
    // before it back; without it, the history's copies are only left-overs.
    ObjList* objs = nullptr;
    if (isClosing()) {
        // Brought back only while the application still wants the service: its deinitialise waits.
        m_PasswordDigest = Binary16();
        finished();
        return;
    }
    std::int32_t rc = m_nCategory == 1 ? m_pFramework->initialise(objs, m_SystemID, m_ServiceName, m_ServiceID)
                                       : m_pFramework->initialise(objs, m_SystemID, m_ServiceName);
    if (rc < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "reinit failed, nErr=" << rc);
    else
        logOnAgain();
    if (objs) m_pFramework->releaseObjList(objs);
    m_PasswordDigest = Binary16();
    finished();
}

// ------------------------------------------------------------------ the framework's part

std::int32_t ServiceAdministration::processRestoreRequestMsg(RequestMsg* msg) {
    RestoreRequest request;
    if (!request.read(*msg)) return Result::RESTORE_UNREADABLE;
    if (request.m_Source == m_link.localMainUnit()->m_MainUnitID) return processRestoreRequest(request, *msg);
    return requestBackupFiles(request, *msg);
}

std::int32_t ServiceAdministration::processRestoreRequest(const RestoreRequest& request, RequestMsg& msg) {
    const ServiceRestore::Parts parts{m_store.files, m_store.historyManager.get()};
    std::int32_t rc = 0;
    if (m_setup.category == EServiceCategory_BACKGROUND) {
        rc = m_workers.restore.startRestoreBGService(parts, m_setup.config, request);
    } else if (m_setup.category == EServiceCategory_HMI) {
        Session* const session = m_link.ownSession();
        ObjHandle* user = session ? session->getUserHandle() : nullptr;
        if (!user || !user->getObj()) {
            const Binary16 userId = session ? session->getUserID() : Binary16();
            rc = Result::NOT_REGISTERED;
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "log on request failed, no User Object from MainUnit received, OriginID="
                        << userId << ", *pidUser=" << userId << ", error code " << rc);
        } else {
            std::wstring name;
            {
                ObjManager& store = *m_store.objects;
                KessTools::CriticalSection::Lock lock(store.getLock());
                store.getAttribUnsave(user, UserAttrib::USER_NAME, name, 0);
            }
            rc = m_workers.restore.startRestoreHMI(parts, m_setup.config, ownSystemID(), name,
                                                   m_parts.sessions().logOnDigest(), request);
        }
    }
    std::ostringstream tail;
    tail << rc << "; " << msg << "; ";
    printRestoreRequest(tail, request);
    if (rc < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing Restore request failed, Error code: " << tail.str());
    else
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
                "processing Restore request successful, Error code: " << tail.str());
    const RestoreResponse response(rc);
    const std::int32_t sent =
        answerRequest(msg, [&](ResponseMsg& out) { return response.write(out); }, Result::RESTORE_RESPONSE_WRITE);
    m_workers.restore.answered();
    std::ostringstream sentTail;
    sentTail << sent << "; " << msg << "; ";
    printRestoreRequest(sentTail, request);
    if (sent != 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "sendRestoreResponse failed, Error code: " << sentTail.str());
    else
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
                "sendRestoreResponse successful, Error code: " << sentTail.str());
    return sent;
}

std::int32_t ServiceAdministration::requestBackupFiles(const RestoreRequest& request, RequestMsg& msg) {
    PendingRestore& pending = m_workers.pendingRestore;
    // One fetch at a time; the flag is freed again when the request cannot go out.
    if (pending.m_bActive.exchange(true)) return Result::REQUEST_BUSY;
    const std::string fetchDir = File::getFullPathName(withoutTrailingSlash(m_setup.config.getDataPathA()) + "_req");
    std::int32_t rc = Result::FILES_REQUEST_WRITE;
    RequestMsg fetch(msg);
    BackupFilesRequest files;
    {
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        pending.set(msg, request);
        pending.m_Request.m_Path = fetchDir;
        if (File::exists(fetchDir)) File::removeDirRecursive(fetchDir);
        File::createDir(fetchDir);
        files.m_Source = request.m_Path;
        files.m_Destination = fetchDir;
        const Binary16& own = m_setup.config.m_ServiceID;
        fetch.setSender(EDDIEndpointType_Service, own);
        fetch.setRequester(EDDIEndpointType_Service, own);
        fetch.setReceiver(msg.getSenderType(), msg.getSenderID());
        fetch.setResponder(msg.getSenderType(), msg.getSenderID());
        fetch.resizePayload(0, false);
        if (files.write(fetch)) rc = m_link.connector()->send(&fetch);
    }
    std::ostringstream tail;
    tail << rc << "; " << fetch << "; ";
    printBackupFilesRequest(tail, files);
    if (rc != 0) {
        pending.m_pRequestMsg.reset();
        pending.m_bActive = false;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "requestBackupFiles failed, Error code: " << tail.str());
    } else {
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
                "requestBackupFiles successful, Error code: " << tail.str());
    }
    return rc;
}

std::int32_t ServiceAdministration::processBackupFilesResponse(ResponseMsg*) {
    PendingRestore& pending = m_workers.pendingRestore;
    if (!pending.m_bActive.exchange(false)) return 0;  // nothing waits for files
    std::unique_ptr<RequestMsg> kept = std::move(pending.m_pRequestMsg);
    if (!kept) return 0;
    return processRestoreRequest(pending.m_Request, *kept);
}

// The service has no file transfer of its own: its MainUnit pushes the set's files to the node
// that asked, and that node's answer names the BackupFilesResponse.
std::int32_t ServiceAdministration::processBackupFilesRequest(RequestMsg* msg) {
    BackupFilesRequest files;
    if (!files.read(*msg)) return Result::BACKUP_UNREADABLE;
    FileTransfer::FileTransferConfig order;
    std::vector<std::string> names;
    std::error_code ec;
    const std::filesystem::path root(files.m_Source);
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) names.push_back(std::filesystem::relative(it->path(), root, ec).string());
    if (names.empty()) return 0;
    order.m_Files = KessTypes::KVAArray(KessTypes::EDataType_STRING);
    for (const std::string& name : names) order.m_Files.addString(Convert::toWString(name));
    order.m_SourceRoot = Convert::toWString(files.m_Source);
    order.m_SourceNode = m_link.localMainUnit()->m_MainUnitID;
    order.m_TargetRoot = Convert::toWString(files.m_Destination);
    order.m_TargetNode = msg->getRequesterType() == EDDIEndpointType_MainUnit ? msg->getRequesterID()
                                                                             : msg->getSenderID();
    order.m_RespRequesterID = msg->getRequesterID();
    order.m_RespRequestID = msg->getReqID();
    order.m_RespResponseType = ECustomMsgDataType_BackupFilesResponse;
    order.m_RespWaitID = msg->getWaitID();
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    RequestMsg& out = m_store.request();
    const Binary16 localMU = m_link.localMainUnit()->m_MainUnitID;
    out.setReqID(msg->getReqID());
    out.setWaitID(msg->getWaitID());
    out.setSender(EDDIEndpointType_Service, m_setup.config.m_ServiceID);
    out.setReceiver(EDDIEndpointType_MainUnit, localMU);
    out.setRequester(EDDIEndpointType_Service, m_setup.config.m_ServiceID);
    out.setResponder(EDDIEndpointType_MainUnit, localMU);
    out.resizePayload(0, false);
    if (!order.write(out)) return Result::FILES_REQUEST_WRITE;
    return m_link.connector()->send(&out);
}

}  // namespace KessVaro
