// Backups and restores on the MainUnit (see MUBackups.h).

#include "KessVaro/WellKnownIDs.h"
#include "mainunit/MUBackups.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/WellKnownAttribs.h"
#include "files/BinFileMng.h"
#include "node/BackupSet.h"
#include "mainunit/FileTransferEvents.h"
#include "mainunit/MUAccessRights.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MURestore.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {


using KessTools::File;
using KessTypes::Binary16;
using KessTypes::Convert;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// Renders the request through printBackupRequest so that each log line below can show it.
std::string text(const BackupRequest& request) {
    std::ostringstream os;
    printBackupRequest(os, request);
    return os.str();
}

// The set being pushed, handed to the agent as the push's request: the push end answers the
// request with the first failure of the backup or the push's own, and removes the set.
class BackupPush : public RequestMsg {
public:
    // The base RequestMsg is copied from the kept request, so its requester, sender, request ID,
    // wait ID and socket are what sendBackupResponse later answers with.
    BackupPush(const RequestMsg& request, std::string dir, std::int32_t firstError)
        : RequestMsg(request), m_Dir(std::move(dir)), m_nFirstError(firstError) {}
    // Set folder that onFilePushEOFBackup discards once the push has ended.
    std::string m_Dir;
    // Failure from before the push. A negative value takes precedence over the push's own result
    // in the answer.
    std::int32_t m_nFirstError;
};

}  // namespace

// The frame and the restore are held by reference and must outlive this object.
MUBackups::MUBackups(MUFrame& frame, MURestore& restore) : m_Frame(frame), m_Restore(restore) {}

// The three accessors may return null, and every caller below checks before use.
ObjManager* MUBackups::store() const { return m_Frame.getObjMng(); }
TCPConnectorMainUnit* MUBackups::ddi() const { return m_Frame.getDDI(); }
MUEntry* MUBackups::own() const { return m_Frame.getOwnMUEntry(); }

// Stamps the three shared messages with the system ID and this MainUnit as sender. This must run
// before any send that uses m_Request, m_RequestMU or m_Response. m_RequestMU keeps this MainUnit
// as requester, which is what lets sendBackupResponse skip answering the timer's own backups.
void MUBackups::prepare(const Binary16& systemId, const Binary16& self) {
    DDIMsg* all[] = {&m_Request, &m_RequestMU, &m_Response};
    for (DDIMsg* msg : all) {
        msg->setSystemID(systemId);
        msg->setSender(EDDIEndpointType_MainUnit, self);
    }
    m_Request.setRequester(EDDIEndpointType_MainUnit, self);
    m_RequestMU.setRequester(EDDIEndpointType_MainUnit, self);
    m_RequestMU.setResponder(EDDIEndpointType_MainUnit, self);
    m_Response.setResponder(EDDIEndpointType_MainUnit, self);
}

// ------------------------------------------------------------------ the request's way in

std::int32_t MUBackups::processBackupOrRestore(RequestMsg& request) {
    // Any other data type is treated as a restore request.
    const bool backup = request.getDataType() == ECustomMsgDataType_BackupRequest;
    BackupRequest backupRequest;
    RestoreRequest restoreRequest;
    // Rewinds so the payload is read from its start, whatever was read from the message before.
    request.setReadPos(0);
    // A payload that cannot be decoded is reported to the caller only. The requester gets no
    // response.
    if (backup ? !backupRequest.read(request) : !restoreRequest.read(request))
        return backup ? Result::BACKUP_UNREADABLE : Result::RESTORE_UNREADABLE;
    // Answers with the response type that matches the request and returns the code, so each
    // refusal below is one statement.
    auto answer = [&](std::int32_t code) {
        if (backup) sendBackupResponse(request, code);
        else sendRestoreResponse(request, code);
        return code;
    };
    // The refusal is checked after decoding, so it goes back as a BackupResponse or
    // RestoreResponse as the request expects.
    if (const std::int32_t refusal = serviceRequestRefusal(m_Frame.context().rights, request); refusal != 0)
        return answer(refusal);
    // The path names folders this MainUnit creates, fills and removes.
    if (!BackupSet::isAcceptablePath(backup ? backupRequest.m_Path : restoreRequest.m_Path))
        return answer(Result::INVALID_ARGUMENT);
    if (backup) return processBackupRequest(backupRequest, request);
    // A restore from this MainUnit's own sets starts at once. A set on another node must first be
    // fetched.
    if (restoreRequest.m_Source == m_Frame.getConf().MainUnitID) return processRestoreRequest(restoreRequest, request);
    const std::int32_t rc = requestBackupFiles(restoreRequest, request);
    // A non-negative rc only means the fetch was sent. The restore's answer comes later from
    // onBackupFilesResponse. REQUEST_BUSY and send failures are answered here.
    if (rc < 0) answer(rc);
    return rc;
}

// ------------------------------------------------------------------ own data

std::int32_t MUBackups::backupMainUnitData(const BackupRequest& request, const std::string& setDir) {
    // The node part of the set is a folder named after this MainUnit's ID, inside setDir.
    const std::string folder = File::combinePath(setDir, BackupSet::mainUnitDirName(m_Frame.getConf().MainUnitID));
    // Runs inside BackupSet::writeNodePart. The store lock, when the frame has one, keeps the
    // snapshot and the history from changing while they are copied.
    const auto copy = [&]() -> std::int32_t {
        std::optional<Lock> lock;
        if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
        // m_Dataset 1 copies the snapshot, 2 the history and 3 both. Any other value copies
        // nothing and leaves rc at 0.
        const bool snapshot = request.m_Dataset == 1 || request.m_Dataset == 3;
        const bool history = request.m_Dataset == 2 || request.m_Dataset == 3;
        std::int32_t rc = 0;
        // Without a binary file manager the result is NOT_INITIALISED, and the negative rc then
        // also skips the history copy.
        if (snapshot) rc = m_Frame.getBinFileMng() ? m_Frame.getBinFileMng()->backupSnapshot(folder) : Result::NOT_INITIALISED;
        // Without a history manager there is no history to copy.
        if (history && rc >= 0 && m_Frame.getHistoryManager()) rc = m_Frame.getHistoryManager()->backupHistFiles(folder);
        return rc;
    };
    // The node description passed along is the data path, the configured name, the MainUnit ID and
    // the system ID.
    return BackupSet::writeNodePart(
        folder, copy,
        {m_Frame.getConf().getDataPathA(), Convert::toAString(m_Frame.getConf().Name), m_Frame.getConf().MainUnitID, m_Frame.getConf().getSystemID()},
        KVA_LOC(MUFrame::kLoc));
}

// ------------------------------------------------------------------ requests

std::int32_t MUBackups::forwardToApplication(const BackupRequest& request, RequestMsg& msg) {
    // Works on a copy, so the caller's request keeps its path. The application is told the path
    // that makeBackupDir derives from it.
    BackupRequest copy = request;
    copy.m_Path = BackupSet::makeBackupDir(request.m_Path);
    if (!ddi() || !own()) return Result::UNHANDLED;
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
    // The payload is written into the incoming message itself, so its requester, request ID and
    // wait ID carry over to the application.
    if (!copy.write(msg)) return Result::BACKUP_UNREADABLE;
    msg.setReceiver(EDDIEndpointType_Service, copy.m_ReqApp);
    msg.setResponder(EDDIEndpointType_Service, copy.m_ReqApp);
    // A service attached to this MainUnit gets the message on its own socket only while connected,
    // else MU_UNKNOWN. Its entry is released either way.
    if (ServiceEntry* service = own()->getService(copy.m_ReqApp)) {
        const std::int32_t rc =
            service->m_bConnected ? ddi()->send(&msg, service->m_Socket) : Result::MU_UNKNOWN;
        own()->releaseService(service);
        return rc;
    }
    // Otherwise the message goes over the socket of the MainUnit that holds the service, or fails
    // with MU_UNKNOWN when none does.
    MUEntry* holder = ddi()->getMUOfService(copy.m_ReqApp, true);
    if (!holder) return Result::MU_UNKNOWN;
    const std::int32_t rc = ddi()->send(&msg, holder->m_Socket);
    ddi()->releaseMU(holder);
    return rc;
}

// Sends a type-2 copy of the request, with its path set to dir, to each connected local service
// under reqId. The ID of every service reached goes into outstanding, for countDownBackup to wait
// on. It returns the first send failure but keeps sending to the rest. Without an own entry or a
// connector it returns 0 and adds nothing.
std::int32_t MUBackups::forwardToServices(const BackupRequest& request, const std::string& dir, std::uint32_t reqId,
                                        bool timerOnly, std::set<Binary16>& outstanding) {
    if (!own() || !ddi()) return 0;
    BackupRequest copy = request;
    // Type 2 is the type that processBackupRequest forwards to an application, so each service
    // backs up its own data.
    copy.m_Type = 2;
    copy.m_Path = dir;
    // m_Request is shared. Both callers hold the store lock around this call.
    if (!copy.write(m_Request)) return Result::BACKUP_UNREADABLE;
    m_Request.setReqID(reqId);
    m_Request.setWaitID(0);
    ServiceEntryList services;
    own()->getServices(services);
    std::int32_t rc = 0;
    for (ServiceEntry* s : services) {
        if (!s->m_bConnected) continue;
        // For timer backups only services whose BACKUP_PARTICIPATION attribute reads true take
        // part. A read failure, or a service with no stored object, leaves it out.
        if (timerOnly) {
            // The service's object as attached to its entry, else as stored under its ServiceID.
            bool takesPart = false;
            ObjHandle* handle = nullptr;
            constexpr std::uint8_t participation = ServiceAttrib::BACKUP_PARTICIPATION;
            if (s->m_pObjHandle) {
                if (store()->getAttrib<DT::Bool>(s->m_pObjHandle, participation, &takesPart, 0) < 0) takesPart = false;
            } else if (store()->getObj(handle, TypeID::SERVICE, s->m_ServiceID) >= 0) {
                if (store()->getAttrib<DT::Bool>(handle, participation, &takesPart, 0) < 0) takesPart = false;
                // Only the handle fetched here is freed. The handle attached to the entry stays
                // with the entry.
                freeObjHandle(store(), handle);
            }
            if (!takesPart) continue;
        }
        m_Request.setReceiver(EDDIEndpointType_Service, s->m_ServiceID);
        m_Request.setResponder(EDDIEndpointType_Service, s->m_ServiceID);
        const std::int32_t sent = ddi()->send(&m_Request, s->m_Socket);
        // A failed send keeps only the first error, and that service is not waited for.
        if (sent < 0) {
            if (rc == 0) rc = sent;
            continue;
        }
        outstanding.insert(s->m_ServiceID);
    }
    own()->releaseServices(services);
    return rc;
}

// Type 2 goes to the application named in the request. Types 0, 1 and 3 build a set here and
// forward it to the local services, and type 0 also goes to every other MainUnit. Any other type
// is answered with 0.
std::int32_t MUBackups::processBackupRequest(const BackupRequest& request, RequestMsg& msg) {
    const Binary16 self = m_Frame.getConf().MainUnitID;
    std::int32_t rc = 0;
    if (request.m_Type == 2) {
        rc = forwardToApplication(request, msg);
        // On success the application answers the requester itself, because the message now names
        // it as responder.
        if (rc < 0) sendBackupResponse(msg, rc);
    } else if (request.m_Type <= 3) {
        PendingBackup record;
        // Keeps a copy of the incoming message, so the final answer reaches the original requester
        // after this call returns.
        record.kept = std::make_unique<RequestMsg>(msg);
        record.request = request;
        const std::string root =
            request.m_DestNode == self ? request.m_Path : Convert::toAString(m_Frame.getConf().Backup.BackupPath);
        record.dir = beginSet(root);
        rc = backupMainUnitData(request, record.dir);
        if (rc < 0) {
            // The set is removed and the requester answered, so no record is left pending.
            discardSet(record.dir);
            sendBackupResponse(msg, rc);
        } else {
            std::optional<Lock> lock;
            // The lock is held from the sends until the record is in m_PendingBackups.
            // countDownBackup takes the same lock, so an early answer cannot miss the record and
            // be dropped.
            if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
            std::uint32_t reqId = 0;
            // One request ID covers every forwarded part. Answers are matched by this ID and by
            // their responder.
            if (ddi()) ddi()->getNextReqID(reqId);
            // For type 0 every other connected MainUnit gets a type-3 part naming this set's
            // folder, and each one reached is awaited.
            if (request.m_Type == 0 && ddi()) {
                record.request.m_Path = record.dir;
                BackupRequest part = record.request;
                part.m_Type = 3;
                if (part.write(m_RequestMU)) {
                    m_RequestMU.setReqID(reqId);
                    m_RequestMU.setWaitID(0);
                    MUEntryList mainUnits;
                    ddi()->getMUs(mainUnits);
                    for (MUEntry* m : mainUnits) {
                        if (!m || !m->m_bConnected) continue;
                        m_RequestMU.setResponder(EDDIEndpointType_MainUnit, m->m_MainUnitID);
                        m_RequestMU.setReceiver(EDDIEndpointType_MainUnit, m->m_MainUnitID);
                        const std::int32_t sent = ddi()->send(&m_RequestMU, m->m_Socket);
                        // The first failure is kept for the final answer. A MainUnit that could
                        // not be reached is not awaited.
                        if (sent < 0 && record.firstError == 0) record.firstError = sent;
                        if (sent >= 0) record.outstanding.insert(m->m_MainUnitID);
                    }
                    ddi()->releaseMUs(mainUnits);
                } else {
                    // No MainUnit is asked. The error is kept, and the local services still run.
                    record.firstError = Result::BACKUP_UNREADABLE;
                }
            } else if (request.m_Type == 1 && request.m_DestNode != self) {
                // A type-1 backup to another node keeps the makeBackupDir form of the requested
                // path, which pushBackupFiles uses as the push's target root.
                record.request.m_Path = BackupSet::makeBackupDir(request.m_Path);
            } else if (request.m_Type == 1) {
                record.request.m_Path = record.dir;
            }
            const std::int32_t sent = forwardToServices(record.request, record.dir, reqId, false, record.outstanding);
            if (sent < 0 && record.firstError == 0) record.firstError = sent;
            // With nothing to wait for, the set is finished now. The lock is released first,
            // because pushBackupFiles and its helpers take it themselves.
            if (record.outstanding.empty()) {
                lock.reset();
                rc = pushBackupFiles(std::move(record));
            } else {
                // Otherwise the record waits until countDownBackup has seen an answer from each
                // outstanding part.
                m_PendingBackups.emplace(reqId, std::move(record));
            }
        }
    }
    else {
        // Nothing to back up for other types; the requester still learns the request is done.
        sendBackupResponse(msg, 0);
    }
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "processing Backup request " << msg.getReqID() << " failed, Error code: " << rc << ", "
                                             << text(request));
    else
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(MUFrame::kLoc),
                "processing Backup request " << msg.getReqID() << " successful, Error code: " << rc << ", "
                                             << text(request));
    return rc;
}

// Runs the timer's backup. The kept message is a copy of m_RequestMU, whose requester is this
// MainUnit, so sendBackupResponse never sends an answer for it.
std::int32_t MUBackups::startBackup(const BackupRequest& request) {
    const Binary16 self = m_Frame.getConf().MainUnitID;
    const bool toSelf = request.m_DestNode == self;
    PendingBackup record;
    record.request = request;
    {
        std::optional<Lock> lock;
        if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
        // Copied under the lock because m_RequestMU is shared with processBackupRequest.
        record.kept = std::make_unique<RequestMsg>(m_RequestMU);
    }
    // Zeroed so the copy carries no request or wait ID of an earlier forward.
    record.kept->setReqID(0);
    record.kept->setWaitID(0);
    // The data path serves as staging when the set is pushed to another node.
    const std::string root = toSelf ? request.m_Path : m_Frame.getConf().getDataPathA();
    record.dir = beginSet(root);
    // The sets of the base are pruned once this one is complete.
    record.pruneBase = root;
    // Up to the configured BackupCount of complete sets are pruned to when they are kept here, and
    // to 2 for staging sets.
    record.pruneCount = toSelf ? m_Frame.getConf().Backup.BackupCount : 2;
    std::int32_t rc = backupMainUnitData(request, record.dir);
    if (rc < 0) {
        discardSet(record.dir);
    } else {
        record.request.m_Path = toSelf ? record.dir : BackupSet::makeBackupDir(request.m_Path);
        std::optional<Lock> lock;
        if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
        std::uint32_t reqId = 0;
        if (ddi()) ddi()->getNextReqID(reqId);
        rc = forwardToServices(record.request, record.dir, reqId, true, record.outstanding);
        // The first send failure, or 0. It takes precedence over the push's result below.
        record.firstError = rc;
        if (!record.outstanding.empty()) {
            m_PendingBackups.emplace(reqId, std::move(record));
        } else {
            lock.reset();
            const std::int32_t finished = pushBackupFiles(std::move(record));
            // A send failure stays the result even when the push succeeds.
            if (rc == 0) rc = finished;
        }
    }
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "processing Backup request failed, Error code: " << rc << ", " << text(request));
    else
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(MUFrame::kLoc),
                "processing Backup request successful, Error code: " << rc << ", " << text(request));
    return rc;
}

// Creates a working folder under root and marks it busy. It then removes the other abandoned sets
// in root, sparing the folder name of every set still busy.
std::string MUBackups::beginSet(const std::string& root) {
    const std::string dir = BackupSet::makeWorkingDir(root);
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
    // What attempts killed before left in this base goes; the sets being made now stay.
    m_BusySets.insert(dir);
    std::set<std::string> keep;
    // Busy sets are matched by folder name only, so a busy set under another root with the same
    // name is also spared here.
    for (const std::string& busy : m_BusySets) keep.insert(File::getFileName(File::getFullPathName(busy)));
    BackupSet::removeAbandonedSets(File::getFullPathName(root), keep);
    return dir;
}

// Removes the folder and then drops it from the busy sets.
void MUBackups::discardSet(const std::string& dir) {
    BackupSet::discardSet(dir);
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
    m_BusySets.erase(dir);
}

// Prunes the sets of root, passing count on to BackupSet::pruneBackups. The new set and every busy
// set are spared.
void MUBackups::pruneSets(const std::string& root, std::uint32_t count, const std::string& justMade) {
    std::set<std::string> keep{File::getFileName(File::getFullPathName(justMade))};
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
    for (const std::string& busy : m_BusySets) keep.insert(File::getFileName(File::getFullPathName(busy)));
    BackupSet::pruneBackups(File::getFullPathName(root), count, keep);
}

// Records still waiting for answers.
std::size_t MUBackups::pendingBackupCount() {
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
    return m_PendingBackups.size();
}

// ------------------------------------------------------------------ answers

void MUBackups::countDownBackup(std::uint32_t reqId, const Binary16& responder, std::int32_t code) {
    std::unique_ptr<RequestMsg> kept;
    PendingBackup done;
    {
        std::optional<Lock> lock;
        if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
        auto it = m_PendingBackups.find(reqId);
        // An unknown request ID, whether already finished or never registered, is ignored.
        if (it == m_PendingBackups.end()) return;
        PendingBackup& record = it->second;
        // A late answer of a request already counted as timed out, or a second answer, counts no more.
        if (record.outstanding.erase(responder) == 0) return;
        // Only the first failure is kept.
        if (code < 0 && record.firstError == 0) record.firstError = code;
        if (!record.outstanding.empty()) return;
        // The record is moved out and erased under the lock, so only one caller finishes a given
        // backup.
        done = std::move(record);
        m_PendingBackups.erase(it);
    }
    const BackupRequest request = done.request;
    // The set is pushed or completed outside the lock.
    const std::int32_t rc = pushBackupFiles(std::move(done));
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "Receive backup-response " << reqId << "; Error code: " << rc << ", " << text(request));
}

// Takes ownership of the record. A set meant for this MainUnit is completed and answered here.
// Otherwise its files are pushed to the destination, and onFilePushEOFBackup answers once the push
// has ended.
std::int32_t MUBackups::pushBackupFiles(PendingBackup record) {
    const std::string& dir = record.dir;
    const BackupRequest& request = record.request;
    const std::int32_t firstError = record.firstError;
    RequestMsg& kept = *record.kept;
    auto release = [&] {
        std::optional<Lock> lock;
        if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
        m_BusySets.erase(dir);
    };
    if (request.m_DestNode == m_Frame.getConf().MainUnitID) {
        // Every part has answered: the set takes its place among the complete ones.
        const std::string complete = BackupSet::completeSet(dir);
        std::int32_t code = firstError;
        // A failed completion removes the working set and reports FILE_CREATE_FAILED, unless an
        // earlier error is already set.
        if (complete.empty()) {
            BackupSet::discardSet(dir);
            if (code == 0) code = Result::FILE_CREATE_FAILED;
        }
        // The set leaves the busy list before pruning, and pruning spares it by its complete name.
        release();
        if (!complete.empty() && !record.pruneBase.empty())
            pruneSets(record.pruneBase, record.pruneCount, complete);
        const std::int32_t sent = sendBackupResponse(kept, code);
        // An earlier error is returned ahead of the send's result.
        return code < 0 ? code : sent;
    }
    // Staging sets are pruned before the push, sparing this one.
    if (!record.pruneBase.empty()) pruneSets(record.pruneBase, record.pruneCount, dir);
    FileTransfer::FileTransferConfig config;
    std::error_code ec;
    const std::filesystem::path base(dir);
    // The error_code overloads stop the walk at the first error without throwing. Each regular
    // file is listed relative to dir, so dir/a/b.bin becomes a/b.bin.
    for (auto it = std::filesystem::recursive_directory_iterator(base, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec))
            config.m_Files.addString(Convert::toWString(std::filesystem::relative(it->path(), base, ec).string()));
    }
    // A set with no files has nothing to push. It is removed and the earlier error is returned.
    if (config.m_Files.getCount() == 0) {
        discardSet(dir);
        return firstError;
    }
    std::int32_t rc = 0;
    auto push = std::make_unique<BackupPush>(kept, dir, firstError);
    // A kept message without a socket, such as the timer's copy, is given the destination
    // MainUnit's socket. An unknown destination fails with MU_UNKNOWN.
    if (!push->getSocket()) {
        MUEntry* destination = ddi() ? ddi()->getMU(request.m_DestNode) : nullptr;
        if (!destination) rc = Result::MU_UNKNOWN;
        else {
            push->setSocket(&destination->m_Socket);
            ddi()->releaseMU(destination);
        }
    }
    if (rc == 0 && !m_Frame.context().fileTransferAgent) rc = Result::UNHANDLED;
    if (rc == 0) {
        config.m_SourceRoot = Convert::toWString(dir);
        config.m_SourceNode = m_Frame.getConf().MainUnitID;
        config.m_TargetRoot = Convert::toWString(request.m_Path);
        config.m_TargetNode = request.m_DestNode;
        config.m_RespResponseType = ECustomMsgDataType_BackupRequest;
        config.m_RespFlags = 0;
        // The push answers on the destination node's behalf, with the kept message's request and
        // wait IDs.
        config.m_RespRequesterID = request.m_DestNode;
        config.m_RespRequestID = kept.getReqID();
        config.m_RespWaitID = kept.getWaitID();
        KessTypes::KVAError::Holder errors;
        // On success the agent holds the BackupPush as the event's context, and release() hands
        // ownership to it. onFilePushEOFBackup takes it back. On failure unique_ptr deletes it.
        m_Frame.context().fileTransferAgent->pushFiles(
            errors, store(), config,
            [this](const FileTransfer::FilePushFinishedEventArgs& event) { onFilePushEOFBackup(event); },
            push.get(), request.m_DestNode);
        if (errors.getCode() < 0) rc = errors.getCode();
        else push.release();
    }
    if (rc < 0) {
        // The set was made only to be pushed.
        discardSet(dir);
        // The requester learns of the earlier error ahead of the push's own.
        sendBackupResponse(kept, firstError < 0 ? firstError : rc);
    }
    return rc;
}

// Builds a fresh ResponseMsg rather than the shared m_Response, so it needs no lock.
std::int32_t MUBackups::sendBackupResponse(RequestMsg& request, std::int32_t code) {
    const Binary16 self = m_Frame.getConf().MainUnitID;
    // The timer's own backups have nobody to answer.
    if (request.getRequesterType() == EDDIEndpointType_MainUnit && request.getRequesterID() == self) return 0;
    ResponseMsg response;
    response.setSystemID(m_Frame.getConf().getSystemID());
    response.setSender(EDDIEndpointType_MainUnit, self);
    response.setResponder(EDDIEndpointType_MainUnit, self);
    response.setRequester(request.getRequesterType(), request.getRequesterID());
    // The receiver is the request's sender, so the answer goes back over the hop the request came
    // by.
    response.setReceiver(request.getSenderType(), request.getSenderID());
    response.setReqID(request.getReqID());
    response.setWaitID(request.getWaitID());
    const BackupResponse answer(code);
    std::int32_t rc = Result::BACKUP_RESPONSE_WRITE;
    if (answer.write(response))
        rc = !ddi() ? Result::UNHANDLED
             : request.getSocket() ? ddi()->send(&response, *request.getSocket())
                                   : ddi()->send(&response);
    std::ostringstream payload;
    printBackupResponse(payload, answer);
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "sendBackupResponse failed, Error code: " << rc << "; " << request << "; " << payload.str());
    else
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(MUFrame::kLoc),
                "sendBackupResponse successful, Error code: " << rc << "; " << request << "; " << payload.str());
    return rc;
}

void MUBackups::onFilePushEOFBackup(const FileTransfer::FilePushFinishedEventArgs& event) {
    if (m_Frame.getHistoryManager()) m_Frame.getHistoryManager()->releaseTransfer();
    // Takes back ownership of the BackupPush handed over in pushBackupFiles, so it is deleted on
    // every return.
    std::unique_ptr<BackupPush> push(static_cast<BackupPush*>(event.m_pContext));
    if (!push) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "onFilePushEOFBackup failed, Error code: " << Result::INVALID_ARGUMENT << ", reqMsg is NULL");
        return;
    }
    const std::int32_t pushed = event.m_Error.getCode() < 0 ? event.m_Error.getCode() : 0;
    // A failure from before the push takes precedence over the push's result.
    const std::int32_t rc = sendBackupResponse(*push, push->m_nFirstError < 0 ? push->m_nFirstError : pushed);
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "onFilePushEOFBackup failed, Error code: " << rc << ", " << static_cast<RequestMsg&>(*push));
    // The set is removed whether or not the answer could be sent.
    discardSet(push->m_Dir);
}

// ------------------------------------------------------------------ restores


namespace {

// Renders the restore request for the log lines.
std::string text(const RestoreRequest& request) {
    std::ostringstream os;
    printRestoreRequest(os, request);
    return os.str();
}

}  // namespace

// Starts the restore while holding the store lock, then answers the requester with the start
// result.
std::int32_t MUBackups::processRestoreRequest(const RestoreRequest& request, RequestMsg& msg) {
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
    // The restore thread starts on the store lock, so the answer leaves before the frame stops.
    const std::int32_t started =
        m_Restore.start(&m_Frame, m_Frame.getBinFileMng(), m_Frame.getHistoryManager(), m_Frame.getConf().MainUnitID, request);
    if (started < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "processing Restore request failed, Error code: " << started << ", " << text(request));
    else
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(MUFrame::kLoc),
                "processing Restore request successful, Error code: " << started << ", " << text(request));
    const std::int32_t sent = sendRestoreResponse(msg, started);
    return started < 0 ? started : sent;
}

// m_Response is shared, so it is filled and sent under the store lock.
std::int32_t MUBackups::sendRestoreResponse(RequestMsg& request, std::int32_t code) {
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
    const RestoreResponse answer(code);
    std::int32_t rc = Result::RESTORE_RESPONSE_WRITE;
    if (answer.write(m_Response)) {
        m_Response.setReceiver(request.getSenderType(), request.getSenderID());
        m_Response.setRequester(request.getRequesterType(), request.getRequesterID());
        m_Response.setReqID(request.getReqID());
        m_Response.setWaitID(request.getWaitID());
        rc = !ddi() ? Result::UNHANDLED
             : request.getSocket() ? ddi()->send(&m_Response, *request.getSocket())
                                   : ddi()->send(&m_Response);
    }
    std::ostringstream payload;
    printRestoreResponse(payload, answer);
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "sendRestoreResponse failed, Error code: " << rc << "; " << request << "; " << payload.str());
    else
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(MUFrame::kLoc),
                "sendRestoreResponse successful, Error code: " << rc << "; " << request << "; " << payload.str());
    return rc;
}

// Asks the node that sent the restore request to copy the set into a sibling of the data path. The
// request is remembered, and the restore runs only when onBackupFilesResponse reports the copy.
std::int32_t MUBackups::requestBackupFiles(const RestoreRequest& request, RequestMsg& msg) {
    // One restore at a time: a fetch pending or a restore running refuses the next.
    if (m_Restore.isRunning() || m_bPendingRestore.exchange(true)) return Result::REQUEST_BUSY;
    std::string dest = m_Frame.getConf().getDataPathA();
    while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
    dest = File::getFullPathName(dest + "_req");
    // Any copy left from an earlier fetch is removed first.
    if (File::exists(dest)) File::removeDirRecursive(dest);
    File::createDir(dest);

    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
    m_pPendingRestoreMsg = std::make_unique<RequestMsg>(msg);
    m_PendingRestoreRequest = request;
    // The restore reads the fetched copy.
    m_PendingRestoreRequest.m_Path = dest;

    BackupFilesRequest files;
    files.m_Source = request.m_Path;
    files.m_Destination = dest;
    RequestMsg fetch(msg);
    // The fetch goes back to the restore request's sender, which is also named as responder.
    const std::uint8_t asked = msg.getSenderType();
    const KessTypes::Binary16 askedId = msg.getSenderID();
    fetch.setSender(EDDIEndpointType_MainUnit, m_Frame.getConf().MainUnitID);
    fetch.setRequester(EDDIEndpointType_MainUnit, m_Frame.getConf().MainUnitID);
    fetch.setReceiver(asked, askedId);
    fetch.setResponder(asked, askedId);
    std::int32_t rc = Result::FILES_REQUEST_WRITE;
    if (files.write(fetch))
        rc = !ddi() ? Result::UNHANDLED : msg.getSocket() ? ddi()->send(&fetch, *msg.getSocket()) : ddi()->send(&fetch);
    std::ostringstream payload;
    printBackupFilesRequest(payload, files);
    if (rc < 0) {
        // No answer will come to release the flag.
        m_pPendingRestoreMsg.reset();
        m_bPendingRestore = false;
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "requestBackupFiles failed, Error code: " << rc << "; " << fetch << "; " << payload.str());
    } else {
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(MUFrame::kLoc),
                "requestBackupFiles successful, Error code: " << rc << "; " << fetch << "; " << payload.str());
    }
    return rc;
}

// Clears the pending flag. Only the caller that cleared it sends the answer, so a restore request
// is answered once.
void MUBackups::abandonPendingRestore(std::int32_t code) {
    std::unique_ptr<RequestMsg> kept;
    {
        std::optional<Lock> lock;
        if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
        if (!m_bPendingRestore.exchange(false)) return;
        kept = std::move(m_pPendingRestoreMsg);
    }
    // Answered outside the lock, because sendRestoreResponse takes it itself.
    if (kept) sendRestoreResponse(*kept, code);
}

std::int32_t MUBackups::onBackupFilesResponse(ResponseMsg& response) {
    BackupFilesResponse fetched;
    response.setReadPos(0);
    // A negative code abandons the restore and answers with it. A response that cannot be decoded
    // goes on to the restore like a success.
    if (fetched.read(response) && fetched.m_ErrorCode < 0) {
        // An incomplete copy is no set to restore from.
        abandonPendingRestore(fetched.m_ErrorCode);
        return fetched.m_ErrorCode;
    }
    std::unique_ptr<RequestMsg> kept;
    RestoreRequest request;
    {
        std::optional<Lock> lock;
        if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
        // No restore is pending, because it was abandoned or already started, so the response is
        // ignored.
        if (!m_bPendingRestore.exchange(false)) return 0;
        kept = std::move(m_pPendingRestoreMsg);
        request = m_PendingRestoreRequest;
    }
    // The restore reads the fetched copy and answers the original restore request.
    return kept ? processRestoreRequest(request, *kept) : 0;
}

}  // namespace KessVaro
