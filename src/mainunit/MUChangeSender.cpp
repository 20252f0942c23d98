/*
 * Walks a change's receivers through the commit. before() has each fan-out ask its candidates with
 * the before-selector. after() frames the keep part once and asks again with the after-selector.
 * send() frames and delivers one class (keep, lose or gain) to the services and MainUnits in it.
 * Either fan-out may be unset, and its steps are then skipped.
 */
#include "mainunit/MUChangeSender.h"

#include "mainunit/MUDelivery.h"

namespace KessVaro {

namespace {

template <class Receiver>
std::vector<Receiver>* classOf(FanOut<Receiver>* fanOut, EFanOut kind) {
    if (!fanOut) return nullptr;
    switch (kind) {
    case EFanOut::Keep: return &fanOut->keep();
    case EFanOut::Lose: return &fanOut->lose();
    case EFanOut::Gain: return &fanOut->gain();
    case EFanOut::None: break;
    }
    return nullptr;
}

}  // namespace

void MUChangeSender::before(ObjHandle*) {
    if (m_pServiceFanOut) m_pServiceFanOut->before(*m_pServices, m_ServicesBefore);
    if (m_pMUFanOut) m_pMUFanOut->before(*m_pMainUnits, m_MUsBefore);
}

std::int32_t MUChangeSender::after(ObjHandle*) {
    const std::int32_t rc = m_Frame ? m_Frame(EFanOut::None, 0) : 0;
    if (rc < 0) return rc;
    if (m_pServiceFanOut) m_pServiceFanOut->after(m_ServicesAfter);
    if (m_pMUFanOut) m_pMUFanOut->after(m_MUsAfter);
    if (m_Arrange && m_pServiceFanOut) m_Arrange(*m_pServiceFanOut);
    return rc;
}

std::int32_t MUChangeSender::send(EFanOut kind, std::int32_t rc) {
    const ServiceEntryList* services = classOf(m_pServiceFanOut, kind);
    const MUEntryList* mainUnits = classOf(m_pMUFanOut, kind);
    // Neither side has receivers of this class: rc comes back unchanged and the frame is not
    // called.
    if ((!services || services->empty()) && (!mainUnits || mainUnits->empty())) return rc;
    if (m_Frame) rc = m_Frame(kind, rc);
    if (rc < 0) return rc;
    if (services) m_Delivery.sendToServices(m_Publication, *services);
    if (mainUnits) m_Delivery.sendToMainUnits(m_Publication, *mainUnits);
    return rc;
}

}  // namespace KessVaro
