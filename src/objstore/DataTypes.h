#pragma once
// Tags of the numeric and identifier datatypes for the typed attribute reads and writes:
// a value type and the exact datatype code (UInt64 and Tick, ID and Binary16 share a value type).

#include <cstdint>

#include "KessTypes/Binary16.h"
#include "objstore/Attrib.h"

namespace KessVaro::DT {

template <typename T, std::uint8_t CODE>
struct Tag {
    using type = T;
    static constexpr std::uint8_t code = CODE;
};

using Bool = Tag<bool, EDataType_BOOL>;
using Byte = Tag<unsigned char, EDataType_BYTE>;
using Int16 = Tag<short, EDataType_INT16>;
using Int32 = Tag<int, EDataType_INT32>;
using Int64 = Tag<long long, EDataType_INT64>;
using UInt16 = Tag<unsigned short, EDataType_UINT16>;
using UInt32 = Tag<unsigned int, EDataType_UINT32>;
using UInt64 = Tag<unsigned long long, EDataType_UINT64>;
using Float = Tag<float, EDataType_FLOAT>;
using Double = Tag<double, EDataType_DOUBLE>;
using Tick = Tag<unsigned long long, EDataType_TICK>;
using ID = Tag<KessTypes::Binary16, EDataType_ID>;
using Binary16 = Tag<KessTypes::Binary16, EDataType_BINARY16>;

}  // namespace KessVaro::DT
