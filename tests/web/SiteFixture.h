#pragma once
// A MainUnit frame that serves its status site on a free loopback port.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mainunit/FrameFixture.h"
#include "web/MUFrameWeb.h"

namespace KessVaroTest {

class SiteFixture : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        conf.WebServer.Enabled = true;
        conf.WebServer.Listen = L"127.0.0.1:0";
    }

    // Makes and starts the frame with the site added to the features; the site's port in m_nPort.
    void startSite(MUFeatureSet features = {}) {
        features.makeWebSite = [this](MUFrame&) {
            auto site = std::make_unique<KessVaro::MUFrameWeb>();
            m_pSite = site.get();
            return site;
        };
        makeFrame(true, std::move(features));
        ASSERT_NE(nullptr, m_pSite);
        const std::string listen = m_pSite->getListen();
        m_nPort = static_cast<std::uint16_t>(std::stoi(listen.substr(listen.find(':') + 1)));
        ASSERT_NE(0, m_nPort);
    }

    KessVaro::MUFrameWeb* m_pSite = nullptr;
    std::uint16_t m_nPort = 0;
};

}  // namespace KessVaroTest
