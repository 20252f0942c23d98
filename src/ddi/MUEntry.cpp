/*
 * Keeps one MainUnit's connection state and the reference-counted records of its services, plus a
 * bounded list of MainUnits that were seen but rejected. Services are handed out with a reference
 * taken under m_csServices and given back through releaseService or releaseServices. A removed
 * service that is still referenced moves to m_RetiredServices; the release that drops its count to
 * zero deletes it, or else the destructor does. Object releases that need the store lock run
 * without m_csServices held. RejectedMus fills its map from heartbeats or known entries, keyed by
 * sender address.
 */
#include "ddi/MUEntry.h"

#include <algorithm>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/DDIMsg.h"
#include "KessTools/KMTime.h"
#include "KessVaro/Results.h"
#include "ddi/WellKnownAttribs.h"
#include "objstore/Attrib.h"
#include "objstore/AttribArray.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTypes::Binary16;

MUEntry::~MUEntry() {
    // The services go outside the services lock: they give their objects back under the store lock,
    // which other threads take before this one.
    ServiceEntryList services, retired;
    {
        KessTools::CriticalSection::Lock lock(m_csServices);
        services.swap(m_Services);
        retired.swap(m_RetiredServices);
    }
    for (ServiceEntry* s : services) delete s;
    for (ServiceEntry* s : retired) delete s;
    // The owner releases the object first; a reference still held is only given back here.
    if (m_pObjHandle) freeObjHandle(m_pObjStore, m_pObjHandle);
}

void MUEntry::attachObj(ObjManager* store, ObjHandle* handle) { attachEntryObj(m_pObjHandle, m_pObjStore, store, handle); }

void MUEntry::releaseObj(ObjManager* store) { releaseEntryObj(m_pObjHandle, m_pObjStore, store); }

// Takes a reference on every service first, so none is deleted while its object and filters are
// released under the store lock, which is taken here without m_csServices held.
bool MUEntry::removeServices(ObjManager* store, KessTools::CriticalSection& storeLock) {
    ServiceEntryList services;
    getServices(services);
    {
        KessTools::CriticalSection::Lock lock(storeLock);
        for (ServiceEntry* s : services) {
            s->releaseObj(store);
            s->releaseFilters(store);
        }
    }
    // Giving the references back deletes nothing yet, since these services are still listed and
    // not retired.
    releaseServices(services);
    KessTools::CriticalSection::Lock lock(m_csServices);
    // Walks the current list rather than the snapshot, so a service added meanwhile leaves as
    // well; one still held elsewhere is kept alive in the retired list.
    for (ServiceEntry* s : m_Services) {
        if (s->m_nRefCount == 0) delete s;
        else m_RetiredServices.push_back(s);
    }
    m_Services.clear();
    return true;
}

std::size_t MUEntry::removeLostServices(std::uint64_t now, std::uint64_t after) {
    ServiceEntryList lost;
    {
        KessTools::CriticalSection::Lock lock(m_csServices);
        std::erase_if(m_Services, [&](ServiceEntry* s) {
            const std::uint64_t since = s->m_nTimeDisconnected.load();
            // A service is kept when it is still connected, was never disconnected (0), has a
            // clock earlier than its disconnect time (which also keeps the unsigned subtraction
            // from wrapping), or has been gone for less than after. With since 1000 and after 500,
            // now 1400 keeps it (400) and now 1600 drops it.
            if (s->m_bConnected.load() || since == 0 || now < since || now - since < after) return false;
            lost.push_back(s);
            return true;
        });
    }
    // Objects and filters are released only after the services lock is let go.
    for (ServiceEntry* s : lost) {
        s->releaseObj(nullptr);
        s->releaseFilters(nullptr);
    }
    KessTools::CriticalSection::Lock lock(m_csServices);
    for (ServiceEntry* s : lost) {
        if (s->m_nRefCount == 0) delete s;
        else m_RetiredServices.push_back(s);
    }
    return lost.size();
}

bool MUEntry::isServiceGone(std::uint64_t* last) {
    KessTools::CriticalSection::Lock lock(m_csServices);
    // Both listed and retired services count; an entry with no services is gone, with last
    // unchanged.
    for (const ServiceEntryList* list : {&m_Services, &m_RetiredServices})
        for (const ServiceEntry* s : *list) {
            // Returns at the first held or connected service, so last may already have been raised
            // by the services checked before it.
            if (s->m_nRefCount != 0 || s->m_bConnected.load()) return false;
            if (last) *last = std::max({*last, s->m_nTimeConnected.load(), s->m_nTimeDisconnected.load()});
        }
    return true;
}

void MUEntry::dropRetired(ServiceEntry* service) {
    // Deletes only a service that is unreferenced and in the retired list; a still listed service
    // with count 0 stays.
    if (service->m_nRefCount != 0 || m_RetiredServices.empty()) return;
    const auto it = std::find(m_RetiredServices.begin(), m_RetiredServices.end(), service);
    if (it == m_RetiredServices.end()) return;
    m_RetiredServices.erase(it);
    delete service;
}

std::uint8_t readMUState(KessTools::CriticalSection& storeLock, MUEntry* entry) {
    // The handle is checked before the store lock is taken and read again under it.
    if (!entry || !entry->m_pObjHandle) return 0;
    KessTools::CriticalSection::Lock lock(storeLock);
    AttribArray<unsigned char, EDataType_BYTE> state;
    ObjHandle* handle = entry->m_pObjHandle;
    const std::int32_t result = ObjManager::getAttrib(handle, MainUnitAttrib::STATE, state, 0);
    if (result < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "MUEntry", "getting state of MainUnit failed, error code " << result);
        return 0;
    }
    // The state is the first byte of the attribute; an empty array gives 0.
    return state.getCount() > 0 ? state.at(0) : 0;
}

void MUEntry::setConnected() {
    // The connect time is stamped and every probe, sync and trial counter starts over, so a
    // reconnect begins a fresh synchronisation.
    m_nTimeConnected = KessTools::KMTime::getCurrentTime();
    m_nTimeDisconnected = 0;
    m_nNextProbeTime = 0;
    m_nNextSyncRequest = 0;
    m_nTimeSyncStart = 0;
    m_nTimeSyncEnd = 0;
    m_bConnected = true;
    m_nConnectTrials = 0;
    m_nSyncTrials = 0;
    m_SyncInfo.clear();
}

void MUEntry::setDisconnected() {
    std::uint64_t now = KessTools::KMTime::getCurrentTime();
    m_nTimeDisconnected = now;
    m_bConnected = false;
    m_bSynchronised = false;
    m_nSyncTrials = 0;
    m_nNextSyncRequest = 0;
    KessTools::CriticalSection::Lock lock(m_csServices);
    // Every service gets the same disconnect time as the MainUnit, and removeLostServices measures
    // from that time how long it has been gone.
    for (ServiceEntry* s : m_Services) s->setDisconnected(now);
}

void MUEntry::setTimedOut() {
    m_bTimedOut = true;
    m_bConnected = false;
    m_bSynchronised = false;
    // Its services stay connected: the link to the MainUnit is still open, whatever is sent to them
    // meanwhile waits in it as what goes to the services of other MainUnits does, and each of them
    // leaves only by a message of its own. Taken for gone, they would miss what was sent meanwhile.
    KessTools::CriticalSection::Lock lock(m_csServices);
    for (ServiceEntry* s : m_Services) {
        // Only services still connected are marked as timed out, but every service loses its
        // synchronised flag.
        if (s->m_bConnected) s->m_bHeartbeatTimedOut = true;
        s->m_bSynchronized = false;
    }
}

void MUEntry::clearTimeout() {
    m_bTimedOut = false;
    clearSyncTimes();
}

void MUEntry::resumeAfterTimeout() {
    // m_bSynchronised stays false after the resume; only setSynchronised sets it again.
    clearTimeout();
    m_bConnected = true;
    KessTools::CriticalSection::Lock lock(m_csServices);
    for (ServiceEntry* s : m_Services) s->m_bHeartbeatTimedOut = false;
}

void MUEntry::clearSyncTimes() {
    m_nTimeSyncStart = 0;
    m_nTimeSyncEnd = 0;
}

void MUEntry::setSynchronised() {
    // The end of the sync is stamped now; trials and the next request time start over for a later
    // sync.
    m_nTimeSyncEnd = KessTools::KMTime::getCurrentTime();
    m_bSynchronised = true;
    m_nSyncTrials = 0;
    m_nNextSyncRequest = 0;
}

void MUEntry::signalSyncResult(std::int32_t result) {
    m_nSyncResult = result;
    m_SyncEvent.signal();
}

ServiceEntry* MUEntry::addService(const Binary16& serviceId, const KessTools::Socket& socket) {
    if (serviceId.isEmpty()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "MUEntry",
                "MUEntry::addService: serviceID is equal to GUID_EMPTY, not adding Service to MainUnit "
                    << KessTypes::Convert::toAString(m_MainUnitID));
        return nullptr;
    }
    // getService takes m_csServices again while it is held here. Lookup and insertion happen under
    // one hold, so two registrations of the same ID cannot both add a record.
    KessTools::CriticalSection::Lock lock(m_csServices);
    // One record per ServiceID: a second registration reuses the first record.
    if (ServiceEntry* existing = getService(serviceId)) return existing;
    auto* entry = new ServiceEntry;
    entry->m_ServiceID = serviceId;
    entry->m_Socket = socket;
    std::uint64_t now = KessTools::KMTime::getCurrentTime();
    entry->m_nTimeLastHB = now;
    entry->m_nTimeConnected = now;
    // The new record starts with the caller's reference and is filled in before it is listed.
    entry->m_nRefCount = 1;
    m_Services.push_back(entry);
    return entry;
}

ServiceEntry* MUEntry::getService(const Binary16& serviceId) {
    KessTools::CriticalSection::Lock lock(m_csServices);
    // Only listed services are found; retired ones are no longer handed out.
    for (ServiceEntry* s : m_Services) {
        if (s->m_ServiceID == serviceId) {
            ++s->m_nRefCount;
            return s;
        }
    }
    return nullptr;
}

ServiceEntry* MUEntry::getServiceByPort(std::uint16_t port) {
    KessTools::CriticalSection::Lock lock(m_csServices);
    for (ServiceEntry* s : m_Services) {
        // The first service whose peer port matches is the one returned.
        if (s->m_Socket.getPeerPort() == port) {
            ++s->m_nRefCount;
            return s;
        }
    }
    return nullptr;
}

bool MUEntry::isServiceConnected(const Binary16& serviceId) {
    KessTools::CriticalSection::Lock lock(m_csServices);
    for (ServiceEntry* s : m_Services) {
        // Reads the flag without taking a reference.
        if (s->m_ServiceID == serviceId) return s->m_bConnected;
    }
    return false;
}

void MUEntry::releaseService(ServiceEntry*& service) {
    if (!service) return;
    KessTools::CriticalSection::Lock lock(m_csServices);
    // dropRetired then deletes the service if it was retired and this was its last reference.
    if (service->m_nRefCount > 0) --service->m_nRefCount;
    dropRetired(service);
    service = nullptr;
}

void MUEntry::getServices(ServiceEntryList& list) {
    KessTools::CriticalSection::Lock lock(m_csServices);
    // The copy and one reference per service are taken under one hold; the list must go back
    // through releaseServices.
    list = m_Services;
    for (ServiceEntry* s : list) ++s->m_nRefCount;
}

void MUEntry::releaseServices(ServiceEntryList& list) {
    if (list.empty()) return;
    KessTools::CriticalSection::Lock lock(m_csServices);
    for (ServiceEntry* s : list) {
        if (s->m_nRefCount > 0) --s->m_nRefCount;
        dropRetired(s);
    }
    // The caller's list is emptied, so its references cannot be given back twice.
    list.clear();
}

std::uint32_t MUEntry::getServiceCount() {
    KessTools::CriticalSection::Lock lock(m_csServices);
    return static_cast<std::uint32_t>(m_Services.size());
}

std::uint32_t getServiceCount(MUEntry* entry) { return entry ? entry->getServiceCount() : 0; }

std::string connectErrorText(std::int32_t code) {
    switch (code) {
        case Result::SOCKET_ADDRESS_NOT_VALID:
            return "Connecting to MainUnit failed (address is not valid in its context)";
        case Result::SOCKET_TIMED_OUT: return "Connecting to MainUnit failed (connecting timed out)";
        case Result::SOCKET_NET_UNREACHABLE: return "Connecting to MainUnit failed (network is unreachable)";
        case Result::SOCKET_HOST_UNREACHABLE: return "Connecting to MainUnit failed (host is unreachable)";
        default: return "Connecting to MainUnit failed";
    }
}

namespace {

template <typename T>
T readLE(const unsigned char* p) {
    T value = 0;
    // Byte i lands at bits 8*i, little-endian: bytes 0x34 and 0x12 give 0x1234 for a 16-bit value.
    // Each byte is widened to T before the shift, so a 64-bit value can shift by up to 56.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return value;
}

}  // namespace

bool RejectedMus::contains(std::uint32_t address) {
    KessTools::CriticalSection::Lock lock(m_cs);
    return m_Entries.count(address) != 0;
}

void RejectedMus::store(std::uint32_t address, std::unique_ptr<RejectedMu> entry) {
    KessTools::CriticalSection::Lock lock(m_cs);
    // Once 64 entries are held, new ones are dropped; emplace also keeps the first entry of an
    // address and discards a later one.
    if (m_Entries.size() >= MAX_ENTRIES) return;
    m_Entries.emplace(address, std::move(entry));
}

void RejectedMus::addUnreachable(HeartbeatMsg& heartbeat, std::uint32_t address, std::uint16_t port,
                                 std::int32_t errorCode) {
    auto e = std::make_unique<RejectedMu>();
    e->m_nDDIVersionMajor = heartbeat.getMajorVersion();
    e->m_nDDIVersionMinor = heartbeat.getMinorVersion();
    e->m_SystemID = KessTypes::Convert::toAString(heartbeat.getSystemID());
    e->m_SystemName = KessTypes::Convert::toWString(heartbeat.getSystemName());
    e->m_nRandomNo = heartbeat.getRandomNo();
    e->m_MainUnitID = heartbeat.getSenderID();
    e->m_HostName = KessTools::Socket::getInetAddress(address);
    e->m_nHBPort = port;
    e->m_nDataPort = heartbeat.getDataPort();
    e->m_nTime = heartbeat.getCurTime();
    e->m_Reason = connectErrorText(errorCode);
    e->m_nErrorCode = errorCode;
    store(address, std::move(e));
}

void RejectedMus::addDifferentVersion(const unsigned char* frame, std::uint32_t length, std::uint32_t address,
                                      std::uint16_t port) {
    auto e = std::make_unique<RejectedMu>();
    // Bytes 4 and 5 hold the version, so both need a length of at least 6; otherwise the version
    // stays 0.0 and is reported as unknown.
    if (frame && length > 5) {
        e->m_nDDIVersionMajor = frame[4];
        e->m_nDDIVersionMinor = frame[5];
    }
    e->m_nErrorCode = Result::DIFFERENT_VERSION;
    e->m_Reason = "Remote MainUnit is running with different DDI version";
    if (e->m_nDDIVersionMajor == 5 && e->m_nDDIVersionMinor == 7) {
        // Each field is read only when the frame reaches its last byte: the 4-byte SystemID at 6
        // needs 10 bytes, and the 16-byte MainUnitID at 19 needs 35.
        if (length >= 10) e->m_SystemID = std::to_string(readLE<std::uint32_t>(frame + 6));
        if (length >= 35) e->m_MainUnitID = Binary16(frame + 19);
        if (length >= 43) e->m_nTime = readLE<std::uint64_t>(frame + 35);
        if (length >= 45) e->m_nDataPort = readLE<std::uint16_t>(frame + 43);
        if (length >= 49) e->m_nRandomNo = static_cast<std::int32_t>(readLE<std::uint32_t>(frame + 45));
    } else if (e->m_nDDIVersionMajor == 5 && e->m_nDDIVersionMinor == 8) {
        // Here the SystemID is 16 bytes at 6 (22 needed), which shifts every later field by 12
        // bytes compared with 5.7.
        if (length >= 22) e->m_SystemID = KessTypes::Convert::toAString(Binary16(frame + 6));
        if (length >= 47) e->m_MainUnitID = Binary16(frame + 31);
        if (length >= 55) e->m_nTime = readLE<std::uint64_t>(frame + 47);
        if (length >= 57) e->m_nDataPort = readLE<std::uint16_t>(frame + 55);
        if (length >= 61) e->m_nRandomNo = static_cast<std::int32_t>(readLE<std::uint32_t>(frame + 57));
    } else {
        e->m_Reason += " (DDI version unknown)";
        e->m_nErrorCode = Result::UNKNOWN_VERSION;
    }
    e->m_HostName = KessTools::Socket::getInetAddress(address);
    e->m_nHBPort = port;
    KVA_LOG(KessTools::ELogLevel_DEBUG, "RejectedMus",
            "Heartbeat message of different DDI version received from [" << e->m_HostName << ":" << port
                << "], Hostname=" << e->m_HostName << ", version=" << int(e->m_nDDIVersionMajor) << "."
                << int(e->m_nDDIVersionMinor) << ", SystemID=" << e->m_SystemID);
    store(address, std::move(e));
}

void RejectedMus::addUnreachableMU(const MUEntry& entry, std::uint32_t address, std::int32_t errorCode) {
    auto e = std::make_unique<RejectedMu>();
    e->m_nDDIVersionMajor = 6;
    e->m_nDDIVersionMinor = 0;
    e->m_SystemID = KessTypes::Convert::toAString(entry.m_SystemID);
    e->m_nRandomNo = entry.m_nRandomNo;
    e->m_MainUnitID = entry.m_MainUnitID;
    e->m_HostName = KessTools::Socket::getInetAddress(address);
    e->m_nHBPort = entry.m_Socket.getPeerPort();
    e->m_nTime = KessTools::KMTime::getCurrentTime();
    e->m_Reason = connectErrorText(errorCode);
    e->m_nErrorCode = errorCode;
    store(address, std::move(e));
}

void RejectedMus::getEntries(RejectedMuMap& out) {
    KessTools::CriticalSection::Lock lock(m_cs);
    out.clear();
    // Deep copies, so the caller's map stays valid after the lock is released and after clear.
    for (const auto& [address, e] : m_Entries) out.emplace(address, std::make_unique<RejectedMu>(*e));
}

void RejectedMus::clearEntries(RejectedMuMap& map) { map.clear(); }

void RejectedMus::clear() {
    KessTools::CriticalSection::Lock lock(m_cs);
    clearEntries(m_Entries);
}

}  // namespace KessVaro
