#pragma once
// A transport that takes every message without sending it: for tests where a message only has to
// count as sent.

#include <vector>

#include "ddi/DDI.h"

namespace KessVaroTest {

class AcceptingDDI : public KessVaro::DDI {
public:
    std::int32_t deinit() override { return 0; }
    std::int32_t start() override { return 0; }
    std::int32_t stop() override { return 0; }
    std::int32_t send(KessVaro::DDIMsg*, KessTools::Socket&, const KessTypes::Binary16&) override { return 0; }
    std::int32_t send(KessVaro::DDIMsg*, const KessTypes::Binary16&) override { return 0; }
    std::int32_t send(KessVaro::DDIMsg*, KessTools::Socket&) override { return 0; }
    std::int32_t send(KessVaro::DDIMsg*) override { return 0; }
    std::int32_t routeMsg(KessVaro::CustomMsg*) override { return 0; }
    void getSystemsNetwork(std::vector<KessVaro::SystemNetwork>&) override {}
    std::int32_t getNodes(const KessTypes::Binary16&, std::vector<KessVaro::NodeInfo>&) override { return 0; }
};

}  // namespace KessVaroTest
