/*
 * Fills the gaps of a MainUnit configuration in a fixed order: identifiers first, then the name,
 * then the folders, because the history defaults are derived from the data folder and the
 * SystemID. Only the resources folder is created here. A failure to get an identifier or that
 * folder returns its result at once and leaves the earlier fills in place.
 */
#include "mainunit/MUConfComplete.h"

#include <filesystem>
#include <iostream>

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessTools/Socket.h"
#include "KessTools/UUIDGen.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "files/DataPaths.h"

namespace KessVaro {

namespace {
}

bool ensureFolder(const std::wstring& path) {
    if (path.empty()) return false;
    std::error_code ec;
    const std::filesystem::path p(path);
    // An existing folder is reported at once; errors go into ec instead of throwing, so a failing
    // check or creation just yields false.
    if (std::filesystem::is_directory(p, ec)) return true;
    std::filesystem::create_directories(p, ec);
    // Checked again rather than relying on the return of create_directories, which is also false
    // when the folder appeared in the meantime.
    return std::filesystem::is_directory(p, ec);
}

std::int32_t completeMUConf(MUConf& conf) {
    using KessTypes::Binary16;
    using KessTypes::Convert;
    if (conf.getSystemID() == Binary16::EMPTY) {
        Binary16 id;
        const int rc = KessTools::UUIDGen::get(id);
        if (rc < 0) return rc;
        conf.setSystemID(id);
    }
    if (conf.ExternalCommunication.GroupID == Binary16::EMPTY) {
        Binary16 id;
        const int rc = KessTools::UUIDGen::get(id);
        if (rc < 0) return rc;
        conf.ExternalCommunication.GroupID = id;
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("MUConf"), "no valid GroupID was set, new GroupID is " << id);
    }
    if (conf.Name.empty()) conf.Name = Convert::toWString(KessTools::Socket::getHostname());

    if (conf.getResourcesPath().empty()) {
        const std::wstring path = KessTools::File::getGlobalResDirW() + L"/";
        if (!ensureFolder(path)) {
            // Logging may not run yet.
            std::cerr << "configure MainUnit failed, can't create resource path '" << Convert::toAString(path)
                      << "', error code " << Result::DIR_CREATE_FAILED << std::endl;
            return Result::DIR_CREATE_FAILED;
        }
        conf.setResourcesPath(path);
    }
    if (conf.getDataPath().empty()) conf.setDataPath(getDefaultMUDataDir());
    HistoryConf& hist = conf.History;
    if (hist.HistPath.empty())
        hist.HistPath = getDefaultHistPath(conf.getDataPath(), conf.getSystemID(), conf.MultipleSystems);
    if (hist.HistBackupPath.empty())
        hist.HistBackupPath = getDefaultHistBackupPath(conf.getDataPath(), conf.getSystemID(), conf.MultipleSystems);
    if (conf.Backup.BackupPath.empty()) conf.Backup.BackupPath = conf.getDataPath();
    // Runs last so that it takes the data folder as it was filled in above.
    if (conf.getCfgPath().empty()) conf.setCfgPath(conf.getDataPath().c_str());
    return 0;
}

}  // namespace KessVaro
