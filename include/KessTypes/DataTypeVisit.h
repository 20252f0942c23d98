#pragma once
// The one switch over the datatype codes. Every per-datatype step (typed store accesses, dumps,
// codecs, parsers) goes through `visitDataType` with a generic callable, so that a new datatype
// touches this table and the steps that really treat it differently, nothing else.

#include <cstdint>

#include "KessTypes/DataType.h"

namespace KessTypes {

class Binary16;
class VarChar;
class ResString;

// A datatype as a type: `type` is the value type of one element in the typed accesses (the text
// classes for String and ResString), `code` the datatype code.
template <typename T, std::uint8_t CODE>
struct DataTypeTag {
    using type = T;
    static constexpr std::uint8_t code = CODE;
    // Numbers, Tick and identifiers: elements of one fixed size, stored as they are.
    static constexpr bool fixedSize = CODE != EDataType_STRING && CODE != EDataType_RESSTRING;
};

namespace DataTypes {
using Bool = DataTypeTag<bool, EDataType_BOOL>;
using Byte = DataTypeTag<unsigned char, EDataType_BYTE>;
using Int16 = DataTypeTag<short, EDataType_INT16>;
using Int32 = DataTypeTag<int, EDataType_INT32>;
using Int64 = DataTypeTag<long long, EDataType_INT64>;
using UInt16 = DataTypeTag<unsigned short, EDataType_UINT16>;
using UInt32 = DataTypeTag<unsigned int, EDataType_UINT32>;
using UInt64 = DataTypeTag<unsigned long long, EDataType_UINT64>;
using Float = DataTypeTag<float, EDataType_FLOAT>;
using Double = DataTypeTag<double, EDataType_DOUBLE>;
using String = DataTypeTag<VarChar, EDataType_STRING>;
using Tick = DataTypeTag<unsigned long long, EDataType_TICK>;
using ID = DataTypeTag<Binary16, EDataType_ID>;
using Binary16 = DataTypeTag<KessTypes::Binary16, EDataType_BINARY16>;
using ResString = DataTypeTag<KessTypes::ResString, EDataType_RESSTRING>;
}  // namespace DataTypes

// The fixed-width integer a numeric element is where its tag names it long long (the accessors of
// KVAArray and the field encodings take std::int64_t and std::uint64_t); any other type as it is.
template <typename T>
struct FixedWidth {
    using type = T;
};
template <>
struct FixedWidth<long long> {
    using type = std::int64_t;
};
template <>
struct FixedWidth<unsigned long long> {
    using type = std::uint64_t;
};
template <typename T>
using FixedWidthOf = typename FixedWidth<T>::type;

// Calls `f` with the tag of `code` (an object of one of the DataTypes above) and returns its
// result; for any other code returns `onUnknown()`. Every call of `f` must return the same type.
template <typename F, typename U>
constexpr decltype(auto) visitDataType(std::uint32_t code, F&& f, U&& onUnknown) {
    switch (code) {
    case EDataType_BOOL: return f(DataTypes::Bool{});
    case EDataType_BYTE: return f(DataTypes::Byte{});
    case EDataType_INT16: return f(DataTypes::Int16{});
    case EDataType_INT32: return f(DataTypes::Int32{});
    case EDataType_INT64: return f(DataTypes::Int64{});
    case EDataType_UINT16: return f(DataTypes::UInt16{});
    case EDataType_UINT32: return f(DataTypes::UInt32{});
    case EDataType_UINT64: return f(DataTypes::UInt64{});
    case EDataType_FLOAT: return f(DataTypes::Float{});
    case EDataType_DOUBLE: return f(DataTypes::Double{});
    case EDataType_STRING: return f(DataTypes::String{});
    case EDataType_TICK: return f(DataTypes::Tick{});
    case EDataType_ID: return f(DataTypes::ID{});
    case EDataType_BINARY16: return f(DataTypes::Binary16{});
    case EDataType_RESSTRING: return f(DataTypes::ResString{});
    default: return onUnknown();
    }
}

}  // namespace KessTypes
