#pragma once
// The configuration of a MainUnit frame on a temporary folder, for the frame fixtures and the
// benchmarks: the build's type definitions in its resources folder, the local link on a free port,
// the MainUnit link, the web site and everything periodic off.

#include <filesystem>
#include <string>

#include "KessVaro/MUConf.h"
#include "ddi/network/NetworkFixture.h"
#include "support/ShippedTypes.h"
#include "support/TempFolder.h"

namespace KessVaroTest {

inline KessVaro::MUConf frameConf(const TempFolder& dir, const std::wstring& name) {
    std::filesystem::create_directories(dir / "res/metadata");
    for (const char* file : {"metadata.osd", ".metadata.osd.idx", "zim.osd"})
        std::filesystem::copy_file(shippedMetadataDir() + "/" + file, dir / ("res/metadata/" + std::string(file)));
    KessVaro::MUConf conf;
    conf.setResourcesPath(dir / "res/");
    conf.setDataPath(dir / "data/");
    conf.InternalCommunication.Port = 0;
    conf.InternalCommunication.HeartbeatInterval = 60000;
    conf.ExternalCommunication.Enabled = false;
    conf.AutoDefragEnabled = false;
    conf.Backup.BackupEnabled = false;
    conf.WebServer.Enabled = false;
    conf.Name = name;
    conf.setSystemID(testId(0x5A, 0x01));
    return conf;
}

}  // namespace KessVaroTest
