/*
 * Checks KVAArray, a typed array whose single element type is set by its first element or by
 * clear, alloc and the set calls. Typed getters and adders refuse any other type with
 * ARRAY_DATATYPE and leave their outputs unchanged. Fixed-size types sit in one raw store
 * reachable through getData, while texts are held as a list and sized by their raw image.
 */
#include "KessTypes/KVAArray.h"
#include "KessVaro/Results.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using KessTypes::Binary16;
using KessTypes::KVAArray;
using KessTypes::ResString;
namespace KT = KessTypes;

TEST(KVAArrayTest, BoolArrayHoldsTwoAndTypedGettersRefuseOtherTypes) {
    KVAArray array;
    ASSERT_EQ(array.addBool(true), 0);
    ASSERT_EQ(array.addBool(false), 0);
    EXPECT_EQ(array.getDataType(), KT::EDataType_BOOL);
    EXPECT_EQ(array.getCount(), 2);
    // Bools take one byte each, so two elements are 2 bytes, holding 1 and 0.
    EXPECT_EQ(array.getSize(), 2u);
    const unsigned char* raw = static_cast<const unsigned char*>(array.getData());
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1], 0);

    bool b = false;
    EXPECT_EQ(array.getBool(0, b), 0);
    EXPECT_TRUE(b);
    // The overloaded get follows the value's type, here bool.
    EXPECT_EQ(array.get(1, b), 0);
    EXPECT_FALSE(b);
    // Index 2 is one past the last element.
    EXPECT_EQ(array.getBool(2, b), KessVaro::Result::ARRAY_INDEX);

    std::uint8_t byte = 42;
    std::int32_t i32 = 42;
    std::wstring text = L"kept";
    EXPECT_EQ(array.getByte(0, byte), KessVaro::Result::ARRAY_DATATYPE);
    EXPECT_EQ(array.getInt32(0, i32), KessVaro::Result::ARRAY_DATATYPE);
    EXPECT_EQ(array.getString(0, text), KessVaro::Result::ARRAY_DATATYPE);
    EXPECT_EQ(byte, 42);
    EXPECT_EQ(i32, 42);
    EXPECT_EQ(text, L"kept");
    // Neither may a non-empty array take an element of another type.
    EXPECT_EQ(array.addByte(1), KessVaro::Result::ARRAY_DATATYPE);
    EXPECT_EQ(array.setInt32(0, 1), KessVaro::Result::ARRAY_DATATYPE);
    EXPECT_EQ(array.getCount(), 2);

    std::ostringstream os;
    os << array;
    EXPECT_EQ(os.str(), "Bool[2]{true, false}");
}

TEST(KVAArrayTest, EmptyArrayTakesTypeOfFirstElement) {
    KVAArray array;
    // A new array reports BYTE before any element is added.
    EXPECT_EQ(array.getDataType(), KT::EDataType_BYTE);
    array.clear(KT::EDataType_INT16);
    // clear only presets the type; an empty array takes the type of its first element, so INT32
    // replaces INT16 here.
    EXPECT_EQ(array.addInt32(-7), 0);
    EXPECT_EQ(array.getDataType(), KT::EDataType_INT32);
    std::int32_t v = 0;
    EXPECT_EQ(array.getInt32(0, v), 0);
    EXPECT_EQ(v, -7);

    // Overloads by value type follow a Tick or Binary16 array's own type.
    array.clear(KT::EDataType_TICK);
    EXPECT_EQ(array.add(std::uint64_t{253402300799999}), 0);
    EXPECT_EQ(array.getDataType(), KT::EDataType_TICK);
    std::uint64_t u64 = 0;
    // Tick values are 64-bit, but the type is TICK, so the UINT64 getter refuses while the
    // overloaded get, which follows the array's own type, succeeds.
    EXPECT_EQ(array.getUInt64(0, u64), KessVaro::Result::ARRAY_DATATYPE);
    EXPECT_EQ(array.get(0, u64), 0);
    EXPECT_EQ(u64, 253402300799999u);

    array.clear(KT::EDataType_BINARY16);
    EXPECT_EQ(array.add(Binary16::MAX), 0);
    EXPECT_EQ(array.getDataType(), KT::EDataType_BINARY16);
    Binary16 id;
    // The same holds for Binary16: the ID getter refuses a BINARY16 array.
    EXPECT_EQ(array.getID(0, id), KessVaro::Result::ARRAY_DATATYPE);
    EXPECT_EQ(array.get(0, id), 0);
    EXPECT_EQ(id, Binary16::MAX);
}

TEST(KVAArrayTest, AllocGivesElementStoreForRawCopies) {
    const std::int32_t values[3] = {1, -2, 0x7FFFFFFF};
    KVAArray array(KT::EDataType_STRING);
    // alloc replaces the STRING type and sizes the store for three 4-byte elements: 3 × 4 = 12
    // bytes.
    ASSERT_EQ(array.alloc(KT::EDataType_INT32, 3), 0);
    ASSERT_EQ(array.getSize(), 12u);
    // The store is written directly, and getInt32 then reads the copied values.
    std::memcpy(array.getData(), values, sizeof values);
    std::int32_t v = 0;
    EXPECT_EQ(array.getInt32(2, v), 0);
    EXPECT_EQ(v, 0x7FFFFFFF);
    // Shrinking keeps the leading elements.
    ASSERT_EQ(array.setCount(2), 0);
    EXPECT_EQ(array.getSize(), 8u);
    EXPECT_EQ(array.getInt32(1, v), 0);
    EXPECT_EQ(v, -2);
    EXPECT_EQ(array.getInt32(2, v), KessVaro::Result::ARRAY_INDEX);

    // An empty fixed-size array still offers a store, so copies of 0 bytes are well-defined.
    ASSERT_EQ(array.alloc(KT::EDataType_DOUBLE, 0), 0);
    EXPECT_NE(array.getData(), nullptr);
    // A text array has no raw store, so its data pointer is null.
    EXPECT_EQ(KVAArray(KT::EDataType_STRING).getData(), nullptr);

    // Unknown codes are kept as the type but take no elements.
    KVAArray unknown(16);
    EXPECT_EQ(unknown.getDataType(), 16);
    // A type code the array does not know keeps its number, but setCount fails for it.
    EXPECT_EQ(unknown.setCount(1), KessVaro::Result::ARRAY_DATATYPE);
    EXPECT_EQ(unknown.alloc(0, 1), KessVaro::Result::ARRAY_DATATYPE);

    // setUInt16 replaces both the content and the type of the array in one call.
    ASSERT_EQ(array.setUInt16(std::vector<std::uint16_t>{512}), 0);
    EXPECT_EQ(array.getDataType(), KT::EDataType_UINT16);
    EXPECT_EQ(array.getCount(), 1);
}

TEST(KVAArrayTest, TextArraysListTheirElements) {
    KVAArray strings;
    ASSERT_EQ(strings.addString(std::wstring(L"ab")), 0);
    ASSERT_EQ(strings.addString(std::wstring(L"\U0001F404")), 0);
    ASSERT_EQ(strings.add(L""), 0);  // a wide literal is a text, not a Bool
    EXPECT_EQ(strings.getDataType(), KT::EDataType_STRING);
    std::uint16_t count = 0;
    const std::wstring* list = nullptr;
    // getString hands out the count and a pointer to the array's own list of texts.
    ASSERT_EQ(strings.getString(count, list), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(list[1], L"\U0001F404");
    // Raw images: 2+4, 2+4 (two units), 2.
    EXPECT_EQ(strings.getSize(), 14u);
    const ResString* resList = nullptr;
    // A STRING array does not hand out its texts as ResStrings.
    EXPECT_EQ(strings.getResString(count, resList), KessVaro::Result::ARRAY_DATATYPE);

    KVAArray res;
    ResString hello(Binary16(std::uint32_t{5}), std::wstring(L"Hello"));
    ASSERT_EQ(res.addResString(hello), 0);
    ASSERT_EQ(res.getResString(count, resList), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(resList[0], hello);
    // A ResString's raw image is its 16-byte identifier, plus the text's 2-byte length and five
    // UTF-16 units: 16 + 2 + 10 = 28.
    EXPECT_EQ(res.getSize(), 28u);

    std::ostringstream os;
    os << strings;
    // Printing shows the type name, the count and each text quoted in narrow form.
    EXPECT_EQ(os.str(), "String[3]{\"ab\", \"\xF0\x9F\x90\x84\", \"\"}");
}

TEST(KVAArrayTest, CountStopsAt65535) {
    KVAArray array;
    // The count is a 16-bit value, so 0xFFFF = 65535 elements is the limit; the next add fails
    // with ARRAY_FULL and leaves the count as it was.
    ASSERT_EQ(array.alloc(KT::EDataType_BYTE, 0xFFFF), 0);
    EXPECT_EQ(array.addByte(1), KessVaro::Result::ARRAY_FULL);
    EXPECT_EQ(array.getCount(), 0xFFFF);
}
