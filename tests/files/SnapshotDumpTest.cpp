/*
 * Checks the text dumps of snapshot files. A fixture writes a header-only snapshot, and tests add
 * pages through the writer or as raw bytes before calling writeSnapshotDump. The output after the
 * date line, which changes with each run, is then compared. A version 5.0 dump has a '#' banner,
 * then [File], [SnapHeader], a section per page and [Statistics]. Damaged pages end the dump with
 * an error line and a hexdump, and version 4.0 files are dumped in an older layout.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "FilesTestUtil.h"
#include "files/SnapshotDump.h"
#include "files/SnapshotWriter.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using FilesTest::Bytes;

namespace {

// Everything after the "# Date of ..." line.
std::string afterDateLine(const std::string& dump) {
    // Cuts everything up to the newline ending the date line; this matches both the "# Date of
    // dump generation" and "# Date of generation" forms, and a dump without such a line is
    // returned whole.
    const std::size_t date = dump.find("# Date of");
    if (date == std::string::npos) return dump;
    return dump.substr(dump.find('\n', date) + 1);
}

// Expected section for a default header: version 5.0, a 64-byte header, all times and fields 0,
// and 33 reserved bytes printed 16 per row.
std::string headerSection() {
    return "[SnapHeader]\nFileType: Snapshot\nFileVersion: 5.0\nHeaderSize: 64\nCreationTime: 0 / " +
           dateTimeTextWithMilli(0) +
           "\nFragmentation: 0\nMetadataVersion: 0\nOptions: 0\n"
           "Reserved: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n"
           "          00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n"
           "          00 \n";
}

struct DumpFixture {
    FilesTest::TempDir dir;
    std::string source = dir.file("public.osd");
    std::string dest = dir.file("public.osd.dump");

    // The 64 zero bytes give the file its full header size before the default header is written
    // over them.
    DumpFixture() {
        FilesTest::writeAll(source, Bytes(64, 0));
        SnapHeader().writeToFile(source);
    }
    // expected is the code writeSnapshotDump must return; the dump text is read back even when the
    // call fails.
    std::string dump(std::int32_t expected = 0) {
        EXPECT_EQ(expected, writeSnapshotDump(source, dest));
        return FilesTest::readText(dest);
    }
};

}  // namespace

TEST(SnapshotDump, HeaderOnlyFileHasNoStatistics) {
    DumpFixture f;
    const std::string text = f.dump();
    // The banner of 81 '#' characters must be the very first bytes.
    EXPECT_EQ(0u, text.find(std::string(81, '#') + "\n# Date of dump generation: "));
    // Nothing follows the header section, so a file with no pages has no [Statistics] block.
    EXPECT_EQ("\n[File]\nFile: " + f.source + "\n" + headerSection() + "\n", afterDateLine(text));
}

// One object gets group 3 with 20 bytes on a 40-byte page, then is rewritten with 24 bytes on a
// 48-byte page, leaving an Invalid old page and a relocated one. The file is made of header 64,
// record 44, old group page 23 + 20 = 43, list 15 and new page 23 + 48 = 71 bytes, 237 in all.
TEST(SnapshotDump, GroupSectionsAndStatistics) {
    DumpFixture f;
    {
        std::fstream s = FilesTest::openForUpdate(f.source);
        GroupPageSource g;
        g.grpIdx = 3;
        g.used = 20;
        g.dim = 5;
        g.pagesizeMax = 40;
        g.changerIdx = 2;
        g.writeContent = [](std::ostream& os, std::uint32_t& written, std::uint16_t& dim) {
            for (int i = 0; i < 20; ++i) os.put(static_cast<char>(0xa0 + i));
            written = 20;
            dim = 5;
            return 0;
        };
        std::uint64_t objectOffset = 0;
        ASSERT_EQ(0, appendObjectPages(s, ObjDump(1, 0, 77, KessTypes::Binary16(std::int32_t{1}), 0, 0), {g},
                                       objectOffset));
        // Force the group to a page with reserve.
        g.used = 24;
        g.writeContent = [](std::ostream& os, std::uint32_t& written, std::uint16_t& dim) {
            for (int i = 0; i < 24; ++i) os.put(static_cast<char>(i));
            written = 24;
            dim = 6;
            return 0;
        };
        g.pagesizeMax = 48;
        g.dim = 6;
        ASSERT_EQ(0, rewriteObjectPages(s, objectOffset, {g}, ERewriteKind_OBJECT));
    }
    const std::string text = afterDateLine(f.dump());
    // Relocated page at 64 + 44 + 43 + 15 = 166 with PageSize 23 + 48: content and reserve are shown.
    const std::string relocated =
        "[Group]\nGrpIdx:3\nContentType: GrpDump\nPageSize: 71\nUsedPageSize: 47\nState: Ok\nChangeTime: 0 / " +
        dateTimeTextWithMilli(0) +
        "\nChangerIdx: 2\nMulti: 6\n"
        "Content: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n"
        "         10 11 12 13 14 15 16 17 00 00 00 00 00 00 00 00 \n"
        "         00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n"
        "Offset: 166\n\n";
    EXPECT_NE(std::string::npos, text.find(relocated)) << text;
    // The abandoned first page is still dumped, marked Invalid.
    EXPECT_NE(std::string::npos, text.find("State: Invalid\n"));
    const std::string stats =
        "\n\n[Statistics]\nFileSize: 237\nPayloadAbsolute: 68\nPayloadRelative: 28.69%\nNumberOfObjects: 1\n"
        "DeletedObjects: 0\nNumberOfGroups: 2\nNumberOfOriginIdMaps: 0\nNumberOfGrpIdxLists: 1\nDeletedGrpDumps: 0\n"
        "InvalidGrpDumps: 1\nNumberOfGroups: 2\nMaxGrpPageSize: 71\nMaxUsedGrpPageSize: 47\n";
    // The statistics close the dump; the payload of 68 bytes out of 237 gives 28.69%.
    EXPECT_EQ(stats, text.substr(text.size() - std::min(text.size(), stats.size())));
}

// Appends one of three damaged pages after the header: type 3, a group page claiming 10 bytes
// (below its 23-byte header), or one claiming 65535 bytes, past the file's end. Each dump returns
// the error and prints an error line naming position 64. It follows that with a hexdump of the
// bytes from there to the end and prints no statistics.
TEST(SnapshotDump, DamagedPagesEndWithTheErrorLineAndTheRawRest) {
    struct Case {
        Bytes page;
        std::string errorLine;
    };
    Bytes tinyGroup = {2, 10, 0, 0, 0, 10, 0, 0, 0};
    tinyGroup.resize(23, 0);
    Bytes longGroup = {2, 0xff, 0xff, 0, 0, 23, 0, 0, 0};
    longGroup.resize(23, 0);
    const Case cases[] = {
        {{3, 0xaa, 0xbb}, "\nError: Unknown content type unknown in file at position 64, error code -1019968\n"},
        {tinyGroup, "\nError: page size of group dump is to small (10 byte) GrpDump in file at position 64, error code -1019968\n"},
        {longGroup, "\nError: page size of group dump reaches beyond the end of the file (65535 byte) GrpDump in file at position 64, error code -1019968\n"},
    };
    for (const Case& c : cases) {
        DumpFixture f;
        Bytes file = FilesTest::readAll(f.source);
        file.insert(file.end(), c.page.begin(), c.page.end());
        FilesTest::writeAll(f.source, file);
        const std::string text = f.dump(static_cast<std::int32_t>(0xFFF06FC0));
        const std::size_t error = text.find(c.errorLine);
        ASSERT_NE(std::string::npos, error) << text;
        const std::string rest = text.substr(error + c.errorLine.size());
        // The hexdump covers exactly the appended bytes, starting with the page's type byte.
        EXPECT_EQ(0u, rest.find("\nHexdump: " + std::to_string(c.page.size()) + " bytes\n\n" +
                                (c.page[0] == 3 ? "03 aa bb \n" : "02 ")))
            << rest;
        EXPECT_EQ(std::string::npos, text.find("[Statistics]"));
    }
}

// A version 4.0 file (type 1, major 4) is still dumped, with result 0, in the older layout after
// logging that 4.0 is not supported. The test also covers a zero object page size and the open and
// type failures.
TEST(SnapshotDump, OlderVersionAndOtherKinds) {
    FilesTest::TempDir dir;
    // Version 4.0: header, one object page of 60 bytes with one group of 20 bytes (3 content bytes).
    Bytes v4(64, 0);
    v4[0] = 1;
    v4[1] = 4;
    FilesTest::putLE(v4, 3, 1000, 8);
    // Version 4 layout used here: creation time at header byte 3; an object page header of 34
    // bytes with type ID at 0, ObjID from byte 4, create time at 20, page size at 30 and used size
    // at 32 (34 + 20 = 54); a group page header of 17 bytes with page size at 1, used size at 3,
    // change time at 5 and dim at 15.
    Bytes obj(34, 0);
    FilesTest::putLE(obj, 0, 88, 4);
    obj[4] = 0x11;
    FilesTest::putLE(obj, 20, 2000, 8);
    FilesTest::putLE(obj, 30, 60, 2);
    FilesTest::putLE(obj, 32, 34 + 20, 2);
    Bytes grp(17, 0);
    grp[0] = 2;
    FilesTest::putLE(grp, 1, 20, 2);
    FilesTest::putLE(grp, 3, 20, 2);
    FilesTest::putLE(grp, 5, 1500, 8);  // older than the object
    FilesTest::putLE(grp, 15, 1, 2);
    grp.insert(grp.end(), {0xde, 0xad, 0x01});
    v4.insert(v4.end(), obj.begin(), obj.end());
    v4.insert(v4.end(), grp.begin(), grp.end());
    // Pads the object page to its stated 60 bytes, giving a file of 124 bytes and a payload share
    // of 3 / 124 = 2.41935%.
    v4.resize(64 + 60, 0);
    FilesTest::writeAll(dir.file("old.osd"), v4);

    KessVaroTest::LogCapture log;
    EXPECT_EQ(0, writeSnapshotDump(dir.file("old.osd"), dir.file("old.dump")));
    EXPECT_TRUE(log.contains("Retrieved file version 4.0 is not supported, required is 5.0.", KessTools::ELogLevel_ERROR));
    const std::string text = FilesTest::readText(dir.file("old.dump"));
    EXPECT_EQ(0u, text.find("# Date of generation: "));
    EXPECT_EQ(std::string::npos, text.find("####"));
    const std::string expected =
        "[File]\nFile: " + dir.file("old.osd") +
        "\n\n[Header]\nType: 1\nMajorVersion: 4\nMinorVersion: 0\nCreationTimeStamp: 1000\nFragmentation: 0\n"
        "MetadataVersion: 0\nReserved: " + [] { std::string s; for (int i = 0; i < 37; ++i) s += "00 "; return s; }() +
        "\n\n"
        "\n[Object]\nObjTypeID: 88\nObjID: 00000011-0000-0000-0000-000000000000\nCreateTime: 2000\nCreator: 0\n"
        "ObjPageSize: 60\nObjUsedPageSize: 54\n"
        "\n# Error: Creation time of Object is younger than time of group change, GrpChangeTime=1500, "
        "ObjCreationTime=2000\n"
        "\n[Group]\nGroupID: 2\nGrpPageSize: 20\nGrpUsedPageSize: 20\nChangeTime: 1500\nChangeOrigin: 0\nDim: 1\n"
        "Content: de ad 01 \n"
        "\n\n[Statistics]\nFileSize: 124\nPayloadAbsolute: 3\nPayloadRelative: 2.41935%\nNumberOfObjects: 1\n"
        "TaggedAsEmpty: 0\nMaxObjPageSize: 60\nMaxUsedObjPageSize: 54\nNumberOfGroups: 1\nMaxGrpPageSize: 20\n"
        "MaxUsedGrpPageSize: 20\n";
    EXPECT_EQ(expected, afterDateLine(text));

    // A zero object page size cannot make the walk loop.
    FilesTest::putLE(v4, 64 + 30, 0, 2);
    FilesTest::writeAll(dir.file("loop.osd"), v4);
    // writeSnapshotDumpV4 is called directly; with object page size 0 it still finishes and counts
    // the one object.
    EXPECT_EQ(0, writeSnapshotDumpV4(dir.file("loop.osd"), dir.file("loop.dump")));
    EXPECT_NE(std::string::npos, FilesTest::readText(dir.file("loop.dump")).find("NumberOfObjects: 1\n"));

    Bytes hist(64, 0);
    hist[0] = 2;
    hist[1] = 6;
    FilesTest::writeAll(dir.file("h.ohd"), hist);
    // A type 2 header is refused, a missing source cannot be opened, and a destination inside a
    // missing folder cannot be created; these return the same codes as the defragmenter's open
    // failures.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB6), writeSnapshotDump(dir.file("h.ohd"), dir.file("h.dump")));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), writeSnapshotDump(dir.file("none.osd"), dir.file("n.dump")));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAC), writeSnapshotDump(dir.file("old.osd"), dir.file("no/such/folder.dump")));
}
