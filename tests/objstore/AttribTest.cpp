/*
 * Tests the attribute classes' checks on raw value buffers. checkThreshold walks the given number
 * of elements and sets one result code when a value falls outside the minimum and maximum given at
 * construction. It logs each failure with its location and reports through size the bytes those
 * elements take. Text attributes size their elements by their class, and bind and setData refuse
 * missing buffers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using KessVaroTest::LogCapture;

namespace {

// Sets only the name and data type; every other property keeps its default.
AttribProps props(const char* name, std::uint8_t dataType) {
    AttribProps p;
    p.m_Name = name;
    p.m_DataType = dataType;
    return p;
}

// A length-prefixed UTF-16 element: a 2-byte unit count, then 2 bytes per unit, in native byte
// order, zero-padded up to room bytes. For u"hello" that is 2 + 2 * 5 = 12 bytes.
std::vector<unsigned char> text(const std::u16string& s, std::size_t room = 0) {
    std::vector<unsigned char> bytes(std::max(room, 2 + 2 * s.size()), 0);
    auto len = static_cast<std::uint16_t>(s.size());
    std::memcpy(bytes.data(), &len, 2);
    std::memcpy(bytes.data() + 2, s.data(), 2 * s.size());
    return bytes;
}

}  // namespace

TEST(Attrib, DataTypeNames) {
    // 0 and 16 fall outside the named data types and give an empty name.
    EXPECT_EQ("", dataTypeName(0));
    EXPECT_EQ("", dataTypeName(16));
    EXPECT_EQ("Tick", dataTypeName(12));
    EXPECT_EQ("ResString", dataTypeName(15));
    EXPECT_EQ("Bool", dataTypeName(1));
}

TEST(Attrib, LimitCheckContinuesOverAllValuesAndLogsEachFailure) {
    LogCapture log;
    AttribInt16 attrib(props("Level", EDataType_INT16), -10, 10);
    const short values[3] = {-11, 0, 11};
    std::int32_t result = 0;
    std::uint32_t size = 0;
    // -11 is below the minimum and 11 is above the maximum. Checking goes on past the first
    // failure, so both are logged, and size covers all 3 values at 2 bytes each, 6 bytes.
    attrib.checkThreshold(result, reinterpret_cast<const unsigned char*>(values), 3, size);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B8), result);
    EXPECT_EQ(6u, size);
    ASSERT_EQ(2u, log.lines().size());
    EXPECT_EQ("ObjAttrib<T,SIZE>(92)", log.lines()[0].location);
    EXPECT_EQ("Attribute 'Level': -1009993: Threshold min", log.lines()[0].message);
    EXPECT_EQ(KessTools::ELogLevel_INFO, log.lines()[0].level);
    EXPECT_EQ("ObjAttrib<T,SIZE>(104)", log.lines()[1].location);
    EXPECT_EQ("Attribute 'Level': -1009992: Threshold max", log.lines()[1].message);
}

TEST(Attrib, TickOpenEndAndFloatNaN) {
    const unsigned long long openEnd = 253402300799999ull;
    AttribUInt64 tick(props("Until", EDataType_TICK), 0, openEnd);
    EXPECT_EQ(EDataType_TICK, tick.getDataType());
    std::int32_t result = -1;
    std::uint32_t size = 0;
    // The maximum itself passes and one more fails, so the upper limit is inclusive.
    tick.checkThreshold(result, reinterpret_cast<const unsigned char*>(&openEnd), 1, size);
    EXPECT_EQ(0, result);
    const unsigned long long later = openEnd + 1;
    tick.checkThreshold(result, reinterpret_cast<const unsigned char*>(&later), 1, size);
    EXPECT_EQ(KessVaro::Result::THRESHOLD_MAX, result);

    AttribFloat f(props("F", EDataType_FLOAT), -1.0f, 1.0f);
    const float nan = std::nanf("");
    // NaN compares false with both limits, so neither limit rejects it.
    f.checkThreshold(result, reinterpret_cast<const unsigned char*>(&nan), 1, size);
    EXPECT_EQ(0, result);
}

TEST(Attrib, TextSizesByClass) {
    AttribChar fixed(props("S", EDataType_STRING), 0, 20);
    AttribVChar variable(props("V", EDataType_STRING), 0, 20);
    AttribResStr res(props("R", EDataType_RESSTRING), 0, 20);
    std::int32_t result = -1;
    std::uint32_t size = 0;
    auto hello = text(u"hello");
    // A fixed string takes room for its maximum whatever the text holds: 2 + 2 * 20 = 42 bytes.
    fixed.checkThreshold(result, hello.data(), 1, size);
    EXPECT_EQ(42u, size);
    // A variable string takes what the text needs: 12 bytes for "hello", and 2 + 2 * 3 = 8 for
    // "abc".
    variable.checkThreshold(result, hello.data(), 1, size);
    EXPECT_EQ(12u, size);
    variable.checkValue(result, u"abc", size);
    EXPECT_EQ(8u, size);
    std::vector<unsigned char> resElem(16, 0xAB);
    auto body = text(u"hi");
    resElem.insert(resElem.end(), body.begin(), body.end());
    // The resource string counts its 16 leading bytes plus a fixed 42 for the text, so 16 + 42 =
    // 58.
    res.checkThreshold(result, resElem.data(), 1, size);
    EXPECT_EQ(0, result);
    EXPECT_EQ(58u, size);
    EXPECT_EQ(42u, fixed.getMaxElemSize());
    EXPECT_EQ(2u, variable.getElemSize());
}

TEST(Attrib, TextLimitsAndOversizedText) {
    LogCapture log;
    AttribVChar name(props("Name", EDataType_STRING), 2, 20);
    std::int32_t result = 0;
    std::uint32_t size = 0;
    // "a" is 1 unit, below the minimum of 2, and the log line gives both numbers.
    name.checkValue(result, u"a", size);
    EXPECT_EQ(KessVaro::Result::THRESHOLD_MIN, result);
    EXPECT_TRUE(log.contains("Attribute 'Name': -1009993: Threshold min (1 < 2)"));
    EXPECT_EQ("AttribVChar(107)", log.lines().back().location);

    // 65537 units would be 1 unit once cut to 16 bits: it must be refused, not taken as short.
    AttribVChar wide(props("Wide", EDataType_STRING), 0, 65535);
    wide.checkValue(result, std::u16string(65537, u'x'), size);
    EXPECT_EQ(KessVaro::Result::THRESHOLD_MAX, result);
    EXPECT_TRUE(log.contains("Threshold max (65537 > 65535)"));
}

TEST(Attrib, FixedStringRule) {
    // A maximum of 16 or less is fixed. At 17, it is fixed only when the minimum equals the
    // maximum or either flag is set.
    EXPECT_FALSE(AttribChar::isFixedString(false, false, 0, 17));
    EXPECT_TRUE(AttribChar::isFixedString(false, false, 0, 16));
    EXPECT_TRUE(AttribChar::isFixedString(false, false, 17, 17));
    EXPECT_TRUE(AttribChar::isFixedString(true, false, 0, 17));
    EXPECT_TRUE(AttribChar::isFixedString(false, true, 0, 17));
}

TEST(Attrib, BindAndSetDataRefuseMissingBuffers) {
    LogCapture log;
    AttribInt32 attrib(props("X", EDataType_INT32), 0, 9);
    // A null buffer of size 0 passes setData without a log line, while bind refuses a null buffer.
    attrib.setData(nullptr, 0);
    EXPECT_TRUE(log.lines().empty());
    std::int32_t result = 0;
    attrib.bind(result, nullptr, 0);
    EXPECT_EQ(KessVaro::Result::INVALID_ARGUMENT, result);
    EXPECT_EQ("BaseAttrib(139)", log.lines().back().location);
    int value = 5;
    // After the failed bind, even a real 4-byte value is refused by setData and logged as an
    // invalid buffer.
    attrib.setData(&value, 4);
    EXPECT_EQ("BaseAttrib(212)", log.lines().back().location);
    EXPECT_EQ("Attribute 'X': -1004999: invalid buffer", log.lines().back().message);
}
