#pragma once
// A real service framework on the local link of a frame fixture's MainUnit (Base: conf, m_Dir,
// localPort()). The frame's heartbeats are short, so a lost link shows soon; the service ends
// before the frame.

#include <string>

#include "KessVaro/ServiceAPI.h"
#include "service/LocalServiceConfig.h"
#include "service/ServiceFramework.h"

namespace KessVaroTest {

template <class Base>
class LocalServiceFixture : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        this->conf.InternalCommunication.HeartbeatInterval = 100;
        this->conf.InternalCommunication.HeartbeatConsumerTime = 3000;
    }
    void TearDown() override {
        endService();
        Base::TearDown();
    }

    void endService() {
        if (!m_pApi) return;
        if (m_pOwn) m_pApi->releaseObjList(m_pOwn);
        KessVaro::ServiceAPIFactory::destroyInstance(m_pApi);
        m_pApi = nullptr;
    }

    // The service's settings for the frame's local link, its data in a folder of its own.
    KessVaro::ConfigData serviceConfig(const std::string& folder = "service") {
        return localServiceConfig(std::string(this->m_Dir / folder), this->localPort());
    }

    KessVaro::ServiceFramework& fw() { return *static_cast<KessVaro::ServiceFramework*>(m_pApi); }
    KessVaro::EServiceState state() { return fw().getServiceState(); }

    KessVaro::ServiceAPI* m_pApi = nullptr;
    KessVaro::ObjList* m_pOwn = nullptr;
};

}  // namespace KessVaroTest
