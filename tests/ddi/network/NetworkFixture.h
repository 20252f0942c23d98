#pragma once
// MainUnit endpoints on this machine: each on its own loopback address, heartbeats broadcast to
// 127.255.255.255 on a port picked free for the test.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KessTools/Socket.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/ExtCommunicationConf.h"
#include "KessVaro/IntCommunicationConf.h"
#include "KessVaro/MsgInterface.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorMUExt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "support/Eventually.h"
#include "support/RawFrames.h"

namespace KessVaroTest {

inline std::uint16_t freeUdpPort() {
    KessTools::Socket s;
    s.init(KessTools::Socket::EType_UDP);
    s.bind("0.0.0.0", 0);
    std::uint16_t port = s.getLocalPort();
    s.close();
    return port;
}

// host: the endpoint's own loopback address.
inline KessVaro::ExtCommunicationConf networkSettings(const std::string& host, std::uint16_t broadcastPort) {
    KessVaro::ExtCommunicationConf conf;
    conf.Enabled = true;
    conf.Listen = std::wstring(host.begin(), host.end()) + L":0";
    conf.BroadcastIP = L"127.255.255.255";
    conf.BroadcastPort = broadcastPort;
    conf.HeartbeatInterval = 100;
    conf.HeartbeatConsumerTime = 10000;
    return conf;
}

inline KessTypes::Binary16 testId(unsigned char lead, unsigned char tag = 0x42) {
    unsigned char b[16] = {};
    b[0] = lead;
    b[15] = tag;
    return KessTypes::Binary16(b);
}

// Two MainUnit identifiers: A orders after B, so A is the one that opens a link between them.
inline const KessTypes::Binary16 A_ID = testId(0x50);
inline const KessTypes::Binary16 B_ID = testId(0x10);

// Waits for a condition that other threads bring about; false when it did not hold in time (by
// default only when it hung: see HANG_GUARD_MS).
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = HANG_GUARD_MS) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A heartbeat of MainUnit id of that system, broadcast from host (a raw peer's address) to the
// heartbeat port; it marks itself a guest, so that no MainUnit opens a link to it.
inline void sendHeartbeat(const std::string& host, std::uint16_t broadcastPort, const KessTypes::Binary16& id,
                          const KessTypes::Binary16& systemId) {
    KessTools::Socket s;
    ASSERT_EQ(0, s.init(KessTools::Socket::EType_UDP));
    ASSERT_EQ(0, s.enableBroadcast(true));
    ASSERT_EQ(0, s.bind(host, 0));
    KessVaro::HeartbeatMsg heartbeat;
    heartbeat.setSystemID(systemId);
    heartbeat.setSender(KessVaro::EDDIEndpointType_MainUnit, id);
    heartbeat.setConnectivity(KessVaro::EConnectivity_Guest);
    heartbeat.setRandomNo(7);
    ASSERT_EQ(0, s.sendTo(heartbeat.getFrame(), KessVaro::DDI_HEARTBEAT_SIZE, inet_addr("127.255.255.255"),
                          broadcastPort));
    s.close();
}

// The MainUnit link has heard that heartbeat (from host): a link of that MainUnit from there counts.
inline bool heardFrom(KessVaro::TCPConnectorMUExt& link, const std::string& host, const KessTypes::Binary16& id) {
    return link.admission().hasHeardMainUnit(inet_addr(host.c_str()), id);
}

// What a log-on leaves on a local service's entry, for transport tests without a MainUnit frame.
inline void markLoggedOn(KessVaro::TCPConnectorMainUnit& mu, const KessTypes::Binary16& serviceId) {
    KessVaro::ServiceEntry* entry = mu.getOwnMU()->getService(serviceId);
    ASSERT_NE(nullptr, entry);
    entry->m_bAuthenticated = true;
    mu.getOwnMU()->releaseService(entry);
}

// A raw client on the MainUnit's local link, registered as a service.
inline void registerService(KessTools::Socket& s, std::uint16_t port, const KessTypes::Binary16& serviceId,
                            const KessTypes::Binary16& systemId) {
    ASSERT_EQ(0, s.init(KessTools::Socket::EType_TCP));
    ASSERT_EQ(0, s.connect(KessTools::Socket::LOCALHOST, port));
    KessVaro::ServiceMsg hello;
    hello.setSystemID(systemId);
    hello.setSender(KessVaro::EDDIEndpointType_Service, serviceId);
    hello.setReceiver(KessVaro::EDDIEndpointType_MainUnit, KessTypes::Binary16::EMPTY);
    hello.setConnState(KessVaro::EServiceConnState_Connected);
    hello.setServiceID(serviceId);
    ASSERT_EQ(0, s.send(hello.getFrame(), hello.getSize()));
    std::uint8_t answer[82];
    std::size_t have = 0;
    while (have < sizeof answer) {
        std::int32_t n = s.recv(answer + have, sizeof answer - have);
        ASSERT_GT(n, 0);
        have += static_cast<std::size_t>(n);
    }
}

// The local link's heartbeats arrive between the frames a test waits for.
inline std::vector<std::uint8_t> readFrameSkippingHeartbeats(KessTools::Socket& s) {
    for (;;) {
        std::vector<std::uint8_t> frame = readFrame(s);
        if (frame.size() <= 26 || frame[26] != KessVaro::EDDIMsgType_Heartbeat) return frame;
    }
}

// The MainUnit frame's end: records what reaches it; answers requests when asked to.
class RecordingFrame : public KessVaro::MsgInterface {
public:
    struct Event {
        std::uint8_t type;
        std::uint8_t connState;
        KessTypes::Binary16 id;  // MainUnitID of a MainUnitMsg, requester of a response
        std::uint32_t reqId;
        bool timedOut;
    };

    std::int32_t onDDIMsg(KessVaro::ResponseMsg* msg) override {
        add({msg->getType(), 0, msg->getRequesterID(), msg->getReqID(), msg->isRequestTimedOut()});
        return 0;
    }
    std::int32_t onDDIMsg(KessVaro::RequestMsg* msg) override {
        add({msg->getType(), 0, msg->getRequesterID(), msg->getReqID(), false});
        if (m_OnRequest) m_OnRequest(*msg);
        if (m_pAnswerer) {
            KessVaro::ResponseMsg response;
            response.setResponder(KessVaro::EDDIEndpointType_MainUnit, msg->getResponderID());
            response.setRequester(msg->getRequesterType(), msg->getRequesterID());
            response.setReqID(msg->getReqID());
            response.setWaitID(msg->getWaitID());
            response.setSender(KessVaro::EDDIEndpointType_MainUnit, msg->getResponderID());
            response.setReceiver(KessVaro::EDDIEndpointType_MainUnit, msg->getSenderID());
            m_pAnswerer->send(&response);
        }
        return 0;
    }
    std::int32_t onDDIMsg(KessVaro::PublishMsg* msg) override {
        if (m_OnPublish) m_OnPublish();
        add({msg->getType(), 0, msg->getPublisherID(), 0, false});
        return 0;
    }
    std::int32_t onDDIMsg(KessVaro::MainUnitMsg* msg) override {
        add({msg->getType(), msg->getConnState(), msg->getMainUnitID(), 0, false});
        // Stands in for the frame's first synchronisation data of a MainUnit connected by address.
        if (m_pSignaller && msg->getConnState() == 2) {
            if (KessVaro::MUEntry* e = m_pSignaller->getMU(msg->getMainUnitID())) {
                e->signalSyncResult(0);
                m_pSignaller->releaseMU(e);
            }
        }
        return 0;
    }
    std::int32_t onDDIMsg(KessVaro::ServiceMsg* msg) override {
        add({msg->getType(), msg->getConnState(), msg->getServiceID(), 0, false});
        return 0;
    }
    std::int32_t onRequestTimeout(KessVaro::RequestMsg*, std::uint64_t) override { return 0; }

    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }
    bool has(std::uint8_t type, std::uint8_t connState, const KessTypes::Binary16& id) {
        for (const Event& e : events())
            if (e.type == type && e.connState == connState && e.id == id) return true;
        return false;
    }
    void answerWith(KessVaro::DDI* ddi) { m_pAnswerer = ddi; }
    void signalAddressConnects(KessVaro::DDI* ddi) { m_pSignaller = ddi; }
    // Runs on the processing thread when a publication arrives, before it is recorded.
    void onPublish(std::function<void()> hook) { m_OnPublish = std::move(hook); }
    // Runs on the processing thread when a request arrives, after it is recorded.
    void onRequest(std::function<void(KessVaro::RequestMsg&)> hook) { m_OnRequest = std::move(hook); }

private:
    void add(const Event& e) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(e);
    }
    std::mutex m_Mutex;
    std::vector<Event> m_Events;
    KessVaro::DDI* m_pAnswerer = nullptr;
    KessVaro::DDI* m_pSignaller = nullptr;
    std::function<void()> m_OnPublish;
    std::function<void(KessVaro::RequestMsg&)> m_OnRequest;
};

inline KessVaro::IntCommunicationConf localSettings() {
    KessVaro::IntCommunicationConf conf;
    conf.Port = 0;
    conf.HeartbeatInterval = 60000;  // no heartbeats to services during a test
    return conf;
}

// One MainUnit: connector plus recording frame.
struct MainUnitNode {
    MainUnitNode(const KessTypes::Binary16& muId, const KessTypes::Binary16& systemId,
                 const KessVaro::ExtCommunicationConf& ext) {
        rc = mu.init(localSettings(), ext, systemId, L"Pig Farm", muId, 77, &frame);
    }
    ~MainUnitNode() { mu.deinit(); }
    KessVaro::TCPConnectorMUExt& link() { return *mu.getMainUnitLink(); }

    RecordingFrame frame;
    KessVaro::TCPConnectorMainUnit mu;
    std::int32_t rc = 0;
};

}  // namespace KessVaroTest
