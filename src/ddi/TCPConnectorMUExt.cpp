/*
 * Runs a MainUnit's links to the other MainUnits of its system. A timer broadcasts heartbeats by
 * UDP and checks the connected peers, while one receive thread polls the listen socket, the
 * heartbeat socket, a wake handle for connects by address and every TCP link. A heartbeat from the
 * own system refreshes the sender's entry and may make this side dial it. A link's first MainUnit
 * message must pass the admission, which may hold it until the peer's heartbeat arrives; after
 * that the link's frames go to the delivery. Sends from any thread are ordered per descriptor
 * under a lock of their own, while m_csSend guards the message counter, the lock map and the
 * heartbeat; init, startLink, stop and deinit run in that order, and the destructor calls deinit.
 */
#include "ddi/TCPConnectorMUExt.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/Results.h"
#include "ddi/AnswerRoute.h"
#include "ddi/DDI.h"
#include "ddi/LinkText.h"
#include "ddi/MsgProcessor.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/ReqQueue.h"

namespace KessVaro {

using KessTools::Socket;
using KessTypes::Binary16;
using KessTypes::Convert;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// Heartbeats have one fixed size; a datagram of any other length, or whose Size field says
// otherwise, is not taken as one.
bool isHeartbeatDatagram(const std::uint8_t* bytes, std::uint32_t length) {
    // Byte 26 is where processDatagram also reads the message type; the Size field is the first
    // four bytes, read in host order, and it must agree with the fixed length too.
    if (length != DDI_HEARTBEAT_SIZE || bytes[26] != EDDIMsgType_Heartbeat) return false;
    std::uint32_t size;
    std::memcpy(&size, bytes, sizeof size);
    return size == DDI_HEARTBEAT_SIZE;
}

}  // namespace

// Builds the connectivity bit word from the five settings; init puts the same word into the
// heartbeat and into the own entry, so peers and local readers see the same flags.
std::uint16_t getConnectivity(const ExtCommunicationConf& settings) {
    std::uint16_t word = 0;
    if (settings.IgnoreGroupMembers) word |= EConnectivity_IgnoreGroupMembers;
    if (settings.AcceptGuestNodes) word |= EConnectivity_AcceptGuestNodes;
    if (settings.ConnectAsGuest) word |= EConnectivity_Guest;
    if (settings.NodeType == ENodeType_GROUPNODE) word |= EConnectivity_GroupNode;
    if (settings.ForeignSystemMsgs) word |= EConnectivity_ForeignSystemMsgs;
    return word;
}

TCPConnectorMUExt::TCPConnectorMUExt(MUEntry& ownEntry)
    : KessTools::Thread("MUExt recv"),
      m_OwnEntry(ownEntry),
      m_SystemID(ownEntry.m_SystemID),
      m_MainUnitID(ownEntry.m_MainUnitID) {
    // A probe carries version 0.0 so that the peer drops it unread: it only tests the link.
    m_ProbeMsg.getFrame()[4] = 0;
    m_ProbeMsg.getFrame()[5] = 0;
}

TCPConnectorMUExt::~TCPConnectorMUExt() { deinit(); }

std::uint64_t TCPConnectorMUExt::currentTime() const { return KessTools::KMTime::getCurrentTime(); }


// Builds the link in dependency order: Listen address, request queue, delivery queue, processor
// over both, sockets, then the heartbeat that needs the real port, and last the timer that sends
// it. The first failing step's code is returned and later steps do not run; what was already built
// stays until deinit.
std::int32_t TCPConnectorMUExt::init(const ExtCommunicationConf& settings, MsgInterface* msgInterface, DDI* facade,
                                     TCPConnectorMUInt* localLink, const std::wstring& systemName,
                                     std::uint64_t metadataVersion) {
    m_Settings = settings;
    m_bHeartbeatRefused = false;
    std::int32_t rc = parseHostPort(Convert::toAString(settings.Listen), m_ListenHost, m_nListenPort);
    if (rc != 0) return rc;
    // Peers dial the address a heartbeat came from, with the port it announces, so a listener on
    // loopback could not be reached from another host.
    if (m_ListenHost == Socket::LOCALHOST) return Result::LISTEN_ADDRESS_UNUSABLE;

    m_pMsgInterface = msgInterface;
    m_pFacade = facade;
    m_pReqQueue = std::make_unique<ReqQueue>(msgInterface);
    m_pReqQueue->setTimeout(settings.ReqTimeout);
    // The delivery opens the queue from which the processor reads received messages; its size is
    // MsgQueueSize.
    DualThreadQueue* recvQueue = m_Delivery.open(settings.MsgQueueSize, facade, localLink);
    m_pProcessor = std::make_unique<MsgProcessor>();
    rc = m_pProcessor->init(msgInterface, m_pReqQueue.get(), recvQueue);
    if (rc != 0) return rc;

    rc = openSockets();
    if (rc != 0) return rc;
    // A Listen port of 0 lets the system choose; the heartbeat must announce the real one.
    m_nListenPort = m_ListenSocket.getLocalPort();

    m_Heartbeat.setSystemID(m_SystemID);
    m_Heartbeat.setSender(EDDIEndpointType_MainUnit, m_MainUnitID);
    m_Heartbeat.setReceiver(EDDIEndpointType_MainUnit, Binary16::EMPTY);
    m_Heartbeat.setNodeType(static_cast<std::uint16_t>(settings.NodeType));
    m_Heartbeat.setConnectivity(getConnectivity(settings));
    m_Heartbeat.setDataPort(m_nListenPort);
    // The random number tells restarts apart: a peer whose number changes has restarted, and a
    // heartbeat with the own MainUnitID but another number comes from a second process using that
    // identifier.
    m_Heartbeat.setRandomNo(getRandomNumber());
    m_Heartbeat.setHeartbeatConsumerTime(settings.HeartbeatConsumerTime);
    m_Heartbeat.setMetadataVersion(metadataVersion);
    m_Heartbeat.setSystemName(Convert::toKVAString(systemName));

    // The own entry carries the same node type and connectivity that the heartbeat announces.
    m_OwnEntry.m_NodeType.store(settings.NodeType);
    m_OwnEntry.m_nConnectivity.store(getConnectivity(settings));

    // The timer drives onTimer, which sends the heartbeat and checks the peers; it only starts in
    // startLink.
    return m_HBTimer.init(this, settings.HeartbeatInterval, settings.HeartbeatInterval, "External HB timer");
}

// Opens the heartbeat socket and the listener as one chain: each step runs only when every step
// before it succeeded, and the first failing code is returned.
std::int32_t TCPConnectorMUExt::openSockets() {
    std::int32_t rc = m_HBSocket.init(Socket::EType_UDP);
    if (rc == 0) rc = m_ListenSocket.init(Socket::EType_TCP);
    if (rc == 0) rc = m_HBSocket.setBroadcastAddr(Convert::toAString(m_Settings.BroadcastIP), m_Settings.BroadcastPort);
    if (rc == 0) rc = m_HBSocket.enableBroadcast(true);
    // Several endpoints of one host share the heartbeat port; each must see every broadcast.
    if (rc == 0) rc = m_HBSocket.setReuseAddress(true);
    // Bound to any address on the broadcast port, so the socket receives the broadcasts of every
    // MainUnit of the network; own ones come back too, which processHeartbeat tells apart by the
    // random number.
    if (rc == 0) rc = m_HBSocket.bind("0.0.0.0", m_Settings.BroadcastPort);
    // Any failure in the heartbeat steps is recorded here; it also skips every listen step, so
    // init fails as a whole.
    m_bHeartbeatRefused = rc != 0;
    if (rc == 0) rc = m_ListenSocket.setReuseAddress(true);
    if (rc == 0) rc = m_ListenSocket.bind(m_ListenHost, m_nListenPort);
    // Up to 100 pending connections wait for acceptLink.
    if (rc == 0) rc = m_ListenSocket.listen(100);
    if (rc == 0) rc = m_ListenSocket.setNoDelay(true);
    // A socket bound to any address sends from the address the route picks; when Listen names
    // one address, heartbeats leave from that address so that peers connect back to it.
    if (rc == 0 && m_ListenHost != "0.0.0.0" && !m_ListenHost.empty()) {
        rc = m_HBSendSocket.init(Socket::EType_UDP);
        if (rc == 0) rc = m_HBSendSocket.enableBroadcast(true);
        // Port 0 lets the system pick the source port; only the source address matters here.
        if (rc == 0) rc = m_HBSendSocket.bind(m_ListenHost, 0);
        if (rc == 0)
            rc = m_HBSendSocket.setBroadcastAddr(Convert::toAString(m_Settings.BroadcastIP), m_Settings.BroadcastPort);
    }
    return rc;
}

// Starts the receive thread, then the processor, then the timer. m_bRunning is set before the
// thread starts, since run leaves its loop when it finds the flag cleared; a thread that fails to
// start clears it again, so that stop does nothing.
std::int32_t TCPConnectorMUExt::startLink() {
    m_bRunning.store(true);
    int rc = KessTools::Thread::start();
    if (rc != 0) {
        m_bRunning.store(false);
        return rc;
    }
    if (m_pProcessor) m_pProcessor->start();
    rc = m_HBTimer.start(m_HBTimerHandle);
    if (rc != 0) return rc;
    return setPriority(0);
}

// Does its work once per start: m_bRunning, cleared here, guards the whole sequence, so a second
// call returns 0 at once.
std::int32_t TCPConnectorMUExt::stop() {
    if (m_bRunning.load()) {
        // The timer goes first so that no tick sends a heartbeat on the sockets closed below.
        m_HBTimer.stop();
        m_bRunning.store(false);
        // The shutdowns wake the receive thread; the sockets close once it has ended, since a
        // descriptor closed under a thread's poll may already belong to another socket.
        m_HBSocket.shutdown();
        m_ListenSocket.shutdown();
        KessTools::Thread::stop();
        m_HBSocket.close();
        m_ListenSocket.close();
        m_HBSendSocket.close();
        // Nothing reaches the owner after its stop: it may release what its handlers use.
        if (m_pProcessor) m_pProcessor->stop();
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "TCPConnectorMUExt stopped");
    }
    return 0;
}

// Runs stop, then releases what init and the receive thread built: each link is shut and closed,
// the bookkeeping maps are emptied, and the processor is destroyed before the delivery queue it
// reads and the request queue it was given.
std::int32_t TCPConnectorMUExt::deinit() {
    stop();
    m_HBTimer.stop();
    if (m_pProcessor) m_pProcessor->deinit();
    m_HBSocket.close();
    m_ListenSocket.close();
    m_HBSendSocket.close();
    for (auto& link : m_Links) {
        link->m_Socket.shutdown();
        link->m_Socket.close();
    }
    m_Awaiting.clear();
    m_nAwaiting = 0;
    m_Links.clear();
    m_AddressLinks.clear();
    {
        // linkLock and removeLink change this map under m_csSend from other threads, so it is
        // cleared under the same lock.
        Lock lock(m_csSend);
        m_LinkLocks.clear();
    }
    m_pProcessor.reset();
    m_Delivery.close();
    m_pReqQueue.reset();
    return 0;
}

// Broadcasts one heartbeat, stamped with the next message number and the current time, on the
// socket bound to the Listen address when there is one.
void TCPConnectorMUExt::sendHeartbeat() {
    std::int32_t rc;
    int error = 0;
    {
        // The timer and the receive thread (before it opens a link) both send: the message is
        // written, sent and printed under the send lock.
        Lock lock(m_csSend);
        m_Heartbeat.setMsgID(++m_nMsgCounter);
        m_Heartbeat.setCurTime(currentTime());
        Socket& out = m_HBSendSocket.isValid() ? m_HBSendSocket : m_HBSocket;
        rc = out.broadcast(m_Heartbeat.getFrame(), DDI_HEARTBEAT_SIZE);
        // errno is taken straight after the send, before counting and logging can change it.
        error = errno;
        // Counted whether or not the broadcast succeeded.
        m_SentStats.count(EDDIMsgType_Heartbeat, m_Heartbeat, false);
        if (rc >= 0)
            KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "SENT (ext. heartbeat)" << m_Heartbeat);
    }
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                "send external HB failed, WSAGetLastError returns " << error);
}

// Each tick sends a heartbeat and then checks every remote MainUnit that is connected and has been
// heard at least once: a silent peer is logged, and a quiet link this side dialed is probed. A
// jump of the clock between ticks is absorbed rather than taken as silence.
void TCPConnectorMUExt::onTimer(KessTools::TimerHandle) {
    std::uint64_t now = currentTime();
    sendHeartbeat();
    if (!m_pFacade) return;
    MUEntryList list;
    m_pFacade->getMUs(list);
    const std::uint64_t consumerTime = m_Settings.HeartbeatConsumerTime;
    for (MUEntry* mu : list) {
        if (!mu->m_bConnected.load() || mu->m_nTimeLastHB.load() == 0) continue;
        std::uint64_t dHB = elapsedSince(now, mu->m_nTimeLastHB.load());
        std::uint64_t dData = elapsedSince(now, mu->m_nTimeLastData.load());
        // Ticks normally lie one interval apart; more than 500 ms beyond it counts as a clock
        // step. Example: interval 1000, previous tick 10000, now 13000 gives dt 3000 > 1500, so
        // this MainUnit's last heartbeat time moves 3000 later and its check is skipped this tick.
        if (m_nPreviousTick != 0) {
            std::uint64_t dt = now > m_nPreviousTick ? now - m_nPreviousTick : m_nPreviousTick - now;
            if (dt > std::uint64_t(m_Settings.HeartbeatInterval) + 500) {
                KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                        "clock skew detected, dt=" << dt << (m_nPreviousTick >= now ? "(-)" : "(+)") << "(interval="
                                                   << m_Settings.HeartbeatInterval << "), cancel heartbeat check");
                // The previous tick moves to now at once, so later MainUnits of the same pass see
                // dt 0 and are checked as usual.
                m_nPreviousTick = now;
                mu->m_nTimeLastHB.fetch_add(dt);
                continue;
            }
        }
        // Silence past HeartbeatConsumerTime is only logged here, louder when no data came either;
        // the link itself is left as it is.
        if (dHB >= consumerTime) {
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                    "No more HBs of remote MU received"
                        << ", unCurrentTick=" << now << ", unMUHBTick=" << mu->m_nTimeLastHB.load()
                        << ", unDeltaHBTick=" << dHB << ", m_ExtCommConf.m_nEcHeartbeatConsumerTime=" << consumerTime
                        << ", MainUnitID=" << mu->m_MainUnitID);
            if (dData >= consumerTime) {
                KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("TCPConnectorMUExt"),
                        "No more HBs of remote MU received and also no data received"
                            << ", unCurrentTick=" << now << ", unMUDataTick=" << mu->m_nTimeLastData.load()
                            << ", unDeltaDataTick=" << dData
                            << ", m_ExtCommConf.m_nEcHeartbeatConsumerTime=" << consumerTime
                            << ", MainUnitID=" << mu->m_MainUnitID);
            }
        } else if (mu->m_bServer.load() && dData >= PROBE_INTERVAL_MS && now > mu->m_nNextProbeTime.load()) {
            // Only links this side dialed (m_bServer) are probed, when no data came for
            // PROBE_INTERVAL_MS, and at most once per interval through m_nNextProbeTime.
            mu->m_nNextProbeTime.store(now + PROBE_INTERVAL_MS);
            probeConnection(*mu);
        }
    }
    m_nPreviousTick = now;
    m_pFacade->releaseMUs(list);
}

// Neither side may be a guest; of two MainUnits that hear each other, only the one whose
// identifier compares greater dials. Example: own B hears A, A compares less than B, so B connects
// and A waits for the link.
bool TCPConnectorMUExt::shouldConnect(const HeartbeatMsg& heartbeat) const {
    if (m_Settings.ConnectAsGuest || (heartbeat.getConnectivity() & EConnectivity_Guest)) return false;
    return heartbeat.getSenderID().compare(m_MainUnitID) < 0;
}

void TCPConnectorMUExt::processDatagram(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address,
                                        std::uint16_t port) {
    if (length < DDI_MSG_SYSTEM_ID) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"), "nSize < DDI_MSG_SYSTEM_ID");
        return;
    }
    // Frames of another DDI version are dropped; with TreatDiffDDIVersions their sender is
    // recorded, once per address.
    if (!isSupportedDDIVersion(bytes, length)) {
        if (m_Settings.TreatDiffDDIVersions && !m_RejectedMus.contains(address))
            m_RejectedMus.addDifferentVersion(bytes, length, address, port);
        return;
    }
    // A frame of 21 bytes or fewer counts as naming no system, which lets it through the check
    // below.
    Binary16 frameSystemId = length > 21 ? Binary16(bytes + DDI_MSG_SYSTEM_ID) : Binary16::EMPTY;
    // Either identifier empty lets the frame through; only two differing, non-empty ones make it
    // foreign.
    if (!m_SystemID.isEmpty() && !frameSystemId.isEmpty() && frameSystemId != m_SystemID) {
        // A foreign system: only recorded, never answered.
        if (m_Settings.ScanNetwork && isHeartbeatDatagram(bytes, length)) {
            NetworkRegistry* registry = NetworkRegistry::getInstance();
            if (registry) registry->addMU(HeartbeatMsg(bytes, DDI_HEARTBEAT_SIZE), address, port);
        }
        return;
    }
    if (length < DDI_MSG_HEADER_SIZE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"), "nSize < DDI_MSG_HEADER_SIZE");
        return;
    }
    // Only heartbeats come by datagram: a connect by address reaches the receive thread in-process
    // (requestAddressConnect), so no datagram can make this link connect anywhere.
    if (bytes[26] == EDDIMsgType_Heartbeat) processHeartbeat(bytes, length, address, port);
}


// Takes a heartbeat of the own system: refreshes the sender's entry or decides to dial it, finds
// restarted peers and a second holder of the own identifier, and tells the admission where the
// sender was heard.
void TCPConnectorMUExt::processHeartbeat(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address,
                                         std::uint16_t port) {
    if (length < DDI_HEARTBEAT_SIZE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"), "nSize < DDI_HEARTBEAT_SIZE");
        return;
    }
    if (!isHeartbeatDatagram(bytes, length)) {
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"),
                "heartbeat of " << length << " bytes ignored [" << LinkText::peer(address, port) << "]");
        return;
    }
    // Without a SystemID a heartbeat names no system to belong to: nobody is linked on it.
    if (Binary16(bytes + DDI_MSG_SYSTEM_ID).isEmpty()) {
        m_Admission.refuseEmptySystem(address, port);
        return;
    }
    std::uint64_t now = currentTime();
    // The buffer is reused for every heartbeat; only the receive thread writes it.
    m_HBBuffer.setFrame(bytes, DDI_HEARTBEAT_SIZE);
    m_HBBuffer.setTimeReceived(now);
    const HeartbeatMsg& hb = m_HBBuffer;
    const Binary16 sender = hb.getSenderID();
    if (sender.isEmpty()) return;
    // The admission keeps the address, identifier and data port heard, which it later consults to
    // take links from that address; the own heartbeats are left out.
    if (sender != m_MainUnitID) m_Admission.heard(address, sender, hb.getDataPort(), now);
    bool connect = false;
    bool fresh = false;

    // getMU hands out an entry that must be given back with releaseMU, which happens before any
    // connect below.
    MUEntry* entry = m_pFacade ? m_pFacade->getMU(sender) : nullptr;
    if (entry) {
        entry->m_nTimeLastHB.store(now);
        if (entry->m_Socket.isConnected() && entry->m_bTimedOut.load() && hb.getRandomNo() != entry->m_nRandomNo.load()) {
            // Restarted meanwhile: the side whose link it is ends the stale one.
            if (sender.compare(m_MainUnitID) < 0) {
                entry->m_Socket.shutdown();
                entry->setDisconnected();
            }
            entry->m_nRandomNo.store(hb.getRandomNo());
        }
        // No link and none being opened: the heartbeat may start one, and counts as fresh for the
        // identifier check below.
        if (!entry->m_Socket.isConnected() && !entry->m_Socket.isConnectInProgress()) {
            connect = shouldConnect(hb);
            fresh = true;
        }
        if (entry->m_bTimedOut.load()) entry->clearTimeout();
        // A connected peer that this side dialed, and that has neither synchronised nor started a
        // sync, gets one sync request queued to the own frame once its due time passes; the due
        // time is cleared so it is queued only once.
        if (entry->m_bConnected.load()) {
            std::uint64_t due = entry->m_nNextSyncRequest.load();
            if (entry->m_bServer.load() && !entry->m_bSynchronised.load() && entry->m_nTimeSyncStart.load() == 0 &&
                due != 0 && now >= due) {
                entry->m_nNextSyncRequest.store(0);
                auto* msg = new MainUnitMsg();
                msg->setSystemID(m_SystemID);
                msg->setConnState(3);
                msg->setMainUnitID(entry->m_MainUnitID);
                m_Delivery.toFrame(msg);
            }
        } else if (!fresh) {
            // A socket that exists or is connecting while the entry is not flagged connected gets
            // the connect announcement again.
            announceConnected(*entry, 1, false);
        }
        entry->m_NodeType.store(static_cast<ENodeType>(hb.getNodeType()));
        entry->m_nConnectivity.store(hb.getConnectivity());
        entry->m_nMetadataVersion.store(hb.getMetadataVersion());
    } else {
        connect = shouldConnect(hb);
        fresh = true;
    }
    // Own heartbeats return through the broadcast with the same random number; the same identifier
    // with another number belongs to a different process.
    if (fresh && sender == m_MainUnitID && hb.getRandomNo() != m_Heartbeat.getRandomNo()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                "MainUnitID of remote MainUnit is equal to own MainUnitID, MainUnitID="
                    << sender << ", RemoteIP=" << Socket::getInetAddress(address) << " RemotePort=" << port);
    }
    m_RecvStats.count(hb.getType(), hb, true);
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "RECV " << hb);
    if (entry) m_pFacade->releaseMU(entry);
    // The admission may refuse the connect, given the address, the time and the number of links
    // open.
    if (connect && m_Admission.admitConnect(address, now, m_Links.size())) connectMU(hb, address, hb.getDataPort());
}

// Callable from any thread: the request is queued and the receive thread, woken through the wake
// handle it polls, opens the link. INVALID_SETTING before start or after stop.
std::int32_t TCPConnectorMUExt::requestAddressConnect(const std::string& host, std::uint16_t port,
                                                      const Binary16& provisionalId) {
    if (!m_bRunning.load()) return Result::INVALID_SETTING;
    m_AddressConnects.request(host, port, provisionalId);
    return 0;
}

void TCPConnectorMUExt::connectRequestedAddresses() {
    for (const AddressConnects::Request& r : m_AddressConnects.take()) connectEnterpriseClient(r.host, r.port, r.id);
}

// Opens a TCP socket for an outgoing link, with keep-alive, non-blocking when asked, and bound to
// the Listen address when it names one; nullptr when any step fails, with the socket closed.
std::unique_ptr<TcpEndPoint> TCPConnectorMUExt::newLink(bool blocking) {
    auto link = std::make_unique<TcpEndPoint>();
    std::int32_t rc = link->m_Socket.init(Socket::EType_TCP);
    if (rc == 0) rc = link->m_Socket.setKeepAlive(true);
    if (rc == 0 && !blocking) rc = link->m_Socket.setBlocking(false);
    // Peers tell MainUnits apart by address, so a link leaves from the address this side listens on.
    if (rc == 0 && !m_ListenHost.empty() && m_ListenHost != "0.0.0.0") rc = link->m_Socket.bind(m_ListenHost, 0);
    if (rc != 0) {
        link->m_Socket.close();
        return nullptr;
    }
    return link;
}

// Returns the send lock of a descriptor, made on first use. The shared pointer keeps a lock alive
// for a sender holding it even after removeLink erases it from the map.
std::shared_ptr<KessTools::CriticalSection> TCPConnectorMUExt::linkLock(int handle) {
    Lock lock(m_csSend);
    std::shared_ptr<KessTools::CriticalSection>& link = m_LinkLocks[handle];
    if (!link) link = std::make_shared<KessTools::CriticalSection>();
    return link;
}

// Closes a link without pulling its descriptor from under a sender: the shutdown wakes a send
// blocked on the link, the send lock then waits for any send to finish, and the entry is switched
// to next before the lock is let go.
void TCPConnectorMUExt::closeLink(TcpEndPoint& link, MUEntry* entry, const Socket& next) {
    const int handle = link.m_Socket.getHandle();
    // Ends a send that waits for room on the link.
    link.m_Socket.shutdown();
    // A send under way on the link ends before its descriptor is closed, and the entry takes its
    // next socket in the same step: a sender that waited finds the socket it was given changed,
    // never the closed number, which the next descriptor opened anywhere in the process may take.
    const std::shared_ptr<KessTools::CriticalSection> sending = linkLock(handle);
    Lock lock(*sending);
    link.m_Socket.close();
    if (entry) entry->m_Socket = next;
}

// Drops every record of the link keyed by its descriptor, then destroys the endpoint itself;
// callers must not touch the link afterwards.
void TCPConnectorMUExt::removeLink(TcpEndPoint* link) {
    {
        Lock lock(m_csSend);
        m_LinkLocks.erase(link->m_Socket.getHandle());
    }
    m_AddressLinks.erase(link->m_Socket.getHandle());
    m_Awaiting.erase(link);
    m_nAwaiting = m_Awaiting.size();
    for (auto it = m_Links.begin(); it != m_Links.end(); ++it) {
        if (it->get() == link) {
            m_Links.erase(it);
            return;
        }
    }
}

// Tells the peer over the entry's socket which state this side is in, then marks the entry
// connected. For any state but 2 the same message, now naming the peer, also goes to the own frame
// so that it learns of the remote MainUnit.
void TCPConnectorMUExt::announceConnected(MUEntry& entry, std::uint8_t connState, bool restarted) {
    auto* msg = new MainUnitMsg();
    msg->setSender(EDDIEndpointType_MainUnit, m_MainUnitID);
    msg->setReceiver(EDDIEndpointType_MainUnit, entry.m_MainUnitID);
    msg->setSystemID(m_SystemID);
    msg->setConnState(connState);
    msg->setMainUnitID(m_MainUnitID);
    send(msg, entry.m_Socket, m_SystemID);
    // Only now may other threads send on the link: the peer drops whatever reaches it before this
    // message, as it does not know the link yet.
    if (restarted) {
        entry.setConnected();
    } else {
        entry.m_bConnected.store(true);
    }
    if (connState == 2) {
        // The own frame learns of this MainUnit from the peer's answer.
        delete msg;
        return;
    }
    msg->setMainUnitID(entry.m_MainUnitID);
    m_Delivery.toFrame(msg);
}

// Finds or adds the entry of the heartbeat's sender, fills it from the heartbeat, puts the new
// link's socket in it and marks it as a link this side dials. Returns nullptr when no entry can be
// added; otherwise the caller releases it.
MUEntry* TCPConnectorMUExt::registerServer(const HeartbeatMsg& hb, TcpEndPoint& link) {
    MUEntry* entry = m_pFacade->getMU(hb.getSenderID());
    if (!entry) entry = m_pFacade->addRemoteMU(hb.getSenderID(), currentTime(), m_Settings.HeartbeatConsumerTime);
    if (!entry) return nullptr;
    entry->m_nRandomNo.store(hb.getRandomNo());
    entry->m_NodeType.store(static_cast<ENodeType>(hb.getNodeType()));
    entry->m_nConnectivity.store(hb.getConnectivity());
    entry->m_nMetadataVersion.store(hb.getMetadataVersion());
    entry->m_nTimeLastHB.store(currentTime());
    entry->m_Socket = link.m_Socket;
    entry->m_bServer.store(true);
    entry->m_bTimedOut.store(false);
    entry->clearSyncTimes();
    return entry;
}

// Dials the MainUnit a heartbeat named. A connect that finishes at once is announced now; one in
// progress is kept among the links and finished by run when the socket becomes writable.
void TCPConnectorMUExt::connectMU(const HeartbeatMsg& hb, std::uint32_t address, std::uint16_t port) {
    // Addresses already recorded as rejected are never dialed again.
    if (m_RejectedMus.contains(address)) return;
    // The peer takes the link only from a MainUnit whose heartbeat it has heard: one goes ahead of
    // the link, so that a MainUnit that has just started is not refused until its timer's first tick.
    sendHeartbeat();
    std::unique_ptr<TcpEndPoint> link = newLink(false);
    if (!link) return;
    const std::string host = Socket::getInetAddress(address);
    // m_Connect, when set, takes the place of the socket's own connect.
    std::int32_t rc = m_Connect ? m_Connect(link->m_Socket, address, port) : link->m_Socket.connect(address, port);
    if (rc == Result::SOCKET_IN_PROGRESS || rc >= 0) {
        MUEntry* entry = registerServer(hb, *link);
        if (!entry) {
            link->m_Socket.shutdown();
            link->m_Socket.close();
            return;
        }
        if (rc >= 0) {
            link->m_Socket.setBlocking(true);
            link->m_Socket.setNoDelay(true);
            entry->m_Socket = link->m_Socket;
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                    "connection to remote MainUnit " << entry->m_MainUnitID << " established [" << host << ":" << port
                                                     << "], socket=" << link->m_Socket.getHandle());
            m_Links.push_back(std::move(link));
            announceConnected(*entry, 1);
        } else {
            m_Links.push_back(std::move(link));
        }
        m_pFacade->releaseMU(entry);
        return;
    }
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
            "connecting to remote MU " << hb.getSenderID() << " failed [" << host << ":" << port << "], error code "
                                       << rc);
    // These four errors record the address as unreachable and drop the link, leaving the entry
    // untouched.
    if (rc == Result::SOCKET_ADDRESS_NOT_VALID || rc == Result::SOCKET_TIMED_OUT || rc == Result::SOCKET_NET_UNREACHABLE ||
        rc == Result::SOCKET_HOST_UNREACHABLE) {
        if (!m_RejectedMus.contains(address)) {
            HeartbeatMsg seen(hb);  // reading the system name moves the copy's read position
            m_RejectedMus.addUnreachable(seen, address, port, rc);
        }
        link->m_Socket.shutdown();
        link->m_Socket.close();
        return;
    }
    // A refusal on loopback comes back at once rather than on a later pass; it counts as a
    // failed connect of that MainUnit all the same, so that its address is refused in the end.
    MUEntry* entry = registerServer(hb, *link);
    if (entry) m_pFacade->releaseMU(entry);
    TcpEndPoint& failed = *link;
    m_Links.push_back(std::move(link));
    connectFailure(failed, rc);
}

// Dials a MainUnit known only by host and port, whose entry was already made under a provisional
// identifier. The descriptor is filed under that identifier, so completion and failure find the
// entry by it rather than by peer address.
void TCPConnectorMUExt::connectEnterpriseClient(const std::string& host, std::uint16_t port,
                                                const Binary16& provisionalId) {
    MUEntry* entry = m_pFacade ? m_pFacade->getMU(provisionalId) : nullptr;
    if (!entry) return;
    std::unique_ptr<TcpEndPoint> link = newLink(false);
    std::int32_t rc = link ? link->m_Socket.connect(host, port) : Result::NOT_INITIALISED_PLATFORM;
    if (rc != 0 && rc != Result::SOCKET_IN_PROGRESS) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                "connecting to remote MU as Enterprise Client " << provisionalId << " failed [" << host << ":" << port
                                                                << "], error code " << rc);
        if (link) {
            link->m_Socket.shutdown();
            link->m_Socket.close();
        }
        m_pFacade->releaseMU(entry);
        return;
    }
    // The connect finishes on this thread's next passes; it never waits here.
    entry->m_Socket = link->m_Socket;
    m_AddressLinks[link->m_Socket.getHandle()] = provisionalId;
    TcpEndPoint& added = *link;
    m_Links.push_back(std::move(link));
    m_pFacade->releaseMU(entry);
    // A connect that completed at once is finished here; its failure passes status 0.
    if (rc == 0 && !onConnectCompleted(added)) connectFailure(added, 0);
}

// Finishes a connect the receive thread saw become writable: reads its outcome, finds the entry by
// provisional identifier or by peer address, makes the socket blocking and announces the link.
// Returns false when the connect failed or no entry matches; the caller then runs connectFailure.
bool TCPConnectorMUExt::onConnectCompleted(TcpEndPoint& link) {
    std::int32_t status = link.m_Socket.isConnected() ? 0 : link.m_Socket.completeConnect();
    if (status != 0) return false;
    auto byAddress = m_AddressLinks.find(link.m_Socket.getHandle());
    MUEntry* entry = byAddress != m_AddressLinks.end() ? m_pFacade->getMU(byAddress->second)
                                                       : m_pFacade->getMUByAddress(link.m_Socket.getPeerAddress());
    if (!entry) return false;
    link.m_Socket.setBlocking(true);
    link.m_Socket.setNoDelay(true);
    entry->m_Socket = link.m_Socket;
    const std::string peer = LinkText::peer(link.m_Socket.getPeerAddress(), link.m_Socket.getPeerPort());
    // A link opened by address announces state 2: the peer answers with its real identifier, which
    // replaces the provisional one.
    if (byAddress != m_AddressLinks.end()) {
        entry->m_nTimeLastHB.store(currentTime());
        entry->m_bServer.store(true);
        entry->clearTimeout();
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                "connection to remote MainUnit as Enterprise Client " << entry->m_MainUnitID << " established [" << peer
                                                                       << "], socket=" << link.m_Socket.getHandle());
        announceConnected(*entry, 2);
    } else {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                "connection to remote MainUnit " << entry->m_MainUnitID << " established [" << peer
                                                 << "], socket=" << link.m_Socket.getHandle());
        announceConnected(*entry, 1);
    }
    m_pFacade->releaseMU(entry);
    return true;
}

// Ends a failed connect: the provisional filing goes, the link is closed and removed, and the
// entry, marked disconnected, counts one more trial. Above MAX_CONNECT_TRIALS the address is
// recorded as unreachable; with a limit of 3, for instance, the fourth failure records it.
void TCPConnectorMUExt::connectFailure(TcpEndPoint& link, std::int32_t status) {
    const std::uint32_t address = link.m_Socket.getPeerAddress();
    auto byAddress = m_AddressLinks.find(link.m_Socket.getHandle());
    MUEntry* entry = byAddress != m_AddressLinks.end() ? m_pFacade->getMU(byAddress->second)
                                                       : m_pFacade->getMUByAddress(address);
    if (byAddress != m_AddressLinks.end()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                "connecting to remote MU as Enterprise Client "
                    << byAddress->second << " failed [" << LinkText::peer(address, link.m_Socket.getPeerPort())
                    << "], error code " << status);
        m_AddressLinks.erase(byAddress);
    }
    closeLink(link, entry, link.m_Socket);
    if (entry) {
        std::uint16_t trials = ++entry->m_nConnectTrials;
        entry->setDisconnected();
        if (trials > MAX_CONNECT_TRIALS && !m_RejectedMus.contains(address))
            m_RejectedMus.addUnreachableMU(*entry, address, status);
        m_pFacade->releaseMU(entry);
    }
    removeLink(&link);
}

// Handles a link that ended or failed to read. errno is saved first, before logging can change it.
void TCPConnectorMUExt::linkLost(TcpEndPoint& link, std::int32_t result) {
    const int error = errno;
    const int handle = link.m_Socket.getHandle();
    const std::uint32_t address = link.m_Socket.getPeerAddress();
    const std::string peer = LinkText::peer(address, link.m_Socket.getPeerPort());
    if (result < 0) {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                "socket error, socket=" << handle << " [" << peer << "], nSize=" << result
                                        << ", WSAGetLastError returns " << error);
    } else {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                "socket closed by remote, closed socket=" << handle << " [" << peer << "]");
    }
    m_AddressLinks.erase(handle);
    MUEntry* entry = m_pFacade->getMUByAddress(address);
    // The entry at the peer address owns this link only when its socket still has this descriptor;
    // otherwise the MainUnit has reconnected on another link, which is left alone.
    const bool served = entry && entry->m_Socket.getHandle() == handle;
    closeLink(link, served ? entry : nullptr, link.m_Socket);
    if (entry) {
        if (served) {
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                    "fdSocketClosed == pMUEntry->m_Socket.getSocket(): " << handle << "==" << handle);
            // The own frame learns of the loss through a MainUnit message with state 0.
            entry->setDisconnected();
            auto* msg = new MainUnitMsg();
            msg->setSystemID(m_SystemID);
            msg->setConnState(0);
            msg->setMainUnitID(entry->m_MainUnitID);
            m_Delivery.toFrame(msg);
        } else {
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                    "socket closed by timeout but remote MainUnit is reconnected, closed socket="
                        << handle << " [" << peer << ", new socket for remote MainUnit=" << entry->m_Socket.getHandle());
        }
        m_pFacade->releaseMU(entry);
    }
    removeLink(&link);
}

// Accepts one incoming link. An EINVAL from accept means the listen socket was shut down, and ends
// the receive loop. A peer that already has an entry at its address is taken as reconnecting: its
// old link is closed while the entry switches to the new socket, and the identifier is cleared.
void TCPConnectorMUExt::acceptLink() {
    auto link = std::make_unique<TcpEndPoint>();
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"),
            "remote MainUnit tries to connect, calling accept on listen socket ["
                << m_ListenHost << ":" << m_nListenPort << "], socket=" << m_ListenSocket.getHandle());
    std::int32_t rc = m_ListenSocket.accept(link->m_Socket);
    if (rc != 0) {
        if (rc == Socket::errorCode(EINVAL)) {
            m_bRunning.store(false);
            return;
        }
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                "accept connection to client failed, nErr=" << rc << ", WSAGetLastError returns " << errno);
        return;
    }
    link->m_Socket.setNoDelay(true);
    const std::uint32_t address = link->m_Socket.getPeerAddress();
    const std::string peer = LinkText::peer(address, link->m_Socket.getPeerPort());
    MUEntry* entry = m_pFacade->getMUByAddress(address);
    if (entry) {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                "remote MainUnit client reconnected, new socket=" << link->m_Socket.getHandle() << " [" << peer
                                                                  << "] old socket=" << entry->m_Socket.getHandle());
        entry->setDisconnected();
        const int old = entry->m_Socket.getHandle();
        bool replaced = false;
        for (auto& l : m_Links) {
            if (l->m_Socket.getHandle() == old) {
                KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"),
                        "delete (*s)->m_pSocket=" << static_cast<const void*>(&l->m_Socket)
                                                  << ", delete *s=" << static_cast<const void*>(l.get()));
                // closeLink switches the entry to the new socket in the same step as the close,
                // under the old descriptor's send lock.
                closeLink(*l, entry, link->m_Socket);
                replaced = true;
                removeLink(l.get());
                break;
            }
        }
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "update MainUnit entry");
        // With no old link found, the entry just takes the new socket.
        if (!replaced) entry->m_Socket = link->m_Socket;
        entry->m_bConnected.store(true);
        // Registered again by the first MainUnitMsg on the new link.
        entry->m_MainUnitID = Binary16::EMPTY;
        m_pFacade->releaseMU(entry);
    } else {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                "new remote MainUnit client connected, socket=" << link->m_Socket.getHandle() << " [" << peer << "]");
    }
    m_Links.push_back(std::move(link));
}

// The receive loop. Each pass rebuilds the poll set: slot 0 the listen socket, 1 the heartbeat
// socket, 2 the wake handle of connects by address, then the links in the order of watched. Links
// waiting for a heartbeat are left out: their first frame is already read and is retried every
// pass.
void TCPConnectorMUExt::run() {
    std::vector<pollfd> fds;
    std::vector<TcpEndPoint*> watched;
    while (!isStopRequested() && m_bRunning.load()) {
        fds.clear();
        watched.clear();
        fds.push_back({m_ListenSocket.getHandle(), POLLIN, 0});
        fds.push_back({m_HBSocket.getHandle(), POLLIN, 0});
        fds.push_back({m_AddressConnects.wakeHandle(), POLLIN, 0});
        for (auto& link : m_Links) {
            // Links beyond MAX_WATCHED are not polled this pass.
            if (fds.size() >= MAX_WATCHED) break;
            // Read on once its first message has been taken.
            if (m_Awaiting.count(link.get())) continue;
            // A connect in progress is watched for becoming writable, an open link for data.
            short events = link->m_Socket.isConnectInProgress() ? short(POLLOUT) : short(POLLIN);
            fds.push_back({link->m_Socket.getHandle(), events, 0});
            watched.push_back(link.get());
        }
        // Waits without end unless a link waits for a heartbeat; then until the first deadline.
        const int timeout = awaitingTimeout();
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            std::ostringstream lines;
            for (auto& link : m_Links)
                lines << "\tTcpEndPoint Socket, socket=" << link->m_Socket.getHandle()
                      << ", connected=" << link->m_Socket.isConnected() << "\n";
            std::fputs(lines.str().c_str(), stdout);
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                    "select statement returns an error. Returns with nErr=" << LinkText::WAIT_FAILED << ", WSAGetLastError returns "
                                                                            << error << "\n" << lines.str());
            break;
        }
        // poll returned nothing although it had no time limit: the loop ends.
        if (n == 0 && timeout < 0) {
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"), "select statement returns with nErr=" << n);
            break;
        }
        if (!m_bRunning.load()) break;
        // An accept may remove an old link, which would leave watched pointing at a destroyed
        // endpoint, so the pass ends and the set is rebuilt.
        if (fds[0].revents) {
            acceptLink();
            continue;
        }
        if (fds[1].revents) receiveDatagram();
        if (fds[2].revents) connectRequestedAddresses();
        retryAwaiting();
        if (!m_bRunning.load()) break;
        // Each handler removes at most the link at hand, so the pointers of the slots still to
        // come stay valid.
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const short revents = fds[i + 3].revents;
            if (!revents) continue;
            TcpEndPoint& link = *watched[i];
            if (link.m_Socket.isConnectInProgress()) {
                if (!onConnectCompleted(link)) connectFailure(link, link.m_Socket.getErrorStatus());
                continue;
            }
            std::int32_t r = link.read(4, DDI_MSG_MTU);
            // The refused length goes to the intake first, then the link is treated as lost.
            if (r > 0 && link.isRefused()) {
                m_Intake.refuseLength(link.m_Socket, link.getExpected());
                // A byte stream cannot be resynchronised: the link goes.
                linkLost(link, 0);
                continue;
            }
            if (r <= 0) {
                linkLost(link, r);
                continue;
            }
            // processFrame returns false while the link waits for its peer's heartbeat: the frame
            // is kept, and the link sits in m_Awaiting instead of being polled.
            if (link.isComplete() && processFrame(link)) link.reset();
        }
    }
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "leave recv loop");
}

// Returns true while the link should keep waiting for the heartbeat the admission asks for. The
// first time it sets a deadline of now plus the admission's wait, when fewer than MAX_AWAITING
// links wait already; later calls answer true until the deadline. Otherwise the record goes, and
// false lets processFrame decide at once.
bool TCPConnectorMUExt::awaitHeartbeat(TcpEndPoint& link, const MainUnitMsg& first, const Binary16& systemId) {
    auto waiting = m_Awaiting.find(&link);
    const std::uint64_t now = currentTime();
    if (m_Admission.awaitsHeartbeat(link.m_Socket, first, systemId)) {
        if (waiting == m_Awaiting.end() && m_Awaiting.size() < MAX_AWAITING) {
            m_Awaiting[&link] = now + m_Admission.heartbeatWait();
            m_nAwaiting = m_Awaiting.size();
            return true;
        }
        if (waiting != m_Awaiting.end() && now < waiting->second) return true;
    }
    if (waiting != m_Awaiting.end()) m_Awaiting.erase(waiting);
    m_nAwaiting = m_Awaiting.size();
    return false;
}

// Retries the held first frame of each waiting link. The links are copied first, since
// processFrame erases them from m_Awaiting.
void TCPConnectorMUExt::retryAwaiting() {
    std::vector<TcpEndPoint*> waiting;
    for (const auto& [link, until] : m_Awaiting) waiting.push_back(link);
    for (TcpEndPoint* link : waiting)
        if (processFrame(*link)) link->reset();
}

// Milliseconds poll may sleep: -1 when no link waits, else until the earliest deadline. Example:
// deadline 5000 at now 4200 gives 801; one ten minutes ahead gives 60000; one already past gives
// 0.
int TCPConnectorMUExt::awaitingTimeout() const {
    if (m_Awaiting.empty()) return -1;
    std::uint64_t first = m_Awaiting.begin()->second;
    for (const auto& [link, until] : m_Awaiting) first = std::min(first, until);
    const std::uint64_t now = currentTime();
    // One past the time, so that the pass after the wait finds it over; a long wait in steps of a
    // minute at most, which the wait's argument holds.
    return first > now ? static_cast<int>(std::min<std::uint64_t>(first - now + 1, 60000)) : 0;
}

// Reads one heartbeat datagram; errors are logged and empty datagrams ignored.
void TCPConnectorMUExt::receiveDatagram() {
    std::uint8_t buffer[DATAGRAM_BUFFER];
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    std::int32_t n = m_HBSocket.recvFrom(buffer, sizeof buffer, address, port);
    if (n < 0) {
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"),
                "external heartbeat received (UDP), recvFrom returns nSize <= "
                    << n << ", MainUnitID=" << m_HBBuffer.getSenderID() << " failed [" << LinkText::peer(address, port)
                    << "]");
        return;
    }
    if (n == 0) return;
    // Datagrams of a MainUnit whose connect is under way wait for the connect's outcome.
    MUEntry* entry = m_pFacade ? m_pFacade->getMUByAddress(address) : nullptr;
    bool connecting = entry && entry->m_Socket.isConnectInProgress();
    if (entry) m_pFacade->releaseMU(entry);
    // Such datagrams are dropped, not queued: none from an address with a connect in progress
    // reaches processDatagram.
    if (!connecting) processDatagram(buffer, static_cast<std::uint32_t>(n), address, port);
}

// Sends the probe, which the peer drops unread, so a broken link shows up as a failed or timed-out
// send. True when no link is open or the send went out.
bool TCPConnectorMUExt::probeConnection(MUEntry& entry) {
    if (!entry.m_Socket.isConnected()) return true;
    std::int32_t rc = send(&m_ProbeMsg, entry.m_Socket, m_SystemID);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                "probe connection, send MainUnitMsg failed, WSAGetLastError returns " << errno);
        return false;
    }
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "SENT (probe connection)");
    return true;
}

// Sends one frame on a link from any thread. Own requests are filed in the request queue with a
// deadline before the send. The link's lock keeps its sends in order; inside it m_csSend numbers
// the message, so numbers are unique across links and heartbeats. The caller keeps the message.
std::int32_t TCPConnectorMUExt::send(DDIMsg* msg, Socket& socket, const Binary16& systemId) {
    if (!msg) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                "send failed, msg is equal to NULL. Error code=" << Result::INVALID_ARGUMENT);
        return Result::INVALID_ARGUMENT;
    }
    // An oversize frame is refused before it is counted, numbered or filed.
    if (msg->getSize() > DDI_MSG_MTU) return Result::FRAME_TOO_LONG;
    msg->setSystemID(systemId);
    const std::uint64_t sent = currentTime();
    msg->setTimeSent(sent);
    RequestMsg* request = nullptr;
    if (msg->getType() == EDDIMsgType_Request && m_pReqQueue) {
        request = dynamic_cast<RequestMsg*>(msg);
        if (request && request->getRequesterID() == m_MainUnitID) {
            request->setDeadline(sent + m_pReqQueue->getTimeout());
            m_pReqQueue->add(*request);
        } else {
            request = nullptr;
        }
    }
    std::int32_t rc;
    {
        // One link's sends keep their order; a link that does not drain holds up no other link
        // and no heartbeat.
        const int handle = socket.getHandle();
        const std::shared_ptr<KessTools::CriticalSection> link = linkLock(handle);
        Lock sending(*link);
        {
            // The link's lock is taken before m_csSend: linkLock holds m_csSend only briefly
            // before that, and sendHeartbeat holds m_csSend alone, so no holder of m_csSend waits
            // for a link lock.
            Lock lock(m_csSend);
            m_SentStats.count(msg->getType(), *msg, true);
            msg->setMsgID(++m_nMsgCounter);
        }
        // A link lost while this waited for its lock was closed under it: its number is no longer its.
        rc = handle == Socket::INVALID_HANDLE || socket.getHandle() != handle
                 ? Result::NOT_INITIALISED_PLATFORM
                 : socket.send(msg->getFrame(), msg->getFrameLength(), static_cast<int>(m_Settings.HeartbeatConsumerTime));
    }
    if (rc == Result::SOCKET_TIMED_OUT) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("TCPConnectorMUExt"),
                "send to [" << LinkText::peer(socket.getPeerAddress(), socket.getPeerPort()) << "] took longer than "
                            << m_Settings.HeartbeatConsumerTime << " ms, connection closed");
        // The receive thread sees the connection end and treats it as lost.
        socket.shutdown();
    }
    // A request whose send failed is taken out of the queue again, so the queue holds only
    // requests that went out.
    if (rc < 0 && request) m_pReqQueue->remove(*request);
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "SENT " << *msg);
    std::uint64_t took = elapsedSince(currentTime(), sent);
    if (took > SLOW_SEND_MS) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("TCPConnectorMUExt"),
                "SENT message takes very long (" << took << "ms), Message: " << *msg);
    }
    return rc;
}

std::int32_t TCPConnectorMUExt::sendOwn(DDIMsg* msg, Socket& socket) { return send(msg, socket, m_SystemID); }

// Handles one complete frame of a link. Returns true when the frame is done with, taken or
// dropped, so the caller resets the buffer, and false while the link waits for a heartbeat and the
// frame must be kept for retryAwaiting.
bool TCPConnectorMUExt::processFrame(TcpEndPoint& link) {
    const ReceivedFrame frame(link.getFrame(), link.getExpected());
    // A frame the intake's check refuses counts as handled and is dropped.
    if (!m_Intake.check(frame, link.m_Socket)) return true;
    const Binary16 frameSystemId = frame.systemId();
    if (!m_SystemID.isEmpty() && !frameSystemId.isEmpty() && frameSystemId != m_SystemID) {
        processForeignFrame(link, frame, frameSystemId);
        return true;
    }
    const std::uint32_t address = link.m_Socket.getPeerAddress();
    const std::string peer = LinkText::peer(address, link.m_Socket.getPeerPort());
    MUEntry* entry = m_pFacade->getMUByAddress(address);
    // From an unknown address only a MainUnit message can start a link; anything else is dropped.
    if (!entry && frame.kind() != EDDIMsgType_MainUnit) return true;
    FrameIntake::Message msg = m_Intake.wrap(frame);
    // Established means the entry is connected on this very descriptor with a known identifier.
    const auto established = [&] {
        return entry->m_Socket.isConnected() && entry->m_bConnected.load() && !entry->m_MainUnitID.isEmpty() &&
               entry->m_Socket.getHandle() == link.m_Socket.getHandle();
    };
    // The MainUnit protocol carries no secret: a link counts only for a MainUnit that broadcasts its
    // heartbeat from the address the link comes from. Its heartbeat may still be on its way (the
    // datagram and the link race): the link waits for it a while before it is refused.
    if (frame.kind() == EDDIMsgType_MainUnit && (!entry || !established())) {
        const auto& first = static_cast<const MainUnitMsg&>(*msg);
        const bool waits = awaitHeartbeat(link, first, frameSystemId);
        // A refused link is shut down; the next read on it fails and linkLost removes it.
        if (waits || !m_Admission.admitLink(link.m_Socket, first, frameSystemId)) {
            if (!waits) link.m_Socket.shutdown();
            if (entry) m_pFacade->releaseMU(entry);
            return !waits;
        }
    }
    // No entry at this address: one is added under the identifier the message names. A peer that
    // dialed by address (state 2) is answered with the own identifier, which on its side replaces
    // its provisional one.
    if (!entry) {
        const auto& first = static_cast<const MainUnitMsg&>(*msg);
        entry = m_pFacade->addRemoteMU(first.getMainUnitID(), currentTime(), m_Settings.HeartbeatConsumerTime);
        if (entry) {
            if (first.getConnState() == 2) {
                MainUnitMsg answer;
                answer.setSender(EDDIEndpointType_MainUnit, m_MainUnitID);
                answer.setReceiver(EDDIEndpointType_MainUnit, first.getMainUnitID());
                answer.setConnState(2);
                answer.setMainUnitID(m_MainUnitID);
                sendOwn(&answer, link.m_Socket);
            }
        } else {
            // Adding failed. An entry under that identifier that is connected means a second
            // MainUnit uses the identifier, and this link is shut; one that is not connected is
            // taken over for the new address.
            entry = m_pFacade->getMU(first.getMainUnitID());
            if (entry && entry->m_bConnected.load()) {
                KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                        "adding remote MainUnit " << first.getMainUnitID() << " [" << peer
                                                  << "] not possible, another MainUnit is running with same MainUnitID on node "
                                                  << " ["
                                                  << LinkText::peer(entry->m_Socket.getPeerAddress(),
                                                                  entry->m_Socket.getPeerPort())
                                                  << "], shutdown connection");
                link.m_Socket.shutdown();
                m_pFacade->releaseMU(entry);
                return true;
            }
            if (!entry) {
                KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                        "adding remote MainUnit " << first.getMainUnitID() << " [" << peer << "] failed");
                return true;
            }
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                    "adapting IP and port of remote MainUnit "
                        << first.getMainUnitID() << " [" << peer << "], previous connection ["
                        << LinkText::peer(entry->m_Socket.getPeerAddress(), entry->m_Socket.getPeerPort()) << "]");
        }
    }
    if (established()) {
        processEstablished(link, frame, std::move(msg), *entry);
    } else {
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"),
                "MainUnit connected, unAddrRemote " << peer << ", MainUnitID=" << entry->m_MainUnitID);
        // Until the link is up only the MainUnit's own message counts: it brings the link up.
        m_Intake.deliver(frame, std::move(msg), linkSocketOf(link), currentTime(),
                         FrameRoutes{[&](Received<MainUnitMsg> r) {
                             MainUnitMsg* first = r.msg;
                             entry->m_Socket = link.m_Socket;
                             entry->m_MainUnitID = first->getMainUnitID();
                             // Marks whether this side dialed: false when the peer dialed by
                             // address (state 2), otherwise true when the peer's identifier is the
                             // lower one, matching shouldConnect: own B and peer A give true.
                             entry->m_bServer.store(first->getConnState() == 2
                                                        ? false
                                                        : first->getMainUnitID().compare(m_MainUnitID) < 0);
                             entry->setConnected();
                             if (entry->m_bTimedOut.load()) entry->clearTimeout();
                             m_Delivery.toFrame(first);
                         }});
    }
    m_pFacade->releaseMU(entry);
    return true;
}

// Every frame of an established link refreshes the data time that onTimer's checks read, then goes
// to the route of its kind; kinds without a route are logged.
void TCPConnectorMUExt::processEstablished(TcpEndPoint& link, const ReceivedFrame& frame, FrameIntake::Message msg,
                                           MUEntry& entry) {
    const std::uint64_t now = currentTime();
    entry.m_nTimeLastData.store(now);
    m_Intake.deliver(frame, std::move(msg), linkSocketOf(link), now,
                     FrameRoutes{
                         [&](Received<ServiceMsg> r) { m_Delivery.toFrame(r.msg); },
                         [&](Received<MainUnitMsg> r) {
                             // A provisional identifier of a link opened by address gives way to the real one.
                             if (r.msg->getConnState() == 2) entry.m_MainUnitID = r.msg->getMainUnitID();
                             m_Delivery.toFrame(r.msg);
                         },
                         [&](Received<PublishMsg> r) { distributePublishMsg(r.msg); },
                         [&](Received<RequestMsg> r) { distributeRequestMsg(r.msg); },
                         [&](Received<ResponseMsg> r) { distributeResponseMsg(r.msg); },
                         [&](Received<CustomMsg> r) { m_Delivery.custom(r.msg); },
                         [&](UnroutedFrame unrouted) { m_Intake.logUnsupported(unrouted.frame, link.m_Socket); },
                     });
}

// Frames of another system are taken only with ForeignSystemMsgs set. Their heartbeats are
// recorded in the network registry; requests are taken only from a MainUnit the registry knows for
// that system, and everything else is dropped.
void TCPConnectorMUExt::processForeignFrame(TcpEndPoint& link, const ReceivedFrame& frame, const Binary16& systemId) {
    if (!m_Settings.ForeignSystemMsgs) return;
    NetworkRegistry* registry = NetworkRegistry::getInstance();
    if (frame.kind() == EDDIMsgType_Heartbeat) {
        if (registry && isHeartbeatDatagram(frame.bytes(), frame.length()))
            registry->addMU(HeartbeatMsg(frame.bytes(), DDI_HEARTBEAT_SIZE), link.m_Socket.getPeerAddress(),
                            link.m_Socket.getPeerPort());
        return;
    }
    if (frame.kind() != EDDIMsgType_Request || !registry) return;
    if (!registry->isKnownMU(systemId, frame.senderId())) return;
    m_Intake.take(frame, linkSocketOf(link), currentTime(), FrameRoutes{[&](Received<RequestMsg> r) {
                      // Any host can introduce itself as a MainUnit of a foreign system: nothing
                      // vouches for its requester. Taken are only node questions to this MainUnit,
                      // whose askers' credentials it checks itself.
                      if (r.msg->getDataType() == ECustomMsgDataType_NodeInfoRequest &&
                          r.msg->getResponderType() == EDDIEndpointType_MainUnit &&
                          r.msg->getResponderID() == m_MainUnitID) {
                          distributeRequestMsg(r.msg);
                          return;
                      }
                      // The refused request is owned here and deleted once the refusal has been
                      // sent.
                      const std::unique_ptr<RequestMsg> refused(r.msg);
                      refuseForeignRequest(*refused, link.m_Socket);
                  }});
}

// Answers a refused foreign request on the link it came on, routed back to its asker with the own
// MainUnit as sender; nothing is sent when the refusal cannot be written.
void TCPConnectorMUExt::refuseForeignRequest(const RequestMsg& request, Socket& socket) {
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("TCPConnectorMUExt"),
            "request of foreign System " << request.getSystemID()
                                         << " refused, only node questions are taken from foreign Systems, Error code: "
                                         << Result::NO_FOREIGN_MSGS << ", RequestMsg: " << request);
    ResponseMsg answer;
    routeAnswer(answer, request);
    answer.setSender(EDDIEndpointType_MainUnit, m_MainUnitID);
    if (writeRefusal(answer, request.getDataType(), Result::NO_FOREIGN_MSGS)) sendOwn(&answer, socket);
}

// Requests and responses take the same addressed route, told apart by the flag.
std::int32_t TCPConnectorMUExt::distributeRequestMsg(RequestMsg* msg) { return m_Delivery.addressed(msg, true); }

std::int32_t TCPConnectorMUExt::distributeResponseMsg(ResponseMsg* msg) { return m_Delivery.addressed(msg, false); }

std::int32_t TCPConnectorMUExt::distributePublishMsg(PublishMsg* msg) { return m_Delivery.publication(msg); }

}  // namespace KessVaro
