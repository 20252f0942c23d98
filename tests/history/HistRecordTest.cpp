/*
 * Drives the history recorder through HistoryFixture and checks what reaches disk. start()
 * initialises it with a HistoryConf on a temporary root, object() and setCount() make store
 * changes, and readPages(), readHeader() and historyFiles() read the results back. The cases cover
 * refused settings, the first period folder, which objects each role records, filters re-evaluated
 * on group changes, time and size swaps with pruning, the transaction copy/sync/remove order, and
 * a disabled history. Loops detach and drop the recorder at the end of each pass so that the next
 * start gets a fresh one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "HistoryFixture.h"
#include "support/LogCapture.h"

namespace KessVaroTest {
namespace {

namespace fs = std::filesystem;

// Returns only the immediate subfolder names of root, sorted so tests can index and compare them;
// plain files are skipped, and directory_iterator throws if root does not exist.
std::vector<std::string> folderNames(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class HistRecordTest : public HistoryFixture {};

TEST_F(HistRecordTest, InitRefusesAMissingRootAndSettingsWithoutPeriods) {
    LogCapture log;
    HistoryConf missing = conf(root / "gone");
    // A missing root is refused before anything is created; the logged path carries a trailing
    // slash.
    EXPECT_EQ(start(true, missing), static_cast<std::int32_t>(0xFFF06FA4));
    EXPECT_TRUE(log.contains("init failed, root '" + fs::path(root / "gone").string() +
                                 "/' for history files not available. Error code: -1019996",
                             KessTools::ELogLevel_ERROR));

    // Each case zeroes one setting and keeps the other valid, so the error log must name exactly
    // the one at fault.
    struct Case {
        std::uint64_t swapTime;
        std::uint16_t dirCount;
        const char* setting;
    };
    for (const Case& c : {Case{0, 14, "SwapTime"}, Case{kDay, 0, "DirCount"}}) {
        HistoryConf bad = conf(root.path());
        bad.HistSwapTime = c.swapTime;
        bad.HistDirCount = c.dirCount;
        // Cleared on each pass so the check below can only match this case's message.
        log.clear();
        EXPECT_EQ(start(true, bad), static_cast<std::int32_t>(0xFFF0AA3A)) << c.setting;
        EXPECT_TRUE(log.contains(c.setting, KessTools::ELogLevel_ERROR)) << c.setting;
        // A refused start leaves the root empty: the settings are checked before any period folder
        // is made.
        EXPECT_TRUE(folderNames(root.path()).empty());
    }
}

TEST_F(HistRecordTest, AnEmptyRootGetsOnePeriodWithSnapshotAndAnOpenFile) {
    // Runs once as main unit and once as service, each in its own TempFolder, so the single folder
    // found belongs to this start.
    for (bool isMainUnit : {true, false}) {
        TempFolder fresh;
        HistoryConf c = conf(fresh.path());
        ASSERT_EQ(start(isMainUnit, c), 0);
        const auto names = folderNames(fresh.path());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0], "hist" + KessTools::File::tickToName(kJune1));
        const std::string dir = fresh / names[0];
        // The snapshot written into a new period depends on the role: public.osd for a main unit,
        // service-conf.osd for a service.
        EXPECT_TRUE(fs::exists(dir + (isMainUnit ? "/public.osd" : "/service-conf.osd")));
        const auto files = historyFiles(fresh.path());
        ASSERT_EQ(files.size(), 1u);
        const HistHeader header = readHeader(files[0]);
        EXPECT_EQ(header.getFileType(), 2);
        EXPECT_EQ(header.getVersionText(), "6.0");
        // last starts at 1, so the check below proves that getTimes wrote 0, which marks a file
        // that is still open.
        std::uint64_t created = 0, last = 1;
        header.getTimes(created, last);
        EXPECT_EQ(created, now);
        EXPECT_EQ(last, 0u);
        // The store is told to drop its history interface before the recorder is destroyed, so no
        // later change reaches a freed object.
        store.mng.setHistoryInterface(nullptr);
        history.reset();
    }
}

TEST_F(HistRecordTest, AMainUnitRecordsItsOwnObjectsAServiceTheOthers) {
    for (bool isMainUnit : {true, false}) {
        TempFolder fresh;
        ASSERT_EQ(start(isMainUnit, conf(fresh.path())), 0);
        ObjHandle* own = object(isMainUnit ? 10 : 20);
        // Of the two objects, only the one made with Binary16(0x77) differs; the expected set
        // shows that a main unit records 10 and a service records 21.
        ObjHandle* foreign = object(isMainUnit ? 11 : 21, Binary16(0x77u));
        setCount(own, 1, now);
        setCount(foreign, 2, now);
        std::set<Binary16> recorded;
        // A set ignores page order and repeats, so an object page and a group page for the same
        // object count once.
        for (const Page& page : readPages(historyFiles(fresh.path()).back())) recorded.insert(page.objID);
        EXPECT_EQ(recorded, (std::set<Binary16>{Binary16(isMainUnit ? 10u : 21u)})) << isMainUnit;
        store.mng.setHistoryInterface(nullptr);
        history.reset();
    }
}

TEST_F(HistRecordTest, RegistrationsAndGroupChangesGiveObjectAndGroupPages) {
    ASSERT_EQ(start(), 0);
    ObjHandle* h = object(10);
    setCount(h, 7, now + 5);
    const auto pages = readPages(historyFiles(root.path()).back());
    // Registration writes an object page (kind 1), and the count change writes a group page (kind
    // 2) stamped now + 5 in group 3.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].kind, 1);
    EXPECT_EQ(pages[1].kind, 2);
    EXPECT_EQ(pages[1].time, now + 5);
    EXPECT_EQ(pages[1].group, 3);
}

TEST_F(HistRecordTest, ALocationOrContextChangeThatBringsAnObjectIntoAFilterWritesItWhole) {
    ASSERT_EQ(start(), 0);
    struct Case {
        const char* what;
        std::uint8_t attribute;  // the only attribute of its group
        Binary16 value;
    };
    // The counter starts at 10, so each case's object, 11 and then 12, is new.
    std::uint32_t n = 10;
    for (const Case& c : {Case{"location (group 1)", 1, Binary16(0xB0u)}, Case{"context (group 2)", 2, Binary16(0xC0u)}}) {
        // The filter selects PLAIN objects whose attribute equals the value.
        {
            KessTools::CriticalSection::Lock lock(store.mng.getLock());
            const std::uint8_t cond = 0, kind = 7, op = 0;
            ASSERT_EQ(store.mng.setAttribUnsave<DT::Byte>(filter, false, 600, Binary16::EMPTY,
                                                          Types::Statement::PART_CONDITION, &cond, 1, false), 0);
            ASSERT_EQ(store.mng.setAttribUnsave<DT::Byte>(filter, false, 600, Binary16::EMPTY,
                                                          Types::Statement::PART_KIND, &kind, 1, false), 0);
            ASSERT_EQ(store.mng.setAttribUnsave<DT::Byte>(filter, false, 600, Binary16::EMPTY,
                                                          Types::Statement::PART_INDEX, &c.attribute, 1, false), 0);
            ASSERT_EQ(store.mng.setAttribUnsave<DT::Byte>(filter, false, 600, Binary16::EMPTY,
                                                          Types::Statement::PART_OPERATOR, &op, 1, false), 0);
            ASSERT_EQ(store.mng.setAttribUnsave<DT::Binary16>(filter, false, 600, Binary16::EMPTY,
                                                              Types::Statement::PART_VALUE, &c.value, 1, false), 0);
            // The statement parts went straight into the store, so the recorder must reload its
            // filters; otherwise it would keep its old selection.
            history->resetFilters();
        }
        // Counted before the new object, so only the pages this case adds are compared.
        const std::size_t before = readPages(historyFiles(root.path()).back()).size();
        ObjHandle* h = object(++n);
        setCount(h, 1, now + 1);  // not selected: nothing, and no new evaluation
        {
            KessTools::CriticalSection::Lock lock(store.mng.getLock());
            // Setting the selected attribute at now + 2 brings the object into the filter;
            // ASSERT_GE also accepts a positive result.
            ASSERT_GE(store.mng.setAttribUnsave<DT::ID>(h, true, now + 2, Binary16::EMPTY, c.attribute, &c.value, 1,
                                                        false), 0) << c.what;
        }
        setCount(h, 2, now + 3);
        const auto pages = readPages(historyFiles(root.path()).back());
        // Exactly two new pages: the whole object (kind 1) and the count change at now + 3 (kind
        // 2). The unselected change at now + 1 adds nothing.
        ASSERT_EQ(pages.size(), before + 2) << c.what;
        EXPECT_EQ(pages[before].kind, 1) << c.what;
        EXPECT_EQ(pages[before].objID, Binary16(n)) << c.what;
        EXPECT_EQ(pages[before].time, 1000u) << c.what;  // an object page carries the create time
        EXPECT_EQ(pages[before + 1].kind, 2) << c.what;
        EXPECT_EQ(pages[before + 1].time, now + 3) << c.what;
    }
}

TEST_F(HistRecordTest, ATimeSwapStartsThePeriodAtMidnightAndPrunesToDirCount) {
    // 20 old periods, one a day before the current one.
    for (int d = 20; d >= 1; --d)
        fs::create_directories(withSlash(root.path()) + "hist" + KessTools::File::tickToName(kJune1 - d * kDay));
    // A hist~ folder is not a dated period; the check below expects it to survive pruning.
    fs::create_directories(root / "hist~3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    fs::create_directories(root / ("hist-trans" + KessTools::File::tickToName(kJune1 - kDay)));
    HistoryConf c = conf(root.path());
    // The copy of an interrupted transaction would be put back: this test wants none.
    fs::remove_all(root / ("hist-trans" + KessTools::File::tickToName(kJune1 - kDay)));
    ASSERT_EQ(start(true, c), 0);
    std::vector<HistDirEntry> dirs;
    getHistDirs(withSlash(root.path()), dirs);
    // 20 old folders plus the new kJune1 period make 21. Pruning to the 14 configured folders
    // keeps the new one and the 13 before it, so the oldest starts at kJune1 - 13 * kDay.
    ASSERT_EQ(dirs.size(), 14u);
    EXPECT_EQ(dirs.back().m_nStart, kJune1);
    EXPECT_EQ(dirs.front().m_nStart, kJune1 - 13 * kDay);
    EXPECT_TRUE(fs::exists(root / "hist~3f2504e0-4f89-11d3-9a0c-0305e82c3301"));

    // While a delivery holds the folders, the next day's swap removes none.
    history->acquireTransfer();
    now += kDay;
    // A day later, creating an object makes the recorder swap into a period that starts at kJune1
    // + kDay.
    ObjHandle* h = object(10);
    (void)h;
    getHistDirs(withSlash(root.path()), dirs);
    // 15 folders: the new period was added, and nothing was pruned while the transfer was held.
    EXPECT_EQ(dirs.size(), 15u);
    EXPECT_EQ(dirs.back().m_nStart, kJune1 + kDay);
    history->releaseTransfer();
    history->releaseTransfer();  // never below 0
    EXPECT_EQ(history->getBusyCount(), 0u);
}

TEST_F(HistRecordTest, ASizeSwapClosesTheFileAndKeepsThePeriod) {
    HistoryConf c = conf(root.path());
    // With a 100-byte limit, the object page from registering object 10 passes it, so the next
    // count change opens a second file in the same period.
    c.HistSwapSize = 100;
    ASSERT_EQ(start(true, c), 0);
    ObjHandle* h = object(10);  // an object page takes the file past 100 bytes
    now += 10;
    setCount(h, 1, now);
    const auto files = historyFiles(root.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(fs::path(files[0]).parent_path(), fs::path(files[1]).parent_path());
    std::uint64_t created = 0, last = 0;
    readHeader(files[0]).getTimes(created, last);
    // The first file is closed with its last time set to the change time, now after += 10.
    EXPECT_EQ(last, now);
    readHeader(files[1]).getTimes(created, last);
    EXPECT_EQ(created, now);
    EXPECT_EQ(last, 0u);
    // The new file holds only the count change's group page; the object page stayed in the first
    // file.
    ASSERT_EQ(readPages(files[1]).size(), 1u);
    EXPECT_EQ(readPages(files[1])[0].kind, 2);
}

// What a transaction wrote must reach the disk before its copies go, the file the recorder closed
// on the way included: a closed file that cannot be synced fails the sync; one pruned since is not
// asked for.
TEST_F(HistRecordTest, TheSyncCoversEveryFileWrittenSinceTheCopies) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        bool synced;
    } cases[] = {
        {"file kept", [](const std::string&) {}, true},
        {"file cannot be synced",
         [](const std::string& path) {
             fs::remove(path);
             // A folder under the file's path makes the sync of that path fail, so syncHistFiles
             // returns false.
             fs::create_directory(path);
         },
         false},
        {"file pruned", [](const std::string& path) { fs::remove(path); }, true},
    };
    std::uint32_t n = 10;
    for (const Case& c : cases) {
        TempFolder fresh;
        HistoryConf settings = conf(fresh.path());
        settings.HistSwapSize = 100;
        ASSERT_EQ(start(true, settings), 0) << c.what;
        // The copies are taken before any change, so the file closed by the size swap counts as
        // written since the copies.
        ASSERT_EQ(history->cpHist2HistTransFiles(), 0) << c.what;
        ObjHandle* h = object(n++);  // an object page takes the file past 100 bytes
        setCount(h, 1, now + 10);    // so this change begins a new file
        const auto files = historyFiles(fresh.path());
        ASSERT_EQ(files.size(), 2u) << c.what;
        c.damage(files[0]);
        EXPECT_EQ(history->syncHistFiles(), c.synced) << c.what;
        // The copies are removed in every case, even after a failed sync, which ends the
        // transaction before the pass ends.
        ASSERT_EQ(history->rmHistTransFiles(), 0) << c.what;
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        // Detached under the store lock before the next pass starts a recorder on another folder.
        store.mng.setHistoryInterface(nullptr);
    }
}

TEST_F(HistRecordTest, HistoryOffWritesNothing) {
    HistoryConf off = conf(root.path());
    off.HistEnabled = false;
    // Built directly rather than through start(): init succeeds with HistEnabled false and the
    // recorder is attached, yet a change creates no folder.
    history = std::make_unique<ObjHistMng>(0, true);
    ASSERT_EQ(history->init(&store.mng, &selectConf, data.path(), off, 0), 0);
    store.mng.setHistoryInterface(history.get());
    setCount(object(10), 1, now);
    EXPECT_TRUE(folderNames(root.path()).empty());
}

}  // namespace
}  // namespace KessVaroTest
