#pragma once
// Checks and texts the store's operations share with the code that reads and writes objects for
// messages.

#include <cstdint>
#include <string>

#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjType.h"

namespace KessVaro::ObjManagerDetail {

// A null handle, or one whose object is gone.
inline bool invalid(const ObjHandle* handle) { return handle == nullptr || handle->getObj() == nullptr; }

// "Type '<id>' Group '<index>': ", the head of a group's error lines.
inline std::string groupDescription(const Obj* obj, std::uint8_t groupIndex) {
    return "Type '" + std::to_string(obj->getType()->getTypeID()) + "' Group '" + std::to_string(groupIndex) + "': ";
}

}  // namespace KessVaro::ObjManagerDetail
