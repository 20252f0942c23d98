#include "ddi/TCPConnectorMUExt.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "ddi/DDI.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

using KessTools::Socket;
using KessTypes::Binary16;
using KessTypes::Convert;
using Lock = KessTools::CriticalSection::Lock;

namespace {

const std::uint32_t LOOPBACK_ADDRESS = inet_addr(Socket::LOCALHOST);

std::uint64_t elapsedSince(std::uint64_t now, std::uint64_t then) { return then > now ? 0 : now - then; }

// Heartbeats have one fixed size; a datagram of any other length, or whose Size field says
// otherwise, is not taken as one.
bool isHeartbeatDatagram(const std::uint8_t* bytes, std::uint32_t length) {
    if (length != DDI_HEARTBEAT_SIZE || bytes[26] != EDDIMsgType_Heartbeat) return false;
    std::uint32_t size;
    std::memcpy(&size, bytes, sizeof size);
    return size == DDI_HEARTBEAT_SIZE;
}

std::string endpointText(std::uint32_t address, std::uint16_t port) {
    return Socket::getInetAddress(address) + ":" + std::to_string(port);
}

}  // namespace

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


std::int32_t TCPConnectorMUExt::init(const ExtCommunicationConf& settings, MsgInterface* msgInterface, DDI* facade,
                                     TCPConnectorMUInt* localLink, const std::wstring& systemName,
                                     std::uint64_t metadataVersion) {
    m_Settings = settings;
    std::int32_t rc = parseHostPort(Convert::toAString(settings.Listen), m_ListenHost, m_nListenPort);
    if (rc != 0) return rc;
    if (m_ListenHost == Socket::LOCALHOST) return ERR_LISTEN_LOCALHOST;

    m_pMsgInterface = msgInterface;
    m_pFacade = facade;
    m_pLocalLink = localLink;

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
    m_Heartbeat.setRandomNo(getRandomNumber());
    m_Heartbeat.setHeartbeatConsumerTime(settings.HeartbeatConsumerTime);
    m_Heartbeat.setMetadataVersion(metadataVersion);
    m_Heartbeat.setSystemName(Convert::toKVAString(systemName));

    m_OwnEntry.m_NodeType.store(settings.NodeType);
    m_OwnEntry.m_nConnectivity.store(getConnectivity(settings));

    return m_HBTimer.init(this, settings.HeartbeatInterval, settings.HeartbeatInterval, "External HB timer");
}

std::int32_t TCPConnectorMUExt::openSockets() {
    std::int32_t rc = m_HBSocket.init(Socket::EType_UDP);
    if (rc == 0) rc = m_ListenSocket.init(Socket::EType_TCP);
    if (rc == 0) rc = m_HBSocket.setBroadcastAddr(Convert::toAString(m_Settings.BroadcastIP), m_Settings.BroadcastPort);
    if (rc == 0) rc = m_HBSocket.enableBroadcast(true);
    // Several endpoints of one host share the heartbeat port; each must see every broadcast.
    if (rc == 0) rc = m_HBSocket.setReuseAddress(true);
    if (rc == 0) rc = m_HBSocket.bind("0.0.0.0", m_Settings.BroadcastPort);
    if (rc == 0) rc = m_ListenSocket.setReuseAddress(true);
    if (rc == 0) rc = m_ListenSocket.bind(m_ListenHost, m_nListenPort);
    if (rc == 0) rc = m_ListenSocket.listen(100);
    if (rc == 0) rc = m_ListenSocket.setNoDelay(true);
    // A socket bound to any address sends from the address the route picks; when Listen names
    // one address, heartbeats leave from that address so that peers connect back to it.
    if (rc == 0 && m_ListenHost != "0.0.0.0" && !m_ListenHost.empty()) {
        rc = m_HBSendSocket.init(Socket::EType_UDP);
        if (rc == 0) rc = m_HBSendSocket.enableBroadcast(true);
        if (rc == 0) rc = m_HBSendSocket.bind(m_ListenHost, 0);
        if (rc == 0)
            rc = m_HBSendSocket.setBroadcastAddr(Convert::toAString(m_Settings.BroadcastIP), m_Settings.BroadcastPort);
    }
    return rc;
}

std::int32_t TCPConnectorMUExt::startLink() {
    m_bRunning.store(true);
    int rc = KessTools::Thread::start();
    if (rc != 0) {
        m_bRunning.store(false);
        return rc;
    }
    rc = m_HBTimer.start(m_HBTimerHandle);
    if (rc != 0) return rc;
    return setPriority(0);
}

std::int32_t TCPConnectorMUExt::stop() {
    if (m_bRunning.load()) {
        m_HBTimer.stop();
        m_bRunning.store(false);
        m_HBSocket.shutdown();
        m_ListenSocket.shutdown();
        m_HBSocket.close();
        m_ListenSocket.close();
        m_HBSendSocket.close();
        KessTools::Thread::stop();
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "TCPConnectorMUExt stopped");
    }
    return 0;
}

std::int32_t TCPConnectorMUExt::deinit() {
    stop();
    m_HBTimer.stop();
    m_HBSocket.close();
    m_ListenSocket.close();
    m_HBSendSocket.close();
    return 0;
}

void TCPConnectorMUExt::sendHeartbeat() {
    std::int32_t rc;
    {
        Lock lock(m_csSend);
        m_Heartbeat.setMsgID(++m_nMsgCounter);
        m_Heartbeat.setCurTime(currentTime());
        Socket& out = m_HBSendSocket.isValid() ? m_HBSendSocket : m_HBSocket;
        rc = out.broadcast(m_Heartbeat.getFrame(), DDI_HEARTBEAT_SIZE);
    }
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                "send external HB failed, WSAGetLastError returns " << errno);
    } else {
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "SENT (ext. heartbeat)" << m_Heartbeat);
    }
}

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
        if (m_nPreviousTick != 0) {
            std::uint64_t dt = now > m_nPreviousTick ? now - m_nPreviousTick : m_nPreviousTick - now;
            if (dt > std::uint64_t(m_Settings.HeartbeatInterval) + 500) {
                KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                        "clock skew detected, dt=" << dt << (m_nPreviousTick >= now ? "(-)" : "(+)") << "(interval="
                                                   << m_Settings.HeartbeatInterval << "), cancel heartbeat check");
                m_nPreviousTick = now;
                mu->m_nTimeLastHB.fetch_add(dt);
                continue;
            }
        }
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
            mu->m_nNextProbeTime.store(now + PROBE_INTERVAL_MS);
            probeConnection(*mu);
        }
    }
    m_nPreviousTick = now;
    m_pFacade->releaseMUs(list);
}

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
    if (!isSupportedDDIVersion(bytes, length)) {
        if (m_Settings.TreatDiffDDIVersions && !m_RejectedMus.contains(address))
            m_RejectedMus.addDifferentVersion(bytes, length, address, port);
        return;
    }
    Binary16 frameSystemId = length > 21 ? Binary16(bytes + DDI_MSG_SYSTEM_ID) : Binary16::EMPTY;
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
    switch (bytes[26]) {
    case EDDIMsgType_Heartbeat:
        processHeartbeat(bytes, length, address, port);
        break;
    case EDDIMsgType_Custom:
        processAddressMsg(bytes, length, address, port);
        break;
    default:
        break;
    }
}


void TCPConnectorMUExt::processHeartbeat(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address,
                                         std::uint16_t port) {
    if (length < DDI_HEARTBEAT_SIZE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"), "nSize < DDI_HEARTBEAT_SIZE");
        return;
    }
    if (!isHeartbeatDatagram(bytes, length)) {
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"),
                "heartbeat of " << length << " bytes ignored [" << endpointText(address, port) << "]");
        return;
    }
    std::uint64_t now = currentTime();
    m_HBBuffer.setFrame(bytes, DDI_HEARTBEAT_SIZE);
    m_HBBuffer.setTimeReceived(now);
    const HeartbeatMsg& hb = m_HBBuffer;
    const Binary16 sender = hb.getSenderID();
    bool connect = false;
    bool fresh = false;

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
        if (!entry->m_Socket.isConnected() && !entry->m_Socket.isConnectInProgress()) {
            connect = shouldConnect(hb);
            fresh = true;
        }
        if (entry->m_bTimedOut.load()) entry->clearTimeout();
        if (entry->m_bConnected.load()) {
            std::uint64_t due = entry->m_nNextSyncRequest.load();
            if (entry->m_bServer.load() && !entry->m_bSynchronised.load() && entry->m_nTimeSyncStart.load() == 0 &&
                due != 0 && now >= due) {
                entry->m_nNextSyncRequest.store(0);
                auto* msg = new MainUnitMsg();
                msg->setSystemID(m_SystemID);
                msg->setConnState(3);
                msg->setMainUnitID(entry->m_MainUnitID);
                deliverToFrame(msg);
            }
        } else if (!fresh) {
            entry->m_bConnected.store(true);
            announceConnected(*entry, 1);
        }
        entry->m_NodeType.store(static_cast<ENodeType>(hb.getNodeType()));
        entry->m_nConnectivity.store(hb.getConnectivity());
        entry->m_nMetadataVersion.store(hb.getMetadataVersion());
    } else {
        connect = shouldConnect(hb);
        fresh = true;
    }
    if (fresh && sender == m_MainUnitID && hb.getRandomNo() != m_Heartbeat.getRandomNo()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                "MainUnitID of remote MainUnit is equal to own MainUnitID, MainUnitID="
                    << sender << ", RemoteIP=" << Socket::getInetAddress(address) << " RemotePort=" << port);
    }
    countReceived(hb);
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "RECV " << hb);
    if (entry) m_pFacade->releaseMU(entry);
    if (connect) connectMU(hb, address, hb.getDataPort());
}

void TCPConnectorMUExt::processAddressMsg(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address,
                                          std::uint16_t port) {
    // Only connectMainUnit of this MainUnit sends these, from the own heartbeat socket.
    if (address != LOOPBACK_ADDRESS || port != m_HBSocket.getLocalPort()) {
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"),
                "address message from [" << endpointText(address, port) << "] ignored");
        return;
    }
    if (length < DDI_CUSTOM_HEADER_SIZE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"), "nSize < DDI_CUSTOM_HEADER_SIZE");
        return;
    }
    CustomMsg msg(bytes, length);
    if (msg.getDataType() != ECustomMsgDataType_MUAddressInfo) return;
    CustomMsgDataClass head(ECustomMsgDataType_MUAddressInfo, 1);
    std::u16string host;
    std::uint16_t hostPort = 0;
    Binary16 provisionalId;
    if (!head.read(msg) || !readWString(host, msg) || !readUInt16(hostPort, msg) || !readBinary16(provisionalId, msg))
        return;
    {
        Lock lock(m_csAddressConnects);
        if (m_AddressConnects.erase(provisionalId) == 0) {
            KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"),
                    "address message for " << provisionalId << " not asked for, ignored");
            return;
        }
    }
    connectEnterpriseClient(Convert::toAString(host), hostPort, provisionalId);
}

void TCPConnectorMUExt::expectAddressConnect(const Binary16& provisionalId) {
    Lock lock(m_csAddressConnects);
    m_AddressConnects.insert(provisionalId);
}

void TCPConnectorMUExt::forgetAddressConnect(const Binary16& provisionalId) {
    Lock lock(m_csAddressConnects);
    m_AddressConnects.erase(provisionalId);
}

std::int32_t TCPConnectorMUExt::sendLoopback(DDIMsg& msg) {
    std::int32_t rc;
    {
        Lock lock(m_csSend);
        msg.setMsgID(++m_nMsgCounter);
        rc = m_HBSocket.sendTo(msg.getFrame(), msg.getFrameLength(), LOOPBACK_ADDRESS, m_HBSocket.getLocalPort());
    }
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                "send loopback message failed, WSAGetLastError returns " << errno << ", msg: " << msg);
        return rc;
    }
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "SENT loopback message " << msg);
    return 0;
}

void TCPConnectorMUExt::run() {
    std::vector<pollfd> fds;
    while (!isStopRequested() && m_bRunning.load()) {
        fds.clear();
        fds.push_back({m_HBSocket.getHandle(), POLLIN, 0});
        int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("TCPConnectorMUExt"),
                    "select statement returns an error. Returns with nErr=" << -1 << ", WSAGetLastError returns "
                                                                            << errno);
            break;
        }
        if (n == 0) {
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("TCPConnectorMUExt"),
                    "select statement returns with nErr=" << n);
            break;
        }
        if (!m_bRunning.load()) break;
        if (fds[0].revents) receiveDatagram();
    }
    KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"), "leave recv loop");
}

void TCPConnectorMUExt::receiveDatagram() {
    std::uint8_t buffer[DATAGRAM_BUFFER];
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    std::int32_t n = m_HBSocket.recvFrom(buffer, sizeof buffer, address, port);
    if (n < 0) {
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("TCPConnectorMUExt"),
                "external heartbeat received (UDP), recvFrom returns nSize <= "
                    << n << ", MainUnitID=" << m_HBBuffer.getSenderID() << " failed [" << endpointText(address, port)
                    << "]");
        return;
    }
    if (n == 0) return;
    // Datagrams of a MainUnit whose connect is under way wait for the connect's outcome.
    MUEntry* entry = m_pFacade ? m_pFacade->getMUByAddress(address) : nullptr;
    bool connecting = entry && entry->m_Socket.isConnectInProgress();
    if (entry) m_pFacade->releaseMU(entry);
    if (!connecting) processDatagram(buffer, static_cast<std::uint32_t>(n), address, port);
}

void TCPConnectorMUExt::connectMU(const HeartbeatMsg&, std::uint32_t, std::uint16_t) {}

void TCPConnectorMUExt::connectEnterpriseClient(const std::string&, std::uint16_t, const Binary16&) {}

bool TCPConnectorMUExt::probeConnection(MUEntry& entry) { return !entry.m_Socket.isConnected(); }

void TCPConnectorMUExt::announceConnected(MUEntry&, std::uint8_t) {}

void TCPConnectorMUExt::deliverToFrame(DDIMsg* msg) { delete msg; }

void TCPConnectorMUExt::countReceived(const DDIMsg&) {}

}  // namespace KessVaro
