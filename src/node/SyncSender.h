#pragma once
// Where the records of a synchronisation's run go: the messages addressed to its peer once per start,
// each sent on the peer's link, and what was sent counted with the peer's entry.

#include <cstdint>

#include "KessVaro/DDIMsg.h"
#include "ddi/messages/ObjPayloads.h"
#include "ddi/messages/SyncPayloads.h"
#include "node/SyncPeers.h"

namespace KessVaro {

class ObjSync;
class SyncPublishObj;
struct MUSyncCounters;

class SyncSender {
public:
    // What a sent record counts as in the statistics.
    enum { kSystem, kFilter, kOther };

    // The direction is the synchronisation's own.
    explicit SyncSender(const ObjSync& sync) : m_Sync(sync) {}
    SyncSender(const SyncSender&) = delete;
    SyncSender& operator=(const SyncSender&) = delete;

    // The peer of the run about to start, and the three messages addressed to it.
    void prepare(const SyncPeer& peer);
    // The peer alone, for an end record sent after the last run: the messages keep their addresses.
    void setPeer(const SyncPeer& peer) { m_Peer = peer; }
    const SyncPeer& peer() const { return m_Peer; }

    PublishMsg& record() { return m_Record; }
    ServiceMsg& serviceMsg() { return m_ServiceMsg; }
    MainUnitMsg& mainUnitMsg() { return m_MainUnitMsg; }

    // On the peer's link: the remote MainUnit's between MainUnits, else the service's.
    std::int32_t send(DDIMsg& msg);
    // A written record sent, and logged either way.
    std::int32_t sendRecord(SyncPublishObj& record, PublishMsg& msg);
    // A phase's end record; `what` names it in the failure's log line.
    void sendEOF(EObjClassifier classifier, const char* what);
    void count(int kind, std::uint32_t bytes);

private:
    MUSyncCounters* counters();

    const ObjSync& m_Sync;
    SyncPeer m_Peer;  // the thread's copy, written before each start
    PublishMsg m_Record;
    ServiceMsg m_ServiceMsg;
    MainUnitMsg m_MainUnitMsg;
};

}  // namespace KessVaro
