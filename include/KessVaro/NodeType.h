#pragma once
// Role of a MainUnit in its system, as configured and as announced to the other MainUnits.

#include <cstdint>
#include <iosfwd>

namespace KessVaro {

enum ENodeType : std::int32_t {
    ENodeType_UNDEFINED = 0,
    ENodeType_SYSTEMNODE = 1,
    ENodeType_GROUPNODE = 2,
};

// "Undefined", "SystemNode", "GroupNode", any other value "unknown".
std::ostream& operator<<(std::ostream& os, ENodeType type);

}  // namespace KessVaro
