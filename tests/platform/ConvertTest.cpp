/*
 * Checks Convert between wide strings, UTF-8 and 16-bit units, its handling of broken input, hex
 * digit pairs, trimming, data type names and the printing of version records.
 */
#include "KessTypes/Convert.h"
#include "KessTypes/KMVersion.h"
#include "KessVaro/Version.h"

#include <gtest/gtest.h>

#include <sstream>

using KessTypes::Binary16;
using KessTypes::Convert;

TEST(ConvertTest, TextFormsRoundTrip) {
    const std::wstring wide = L"Stall \u00C4 \U0001F404";
    const std::string utf8 = "Stall \xC3\x84 \xF0\x9F\x90\x84";
    EXPECT_EQ(Convert::toAString(wide), utf8);
    EXPECT_EQ(Convert::toWString(utf8), wide);
    std::u16string units = Convert::toKVAString(utf8);
    // Ten units: six for "Stall ", one for U+00C4, one for the space and a surrogate pair for the
    // last character.
    EXPECT_EQ(units.size(), 10u);
    EXPECT_EQ(Convert::toKVAString(wide), units);
    EXPECT_EQ(Convert::toWString(units), wide);
    EXPECT_EQ(Convert::toAString(units), utf8);

    Binary16 id(std::uint32_t{0x11223344});
    // The value 0x11223344 fills the first group, which prints most significant byte first.
    EXPECT_EQ(Convert::toAString(id), "11223344-0000-0000-0000-000000000000");
    EXPECT_EQ(Convert::toWString(id), L"11223344-0000-0000-0000-000000000000");
}

TEST(ConvertTest, MalformedInputDoesNotBreakConversion) {
    // Truncated, overlong and surrogate-encoding UTF-8 each turn into U+FFFD.
    EXPECT_EQ(Convert::toWString(std::string("a\xF0\x9F")), L"a\uFFFD\uFFFD");
    EXPECT_EQ(Convert::toWString(std::string("\xC0\xAF")), L"\uFFFD\uFFFD");
    EXPECT_EQ(Convert::toWString(std::string("\xED\xA0\x80")), L"\uFFFD\uFFFD\uFFFD");
    // A lone surrogate in stored text survives a trip through a wide string.
    const std::u16string lone{u'x', char16_t(0xD800), u'y'};
    EXPECT_EQ(Convert::toKVAString(Convert::toWString(lone)), lone);
    // UTF-8 cannot hold the lone surrogate, so it becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(Convert::toAString(lone), "x\xEF\xBF\xBDy");
}

TEST(ConvertTest, ToByteTrimAndDataTypeNames) {
    EXPECT_EQ(Convert::toByte('a', 'F'), 0xAF);
    EXPECT_EQ(Convert::toByte(L'0', L'9'), 0x09);
    // An invalid digit such as 'g' counts as 0, so 'g', '1' gives 0x01.
    EXPECT_EQ(Convert::toByte('g', '1'), 0x01);

    EXPECT_EQ(Convert::trim(std::string(" \tab c\r\n")), "ab c");
    EXPECT_EQ(Convert::trim(std::string(" \t ")), "");
    // All trailing backslashes go, both of them, not just one.
    EXPECT_EQ(Convert::trimRight(std::string("C:\\data\\\\"), "\\"), "C:\\data");
    EXPECT_EQ(Convert::trimLeft(std::wstring(L"  x ")), L"x ");

    EXPECT_EQ(KessTypes::dataTypeToString(0), "");
    EXPECT_EQ(KessTypes::dataTypeToString(12), "Tick");
    EXPECT_EQ(Convert::dataTypeToString(15), "ResString");
    EXPECT_EQ(KessTypes::dataTypeToString(16), "");
}

TEST(ConvertTest, VersionRecordsPrintNumbersAndPhase) {
    std::ostringstream os;
    os << KessVaro::mc_Version << " / " << KessTypes::getVersion() << " / " << KessTypes::KMVersion();
    // Each record prints four numbers then its phase; a default KMVersion prints zeros and no
    // phase.
    EXPECT_EQ(os.str(), "6.0.0.0 Development / 1.0.0.0 Development / 0.0.0.0");
    EXPECT_FALSE(KessVaro::mc_Version.getLegalCopyright().empty());
    KessTypes::KMVersion copy;
    copy = KessVaro::mc_Version;
    EXPECT_EQ(copy, KessVaro::mc_Version);
}
