#pragma once
// A MainUnit frame on a temporary folder: the build's type definitions in its resources folder,
// the local link on a free loopback port, the MainUnit link off unless a test turns it on. Peers
// are raw sockets: services registered on the local link, remote MainUnits as registry entries
// whose link is a socket the test accepts.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "KessTools/Socket.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/MUConf.h"
#include "KessVaro/SystemsInfo.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/LogOnPayloads.h"
#include "ddi/network/NetworkFixture.h"
#include "mainunit/FrameConf.h"
#include "mainunit/MUFrame.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "support/TempFolder.h"
#include "support/ShippedTypes.h"
#include "sync/Authentication.h"

namespace KessVaroTest {

using KessVaro::MUEntry;
using KessVaro::MUFeatureSet;
using KessVaro::MUFrame;

// Counts the service events the frame has finished handling, so a test knows when a service's
// arrival was dealt with.
class CountingFrame : public MUFrame {
public:
    using MUFrame::MUFrame;
    // The frame's threads end while this part is still whole: one of them may be in the override
    // below, and the base's destructor would stop them only after this part is gone.
    ~CountingFrame() override { deinit(); }
    std::int32_t onDDIMsg(KessVaro::ServiceMsg* msg) override {
        const std::int32_t rc = MUFrame::onDDIMsg(msg);
        ++m_nServiceEvents;
        return rc;
    }
    using MUFrame::onDDIMsg;
    std::atomic<int> m_nServiceEvents{0};
};

class FrameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_Dir.path().empty());
        conf = frameConf(m_Dir, L"test node");
    }

    void TearDown() override {
        frame.reset();
        for (KessTools::Socket& s : m_Sockets) s.close();
    }

    std::string resources() const { return m_Dir / "res"; }
    std::string dataDir() const { return m_Dir / "data"; }

    // A frame of the fixture's configuration, initialised (and started when asked).
    MUFrame& makeFrame(bool start = false, MUFeatureSet features = {}) {
        auto counting = std::make_unique<CountingFrame>(nullptr, std::move(features));
        m_pCounting = counting.get();
        frame = std::move(counting);
        frame->setConf(conf);
        EXPECT_EQ(0, frame->init());
        if (start) {
            EXPECT_EQ(0, frame->start());
        }
        return *frame;
    }

    // The MainUnit link on 127.0.0.2 (the link refuses the local-link address), heartbeats to 127.255.255.255 on a free port.
    void enableMainUnitLink() {
        conf.ExternalCommunication = networkSettings("127.0.0.2", freeUdpPort());
        conf.ExternalCommunication.HeartbeatInterval = 60000;
        conf.ExternalCommunication.HeartbeatConsumerTime = 600000;
    }

    // The fixture's MainUnit on 127.0.0.2 and the configuration of a second one on 127.0.0.3 of the
    // same system, heartbeats every 100 ms.
    KessVaro::MUConf twoMainUnits() {
        enableMainUnitLink();
        conf.ExternalCommunication.HeartbeatInterval = 100;
        conf.ExternalCommunication.HeartbeatConsumerTime = 10000;
        KessVaro::MUConf other = conf;
        other.ExternalCommunication.Listen = L"127.0.0.3:0";
        other.setDataPath(m_Dir / "dataB/");
        return other;
    }

    std::uint16_t localPort() { return frame->getDDI()->getLocalLink()->getListenPort(); }
    KessTypes::Binary16 muId() { return frame->getConf().MainUnitID; }

    // A raw service registered on the frame's local link, returned once the frame has handled its
    // arrival; logged on as a background service unless told otherwise (the frame takes nothing else
    // from a service that has not).
    KessTools::Socket& connectService(const KessTypes::Binary16& serviceId, bool loggedOn = true) {
        const int handled = m_pCounting->m_nServiceEvents;
        m_Sockets.emplace_back();
        KessTools::Socket& s = m_Sockets.back();
        registerService(s, localPort(), serviceId, conf.getSystemID());
        EXPECT_TRUE(waitFor([&] { return m_pCounting->m_nServiceEvents > handled; }));
        if (loggedOn) logOnService(s, serviceId);
        return s;
    }

    // A background log-on of a raw service, its answer read and its handling over (the frame answers
    // a service's messages one after the other: a question asked behind it is answered after it).
    // A frame without the library's log-on handling (none, or a test's stand-in) has nobody to ask:
    // its entry is marked as a log-on would.
    void logOnService(KessTools::Socket& s, const KessTypes::Binary16& serviceId) {
        if (!dynamic_cast<KessVaro::Authentication*>(frame->getAuthentication())) {
            KessVaro::ServiceEntry* entry = frame->getOwnMUEntry()->getService(serviceId);
            ASSERT_NE(nullptr, entry);
            entry->m_bAuthenticated = true;
            frame->getOwnMUEntry()->releaseService(entry);
            return;
        }
        KessVaro::LogOnRequest payload;
        payload.m_Username = L" ";
        payload.m_ServiceID = serviceId;
        payload.m_SystemID = conf.getSystemID();
        payload.m_ServiceCat = 1;
        ASSERT_NO_FATAL_FAILURE(request(s, serviceId, payload, 1));
        const KessVaro::SystemsInfoRequest question(KessVaro::ESystemsInfoZone_Localhost);
        ASSERT_NO_FATAL_FAILURE(request(s, serviceId, question, 2));
        for (bool answered = false;;) {
            const std::vector<std::uint8_t> bytes = next(s);
            ASSERT_FALSE(bytes.empty()) << "no answer";
            if (bytes[26] != KessVaro::EDDIMsgType_Response) continue;
            KessVaro::ResponseMsg answer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            if (answered) return;
            KessVaro::LogOnResponse response;
            ASSERT_TRUE(response.read(answer));
            ASSERT_EQ(0, response.m_ErrorCode);
            answered = true;
        }
    }

    // A request of a raw service to the frame, addressed, without payload.
    KessVaro::RequestMsg addressedRequest(const KessTypes::Binary16& service, std::uint32_t reqId,
                                          std::uint32_t waitId = 0) {
        return serviceRequest(conf.getSystemID(), service, muId(), reqId, waitId);
    }

    // A request from a raw service to the frame, carrying the payload.
    template <class P>
    void request(KessTools::Socket& s, const KessTypes::Binary16& service, const P& payload, std::uint32_t reqId = 11,
                 std::uint32_t waitId = 0) {
        KessVaro::RequestMsg msg = addressedRequest(service, reqId, waitId);
        P copy = payload;
        setIds(copy, reqId, waitId);
        ASSERT_TRUE(copy.write(msg));
        ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize()));
    }

    template <class P>
    static void setIds(P& payload, std::uint32_t reqId, std::uint32_t waitId) {
        if constexpr (requires { payload.m_WaitID; }) {
            payload.m_RequestID = reqId;
            payload.m_WaitID = waitId;
        }
    }

    // A raw MainUnit of the frame's system on the frame's MainUnit link, from `address`: its heartbeat
    // goes first (the link takes no MainUnit it has not heard from that address), then it connects
    // and announces itself.
    void connectRawMainUnit(KessTools::Socket& peer, const KessTypes::Binary16& id, const std::string& address) {
        KessVaro::TCPConnectorMUExt& link = *frame->getDDI()->getMainUnitLink();
        ASSERT_NO_FATAL_FAILURE(
            sendHeartbeat(address, conf.ExternalCommunication.BroadcastPort, id, conf.getSystemID()));
        ASSERT_TRUE(waitFor([&] { return heardFrom(link, address, id); }));
        ASSERT_EQ(0, peer.init(KessTools::Socket::EType_TCP));
        ASSERT_EQ(0, peer.bind(address, 0));
        ASSERT_EQ(0, peer.connect("127.0.0.2", link.getListenPort()));
        KessVaro::MainUnitMsg hello;
        hello.setSystemID(conf.getSystemID());
        hello.setSender(KessVaro::EDDIEndpointType_MainUnit, id);
        hello.setReceiver(KessVaro::EDDIEndpointType_MainUnit, muId());
        hello.setConnState(KessVaro::EMUConnState_Connected);
        hello.setMainUnitID(id);
        ASSERT_EQ(0, peer.send(hello.getFrame(), hello.getFrameLength()));
    }

    // A remote MainUnit in the frame's registry, connected; its link is the returned socket. With
    // bufferBytes, the link holds little more than that many bytes the peer has not read: a sender
    // then waits for the test's reads.
    KessTools::Socket& addRemoteMainUnit(const KessTypes::Binary16& id, bool server = true, int bufferBytes = 0) {
        KessTools::Socket listener;
        listener.init(KessTools::Socket::EType_TCP);
        // Set before the connection is made, so that the window the peer offers is small from its start.
        if (bufferBytes > 0) setsockopt(listener.getHandle(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        listener.bind("127.0.0.1", 0);
        listener.listen(4);
        MUEntry* entry = frame->getDDI()->addRemoteMU(id);
        entry->m_Socket.init(KessTools::Socket::EType_TCP);
        if (bufferBytes > 0)
            setsockopt(entry->m_Socket.getHandle(), SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
        EXPECT_EQ(0, entry->m_Socket.connect("127.0.0.1", listener.getLocalPort()));
        m_Sockets.emplace_back();
        KessTools::Socket& peer = m_Sockets.back();
        EXPECT_EQ(0, listener.accept(peer));
        listener.close();
        m_Sockets.push_back(entry->m_Socket);
        entry->m_SystemID = conf.getSystemID();
        entry->m_bServer = server;
        entry->m_bConnected = true;
        frame->getDDI()->releaseMU(entry);
        return peer;
    }

    // Next frame that is not a heartbeat; empty when none comes.
    static std::vector<std::uint8_t> next(KessTools::Socket& s) { return readFrameSkippingHeartbeats(s); }

    // Whether a frame other than a heartbeat is waiting on the socket (sends over loopback have
    // arrived when the sender's call returns).
    static bool hasPendingMessage(KessTools::Socket& s) {
        while (readable(s)) {
            std::vector<std::uint8_t> frame = readFrame(s);
            if (frame.size() <= 26 || frame[26] != KessVaro::EDDIMsgType_Heartbeat) return true;
        }
        return false;
    }

    template <class F>
    bool waitUntil(F condition) {
        return waitFor(condition);
    }

    // A value of the frame's store, read under its lock.
    template <typename D>
    typename D::type attrib(std::uint32_t type, const KessTypes::Binary16& id, std::uint8_t index) {
        KessVaro::ObjManager& store = *frame->getObjMng();
        KessVaro::ObjHandle* h = nullptr;
        typename D::type value{};
        EXPECT_EQ(0, store.getObj(h, type, id));
        if (h) {
            EXPECT_EQ(0, store.template getAttrib<D>(h, index, &value, 0));
            KessVaro::freeObjHandle(&store, h);
        }
        return value;
    }
    std::wstring text(std::uint32_t type, const KessTypes::Binary16& id, std::uint8_t index) {
        KessVaro::ObjManager& store = *frame->getObjMng();
        KessVaro::ObjHandle* h = nullptr;
        std::wstring value;
        EXPECT_EQ(0, store.getObj(h, type, id));
        if (h) {
            KessTools::CriticalSection::Lock lock(store.getLock());
            EXPECT_LE(0, store.getAttribUnsave(h, index, value, 0));
            KessVaro::freeObjHandle(&store, h);
        }
        return value;
    }
    std::size_t countOfType(std::uint32_t type) {
        const auto& registry = frame->getObjMng()->getRegistry();
        auto it = registry.find(type);
        return it == registry.end() ? 0 : it->second.size();
    }

    TempFolder m_Dir;
    KessVaro::MUConf conf;
    std::unique_ptr<KessVaro::MUFrame> frame;
    CountingFrame* m_pCounting = nullptr;
    std::deque<KessTools::Socket> m_Sockets;
};

}  // namespace KessVaroTest
