#pragma once
// Registry record of one MainUnit as seen by one endpoint, with the records of its services,
// and the list of remote MainUnits that were seen but could not be used.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/Socket.h"
#include "KessTools/SyncEvent.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/ExtCommunicationConf.h"
#include "ddi/ServiceEntry.h"
#include "ddi/SharedBinary16.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class HeartbeatMsg;
class ObjHandle;
class ObjManager;

using ServiceEntryList = std::vector<ServiceEntry*>;

// Times are milliseconds since 1970, 0 meaning never. Flags and times are atomics since the
// link threads write them while other threads read them; the reference count is guarded by the
// registry lock of the facade, the services list and their counts by m_csServices.
class MUEntry {
public:
    MUEntry() = default;
    explicit MUEntry(const KessTypes::Binary16& mainUnitId) : m_MainUnitID(mainUnitId) {}
    ~MUEntry();
    MUEntry(const MUEntry&) = delete;
    MUEntry& operator=(const MUEntry&) = delete;

    void setConnected();
    void setDisconnected();
    // Its heartbeats and data stopped: it counts as gone, and the services it holds connected are
    // marked as timed out with it but stay connected (they leave by messages of their own).
    void setTimedOut();
    void clearTimeout();
    // Its heartbeats came back over the same link: connected again, the time-out cleared, its
    // services' marks too.
    void resumeAfterTimeout();
    void clearSyncTimes();
    void setSynchronised();
    // Result first, then the event: a waiter reads the result after the event.
    void signalSyncResult(std::int32_t result);

    // Entry of the ServiceID with one reference for the caller: the one already held, or a new one
    // (time last HB and time connected now, and the connection given), complete before another thread
    // can find it in the list. None for the empty identifier.
    ServiceEntry* addService(const KessTypes::Binary16& serviceId, const KessTools::Socket& socket = {});
    ServiceEntry* getService(const KessTypes::Binary16& serviceId);
    ServiceEntry* getServiceByPort(std::uint16_t port);
    bool isServiceConnected(const KessTypes::Binary16& serviceId);
    // Gives one reference back (never below 0) and clears the caller's pointer.
    void releaseService(ServiceEntry*& service);
    void getServices(ServiceEntryList& list);
    void releaseServices(ServiceEntryList& list);
    std::uint32_t getServiceCount();
    // None of its services is held or connected; last (when given) becomes the latest of its value
    // and the times they connected and disconnected.
    bool isServiceGone(std::uint64_t* last);
    // When the MainUnit shuts down: releases the objects and filters of its services under the
    // store lock, then drops the services. One that somebody still holds leaves the list but stays
    // alive until the entry goes, so its holder can still give it back. True.
    bool removeServices(ObjManager* store, KessTools::CriticalSection& storeLock);
    // Drops the services that have been disconnected for at least `after` ms at `now`: their
    // objects and filters are released in their stores, as for a lost service. Returns how many.
    std::size_t removeLostServices(std::uint64_t now, std::uint64_t after);

    // Keeps a reference of the MainUnit's object; nothing when one is held already.
    void attachObj(ObjManager* store, ObjHandle* handle);
    // Takes the MainUnit's object out of the store's registry and gives the reference back.
    void releaseObj(ObjManager* store);

    // The object arrives after the entry is listed: set, cleared and read under its store's lock.
    ObjHandle* m_pObjHandle = nullptr;
    // A link thread sets it when the peer names itself and clears it when the peer goes.
    SharedBinary16 m_MainUnitID;
    KessTypes::Binary16 m_SystemID;
    std::atomic<std::int32_t> m_nRandomNo{0};
    std::atomic<std::uint64_t> m_nMetadataVersion{0};
    std::atomic<std::uint64_t> m_nTimeLastHB{0};
    std::atomic<std::uint64_t> m_nTimeLastData{0};
    std::uint32_t m_nRefCount = 0;
    KessTools::Socket m_Socket;
    std::atomic<std::uint16_t> m_nConnectTrials{0};
    std::atomic<std::uint16_t> m_nSyncTrials{0};
    std::atomic<std::uint64_t> m_nNextSyncRequest{0};
    MUSyncCounters m_SyncInfo;
    KessTools::CriticalSection m_csServices;
    ServiceEntryList m_Services GUARDED_BY(m_csServices);
    std::atomic<bool> m_bServer{false};
    std::atomic<std::uint64_t> m_nTimeConnected{0};
    std::atomic<std::uint64_t> m_nTimeDisconnected{0};
    std::atomic<std::uint64_t> m_nTimeSyncStart{0};
    std::atomic<std::uint64_t> m_nTimeSyncEnd{0};
    std::atomic<bool> m_bTimedOut{false};
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bSynchronised{false};
    std::atomic<std::uint64_t> m_nNextProbeTime{0};
    std::atomic<ENodeType> m_NodeType{ENodeType_UNDEFINED};
    std::atomic<std::int32_t> m_nConnectivity{0};
    KessTools::SyncEvent m_SyncEvent;
    std::atomic<std::int32_t> m_nSyncResult{0};

private:
    // Deletes a removed service once its last holder has given it back (m_csServices held).
    void dropRetired(ServiceEntry* service) REQUIRES(m_csServices);

    ObjManager* m_pObjStore = nullptr;   // store of m_pObjHandle
    ServiceEntryList m_RetiredServices GUARDED_BY(m_csServices);  // removed while held
};

std::uint32_t getServiceCount(MUEntry* entry);

// State of that MainUnit (attribute 49 of its object), read under the store lock; 0 without an
// object or when the read fails.
std::uint8_t readMUState(KessTools::CriticalSection& storeLock, MUEntry* entry);

// Reason text of a MainUnit that could not be connected.
std::string connectErrorText(std::int32_t code);

struct RejectedMu {
    std::uint8_t m_nDDIVersionMajor = 0;
    std::uint8_t m_nDDIVersionMinor = 0;
    std::string m_SystemID;
    std::wstring m_SystemName;
    std::int32_t m_nRandomNo = 0;
    KessTypes::Binary16 m_MainUnitID;
    std::int32_t m_nErrorCode = 0;
    std::string m_Reason;
    std::string m_HostName;
    std::uint16_t m_nHBPort = 0;
    std::uint16_t m_nDataPort = 0;
    std::uint64_t m_nTime = 0;
};

using RejectedMuMap = std::map<std::uint32_t, std::unique_ptr<RejectedMu>>;

// Remote MainUnits seen but not usable, by sender IPv4 address (network byte order); at most 64.
class RejectedMus {
public:
    static constexpr std::size_t MAX_ENTRIES = 64;

    bool contains(std::uint32_t address);
    // A heartbeat of the own DDI version from a MainUnit that could not be connected.
    void addUnreachable(HeartbeatMsg& heartbeat, std::uint32_t address, std::uint16_t port, std::int32_t errorCode);
    // A heartbeat frame of another DDI version.
    void addDifferentVersion(const unsigned char* frame, std::uint32_t length, std::uint32_t address,
                             std::uint16_t port);
    // A known MainUnit that could not be connected.
    void addUnreachableMU(const MUEntry& entry, std::uint32_t address, std::int32_t errorCode);
    void getEntries(RejectedMuMap& out);
    static void clearEntries(RejectedMuMap& map);
    void clear();

private:
    void store(std::uint32_t address, std::unique_ptr<RejectedMu> entry);

    KessTools::CriticalSection m_cs;
    RejectedMuMap m_Entries;
};

}  // namespace KessVaro
