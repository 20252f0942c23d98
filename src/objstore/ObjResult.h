/*
 * Fixed 32-bit result codes shared by the object store. OK is zero, UNCHANGED is the only positive
 * code, and every other constant is negative.
 */
#pragma once
// Result codes of the object store. Negative codes are failures; positive ones are informational.

#include <cstdint>

namespace KessVaro::ObjResult {

constexpr std::int32_t OK = 0;
// This is the only positive code. A caller that treats anything other than OK as a failure will
// report an unchanged write as an error, so test the sign instead.
constexpr std::int32_t UNCHANGED = 1005001;                                  // value unchanged, nothing written
// These hex literals are larger than INT32_MAX, so the cast makes them negative int32 values. That
// keeps them on the failure side along with the decimal codes. Use them by name.
constexpr std::int32_t UNKNOWN_TYPE = static_cast<std::int32_t>(0xFFF096B1);
constexpr std::int32_t NOT_REGISTERED = static_cast<std::int32_t>(0xFFF096B2);
constexpr std::int32_t INVALID_HANDLE = static_cast<std::int32_t>(0xFFF096B3);
constexpr std::int32_t TARGET_RESERVED = static_cast<std::int32_t>(0xFFF096B4);
constexpr std::int32_t THRESHOLD_MIN = static_cast<std::int32_t>(0xFFF096B7);
constexpr std::int32_t THRESHOLD_MAX = static_cast<std::int32_t>(0xFFF096B8);
constexpr std::int32_t ALREADY_REGISTERED = static_cast<std::int32_t>(0xFFF096B9);
constexpr std::int32_t UNIQUE_VIOLATION = static_cast<std::int32_t>(0xFFF096BA);
// Written in decimal rather than hex, but negative like the other failure codes.
constexpr std::int32_t CONST_GROUP = -1009987;
constexpr std::int32_t DUPLICATE_OBJID = static_cast<std::int32_t>(0xFFF096BE);
constexpr std::int32_t UNKNOWN_DATATYPE = static_cast<std::int32_t>(0xFFF096BF);     // array or where-part datatype
constexpr std::int32_t VALUE_LIST_MISMATCH = static_cast<std::int32_t>(0xFFF096C0);  // not one array per attribute
constexpr std::int32_t NO_FILTER = static_cast<std::int32_t>(0xFFF096C1);
constexpr std::int32_t CONST_OBJ_REGISTERED = static_cast<std::int32_t>(0xFFF096C3);
constexpr std::int32_t CONST_OBJ = static_cast<std::int32_t>(0xFFF096C4);
constexpr std::int32_t INVALID_BUFFER = static_cast<std::int32_t>(0xFFF0AA39);
constexpr std::int32_t UNSUPPORTED_DATATYPE = static_cast<std::int32_t>(0xFFF0AA3A);  // no text form for it
constexpr std::int32_t WRONG_DATATYPE = static_cast<std::int32_t>(0xFFF0AA3B);
constexpr std::int32_t OUT_OF_BOUNDS = static_cast<std::int32_t>(0xFFF0AA3C);
constexpr std::int32_t NOT_INITIALISED = static_cast<std::int32_t>(0xFFF0AA9D);
constexpr std::int32_t INVALID_DIM = static_cast<std::int32_t>(0xFFF0AA9F);
constexpr std::int32_t NO_TYPE_INDEX = static_cast<std::int32_t>(0xFFF06FA8);
// READ_DENIED and WRITE_DENIED sit next to each other in value, even though DIFFERENT_TYPES is
// listed between them.
constexpr std::int32_t READ_DENIED = static_cast<std::int32_t>(0xFFF02B5A);
constexpr std::int32_t DIFFERENT_TYPES = static_cast<std::int32_t>(0xFFF02B60);  // objects of different types
constexpr std::int32_t WRITE_DENIED = static_cast<std::int32_t>(0xFFF02B5B);

}  // namespace KessVaro::ObjResult
