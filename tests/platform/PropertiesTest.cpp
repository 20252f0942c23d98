/*
 * Tests a key/value store that writes to and reads from a text file. store() puts the given
 * comment first, marked with '#', and then the entries in the order they were first set. A file
 * read back by load() yields the same names in the same order with the same values. A second test
 * reads hand-written text with comments, CRLF endings and both separators.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "KessTools/Properties.h"
#include "support/TempFolder.h"

using KessTools::Properties;
using KessVaroTest::TempFolder;

TEST(Properties, StoreAndLoadRoundTrip) {
    TempFolder tmp;
    Properties props;
    props.setProperty("2", "00112233-4455-6677-8899-aabbccddeeff");
    props.setProperty("1", "first");
    // The value has leading and trailing spaces, '=', ':', '#', a backslash, a newline and a tab,
    // so the round trip must keep each of them.
    props.setProperty("Type.Attr", "  lead and = : # sign\\ \n second line\ttab ");
    props.setProperty("odd key=:#", "");
    // Setting "1" again keeps its place after "2", as the expected text shows with "1=replaced".
    props.setProperty("1", "replaced");
    ASSERT_EQ(props.store(tmp / "OriginZip.props", "Origin: Index <-> GUID"), 0);

    const std::string text = TempFolder::read(tmp / "OriginZip.props");
    // rfind with a start position of 0 can only match at the very beginning, so this checks the
    // file's prefix.
    EXPECT_EQ(text.rfind("#Origin: Index <-> GUID\n2=00112233-4455-6677-8899-aabbccddeeff\n1=replaced\n", 0), 0u)
        << text;

    Properties back;
    ASSERT_EQ(back.load(tmp / "OriginZip.props"), 0);
    EXPECT_EQ(back.propertyNames(), (std::vector<std::string>{"2", "1", "Type.Attr", "odd key=:#"}));
    for (const auto& key : props.propertyNames()) EXPECT_EQ(back.getProperty(key), props.getProperty(key)) << key;

    back.clear();
    EXPECT_TRUE(back.propertyNames().empty());
    EXPECT_EQ(back.getProperty("1"), "");
    EXPECT_EQ(back.getProperty("1", "dflt"), "dflt");
    // After clear() a load can still fail: a missing file gives a nonzero result.
    EXPECT_NE(back.load(tmp / "missing"), 0);
}

TEST(Properties, ReadsHandWrittenFiles) {
    std::istringstream in(
        "# comment\r\n"
        "! other comment\n"
        "\n"
        "AppTypeName = Feeding\r\n"
        "  AppName:Kitchen 1\n"
        "Location=1/2/3\n"
        "bare\n");
    Properties props;
    ASSERT_EQ(props.load(in), 0);
    EXPECT_EQ(props.getProperty("AppTypeName"), "Feeding");
    EXPECT_EQ(props.getProperty("AppName"), "Kitchen 1");
    EXPECT_EQ(props.getProperty("Location"), "1/2/3");
    // A line with no separator, such as "bare", still counts as a name. Lines starting with '#' or
    // '!' and empty lines add none.
    EXPECT_EQ(props.propertyNames(), (std::vector<std::string>{"AppTypeName", "AppName", "Location", "bare"}));
}
