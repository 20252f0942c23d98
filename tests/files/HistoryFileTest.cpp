/*
 * Checks the history file format. It covers the header and page layouts by byte offset, walking
 * object pages through their header, group and footer reads, and the file-kind and version checks.
 * It also covers the text dump with its error lines and statistics, the dump of older 4.0 files,
 * and object pages written from a store object. writeGroupPage and headerOnlyFile build inputs
 * byte for byte. The dump tests' expected offsets and sizes follow from the page sizes these
 * helpers produce.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "FilesTestUtil.h"
#include "files/HistoryFile.h"
#include "objstore/DataTypes.h"
#include "support/TypeFixtures.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using FilesTest::Bytes;
using FilesTest::bytesOf;
using FilesTest::idOf;

namespace {

// A group page as the history manager writes it.
void writeGroupPage(std::ostream& s, std::uint32_t typeID, int id, std::uint8_t grpIdx, const Bytes& buffer,
                    std::uint32_t footer = 0) {
    // The 42 extra bytes are the 38-byte page header plus the 4-byte footer; a 10-byte buffer
    // gives 52.
    const std::uint32_t pageSize = static_cast<std::uint32_t>(buffer.size()) + 42;
    HistPageHeader header(pageSize, typeID, idOf(id), grpIdx, 7000, 2, 3);
    ASSERT_EQ(0, header.write(s));
    s.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    // A nonzero footer changes only the size written in the footer, so the header and footer
    // disagree.
    if (footer != 0) header.setPageSize(footer);
    ASSERT_EQ(0, header.writeFooter(s));
}

std::string headerOnlyFile(const FilesTest::TempDir& dir, const std::string& name, std::uint8_t type,
                           std::uint8_t major) {
    // Byte 0 holds the file type (2 is what HistHeader writes, 1 is used for a snapshot here),
    // byte 1 the major version, and byte 3 the header size of 64.
    Bytes b(64, 0);
    b[0] = type;
    b[1] = major;
    b[3] = 64;
    FilesTest::writeAll(dir.file(name), b);
    return dir.file(name);
}

}  // namespace

TEST(HistoryFile, HeaderAndGroupPageLayout) {
    std::stringstream s;
    HistHeader header;
    header.setTimes(11, 22);
    header.setMetadataVersion(33);
    header.write(s);
    writeGroupPage(s, 4711, 9, 5, Bytes(10, 0xEE));
    const Bytes b = bytesOf(s);
    // The 64-byte header is followed by one 52-byte page.
    ASSERT_EQ(64u + 52u, b.size());
    EXPECT_EQ((Bytes{2, 6, 0, 64, 0}), Bytes(b.begin(), b.begin() + 5));
    // The creation time, last time and metadata version are 8-byte fields at offsets 5, 13 and 21.
    EXPECT_EQ(11u, FilesTest::getLE(b, 5, 8));
    EXPECT_EQ(22u, FilesTest::getLE(b, 13, 8));
    EXPECT_EQ(33u, FilesTest::getLE(b, 21, 8));
    const std::size_t p = 64;
    EXPECT_EQ(2, b[p]);
    EXPECT_EQ(52u, FilesTest::getLE(b, p + 1, 4));
    EXPECT_EQ(4711u, FilesTest::getLE(b, p + 5, 4));
    // The id takes bytes p+9 to p+24, so the group index sits at p+25 and the buffer at p+38. The
    // footer follows at p+48.
    EXPECT_EQ(9, b[p + 9]);
    EXPECT_EQ(5, b[p + 25]);
    EXPECT_EQ(7000u, FilesTest::getLE(b, p + 26, 8));
    EXPECT_EQ(2u, FilesTest::getLE(b, p + 34, 2));
    EXPECT_EQ(3u, FilesTest::getLE(b, p + 36, 2));
    EXPECT_EQ(0xEE, b[p + 38]);
    EXPECT_EQ(52u, FilesTest::getLE(b, p + 48, 4));

    HistHeader back;
    // The stream's read position is still at the start, so this reads back the header just
    // written.
    back.read(s);
    std::uint64_t created = 0, last = 0;
    back.getTimes(created, last);
    EXPECT_EQ(11u, created);
    EXPECT_EQ(22u, last);
    EXPECT_EQ("6.0", back.getVersionText());
}

TEST(HistoryFile, ObjectPagesWalkedAsTheHistoryManagerDoes) {
    std::stringstream s;
    const Bytes g0(8, 0x11), g3(20, 0x33);
    ASSERT_EQ(0, writeHistoryObjectPage(s, 77, idOf(4), 1234, 6,
                                        {{0, 100, 1, 1, g0.data(), 8}, {3, 200, 2, 5, g3.data(), 20}}));
    ASSERT_EQ(0, writeHistoryObjectPage(s, 77, idOf(5), 1, 1, {}));
    // Each group adds a 17-byte header to its buffer: 40 + (17+8) + (17+20) = 102. The empty page
    // adds 40.
    EXPECT_EQ(102u + 40u, s.str().size());

    HistPageHeader page;
    ASSERT_EQ(0, page.read(s));
    EXPECT_EQ(EHistPageType_OBJDUMP, page.getContentType());
    EXPECT_EQ(102u, page.getPageSize());
    EXPECT_EQ(2, page.getGrpCount());
    EXPECT_EQ(1234u, page.getCreateTime());
    EXPECT_EQ(6u, page.getCreatorIdx());
    HistGroupHeader group;
    ASSERT_EQ(0, group.read(s));
    EXPECT_EQ(8u, group.getBufSize());
    // group.read reads only the group header, so the buffer is skipped by its size before the next
    // group.
    s.seekg(8, std::ios::cur);
    ASSERT_EQ(0, group.read(s));
    EXPECT_EQ(3, group.getGrpIdx());
    EXPECT_EQ(200u, group.getChangeTime());
    EXPECT_EQ(5u, group.getMulti());
    EXPECT_EQ(20u, group.getBufSize());
    s.seekg(20, std::ios::cur);
    ASSERT_EQ(0, page.readFooter(s));
    EXPECT_EQ(102u, page.getPageSize());
    // The next page is skipped by its size: header read, then PageSize - 40 to the footer.
    ASSERT_EQ(0, page.read(s));
    EXPECT_EQ(40u, page.getPageSize());
    EXPECT_EQ(0, page.getGrpCount());
    s.seekg(page.getPageSize() - 40, std::ios::cur);
    ASSERT_EQ(0, page.readFooter(s));
    EXPECT_EQ(40u, page.getPageSize());
    // Reading past the last page and reading a stream that was never opened give two different
    // codes.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC5), page.read(s));

    std::ifstream closed;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC7), page.read(closed));
}

TEST(HistoryFile, ChecksAndKindTests) {
    FilesTest::TempDir dir;
    // The 4.0 file still counts as a history file, but the 3-byte file is too short to count.
    const std::string v6 = headerOnlyFile(dir, "a.ohd", 2, 6);
    const std::string v4 = headerOnlyFile(dir, "b.ohd", 2, 4);
    const std::string snap = headerOnlyFile(dir, "c.osd", 1, 5);
    FilesTest::writeAll(dir.file("short.ohd"), Bytes{2, 6, 0});

    EXPECT_TRUE(isHistoryFile(v6));
    EXPECT_TRUE(isHistoryFile(v4));
    EXPECT_FALSE(isHistoryFile(snap));
    EXPECT_FALSE(isHistoryFile(dir.file("short.ohd")));

    KessVaroTest::LogCapture log;
    HistHeader header;
    header.readFromFile(v4);
    // The header check refuses version 4.0 and logs the message below at INFO level.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB5), checkHistoryHeader(header, v4));
    EXPECT_TRUE(log.contains("Retrieved file version 4.0 is not supported, required is 6.0. strFile=" + v4,
                             KessTools::ELogLevel_INFO));
    header.setMetadataVersion(5);
    EXPECT_EQ(0, checkHistoryMetadataVersion(header, v4, 5));
    // A metadata version other than the expected one gives a nonzero result.
    EXPECT_EQ(1005003, checkHistoryMetadataVersion(header, v4, 6));

    struct Case {
        std::string path;
        std::int32_t result;
        std::uint16_t version;
    };
    // Readable history headers report their version; the snapshot and the short file report 0.
    // Only 6.0 returns 0.
    for (const Case& c : {Case{v6, 0, 0x0006}, Case{v4, static_cast<std::int32_t>(0xFFF06FB5), 0x0004},
                          Case{snap, static_cast<std::int32_t>(0xFFF06FB6), 0}, Case{dir.file("short.ohd"), static_cast<std::int32_t>(0xFFF06FB6), 0}}) {
        std::ifstream in(c.path, std::ios::binary);
        // Starting from 99 shows the version is written in each case.
        std::uint16_t version = 99;
        EXPECT_EQ(c.result, checkHistoryConvert(in, c.path, version)) << c.path;
        EXPECT_EQ(c.version, version) << c.path;
    }
    EXPECT_TRUE(log.contains("Retrieved file version 6.0 is still the newest, convert no required (6.0). strFile=" +
                             v6 + "."));
    EXPECT_TRUE(log.contains("Retrieved file version 4.0 is not supported to convert from, required is 4.0. strFile=" +
                             v4 + ". Error code:-1019979"));
}

TEST(HistoryFile, DumpOfPagesWithFooterMismatchAndStatistics) {
    FilesTest::TempDir dir;
    const std::string path = dir.file("h.ohd");
    {
        std::ofstream out(path, std::ios::binary);
        HistHeader().write(out);
        writeGroupPage(out, 10, 1, 2, Bytes(10, 0xAB));
        // The real size of this page is 20 + 42 = 62, but its footer claims 99.
        writeGroupPage(out, 10, 1, 4, Bytes(20, 0x01), 99);
        const Bytes g(3, 0x44);
        // One 3-byte group makes 40 + 17 + 3 = 60 bytes. The pages start at 64, 116 and 178 and
        // the file ends at 238. The payload is 10+20+3 = 33 bytes, and 33/238 gives 13.87%.
        writeHistoryObjectPage(out, 10, idOf(2), 0, 0, {{1, 0, 0, 1, g.data(), 3}});
    }
    EXPECT_EQ(0, writeHistoryDump(path, dir.file("h.dump")));
    const std::string text = FilesTest::readText(dir.file("h.dump"));
    // The dump opens with a banner line of 81 '#' characters.
    EXPECT_EQ(0u, text.find(std::string(81, '#') + "\n# Date of generation: "));
    EXPECT_NE(std::string::npos, text.find("\n[File]\nFile: " + path + "\n\n[HistHeader]\nFileType: History\n"
                                           "FileVersion: 6.0\nHeaderSize: 64\nCreationTime: 0 / "));
    const std::string first = "[GrpDump]\nPageSize: 52\nObjTypeID: 10\nObjID: " + idOf(1).toString() +
                              "\nGrpIdx:2\nChangeTime: 7000 / " + dateTimeTextWithMilli(7000) +
                              "\nChangerIdx: 2\nMulti: 3\nContent: ab ab ab ab ab ab ab ab ab ab \n"
                              "PageSizeFooter: 52\nOffset: 64\n\n";
    EXPECT_NE(std::string::npos, text.find(first)) << text;
    EXPECT_NE(std::string::npos,
              text.find("PageSizeFooter: 99\nOffset: 116\n\n\n# Error: page size stored in footer is different to page "
                        "size in header, GrpPageSize(header)=62, GrpPageSize(footer)=99\n"));
    EXPECT_NE(std::string::npos, text.find("[ObjDump]\nPageSize: 60\n"));
    EXPECT_NE(std::string::npos, text.find("BufSize: 3\nContent: 44 44 44 \nPageSizeFooter: 60\nOffset: 178\n"));
    EXPECT_NE(std::string::npos, text.find("\n\n[Statistics]\nFileSize: 238\nPayloadAbsolute: 33\n"
                                           "PayloadRelative: 13.87%\nNumberOfEntries: 3\nMaxGrpPageSize: 62\n"));

    // Header only: no statistics.
    const std::string empty = headerOnlyFile(dir, "e.ohd", 2, 6);
    // A file with only a header has no entries, so the dump has no statistics section.
    EXPECT_EQ(0, writeHistoryDump(empty, dir.file("e.dump")));
    EXPECT_EQ(std::string::npos, FilesTest::readText(dir.file("e.dump")).find("[Statistics]"));
}

TEST(HistoryFile, DumpStopsOnImpossiblePageSizesAndUnknownPages) {
    FilesTest::TempDir dir;
    struct Case {
        Bytes page;
        std::string line;
    };
    // Byte 0 of each page is its content type and bytes 1 to 4 its size. The 60 in the attr and
    // badGroup pages matches their real length.
    Bytes zero = {2};
    zero.resize(60, 0);  // PageSize 0
    // A size of 65535 runs far past the 124-byte file.
    Bytes beyond = {2, 0xff, 0xff, 0, 0};
    beyond.resize(60, 0);
    Bytes attr = {4, 60, 0, 0, 0};
    attr.resize(60, 0);
    Bytes badGroup = {1, 60, 0, 0, 0};
    badGroup.resize(60, 0);
    // Byte 25 of an object page holds its group count.
    badGroup[25] = 1;                       // one group
    FilesTest::putLE(badGroup, 36 + 13, 500, 4);  // whose buffer overruns the page
    const Case cases[] = {
        {zero, "\nError: Invalid page size 0 of GrpDump page in file at position 64, error code -1019966\n"},
        {beyond, "\nError: Invalid page size 65535 of GrpDump page in file at position 64, error code -1019966\n"},
        {attr, "\nError: Unknown content type 4 in file at position 64, error code -1019966\n"},
        {badGroup, "\nError: Invalid group 0 of ObjDump page in file at position 64, error code -1019966\n"},
    };
    for (const Case& c : cases) {
        Bytes file(64, 0);
        file[0] = 2;
        file[1] = 6;
        file.insert(file.end(), c.page.begin(), c.page.end());
        FilesTest::writeAll(dir.file("bad.ohd"), file);
        // Each case is one 60-byte page after the 64-byte header. The dump fails but still writes
        // the statistics for the 124-byte file.
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC2), writeHistoryDump(dir.file("bad.ohd"), dir.file("bad.dump")));
        const std::string text = FilesTest::readText(dir.file("bad.dump"));
        EXPECT_NE(std::string::npos, text.find(c.line)) << text;
        EXPECT_NE(std::string::npos, text.find("[Statistics]\nFileSize: 124\n"));
    }
}

TEST(HistoryFile, OlderVersionDump) {
    FilesTest::TempDir dir;
    Bytes file(64, 0);
    file[0] = 2;
    file[1] = 4;
    // A 4.0 record has a 43-byte header: the type id at 0, the page size at 20, the group id at
    // 22, two 8-byte times at 23 and 31, and two 2-byte fields at 39 and 41.
    Bytes record(43, 0);
    FilesTest::putLE(record, 0, 55, 4);
    FilesTest::putLE(record, 20, 48, 2);  // GrpPageSize: 43 + 3 content + 2 footer
    record[22] = 6;
    FilesTest::putLE(record, 23, 900, 8);
    FilesTest::putLE(record, 31, 800, 8);
    FilesTest::putLE(record, 39, 3, 2);
    FilesTest::putLE(record, 41, 1, 2);
    record.insert(record.end(), {0x0a, 0x0b, 0x0c, 48, 0});
    file.insert(file.end(), record.begin(), record.end());
    // This record starts at 64 + 48 = 112, and the file ends at 155.
    Bytes loop(43, 0);  // GrpPageSize 0 would never move on
    file.insert(file.end(), loop.begin(), loop.end());
    FilesTest::writeAll(dir.file("old.ohd"), file);

    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC2), writeHistoryDump(dir.file("old.ohd"), dir.file("old.dump")));
    const std::string text = FilesTest::readText(dir.file("old.dump"));
    // Older dumps have no '#' banner line.
    EXPECT_EQ(0u, text.find("# Date of generation: "));
    EXPECT_EQ(std::string::npos, text.find("####"));
    EXPECT_NE(std::string::npos,
              text.find("\n[ObjectGroup]\nObjTypeID: 55\nObjID: 00000000-0000-0000-0000-000000000000\nGrpPageSize: 48\n"
                        "GroupID: 6\nExpiredTime: 900\nTime: 800\nOriginID: 3\nDim: 1\nContent: 0a 0b 0c \n"
                        "GrpPageSize(footer): 48\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("Error: Invalid page size 0 of record in file at position 112"));
    EXPECT_NE(std::string::npos, text.find("[Statistics]\nFileSize: 155\nPayloadAbsolute: 3\n"));

    // Neither 6.0 nor 4.0: the older check refuses it.
    const std::string snap = headerOnlyFile(dir, "s.osd", 1, 5);
    // A snapshot-type file and a missing file are refused with different codes.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB6), writeHistoryDump(snap, dir.file("s.dump")));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), writeHistoryDump(dir.file("none"), dir.file("n.dump")));
}

// A new object's page holds no groups. After COUNT changes, its group is written with the change
// time and the value.
TEST(HistoryFile, ObjectPageOfAStoreObjectHoldsItsNonDefaultGroups) {
    KessVaroTest::TestStore store;
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ObjHandle* h = store.create(KessVaroTest::Types::PLAIN, idOf(8));
    ASSERT_NE(nullptr, h);
    std::stringstream fresh;
    ASSERT_EQ(0, writeHistoryObject(h, fresh));
    HistPageHeader page;
    ASSERT_EQ(0, page.read(fresh));
    EXPECT_EQ(0, page.getGrpCount());
    // An empty object page is the 40-byte header-and-footer size.
    EXPECT_EQ(40u, page.getPageSize());
    EXPECT_EQ(KessVaroTest::Types::PLAIN, page.getObjTypeID());
    EXPECT_EQ(1000u, page.getCreateTime());

    const int count = 7;
    ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Int32>(h, false, 2000, idOf(3), KessVaroTest::Types::Plain::COUNT,
                                                      &count, 1, false));
    std::stringstream changed;
    ASSERT_EQ(0, writeHistoryObject(h, changed));
    ASSERT_EQ(0, page.read(changed));
    EXPECT_EQ(1, page.getGrpCount());
    HistGroupHeader group;
    ASSERT_EQ(0, group.read(changed));
    EXPECT_EQ(3, group.getGrpIdx());
    EXPECT_EQ(2000u, group.getChangeTime());
    EXPECT_EQ(40u + 17u + group.getBufSize(), page.getPageSize());
    int stored = 0;
    // The group's buffer starts right after its header, with the count in host byte order.
    changed.read(reinterpret_cast<char*>(&stored), sizeof stored);
    EXPECT_EQ(7, stored);

    // Listed groups are written even when they are defaults.
    std::stringstream listed;
    // Groups 0 and 3 are both written though group 0 holds defaults.
    ASSERT_EQ(0, writeHistoryObjectPage(h, listed, {0, 3}));
    ASSERT_EQ(0, page.read(listed));
    EXPECT_EQ(2, page.getGrpCount());
    // A null handle is refused with an error code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA39), writeHistoryObject(nullptr, listed));
    store.release(h);
}
