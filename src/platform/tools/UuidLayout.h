#pragma once
// Identifiers hold their first three text groups little-endian. The version and variant fields of
// RFC 9562 are defined on the text (big-endian) order, so the generators work on that order and
// convert at the end.

#include <array>
#include <cstdint>

#include "KessTypes/Binary16.h"

namespace KessTools::Detail {

using UuidBytes = std::array<std::uint8_t, 16>;  // text order

inline UuidBytes toTextOrder(const KessTypes::Binary16& id) {
    static constexpr int map[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    UuidBytes out{};
    for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = id[static_cast<std::size_t>(map[i])];
    return out;
}

inline KessTypes::Binary16 fromTextOrder(const UuidBytes& bytes) {
    static constexpr int map[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    KessTypes::Binary16 id;
    for (int i = 0; i < 16; ++i) id[static_cast<std::size_t>(map[i])] = bytes[static_cast<std::size_t>(i)];
    return id;
}

inline int uuidVersion(const UuidBytes& b) { return b[6] >> 4; }
inline bool uuidVariantIsRfc(const UuidBytes& b) { return (b[8] & 0xC0) == 0x80; }
inline void setVersionAndVariant(UuidBytes& b, int version) {
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | (version << 4));
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
}

}  // namespace KessTools::Detail
