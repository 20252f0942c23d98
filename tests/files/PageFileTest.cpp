/*
 * Checks the page-file helpers: the names the enum stream operators print, with "unknown" for
 * values outside each enum; the header check and its logged messages; the kind probe that reads
 * only a header's first byte; the hex dump layout; and the page walk. Each test builds its input
 * in memory or in a temporary folder. Log output is captured and checked for the expected texts
 * and levels.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "FilesTestUtil.h"
#include "files/PageFile.h"
#include "support/LogCapture.h"

using namespace KessVaro;

namespace {
// Renders a value through its operator<<, so the tests compare exactly the text a log line would
// show.
template <typename T>
std::string text(T value) {
    std::ostringstream os;
    os << value;
    return os.str();
}
}  // namespace

TEST(PageFile, NamesOfKindsTypesAndStatesWithUnknownFallback) {
    EXPECT_EQ("Snapshot", text(EFileType_SNAPSHOT));
    EXPECT_EQ("ObjTypeDefIdxFile", text(EFileType_OBJTYPEDEFIDXFILE));
    // Casting a number past the named values reaches the fallback branch of the name lookup.
    EXPECT_EQ("unknown", text(static_cast<EFileType>(5)));
    EXPECT_EQ("Deleted", text(EPageState_DELETED));
    EXPECT_EQ("unknown", text(static_cast<EPageState>(3)));
    EXPECT_EQ("GrpsIdxList", text(ESnapPageType_GRPSIDXLIST));
    EXPECT_EQ("AttrDump", text(EHistPageType_ATTRDUMP));
    EXPECT_EQ("MuList", text(ESyncPageType_MULIST));
    EXPECT_EQ("unknown", text(static_cast<ESyncPageType>(2)));
    EXPECT_EQ("unknown", text(static_cast<ESnapPageType>(3)));
}

TEST(PageFile, HeaderCheckRefusesKindBeforeVersionWithLoggedTexts) {
    KessVaroTest::LogCapture log;
    // Type 2 is History, and both versions are 6.0, so the check passes with 0.
    EXPECT_EQ(0, checkPageFileHeader(2, makeFileVersion(6, 0), EFileType_HISTORY, makeFileVersion(6, 0), "h.ohd",
                                     KessTools::ELogLevel_INFO, "ObjHistory(1)"));
    // Bytes 00 06 are version 0.6.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB5), checkPageFileHeader(2, 0x0600, EFileType_HISTORY, makeFileVersion(6, 0),
                                                        "h.ohd", KessTools::ELogLevel_INFO, "ObjHistory(1)"));
    // The log shows the version as major.minor and the returned code in signed decimal (0xFFF06FB5
    // is -1019979).
    EXPECT_TRUE(log.contains("Retrieved file version 0.6 is not supported, required is 6.0. strFile=h.ohd. "
                             "Error code:-1019979",
                             KessTools::ELogLevel_INFO));
    // Both the type and the version are wrong here, yet the type-mismatch code comes back, so the
    // type is tested before the version.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB6), checkPageFileHeader(1, 0x0600, EFileType_HISTORY, makeFileVersion(6, 0),
                                                        "s.osd", KessTools::ELogLevel_ERROR, "ObjHistory(1)"));
    EXPECT_TRUE(log.contains("Retrieved file type 1 is not matching, required is History. strFile=s.osd. "
                             "Error code:-1019978",
                             KessTools::ELogLevel_ERROR));
}

TEST(PageFile, KindTestLooksOnlyAtAWholeHeadersFirstByte) {
    FilesTest::TempDir dir;
    // A full 64-byte header is written so that the read succeeds and only the first byte decides
    // the match.
    FilesTest::Bytes header(64, 0);
    header[0] = 5;
    FilesTest::writeAll(dir.file("five"), header);
    // Three bytes are shorter than a header, so the read fails and the probe returns false instead
    // of judging the partial data.
    FilesTest::writeAll(dir.file("short"), FilesTest::Bytes{3, 1, 0});
    header[0] = 3;
    header[1] = 9;  // version is not looked at
    FilesTest::writeAll(dir.file("sync"), header);

    KessVaroTest::LogCapture log;
    // A first byte of 5 matches none of the named kinds.
    for (EFileType kind : {EFileType_SNAPSHOT, EFileType_HISTORY, EFileType_SYNCFILE, EFileType_OBJTYPEDEFIDXFILE})
        EXPECT_FALSE(isPageFileOfKind(dir.file("five"), kind, "open failed, strFile=", "read failed, strFile=", "T"));
    EXPECT_TRUE(isPageFileOfKind(dir.file("sync"), EFileType_SYNCFILE, "open failed, strFile=", "read failed, strFile=", "T"));
    EXPECT_FALSE(isPageFileOfKind(dir.file("short"), EFileType_SYNCFILE, "open failed, strFile=", "read failed, strFile=", "T"));
    EXPECT_TRUE(log.contains("read failed, strFile=" + dir.file("short") + ", rdstate() returns 3"));
    // A missing file logs the open message at error level rather than the read message.
    EXPECT_FALSE(isPageFileOfKind(dir.file("none"), EFileType_SYNCFILE, "open failed, strFile=", "read failed, strFile=", "T"));
    EXPECT_TRUE(log.contains("open failed, strFile=" + dir.file("none"), KessTools::ELogLevel_ERROR));
}

TEST(PageFile, HexLayoutWrapsSixteenToALineBehindTheLabelIndent) {
    std::uint8_t bytes[40];
    // Multiplying by 7 wraps modulo 256, e.g. i=37 gives 259, printed as 03.
    for (int i = 0; i < 40; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::ostringstream os;
    os << "Content: ";
    // An indent of 9 is the width of "Content: ", so continuation lines line up under the first
    // byte.
    writeHexBytes(os, bytes, 40, 9);
    os << '\n';
    const std::string expected =
        "Content: 00 07 0e 15 1c 23 2a 31 38 3f 46 4d 54 5b 62 69 \n"
        "         70 77 7e 85 8c 93 9a a1 a8 af b6 bd c4 cb d2 d9 \n"
        "         e0 e7 ee f5 fc 03 0a 11 \n";
    EXPECT_EQ(expected, os.str());

    std::ostringstream exact;
    writeHexBytes(exact, bytes, 16, 9);
    // Exactly sixteen bytes fill one line, and no newline follows them.
    EXPECT_EQ(std::string::npos, exact.str().find('\n'));  // no empty continuation line
}

TEST(PageFile, PageWalkVisitsEachPageOnceAndAlwaysEnds) {
    std::string file(64, '\0');
    // After the 64-byte header, a type-1 page of 10 bytes starts at 64 and a type-2 page of 5
    // bytes at 74. A lone type-3 byte at 79 makes the file 80 bytes long. The walk stops there,
    // since 79+5 passes the end.
    file += std::string("\x01", 1) + std::string(9, 'a') + std::string("\x02", 1) + std::string(4, 'b') + "\x03";
    struct Case {
        const char* name;
        std::uint64_t stuckAt;  // the visitor reports size 0 here
        std::int32_t failAt;    // or fails here
        std::vector<std::uint64_t> visited;
        std::int32_t result;
    };
    // A zero in stuckAt or failAt never matches, because no page starts below 64.
    const Case cases[] = {
        {"whole file", 0, 0, {64, 74, 79}, 0},
        {"size 0 ends the walk", 74, 0, {64, 74}, 0},
        {"first failure ends the walk", 0, 74, {64, 74}, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(file);
        std::vector<std::uint64_t> visited;
        const std::int32_t result =
            walkPages(in, file.size(), [&](std::uint8_t type, std::uint64_t offset, std::uint64_t& size) {
                visited.push_back(offset);
                // The stream is positioned at the page's type byte when the visitor runs.
                EXPECT_EQ(type, static_cast<std::uint8_t>(in.peek()));
                // Reporting size 0 has to end the walk, or the walk would revisit the same offset
                // forever.
                size = offset == c.stuckAt ? 0 : (type == 1 ? 10 : 5);
                // A nonzero result from the visitor stops the walk and becomes walkPages' return
                // value.
                return static_cast<std::int64_t>(offset) == c.failAt ? -5 : 0;
            });
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.visited, visited);
    }
}
