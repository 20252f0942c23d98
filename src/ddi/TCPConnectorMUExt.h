#pragma once
// The MainUnit link: finds the other MainUnits of the installation by UDP heartbeats, keeps one
// TCP link to each MainUnit of the own system and carries messages over these links.

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "KessTools/CriticalSection.h"
#include "KessTools/Socket.h"
#include "KessTools/Thread.h"
#include "KessTools/TimerClass.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/ExtCommunicationConf.h"
#include "ddi/MUEntry.h"

namespace KessVaro {

class DDI;
class MsgInterface;
class TCPConnectorMUInt;

// Connectivity word of heartbeats and MainUnit entries.
enum EConnectivity : std::uint16_t {
    EConnectivity_IgnoreGroupMembers = 1,
    EConnectivity_AcceptGuestNodes = 2,
    EConnectivity_Guest = 4,
    EConnectivity_GroupNode = 8,
    EConnectivity_ForeignSystemMsgs = 16,
};

std::uint16_t getConnectivity(const ExtCommunicationConf& settings);

class TCPConnectorMUExt : public KessTools::Thread, public KessTools::TimerInterface {
public:
    static constexpr std::int32_t ERR_LISTEN_LOCALHOST = static_cast<std::int32_t>(0xFFD7F208);
    static constexpr std::int32_t ERR_NO_MESSAGE = static_cast<std::int32_t>(0xFFF0AA39);
    static constexpr std::int32_t ERR_TOO_LARGE = static_cast<std::int32_t>(0xFFF05C1B);
    static constexpr std::uint32_t DATAGRAM_BUFFER = 1024;
    static constexpr std::uint64_t PROBE_INTERVAL_MS = 60000;
    // Consecutive failed connects after which a MainUnit's address is refused.
    static constexpr std::uint16_t MAX_CONNECT_TRIALS = 16;

    explicit TCPConnectorMUExt(MUEntry& ownEntry);
    ~TCPConnectorMUExt() override;

    // systemName and metadataVersion go out in every heartbeat.
    std::int32_t init(const ExtCommunicationConf& settings, MsgInterface* msgInterface, DDI* facade,
                      TCPConnectorMUInt* localLink, const std::wstring& systemName, std::uint64_t metadataVersion);
    // Receive thread and heartbeat timer.
    std::int32_t startLink();
    std::int32_t stop();
    std::int32_t deinit();

    void run() override;
    void onTimer(KessTools::TimerHandle handle) override;

    // One received datagram: address in network byte order.
    void processDatagram(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address, std::uint16_t port);
    std::int32_t sendLoopback(DDIMsg& msg);
    bool shouldConnect(const HeartbeatMsg& heartbeat) const;

    const HeartbeatMsg& getOwnHeartbeat() const { return m_Heartbeat; }
    RejectedMus& getRejectedMus() { return m_RejectedMus; }
    const ExtCommunicationConf& getSettings() const { return m_Settings; }
    std::uint16_t getHeartbeatPort() const { return m_HBSocket.getLocalPort(); }
    std::uint16_t getListenPort() const { return m_ListenSocket.getLocalPort(); }

    // Registers a MainUnitID that connectMainUnit has just added provisionally; only address
    // messages for such an identifier start a connect.
    void expectAddressConnect(const KessTypes::Binary16& provisionalId);
    void forgetAddressConnect(const KessTypes::Binary16& provisionalId);

protected:
    // Clock of the heartbeat checks (milliseconds since 1970).
    virtual std::uint64_t currentTime() const;

private:
    std::int32_t openSockets();
    void sendHeartbeat();
    void processHeartbeat(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address, std::uint16_t port);
    void processAddressMsg(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address, std::uint16_t port);
    void connectMU(const HeartbeatMsg& heartbeat, std::uint32_t address, std::uint16_t port);
    void connectEnterpriseClient(const std::string& host, std::uint16_t port, const KessTypes::Binary16& provisionalId);
    bool probeConnection(MUEntry& entry);
    // Tells the peer and the own frame that the link to entry is up (connState 1 or 2).
    void announceConnected(MUEntry& entry, std::uint8_t connState);
    // Hands a message to the own frame through the receive queue.
    void deliverToFrame(DDIMsg* msg);
    void countReceived(const DDIMsg& msg);
    void receiveDatagram();

    ExtCommunicationConf m_Settings;
    std::atomic<bool> m_bRunning{false};
    KessTools::CriticalSection m_csSend;
    std::uint32_t m_nMsgCounter = 0;  // guarded by m_csSend
    DDI* m_pFacade = nullptr;
    MUEntry& m_OwnEntry;
    RejectedMus m_RejectedMus;
    KessTools::Socket m_HBSocket;
    // Sends the heartbeats when Listen names one address, so that they come from that address.
    KessTools::Socket m_HBSendSocket;
    KessTools::Socket m_ListenSocket;
    KessTypes::Binary16 m_SystemID;
    KessTypes::Binary16 m_MainUnitID;
    KessTools::TimerClass m_HBTimer;
    KessTools::TimerHandle m_HBTimerHandle{};
    HeartbeatMsg m_Heartbeat;
    MsgInterface* m_pMsgInterface = nullptr;
    std::string m_ListenHost;
    std::uint16_t m_nListenPort = 0;
    MainUnitMsg m_ProbeMsg;
    HeartbeatMsg m_HBBuffer;
    std::uint64_t m_nPreviousTick = 0;
    TCPConnectorMUInt* m_pLocalLink = nullptr;

    KessTools::CriticalSection m_csAddressConnects;
    std::set<KessTypes::Binary16> m_AddressConnects;
};

}  // namespace KessVaro
