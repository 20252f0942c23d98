#pragma once
// Text with a 16-byte text identifier (a resource string), value of a ResString attribute.
// Raw image: the 16 identifier bytes, uint16 length L (little-endian), then L UTF-16LE units.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessTypes {

class ResString {
public:
    static constexpr std::size_t MAX_LENGTH = 0xFFFF;
    static constexpr std::size_t HEADER_SIZE = Binary16::SIZE + 2;

    ResString() = default;
    ResString(const Binary16& id, const std::wstring& text);
    ResString(const Binary16& id, std::u16string units) : m_Id(id), m_Text(std::move(units)) {}
    ResString(const Binary16& id, const std::string& utf8);

    // Each assignment replaces only its own part: the identifier or the text.
    ResString& operator=(const Binary16& id) { m_Id = id; return *this; }
    ResString& operator=(const std::wstring& text);
    ResString& operator=(const std::u16string& units) { m_Text = units; return *this; }
    void setText(const char16_t* units, std::size_t count) { m_Text.assign(units, count); }

    const Binary16& id() const { return m_Id; }
    // Length of the text in UTF-16 units.
    std::size_t length() const { return m_Text.size(); }
    const char16_t* kva_str() const { return m_Text.c_str(); }
    const std::u16string& str() const { return m_Text; }
    std::wstring toWString() const;
    // The text as narrow (UTF-8) text.
    std::string toStr() const;

    // Bytes of the raw image: 18 + 2 * length.
    std::size_t size() const { return HEADER_SIZE + 2 * m_Text.size(); }
    static std::size_t size(const void* image);

    // Decodes a raw image; refuses (false, value unchanged) one whose length field exceeds
    // `maxLength` or, in the bounded form, runs past `imageBytes`.
    bool set(const void* image, std::size_t maxLength = MAX_LENGTH);
    bool set(const void* image, std::size_t maxLength, std::size_t imageBytes);

    // Writes the raw image (size() bytes); refuses (false, nothing written) a text longer than
    // `limit` units or than MAX_LENGTH.
    bool write(void* image, std::size_t limit = MAX_LENGTH) const;
    bool getImage(std::vector<unsigned char>& out) const;

    bool operator==(const ResString& other) const { return m_Id == other.m_Id && m_Text == other.m_Text; }

private:
    Binary16 m_Id;
    std::u16string m_Text;
};

// "[" identifier "] " text (UTF-8).
std::ostream& operator<<(std::ostream& os, const ResString& text);

}  // namespace KessTypes
