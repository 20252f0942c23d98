/*
 * Implements the attributes of stored objects. A BaseAttrib binds to its place in an object's
 * buffer, copies data into it, and dumps its description and value. The typed ObjAttrib instances
 * check each fixed-size element against their min and max. The string attributes AttribChar,
 * AttribVChar and AttribResStr check a length read from a two-byte prefix. Values are always read
 * with memcpy from byte buffers, so no pointer is cast. Log locations of the string checks come
 * from each class's locations table, which AttribVChar and AttribResStr override.
 */
#include "objstore/Attrib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ios>
#include <limits>
#include <ostream>
#include <type_traits>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessTypes/DataTypeVisit.h"
#include "KessVaro/Results.h"

namespace KessVaro {

namespace {

template <typename T>
T loadValue(const unsigned char* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// A string element's first two bytes hold its length in UTF-16 units, as dumpValue reads it.
std::uint16_t loadLength(const unsigned char* p) { return loadValue<std::uint16_t>(p); }

// Three-way comparison of one stored element with a limit; bool is compared as an unsigned byte,
// floating point values so that a NaN is neither below nor above.
template <typename T>
int compareValue(const unsigned char* p, const T& limit) {
    if constexpr (std::is_same_v<T, bool>) {
        // Example: a stored byte 2 against the limit true compares 2 with 1 and gives 1, so it
        // counts as above.
        unsigned char v = *p, l = limit ? 1 : 0;
        return v < l ? -1 : (v > l ? 1 : 0);
    } else if constexpr (std::is_same_v<T, KessTypes::Binary16>) {
        return KessTypes::Binary16(p).compare(limit);
    } else {
        T v = loadValue<T>(p);
        // Only < is used, so a NaN on either side compares equal and never fails a bound.
        return v < limit ? -1 : (limit < v ? 1 : 0);
    }
}

}  // namespace

std::string dataTypeName(std::uint32_t dataType) { return KessTypes::dataTypeToString(dataType); }

BaseAttrib::BaseAttrib(const AttribProps& props)
    : m_Name(props.m_Name),
      m_nDataType(static_cast<std::uint8_t>(props.m_DataType)),
      m_nGroupID(props.m_GroupID),
      m_nBaseUnit(props.m_BaseUnit) {}

// Each element goes alone to checkThreshold, and the element size it reports is not used. A count
// of zero gives OK.
void BaseAttrib::checkEach(std::int32_t& result, const unsigned char* elements, std::uint16_t count) const {
    const std::uint32_t size = getElemSize();
    result = Result::OK;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint32_t elemSize = 0;
        checkThreshold(result, elements + static_cast<std::size_t>(i) * size, 1, elemSize);
        if (result != Result::OK) return;
    }
}

void BaseAttrib::bind(std::int32_t& result, unsigned char* buffer, std::uint32_t bufferSize) {
    if (buffer == nullptr) {
        // A null buffer leaves any earlier binding in place.
        result = Result::INVALID_ARGUMENT;
        KVA_LOG(KessTools::ELogLevel_FATAL, "BaseAttrib(139)",
                "Attribute '" << m_Name << "': " << result << ": invalid buffer");
        return;
    }
    m_pData = buffer + m_nBufferPos;
    // The room left after the attribute's position: a buffer of 100 bytes and position 40 give 60,
    // and a buffer shorter than the position gives 0.
    m_nBoundRoom = bufferSize > m_nBufferPos ? bufferSize - m_nBufferPos : 0;
    result = Result::OK;
}

void BaseAttrib::setData(const void* source, std::uint32_t byteCount) {
    if (source == nullptr || m_pData == nullptr) {
        // An unbound attribute or a null source copies nothing; it is logged only when bytes were
        // asked for, so an empty set stays silent.
        if (byteCount != 0)
            KVA_LOG(KessTools::ELogLevel_FATAL, "BaseAttrib(212)",
                    "Attribute '" << m_Name << "': " << Result::INVALID_ARGUMENT << ": invalid buffer");
        return;
    }
    if (byteCount != 0) std::memcpy(m_pData, source, byteCount);
}

void BaseAttrib::printName(std::ostream& os) const { os << "Attribute '" << m_Name << "': "; }

void BaseAttrib::dump(std::ostream& os) const {
    os << "groupID:\t" << static_cast<unsigned>(m_nGroupID) << '\n'
       << "\tname:\t\t" << m_Name << '\n'
       << "\tdatatype:\t" << static_cast<unsigned>(m_nDataType) << '\n'
       << "\tdim:\t\t" << m_nDim << '\n'
       << "\tm_nBufferPos:\t" << m_nBufferPos << '\n'
       << "\tpagesize:\t" << getElemSize() << " - " << getMaxElemSize() << '\n'
       << "\tbuffer size:\t" << getSize() << '\n'
       << "\tbase unit:\t" << m_nBaseUnit << '\n';
    dumpValue(os);
}

void BaseAttrib::dumpValue(std::ostream& os) const {
    // An attribute without elements (an emptied container) has nothing in the group to show.
    if (m_pData == nullptr || m_nDim == 0 || m_nBoundRoom < getElemSize()) return;
    os << '\t';
    // Identifiers and unknown codes show their bytes.
    const auto hexDump = [&] {
        os << "hex dump:\t" << std::hex << std::showbase << std::uppercase;
        // The dump never reads past the bound room, even when getSize reports more.
        const std::uint32_t size = std::min(getSize(), m_nBoundRoom);
        for (std::uint32_t i = 0; i < size; ++i) os << static_cast<unsigned>(m_pData[i]) << " ";
        os << std::dec << std::noshowbase << std::nouppercase;
    };
    // Type codes that visitDataType does not know also fall to hexDump.
    KessTypes::visitDataType(
        m_nDataType,
        [&](auto tag) {
            using Tag = decltype(tag);
            using T = typename Tag::type;
            if constexpr (std::is_same_v<T, bool>) {
                os << "value:\t\t" << (*m_pData ? 1 : 0);
            } else if constexpr (Tag::code == EDataType_BYTE) {
                // A BYTE is printed as a character, not as a number.
                os << "value:\t\t" << static_cast<char>(*m_pData);
            } else if constexpr (std::is_arithmetic_v<T>) {
                os << "value:\t\t" << loadValue<T>(m_pData);
            } else if constexpr (!Tag::fixedSize) {
                // A resource string's identifier of RESSTRING_ID_SIZE bytes comes before the
                // length prefix.
                const unsigned char* p = m_pData + (Tag::code == EDataType_RESSTRING ? RESSTRING_ID_SIZE : 0);
                const std::uint32_t header = static_cast<std::uint32_t>(p - m_pData) + 2;
                std::uint16_t length = m_nBoundRoom < header ? 0 : loadLength(p);
                // The length is capped to the units that fit after the header: a bound room of 20
                // with a plain string's 2-byte header allows 9 units, even if the prefix says 50.
                length = static_cast<std::uint16_t>(std::min<std::uint32_t>(length, (m_nBoundRoom - header) / 2));
                std::u16string text(length, u'\0');
                std::memcpy(text.data(), p + 2, length * 2u);
                os << "length:\t\t" << length << '\n' << "\tstring:\t\t" << KessTypes::Convert::toAString(text);
            } else {
                hexDump();
            }
        },
        hexDump);
}

template <typename T, std::uint32_t SIZE>
void ObjAttrib<T, SIZE>::checkThreshold(std::int32_t& result, const unsigned char* elements, std::uint16_t count,
                                        std::uint32_t& elemSize) const {
    result = Result::OK;
    // Every element is checked against both bounds without stopping. Every failure is logged, and
    // result keeps the last one found.
    for (std::uint16_t i = 0; i < count; ++i) {
        const unsigned char* p = elements + static_cast<std::size_t>(i) * SIZE;
        if (compareValue(p, m_Min) < 0) {
            result = Result::THRESHOLD_MIN;
            KVA_LOG(KessTools::ELogLevel_INFO, "ObjAttrib<T,SIZE>(92)",
                    "Attribute '" << m_Name << "': " << result << ": Threshold min");
        }
        if (compareValue(p, m_Max) > 0) {
            result = Result::THRESHOLD_MAX;
            KVA_LOG(KessTools::ELogLevel_INFO, "ObjAttrib<T,SIZE>(104)",
                    "Attribute '" << m_Name << "': " << result << ": Threshold max");
        }
    }
    // The element size is count times SIZE whatever the result; for example, three ints give 12.
    elemSize = static_cast<std::uint32_t>(count) * SIZE;
}

template <typename T, std::uint32_t SIZE>
void ObjAttrib<T, SIZE>::checkEach(std::int32_t& result, const unsigned char* elements, std::uint16_t count) const {
    result = Result::OK;
    for (std::uint16_t i = 0; i < count; ++i) {
        const unsigned char* p = elements + static_cast<std::size_t>(i) * SIZE;
        // Unlike checkThreshold, this stops at the first element out of bounds and reports only
        // that element.
        if (compareValue(p, m_Min) < 0 || compareValue(p, m_Max) > 0) {
            // The single check says what is wrong, in its own words.
            std::uint32_t elemSize = 0;
            checkThreshold(result, p, 1, elemSize);
            return;
        }
    }
}

// Only these type and size pairs are instantiated here for use in other files.
template class ObjAttrib<bool, 1>;
template class ObjAttrib<unsigned char, 1>;
template class ObjAttrib<short, 2>;
template class ObjAttrib<int, 4>;
template class ObjAttrib<long long, 8>;
template class ObjAttrib<unsigned short, 2>;
template class ObjAttrib<unsigned int, 4>;
template class ObjAttrib<unsigned long long, 8>;
template class ObjAttrib<float, 4>;
template class ObjAttrib<double, 8>;
template class ObjAttrib<KessTypes::Binary16, 16>;

bool AttribChar::isFixedString(bool constGroup, bool containerGroup, std::uint16_t minLength,
                               std::uint16_t maxLength) {
    // A string is stored fixed-size when its max length is 16 or less, when it belongs to a const
    // or container group, or when min and max length are equal.
    return maxLength <= 16 || containerGroup || constGroup || minLength == maxLength;
}

const AttribChar::Locations& AttribChar::locations() const {
    // Class name and log location numbers for the string checks; each subclass returns its own
    // table.
    static const Locations loc{"AttribChar", 97, 110, 133, 146};
    return loc;
}

// A fixed string always reports its maximum element size, whatever length it holds.
std::uint32_t AttribChar::reportedSize(std::uint16_t) const { return stringElemSize(m_nMaxLen); }

void AttribChar::checkLength(std::int32_t& result, std::size_t length, int minLine, int maxLine) const {
    const char* cls = locations().className;
    result = Result::OK;
    // Both bounds are checked; if both failed, THRESHOLD_MAX, set last, would be the result.
    if (length < m_nMinLen) {
        result = Result::THRESHOLD_MIN;
        KVA_LOG(KessTools::ELogLevel_INFO, std::string(cls) + "(" + std::to_string(minLine) + ")",
                "Attribute '" << m_Name << "': " << result << ": Threshold min (" << length << " < " << m_nMinLen
                              << ")");
    }
    if (length > m_nMaxLen) {
        result = Result::THRESHOLD_MAX;
        KVA_LOG(KessTools::ELogLevel_INFO, std::string(cls) + "(" + std::to_string(maxLine) + ")",
                "Attribute '" << m_Name << "': " << result << ": Threshold max (" << length << " > " << m_nMaxLen
                              << ")");
    }
}

void AttribChar::checkThreshold(std::int32_t& result, const unsigned char* elements, std::uint16_t,
                                std::uint32_t& elemSize) const {
    // Only the first element's length is checked; the count is ignored.
    std::uint16_t length = loadLength(elements);
    checkLength(result, length, locations().thresholdMinLine, locations().thresholdMaxLine);
    elemSize = reportedSize(length);
}

void AttribChar::checkValue(std::int32_t& result, const std::u16string& text, std::uint32_t& elemSize) const {
    // A text beyond 65535 units has no stored form; its full length is compared so it is refused.
    checkLength(result, text.size(), locations().valueMinLine, locations().valueMaxLine);
    // The size uses the length capped at 0xFFFF, the most the two-byte prefix can hold.
    elemSize = reportedSize(static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF)));
}

const AttribChar::Locations& AttribVChar::locations() const {
    static const Locations loc{"AttribVChar", 71, 84, 107, 120};
    return loc;
}

// A variable string reports the size of the length it actually holds.
std::uint32_t AttribVChar::reportedSize(std::uint16_t length) const { return stringElemSize(length); }

std::uint32_t AttribVChar::getSize() const {
    if (m_pData == nullptr) return 0;
    std::uint32_t size = 0;
    for (std::uint16_t i = 0; i < m_nDim; ++i) {
        // The walk stops before reading a prefix that would lie outside the bound room, so the
        // total may include a last element whose claimed size goes past it.
        if (size + 2 > m_nBoundRoom) break;
        size += stringElemSize(loadLength(m_pData + size));
    }
    return size;
}

const AttribChar::Locations& AttribResStr::locations() const {
    static const Locations loc{"AttribResStr", 90, 103, 126, 139};
    return loc;
}

void AttribResStr::checkThreshold(std::int32_t& result, const unsigned char* elements, std::uint16_t,
                                  std::uint32_t& elemSize) const {
    // The length prefix follows the resource identifier.
    std::uint16_t length = loadLength(elements + RESSTRING_ID_SIZE);
    checkLength(result, length, locations().thresholdMinLine, locations().thresholdMaxLine);
    // The reported size is the resource string's element size from resElemSize, not one computed
    // from the checked length.
    elemSize = resElemSize();
}

}  // namespace KessVaro
