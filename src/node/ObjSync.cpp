#include "node/ObjSync.h"

#include <filesystem>
#include <sstream>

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

void clearServiceSyncTimes(ServiceEntry& entry) {
    entry.m_nTimeSyncStart = 0;
    entry.m_nTimeSyncEnd = 0;
}

void fillSyncRequest(RequestMsg& msg, const SyncRequest& request, std::uint8_t fromType, const Binary16& from,
                     const Binary16& to) {
    msg.setReqID(request.m_RequestID);
    msg.setWaitID(request.m_WaitID);
    msg.setSender(fromType, from);
    msg.setRequester(fromType, from);
    msg.setReceiver(EDDIEndpointType_MainUnit, to);
    msg.setResponder(EDDIEndpointType_MainUnit, to);
}

void markSyncRequested(MUEntry& peer) {
    peer.m_nTimeSyncEnd = 0;
    peer.m_nTimeSyncStart = KMTime::getCurrentTime();
    ++peer.m_nSyncTrials;
    peer.m_bSynchronised = false;
    peer.m_nNextSyncRequest = 0;
}

std::int32_t ObjSync::readRecord(SyncPublishObj& record, PublishMsg& msg, bool withHeader) {
    if (!record.read(msg)) return Result::SYNC_RECORD_READ;
    if (withHeader && record.m_SyncState != SYNC_STATE_EOF && !readObjHeader(record.m_ObjHeader, msg))
        return Result::SYNC_HEADER_READ;
    return 0;
}

bool ObjSync::isFromPeer(PublishMsg& msg, const char* where) {
    if (isPeer(msg.getSenderType(), msg.getSenderID())) return true;
    KVA_LOG(ELogLevel_WARN, KVA_LOC(where),
            "end record ignored, sender " << msg.getSenderID() << " is not the peer of the running synchronisation, "
                                          << "state=" << toString(getState()));
    return false;
}

ObjSync::ObjSync() : KessTools::Thread("ObjSync") {}

ObjSync::~ObjSync() {
    KessTools::Thread::stop();
    KessTools::MutexLock lock(m_Mutex);
    release(m_Peer);
    for (Peer& p : m_Lingering) release(p);
    m_Lingering.clear();
}

void ObjSync::setStore(ObjManager* store, std::uint8_t mergeOption) {
    m_pStore = store;
    m_nMerge = mergeOption;
}

// ------------------------------------------------------------------ life cycle

std::int32_t ObjSync::refuseInit() {
    KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
            "init failed, state=" << toString(getState()) << ", error code=" << Result::SYNC_BUSY);
    return Result::SYNC_BUSY;
}

void ObjSync::beginInit(const Peer& peer, ESyncData data, ESyncDirection direction, bool requesting) {
    releaseLingering();
    m_Peer = peer;
    m_SyncData = data;
    m_Direction = direction;
    m_bRequesting = requesting;
    m_nPhaseStart = 0;
    m_nPhaseEnd = 0;
    m_nState = SYNC_INITIALISED;
}

std::int32_t ObjSync::init(DDI& serviceEndpoint, DDI& muEndpoint, MUEntry& ownEntry, ServiceEntry& service,
                           ESyncData data) {
    KessTools::MutexLock lock(m_Mutex);
    if (m_nState != SYNC_NONE) return refuseInit();
    Peer peer;
    peer.serviceEndpoint = &serviceEndpoint;
    peer.muEndpoint = &muEndpoint;
    peer.local = &ownEntry;
    peer.service = &service;
    ServiceEntry* held = ownEntry.getService(service.m_ServiceID);
    if (held == &service)
        peer.serviceOwner = &ownEntry;
    else if (held)
        ownEntry.releaseService(held);
    beginInit(peer, data, MU_TO_SERVICE, false);
    return 0;
}

std::int32_t ObjSync::init(DDI& endpoint, MUEntry& localMU, ServiceEntry& ownService, ESyncData data) {
    KessTools::MutexLock lock(m_Mutex);
    if (m_nState != SYNC_NONE) return refuseInit();
    Peer peer;
    peer.serviceEndpoint = &endpoint;
    peer.local = &localMU;
    peer.service = &ownService;
    beginInit(peer, data, SERVICE_TO_MU, true);
    return 0;
}

std::int32_t ObjSync::init(DDI& endpoint, MUEntry& ownEntry, MUEntry& remote, ESyncData data, bool requesting) {
    KessTools::MutexLock lock(m_Mutex);
    if (m_nState != SYNC_NONE) return refuseInit();
    Peer peer;
    peer.serviceEndpoint = &endpoint;
    peer.muEndpoint = &endpoint;
    peer.local = &ownEntry;
    peer.remote = &remote;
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

std::string ObjSync::peerText(const Peer& peer) const {
    std::ostringstream os;
    switch (getDirection()) {
    case MU_TO_MU:
        if (peer.remote) os << ", RemoteMuId=" << peer.remote->m_MainUnitID;
        break;
    case MU_TO_SERVICE:
        if (peer.service) os << ", LocalServiceId=" << peer.service->m_ServiceID;
        break;
    case SERVICE_TO_MU:
        if (peer.local) os << ", LocalMuId=" << peer.local->m_MainUnitID;
        break;
    default: break;
    }
    return os.str();
}

std::int32_t ObjSync::start() {
    KessTools::MutexLock lock(m_Mutex);
    if (m_nState != SYNC_INITIALISED) return Result::NOT_INITIALISED;
    // The peer answers a phase's end record; the thread that sent it may still be returning. A
    // thread still inside its phase means the peer ran ahead: no second phase beside it.
    if (isRunning() && (!m_bRunDone || KessTools::Thread::stop(STOP_WAIT_MS) != 0))
        return Result::THREAD_RUNNING;
    m_Run = m_Peer;
    prepareMessages();
    m_bRunDone = false;
    m_nState = SYNC_STARTED;
    KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
            "starting sync process, data=" << toString(getSyncData()) << ", direction=" << toString(getDirection())
                                           << ", m_nState=" << toString(getState()) << peerText(m_Peer));
    setPriority(-1);
    const int rc = KessTools::Thread::start();
    if (rc == 0) return 0;
    m_nState = SYNC_INITIALISED;
    if (m_Peer.remote)
        m_Peer.remote->clearSyncTimes();
    else if (getDirection() == MU_TO_SERVICE && m_Peer.service)
        clearServiceSyncTimes(*m_Peer.service);
    else if (m_Peer.local)
        m_Peer.local->clearSyncTimes();
    return rc;
}

void ObjSync::prepareMessages() {
    const ESyncDirection direction = getDirection();
    DDI* endpoint = direction == MU_TO_MU ? m_Run.muEndpoint : m_Run.serviceEndpoint;
    const Binary16 system = endpoint ? endpoint->getSystemID() : Binary16::EMPTY;
    m_Record = PublishMsg();
    m_ServiceMsg = ServiceMsg();
    m_MainUnitMsg = MainUnitMsg();
    m_MainUnitMsg.setConnState(EMUConnState_Connected);
    m_ServiceMsg.setConnState(EServiceConnState_Connected);
    const Binary16 localId = m_Run.local ? m_Run.local->m_MainUnitID.load() : Binary16::EMPTY;
    const Binary16 serviceId = m_Run.service ? m_Run.service->m_ServiceID : Binary16::EMPTY;
    std::uint8_t senderType = EDDIEndpointType_MainUnit, receiverType = EDDIEndpointType_MainUnit;
    Binary16 sender = localId, receiver;
    if (direction == MU_TO_MU) {
        receiver = m_Run.remote ? m_Run.remote->m_MainUnitID.load() : Binary16::EMPTY;
    } else if (direction == MU_TO_SERVICE) {
        receiverType = EDDIEndpointType_Service;
        receiver = serviceId;
    } else {
        senderType = EDDIEndpointType_Service;
        sender = serviceId;
        receiver = localId;
    }
    for (DDIMsg* msg : {static_cast<DDIMsg*>(&m_Record), static_cast<DDIMsg*>(&m_ServiceMsg),
                        static_cast<DDIMsg*>(&m_MainUnitMsg)}) {
        msg->setSystemID(system);
        msg->setSender(senderType, sender);
        msg->setReceiver(receiverType, receiver);
    }
    m_Record.setPublisher(senderType, sender);
}

void ObjSync::finish() {
    KessTools::MutexLock lock(m_Mutex);
    if (isRunning() && m_bRunDone) KessTools::Thread::stop(STOP_WAIT_MS);
    m_nState = SYNC_NONE;
    markPeerSynchronised();
    dropPeer();
}

void ObjSync::sendEOFAndFinish() {
    {
        KessTools::MutexLock lock(m_Mutex);
        if (isRunning() && m_bRunDone) KessTools::Thread::stop(STOP_WAIT_MS);
        if (isRunning()) {
            // Still in a phase: its record message is in use.
            KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "sendSyncEOF failed, Error code: " << Result::THREAD_RUNNING);
        } else {
            m_Run = m_Peer;
            sendSyncEOF();
        }
    }
    finish();
}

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
    dropPeer();
    m_nState = SYNC_NONE;
    return ended;
}

void ObjSync::release(Peer& peer) {
    if (peer.remote && peer.remoteOwner) peer.remoteOwner->releaseMU(peer.remote);
    if (peer.service && peer.serviceOwner) peer.serviceOwner->releaseService(peer.service);
    peer = Peer();
}

void ObjSync::dropPeer() {
    if (isRunning())
        m_Lingering.push_back(m_Peer);
    else
        release(m_Peer);
    m_Peer = Peer();
    releaseLingering();
}

void ObjSync::releaseLingering() {
    if (isRunning()) return;
    for (Peer& p : m_Lingering) release(p);
    m_Lingering.clear();
}

void ObjSync::markPeerSynchronised() {
    const std::uint64_t now = KMTime::getCurrentTime();
    switch (getDirection()) {
    case MU_TO_MU:
        if (m_Peer.remote) m_Peer.remote->setSynchronised();
        break;
    case SERVICE_TO_MU:
        if (m_Peer.local) m_Peer.local->setSynchronised();
        break;
    case MU_TO_SERVICE:
        if (m_Peer.service) {
            m_Peer.service->m_nTimeSyncEnd = now;
            m_Peer.service->m_bSynchronized = true;
        }
        break;
    default: break;
    }
    const double elapsed = static_cast<double>(m_nPhaseEnd.load()) - static_cast<double>(m_nPhaseStart.load());
    KVA_LOG(ELogLevel_INFO, KVA_LOC(kLoc),
            "ellapsed time for sync process:" << elapsed << ", m_data=" << toString(getSyncData())
                                              << ", direction=" << toString(getDirection())
                                              << ", m_nState=" << toString(getState()) << peerText(m_Peer));
}

// ------------------------------------------------------------------ accessors

bool ObjSync::isPeerMU(const MUEntry* entry) const {
    KessTools::MutexLock lock(m_Mutex);
    return entry && m_Peer.remote && m_Peer.remote->m_MainUnitID == entry->m_MainUnitID;
}

bool ObjSync::isPeerService(const ServiceEntry* entry) const {
    KessTools::MutexLock lock(m_Mutex);
    return entry && m_Peer.service && m_Peer.service->m_ServiceID == entry->m_ServiceID;
}

bool ObjSync::isPeer(std::uint8_t senderType, const Binary16& senderId) const {
    KessTools::MutexLock lock(m_Mutex);
    switch (getDirection()) {
    case MU_TO_MU: return senderType == EDDIEndpointType_MainUnit && m_Peer.remote && m_Peer.remote->m_MainUnitID == senderId;
    case MU_TO_SERVICE:
        return senderType == EDDIEndpointType_Service && m_Peer.service && m_Peer.service->m_ServiceID == senderId;
    case SERVICE_TO_MU:
        return senderType == EDDIEndpointType_MainUnit && m_Peer.local && m_Peer.local->m_MainUnitID == senderId;
    default: return false;
    }
}

bool ObjSync::getPeerInfo(Binary16& id, std::uint32_t& address, std::uint16_t& port) const {
    KessTools::MutexLock lock(m_Mutex);
    if (getState() == SYNC_NONE) return false;
    if (m_Peer.remote) {
        id = m_Peer.remote->m_MainUnitID;
        address = m_Peer.remote->m_Socket.getPeerAddress();
        port = m_Peer.remote->m_Socket.getPeerPort();
        return true;
    }
    if (m_Peer.service) {
        id = m_Peer.service->m_ServiceID;
        address = m_Peer.service->m_Socket.getPeerAddress();
        port = m_Peer.service->m_Socket.getPeerPort();
        return true;
    }
    return false;
}

// ------------------------------------------------------------------ the thread

void ObjSync::run() {
    m_nPhaseStart = KMTime::getCurrentTime();
    if (!m_Run.remote && !m_Run.service) {
        m_bRunDone = true;
        return;
    }
    // A stop may have reset the state meanwhile; the phase's end never revives it.
    auto phaseSent = [this](std::uint32_t bit) {
        m_SyncData &= ~bit;
        std::int32_t started = SYNC_STARTED;
        m_nState.compare_exchange_strong(started, SYNC_INITIALISED);
        m_nPhaseEnd = KMTime::getCurrentTime();
    };
    const std::uint32_t data = m_SyncData;
    if (data & ESyncData_SystemObjects) {
        sendSysObjs();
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
        if (getDirection() == MU_TO_SERVICE) {
            const std::int32_t rc = distributeFilterObjs();
            if (rc != 0)
                KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc),
                        "distributing Filter Objects of Service " << (m_Run.service ? m_Run.service->m_ServiceID : Binary16())
                                                                  << " failed, error code " << rc);
        }
        m_bRunDone = true;
        phaseSent(ESyncData_FilteredObjects);
        sendSyncEOF();
    } else {
        m_bRunDone = true;
    }
}

std::int32_t ObjSync::sendOn(DDIMsg& msg) {
    if (getDirection() == MU_TO_MU) {
        if (!m_Run.remote || !m_Run.muEndpoint) return 0;
        return m_Run.muEndpoint->send(&msg, m_Run.remote->m_Socket);
    }
    if (!m_Run.service || !m_Run.serviceEndpoint) return 0;
    return m_Run.serviceEndpoint->send(&msg, m_Run.service->m_Socket);
}

MUSyncCounters* ObjSync::counters() {
    switch (getDirection()) {
    case MU_TO_MU: return m_Run.remote ? &m_Run.remote->m_SyncInfo : nullptr;
    case MU_TO_SERVICE: return m_Run.service ? &m_Run.service->m_SyncInfo : nullptr;
    default: return nullptr;
    }
}

void ObjSync::count(int kind, std::uint32_t bytes) {
    MUSyncCounters* c = counters();
    if (!c) return;
    if (kind == kSystem) {
        ++c->m_nSystemObjsSent;
        c->m_nSystemObjsBytes += bytes;
    } else if (kind == kFilter) {
        ++c->m_nFilterObjsSent;
        c->m_nFilterObjsBytes += bytes;
    } else {
        ++c->m_nObjsSent;
        c->m_nObjsBytes += bytes;
    }
}

std::int32_t ObjSync::sendObj(SyncPublishObj& record, ObjHandle* handle, PublishMsg& msg) {
    if (!m_pStore) return Result::INVALID_HANDLE;
    {
        Lock lock(m_pStore->getLock());
        const std::int32_t rc = writeRecord(record, handle, msg);
        if (rc < 0) return rc;
    }
    return sendRecord(record, msg);
}

std::int32_t ObjSync::writeRecord(SyncPublishObj& record, ObjHandle* handle, PublishMsg& msg) {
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

std::int32_t ObjSync::sendRecord(SyncPublishObj& record, PublishMsg& msg) {
    const std::int32_t rc = sendOn(msg);
    if (rc < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), "SEND object failed, msg: " << msg << ", SyncPublishObj: " << record);
    else
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC(kLoc), "SEND object: " << msg << ", SyncPublishObj: " << record);
    return rc;
}

void ObjSync::sendEOF(EObjClassifier classifier, const char* what) {
    SyncPublishObj record(EObjAccessSpecifier_None, classifier, SYNC_STATE_EOF);
    m_Record.clearConsumers();
    if (!record.write(m_Record)) return;
    const std::int32_t rc = sendOn(m_Record);
    if (rc < 0) KVA_LOG(ELogLevel_ERROR, KVA_LOC(kLoc), what << " failed, Error code: " << rc);
}

void ObjSync::sendSysObjsEOF() { sendEOF(EObjClassifier_System, "sendSysObjsEOF"); }
void ObjSync::sendFilterObjsEOF() { sendEOF(EObjClassifier_Filter, "sendFilterObjsEOF"); }
void ObjSync::sendSyncEOF() { sendEOF(EObjClassifier_Standard, "sendSyncEOF"); }

// ------------------------------------------------------------------ the sync file

std::int32_t ObjSync::readSyncFile(const std::string& directory, const Binary16& creatorId) {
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
    if (!std::filesystem::remove(path, ec)) return Result::SYNC_FILE_DELETE;
    rc = m_SyncFile.create(path, creatorId);
    if (rc != 0) return rc;
    return m_SyncFile.readHeader();
}

}  // namespace KessVaro
