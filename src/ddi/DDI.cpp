/*
 * Implements the non-virtual part of the DDI facade: a registry of remote MainUnit entries guarded
 * by m_csRegistry, service lookups through those entries, request ID numbering, the custom message
 * callback table and teardown. Every lookup that hands out an MUEntry raises its m_nRefCount under
 * the lock, and the caller gives the entry back with releaseMU or releaseMUs. addRemoteMU and
 * addRemoteService grow the registry from heartbeats and never evict an entry whose count is
 * non-zero. createRegistry must run first; until then the lookups return nullptr, false or 0.
 */
#include "ddi/DDI.h"

#include "ddi/NetworkRegistry.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/DualThreadQueue.h"
#include "ddi/MsgProcessor.h"
#include "ddi/ReqQueue.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"

namespace KessVaro {

using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

// Linear scan that skips null entries; an ID matches when compare returns 0.
bool containsID(const ServiceEntryList& list, const Binary16& serviceId) {
    for (const ServiceEntry* s : list) {
        if (s && s->m_ServiceID.compare(serviceId) == 0) return true;
    }
    return false;
}

// A null entry is never contained, even in a list that holds null pointers.
bool containsID(const ServiceEntryList& list, const ServiceEntry* entry) {
    return entry && containsID(list, entry->m_ServiceID);
}

bool containsID(const MUEntryList& list, const Binary16& mainUnitId) {
    for (const MUEntry* m : list) {
        if (m && m->m_MainUnitID.compare(mainUnitId) == 0) return true;
    }
    return false;
}

bool containsID(const MUEntryList& list, const MUEntry* entry) {
    return entry && containsID(list, entry->m_MainUnitID);
}

std::int32_t parseHostPort(const std::string& address, std::string& host, std::uint16_t& port) {
    host.clear();
    port = 0;
    std::size_t colon = address.find(':');
    if (colon == std::string::npos) return Result::NO_PORT_SEPARATOR;
    host = address.substr(0, colon);
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1) {
        host = KessTools::Socket::getHostByName(host);
        if (host.empty() || inet_pton(AF_INET, host.c_str(), &a) != 1) {
            host.clear();
            return Result::HOST_NOT_RESOLVED;
        }
    }
    const char* digits = address.c_str() + colon + 1;
    // The leading-digit test keeps out the whitespace and signs that strtoul would accept. strtoul
    // stops at the first non-digit, so ":12ab" gives 12, and ": 80" or ":" give 0.
    if (*digits >= '0' && *digits <= '9') {
        unsigned long value = std::strtoul(digits, nullptr, 10);
        // A value such as 70000 leaves port at 0, yet the call still returns 0.
        if (value <= 0xFFFF) port = static_cast<std::uint16_t>(value);
    }
    return 0;
}

DDI::DDI() = default;

// Registry entries are deleted whatever their reference counts, and the own MainUnit and service
// go only after the remote entries.
DDI::~DDI() {
    // The implementation's destructor has run deinit; whatever is left goes with the facade.
    if (m_pMsgProcessor) m_pMsgProcessor->deinit();
    m_pMsgProcessor.reset();
    m_pRecvQueue.reset();
    m_pReqQueue.reset();
    // The entries go outside the registry lock: they give their objects back under the store lock,
    // which other threads take before the registry lock.
    std::unique_ptr<MUEntryList> registry;
    {
        Lock lock(m_csRegistry);
        registry.swap(m_pRegistry);
    }
    if (registry)
        for (MUEntry* m : *registry) delete m;
    m_pOwnMU.reset();
    m_pOwnService.reset();
}

// A second call keeps the existing registry and its entries.
void DDI::createRegistry() {
    Lock lock(m_csRegistry);
    if (!m_pRegistry) m_pRegistry = std::make_unique<MUEntryList>();
}

// The first entry with an equal ID wins. addRemoteMU and addRemoteService call this while they
// already hold m_csRegistry, so the same thread takes the lock again here.
MUEntry* DDI::getMU(const Binary16& mainUnitId) {
    Lock lock(m_csRegistry);
    if (!m_pRegistry) return nullptr;
    for (MUEntry* m : *m_pRegistry) {
        if (m->m_MainUnitID == mainUnitId) {
            ++m->m_nRefCount;
            return m;
        }
    }
    return nullptr;
}

MUEntry* DDI::getMUByAddress(std::uint32_t address) {
    Lock lock(m_csRegistry);
    return findMUByAddress(address);
}

// The first entry whose socket has this peer address wins, and its count is raised for the caller.
MUEntry* DDI::findMUByAddress(std::uint32_t address) {
    if (!m_pRegistry) return nullptr;
    for (MUEntry* m : *m_pRegistry) {
        if (m->m_Socket.getPeerAddress() == address) {
            ++m->m_nRefCount;
            return m;
        }
    }
    return nullptr;
}

// A null pointer is ignored. The caller's pointer is cleared only when a count was given back; at
// count 0 both stay as they are, so an extra release cannot underflow.
void DDI::releaseMU(MUEntry*& entry) {
    if (!entry) return;
    Lock lock(m_csRegistry);
    if (entry->m_nRefCount > 0) {
        --entry->m_nRefCount;
        entry = nullptr;
    }
}

// The caller's list is replaced by a copy of the registry, and every entry gains one reference,
// which releaseMUs returns.
void DDI::getMUs(MUEntryList& list) {
    Lock lock(m_csRegistry);
    list.clear();
    if (!m_pRegistry) return;
    list = *m_pRegistry;
    for (MUEntry* m : list) ++m->m_nRefCount;
}

// Counts never drop below zero, and the list is emptied so it cannot be released twice.
void DDI::releaseMUs(MUEntryList& list) {
    Lock lock(m_csRegistry);
    for (MUEntry* m : list) {
        if (m->m_nRefCount > 0) --m->m_nRefCount;
    }
    list.clear();
}

// The count includes entries that are not connected.
std::uint32_t DDI::getMUCount() {
    Lock lock(m_csRegistry);
    return m_pRegistry ? static_cast<std::uint32_t>(m_pRegistry->size()) : 0;
}

// Only the first entry with the ID is consulted.
bool DDI::isMUConnected(const Binary16& mainUnitId) {
    Lock lock(m_csRegistry);
    if (!m_pRegistry) return false;
    for (MUEntry* m : *m_pRegistry) {
        if (m->m_MainUnitID == mainUnitId) return m->m_bConnected;
    }
    return false;
}

// Reads the own MainUnit without the registry lock, and returns nullptr before m_pOwnMU exists.
ServiceEntry* DDI::getLocalService(const Binary16& serviceId) {
    return m_pOwnMU ? m_pOwnMU->getService(serviceId) : nullptr;
}

// Returns the service from the first MainUnit, in registry order, that has it. getMUOfService
// answers the same MUEntry::getService call with releaseService, so the service returned here is
// the caller's to release.
ServiceEntry* DDI::getService(const Binary16& serviceId, bool onlyConnected) {
    Lock lock(m_csRegistry);
    if (!m_pRegistry) return nullptr;
    for (MUEntry* m : *m_pRegistry) {
        if (onlyConnected && !m->m_bConnected) continue;
        if (ServiceEntry* s = m->getService(serviceId)) return s;
    }
    return nullptr;
}

// The hold on the service is given back at once, and only the MainUnit's reference goes to the
// caller.
MUEntry* DDI::getMUOfService(const Binary16& serviceId, bool onlyConnected) {
    Lock lock(m_csRegistry);
    if (!m_pRegistry) return nullptr;
    for (MUEntry* m : *m_pRegistry) {
        if (onlyConnected && !m->m_bConnected) continue;
        if (ServiceEntry* s = m->getService(serviceId)) {
            m->releaseService(s);
            ++m->m_nRefCount;
            return m;
        }
    }
    return nullptr;
}

// The reference that findMUByAddress takes on the MainUnit is returned before the service is
// handed back. The port is only looked for within the MainUnit matched by address.
ServiceEntry* DDI::getServiceByAddress(std::uint16_t port, std::uint32_t address) {
    Lock lock(m_csRegistry);
    MUEntry* m = findMUByAddress(address);
    if (!m) return nullptr;
    ServiceEntry* s = m->getServiceByPort(port);
    releaseMU(m);
    return s;
}

// The own MainUnit is checked first, outside the registry lock, and the registry is scanned only
// when that check fails.
bool DDI::isServiceConnected(const Binary16& serviceId) {
    if (m_pOwnMU && m_pOwnMU->isServiceConnected(serviceId)) return true;
    return isRemoteServiceConnected(serviceId);
}

// Both the MainUnit and the service must be marked connected.
bool DDI::isRemoteServiceConnected(const Binary16& serviceId) {
    Lock lock(m_csRegistry);
    if (!m_pRegistry) return false;
    for (MUEntry* m : *m_pRegistry) {
        if (m->m_bConnected && m->isServiceConnected(serviceId)) return true;
    }
    return false;
}

// Unlike isRemoteServiceConnected, a connected service counts here even when its MainUnit entry is
// not marked connected.
bool DDI::isServiceAvailable(const Binary16& serviceId) {
    Lock lock(m_csRegistry);
    if (!m_pRegistry) return false;
    for (MUEntry* m : *m_pRegistry) {
        if (m->isServiceConnected(serviceId)) return true;
    }
    return false;
}

// Every service in the entry's snapshot is checked, and the snapshot is released before anything
// returns. With a null entry or no match, the whole registry is scanned, including this entry
// again.
bool DDI::isServiceAvailable(const Binary16& serviceId, MUEntry* entry) {
    if (entry) {
        ServiceEntryList services;
        entry->getServices(services);
        bool found = false;
        for (ServiceEntry* s : services) {
            if (s->m_ServiceID == serviceId && s->m_bConnected) found = true;
        }
        entry->releaseServices(services);
        if (found) return true;
    }
    return isServiceAvailable(serviceId);
}

namespace {

// Heartbeats come from anyone, so a full table would otherwise shut out a real MainUnit for good.
bool neverCameUp(MUEntry& m, std::uint64_t now, std::uint64_t staleAfterMs) {
    // Any reference, a recorded connect time, the connected flag or a connected socket keeps the
    // entry.
    if (m.m_nRefCount != 0 || m.m_nTimeConnected.load() != 0 || m.m_bConnected.load() || m.m_Socket.isConnected())
        return false;
    if (m.m_Socket.isConnectInProgress()) {
        const std::uint64_t last = m.m_nTimeLastHB.load();
        // A zero stale time, no heartbeat yet or a clock behind the heartbeat keeps a connecting
        // entry. With last 1000 and stale 9500, the entry stays at now 10400 and may go from now
        // 10500.
        if (staleAfterMs == 0 || last == 0 || now < last || now - last < staleAfterMs) return false;
    }
    // Only an entry without services goes.
    return m.getServiceCount() == 0;
}

// A MainUnit that was connected, lost its link and has been silent for the stale time makes room as
// well, and so does one that never came up itself but was named as the MainUnit of services, once
// those are gone as long: unless someone still holds it or one of its services, or a service of it
// is still connected. What it holds of the store (its object, its services' objects and filters)
// stays there: the entry gives its references back and the objects are attached again when the
// MainUnit returns.
bool lostLongAgo(MUEntry& m, std::uint64_t now, std::uint64_t staleAfterMs) {
    if (staleAfterMs == 0 || m.m_nRefCount != 0 || m.m_bConnected.load() || m.m_Socket.isConnected() ||
        m.m_Socket.isConnectInProgress())
        return false;
    const std::uint64_t down = m.m_nTimeDisconnected.load();
    const bool wasConnected = m.m_nTimeConnected.load() != 0;
    // An entry that connected but has no disconnect time still counts as up.
    if (wasConnected && down == 0) return false;
    // A MainUnit that was connected went silent when it went down; one that never was, when the
    // last of its services was heard of.
    std::uint64_t last = std::max(down, m.m_nTimeLastHB.load());
    if (!m.isServiceGone(wasConnected ? nullptr : &last)) return false;
    // Without any time, no silence can be measured, so the entry stays.
    if (last == 0) return false;
    // With last 20000 and stale 9500, the entry stays at now 29400 and goes at now 29500.
    return now >= last && now - last >= staleAfterMs;
}

}  // namespace

MUEntry* DDI::addRemoteMU(const Binary16& mainUnitId, std::uint64_t now, std::uint64_t staleAfterMs) {
    if (mainUnitId.isEmpty()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "DDI", "DDI::addRemoteMU: nMUID is equal to GUID_EMPTY, not adding MainUnit");
        return nullptr;
    }
    if (now == 0) now = KessTools::KMTime::getCurrentTime();
    // A zero stale time takes m_nLostMUStaleMs. With that also 0, lostLongAgo refuses every entry,
    // and only the entries that neverCameUp accepts can go.
    if (staleAfterMs == 0) staleAfterMs = m_nLostMUStaleMs;
    MUEntry* entry = nullptr;
    // Entries that lost their link give their objects back outside the registry lock.
    std::vector<std::unique_ptr<MUEntry>> evicted;
    {
        Lock lock(m_csRegistry);
        if (!m_pRegistry) return nullptr;
        // A known ID returns nullptr, not the existing entry, so addRemoteService looks the ID up
        // with getMU before calling this.
        if (MUEntry* known = getMU(mainUnitId)) {
            releaseMU(known);
            return nullptr;
        }
        // Remote MainUnits become known from heartbeats, which anyone can send: the table keeps the
        // network registry's bound of MainUnits per system.
        if (m_pRegistry->size() >= NetworkRegistry::MAX_MUS_PER_SYSTEM) {
            // Entries that never came up are deleted at once under the lock. Lost ones move to
            // evicted, whose destructors run when this method returns, after its own lock is
            // released, and also on the return for a table that stays full.
            std::erase_if(*m_pRegistry, [&](MUEntry* m) {
                if (neverCameUp(*m, now, staleAfterMs)) {
                    KVA_LOG(KessTools::ELogLevel_DEBUG, "DDI",
                            "Remote MainUnit " << KessTypes::Convert::toAString(m->m_MainUnitID)
                                               << " removed from registry, its link never came up");
                    delete m;
                    return true;
                }
                if (!lostLongAgo(*m, now, staleAfterMs)) return false;
                KVA_LOG(KessTools::ELogLevel_DEBUG, "DDI",
                        "Remote MainUnit " << KessTypes::Convert::toAString(m->m_MainUnitID)
                                           << " removed from registry, its link is lost");
                evicted.emplace_back(m);
                return true;
            });
        }
        // The first pass may free nothing, for example when every entry is held by a reference.
        if (m_pRegistry->size() >= NetworkRegistry::MAX_MUS_PER_SYSTEM) {
            KVA_LOG(KessTools::ELogLevel_WARN, "DDI",
                    "Remote MainUnit " << KessTypes::Convert::toAString(mainUnitId) << " not added, "
                                       << m_pRegistry->size() << " MainUnits are known already");
            return nullptr;
        }
        // The new entry starts with one reference, the caller's, which is given back with
        // releaseMU.
        entry = new MUEntry(mainUnitId);
        entry->m_nRefCount = 1;
        m_pRegistry->push_back(entry);
    }
    KVA_LOG(KessTools::ELogLevel_DEBUG, "DDI", "Remote MainUnit added to registry: " << KessTypes::Convert::toAString(mainUnitId));
    return entry;
}

ServiceEntry* DDI::addRemoteService(const Binary16& mainUnitId, const Binary16& serviceId) {
    if (mainUnitId.isEmpty() || serviceId.isEmpty()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "DDI",
                "DDI::addRemoteService: nMUID or nServiceID is equal to GUID_EMPTY, not adding Service, nMUID="
                    << KessTypes::Convert::toAString(mainUnitId) << ", nServiceID=" << KessTypes::Convert::toAString(serviceId));
        return nullptr;
    }
    // The lock is held across lookup, creation and addService, so no other thread can add the same
    // MainUnit in between.
    Lock lock(m_csRegistry);
    MUEntry* m = getMU(mainUnitId);
    if (!m) m = addRemoteMU(mainUnitId);
    if (!m) return nullptr;
    ServiceEntry* s = m->addService(serviceId);
    // Only the MainUnit reference is returned here; the service goes to the caller as addService
    // hands it out.
    releaseMU(m);
    return s;
}

void DDI::getNextReqID(std::uint32_t& reqId) {
    Lock lock(m_csRegistry);
    // 0xFFFFFFFF wraps to 1, so a request ID of 0 is never handed out; the counter shares the
    // registry lock.
    m_nReqCounter = (m_nReqCounter == 0xFFFFFFFFu) ? 1 : m_nReqCounter + 1;
    reqId = m_nReqCounter;
}

Binary16 DDI::getSystemID() const {
    Lock lock(m_csRegistry);
    return m_SystemID;
}

std::int32_t DDI::setCustomMsgCallback(std::uint16_t dataType, CustomMsgCallback callback, void* userData) {
    // Valid types run from 0 to 303, and 304 gives INVALID_ARGUMENT. A second call for the same
    // type replaces the earlier callback.
    if (dataType >= CUSTOM_MSG_TYPES) return Result::INVALID_ARGUMENT;
    KessTools::MutexLock lock(m_CallbackMutex);
    m_CustomCallbacks[dataType] = CallbackEntry{callback, userData};
    return dataType;
}

std::int32_t DDI::clearCustomMsgCallback(std::uint16_t dataType) {
    if (dataType >= CUSTOM_MSG_TYPES) return Result::INVALID_ARGUMENT;
    KessTools::MutexLock lock(m_CallbackMutex);
    // With the entry emptied, dispatchCustomMsg logs the type as unhandled and returns false.
    m_CustomCallbacks[dataType] = CallbackEntry{};
    return dataType;
}

// These base versions send nothing and report 0.
std::int32_t DDI::sendBuffered(DDIMsg*, KessTools::Socket&, const Binary16&, SendBuffer&) { return 0; }

std::int32_t DDI::sendBuffered(DDIMsg*, KessTools::Socket&, SendBuffer&) { return 0; }

std::int32_t DDI::flushSendBuffer(KessTools::Socket&, SendBuffer&) { return 0; }

bool DDI::dispatchCustomMsg(CustomMsg* msg) {
    std::uint16_t dataType = msg->getDataType();
    // Builds the log source from this object's address, and only when a line is logged.
    auto location = [this] {
        std::ostringstream os;
        os << "[" << static_cast<const void*>(this) << "]DDI.cpp";
        return os.str();
    };
    if (dataType >= CUSTOM_MSG_TYPES) {
        KVA_LOG(KessTools::ELogLevel_INFO, location(),
                "RECV custom msg of unknown type " << static_cast<const void*>(msg));
        return false;
    }
    CallbackEntry entry;
    {
        KessTools::MutexLock lock(m_CallbackMutex);
        // The entry is copied under the mutex and called after unlocking, so the callback itself
        // may set or clear entries. A clear that races a dispatch can still see the old callback
        // called once.
        entry = m_CustomCallbacks[dataType];
    }
    if (entry.callback) return entry.callback(this, msg, entry.userData);
    KVA_LOG(KessTools::ELogLevel_INFO, location(), "RECV custom msg of unhandled type " << static_cast<const void*>(msg));
    return false;
}

void DDI::raiseMUAndOrServiceLost(const std::vector<Binary16>& lostMUs, const std::vector<Binary16>& lostServices) {
    // The arguments point at the caller's vectors, which stay valid because the subscribers run
    // before call returns.
    DDIMUAndOrServiceLostEventArgs args(&lostMUs, &lostServices);
    m_MUAndOrServiceLost.call(args);
}

// Without a receive queue this does nothing, and isSynchronising then reports false.
void DDI::setSynchronising(bool on) {
    if (m_pRecvQueue) m_pRecvQueue->setSynchronising(on);
}

bool DDI::isSynchronising() const { return m_pRecvQueue && m_pRecvQueue->isSynchronising(); }

}  // namespace KessVaro
