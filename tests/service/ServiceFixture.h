/*
 * Test fixture that runs the MainUnit end of the local link on a free port and prepares a service
 * configuration aimed at it, using a temporary data folder and the shipped types. Tests may edit
 * m_Config, then call initBackground to start the framework, and use serviceDir to find where that
 * service keeps its data. The destructor hands back the service's object list before destroying
 * the API instance.
 */
#pragma once
// A service framework configured on a temporary data folder and the shipped types, with the MainUnit end
// of the local link listening on a free port.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "KessVaro/ServiceAPI.h"
#include "ddi/transport/LinkFixture.h"
#include "ddi/transport/RecordingOwner.h"
#include "support/Eventually.h"
#include "support/TempFolder.h"
#include "service/ServiceFramework.h"
#include "support/ShippedTypes.h"

namespace KessVaroTest {

inline KessTypes::Binary16 testId(int n) { return KessTypes::Binary16(std::int32_t{n}); }

inline KessVaro::IntCommunicationConf quickLink(std::uint16_t port) {
    KessVaro::IntCommunicationConf conf;
    conf.Port = port;
    conf.MsgQueueSize = 64;
    conf.ReqTimeout = 5000;
    conf.HeartbeatInterval = 100;
    conf.HeartbeatConsumerTime = 2000;
    return conf;
}

class ServiceFixture {
public:
    explicit ServiceFixture(const KessTypes::Binary16& systemId = testId(7)) : m_MU(testId(1), systemId) {
        EXPECT_EQ(0, m_MU.init(quickLink(0), &m_MUOwner));
        EXPECT_EQ(0, m_MU.start());
        m_pApi = KessVaro::ServiceAPIFactory::getInstance();
        m_Config.setResourcesPath(std::filesystem::path(shippedMetadataDir()).parent_path().string());
        m_Config.setDataPath(m_Data.path());
        m_Config.m_IntComm = quickLink(m_MU.link().getListenPort());
    }
    ~ServiceFixture() {
        // The object list came from this API instance, so it is released before the instance is
        // destroyed.
        if (m_pOwn) m_pApi->releaseObjList(m_pOwn);
        KessVaro::ServiceAPIFactory::destroyInstance(m_pApi);
    }

    KessVaro::ServiceFramework& fw() { return *static_cast<KessVaro::ServiceFramework*>(m_pApi); }
    std::int32_t initBackground(const KessTypes::Binary16& systemId, const KessTypes::Binary16& serviceId) {
        // The config is applied here rather than in the constructor, so changes a test makes to
        // m_Config take effect.
        m_pApi->setConfig(m_Config);
        return m_pApi->initialise(m_pOwn, systemId, L"svc", serviceId);
    }
    std::string serviceDir(const KessTypes::Binary16& systemId, const KessTypes::Binary16& serviceId) const {
        return m_Data.path() + "/BGService_" + serviceId.toString() + "/System_" + systemId.toString();
    }

    TempFolder m_Data;
    RecordingOwner m_MUOwner;
    // m_MU is declared after m_MUOwner, so the owner it is given is built first and destroyed
    // last.
    MainUnitSide m_MU;
    KessVaro::ServiceAPI* m_pApi = nullptr;
    KessVaro::ConfigData m_Config;
    KessVaro::ObjList* m_pOwn = nullptr;
};

}  // namespace KessVaroTest
