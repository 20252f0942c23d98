// Backup sets on disk: the set folder's name, "info.txt", pruning and the paths a requester may give.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "KessTools/File.h"
#include "KessTools/Socket.h"
#include "KessVaro/Version.h"
#include "node/BackupSet.h"
#include "support/TempFolder.h"

using namespace KessVaro;
using namespace KessVaroTest;
namespace fs = std::filesystem;

namespace {

// Reads the whole file through TempFolder::read and splits it at newlines. getline drops each
// '\n', and a final newline adds no empty entry, so the result compares entry by entry with the
// expected lines.
std::vector<std::string> lines(const std::string& path) {
    std::istringstream in(TempFolder::read(path));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Names of the entries directly inside base, files as well as folders. They are sorted, so
// comparisons do not depend on the order in which the directory iterator yields them.
std::vector<std::string> folders(const std::string& base) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(base)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(BackupSet, InfoFileHoldsItsLinesInOrder) {
    TempFolder dir;
    // Distinct values, so an AppID line and a SystemID line cannot match each other's expected
    // text.
    const KessTypes::Binary16 own = KessTypes::Binary16(std::uint32_t(0x1111));
    const KessTypes::Binary16 sys = KessTypes::Binary16(std::uint32_t(0x6666));
    ASSERT_TRUE(BackupSet::writeBackupInfo(dir.path(), "/data/path", "node name", own, sys));
    // The expected version text is streamed from mc_Version itself, so the check does not depend
    // on its format.
    std::ostringstream version;
    version << mc_Version;
    // Hostname and address are looked up at run time, so the SourcePC and SourceIP lines match
    // whatever machine runs the test.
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
    const std::vector<std::string> got = lines(dir / "info.txt");
    ASSERT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // Index 11 is the "Time=" entry of expected. Its value is the creation time, so it is only
        // checked to start with "Time=" and to parse as a tick name after those five characters.
        if (i == 11) {
            std::uint64_t tick = 0;
            ASSERT_EQ(0u, got[i].rfind("Time=", 0));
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
    // Two levels that do not exist yet, so makeBackupDir has to create each missing level of the
    // base.
    const std::string base = dir / "not/yet";
    const std::string first = BackupSet::makeBackupDir(base);
    EXPECT_TRUE(fs::is_directory(base));  // the base is made, the set folder is not
    // rfind with position 0 returns 0 only for a prefix. The set path starts with the full path of
    // base, so a relative base comes back resolved.
    ASSERT_EQ(0u, first.rfind(KessTools::File::getFullPathName(base) + "/BK_", 0));
    // The trailing '/' lets callers append file names directly. It is stripped before the last
    // path part is taken as the folder name.
    ASSERT_EQ('/', first.back());
    std::uint64_t tick = 0;
    const std::string name = KessTools::File::getFileName(first.substr(0, first.size() - 1));
    // The folder name without its three-character "BK_" prefix parses as a tick name, as in
    // "BK_20200101_000000_000".
    EXPECT_TRUE(KessTools::File::nameToTick(name.substr(3), tick));
    // A set folder is never handed out twice, even within one millisecond.
    fs::create_directories(first);
    // The first name now exists on disk, so this call, most likely within the same millisecond,
    // must pick a name not yet taken, and it still does not create that folder.
    const std::string second = BackupSet::makeBackupDir(base);
    EXPECT_NE(first, second);
    EXPECT_FALSE(fs::exists(second));
}

TEST(BackupSet, PruningRemovesOnlyTheOldestSets) {
    // sets complete sets are made, pruneBackups keeps count of them, and keep lists names it must
    // not remove. For example, with 9 sets, count 7 and index 0 kept, the two oldest sets not
    // kept, indices 1 and 2, go. With count 0, every set not kept goes.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        std::vector<std::string> names;
        // Sets made before sets carried their order: created newest first, their names decide.
        for (int i = c.sets - 1; i >= 0; --i) {
            // Inserting at the front while i counts down leaves names oldest first. names[0] is
            // "BK_20200101_000000_000", and since sets is at most 9 the day stays one digit.
            names.insert(names.begin(), "BK_2020010" + std::to_string(i + 1) + "_000000_000");
            // A subfolder holding info.txt is what makes a folder a complete set. The BK_20191231
            // folder made below lacks that file.
            fs::create_directories(dir / (names.front() + "/MainUnit_x"));
            TempFolder::write(dir / (names.front() + "/MainUnit_x/info.txt"), "");
        }
        // Entries without the exact "BK_" prefix, including lower-case "bk_", and a plain file
        // named BK_file must all survive pruning.
        for (const char* other : {"AA_other", "bk_lower", "keep", "ZZ"}) fs::create_directories(dir / other);
        TempFolder::write(dir / "BK_file", "a file, not a set");
        // What a backup that failed or was killed left: no set, neither counted nor removed.
        fs::create_directories(dir / "BK_20191231_000000_000/MainUnit_x");
        EXPECT_TRUE(BackupSet::pruneBackups(dir.path(), c.count, c.keep));
        // Starts with every entry that is not a set, then adds the sets not listed in removed,
        // sorted the way folders() sorts.
        std::vector<std::string> expected = {"AA_other", "BK_20191231_000000_000", "BK_file", "ZZ", "bk_lower", "keep"};
        for (int i = 0; i < c.sets; ++i)
            if (std::find(c.removed.begin(), c.removed.end(), i) == c.removed.end()) expected.push_back(names[i]);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, folders(dir.path()));
    }
}

// Sets are named by the wall clock, which can move. Rotation keeps the sets made last, in the order
// they were made, whatever their names say.
TEST(BackupSet, RotationKeepsTheSetsMadeLastWhateverTheClockSaid) {
    // Clock values are milliseconds.
    constexpr std::uint64_t hour = 3600000, day = 24 * hour;
    constexpr std::uint64_t june1 = 1780272000000ULL;  // 2026-06-01 00:00
    // In "clock set back an hour", the sets are made at 12:00, 12:30, 11:40 and 11:50. The last
    // two have the older names, yet with count 2 it is those two that stay.
    struct Case {
        const char* name;
        std::vector<std::uint64_t> clock;  // the clock when each set was made, in that order
        std::uint32_t count;
        std::vector<int> kept;  // indices into clock
    } cases[] = {
        {"steady clock", {june1, june1 + day, june1 + 2 * day, june1 + 3 * day}, 2, {2, 3}},
        {"clock set back an hour", {june1 + 12 * hour, june1 + 12 * hour + 1800000, june1 + 11 * hour + 2400000,
                                    june1 + 11 * hour + 3000000},
         2, {2, 3}},
        {"clock a year ahead, then corrected",
         {june1 + 365 * day, june1 + 365 * day + hour, june1 + hour, june1 + 2 * hour, june1 + 3 * hour}, 3, {2, 3, 4}},
        {"the same time twice", {june1, june1, june1}, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        std::vector<std::string> made;
        for (std::uint64_t time : c.clock) {
            // Each set is named from the time this replaced clock returns, taken from c.clock in
            // turn.
            BackupSet::setClock([time] { return time; });
            const std::string working = BackupSet::makeWorkingDir(dir.path());
            fs::create_directories(working + "MainUnit_x");
            TempFolder::write(working + "MainUnit_x/info.txt", "");
            // The set is built in the working folder and only moved into the base here. The
            // returned path ends in '/'.
            const std::string set = BackupSet::completeSet(working);
            ASSERT_FALSE(set.empty());
            made.push_back(KessTools::File::getFileName(set.substr(0, set.size() - 1)));
            // Prunes after every set, as a backup does once complete, with the newest set passed
            // in keep so it is never the one removed.
            EXPECT_TRUE(BackupSet::pruneBackups(dir.path(), c.count, {made.back()}));
        }
        // Clears the replaced clock so it cannot carry over into later cases or tests.
        BackupSet::setClock({});
        std::vector<std::string> expected;
        for (int i : c.kept) expected.push_back(made[static_cast<std::size_t>(i)]);
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> sets = folders(dir.path());
        // The working folder stays in the base but is not a set, so it is left out of the
        // comparison.
        sets.erase(std::remove(sets.begin(), sets.end(), BackupSet::WORKING_FOLDER), sets.end());
        EXPECT_EQ(expected, sets);
    }
}

// A set is in its base only once complete: until then it is in the working folder, where what a
// killed attempt left goes with the next backup into the base.
TEST(BackupSet, ASetTakesItsPlaceOnlyWhenComplete) {
    TempFolder dir;
    // The working set lies under base/WORKING_FOLDER/, so before completion the base holds only
    // that folder, as checked below.
    const std::string working = BackupSet::makeWorkingDir(dir.path());
    const std::string name = KessTools::File::getFileName(working.substr(0, working.size() - 1));
    EXPECT_EQ(KessTools::File::getFullPathName(dir.path()) + "/" + BackupSet::WORKING_FOLDER + "/" + name + "/",
              working);
    EXPECT_EQ(0u, name.rfind("BK_", 0));
    fs::create_directories(working + "MainUnit_x");
    TempFolder::write(working + "MainUnit_x/info.txt", "");
    EXPECT_EQ(std::vector<std::string>{BackupSet::WORKING_FOLDER}, folders(dir.path()));
    // completeSet moves the set with its contents to base/name/ and removes its working path.
    const std::string set = BackupSet::completeSet(working);
    EXPECT_EQ(KessTools::File::getFullPathName(dir.path()) + "/" + name + "/", set);
    EXPECT_TRUE(fs::exists(set + "MainUnit_x/info.txt"));
    EXPECT_FALSE(fs::exists(working));

    const std::string abandoned = BackupSet::makeWorkingDir(dir.path());
    const std::string busy = BackupSet::makeWorkingDir(dir.path());
    EXPECT_NE(abandoned, busy);
    fs::create_directories(abandoned + "MainUnit_x");
    fs::create_directories(busy + "MainUnit_x");
    // Every working set whose name is not listed is removed, so the abandoned one goes and the
    // busy one stays.
    BackupSet::removeAbandonedSets(dir.path(), {KessTools::File::getFileName(busy.substr(0, busy.size() - 1))});
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(busy));
    // discardSet removes a working set without touching the completed one.
    BackupSet::discardSet(busy);
    EXPECT_FALSE(fs::exists(busy));
    EXPECT_TRUE(fs::exists(set));
}

TEST(BackupSet, RequestersNameAbsolutePathsWithoutParentParts) {
    // Only absolute paths are accepted. A ".." path part is refused, with a backslash also
    // separating parts, while ".." inside a name such as "..backup" is allowed, and so is "/"
    // alone.
    const std::pair<const char*, bool> cases[] = {
        {"/srv/backup", true}, {"/srv/..backup/x", true}, {"/", true},   {"", false},
        {"relative/dir", false}, {"/srv/../etc", false}, {"/srv/..", false}, {"/srv\\..\\etc", false},
    };
    for (const auto& [path, ok] : cases) EXPECT_EQ(ok, BackupSet::isAcceptablePath(path)) << path;
}
