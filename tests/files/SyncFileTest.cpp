/*
 * Checks a sync file's on-disk layout and behaviour by reading its raw bytes back after each call.
 * A new file is a 64-byte header, then a FilterList page, then one MainUnitList page. set stores
 * two values under a pair of IDs and a MainUnit ID. It fills pages in place until one is full,
 * then appends a larger copy and marks the old page invalid. The tests also reopen files to check
 * that get finds every entry, that bad input and inconsistent page sizes are refused, and that the
 * text dump lists every page.
 */
#include <gtest/gtest.h>

#include "FilesTestUtil.h"
#include "files/SyncFile.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using FilesTest::Bytes;
using FilesTest::idOf;
using KessTypes::Binary16;

namespace {

// Creates a sync file with creator idOf(99) in a fresh temporary directory; set takes small
// integers that idOf turns into IDs.
struct SyncFixture {
    FilesTest::TempDir dir;
    std::string path = dir.file(".osync");
    SyncFile file;

    SyncFixture() { EXPECT_EQ(0, file.create(path, idOf(99))); }
    Bytes bytes() { return FilesTest::readAll(path); }
    std::int32_t set(int a, int b, int m, std::uint64_t v1, std::uint64_t v2) {
        return file.set(idOf(a), idOf(b), idOf(m), v1, v2);
    }
};

// Checks the 10-byte head every page starts with: content type at 0, page size and used size as
// 4-byte little-endian values at 1 and 5, and the state byte at 9.
void expectPage(const Bytes& b, std::size_t at, std::uint8_t type, std::uint32_t pageSize, std::uint32_t used,
                std::uint8_t state) {
    EXPECT_EQ(type, b.at(at)) << at;
    EXPECT_EQ(pageSize, FilesTest::getLE(b, at + 1, 4)) << at;
    EXPECT_EQ(used, FilesTest::getLE(b, at + 5, 4)) << at;
    EXPECT_EQ(state, b.at(at + 9)) << at;
}

}  // namespace

TEST(SyncFile, NewFileLayout) {
    SyncFixture f;
    const Bytes b = f.bytes();
    // 64-byte header, a FilterList page of 210 and a MainUnitList page of 170: the MainUnitList
    // starts at 64 + 210 = 274, and 274 + 170 = 444 is the file size.
    ASSERT_EQ(444u, b.size());
    // File type 3, version 1.0, header size 64 as a 2-byte little-endian value; the creator ID
    // follows at 13 and the FilterList offset at 29.
    EXPECT_EQ((Bytes{3, 1, 0, 64, 0}), Bytes(b.begin(), b.begin() + 5));
    EXPECT_EQ(0, std::memcmp(&b[13], idOf(99).data(), 16));
    EXPECT_EQ(64u, FilesTest::getLE(b, 29, 8));
    expectPage(b, 64, 1, 210, 10, 0);
    expectPage(b, 274, 4, 170, 10, 0);
    EXPECT_EQ(idOf(99), f.file.getHeader().getCreatorID());
    EXPECT_EQ(f.path, f.file.getPath());
}

TEST(SyncFile, PairsFillPagesInPlaceThenMoveTheFilterListWhenItGrows) {
    SyncFixture f;
    ASSERT_EQ(0, f.set(1, 2, 50, 10, 11));
    Bytes b = f.bytes();
    ASSERT_EQ(444u, b.size());  // both entries written in place
    // One MainUnit entry takes 32 bytes (16-byte ID and two 8-byte values), so the MainUnitList
    // uses 10 + 32 = 42; one filter entry takes 40 bytes (two IDs and an 8-byte list offset),
    // giving 10 + 40 = 50.
    expectPage(b, 274, 4, 170, 42, 0);
    expectPage(b, 64, 1, 210, 50, 0);
    // The first filter entry's list offset follows its two 16-byte IDs: 64 + 10 + 32.
    EXPECT_EQ(274u, FilesTest::getLE(b, 64 + 10 + 32, 8));

    ASSERT_EQ(0, f.set(3, 4, 50, 30, 31));  // a new MainUnitList page at the end
    b = f.bytes();
    // Each pair has its own MainUnitList, so the second pair appends one of 170 bytes: 444 + 170 =
    // 614.
    ASSERT_EQ(614u, b.size());
    expectPage(b, 444, 4, 170, 42, 0);
    // The second filter entry starts 40 bytes after the first.
    EXPECT_EQ(444u, FilesTest::getLE(b, 64 + 10 + 40 + 32, 8));

    // Pairs three to six make six filter entries, one more than the (210 - 10) / 40 = 5 the first
    // FilterList holds, so the list moves past the end of the old file and the old page is marked
    // invalid.
    for (int pair = 3; pair <= 6; ++pair) ASSERT_EQ(0, f.set(2 * pair - 1, 2 * pair, 50, pair, pair));
    b = f.bytes();
    EXPECT_EQ(EPageState_INVALID, b[64 + 9]);
    const std::uint64_t listAt = FilesTest::getLE(b, 29, 8);
    EXPECT_GT(listAt, 444u);
    // 410 = 10 + 10 * 40 gives room for ten entries, six of them in use.
    expectPage(b, listAt, 1, 410, 10 + 6 * 40, 0);
    EXPECT_EQ(listAt, f.file.getHeader().getFilterListOffset());

    ASSERT_EQ(0, f.file.close());
    // A second close is refused with an error code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C5E), f.file.close());
    SyncFile again;
    ASSERT_EQ(0, again.open(f.path));
    ASSERT_EQ(0, again.readHeader());
    for (int pair = 1; pair <= 6; ++pair) {
        std::uint64_t v1 = 0, v2 = 0;
        EXPECT_EQ(0, again.get(idOf(2 * pair - 1), idOf(2 * pair), idOf(50), v1, v2)) << pair;
        // Pair 2 was set with 30 and 31; the later pairs were set with their own number.
        EXPECT_EQ(pair == 1 ? 10u : pair == 2 ? 30u : static_cast<std::uint64_t>(pair), v1) << pair;
    }
    std::uint64_t v1 = 7, v2 = 7;
    // An unknown MainUnit returns -1 and clears the output value.
    EXPECT_EQ(-1, again.get(idOf(1), idOf(2), idOf(51), v1, v2));
    EXPECT_EQ(0u, v1);
    // The pair's order counts: (2, 1) is not the pair (1, 2).
    EXPECT_EQ(-1, again.get(idOf(2), idOf(1), idOf(50), v1, v2));
}

TEST(SyncFile, SixthMainUnitMovesItsListAndKnownMainUnitsChangeNothing) {
    SyncFixture f;
    // Five MainUnits under one pair fill the (170 - 10) / 32 = 5 slots of its MainUnitList.
    for (int m = 1; m <= 5; ++m) ASSERT_EQ(0, f.set(1, 2, m, m * 10, m * 100));
    ASSERT_EQ(0, f.file.close());

    // After reopening, the lists are read into new pages; growing one must still leave a file whose
    // header and FilterList find every entry.
    SyncFile file;
    ASSERT_EQ(0, file.open(f.path));
    ASSERT_EQ(0, file.readHeader());
    std::uint64_t v1 = 60, v2 = 600;
    ASSERT_EQ(0, file.set(idOf(1), idOf(2), idOf(6), v1, v2));
    const Bytes b = f.bytes();
    // The sixth MainUnit moves the list, invalidating the page at 274.
    EXPECT_EQ(EPageState_INVALID, b[274 + 9]);
    std::uint64_t listAt = FilesTest::getLE(b, 29, 8);
    // The filter entry of pair (1, 2) now points at the moved list, sized 330 = 10 + 10 * 32 with
    // 10 + 6 * 32 = 202 bytes used.
    const std::uint64_t muAt = FilesTest::getLE(b, listAt + 10 + 32, 8);
    expectPage(b, muAt, 4, 330, 10 + 6 * 32, 0);

    // Known MainUnit: stored values come back and the file stays as it is.
    v1 = 1;
    v2 = 2;
    EXPECT_EQ(0, file.set(idOf(1), idOf(2), idOf(3), v1, v2));
    EXPECT_EQ(30u, v1);
    EXPECT_EQ(300u, v2);
    EXPECT_EQ(b, f.bytes());
    file.close();

    SyncFile reread;
    ASSERT_EQ(0, reread.open(f.path));
    ASSERT_EQ(0, reread.readHeader());
    for (int m = 1; m <= 6; ++m) {
        EXPECT_EQ(0, reread.get(idOf(1), idOf(2), idOf(m), v1, v2)) << m;
        // Each MainUnit m was stored with v2 = m * 100, the sixth included.
        EXPECT_EQ(static_cast<std::uint64_t>(m * 100), v2);
    }
}

TEST(SyncFile, RefusalsAndFailures) {
    SyncFixture f;
    std::uint64_t v1 = 0, v2 = 0;
    // An empty ID in any of the three positions is refused, each position with its own code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BAD), f.file.set(Binary16::EMPTY, idOf(1), idOf(2), v1, v2));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BAE), f.file.set(idOf(1), Binary16::EMPTY, idOf(2), v1, v2));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BAF), f.file.set(idOf(1), idOf(2), Binary16::EMPTY, v1, v2));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C5D), f.file.open(f.path));  // already open

    SyncFile other;
    // A missing file gets the same code as opening a file that is already open.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C5D), other.open(f.dir.file("missing")));
    // Writing a file that was never opened or created is refused.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C5F), other.writeAll());
    KessVaroTest::LogCapture log;
    // Creating in a directory that does not exist fails and logs a warning with the path and the
    // code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C5C), other.create(f.dir.file("no/such/.osync"), idOf(1)));
    EXPECT_TRUE(log.contains("creating sync file '" + f.dir.file("no/such/.osync") + "' failed, error code -1037220",
                             KessTools::ELogLevel_WARN));

    // Another kind or version is refused; the file stays open.
    Bytes snap(64, 0);
    snap[0] = 1;
    snap[1] = 5;
    FilesTest::writeAll(f.dir.file("s.osd"), snap);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB6), other.open(f.dir.file("s.osd")));
    EXPECT_TRUE(log.contains("Retrieved file type 1 is not matching, required is SyncFile.", KessTools::ELogLevel_ERROR));
    EXPECT_EQ(0, other.close());
    // Type 3 matches a sync file, but version 2.0 is refused with a different code.
    snap[0] = 3;
    snap[1] = 2;
    FilesTest::writeAll(f.dir.file("v2.osync"), snap);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB5), other.open(f.dir.file("v2.osync")));
    other.close();
    // isSyncFile rejects the type-1 file and accepts the created one.
    EXPECT_FALSE(isSyncFile(f.dir.file("s.osd")));
    EXPECT_TRUE(isSyncFile(f.path));

    // A write that fails is reported.
    SyncFile full;
    // Opening /dev/full succeeds, but writes to it fail, so the first set reports a write error.
    ASSERT_EQ(0, full.open("/dev/full"));
    v1 = 1;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C5F), full.set(idOf(1), idOf(2), idOf(3), v1, v2));
}

TEST(SyncFile, PageReadsCheckTheirSizes) {
    struct Case {
        std::uint32_t pageSize, used;
    };
    // Each case gives the FilterList page a size the reader refuses: used 250 beyond page size
    // 210, used 9 below the 10-byte head, used 30 leaving half a 40-byte entry, page size 205
    // holding no whole number of entries, and a page size near the 32-bit maximum.
    for (const Case& c : {Case{210, 250}, Case{210, 9}, Case{210, 30}, Case{205, 10}, Case{0xFFFFFFF2, 10}}) {
        SyncFixture f;
        Bytes b = f.bytes();
        FilesTest::putLE(b, 64 + 1, c.pageSize, 4);
        FilesTest::putLE(b, 64 + 5, c.used, 4);
        // The fixture's handle is closed before the edited bytes replace the file.
        f.file.close();
        FilesTest::writeAll(f.path, b);
        SyncFile file;
        ASSERT_EQ(0, file.open(f.path));
        // open alone succeeds; the sizes are checked when readHeader reads the pages.
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C60), file.readHeader()) << c.pageSize << "/" << c.used;
    }
    SyncFixture f;
    f.file.close();
    Bytes b = f.bytes();
    // 40 bytes are less than the 64-byte header.
    b.resize(40);
    FilesTest::writeAll(f.path, b);
    SyncFile file;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C60), file.open(f.path));  // shorter than the header
}

TEST(SyncFile, DumpListsEverySlotAndCountsInvalidPages) {
    SyncFixture f;
    ASSERT_EQ(0, f.set(1, 2, 3, 4, 5));
    // Five more pairs under the same MainUnit 3 give six pairs, hence six MainUnitLists and one
    // move of the FilterList.
    for (int pair = 2; pair <= 6; ++pair) ASSERT_EQ(0, f.set(2 * pair, 2 * pair + 1, 3, 0, 0));
    f.file.close();
    const std::string dump = f.dir.file("sync.dump");
    ASSERT_EQ(0, writeSyncFileDump(f.path, dump));
    const std::string text = FilesTest::readText(dump);
    EXPECT_EQ(0u, text.find(std::string(81, '#') + "\n# Date of dump generation: "));
    EXPECT_NE(std::string::npos, text.find("[SyncFileHeader]\nFileType: SyncFile\nFileVersion: 1.0\nHeaderSize: 64\n"));
    EXPECT_NE(std::string::npos, text.find("\nCreatorID: " + idOf(99).toString() + "\nFilterListOffset:"));
    // First MainUnitList: one entry, five slots.
    const std::string mu = "[MainUnitList]\nContentType: MuList\nPageSize: 170\nUsedPageSize: 42\nState: Ok\n"
                           "MainUnit entries: [1]\n        0  " + idOf(3).toString() + ";4;5\n        1  " +
                           Binary16::EMPTY.toString() + ";0;0\n";
    EXPECT_NE(std::string::npos, text.find(mu)) << text;
    // The dump prints all five slots, empty ones as an empty ID with zero values, followed by the
    // page's file offset.
    EXPECT_NE(std::string::npos, text.find("        4  " + Binary16::EMPTY.toString() + ";0;0\nOffset: 274\n\n"));
    // The first FilterList, full at 10 + 5 * 40 = 210 bytes, is listed as invalid after the move.
    EXPECT_NE(std::string::npos, text.find("[FilterList]\nContentType: FilterList\nPageSize: 210\nUsedPageSize: 210\n"
                                           "State: Invalid\nFilter entries: [5]\n        0  " +
                                           idOf(1).toString() + ";" + idOf(2).toString() + ";274\n"));
    EXPECT_NE(std::string::npos, text.find("\n\n[Statistics]\nFileSize: " + std::to_string(f.bytes().size())));
    EXPECT_NE(std::string::npos, text.find("FilterLists: 2\nMainUnitIdxLists: 6\nInvFilterLists: 1\n"
                                           "InvMainUnitIdxLists: 0\n"));

    Bytes b = f.bytes();
    // One trailing byte of content type 7 makes the dump stop with an error naming its position,
    // the file's last byte; the statistics section is then not written.
    b.push_back(7);
    FilesTest::writeAll(f.path, b);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC1), writeSyncFileDump(f.path, dump));
    EXPECT_NE(std::string::npos, FilesTest::readText(dump).find("\nError: Unknown content type 7 in file at position " +
                                                                std::to_string(b.size() - 1) + ", error code -1019967\n"));
    EXPECT_EQ(std::string::npos, FilesTest::readText(dump).find("[Statistics]"));
}
