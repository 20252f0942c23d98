#pragma once
// Set of indices 0..255 (attributes or groups) that a change touched; index i is bit i % 8 of byte i / 8.

#include <cstdint>
#include <iosfwd>

namespace KessVaro {

class ChangesMap {
public:
    static constexpr std::uint16_t SIZE = 32;

    ChangesMap();
    // Takes at most the first 32 bytes of the buffer.
    ChangesMap(const void* buffer, std::uint16_t length);
    ChangesMap(const ChangesMap& other) = default;
    ChangesMap& operator=(const ChangesMap& other) = default;

    bool operator==(const ChangesMap& other) const;
    bool operator!=(const ChangesMap& other) const { return !(*this == other); }

    void clear();
    void setAll();
    void setID(std::uint8_t index);
    void clearID(std::uint8_t index);
    bool testID(std::uint8_t index) const;

    void add(const ChangesMap& other);       // bitwise or
    void subtract(const ChangesMap& other);  // bitwise and-not

    bool empty() const;
    // Lowest set index, -1 when none.
    std::int16_t first() const;
    // Lowest set index above the given one, -1 when none; next(-1) == first().
    std::int16_t next(std::int16_t index) const;
    std::int16_t count() const;

    void toBuffer(void* destination) const;
    static std::uint16_t bufferSize() { return SIZE; }
    const std::uint8_t* data() const { return m_Bits; }

private:
    std::uint8_t m_Bits[SIZE];
};

// The set indices ascending, separated by ", ".
std::ostream& operator<<(std::ostream& os, const ChangesMap& map);

}  // namespace KessVaro
