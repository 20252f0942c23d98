/*
 * Implements the MainUnit's messaging facade. init fills the own MainUnit entry, then builds the
 * local-service link, the MainUnit link and the foreign-system connector, each only if the one
 * before succeeded, and records which listener refused. The send overloads pick a link by the
 * receiver type of the message. routeMsg sends a message from the own MainUnit to itself, to
 * another MainUnit or to a service. Registry lookups (getMU, getMUs, getService) hand out
 * referenced entries that are always released afterwards. The calls go in the order init, start,
 * stop, deinit; deinit stops everything before it frees anything.
 */
#include "ddi/TCPConnectorMainUnit.h"

#include <arpa/inet.h>

#include <algorithm>

#include "KessTools/UUIDGen.h"
#include "KessTypes/Convert.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "KessVaro/SystemNetwork.h"
#include "ddi/ForeignSystemConnector.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

using KessTools::Socket;
using KessTypes::Binary16;
using KessTypes::Convert;
using Lock = KessTools::CriticalSection::Lock;

// The own entries exist before init because the local link is constructed with a reference to the
// own MainUnit entry, and deinit frees that entry only after the links.
TCPConnectorMainUnit::TCPConnectorMainUnit() {
    m_pOwnService = std::make_unique<ServiceEntry>();
    m_pOwnMU = std::make_unique<MUEntry>();
}

// deinit checks or resets each part, so calling it again after a failed or finished init releases
// nothing twice.
TCPConnectorMainUnit::~TCPConnectorMainUnit() { deinit(); }

std::int32_t TCPConnectorMainUnit::init(const IntCommunicationConf& intConf, const ExtCommunicationConf& extConf,
                                        const Binary16& systemId, const std::wstring& systemName,
                                        const Binary16& mainUnitId, std::uint64_t metadataVersion,
                                        MsgInterface* msgInterface) {
    createRegistry();
    m_pOwnMU->m_MainUnitID = mainUnitId;
    m_pOwnMU->m_SystemID = systemId;
    {
        // The system identifier is written under the registry lock that guards it.
        Lock lock(m_csRegistry);
        m_SystemID = systemId;
    }
    m_OwnID = mainUnitId;
    m_SystemName = systemName;
    m_nMetadataVersion.store(metadataVersion);
    m_IntCommConf = intConf;
    m_ExtCommConf = extConf;
    m_nLostMUStaleMs = extConf.HeartbeatConsumerTime;
    m_pMsgInterface = msgInterface;

    m_pMUInt = std::make_unique<TCPConnectorMUInt>(*m_pOwnMU);
    if (extConf.Enabled) m_pMUExt = std::make_unique<TCPConnectorMUExt>(*m_pOwnMU);
    // Reset on every init, so a refusal reported earlier does not outlive a later successful init.
    m_eRefused = EListener::NONE;
    // this is the owning DDI the local link forwards through; the MainUnit link pointer is null
    // when the link is disabled.
    std::int32_t rc = m_pMUInt->init(intConf, msgInterface, this, m_pMUExt.get());
    if (rc != 0) m_eRefused = EListener::LOCAL_SERVICES;
    if (rc == 0 && m_pMUExt) {
        rc = m_pMUExt->init(extConf, msgInterface, this, m_pMUInt.get(), systemName, metadataVersion);
        // Example: the local link is up and the MainUnit link fails with its heartbeat port taken,
        // so the result is HEARTBEATS and not MAINUNIT_LINK.
        if (rc != 0) m_eRefused = m_pMUExt->heartbeatPortRefused() ? EListener::HEARTBEATS : EListener::MAINUNIT_LINK;
    }
    if (rc == 0 && extConf.ForeignSystemMsgs) {
        m_pForeign = std::make_unique<ForeignSystemConnector>();
        rc = m_pForeign->init(this);
        if (rc == 0) m_pMUInt->setForeignSystemConnector(m_pForeign.get());
    }
    // A failure at any step lets go of every part built so far; m_eRefused survives this so the
    // caller can still name the refused address.
    if (rc != 0) deinit();
    return rc;
}

std::int32_t TCPConnectorMainUnit::init(const IntCommunicationConf& intConf, const ExtCommunicationConf& extConf,
                                        MsgInterface* msgInterface, const Binary16& mainUnitId,
                                        std::uint64_t metadataVersion) {
    // The instance manager belongs to no system, so it has an empty system identifier and name.
    return init(intConf, extConf, Binary16::EMPTY, std::wstring(), mainUnitId, metadataVersion, msgInterface);
}

std::int32_t TCPConnectorMainUnit::deinit() {
    // Stopping first ends the link threads before the parts they use are freed.
    stop();
    // The foreign-system thread reads the facade; it ends first.
    if (m_pForeign) m_pForeign->stop();
    // The MainUnit link was initialised with a pointer to the local link, so it is taken down
    // first; the own MainUnit entry goes last because both links hold a reference to it.
    if (m_pMUExt) m_pMUExt->deinit();
    m_pMUExt.reset();
    if (m_pMUInt) m_pMUInt->deinit();
    m_pMUInt.reset();
    m_pOwnService.reset();
    m_pForeign.reset();
    m_pOwnMU.reset();
    return 0;
}

std::int32_t TCPConnectorMainUnit::start() {
    // Without a successful init there is nothing to start, and this counts as success.
    if (!m_pMUInt) return 0;
    std::int32_t rc = m_pMUInt->start();
    if (rc != 0) return rc;
    // The MainUnit link starts only once the local link runs.
    return m_pMUExt ? m_pMUExt->startLink() : 0;
}

std::int32_t TCPConnectorMainUnit::stop() {
    if (m_pMUInt) {
        // If the local link fails to stop, the MainUnit link is left running and that error is
        // returned.
        std::int32_t rc = m_pMUInt->stop();
        if (rc != 0) return rc;
    }
    return m_pMUExt ? m_pMUExt->stop() : 0;
}

std::int32_t TCPConnectorMainUnit::sendBuffered(DDIMsg* msg, Socket& socket, const Binary16& systemId,
                                                SendBuffer& buffer) {
    return m_pMUInt ? m_pMUInt->sendBuffered(msg, socket, systemId, buffer) : Result::INVALID_ARGUMENT;
}

std::int32_t TCPConnectorMainUnit::sendBuffered(DDIMsg* msg, Socket& socket, SendBuffer& buffer) {
    // The local link's own system identifier is stamped, not a caller's.
    return m_pMUInt ? m_pMUInt->sendBuffered(msg, socket, m_pMUInt->getSystemID(), buffer) : Result::INVALID_ARGUMENT;
}

std::int32_t TCPConnectorMainUnit::send(DDIMsg* msg, Socket& socket, const Binary16& systemId) {
    if (!msg) return Result::INVALID_ARGUMENT;
    // MainUnit receivers go over the MainUnit link and services over the local link; any other
    // receiver type is refused with ADDRESSEE_TYPE.
    switch (msg->getReceiverType()) {
    case EDDIEndpointType_MainUnit:
        return m_pMUExt ? m_pMUExt->send(msg, socket, systemId) : Result::NO_MAINUNIT_LINK;
    case EDDIEndpointType_Service:
        return m_pMUInt ? m_pMUInt->send(msg, socket, systemId) : Result::INVALID_ARGUMENT;
    default:
        return Result::ADDRESSEE_TYPE;
    }
}

std::int32_t TCPConnectorMainUnit::send(DDIMsg*, const Binary16&) { return Result::NOT_SUPPORTED; }

std::int32_t TCPConnectorMainUnit::send(DDIMsg* msg, Socket& socket) {
    // The local link stamps the system it was made with, which is the registry's: a publication
    // handed to many services takes no registry lock per frame.
    if (msg && msg->getReceiverType() == EDDIEndpointType_Service && m_pMUInt) return m_pMUInt->sendOwn(msg, socket);
    // MainUnit receivers, or a facade without a local link, take the general path with the
    // registry's system.
    return send(msg, socket, getSystemID());
}

std::int32_t TCPConnectorMainUnit::send(DDIMsg* msg) {
    if (!msg) return Result::INVALID_ARGUMENT;
    switch (msg->getReceiverType()) {
    case EDDIEndpointType_MainUnit: {
        if (!m_pMUExt) return Result::NO_MAINUNIT_LINK;
        // The lookup takes a reference on the entry; it is released whatever the send returned.
        MUEntry* entry = getMU(msg->getReceiverID());
        if (!entry) return Result::MU_UNKNOWN;
        std::int32_t rc = m_pMUExt->sendOwn(msg, entry->m_Socket);
        releaseMU(entry);
        return rc;
    }
    case EDDIEndpointType_Service: {
        ServiceEntry* service = getLocalService(msg->getReceiverID());
        if (!service) return Result::SERVICE_UNKNOWN;
        std::int32_t rc = m_pMUInt ? m_pMUInt->sendOwn(msg, service->m_Socket) : Result::INVALID_ARGUMENT;
        m_pOwnMU->releaseService(service);
        return rc;
    }
    default:
        return Result::ADDRESSEE_TYPE;
    }
}

std::int32_t TCPConnectorMainUnit::flushSendBuffer(Socket& socket, SendBuffer& buffer) {
    return m_pMUInt ? m_pMUInt->flushSendBuffer(socket, buffer) : Result::INVALID_ARGUMENT;
}

std::int32_t TCPConnectorMainUnit::routeMsg(CustomMsg* msg) {
    if (!msg) return Result::INVALID_ARGUMENT;
    // Whatever sender the caller set, the message leaves as coming from this MainUnit.
    msg->setSender(EDDIEndpointType_MainUnit, m_OwnID);
    const Binary16 receiver = msg->getReceiverID();
    switch (msg->getReceiverType()) {
    case EDDIEndpointType_MainUnit: {
        if (receiver == m_OwnID) {
            // A copy nobody took (no handler, or a handler whose queue is full) is no delivery.
            auto* copy = new CustomMsg(*msg);
            // The caller keeps msg; only the copy is handed to the own handlers.
            if (dispatchCustomMsg(copy)) return 0;
            delete copy;
            return Result::NO_RECEIVER;
        }
        MUEntry* entry = getMU(receiver);
        if (!entry) return Result::NO_RECEIVER;
        // A frame that could not go out is reported, not taken for sent.
        const std::int32_t rc = send(msg, entry->m_Socket);
        releaseMU(entry);
        // Positive results of send count as delivered; only negative ones are passed up.
        return rc < 0 ? rc : 0;
    }
    case EDDIEndpointType_Service: {
        if (ServiceEntry* service = m_pOwnMU->getService(receiver)) {
            const std::int32_t rc = send(msg, service->m_Socket);
            m_pOwnMU->releaseService(service);
            return rc < 0 ? rc : 0;
        }
        // A service that is not local is reached through the MainUnit hosting it, on that
        // MainUnit's socket.
        MUEntry* host = getMUOfService(receiver, false);
        if (!host) return Result::NO_RECEIVER;
        const std::int32_t rc = send(msg, host->m_Socket);
        releaseMU(host);
        return rc < 0 ? rc : 0;
    }
    default:
        return Result::NO_RECEIVER;
    }
}

void TCPConnectorMainUnit::getNetworkSystems(std::vector<NetworkSystemEntry>& list) {
    list.clear();
    // Without a MainUnit link no other systems are reported, and the list stays empty.
    if (!m_pMUExt) return;
    NetworkRegistry* registry = NetworkRegistry::getInstance();
    if (!registry) return;
    NetworkSystemMap systems;
    registry->getSystems(systems);
    for (auto& [id, system] : systems) list.push_back(std::move(system));
}

std::int32_t TCPConnectorMainUnit::getNodeEntries(const Binary16& systemId, std::vector<NodeInfoEntry>& list) {
    list.clear();
    // For another system the nodes come from the network registry: no registry gives an empty list
    // and 0, an unknown system gives SYSTEM_UNKNOWN.
    if (systemId != getSystemID()) {
        NetworkRegistry* registry = NetworkRegistry::getInstance();
        if (!registry) return 0;
        NetworkSystemEntry system;
        if (!registry->getSystem(systemId, system)) return Result::SYSTEM_UNKNOWN;
        for (auto& [id, node] : system.m_MUs) list.push_back(node);
        return 0;
    }
    auto node = [](const MUEntry& mu) {
        NodeInfoEntry e;
        e.m_MainUnitID = mu.m_MainUnitID;
        e.m_Address = Socket::getInetAddress(mu.m_Socket.getPeerAddress());
        // The hostname is the text of the peer address; no name lookup is made.
        e.m_Hostname = Convert::toWString(e.m_Address);
        e.m_nMetadataVersion = mu.m_nMetadataVersion.load();
        e.m_nNodeType = static_cast<std::uint32_t>(mu.m_NodeType.load());
        e.m_nConnectivity = static_cast<std::uint32_t>(mu.m_nConnectivity.load());
        return e;
    };
    NodeInfoEntry own = node(*m_pOwnMU);
    // The own entry's socket is the local link's listener, which is bound to loopback.
    own.m_Address = Socket::LOCALHOST;
    own.m_Hostname = Convert::toWString(own.m_Address);
    own.m_MainUnitID = m_OwnID;
    // The metadata version comes from the facade's own atomic, which init sets.
    own.m_nMetadataVersion = m_nMetadataVersion.load();
    list.push_back(own);
    MUEntryList mus;
    // getMUs takes a reference on each entry, and releaseMUs gives them all back once they are
    // copied.
    getMUs(mus);
    for (MUEntry* mu : mus) list.push_back(node(*mu));
    releaseMUs(mus);
    return 0;
}

void TCPConnectorMainUnit::removeProvisionalMU(MUEntry*& entry, const Binary16& provisionalId) {
    if (!entry) return;
    Lock lock(m_csRegistry);
    // Once the peer has answered, the entry carries its real MainUnitID and stays.
    if (m_pRegistry && entry->m_nRefCount <= 1 && entry->m_MainUnitID == provisionalId) {
        auto it = std::find(m_pRegistry->begin(), m_pRegistry->end(), entry);
        if (it != m_pRegistry->end()) {
            m_pRegistry->erase(it);
            delete entry;
            entry = nullptr;
            return;
        }
    }
    // Another holder, or an entry renamed by the peer's answer, stays; only the caller's reference
    // is dropped.
    releaseMU(entry);
    entry = nullptr;
}

std::int32_t TCPConnectorMainUnit::connectMainUnit(const std::wstring& address, MUEntry*& entry) {
    entry = nullptr;
    if (!m_pMUExt) return Result::CONNECT_DISABLED;
    std::string host;
    std::uint16_t port = 0;
    std::int32_t rc = parseHostPort(Convert::toAString(address), host, port);
    if (rc != 0) return rc;
    if (port == 0) return Result::PORT_MISSING;

    // A fresh UUID stands for the peer until the peer answers with its real MainUnitID.
    Binary16 provisionalId;
    KessTools::UUIDGen::get(provisionalId);
    entry = addRemoteMU(provisionalId);
    if (!entry) return Result::ENTRY_NOT_ADDED;
    rc = m_pMUExt->requestAddressConnect(host, port, provisionalId);
    // The MainUnit link signals the entry's event when the attempt ends; no signal within 5000 ms
    // gives NO_OUTCOME.
    if (rc == 0 && !entry->m_SyncEvent.wait(CONNECT_WAIT_MS)) rc = Result::NO_OUTCOME;
    if (rc != 0) {
        // On failure the pending connect is dropped from the MainUnit link and the provisional
        // entry from the registry; entry comes back null.
        m_pMUExt->addressConnects().forget(provisionalId);
        removeProvisionalMU(entry, provisionalId);
    }
    return rc;
}

MUEntry* TCPConnectorMainUnit::getConnectedMUAt(const std::string& host, std::uint16_t port) {
    MUEntryList mus;
    getMUs(mus);
    MUEntry* found = nullptr;
    for (MUEntry* mu : mus) {
        // Entries not connected, or still without an identifier, are skipped, and so is every
        // entry after the first match.
        if (found || !mu->m_bConnected.load() || mu->m_MainUnitID.isEmpty()) continue;
        if (Socket::getInetAddress(mu->m_Socket.getPeerAddress()) == host && mu->m_Socket.getPeerPort() == port)
            found = getMU(mu->m_MainUnitID);
    }
    releaseMUs(mus);
    return found;
}

bool TCPConnectorMainUnit::isKnownMainUnit(const std::string& host, std::uint16_t port) {
    if (MUEntry* connected = getConnectedMUAt(host, port)) {
        releaseMU(connected);
        return true;
    }
    // A host that is not a dotted address gives INADDR_NONE and skips the heartbeat check.
    const in_addr_t address = inet_addr(host.c_str());
    if (m_pMUExt && address != INADDR_NONE && m_pMUExt->admission().hasHeard(address, port)) return true;
    NetworkRegistry* registry = NetworkRegistry::getInstance();
    if (!registry) return false;
    NetworkSystemMap systems;
    registry->getSystems(systems);
    for (const auto& [id, system] : systems)
        for (const auto& [mu, node] : system.m_MUs)
            if (node.m_Address == host && node.m_nDataPort == port) return true;
    return false;
}

void TCPConnectorMainUnit::getSystemsNetwork(std::vector<SystemNetwork>& list) {
    std::vector<NetworkSystemEntry> systems;
    getNetworkSystems(systems);
    list.clear();
    list.reserve(systems.size());
    for (const NetworkSystemEntry& system : systems) {
        SystemNetwork record;
        // Only the identifier and name of each system are handed out.
        record.SystemID = system.m_SystemID;
        record.SystemName = system.m_SystemName;
        list.push_back(std::move(record));
    }
}

std::int32_t TCPConnectorMainUnit::getNodes(const Binary16& systemId, std::vector<NodeInfo>& list) {
    std::vector<NodeInfoEntry> entries;
    const std::int32_t rc = getNodeEntries(systemId, entries);
    list.clear();
    list.reserve(entries.size());
    // The list is filled even when rc is an error, and in that case it is empty.
    for (const NodeInfoEntry& entry : entries) list.push_back(entry.toNodeInfo());
    return rc;
}

}  // namespace KessVaro
