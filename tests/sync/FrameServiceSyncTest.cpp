// A real service and a real MainUnit frame over the local link: the service's requests run the
// whole first synchronisation, the framework's rows and the frame's handlers included.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "KessTools/KMTime.h"
#include "KessVaro/ServiceAPI.h"
#include "ddi/TCPConnectorService.h"
#include "service/ServiceFramework.h"
#include "sync/SyncFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;

namespace {

IntCommunicationConf quickLink(std::uint16_t port) {
    IntCommunicationConf link;
    link.Port = port;
    link.MsgQueueSize = 64;
    link.ReqTimeout = 5000;
    link.HeartbeatInterval = 100;
    link.HeartbeatConsumerTime = 2000;
    return link;
}

void countUp(void* ctx, ServiceAPI*) { ++*static_cast<std::atomic<int>*>(ctx); }

class FrameAndService : public SyncFixture {
protected:
    ServiceFramework& startService(const Binary16& serviceId) {
        startFrame();
        m_pApi = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(std::filesystem::path(shippedMetadataDir()).parent_path().string());
        std::filesystem::create_directories(m_Dir / "svc");
        config.setDataPath(m_Dir / "svc");
        config.m_IntComm = quickLink(localPort());
        m_pApi->setConfig(config);
        m_pApi->addOnMainUnitDetected(&countUp, &m_detected);
        EXPECT_EQ(0, m_pApi->initialise(m_pOwn, conf.getSystemID(), L"svc", serviceId));
        ServiceFramework& fw = *static_cast<ServiceFramework*>(m_pApi);
        // The service asks for its system objects by itself once it finds the MainUnit; the tests
        // begin when that first synchronisation is over.
        EXPECT_TRUE(waitFor([&] {
            return fw.connector()->localMU().m_MainUnitID == muId() &&
                   fw.getServiceState() == EServiceState_MAINUNITAVAILABLE && frame->getState() == MU_STARTED &&
                   sync().getState() == SYNC_NONE && m_detected.load() == 1;
        }));
        return fw;
    }
    void TearDown() override {
        if (m_pApi) {
            m_pApi->releaseObjList(m_pOwn);
            ServiceAPIFactory::destroyInstance(m_pApi);
        }
        SyncFixture::TearDown();
    }
    ServiceAPI* m_pApi = nullptr;
    ObjList* m_pOwn = nullptr;
    std::atomic<int> m_detected{0};
};

// A real service and a real MainUnit frame over the local link: the first synchronisation runs
// request, answer, the service's phase, the MainUnit's phase and the final end record.
TEST_F(FrameAndService, FirstSynchronisationEndsMainUnitAvailableWithOneDetection) {
    const Binary16 serviceId = testId(0x44);
    ServiceFramework& fw = startService(serviceId);
    TCPConnectorService& link = *fw.connector();

    ASSERT_EQ(0, fw.incoming().requestSync(ESyncData_SystemObjects));
    ServiceEntry* entry = nullptr;
    EXPECT_TRUE(waitFor([&] {
        if (!entry) entry = frame->getOwnMUEntry()->getService(serviceId);
        return entry && entry->m_bSynchronized && link.localMU().m_bSynchronised &&
               fw.getServiceState() == EServiceState_MAINUNITAVAILABLE && frame->getState() == MU_STARTED;
    }));
    EXPECT_TRUE(waitFor([&] { return m_detected.load() == 2; }));
    EXPECT_EQ(0, sync().getState());
    if (entry) frame->getOwnMUEntry()->releaseService(entry);

}

// A busy MainUnit keeps the request for the service's turn, but refuses it once it has waited most
// of the request time-out; the service stays Synchronising and asks again 5000 ms later.
TEST_F(FrameAndService, RefusedRequestIsRetriedLater) {
    conf.InternalCommunication.ReqTimeout = 1000;
    ServiceFramework& fw = startService(testId(0x44));
    TCPConnectorService& link = *fw.connector();
    frame->setState(MU_SYNCHRONISING);
    const std::uint64_t before = KessTools::KMTime::getCurrentTime();
    ASSERT_EQ(0, fw.incoming().requestSync(ESyncData_SystemObjects));
    EXPECT_TRUE(waitFor([&] { return link.localMU().m_nNextSyncRequest.load() != 0; }));
    EXPECT_GE(link.localMU().m_nNextSyncRequest.load(), before + 5000);
    EXPECT_LE(link.localMU().m_nNextSyncRequest.load(), KessTools::KMTime::getCurrentTime() + 5000);
    EXPECT_EQ(EServiceState_SYNCHRONISING, fw.getServiceState());
    EXPECT_EQ(SYNC_NONE, sync().getState());
}

// A service that asks while the MainUnit synchronises is served as soon as the MainUnit is free,
// without a refusal and a retry seconds later.
TEST_F(FrameAndService, RequestOfABusyMainUnitIsServedWhenItIsFree) {
    const Binary16 serviceId = testId(0x44);
    ServiceFramework& fw = startService(serviceId);
    TCPConnectorService& link = *fw.connector();
    frame->setState(MU_SYNCHRONISING);
    ASSERT_EQ(0, fw.incoming().requestSync(ESyncData_SystemObjects));
    ASSERT_TRUE(waitFor([&] { return frame->getSyncTurns().waitingCount() == 1; }));
    EXPECT_EQ(EServiceState_SYNCHRONISING, fw.getServiceState());
    frame->setState(MU_STARTED);
    ServiceEntry* entry = nullptr;
    EXPECT_TRUE(waitFor([&] {
        if (!entry) entry = frame->getOwnMUEntry()->getService(serviceId);
        return entry && entry->m_bSynchronized && m_detected.load() == 2 && frame->getState() == MU_STARTED;
    }));
    EXPECT_EQ(0u, link.localMU().m_nNextSyncRequest.load());
    if (entry) frame->getOwnMUEntry()->releaseService(entry);
}

}  // namespace
