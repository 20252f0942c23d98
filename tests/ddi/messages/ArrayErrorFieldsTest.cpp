/*
 * Round-trip tests for the message field codecs of value arrays and error chains. Each test builds
 * values, writes them into a CustomMsg payload with writeKVAArray or writeKVAErrorChain, compares
 * the payload with literal bytes and reads it back with the matching read function. Payloads built
 * with withPayload give the readers cut, mistyped or oversized input, to show what they reject and
 * what they leave behind. Chains are also written into byte arrays and read through a
 * CustomMsgPos, and the last test feeds raw bytes into arrays through Serialize::writeToStream.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "ddi/messages/MsgFields.h"
#include "PayloadRoundTrip.h"

using namespace KessVaro;
using namespace KessTypes;
using PayloadRoundTrip::Bytes;
using PayloadRoundTrip::idOf;
using PayloadRoundTrip::payloadOf;
using PayloadRoundTrip::withPayload;

// In the expected bytes each array starts with its element count and then its data type code, two
// bytes each with the low byte first. Bools follow as one byte each. The string "AB" follows as a
// four-byte length 2 and then two bytes per character: 0x41, 0, 0x42, 0.
TEST(KVAArrayField, WireForms) {
    KVAArray bools;
    bools.addBool(true);
    bools.addBool(false);
    KVAArray strings;
    strings.addString(std::wstring(L"AB"));
    KVAArray emptyString;
    emptyString.addString(std::wstring());
    // Built with only a type: its wire form still carries that type code after the zero count.
    const KVAArray emptyInt32(EDataType_INT32);
    const struct {
        const KVAArray& array;
        Bytes wire;
    } cases[] = {
        {bools, {2, 0, 1, 0, 1, 0}},
        {strings, {1, 0, 0x0B, 0, 2, 0, 0, 0, 0x41, 0, 0x42, 0}},
        {emptyString, {1, 0, 0x0B, 0, 0, 0, 0, 0}},
        {emptyInt32, {0, 0, 4, 0}},
    };
    for (const auto& c : cases) {
        CustomMsg msg;
        // A fresh message for each case, so each payload holds exactly one array.
        ASSERT_TRUE(writeKVAArray(c.array, msg));
        EXPECT_EQ(payloadOf(msg), c.wire);
    }

    // An empty array reads back as Byte, whatever type was sent.
    CustomMsg msg = withPayload({0, 0, 4, 0});
    // Preloaded with one Int32 element, so the checks below show that reading replaces both the
    // contents and the type instead of appending.
    KVAArray back(EDataType_INT32);
    back.addInt32(3);
    ASSERT_TRUE(readKVAArray(msg, back));
    EXPECT_EQ(back.getCount(), 0);
    EXPECT_EQ(back.getDataType(), EDataType_BYTE);
}

// One array per data type, each with a single element, several of them at a limit of their type
// (all bits set, a large negative, a huge exponent, text outside ASCII), so a lost sign or width
// in any codec shows as a mismatch.
TEST(KVAArrayField, EveryTypeRoundTrips) {
    std::vector<KVAArray> arrays(15);
    arrays[0].addBool(true);
    arrays[1].addByte(0xFE);
    arrays[2].addInt16(-2);
    arrays[3].addInt32(-70000);
    arrays[4].addInt64(-(1ll << 40));
    arrays[5].addUInt16(65535);
    arrays[6].addUInt32(0xFFFFFFFEu);
    arrays[7].addUInt64(~0ull);
    arrays[8].addFloat(-0.25f);
    arrays[9].addDouble(1e300);
    arrays[10].addString(std::wstring(L"Fütterung \U0001F404"));
    arrays[11].addTick(253402300799999ull);
    arrays[12].addID(idOf(1));
    arrays[13].addBin16(idOf(2));
    arrays[14].addResString(ResString(idOf(3), std::wstring(L"Lüftung")));
    for (auto& array : arrays) {
        // Written twice, so that the reader must find the end of each field exactly.
        std::ostringstream name;
        // The array's printed form labels each failure, since one loop covers all fifteen types.
        name << array;
        CustomMsg msg;
        ASSERT_TRUE(writeKVAArray(array, msg)) << name.str();
        ASSERT_TRUE(writeKVAArray(array, msg)) << name.str();
        KVAArray first, second;
        ASSERT_TRUE(readKVAArray(msg, first)) << name.str();
        ASSERT_TRUE(readKVAArray(msg, second)) << name.str();
        EXPECT_EQ(first, array) << name.str();
        EXPECT_EQ(second, array) << name.str();
        EXPECT_EQ(first.getDataType(), array.getDataType());
        // The two reads together consume exactly what the two writes produced; leftover bytes
        // would mean that a field's length was misjudged.
        EXPECT_EQ(msg.getPayloadRemaining(), 0u);
    }
}

TEST(KVAArrayField, UnreadableArrays) {
    KVAArray array;
    // Data type 16 on the wire.
    CustomMsg badType = withPayload({1, 0, 16, 0, 0});
    EXPECT_FALSE(readKVAArray(badType, array));

    // A count that the remaining bytes cannot hold fails before any element is stored.
    CustomMsg tooMany = withPayload({0x60, 0xEA, 5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // The count bytes 0x60, 0xEA give 60000 elements of type code 5, with only ten bytes behind
    // them.
    EXPECT_FALSE(readKVAArray(tooMany, array));
    EXPECT_EQ(array.getCount(), 0);

    // A string that runs out keeps what was read before it.
    CustomMsg cut = withPayload({2, 0, 11, 0, 1, 0, 0, 0, 'x', 0, 5, 0, 0, 0, 'y', 0});
    // Count 2 of type code 11: the first string has length 1 and holds 'x', the second claims
    // length 5 but only 'y' is left.
    EXPECT_FALSE(readKVAArray(cut, array));
    EXPECT_EQ(array.getCount(), 1);

    // Writing an array of an unknown type writes only the count.
    KVAArray unknown(99);
    CustomMsg msg;
    // The false result comes after the two count bytes are already in the payload, so a failed
    // write leaves a partial field in the message.
    EXPECT_FALSE(writeKVAArray(unknown, msg));
    EXPECT_EQ(payloadOf(msg), (Bytes{0, 0}));
}

// A chain of no error is a single 0. Otherwise each error is 1, its code in four bytes low first
// (0xFB, 0xFF, 0xFF, 0xFF for -5), and then three slots that are a single 0 when empty, and a
// final 0 ends the chain. The uint16 parameter 7 fills the first slot as 1, a type byte 6 and 7,
// 0.
TEST(KVAErrorChain, WireForms) {
    const KVAError plain(-5);
    const KVAError withParam(-5, nullptr, std::make_unique<KVAError::Param>(std::uint16_t(7)));
    const struct {
        const KVAError* error;
        Bytes wire;
    } cases[] = {
        {nullptr, {0}},
        {&plain, {1, 0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {&withParam, {1, 0xFB, 0xFF, 0xFF, 0xFF, 1, 6, 7, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        CustomMsg msg;
        ASSERT_TRUE(writeKVAErrorChain(c.error, msg));
        EXPECT_EQ(payloadOf(msg), c.wire);
        KVAArray bytes;
        // The same chain written into a Byte array, so the array form can be compared byte for
        // byte with the message payload.
        ASSERT_TRUE(writeKVAErrorChainToArray(c.error, bytes));
        EXPECT_EQ(bytes.getDataType(), EDataType_BYTE);
        const auto* data = static_cast<const std::uint8_t*>(bytes.getData());
        EXPECT_EQ(Bytes(data, data + bytes.getCount()), c.wire);
    }
}

// Three linked errors, newest last in construction, with parameters of eight kinds between them
// and one empty slot.
TEST(KVAErrorChain, ChainsRoundTrip) {
    using Param = KVAError::Param;
    auto oldest = std::make_unique<KVAError>(-7, nullptr, std::make_unique<Param>(std::wstring(L"Stall 3")),
                                             nullptr, std::make_unique<Param>(ResString(idOf(4), std::wstring(L"Tür"))));
    auto middle = std::make_unique<KVAError>(1005001, std::move(oldest), std::make_unique<Param>(idOf(5)),
                                             std::make_unique<Param>(-1.5), std::make_unique<Param>(true));
    // 0xFFF02C17 checks that a code with its top bit set survives the cast and the wire.
    const KVAError newest(static_cast<std::int32_t>(0xFFF02C17), std::move(middle),
                          std::make_unique<Param>(std::int64_t(-3)), std::make_unique<Param>(std::uint8_t(9)),
                          std::make_unique<Param>(2.5f));
    CustomMsg msg;
    ASSERT_TRUE(writeKVAErrorChain(&newest, msg));
    // A byte after the chain: reading it back as 0x77 through the same position shows that the
    // chain reader stopped exactly at the chain's end.
    ASSERT_TRUE(writeUInt8(0x77, msg));

    KVAError::Holder holder;
    CustomMsgPos pos{&msg, 0};
    ASSERT_TRUE(readKVAErrorChain(holder, pos));
    ASSERT_NE(holder.getError(), nullptr);
    std::ostringstream expected, actual;
    // Compared through the printed forms, which take in the codes and parameters of every link.
    expected << newest;
    actual << *holder.getError();
    EXPECT_EQ(actual.str(), expected.str());
    const KVAError* second = holder.getError()->getPrecedingError();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->getPrecedingError(), nullptr);
    EXPECT_EQ(*second->getPrecedingError()->getParam2(), Param(ResString(idOf(4), std::wstring(L"Tür"))));
    // The oldest link ends the chain.
    EXPECT_EQ(second->getPrecedingError()->getPrecedingError(), nullptr);
    std::uint8_t next = 0;
    ASSERT_TRUE(readUInt8(next, pos));
    EXPECT_EQ(next, 0x77);
}

TEST(KVAErrorChain, Parameters) {
    using Param = KVAError::Param;
    // A Tick parameter comes back as a UInt64 one; a Binary16 one as an identifier.
    CustomMsg ticks = withPayload({1, 12, 1, 2, 3, 4, 5, 6, 7, 8, 1, 14, 0});
    // Sixteen more payload bytes give the second parameter's identifier, which starts with the 0
    // after type byte 14, the length it needs.
    ticks.resizePayload(ticks.getPayloadLength() + 16, true);
    std::unique_ptr<Param> param;
    ASSERT_TRUE(readKVAErrorParam(param, ticks));
    // The eight bytes after type byte 12 read low byte first.
    EXPECT_EQ(*param, Param(std::uint64_t(0x0807060504030201ull)));
    ASSERT_TRUE(readKVAErrorParam(param, ticks));
    EXPECT_EQ(*param, Param(Binary16()));

    // An unknown data type gives no parameter and reads nothing further.
    CustomMsg unknown = withPayload({1, 16, 0xAB});
    ASSERT_TRUE(readKVAErrorParam(param, unknown));
    EXPECT_EQ(param, nullptr);
    // Position 2: only the presence byte and the unknown type byte 16 are consumed, and 0xAB is
    // left unread.
    EXPECT_EQ(unknown.getReadPos(), 2u);
}

TEST(KVAErrorChain, BrokenAndDeepChains) {
    // Cut off after the code: the holder stays empty.
    CustomMsg cut = withPayload({1, 0xFB, 0xFF, 0xFF, 0xFF});
    KVAError::Holder holder;
    // Preloaded with an error, so the failed read is seen to clear the holder instead of keeping
    // the stale error.
    holder.setError(KVAError(-1));
    EXPECT_FALSE(readKVAErrorChain(holder, cut));
    EXPECT_EQ(holder.getError(), nullptr);

    // As many errors as a full frame holds, read without recursion.
    Bytes deep;
    // Each error takes 8 bytes: 1, the code -1 as four 0xFF bytes, and three empty slots. The
    // count is taken from the frame limit with 200 bytes to spare.
    const std::size_t errors = (DDI_MSG_MTU - 200) / 8;
    for (std::size_t i = 0; i < errors; ++i) deep.insert(deep.end(), {1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
    // The closing 0 ends the chain after the last error.
    deep.push_back(0);
    CustomMsg msg = withPayload(deep);
    ASSERT_TRUE(readKVAErrorChain(holder, msg));
    std::size_t length = 0;
    for (const KVAError* e = holder.getError(); e != nullptr; e = e->getPrecedingError()) ++length;
    EXPECT_EQ(length, errors);

    CustomMsg again;
    ASSERT_TRUE(writeKVAErrorChain(holder.getError(), again));
    // Writing the chain that was read reproduces the input exactly, so the link order survives
    // both the read and the write.
    EXPECT_EQ(payloadOf(again), deep);
}

// Raw bytes are appended only where the array can take them: an Int32 array that holds an element
// refuses them and keeps its count, while an empty Int32 array becomes a Byte array.
TEST(KVAArrayField, ByteArrayAsStream) {
    const std::uint8_t bytes[] = {1, 2, 3};
    KVAArray ints;
    ints.addInt32(1);
    EXPECT_FALSE(KessTools::Serialize::writeToStream(ints, bytes, 3));
    EXPECT_EQ(ints.getCount(), 1);

    KVAArray emptyInts(EDataType_INT32);
    ASSERT_TRUE(KessTools::Serialize::writeToStream(emptyInts, bytes, 3));
    EXPECT_EQ(emptyInts.getDataType(), EDataType_BYTE);
    EXPECT_EQ(emptyInts.getCount(), 3);

    // 3 bytes already present plus MAX_COUNT - 3 more reach MAX_COUNT exactly.
    std::vector<std::uint8_t> big(KVAArray::MAX_COUNT - 3, 0);
    ASSERT_TRUE(KessTools::Serialize::writeToStream(emptyInts, big.data(), static_cast<std::uint32_t>(big.size())));
    // One byte more is refused and nothing is added.
    EXPECT_FALSE(KessTools::Serialize::writeToStream(emptyInts, bytes, 1));
    EXPECT_EQ(emptyInts.getCount(), KVAArray::MAX_COUNT);
}
