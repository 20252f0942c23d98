#pragma once
// Attribute data-type codes shared by the store, the messages and the value arrays.

#include <cstddef>
#include <cstdint>
#include <string>

namespace KessTypes {

enum EDataType : std::uint8_t {
    EDataType_BOOL = 1,
    EDataType_BYTE = 2,
    EDataType_INT16 = 3,
    EDataType_INT32 = 4,
    EDataType_INT64 = 5,
    EDataType_UINT16 = 6,
    EDataType_UINT32 = 7,
    EDataType_UINT64 = 8,
    EDataType_FLOAT = 9,
    EDataType_DOUBLE = 10,
    EDataType_STRING = 11,
    EDataType_TICK = 12,
    EDataType_ID = 13,
    EDataType_BINARY16 = 14,
    EDataType_RESSTRING = 15,
};

// True for the codes 1 to 15.
constexpr bool isValidDataType(std::uint32_t code) { return code >= 1 && code <= 15; }

// Bytes of one element for the fixed-size codes; 0 for String, ResString and unknown codes.
constexpr std::size_t dataTypeElemSize(std::uint32_t code) {
    switch (code) {
    case EDataType_BOOL: case EDataType_BYTE: return 1;
    case EDataType_INT16: case EDataType_UINT16: return 2;
    case EDataType_INT32: case EDataType_UINT32: case EDataType_FLOAT: return 4;
    case EDataType_INT64: case EDataType_UINT64: case EDataType_DOUBLE: case EDataType_TICK: return 8;
    case EDataType_ID: case EDataType_BINARY16: return 16;
    default: return 0;
    }
}

// "Bool", "Byte", ..., "ResString"; the empty string for any other code.
std::string dataTypeToString(std::uint32_t code);

}  // namespace KessTypes
