/*
 * Sends requests from local services to MainUnits of foreign systems, one non-blocking TCP link
 * per request, and passes each link's single answer back through the local link. sendRequest
 * builds and queues a Link under m_cs, then sends a datagram to the connector's own UDP socket so
 * a waiting poll returns. run() loops on watchLinks, poll, takeWakeUp and serviceLink: a link is
 * polled for writability until its connect completes and the heartbeat and request are written,
 * then for readability until one frame or its deadline arrives. Links are closed and dropped in
 * the same pass that finishes them.
 */
#include "ddi/ForeignSystemConnector.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/Results.h"
#include "ddi/LinkText.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"

namespace KessVaro {

using KessTools::Socket;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {
const unsigned char WAKE_UP_BYTES[16] = {0x4B, 0x56, 0x46, 0x53, 0x43, 0x2D, 0x77, 0x61,
                                         0x6B, 0x65, 0x2D, 0x75, 0x70, 0x00, 0x00, 0x01};

}  // namespace

// Holds the bytes of the table above; sendRequest sends them to the connector's own wake-up port.
const Binary16 ForeignSystemConnector::WAKE_UP_ID(WAKE_UP_BYTES);

ForeignSystemConnector::ForeignSystemConnector() : KessTools::Thread("ForeignSystem") {}

// stop() comes first: it clears m_bRunning, which ends run()'s loop, before the links are closed
// and cleared here.
ForeignSystemConnector::~ForeignSystemConnector() {
    stop();
    Lock lock(m_cs);
    for (auto& link : m_Links) closeLink(*link);
    m_Links.clear();
}

std::int32_t ForeignSystemConnector::init(TCPConnectorMainUnit* facade) {
    if (!facade) return Result::INVALID_ARGUMENT;
    m_pFacade = facade;
    // Without a MainUnit link the heartbeat stays as constructed and m_nRequestTimeout stays 0, so
    // each link's deadline is its creation time and it ends on its first pass unless its socket is
    // already ready.
    if (TCPConnectorMUExt* ext = facade->getMainUnitLink()) {
        m_Heartbeat.assign(ext->getOwnHeartbeat());
        m_Heartbeat.setMsgID(0);
        m_Heartbeat.setCurTime(0);
        m_nRequestTimeout = ext->getSettings().ReqTimeout;
    }
    std::int32_t rc = m_WakeUpSocket.init(Socket::EType_UDP);
    // Port 0 lets the system pick a free port; sendRequest reads it back with getLocalPort to
    // address the wake-up datagram.
    if (rc == 0) rc = m_WakeUpSocket.bind(Socket::LOCALHOST, 0);
    if (rc != 0) return rc;
    // Set before start so run()'s loop condition holds on its first check; cleared again when
    // start fails, so a later stop() does nothing.
    m_bRunning.store(true);
    rc = KessTools::Thread::start();
    if (rc != 0) {
        m_bRunning.store(false);
        return rc;
    }
    setPriority(-1);
    return 0;
}

void ForeignSystemConnector::stop() {
    // The exchange lets only the first stop() after a successful init shut down and close; a
    // second call, such as the destructor's after an explicit stop, returns at once.
    if (!m_bRunning.exchange(false)) return;
    m_WakeUpSocket.shutdown();
    KessTools::Thread::stop();
    m_WakeUpSocket.close();
}

std::size_t ForeignSystemConnector::getLinkCount() {
    Lock lock(m_cs);
    return m_Links.size();
}

std::int32_t ForeignSystemConnector::sendRequest(const RequestMsg& request) {
    const Binary16 systemId = request.getSystemID();
    const Binary16 mainUnitId = request.getResponderID();
    NetworkRegistry* registry = NetworkRegistry::getInstance();
    NodeInfoEntry node;
    if (!registry || !registry->getMU(systemId, mainUnitId, node)) return Result::FOREIGN_MU_UNKNOWN;
    if (!(node.m_nConnectivity & EConnectivity_ForeignSystemMsgs)) return Result::NO_FOREIGN_MSGS;

    // The link is filled and its connect begun before it enters m_Links, so run() never watches a
    // half-built link.
    auto link = std::make_unique<Link>();
    link->m_SystemID = systemId;
    link->m_MainUnitID = mainUnitId;
    link->m_Address = node.m_Address;
    link->m_nPort = node.m_nDataPort;
    Socket& socket = link->m_EndPoint.m_Socket;
    std::int32_t rc = socket.init(Socket::EType_TCP);
    if (rc == 0) rc = socket.setKeepAlive(true);
    // The caller is a receive thread: the connect finishes on this connector's thread.
    if (rc == 0) rc = socket.setBlocking(false);
    if (rc == 0) rc = socket.connect(node.m_Address, node.m_nDataPort);
    // SOCKET_IN_PROGRESS is the usual result of a non-blocking connect and counts as success; any
    // other code closes the socket, and the unique_ptr frees the link on return.
    if (rc != 0 && rc != Result::SOCKET_IN_PROGRESS) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ForeignSystemConnector"),
                "connecting to remote MainUnit " << mainUnitId << " of foreign System " << systemId << " failed ["
                                                 << node.m_Address << ":" << node.m_nDataPort << "], error code "
                                                 << rc);
        socket.shutdown();
        socket.close();
        return rc;
    }
    // m_Original keeps the service as sender for answerFailure; m_Request is readdressed from this
    // MainUnit to the remote one.
    link->m_Original.assign(request);
    link->m_Request.assign(request);
    link->m_Request.setSystemID(m_pFacade->getSystemID());
    link->m_Request.setSender(EDDIEndpointType_MainUnit, m_pFacade->getOwnMU()->m_MainUnitID);
    link->m_Request.setReceiver(EDDIEndpointType_MainUnit, mainUnitId);
    // Example: with ReqTimeout 5000 and a current time of 1000, the deadline is 6000, and
    // watchLinks caps the poll wait at what remains of it.
    link->m_nDeadline = KessTools::KMTime::getCurrentTime() + m_nRequestTimeout;
    {
        Lock lock(m_cs);
        m_Links.push_back(std::move(link));
    }
    // The datagram makes a blocked poll return so the next watchLinks includes the new link. The
    // link is already in m_Links, so it is still served on a later pass when this send fails and
    // an error is returned.
    rc = m_WakeUpSocket.sendTo(WAKE_UP_ID.data(), Binary16::SIZE, Socket::LOCALHOST, m_WakeUpSocket.getLocalPort());
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ForeignSystemConnector"),
                "sending internal UDP package failed, error code " << rc);
        return rc;
    }
    return 0;
}

std::int32_t ForeignSystemConnector::introduce(Link& link) {
    Socket& socket = link.m_EndPoint.m_Socket;
    // The heartbeat goes first, then the request; m_bSent is set only when both writes succeed,
    // which switches the link's poll from POLLOUT to POLLIN.
    std::int32_t rc = socket.send(m_Heartbeat.getFrame(), m_Heartbeat.getFrameLength());
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ForeignSystemConnector"),
                "sending hearbeat to inform remote MainUnit of foreign System failed, error code " << rc);
        return rc;
    }
    rc = socket.send(link.m_Request.getFrame(), link.m_Request.getFrameLength());
    if (rc < 0) return rc;
    link.m_bSent = true;
    return 0;
}

void ForeignSystemConnector::closeLink(Link& link) {
    link.m_EndPoint.m_Socket.shutdown();
    link.m_EndPoint.m_Socket.close();
}

void ForeignSystemConnector::deliverResponse(ResponseMsg* response, const std::string& peer) {
    TCPConnectorMUInt* local = m_pFacade->getLocalLink();
    const std::uint16_t dataType = response->getDataType();
    // Type and size are read before the hand-over so the log line below never touches the message
    // once the local link holds it.
    const std::uint32_t size = response->getSize();
    // The local link delivers it to the requesting service (and takes it over).
    const std::int32_t rc = local ? local->distributeResponseMsg(response) : Result::LOCAL_SERVICE_UNKNOWN;
    // With no local link nothing takes the response, so it is deleted here and logged with
    // LOCAL_SERVICE_UNKNOWN.
    if (!local) delete response;
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ForeignSystemConnector"),
                "Can not distribute Response custom msg MsgType=" << std::hex << dataType << std::dec
                                                                  << " nSize=" << size << " received from [" << peer
                                                                  << "]");
    }
}

void ForeignSystemConnector::answerFailure(const Link& link, std::int32_t code) {
    TCPConnectorMUInt* local = m_pFacade->getLocalLink();
    MUEntry* own = m_pFacade->getOwnMU();
    // Only a request that came from a service has someone to answer.
    if (!local || !own || link.m_Original.getSenderType() != EDDIEndpointType_Service) return;
    // Each entry getService returns is given back with releaseService, whether or not the error
    // response went out.
    if (ServiceEntry* service = own->getService(link.m_Original.getSenderID())) {
        if (service->m_bConnected.load()) local->sendErrorResponse(link.m_Original, service->m_Socket, code);
        own->releaseService(service);
    }
}

void ForeignSystemConnector::processFrame(Link& link) {
    const std::uint8_t* frame = link.m_EndPoint.getFrame();
    const std::uint32_t length = link.m_EndPoint.getExpected();
    const std::string peer = link.m_Address + ":" + std::to_string(link.m_nPort);
    // Frames too short for a header or of an unsupported version are dropped without a log line;
    // readAnswer still ends the link.
    if (length < DDI_MSG_HEADER_SIZE || !isSupportedDDIVersion(frame, length)) return;
    if (frame[26] != EDDIMsgType_Response) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ForeignSystemConnector"),
                "Unsupported DDI message MsgType=" << std::hex << int(frame[26]) << std::dec << " nSize=" << length
                                                   << " received from [" << peer << "]");
        return;
    }
    auto* response = new ResponseMsg(frame, length);
    response->setSocket(&link.m_EndPoint.m_Socket);
    response->setTimeReceived(KessTools::KMTime::getCurrentTime());
    const std::uint16_t dataType = response->getDataType();
    // Only node-info and system-change responses are let through from a foreign system.
    if (dataType != ECustomMsgDataType_NodeInfoResponse && dataType != ECustomMsgDataType_SystemChangeResponse) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ForeignSystemConnector"),
                "Response custom msg type is not allowed MsgType=" << std::hex << dataType << std::dec
                                                                   << " nSize=" << length << " received from ["
                                                                   << peer << "]");
        delete response;
        return;
    }
    // Only the answer to the request sent on this link reaches a service.
    if (response->getReqID() != link.m_Request.getReqID() ||
        response->getRequesterID() != link.m_Request.getRequesterID() ||
        response->getRequesterType() != link.m_Request.getRequesterType()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ForeignSystemConnector"),
                "Response does not match the request sent, ReqID=" << response->getReqID() << " received from ["
                                                                   << peer << "]");
        delete response;
        return;
    }
    deliverResponse(response, peer);
}

int ForeignSystemConnector::watchLinks(std::vector<pollfd>& fds, std::vector<Link*>& watched) {
    fds.clear();
    watched.clear();
    // The wake-up socket takes index 0, so fds[i + 1] belongs to watched[i] in run().
    fds.push_back({m_WakeUpSocket.getHandle(), POLLIN, 0});
    int timeout = -1;
    Lock lock(m_cs);
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    for (auto& link : m_Links) {
        // With MAX_WATCHED at 64, at most 63 links are watched in a pass; later ones wait until
        // earlier ones are dropped, and their deadlines do not shorten the wait.
        if (fds.size() >= MAX_WATCHED) break;
        // POLLOUT reports that a non-blocking connect has finished; once introduced, POLLIN waits
        // for the answer.
        fds.push_back({link->m_EndPoint.m_Socket.getHandle(), short(link->m_bSent ? POLLIN : POLLOUT), 0});
        watched.push_back(link.get());
        std::uint64_t left = link->m_nDeadline > now ? link->m_nDeadline - now : 0;
        // Example: deadlines 300 and 120 ms away give a timeout of 120; a deadline already past
        // gives 0; with no links the timeout stays -1 and poll waits for a wake-up only.
        if (timeout < 0 || left < std::uint64_t(timeout)) timeout = static_cast<int>(left);
    }
    return timeout;
}

void ForeignSystemConnector::logWaitFailure(int error) {
    std::ostringstream lines;
    {
        Lock lock(m_cs);
        for (auto& link : m_Links)
            lines << "\n\tTcpEndPoint Socket, socket=" << link->m_EndPoint.m_Socket.getHandle()
                  << ", connected=" << link->m_EndPoint.m_Socket.isConnected();
    }
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ForeignSystemConnector"),
            "select statement returns an error. Returns with sockets=" << LinkText::WAIT_FAILED << ", WSAGetLastError returns "
                                                                       << error << lines.str());
}

void ForeignSystemConnector::takeWakeUp() {
    std::uint8_t buffer[16];
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    // Reading the one datagram clears the socket's readable state so the next poll does not return
    // at once; its content is not compared.
    std::int32_t r = m_WakeUpSocket.recvFrom(buffer, sizeof buffer, address, port);
    if (r < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ForeignSystemConnector"),
                "receiving UDP package failed, recvFrom returns nSize <= "
                    << r << ", [" << Socket::getInetAddress(address) << ":" << port << "]");
    }
    // A wake-up only makes the next pass watch the new links.
}

bool ForeignSystemConnector::completeConnect(Link& link, const std::string& peer) {
    Socket& socket = link.m_EndPoint.m_Socket;
    std::int32_t status = socket.completeConnect();
    if (status != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ForeignSystemConnector"),
                "connecting to remote MainUnit " << link.m_MainUnitID << " of foreign System " << link.m_SystemID
                                                 << " failed [" << peer << "], error code " << status);
        // A failed connect sends the service an error response with the connect's code, and the
        // link ends.
        answerFailure(link, status);
        return true;
    }
    // Blocking mode returns for the writes in introduce and the reads in readAnswer; no-delay
    // sends the small frames without waiting to batch them.
    socket.setBlocking(true);
    socket.setNoDelay(true);
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ForeignSystemConnector"),
            "connection to remote MainUnit " << link.m_MainUnitID << " of foreign System " << link.m_SystemID
                                             << " established [" << peer << "], socket=" << socket.getHandle());
    std::int32_t sent = introduce(link);
    // The link stays; from the next pass on it is polled for its answer.
    if (sent == 0) return false;
    answerFailure(link, sent);
    return true;
}

bool ForeignSystemConnector::readAnswer(Link& link, const std::string& peer) {
    Socket& socket = link.m_EndPoint.m_Socket;
    // The endpoint gathers a frame across passes; an incomplete frame returns false below so the
    // link keeps being watched.
    std::int32_t r = link.m_EndPoint.read(4, DDI_MSG_MTU);
    // A frame the endpoint refuses, logged as too long, ends the link.
    if (r > 0 && link.m_EndPoint.isRefused()) {
        KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ForeignSystemConnector"),
                "Communication error, message received from [" << peer << "] with nSize="
                                                               << link.m_EndPoint.getExpected()
                                                               << " is too long, DDI_MSG_MTU=" << DDI_MSG_MTU);
        return true;
    }
    // A socket error or a remote close ends the link without an error response to the service.
    if (r < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ForeignSystemConnector"),
                "socket error, socket=" << socket.getHandle() << " [" << peer << "], nSize=" << r
                                        << ", WSAGetLastError returns " << errno);
        return true;
    }
    if (r == 0) {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ForeignSystemConnector"),
                "socket closed by remote, closed socket=" << socket.getHandle() << " [" << peer << "]");
        return true;
    }
    if (!link.m_EndPoint.isComplete()) return false;
    // A link carries exactly one answer.
    processFrame(link);
    return true;
}

bool ForeignSystemConnector::serviceLink(Link& link, bool ready, std::uint64_t now) {
    const std::string peer = link.m_Address + ":" + std::to_string(link.m_nPort);
    // Ready means writable while the request is unsent and readable after.
    if (ready) return link.m_bSent ? readAnswer(link, peer) : completeConnect(link, peer);
    // A link past its deadline ends with a log line only; no error response is sent.
    if (now < link.m_nDeadline) return false;
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ForeignSystemConnector"),
            "no response of remote MainUnit " << link.m_MainUnitID << " of foreign System " << link.m_SystemID
                                              << " within " << m_nRequestTimeout
                                              << " ms, closed socket=" << link.m_EndPoint.m_Socket.getHandle()
                                              << " [" << peer << "]");
    return true;
}

void ForeignSystemConnector::dropLinks(const std::vector<Link*>& finished) {
    // Each link is closed before it is erased; erasing destroys the Link through its unique_ptr.
    for (Link* link : finished) {
        closeLink(*link);
        for (auto it = m_Links.begin(); it != m_Links.end(); ++it) {
            if (it->get() == link) {
                m_Links.erase(it);
                break;
            }
        }
    }
}

void ForeignSystemConnector::run() {
    std::vector<pollfd> fds;
    std::vector<Link*> watched;
    while (!isStopRequested() && m_bRunning.load()) {
        const int timeout = watchLinks(fds, watched);
        // m_cs is not held during poll, so sendRequest can add links; the watched pointers stay
        // valid because links live behind unique_ptr and are erased only in dropLinks on this
        // thread and in the destructor after stop().
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            // A signal retries the pass; any other poll error is logged and ends the loop, leaving
            // the links to the destructor.
            if (errno == EINTR) continue;
            logWaitFailure(errno);
            break;
        }
        // stop() may be what woke poll; nothing is served then.
        if (!m_bRunning.load()) break;
        if (fds[0].revents) takeWakeUp();
        Lock lock(m_cs);
        // One time is taken for every deadline checked in this pass.
        const std::uint64_t now = KessTools::KMTime::getCurrentTime();
        std::vector<Link*> finished;
        for (std::size_t i = 0; i < watched.size(); ++i)
            if (serviceLink(*watched[i], fds[i + 1].revents != 0, now)) finished.push_back(watched[i]);
        dropLinks(finished);
    }
}

}  // namespace KessVaro
