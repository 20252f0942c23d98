#pragma once
// Array of attribute values of one data type (codes 1 to 15, see DataType.h).
// Fixed-size elements (every code but String and ResString) lie back to back in host
// (little-endian) order in one byte store reachable through getData(); a String array holds wide
// strings and a ResString array holds ResString values.
// An empty array takes the type of the first element added, whatever type it had before.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessTypes/DataType.h"
#include "KessTypes/ResString.h"
#include "KessVaro/Results.h"

namespace KessTypes {

class KVAArray {
public:
    static constexpr std::size_t MAX_COUNT = 0xFFFF;

    // Result codes of the operations below (0 is success): KessVaro::Result::ARRAY_DATATYPE (wrong or
    // unknown data type), ARRAY_INDEX (index beyond the count), ARRAY_FULL (count would pass MAX_COUNT).
    // Their former names, kept for applications until the next major version:
    [[deprecated("use KessVaro::Result::ARRAY_DATATYPE")]] static constexpr std::int32_t mc_ErrDataType =
        KessVaro::Result::ARRAY_DATATYPE;
    [[deprecated("use KessVaro::Result::ARRAY_INDEX")]] static constexpr std::int32_t mc_ErrIndex =
        KessVaro::Result::ARRAY_INDEX;
    [[deprecated("use KessVaro::Result::ARRAY_FULL")]] static constexpr std::int32_t mc_ErrFull =
        KessVaro::Result::ARRAY_FULL;

    // Empty array of data type Byte.
    KVAArray() = default;
    explicit KVAArray(std::uint8_t dataType) : m_DataType(dataType) {}

    std::uint8_t getDataType() const { return m_DataType; }
    std::uint16_t getCount() const { return m_Count; }
    // Bytes of the element data: count * element size for fixed-size types; for String and
    // ResString arrays the sum of the elements' raw image sizes.
    std::uint32_t getSize() const;
    // Element store of a fixed-size type (count * element size bytes), never null for those types
    // (so copies of 0 bytes stay well-defined); null for String, ResString and unknown types.
    void* getData();
    const void* getData() const;

    // Empties the array and gives it a data type (any code is kept; unknown ones take no elements).
    void clear(std::uint8_t dataType = EDataType_BYTE);
    // Clears to `dataType` and makes `count` zeroed (or empty-text) elements.
    std::int32_t alloc(std::uint8_t dataType, std::uint16_t count);
    // Changes the count within the current type; new elements are zero or empty texts.
    std::int32_t setCount(std::uint16_t count);

    std::int32_t addBool(bool value);
    std::int32_t addByte(std::uint8_t value);
    std::int32_t addInt16(std::int16_t value);
    std::int32_t addInt32(std::int32_t value);
    std::int32_t addInt64(std::int64_t value);
    std::int32_t addUInt16(std::uint16_t value);
    std::int32_t addUInt32(std::uint32_t value);
    std::int32_t addUInt64(std::uint64_t value);
    std::int32_t addFloat(float value);
    std::int32_t addDouble(double value);
    std::int32_t addString(const std::wstring& value);
    std::int32_t addString(const std::u16string& value);
    std::int32_t addTick(std::uint64_t value);
    std::int32_t addID(const Binary16& value);
    std::int32_t addBin16(const Binary16& value);
    std::int32_t addResString(const ResString& value);

    // Overloads by value type. A uint64_t joins a Tick array as a Tick, a Binary16 joins an ID or a
    // Binary16 array as such; into an empty array of another type they add UInt64 and ID.
    std::int32_t add(bool value) { return addBool(value); }
    std::int32_t add(std::uint8_t value) { return addByte(value); }
    std::int32_t add(std::int16_t value) { return addInt16(value); }
    std::int32_t add(std::int32_t value) { return addInt32(value); }
    std::int32_t add(std::int64_t value) { return addInt64(value); }
    std::int32_t add(std::uint16_t value) { return addUInt16(value); }
    std::int32_t add(std::uint32_t value) { return addUInt32(value); }
    std::int32_t add(std::uint64_t value);
    std::int32_t add(float value) { return addFloat(value); }
    std::int32_t add(double value) { return addDouble(value); }
    std::int32_t add(const std::wstring& value) { return addString(value); }
    std::int32_t add(const wchar_t* value) { return addString(std::wstring(value ? value : L"")); }
    // A narrow text would otherwise turn into a Bool.
    std::int32_t add(const char* value) = delete;
    std::int32_t add(const Binary16& value);
    std::int32_t add(const ResString& value) { return addResString(value); }

    // Typed setters of one existing element: wrong type -> ARRAY_DATATYPE, index -> ARRAY_INDEX.
    std::int32_t setBool(std::uint16_t index, bool value);
    std::int32_t setByte(std::uint16_t index, std::uint8_t value);
    std::int32_t setInt16(std::uint16_t index, std::int16_t value);
    std::int32_t setInt32(std::uint16_t index, std::int32_t value);
    std::int32_t setInt64(std::uint16_t index, std::int64_t value);
    std::int32_t setUInt16(std::uint16_t index, std::uint16_t value);
    std::int32_t setUInt32(std::uint16_t index, std::uint32_t value);
    std::int32_t setUInt64(std::uint16_t index, std::uint64_t value);
    std::int32_t setFloat(std::uint16_t index, float value);
    std::int32_t setDouble(std::uint16_t index, double value);
    std::int32_t setString(std::uint16_t index, const std::wstring& value);
    std::int32_t setTick(std::uint16_t index, std::uint64_t value);
    std::int32_t setID(std::uint16_t index, const Binary16& value);
    std::int32_t setBin16(std::uint16_t index, const Binary16& value);
    std::int32_t setResString(std::uint16_t index, const ResString& value);
    // Makes the array a UInt16 array holding exactly these values.
    std::int32_t setUInt16(const std::vector<std::uint16_t>& values);

    // Typed getters: the array's type must be the getter's (ARRAY_DATATYPE), the index below the
    // count (ARRAY_INDEX); the output is left unchanged on failure.
    std::int32_t getBool(std::uint16_t index, bool& value) const;
    std::int32_t getByte(std::uint16_t index, std::uint8_t& value) const;
    std::int32_t getInt16(std::uint16_t index, std::int16_t& value) const;
    std::int32_t getInt32(std::uint16_t index, std::int32_t& value) const;
    std::int32_t getInt64(std::uint16_t index, std::int64_t& value) const;
    std::int32_t getUInt16(std::uint16_t index, std::uint16_t& value) const;
    std::int32_t getUInt32(std::uint16_t index, std::uint32_t& value) const;
    std::int32_t getUInt64(std::uint16_t index, std::uint64_t& value) const;
    std::int32_t getFloat(std::uint16_t index, float& value) const;
    std::int32_t getDouble(std::uint16_t index, double& value) const;
    std::int32_t getString(std::uint16_t index, std::wstring& value) const;
    std::int32_t getTick(std::uint16_t index, std::uint64_t& value) const;
    std::int32_t getID(std::uint16_t index, Binary16& value) const;
    std::int32_t getBin16(std::uint16_t index, Binary16& value) const;
    std::int32_t getResString(std::uint16_t index, ResString& value) const;

    // Overloads by value type; uint64_t reads UInt64 and Tick, Binary16 reads ID and Binary16.
    std::int32_t get(std::uint16_t index, bool& value) const { return getBool(index, value); }
    std::int32_t get(std::uint16_t index, std::uint8_t& value) const { return getByte(index, value); }
    std::int32_t get(std::uint16_t index, std::int16_t& value) const { return getInt16(index, value); }
    std::int32_t get(std::uint16_t index, std::int32_t& value) const { return getInt32(index, value); }
    std::int32_t get(std::uint16_t index, std::int64_t& value) const { return getInt64(index, value); }
    std::int32_t get(std::uint16_t index, std::uint16_t& value) const { return getUInt16(index, value); }
    std::int32_t get(std::uint16_t index, std::uint32_t& value) const { return getUInt32(index, value); }
    std::int32_t get(std::uint16_t index, std::uint64_t& value) const;
    std::int32_t get(std::uint16_t index, float& value) const { return getFloat(index, value); }
    std::int32_t get(std::uint16_t index, double& value) const { return getDouble(index, value); }
    std::int32_t get(std::uint16_t index, std::wstring& value) const { return getString(index, value); }
    std::int32_t get(std::uint16_t index, Binary16& value) const;
    std::int32_t get(std::uint16_t index, ResString& value) const { return getResString(index, value); }

    // The whole element list of a String or a ResString array (count and first element; null
    // when empty). ARRAY_DATATYPE for an array of another type.
    std::int32_t getString(std::uint16_t& count, const std::wstring*& list) const;
    std::int32_t getResString(std::uint16_t& count, const ResString*& list) const;
    // Writable element lists (null for other types or an empty array), for filling after alloc.
    std::wstring* getStringData() { return m_Strings.empty() ? nullptr : m_Strings.data(); }
    ResString* getResStringData() { return m_ResStrings.empty() ? nullptr : m_ResStrings.data(); }

    bool operator==(const KVAArray& other) const;

private:
    template <typename T> std::int32_t addFixed(std::uint8_t code, T value);
    template <typename T> std::int32_t setFixed(std::uint8_t code, std::uint16_t index, T value);
    template <typename T> std::int32_t getFixed(std::uint8_t code, std::uint16_t index, T& value) const;
    // Prepares the addition of one element of `code`: retypes an empty array, checks type and room.
    std::int32_t prepareAdd(std::uint8_t code);

    std::uint8_t m_DataType = EDataType_BYTE;
    std::uint16_t m_Count = 0;
    std::vector<unsigned char> m_Bytes;
    std::vector<std::wstring> m_Strings;
    std::vector<ResString> m_ResStrings;
};

// Text form for log lines: type name, count and the elements, e.g. "Int32[3]{1, 2, 3}".
std::ostream& operator<<(std::ostream& os, const KVAArray& array);

}  // namespace KessTypes
