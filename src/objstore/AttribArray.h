#pragma once
// Views of attribute values: datatype, where the bytes are, element count and byte size. A view owns
// nothing and is valid only while the viewed bytes stay unchanged (under the store lock).

#include <cstdint>
#include <cstring>

#include "KessTypes/Binary16.h"

namespace KessTypes {
class KVAArray;
}

namespace KessVaro {

class BaseAttribArray {
public:
    explicit BaseAttribArray(std::uint8_t dataType) : m_nDataType(dataType) {}
    BaseAttribArray(const BaseAttribArray&) = default;
    BaseAttribArray& operator=(const BaseAttribArray&) = delete;
    virtual ~BaseAttribArray() = default;

    // Takes data, count and size of the other view; keeps its own datatype.
    virtual void assign(const BaseAttribArray& other) {
        m_pData = other.m_pData;
        m_nCount = other.m_nCount;
        m_nSize = other.m_nSize;
    }
    void set(const void* data, std::uint16_t count, std::uint32_t size) {
        m_pData = static_cast<const unsigned char*>(data);
        m_nCount = count;
        m_nSize = count ? size : 0;
    }

    // An owning copy of the viewed value: numeric and identifier elements byte for byte, String elements
    // as wide texts, ResString elements as resource strings (each element in its room of size / count).
    void toKVAArray(KessTypes::KVAArray& out) const;

    std::uint8_t getDataType() const { return m_nDataType; }
    const unsigned char* getData() const { return m_pData; }
    std::uint16_t getCount() const { return m_nCount; }
    std::uint32_t getSize() const { return m_nSize; }

protected:
    std::uint8_t m_nDataType;
    const unsigned char* m_pData = nullptr;
    std::uint16_t m_nCount = 0;
    std::uint32_t m_nSize = 0;
};

template <typename T, std::uint8_t N>
class AttribArray : public BaseAttribArray {
public:
    AttribArray() : BaseAttribArray(N) {}
    AttribArray(const AttribArray&) = default;

    // Element i of a numeric or identifier view (copied out: stored values are not aligned).
    T at(std::uint16_t i) const {
        T value;
        std::memcpy(&value, m_pData + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
        return value;
    }
};

// Decodes count stored String (11) or ResString (15) elements found in the bytes at data into the
// elements 0 to count - 1 of out, which already holds that many of the datatype. Elements lie at
// multiples of stride, or back to back, each as long as its text, when stride is 0. Nothing is read
// beyond bytes: a length field that runs past the end is cut to what is there.
void decodeStoredTexts(const unsigned char* data, std::uint32_t bytes, std::uint8_t dataType, std::uint16_t count,
                       std::uint32_t stride, KessTypes::KVAArray& out);

}  // namespace KessVaro
