// Owning copies of value views.
#include <gtest/gtest.h>

#include <cstring>

#include "KessTypes/KVAArray.h"
#include "objstore/AttribArray.h"
#include "objstore/DataTypes.h"

using namespace KessVaro;
using KessTypes::KVAArray;

TEST(BaseAttribArray, ToKVAArrayCopiesFixedSizeElementsByteForByte) {
    const int ints[3] = {7, -8, 9};
    AttribArray<int, EDataType_INT32> view;
    view.set(ints, 3, 12);
    KVAArray out(EDataType_STRING);
    out.addString(std::wstring(L"old"));
    view.toKVAArray(out);
    EXPECT_EQ(EDataType_INT32, out.getDataType());
    EXPECT_EQ(3, out.getCount());
    ASSERT_EQ(12u, out.getSize());
    EXPECT_EQ(0, std::memcmp(ints, out.getData(), 12));

    // An empty view, and a datatype that has no elements, leave an empty array of the view's datatype.
    for (std::uint8_t dataType : {std::uint8_t{EDataType_DOUBLE}, std::uint8_t{0}}) {
        BaseAttribArray empty(dataType);
        if (dataType == 0) empty.set(ints, 3, 12);
        empty.toKVAArray(out);
        EXPECT_EQ(dataType, out.getDataType());
        EXPECT_EQ(0, out.getCount());
        EXPECT_EQ(0u, out.getSize());
    }
    EXPECT_EQ(7, ints[0]);  // the viewed bytes stay as they were
}

TEST(BaseAttribArray, ToKVAArrayReadsNoTextPastTheView) {
    // One String room of 8 bytes whose length field claims 200 units: only the 3 units in the room are read.
    unsigned char room[8] = {};
    const std::uint16_t claimed = 200;
    std::memcpy(room, &claimed, 2);
    std::memcpy(room + 2, u"abc", 6);
    BaseAttribArray view(EDataType_STRING);
    view.set(room, 1, sizeof room);
    KVAArray out;
    view.toKVAArray(out);
    std::wstring text;
    ASSERT_EQ(0, out.getString(0, text));
    EXPECT_EQ(L"abc", text);
}
