#pragma once
// History files as a recorder leaves them, without pages: enough for the listings, which read only
// the headers.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KessTools/File.h"
#include "files/HistoryFile.h"
#include "history/HistDirs.h"

namespace KessVaroTest {

// A history file in `dir` created at `created`, its last entry at `last` (0: still open).
inline void writeHistoryFile(const std::string& dir, std::uint64_t created, std::uint64_t last) {
    std::filesystem::create_directories(dir);
    KessVaro::HistHeader header;
    header.setTimes(created, last);
    std::fstream out(KessVaro::withSlash(dir) + KessTools::File::tickToName(created) + ".ohd",
                     std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    header.write(out);
}

// The newest period folder under a history root ("" where there is none).
inline std::string newestPeriod(const std::string& root) {
    std::vector<KessVaro::HistDirEntry> dirs;
    KessVaro::getHistDirs(KessVaro::withSlash(root), dirs);
    return dirs.empty() ? std::string() : dirs.back().m_Path;
}

}  // namespace KessVaroTest
