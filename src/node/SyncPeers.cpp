/*
 * Keeps the peer a synchronisation works with and the references it holds on that peer's entries.
 * take and drop replace or clear the held peer. While the sending thread runs, a dropped peer goes
 * to a lingering list instead of being released. The next take or drop made after the thread has
 * ended hands the lingering references back. release returns the remote MainUnit's reference
 * through remoteOwner and the service's through serviceOwner.
 */
#include "node/SyncPeers.h"

#include <sstream>

#include "KessVaro/DDIMsg.h"
#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"

namespace KessVaro {

using KessTypes::Binary16;

// Only the entry that names the peer in that direction is printed; a missing entry or an unknown
// direction gives an empty string.
std::string SyncPeer::text(ESyncDirection direction) const {
    std::ostringstream os;
    switch (direction) {
    case MU_TO_MU:
        if (remote) os << ", RemoteMuId=" << remote->m_MainUnitID;
        break;
    case MU_TO_SERVICE:
        if (service) os << ", LocalServiceId=" << service->m_ServiceID;
        break;
    case SERVICE_TO_MU:
        if (local) os << ", LocalMuId=" << local->m_MainUnitID;
        break;
    default: break;
    }
    return os.str();
}

// The sender must match the endpoint type and identifier of the peer entry for the direction: the
// remote MainUnit between MainUnits, the service for MainUnit to service, and the local MainUnit
// for service to MainUnit.
bool SyncPeer::sentBy(ESyncDirection direction, std::uint8_t senderType, const Binary16& senderId) const {
    switch (direction) {
    case MU_TO_MU: return senderType == EDDIEndpointType_MainUnit && remote && remote->m_MainUnitID == senderId;
    case MU_TO_SERVICE: return senderType == EDDIEndpointType_Service && service && service->m_ServiceID == senderId;
    case SERVICE_TO_MU: return senderType == EDDIEndpointType_MainUnit && local && local->m_MainUnitID == senderId;
    default: return false;
    }
}

// The remote entry wins when both are set; false leaves the outputs untouched.
bool SyncPeer::connection(Binary16& id, std::uint32_t& address, std::uint16_t& port) const {
    if (remote) {
        id = remote->m_MainUnitID;
        address = remote->m_Socket.getPeerAddress();
        port = remote->m_Socket.getPeerPort();
        return true;
    }
    if (service) {
        id = service->m_ServiceID;
        address = service->m_Socket.getPeerAddress();
        port = service->m_Socket.getPeerPort();
        return true;
    }
    return false;
}

void SyncPeers::take(const SyncPeer& peer, bool threadRunning) {
    releaseLingering(threadRunning);
    m_Peer = peer;
}

void SyncPeers::drop(bool threadRunning) {
    // The running thread may still read these entries, so the copy waits in the lingering list
    // instead of being released.
    if (threadRunning)
        m_Lingering.push_back(m_Peer);
    else
        release(m_Peer);
    m_Peer = SyncPeer();
    // Earlier lingering peers go back here too, but only once the thread has ended.
    releaseLingering(threadRunning);
}

void SyncPeers::releaseAll() {
    release(m_Peer);
    for (SyncPeer& p : m_Lingering) release(p);
    m_Lingering.clear();
}

// A reference goes back only where an owner was recorded. The peer is then reset, so releasing it
// a second time does nothing.
void SyncPeers::release(SyncPeer& peer) {
    if (peer.remote && peer.remoteOwner) peer.remoteOwner->releaseMU(peer.remote);
    if (peer.service && peer.serviceOwner) peer.serviceOwner->releaseService(peer.service);
    peer = SyncPeer();
}

void SyncPeers::releaseLingering(bool threadRunning) {
    if (threadRunning) return;
    for (SyncPeer& p : m_Lingering) release(p);
    m_Lingering.clear();
}

}  // namespace KessVaro
