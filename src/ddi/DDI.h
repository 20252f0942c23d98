#pragma once
// Messaging facade of one endpoint (a MainUnit or a service process) and its registry of
// known MainUnits and their services.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/Mutex.h"
#include "KessTools/NonUniqueDelegate.h"
#include "KessTools/Socket.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/ExtCommunicationConf.h"
#include "KessVaro/IntCommunicationConf.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class DDI;
class DDIMsg;
class CustomMsg;
class MsgInterface;
class MsgProcessor;
class ReqQueue;
class DualThreadQueue;
class SystemNetwork;
class NodeInfo;

// A caller-owned buffer that collects frames for one socket write; the connector never allocates
// or frees it.
struct SendBuffer {
    std::uint8_t* m_pData = nullptr;
    std::int32_t m_nCapacity = 0;
    std::int32_t m_nFill = 0;
};

using MUEntryList = std::vector<MUEntry*>;

// Argument of the lost event: the MainUnits and services that were lost (lists owned by the raiser).
class DDIMUAndOrServiceLostEventArgs {
public:
    DDIMUAndOrServiceLostEventArgs(const std::vector<KessTypes::Binary16>* lostMUs,
                                   const std::vector<KessTypes::Binary16>* lostServices)
        : m_pLostMUs(lostMUs), m_pLostServices(lostServices) {}
    virtual ~DDIMUAndOrServiceLostEventArgs() = default;

    const std::vector<KessTypes::Binary16>* m_pLostMUs;
    const std::vector<KessTypes::Binary16>* m_pLostServices;
};

// Returns true when it has taken the message over (and deletes it later itself).
using CustomMsgCallback = bool (*)(DDI* ddi, CustomMsg* msg, void* userData);

bool containsID(const ServiceEntryList& list, const KessTypes::Binary16& serviceId);
bool containsID(const ServiceEntryList& list, const ServiceEntry* entry);
bool containsID(const MUEntryList& list, const KessTypes::Binary16& mainUnitId);
bool containsID(const MUEntryList& list, const MUEntry* entry);

// "host:port" with a dotted IPv4 address or a host name; the host comes back dotted.
// 0, Result::NO_PORT_SEPARATOR or Result::HOST_NOT_RESOLVED. A port that is not a number reads as 0.
std::int32_t parseHostPort(const std::string& address, std::string& host, std::uint16_t& port);

class DDI {
public:
    static constexpr std::uint16_t CUSTOM_MSG_TYPES = 304;

    DDI();
    virtual ~DDI();
    DDI(const DDI&) = delete;
    DDI& operator=(const DDI&) = delete;

    virtual std::int32_t deinit() = 0;
    virtual std::int32_t start() = 0;
    virtual std::int32_t stop() = 0;
    // Appends the stamped frame to a send buffer; not every endpoint buffers.
    virtual std::int32_t sendBuffered(DDIMsg* msg, KessTools::Socket& socket, const KessTypes::Binary16& systemId,
                                      SendBuffer& buffer);
    virtual std::int32_t sendBuffered(DDIMsg* msg, KessTools::Socket& socket, SendBuffer& buffer);
    // The basic send: stamps SystemID, time sent and MsgID, enters own requests into the request queue.
    virtual std::int32_t send(DDIMsg* msg, KessTools::Socket& socket, const KessTypes::Binary16& systemId) = 0;
    // To the endpoint's single peer.
    virtual std::int32_t send(DDIMsg* msg, const KessTypes::Binary16& systemId) = 0;
    virtual std::int32_t send(DDIMsg* msg, KessTools::Socket& socket) = 0;
    // To the receiver named in the header.
    virtual std::int32_t send(DDIMsg* msg) = 0;
    virtual std::int32_t flushSendBuffer(KessTools::Socket& socket, SendBuffer& buffer);
    // Stamps the own endpoint as sender, then delivers locally or sends on.
    virtual std::int32_t routeMsg(CustomMsg* msg) = 0;
    virtual void getSystemsNetwork(std::vector<SystemNetwork>& list) = 0;
    virtual std::int32_t getNodes(const KessTypes::Binary16& systemId, std::vector<NodeInfo>& list) = 0;

    // Registry lookups: every entry returned carries one reference for the caller.
    MUEntry* getMU(const KessTypes::Binary16& mainUnitId);
    MUEntry* getMUByAddress(std::uint32_t address);
    MUEntry* findMUByAddress(std::uint32_t address);  // caller holds the registry lock
    void releaseMU(MUEntry*& entry);
    void getMUs(MUEntryList& list);
    void releaseMUs(MUEntryList& list);
    std::uint32_t getMUCount();
    bool isMUConnected(const KessTypes::Binary16& mainUnitId);
    ServiceEntry* getLocalService(const KessTypes::Binary16& serviceId);
    ServiceEntry* getService(const KessTypes::Binary16& serviceId, bool onlyConnected);
    MUEntry* getMUOfService(const KessTypes::Binary16& serviceId, bool onlyConnected);
    ServiceEntry* getServiceByAddress(std::uint16_t port, std::uint32_t address);
    bool isServiceConnected(const KessTypes::Binary16& serviceId);
    bool isRemoteServiceConnected(const KessTypes::Binary16& serviceId);
    bool isServiceAvailable(const KessTypes::Binary16& serviceId);
    bool isServiceAvailable(const KessTypes::Binary16& serviceId, MUEntry* entry);
    // When the table is full, entries that nobody needs any more make room: those whose link never
    // came up (idle ones always, ones still connecting once their last heartbeat is staleAfterMs
    // old), and those lost and silent for staleAfterMs whose services are neither held nor
    // connected. now is on the clock of m_nTimeLastHB (0: the current time); staleAfterMs 0 takes
    // the endpoint's consumer time (lost entries then never go when that is 0).
    MUEntry* addRemoteMU(const KessTypes::Binary16& mainUnitId, std::uint64_t now = 0, std::uint64_t staleAfterMs = 0);
    ServiceEntry* addRemoteService(const KessTypes::Binary16& mainUnitId, const KessTypes::Binary16& serviceId);

    // 1, 2, ... 0xFFFFFFFF, 1, ...: 0 is never handed out.
    void getNextReqID(std::uint32_t& reqId);
    KessTypes::Binary16 getSystemID() const;
    // Version of the object type definitions the owner has loaded; carried in heartbeats.
    std::uint64_t getMetadataVersion() const { return m_nMetadataVersion.load(); }
    void setMetadataVersion(std::uint64_t version) { m_nMetadataVersion.store(version); }

    // Index of the entry, or Result::INVALID_ARGUMENT for a type beyond the table.
    std::int32_t setCustomMsgCallback(std::uint16_t dataType, CustomMsgCallback callback, void* userData);
    std::int32_t clearCustomMsgCallback(std::uint16_t dataType);
    // For a custom message addressed to this endpoint: true when a callback took it over; on false
    // the caller deletes it.
    bool dispatchCustomMsg(CustomMsg* msg);

    // Calls every subscriber of the lost event on this thread before it returns.
    void raiseMUAndOrServiceLost(const std::vector<KessTypes::Binary16>& lostMUs,
                                 const std::vector<KessTypes::Binary16>& lostServices);
    // Subscribers add and remove their callbacks here.
    KessTools::NonUniqueDelegate<DDIMUAndOrServiceLostEventArgs> m_MUAndOrServiceLost;

    // Only changes the logging of a full receive queue; nothing without a receive queue.
    void setSynchronising(bool on);
    bool isSynchronising() const;

protected:
    // Creates the empty registry; the implementation's init calls it.
    void createRegistry();

    struct CallbackEntry {
        CustomMsgCallback callback = nullptr;
        void* userData = nullptr;
    };

    mutable KessTools::CriticalSection m_csRegistry;
    KessTools::CriticalSection m_csSend;
    MsgInterface* m_pMsgInterface = nullptr;
    KessTypes::Binary16 m_SystemID GUARDED_BY(m_csRegistry);
    std::wstring m_SystemName;
    std::atomic<std::uint64_t> m_nMetadataVersion{0};
    KessTypes::Binary16 m_OwnID;
    std::uint32_t m_nReqCounter GUARDED_BY(m_csRegistry) = 0;
    IntCommunicationConf m_IntCommConf;
    ExtCommunicationConf m_ExtCommConf;
    std::unique_ptr<MsgProcessor> m_pMsgProcessor;
    std::unique_ptr<ReqQueue> m_pReqQueue;
    std::unique_ptr<DualThreadQueue> m_pRecvQueue;
    std::unique_ptr<MUEntry> m_pOwnMU;
    std::unique_ptr<ServiceEntry> m_pOwnService;
    std::unique_ptr<MUEntryList> m_pRegistry;
    // Silence after which a lost remote MainUnit may make room in a full registry (the consumer
    // time of the link that reports MainUnits); set by the implementation's init.
    std::uint64_t m_nLostMUStaleMs = 0;
    std::atomic<bool> m_bRunning{false};

    KessTools::Mutex m_CallbackMutex;  // the table is written by owners and read by the processing threads
    std::array<CallbackEntry, CUSTOM_MSG_TYPES> m_CustomCallbacks GUARDED_BY(m_CallbackMutex){};
};

}  // namespace KessVaro
