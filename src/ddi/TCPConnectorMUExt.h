#pragma once
// The MainUnit link: finds the other MainUnits of the installation by UDP heartbeats, keeps one
// TCP link to each MainUnit of the own system and carries messages over these links.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/Socket.h"
#include "KessTools/Thread.h"
#include "KessTools/TimerClass.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/ExtCommunicationConf.h"
#include "ddi/AddressConnects.h"
#include "ddi/FrameIntake.h"
#include "ddi/LinkAdmission.h"
#include "ddi/LinkDelivery.h"
#include "ddi/MUEntry.h"
#include "ddi/TcpEndPoint.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class DDI;
class MsgInterface;
class MsgProcessor;
class ReqQueue;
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
    static constexpr std::uint32_t MAX_WATCHED = 64;
    static constexpr std::uint64_t SLOW_SEND_MS = 3000;
    static constexpr std::uint32_t DATAGRAM_BUFFER = 1024;
    static constexpr std::uint64_t PROBE_INTERVAL_MS = 60000;
    // Consecutive failed connects after which a MainUnit's address is refused.
    static constexpr std::uint16_t MAX_CONNECT_TRIALS = 16;
    // Links whose first message waits for their MainUnit's heartbeat at most at once; the next one is
    // refused at once.
    static constexpr std::size_t MAX_AWAITING = 16;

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
    bool shouldConnect(const HeartbeatMsg& heartbeat) const;

    // The caller keeps the message.
    std::int32_t send(DDIMsg* msg, KessTools::Socket& socket, const KessTypes::Binary16& systemId);
    std::int32_t sendOwn(DDIMsg* msg, KessTools::Socket& socket);
    // Each takes the message over: it ends in the receive queue or is deleted.
    std::int32_t distributePublishMsg(PublishMsg* msg);
    std::int32_t distributeRequestMsg(RequestMsg* msg);
    std::int32_t distributeResponseMsg(ResponseMsg* msg);

    const HeartbeatMsg& getOwnHeartbeat() const { return m_Heartbeat; }
    RejectedMus& getRejectedMus() { return m_RejectedMus; }
    const ExtCommunicationConf& getSettings() const { return m_Settings; }
    // Set by startLink, cleared by stop.
    bool isLinkRunning() const { return m_bRunning.load(); }
    std::uint16_t getHeartbeatPort() const { return m_HBSocket.getLocalPort(); }
    // Whether a failed init failed on the heartbeat port rather than on the link's address.
    bool heartbeatPortRefused() const { return m_bHeartbeatRefused; }
    std::uint16_t getListenPort() const { return m_ListenSocket.getLocalPort(); }
    ReqQueue* getReqQueue() { return m_pReqQueue.get(); }
    MsgStatistics& getSentStats() { return m_SentStats; }
    MsgStatistics& getRecvStats() { return m_RecvStats; }

    // ---- the collaborators, each owning one path of the link
    // Who was heard from where, and what heartbeats and first messages of links may start.
    LinkAdmission& admission() { return m_Admission; }
    // The connects by address that connectMainUnit asks for.
    AddressConnects& addressConnects() { return m_AddressConnects; }
    // Where received messages go: the own frame, a local service, a waiting thread.
    LinkDelivery& delivery() { return m_Delivery; }
    // Links whose first message waits for the heartbeat of its MainUnit.
    std::size_t awaitingHeartbeat() const { return m_nAwaiting.load(); }

    // Has the receive thread connect to host:port for that provisional entry. The address datagram
    // to the own heartbeat port could reach another MainUnit of this computer listening on the same
    // port; this way it reaches this link only.
    std::int32_t requestAddressConnect(const std::string& host, std::uint16_t port,
                                       const KessTypes::Binary16& provisionalId);

    // The connect step of links opened on heartbeats (address in network byte order); replaceable
    // before start, so that failures loopback cannot produce can be given.
    using ConnectFunction = std::function<std::int32_t(KessTools::Socket&, std::uint32_t, std::uint16_t)>;
    void setConnectFunction(ConnectFunction connect) { m_Connect = std::move(connect); }

    // Clock of the heartbeat checks (milliseconds since 1970); the admission reads it as well.
    virtual std::uint64_t currentTime() const;

private:
    std::int32_t openSockets();
    void sendHeartbeat();
    void processHeartbeat(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address, std::uint16_t port);
    void connectMU(const HeartbeatMsg& heartbeat, std::uint32_t address, std::uint16_t port);
    void connectEnterpriseClient(const std::string& host, std::uint16_t port, const KessTypes::Binary16& provisionalId);
    void connectRequestedAddresses();
    bool probeConnection(MUEntry& entry);
    void acceptLink();
    bool onConnectCompleted(TcpEndPoint& link);
    void connectFailure(TcpEndPoint& link, std::int32_t status);
    void linkLost(TcpEndPoint& link, std::int32_t result);
    // Closes the link; a non-null entry sending on it takes next instead.
    void closeLink(TcpEndPoint& link, MUEntry* entry, const KessTools::Socket& next);
    void removeLink(TcpEndPoint* link);
    // Serialises the sends of one link (by socket handle).
    std::shared_ptr<KessTools::CriticalSection> linkLock(int handle);
    // False when the link's first message waits for its MainUnit's heartbeat: the frame stays in the
    // link, which is not read meanwhile, and is taken again after the next heartbeats.
    bool processFrame(TcpEndPoint& link);
    // Whether the link's first message (of a MainUnit not heard yet) waits, within its time.
    bool awaitHeartbeat(TcpEndPoint& link, const MainUnitMsg& first, const KessTypes::Binary16& systemId);
    // The waiting links whose heartbeat came or whose time ran out are taken again.
    void retryAwaiting();
    // How long the receive thread may wait for its sockets (ms); -1: without limit.
    int awaitingTimeout() const;
    void processForeignFrame(TcpEndPoint& link, const ReceivedFrame& frame, const KessTypes::Binary16& systemId);
    // Answers a request of a foreign system that is not taken, over its link.
    void refuseForeignRequest(const RequestMsg& request, KessTools::Socket& socket);
    void processEstablished(TcpEndPoint& link, const ReceivedFrame& frame, FrameIntake::Message msg, MUEntry& entry);
    // A new link with keep-alive, leaving from the Listen address when it names one.
    std::unique_ptr<TcpEndPoint> newLink(bool blocking);
    // Registers the remote MainUnit of a link this side opened.
    MUEntry* registerServer(const HeartbeatMsg& heartbeat, TcpEndPoint& link);
    // Tells the peer and the own frame that the link to entry is up (connState 1 or 2).
    // Tells the peer, then marks the entry connected (with fresh link times when restarted).
    void announceConnected(MUEntry& entry, std::uint8_t connState, bool restarted = true);
    void receiveDatagram();

    MsgStatistics m_SentStats;
    MsgStatistics m_RecvStats;
    // Frames of other protocol versions and too short ones are dropped without a line here.
    FrameIntake m_Intake{m_RecvStats, {"TCPConnectorMUExt", "TCPConnectorMUExt", nullptr, "Unsupported DDI message", false}};
    ExtCommunicationConf m_Settings;
    std::atomic<bool> m_bRunning{false};
    KessTools::CriticalSection m_csSend;
    std::uint32_t m_nMsgCounter GUARDED_BY(m_csSend) = 0;
    std::map<int, std::shared_ptr<KessTools::CriticalSection>> m_LinkLocks GUARDED_BY(m_csSend);
    DDI* m_pFacade = nullptr;
    MUEntry& m_OwnEntry;
    RejectedMus m_RejectedMus;
    KessTools::Socket m_HBSocket;
    bool m_bHeartbeatRefused = false;  // written by init on the caller's thread, read after it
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
    std::unique_ptr<ReqQueue> m_pReqQueue;
    std::unique_ptr<MsgProcessor> m_pProcessor;
    // Receive thread only (and deinit after it has ended). Shared with the messages received on
    // them, which may still be answered after the link has gone.
    std::vector<std::shared_ptr<TcpEndPoint>> m_Links;
    // Links opened by address, by socket handle: the provisional MainUnitID they serve.
    std::map<int, KessTypes::Binary16> m_AddressLinks;
    // Links whose first message waits for the heartbeat of its MainUnit, with the time it waits until.
    std::map<TcpEndPoint*, std::uint64_t> m_Awaiting;
    std::atomic<std::size_t> m_nAwaiting{0};  // its size, for other threads

    // ---- the collaborators (after the state they use)
    LinkAdmission m_Admission{*this, m_MainUnitID};
    AddressConnects m_AddressConnects;
    LinkDelivery m_Delivery{m_OwnEntry, m_MainUnitID};
    ConnectFunction m_Connect;
};

}  // namespace KessVaro
