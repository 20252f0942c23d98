#pragma once
// The configuration of a benchmark's MainUnit frame on a temporary folder: the build's type
// definitions in its resources folder, the local link on a free port, nothing periodic.

#include <filesystem>
#include <string>

#include "KessVaro/MUConf.h"
#include "ddi/network/NetworkFixture.h"
#include "support/ShippedTypes.h"
#include "support/TempFolder.h"

namespace KessVaroTest {

inline KessVaro::MUConf benchFrameConf(const TempFolder& dir) {
    std::filesystem::create_directories(dir / "res/metadata");
    for (const char* name : {"metadata.osd", ".metadata.osd.idx", "zim.osd"})
        std::filesystem::copy_file(shippedMetadataDir() + "/" + name, dir / ("res/metadata/" + std::string(name)));
    KessVaro::MUConf conf;
    conf.setResourcesPath(dir / "res/");
    conf.setDataPath(dir / "data/");
    conf.InternalCommunication.Port = 0;
    conf.InternalCommunication.HeartbeatInterval = 60000;
    conf.ExternalCommunication.Enabled = false;
    conf.AutoDefragEnabled = false;
    conf.Backup.BackupEnabled = false;
    conf.WebServer.Enabled = false;
    conf.Name = L"bench node";
    conf.setSystemID(testId(0x5A, 0x01));
    return conf;
}

}  // namespace KessVaroTest
