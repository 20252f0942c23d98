#pragma once
// Tags of the numeric and identifier datatypes for the typed attribute reads and writes:
// a value type and the exact datatype code (UInt64 and Tick, ID and Binary16 share a value type).
// They are the tags `KessTypes::visitDataType` passes.

#include <cstdint>

#include "KessTypes/Binary16.h"
#include "KessTypes/DataTypeVisit.h"
#include "objstore/Attrib.h"

namespace KessVaro::DT {

template <typename T, std::uint8_t CODE>
using Tag = KessTypes::DataTypeTag<T, CODE>;

using Bool = KessTypes::DataTypes::Bool;
using Byte = KessTypes::DataTypes::Byte;
using Int16 = KessTypes::DataTypes::Int16;
using Int32 = KessTypes::DataTypes::Int32;
using Int64 = KessTypes::DataTypes::Int64;
using UInt16 = KessTypes::DataTypes::UInt16;
using UInt32 = KessTypes::DataTypes::UInt32;
using UInt64 = KessTypes::DataTypes::UInt64;
using Float = KessTypes::DataTypes::Float;
using Double = KessTypes::DataTypes::Double;
using Tick = KessTypes::DataTypes::Tick;
using ID = KessTypes::DataTypes::ID;
using Binary16 = KessTypes::DataTypes::Binary16;

}  // namespace KessVaro::DT
