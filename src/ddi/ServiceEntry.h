#pragma once
// Registry record of one service as a MainUnit knows it.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTools/Socket.h"
#include "KessTypes/Binary16.h"

namespace KessVaro {

class ObjHandle;
class ObjManager;
class Select;
class SelectConf;

// Objects sent during a synchronisation, with their bytes.
struct MUSyncCounters {
    std::atomic<std::uint32_t> m_nSystemObjsSent{0};
    std::atomic<std::uint32_t> m_nSystemObjsBytes{0};
    std::atomic<std::uint32_t> m_nFilterObjsSent{0};
    std::atomic<std::uint32_t> m_nFilterObjsBytes{0};
    std::atomic<std::uint32_t> m_nObjsSent{0};
    std::atomic<std::uint32_t> m_nObjsBytes{0};

    void clear();
};

// "SystemObjsSent n (bytes), FilterObjsSent n (bytes), ObjsSent n (bytes)".
std::ostream& operator<<(std::ostream& os, const MUSyncCounters& counters);

// Connection state of the service framework.
enum EServiceState : std::int32_t {
    EServiceState_NONE = 0,
    EServiceState_INITIALISED = 1,
    EServiceState_CONFIGOPEN = 2,
    EServiceState_SYNCHRONISING = 3,
    EServiceState_MAINUNITAVAILABLE = 4,
    EServiceState_LOGON = 5,
    EServiceState_CONNECTED = 6,
};

std::ostream& operator<<(std::ostream& os, EServiceState state);

enum EServiceCategory : std::uint32_t {
    EServiceCategory_BACKGROUND = 1,
    EServiceCategory_HMI = 2,
};

// Kinds of filter objects (first element of their attribute 15).
enum EFilterKind : std::uint8_t {
    EFilterKind_QUERY_ONCE = 1,
    EFilterKind_SUBSCRIBE = 2,
};

// A filter object a service asked for: its handle with a reference of its own, and the compiled
// filter that lives in that handle.
struct ServiceFilter {
    ObjHandle* m_pHandle = nullptr;
    Select* m_pSelect = nullptr;
    ObjManager* m_pStore = nullptr;  // store the reference belongs to
};

using ServiceFilterList = std::vector<ServiceFilter>;

// The object of a registry entry, a service's or a MainUnit's. It arrives after the entry is listed, so
// it is set, cleared and read under its store's lock. attachEntryObj keeps a reference of the object
// (nothing when one is held already); releaseEntryObj takes it out of the store's registry (the store
// given, else the one it came from) and gives the reference back.
void attachEntryObj(ObjHandle*& slot, ObjManager*& slotStore, ObjManager* store, ObjHandle* handle);
void releaseEntryObj(ObjHandle*& slot, ObjManager*& slotStore, ObjManager* store);

// Flags and times are written by the transport's threads and read by others (status pages),
// hence atomics. The reference count is guarded by the lock of the MUEntry holding the entry.
class ServiceEntry {
public:
    ServiceEntry() = default;
    // Gives the references of the filter handles back; the filter objects stay in their store.
    ~ServiceEntry();
    ServiceEntry(const ServiceEntry&) = delete;
    ServiceEntry& operator=(const ServiceEntry&) = delete;

    // Time connected now, time disconnected 0, connected, sync info cleared.
    void setConnected();
    // Time disconnected now (or when given); authenticated, connected and synchronised cleared.
    void setDisconnected();
    void setDisconnected(std::uint64_t when);

    // Keeps a reference of the service's object; nothing when one is held already.
    void attachObj(ObjManager* store, ObjHandle* handle);
    // Takes the service's object out of the store's registry and gives the reference back, so the
    // object goes with its last handle.
    void releaseObj(ObjManager* store);

    // True when a Subscribe filter selects the object; Query-once filters do not count.
    bool isObjInFilters(ObjHandle* handle);
    static bool hasFilter(const ServiceFilterList& list, const ObjHandle* filter);
    // Files the filter object under its kind. The compiled filter keeps the address of the caller's
    // store pointer, which therefore has to outlive the filter entry (the owner's member, not a local).
    // 0, Result::INVALID_ARGUMENT for a kind other than 1 and 2, or the store's code of the attribute read.
    std::int32_t addFilter(ObjManager*& store, ObjHandle* filter, SelectConf* conf);
    // Takes the filter object out of the store's registry and drops the entry; 0 also when absent,
    // Result::INVALID_ARGUMENT for a kind other than 1 and 2. A filter that only moves to the other
    // list keeps its object registered (keepObject).
    std::int32_t removeFilter(ObjManager* store, ObjHandle* filter, std::uint8_t kind, bool keepObject = false);
    // removeFilter for every entry of both lists.
    void releaseFilters(ObjManager* store);
    // Files every statement of the store owned by the service.
    std::int32_t updateFilters(ObjManager*& store, const KessTypes::Binary16& serviceId, SelectConf* conf);
    // Name of the user logged on at the service (attribute 11 of its object); empty when unknown.
    std::string getLinkedObjName(ObjManager* store);

    // The object arrives after the entry is listed: set, cleared and read under its store's lock.
    ObjHandle* m_pObjHandle = nullptr;
    ServiceFilterList m_SubscribeFilters;
    ServiceFilterList m_QueryOnceFilters;
    std::atomic<std::uint32_t> m_nLoggedOff{0};
    // A copy of the connection; the entry never closes it. On a MainUnit's local link it is written and
    // copied under the link's send lock; senders otherwise use it in place, never a copy of it.
    KessTools::Socket m_Socket;
    std::atomic<bool> m_bAuthenticated{false};
    KessTypes::Binary16 m_ServiceID;
    std::atomic<std::uint32_t> m_nCategory{EServiceCategory_HMI};
    std::atomic<std::uint64_t> m_nTimeLastHB{0};
    std::atomic<std::uint64_t> m_nTimeLastData{0};
    std::atomic<std::uint64_t> m_nTimeConnected{0};
    std::atomic<std::uint64_t> m_nTimeDisconnected{0};
    std::atomic<std::uint64_t> m_nMetadataVersion{0};
    std::wstring m_ProcessPath;
    std::wstring m_ResourcesPath;
    std::wstring m_DataPath;
    std::wstring m_AppDetails;
    MUSyncCounters m_SyncInfo;
    std::int32_t m_nRefCount = 0;
    std::atomic<bool> m_bConnected{false};
    std::atomic<std::uint64_t> m_nTimeSyncStart{0};
    std::atomic<std::uint64_t> m_nTimeSyncEnd{0};
    std::atomic<bool> m_bHeartbeatTimedOut{false};
    std::atomic<bool> m_bSynchronized{false};

private:
    ServiceFilterList* filterList(std::uint8_t kind);
    ObjManager* m_pObjStore = nullptr;  // store of m_pObjHandle
};

}  // namespace KessVaro
