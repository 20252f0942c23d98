/*
 * Tests the stream-level page writers and readers of a snapshot without a store. groupOf and
 * defaultGroup build GroupPageSource values that describe each group, and appendObjectPages lays
 * out the object record, the group pages and the group list. rewriteObjectPages, deleteObjectPages
 * and the scans then work on those offsets. The layout is checked byte by byte: a 44-byte record,
 * group pages with a 23-byte header followed by their content, and a list with a 6-byte header and
 * 9-byte entries, each holding a group index and a page offset. readBack reads the groups back
 * through readObjectAt so each test can compare contents. The failure tests cover a short group
 * write, appends refused by setPageWriteHook, and the signed 32-bit file size limit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "KessVaro/Results.h"
#include "FilesTestUtil.h"
#include "files/PositionedFile.h"
#include "files/SnapshotReader.h"
#include "files/SnapshotWriter.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using FilesTest::Bytes;
using FilesTest::idOf;

namespace {

// Builds a group with content. Its writer copies the bytes out, reports how many it wrote and the
// dimension, and returns RECORD_WRITE_FAILED once the stream has failed. content is captured by
// value, so the writer stays valid after groupOf returns.
GroupPageSource groupOf(std::uint8_t grpIdx, const Bytes& content, std::uint16_t dim, std::uint32_t pagesizeMax = 4096,
                        std::uint64_t changeTime = 5000, std::uint16_t changer = 3) {
    GroupPageSource g;
    g.grpIdx = grpIdx;
    g.used = static_cast<std::uint32_t>(content.size());
    g.dim = dim;
    g.pagesizeMax = pagesizeMax;
    g.changeTime = changeTime;
    g.changerIdx = changer;
    g.writeContent = [content, dim](std::ostream& s, std::uint32_t& written, std::uint16_t& d) {
        s.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        written = static_cast<std::uint32_t>(content.size());
        d = dim;
        return s.fail() ? KessVaro::Result::RECORD_WRITE_FAILED : 0;
    };
    return g;
}

// A default group gets a list entry but no page and no content writer.
GroupPageSource defaultGroup(std::uint8_t grpIdx) {
    GroupPageSource g;
    g.grpIdx = grpIdx;
    g.isDefault = true;
    return g;
}

// Packs count 4-byte little-endian values base, base+1, and so on; int32s(3, 100) gives 100, 101
// and 102 in 12 bytes.
Bytes int32s(int count, int base = 0) {
    Bytes b;
    for (int i = 0; i < count; ++i) FilesTest::putLE(b, b.size(), static_cast<std::uint32_t>(base + i), 4);
    return b;
}

// A header-only snapshot whose fragmentation the page writers keep.
struct PagedFile : FilesTest::SnapshotFile {
    // Reads the header's fragmentation counter, which holds the bytes given up by moved or deleted
    // pages.
    std::uint64_t fragmentation() { return readFragmentation(stream); }
};

// Group contents read back through the page reader.
std::map<int, Bytes> readBack(std::istream& s, std::uint64_t recordOffset, std::int32_t& result) {
    std::map<int, Bytes> groups;
    ObjDump record;
    result = readObjectAt(s, recordOffset, record, [&](std::istream& in, std::uint8_t grpIdx, const GrpDump& page) {
        // The used size includes the page header, so the content is the used size minus
        // GRP_DUMP_HEADER_SIZE, read from where the stream stands when the callback runs.
        Bytes content(page.getUsedPageSize() - GRP_DUMP_HEADER_SIZE);
        in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
        groups[grpIdx] = content;
        // Only groups that have a page reach the callback, so default groups are absent from the
        // map.
        return in.fail() ? -1 : 0;
    });
    return groups;
}

}  // namespace

TEST(SnapshotPages, FirstAppendLaysOutRecordGroupPageAndList) {
    PagedFile f;
    const ObjDump record(2, 1, 4711, idOf(9), 1234, 6);
    // Group 0 holds a value, group 1 is constant (not passed), group 2 is still default.
    std::uint64_t objectOffset = 0;
    ASSERT_EQ(0, appendObjectPages(f.stream, record, {groupOf(0, {1}, 1), defaultGroup(2)}, objectOffset));
    // The record takes 64..107, group 0's page takes 108..131 (23 + 1 bytes), and the list takes
    // 132..155 (6 + 2 x 9 bytes), 156 bytes in all.
    EXPECT_EQ(64u, objectOffset);

    const Bytes b = f.bytes();
    ASSERT_EQ(156u, b.size());
    // Byte 0 of the record is its content type and byte 1 its state, the byte the deletion test
    // later finds marked.
    EXPECT_EQ(1, b[64]);
    EXPECT_EQ(0, b[65]);
    EXPECT_EQ(4711u, FilesTest::getLE(b, 64 + 6, 4));
    // GrpsOffset, at record byte 36, points at the list, which is written after the pages.
    EXPECT_EQ(132u, FilesTest::getLE(b, 64 + 36, 8));  // GrpsOffset
    // Group page at 108: 23-byte header and one content byte, no reserve.
    EXPECT_EQ(2, b[108]);
    // The page size and the used size are both 24: a first append leaves the page no spare room.
    EXPECT_EQ(24u, FilesTest::getLE(b, 109, 4));
    EXPECT_EQ(24u, FilesTest::getLE(b, 113, 4));
    EXPECT_EQ(0, b[117]);
    EXPECT_EQ(0, b[118]);
    // Next come the change time, the changer and the dimension taken from groupOf's defaults,
    // followed by the single content byte at 131.
    EXPECT_EQ(5000u, FilesTest::getLE(b, 119, 8));
    EXPECT_EQ(3u, FilesTest::getLE(b, 127, 2));
    EXPECT_EQ(1u, FilesTest::getLE(b, 129, 2));
    EXPECT_EQ(1, b[131]);
    // List at 132: (0, 108), (2, 0).
    EXPECT_EQ(4, b[132]);
    // The list is 24 bytes with state 0; its entries start at 138, beginning with group 0's index.
    EXPECT_EQ(24u, FilesTest::getLE(b, 133, 4));
    EXPECT_EQ(0, b[137]);
    EXPECT_EQ(0, b[138]);
    EXPECT_EQ(108u, FilesTest::getLE(b, 139, 8));
    EXPECT_EQ(2, b[147]);
    // The default group's entry holds offset 0 because the group has no page yet.
    EXPECT_EQ(0u, FilesTest::getLE(b, 148, 8));

    std::int32_t result = -1;
    auto groups = readBack(f.stream, objectOffset, result);
    EXPECT_EQ(0, result);
    // Group 2 has no page, so only group 0 comes back.
    ASSERT_EQ(1u, groups.size());
    EXPECT_EQ(Bytes{1}, groups[0]);
}

TEST(SnapshotPages, GroupThatOutgrowsItsPageMovesToTheEndAndTheOldPageBecomesInvalid) {
    PagedFile f;
    std::uint64_t objectOffset = 0;
    ASSERT_EQ(0, appendObjectPages(f.stream, ObjDump(1, 0, 10, idOf(1), 0, 0),
                                   {groupOf(0, {1}, 1), groupOf(3, int32s(10), 10, 4 * 100)}, objectOffset));
    std::uint64_t oldPage = 0;
    ASSERT_EQ(0, seekObjectGroup(f.stream, objectOffset, 3, oldPage));
    // A first append writes 10 x 4 content bytes with no reserve, so the page is 23 + 40 = 63
    // bytes.
    EXPECT_EQ(63u, FilesTest::getLE(f.bytes(), oldPage + 1, 4));

    // Shrinking stays in place and frees nothing.
    ASSERT_EQ(0, rewriteObjectPages(f.stream, objectOffset, {groupOf(3, int32s(8), 8, 400)}, ERewriteKind_OBJECT));
    std::uint64_t page = 0;
    ASSERT_EQ(0, seekObjectGroup(f.stream, objectOffset, 3, page));
    EXPECT_EQ(oldPage, page);
    // The used size drops to 23 + 8 x 4 = 55, while the page size stays 63.
    EXPECT_EQ(23u + 32u, FilesTest::getLE(f.bytes(), page + 5, 4));
    EXPECT_EQ(63u, FilesTest::getLE(f.bytes(), page + 1, 4));
    EXPECT_EQ(0u, f.fragmentation());

    // Growing to 15 elements: new page with room for twice the content.
    const std::size_t sizeBefore = f.bytes().size();
    ASSERT_EQ(0, rewriteObjectPages(f.stream, objectOffset, {groupOf(3, int32s(15, 100), 15, 400)}, ERewriteKind_GROUP));
    ASSERT_EQ(0, seekObjectGroup(f.stream, objectOffset, 3, page));
    const Bytes b = f.bytes();
    // The moved page is appended where the file ended before.
    EXPECT_EQ(sizeBefore, page);
    // groupPageSize(60, 15, true, 400) gives 23 + 120 = 143 bytes.
    EXPECT_EQ(sizeBefore + 143, b.size());
    EXPECT_EQ(143u, FilesTest::getLE(b, page + 1, 4));
    // 23 + 15 x 4 = 83 bytes are used, and the dimension 15 sits at page byte 21.
    EXPECT_EQ(83u, FilesTest::getLE(b, page + 5, 4));
    EXPECT_EQ(15u, FilesTest::getLE(b, page + 21, 2));
    // The old page's state byte, at offset 9 of its header, marks it invalid, and its 63 bytes go
    // to fragmentation.
    EXPECT_EQ(EPageState_INVALID, b[oldPage + 9]);
    EXPECT_EQ(63u, f.fragmentation());

    std::int32_t result = -1;
    auto groups = readBack(f.stream, objectOffset, result);
    EXPECT_EQ(0, result);
    EXPECT_EQ(int32s(15, 100), groups[3]);
}

TEST(SnapshotPages, ReservePageSizeRules) {
    // Without reserve, the page is just the header plus the content.
    EXPECT_EQ(23u + 40u, groupPageSize(40, 10, false, 400));
    // With reserve, 15 elements in 60 bytes get room for 120 bytes, twice the content.
    EXPECT_EQ(23u + 120u, groupPageSize(60, 15, true, 400));
    // With reserve, 100 elements in 400 bytes get 480 bytes, less than twice the content.
    EXPECT_EQ(23u + 4u * 120u, groupPageSize(400, 100, true, 4000));
    EXPECT_EQ(23u + 450u, groupPageSize(400, 100, true, 450));  // capped at the largest content
    // A cap below the content cannot hold it.
    PagedFile f;
    std::uint64_t offset = 0;
    // The cap of 20 bytes is below the 40 content bytes, so the append is refused.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBE), appendGroupPage(f.stream, groupOf(0, int32s(10), 10, 20), true, offset));
}

TEST(SnapshotPages, DefaultGroupWrittenLaterGetsItsFirstPage) {
    PagedFile f;
    std::uint64_t objectOffset = 0;
    ASSERT_EQ(0, appendObjectPages(f.stream, ObjDump(1, 0, 10, idOf(1), 0, 0), {groupOf(0, {1}, 1), defaultGroup(2)},
                                   objectOffset));
    const std::size_t end = f.bytes().size();
    ASSERT_EQ(0, rewriteObjectPages(f.stream, objectOffset, {groupOf(2, int32s(2), 2)}, ERewriteKind_OBJECT));
    std::uint64_t page = 0;
    ASSERT_EQ(0, seekObjectGroup(f.stream, objectOffset, 2, page));
    // The default group's first page is appended at the end of the file, and its list entry now
    // points to it.
    EXPECT_EQ(end, page);
    // The page is 23 + 2 x 4 bytes: a first page is sized to its content, as on a first append.
    EXPECT_EQ(31u, FilesTest::getLE(f.bytes(), page + 1, 4));  // no reserve
    // A group the object's list does not hold is refused.
    KessVaroTest::LogCapture log;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA3C),
              rewriteObjectPages(f.stream, objectOffset, {groupOf(7, {1}, 1)}, ERewriteKind_OBJECT));
    EXPECT_TRUE(log.contains("writing group of object failed, ObjTypeID=10, ObjID=" + idOf(1).toString() +
                                 " GrpIdx=7, unObjOffset=64, error code -1004996",
                             KessTools::ELogLevel_ERROR));
    // Seeking a group the list does not hold gives the same code as the refused rewrite.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA3C), seekObjectGroup(f.stream, objectOffset, 7, page));
}

TEST(SnapshotPages, DeletingMarksEveryPageAndCountsItsBytes) {
    PagedFile f;
    std::uint64_t first = 0, second = 0;
    // The pages are 23 + 27 = 50 and 23 + 47 = 70 bytes, and the list is 33 bytes, so the second
    // object starts 197 bytes after the first.
    ASSERT_EQ(0, appendObjectPages(f.stream, ObjDump(1, 0, 10, idOf(1), 0, 0),
                                   {groupOf(0, Bytes(27), 1), groupOf(1, Bytes(47), 1), defaultGroup(2)}, first));
    ASSERT_EQ(0, appendObjectPages(f.stream, ObjDump(1, 0, 10, idOf(2), 0, 0), {groupOf(0, {1}, 1)}, second));
    ASSERT_EQ(0, deleteObjectPages(f.stream, first));
    // 44 + list (6 + 3 x 9) + pages of 50 and 70 bytes.
    EXPECT_EQ(44u + 33u + 50u + 70u, f.fragmentation());
    const Bytes b = f.bytes();
    // The state sits at byte 1 of the record, byte 9 of each group page and byte 5 of the list.
    EXPECT_EQ(EPageState_DELETED, b[first + 1]);
    EXPECT_EQ(EPageState_DELETED, b[first + 44 + 9]);
    EXPECT_EQ(EPageState_DELETED, b[first + 44 + 50 + 9]);
    EXPECT_EQ(EPageState_DELETED, b[first + 44 + 50 + 70 + 5]);
    // Deleting the first object leaves the second one live.
    EXPECT_EQ(EPageState_OK, b[second + 1]);
    // Offset 0 is the file header, not an object record, so the delete is refused.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC9), deleteObjectPages(f.stream, 0));

    // The scans pass over the deleted object.
    ObjDump record;
    std::uint64_t at = 0;
    ASSERT_TRUE(findNextValidObject(f.stream, 64, record, at));
    EXPECT_EQ(second, at);
    // After the second object's record come only its page and its list, so the scan finds no
    // further object.
    EXPECT_FALSE(findNextValidObject(f.stream, at + 44, record, at));
    // The scan ran to the end of the stream, so its error state is cleared before the stream is
    // used again.
    f.stream.clear();
    // The only record with id 1 is the deleted one, so the search fails.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B2), findObjectRecord(f.stream, idOf(1), 10, at));
    f.stream.clear();

    // Appended again, the object is found at its live record.
    std::uint64_t again = 0;
    ASSERT_EQ(0, appendObjectPages(f.stream, ObjDump(1, 0, 10, idOf(1), 0, 0), {groupOf(0, {1}, 1)}, again));
    EXPECT_EQ(0, findObjectRecord(f.stream, idOf(1), 10, at));
    EXPECT_EQ(again, at);
}

// A group that cannot be written keeps the whole object out of the file: its record is never made
// live (it would load with that group's defaults as if they had been written). Where the file can
// be cut, what was appended for it goes again and the next object begins where it began.
TEST(SnapshotPages, FailedGroupKeepsTheObjectOutOfTheFile) {
    // The group announces 3 x 4 = 12 bytes, but its writer writes only 4.
    GroupPageSource broken = groupOf(1, int32s(3), 3);
    broken.writeContent = [](std::ostream& s, std::uint32_t& written, std::uint16_t&) {
        s.write("abcd", 4);
        written = 4;  // less than announced
        return 0;
    };
    // The test runs once on a plain fstream and once on a PositionedFileStream; only the latter
    // can cut the file back.
    for (const bool positioned : {false, true}) {
        SCOPED_TRACE(positioned ? "positioned file" : "file stream");
        PagedFile f;
        PositionedFileStream cuttable;
        std::iostream* stream = &f.stream;
        if (positioned) {
            // f.stream is closed before the same path is reopened, so only one stream writes to
            // the file.
            f.stream.close();
            cuttable.open(f.path, std::ios::in | std::ios::out | std::ios::binary);
            stream = &cuttable;
        }
        std::uint64_t first = 0;
        ASSERT_EQ(0, appendObjectPages(*stream, ObjDump(1, 0, 10, idOf(2), 0, 0), {groupOf(0, {1}, 1)}, first));
        const std::uint64_t end = std::filesystem::file_size(f.path);

        KessVaroTest::LogCapture log;
        std::uint64_t objectOffset = 0;
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBF),
                  appendObjectPages(*stream, ObjDump(1, 0, 10, idOf(1), 0, 0),
                                    {groupOf(0, {1}, 1), broken, groupOf(2, {5}, 1)}, objectOffset));
        EXPECT_TRUE(log.contains("writing group of object failed, ObjTypeID=10, ObjID=" + idOf(1).toString() +
                                     " GrpIdx=1",
                                 KessTools::ELogLevel_ERROR));
        // objectOffset reports where the failed object began, which is the old end of the file.
        EXPECT_EQ(end, objectOffset);
        if (positioned) {
            EXPECT_EQ(end, std::filesystem::file_size(f.path));
        }

        std::uint64_t next = 0;
        ASSERT_EQ(0, appendObjectPages(*stream, ObjDump(1, 0, 10, idOf(3), 0, 0), {groupOf(0, {7}, 1)}, next));
        if (positioned) {
            // On a plain stream the bytes appended for the failed object stay, so only the
            // positioned stream puts the next object at the old end.
            EXPECT_EQ(end, next);
        }
        // Only the two whole objects are live.
        ObjDump record;
        std::uint64_t at = 0;
        ASSERT_TRUE(findNextValidObject(*stream, 64, record, at));
        EXPECT_EQ(first, at);
        // A scan starting just past the first record passes over its page, its list and whatever
        // the failed object left behind.
        ASSERT_TRUE(findNextValidObject(*stream, at + 44, record, at));
        EXPECT_EQ(next, at);
        EXPECT_EQ(idOf(3), record.getObjID());
        EXPECT_FALSE(findNextValidObject(*stream, at + 44, record, at));
    }
}

// A rewrite whose new page the disk refuses leaves the object as it was, the group that fitted its
// page included (new pages are written before any page is rewritten in place), and the file as
// long as it was.
TEST(SnapshotPages, RefusedNewPageLeavesTheWholeObjectAsItWas) {
    PagedFile f;
    f.stream.close();
    PositionedFileStream stream(f.path, std::ios::in | std::ios::out | std::ios::binary);
    std::uint64_t objectOffset = 0;
    ASSERT_EQ(0, appendObjectPages(stream, ObjDump(1, 0, 10, idOf(1), 0, 0),
                                   {groupOf(0, {1}, 1), groupOf(3, int32s(4), 4, 400)}, objectOffset));
    const std::uint64_t end = std::filesystem::file_size(f.path);
    // A full disk: pages are rewritten where they are, nothing is appended.
    setPageWriteHook([end](std::uint64_t offset, std::size_t) { return offset < end; });
    KessVaroTest::LogCapture log;
    // Group 3 grows from 4 to 40 elements: 160 bytes do not fit its 23 + 16 = 39-byte page, so it
    // needs a new page.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBB), rewriteObjectPages(stream, objectOffset,
                                                       {groupOf(0, {2}, 1), groupOf(3, int32s(40), 40, 400)},
                                                       ERewriteKind_OBJECT));
    // The hook is reset at once, so the retry below writes normally.
    setPageWriteHook({});
    EXPECT_TRUE(log.contains("writing group of object failed, ObjTypeID=10, ObjID=" + idOf(1).toString() + " GrpIdx=3",
                             KessTools::ELogLevel_ERROR));
    std::int32_t result = -1;
    auto groups = readBack(stream, objectOffset, result);
    EXPECT_EQ(0, result);
    EXPECT_EQ(Bytes{1}, groups[0]);
    EXPECT_EQ(int32s(4), groups[3]);
    EXPECT_EQ(end, std::filesystem::file_size(f.path));

    // With room again the same rewrite goes through.
    ASSERT_EQ(0, rewriteObjectPages(stream, objectOffset, {groupOf(0, {2}, 1), groupOf(3, int32s(40), 40, 400)},
                                    ERewriteKind_OBJECT));
    groups = readBack(stream, objectOffset, result);
    EXPECT_EQ(0, result);
    EXPECT_EQ(Bytes{2}, groups[0]);
    EXPECT_EQ(int32s(40), groups[3]);
}

TEST(SnapshotPages, AppendsBeyondTheSignedThirtyTwoBitPositionAreRefused) {
    PagedFile f;
    f.stream.close();
    std::filesystem::resize_file(f.path, 0x7FFFFFFF - 50);  // sparse
    f.stream = FilesTest::openForUpdate(f.path);
    KessVaroTest::LogCapture log;
    std::uint64_t offset = 0;
    EXPECT_EQ(0, appendObjectPages(f.stream, ObjDump(1, 0, 10, idOf(1), 0, 0), {}, offset));  // 44 + 6 bytes fit
    // The file now ends at exactly 0x7FFFFFFF, so any further append is refused, whether of a
    // record or of a page.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBB), appendObjectPages(f.stream, ObjDump(1, 0, 10, idOf(2), 0, 0), {}, offset));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBB), appendGroupPage(f.stream, groupOf(0, {1}, 1), false, offset));
    EXPECT_TRUE(log.contains("appending page failed", KessTools::ELogLevel_ERROR));
    f.stream.close();
    // The refused appends added no bytes to the file.
    EXPECT_EQ(0x7FFFFFFFu, std::filesystem::file_size(f.path));
}
