#include "history/HistDirs.h"

#include <algorithm>
#include <fstream>

#include "KessTools/File.h"
#include "KessTools/Logger.h"

namespace KessVaro {

using KessTools::File;

std::string withSlash(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + "/";
}

std::string makeHistDirPath(const std::string& root, std::uint64_t start) {
    return withSlash(root) + "hist" + File::tickToName(start) + "/";
}

bool isPeriodDirName(const std::string& name, std::uint64_t& start) {
    // A received folder ("hist~") or a transaction copy ("hist-trans") never parses as a time name.
    return name.size() > 4 && name.compare(0, 4, "hist") == 0 && File::nameToTick(name.substr(4), start);
}

bool isTransCopyName(const std::string& name) { return name.compare(0, 10, "hist-trans") == 0; }

bool getHistDirs(const std::string& root, std::vector<HistDirEntry>& out) {
    out.clear();
    std::vector<std::string> names;
    File::getDirs(names, root);
    for (const std::string& name : names) {
        HistDirEntry entry;
        if (!isPeriodDirName(name, entry.m_nStart)) continue;
        entry.m_Path = withSlash(root) + name + "/";
        auto at = out.begin();
        while (at != out.end() && at->m_nStart <= entry.m_nStart) ++at;
        out.insert(at, entry);
    }
    return !out.empty();
}

bool getHistFiles(const std::string& dir, std::uint64_t metadataVersion, std::vector<HistFileEntry>& out) {
    out.clear();
    std::vector<std::string> names;
    File::getFiles(names, dir, ".ohd");
    for (const std::string& name : names) {
        HistFileEntry entry;
        entry.m_Path = withSlash(dir) + name;
        std::ifstream in(entry.m_Path, std::ios::binary);
        if (!in.is_open()) {
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                    "opening existing history file '" << entry.m_Path << "' failed.");
            continue;
        }
        entry.m_Header.read(in);
        if (!in || checkHistoryHeader(entry.m_Header, entry.m_Path) != 0) continue;
        // Files of older, compatible type definitions stay readable.
        if (checkHistoryMetadataVersion(entry.m_Header, entry.m_Path, metadataVersion) < 0) continue;
        in.clear();
        in.seekg(0, std::ios::end);
        entry.m_nSize = static_cast<std::uint64_t>(in.tellg());
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC("ObjHistMng"), "history file '" << entry.m_Path << "' found");
        out.push_back(std::move(entry));
    }
    // In creation order; files created at the same instant keep the order of the listing. Sorted
    // once: placing each file as it is read took a walk over all before it, minutes for a period
    // of 100,000 files.
    std::stable_sort(out.begin(), out.end(), [](const HistFileEntry& a, const HistFileEntry& b) {
        return a.m_Header.getCreationTime() < b.m_Header.getCreationTime();
    });
    return !out.empty();
}

bool selectHistDirs(const std::string& root, std::uint64_t t0, std::uint64_t t1, std::vector<HistDirEntry>& out) {
    out.clear();
    std::vector<HistDirEntry> dirs;
    if (!getHistDirs(root, dirs)) return false;
    // The period holding t0 begins at the last folder starting at or before t0.
    std::size_t first = dirs.size() - 1;
    for (std::size_t i = 1; i < dirs.size(); ++i) {
        if (dirs[i].m_nStart >= t0) {
            first = dirs[i].m_nStart == t0 ? i : i - 1;
            break;
        }
    }
    for (std::size_t i = first; i < dirs.size() && dirs[i].m_nStart <= t1; ++i) out.push_back(dirs[i]);
    return !out.empty();
}

void listHistDirs(const std::string& root, std::vector<std::string>& out) {
    std::vector<std::string> names;
    File::getDirs(names, root);
    for (const std::string& name : names) {
        std::uint64_t start = 0;
        if (isPeriodDirName(name, start)) out.push_back(name);
    }
}

}  // namespace KessVaro
