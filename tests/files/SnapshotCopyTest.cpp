/*
 * Exercises the snapshot copy routines: defragmentSnapshot, its in-place variant and
 * copySnapshotWithTimeStamps, along with the conversion check and the defragmentation threshold.
 * Each case builds a snapshot, either through the page writers (CopiedFile) or through an object
 * store (StoreSnapshot). Where a damaged or abandoned page is needed, it alters bytes directly. It
 * then runs the routine and reads the result back as raw bytes with pagesOf, or through the reader
 * functions. The byte offsets follow the page layout the tests rely on: a 64-byte header, 44-byte
 * object records, and group pages whose 23-byte header holds size, used size and state at bytes 1,
 * 5 and 9.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KessVaro/Results.h"
#include "FilesTestUtil.h"
#include "StoreFileFixture.h"
#include "files/SnapshotCopy.h"
#include "files/SnapshotObjects.h"
#include "files/SnapshotReader.h"
#include "files/SnapshotWriter.h"
#include "objstore/DataTypes.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using FilesTest::Bytes;
using FilesTest::idOf;
using KessTypes::Binary16;

namespace {

// Builds a group source whose content is `used` copies of `fill`, with used and dim equal,
// pagesizeMax 4096 and changerIdx 3. Two groups made with different fills can therefore be told
// apart by any content byte, such as after[page + 23].
GroupPageSource filledGroup(std::uint8_t grpIdx, std::size_t used, std::uint8_t fill, std::uint64_t changeTime = 5000) {
    GroupPageSource g;
    g.grpIdx = grpIdx;
    g.used = static_cast<std::uint32_t>(used);
    g.dim = static_cast<std::uint16_t>(used);
    g.pagesizeMax = 4096;
    g.changeTime = changeTime;
    g.changerIdx = 3;
    // The writer reports the bytes and dimension it actually wrote and turns a failed stream into
    // RECORD_WRITE_FAILED. A write error therefore surfaces as the append's result rather than as
    // a short page.
    g.writeContent = [used, fill](std::ostream& s, std::uint32_t& written, std::uint16_t& dim) {
        const Bytes content(used, fill);
        s.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(used));
        written = static_cast<std::uint32_t>(used);
        dim = static_cast<std::uint16_t>(used);
        return s.fail() ? KessVaro::Result::RECORD_WRITE_FAILED : 0;
    };
    return g;
}

// A header-only snapshot written with the page writers, and the path of its copy.
struct CopiedFile : FilesTest::SnapshotFile {
    // Destination of the copies; every defragmentSnapshot call on a CopiedFile writes here and
    // leaves f.path as the source.
    std::string out = dir.file("public.osd.defrag");

    // Appends a record of type typeID with id idOf(id), followed by its group pages, and returns
    // the record's offset. Later calls need that offset to find, grow or delete the object.
    std::uint64_t object(std::uint32_t typeID, int id, const std::vector<GroupPageSource>& groups) {
        std::uint64_t offset = 0;
        EXPECT_EQ(0, appendObjectPages(stream, ObjDump(1, 0, typeID, idOf(id), 900, 2), groups, offset));
        return offset;
    }
    // Moves a group to a larger page; its old page becomes Invalid.
    void grow(std::uint64_t objectOffset, const GroupPageSource& group) {
        // Rewrites only the given group, so the object's other groups stay on their pages;
        // objectOffset must be the offset object() returned.
        EXPECT_EQ(0, rewriteObjectPages(stream, objectOffset, {group}, ERewriteKind_GROUP));
    }
    // Appends a bare 14-byte origin map page whose state byte is `state` and whose other bytes are
    // `fill`. The last byte is always fill, so a test can tell which of two maps survived from the
    // file's final byte.
    void originMap(std::uint8_t state, std::uint8_t fill) {
        Bytes page(14, fill);
        page[0] = ESnapPageType_ORIGINMAP;
        // Page size and used size are both 14, so the page has no reserve.
        FilesTest::putLE(page, 1, 14, 4);
        FilesTest::putLE(page, 5, 14, 4);
        page[9] = state;
        // Each page goes at the end of the file, after everything written before it.
        stream.seekp(0, std::ios::end);
        stream.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
    }
};

// One page found by pagesOf; typeID is read only for object records and is 0 for every other kind.
struct Page {
    std::uint64_t offset;
    std::uint8_t type;
    std::uint8_t state;
    std::uint32_t typeID;  // records only
};

// Every page of a well-formed snapshot image.
std::vector<Page> pagesOf(const Bytes& b) {
    std::vector<Page> pages;
    // The walk starts after the 64-byte header. Object records have a fixed 44 bytes with their
    // state at byte 1. Every other page holds its own size at bytes 1..4 and its state at byte 9,
    // except group index lists, whose state is at byte 5.
    std::uint64_t p = 64;
    while (p < b.size()) {
        const std::uint8_t type = b[p];
        if (type == ESnapPageType_OBJDUMP) {
            pages.push_back({p, type, b[p + 1], static_cast<std::uint32_t>(FilesTest::getLE(b, p + 6, 4))});
            p += 44;
            continue;
        }
        const std::uint8_t state = b[p + (type == ESnapPageType_GRPSIDXLIST ? 5 : 9)];
        pages.push_back({p, type, state, 0});
        const auto size = FilesTest::getLE(b, p + 1, 4);
        // A size of 0 would leave p where it is, so the walk stops there instead of looping
        // forever.
        if (size == 0) break;
        p += size;
    }
    return pages;
}

// Type IDs of the object records in file order; records are the only pages carrying a type, so
// this shows which objects a copy kept and in what order.
std::vector<std::uint32_t> liveTypes(const Bytes& b) {
    std::vector<std::uint32_t> types;
    for (const Page& page : pagesOf(b))
        if (page.type == ESnapPageType_OBJDUMP) types.push_back(page.typeID);
    return types;
}

}  // namespace

// Growing a group from 40 to 60 bytes abandons its first 63-byte page (23 header + 40 content).
// The copy drops that page, so it is exactly 63 bytes shorter and its fragmentation field reads 0.
TEST(SnapshotDefragment, AbandonedPageIsDroppedAndTheListFollowsTheCopiedPage) {
    CopiedFile f;
    const std::uint64_t obj = f.object(7000, 1, {filledGroup(3, 40, 0xA1)});  // group page of 23 + 40 = 63 bytes
    f.grow(obj, filledGroup(3, 60, 0xB2));
    const Bytes before = f.bytes();
    // The 63 abandoned bytes are counted in the header's fragmentation field, bytes 13..20.
    ASSERT_EQ(63u, FilesTest::getLE(before, 13, 8));

    KessVaroTest::LogCapture log;
    ASSERT_EQ(0, defragmentSnapshot(f.path, f.out, ""));
    const Bytes after = FilesTest::readAll(f.out);
    ASSERT_EQ(before.size() - 63, after.size());
    EXPECT_EQ(0u, FilesTest::getLE(after, 13, 8));
    // The summary line names the source, not the copy; the three counters stay 0 here, so dropping
    // a page abandoned by growth does not add to them.
    EXPECT_TRUE(log.contains("snapshot file " + f.path +
                                 " defragmented, unInvalidObjDumps=0, unInvalidGrpDumps=0, unInvalidOriginIdMaps=0, "
                                 "oldFileSize=" + std::to_string(before.size()) +
                                 ", newFileSize=" + std::to_string(after.size()),
                             KessTools::ELogLevel_INFO));

    // Record, then the live page, then the list pointing at it.
    std::ifstream in(f.out, std::ios::binary);
    std::uint64_t page = 0;
    // The group page now directly follows the 44-byte record, at 64 + 44 = 108.
    ASSERT_EQ(0, seekObjectGroup(in, 64, 3, page));
    EXPECT_EQ(64u + 44u, page);
    EXPECT_EQ(0xB2, after[page + 23]);
    EXPECT_EQ(EPageState_OK, after[page + 9]);
    // The record's list pointer at record byte 36 must follow the list to its new place, which
    // starts where the group page ends: 108 plus that page's own size field.
    EXPECT_EQ(64u + 44u + FilesTest::getLE(after, page + 1, 4), FilesTest::getLE(after, 64 + 36, 8));
}

TEST(SnapshotDefragment, DeletedPagesAreCountedAndListedTypesLeftOut) {
    CopiedFile f;
    f.object(155, 1, {filledGroup(3, 8, 1)});
    const std::uint64_t gone = f.object(7000, 2, {filledGroup(3, 8, 2), filledGroup(4, 8, 2)});
    f.object(9, 3, {filledGroup(3, 8, 3)});
    const std::uint64_t kept = f.object(7000, 4, {filledGroup(3, 8, 4), filledGroup(4, 12, 4)});
    f.originMap(EPageState_INVALID, 0x11);
    f.originMap(EPageState_OK, 0x22);
    // Deletes one of the two type-7000 objects, so the surviving 7000 record is the one at `kept`.
    ASSERT_EQ(0, deleteObjectPages(f.stream, gone));
    // A live object's group page that was marked by hand: its entry loses the page.
    std::uint64_t group4 = 0;
    ASSERT_EQ(0, seekObjectGroup(f.stream, kept, 4, group4));
    std::uint32_t size = 0;
    ASSERT_EQ(0, markGroupPageDeleted(f.stream, group4, size));
    f.bytes();

    KessVaroTest::LogCapture log;
    ASSERT_EQ(0, defragmentSnapshot(f.path, f.out, ""));
    // Each counter is 1, even though the deleted object also had two group pages of its own.
    EXPECT_TRUE(log.contains("unInvalidObjDumps=1, unInvalidGrpDumps=1, unInvalidOriginIdMaps=1,"));
    const Bytes all = FilesTest::readAll(f.out);
    // Order is kept: 155, 9 and the surviving 7000 come out in the order they were written, and
    // the deleted 7000 is gone.
    EXPECT_EQ((std::vector<std::uint32_t>{155, 9, 7000}), liveTypes(all));
    for (const Page& page : pagesOf(all)) EXPECT_EQ(EPageState_OK, page.state) << "page at " << page.offset;
    std::ifstream in(f.out, std::ios::binary);
    // page starts at 1, so the check below proves seekObjectGroup overwrote it with 0 for the
    // dropped group 4.
    std::uint64_t page = 1, at = 0;
    for (const Page& p : pagesOf(all))
        if (p.type == ESnapPageType_OBJDUMP && p.typeID == 7000) at = p.offset;
    ASSERT_NE(0u, at);
    EXPECT_EQ(0, seekObjectGroup(in, at, 4, page));
    EXPECT_EQ(0u, page);
    EXPECT_EQ(0, seekObjectGroup(in, at, 3, page));
    // Group 3 of the kept object still carries its fill byte 4 at content offset 23.
    EXPECT_EQ(4, all[page + 23]);
    // The live origin page is carried over unchanged.
    EXPECT_EQ(ESnapPageType_ORIGINMAP, all[all.size() - 14]);
    EXPECT_EQ(0x22, all.back());

    // A comma-separated list of types to leave out of the copy. Empty items from leading, trailing
    // or doubled commas are ignored, so both spellings leave only type 7000. Each run rewrites
    // f.out from the unchanged source.
    for (const std::string& list : {std::string("155,9"), std::string(",155,,9,")}) {
        SCOPED_TRACE(list);
        ASSERT_EQ(0, defragmentSnapshot(f.path, f.out, list));
        EXPECT_EQ(std::vector<std::uint32_t>{7000}, liveTypes(FilesTest::readAll(f.out)));
    }
}

// Each tail is appended after one valid object. It must make all three entry points fail with the
// same code, leave the source byte-identical, and leave no .defrag~ work path behind. The tails
// are: a group page claiming 10 bytes, below its 23-byte header; a page of type 3; a list page
// whose size field is 0; and an origin map claiming 4000 bytes, past the end of the file.
TEST(SnapshotDefragment, DamagedPagesEndBothCopiesWithAnError) {
    struct Case {
        const char* name;
        Bytes tail;  // appended after one live object
        std::int32_t result;
    };
    Bytes smallGroup(10, 0);
    smallGroup[0] = ESnapPageType_GRPDUMP;
    FilesTest::putLE(smallGroup, 1, 10, 4);
    Bytes zeroList(6, 0);
    zeroList[0] = ESnapPageType_GRPSIDXLIST;
    Bytes pastEnd(30, 0);
    pastEnd[0] = ESnapPageType_ORIGINMAP;
    FilesTest::putLE(pastEnd, 1, 4000, 4);
    const Case cases[] = {
        {"group page below its header", smallGroup, static_cast<std::int32_t>(0xFFF06FC0)},
        {"unknown content type", Bytes{3, 0, 0, 0, 0, 0}, static_cast<std::int32_t>(0xFFF06FC0)},
        {"list of page size 0", zeroList, static_cast<std::int32_t>(0xFFF06FBE)},
        {"page past the end of the file", pastEnd, static_cast<std::int32_t>(0xFFF06FBA)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopiedFile f;
        f.object(7000, 1, {filledGroup(3, 8, 1)});
        f.stream.seekp(0, std::ios::end);
        f.stream.write(reinterpret_cast<const char*>(c.tail.data()), static_cast<std::streamsize>(c.tail.size()));
        const Bytes before = f.bytes();
        KessVaroTest::LogCapture log;
        EXPECT_EQ(c.result, defragmentSnapshot(f.path, f.out, ""));
        // copySnapshotWithTimeStamps walks the same pages and meets the same damage.
        EXPECT_EQ(c.result, copySnapshotWithTimeStamps(f.path, f.out, 1));
        // Run without an object manager; even so, the failure must leave f.path untouched, which
        // the next line checks.
        EXPECT_EQ(c.result, defragmentSnapshotInPlace(f.path, nullptr));
        EXPECT_EQ(before, FilesTest::readAll(f.path));
        // The in-place variant works through path + ".defrag~", and a failed run must not leave it
        // behind.
        EXPECT_FALSE(std::filesystem::exists(f.path + ".defrag~"));
        if (c.tail[0] == 3) {
            // The position in the message is where the bad page starts, which is the file size
            // before the 6-byte tail was appended.
            EXPECT_TRUE(log.contains("Unknown content type 3 in file " + f.path + " at position " +
                                         std::to_string(before.size() - c.tail.size()) + ", error code -1019968",
                                     KessTools::ELogLevel_ERROR));
        }
    }
}

// Two records are made unreadable. One has its list pointer at record byte 36 zeroed; the other
// has the used size of its first group page raised to 4000. The in-place copy still succeeds, logs
// each dropped object with its original position, and keeps the other two whole.
TEST(SnapshotDefragment, ObjectsThatCannotBeReadAreLeftOutWithAnError) {
    CopiedFile f;
    f.object(7000, 1, {filledGroup(3, 8, 1)});
    const std::uint64_t noList = f.object(7000, 2, {filledGroup(3, 8, 2)});
    const std::uint64_t badGroup = f.object(7000, 3, {filledGroup(3, 8, 3)});
    f.object(7000, 4, {filledGroup(3, 8, 4)});
    Bytes b = f.bytes();
    FilesTest::putLE(b, noList + 36, 0, 8);                     // a live record without its list
    const std::uint64_t list = FilesTest::getLE(b, badGroup + 36, 8);
    // Skips the 6-byte list head and the first entry's leading byte to read that entry's 8-byte
    // group page offset.
    const std::uint64_t page = FilesTest::getLE(b, list + 6 + 1, 8);
    FilesTest::putLE(b, page + 5, 4000, 4);                      // UsedPageSize beyond the page
    FilesTest::writeAll(f.path, b);

    KessVaroTest::LogCapture log;
    // Returns 0 although two objects were dropped: an unreadable object is logged and left out
    // rather than ending the copy.
    ASSERT_EQ(0, defragmentSnapshotInPlace(f.path, nullptr));
    for (auto [n, at] : {std::pair{2, noList}, std::pair{3, badGroup}})
        EXPECT_TRUE(log.contains("Object ObjTypeID=7000, ObjID=" + idOf(n).toString() + " at position " +
                                     std::to_string(at) + " in file " + f.path + " can not be read and is left out",
                                 KessTools::ELogLevel_ERROR))
            << n;
    // The two readable objects remain, each whole.
    const Bytes after = FilesTest::readAll(f.path);
    EXPECT_EQ((std::vector<std::uint32_t>{7000, 7000}), liveTypes(after));
    std::ifstream in(f.path, std::ios::binary);
    for (int n : {1, 4}) {
        std::uint64_t at = 0;
        // Each survivor is found by id and type and read back with all its groups; the callback
        // accepts every group.
        ASSERT_EQ(0, findObjectRecord(in, idOf(n), 7000, at)) << n;
        ObjDump record;
        EXPECT_EQ(0, readObjectAt(in, at, record, [](std::istream&, std::uint8_t, const GrpDump&) { return 0; }));
    }
}

// Covers three open failures: a missing source, a destination that is a directory, and a source
// whose header names another file kind (type 2, version 6). defragmentSnapshot and
// copySnapshotWithTimeStamps return the same code for the first two, but each logs its own line.
TEST(SnapshotDefragment, OpenFailures) {
    FilesTest::TempDir dir;
    KessVaroTest::LogCapture log;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), defragmentSnapshot(dir.file("none.osd"), dir.file("x"), ""));
    EXPECT_TRUE(log.contains("Could not open file to read snapshot. strSrcPath=" + dir.file("none.osd")));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), copySnapshotWithTimeStamps(dir.file("none.osd"), dir.file("x"), 7));
    // A 64-byte file gets a default header, so with this source only the destination can fail.
    FilesTest::writeAll(dir.file("a.osd"), Bytes(64, 0));
    SnapHeader().writeToFile(dir.file("a.osd"));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAC), defragmentSnapshot(dir.file("a.osd"), dir.path(), ""));
    EXPECT_TRUE(log.contains("Could not open file to write defragmented snapshot. strDestPath=" + dir.path()));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAC), copySnapshotWithTimeStamps(dir.file("a.osd"), dir.path(), 7));
    EXPECT_TRUE(log.contains("Could not open file to write snapshot with timestamps (nTime=7). strDestPath=" +
                             dir.path()));
    // Another file kind is refused by the header check.
    Bytes history(64, 0);
    history[0] = 2;
    history[1] = 6;
    FilesTest::writeAll(dir.file("h.ohd"), history);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB6), defragmentSnapshot(dir.file("h.ohd"), dir.file("x"), ""));
}

// Copying with a time stamp must change only the header creation time (byte 5), each record's time
// (record byte 26) and each group page's change time (page byte 11). Every page, including the
// abandoned one, stays at its offset, and the fragmentation value 200 is carried over.
TEST(SnapshotCopyWithTimeStamps, EveryStampReplacedAndEveryPageInPlace) {
    CopiedFile f;
    const std::uint64_t obj = f.object(7000, 1, {filledGroup(3, 40, 0xA1), filledGroup(4, 5, 0xC3)});
    f.grow(obj, filledGroup(3, 60, 0xB2, 7777));
    f.originMap(EPageState_OK, 0x22);
    writeFragmentation(f.stream, 200);
    const Bytes before = f.bytes();

    const std::uint64_t t = 1700000000123ull;
    ASSERT_EQ(0, copySnapshotWithTimeStamps(f.path, f.out, t));
    const Bytes after = FilesTest::readAll(f.out);
    Bytes expected = before;
    FilesTest::putLE(expected, 5, t, 8);
    int records = 0, groups = 0;
    for (const Page& page : pagesOf(before)) {
        if (page.type == ESnapPageType_OBJDUMP) ++records, FilesTest::putLE(expected, page.offset + 26, t, 8);
        if (page.type == ESnapPageType_GRPDUMP) ++groups, FilesTest::putLE(expected, page.offset + 11, t, 8);
    }
    EXPECT_EQ(1, records);
    EXPECT_EQ(3, groups);  // the abandoned page too
    EXPECT_EQ(expected, after);
    EXPECT_EQ(200u, FilesTest::getLE(after, 13, 8));
}

// Runs checkSnapshotConvert on a bare 64-byte header. Type 1 at version 5.0 needs no conversion
// and returns 0, version 4.0 is rejected, and type 2 is rejected as not a snapshot. version starts
// at 0xFFFF so that a correct value proves it was written.
TEST(SnapshotConvert, OnlyTheCurrentVersionNeedsNoConversion) {
    struct Case {
        std::uint8_t type, major, minor;
        std::int32_t result;
        const char* text;
    };
    const Case cases[] = {
        {1, 5, 0, 0, "Retrieved file version 5.0 is still the newest, convert no required (5.0). strFile=f.osd."},
        {1, 4, 0, static_cast<std::int32_t>(0xFFF06FB5),
         "Retrieved file version 4.0 is not supported to convert from, required is 4.0. strFile=f.osd. Error "
         "code:-1019979"},
        {2, 6, 0, static_cast<std::int32_t>(0xFFF06FB6),
         "Retrieved file type 2 is not matching, required is Snapshot. strFile=f.osd. Error code:-1019978"},
    };
    for (const Case& c : cases) {
        Bytes header(64, 0);
        header[0] = c.type;
        header[1] = c.major;
        header[2] = c.minor;
        std::stringstream stream(std::string(header.begin(), header.end()));
        KessVaroTest::LogCapture log;
        std::uint16_t version = 0xFFFF;
        EXPECT_EQ(c.result, checkSnapshotConvert(stream, "f.osd", version));
        EXPECT_TRUE(log.contains(c.text)) << c.text;
        // version is compared only for snapshot headers; after a type mismatch its value is not
        // checked.
        if (c.type == 1) {
            EXPECT_EQ(makeFileVersion(c.major, c.minor), version);
        }
    }
}

// A file of exactly 1048576 bytes is not due even with 900000 fragmented bytes, while one of
// 1048577 bytes is. 519999 of 2000000 (25.99995%) is not due but 520000 (26%) is, so the share is
// not compared exactly against 25; zero fragmentation is not due.
TEST(SnapshotDefragment, DueOnlyAboveTheThresholdAndBeyondOneMiB) {
    struct Case {
        std::uint64_t fragmentation, size;
        bool due;
    };
    const Case cases[] = {
        {900000, 1048576, false}, {500000, 2000000, false}, {519999, 2000000, false},
        {520000, 2000000, true},  {0, 5000000, false},      {1048577, 1048577, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.due, snapshotNeedsDefragmentation(c.fragmentation, c.size, 25))
            << c.fragmentation << " of " << c.size;
}

namespace {

// Objects carrying record positions in their intern tags, as a file manager keeps them.
struct StoreSnapshot : FilesTest::StoreFile {
    // Reads the record offset kept in the object's intern tag; an object without a tag yields 0.
    std::uint64_t position(ObjHandle* h) {
        void* tag = nullptr;
        store.mng.getInternTag(h, tag);
        std::uint64_t offset = 0;
        if (tag != nullptr) std::memcpy(&offset, tag, sizeof offset);
        return offset;
    }
    // Writes the object at the end of the file and stores its offset in a malloc'd 8-byte intern
    // tag. position() reads only this tag, so later rewrites land right only if the in-place
    // defragmentation updates it.
    void append(ObjHandle* h) {
        std::uint64_t offset = 0;
        ASSERT_EQ(0, appendObject(store.mng, h, stream, offset));
        void* tag = std::malloc(sizeof offset);
        std::memcpy(tag, &offset, sizeof offset);
        store.mng.setInternTag(h, tag);
    }
    // Loads the object afresh from the file by id and formats its groups. If the load fails it
    // returns "not loaded", so the failure shows as a mismatch.
    std::string reloaded(const Binary16& id) {
        ObjHandle* loaded = reload(id);
        if (loaded == nullptr) return "not loaded";
        const std::string text = groups(loaded);
        store.release(loaded);
        return text;
    }
    // Decodes the record at a file offset, used to confirm that a moved position still points at
    // the right object.
    ObjDump recordAt(std::uint64_t offset) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        ObjDump record;
        EXPECT_EQ(0, record.read(in));
        return record;
    }
};

}  // namespace

// Appends two objects, then rewrites x larger, abandoning its first page so the file carries
// fragmentation. Failed in-place runs must leave the file and the tags unchanged. A successful run
// must shrink the file, clear the fragmentation and move the tags, and rewrites and appends
// afterwards must land at the new positions.
TEST(SnapshotDefragmentInPlace, PositionsMoveWithTheFileAndLaterWritesLandRight) {
    StoreSnapshot s;
    ObjHandle* x = s.store.create(KessVaroTest::Types::PLAIN, idOf(1));
    ObjHandle* y = s.store.create(KessVaroTest::Types::PLAIN, idOf(2));
    ASSERT_TRUE(x && y);
    s.setValues(x, 4, 10);
    s.setValues(y, 6, 20);
    s.append(x);
    s.append(y);
    s.setValues(x, 30, 100);  // outgrows its page: the old one is abandoned
    ASSERT_EQ(0, rewriteObject(s.store.mng, x, s.stream, s.position(x)));
    s.stream.close();
    const std::uint64_t oldX = s.position(x), oldY = s.position(y);
    const Bytes before = FilesTest::readAll(s.path);
    ASSERT_GT(readFileFragmentation(s.path), 0u);

    // Failures leave the file and the positions as they were.
    std::filesystem::create_directories(s.path + ".defrag~/keep");
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FCE), defragmentSnapshotInPlace(s.path, &s.store.mng));
    std::filesystem::remove_all(s.path + ".defrag~");
    // A trailing byte 3 is an unknown page type, so this run fails partway through copying.
    FilesTest::writeAll(s.path, [&] { Bytes b = before; b.push_back(3); return b; }());
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC0), defragmentSnapshotInPlace(s.path, &s.store.mng));
    EXPECT_EQ(oldX, s.position(x));
    EXPECT_EQ(oldY, s.position(y));
    EXPECT_FALSE(std::filesystem::exists(s.path + ".defrag~"));
    // Restores the undamaged image for the successful run.
    FilesTest::writeAll(s.path, before);

    ASSERT_EQ(0, defragmentSnapshotInPlace(s.path, &s.store.mng));
    EXPECT_FALSE(std::filesystem::exists(s.path + ".defrag~"));
    EXPECT_LT(FilesTest::readAll(s.path).size(), before.size());
    EXPECT_EQ(0u, readFileFragmentation(s.path));
    // x's record stays directly after the 64-byte header, while y's position changes and must
    // still lead to object 2.
    EXPECT_EQ(64u, s.position(x));
    EXPECT_NE(oldY, s.position(y));
    EXPECT_EQ(idOf(2), s.recordAt(s.position(y)).getObjID());

    // Writes after the defragmentation go through the new positions.
    s.stream = FilesTest::openForUpdate(s.path);
    s.setValues(x, 40, 500);
    s.setValues(y, 2, 7);
    ASSERT_EQ(0, rewriteObject(s.store.mng, x, s.stream, s.position(x)));
    ASSERT_EQ(0, rewriteObject(s.store.mng, y, s.stream, s.position(y)));
    ObjHandle* z = s.store.create(KessVaroTest::Types::PLAIN, idOf(3));
    s.setValues(z, 3, 1);
    s.stream.seekp(0, std::ios::end);
    // The file end before the append is where z's record must start.
    const auto end = static_cast<std::uint64_t>(s.stream.tellp());
    s.append(z);
    EXPECT_EQ(end, s.position(z));
    s.stream.flush();
    // Each object read back from disk must match its in-memory groups, which holds only if the
    // rewrites hit the records the tags point at.
    EXPECT_EQ(s.groups(x), s.reloaded(idOf(1)));
    EXPECT_EQ(s.groups(y), s.reloaded(idOf(2)));
    EXPECT_EQ(s.groups(z), s.reloaded(idOf(3)));
    s.store.release(x);
    s.store.release(y);
    s.store.release(z);
}
