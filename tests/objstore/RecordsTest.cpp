/*
 * Unit checks for small value types: ChangesMap as a set of ids from 0 to 255 kept as 32 bytes of
 * bits, parsing and printing 16-byte identifiers as text, and the defaults and copy behaviour of
 * the property records.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "KessVaro/AttribProps.h"
#include "KessVaro/ChangesMap.h"
#include "KessVaro/GroupProps.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/SystemLocalhost.h"
#include "platform/tools/IdentifierText.h"

using KessTypes::Binary16;
using KessVaro::ChangesMap;

TEST(ChangesMap, SetWalkCountAndPrint) {
    ChangesMap map;
    EXPECT_TRUE(map.empty());
    // -1 ends a walk, both on an empty map and after the last set id.
    EXPECT_EQ(-1, map.first());
    map.setID(0);
    map.setID(9);
    map.setID(255);
    EXPECT_EQ(3, map.count());
    EXPECT_EQ(0, map.first());
    EXPECT_EQ(9, map.next(0));
    EXPECT_EQ(255, map.next(9));
    EXPECT_EQ(-1, map.next(255));
    // next(-1) starts from the beginning, giving the same id as first().
    EXPECT_EQ(map.first(), map.next(-1));
    EXPECT_TRUE(map.testID(9));
    // Bits go low bit first within each byte: id 9 is byte 9/8 = 1, bit 9%8 = 1, so that byte
    // reads 0x02.
    EXPECT_EQ(0x02, map.data()[1]);
    std::ostringstream os;
    os << map;
    EXPECT_EQ("0, 9, 255", os.str());

    ChangesMap other;
    other.setID(9);
    other.setID(8);
    // subtract clears 8 and 9 from map; 8 was never set, so only 9 goes. add then sets both again.
    map.subtract(other);
    EXPECT_FALSE(map.testID(9));
    map.add(other);
    EXPECT_EQ(8, map.next(7));
    map.clearID(8);
    // With 8 cleared, the next set id after 7 is 9 again.
    EXPECT_EQ(9, map.next(7));
    map.setAll();
    EXPECT_EQ(256, map.count());
}

TEST(ChangesMap, BufferConstructorTakesAtMost32Bytes) {
    unsigned char buffer[40];
    for (int i = 0; i < 40; ++i) buffer[i] = 0xFF;
    // Only the first 32 bytes (256 bits) are read, so 40 bytes of 0xFF still count 256.
    EXPECT_EQ(256, ChangesMap(buffer, 40).count());
    EXPECT_TRUE(ChangesMap(buffer, 0).empty());
    // One byte of 0xFF sets ids 0 to 7.
    EXPECT_EQ(8, ChangesMap(buffer, 1).count());
    unsigned char out[32];
    // Bytes past the given length stay zero in the map and in what toBuffer writes.
    ChangesMap(buffer, 2).toBuffer(out);
    EXPECT_EQ(0xFF, out[1]);
    EXPECT_EQ(0x00, out[2]);
}

TEST(IdentifierText, ParsesLittleEndianGroupsAndRefusesMalformedText) {
    Binary16 id;
    // The first three groups are stored byte-reversed and the last two in text order, so 00112233
    // becomes 33 22 11 00.
    ASSERT_TRUE(KessVaro::parseGuidString(id, "00112233-4455-6677-8899-aabbccddeeff"));
    const unsigned char expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(Binary16(expected), id);
    // The bad inputs are a space in place of a dash and a last group one digit short.
    for (const char* bad : {"00112233-4455 6677-8899-aabbccddeeff", "00112233-4455-6677-8899-aabbccddeef"}) {
        // Starting at MAX shows whether a failed parse wrote anything: the target must stay as it
        // was.
        Binary16 kept = Binary16::MAX;
        EXPECT_FALSE(KessVaro::parseGuidString(kept, bad)) << bad;
        EXPECT_EQ(Binary16::MAX, kept);
    }
}

// Only bytes 0 to 7 form the number, least significant first: bytes 00 01 give 256, and any value
// in bytes 8 to 15 is ignored.
TEST(IdentifierText, DecimalTextOfTheLeadingEightBytesLittleEndian) {
    const struct {
        unsigned char bytes[16];
        const char* text;
    } cases[] = {
        {{0x01}, "1"},
        {{}, "0"},
        {{0x00, 0x01}, "256"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "0"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, KessVaro::binary16ToDecimalString(Binary16(c.bytes))) << c.text;
}

TEST(PropertyRecords, DefaultsAndDeepCopies) {
    KessVaro::GroupProps group;
    EXPECT_TRUE(group.m_Public);
    EXPECT_TRUE(group.m_Default);
    EXPECT_EQ(2u, group.m_Alteration);
    EXPECT_EQ(1u, KessVaro::AttribProps().m_DataType);

    KessVaro::ObjProps source;
    source.m_Groups = {0, 1, 2};
    // Copying an ObjProps copies m_Groups, so growing the copy leaves the source at three entries.
    KessVaro::ObjProps copy = source;
    copy.m_Groups.push_back(3);
    EXPECT_EQ(3u, source.m_Groups.size());

    KessVaro::SystemLocalhost system;
    EXPECT_TRUE(system.SystemID.isEmpty());
    EXPECT_FALSE(system.EnterpriseMode);
    EXPECT_EQ(0u, system.MetadataVersion);
}
