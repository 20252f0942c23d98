/*
 * Keeps a process-wide map of systems, each holding a map of MainUnits, built from received
 * heartbeats. addMU creates the system on first sight through addSystem, then adds or refreshes
 * the MainUnit's entry through fillEntry. One instance lives behind create, getInstance and
 * destroy, and every member operation takes m_cs.
 */
#include "ddi/NetworkRegistry.h"

#include "KessTools/Socket.h"
#include "KessTypes/Convert.h"
#include "KessVaro/DDIMsg.h"

namespace KessVaro {

using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {
// Set by create and cleared by destroy, with no lock of its own.
NetworkRegistry* s_pInstance = nullptr;

void fillEntry(NodeInfoEntry& entry, const HeartbeatMsg& heartbeat, std::uint32_t address, std::uint16_t port) {
    entry.m_MainUnitID = heartbeat.getSenderID();
    entry.m_Address = KessTools::Socket::getInetAddress(address);
    // The hostname is filled with the dotted address as text.
    entry.m_Hostname = KessTypes::Convert::toWString(entry.m_Address);
    // The metadata version goes back to 0 on every fill, including the refresh of a known
    // MainUnit.
    entry.m_nMetadataVersion = 0;
    entry.m_nNodeType = heartbeat.getNodeType();
    entry.m_nConnectivity = heartbeat.getConnectivity();
    entry.m_nVersionMajor = heartbeat.getMajorVersion();
    entry.m_nVersionMinor = heartbeat.getMinorVersion();
    entry.m_nRandomNo = static_cast<std::uint32_t>(heartbeat.getRandomNo());
    entry.m_nHBPort = port;
    entry.m_nDataPort = heartbeat.getDataPort();
    entry.m_nTime = heartbeat.getCurTime();
}
}  // namespace

NetworkRegistry::~NetworkRegistry() { clear(); }

bool NetworkRegistry::create() {
    if (s_pInstance) return false;
    s_pInstance = new NetworkRegistry();
    return true;
}

NetworkRegistry* NetworkRegistry::getInstance() { return s_pInstance; }

void NetworkRegistry::destroy() {
    delete s_pInstance;
    s_pInstance = nullptr;
}

void NetworkRegistry::addSystem(const HeartbeatMsg& heartbeat) {
    Lock lock(m_cs);
    Binary16 systemId = heartbeat.getSystemID();
    // A full registry or an already known system leaves everything unchanged, so a system's name
    // comes from its first accepted heartbeat only.
    if (m_Systems.size() >= MAX_SYSTEMS || m_Systems.count(systemId)) return;
    HeartbeatMsg copy(heartbeat);  // reading the name moves the copy's read position only
    NetworkSystemEntry system;
    system.m_SystemID = systemId;
    system.m_SystemName = KessTypes::Convert::toWString(copy.getSystemName());
    m_Systems.emplace(systemId, std::move(system));
}

void NetworkRegistry::addMU(const HeartbeatMsg& heartbeat, std::uint32_t address, std::uint16_t port) {
    Binary16 systemId = heartbeat.getSystemID();
    Binary16 mainUnitId = heartbeat.getSenderID();
    Lock lock(m_cs);
    auto sys = m_Systems.find(systemId);
    if (sys == m_Systems.end()) {
        // addSystem locks m_cs again on this thread while this call still holds it.
        addSystem(heartbeat);
        sys = m_Systems.find(systemId);
        // Still missing means addSystem refused the system at MAX_SYSTEMS, and the MainUnit is
        // dropped with it.
        if (sys == m_Systems.end()) return;
    }
    NodeInfoEntryMap& mus = sys->second.m_MUs;
    auto mu = mus.find(mainUnitId);
    if (mu != mus.end()) {
        // Only a strictly later sender time refreshes the entry: a delayed heartbeat with time 500
        // against a stored 500 is ignored.
        if (heartbeat.getCurTime() > mu->second.m_nTime) fillEntry(mu->second, heartbeat, address, port);
        return;
    }
    // Both limits must have room. m_nMUCount counts across all systems and goes back to zero only
    // in clear.
    if (mus.size() >= MAX_MUS_PER_SYSTEM || m_nMUCount >= MAX_MUS) return;
    NodeInfoEntry entry;
    fillEntry(entry, heartbeat, address, port);
    mus.emplace(mainUnitId, std::move(entry));
    ++m_nMUCount;
}

bool NetworkRegistry::getMU(const Binary16& systemId, const Binary16& mainUnitId, NodeInfoEntry& entry) {
    // The output is reset before the lookup, so a false result leaves a default entry instead of
    // the caller's old data.
    entry = NodeInfoEntry();
    Lock lock(m_cs);
    auto sys = m_Systems.find(systemId);
    if (sys == m_Systems.end()) return false;
    auto mu = sys->second.m_MUs.find(mainUnitId);
    if (mu == sys->second.m_MUs.end()) return false;
    entry = mu->second;
    return true;
}

bool NetworkRegistry::isKnownMU(const Binary16& systemId, const Binary16& mainUnitId) {
    Lock lock(m_cs);
    auto sys = m_Systems.find(systemId);
    return sys != m_Systems.end() && sys->second.m_MUs.count(mainUnitId) != 0;
}

bool NetworkRegistry::getSystem(const Binary16& systemId, NetworkSystemEntry& system) {
    system = NetworkSystemEntry();
    Lock lock(m_cs);
    auto sys = m_Systems.find(systemId);
    if (sys == m_Systems.end()) return false;
    system = sys->second;
    return true;
}

void NetworkRegistry::getSystems(NetworkSystemMap& systems) {
    Lock lock(m_cs);
    // Copies the whole map, MainUnits included, while the lock is held.
    systems = m_Systems;
}

void NetworkRegistry::clear() {
    Lock lock(m_cs);
    m_Systems.clear();
    m_nMUCount = 0;
}

}  // namespace KessVaro
