#pragma once
// A MainUnit host configuration in a temporary folder: "mu.ini" written with the build's type
// definitions as resources, a data folder, the local link on a free loopback port, no external
// link, no web server and no logging.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KessTypes/Convert.h"
#include "KessTypes/KMVersion.h"
#include "KessVaro/MUConf.h"
#include "ddi/network/NetworkFixture.h"
#include "mainunit/MUConfSerializer.h"
#include "platform/TempFolder.h"
#include "support/ShippedTypes.h"

namespace KessVaroTest {

// A TCP port nobody listens on right now.
inline std::uint16_t freeTcpPort() {
    KessTools::Socket s;
    s.init(KessTools::Socket::EType_TCP);
    s.bind(KessTools::Socket::LOCALHOST, 0);
    const std::uint16_t port = s.getLocalPort();
    s.close();
    return port;
}

class HostConfFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_Dir.path().empty());
        std::filesystem::create_directories(resources() + "/metadata");
        for (const char* name : {"metadata.osd", ".metadata.osd.idx", "zim.osd"})
            std::filesystem::copy_file(shippedMetadataDir() + "/" + name, resources() + "/metadata/" + name);
        conf.setResourcesPath(resources() + "/");
        conf.setDataPath(dataDir() + "/");
        conf.InternalCommunication.Port = 0;
        conf.InternalCommunication.HeartbeatInterval = 60000;
        conf.ExternalCommunication.Enabled = false;
        conf.ExternalCommunication.BroadcastIP = L"127.255.255.255";
        conf.WebServer.Enabled = false;
        conf.Logging.Enabled = false;
        conf.Backup.BackupEnabled = false;
        conf.AutoDefragEnabled = false;
        conf.setSystemID(testId(0x5A, 0x25));
    }

    std::string resources() const { return m_Dir / "res"; }
    std::string dataDir() const { return m_Dir / "data"; }
    std::string cfgDir() const { return m_Dir / "cfg"; }

    void writeConf() {
        std::filesystem::create_directories(cfgDir());
        ASSERT_TRUE(KessVaro::MUConfSerializer::saveFile(conf, KessTypes::Convert::toWString(cfgDir()), false));
    }

    static KessTypes::KMVersion hostVersion() {
        return KessTypes::KMVersion("test", 3, 1, 4, 1, "Beta", "Debug", "Dec 14 2026", "16:30:00", "cc", "Linux",
                                    "none");
    }

    TempFolder m_Dir;
    KessVaro::MUConf conf;
};

}  // namespace KessVaroTest
