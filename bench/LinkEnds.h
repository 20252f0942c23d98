#pragma once
// The MainUnit end of the real local link for the benchmarks: a registry with its own entry, the link's
// sends, and handlers that do nothing; a benchmark overrides the handlers it measures.

#include <memory>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/MsgInterface.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/TCPConnectorMUInt.h"

namespace BenchLink {

using namespace KessVaro;

class MainUnitEnd : public DDI, public MsgInterface {
public:
    explicit MainUnitEnd(const KessTypes::Binary16& id) {
        m_pOwnMU = std::make_unique<MUEntry>(id);
        createRegistry();
        link = std::make_unique<TCPConnectorMUInt>(*m_pOwnMU);
        IntCommunicationConf conf;
        conf.Port = 0;
        link->init(conf, this, this, nullptr);
        link->start();
    }
    ~MainUnitEnd() override { close(); }
    // Ends the link's threads; a derived end calls it first when its handlers use its own members.
    void close() {
        if (!m_bClosed) link->deinit();
        m_bClosed = true;
    }

    std::int32_t deinit() override { return 0; }
    std::int32_t start() override { return 0; }
    std::int32_t stop() override { return 0; }
    std::int32_t send(DDIMsg* msg, KessTools::Socket& socket, const KessTypes::Binary16& systemId) override {
        return link->send(msg, socket, systemId);
    }
    std::int32_t send(DDIMsg*, const KessTypes::Binary16&) override { return KessVaro::Result::NOT_SUPPORTED; }
    std::int32_t send(DDIMsg* msg, KessTools::Socket& socket) override { return link->sendOwn(msg, socket); }
    std::int32_t send(DDIMsg*) override { return KessVaro::Result::NOT_SUPPORTED; }
    std::int32_t routeMsg(CustomMsg*) override { return 0; }
    void getSystemsNetwork(std::vector<SystemNetwork>&) override {}
    std::int32_t getNodes(const KessTypes::Binary16&, std::vector<NodeInfo>&) override { return KessVaro::Result::NOT_SUPPORTED; }

    std::int32_t onDDIMsg(RequestMsg*) override { return 0; }
    std::int32_t onDDIMsg(ResponseMsg*) override { return 0; }
    std::int32_t onDDIMsg(PublishMsg*) override { return 0; }
    std::int32_t onDDIMsg(MainUnitMsg*) override { return 0; }
    std::int32_t onDDIMsg(ServiceMsg*) override { return 0; }
    std::int32_t onRequestTimeout(RequestMsg*, std::uint64_t) override { return 0; }

    MUEntry& own() { return *m_pOwnMU; }

    std::unique_ptr<TCPConnectorMUInt> link;

private:
    bool m_bClosed = false;
};

}  // namespace BenchLink
