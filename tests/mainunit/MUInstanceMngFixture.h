#pragma once
// A MainUnit host configuration in a temporary folder: the frame fixture's settings (the build's
// type definitions as resources, a data folder, the local link on a free loopback port, no
// external link, no web server) without logging, written as "mu.ini".

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "KessTypes/Convert.h"
#include "KessTypes/KMVersion.h"
#include "KessVaro/MUConf.h"
#include "mainunit/FrameFixture.h"
#include "mainunit/MUConfSerializer.h"
#include "support/TempFolder.h"
#include "support/ShippedTypes.h"

namespace KessVaroTest {

// A result code as the signed value the calls return.
inline constexpr std::int32_t code(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// A TCP port nobody listens on right now, taken below the kernel's ephemeral range where it can:
// a test that starts a program on it again and again keeps it, while other tests' binds to port 0
// (running at the same time) never land on it between two starts.
inline std::uint16_t freeTcpPort() {
    unsigned low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    constexpr unsigned first = 20000;
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; low > first + 1000 && attempt < 100; ++attempt) {
        const auto port = static_cast<std::uint16_t>(first + random() % (low - first));
        KessTools::Socket s;
        s.init(KessTools::Socket::EType_TCP);
        const bool bound = s.bind(KessTools::Socket::LOCALHOST, port) == 0;
        s.close();
        if (bound) return port;
    }
    KessTools::Socket s;
    s.init(KessTools::Socket::EType_TCP);
    s.bind(KessTools::Socket::LOCALHOST, 0);
    const std::uint16_t port = s.getLocalPort();
    s.close();
    return port;
}

// The frame fixture's configuration, written as a host would find it.
class HostConfFixture : public FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        conf.ExternalCommunication.BroadcastIP = L"127.255.255.255";
        conf.Logging.Enabled = false;
        conf.setSystemID(testId(0x5A, 0x25));
    }

    std::string cfgDir() const { return m_Dir / "cfg"; }

    void writeConf() {
        std::filesystem::create_directories(cfgDir());
        ASSERT_TRUE(KessVaro::MUConfSerializer::saveFile(conf, KessTypes::Convert::toWString(cfgDir()), false));
    }

    static KessTypes::KMVersion hostVersion() {
        return KessTypes::KMVersion("test", 3, 1, 4, 1, "Beta", "Debug", "Dec 14 2026", "16:30:00", "cc", "Linux",
                                    "none");
    }
};

}  // namespace KessVaroTest
