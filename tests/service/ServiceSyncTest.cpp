// A service's side of its synchronisation with its local MainUnit: the accepted answer starts the
// service's phase, and the MainUnit's end records move the service's state and raise its events once.

#include <gtest/gtest.h>

#include <atomic>

#include "ddi/TCPConnectorService.h"
#include "service/Evt.h"
#include "service/EvtHandler.h"
#include "service/ServiceFixture.h"
#include "service/ServiceSync.h"

using namespace KessVaro;
using KessVaroTest::eventually;
using KessVaroTest::testId;

namespace {

// The service's event queue as the synchronisation sees it: counts what it is handed.
class CountingEvents : public EvtHandler {
public:
    void post(Evt* evt) override {
        if (evt->m_type == OnMainUnitDetected) ++m_nDetected;
        if (evt->m_type == OnConnected) ++m_nConnected;
        delete evt;
    }
    void dispatchPending() override {}
    void waitForEvents() override {}
    std::uint32_t getDeliveryThreadID() override { return 0; }
    int getWaitHandle() override { return -1; }
    std::atomic<int> m_nDetected{0}, m_nConnected{0};
};

ResponseMsg accepted(ESyncData data) {
    ResponseMsg msg;
    SyncResponse(SyncRequest(3, 0, data), 0).write(msg);
    return msg;
}

PublishMsg endOf(const KessTypes::Binary16& mainUnit, EObjClassifier classifier) {
    PublishMsg msg;
    msg.setSender(EDDIEndpointType_MainUnit, mainUnit);
    SyncPublishObj(EObjAccessSpecifier_None, classifier, SYNC_STATE_EOF).write(msg);
    return msg;
}

}  // namespace

TEST(ServiceSync, EndRecordsOfTheLocalMainUnitMoveTheStateAndRaiseEachEventOnce) {
    KessVaroTest::ServiceFixture fx;
    ASSERT_EQ(0, fx.initBackground(testId(7), testId(0x33)));
    ServiceFramework& fw = fx.fw();
    TCPConnectorService& link = *fw.connector();
    // Once the framework has handled the MainUnit's arrival (it asked for its system objects), nothing
    // but this test moves its state.
    ASSERT_TRUE(eventually([&] {
        return link.localMU().m_bConnected && !link.localMU().m_MainUnitID.isEmpty() &&
               fw.getServiceState() == EServiceState_SYNCHRONISING;
    }));
    CountingEvents events;
    const KessTypes::Binary16 mu = link.localMU().m_MainUnitID;
    ServiceSync sync(fw.store(), &events);

    // First synchronisation: the service's phase runs at the accepted answer.
    fw.sessions().setServiceState(EServiceState_SYNCHRONISING);
    ResponseMsg answer = accepted(ESyncData_SystemObjects);
    SyncResponse payload;
    ASSERT_EQ(0, sync.processSyncResponseService(payload, answer, link));
    EXPECT_EQ(SERVICE_TO_MU, sync.objSync().getDirection());
    EXPECT_TRUE(eventually([&] { return sync.getState() == SYNC_INITIALISED; }));

    // Another sender's end record is ignored.
    PublishMsg stranger = endOf(testId(0x99), EObjClassifier_System);
    SyncPublishObj record;
    EXPECT_EQ(0, sync.processSyncPublishService(record, stranger, fw.sessions()));
    EXPECT_EQ(EServiceState_SYNCHRONISING, fw.getServiceState());

    PublishMsg systemEnd = endOf(mu, EObjClassifier_System);
    EXPECT_EQ(0, sync.processSyncPublishService(record, systemEnd, fw.sessions()));
    EXPECT_EQ(EServiceState_MAINUNITAVAILABLE, fw.getServiceState());
    EXPECT_EQ(SYNC_NONE, sync.getState());
    EXPECT_TRUE(link.localMU().m_bSynchronised.load());
    EXPECT_EQ(1, events.m_nDetected.load());
    // A second end (System) while MainUnitAvailable raises nothing, even from a running peer.
    answer = accepted(ESyncData_SystemObjects);
    ASSERT_EQ(0, sync.processSyncResponseService(payload, answer, link));
    EXPECT_TRUE(eventually([&] { return sync.getState() == SYNC_INITIALISED; }));
    EXPECT_EQ(0, sync.processSyncPublishService(record, systemEnd, fw.sessions()));
    EXPECT_EQ(1, events.m_nDetected.load());

    // After log-on: filter phase, filtered phase, final end.
    fw.sessions().setServiceState(EServiceState_SYNCHRONISING);
    answer = accepted(ESyncData_Objects);
    ASSERT_EQ(0, sync.processSyncResponseService(payload, answer, link));
    EXPECT_TRUE(eventually([&] { return sync.getState() == SYNC_INITIALISED; }));
    PublishMsg filterEnd = endOf(mu, EObjClassifier_Filter);
    EXPECT_EQ(0, sync.processSyncPublishService(record, filterEnd, fw.sessions()));
    EXPECT_TRUE(eventually([&] { return sync.getState() == SYNC_INITIALISED; }));
    EXPECT_EQ(ESyncData_None, sync.objSync().getSyncData());
    PublishMsg finalEnd = endOf(mu, EObjClassifier_Standard);
    EXPECT_EQ(0, sync.processSyncPublishService(record, finalEnd, fw.sessions()));
    EXPECT_EQ(EServiceState_CONNECTED, fw.getServiceState());
    EXPECT_EQ(SYNC_NONE, sync.getState());
    EXPECT_EQ(1, events.m_nConnected.load());
}
