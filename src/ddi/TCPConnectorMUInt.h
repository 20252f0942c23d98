#pragma once
// The MainUnit's end of the link to the services on its own computer: listens on loopback,
// registers each service on its connection, queues what is meant for the MainUnit and forwards
// the rest at once, sends heartbeats to the services and reports lost connections.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/Mutex.h"
#include "platform/tools/ThreadSafety.h"
#include "KessTools/Socket.h"
#include "KessTools/SyncEvent.h"
#include "KessTools/Thread.h"
#include "KessTools/TimerClass.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/IntCommunicationConf.h"
#include "ddi/FrameIntake.h"
#include "ddi/KeptPublications.h"
#include "ddi/TcpEndPoint.h"
#include "ddi/messages/ObjMsgLayout.h"

namespace KessVaro {

class DDI;
class MUEntry;
class ServiceEntry;
class MsgInterface;
class MsgProcessor;
class ReqQueue;
class DualThreadQueue;
class TCPConnectorMUExt;
class ForeignSystemConnector;
struct SendBuffer;

class TCPConnectorMUInt : public KessTools::Thread, public KessTools::TimerInterface {
public:
    // The listening socket and this many connections are watched; further connections are refused.
    static constexpr std::size_t MAX_CONNECTIONS = 63;
    // Services kept in the registry, connected or lost: at most MAX_CONNECTIONS are connected, and
    // lost ones otherwise stay for the consumer time, which churning connections could fill with
    // new identifiers without limit. A registration that finds this many drops the lost ones early.
    static constexpr std::size_t MAX_SERVICES = 256;
    static constexpr int LISTEN_BACKLOG = 100;
    // Longest wait of the receive loop while connections without a handshake are pending.
    static constexpr std::uint64_t MAX_SILENT_WAIT_MS = 60000;

    explicit TCPConnectorMUInt(MUEntry& ownMU);
    ~TCPConnectorMUInt() override;

    // ddi: the owning connector (forwarding goes through its send); muExt: the MainUnit link or none.
    std::int32_t init(const IntCommunicationConf& conf, MsgInterface* owner, DDI* ddi, TCPConnectorMUExt* muExt);
    std::int32_t start();
    std::int32_t stop();
    void deinit();

    std::int32_t send(DDIMsg* msg, KessTools::Socket& socket, const KessTypes::Binary16& systemId);
    std::int32_t sendOwn(DDIMsg* msg, KessTools::Socket& socket);
    std::int32_t sendBuffered(DDIMsg* msg, KessTools::Socket& socket, const KessTypes::Binary16& systemId,
                              SendBuffer& buffer);
    std::int32_t flushSendBuffer(KessTools::Socket& socket, SendBuffer& buffer);
    // A run of publications the calling thread sends one after the other (a synchronisation's
    // objects), on any local link: from beginSendRun to endSendRun they are held like those of the
    // processing thread with a backlog and leave together, after a bounded number of messages, before
    // any other send of the thread, and at the end, which returns the first failed write (or 0).
    // Frames and order are those of the sends.
    static void beginSendRun();
    static std::int32_t endSendRun();
    // The kinds of request that need more of a service than its log-on (files, history, backups,
    // restores, system changes): its MainUnit checks them before it passes them on to another
    // MainUnit, so the link hands them over instead of forwarding them.
    static bool isCheckedBeforeLeaving(std::uint16_t dataType);
    // Answers a request with a GenericResponse carrying code, sent to the request's sender.
    std::int32_t sendErrorResponse(const RequestMsg& request, KessTools::Socket& socket, std::int32_t code);
    // Takes the response over: it reaches its requester (a local service, another MainUnit or the
    // own MainUnit's queue) or is deleted. Also used for answers that come from foreign systems.
    std::int32_t distributeResponseMsg(ResponseMsg* msg);
    // Sends on, in the order they came, the publications kept for services this MainUnit did not
    // know, to those of them it knows now. The owner calls it once it has learnt of a service or a
    // MainUnit, before it tells anybody else.
    void sendKeptPublications() EXCLUDES(m_KeptLock);
    // Carries requests of local services to foreign systems; set by the owner before start.
    void setForeignSystemConnector(ForeignSystemConnector* connector) { m_pForeign = connector; }
    // The MainUnit's check of a request of a kind that needs more than the log-on
    // (isCheckedBeforeLeaving), before it leaves for a foreign system: true when it may go; a
    // refusal it has answered itself. Called on the receive thread; set by the owner before start.
    // Without one such requests do not leave.
    using LeavingCheck = std::function<bool(RequestMsg&)>;
    void setLeavingCheck(LeavingCheck check) { m_LeavingCheck = std::move(check); }
    // The attribute whose values no service gets: every frame sent on this link carries them as
    // zeros. Set by the owner before start.
    void setWithheldAttrib(const WithheldAttrib& attrib) { m_Withheld = attrib; }

    void run() override;
    void onTimer(KessTools::TimerHandle handle) override;
    // One complete frame read from a connection (receive thread).
    void processFrame(TcpEndPoint& ep);

    // Port the link listens on (the configured one, or the one the system chose for port 0).
    std::uint16_t getListenPort() const;
    DualThreadQueue* getRecvQueue() { return m_pRecvQueue.get(); }
    ReqQueue* getReqQueue() { return m_pReqQueue.get(); }
    // Set by start, cleared by stop.
    bool isLinkRunning() const { return m_bRunning.load(); }
    const IntCommunicationConf& getSettings() const { return m_Conf; }
    const KessTypes::Binary16& getSystemID() const { return m_SystemID; }

    MsgStatistics m_SentStats;
    MsgStatistics m_RecvStats;

private:
    // The thread base's start, overridden only so that start() above is not taken for it.
    int start(void* pArg) override { return KessTools::Thread::start(pArg); }
    // now: the time-sent stamp to use (0: the clock's).
    std::int32_t stampAndNumber(DDIMsg* msg, const KessTypes::Binary16& systemId, bool& entered,
                                std::uint64_t now = 0);
    // Takes the message over.
    void registerService(TcpEndPoint& ep, ServiceMsg* msg);
    void processForeignSystemMsg(TcpEndPoint& ep, const ReceivedFrame& frame, const KessTypes::Binary16& systemId);
    void forwardToForeignSystem(const RequestMsg& request, KessTools::Socket& socket,
                                const KessTypes::Binary16& systemId);
    // A request for a foreign system passes what it would need for a MainUnit of the own system;
    // false when refused (and answered).
    bool mayLeaveForForeignSystem(TcpEndPoint& ep, RequestMsg& request, bool loggedOn);
    void serviceLost(TcpEndPoint& ep);
    // The service registered on this connection, with a reference, or none.
    ServiceEntry* boundService(const TcpEndPoint& ep);
    bool senderMatches(const TcpEndPoint& ep, const DDIMsg& msg) const;
    void refuseNotLoggedOn(const TcpEndPoint& ep, const DDIMsg& msg);
    // Requests of a local service that the MainUnit takes in although another node is their
    // addressee: node questions, which it answers itself or asks the node for, and the requests it
    // checks as if they were its own before they leave for another MainUnit.
    bool isForOwnMainUnit(const RequestMsg& request);
    // The sending side of one connection. Each has its own send lock, so a send waiting for a slow
    // reader holds up no other connection; m_csSend guards the table and the closing of connections.
    // While the processing thread has further messages queued, the publications it sends wait in
    // `held` and leave together in one write: before any other send on the connection, when the
    // queue runs empty, or after a bounded number of messages (frames and their order unchanged).
    struct LinkOut {
        KessTools::CriticalSection lock;
        std::vector<std::uint8_t> held GUARDED_BY(lock);
        KessTools::Socket socket;        // the connection's descriptor, for writing held frames
        bool closed GUARDED_BY(lock) = false;
    };
    // The connection's sending side; none for a closed socket.
    std::shared_ptr<LinkOut> linkOut(KessTools::Socket& socket);
    // The connection's sending side for the processing thread, from its own table where it knows
    // the connection (no table lock, no reference count touched); a closed one is looked up anew.
    // Returns it with its send lock held, or null (lock not taken) with rc set: Result::SOCKET_TIMED_OUT
    // when mayWait is false and it is busy, Result::NOT_INITIALISED_PLATFORM when the connection is gone;
    // keep holds it while it is not in that table.
    LinkOut* enterLinkOut(KessTools::Socket& socket, bool mayWait, bool processing, std::shared_ptr<LinkOut>& keep,
                          std::int32_t& rc);
    // Sends the bytes on the connection (behind any held ones), waiting at most the heartbeat
    // consumer time for room; a connection that takes longer is shut down and so counts as lost.
    // Without mayWait nothing waits: a busy connection or one without room is passed over
    // (Result::SOCKET_TIMED_OUT). With hold the bytes may be held instead (0).
    // processing: the caller is the processing thread.
    std::int32_t sendOnLink(KessTools::Socket& socket, const void* data, std::size_t size, bool mayWait, bool hold,
                            bool processing);
    bool onProcessingThread() const;
    // The calling thread's run: whether one is open and the links it holds frames on.
    struct SendRun {
        bool open = false;
        std::vector<std::pair<TCPConnectorMUInt*, std::shared_ptr<LinkOut>>> links;
        int frames = 0;
        // The send time of the frames held since the last flush: they leave together within
        // microseconds, one clock read serves their stamps (milliseconds).
        std::uint64_t stamp = 0;
    };
    static SendRun& sendRun();
    static std::int32_t flushRun(SendRun& run);
    std::int32_t writeOut(KessTools::Socket& socket, const void* data, std::size_t size);
    // Writes what is held on the connection (none once it is closed) under its send lock.
    std::int32_t writeHeld(LinkOut& link);
    // Writes what the processing thread has held (processing thread only).
    void flushHeld();
    void afterMessage(bool drained);
    std::int32_t sendMsg(DDIMsg* msg, KessTools::Socket& socket, const KessTypes::Binary16& systemId, bool mayWait);
    // The bytes to write for a stamped message: its frame, or a copy of it in which the withheld
    // values are zeros (the message itself may go on to a MainUnit unchanged).
    const std::uint8_t* outgoingBytes(const DDIMsg& msg);
    // Closes connections whose handshake did not come within the heartbeat consumer time; returns
    // the milliseconds until the next one is due (-1: none pending).
    int closeSilentLinks();
    // Makes room for a new connection by closing the oldest one without a handshake; false when
    // every connection has one.
    bool dropOldestSilentLink();
    void queue(DDIMsg* msg);
    std::int32_t sendTo(DDIMsg* msg, std::uint8_t receiverType, const KessTypes::Binary16& receiver,
                        KessTools::Socket& socket);
    std::int32_t distributeAddressed(CustomMsg* msg, bool isRequest);
    void distributePublishMsg(PublishMsg* msg) EXCLUDES(m_KeptLock);
    // A kept publication goes to its consumer when this MainUnit knows where that is (true).
    bool sendKept(KeptPublications::Entry& kept);
    void keepPublication(const PublishMsg& msg, const KessTypes::Binary16& consumer, std::size_t index,
                         std::uint64_t now) REQUIRES(m_KeptLock);
    // Gives up what was kept too long, then sends on what may go now.
    void offerKept(std::uint64_t now) REQUIRES(m_KeptLock);
    // A kept publication that is given up, logged as the publication that could not be delivered.
    void giveUpKept(const KeptPublications::Entry& kept);
    void routeFileTransfer(CustomMsg* msg);

    IntCommunicationConf m_Conf;
    std::atomic<bool> m_bRunning{false};
    // Receive thread only (and deinit after it has ended). Shared with the messages received on
    // them, which may still be answered after the connection has gone.
    std::vector<std::shared_ptr<TcpEndPoint>> m_Links;
    KessTools::CriticalSection m_csSend;
    std::map<int, std::shared_ptr<LinkOut>> m_LinkOut GUARDED_BY(m_csSend);
    std::vector<std::shared_ptr<LinkOut>> m_Held;      // processing thread only: links holding frames
    int m_nHeldRounds = 0;                              // processing thread only
    std::vector<std::shared_ptr<LinkOut>> m_KnownLinks;  // processing thread only, by descriptor
    // Time-sent stamp of the frames held while one message is handled: one clock read for all
    // (0: not read yet). Processing thread only.
    std::uint64_t m_nHoldStamp = 0;
    // Whether messages were seen queued while the current one is handled: only this thread takes
    // them, so once seen they stay until it is done. Processing thread only.
    bool m_bBacklogSeen = false;
    MUEntry& m_OwnMU;
    DDI* m_pDDI = nullptr;
    KessTypes::Binary16 m_SystemID;
    KessTypes::Binary16 m_MainUnitID;
    KessTools::TimerClass m_HBTimer;
    KessTools::TimerHandle m_hHBTimer = 0;
    HeartbeatMsg m_HB;          // timer thread only
    MainUnitMsg m_MUMsg;        // receive thread only
    FrameIntake m_Intake{m_RecvStats,
                         {"TCPConnectorMUInt", "DDI", "Unsupported DDI version of local Service",
                          "Unsupported DDI message", true}};  // receive thread only
    MsgInterface* m_pMsgInterface = nullptr;
    std::unique_ptr<MsgProcessor> m_pMsgProcessor;
    std::unique_ptr<ReqQueue> m_pReqQueue;
    std::unique_ptr<DualThreadQueue> m_pRecvQueue;
    TCPConnectorMUExt* m_pMUExt = nullptr;
    ForeignSystemConnector* m_pForeign = nullptr;
    LeavingCheck m_LeavingCheck;
    WithheldAttrib m_Withheld;
    // Taken around the whole distribution of a publication, so that a service that becomes known
    // meanwhile gets what was kept for it before anything newer.
    KessTools::Mutex m_KeptLock;
    KeptPublications m_Kept GUARDED_BY(m_KeptLock);
    const KeptPublications::Step m_GiveUpKept = [this](KeptPublications::Entry& e) { giveUpKept(e); };
};

}  // namespace KessVaro
