/*
 * Exercises the field codec the message payloads are built from. It covers scalars packed
 * little-endian, wide and narrow texts carried as a 4-byte signed UTF-16 unit count plus units (a
 * negative count meaning absent), Binary16 identifiers behind a flag byte, resource strings and
 * 32-byte change maps. Reads advance either the message's read position or a caller-held
 * CustomMsgPos. Several cases check that a read failing on a short payload leaves the position or
 * output untouched. The last two tests cover how CustomMsgDataClass resets the payload and stamps
 * type and version into the frame, and how it checks a received version and data type.
 */
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "KessVaro/CustomMsgDataClass.h"
#include "ddi/messages/MsgFields.h"
#include "PayloadRoundTrip.h"

using namespace KessVaro;
using KessTypes::Binary16;
using PayloadRoundTrip::Bytes;
using PayloadRoundTrip::payloadOf;
using PayloadRoundTrip::withPayload;

// Writes append to the payload and reads take from the read position; the float travels as its bit
// pattern through the 32-bit writer.
TEST(MsgFields, ScalarsArePackedLittleEndian) {
    CustomMsg msg;
    ASSERT_TRUE(writeUInt8(0x01, msg));
    ASSERT_TRUE(writeUInt16(0x0302, msg));
    ASSERT_TRUE(writeUInt32(static_cast<std::uint32_t>(-5), msg));
    ASSERT_TRUE(writeUInt64(0x0B0A090807060504ull, msg));
    ASSERT_TRUE(writeUInt32(std::bit_cast<std::uint32_t>(1.5f), msg));
    // -5 appears as FB FF FF FF (two's complement, low byte first); 1.5f has the bits 0x3FC00000,
    // hence 00 00 C0 3F.
    EXPECT_EQ(payloadOf(msg), (Bytes{0x01, 0x02, 0x03, 0xFB, 0xFF, 0xFF, 0xFF, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                     0x0A, 0x0B, 0x00, 0x00, 0xC0, 0x3F}));

    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0, f = 0;
    std::uint64_t u64 = 0;
    ASSERT_TRUE(readUInt8(u8, msg) && readUInt16(u16, msg) && readUInt32(u32, msg) && readUInt64(u64, msg) &&
                readUInt32(f, msg));
    EXPECT_EQ(u8, 0x01);
    EXPECT_EQ(u16, 0x0302);
    EXPECT_EQ(static_cast<std::int32_t>(u32), -5);
    EXPECT_EQ(u64, 0x0B0A090807060504ull);
    EXPECT_EQ(std::bit_cast<float>(f), 1.5f);
    // All 19 bytes are consumed, so one more read fails and the read position stays at 19.
    EXPECT_FALSE(readUInt8(u8, msg));
    EXPECT_EQ(msg.getReadPos(), 19u);
}

TEST(MsgFields, WideTexts) {
    CustomMsg msg;
    // "AB" is count 2 plus two 2-byte units; the empty text is count 0 alone; writeWCharArray with
    // a null pointer writes count -1 as FF FF FF FF.
    ASSERT_TRUE(writeWString(u"AB", msg));
    ASSERT_TRUE(writeWString(u"", msg));
    ASSERT_TRUE(writeWCharArray(3, nullptr, msg));
    EXPECT_EQ(payloadOf(msg), (Bytes{2, 0, 0, 0, 0x41, 0, 0x42, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

    std::u16string text = u"old";
    ASSERT_TRUE(readWString(text, msg));
    EXPECT_EQ(text, u"AB");
    ASSERT_TRUE(readWString(text, msg));
    EXPECT_EQ(text, u"");
    // Both the count-0 text and the -1 text read as empty, and the absent one also replaces the
    // previous "old".
    text = u"old";
    ASSERT_TRUE(readWString(text, msg));
    EXPECT_EQ(text, u"");

    // Caller-held positions: the same fields, the message untouched.
    CustomMsgPos pos{&msg, 0};
    std::int32_t count = 0;
    std::unique_ptr<char16_t[]> units;
    // readWCharArrayAt returns the raw unit count and a newly allocated buffer of exactly those
    // units, with no terminator counted.
    ASSERT_TRUE(readWCharArrayAt(count, units, pos));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::u16string(units.get(), 2), u"AB");
    ASSERT_TRUE(readWStringAt(text, pos));
    ASSERT_TRUE(readWCharArrayAt(count, units, pos));
    EXPECT_EQ(count, -1);
    EXPECT_EQ(units, nullptr);
    // The offset 16 is 4 + 4 for "AB", 4 for the empty text and 4 for the absent one.
    EXPECT_EQ(pos.second, 16u);
}

TEST(MsgFields, WCharArrayCountsAreBounded) {
    // A negative count is absent and only the count is consumed.
    CustomMsg absent = withPayload({0xFB, 0xFF, 0xFF, 0xFF, 0x07});
    std::int32_t count = 0;
    std::unique_ptr<char16_t[]> units;
    ASSERT_TRUE(readWCharArray(count, units, absent));
    EXPECT_EQ(count, -1);
    EXPECT_EQ(units, nullptr);
    EXPECT_EQ(absent.getReadPos(), 4u);

    // 1000 units claimed with 10 bytes left.
    Bytes claim{0xE8, 0x03, 0, 0};
    claim.resize(14, 0x41);
    CustomMsg tooLong = withPayload(claim);
    EXPECT_FALSE(readWCharArray(count, units, tooLong));
    EXPECT_EQ(units, nullptr);
    CustomMsgPos pos{&tooLong, 0};
    std::u16string text;
    EXPECT_FALSE(readWStringAt(text, pos));
    EXPECT_TRUE(text.empty());

    // Exactly as many units as bytes remain still reads; a count field cut short fails.
    CustomMsg exact = withPayload({2, 0, 0, 0, 'x', 0, 'y', 0});
    EXPECT_TRUE(readWString(text, exact));
    EXPECT_EQ(text, u"xy");
    CustomMsg cut = withPayload({2, 0, 0});
    // Three bytes cannot hold the 4-byte count; the read fails before moving the read position
    // from 0.
    EXPECT_FALSE(readWString(text, cut));
    EXPECT_EQ(cut.getReadPos(), 0u);
}

TEST(MsgFields, Binary16Field) {
    Binary16 id;
    for (std::size_t i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
    CustomMsg msg;
    // The identifier goes out as flag byte 0 followed by its 16 bytes in order, 17 bytes in all.
    ASSERT_TRUE(writeBinary16(id, msg));
    Bytes expected{0};
    expected.insert(expected.end(), id.data(), id.data() + 16);
    EXPECT_EQ(payloadOf(msg), expected);
    Binary16 back;
    ASSERT_TRUE(readBinary16(back, msg));
    EXPECT_EQ(back, id);

    // Flag 1: no identifier follows; the next field starts right after the flag.
    CustomMsg flagged = withPayload({1, 0x34, 0x12});
    ASSERT_TRUE(readBinary16(back, flagged));
    EXPECT_EQ(back, Binary16::EMPTY);
    std::uint16_t next = 0;
    ASSERT_TRUE(readUInt16(next, flagged));
    EXPECT_EQ(next, 0x1234);

    // Flag 0 announces 16 identifier bytes but only 3 follow, so the read fails.
    CustomMsg cut = withPayload({0, 1, 2, 3});
    EXPECT_FALSE(readBinary16(back, cut));
}

TEST(MsgFields, NarrowWideAndResourceTexts) {
    using KessTypes::ResString;
    Binary16 textId;
    textId[0] = 0x42;
    const ResString resource(textId, std::wstring(L"Stall \u00FC \U0001F404"));
    CustomMsg msg;
    // The narrow text is sent as UTF-16 too. "Küh " plus the cow's surrogate pair is 6 units, so
    // with its count it fills bytes 0-15, and the wide text starts at 16.
    ASSERT_TRUE(writeAString("K\u00FCh \U0001F404", msg));
    ASSERT_TRUE(writeWString(std::wstring(L"\U0001F404"), msg));
    ASSERT_TRUE(writeResString(resource, msg));
    const Bytes payload = payloadOf(msg);
    // The cow is one surrogate pair on the wire.
    EXPECT_EQ(Bytes(payload.begin() + 16, payload.begin() + 24), (Bytes{2, 0, 0, 0, 0x3D, 0xD8, 0x04, 0xDC}));

    std::string narrow;
    std::wstring wide;
    ResString back;
    ASSERT_TRUE(readAString(narrow, msg));
    ASSERT_TRUE(readWString(wide, msg));
    // The resource string is read through a position that starts where the two text reads left the
    // message, and it must end exactly at the payload length.
    CustomMsgPos pos{&msg, msg.getReadPos()};
    ASSERT_TRUE(readResStringAt(back, pos));
    EXPECT_EQ(narrow, "K\u00FCh \U0001F404");
    EXPECT_EQ(wide, L"\U0001F404");
    EXPECT_EQ(back, resource);
    EXPECT_EQ(pos.second, msg.getPayloadLength());

    // An absent text is the empty ResString: four bytes, no identifier read.
    CustomMsg absent = withPayload({0xFF, 0xFF, 0xFF, 0xFF, 0x09});
    back = resource;
    // back holds resource beforehand, so the check shows that an absent text resets both the text
    // and the identifier.
    ASSERT_TRUE(readResString(back, absent));
    EXPECT_EQ(back, ResString());
    EXPECT_EQ(absent.getReadPos(), 4u);

    // A text whose identifier is missing fails.
    CustomMsg cut = withPayload({1, 0, 0, 0, 'a', 0, 0, 1, 2});
    EXPECT_FALSE(readResString(back, cut));
}

TEST(MsgFields, ChangesMapIsItsBytes) {
    // ID n sets bit n % 8 of byte n / 8, so IDs 0, 9 and 255 give 0x01 at offset 0, 0x02 at offset
    // 1 and 0x80 at offset 31 of the 32 bytes.
    ChangesMap changes;
    changes.setID(0);
    changes.setID(9);
    changes.setID(255);
    CustomMsg msg;
    ASSERT_TRUE(writeChangesMap(changes, msg));
    Bytes expected(32, 0);
    expected[0] = 0x01;
    expected[1] = 0x02;
    expected[31] = 0x80;
    EXPECT_EQ(payloadOf(msg), expected);
    ChangesMap back;
    ASSERT_TRUE(readChangesMap(back, msg));
    EXPECT_EQ(back, changes);

    // 31 bytes are one short of a map; the failed read leaves back equal to the earlier result.
    CustomMsg cut = withPayload(Bytes(31, 0xFF));
    EXPECT_FALSE(readChangesMap(back, cut));
    EXPECT_EQ(back, changes);
}

TEST(CustomMsgDataClass, WriteEmptiesThePayloadAndStampsTheHeader) {
    RequestMsg msg;
    // The frame starts with a request ID, 40 junk payload bytes and read position 12, to show
    // which of these write keeps.
    msg.setReqID(77);
    Bytes junk(40, 0xEE);
    ASSERT_TRUE(KessTools::Serialize::writeToStream(msg, junk.data(), 40));
    msg.setReadPos(12);

    // 0x0201 carries the major version in its low byte and the minor in its high byte: major 1,
    // minor 2.
    CustomMsgDataClass payload(ECustomMsgDataType_CommandRequest, 0x0201);
    EXPECT_EQ(payload.getMajorVersion(), 1u);
    EXPECT_EQ(payload.getMinorVersion(), 2u);
    ASSERT_TRUE(payload.write(msg));
    ASSERT_TRUE(writeUInt32(5, msg));
    // After write the payload starts afresh, so the 40 junk bytes do not count toward the 115,
    // while the request ID set earlier survives.
    EXPECT_EQ(msg.getSize(), 115u);
    EXPECT_EQ(msg.getReqID(), 77u);
    EXPECT_EQ(msg.getFrame()[65], 0x26);
    EXPECT_EQ(msg.getFrame()[66], 0x01);
    // Frame bytes 67 and 68 hold the major and minor version; the next test writes them directly
    // to feed validateVersion.
    EXPECT_EQ(msg.getFrame()[67], 1);
    EXPECT_EQ(msg.getFrame()[68], 2);
    payload.read(msg);
    EXPECT_EQ(msg.getReadPos(), 0u);
}

TEST(CustomMsgDataClass, Validation) {
    const CustomMsgDataClass payload(ECustomMsgDataType_CommandRequest, 1);
    const struct {
        std::uint8_t major, minor;
        std::int32_t expected;
    } versions[] = {{1, 0, 0}, {1, 3, 1005004}, {2, 0, static_cast<std::int32_t>(0xFFF05C2B)}};
    CustomMsg msg;
    for (const auto& v : versions) {
        msg.getFrame()[67] = v.major;
        msg.getFrame()[68] = v.minor;
        EXPECT_EQ(payload.validateVersion(msg), v.expected) << int(v.major) << "." << int(v.minor);
    }
    // validateCustomDataType compares the frame's data type with the one given to the constructor:
    // CommandResponse fails, CommandRequest gives 0.
    msg.setDataType(ECustomMsgDataType_CommandResponse);
    EXPECT_EQ(payload.validateCustomDataType(msg), static_cast<std::int32_t>(0xFFF05C2C));
    msg.setDataType(ECustomMsgDataType_CommandRequest);
    EXPECT_EQ(payload.validateCustomDataType(msg), 0);

    CustomMsgDataClass other(ECustomMsgDataType_CommandResponse, 1);
    // Assignment leaves the target's own data type in place: other stays CommandResponse after
    // taking payload.
    other = payload;
    EXPECT_EQ(other.getCustomMsgDataType(), ECustomMsgDataType_CommandResponse);
}
