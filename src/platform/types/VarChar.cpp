/*
 * Holds text as UTF-16 code units and moves it in and out of a packed image: a little-endian
 * 16-bit unit count followed by that many little-endian 16-bit units. Constructors and assignments
 * convert wide or UTF-8 input into the UTF-16 store, and toWString and toAString convert it back
 * out. set reads an image, write and getImage produce one, and size gives an image's byte length
 * from its count.
 */
#include "KessTypes/VarChar.h"

#include <cstring>
#include <ostream>

#include "platform/types/Utf.h"

namespace KessTypes {

VarChar::VarChar(const std::wstring& text) : m_Text(Utf::wideToUtf16(text)) {}
VarChar::VarChar(const wchar_t* text) : m_Text(text ? Utf::wideToUtf16(text) : std::u16string()) {}
VarChar::VarChar(const std::string& utf8) : m_Text(Utf::utf8ToUtf16(utf8)) {}
VarChar::VarChar(const char* utf8) : m_Text(utf8 ? Utf::utf8ToUtf16(utf8) : std::u16string()) {}

VarChar& VarChar::operator=(const std::wstring& text) {
    m_Text = Utf::wideToUtf16(text);
    return *this;
}

VarChar& VarChar::operator=(const std::string& utf8) {
    m_Text = Utf::utf8ToUtf16(utf8);
    return *this;
}

// Two count bytes plus two per unit: a stored count of 3 gives 2 + 6 = 8 bytes.
std::size_t VarChar::size(const void* image) { return 2 + 2 * std::size_t{Utf::readU16(image)}; }

std::wstring VarChar::toWString() const { return Utf::utf16ToWide(m_Text); }
std::string VarChar::toAString() const { return Utf::utf16ToUtf8(m_Text); }

void VarChar::set(const void* image) {
    const unsigned char* p = static_cast<const unsigned char*>(image);
    m_Text = Utf::readUnits(p + 2, Utf::readU16(p));
}

bool VarChar::set(const void* image, std::size_t imageBytes) {
    // The two count bytes are checked to be present before size reads them, and then the whole
    // image must fit in imageBytes.
    if (imageBytes < 2 || size(image) > imageBytes) return false;
    set(image);
    return true;
}

// Decodes straight into a wide string without touching m_Text, and returns the unit count rather
// than the byte size.
std::size_t VarChar::set(std::wstring& out, const void* image) {
    const unsigned char* p = static_cast<const unsigned char*>(image);
    std::size_t length = Utf::readU16(p);
    out = Utf::utf16ToWide(Utf::readUnits(p + 2, length));
    return length;
}

bool VarChar::write(void* image, std::size_t limit) const {
    // limit counts code units, not bytes; a text longer than limit or MAX_LENGTH writes nothing at
    // all.
    if (m_Text.size() > limit || m_Text.size() > MAX_LENGTH) return false;
    unsigned char* p = static_cast<unsigned char*>(image);
    Utf::writeU16(p, static_cast<std::uint16_t>(m_Text.size()));
    Utf::writeUnits(p + 2, m_Text);
    return true;
}

bool VarChar::getImage(std::vector<unsigned char>& out) const {
    out.clear();
    if (m_Text.size() > MAX_LENGTH) return false;
    out.resize(size());
    return write(out.data());
}

bool VarChar::equal(const void* units, std::size_t count) const {
    // A length mismatch fails before any unit is read; otherwise each little-endian unit of the
    // buffer is compared with the stored one.
    if (count != m_Text.size()) return false;
    const unsigned char* p = static_cast<const unsigned char*>(units);
    for (std::size_t i = 0; i < count; ++i)
        if (Utf::readU16(p + 2 * i) != static_cast<std::uint16_t>(m_Text[i])) return false;
    return true;
}

std::ostream& operator<<(std::ostream& os, const VarChar& text) { return os << text.toAString(); }

}  // namespace KessTypes
