#pragma once
// The worker that sends one phase of an object synchronisation to one peer (a remote MainUnit, a
// local service, or a service's MainUnit) and then the phase's end record. Each start sends the lowest
// phase still pending; the owner starts it again when the peer's end record arrives.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTools/Socket.h"
#include "KessTools/Thread.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "platform/tools/ThreadSafety.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/SyncPayloads.h"
#include "files/SyncFile.h"
#include "node/SyncPeers.h"
#include "node/SyncSender.h"

namespace KessVaro {

class DDI;
class MUEntry;
class ObjHandle;
class ObjManager;
class Select;
class SelectSync;
class ServiceEntry;
struct MUSyncCounters;
struct ServiceFilter;

// Sync start and end time of a service's entry := 0.
void clearServiceSyncTimes(ServiceEntry& entry);
// The routing of a SyncRequest from its sender to the MainUnit `to`.
void fillSyncRequest(RequestMsg& msg, const SyncRequest& request, std::uint8_t fromType,
                     const KessTypes::Binary16& from, const KessTypes::Binary16& to);
// A peer asked for a synchronisation: its times and trials as a request starts them.
void markSyncRequested(MUEntry& peer);
// The synchronisation filters (attribute 16 true) of these services merged into one selection, its
// tables built; the caller holds the store lock and the entries.
void mergeSyncFilters(ObjManager*& store, const std::vector<ServiceEntry*>& services, SelectSync& merged)
    REQUIRES(store->getLock());

class ObjSync : public KessTools::Thread {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "ObjSync";

    static constexpr std::uint32_t STOP_WAIT_MS = 1500;

    ObjSync();
    // Waits for a running phase without limit: its thread uses the members.
    ~ObjSync() override;
    ObjSync(const ObjSync&) = delete;
    ObjSync& operator=(const ObjSync&) = delete;

    void setStore(ObjManager* store, std::uint8_t mergeOption);

    // A service's request, answered by a MainUnit or the instance manager.
    std::int32_t init(DDI& serviceEndpoint, DDI& muEndpoint, MUEntry& ownEntry, ServiceEntry& service,
                      ESyncData data);
    // A service whose request was accepted.
    std::int32_t init(DDI& endpoint, MUEntry& localMU, ServiceEntry& ownService, ESyncData data);
    // Between two MainUnits.
    std::int32_t init(DDI& endpoint, MUEntry& ownEntry, MUEntry& remote, ESyncData data, bool requesting);

    // A received sync record; its object header too where withHeader asks and it is no end record.
    static std::int32_t readRecord(SyncPublishObj& record, PublishMsg& msg, bool withHeader);
    // Whether the record comes from the running synchronisation's peer; others are logged (at `where`).
    bool isFromPeer(PublishMsg& msg, const char* where);
    // Whether the record comes from the peer, without a word when it does not; a record of the peer
    // counts as progress.
    bool fromPeer(PublishMsg& msg);

    std::int32_t start();
    void finish();
    void sendEOFAndFinish();
    // False when the phase did not end within STOP_WAIT_MS; the entries stay referenced until it has,
    // and every init is refused until then.
    bool stop();

    std::int32_t sendObj(SyncPublishObj& record, ObjHandle* handle, PublishMsg& msg);
    void sendSysObjsEOF();
    void sendFilterObjsEOF();
    void sendSyncEOF();

    ESyncState getState() const { return static_cast<ESyncState>(m_nState.load()); }
    ESyncData getSyncData() const { return static_cast<ESyncData>(m_SyncData.load()); }
    bool isRequesting() const { return m_bRequesting.load(); }
    ESyncDirection getDirection() const { return static_cast<ESyncDirection>(m_Direction.load()); }
    bool isPeerMU(const MUEntry* entry) const;
    bool isPeerService(const ServiceEntry* entry) const;
    bool getPeerInfo(KessTypes::Binary16& id, std::uint32_t& address, std::uint16_t& port) const;

    // A synchronisation ended because it stood still: its peer and how long it had not moved.
    struct IdlePeer {
        ESyncDirection direction = DIRECTION_NONE;
        KessTypes::Binary16 id;
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        std::uint64_t idleMs = 0;
    };
    // Ends the synchronisation when it has not moved (set up, a phase started or sent, a record of
    // the peer received) for the limit of its peer's link (with a remote MainUnit the MainUnit
    // link's, else the local link's) and no phase of it is being sent: its peer's sync times are
    // cleared, and a remote MainUnit this side asked is due to be asked again. False when it moved
    // within the limit or none is set up.
    bool endIfIdle(std::uint64_t now, std::uint64_t localLinkLimitMs, std::uint64_t mainUnitLinkLimitMs,
                   IdlePeer& ended);

    // The peer service's private objects (those it owns) that the subscription filters of the other
    // services select, each sent to the peer with the filter's service as its consumer; no phase sends
    // them. On the thread of the caller, with the entries of the initialised synchronisation.
    std::int32_t sendPrivateObjs();

    // The sync file ".osync" of the folder, (re)made for the creator when missing or of another one.
    std::int32_t readSyncFile(const std::string& directory, const KessTypes::Binary16& creatorId);

    // The objects that the synchronisation filters (attribute 16 true) of these services select
    // together, as one merged selection; each handle carries a reference of the caller's. 0, or the
    // selection's error. Takes the store lock itself; the caller holds the entries.
    std::int32_t getMergedFilterResult(const std::vector<ServiceEntry*>& services, std::vector<ObjHandle*>& result);

    void run() override;

private:
    // The thread base's start, overridden only so that start() above does not hide it.
    int start(void* pArg) override { return KessTools::Thread::start(pArg); }
    // Whether an init must be refused: a synchronisation is set up, or a stopped phase still runs.
    bool isBusy() const;
    std::int32_t refuseInit();
    void beginInit(const SyncPeer& peer, ESyncData data, ESyncDirection direction, bool requesting) REQUIRES(m_Mutex);
    void markPeerSynchronised() REQUIRES(m_Mutex);
    // Clears the peer's sync start and end: a synchronisation that did not run to its end leaves
    // no times behind.
    void clearPeerSyncTimes() REQUIRES(m_Mutex);
    // sendObj's first half (the caller holds the store lock); the sender sends the record after it.
    std::int32_t writeRecord(SyncPublishObj& record, ObjHandle* handle, PublishMsg& msg) REQUIRES(m_pStore->getLock());

    // Phases, on the thread.
    std::int32_t sendSysObjs();
    // The ServiceMsg of each connected service of the holder (with a ServiceID when asked), each
    // followed by what sendObject sends for it; the first failure ends the walk.
    std::int32_t announceServices(MUEntry& holder, bool needId,
                                  const std::function<std::int32_t(ServiceEntry*)>& sendObject);
    std::int32_t sendServiceObj(ServiceEntry* entry, SyncPublishObj& record);
    std::int32_t sendFilterObjs();
    std::int32_t sendServiceFilters(ServiceEntry* entry, SyncPublishObj& record);
    std::int32_t sendFilterIfForPeer(ObjHandle* filter, SyncPublishObj& record);
    std::int32_t sendFilteredObjs();
    // Whether a chosen object goes to the peer: writable, not a service's own type object, owned by
    // nobody. The caller holds the store lock.
    bool goesToPeer(ObjHandle* handle);
    // The chosen objects that go, each in its record; `record` tells the first from the next ones.
    std::int32_t sendChosen(const std::vector<ObjHandle*>& objects, SyncPublishObj& record);
    // The objects the peer service's synchronisation filters choose, filter after filter.
    std::int32_t sendSyncFilterChoice(SyncPublishObj& record);
    // One filter's choice, walked in pieces where the filter allows: a piece's records are written under
    // one hold of the store lock and sent after it, with no handle kept per object.
    std::int32_t sendChoiceOf(Select* select, SyncPublishObj& record);
    void collectSyncFilterResult(std::vector<ObjHandle*>& result, ServiceEntry* entry);
    void collectRemoteMUFilterResult(std::vector<ObjHandle*>& result);
    std::int32_t distributeFilterObjs();
    std::int32_t sendPrivateObjsOfFilter(ObjHandle* filter, const KessTypes::Binary16& consumer);
    std::int32_t sendFilterToService(ObjHandle* filter, ObjectPublish& record);
    std::int32_t sendFilterToSyncedMUs(ObjHandle* filter, ObjectPublish& record);
    std::int32_t sendObjPublish(ObjHandle* filter, ObjectPublish& record, DDI& endpoint, KessTools::Socket& socket);

    ObjManager* m_pStore = nullptr;
    std::uint8_t m_nMerge = 0;
    std::atomic<std::uint32_t> m_SyncData{0};
    std::atomic<bool> m_bRequesting{false};
    std::atomic<std::int32_t> m_Direction{DIRECTION_NONE};
    std::atomic<std::int32_t> m_nState{SYNC_NONE};
    std::atomic<std::uint64_t> m_nPhaseStart{0};
    std::atomic<std::uint64_t> m_nPhaseEnd{0};
    std::atomic<bool> m_bRunDone{false};
    std::atomic<std::uint64_t> m_nLastProgress{0};

    mutable KessTools::Mutex m_Mutex;
    // The initialised synchronisation's peer, and those whose thread had not ended when dropped.
    SyncPeers m_Peers GUARDED_BY(m_Mutex);
    // The run's peer and prepared messages: written before each start, then the thread's.
    SyncSender m_Sender{*this};
    SyncFile m_SyncFile;
};

}  // namespace KessVaro
