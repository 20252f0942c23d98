/*
 * Runs one object synchronisation at a time with a single peer: MainUnit to service, service to
 * MainUnit, or MainUnit to MainUnit. An init records the peer, the data phases left (ESyncData
 * bits), the direction and whether this side asked, all under m_Mutex. Each start launches the
 * thread, whose run sends the objects of one phase, clears that phase's bit, moves the state from
 * STARTED back to INITIALISED and sends the phase's end record, so the next phase needs another
 * start. finish and sendEOFAndFinish mark the peer synchronised and drop it, while stop and
 * endIfIdle abandon the synchronisation without marking it. readSyncFile opens or recreates the
 * directory's .osync file for a creator.
 */
#include "node/ObjSync.h"

#include <filesystem>

#include "KessTools/CriticalSection.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/LinkText.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/SelectSync.h"
#include "objstore/Statement.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;
using KessTools::KMTime;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

// Zeroes both sync timestamps of a service entry, for a MainUnit-to-service synchronisation that
// ends unfinished.
void clearServiceSyncTimes(ServiceEntry& entry) {
    entry.m_nTimeSyncStart = 0;
    entry.m_nTimeSyncEnd = 0;
}

// Sender and requester are the asking side; receiver and responder are the MainUnit asked. The
// request and wait IDs are taken from the sync request.
void fillSyncRequest(RequestMsg& msg, const SyncRequest& request, std::uint8_t fromType, const Binary16& from,
                     const Binary16& to) {
    msg.setReqID(request.m_RequestID);
    msg.setWaitID(request.m_WaitID);
    msg.setSender(fromType, from);
    msg.setRequester(fromType, from);
    msg.setReceiver(EDDIEndpointType_MainUnit, to);
    msg.setResponder(EDDIEndpointType_MainUnit, to);
}

// Records that a sync was just asked of this peer. The start time becomes now, the end time and
// next-request time are zeroed, one more trial is counted, and the peer is not synchronised until
// the sync ends.
void markSyncRequested(MUEntry& peer) {
    peer.m_nTimeSyncEnd = 0;
    peer.m_nTimeSyncStart = KMTime::getCurrentTime();
    ++peer.m_nSyncTrials;
    peer.m_bSynchronised = false;
    peer.m_nNextSyncRequest = 0;
}

// A header is read after the record only when headers are wanted, and never after an end record.
std::int32_t ObjSync::readRecord(SyncPublishObj& record, PublishMsg& msg, bool withHeader) {
    if (!record.read(msg)) return Result::SYNC_RECORD_READ;
    if (withHeader && record.m_SyncState != SYNC_STATE_EOF && !readObjHeader(record.m_ObjHeader, msg))
        return Result::SYNC_HEADER_READ;
    return 0;
}

// Only a message whose sender matches the current peer for the running direction counts as
// progress and renews the idle clock.
bool ObjSync::fromPeer(PublishMsg& msg) {
    KessTools::MutexLock lock(m_Mutex);
    if (!m_Peers.current().sentBy(getDirection(), msg.getSenderType(), msg.getSenderID())) return false;
    m_nLastProgress = KMTime::getCurrentTime();
    return true;
}

// Logs and rejects an end record from anyone but the peer; where names the calling place in the
// log.
bool ObjSync::isFromPeer(PublishMsg& msg, const char* where) {
    if (fromPeer(msg)) return true;
    KVA_LOG(ELogLevel_WARN, KVA_LOC(where),
            "end record ignored, sender " << msg.getSenderID() << " is not the peer of the running synchronisation, "
                                          << "state=" << toString(getState()));
    return false;
}

ObjSync::ObjSync() : KessTools::Thread("ObjSync") {}

// The thread is stopped first; then the peer entries held are released under the mutex.
ObjSync::~ObjSync() {
    KessTools::Thread::stop();
    KessTools::MutexLock lock(m_Mutex);
    m_Peers.releaseAll();
}

void ObjSync::setStore(ObjManager* store, std::uint8_t mergeOption) {
    m_pStore = store;
    m_nMerge = mergeOption;
}

// ------------------------------------------------------------------ life cycle

bool ObjSync::isBusy() const {
    // A phase thread that outlived its stop still reads the direction, the phases left and the state:
    // a new synchronisation set up beside it would lend it those of another peer.
    return m_nState != SYNC_NONE || isRunning();
}

// The shared refusal of the three init forms: it logs and returns SYNC_BUSY, changing nothing.
std::int32_t ObjSync::refuseInit() {
    KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
            "init failed, state=" << toString(getState()) << ", error code=" << Result::SYNC_BUSY);
    return Result::SYNC_BUSY;
}

// The common tail of each init. The peer goes to m_Peers together with whether a thread still
// runs, the phases, direction and requesting flag are set, the phase times are zeroed, and the
// idle clock restarts.
void ObjSync::beginInit(const SyncPeer& peer, ESyncData data, ESyncDirection direction, bool requesting) {
    m_Peers.take(peer, isRunning());
    m_SyncData = data;
    m_Direction = direction;
    m_bRequesting = requesting;
    m_nPhaseStart = 0;
    m_nPhaseEnd = 0;
    m_nLastProgress = KMTime::getCurrentTime();
    m_nState = SYNC_INITIALISED;
}

std::int32_t ObjSync::init(DDI& serviceEndpoint, DDI& muEndpoint, MUEntry& ownEntry, ServiceEntry& service,
                           ESyncData data) {
    KessTools::MutexLock lock(m_Mutex);
    if (isBusy()) return refuseInit();
    SyncPeer peer;
    peer.serviceEndpoint = &serviceEndpoint;
    peer.muEndpoint = &muEndpoint;
    peer.local = &ownEntry;
    peer.service = &service;
    // getService holds what it returns. The hold is kept as serviceOwner only when the lookup
    // returns this very entry; any other entry found is released at once.
    ServiceEntry* held = ownEntry.getService(service.m_ServiceID);
    if (held == &service)
        peer.serviceOwner = &ownEntry;
    else if (held)
        ownEntry.releaseService(held);
    beginInit(peer, data, MU_TO_SERVICE, false);
    return 0;
}

// Service side: only its endpoint, the local MainUnit and the service itself are known, and this
// side always counts as asking.
std::int32_t ObjSync::init(DDI& endpoint, MUEntry& localMU, ServiceEntry& ownService, ESyncData data) {
    KessTools::MutexLock lock(m_Mutex);
    if (isBusy()) return refuseInit();
    SyncPeer peer;
    peer.serviceEndpoint = &endpoint;
    peer.local = &localMU;
    peer.service = &ownService;
    beginInit(peer, data, SERVICE_TO_MU, true);
    return 0;
}

std::int32_t ObjSync::init(DDI& endpoint, MUEntry& ownEntry, MUEntry& remote, ESyncData data, bool requesting) {
    KessTools::MutexLock lock(m_Mutex);
    if (isBusy()) return refuseInit();
    SyncPeer peer;
    peer.serviceEndpoint = &endpoint;
    peer.muEndpoint = &endpoint;
    peer.local = &ownEntry;
    peer.remote = &remote;
    // The same hold pattern: kept as remoteOwner only when the endpoint's lookup returns this very
    // remote entry.
    MUEntry* held = endpoint.getMU(remote.m_MainUnitID);
    if (held == &remote)
        peer.remoteOwner = &endpoint;
    else if (held)
        endpoint.releaseMU(held);
    beginInit(peer, data, MU_TO_MU, requesting);
    KVA_LOG(ELogLevel_DEBUG, KVA_LOC(kLoc),
            "ObjSync::init> state=" << toString(getState()) << ", m_pRemoteMU=" << static_cast<const void*>(&remote)
                                    << ", m_pLocalMU=" << static_cast<const void*>(&ownEntry)
                                    << ", m_SyncData=" << toString(data) << ", bRequesting=" << (requesting ? 1 : 0));
    return 0;
}

std::int32_t ObjSync::start() {
    KessTools::MutexLock lock(m_Mutex);
    // Only an initialised synchronisation starts, and each start runs one phase.
    if (m_nState != SYNC_INITIALISED) return Result::NOT_INITIALISED;
    // The peer answers a phase's end record; the thread that sent it may still be returning. A
    // thread still inside its phase means the peer ran ahead: no second phase beside it.
    if (isRunning() && (!m_bRunDone || KessTools::Thread::stop(STOP_WAIT_MS) != 0))
        return Result::THREAD_RUNNING;
    // The sender gets the current peer before the thread starts; run reads its peer from m_Sender,
    // not from m_Peers.
    m_Sender.prepare(m_Peers.current());
    m_bRunDone = false;
    m_nState = SYNC_STARTED;
    m_nLastProgress = KMTime::getCurrentTime();
    KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
            "starting sync process, data=" << toString(getSyncData()) << ", direction=" << toString(getDirection())
                                           << ", m_nState=" << toString(getState()) << m_Peers.current().text(getDirection()));
    setPriority(-1);
    const int rc = KessTools::Thread::start();
    // A failed thread start puts the state back to INITIALISED and clears the peer's sync times,
    // so a later start can try again.
    if (rc == 0) return 0;
    m_nState = SYNC_INITIALISED;
    clearPeerSyncTimes();
    return rc;
}

void ObjSync::finish() {
    KessTools::MutexLock lock(m_Mutex);
    // A thread that is done with its phase is joined. One still inside its phase is left running,
    // and m_Peers.drop is told so.
    if (isRunning() && m_bRunDone) KessTools::Thread::stop(STOP_WAIT_MS);
    m_nState = SYNC_NONE;
    m_nLastProgress = 0;
    // Marking reads the peer and logs the phase duration, so it must come before the peer is
    // dropped.
    markPeerSynchronised();
    m_Peers.drop(isRunning());
}

void ObjSync::sendEOFAndFinish() {
    {
        KessTools::MutexLock lock(m_Mutex);
        // The final end record goes out only when no phase thread is left, since such a thread is
        // still using the record message.
        if (isRunning() && m_bRunDone) KessTools::Thread::stop(STOP_WAIT_MS);
        if (isRunning()) {
            // Still in a phase: its record message is in use.
            KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "sendSyncEOF failed, Error code: " << Result::THREAD_RUNNING);
        } else {
            m_Sender.setPeer(m_Peers.current());
            sendSyncEOF();
        }
    }
    // The mutex scope closes first because finish takes m_Mutex itself. The synchronisation is
    // finished even when the end record could not be sent.
    finish();
}

// Waits up to STOP_WAIT_MS for the thread. The sync file is closed only if the thread ended, but
// the peer is dropped and the state reset either way; the result tells whether it ended.
bool ObjSync::stop() {
    bool ended = true;
    if (isRunning()) ended = KessTools::Thread::stop(STOP_WAIT_MS) == 0;
    if (ended) {
        m_SyncFile.close();
    } else {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "stopping object synchronisation failed, m_SyncData=" << toString(getSyncData())
                                                                       << ", direction=" << toString(getDirection())
                                                                       << ", m_nState=" << toString(getState()));
    }
    KessTools::MutexLock lock(m_Mutex);
    m_Peers.drop(isRunning());
    m_nState = SYNC_NONE;
    m_nLastProgress = 0;
    return ended;
}

// Ends a synchronisation that has made no progress for at least the link's limit: the MainUnit
// limit for a remote MainUnit peer, the local limit otherwise. Example: limits of 30000 and 5000
// ms, a service peer last heard at 1000, and now 7000 give idle 6000, which is at least 5000, so
// it ends.
bool ObjSync::endIfIdle(std::uint64_t now, std::uint64_t localLinkLimitMs, std::uint64_t mainUnitLinkLimitMs,
                        IdlePeer& ended) {
    KessTools::MutexLock lock(m_Mutex);
    // A phase being sent is progress, however long it takes; its thread ends with its record.
    if (getState() == SYNC_NONE || isRunning()) return false;
    const SyncPeer& peer = m_Peers.current();
    // A clock that went back gives idle 0 instead of a wrapped difference.
    const std::uint64_t idle = now > m_nLastProgress.load() ? now - m_nLastProgress.load() : 0;
    if (idle < (peer.remote ? mainUnitLinkLimitMs : localLinkLimitMs)) return false;
    ended.direction = getDirection();
    ended.idleMs = idle;
    // Where the peer has no connection details, the local MainUnit's ID is reported instead.
    if (!peer.connection(ended.id, ended.address, ended.port) && peer.local) ended.id = peer.local->m_MainUnitID;
    clearPeerSyncTimes();
    // Asked by this side: the link's next check asks again, as after a request that timed out.
    if (peer.remote && isRequesting()) peer.remote->m_nNextSyncRequest = now;
    // Unlike finish, the peer is not marked synchronised. No thread runs here, so drop is given
    // false.
    m_SyncFile.close();
    m_Peers.drop(false);
    m_nState = SYNC_NONE;
    m_nLastProgress = 0;
    return true;
}

// Whose sync times are cleared follows the peer: a remote MainUnit first, else the service when a
// MainUnit sends to it, else the local MainUnit.
void ObjSync::clearPeerSyncTimes() {
    const SyncPeer& peer = m_Peers.current();
    if (peer.remote)
        peer.remote->clearSyncTimes();
    else if (getDirection() == MU_TO_SERVICE && peer.service)
        clearServiceSyncTimes(*peer.service);
    else if (peer.local)
        peer.local->clearSyncTimes();
}

// Marks the entry of the side synchronised, by direction: the remote MainUnit, the local MainUnit
// when a service sends to it, or the service. It then logs the last phase's duration.
void ObjSync::markPeerSynchronised() {
    const std::uint64_t now = KMTime::getCurrentTime();
    const SyncPeer& peer = m_Peers.current();
    switch (getDirection()) {
    case MU_TO_MU:
        if (peer.remote) peer.remote->setSynchronised();
        break;
    case SERVICE_TO_MU:
        if (peer.local) peer.local->setSynchronised();
        break;
    case MU_TO_SERVICE:
        if (peer.service) {
            peer.service->m_nTimeSyncEnd = now;
            peer.service->m_bSynchronized = true;
        }
        break;
    default: break;
    }
    // The subtraction is done in double, so an end before the start gives a negative number, not a
    // wrapped one.
    const double elapsed = static_cast<double>(m_nPhaseEnd.load()) - static_cast<double>(m_nPhaseStart.load());
    KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
            "ellapsed time for sync process:" << elapsed << ", m_data=" << toString(getSyncData())
                                              << ", direction=" << toString(getDirection())
                                              << ", m_nState=" << toString(getState()) << peer.text(getDirection()));
}

// ------------------------------------------------------------------ accessors

bool ObjSync::isPeerMU(const MUEntry* entry) const {
    // Peers are compared by ID, not by pointer, so another entry for the same MainUnit matches
    // too.
    KessTools::MutexLock lock(m_Mutex);
    const SyncPeer& peer = m_Peers.current();
    return entry && peer.remote && peer.remote->m_MainUnitID == entry->m_MainUnitID;
}

bool ObjSync::isPeerService(const ServiceEntry* entry) const {
    KessTools::MutexLock lock(m_Mutex);
    const SyncPeer& peer = m_Peers.current();
    return entry && peer.service && peer.service->m_ServiceID == entry->m_ServiceID;
}

bool ObjSync::getPeerInfo(Binary16& id, std::uint32_t& address, std::uint16_t& port) const {
    KessTools::MutexLock lock(m_Mutex);
    // No peer information while no synchronisation exists.
    if (getState() == SYNC_NONE) return false;
    return m_Peers.current().connection(id, address, port);
}

// ------------------------------------------------------------------ the thread

void ObjSync::run() {
    // The phase start is stamped first, so the logged duration covers the whole send.
    m_nPhaseStart = KMTime::getCurrentTime();
    const SyncPeer& run = m_Sender.peer();
    // With neither a remote MainUnit nor a service there is no one to send to. No bit is cleared
    // and the state is left as it is.
    if (!run.remote && !run.service) {
        m_bRunDone = true;
        return;
    }
    // A stop may have reset the state meanwhile; the phase's end never revives it.
    auto phaseSent = [this](std::uint32_t bit) {
        // Clears the phase bit, but moves the state only from STARTED to INITIALISED, so a state
        // that stop reset meanwhile stays reset. The idle clock is renewed only on that move; the
        // phase end is always stamped.
        m_SyncData &= ~bit;
        std::int32_t started = SYNC_STARTED;
        if (m_nState.compare_exchange_strong(started, SYNC_INITIALISED)) m_nLastProgress = KMTime::getCurrentTime();
        m_nPhaseEnd = KMTime::getCurrentTime();
    };
    // One phase per thread, in fixed order: system objects, then filter objects, then filtered
    // objects. Example: with all three bits set, this run sends system objects, and the next two
    // starts send the other two.
    const std::uint32_t data = m_SyncData;
    if (data & ESyncData_SystemObjects) {
        sendSysObjs();
        // Set before the end record goes out, so that start, finish or sendEOFAndFinish may join
        // this thread once the peer answers, while the thread is still returning.
        m_bRunDone = true;
        phaseSent(ESyncData_SystemObjects);
        sendSysObjsEOF();
    } else if (data & ESyncData_FilterObjects) {
        sendFilterObjs();
        m_bRunDone = true;
        phaseSent(ESyncData_FilterObjects);
        sendFilterObjsEOF();
    } else if (data & ESyncData_FilteredObjects) {
        sendFilteredObjs();
        // Only when a MainUnit synchronises a service is distributeFilterObjs called after the
        // filtered objects. A failure is only logged, and the phase still ends.
        if (getDirection() == MU_TO_SERVICE) {
            const std::int32_t rc = distributeFilterObjs();
            if (rc != 0)
                KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                        "distributing Filter Objects of Service " << (run.service ? run.service->m_ServiceID : Binary16())
                                                                  << " failed, error code " << rc);
        }
        m_bRunDone = true;
        phaseSent(ESyncData_FilteredObjects);
        // The last phase ends with the general end record, not a phase-specific one.
        sendSyncEOF();
    } else {
        m_bRunDone = true;
    }
}

// The record is written under the store lock and sent after the lock is released, so the store is
// not held during the send. Without a store, the call fails as with an invalid handle.
std::int32_t ObjSync::sendObj(SyncPublishObj& record, ObjHandle* handle, PublishMsg& msg) {
    if (!m_pStore) return Result::INVALID_HANDLE;
    {
        Lock lock(m_pStore->getLock());
        const std::int32_t rc = writeRecord(record, handle, msg);
        if (rc < 0) return rc;
    }
    return m_Sender.sendRecord(record, msg);
}

std::int32_t ObjSync::writeRecord(SyncPublishObj& record, ObjHandle* handle, PublishMsg& msg) {
    // A null handle, or one without an object, is logged and refused before the store is touched.
    if (!handle || !handle->getObj()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                "sendObj failed, invalid Object handle pHObj=" << static_cast<const void*>(handle)
                                                               << ", m_direction=" << toString(getDirection())
                                                               << ", msg: " << msg << ", SyncPublishObj: " << record);
        return Result::INVALID_HANDLE;
    }
    ObjHandle* h = handle;
    return ObjMsgReaderWriter::writeSyncObjPublish(record, m_pStore, h, msg, nullptr);
}

// Each end record carries the classifier of the objects its phase sent, together with the sending
// function's name.
void ObjSync::sendSysObjsEOF() { m_Sender.sendEOF(EObjClassifier_System, "sendSysObjsEOF"); }
void ObjSync::sendFilterObjsEOF() { m_Sender.sendEOF(EObjClassifier_Filter, "sendFilterObjsEOF"); }
void ObjSync::sendSyncEOF() { m_Sender.sendEOF(EObjClassifier_Standard, "sendSyncEOF"); }

// ------------------------------------------------------------------ the sync file

std::int32_t ObjSync::readSyncFile(const std::string& directory, const Binary16& creatorId) {
    // The sync file is .osync in the given directory. A missing file is created for creatorId, and
    // one that fails to open is created anew. One whose header names another creator is closed,
    // deleted and created again, with its header read back. For a matching file, the header read
    // result is returned as is.
    const std::string path = (std::filesystem::path(directory) / ".osync").string();
    std::int32_t rc = 0;
    if (!std::filesystem::exists(path)) {
        rc = m_SyncFile.create(path, creatorId);
        if (rc != 0)
            KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "creating sync file '" << path << "' failed, error code " << rc);
        return rc;
    }
    rc = m_SyncFile.open(path);
    if (rc != 0) {
        KVA_LOG(ELogLevel_WARN, KVA_LOC(kLoc),
                "open existing sync file '" << path << "' failed, creating new file, error code " << rc);
        // Created over the file that failed to open, without deleting it first.
        return m_SyncFile.create(path, creatorId);
    }
    rc = m_SyncFile.readHeader();
    KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc), "ObjSync::readSyncFile File: " << path << " read , error code " << rc);
    const Binary16 fileCreator = m_SyncFile.getHeader().getCreatorID();
    if (fileCreator == creatorId) return rc;
    KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
            "existing sync file '" << path << "' has different creator ID (file: " << fileCreator
                                   << ", wanted:" << creatorId << "), creating new file, error code " << rc);
    rc = m_SyncFile.close();
    if (rc != 0) return rc;
    std::error_code ec;
    // The result is SYNC_FILE_DELETE both when removing fails and when remove reports that nothing
    // was removed.
    if (!std::filesystem::remove(path, ec)) return Result::SYNC_FILE_DELETE;
    rc = m_SyncFile.create(path, creatorId);
    if (rc != 0) return rc;
    return m_SyncFile.readHeader();
}

}  // namespace KessVaro
