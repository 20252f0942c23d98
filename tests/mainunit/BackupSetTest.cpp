// Backup sets on disk: the set folder's name, "info.txt", pruning and the paths a requester may give.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "KessTools/File.h"
#include "KessTools/Socket.h"
#include "KessVaro/Version.h"
#include "mainunit/BackupSet.h"
#include "support/TempFolder.h"

using namespace KessVaro;
using namespace KessVaroTest;
namespace fs = std::filesystem;

namespace {

// Splits the file's text on newlines; because std::getline stops at end of input, a final newline
// adds no empty last entry.
std::vector<std::string> lines(const std::string& path) {
    std::istringstream in(TempFolder::read(path));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Lists files as well as folders, sorted so that the comparison does not depend on the order
// directory_iterator returns them in.
std::vector<std::string> folders(const std::string& base) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(base)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(BackupSet, InfoFileHoldsItsLinesInOrder) {
    TempFolder dir;
    const KessTypes::Binary16 own = KessTypes::Binary16(std::uint32_t(0x1111));
    const KessTypes::Binary16 sys = KessTypes::Binary16(std::uint32_t(0x6666));
    ASSERT_TRUE(BackupSet::writeBackupInfo(dir.path(), "/data/path", "node name", own, sys));
    // The expected Version line is built by streaming mc_Version, so the test follows whatever
    // that operator writes.
    std::ostringstream version;
    version << mc_Version;
    const std::string host = KessTools::Socket::getHostname();
    const std::vector<std::string> expected = {
        "# KessVaro backup directory.",
        "",
        "# Information about the backup.",
        "# Time:        Creation time of the backup",
        "# Name:        Service name",
        "# Version:     Major, minor and build information",
        "# AppID:       Application identifier",
        "# SystemID:    System identifier",
        "# SourcePC:    Backup creation on this PC",
        "# SourceIP:    IP-address of the source PC",
        "[Backup]",
        "Time=",  // checked below
        "Name=node name",
        "Version=" + version.str(),
        "AppID=" + own.toString(),
        "SystemID=" + sys.toString(),
        "SourcePC=" + host,
        "SourceIP=" + KessTools::Socket::getHostByName(host),
        "",
        "# Configuration of the Service.",
        "# CurrentPath: Working path of the application",
        "# TargetPath:  Backup creation path",
        "# DataPath:    Path of snapshot files for MainUnit.",
        "[Info]",
        "CurrentPath=" + KessTools::File::getCurrentDir(),
        "TargetPath=" + dir.path(),
        "DataPath=/data/path",
    };
    // The file must have exactly as many lines as expected before they are compared one by one.
    const std::vector<std::string> got = lines(dir / "info.txt");
    ASSERT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // Index 11 is the "Time=" line, whose value changes from run to run; it is only checked to
        // start with "Time=" and parse as a tick name.
        if (i == 11) {
            std::uint64_t tick = 0;
            ASSERT_EQ(0u, got[i].rfind("Time=", 0));
            // substr(5) drops the five characters of "Time=".
            EXPECT_TRUE(KessTools::File::nameToTick(got[i].substr(5), tick));
        } else {
            EXPECT_EQ(expected[i], got[i]);
        }
    }
    // A node folder that cannot hold the file is reported.
    EXPECT_FALSE(BackupSet::writeBackupInfo(dir / "missing", "", "", own, sys));
}

TEST(BackupSet, SetFoldersAreNamedByTimeBelowTheFullBase) {
    TempFolder dir;
    const std::string base = dir / "not/yet";
    const std::string first = BackupSet::makeBackupDir(base);
    EXPECT_TRUE(fs::is_directory(base));  // the base is made, the set folder is not
    // The returned path must start with the full form of the base followed by "/BK_"; a relative
    // or unnormalised base would fail this.
    ASSERT_EQ(0u, first.rfind(KessTools::File::getFullPathName(base) + "/BK_", 0));
    ASSERT_EQ('/', first.back());
    std::uint64_t tick = 0;
    // The trailing '/' is stripped first so getFileName yields the last folder name; substr(3)
    // then removes "BK_" to leave the time part.
    const std::string name = KessTools::File::getFileName(first.substr(0, first.size() - 1));
    EXPECT_TRUE(KessTools::File::nameToTick(name.substr(3), tick));
    // A set folder is never handed out twice, even within one millisecond.
    fs::create_directories(first);
    const std::string second = BackupSet::makeBackupDir(base);
    EXPECT_NE(first, second);
    EXPECT_FALSE(fs::exists(second));
}

TEST(BackupSet, PruningRemovesOnlyTheOldestSets) {
    struct Case {
        const char* name;
        int sets;
        std::uint32_t count;
        std::set<std::string> keep;
        std::vector<int> removed;  // indices of the sets, oldest first
    } cases[] = {
        {"nine sets keep seven", 9, 7, {}, {0, 1}},
        {"fewer than count", 3, 7, {}, {}},
        {"as many as count", 7, 7, {}, {}},
        {"kept sets are skipped", 9, 7, {"BK_20200101_000000_000"}, {1, 2}},
        {"count zero keeps the kept", 3, 0, {"BK_20200103_000000_000"}, {0, 1}},
    };
    // Each case gets its own temporary folder, so the cases do not share any sets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        std::vector<std::string> names;
        // Created newest first: the listing order, not the creation order, decides.
        for (int i = c.sets - 1; i >= 0; --i) {
            // Inserting at the front while counting down leaves names[i] as
            // "BK_2020010<i+1>_000000_000", oldest first; 9 sets give BK_20200101 through
            // BK_20200109. The single digit limits a case to 9 sets.
            names.insert(names.begin(), "BK_2020010" + std::to_string(i + 1) + "_000000_000");
            fs::create_directories(dir / (names.front() + "/MainUnit_x"));
        }
        // Lowercase, unrelated and non-folder entries, including a file named BK_file, are not
        // sets and must all survive pruning.
        for (const char* other : {"AA_other", "bk_lower", "keep", "ZZ"}) fs::create_directories(dir / other);
        TempFolder::write(dir / "BK_file", "a file, not a set");
        // With 9 sets and count 7, indices 0 and 1 go; keeping BK_20200101 (index 0) shifts
        // removal to 1 and 2; count 0 with index 2 kept removes 0 and 1.
        EXPECT_TRUE(BackupSet::pruneBackups(dir.path(), c.count, c.keep));
        std::vector<std::string> expected = {"AA_other", "BK_file", "ZZ", "bk_lower", "keep"};
        for (int i = 0; i < c.sets; ++i)
            if (std::find(c.removed.begin(), c.removed.end(), i) == c.removed.end()) expected.push_back(names[i]);
        // Sorting puts uppercase names before lowercase ones in byte order, matching the sorted
        // listing from folders().
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, folders(dir.path()));
    }
}

TEST(BackupSet, RequestersNameAbsolutePathsWithoutParentParts) {
    const std::pair<const char*, bool> cases[] = {
        {"/srv/backup", true}, {"/srv/..backup/x", true}, {"/", true},   {"", false},
        {"relative/dir", false}, {"/srv/../etc", false}, {"/srv/..", false}, {"/srv\\..\\etc", false},
    };
    // The failing path is streamed into the message so a wrong case is named.
    for (const auto& [path, ok] : cases) EXPECT_EQ(ok, BackupSet::isAcceptablePath(path)) << path;
}
