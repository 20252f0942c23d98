#pragma once
// Thread-local slots: one pointer per thread under an index that alloc hands out. Index 0 never names
// a slot, so it can mark "no slot".

#include <cstdint>

namespace KessTools {

class TLS {
public:
    using Index = std::uint32_t;

    static Index alloc();              // 0 when no slot is left
    // As alloc; at the end of a thread whose value is not null the destructor gets that value.
    static Index alloc(void (*destructor)(void*));
    static bool free(Index index);
    static void* get(Index index);     // null when this thread has stored nothing (or the index is 0)
    static bool set(Index index, void* value);
};

}  // namespace KessTools
