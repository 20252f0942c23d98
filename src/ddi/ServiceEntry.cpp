/*
 * Keeps service bookkeeping that sits beside the object store. It formats sync counters and
 * service states for output and stamps connect and disconnect times. It also manages the entry's
 * own store object and two filter lists, subscribe and query-once, of handles with their
 * selections. References taken with addObjHandleRef are given back with freeObjHandle on removal,
 * release or destruction. updateFilters builds a statement that selects the filter objects owned
 * by a service and passes each one to addFilter.
 */
#include "ddi/ServiceEntry.h"

#include <optional>
#include <ostream>

#include "KessTools/CriticalSection.h"
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Filters.h"
#include "KessVaro/Results.h"
#include "ddi/WellKnownAttribs.h"
#include "objstore/AttribArray.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "objstore/WherePart.h"

namespace KessVaro {

using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

void MUSyncCounters::clear() {
    m_nSystemObjsSent = 0;
    m_nSystemObjsBytes = 0;
    m_nFilterObjsSent = 0;
    m_nFilterObjsBytes = 0;
    m_nObjsSent = 0;
    m_nObjsBytes = 0;
}

std::ostream& operator<<(std::ostream& os, const MUSyncCounters& c) {
    // Each counter is loaded separately, so the printed line is not one consistent snapshot.
    return os << "SystemObjsSent " << c.m_nSystemObjsSent.load() << " (" << c.m_nSystemObjsBytes.load()
              << "), FilterObjsSent " << c.m_nFilterObjsSent.load() << " (" << c.m_nFilterObjsBytes.load()
              << "), ObjsSent " << c.m_nObjsSent.load() << " (" << c.m_nObjsBytes.load() << ")";
}

std::ostream& operator<<(std::ostream& os, EServiceState state) {
    switch (state) {
        case EServiceState_NONE: return os << "None";
        case EServiceState_INITIALISED: return os << "Initialised";
        case EServiceState_CONFIGOPEN: return os << "ConfigOpen";
        case EServiceState_SYNCHRONISING: return os << "Synchronising";
        case EServiceState_MAINUNITAVAILABLE: return os << "MainUnitAvailable";
        case EServiceState_LOGON: return os << "Logon";
        case EServiceState_CONNECTED: return os << "Connected";
    }
    // Reached for values outside the listed enumerators.
    return os << "unknown";
}

void ServiceEntry::setConnected() {
    // Connecting stamps the time, clears the disconnect time and resets the sync info. The
    // authentication flag is left as it was.
    m_nTimeConnected = KessTools::KMTime::getCurrentTime();
    m_nTimeDisconnected = 0;
    m_bConnected = true;
    m_SyncInfo.clear();
}

void ServiceEntry::setDisconnected() { setDisconnected(KessTools::KMTime::getCurrentTime()); }

// Disconnecting also clears authentication and synchronisation, so a reconnect finds both false
// until they are set again.
void ServiceEntry::setDisconnected(std::uint64_t when) {
    m_nTimeDisconnected = when;
    m_bAuthenticated = false;
    m_bConnected = false;
    m_bSynchronized = false;
}

}  // namespace KessVaro

namespace KessVaro {

ServiceEntry::~ServiceEntry() {
    for (ServiceFilterList* list : {&m_SubscribeFilters, &m_QueryOnceFilters}) {
        // Filter references are freed without removing the objects from the store, unlike in
        // releaseFilters.
        for (ServiceFilter& f : *list) freeObjHandle(f.m_pStore, f.m_pHandle);
        list->clear();
    }
    // The owner releases the object first; a reference still held is only given back here.
    if (m_pObjHandle) freeObjHandle(m_pObjStore, m_pObjHandle);
}

void attachEntryObj(ObjHandle*& slot, ObjManager*& slotStore, ObjManager* store, ObjHandle* handle) {
    // A null handle changes nothing.
    if (!handle) return;
    // Readers of the listed entry look for its object under this lock.
    std::optional<Lock> lock;
    if (store) lock.emplace(store->getLock());
    // The slot is tested under the store lock. A filled slot keeps its handle, and the new one
    // gets no reference.
    if (slot) return;
    slot = addObjHandleRef(store, handle);
    slotStore = store;
}

void releaseEntryObj(ObjHandle*& slot, ObjManager*& slotStore, ObjManager* store) {
    // Without a store argument, the store recorded at attach is used. With neither, the reference
    // is freed without removing any object.
    if (!store) store = slotStore;
    std::optional<Lock> lock;
    if (store) lock.emplace(store->getLock());
    if (!slot) return;
    // The object is removed from the store as well as its reference being freed.
    if (store) store->removeObj(slot);
    freeObjHandle(store, slot);
    slotStore = nullptr;
}

void ServiceEntry::attachObj(ObjManager* store, ObjHandle* handle) {
    attachEntryObj(m_pObjHandle, m_pObjStore, store, handle);
}

void ServiceEntry::releaseObj(ObjManager* store) { releaseEntryObj(m_pObjHandle, m_pObjStore, store); }

// Maps a filter kind to its list. Any other kind gives null, which addFilter and removeFilter turn
// into INVALID_ARGUMENT.
ServiceFilterList* ServiceEntry::filterList(std::uint8_t kind) {
    switch (kind) {
        case EFilterKind_QUERY_ONCE: return &m_QueryOnceFilters;
        case EFilterKind_SUBSCRIBE: return &m_SubscribeFilters;
        default: return nullptr;
    }
}

// Only subscribe filters are checked; query-once filters never count here.
bool ServiceEntry::isObjInFilters(ObjHandle* handle) {
    for (const ServiceFilter& f : m_SubscribeFilters) {
        if (f.m_pSelect && f.m_pSelect->isObjSelected(handle)) return true;
    }
    return false;
}

// Matches by handle pointer, not by object ID.
bool ServiceEntry::hasFilter(const ServiceFilterList& list, const ObjHandle* filter) {
    for (const ServiceFilter& f : list) {
        if (f.m_pHandle == filter) return true;
    }
    return false;
}

std::int32_t ServiceEntry::addFilter(ObjManager*& store, ObjHandle* filter, SelectConf* conf) {
    if (!store || !filter) return Result::INVALID_HANDLE;
    // The whole add, logging included, runs under the store lock.
    Lock lock(store->getLock());
    AttribArray<unsigned char, EDataType_BYTE> kinds;
    ObjHandle* handle = filter;
    std::int32_t result = ObjManager::getAttrib(handle, FILTER_ATTRIB_MODE, kinds, 0);
    if (result < 0) return result;
    // A filter without a kind element is refused like one of an unknown kind.
    const std::uint8_t kind = kinds.getCount() > 0 ? kinds.at(0) : 0;
    ServiceFilterList* list = filterList(kind);
    if (!list) return Result::INVALID_ARGUMENT;
    // Adding a handle that is already in the list returns OK and changes nothing.
    if (hasFilter(*list, filter)) return Result::OK;
    ServiceFilter entry;
    // The entry holds its own reference and records its store, which removeFilter and
    // releaseFilters fall back on when given none.
    entry.m_pHandle = addObjHandleRef(store, filter);
    entry.m_pSelect = Select::getForHandle(filter, store, conf);
    entry.m_pStore = store;
    list->push_back(entry);
    Binary16 objId;
    store->getObjPropID(handle, objId);
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceEntry"),
            "Filter Object " << KessTypes::Convert::toAString(objId) << " of type " << static_cast<unsigned>(kind)
                             << " added to Service " << KessTypes::Convert::toAString(m_ServiceID) << " ["
                             << KessTools::Socket::getInetAddress(m_Socket.getPeerAddress()) << ":"
                             << m_Socket.getPeerPort() << "], number of filters: " << list->size());
    return Result::OK;
}

// A handle that is not in the list still returns OK. With keepObject set, only the reference is
// dropped and the store object stays.
std::int32_t ServiceEntry::removeFilter(ObjManager* store, ObjHandle* filter, std::uint8_t kind, bool keepObject) {
    ServiceFilterList* list = filterList(kind);
    if (!list) return Result::INVALID_ARGUMENT;
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->m_pHandle != filter) continue;
        // Falls back to the store recorded when the filter was added.
        ObjManager* owner = store ? store : it->m_pStore;
        Binary16 objId;
        {
            Lock lock(owner->getLock());
            owner->getObjPropID(it->m_pHandle, objId);
            if (!keepObject) owner->removeObj(it->m_pHandle);
            freeObjHandle(owner, it->m_pHandle);
        }
        list->erase(it);
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceEntry"),
                "Filter Object " << KessTypes::Convert::toAString(objId) << " of type " << static_cast<unsigned>(kind)
                                 << " removed from Service " << KessTypes::Convert::toAString(m_ServiceID) << " ["
                                 << KessTools::Socket::getInetAddress(m_Socket.getPeerAddress()) << ":"
                                 << m_Socket.getPeerPort() << "], number of filters: " << list->size());
        // The loop must stop here, because the iterator is no longer valid after erase.
        break;
    }
    return Result::OK;
}

void ServiceEntry::releaseFilters(ObjManager* store) {
    for (ServiceFilterList* list : {&m_SubscribeFilters, &m_QueryOnceFilters}) {
        for (ServiceFilter& f : *list) {
            // With no store known, the reference is freed without removing the object.
            ObjManager* owner = store ? store : f.m_pStore;
            if (owner) {
                Lock lock(owner->getLock());
                owner->removeObj(f.m_pHandle);
            }
            freeObjHandle(owner, f.m_pHandle);
        }
        list->clear();
    }
}

std::int32_t ServiceEntry::updateFilters(ObjManager*& store, const Binary16& serviceId, SelectConf* conf) {
    if (!store) return Result::INVALID_HANDLE;
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    ObjHandle* statement = nullptr;
    std::int32_t result = Result::OK;
    {
        Lock lock(store->getLock());
        Binary16 id;
        KessTools::UUIDGen::get(id);
        // Each call creates a new statement object under a fresh UUID, and its handle is freed at
        // the end.
        result = store->newObj(statement, Statement::mc_TypeID, id, now, Binary16::EMPTY);
        if (result < 0) return result;
        // Statements (selection by type ID, the type's default kind) whose owner is the service.
        const Binary16 typeId(Statement::mc_TypeID);
        const unsigned char ownerPart = EWhereKind_OWNER;
        // The three attributes are set in turn. The first failure skips the rest, and its code is
        // returned.
        result = store->setAttribUnsave<DT::Binary16>(statement, false, now, Binary16::EMPTY,
                                                      StatementAttrib::SEL_VALUE, &typeId, 1, false);
        if (result >= 0)
            result = store->setAttribUnsave<DT::Byte>(statement, false, now, Binary16::EMPTY,
                                                      StatementAttrib::PART_KIND, &ownerPart, 1, false);
        if (result >= 0)
            result = store->setAttribUnsave<DT::Binary16>(statement, false, now, Binary16::EMPTY,
                                                          StatementAttrib::PART_VALUE, &serviceId, 1, false);
    }
    if (result >= 0) {
        std::vector<ObjHandle*> selected;
        // Runs after the statement's lock block has ended, and addFilter takes the store lock
        // itself for each filter.
        result = Select::checkType(statement, store, conf, selected);
        // result keeps only the last addFilter's code, which replaces checkType's result whenever
        // something was selected.
        for (ObjHandle* filter : selected) result = addFilter(store, filter, conf);
        // Frees the selection's references. Each added filter keeps the reference that addFilter
        // took.
        freeObjHandles(store, selected);
    }
    freeObjHandle(store, statement);
    return result;
}

// Resolves the CURRENT_USER ID of the linked object to the user object and returns its name. Any
// failed step gives an empty string.
std::string ServiceEntry::getLinkedObjName(ObjManager* store) {
    if (!store || !m_pObjHandle) return {};
    ObjHandle* handle = m_pObjHandle;
    Binary16 userId;
    if (store->getAttrib<DT::ID>(handle, ServiceAttrib::CURRENT_USER, &userId, 0) < 0) return {};
    ObjHandle* user = nullptr;
    if (store->getObj(user, Statement::mc_UserTypeID, userId) < 0 || !user) return {};
    std::string name;
    const std::int32_t result = store->getAttrib(user, UserAttrib::USER_NAME, name, 0);
    // The user handle is freed before the result is checked, so it is given back on both paths.
    freeObjHandle(store, user);
    return result < 0 ? std::string() : name;
}

}  // namespace KessVaro
