#pragma once
// Whom a synchronisation works with: the entries and endpoints of its peer and the references held
// on them. A peer dropped while the sending thread is still inside a phase lingers until that thread
// has ended, since the thread reads the entries without a reference of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "ddi/messages/SyncPayloads.h"

namespace KessVaro {

class DDI;
class MUEntry;
class ServiceEntry;

// The entries and endpoints one synchronisation works with; the remote MainUnit and the peer service
// carry one reference of the synchronisation's while it holds them.
struct SyncPeer {
    DDI* serviceEndpoint = nullptr;
    DDI* muEndpoint = nullptr;
    MUEntry* local = nullptr;
    MUEntry* remote = nullptr;
    ServiceEntry* service = nullptr;
    MUEntry* serviceOwner = nullptr;  // whose reference the service carries; null: none taken
    DDI* remoteOwner = nullptr;       // whose reference the remote carries; null: none taken

    // The peer's identifier as the log lines name it (", RemoteMuId=..." and the like).
    std::string text(ESyncDirection direction) const;
    // Whether a message of that sender comes from this peer.
    bool sentBy(ESyncDirection direction, std::uint8_t senderType, const KessTypes::Binary16& senderId) const;
    // Identifier, address and port of the peer's connection: the remote MainUnit's, else the service's.
    bool connection(KessTypes::Binary16& id, std::uint32_t& address, std::uint16_t& port) const;
};

// The held peer and the lingering ones; the owner guards it with its lock.
class SyncPeers {
public:
    SyncPeers() = default;
    SyncPeers(const SyncPeers&) = delete;
    SyncPeers& operator=(const SyncPeers&) = delete;

    const SyncPeer& current() const { return m_Peer; }
    // The next synchronisation's peer; lingering peers are given back first when the thread has ended.
    void take(const SyncPeer& peer, bool threadRunning);
    // The references of the peer go back now, or once the thread has ended (at a later take or drop).
    void drop(bool threadRunning);
    // Every reference back: the thread has ended for good.
    void releaseAll();

private:
    static void release(SyncPeer& peer);
    void releaseLingering(bool threadRunning);

    SyncPeer m_Peer;
    std::vector<SyncPeer> m_Lingering;
};

}  // namespace KessVaro
