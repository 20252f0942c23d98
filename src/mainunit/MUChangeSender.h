#pragma once
// The MainUnit's receivers of a change it commits: its own services and, where the change goes on to
// them, the other MainUnits, each asked before and after the change whether they select the object.
// The road says who is a candidate and frames what each class gets into the one publication; the
// receiver lists are the road's (it takes and gives back their references).

#include <cstdint>

#include "ddi/DDI.h"
#include "ddi/MUEntry.h"
#include "node/CommitPath.h"
#include "objstore/FanOut.h"

namespace KessVaro {

class DDIMsg;
class MUDelivery;

class MUChangeSender final : public ChangeSender {
public:
    using ServiceSelects = StepRef<bool(ServiceEntry*)>;
    using MainUnitSelects = StepRef<bool(MUEntry*)>;
    // Frames into the publication what a class gets (EFanOut::None: what keep gets, once after the
    // change); rc is the result so far.
    using Frame = StepRef<std::int32_t(EFanOut, std::int32_t)>;

    MUChangeSender(MUDelivery& delivery, DDIMsg& publication) : m_Delivery(delivery), m_Publication(publication) {}

    // The services asked, and how, before and after the change.
    void services(const ServiceEntryList& candidates, FanOut<ServiceEntry*>& fanOut, ServiceSelects before,
                  ServiceSelects after) {
        m_pServices = &candidates;
        m_pServiceFanOut = &fanOut;
        m_ServicesBefore = before;
        m_ServicesAfter = after;
    }
    // The MainUnits too, for a change they pass on to their services.
    void mainUnits(const MUEntryList& candidates, FanOut<MUEntry*>& fanOut, MainUnitSelects before,
                   MainUnitSelects after) {
        m_pMainUnits = &candidates;
        m_pMUFanOut = &fanOut;
        m_MUsBefore = before;
        m_MUsAfter = after;
    }
    void frame(Frame frame) { m_Frame = frame; }
    // After the classes are made: a receiver the road places itself.
    void arrange(StepRef<void(FanOut<ServiceEntry*>&)> arrange) { m_Arrange = arrange; }

    void before(ObjHandle* handle) override;
    std::int32_t after(ObjHandle* handle) override;
    std::int32_t send(EFanOut kind, std::int32_t rc) override;

private:
    MUDelivery& m_Delivery;
    DDIMsg& m_Publication;
    const ServiceEntryList* m_pServices = nullptr;
    FanOut<ServiceEntry*>* m_pServiceFanOut = nullptr;
    ServiceSelects m_ServicesBefore, m_ServicesAfter;
    const MUEntryList* m_pMainUnits = nullptr;
    FanOut<MUEntry*>* m_pMUFanOut = nullptr;
    MainUnitSelects m_MUsBefore, m_MUsAfter;
    Frame m_Frame;
    StepRef<void(FanOut<ServiceEntry*>&)> m_Arrange;
};

}  // namespace KessVaro
