#pragma once
// Settings of a real service on a test MainUnit's local link, its data in a folder of its own. The
// short heartbeats let a lost link show within a second.

#include <cstdint>
#include <filesystem>
#include <string>

#include "KessVaro/ConfigData.h"
#include "support/ShippedTypes.h"

namespace KessVaroTest {

inline KessVaro::ConfigData localServiceConfig(const std::filesystem::path& dataFolder, std::uint16_t port) {
    KessVaro::ConfigData config;
    config.setResourcesPath(std::filesystem::path(shippedMetadataDir()).parent_path().string());
    std::filesystem::create_directories(dataFolder);
    config.setDataPath(dataFolder.string());
    config.m_IntComm.Port = port;
    config.m_IntComm.MsgQueueSize = 64;
    config.m_IntComm.ReqTimeout = 5000;
    config.m_IntComm.HeartbeatInterval = 100;
    config.m_IntComm.HeartbeatConsumerTime = 1000;
    return config;
}

}  // namespace KessVaroTest
