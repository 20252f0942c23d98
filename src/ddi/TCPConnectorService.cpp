#include "ddi/TCPConnectorService.h"

#include <poll.h>

#include <cerrno>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/MsgInterface.h"
#include "KessVaro/Results.h"
#include "ddi/DualThreadQueue.h"
#include "ddi/LinkText.h"
#include "ddi/MsgProcessor.h"
#include "ddi/ReqQueue.h"

namespace KessVaro {

using namespace LinkText;
using KessTypes::Binary16;
using KessTypes::Convert;

#define SVC_LOC KVA_LOC("TCPConnectorService")

TCPConnectorService::TCPConnectorService() : KessTools::Thread("Service receive") {
    m_pOwnService = std::make_unique<ServiceEntry>();
    m_pOwnMU = std::make_unique<MUEntry>();
}

TCPConnectorService::~TCPConnectorService() {
    deinit();
    m_pRecvQueue.reset();
    m_pReqQueue.reset();
}

std::int32_t TCPConnectorService::init(const IntCommunicationConf& conf, const Binary16& systemId,
                                       const Binary16& serviceId, MsgInterface* owner) {
    m_IntCommConf = conf;
    // Remote MainUnits come and go as the own MainUnit reports them over this link.
    m_nLostMUStaleMs = conf.HeartbeatConsumerTime;
    {
        KessTools::CriticalSection::Lock lock(m_csRegistry);
        m_SystemID = systemId;
    }
    m_OwnID = serviceId;
    m_pOwnService->m_ServiceID = serviceId;
    m_ServiceMsg.setSystemID(systemId);
    m_ServiceMsg.setSender(EDDIEndpointType_Service, serviceId);
    m_ServiceMsg.setReceiver(EDDIEndpointType_MainUnit, Binary16::EMPTY);

    m_pReqQueue = std::make_unique<ReqQueue>(owner);
    m_pReqQueue->setTimeout(conf.ReqTimeout);
    m_pRecvQueue = std::make_unique<DualThreadQueue>(conf.MsgQueueSize);
    // A stream from the MainUnit (a synchronisation) fills the ring: the receive thread is woken per
    // quarter of it, not per message. Every send releases it first (below).
    m_pRecvQueue->setProducerWakeShare(4);
    m_pMsgInterface = owner;
    m_pMsgProcessor = std::make_unique<MsgProcessor>();
    std::int32_t rc = m_pMsgProcessor->init(owner, m_pReqQueue.get(), m_pRecvQueue.get());
    if (rc != 0) return rc;

    m_HB.setSystemID(systemId);
    m_HB.setSender(EDDIEndpointType_Service, serviceId);
    m_HB.setRandomNo(getRandomNumber());
    m_HB.setHeartbeatConsumerTime(conf.HeartbeatConsumerTime);
    m_HB.setMetadataVersion(getMetadataVersion());

    m_HBTimer.init(this, conf.HeartbeatInterval, conf.HeartbeatInterval, "Service HB timer");
    createRegistry();
    return reinitSocket();
}

void TCPConnectorService::setSystemID(const Binary16& systemId) {
    {
        KessTools::CriticalSection::Lock lock(m_csRegistry);
        m_SystemID = systemId;
    }
    KessTools::CriticalSection::Lock lock(m_csSend);
    m_HB.setSystemID(systemId);
}

std::int32_t TCPConnectorService::reinitSocket() {
    auto ep = std::make_unique<TcpEndPoint>();
    ep->setBuffered(true);
    std::int32_t rc = ep->m_Socket.init(KessTools::Socket::EType_TCP);
    if (rc == 0) rc = ep->m_Socket.bind(KessTools::Socket::LOCALHOST, 0);
    if (rc == 0) rc = ep->m_Socket.setNoDelay(true);
    if (rc != 0) ep->m_Socket.close();
    if (m_pEndPoint) m_pEndPoint->m_Socket.close();
    m_pEndPoint = std::move(ep);
    return rc;
}

std::int32_t TCPConnectorService::start() {
    DDI::m_bRunning = true;
    m_Wake.reset();
    int rc = KessTools::Thread::start();
    if (rc != 0) {
        DDI::m_bRunning = false;
        return rc;
    }
    return setPriority(0);
}

std::int32_t TCPConnectorService::stop() {
    if (!DDI::m_bRunning) return 0;
    m_HBTimer.stop();
    DDI::m_bRunning = false;
    m_Wake.signal();
    {
        KessTools::CriticalSection::Lock lock(m_csSend);
        m_pOwnService->m_Socket.shutdown();
    }
    KessTools::Thread::stop(KessTools::WAIT_INFINITE);
    KVA_LOG(ELogLevel_DEBUG, SVC_LOC, "TCPConnectorService stopped");
    return 0;
}

std::int32_t TCPConnectorService::deinit() {
    stop();
    if (m_pMsgProcessor) m_pMsgProcessor->deinit();
    m_pMsgProcessor.reset();
    // The queues stay until the connector goes: the owner's other threads may still send (and
    // fail) until it has stopped them. No time-out reaches the owner any more.
    if (m_pReqQueue) m_pReqQueue->close();
    closeLink();
    m_pEndPoint.reset();
    return 0;
}

void TCPConnectorService::closeLink() {
    KessTools::CriticalSection::Lock lock(m_csSend);
    m_pOwnService->m_Socket = KessTools::Socket();
    m_pOwnMU->m_Socket = KessTools::Socket();
    if (m_pEndPoint) {
        m_pEndPoint->m_Socket.shutdown();
        m_pEndPoint->m_Socket.close();
    }
}

void TCPConnectorService::pause(std::uint32_t ms) { m_Wake.wait(ms); }

void TCPConnectorService::queue(DDIMsg* msg) {
    if (!m_pRecvQueue || !m_pRecvQueue->push(msg)) delete msg;
}

std::int32_t TCPConnectorService::send(DDIMsg* msg, KessTools::Socket& socket, const Binary16& systemId) {
    if (!msg || !msg->getFrame() || (msg->getSize() <= DDI_MSG_MTU && msg->getFrameLength() < msg->getSize())) {
        KVA_LOG(ELogLevel_ERROR, SVC_LOC, "send failed, msg is equal to NULL. Error code=" << Result::INVALID_ARGUMENT);
        return Result::INVALID_ARGUMENT;
    }
    if (msg->getSize() > DDI_MSG_MTU) return Result::FRAME_TOO_LONG;
    // A send may block until the MainUnit reads, and the MainUnit may first have to get rid of what
    // it sends here: the receive thread, if it waits for room the processing thread has freed, goes
    // on before this thread waits for the lock or the socket.
    if (m_pRecvQueue) m_pRecvQueue->releaseProducer();
    msg->setTimeSent(KessTools::KMTime::getCurrentTime());
    m_SentStats.count(msg->getType(), *msg, false);
    RequestMsg* request = nullptr;
    if (msg->getType() == EDDIMsgType_Request && m_pReqQueue) {
        request = static_cast<RequestMsg*>(msg);
        request->setSystemID(systemId);
        request->setDeadline(request->getTimeSent() + m_pReqQueue->getTimeout());
        m_pReqQueue->add(*request);
    }
    // Frames of several threads sent at once leave together (numbered in the order they leave);
    // the write itself runs under the send lock, which closing the link takes too.
    const std::int32_t rc = m_Out.send(
        socket, msg->getFrame(), msg->getSize(),
        [&] {
            msg->setSystemID(systemId);
            msg->setMsgID(++m_SentStats.m_nMessages);
        },
        [this](KessTools::Socket& target, const void* bytes, std::size_t size) { return writeFrames(target, bytes, size); });
    if (rc != 0 && request) m_pReqQueue->remove(*request);
    KVA_LOG(ELogLevel_DEBUG, SVC_LOC, "SENT " << static_cast<const DDIMsg&>(*msg));
    return rc;
}

std::int32_t TCPConnectorService::writeFrames(KessTools::Socket& socket, const void* bytes, std::size_t size) {
    std::int32_t rc;
    {
        KessTools::CriticalSection::Lock lock(m_csSend);
        rc = socket.send(bytes, size, static_cast<int>(m_IntCommConf.HeartbeatConsumerTime));
    }
    if (rc == Result::SOCKET_TIMED_OUT) {
        KVA_LOG(ELogLevel_WARN, SVC_LOC,
                "send to local MainUnit took longer than " << m_IntCommConf.HeartbeatConsumerTime
                                                           << " ms, connection closed");
        // The receive thread sees the connection end and treats it as lost.
        socket.shutdown();
    }
    return rc;
}

std::int32_t TCPConnectorService::send(DDIMsg* msg, const Binary16& systemId) {
    return send(msg, m_pOwnService->m_Socket, systemId);
}

std::int32_t TCPConnectorService::send(DDIMsg* msg, KessTools::Socket& socket) { return send(msg, socket, getSystemID()); }

std::int32_t TCPConnectorService::send(DDIMsg* msg) { return send(msg, m_pOwnService->m_Socket, getSystemID()); }

std::int32_t TCPConnectorService::routeMsg(CustomMsg* msg) {
    const std::uint8_t receiverType = msg->getReceiverType();
    const Binary16 receiver = msg->getReceiverID();
    msg->setSender(EDDIEndpointType_Service, m_pOwnService->m_ServiceID);
    if (receiverType == EDDIEndpointType_Service && receiver == m_pOwnService->m_ServiceID) {
        auto* copy = new CustomMsg(*msg);
        if (!dispatchCustomMsg(copy)) delete copy;
    } else {
        send(msg);
    }
    return 0;
}

void TCPConnectorService::getSystemsNetwork(std::vector<SystemNetwork>&) {}

std::int32_t TCPConnectorService::getNodes(const Binary16&, std::vector<NodeInfo>&) { return Result::NOT_SUPPORTED; }

void TCPConnectorService::linkLost() {
    closeLink();
    if (reinitSocket() != 0) {
        DDI::m_bRunning = false;
        return;
    }
    if (!m_pOwnMU->m_MainUnitID.isEmpty()) {
        auto* msg = new MainUnitMsg;
        msg->setConnState(EMUConnState_Disconnected);
        msg->setMainUnitID(m_pOwnMU->m_MainUnitID);
        m_pOwnMU->m_MainUnitID = Binary16::EMPTY;
        queue(msg);
    }
}

void TCPConnectorService::run() {
    while (!isStopRequested() && DDI::m_bRunning) {
        TcpEndPoint& ep = *m_pEndPoint;
        if (!ep.m_Socket.isConnected()) {
            std::int32_t rc = ep.m_Socket.connect(KessTools::Socket::LOCALHOST, m_IntCommConf.Port);
            if (rc != 0) {
                // A socket whose connect failed is not used again.
                if (reinitSocket() != 0) return;
                pause(RETRY_MS);
                continue;
            }
            {
                KessTools::CriticalSection::Lock lock(m_csSend);
                m_pOwnMU->setConnected();
                // As on the first connection, the MainUnit's heartbeats are awaited from its first
                // one: the last of the previous connection may be older than the consumer time,
                // and the next timer tick would take the new connection for timed out.
                m_pOwnMU->m_nTimeLastHB = 0;
                m_pOwnMU->m_bServer = true;
            }
            m_pOwnService->setConnected();
            m_pOwnService->m_nTimeLastHB = m_pOwnService->m_nTimeConnected.load();
            m_ServiceMsg.setConnState(EServiceConnState_Connected);
            m_ServiceMsg.setServiceID(m_pOwnService->m_ServiceID);
            // The registration is the first frame of the connection: the MainUnit drops whatever
            // comes before it as from a service it does not know. The other threads send on the
            // service's socket only, which is handed the connection once the registration is out;
            // after a lost connection the heartbeat timer runs on and would otherwise get in first.
            send(&m_ServiceMsg, ep.m_Socket);
            {
                KessTools::CriticalSection::Lock lock(m_csSend);
                m_pOwnMU->m_Socket = ep.m_Socket;
                m_pOwnService->m_Socket = ep.m_Socket;
            }
            KVA_LOG(ELogLevel_DEBUG, SVC_LOC, "connection to local MU successful established");
        }
        pollfd pfd{ep.m_Socket.getHandle(), POLLIN, 0};
        int n = ::poll(&pfd, 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            KVA_LOG(ELogLevel_ERROR, SVC_LOC,
                    "select statement returns an error. Returns with nErr=" << LinkText::WAIT_FAILED << ", WSAGetLastError returns " << errno);
            linkLost();
            continue;
        }
        if (!DDI::m_bRunning) break;
        std::int32_t got = ep.read(DDI_MSG_HEADER_SIZE, DDI_MSG_MTU);
        // Every frame the receive brought is taken before the next wait.
        for (;;) {
            if (ep.isRefused()) {
                m_Intake.refuseLength(ep.m_Socket, ep.getExpected());
                got = 0;  // a byte stream cannot be resynchronised
            }
            if (got <= 0) {
                KVA_LOG(ELogLevel_DEBUG, SVC_LOC, "socket closed by local MainUnit");
                linkLost();
                if (DDI::m_bRunning) pause(RETRY_MS);
                break;
            }
            if (!ep.isComplete()) break;
            m_bRefused = false;
            processFrame(ep.getFrame(), ep.getExpected(), ep.m_Socket);
            if (m_bRefused) {
                closeLink();
                KVA_LOG(ELogLevel_INFO, SVC_LOC, "connection to local MainUnit closed");
                std::int32_t rc = reinitSocket();
                if (rc != 0) {
                    KVA_LOG(ELogLevel_ERROR, SVC_LOC, "reinit socket failed, error code " << rc);
                    return;
                }
                pause(RETRY_MS);
                break;
            }
            if (!ep.nextFrame(DDI_MSG_HEADER_SIZE, DDI_MSG_MTU)) break;
        }
    }
    closeLink();
}

void TCPConnectorService::processFrame(const std::uint8_t* bytes, std::uint32_t length, KessTools::Socket& socket) {
    const ReceivedFrame frame(bytes, length);
    if (!m_Intake.check(frame, socket)) return;
    const Binary16 frameSystem = frame.systemId();
    const Binary16 own = getSystemID();
    if (!own.isEmpty() && !frameSystem.isEmpty() && own != frameSystem) return;

    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    MUEntry& mu = *m_pOwnMU;
    FrameIntake::Message msg = m_Intake.wrap(frame);
    // The link's state follows the MainUnit's messages before they are logged and queued.
    if (frame.kind() == EDDIMsgType_MainUnit) onMainUnitMsg(static_cast<const MainUnitMsg&>(*msg), socket);
    m_Intake.deliver(frame, std::move(msg), nullptr, now,
                     FrameRoutes{
                         [&](Received<HeartbeatMsg>) {
                             mu.m_nTimeLastHB = now;
                             // The link never closed: the MainUnit is back.
                             if (mu.m_bTimedOut) mu.resumeAfterTimeout();
                             const std::uint64_t due = mu.m_nNextSyncRequest;
                             if (!mu.m_bSynchronised && due != 0 && now >= due) {
                                 mu.m_nNextSyncRequest = 0;
                                 auto* prompt = new MainUnitMsg;
                                 prompt->setConnState(3);
                                 queue(prompt);
                             }
                         },
                         [&](Received<ServiceMsg> r) { queue(r.msg); },
                         [&](Received<MainUnitMsg> r) { queue(r.msg); },
                         [&](Received<PublishMsg> r) { queueData(r.msg, now); },
                         [&](Received<RequestMsg> r) { queueData(r.msg, now); },
                         [&](Received<ResponseMsg> r) { queueData(r.msg, now); },
                         [&](Received<CustomMsg> r) {
                             CustomMsg* custom = r.msg;
                             custom->setSocket(&m_pOwnService->m_Socket);
                             if (custom->getDataType() == ECustomMsgDataType_FileTransferData) {
                                 const bool forMe = custom->getReceiverType() == EDDIEndpointType_Service &&
                                                    custom->getReceiverID() == m_pOwnService->m_ServiceID;
                                 if (!forMe || !dispatchCustomMsg(custom)) delete custom;
                             } else {
                                 queue(custom);
                             }
                         },
                     });
}

void TCPConnectorService::queueData(DDIMsg* msg, std::uint64_t now) {
    m_pOwnMU->m_nTimeLastData = now;
    queue(msg);
}

void TCPConnectorService::onMainUnitMsg(const MainUnitMsg& msg, const KessTools::Socket& socket) {
    MUEntry& mu = *m_pOwnMU;
    const bool known = !mu.m_MainUnitID.isEmpty() ||
                       KessTools::Socket::getInetAddress(socket.getPeerAddress()) != KessTools::Socket::LOCALHOST;
    if (known) {
        if (msg.getConnState() == EMUConnState_Disconnected && msg.getMainUnitID() == mu.m_MainUnitID) {
            mu.m_MainUnitID = Binary16::EMPTY;
            KVA_LOG(ELogLevel_DEBUG, SVC_LOC, "local MainUnit is no longer available, disconnected received");
        }
    } else if (msg.getConnState() == EMUConnState_Connected) {
        KVA_LOG(ELogLevel_DEBUG, SVC_LOC, "local MainUnit is available, first MainUnitMsg received");
        mu.m_MainUnitID = msg.getMainUnitID();
        // Its silence counts from its acceptance: a MainUnit that stops before its first heartbeat
        // reaches the service is taken for gone like one that stops later.
        mu.m_nTimeLastHB = KessTools::KMTime::getCurrentTime();
        {
            KessTools::CriticalSection::Lock lock(m_csSend);
            m_HB.setReceiver(EDDIEndpointType_MainUnit, mu.m_MainUnitID);
        }
        if (!m_HBTimer.isRunning()) m_HBTimer.start(m_hHBTimer);
    } else if (msg.getConnState() == EMUConnState_Disconnected) {
        KVA_LOG(ELogLevel_ERROR, SVC_LOC, "communication with local MainUnit not possible, Service ID already reserved");
        m_bRefused = true;  // the receive loop closes the link once this frame is done with
    }
}

void TCPConnectorService::onTimer(KessTools::TimerHandle) {
    if (!m_pOwnService->m_Socket.isConnected()) return;
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    // Sent as a copy, without the send lock held: a send may wait for another thread's write,
    // which takes that lock.
    HeartbeatMsg hb;
    {
        KessTools::CriticalSection::Lock lock(m_csSend);
        m_HB.setCurTime(now);
        hb = m_HB;
    }
    send(&hb);
    MUEntry& mu = *m_pOwnMU;
    const std::uint64_t lastHB = mu.m_nTimeLastHB;
    if (lastHB == 0 || !mu.m_bConnected) return;
    const std::uint64_t consumer = m_IntCommConf.HeartbeatConsumerTime;
    const std::uint64_t deltaHB = lastHB > now ? 0 : now - lastHB;
    if (deltaHB <= consumer) return;
    KVA_LOG(ELogLevel_INFO, SVC_LOC,
            "No more HBs of local MU received unCurrentTick=" << now << ", m_pLocalMU->m_nTimeLastHB=" << lastHB
                                                              << ", unDeltaHBTick=" << deltaHB
                                                              << " m_IntCommConf.m_unIcHeartbeatConsumerTime=" << consumer);
    const std::uint64_t lastData = mu.m_nTimeLastData;
    const std::uint64_t deltaData = lastData > now ? 0 : now - lastData;
    if (deltaData <= consumer) return;
    KVA_LOG(ELogLevel_WARN, SVC_LOC,
            "No more HBs and also no data from local MU received unCurrentTick="
                << now << ", m_pLocalMU->m_nTimeLastData=" << lastData << ", unDeltaDataTick=" << deltaData
                << " m_IntCommConf.m_unIcHeartbeatConsumerTime=" << consumer);
    mu.setTimedOut();
}

}  // namespace KessVaro
