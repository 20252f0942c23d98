#pragma once
// Text value of a String attribute, held as UTF-16 code units.
// Raw image (stored and dumped form): uint16 length L (little-endian), then L UTF-16LE units.
// Raw images lie packed inside group buffers and messages, so they are read and written byte-wise.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace KessTypes {

class VarChar {
public:
    // Longest text a raw image can carry.
    static constexpr std::size_t MAX_LENGTH = 0xFFFF;

    VarChar() = default;
    VarChar(const std::wstring& text);
    VarChar(const wchar_t* text);
    VarChar(const std::string& utf8);
    VarChar(const char* utf8);
    VarChar(std::u16string units) : m_Text(std::move(units)) {}
    VarChar(const char16_t* units, std::size_t count) : m_Text(units, count) {}

    VarChar& operator=(const std::wstring& text);
    VarChar& operator=(const std::string& utf8);
    VarChar& operator=(const std::u16string& units) { m_Text = units; return *this; }

    // Length in UTF-16 units (a character outside the BMP counts 2).
    std::size_t length() const { return m_Text.size(); }
    bool empty() const { return m_Text.empty(); }
    // Bytes of the raw image: 2 + 2 * length.
    std::size_t size() const { return 2 + 2 * m_Text.size(); }
    // Bytes of the raw image found at `image` (its length field read from there).
    static std::size_t size(const void* image);

    const char16_t* kva_str() const { return m_Text.c_str(); }
    const std::u16string& str() const { return m_Text; }
    std::wstring toWString() const;
    std::string toAString() const;

    // Decodes a raw image. The bounded form refuses (false, value unchanged) an image that runs
    // past `imageBytes`.
    void set(const void* image);
    bool set(const void* image, std::size_t imageBytes);
    // Decodes a raw image into a wide string; returns the length in UTF-16 units.
    static std::size_t set(std::wstring& out, const void* image);

    // Writes the raw image (size() bytes) to `image`. Refuses (false, nothing written) a text
    // longer than `limit` units or than MAX_LENGTH, instead of cutting its length field.
    bool write(void* image, std::size_t limit = MAX_LENGTH) const;
    // The raw image as a byte vector; false (out emptied) for a text longer than MAX_LENGTH.
    bool getImage(std::vector<unsigned char>& out) const;

    // Compares with `count` UTF-16 units at a possibly unaligned address.
    bool equal(const void* units, std::size_t count) const;
    bool equal(const VarChar& other) const { return m_Text == other.m_Text; }

    bool operator==(const VarChar& other) const { return m_Text == other.m_Text; }
    // Order of the UTF-16 code units.
    std::strong_ordering operator<=>(const VarChar& other) const { return m_Text <=> other.m_Text; }

private:
    std::u16string m_Text;
};

// Prints the text as UTF-8.
std::ostream& operator<<(std::ostream& os, const VarChar& text);

}  // namespace KessTypes
