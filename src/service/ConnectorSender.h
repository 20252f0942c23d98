/*
 * Adapts a DDI transport to the MsgSender interface, sending through a given socket when one is
 * supplied and the default way otherwise, and reporting the main unit and service entries it was
 * built with.
 */
#pragma once
// The service's connector as the payload processors' transport.

#include "ddi/DDI.h"
#include "ddi/MsgSender.h"

namespace KessVaro {

class ConnectorSender : public MsgSender {
public:
    ConnectorSender(DDI* transport, MUEntry* mu, ServiceEntry* own) : m_pDDI(transport), m_pMU(mu), m_pOwn(own) {}
    std::int32_t send(DDIMsg& msg) override { return m_pDDI->send(&msg); }
    std::int32_t send(DDIMsg& msg, KessTools::Socket* socket) override {
        return socket ? m_pDDI->send(&msg, *socket) : m_pDDI->send(&msg);
    }
    MUEntry* getOwnMU() override { return m_pMU; }
    ServiceEntry* getOwnService() override { return m_pOwn; }

private:
    DDI* m_pDDI;
    MUEntry* m_pMU;
    ServiceEntry* m_pOwn;
};

}  // namespace KessVaro
