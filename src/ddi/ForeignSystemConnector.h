#pragma once
// Carries requests of local services to MainUnits of other systems: one short-lived TCP link per
// request, introduced by this MainUnit's heartbeat, closed after the one response.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/Socket.h"
#include "KessTools/Thread.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/TcpEndPoint.h"
#include "platform/tools/ThreadSafety.h"

struct pollfd;

namespace KessVaro {

class TCPConnectorMainUnit;

class ForeignSystemConnector : public KessTools::Thread {
public:
    static constexpr std::uint32_t MAX_WATCHED = 64;

    // Compared byte for byte; any other datagram on the wake-up socket changes nothing.
    static const KessTypes::Binary16 WAKE_UP_ID;

    ForeignSystemConnector();
    ~ForeignSystemConnector() override;

    std::int32_t init(TCPConnectorMainUnit* facade);
    void stop();
    // The request stays the caller's. 0 once the connect is under way: the request goes out when
    // the link is up; when the connect or a write fails later, the requesting service gets an
    // error response with that code; a link that never answers ends with the requester's time-out.
    std::int32_t sendRequest(const RequestMsg& request);

    void run() override;

    std::size_t getLinkCount();

private:
    struct Link {
        TcpEndPoint m_EndPoint;
        RequestMsg m_Original;  // as the service sent it
        RequestMsg m_Request;   // as it goes out on the link
        KessTypes::Binary16 m_SystemID;
        KessTypes::Binary16 m_MainUnitID;
        std::string m_Address;
        std::uint16_t m_nPort = 0;
        std::uint64_t m_nDeadline = 0;
        bool m_bSent = false;
    };

    // Heartbeat and request over a connected link; 0, or the code of the failed write.
    std::int32_t introduce(Link& link);
    void processFrame(Link& link);
    // Takes the response over.
    void deliverResponse(ResponseMsg* response, const std::string& peer);
    // Tells the requesting service that its request could not go out.
    void answerFailure(const Link& link, std::int32_t code);
    void closeLink(Link& link);

    // The passes of run(): watch the links, wait, take a wake-up, serve each watched link, drop the
    // finished ones.
    // Fills the poll list (the wake-up socket first) and returns the wait until the nearest deadline.
    int watchLinks(std::vector<pollfd>& fds, std::vector<Link*>& watched);
    void logWaitFailure(int error);
    void takeWakeUp();
    // Each returns whether the link is finished.
    bool serviceLink(Link& link, bool ready, std::uint64_t now) REQUIRES(m_cs);
    bool completeConnect(Link& link, const std::string& peer);
    bool readAnswer(Link& link, const std::string& peer);
    void dropLinks(const std::vector<Link*>& finished) REQUIRES(m_cs);

    std::atomic<bool> m_bRunning{false};
    KessTools::CriticalSection m_cs;
    std::vector<std::unique_ptr<Link>> m_Links GUARDED_BY(m_cs);
    TCPConnectorMainUnit* m_pFacade = nullptr;
    HeartbeatMsg m_Heartbeat;
    KessTools::Socket m_WakeUpSocket;
    std::uint32_t m_nRequestTimeout = 0;
};

}  // namespace KessVaro
