/*
 * Checks the where-part matchers and Select::checkAttribPart. matchValues tests count elements of
 * one type against a single value with an operator code and succeeds if any element does;
 * matchStrings does the same over a byte image of VarChar strings, stepping by a fixed room per
 * element or, with room 0, by each string's own length. The image helper builds those byte images.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "objstore/Select.h"
#include "objstore/WherePart.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using KessTypes::Binary16;
using KessTypes::VarChar;

namespace {

// Each text gets a slot at the end of the image, room bytes long or, with room 0, just a two-byte
// length plus two bytes per unit; {"al", "bob"} makes 6 + 8 = 14 bytes at room 0 and 80 at room
// 40.
std::vector<unsigned char> image(const std::vector<std::u16string>& texts, std::uint32_t room) {
    std::vector<unsigned char> bytes;
    for (const std::u16string& text : texts) {
        const std::size_t start = bytes.size();
        bytes.resize(start + (room ? room : 2 + 2 * text.size()));
        VarChar(text).write(bytes.data() + start);
    }
    return bytes;
}

}  // namespace

TEST(MatchValues, CountZeroFailsEveryOperatorAndUnknownOperatorsNeedAnElement) {
    const std::int32_t value = 5, element = 5;
    // With count 0 every operator code from 0 to 6 fails, and matchStrings never touches its null
    // data.
    for (std::uint8_t op = 0; op <= 6; ++op) {
        EXPECT_FALSE(matchValues<std::int32_t>(0, &element, op, &value)) << int(op);
        EXPECT_FALSE(matchStrings(0, nullptr, 0, 0, op, VarChar(u"x"))) << int(op);
    }
    const std::int32_t other = 9;
    // Codes 6 and 200 report a match of 9 against 5, so they do not compare values; only the empty
    // count above made them fail.
    EXPECT_TRUE(matchValues<std::int32_t>(1, &other, 6, &value));
    EXPECT_TRUE(matchValues<std::int32_t>(1, &other, 200, &value));
}

TEST(MatchValues, OperatorsFollowSignednessAndNaN) {
    struct Case {
        const char* what;
        bool result;
        bool expected;
    };
    const std::uint32_t big = 0xFFFFFFFFu, one = 1;
    const std::int32_t minusOne = -1, plusOne = 1;
    const std::uint64_t bigTick = 0x100000000ull, smallTick = 0xFFFFFFFFull;
    const float nan = std::numeric_limits<float>::quiet_NaN(), five = 5.0f;
    const double dnan = std::numeric_limits<double>::quiet_NaN(), dfive = 5.0;
    const unsigned char yes = 1, no = 0;
    const Binary16 low(static_cast<std::uint32_t>(1)), high = Binary16::MAX;
    // Unsigned types compare as unsigned, so 0xFFFFFFFF is above 1, and 64-bit ticks take the high
    // word into account. A NaN equals nothing, not even itself, while != holds; Binary16 values
    // compare by their bytes.
    const std::vector<Case> cases = {
        {"UInt32 max > 1", matchValues<std::uint32_t>(1, &big, EOperator_GT, &one), true},
        {"Int32 -1 < 1", matchValues<std::int32_t>(1, &minusOne, EOperator_LT, &plusOne), true},
        {"Int32 -1 > 1", matchValues<std::int32_t>(1, &minusOne, EOperator_GT, &plusOne), false},
        {"Tick high word counts", matchValues<std::uint64_t>(1, &bigTick, EOperator_GT, &smallTick), true},
        {"NaN < 5", matchValues<float>(1, &nan, EOperator_LT, &five), true},
        {"NaN >= 5", matchValues<float>(1, &nan, EOperator_GE, &five), true},
        {"NaN == 5", matchValues<float>(1, &nan, EOperator_EQ, &five), false},
        {"5 == NaN", matchValues<float>(1, &five, EOperator_EQ, &nan), false},
        {"NaN != 5", matchValues<float>(1, &nan, EOperator_NE, &five), true},
        {"double NaN == NaN", matchValues<double>(1, &dnan, EOperator_EQ, &dnan), false},
        {"double 5 <= 5", matchValues<double>(1, &dfive, EOperator_LE, &dfive), true},
        {"Bool true != false", matchValues<unsigned char>(1, &yes, EOperator_NE, &no), true},
        {"ID low < MAX", matchValues<Binary16>(1, low.data(), EOperator_LT, high.data()), true},
        {"ID MAX == MAX", matchValues<Binary16>(1, high.data(), EOperator_EQ, high.data()), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST(MatchValues, AnyElementSufficesAndStringsStepByTheirRoom) {
    const std::int32_t elements[] = {1, 7, 3};
    const std::int32_t seven = 7, eight = 8;
    // One element, the 7, is enough for ==; none of 1, 7 and 3 reaches 8.
    EXPECT_TRUE(matchValues<std::int32_t>(3, elements, EOperator_EQ, &seven));
    EXPECT_FALSE(matchValues<std::int32_t>(3, elements, EOperator_GE, &eight));

    const VarChar bob(u"bob");
    for (std::uint32_t room : {0u, 40u}) {
        const auto fixed = image({u"al", u"bob"}, room);
        const auto size = static_cast<std::uint32_t>(fixed.size());
        // Count 2 reaches "bob" in the second slot, count 1 sees only "al"; "al" being below "bob"
        // makes < and != true, and no element is above it.
        EXPECT_TRUE(matchStrings(2, fixed.data(), size, room, EOperator_EQ, bob)) << room;
        EXPECT_FALSE(matchStrings(1, fixed.data(), size, room, EOperator_EQ, bob)) << room;
        EXPECT_TRUE(matchStrings(2, fixed.data(), size, room, EOperator_LT, bob)) << room;
        EXPECT_FALSE(matchStrings(2, fixed.data(), size, room, EOperator_GT, bob)) << room;
        EXPECT_TRUE(matchStrings(2, fixed.data(), size, room, EOperator_NE, bob)) << room;
    }
    // A length field that runs past the value's bytes is not read.
    std::vector<unsigned char> broken = {0xFF, 0x00, 'a', 0};
    // The first two bytes claim far more units than the two bytes that follow, so the element is
    // skipped and not even != matches.
    EXPECT_FALSE(matchStrings(1, broken.data(), 4, 0, EOperator_NE, bob));
}

TEST(SelectCheckAttribPart, UnknownDatatypeFailsWithError) {
    KessVaroTest::LogCapture log;
    WherePart part;
    part.m_nDataType = 16;
    // Type 16 makes the check fail even with a null first argument, and the failure is logged at
    // error level.
    EXPECT_FALSE(Select::checkAttribPart(nullptr, part, 0));
    EXPECT_TRUE(log.contains("Error -1009985: data type 16 unknown.", KessTools::ELogLevel_ERROR));
}
