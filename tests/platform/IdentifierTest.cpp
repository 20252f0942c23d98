/*
 * Checks the identifier helpers: random and time-ordered UUID generation with their version and
 * variant digits, the hierarchical location identifiers that Tools builds, parses and compares,
 * and the MD5 digests used for passwords. The location tests move between three forms of one value
 * (the Binary16, its UUID text and its slash path) and check each conversion against the others.
 */
#include <gtest/gtest.h>

#include <set>

#include "KessTools/MD5.h"
#include "KessTools/Tools.h"
#include "KessTools/UUIDGen.h"

using namespace KessTools;
using KessTypes::Binary16;

TEST(UUIDGen, VersionsAndKinds) {
    std::set<std::string> seen;
    // Fifty identifiers of each version are made; each must show its version digit at text
    // position 14 and a variant digit from 8 to b at position 19, as in the RFC 4122 UUID text
    // layout.
    for (int version : {4, 7}) {
        for (int i = 0; i < 50; ++i) {
            Binary16 id;
            ASSERT_EQ(UUIDGen::get(id, version), 0);
            const std::string text = id.toString();
            EXPECT_EQ(text[14], version == 4 ? '4' : '7') << text;
            EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
            EXPECT_EQ(UUIDGen::getVersion(id), version);
            // Only version 7 identifiers count as singleton ids, and neither kind is ever a
            // location.
            EXPECT_EQ(UUIDGen::isSingletonUuid(id), version == 7);
            EXPECT_FALSE(UUIDGen::isLocationUuid(id));
            seen.insert(text);
        }
    }
    // All 100 texts must differ, so no generated identifier repeats across either version.
    EXPECT_EQ(seen.size(), 100u);

    Binary16 id = Binary16::MAX;
    // Version 8 is refused with a negative result, and the output keeps its prior value.
    EXPECT_LT(UUIDGen::get(id, 8), 0);
    EXPECT_EQ(id, Binary16::MAX);
    EXPECT_EQ(UUIDGen::getVersion(Binary16::EMPTY), 0);
    EXPECT_FALSE(UUIDGen::isSingletonUuid(Binary16::EMPTY));
}

TEST(UUIDGen, SingletonIdsCarryTheTime) {
    // The two ids are made back to back and may share a millisecond, which is why the check allows
    // equal prefixes.
    Binary16 a, b;
    ASSERT_EQ(UUIDGen::get(a, 7), 0);
    ASSERT_EQ(UUIDGen::get(b, 7), 0);
    // The first 12 hex digits of the text are the millisecond time, so texts sort by creation.
    EXPECT_LE(a.toString().substr(0, 13), b.toString().substr(0, 13));
}

TEST(Location, EncodingAndText) {
    const Binary16 farm = Tools::locationMakeChild(Tools::LOCATION_EMPTY, 1);
    const Binary16 house = Tools::locationMakeChild(farm, 5);
    // The text carries version digit 8 at position 14, which is what getVersion reports below.
    EXPECT_EQ(house.toString(), "20001000-5000-8000-8000-000000000000");
    EXPECT_TRUE(UUIDGen::isLocationUuid(house));
    EXPECT_EQ(UUIDGen::getVersion(house), 8);
    EXPECT_EQ(Tools::locationGetDepth(house), 2);

    // 0x2FFF splits into a schema of 2 in the top four bits and a number of 0xFFF = 4095 in the
    // lower twelve, so the path text reads "2:4095", while the number path keeps the whole 0x2FFF
    // and the schema path shows 2 only for that level.
    const Binary16 pen = Tools::locationMakeChild(house, 0x2FFF);
    EXPECT_EQ(Tools::locationToString(pen), "1/5/2:4095");
    EXPECT_EQ(Tools::stringToLocation("1/5/2:4095"), pen);
    // stringToLocation also accepts the UUID text of a location, not only the slash path.
    EXPECT_EQ(Tools::stringToLocation(pen.toString()), pen);
    EXPECT_EQ(Tools::locationGetNumberPath(pen), (std::vector<std::uint16_t>{1, 5, 0x2FFF}));
    EXPECT_EQ(Tools::locationGetSchemaPath(pen), (std::vector<std::uint8_t>{0, 0, 2}));

    // Refused inputs are empty text, empty or trailing segments, a number above 4095, a schema
    // above 15, eight levels where seven is the limit, non-digits, and the text of an identifier
    // that is no location; each yields LOCATION_EMPTY.
    for (const char* bad : {"", "1//2", "1/", "/1", "4096", "16:1", "1/2/3/4/5/6/7/8", "a", "00112233-4455-6677-8899-aabbccddeeff"})
        EXPECT_EQ(Tools::stringToLocation(bad), Tools::LOCATION_EMPTY) << bad;
    EXPECT_EQ(Tools::locationToString(Tools::LOCATION_EMPTY), "");

    // Seven levels is the deepest location.
    Binary16 loc = Tools::LOCATION_EMPTY;
    // 0xFFFF fills both the schema and the number bits at every level.
    for (int i = 1; i <= Tools::LOCATION_MAX_DEPTH; ++i) loc = Tools::locationMakeChild(loc, static_cast<std::uint16_t>(0xFFFF));
    EXPECT_EQ(Tools::locationGetDepth(loc), 7);
    // An eighth level fails and yields LOCATION_EMPTY rather than a cut-off location.
    EXPECT_EQ(Tools::locationMakeChild(loc, 1), Tools::LOCATION_EMPTY);

    // Stray bits make an identifier no location.
    Binary16 broken = house;
    // The last byte lies beyond the two levels that house uses, so a non-zero value there breaks
    // the encoding.
    broken[15] = 1;
    EXPECT_FALSE(UUIDGen::isLocationUuid(broken));
    EXPECT_FALSE(UUIDGen::isLocationUuid(Tools::LOCATION_EMPTY));
}

TEST(Location, ParentAndChildRelations) {
    const Binary16 root = Tools::stringToLocation("1");
    const Binary16 child = Tools::stringToLocation("1/2");
    const Binary16 grandchild = Tools::stringToLocation("1/2/3");
    const Binary16 other = Tools::stringToLocation("1/3");
    Binary16 random;
    ASSERT_EQ(UUIDGen::get(random), 0);
    const Binary16& E = Tools::LOCATION_EMPTY;

    EXPECT_EQ(Tools::locationGetParent(grandchild), child);
    EXPECT_EQ(Tools::locationGetParent(child), root);
    EXPECT_EQ(Tools::locationGetParent(root), E);
    // An identifier that is no location has no parent either.
    EXPECT_EQ(Tools::locationGetParent(random), E);

    // Each case asks whether c lies under p; strict excludes c being equal to p.
    struct Case { const Binary16& c; const Binary16& p; bool strict, expected; };
    // By this table the empty location relates to every location in both directions, except
    // strictly to itself, while a random identifier relates to nothing, not even to itself or to
    // the empty location.
    const Case cases[] = {
        {grandchild, root, true, true},   {grandchild, child, true, true},  {child, child, true, false},
        {child, child, false, true},      {child, grandchild, false, false}, {other, child, false, false},
        {grandchild, other, true, false}, {root, E, true, true},            {E, root, true, true},
        {E, E, true, false},              {E, E, false, true},              {random, root, false, false},
        {root, random, false, false},     {random, random, false, false},   {random, E, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tools::locationIsChildOf(c.c, c.p, c.strict), c.expected)
            << Tools::locationToString(c.c) << " under " << Tools::locationToString(c.p) << " strict " << c.strict;

    EXPECT_TRUE(Tools::locationIsDirectChildOf(child, root, true));
    // A top-level location is a direct child of the empty one.
    EXPECT_TRUE(Tools::locationIsDirectChildOf(root, E, true));
    EXPECT_FALSE(Tools::locationIsDirectChildOf(grandchild, root, true));
    EXPECT_FALSE(Tools::locationIsDirectChildOf(child, child, true));
    // With strict off, a location counts as its own direct child.
    EXPECT_TRUE(Tools::locationIsDirectChildOf(child, child, false));
    EXPECT_FALSE(Tools::locationIsDirectChildOf(random, E, true));
}

TEST(MD5, PasswordDigestOverUtf16LittleEndian) {
    // digestUtf16 hashes the UTF-16 little-endian bytes of the text, so "abc" gives a different
    // digest from the narrow digest at the end; the empty text still yields a digest.
    EXPECT_EQ(MD5::toHex(MD5::digestUtf16(std::u16string(u"abc"))), "ce1473cf80c6b3fda8e3dfc006adc315");
    EXPECT_EQ(MD5::toHex(MD5::digestUtf16(std::u16string())), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5::digestUtf16(std::wstring(L"abc")), MD5::digestUtf16(std::u16string(u"abc")));
    // A character outside the basic plane must be hashed as the same surrogate pair, whether it
    // arrives as wide text or as UTF-16 text.
    EXPECT_EQ(MD5::digestUtf16(std::wstring(L"\U0001F404")), MD5::digestUtf16(std::u16string(u"\U0001F404")));
    EXPECT_EQ(MD5::toHex(MD5::digest(std::string("abc"))), "900150983cd24fb0d6963f7d28e17f72");
}
