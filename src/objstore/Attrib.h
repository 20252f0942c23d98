#pragma once
// Attribute definitions of an object type: name, datatype, group, limits, and where the value lies in the
// group buffer the definition was last laid over. Definitions are shared by every object of the type, so
// binding and reading through them happens under the store lock.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessTypes/DataType.h"
#include "KessVaro/AttribProps.h"

namespace KessVaro {

using KessTypes::EDataType;
using enum KessTypes::EDataType;

// Name of a datatype code ("Bool" .. "ResString"); "" for any other code.
std::string dataTypeName(std::uint32_t dataType);

// Stored text elements: 16-bit length in UTF-16 units, then the units; a resource string has its
// 16-byte text identifier in front.
constexpr std::uint32_t stringElemSize(std::uint32_t length) { return length * 2 + 2; }
constexpr std::uint32_t RESSTRING_ID_SIZE = 16;

class BaseAttrib {
public:
    explicit BaseAttrib(const AttribProps& props);
    BaseAttrib(const BaseAttrib&) = default;
    BaseAttrib& operator=(const BaseAttrib&) = delete;
    virtual ~BaseAttrib() = default;

    virtual const void* getMin() const = 0;
    virtual const void* getMax() const = 0;
    virtual std::uint32_t getElemSize() const = 0;
    virtual std::uint32_t getMaxElemSize() const { return getElemSize(); }
    // Bytes of all elements in the group the definition is bound to.
    virtual std::uint32_t getSize() const = 0;
    // Checks count stored elements against the limits; elemSize receives the bytes they take.
    virtual void checkThreshold(std::int32_t& result, const unsigned char* elements, std::uint16_t count,
                                std::uint32_t& elemSize) const = 0;
    // Checks count elements of the stored size one after the other and stops at the first out of its
    // limits, as count single checks would: a group's write checks a column of fixed-size elements so.
    virtual void checkEach(std::int32_t& result, const unsigned char* elements, std::uint16_t count) const;

    // Points the definition at its bytes inside a group buffer of bufferSize bytes.
    void bind(std::int32_t& result, unsigned char* buffer, std::uint32_t bufferSize);
    void setData(const void* source, std::uint32_t byteCount);

    void printName(std::ostream& os) const;
    void dump(std::ostream& os) const;
    void dumpValue(std::ostream& os) const;

    const std::string& getName() const { return m_Name; }
    std::uint8_t getDataType() const { return m_nDataType; }
    std::uint8_t getGroupID() const { return m_nGroupID; }
    std::uint16_t getBaseUnit() const { return m_nBaseUnit; }
    unsigned char* getData() const { return m_pData; }
    std::uint16_t getDim() const { return m_nDim; }
    void setDim(std::uint16_t dim) { m_nDim = dim; }
    std::uint32_t getBufferPos() const { return m_nBufferPos; }
    void setBufferPos(std::uint32_t pos) { m_nBufferPos = pos; }
    // Bytes from data to the end of the bound buffer (variable texts are walked only within them).
    std::uint32_t getBoundRoom() const { return m_nBoundRoom; }

protected:
    std::string m_Name;
    std::uint8_t m_nDataType;
    std::uint8_t m_nGroupID;
    std::uint16_t m_nBaseUnit;
    unsigned char* m_pData = nullptr;
    std::uint16_t m_nDim = 1;
    std::uint32_t m_nBufferPos = 0;
    std::uint32_t m_nBoundRoom = 0;
};

template <typename T, std::uint32_t SIZE>
class ObjAttrib : public BaseAttrib {
    static_assert(sizeof(T) == SIZE);

public:
    ObjAttrib(const AttribProps& props, const T& minimum, const T& maximum)
        : BaseAttrib(props), m_Min(minimum), m_Max(maximum) {}
    ObjAttrib(const ObjAttrib&) = default;

    const void* getMin() const override { return &m_Min; }
    const void* getMax() const override { return &m_Max; }
    std::uint32_t getElemSize() const override { return SIZE; }
    std::uint32_t getSize() const override { return m_nDim * SIZE; }
    void checkThreshold(std::int32_t& result, const unsigned char* elements, std::uint16_t count,
                        std::uint32_t& elemSize) const override;
    void checkEach(std::int32_t& result, const unsigned char* elements, std::uint16_t count) const override;

private:
    T m_Min;
    T m_Max;
};

using AttribBool = ObjAttrib<bool, 1>;
using AttribByte = ObjAttrib<unsigned char, 1>;
using AttribInt16 = ObjAttrib<short, 2>;
using AttribInt32 = ObjAttrib<int, 4>;
using AttribInt64 = ObjAttrib<long long, 8>;
using AttribUInt16 = ObjAttrib<unsigned short, 2>;
using AttribUInt32 = ObjAttrib<unsigned int, 4>;
using AttribUInt64 = ObjAttrib<unsigned long long, 8>;
using AttribFloat = ObjAttrib<float, 4>;
using AttribDouble = ObjAttrib<double, 8>;
using AttribBinary16 = ObjAttrib<KessTypes::Binary16, 16>;

// String whose every element takes the room of the maximum length.
class AttribChar : public BaseAttrib {
public:
    AttribChar(const AttribProps& props, std::uint16_t minLength, std::uint16_t maxLength)
        : BaseAttrib(props), m_nMinLen(minLength), m_nMaxLen(maxLength) {}
    AttribChar(const AttribChar&) = default;

    const void* getMin() const override { return &m_nMinLen; }
    const void* getMax() const override { return &m_nMaxLen; }
    std::uint32_t getElemSize() const override { return stringElemSize(m_nMaxLen); }
    std::uint32_t getMaxElemSize() const override { return stringElemSize(m_nMaxLen); }
    std::uint32_t getSize() const override { return getMaxElemSize() * m_nDim; }
    void checkThreshold(std::int32_t& result, const unsigned char* elements, std::uint16_t count,
                        std::uint32_t& elemSize) const override;
    // Checks the length of a text (in UTF-16 units); elemSize receives the bytes its element takes.
    virtual void checkValue(std::int32_t& result, const std::u16string& text, std::uint32_t& elemSize) const;

    std::uint16_t getMinLength() const { return m_nMinLen; }
    std::uint16_t getMaxLength() const { return m_nMaxLen; }

    // A String is stored fixed when short, in a container or const group, or of one possible length.
    static bool isFixedString(bool constGroup, bool containerGroup, std::uint16_t minLength,
                              std::uint16_t maxLength);

protected:
    struct Locations {
        const char* className;
        int thresholdMinLine, thresholdMaxLine, valueMinLine, valueMaxLine;
    };
    virtual const Locations& locations() const;
    virtual std::uint32_t reportedSize(std::uint16_t length) const;
    void checkLength(std::int32_t& result, std::size_t length, int minLine, int maxLine) const;

    std::uint16_t m_nMinLen;
    std::uint16_t m_nMaxLen;
};

// String whose elements lie back to back, each as long as its text.
class AttribVChar : public AttribChar {
public:
    AttribVChar(const AttribProps& props, std::uint16_t minLength, std::uint16_t maxLength)
        : AttribChar(props, minLength, maxLength) {}
    AttribVChar(const AttribVChar&) = default;

    std::uint32_t getElemSize() const override { return stringElemSize(m_nMinLen); }
    std::uint32_t getSize() const override;

protected:
    const Locations& locations() const override;
    std::uint32_t reportedSize(std::uint16_t length) const override;
};

// Resource string: text identifier, length, units; every element takes the room of the maximum length.
class AttribResStr : public AttribChar {
public:
    AttribResStr(const AttribProps& props, std::uint16_t minLength, std::uint16_t maxLength)
        : AttribChar(props, minLength, maxLength) {}
    AttribResStr(const AttribResStr&) = default;

    std::uint32_t getElemSize() const override { return resElemSize(); }
    std::uint32_t getMaxElemSize() const override { return resElemSize(); }
    std::uint32_t getSize() const override { return resElemSize() * m_nDim; }
    void checkThreshold(std::int32_t& result, const unsigned char* elements, std::uint16_t count,
                        std::uint32_t& elemSize) const override;

protected:
    const Locations& locations() const override;
    std::uint32_t reportedSize(std::uint16_t) const override { return resElemSize(); }

private:
    std::uint32_t resElemSize() const { return stringElemSize(m_nMaxLen) + RESSTRING_ID_SIZE; }
};

}  // namespace KessVaro
