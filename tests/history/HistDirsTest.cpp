#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "HistoryFiles.h"
#include "HistoryFixture.h"
#include "support/FileCutter.h"

namespace KessVaroTest {
namespace {

namespace fs = std::filesystem;
using KessTools::File;


std::string period(const std::string& root, std::uint64_t start) { return makeHistDirPath(withSlash(root), start); }

class HistDirsTest : public HistoryFixture {};

TEST_F(HistDirsTest, PeriodsCoveringARangeAreSelected) {
    const std::string r = withSlash(root.path());
    fs::create_directories(period(r, kJune1));
    fs::create_directories(period(r, kJune1 + kDay));
    fs::create_directories(r + "hist~3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    fs::create_directories(r + "hist-trans" + File::tickToName(kJune1));
    struct Case {
        std::uint64_t t0, t1;
        std::vector<std::uint64_t> starts;
    };
    for (const Case& c : {Case{kJune1 + 12 * kHour, kJune1 + 18 * kHour, {kJune1}},
                          Case{kJune1 + 12 * kHour, kJune1 + kDay + kHour, {kJune1, kJune1 + kDay}},
                          Case{kJune1 - kDay, kJune1 + kHour, {kJune1}},
                          Case{kJune1 + 3 * kDay, kJune1 + 4 * kDay, {kJune1 + kDay}}}) {
        std::vector<HistDirEntry> selected;
        selectHistDirs(r, c.t0, c.t1, selected);
        std::vector<std::uint64_t> starts;
        for (const HistDirEntry& d : selected) starts.push_back(d.m_nStart);
        EXPECT_EQ(starts, c.starts) << c.t0 << " - " << c.t1;
    }
    std::vector<HistDirEntry> all;
    getHistDirs(r, all);
    EXPECT_EQ(all.size(), 2u);  // received history and transaction copies are no periods
}

TEST_F(HistDirsTest, ARequestNamesTheSnapshotAndTheFilesUpToTheNeededOne) {
    const std::string dir = period(root.path(), kJune1);
    writeHistoryFile(dir, kJune1 + 8 * kHour, kJune1 + 10 * kHour);
    writeHistoryFile(dir, kJune1 + 10 * kHour, kJune1 + 12 * kHour);
    writeHistoryFile(dir, kJune1 + 12 * kHour, 0);
    ASSERT_EQ(start(), 0);
    std::vector<std::string> names;
    ASSERT_EQ(history->getHistFileNames(kJune1 + 10 * kHour + 30 * 60000, kJune1 + 11 * kHour, names), 0);
    const std::string folder = "hist" + File::tickToName(kJune1) + "/";
    EXPECT_EQ(names, (std::vector<std::string>{folder + "public.osd", folder + File::tickToName(kJune1 + 8 * kHour) + ".ohd",
                                               folder + File::tickToName(kJune1 + 10 * kHour) + ".ohd"}));
}

TEST_F(HistDirsTest, ReceivedHistoryReportsItsGaps) {
    ASSERT_EQ(start(), 0);
    const Binary16 node(0xABCu);
    const std::string received = history->getRecvHistDir(node);
    EXPECT_EQ(received, withSlash(fs::path(root.path()).string()) + "hist~" + node.toString() + "/");
    struct Case {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> files;
        std::vector<HistGap> gaps;
    };
    for (const Case& c : {Case{{{0, 10}, {20, 30}}, {{10, 20}, {30, 40}}},
                          Case{{{0, 10}, {20, 30}, {45, 0}}, {{10, 20}}},
                          Case{{{0, 10}, {10, 50}, {60, 0}}, {}}}) {
        fs::remove_all(received);
        for (const auto& [created, last] : c.files) writeHistoryFile(period(received, 0), created, last);
        std::string dir;
        std::vector<HistGap> gaps;
        EXPECT_EQ(history->getMissingRanges(node, 0, 40, dir, gaps), 0);
        EXPECT_EQ(gaps, c.gaps);
        EXPECT_EQ(history->isHistoryAvailable(node, 0, 40), c.gaps.empty());
    }
}

TEST_F(HistDirsTest, TransactionCopiesPutTheHistoryBack) {
    ASSERT_EQ(start(), 0);
    const std::string r = history->getHistRoot();
    EXPECT_EQ(history->mvHistTransFiles2Hist(), static_cast<std::int32_t>(0xFFF06FA4));
    ObjHandle* h = object(10);
    const auto before = readPages(historyFiles(root.path()).back()).size();
    ASSERT_EQ(history->cpHist2HistTransFiles(), 0);
    EXPECT_TRUE(fs::exists(r + "hist-trans" + File::tickToName(kJune1)));
    EXPECT_EQ(history->getBusyCount(), 0u);
    setCount(h, 5, now + 1);
    EXPECT_EQ(readPages(historyFiles(root.path()).back()).size(), before + 1);

    ASSERT_EQ(history->mvHistTransFiles2Hist(), 0);
    EXPECT_FALSE(fs::exists(r + "hist-trans" + File::tickToName(kJune1)));
    EXPECT_EQ(readPages(historyFiles(root.path()).back()).size(), before);
    // Recording goes on in the restored file.
    setCount(h, 6, now + 2);
    EXPECT_EQ(readPages(historyFiles(root.path()).back()).size(), before + 1);

    ASSERT_EQ(history->cpHist2HistTransFiles(), 0);
    ASSERT_EQ(history->rmHistTransFiles(), 0);
    EXPECT_EQ(history->mvHistTransFiles2Hist(), static_cast<std::int32_t>(0xFFF06FA4));

    TempFolder backup;
    ASSERT_EQ(history->backupHistFiles(backup.path()), 0);
    EXPECT_TRUE(fs::exists(backup / ("hist" + File::tickToName(kJune1) + "/public.osd")));
}

// Whatever takes the history files as they are (a request's files to push, a transaction's copy, a
// backup) must find in them the change the store applied just before.
// Copies a start finds belong to a change cut short: while the snapshot's safety copy stood it had
// not committed and its history goes back; once that copy was gone it had, and the history stays.
TEST_F(HistDirsTest, CopiesFoundAtStartGoBackOnlyForAChangeThatDidNotCommit) {
    for (const bool committed : {false, true}) {
        TempFolder fresh;
        const HistoryConf settings = conf(fresh.path());
        ASSERT_EQ(start(true, settings), 0);
        ObjHandle* h = object(committed ? 21 : 20);
        const auto before = readPages(historyFiles(fresh.path()).back()).size();
        ASSERT_EQ(history->cpHist2HistTransFiles(), 0);
        setCount(h, 5, now + 1);
        {
            KessTools::CriticalSection::Lock lock(store.mng.getLock());
            store.mng.setHistoryInterface(nullptr);
        }
        ASSERT_EQ(start(true, settings, committed ? MUHistoryManager::INIT_TRANS_COPIES_COMMITTED : 0), 0);
        EXPECT_EQ(readPages(historyFiles(fresh.path()).back()).size(), committed ? before + 1 : before)
            << committed;
        std::vector<std::string> names;
        File::getDirs(names, withSlash(fresh.path()));
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [](const std::string& n) { return n.rfind("hist-trans", 0) == 0; }),
                  0)
            << committed;
    }
}

TEST_F(HistDirsTest, FilesTakenRightAfterAChangeHoldIt) {
    ASSERT_EQ(start(), 0);
    const std::string r = history->getHistRoot();
    ObjHandle* h = object(10);
    TempFolder backup;
    struct Reader {
        const char* name;
        std::function<std::string()> newestFile;  // the newest history file the reader took
    };
    const std::vector<Reader> readers{
        {"request",
         [&] {
             std::vector<std::string> names;
             EXPECT_EQ(history->getHistFileNames(now - kHour, now + kHour, names), 0);
             return names.empty() ? std::string() : r + names.back();
         }},
        {"transaction copy",
         [&] {
             EXPECT_EQ(history->cpHist2HistTransFiles(), 0);
             std::vector<HistFileEntry> files;
             getHistFiles(r + "hist-trans" + File::tickToName(kJune1) + "/", 0, files);
             return files.empty() ? std::string() : files.back().m_Path;
         }},
        {"backup",
         [&] {
             EXPECT_EQ(history->backupHistFiles(backup.path()), 0);
             const std::vector<std::string> files = historyFiles(backup.path());
             return files.empty() ? std::string() : files.back();
         }},
    };
    std::uint64_t time = now;
    for (const Reader& reader : readers) {
        ++time;
        setCount(h, static_cast<std::int32_t>(time % 1000), time);
        const std::vector<Page> pages = readPages(reader.newestFile());
        ASSERT_FALSE(pages.empty()) << reader.name;
        EXPECT_EQ(pages.back().objID, Binary16(10u)) << reader.name;
        EXPECT_EQ(pages.back().time, time) << reader.name;
        ASSERT_EQ(history->rmHistTransFiles(), 0);
    }
}

// Every file below the root with its content, by path relative to the root.
std::map<std::string, std::string> filesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = TempFolder::read(entry.path().string());
    return files;
}

// A put-back cut short anywhere - by a kill, as a start's put-back can be as well - is finished by
// the next start: the history is the one the copies hold, none of the periods it had put back lost.
TEST_F(HistDirsTest, PutBackCutShortAnywhereIsFinishedByTheNextStart) {
    ObjHandle* h = object(30);
    std::size_t cuts = 0;
    for (std::size_t cut = 0; cut == 0 || cut <= cuts; ++cut) {
        SCOPED_TRACE(cut);
        TempFolder fresh;
        const HistoryConf settings = conf(fresh.path());
        const std::string r = withSlash(fresh.path());
        now = kJune1 + 13 * kHour;
        ASSERT_EQ(start(true, settings), 0);
        setCount(h, 1, now);
        now += kDay;  // a second period
        setCount(h, 2, now);
        ASSERT_EQ(history->cpHist2HistTransFiles(), 0);
        std::map<std::string, std::string> before = filesBelow(fresh.path());
        for (auto it = before.begin(); it != before.end();)
            it = it->first.rfind("hist-trans", 0) == 0 ? before.erase(it) : std::next(it);
        // What the change being undone did: pages recorded, a period of its own, a file removed.
        setCount(h, 3, now + 1);
        fs::create_directories(r + "hist" + File::tickToName(kJune1 + 5 * kDay));
        TempFolder::write(r + "hist" + File::tickToName(kJune1 + 5 * kDay) + "/x.ohd", "new");
        fs::remove(historyFiles(fresh.path()).front());
        {
            FileCutter cutter(cuts == 0 ? std::nullopt : std::optional<std::size_t>(cut));
            history->mvHistTransFiles2Hist();
            if (cuts == 0) cuts = cutter.steps().size();
            // The process is gone before anything else runs.
            KessTools::CriticalSection::Lock lock(store.mng.getLock());
            store.mng.setHistoryInterface(nullptr);
            history.reset();
        }
        ASSERT_GT(cuts, 4u);
        // The safety copy stood: the start puts the history back.
        ASSERT_EQ(start(true, settings, 0), 0);
        EXPECT_EQ(before, filesBelow(fresh.path()));
        {
            KessTools::CriticalSection::Lock lock(store.mng.getLock());
            store.mng.setHistoryInterface(nullptr);
            history.reset();
        }
        // Started again, with the copy gone by now, nothing changes any more.
        ASSERT_EQ(start(true, settings, MUHistoryManager::INIT_TRANS_COPIES_COMMITTED), 0);
        EXPECT_EQ(before, filesBelow(fresh.path()));
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        store.mng.setHistoryInterface(nullptr);
        history.reset();
    }
}

// The names of the transaction copies in the root.
std::vector<std::string> transCopies(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().rfind("hist-trans", 0) == 0) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(HistDirsTest, TransactionCopiesFailingPartWayLeaveTheHistoryAsItWas) {
    const std::string r = withSlash(root.path());
    writeHistoryFile(period(r, kJune1 - kDay), kJune1 - kDay + kHour, kJune1 - kDay + 2 * kHour);
    ASSERT_EQ(start(), 0);
    ObjHandle* h = object(10);
    const std::string older = "hist" + File::tickToName(kJune1 - kDay), current = "hist" + File::tickToName(kJune1);
    const auto pagesNow = [&] { return readPages(historyFiles(root.path()).back()).size(); };
    const std::size_t recorded = pagesNow();

    // Copy: the older period is copied, the current one's copy cannot be made (a file holds its name).
    const std::string blocker = r + "hist-trans" + File::tickToName(kJune1);
    std::ofstream(blocker) << "x";
    EXPECT_EQ(history->cpHist2HistTransFiles(), static_cast<std::int32_t>(0xFFF06FAC));
    EXPECT_FALSE(fs::exists(r + "hist-trans" + File::tickToName(kJune1 - kDay)));  // no half copy
    EXPECT_TRUE(fs::is_regular_file(blocker));
    EXPECT_EQ(history->getBusyCount(), 0u);
    fs::remove(blocker);

    // Removal: one copy cannot be removed (a link, not a folder); the others go, the failure is reported.
    ASSERT_EQ(history->cpHist2HistTransFiles(), 0);
    TempFolder elsewhere;
    fs::create_directory_symlink(elsewhere.path(), r + "hist-trans-link");
    EXPECT_EQ(history->rmHistTransFiles(), static_cast<std::int32_t>(0xFFF06FB2));
    EXPECT_EQ(transCopies(r), (std::vector<std::string>{"hist-trans-link"}));
    fs::remove(r + "hist-trans-link");

    // Put back: the two copies are renamed in, a third cannot be (a file holds its period's name):
    // the periods and every copy are back where they were, and recording goes on in the current file.
    ASSERT_EQ(history->cpHist2HistTransFiles(), 0);
    setCount(h, 1, now + 1);
    const std::string third = File::tickToName(kJune1 + kDay);
    fs::create_directories(r + "hist-trans" + third);
    std::ofstream(r + "hist" + third) << "x";
    const auto copiesBefore = transCopies(r);
    ASSERT_EQ(copiesBefore.size(), 3u);
    EXPECT_EQ(history->mvHistTransFiles2Hist(), static_cast<std::int32_t>(0xFFF06FB1));
    EXPECT_EQ(transCopies(r), copiesBefore);
    EXPECT_TRUE(fs::is_directory(r + older));
    EXPECT_TRUE(fs::is_directory(r + current));
    EXPECT_TRUE(fs::is_regular_file(r + "hist" + third));
    EXPECT_FALSE(fs::exists(r + "hist~replaced"));
    EXPECT_EQ(pagesNow(), recorded + 1);  // the change after the copy stayed
    setCount(h, 2, now + 2);
    EXPECT_EQ(pagesNow(), recorded + 2);
}

}  // namespace
}  // namespace KessVaroTest
