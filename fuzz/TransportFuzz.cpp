// Arbitrary bytes as the stream a local link reads: split into frames by the receive record and
// handed to the MainUnit's end and to a service connector. Nothing may crash, hang or allocate
// from an out-of-bounds length.
//
// Each input is one connection, and what the link keeps for a connection goes when it ends: the
// services registered on it leave the MainUnit's registry. Kept, they piled up with every input
// that registered a new identifier (thousands in a few minutes); every later registration copied
// the whole list, in blocks of ever new sizes that the sanitizer's quarantine holds on to, and the
// process grew past a gigabyte in five minutes.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/MsgInterface.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorService.h"

using namespace KessVaro;
using KessTools::Socket;

namespace {

class NullOwner : public MsgInterface {
public:
    std::int32_t onDDIMsg(ResponseMsg*) override { return 0; }
    std::int32_t onDDIMsg(RequestMsg*) override { return 0; }
    std::int32_t onDDIMsg(PublishMsg*) override { return 0; }
    std::int32_t onDDIMsg(MainUnitMsg*) override { return 0; }
    std::int32_t onDDIMsg(ServiceMsg*) override { return 0; }
    std::int32_t onRequestTimeout(RequestMsg*, std::uint64_t) override { return 0; }
};

class MainUnitEnd : public DDI {
public:
    MainUnitEnd() {
        m_pOwnMU = std::make_unique<MUEntry>(KessTypes::Binary16(std::int32_t{1}));
        createRegistry();
        link = std::make_unique<TCPConnectorMUInt>(*m_pOwnMU);
    }
    // The connection has ended: as for a lost service whose time is up, nothing registered on it stays.
    void endConnection() {
        KessTools::CriticalSection noStore;
        m_pOwnMU->removeServices(nullptr, noStore);
    }
    std::int32_t deinit() override { return 0; }
    std::int32_t start() override { return 0; }
    std::int32_t stop() override { return 0; }
    std::int32_t send(DDIMsg* msg, Socket& socket, const KessTypes::Binary16& systemId) override {
        return link->send(msg, socket, systemId);
    }
    std::int32_t send(DDIMsg*, const KessTypes::Binary16&) override { return KessVaro::Result::NOT_SUPPORTED; }
    std::int32_t send(DDIMsg* msg, Socket& socket) override { return link->sendOwn(msg, socket); }
    std::int32_t send(DDIMsg*) override { return KessVaro::Result::NOT_SUPPORTED; }
    std::int32_t routeMsg(CustomMsg*) override { return 0; }
    void getSystemsNetwork(std::vector<SystemNetwork>&) override {}
    std::int32_t getNodes(const KessTypes::Binary16&, std::vector<NodeInfo>&) override { return KessVaro::Result::NOT_SUPPORTED; }
    std::unique_ptr<TCPConnectorMUInt> link;
};

struct World {
    NullOwner owner;
    MainUnitEnd mu;
    TCPConnectorService service;
    Socket listener;
    World() {
        IntCommunicationConf conf;
        conf.Port = 0;
        conf.MsgQueueSize = 64;
        mu.link->init(conf, &owner, &mu, nullptr);
        service.init(conf, KessTypes::Binary16(), KessTypes::Binary16(std::int32_t{2}), &owner);
        listener.init(Socket::EType_TCP);
        listener.bind(Socket::LOCALHOST, 0);
        listener.listen(1);
    }
};

// Everything the other end has been sent back is thrown away, so that it never fills up.
void drain(Socket& s) {
    std::uint8_t buf[4096];
    pollfd pfd{s.getHandle(), POLLIN, 0};
    while (::poll(&pfd, 1, 0) == 1 && s.recv(buf, sizeof buf) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    if (size > 60000) return 0;  // stays within one socket buffer, so the write never blocks

    Socket writer;
    TcpEndPoint ep;
    ep.setBuffered(true);
    writer.init(Socket::EType_TCP);
    if (writer.connect(Socket::LOCALHOST, world.listener.getLocalPort()) != 0) return 0;
    world.listener.accept(ep.m_Socket);
    if (size > 0) writer.send(data, size);
    writer.shutdown();  // the reader sees the end of the stream after the bytes

    for (;;) {
        pollfd pfd{ep.m_Socket.getHandle(), POLLIN, 0};
        if (::poll(&pfd, 1, 1000) != 1) break;
        std::int32_t got = ep.read(DDI_MSG_HEADER_SIZE, DDI_MSG_MTU);
        if (ep.isRefused() || got <= 0) break;
        // Every frame one receive brought, as the connectors take them.
        bool refused = false;
        while (ep.isComplete()) {
            world.mu.link->processFrame(ep);
            world.service.processFrame(ep.getFrame(), ep.getExpected(), ep.m_Socket);
            if (!ep.nextFrame(DDI_MSG_HEADER_SIZE, DDI_MSG_MTU)) break;
            refused = ep.isRefused();
        }
        if (refused) break;
        drain(writer);
    }
    drain(writer);
    ep.m_Socket.close();
    writer.close();
    world.mu.endConnection();
    return 0;
}
