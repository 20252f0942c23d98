/*
 * Holds a fixed-size bitmap of changed attribute IDs, one bit per ID, with ID n at bit n%8 of byte
 * n/8. Maps combine as sets: add is a union, and subtract clears the other map's bits. They are
 * walked in ascending order with first and next, counted, compared bytewise, and copied to or from
 * raw buffers.
 */
#include "KessVaro/ChangesMap.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace KessVaro {

ChangesMap::ChangesMap() { clear(); }

ChangesMap::ChangesMap(const void* buffer, std::uint16_t length) {
    clear();
    // A shorter buffer fills only the leading bytes and the rest stays cleared; bytes past SIZE
    // are ignored.
    if (buffer != nullptr && length > 0) std::memcpy(m_Bits, buffer, std::min<std::uint16_t>(length, SIZE));
}

bool ChangesMap::operator==(const ChangesMap& other) const { return std::memcmp(m_Bits, other.m_Bits, SIZE) == 0; }

void ChangesMap::clear() { std::memset(m_Bits, 0, SIZE); }
void ChangesMap::setAll() { std::memset(m_Bits, 0xFF, SIZE); }

void ChangesMap::setID(std::uint8_t index) { m_Bits[index / 8] |= static_cast<std::uint8_t>(1u << (index % 8)); }
void ChangesMap::clearID(std::uint8_t index) { m_Bits[index / 8] &= static_cast<std::uint8_t>(~(1u << (index % 8))); }
bool ChangesMap::testID(std::uint8_t index) const { return (m_Bits[index / 8] & (1u << (index % 8))) != 0; }

void ChangesMap::add(const ChangesMap& other) {
    for (unsigned i = 0; i < SIZE; ++i) m_Bits[i] |= other.m_Bits[i];
}

void ChangesMap::subtract(const ChangesMap& other) {
    for (unsigned i = 0; i < SIZE; ++i) m_Bits[i] &= static_cast<std::uint8_t>(~other.m_Bits[i]);
}

bool ChangesMap::empty() const {
    for (unsigned i = 0; i < SIZE; ++i)
        if (m_Bits[i] != 0) return false;
    return true;
}

std::int16_t ChangesMap::first() const { return next(-1); }

// Returns the lowest set bit above index, or -1 when there is none; index -1 starts the scan at
// bit 0. A zero byte is skipped whole when the scan reaches its first bit: with bits 3 and 17 set,
// next(3) tests bits 4 to 7, skips bits 8 to 15 in one step and returns 17.
std::int16_t ChangesMap::next(std::int16_t index) const {
    int start = index + 1;
    if (start < 0) start = 0;
    for (int i = start; i < SIZE * 8;) {
        std::uint8_t byte = m_Bits[i / 8];
        if (i % 8 == 0 && byte == 0) {
            i += 8;
            continue;
        }
        if (byte & (1u << (i % 8))) return static_cast<std::int16_t>(i);
        ++i;
    }
    return -1;
}

std::int16_t ChangesMap::count() const {
    int n = 0;
    for (unsigned i = 0; i < SIZE; ++i) n += __builtin_popcount(m_Bits[i]);
    return static_cast<std::int16_t>(n);
}

void ChangesMap::toBuffer(void* destination) const { std::memcpy(destination, m_Bits, SIZE); }

std::ostream& operator<<(std::ostream& os, const ChangesMap& map) {
    const char* sep = "";
    for (std::int16_t i = map.first(); i >= 0; i = map.next(i)) {
        os << sep << i;
        sep = ", ";
    }
    return os;
}

}  // namespace KessVaro
