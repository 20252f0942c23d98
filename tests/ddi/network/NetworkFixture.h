#pragma once
// MainUnit endpoints on this machine: each on its own loopback address, heartbeats broadcast to
// 127.255.255.255 on a port picked free for the test.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "KessTools/Socket.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/ExtCommunicationConf.h"

namespace KessVaroTest {

inline std::uint16_t freeUdpPort() {
    KessTools::Socket s;
    s.init(KessTools::Socket::EType_UDP);
    s.bind("0.0.0.0", 0);
    std::uint16_t port = s.getLocalPort();
    s.close();
    return port;
}

// host: the endpoint's own loopback address.
inline KessVaro::ExtCommunicationConf networkSettings(const std::string& host, std::uint16_t broadcastPort) {
    KessVaro::ExtCommunicationConf conf;
    conf.Enabled = true;
    conf.Listen = std::wstring(host.begin(), host.end()) + L":0";
    conf.BroadcastIP = L"127.255.255.255";
    conf.BroadcastPort = broadcastPort;
    conf.HeartbeatInterval = 100;
    conf.HeartbeatConsumerTime = 10000;
    return conf;
}

inline KessTypes::Binary16 testId(unsigned char lead, unsigned char tag = 0x42) {
    unsigned char b[16] = {};
    b[0] = lead;
    b[15] = tag;
    return KessTypes::Binary16(b);
}

// Waits for a condition that other threads bring about; false when it did not hold in time.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace KessVaroTest
