#pragma once
// A kind of message as one row of its receiver's table: its data type, the name its log lines give
// it, the frame that carries it, the receiver's handler, and whether a service may send it before it
// has logged on. A receiver's dispatch, the names in its logs and its log-on gate are all read from
// its table, so a kind is added (or its handling changed) in that one row.

#include <cstdint>
#include <span>
#include <string>

#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/DDIMsg.h"

namespace KessVaro {

template <class Handler>
struct MsgKind {
    std::uint16_t type;
    const char* name;
    EDDIMsgType payload;  // the frame that carries it
    Handler handle;
    bool beforeLogOn;  // a service may send it between connecting and logging on
};

// The data type and its name in log lines, from the enumerator's own name.
#define KVA_MSG_KIND(Type) ECustomMsgDataType_##Type, "ECustomMsgDataType_" #Type

// The row of the data type; nullptr when the table has none.
template <class Handler>
const MsgKind<Handler>* findMsgKind(std::span<const MsgKind<Handler>> table, std::uint16_t type) {
    for (const MsgKind<Handler>& kind : table)
        if (kind.type == type) return &kind;
    return nullptr;
}

// What makes a table unusable: a row without a name or a handler, a data type twice (its second row
// would never be reached), a row of a frame other than the table's. Empty when there is nothing.
template <class Handler>
std::string msgKindTableFault(std::span<const MsgKind<Handler>> table, EDDIMsgType payload) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        const MsgKind<Handler>& kind = table[i];
        const std::string row = "row " + std::to_string(i) + " (data type " + std::to_string(kind.type) + ")";
        if (!kind.name || !*kind.name) return row + " has no name";
        if (!kind.handle) return row + " has no handler";
        if (kind.payload != payload) return row + " is carried by another frame";
        for (std::size_t j = 0; j < i; ++j)
            if (table[j].type == kind.type) return row + " repeats row " + std::to_string(j);
    }
    return {};
}

}  // namespace KessVaro
