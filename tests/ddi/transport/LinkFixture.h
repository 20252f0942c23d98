#pragma once
// Both ends of the local link in one process, plus raw-socket helpers that play either end.

#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>
#include <memory>
#include <vector>

#include "KessTools/Socket.h"
#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/TCPConnectorMUInt.h"
#include "support/RawFrames.h"

namespace KessVaroTest {

// The MainUnit end: a facade that owns the local link and routes to local services only.
class MainUnitSide : public KessVaro::DDI {
public:
    MainUnitSide(const KessTypes::Binary16& mainUnitId, const KessTypes::Binary16& systemId) {
        m_pOwnMU = std::make_unique<KessVaro::MUEntry>(mainUnitId);
        m_pOwnMU->m_SystemID = systemId;
        m_OwnID = mainUnitId;
        m_SystemID = systemId;
        createRegistry();
        m_pLink = std::make_unique<KessVaro::TCPConnectorMUInt>(*m_pOwnMU);
    }
    ~MainUnitSide() override { deinit(); }

    std::int32_t init(const KessVaro::IntCommunicationConf& conf, KessVaro::MsgInterface* owner) {
        return m_pLink->init(conf, owner, this, nullptr);
    }
    std::int32_t deinit() override {
        if (m_pLink) m_pLink->deinit();
        return 0;
    }
    std::int32_t start() override { return m_pLink->start(); }
    std::int32_t stop() override { return m_pLink->stop(); }
    std::int32_t send(KessVaro::DDIMsg* msg, KessTools::Socket& socket, const KessTypes::Binary16& systemId) override {
        if (msg->getReceiverType() == KessVaro::EDDIEndpointType_Service) return m_pLink->send(msg, socket, systemId);
        return static_cast<std::int32_t>(0xFFF05C36);
    }
    std::int32_t send(KessVaro::DDIMsg*, const KessTypes::Binary16&) override {
        return KessVaro::Result::NOT_SUPPORTED;
    }
    std::int32_t send(KessVaro::DDIMsg* msg, KessTools::Socket& socket) override { return send(msg, socket, m_SystemID); }
    std::int32_t send(KessVaro::DDIMsg* msg) override {
        KessVaro::ServiceEntry* s = m_pOwnMU->getService(msg->getReceiverID());
        std::int32_t rc = s ? send(msg, s->m_Socket) : static_cast<std::int32_t>(0xFFF05C2D);
        m_pOwnMU->releaseService(s);
        return rc;
    }
    std::int32_t routeMsg(KessVaro::CustomMsg* msg) override { return send(msg); }
    void getSystemsNetwork(std::vector<KessVaro::SystemNetwork>&) override {}
    std::int32_t getNodes(const KessTypes::Binary16&, std::vector<KessVaro::NodeInfo>&) override {
        return KessVaro::Result::NOT_SUPPORTED;
    }

    KessVaro::TCPConnectorMUInt& link() { return *m_pLink; }
    KessVaro::MUEntry& ownMU() { return *m_pOwnMU; }
    // What a log-on leaves on a registered service's entry: the link passes its messages on.
    void markLoggedOn(const KessTypes::Binary16& serviceId) {
        KessVaro::ServiceEntry* s = m_pOwnMU->getService(serviceId);
        ASSERT_NE(nullptr, s);
        s->m_bAuthenticated = true;
        m_pOwnMU->releaseService(s);
    }

private:
    std::unique_ptr<KessVaro::TCPConnectorMUInt> m_pLink;
};

// True when the peer closed the connection within the limit (frames before that are skipped).
inline bool waitClosed(KessTools::Socket& s, int limitMs = 5000) {
    char buf[4096];
    for (;;) {
        pollfd pfd{s.getHandle(), POLLIN, 0};
        if (::poll(&pfd, 1, limitMs) != 1) return false;
        int n = s.recv(buf, sizeof buf);
        if (n <= 0) return true;
    }
}

inline std::int32_t sendRaw(KessTools::Socket& s, const KessVaro::DDIMsg& msg) {
    return s.send(msg.getFrame(), msg.getSize());
}

}  // namespace KessVaroTest
