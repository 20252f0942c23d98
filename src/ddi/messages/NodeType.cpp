/*
 * Prints a node type by its enumerator's readable name, and prints "unknown" for any value outside
 * those three enumerators.
 */
#include "KessVaro/NodeType.h"

#include <ostream>

namespace KessVaro {

std::ostream& operator<<(std::ostream& os, ENodeType type) {
    switch (type) {
        case ENodeType_UNDEFINED: return os << "Undefined";
        case ENodeType_SYSTEMNODE: return os << "SystemNode";
        case ENodeType_GROUPNODE: return os << "GroupNode";
    }
    return os << "unknown";
}

}  // namespace KessVaro
