#pragma once
// 16-byte identifier of objects, types, systems, nodes, groups and sessions.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>

namespace KessTypes {

class Binary16 {
public:
    static constexpr std::size_t SIZE = 16;

    static const Binary16 EMPTY;  // all 0x00
    static const Binary16 MIN;    // same as EMPTY
    static const Binary16 MAX;    // all 0xFF

    constexpr Binary16() : m_Bytes{} {}
    // Integer constructors put the number little-endian into the leading bytes.
    explicit Binary16(std::int32_t value);
    explicit Binary16(std::uint32_t value);
    explicit Binary16(std::uint64_t value);
    explicit Binary16(std::int64_t value);
    // Copies 16 raw bytes.
    explicit Binary16(const void* bytes) { std::memcpy(m_Bytes.data(), bytes, SIZE); }

    const unsigned char* data() const { return m_Bytes.data(); }
    unsigned char* data() { return m_Bytes.data(); }
    static constexpr std::size_t size() { return SIZE; }
    unsigned char operator[](std::size_t i) const { return m_Bytes[i]; }
    unsigned char& operator[](std::size_t i) { return m_Bytes[i]; }

    // memcmp order: negative, 0 or positive.
    int compare(const Binary16& other) const { return std::memcmp(m_Bytes.data(), other.m_Bytes.data(), SIZE); }
    bool isEmpty() const { return compare(EMPTY) == 0; }

    bool operator==(const Binary16& other) const { return compare(other) == 0; }
    std::strong_ordering operator<=>(const Binary16& other) const { return compare(other) <=> 0; }

    // Text form: 36 characters "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", the first three groups
    // little-endian in the binary form; printed in lower case.
    std::string toString() const;
    std::wstring toWString() const;
    // Accepts either case; false (and the identifier unchanged) when the text is not of that form.
    static bool parse(const std::string& text, Binary16& out);
    static bool parse(const std::wstring& text, Binary16& out);
    // Writes the text form to a stream.
    std::ostream& write(std::ostream& os) const;

private:
    std::array<unsigned char, SIZE> m_Bytes;
};

std::ostream& operator<<(std::ostream& os, const Binary16& id);
std::wostream& operator<<(std::wostream& os, const Binary16& id);

}  // namespace KessTypes

template <>
struct std::hash<KessTypes::Binary16> {
    std::size_t operator()(const KessTypes::Binary16& id) const noexcept {
        std::uint64_t a, b;
        std::memcpy(&a, id.data(), 8);
        std::memcpy(&b, id.data() + 8, 8);
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
