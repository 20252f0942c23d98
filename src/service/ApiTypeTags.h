#pragma once
// The value types of the interface's typed getAttrib and setAttrib, and the store's datatype tag of each.

#include "KessVaro/ServiceAPI.h"
#include "objstore/DataTypes.h"

// One row per data type, in the interface's order: X(value type, data-type name). The framework defines
// its typed operations from it; a row the interface does not declare fails to compile.
#define KVA_SERVICE_SCALAR_TYPES(X) \
    X(bool, Bool)                   \
    X(std::uint8_t, Byte)           \
    X(std::int16_t, Int16)          \
    X(std::int32_t, Int32)          \
    X(std::int64_t, Int64)          \
    X(std::uint16_t, UInt16)        \
    X(std::uint32_t, UInt32)        \
    X(std::uint64_t, UInt64)        \
    X(float, Float)                 \
    X(double, Double)               \
    X(::KessVaro::Tick, Tick)       \
    X(::KessTypes::Binary16, Binary16) \
    X(::KessVaro::ID, ID)

namespace KessVaro {

template <typename T>
struct ApiTag;
#define KVA_API_TAG(T, N) \
    template <>           \
    struct ApiTag<T> {    \
        using D = DT::N;  \
    };
KVA_SERVICE_SCALAR_TYPES(KVA_API_TAG)
#undef KVA_API_TAG

}  // namespace KessVaro
