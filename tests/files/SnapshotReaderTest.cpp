/*
 * Tests the snapshot readers against hand-built byte streams. It covers the header checks run on a
 * file, group page validation before the content callback runs, records that have no list yet, and
 * the forward scans that find object records. header() builds a 64-byte file header, and the cases
 * place records and pages right after it, at offset 64. The expected results are exact codes,
 * together with the log lines the readers write.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "FilesTestUtil.h"
#include "files/SnapshotReader.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using FilesTest::Bytes;
using FilesTest::streamOf;

namespace {
// Byte 0 is the type, bytes 1 and 2 are the major and minor version, and byte 3 is the header
// size, 64; header(1, 5, 0) is an accepted snapshot header.
Bytes header(std::uint8_t type, std::uint8_t major, std::uint8_t minor) {
    Bytes b(64, 0);
    b[0] = type;
    b[1] = major;
    b[2] = minor;
    b[3] = 64;
    return b;
}
}  // namespace

TEST(SnapshotReader, HeaderCheckAndKindTest) {
    FilesTest::TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        std::int32_t check;
        bool isSnapshot;
    };
    // Only type 1 with version 5.0 passes. Other versions still count as snapshot files because of
    // their type byte, while type 2, empty files and files shorter than a header do not.
    const Case cases[] = {
        {"ok.osd", header(1, 5, 0), 0, true},
        {"v51.osd", header(1, 5, 1), static_cast<std::int32_t>(0xFFF06FB5), true},
        {"v40.osd", header(1, 4, 0), static_cast<std::int32_t>(0xFFF06FB5), true},
        {"hist.ohd", header(2, 6, 0), static_cast<std::int32_t>(0xFFF06FB6), false},
        {"empty.osd", {}, static_cast<std::int32_t>(0xFFF06FBA), false},
        {"short.osd", {1, 5, 0, 64, 0, 0, 0}, static_cast<std::int32_t>(0xFFF06FBA), false},
    };
    for (const Case& c : cases) {
        FilesTest::writeAll(dir.file(c.name), c.bytes);
        EXPECT_EQ(c.check, validateSnapshotFile(dir.file(c.name))) << c.name;
        EXPECT_EQ(c.isSnapshot, isSnapshotFile(dir.file(c.name))) << c.name;
    }
    // A missing file has its own code, separate from the code for a short or empty file.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB4), validateSnapshotFile(dir.file("missing.osd")));

    KessVaroTest::LogCapture log;
    validateSnapshotFile(dir.file("v51.osd"));
    EXPECT_TRUE(log.contains("Retrieved file version 5.1 is not supported, required is 5.0. strFile=" +
                                 dir.file("v51.osd") + ". Error code:-1019979",
                             KessTools::ELogLevel_ERROR));
    EXPECT_TRUE(isSnapshotFile(dir.file("v51.osd")));
    EXPECT_FALSE(isSnapshotFile(dir.file("hist.ohd")));
    // A type mismatch is logged at INFO level, while a version mismatch above is logged at ERROR
    // level.
    EXPECT_TRUE(log.contains("Retrieved file type 2 is not matching, required is Snapshot. strFile=" +
                                 dir.file("hist.ohd"),
                             KessTools::ELogLevel_INFO));
}

TEST(SnapshotReader, MetadataVersionMismatchIsInformational) {
    SnapHeader file;
    file.setMetadataVersion(7);
    std::stringstream s;
    file.write(s);
    SnapHeader required;
    required.setMetadataVersion(7);
    // The same stream is read twice and still shows version 7, so checkMetadataVersion reads the
    // header from the stream's start each time.
    EXPECT_EQ(0, checkMetadataVersion(s, "p.osd", required));
    required.setMetadataVersion(8);
    KessVaroTest::LogCapture log;
    // A mismatch returns the positive code 1005003 and logs a warning.
    EXPECT_EQ(1005003, checkMetadataVersion(s, "p.osd", required));
    EXPECT_TRUE(log.contains("Metadata version of type definitions mismatch, strPath=p.osd, version read: 7 "
                             "required version: 8. Error code: 1005003",
                             KessTools::ELogLevel_WARN));
}

TEST(SnapshotReader, GroupPagesAreValidatedBeforeTheirContentIsTaken) {
    const ObjDump record(1, 0, 42, KessTypes::Binary16(std::int32_t{3}), 0, 0);
    const std::string id = record.getObjID().toString();
    struct Case {
        std::uint32_t pageSize, used;
        std::size_t contentInFile;
        const char* text;
    };
    // The cases are: a used size above the page size, a page size of 0, a used size of 10 below
    // the 23-byte header, and a page that claims far more than the 10 content bytes the file
    // holds.
    const Case cases[] = {
        {30, 40, 40, "failed, used page size is greater than page size, unPageSize == 30, unUsedPageSize == 40, "
                     "unGrpOffset == 64, grpIdx=4. Error code -1019968"},
        {0, 0, 0, "failed, invalid group page size unPageSize == 0, unGrpOffset == 64, grpIdx=4. Error code -1019968"},
        {30, 10, 10, "failed, used page size is smaller than the page header"},
        {0x7FFFFFFF, 0x7FFFFFF0, 10, "failed, group content reaches beyond the end of the file"},
    };
    for (const Case& c : cases) {
        Bytes b = header(1, 5, 0);
        const GrpDump page(c.pageSize, c.used, 9, 0, 0, 1);
        b.insert(b.end(), page.bytes(), page.bytes() + GRP_DUMP_HEADER_SIZE);
        // Content bytes follow the header, so the first three cases are refused for their sizes,
        // not for running out of data.
        b.resize(b.size() + c.contentInFile, 0xAB);
        std::stringstream s = streamOf(b);
        KessVaroTest::LogCapture log;
        bool called = false;
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC0), readGroupPage(s, record, 4, 64, [&](std::istream&, std::uint8_t, const GrpDump&) {
                      called = true;
                      return 0;
                  }));
        // Each page is validated before its content is handed over, so the callback never runs.
        EXPECT_FALSE(called);
        EXPECT_TRUE(log.contains("reading group of Object ObjTypeID=42, ObjID=" + id + " " + c.text,
                                 KessTools::ELogLevel_ERROR))
            << c.text;
    }
    std::stringstream s = streamOf(header(1, 5, 0));
    // Offset 0 is the file header, so the read is refused before any page check.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBD), readGroupPage(s, record, 4, 0, {}));
}

TEST(SnapshotReader, RecordWithoutListAndReaderFailures) {
    // A record still being appended (GrpsOffset 0) is refused by readers.
    Bytes b = header(1, 5, 0);
    const ObjDump record(1, 0, 42, KessTypes::Binary16(std::int32_t{3}), 0, 0);
    b.insert(b.end(), record.bytes(), record.bytes() + OBJ_DUMP_SIZE);
    std::stringstream s = streamOf(b);
    KessVaroTest::LogCapture log;
    ObjDump read;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBD), readObjectAt(s, 64, read, {}));
    EXPECT_TRUE(log.contains("reading Object ObjTypeID=42, ObjID=" + record.getObjID().toString() +
                             " failed, invalid groups offset unGrpsOffset == 0, unObjOffset == 64. Error code -1019971"));
    std::uint64_t page = 1;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBD), seekObjectGroup(s, 64, 0, page));
    std::uint64_t at = 0;
    // Finding a record for loading does not need its list; only readObjectAt and seekObjectGroup
    // refuse a record with no list.
    EXPECT_EQ(0, locateObjectRecordForLoad(s, record.getObjID(), 42, at));
    EXPECT_EQ(64u, at);
    // The failed state is cleared before the stream is scanned again.
    s.clear();
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B2), locateObjectRecordForLoad(s, record.getObjID(), 43, at));

    // An unknown content type ends a load scan but not a seek scan.
    b.push_back(3);
    const ObjDump other(1, 0, 43, KessTypes::Binary16(std::int32_t{4}), 0, 0);
    b.insert(b.end(), other.bytes(), other.bytes() + OBJ_DUMP_SIZE);
    std::stringstream t = streamOf(b);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FD4), locateObjectRecordForLoad(t, other.getObjID(), 43, at));
    t.clear();
    EXPECT_EQ(0, findObjectRecord(t, other.getObjID(), 43, at));
    // The seek scan steps over the stray byte and finds the second record at 64 + 44 + 1 = 109.
    EXPECT_EQ(64u + 44u + 1u, at);
}

TEST(SnapshotReader, ScanEndsOnZeroPageSizeAndAtTheEnd) {
    Bytes b = header(1, 5, 0);
    b.push_back(2);
    b.resize(b.size() + 30, 0);  // group page with PageSize 0
    const ObjDump record(1, 0, 42, KessTypes::Binary16(std::int32_t{3}), 0, 0);
    b.insert(b.end(), record.bytes(), record.bytes() + OBJ_DUMP_SIZE);
    std::stringstream s = streamOf(b);
    ObjDump found;
    std::uint64_t at = 7;
    // A page size of zero gives the scan no next position, so it stops and resets at from 7 to 0.
    EXPECT_FALSE(findNextValidObject(s, 64, found, at));
    EXPECT_EQ(0u, at);
    std::stringstream t = streamOf(b);
    // Started at 95, past the 31 broken bytes, the scan finds the record right there.
    EXPECT_TRUE(findNextValidObject(t, 64 + 31, found, at));
    EXPECT_EQ(95u, at);
    EXPECT_FALSE(findNextValidObject(t, at + 44, found, at));
}
