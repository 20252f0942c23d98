/*
 * Checks Binary16, a 16-byte value: parsing and printing its dashed text form, refusing malformed
 * text, byte-wise ordering and the integer constructors.
 */
#include <gtest/gtest.h>

#include "KessTypes/Binary16.h"

using KessTypes::Binary16;

TEST(Binary16, TextFormRoundTripsWithLittleEndianLeadingGroups) {
    Binary16 id;
    ASSERT_TRUE(Binary16::parse(std::string("00112233-4455-6677-8899-AABBCCDDEEFF"), id));
    // The first three groups are stored byte-reversed (00112233 becomes 33 22 11 00), the last two
    // in text order; printing gives lower-case hex.
    const unsigned char expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(0, std::memcmp(id.data(), expected, 16));
    EXPECT_EQ("00112233-4455-6677-8899-aabbccddeeff", id.toString());
}

TEST(Binary16, MalformedTextIsRefusedAndLeavesTheValue) {
    const char* bad[] = {"00112233-4455-6677-8899-aabbccddeef",   // 35 characters
                         "0011223344556-677-8899-aabbccddeeff0",  // dash misplaced
                         "00112233-4455-6677-8899-aabbccddeefg"}; // not hex
    for (const char* text : bad) {
        Binary16 id = Binary16::MAX;
        EXPECT_FALSE(Binary16::parse(std::string(text), id)) << text;
        EXPECT_EQ(Binary16::MAX, id) << text;
    }
}

TEST(Binary16, OrderIsByteOrderAndIntegersAreLittleEndian) {
    EXPECT_LT(Binary16::EMPTY, Binary16::MAX);
    EXPECT_EQ(Binary16::MIN, Binary16::EMPTY);
    // Integers are written little-endian from byte 0 with the rest zero; int32 -1 fills bytes 0 to
    // 3 with 0xFF and is not sign-extended into byte 4.
    Binary16 one(std::int32_t{1}), big(std::uint64_t{0x0102030405060708ull});
    EXPECT_EQ(1, one[0]);
    EXPECT_EQ(0x08, big[0]);
    EXPECT_EQ(0x01, big[7]);
    EXPECT_EQ(0, big[8]);
    EXPECT_GT(Binary16(std::int32_t{2}).compare(Binary16(std::int32_t{1})), 0);
    Binary16 minusOne(std::int32_t{-1});
    EXPECT_EQ(0xFF, minusOne[3]);
    EXPECT_EQ(0x00, minusOne[4]);
}
