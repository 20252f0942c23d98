/*
 * Typed array of up to MAX_COUNT elements of one data type. Its add, set and get calls are checked
 * and return 0 or a result code. Fixed-size types are packed back to back in m_Bytes, strings live
 * in m_Strings and resource strings in m_ResStrings; m_Count tracks the element count for all
 * three stores. An empty array takes the type of its first add, while alloc and clear set the type
 * explicitly. operator<< prints the type name and then each element through visitDataType.
 */
#include "KessTypes/KVAArray.h"

#include <cstring>
#include <ostream>
#include <type_traits>

#include "KessTypes/Convert.h"
#include "KessTypes/DataTypeVisit.h"

namespace KessTypes {

namespace {

// A type is fixed-size exactly when dataTypeElemSize reports a nonzero width for it.
bool isFixed(std::uint8_t code) { return dataTypeElemSize(code) != 0; }

// Counts UTF-16 units. Code points from 0x10000 to 0x10FFFF need a surrogate pair and all others
// need one unit, so L"a\U0001F600" gives 3.
std::size_t utf16Length(const std::wstring& text) {
    std::size_t n = 0;
    for (wchar_t c : text) n += static_cast<std::uint32_t>(c) >= 0x10000 && static_cast<std::uint32_t>(c) <= 0x10FFFF ? 2 : 1;
    return n;
}

}  // namespace

namespace {
// Stands in for the store of an empty fixed-size array; nothing is ever written to it.
unsigned char g_EmptyStore[1];
}  // namespace

// An empty fixed-size array returns a non-null pointer to g_EmptyStore, which tells it apart from
// a non-fixed type that returns nullptr.
void* KVAArray::getData() {
    if (!isFixed(m_DataType)) return nullptr;
    return m_Bytes.empty() ? g_EmptyStore : m_Bytes.data();
}

const void* KVAArray::getData() const {
    if (!isFixed(m_DataType)) return nullptr;
    return m_Bytes.empty() ? g_EmptyStore : m_Bytes.data();
}

// For strings the size is 2 bytes per entry plus 2 per UTF-16 unit, so entries "ab" and "" give
// (2+4)+(2+0) = 8. Resource strings add up each ResString::size(). Fixed types report their packed
// byte count.
std::uint32_t KVAArray::getSize() const {
    if (m_DataType == EDataType_STRING) {
        std::size_t total = 0;
        for (const std::wstring& s : m_Strings) total += 2 + 2 * utf16Length(s);
        return static_cast<std::uint32_t>(total);
    }
    if (m_DataType == EDataType_RESSTRING) {
        std::size_t total = 0;
        for (const ResString& s : m_ResStrings) total += s.size();
        return static_cast<std::uint32_t>(total);
    }
    return static_cast<std::uint32_t>(m_Bytes.size());
}

// Empties every store, not just the one for the old type, so no stale data survives a change of
// type.
void KVAArray::clear(std::uint8_t dataType) {
    m_DataType = dataType;
    m_Count = 0;
    m_Bytes.clear();
    m_Strings.clear();
    m_ResStrings.clear();
}

// Resets the type, then sizes the array so it holds count default elements.
std::int32_t KVAArray::alloc(std::uint8_t dataType, std::uint16_t count) {
    clear(dataType);
    return setCount(count);
}

// Resizing keeps existing elements and zero-fills the new ones, so INT32 with count 3 gives 12
// bytes. A type with neither an element width nor a string store accepts only count 0.
std::int32_t KVAArray::setCount(std::uint16_t count) {
    if (m_DataType == EDataType_STRING) {
        m_Strings.resize(count);
    } else if (m_DataType == EDataType_RESSTRING) {
        m_ResStrings.resize(count);
    } else if (isFixed(m_DataType)) {
        m_Bytes.resize(std::size_t{count} * dataTypeElemSize(m_DataType), 0);
    } else if (count != 0) {
        return KessVaro::Result::ARRAY_DATATYPE;
    }
    m_Count = count;
    return 0;
}

// Checks run before anything is stored. An empty array adopts the requested type, a non-empty
// array of another type gets ARRAY_DATATYPE, and a full array gets ARRAY_FULL.
std::int32_t KVAArray::prepareAdd(std::uint8_t code) {
    if (m_Count == 0 && m_DataType != code) clear(code);
    if (m_DataType != code) return KessVaro::Result::ARRAY_DATATYPE;
    if (m_Count >= MAX_COUNT) return KessVaro::Result::ARRAY_FULL;
    return 0;
}

// Appends the raw bytes of value with memcpy, so the packed layout is the host's in-memory form of
// T. The static_assert keeps T byte-copyable.
template <typename T>
std::int32_t KVAArray::addFixed(std::uint8_t code, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (std::int32_t rc = prepareAdd(code)) return rc;
    std::size_t pos = m_Bytes.size();
    m_Bytes.resize(pos + sizeof(T));
    std::memcpy(m_Bytes.data() + pos, &value, sizeof(T));
    ++m_Count;
    return 0;
}

// Overwrites one packed element in place, but only after the type and index checks pass.
template <typename T>
std::int32_t KVAArray::setFixed(std::uint8_t code, std::uint16_t index, T value) {
    if (m_DataType != code) return KessVaro::Result::ARRAY_DATATYPE;
    if (index >= m_Count) return KessVaro::Result::ARRAY_INDEX;
    std::memcpy(m_Bytes.data() + std::size_t{index} * sizeof(T), &value, sizeof(T));
    return 0;
}

template <typename T>
std::int32_t KVAArray::getFixed(std::uint8_t code, std::uint16_t index, T& value) const {
    if (m_DataType != code) return KessVaro::Result::ARRAY_DATATYPE;
    if (index >= m_Count) return KessVaro::Result::ARRAY_INDEX;
    std::memcpy(&value, m_Bytes.data() + std::size_t{index} * sizeof(T), sizeof(T));
    return 0;
}

// A boolean is stored as one byte, 1 or 0.
std::int32_t KVAArray::addBool(bool v) { return addFixed<std::uint8_t>(EDataType_BOOL, v ? 1 : 0); }
std::int32_t KVAArray::addByte(std::uint8_t v) { return addFixed(EDataType_BYTE, v); }
std::int32_t KVAArray::addInt16(std::int16_t v) { return addFixed(EDataType_INT16, v); }
std::int32_t KVAArray::addInt32(std::int32_t v) { return addFixed(EDataType_INT32, v); }
std::int32_t KVAArray::addInt64(std::int64_t v) { return addFixed(EDataType_INT64, v); }
std::int32_t KVAArray::addUInt16(std::uint16_t v) { return addFixed(EDataType_UINT16, v); }
std::int32_t KVAArray::addUInt32(std::uint32_t v) { return addFixed(EDataType_UINT32, v); }
std::int32_t KVAArray::addUInt64(std::uint64_t v) { return addFixed(EDataType_UINT64, v); }
std::int32_t KVAArray::addFloat(float v) { return addFixed(EDataType_FLOAT, v); }
std::int32_t KVAArray::addDouble(double v) { return addFixed(EDataType_DOUBLE, v); }
std::int32_t KVAArray::addTick(std::uint64_t v) { return addFixed(EDataType_TICK, v); }
std::int32_t KVAArray::addID(const Binary16& v) { return addFixed(EDataType_ID, v); }
std::int32_t KVAArray::addBin16(const Binary16& v) { return addFixed(EDataType_BINARY16, v); }

std::int32_t KVAArray::addString(const std::wstring& v) {
    if (std::int32_t rc = prepareAdd(EDataType_STRING)) return rc;
    m_Strings.push_back(v);
    ++m_Count;
    return 0;
}

std::int32_t KVAArray::addString(const std::u16string& v) { return addString(Convert::toWString(v)); }

std::int32_t KVAArray::addResString(const ResString& v) {
    if (std::int32_t rc = prepareAdd(EDataType_RESSTRING)) return rc;
    m_ResStrings.push_back(v);
    ++m_Count;
    return 0;
}

// Picks TICK only when the array already holds ticks. Otherwise it adds as UINT64, which makes an
// empty array of another type a UINT64 array.
std::int32_t KVAArray::add(std::uint64_t v) { return m_DataType == EDataType_TICK ? addTick(v) : addUInt64(v); }
// Makes the same choice for 16-byte values: BINARY16 only if the array already has that type,
// otherwise ID.
std::int32_t KVAArray::add(const Binary16& v) { return m_DataType == EDataType_BINARY16 ? addBin16(v) : addID(v); }

std::int32_t KVAArray::setBool(std::uint16_t i, bool v) { return setFixed<std::uint8_t>(EDataType_BOOL, i, v ? 1 : 0); }
std::int32_t KVAArray::setByte(std::uint16_t i, std::uint8_t v) { return setFixed(EDataType_BYTE, i, v); }
std::int32_t KVAArray::setInt16(std::uint16_t i, std::int16_t v) { return setFixed(EDataType_INT16, i, v); }
std::int32_t KVAArray::setInt32(std::uint16_t i, std::int32_t v) { return setFixed(EDataType_INT32, i, v); }
std::int32_t KVAArray::setInt64(std::uint16_t i, std::int64_t v) { return setFixed(EDataType_INT64, i, v); }
std::int32_t KVAArray::setUInt16(std::uint16_t i, std::uint16_t v) { return setFixed(EDataType_UINT16, i, v); }
std::int32_t KVAArray::setUInt32(std::uint16_t i, std::uint32_t v) { return setFixed(EDataType_UINT32, i, v); }
std::int32_t KVAArray::setUInt64(std::uint16_t i, std::uint64_t v) { return setFixed(EDataType_UINT64, i, v); }
std::int32_t KVAArray::setFloat(std::uint16_t i, float v) { return setFixed(EDataType_FLOAT, i, v); }
std::int32_t KVAArray::setDouble(std::uint16_t i, double v) { return setFixed(EDataType_DOUBLE, i, v); }
std::int32_t KVAArray::setTick(std::uint16_t i, std::uint64_t v) { return setFixed(EDataType_TICK, i, v); }
std::int32_t KVAArray::setID(std::uint16_t i, const Binary16& v) { return setFixed(EDataType_ID, i, v); }
std::int32_t KVAArray::setBin16(std::uint16_t i, const Binary16& v) { return setFixed(EDataType_BINARY16, i, v); }

std::int32_t KVAArray::setString(std::uint16_t i, const std::wstring& v) {
    if (m_DataType != EDataType_STRING) return KessVaro::Result::ARRAY_DATATYPE;
    if (i >= m_Count) return KessVaro::Result::ARRAY_INDEX;
    m_Strings[i] = v;
    return 0;
}

std::int32_t KVAArray::setResString(std::uint16_t i, const ResString& v) {
    if (m_DataType != EDataType_RESSTRING) return KessVaro::Result::ARRAY_DATATYPE;
    if (i >= m_Count) return KessVaro::Result::ARRAY_INDEX;
    m_ResStrings[i] = v;
    return 0;
}

// The size check runs before clear, so an oversized vector leaves the array untouched. Once it
// passes, every addUInt16 call stays within MAX_COUNT.
std::int32_t KVAArray::setUInt16(const std::vector<std::uint16_t>& values) {
    if (values.size() > MAX_COUNT) return KessVaro::Result::ARRAY_FULL;
    clear(EDataType_UINT16);
    for (std::uint16_t v : values) addUInt16(v);
    return 0;
}

// Reads the stored byte and maps any nonzero value to true. v is left unchanged on error.
std::int32_t KVAArray::getBool(std::uint16_t i, bool& v) const {
    std::uint8_t b = 0;
    std::int32_t rc = getFixed(EDataType_BOOL, i, b);
    if (rc == 0) v = b != 0;
    return rc;
}
std::int32_t KVAArray::getByte(std::uint16_t i, std::uint8_t& v) const { return getFixed(EDataType_BYTE, i, v); }
std::int32_t KVAArray::getInt16(std::uint16_t i, std::int16_t& v) const { return getFixed(EDataType_INT16, i, v); }
std::int32_t KVAArray::getInt32(std::uint16_t i, std::int32_t& v) const { return getFixed(EDataType_INT32, i, v); }
std::int32_t KVAArray::getInt64(std::uint16_t i, std::int64_t& v) const { return getFixed(EDataType_INT64, i, v); }
std::int32_t KVAArray::getUInt16(std::uint16_t i, std::uint16_t& v) const { return getFixed(EDataType_UINT16, i, v); }
std::int32_t KVAArray::getUInt32(std::uint16_t i, std::uint32_t& v) const { return getFixed(EDataType_UINT32, i, v); }
std::int32_t KVAArray::getUInt64(std::uint16_t i, std::uint64_t& v) const { return getFixed(EDataType_UINT64, i, v); }
std::int32_t KVAArray::getFloat(std::uint16_t i, float& v) const { return getFixed(EDataType_FLOAT, i, v); }
std::int32_t KVAArray::getDouble(std::uint16_t i, double& v) const { return getFixed(EDataType_DOUBLE, i, v); }
std::int32_t KVAArray::getTick(std::uint16_t i, std::uint64_t& v) const { return getFixed(EDataType_TICK, i, v); }
std::int32_t KVAArray::getID(std::uint16_t i, Binary16& v) const { return getFixed(EDataType_ID, i, v); }
std::int32_t KVAArray::getBin16(std::uint16_t i, Binary16& v) const { return getFixed(EDataType_BINARY16, i, v); }

std::int32_t KVAArray::getString(std::uint16_t i, std::wstring& v) const {
    if (m_DataType != EDataType_STRING) return KessVaro::Result::ARRAY_DATATYPE;
    if (i >= m_Count) return KessVaro::Result::ARRAY_INDEX;
    v = m_Strings[i];
    return 0;
}

std::int32_t KVAArray::getResString(std::uint16_t i, ResString& v) const {
    if (m_DataType != EDataType_RESSTRING) return KessVaro::Result::ARRAY_DATATYPE;
    if (i >= m_Count) return KessVaro::Result::ARRAY_INDEX;
    v = m_ResStrings[i];
    return 0;
}

// Reads as a tick only when the array holds ticks. Every other type goes through getUInt64, which
// rejects any array that is not UINT64.
std::int32_t KVAArray::get(std::uint16_t i, std::uint64_t& v) const {
    return m_DataType == EDataType_TICK ? getTick(i, v) : getUInt64(i, v);
}

std::int32_t KVAArray::get(std::uint16_t i, Binary16& v) const {
    return m_DataType == EDataType_BINARY16 ? getBin16(i, v) : getID(i, v);
}

// The pointer points into the array's own storage, so adding, clearing or resizing can invalidate
// it. An empty list yields nullptr with count 0.
std::int32_t KVAArray::getString(std::uint16_t& count, const std::wstring*& list) const {
    if (m_DataType != EDataType_STRING) return KessVaro::Result::ARRAY_DATATYPE;
    count = m_Count;
    list = m_Strings.empty() ? nullptr : m_Strings.data();
    return 0;
}

std::int32_t KVAArray::getResString(std::uint16_t& count, const ResString*& list) const {
    if (m_DataType != EDataType_RESSTRING) return KessVaro::Result::ARRAY_DATATYPE;
    count = m_Count;
    list = m_ResStrings.empty() ? nullptr : m_ResStrings.data();
    return 0;
}

// Compares all three stores, so two arrays match only when type, count and every element are
// equal.
bool KVAArray::operator==(const KVAArray& other) const {
    return m_DataType == other.m_DataType && m_Count == other.m_Count && m_Bytes == other.m_Bytes &&
           m_Strings == other.m_Strings && m_ResStrings == other.m_ResStrings;
}

namespace {

// memcpy avoids misaligned reads from the packed byte store.
template <typename T>
T elementAt(const unsigned char* data, std::uint16_t i) {
    T v;
    std::memcpy(&v, data + std::size_t{i} * sizeof(T), sizeof(T));
    return v;
}

// Fixed types are read through getData. Strings and resource strings come through their getters,
// because getData returns nullptr for them.
void printElement(std::ostream& os, const KVAArray& a, std::uint16_t i) {
    const unsigned char* d = static_cast<const unsigned char*>(a.getData());
    visitDataType(
        a.getDataType(),
        [&](auto tag) {
            using Tag = decltype(tag);
            using T = typename Tag::type;
            if constexpr (std::is_same_v<T, bool>) {
                os << (d[i] ? "true" : "false");
            } else if constexpr (Tag::code == EDataType_BYTE) {
                os << static_cast<unsigned>(d[i]);
            } else if constexpr (std::is_arithmetic_v<T>) {
                os << elementAt<T>(d, i);
            } else if constexpr (std::is_same_v<T, Binary16>) {
                os << elementAt<Binary16>(d, i).toString();
            } else if constexpr (Tag::code == EDataType_STRING) {
                std::wstring s;
                a.getString(i, s);
                os << '"' << Convert::toAString(s) << '"';
            } else {
                ResString s;
                a.getResString(i, s);
                os << s;
            }
        },
        [] {});
}

}  // namespace

// Prints, for example, "Int32[2]{1, 2}". A code without a name prints as "Type" plus its number,
// such as "Type99[0]{}".
std::ostream& operator<<(std::ostream& os, const KVAArray& array) {
    std::string name = dataTypeToString(array.getDataType());
    if (name.empty()) name = "Type" + std::to_string(array.getDataType());
    os << name << '[' << array.getCount() << "]{";
    for (std::uint16_t i = 0; i < array.getCount(); ++i) {
        if (i) os << ", ";
        printElement(os, array, i);
    }
    return os << '}';
}

}  // namespace KessTypes
