/*
 * Tests VarChar, a text of UTF-16 code units, and ResString, a 16-byte id followed by such a text.
 * A VarChar's raw image is a two-byte count of units, low byte first, followed by each unit, low
 * byte first. The tests check text taken from wide strings and from UTF-8, images that are too
 * long or cut short, comparison on code units and the ResString layout.
 */
#include "KessTypes/VarChar.h"
#include "KessTypes/ResString.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using KessTypes::Binary16;
using KessTypes::ResString;
using KessTypes::VarChar;

namespace {

using Bytes = std::vector<unsigned char>;

// A cow (U+1F404) lies outside the BMP: two UTF-16 units D83D DC04, four UTF-8 bytes.
const std::wstring kWideCow = L"a\U0001F404";
const std::string kUtf8Cow = "a\xF0\x9F\x90\x84";

}  // namespace

TEST(VarCharTest, RawImageOfAbc) {
    VarChar text(L"abc");
    Bytes image;
    ASSERT_TRUE(text.getImage(image));
    // The count 3 is written as 03 00, and each unit low byte first, so the image holds 2 + 2 × 3
    // = 8 bytes.
    EXPECT_EQ(image, (Bytes{0x03, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00}));
    EXPECT_EQ(text.size(), 8u);
    // The static size() reads only the count at the start of an image to get its full length.
    EXPECT_EQ(VarChar::size(image.data()), 8u);

    VarChar back;
    back.set(image.data());
    EXPECT_EQ(back, text);
    std::wstring wide;
    // set() into a wide string returns the number of units read.
    EXPECT_EQ(VarChar::set(wide, image.data()), 3u);
    EXPECT_EQ(wide, L"abc");
}

TEST(VarCharTest, CharacterOutsideBmpTakesTwoUnitsAndRoundTrips) {
    VarChar fromWide(kWideCow);
    VarChar fromUtf8(kUtf8Cow);
    // The length is 3 units: 'a' plus the two surrogates of the cow.
    EXPECT_EQ(fromWide.length(), 3u);
    EXPECT_EQ(fromWide.str(), (std::u16string{u'a', char16_t(0xD83D), char16_t(0xDC04)}));
    EXPECT_EQ(fromUtf8, fromWide);
    EXPECT_EQ(fromWide.toWString(), kWideCow);
    EXPECT_EQ(fromWide.toAString(), kUtf8Cow);

    Bytes image;
    ASSERT_TRUE(fromWide.getImage(image));
    // The surrogates D83D and DC04 appear as 3D D8 and 04 DC, low byte first.
    EXPECT_EQ(image, (Bytes{0x03, 0x00, 0x61, 0x00, 0x3D, 0xD8, 0x04, 0xDC}));
    VarChar back;
    back.set(image.data());
    EXPECT_EQ(back.toWString(), kWideCow);
}

TEST(VarCharTest, ImageOfTooLongTextIsRefusedNotCut) {
    VarChar longest(std::u16string(VarChar::MAX_LENGTH, u'x'));
    Bytes image;
    ASSERT_TRUE(longest.getImage(image));
    // At MAX_LENGTH units the count fits its two bytes, and the image is 2 + 2 × 0xFFFF bytes.
    EXPECT_EQ(image.size(), 2u + 2u * 0xFFFF);
    EXPECT_EQ(VarChar::size(image.data()), image.size());

    VarChar tooLong(std::u16string(VarChar::MAX_LENGTH + 1, u'x'));
    // One unit more cannot be counted in two bytes. getImage() refuses and leaves the image empty
    // rather than cutting the text.
    EXPECT_FALSE(tooLong.getImage(image));
    EXPECT_TRUE(image.empty());
    // The buffer is filled with 0xAB so that any byte written by the refused write() would show
    // up.
    Bytes room(tooLong.size(), 0xAB);
    EXPECT_FALSE(tooLong.write(room.data(), 1u << 20));
    EXPECT_EQ(room, Bytes(tooLong.size(), 0xAB)) << "nothing may be written";

    // A caller's own limit is honoured the same way.
    Bytes small(8, 0);
    EXPECT_FALSE(VarChar(L"abc").write(small.data(), 2));
    // The limit is compared with the 3 units, not the 8 bytes: a limit of 2 fails and 3 succeeds.
    EXPECT_TRUE(VarChar(L"abc").write(small.data(), 3));
}

TEST(VarCharTest, BoundedSetRefusesTruncatedImage) {
    const Bytes image{0x03, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00};
    VarChar text(L"old");
    // Seven bytes are one short of the 8 that the count demands, and 1 byte cannot even hold the
    // count. Both calls fail and leave "old" in place.
    EXPECT_FALSE(text.set(image.data(), 7));
    EXPECT_FALSE(text.set(image.data(), 1));
    EXPECT_EQ(text, VarChar(L"old"));
    EXPECT_TRUE(text.set(image.data(), 8));
    EXPECT_EQ(text, VarChar(L"abc"));
}

TEST(VarCharTest, EqualAndOrderOnCodeUnits) {
    // Units at an odd address, as they lie in packed buffers.
    const Bytes packed{0xFF, 0x61, 0x00, 0x62, 0x00};
    // The units start at an odd address. equal() must match both the units and the given count, so
    // a count of 1 fails.
    EXPECT_TRUE(VarChar(L"ab").equal(packed.data() + 1, 2));
    EXPECT_FALSE(VarChar(L"ab").equal(packed.data() + 1, 1));
    EXPECT_FALSE(VarChar(L"ac").equal(packed.data() + 1, 2));

    EXPECT_LT(VarChar(L"ab"), VarChar(L"abc"));
    // Order follows the raw code units, so 'B' (0x42) comes before 'a' (0x61).
    EXPECT_LT(VarChar(L"B"), VarChar(L"a"));
    // The first differing unit decides before length does, so "b" sorts after the longer "abc".
    EXPECT_GE(VarChar(L"b"), VarChar(L"abc"));
    EXPECT_NE(VarChar(L"a"), VarChar(L""));
}

TEST(ResStringTest, RawImageCarriesIdLengthAndUnits) {
    Binary16 id(std::uint32_t{0x04030201});
    ResString text(id, std::wstring(L"Hi"));
    // 22 bytes = 16 for the id, 2 for the count and 2 × 2 for "Hi".
    EXPECT_EQ(text.size(), 22u);
    Bytes image;
    ASSERT_TRUE(text.getImage(image));
    Bytes expected{0x01, 0x02, 0x03, 0x04};
    expected.resize(16, 0);
    for (unsigned char b : {0x02, 0x00, 0x48, 0x00, 0x69, 0x00}) expected.push_back(b);
    EXPECT_EQ(image, expected);
    EXPECT_EQ(ResString::size(image.data()), 22u);

    ResString back;
    ASSERT_TRUE(back.set(image.data()));
    EXPECT_EQ(back, text);
    // A length beyond the room the caller knows of is refused.
    ResString kept(Binary16::MAX, std::wstring(L"kept"));
    EXPECT_FALSE(kept.set(image.data(), 1));
    EXPECT_FALSE(kept.set(image.data(), 10, 21));
    // Both bounded sets failed, so the old id and text remain.
    EXPECT_EQ(kept.toStr(), "kept");
}

TEST(ResStringTest, AssignmentsReplaceOnlyTheirPart) {
    ResString text;
    EXPECT_EQ(text.id(), Binary16::EMPTY);
    EXPECT_EQ(text.length(), 0u);
    // Assigning an id keeps the text, and assigning text keeps the id, as the next checks show.
    text = Binary16(std::uint32_t{7});
    text = kWideCow;
    EXPECT_EQ(text.id(), Binary16(std::uint32_t{7}));
    EXPECT_EQ(text.length(), 3u);
    EXPECT_EQ(text.toStr(), kUtf8Cow);

    std::ostringstream os;
    os << text;
    // The stream shows the id in brackets as grouped hex, then a space and the text as UTF-8.
    EXPECT_EQ(os.str(), "[00000007-0000-0000-0000-000000000000] " + kUtf8Cow);
}
