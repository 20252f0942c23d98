/*
 * Keeps one HistProvider per history request in m_Own, keyed by request ID and guarded by the
 * object store's lock. On the asking side, prepareLocal reads local files at once. sendHistRequest
 * registers a provider and sends the query to the MainUnit, and processHistResponse prepares the
 * pushed files or queues them while the preparer is busy. The preparer's idle callback,
 * startQueued, drains that queue. On the source side, processHistRequest lists files and raises
 * the recorder's transfer count, serveHistRequest orders the push and records it in m_Pending, and
 * endPendingRequest answers the asker and lowers the count.
 */
#include "history/History.h"

#include <sstream>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/FileTransferPayloads.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/HistPayloads.h"
#include "history/ObjHistMng.h"
#include "history/HistProvider.h"
#include "mainunit/HistoryTransfer.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using Lock = KessTools::CriticalSection::Lock;

History::History(ObjManager* store, ObjHistMng* recorder, EvtHandler* events, SelectConf* conf)
    : m_pObjMng(store), m_pHist(recorder), m_pEvents(events) {
    m_Preparer.setup(store, conf);
    // The idle callback makes queued State 3 answers start as soon as the running preparation
    // ends, without any caller polling.
    m_Preparer.setOnIdle([this] { startQueued(); });
}

History::~History() { deinit(); }

// The queue is emptied before the preparer stops, so a late idle callback finds nothing to start.
// The callback is removed before the providers in m_Own are dropped.
void History::deinit() {
    if (m_pObjMng != nullptr) {
        Lock lock(m_pObjMng->getLock());
        m_Queued.clear();
    }
    m_Preparer.stop();
    m_Preparer.setOnIdle(nullptr);
    // Without a store there is no lock, so pending deliveries and providers are left as they are.
    if (m_pObjMng == nullptr) return;
    dropPendingRequests();
    Lock lock(m_pObjMng->getLock());
    m_Own.clear();
}

// Each m_Pending entry holds one raise of the recorder's transfer count from processHistRequest,
// so the count is lowered once per entry before the map is cleared.
void History::dropPendingRequests() {
    Lock lock(m_pObjMng->getLock());
    // Deliveries that will not be answered no longer hold the folders.
    if (m_pHist != nullptr)
        for (std::size_t i = 0; i < m_Pending.size(); ++i) m_pHist->releaseTransfer();
    m_Pending.clear();
}

std::shared_ptr<HistProvider> History::find(std::uint32_t requestId) {
    const auto found = m_Own.find(requestId);
    return found == m_Own.end() ? nullptr : found->second;
}

std::int32_t History::addRequest(ObjHandle* filter, std::uint32_t& requestId, std::shared_ptr<HistProvider>& provider) {
    Lock lock(m_pObjMng->getLock());
    // IDs wrap from 0xFFFFFFFF to 1 and skip 0, which prepareLocal reports as no request. For
    // example, after 4294967295 the next ID is 1. If that ID is still in use, the call fails, but
    // the counter has already moved on, so the next call tries 2.
    m_nCounter = m_nCounter == 0xFFFFFFFF ? 1 : m_nCounter + 1;
    requestId = m_nCounter;
    if (m_Own.count(requestId) != 0) return Result::HISTORY_REQUEST_PRESENT;
    provider = std::make_shared<HistProvider>(m_pObjMng, filter);
    m_Own.emplace(requestId, provider);
    return 0;
}

// The ID comes from the outgoing message rather than the counter. The provider gets the event sink
// with the request and wait IDs, so its results reach the events handler under those IDs.
std::int32_t History::addSentRequest(ObjHandle* filter, std::uint32_t requestId, std::uint32_t waitId) {
    Lock lock(m_pObjMng->getLock());
    if (m_Own.count(requestId) != 0) return Result::HISTORY_REQUEST_PRESENT;
    auto created = std::make_shared<HistProvider>(m_pObjMng, filter);
    created->setEventSink(m_pEvents, requestId, waitId);
    m_Own.emplace(requestId, std::move(created));
    return 0;
}

bool History::isHistoryLocal(ObjHandle* filter) {
    // Any of the three filter attributes missing means false. The lock covers only the reads, not
    // the recorder's check.
    if (m_pHist == nullptr || filter == nullptr) return false;
    KessTypes::Binary16 source;
    unsigned long long t0 = 0, t1 = 0;
    {
        Lock lock(m_pObjMng->getLock());
        if (m_pObjMng->getAttrib<DT::ID>(filter, HistFilterAttrib::SOURCE_NODE, &source, 0) != 0 ||
            m_pObjMng->getAttrib<DT::Tick>(filter, HistFilterAttrib::T0, &t0, 0) != 0 ||
            m_pObjMng->getAttrib<DT::Tick>(filter, HistFilterAttrib::T1, &t1, 0) != 0)
            return false;
    }
    return m_pHist->isHistoryAvailable(source, t0, t1);
}

std::int32_t History::prepareLocal(ObjHandle* filter, bool ownHistory, std::uint32_t& requestId,
                                   std::uint64_t& count) {
    // The outputs are zeroed first, so a failed call leaves requestId 0 and count 0.
    requestId = 0;
    count = 0;
    if (m_pHist == nullptr) return Result::INVALID_ARGUMENT;
    std::shared_ptr<HistProvider> provider;
    std::uint32_t id = 0;
    std::int32_t result = addRequest(filter, id, provider);
    if (result != 0) return result;
    std::string dir = m_pHist->getHistRoot();
    // Own history is read from the recorder's root. Another node's history is read from the folder
    // its received files go to, found by the filter's source node.
    if (!ownHistory) {
        KessTypes::Binary16 source;
        Lock lock(m_pObjMng->getLock());
        m_pObjMng->getAttrib<DT::ID>(filter, HistFilterAttrib::SOURCE_NODE, &source, 0);
        dir = m_pHist->getRecvHistDir(source);
    }
    // The transfer count is held only while this preparation runs, so the folders being read are
    // not removed under it.
    m_pHist->acquireTransfer();
    result = m_Preparer.prepare(dir, provider, m_pHist, true, !ownHistory);
    m_pHist->releaseTransfer();
    // On failure the request is taken away again, so no ID is handed out for it.
    if (result != 0) {
        removeRequest(id);
        return result;
    }
    requestId = id;
    HistObjList list;
    provider->getList(list);
    // The count is the size of a copy of the provider's prepared list.
    count = list.size();
    return 0;
}

std::int32_t History::sendHistRequest(RequestMsg& msg, ObjHandle* filter, ServiceEntry& ownEntry, MUEntry& localMU,
                                      DDI& transport) {
    const std::uint32_t requestId = msg.getReqID();
    const std::uint32_t waitId = msg.getWaitID();
    // Every history query goes through the local MainUnit, so nothing is sent without its
    // connection.
    if (!localMU.m_bConnected) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("History"),
                "Sending history request failed, receiver is not available. Error code: " << Result::HISTORY_NO_RECEIVER);
        return Result::HISTORY_NO_RECEIVER;
    }
    bool sourceIsMU = false;
    KessTypes::Binary16 source;
    HistRequest request;
    {
        Lock lock(m_pObjMng->getLock());
        std::int32_t result =
            m_pObjMng->getAttrib<DT::Bool>(filter, HistFilterAttrib::SOURCE_IS_MAINUNIT, &sourceIsMU, 0);
        if (result == 0) result = m_pObjMng->getAttrib<DT::ID>(filter, HistFilterAttrib::SOURCE_NODE, &source, 0);
        unsigned long long t0 = 0, t1 = 0;
        if (result == 0) result = m_pObjMng->getAttrib<DT::Tick>(filter, HistFilterAttrib::T0, &t0, 0);
        if (result == 0) result = m_pObjMng->getAttrib<DT::Tick>(filter, HistFilterAttrib::T1, &t1, 0);
        if (result != 0) return result;
        request.m_T0 = t0;
        request.m_T1 = t1;
    }
    // A service source must be reachable through the local MainUnit or the transport. A MainUnit
    // source passes if it is empty, is the local MainUnit, or is connected.
    if (!sourceIsMU) {
        if (!localMU.isServiceConnected(source) && !transport.isRemoteServiceConnected(source))
            return Result::HISTORY_SERVICE_SOURCE;
    } else if (!source.isEmpty() && source != localMU.m_MainUnitID && !transport.isMUConnected(source)) {
        return Result::HISTORY_MU_SOURCE;
    }
    // An empty source means the local MainUnit answers. For example, with SOURCE_IS_MAINUNIT true
    // and an empty source, the responder and the folder named in m_TargetPath are both the local
    // MainUnit's.
    const KessTypes::Binary16 responder = source.isEmpty() ? localMU.m_MainUnitID.load() : source;
    request.m_TargetPath = KessTypes::Convert::toWString(m_pHist ? m_pHist->getRecvHistDir(responder) : std::string());
    request.m_TargetNode = localMU.m_MainUnitID;
    msg.setSender(EDDIEndpointType_Service, ownEntry.m_ServiceID);
    msg.setRequester(EDDIEndpointType_Service, ownEntry.m_ServiceID);
    msg.setReceiver(EDDIEndpointType_MainUnit, localMU.m_MainUnitID);
    msg.setResponder(sourceIsMU ? EDDIEndpointType_MainUnit : EDDIEndpointType_Service, responder);
    if (!request.write(msg)) return Result::HISTORY_REQUEST_WRITE;
    // The provider is registered before the send, so an answer that comes back at once finds it.
    // If the send fails, it is removed again.
    std::int32_t result = addSentRequest(filter, requestId, waitId);
    if (result != 0) return result;
    if (transport.send(&msg, localMU.m_Socket) != 0) {
        removeRequest(requestId);
        std::ostringstream text;
        printHistRequest(text, request);
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("History"),
                "Sending history request failed, send message returns an error." << text.str()
                                                                                 << ", Error code: " << Result::HISTORY_SEND);
        return Result::HISTORY_SEND;
    }
    return 0;
}

// An unreadable response is an error. An unknown request ID or State Nothing is ignored with 0.
// NoFiles fails the provider with the sender's error code. Only FilesPushed goes on to
// preparation, and any other state is an error.
std::int32_t History::processHistResponse(ResponseMsg& msg) {
    HistResponse response;
    if (!response.read(msg)) return Result::HISTORY_RESPONSE_READ;
    std::shared_ptr<HistProvider> provider;
    {
        Lock lock(m_pObjMng->getLock());
        provider = find(msg.getReqID());
    }
    if (provider == nullptr || response.m_State == EHistResponseState_Nothing) return 0;
    if (response.m_State == EHistResponseState_NoFiles) {
        provider->fail(response.m_ErrorCode);
        return 0;
    }
    if (response.m_State != EHistResponseState_FilesPushed) return Result::HISTORY_STATE;
    if (m_pHist == nullptr) return Result::INVALID_ARGUMENT;
    // The pushed files are read from the receive folder of the node that answered.
    const std::string dir = m_pHist->getRecvHistDir(msg.getResponderID());
    const std::int32_t result = m_Preparer.prepare(dir, provider, m_pHist, false, true);
    if (result == Result::HISTORY_BUSY) {
        // Another request is being read; this one follows when it is done.
        {
            Lock lock(m_pObjMng->getLock());
            m_Queued.emplace_back(msg.getReqID(), msg.getResponderID());
        }
        // The reading may have ended before the request was queued.
        if (!m_Preparer.isRunning()) startQueued();
        return 0;
    }
    return result;
}

// Works through the queue first in, first out. Entries whose request was removed meanwhile are
// skipped. The directory is computed under the lock, but preparation runs outside it.
void History::startQueued() {
    while (true) {
        std::shared_ptr<HistProvider> provider;
        std::string dir;
        std::pair<std::uint32_t, KessTypes::Binary16> next;
        {
            Lock lock(m_pObjMng->getLock());
            if (m_Queued.empty()) return;
            next = m_Queued.front();
            m_Queued.erase(m_Queued.begin());
            provider = find(next.first);
            dir = m_pHist->getRecvHistDir(next.second);
        }
        if (provider == nullptr) continue;
        // Results other than busy, success or error, are not reported here; the loop takes the
        // next entry.
        if (m_Preparer.prepare(dir, provider, m_pHist, true, true) == Result::HISTORY_BUSY) {
            // Another thread took the preparer: it starts this one when it is done.
            Lock lock(m_pObjMng->getLock());
            // Putting the entry back at the front keeps the order in which answers arrived.
            m_Queued.insert(m_Queued.begin(), next);
            return;
        }
    }
}

// An unknown request counts as done and returns 0, so failing a request that was already removed
// does no harm.
std::int32_t History::failRequest(std::uint32_t requestId, std::int32_t code) {
    std::shared_ptr<HistProvider> provider;
    {
        Lock lock(m_pObjMng->getLock());
        provider = find(requestId);
    }
    if (provider == nullptr) return 0;
    provider->fail(code);
    return 0;
}

std::int32_t History::removeRequest(std::uint32_t requestId) {
    Lock lock(m_pObjMng->getLock());
    const auto found = m_Own.find(requestId);
    if (found == m_Own.end()) return Result::HISTORY_UNKNOWN_REMOVE;
    // A provider the preparer is working on cannot go. The caller gets HISTORY_PREPARING and has
    // to try again later.
    if (m_Preparer.isRunningFor(found->second.get())) return Result::HISTORY_PREPARING;
    for (auto it = m_Queued.begin(); it != m_Queued.end();)
        it = it->first == requestId ? m_Queued.erase(it) : it + 1;
    m_Own.erase(found);
    return 0;
}

// Copies the prepared list into a new object that the caller owns and must return through
// releaseHistObjList.
std::int32_t History::getHistObjList(std::uint32_t requestId, HistObjList*& list) {
    Lock lock(m_pObjMng->getLock());
    const std::shared_ptr<HistProvider> provider = find(requestId);
    if (provider == nullptr) return Result::HISTORY_UNKNOWN_REQUEST;
    if (!provider->isPrepared()) return Result::HISTORY_NOT_PREPARED;
    list = new HistObjList;
    provider->getList(*list);
    return 0;
}

void History::releaseHistObjList(HistObjList*& list) {
    delete list;
    list = nullptr;
}

bool History::findPendingRequest(std::uint32_t requestId) {
    Lock lock(m_pObjMng->getLock());
    return m_Pending.count(requestId) != 0;
}

std::int32_t History::serveHistRequest(RequestMsg& request, ServiceEntry& ownEntry, MUEntry& localMU, DDI& transport,
                                       const std::function<std::uint32_t()>& nextRequestId) {
    HistRequest payload;
    std::vector<std::string> names;
    // When this succeeds, the recorder's transfer count has been raised once. Each exit below
    // either lowers it or leaves it held by the m_Pending entry.
    std::int32_t rc = processHistRequest(request, payload, names);
    if (rc != 0) return rc;
    // The agent pushes only its own node's files: the service's files are on its MainUnit's computer.
    const HistoryTransfers transfers = makeHistoryTransfers(request, payload, localMU.m_MainUnitID, names,
                                                            m_pHist->getDataPath(), m_pHist->getHistRoot());
    // The MainUnit answers a service's order to push with the end of one push: a range that needs
    // more files than one push carries is refused rather than answered with a part of them.
    if (transfers.files.size() > 1) {
        // The count raised by processHistRequest is lowered here, because no delivery will hold
        // it.
        m_pHist->releaseTransfer();
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "HistRequest(" << payload.m_T0 << " - " << payload.m_T1 << ") failed, its " << names.size()
                               << " history files do not fit into one transfer. Error code: "
                               << Result::HISTORY_TOO_MANY_FILES);
        return Result::HISTORY_TOO_MANY_FILES;
    }
    // Each transfer message gets a fresh ID from nextRequestId, used as both request and wait ID.
    // The ID is written to id so the caller knows which one was sent last.
    const auto send = [&](const FileTransfer::FileTransferConfig& transfer, std::uint32_t& id) {
        RequestMsg msg;
        id = nextRequestId();
        msg.setSystemID(request.getSystemID());
        msg.setReqID(id);
        msg.setWaitID(id);
        msg.setSender(EDDIEndpointType_Service, ownEntry.m_ServiceID);
        msg.setRequester(EDDIEndpointType_Service, ownEntry.m_ServiceID);
        msg.setReceiver(EDDIEndpointType_MainUnit, localMU.m_MainUnitID);
        msg.setResponder(EDDIEndpointType_MainUnit, localMU.m_MainUnitID);
        if (!transfer.write(msg)) return Result::HISTORY_REQUEST_WRITE;
        return transport.send(&msg, localMU.m_Socket) != 0 ? Result::HISTORY_SEND : 0;
    };
    std::uint32_t id = 0;
    // The origins transfer goes first when needed. Its ID in id is then overwritten by the files
    // transfer, so the pending record is keyed by the files transfer's ID.
    if (transfers.withOrigins) rc = send(transfers.origins, id);
    if (rc == 0) {
        // The record must be there before the MainUnit can answer.
        Lock lock(m_pObjMng->getLock());
        rc = send(transfers.files.front(), id);
        if (rc == 0)
            m_Pending[id] = {request.getRequesterID(), request.getRequesterType(), request.getReqID(),
                             request.getWaitID()};
    }
    // A failed send of either transfer means no MainUnit answer will end the delivery, so the
    // count is lowered here.
    if (rc != 0) {
        m_pHist->releaseTransfer();
        return rc;
    }
    std::ostringstream text;
    text << transfers.files.front();
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"),
            "HistRequest(" << payload.m_T0 << " - " << payload.m_T1 << "): " << text.str());
    return 0;
}

// The whole call runs under the store lock. An ID not in m_Pending returns 0 without sending, so a
// second answer for the same delivery does nothing.
std::int32_t History::endPendingRequest(ResponseMsg& answer, ETransferAnswer kind, std::int32_t code,
                                        ServiceEntry& ownEntry, MUEntry& localMU, DDI& transport) {
    Lock lock(m_pObjMng->getLock());
    const auto found = m_Pending.find(answer.getReqID());
    if (found == m_Pending.end()) return 0;
    const PendingHistRequest pending = found->second;
    m_Pending.erase(found);
    // The entry is erased and its transfer count lowered exactly once, before the answer is built,
    // so a failed write or send still frees the folders.
    if (m_pHist != nullptr) m_pHist->releaseTransfer();
    ResponseMsg msg;
    bool written = true;
    // FORWARD passes the MainUnit's answer on unchanged. END builds a FilesPushed response. Any
    // other kind sends a generic response carrying code.
    if (kind == ETransferAnswer_FORWARD) {
        msg = answer;
    } else if (kind == ETransferAnswer_END) {
        HistResponse done(0);
        done.m_State = EHistResponseState_FilesPushed;
        written = done.write(msg);
    } else {
        written = GenericResponse(ECustomMsgDataType_HistRequest, code).write(msg);
    }
    if (!written) return Result::HISTORY_RESPONSE_WRITE;
    // Whatever the kind, the addressing is rewritten so the answer reaches the original requester
    // under its own request and wait IDs.
    msg.setSystemID(answer.getSystemID());
    msg.setSender(EDDIEndpointType_Service, ownEntry.m_ServiceID);
    msg.setReceiver(pending.requesterType, pending.requester);
    msg.setRequester(pending.requesterType, pending.requester);
    msg.setResponder(EDDIEndpointType_Service, ownEntry.m_ServiceID);
    msg.setReqID(pending.requestId);
    msg.setWaitID(pending.waitId);
    const std::int32_t sent = transport.send(&msg, localMU.m_Socket);
    // The log line is written even when the send failed.
    if (kind == ETransferAnswer_END)
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("ServiceFramework"),
                "Hist Response (EOF): State: 3, ErrorCode: 0, RequesterID " << pending.requester.toString());
    return sent != 0 ? Result::HISTORY_SEND : 0;
}

std::int32_t History::processHistRequest(RequestMsg& request, HistRequest& payload, std::vector<std::string>& files) {
    // The list is cleared first, so a failed call never leaves old names in it.
    files.clear();
    if (!payload.read(request)) return Result::HISTORY_REQUEST_READ;
    // Read errors and a missing recorder return before the count is raised, so only a failed
    // listing has to lower it again.
    if (m_pHist == nullptr) return Result::INVALID_ARGUMENT;
    // Held from before the listing: no period folder goes while its files are named and pushed.
    m_pHist->acquireTransfer();
    const std::int32_t result = m_pHist->getHistFileNames(payload.m_T0, payload.m_T1, files);
    if (result != 0) m_pHist->releaseTransfer();
    return result;
}

}  // namespace KessVaro
