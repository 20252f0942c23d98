#pragma once
// Registry record of one service as a MainUnit knows it.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTools/Socket.h"
#include "KessTypes/Binary16.h"

namespace KessVaro {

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

// Flags and times are written by the transport's threads and read by others (status pages),
// hence atomics. The reference count is guarded by the lock of the MUEntry holding the entry.
class ServiceEntry {
public:
    ServiceEntry() = default;
    ServiceEntry(const ServiceEntry&) = delete;
    ServiceEntry& operator=(const ServiceEntry&) = delete;

    // Time connected now, time disconnected 0, connected, sync info cleared.
    void setConnected();

    std::atomic<std::uint32_t> m_nLoggedOff{0};
    KessTools::Socket m_Socket;  // a copy of the connection; the entry never closes it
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
};

}  // namespace KessVaro
