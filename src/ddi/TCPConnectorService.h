#pragma once
// The transport of a service process: one TCP link to the MainUnit of the same computer, made and
// remade on its own, with heartbeats both ways once the MainUnit has accepted the service.

#include <atomic>
#include <cstdint>
#include <memory>

#include "KessTools/SyncEvent.h"
#include "KessTools/Thread.h"
#include "KessTools/TimerClass.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/CombiningWriter.h"
#include "ddi/DDI.h"
#include "ddi/FrameIntake.h"
#include "ddi/TcpEndPoint.h"

namespace KessVaro {

class TCPConnectorService : public DDI, public KessTools::Thread, public KessTools::TimerInterface {
public:
    static constexpr std::uint32_t RETRY_MS = 1500;

    TCPConnectorService();
    ~TCPConnectorService() override;

    std::int32_t init(const IntCommunicationConf& conf, const KessTypes::Binary16& systemId,
                      const KessTypes::Binary16& serviceId, MsgInterface* owner);
    void setSystemID(const KessTypes::Binary16& systemId);

    std::int32_t deinit() override;
    std::int32_t start() override;
    std::int32_t stop() override;
    std::int32_t send(DDIMsg* msg, KessTools::Socket& socket, const KessTypes::Binary16& systemId) override;
    std::int32_t send(DDIMsg* msg, const KessTypes::Binary16& systemId) override;
    std::int32_t send(DDIMsg* msg, KessTools::Socket& socket) override;
    std::int32_t send(DDIMsg* msg) override;
    std::int32_t routeMsg(CustomMsg* msg) override;
    void getSystemsNetwork(std::vector<SystemNetwork>& list) override;
    std::int32_t getNodes(const KessTypes::Binary16& systemId, std::vector<NodeInfo>& list) override;

    void run() override;
    void onTimer(KessTools::TimerHandle handle) override;
    // One complete frame received from the local MainUnit (receive thread).
    void processFrame(const std::uint8_t* frame, std::uint32_t length, KessTools::Socket& socket);
    std::int32_t reinitSocket();

    MUEntry& localMU() { return *m_pOwnMU; }
    ServiceEntry& ownService() { return *m_pOwnService; }
    ReqQueue* getReqQueue() { return m_pReqQueue.get(); }

    MsgStatistics m_SentStats;
    MsgStatistics m_RecvStats;

private:
    // The thread base's start, overridden only so that start() above is not taken for it.
    int start(void* pArg) override { return KessTools::Thread::start(pArg); }
    void queue(DDIMsg* msg);
    // Queues a publication, request or response; data from the MainUnit keeps the link alive.
    void queueData(DDIMsg* msg, std::uint64_t now);
    void onMainUnitMsg(const MainUnitMsg& msg, const KessTools::Socket& socket);
    // Closes the link under the send lock so that no sender reaches a stale descriptor.
    void closeLink();
    void linkLost();
    void pause(std::uint32_t ms);
    // Writes whole frames to the link under the send lock; a write that finds no room within the
    // heartbeat consumer time closes the link.
    std::int32_t writeFrames(KessTools::Socket& socket, const void* bytes, std::size_t size);

    KessTools::TimerClass m_HBTimer;
    KessTools::TimerHandle m_hHBTimer = 0;
    std::unique_ptr<TcpEndPoint> m_pEndPoint;  // receive thread (and init/deinit while it is not running)
    HeartbeatMsg m_HB;            // guarded by m_csSend once the timer runs
    ServiceMsg m_ServiceMsg;      // receive thread
    FrameIntake m_Intake{m_RecvStats,
                         {"TCPConnectorService", "DDI", "Unsupported DDI version of local MainUnit",
                          "unsupported DDI message", true}};  // receive thread
    KessTools::SyncEvent m_Wake{true, false};  // ends a pause early on stop
    CombiningWriter m_Out;
    bool m_bRefused = false;      // receive thread: the MainUnit refused the ServiceID
};

}  // namespace KessVaro
