#pragma once
// What reaches a service from its connector, on the connector's processing thread: requests,
// answers and publications by payload type, connection notices, time-outs of its own requests, and
// its side of the synchronisation with the local MainUnit. Handlers never call the application;
// they post event records.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>

#include "KessTools/Mutex.h"
#include "platform/tools/ThreadSafety.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/ObjRequestView.h"
#include "ddi/messages/SyncPayloads.h"
#include "service/ObjMsgView.h"
#include "service/ServicePresence.h"

namespace KessVaro {

class ChunkPreparer;
class DDIMsg;
class MainUnitMsg;
class ObjHandle;
class ObjectRequest;
class ObjectResponse;
class PublishMsg;
class RequestMsg;
class ResponseMsg;
struct ServiceSetup;
struct ServiceStore;
struct ServiceLink;
struct ServiceSyncState;
struct ServiceWorkers;
class ServiceParts;
class ServiceMsg;
enum EEvtType : std::int32_t;

// A synchronisation record read once (its head and, for an object record, the object's header): what
// gathers records into a run and what applies each of them both work from it.
struct SyncRecordView {
    SyncPublishObj record;
    // 0, or why the record or its object header could not be read.
    std::int32_t readResult = 0;

    // Reads the record of msg from its start; the message is left at the object's content.
    void read(PublishMsg& msg);
    // An object record that goes straight into the store when applied: read, not a phase's end (that
    // moves the service's state) and neither a node's nor a filter object (they do more than fill
    // the store). A record whose head reads but whose object header does not counts too: it fails
    // on its own when applied.
    bool isPlainObject() const;
};

// The store's memory for a large synchronisation, made ready on a thread of its own while the records
// are applied. The first touch of fresh memory cost the applying thread more than all else a record
// does (on a virtual machine whose host takes freed memory back, several times as much); another thread
// clears it meanwhile. How many objects a synchronisation brings is not known before its end: once its
// records passed PREPARE_FROM bytes, it is taken to bring as many again, and that guess doubles each
// time it is reached. Small ones prepare nothing.
class SyncStoreMemory {
public:
    static constexpr std::size_t PREPARE_FROM = std::size_t{4} << 20;

    SyncStoreMemory();
    ~SyncStoreMemory();
    SyncStoreMemory(const SyncStoreMemory&) = delete;
    SyncStoreMemory& operator=(const SyncStoreMemory&) = delete;

    // Counts the bytes of records applied into the store.
    void applied(std::size_t bytes);
    // The synchronisation's objects ended (or never went into the store): what is prepared and not
    // taken goes back, and the next one counts from zero.
    void end();

    // Record bytes applied since the synchronisation's objects began.
    std::size_t applied() const { return m_nApplied; }
    // Record bytes the current guess prepares for; 0 before the first.
    std::size_t guess() const { return m_nGuess; }
    // Whether chunks are being made ready (never where the pools take none).
    bool preparing() const;

private:
    std::size_t m_nApplied = 0;
    std::size_t m_nGuess = 0;
    std::unique_ptr<ChunkPreparer> m_pPreparer;
};

// The requests whose time-out the application was told of, by RequestID: an answer that comes for
// one of them later is no longer the request's answer. The oldest are forgotten beyond KEPT.
class ReportedTimeouts {
public:
    static constexpr std::size_t KEPT = 8192;

    void add(std::uint32_t requestId);
    bool contains(std::uint32_t requestId) const;
    void clear();

private:
    mutable KessTools::Mutex m_lock;
    std::deque<std::uint32_t> m_order GUARDED_BY(m_lock);  // oldest first
    std::unordered_set<std::uint32_t> m_ids GUARDED_BY(m_lock);
};

class ServiceIncoming {
public:
    ServiceIncoming(ServiceSetup& setup, ServiceStore& store, ServiceLink& link, ServiceSyncState& sync,
                    ServiceWorkers& workers, ServiceParts& parts)
        : m_store(store),
          m_link(link),
          m_sync(sync),
          m_workers(workers),
          m_parts(parts),
          m_presence(setup, store, link, parts) {}
    ServiceIncoming(const ServiceIncoming&) = delete;
    ServiceIncoming& operator=(const ServiceIncoming&) = delete;

    // ---- the framework's MsgInterface, behind its forwards; each logs what it could not handle
    std::int32_t onDDIMsg(ResponseMsg* msg);
    std::int32_t onDDIMsg(RequestMsg* msg);
    std::int32_t onDDIMsg(PublishMsg* msg);
    std::int32_t onDDIMsg(MainUnitMsg* msg);
    std::int32_t onDDIMsg(ServiceMsg* msg);
    std::int32_t onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed);
    // The link's requests start again from the first number: the time-outs of the last are forgotten.
    void forgetTimeouts() { m_timedOut.clear(); }

    // ---- incoming object requests, answers and publications
    std::int32_t processObjectRequest(RequestMsg* msg);
    std::int32_t processObjectResponse(ResponseMsg* msg);
    // A published object: into the store while synchronising or logging on, else an event record that
    // carries view, so that the delivery goes on from the content.
    std::int32_t applyObject(PublishMsg* msg, ObjMsgView& view, std::uint32_t publication);
    // The same for an object whose content follows at msg's read position behind a head that is not a
    // publication's (a synchronisation's record).
    std::int32_t applyObject(PublishMsg* msg, ObjHeader& header, std::uint32_t contentType,
                             std::uint32_t publication);
    // Answers an object request, as its arrival read it into view, with a code on the link it came in
    // on; the answer carries the request's ObjHeader and body.
    std::int32_t answerObjectRequest(const RequestMsg& request, const ObjRequestView& view,
                                     std::uint32_t responseType, std::int32_t code);
    // The answer's head, then the request's ObjHeader and body as they stand in request. The caller
    // holds the store lock.
    std::int32_t sendObjectAnswer(const RequestMsg& request, const ObjRequestView& view,
                                  const ObjectResponse& response);
    // Answers a request the service does not serve (or failed) with that code.
    std::int32_t sendCommonResponse(RequestMsg* msg, std::int32_t code);
    // The closing line of a handled publication by its result.
    static void logPublishResult(PublishMsg* msg, std::int32_t result);

    // ---- the synchronisation rows
    // Asks the local MainUnit for a synchronisation (state Synchronising; MainUnitAvailable again
    // when the request cannot go out).
    std::int32_t requestSync(ESyncData data);
    std::int32_t processSyncResponse(ResponseMsg* msg);
    // True when the timed-out synchronisation request was readable (then no OnError follows).
    bool onSyncRequestTimeout(RequestMsg* msg);
    // Handles the record and, while the objects go straight into the store, the plain object records
    // queued right behind it as well (a run of them), all under one take of the store lock; each
    // record is read once. The result is msg's; the others' are logged. Processing thread (elsewhere
    // only msg is handled).
    std::int32_t applySyncRun(PublishMsg* msg);
    // The same run with apply(PublishMsg*, SyncRecordView&) as each record's whole handling in place
    // of the synchronisation's (ServiceSyncRun.h).
    template <class Apply>
    std::int32_t applySyncRun(PublishMsg* msg, Apply&& apply);

    // Services and MainUnits that come and go, and the objects that describe them.
    ServicePresence& presence() { return m_presence; }
    const SyncStoreMemory& syncStoreMemory() const { return m_syncMemory; }

private:
    // Each posts its event record with a copy of view on success.
    std::int32_t processCreateRequest(RequestMsg* msg, const ObjRequestView& view);
    std::int32_t processChangeRequest(RequestMsg* msg, ObjRequestView& view);
    std::int32_t processChangeResponse(ResponseMsg* msg, ObjectResponse& response);
    std::int32_t processCreateResponse(ResponseMsg* msg, ObjectResponse& response);
    std::int32_t postObjectAnswer(ResponseMsg* msg, const ObjectResponse& response, ObjHandle* handle,
                                  EEvtType accepted, std::int64_t refusedKind);
    // One synchronisation record as read: an end record goes to the synchronisation, an object record
    // is applied by its classifier.
    std::int32_t applySyncRecord(PublishMsg* msg, SyncRecordView& view);
    // An answer to a request whose time-out the application was told of: it completes nothing and is
    // not reported; what it changes still takes effect (a change answered is applied as a change).
    void processLateAnswer(ResponseMsg* msg);

    ServiceStore& m_store;
    ServiceLink& m_link;
    ServiceSyncState& m_sync;
    ServiceWorkers& m_workers;
    ServiceParts& m_parts;
    ServicePresence m_presence;
    SyncStoreMemory m_syncMemory;  // processing thread
    ReportedTimeouts m_timedOut;
};

}  // namespace KessVaro
