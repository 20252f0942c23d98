#pragma once
// Names and listings of the history folders under one root:
//   "hist" + time name + "/"        a period: its snapshot and the ".ohd" files written during it
//   "hist~" + node ID + "/"         history received from that node, laid out like the root
//   "hist-trans" + time name + "/"  a period's copy while a transaction runs
// Time names are those of KessTools::File::tickToName; every folder path ends with "/".

#include <cstdint>
#include <string>
#include <vector>

#include "files/HistoryFile.h"

namespace KessVaro {

struct HistDirEntry {
    std::uint64_t m_nStart = 0;
    std::string m_Path;
};

struct HistFileEntry {
    std::string m_Path;
    HistHeader m_Header;
    std::uint64_t m_nSize = 0;
};

struct HistGap {
    std::uint64_t m_nStart = 0;
    std::uint64_t m_nEnd = 0;
    bool operator==(const HistGap& other) const { return m_nStart == other.m_nStart && m_nEnd == other.m_nEnd; }
};

// The instant that stands for "not closed yet".
inline constexpr std::uint64_t kHistOpenEnd = 253402300799999ULL;

std::string makeHistDirPath(const std::string& root, std::uint64_t start);
// Period folders of the root ordered by start; true when there is one.
bool getHistDirs(const std::string& root, std::vector<HistDirEntry>& out);
// Readable history files of the metadata version (or an older compatible one) ordered by CreationTime.
bool getHistFiles(const std::string& dir, std::uint64_t metadataVersion, std::vector<HistFileEntry>& out);
// The periods that can hold changes between t0 and t1.
bool selectHistDirs(const std::string& root, std::uint64_t t0, std::uint64_t t1, std::vector<HistDirEntry>& out);
// Names of the period folders, as the status page lists them.
void listHistDirs(const std::string& root, std::vector<std::string>& out);
// The names of the period folders and of their copies.
bool isPeriodDirName(const std::string& name, std::uint64_t& start);
bool isTransCopyName(const std::string& name);
// The folder ends with "/".
std::string withSlash(const std::string& path);

}  // namespace KessVaro
