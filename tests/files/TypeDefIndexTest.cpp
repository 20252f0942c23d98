/*
 * Tests reading, writing and dumping the index that maps object type IDs to the file offsets of
 * their definitions, and building it by scanning a definitions file. An index file is a 64-byte
 * header (file type, major and minor version, header size, metadata version) followed by 12-byte
 * entries of a 4-byte type ID and an 8-byte offset. indexBytes writes that layout directly, so
 * read is checked against bytes it did not write. read refuses the tested wrong type, version or
 * metadata version without touching the map, and writeTypeDefIndexFile installs an index only when
 * its scan completes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "BinFileMngTestUtil.h"
#include "files/TypeDefIndex.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using FilesTest::Bytes;
using KessVaroTest::LogCapture;

namespace {

// An index file as another writer would leave it: header bytes and raw entries.
Bytes indexBytes(std::uint64_t metadataVersion, const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries,
                 std::uint8_t fileType = 4, std::uint8_t major = 1, std::uint8_t minor = 0) {
    // Header: file type at 0, version at 1 and 2, header size 64 as 2 bytes at 3, metadata version
    // as 8 bytes at 5; all other header bytes stay zero.
    Bytes b(64, 0);
    b[0] = fileType;
    b[1] = major;
    b[2] = minor;
    FilesTest::putLE(b, 3, 64, 2);
    FilesTest::putLE(b, 5, metadataVersion, 8);
    // Each entry appends 12 little-endian bytes: type ID in 4, offset in 8.
    for (const auto& [typeID, offset] : entries) {
        const std::size_t at = b.size();
        FilesTest::putLE(b, at, typeID, 4);
        FilesTest::putLE(b, at + 4, offset, 8);
    }
    return b;
}

// Not in type order, so a written copy holds the same entries in a different order.
const std::vector<std::pair<std::uint32_t, std::uint64_t>> kFive = {
    {1000500, 64}, {5000, 900}, {5001, 2000}, {1008000, 3100}, {1015000, 4242}};

}  // namespace

TEST(TypeDefIndex, FiveEntriesAreReadAcrossThePartialAndTheFullBlock) {
    FilesTest::TempDir dir;
    const std::string path = dir.file(".metadata.osd.idx");
    FilesTest::writeAll(path, indexBytes(77, kFive));
    // 64 + 5 * 12 = 124.
    ASSERT_EQ(124u, FilesTest::readAll(path).size());

    ObjTypeDefIdxFile index;
    ASSERT_EQ(0, index.read(path, 77));
    ASSERT_EQ(5u, index.size());
    for (const auto& [typeID, offset] : kFive) EXPECT_EQ(offset, index.getFileOffset(typeID)) << typeID;
    // A type ID not in the map gives offset 0.
    EXPECT_EQ(0u, index.getFileOffset(4711));

    // Written back, the same bytes (entries in type order, the reserved bytes zero).
    const std::string copy = dir.file("copy.idx");
    ASSERT_EQ(0, index.write(copy, 77));
    ObjTypeDefIdxFile reread;
    ASSERT_EQ(0, reread.read(copy, 77));
    EXPECT_EQ(index.getMap(), reread.getMap());
    EXPECT_EQ(124u, FilesTest::readAll(copy).size());
    const Bytes original = FilesTest::readAll(path);
    const Bytes written = FilesTest::readAll(copy);
    // Only the headers can be compared byte for byte, since the write sorts the entries that kFive
    // holds unsorted.
    EXPECT_EQ(Bytes(original.begin(), original.begin() + 64), Bytes(written.begin(), written.begin() + 64));
}

TEST(TypeDefIndex, EmptyMissingAndTrailingBytes) {
    FilesTest::TempDir dir;
    ObjTypeDefIdxFile index;
    // An entry set beforehand shows whether read touches the map.
    index.setFileOffset(9, 99);
    // A missing file is no error and leaves the map as it was.
    EXPECT_EQ(0, index.read(dir.file("none.idx"), 1));
    EXPECT_EQ(99u, index.getFileOffset(9));

    FilesTest::writeAll(dir.file("empty.idx"), indexBytes(1, {}));
    ObjTypeDefIdxFile empty;
    EXPECT_EQ(0, empty.read(dir.file("empty.idx"), 1));
    EXPECT_EQ(0u, empty.size());

    // Seven stray bytes after two entries: the partial entry is not taken.
    Bytes b = indexBytes(1, {{5, 50}, {6, 60}});
    // Seven bytes are fewer than one 12-byte entry.
    b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7});
    FilesTest::writeAll(dir.file("odd.idx"), b);
    ObjTypeDefIdxFile odd;
    EXPECT_EQ(0, odd.read(dir.file("odd.idx"), 1));
    EXPECT_EQ(2u, odd.size());
    EXPECT_EQ(60u, odd.getFileOffset(6));
}

TEST(TypeDefIndex, RefusedHeadersLeaveTheMapAndSayWhy) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::int32_t code;
        int level;
        const char* text;
    };
    // Each header is refused with its own code and log level; the metadata mismatch is a warning
    // with a positive code, the others are errors.
    const Case cases[] = {
        {"wrong type", indexBytes(5, kFive, 1), static_cast<std::int32_t>(0xFFF06FB6), KessTools::ELogLevel_ERROR,
         "Retrieved file type 1 is not matching, required is ObjTypeDefIdxFile. strFile="},
        {"version 1.1", indexBytes(5, kFive, 4, 1, 1), static_cast<std::int32_t>(0xFFF06FB5), KessTools::ELogLevel_ERROR,
         "Retrieved file version 1.1 is not supported, required is 1.0. strFile="},
        {"other metadata", indexBytes(6, kFive), 1005003, KessTools::ELogLevel_WARN,
         "Retrieved metadata version 6 is different, required is 5. strFile="},
    };
    FilesTest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("case.idx");
        FilesTest::writeAll(path, c.bytes);
        ObjTypeDefIdxFile index;
        // This one entry must survive the refusal.
        index.setFileOffset(1, 11);
        LogCapture log;
        EXPECT_EQ(c.code, index.read(path, 5));
        EXPECT_EQ(1u, index.size());
        // Each message is logged exactly once and carries the file path and the returned code.
        EXPECT_EQ(1u, log.count(c.text, c.level));
        EXPECT_TRUE(log.contains(std::string(c.text) + path + ". Error code:" + std::to_string(c.code)));
    }
}

TEST(TypeDefIndex, DumpListsHeaderAndEntries) {
    ObjTypeDefIdxFile index;
    // Entries are added out of order; the dump lists them by type ID.
    index.setFileOffset(5001, 2000);
    index.setFileOffset(5000, 64);
    FilesTest::TempDir dir;
    // After write, the dump prints 42 as the metadata version.
    index.write(dir.file("x.idx"), 42);
    std::ostringstream os;
    os << index;
    const std::string text = os.str();
    EXPECT_EQ(0u, text.find("[ObjTypeDefIdxFile]\nFileType: ObjTypeDefIdxFile\nFileVersion: 1.0\nHeaderSize: 64\n"
                            "MetadataVersion: 42\nReserved: 00 "));
    EXPECT_NE(std::string::npos,
              text.find("\n[Map]\nSize: 2\nEntries: ObjTypeID;FileOffset\n\t5000;64\n\t5001;2000\n\n"));
    // The dump ends with a blank line: the last "\n\n" sits at the very end.
    EXPECT_EQ(text.size() - 1, text.rfind("\n\n") + 1);
}

TEST(TypeDefIndex, ScanFindsEveryDefinitionAndStopsAtABrokenRecord) {
    FilesTest::TempDir dir;
    const std::string path = dir.file("metadata.osd");
    const auto offsets = FilesTest::writeTypeDefinitions(path, FilesTest::standardTypes(), 3);
    ASSERT_GE(offsets.size(), 5u);
    {
        std::ifstream in(path, std::ios::binary);
        ObjTypeDefIdxFile index;
        ASSERT_EQ(0, scanTypeDefinitions(in, index));
        EXPECT_EQ(offsets, index.getMap());
    }

    // The third definition loses its group list: the scan keeps the two before it and says why.
    std::vector<std::uint64_t> inFileOrder;
    // The map is keyed by type ID, so the offsets are sorted to find the third definition in file
    // order.
    for (const auto& [typeID, offset] : offsets) inFileOrder.push_back(offset);
    std::sort(inFileOrder.begin(), inFileOrder.end());
    Bytes bytes = FilesTest::readAll(path);
    FilesTest::putLE(bytes, inFileOrder[2] + 36, 0, 8);
    FilesTest::writeAll(path, bytes);
    std::ifstream in(path, std::ios::binary);
    ObjTypeDefIdxFile index;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBD), scanTypeDefinitions(in, index));
    EXPECT_EQ(2u, index.size());
}

TEST(TypeDefIndex, StandaloneWriteInstallsOnlyACompleteIndex) {
    FilesTest::TempDir dir;
    const std::string path = dir.file("metadata.osd");
    const std::string indexPath = dir.file(".metadata.osd.idx");
    // The definitions are written with 12, the metadata version the installed index is then read
    // with.
    const auto offsets = FilesTest::writeTypeDefinitions(path, FilesTest::standardTypes(), 12);
    // The index of metadata.osd is .metadata.osd.idx in the same directory.
    EXPECT_EQ(indexPath, typeDefIndexPath(path));

    ASSERT_EQ(0, writeTypeDefIndexFile(path));
    ObjTypeDefIdxFile index;
    ASSERT_EQ(0, index.read(indexPath, 12));
    EXPECT_EQ(offsets, index.getMap());
    // The index is first written under the same name plus ~ and then renamed; after success no
    // temporary file remains.
    EXPECT_FALSE(std::filesystem::exists(indexPath + "~"));

    // The index name is taken by a folder: the rename fails and the temporary file goes away.
    std::filesystem::remove(indexPath);
    std::filesystem::create_directory(indexPath);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAC), writeTypeDefIndexFile(path));
    EXPECT_FALSE(std::filesystem::exists(indexPath + "~"));
    std::filesystem::remove(indexPath);

    // A malformed definition stops the scan: nothing is installed.
    Bytes bytes = FilesTest::readAll(path);
    FilesTest::putLE(bytes, offsets.begin()->second + 36, 0, 8);
    FilesTest::writeAll(path, bytes);
    LogCapture log;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBD), writeTypeDefIndexFile(path));
    // Neither the index nor its temporary file is left behind.
    EXPECT_FALSE(std::filesystem::exists(indexPath));
    EXPECT_FALSE(std::filesystem::exists(indexPath + "~"));

    // Not a snapshot-format file at all.
    FilesTest::writeAll(path, Bytes(10, 0));
    // Ten zero bytes fail; a missing definitions file fails with a code of its own.
    EXPECT_NE(0, writeTypeDefIndexFile(path));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), writeTypeDefIndexFile(dir.file("none.osd")));
}
