/*
 * Checks that fromString reads text into a value of the start value's type as the format flags
 * say. Text it cannot read, or whose value falls outside the type's range, leaves the start value
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/tools/FromString.h"

using namespace KessVaro;

namespace {

// Takes the start by value and returns it after the call, so a refused text shows up as the
// unchanged start; fromString's own result is not looked at.
template <typename T>
T parsed(T start, const std::string& text, std::uint32_t flags) {
    fromString(start, text, flags);
    return start;
}

}  // namespace

TEST(FromString, FlagsSelectTheFormAndFailuresKeepTheValue) {
    // Booleans: boolalpha reads words only, the decimal flag alone reads 0 and 1 only.
    EXPECT_TRUE(parsed(false, "true", EFormatFlag_BOOLALPHA));
    EXPECT_FALSE(parsed(true, "false", EFormatFlag_BOOLALPHA));
    EXPECT_TRUE(parsed(true, "yes", EFormatFlag_BOOLALPHA));
    // With boolalpha alone the digit is refused, so the start false stays.
    EXPECT_FALSE(parsed(false, "1", EFormatFlag_BOOLALPHA));
    EXPECT_TRUE(parsed(false, "1", EFormatFlag_DEC));
    EXPECT_FALSE(parsed(false, "2", EFormatFlag_DEC));
    EXPECT_TRUE(parsed(true, "2", EFormatFlag_DEC));

    struct Case {
        const char* text;
        std::uint32_t flags;
        unsigned short expected;  // start value is 7
    } cases[] = {
        {"42", EFormatFlag_DEC, 42},
        {"42abc", EFormatFlag_DEC, 42},
        {" 42", EFormatFlag_DEC, 7},                          // white space is not skipped without skipws
        {" 42", EFormatFlag_DEC | EFormatFlag_SKIPWS, 42},
        {"65535", EFormatFlag_DEC, 65535},
        {"65536", EFormatFlag_DEC, 7},                        // out of range
        {"-1", EFormatFlag_DEC, 7},                           // would wrap to 65535
        {" -1", EFormatFlag_DEC | EFormatFlag_SKIPWS, 7},
        {"x", EFormatFlag_DEC, 7},
        {"", EFormatFlag_DEC, 7},
        {"ff", EFormatFlag_HEX, 255},
    };
    // Every case starts from 7, which no case parses to, so an expected 7 marks a refused text.
    for (const Case& c : cases) EXPECT_EQ(c.expected, parsed<unsigned short>(7, c.text, c.flags)) << c.text;

    EXPECT_EQ(4294967295u, parsed(0u, "4294967295", EFormatFlag_DEC));
    EXPECT_EQ(5u, parsed(5u, "4294967296", EFormatFlag_DEC));
    EXPECT_EQ(18446744073709551615ull, parsed(0ull, "18446744073709551615", EFormatFlag_DEC));
    EXPECT_EQ(-5, parsed<short>(0, "-5", EFormatFlag_DEC));
    EXPECT_EQ(-9000000000ll, parsed(0ll, "-9000000000", EFormatFlag_DEC));
    EXPECT_FLOAT_EQ(86400.0f, parsed(0.0f, "86400", EFormatFlag_DEC));
    EXPECT_FLOAT_EQ(0.25f, parsed(1.0f, "2.5e-1", EFormatFlag_DEC));
    // 1e999 lies beyond float's range, so the start 1.0f stays.
    EXPECT_FLOAT_EQ(1.0f, parsed(1.0f, "1e999", EFormatFlag_DEC));
    EXPECT_DOUBLE_EQ(-1.5, parsed(0.0, "-1.5", EFormatFlag_DEC));
}
