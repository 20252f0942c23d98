/*
 * Checks the on-disk layout of the snapshot records byte by byte. It covers SnapHeader's 64 bytes,
 * ObjDump's 44-byte object record, GrpsIdxList's 6-byte header with its 9-byte entries, the
 * GrpDump and OriginMap pages, and the text dump each writes through operator<<. Each record is
 * written to a stringstream and read back, and sizes that a file might claim but no record can
 * have are fed to read to check they are refused. The fragmentation tests work on a real file, so
 * the file's length shows whether updates happen in place.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "FilesTestUtil.h"
#include "files/SnapshotRecords.h"

using namespace KessVaro;
using FilesTest::Bytes;
using FilesTest::bytesOf;
using FilesTest::streamOf;

TEST(SnapshotRecords, NewHeaderBytesAndFieldOffsets) {
    std::stringstream s;
    SnapHeader header;
    header.write(s);
    // The header is type 1, version 5.0 and header size 0x40, with zeros for the rest.
    Bytes expected = {0x01, 0x05, 0x00, 0x40, 0x00};
    expected.resize(64, 0);
    EXPECT_EQ(expected, bytesOf(s));

    header.setCreationTime(0x0102030405060708ull);
    header.setFragmentation(77);
    header.setMetadataVersion(0x1122334455667788ull);
    header.setOptions(1);
    std::stringstream t;
    header.write(t);
    const Bytes b = bytesOf(t);
    ASSERT_EQ(64u, b.size());
    // All fields are little-endian: the creation time at 5..12, fragmentation at 13..20, the
    // metadata version at 21..28 and the options at 29..30.
    EXPECT_EQ(0x0102030405060708ull, FilesTest::getLE(b, 5, 8));
    EXPECT_EQ(77u, FilesTest::getLE(b, 13, 8));
    EXPECT_EQ(0x1122334455667788ull, FilesTest::getLE(b, 21, 8));
    EXPECT_EQ(1u, FilesTest::getLE(b, 29, 2));

    SnapHeader back;
    // read returns the 64 bytes it consumed.
    EXPECT_EQ(64u, back.read(t));
    EXPECT_EQ(header.getCreationTime(), back.getCreationTime());
    EXPECT_EQ(header.getMetadataVersion(), back.getMetadataVersion());
    EXPECT_EQ("5.0", back.getVersionText());
}

TEST(SnapshotRecords, FragmentationIsAddedInPlace) {
    FilesTest::TempDir dir;
    const std::string path = dir.file("f.osd");
    FilesTest::writeAll(path, Bytes(64, 0));
    {
        SnapHeader header;
        header.setFragmentation(100);
        // writeToFile overwrites the header of the file that already exists.
        ASSERT_TRUE(header.writeToFile(path));
        std::fstream f = FilesTest::openForUpdate(path);
        // 100 + 63 = 163, updated inside the header.
        EXPECT_EQ(0, addFragmentation(f, 63));
        EXPECT_EQ(163u, readFragmentation(f));
    }
    EXPECT_EQ(163u, readFileFragmentation(path));
    // The file is still 64 bytes long: the header was rewritten and nothing was appended.
    EXPECT_EQ(64u, FilesTest::readAll(path).size());
    EXPECT_EQ(0u, readFileFragmentation(dir.file("missing.osd")));
    // writeToFile does not create a file that is missing.
    EXPECT_FALSE(SnapHeader().writeToFile(dir.file("missing.osd")));
}

TEST(SnapshotRecords, ObjDumpLayout) {
    KessTypes::Binary16 id;
    ASSERT_TRUE(KessTypes::Binary16::parse(std::string("00112233-4455-6677-8899-aabbccddeeff"), id));
    ObjDump record(3, 5, 1008000, id, 1000, 7);
    record.setGrpsOffset(132);
    std::stringstream s;
    ASSERT_EQ(0, record.write(s));
    const Bytes b = bytesOf(s);
    ASSERT_EQ(44u, b.size());
    EXPECT_EQ(1, b[0]);
    EXPECT_EQ(0, b[1]);
    // The layout puts the first value at 2, the second at 4, the type id at 6, the id's 16 bytes
    // at 10..25 (first group low byte first), 1000 at 26, 7 at 34 and the groups offset at 36.
    EXPECT_EQ(3u, FilesTest::getLE(b, 2, 2));
    EXPECT_EQ(5u, FilesTest::getLE(b, 4, 2));
    EXPECT_EQ(1008000u, FilesTest::getLE(b, 6, 4));
    EXPECT_EQ(0x33, b[10]);
    EXPECT_EQ(0xff, b[25]);
    EXPECT_EQ(1000u, FilesTest::getLE(b, 26, 8));
    EXPECT_EQ(7u, FilesTest::getLE(b, 34, 2));
    EXPECT_EQ(132u, FilesTest::getLE(b, 36, 8));
}

TEST(SnapshotRecords, GroupIndexListEntriesAndRefusedSizes) {
    std::stringstream empty;
    ASSERT_EQ(0, GrpsIdxList().write(empty));
    // The bytes are type 4, size 6 as four little-endian bytes, and state 0.
    EXPECT_EQ((Bytes{4, 6, 0, 0, 0, 0}), bytesOf(empty));
    GrpsIdxList back;
    // A list with no entries can be written but is refused when read.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBE), back.read(empty));

    Bytes entries;
    for (auto [g, off] : {std::pair{0, 108}, {1, 0}, {3, 500}}) {
        entries.push_back(static_cast<std::uint8_t>(g));
        FilesTest::putLE(entries, entries.size(), static_cast<std::uint64_t>(off), 8);
    }
    GrpsIdxList list;
    list.setEntries(entries.data(), static_cast<std::uint32_t>(entries.size()));
    // The page size is 6 + 3 x 9 = 33.
    EXPECT_EQ(33u, list.getPageSize());
    EXPECT_EQ(3u, list.getCount());
    std::uint64_t offset = 99;
    EXPECT_FALSE(list.findGroup(2, offset));
    // findGroup resets offset to 0 when the group is not found.
    EXPECT_EQ(0u, offset);
    std::uint8_t g = 0;
    // getEntry looks up by position, while findGroup looks up by group index: position 2 holds
    // group 3.
    EXPECT_TRUE(list.getEntry(2, g, offset));
    EXPECT_EQ(3, g);
    EXPECT_EQ(500u, offset);
    EXPECT_FALSE(list.getEntry(3, g, offset));
    EXPECT_TRUE(list.setGroupOffset(1, 700));
    // setGroupOffset only changes an existing entry and will not add one for group 2.
    EXPECT_FALSE(list.setGroupOffset(2, 700));

    std::stringstream s;
    ASSERT_EQ(0, list.write(s));
    GrpsIdxList read;
    ASSERT_EQ(0, read.read(s));
    EXPECT_TRUE(read.findGroup(1, offset));
    EXPECT_EQ(700u, offset);

    // Sizes a file may claim but no list can have: partial entries, more entries than group indices.
    for (std::uint32_t size : {7u, 6u + 9u * 2u + 1u, 6u + 9u * 257u, 0xFFFFFFFFu}) {
        Bytes page = {4};
        FilesTest::putLE(page, 1, size, 4);
        page.push_back(0);
        // 64 zero bytes of padding make sure the refusal comes from the size, not from short data.
        page.resize(page.size() + 64, 0);
        std::stringstream p = streamOf(page);
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBE), GrpsIdxList().read(p)) << size;
    }
}

TEST(SnapshotRecords, OriginMapBodyIsCarriedAndNeverAllocatedBeyondTheData) {
    // The page is type 8, page size 14, used 14 and state 0, then 4 body bytes after the 10-byte
    // header.
    Bytes page = {8};
    FilesTest::putLE(page, 1, 14, 4);
    FilesTest::putLE(page, 5, 14, 4);
    page.push_back(0);
    for (std::uint8_t b : {9, 8, 7, 6}) page.push_back(b);
    std::stringstream s = streamOf(page);
    OriginMap map;
    ASSERT_EQ(0, map.read(s));
    std::stringstream out;
    ASSERT_EQ(0, map.write(out));
    EXPECT_EQ(page, bytesOf(out));

    FilesTest::putLE(page, 1, 0xFFFFFFF0u, 4);
    std::stringstream huge = streamOf(page);
    // A size of nearly 4 GiB fails with the short-data code instead of allocating that much.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBA), OriginMap().read(huge));
    FilesTest::putLE(page, 1, 10, 4);
    std::stringstream tiny = streamOf(page);
    // A page size of 10, below the used size of 14, is refused.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBE), OriginMap().read(tiny));
}

TEST(SnapshotRecords, RecordCodesForClosedShortAndFailedStreams) {
    std::ifstream closed;
    ObjDump record;
    GrpDump page;
    // Closed streams give a different code than the short-data code seen below.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBC), record.read(closed));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBC), GrpsIdxList().read(closed));
    std::ofstream closedOut;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBC), page.write(closedOut));

    std::stringstream shortData(std::string(30, '\1'));
    // The 30 bytes are fewer than a 44-byte record, and the 10 bytes fewer than a 23-byte page
    // header.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBA), record.read(shortData));
    std::stringstream shortPage(std::string(10, '\2'));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBA), page.read(shortPage));
}

TEST(SnapshotRecords, SectionsOfTheTextDump) {
    GrpDump page(40, 30, 2, 0, 5, 3);
    std::ostringstream os;
    os << page;
    // The dump starts with the section name, then one "Name: value" line for each field.
    EXPECT_EQ(0u, os.str().find("[Group]\nGrpIdx:2\nContentType: GrpDump\nPageSize: 40\nUsedPageSize: 30\n"
                                 "State: Ok\nChangeTime: 0 / "));
    EXPECT_NE(std::string::npos, os.str().find("\nChangerIdx: 5\nMulti: 3\n"));

    Bytes entries = {1};
    FilesTest::putLE(entries, 1, 200, 8);
    GrpsIdxList list;
    list.setEntries(entries.data(), 9);
    list.setState(EPageState_DELETED);
    std::ostringstream ls;
    ls << list;
    // A single entry gives a page size of 6 + 9 = 15, and the entry is printed as index;offset.
    EXPECT_EQ("[GrpsIdxList]\nContentType: GrpsIdxList\nPageSize: 15\nState: Deleted\nGroups: [1]\n        1;200\n",
              ls.str());

    std::ostringstream ms;
    ms << OriginMap();
    EXPECT_EQ("[OriginIdMap]\nContentType: OriginMap\nPageSize: 10\nUsedPageSize: 0\nState: Ok\nMap: [0]\n", ms.str());

    std::ostringstream hs;
    hs << SnapHeader();
    // The header's 33 reserved bytes (31..63) are printed 16 per line, with the continuation lines
    // indented by 10 spaces.
    EXPECT_NE(std::string::npos,
              hs.str().find("Options: 0\nReserved: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n"
                            "          00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n          00 \n"));
}
