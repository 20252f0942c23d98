/*
 * Offline tools over a MainUnit's files, run on the caller's thread. Dumping, time stamping and
 * defragmenting each read the file kind from the file's first byte and run the file operation
 * under a terminal progress display. Each then reports to stdout or stderr and returns 0 or the
 * error code, with the output at outBase plus a suffix fixed for each tool. The singleton
 * conversion instead loads the configuration of a folder into a frame built on nullptr and lets
 * that frame convert the snapshot.
 */
#include "KessVaro/MUToolkit.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "KessTools/KMTime.h"
#include "KessTools/UUIDGen.h"
#include "files/HistoryFile.h"
#include "files/PageFile.h"
#include "files/SnapshotCopy.h"
#include "files/SnapshotDump.h"
#include "files/SyncFile.h"
#include "mainunit/MUConfComplete.h"
#include "mainunit/MUConfSerializer.h"
#include "mainunit/MUFrame.h"
#include "platform/tools/Progress.h"

namespace KessVaro {

namespace {

// The file type byte that opens every page file's header; 0 when there is none to read.
std::uint8_t fileKind(const std::string& path) {
    // A missing, unreadable or empty file gives 0.
    std::ifstream in(path, std::ios::binary);
    char first = 0;
    if (!in.get(first)) return 0;
    return static_cast<std::uint8_t>(first);
}

}  // namespace

std::int32_t MUToolkit::createGuid(KessTypes::Binary16& id) { return KessTools::UUIDGen::get(id); }

std::int32_t MUToolkit::writeDump(const std::string& file, const std::string& outBase) {
    const std::string out = outBase + ".dump";
    std::int32_t rc = Result::UNKNOWN_FILE_KIND;
    {
        const KessTools::TerminalProgress progress("writing dump of file '" + file + "'");
        switch (fileKind(file)) {
        case EFileType_SNAPSHOT: rc = writeSnapshotDump(file, out); break;
        case EFileType_HISTORY: rc = writeHistoryDump(file, out); break;
        case EFileType_SYNCFILE: rc = writeSyncFileDump(file, out); break;
        default: break;
        }
    }
    if (rc != 0) {
        std::cerr << "ERROR: writing dump of file '" << file << "' failed, Error code: " << rc << std::endl;
        return rc;
    }
    std::cout << "INFO: dump of file '" << file << "' created (" << out << ")" << std::endl;
    return 0;
}

std::int32_t MUToolkit::setTimeStamps(const std::string& snapshot, const std::string& outBase) {
    // now is read once, so the stamp written into the copy and the time printed are the same
    // value.
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    const std::string out = outBase + ".timestamps";
    std::int32_t rc = Result::UNKNOWN_FILE_KIND;
    if (fileKind(snapshot) == EFileType_SNAPSHOT) {
        const KessTools::TerminalProgress progress("setting time stamps of snapshot '" + snapshot + "'");
        rc = copySnapshotWithTimeStamps(snapshot, out, now);
    }
    if (rc != 0) {
        std::cerr << "ERROR: setting time stamps of snapshot '" << snapshot << "' failed, Error code: " << rc
                  << std::endl;
        return rc;
    }
    std::cout << "INFO: time stamps of snapshot '" << snapshot << "' set to "
              << KessTools::KMTime::toStringWithMilli(now) << "(" << out << ")" << std::endl;
    return 0;
}

std::int32_t MUToolkit::defragment(const std::string& snapshot, const std::string& outBase,
                                   const std::string& typeList) {
    std::int32_t rc = Result::UNKNOWN_FILE_KIND;
    // Only snapshots are defragmented; typeList is passed unchanged to defragmentSnapshot.
    if (fileKind(snapshot) == EFileType_SNAPSHOT) {
        const KessTools::TerminalProgress progress("defragmenting snapshot '" + snapshot + "'");
        rc = defragmentSnapshot(snapshot, outBase + ".defrag", typeList);
    }
    if (rc != 0) {
        std::cerr << "ERROR: defragment snapshot '" << snapshot << "' failed, Error code: " << rc << std::endl;
        return rc;
    }
    std::cout << "INFO: snapshot '" << snapshot << "' defragmented " << std::endl;
    return 0;
}

std::int32_t MUToolkit::convertToSingleton(const std::string& snapshot, const std::wstring& cfgDir) {
    MUFrame frame(nullptr);
    MUConf conf;
    std::error_code ec;
    // A missing folder, a path that is not a directory and a failed load all give
    // FILE_OPEN_FAILED, before anything is printed.
    if (cfgDir.empty() || !std::filesystem::is_directory(std::filesystem::path(cfgDir), ec) ||
        !MUConfSerializer::loadFile(conf, cfgDir, true))
        return Result::FILE_OPEN_FAILED;
    // The folders a MainUnit on this configuration would use.
    std::int32_t rc = completeMUConf(conf);
    // setConf runs only when completing the configuration succeeded.
    if (rc == 0) rc = frame.setConf(conf);
    if (rc != 0) {
        std::cerr << "ERROR: Can not configure MainUnit instance. Error code: " << rc << std::endl;
        return rc;
    }
    rc = frame.convertToSingleton(snapshot);
    // Only negative results count as failures; a positive rc prints the success line and is
    // returned as it is.
    if (rc < 0)
        std::cerr << "ERROR: converting Objects of snapshot '" << snapshot
                  << "' to singleton Objects failed, Error code:" << rc << std::endl;
    else
        std::cout << "INFO: Objects of snapshot '" << snapshot << "' converted to singleton Objects (" << snapshot
                  << ".singleton)" << std::endl;
    return rc;
}

}  // namespace KessVaro
