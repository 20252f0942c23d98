/*
 * Resource string that pairs a 16-byte id with UTF-16 text and converts to wide and UTF-8 strings.
 * Its binary image is the id bytes, then a 16-bit unit count, then the units. size, set and write
 * read and write that layout.
 */
#include "KessTypes/ResString.h"

#include <ostream>

#include "platform/types/Utf.h"

namespace KessTypes {

ResString::ResString(const Binary16& id, const std::wstring& text) : m_Id(id), m_Text(Utf::wideToUtf16(text)) {}
ResString::ResString(const Binary16& id, const std::string& utf8) : m_Id(id), m_Text(Utf::utf8ToUtf16(utf8)) {}

ResString& ResString::operator=(const std::wstring& text) {
    m_Text = Utf::wideToUtf16(text);
    return *this;
}

std::wstring ResString::toWString() const { return Utf::utf16ToWide(m_Text); }
std::string ResString::toStr() const { return Utf::utf16ToUtf8(m_Text); }

std::size_t ResString::size(const void* image) {
    const unsigned char* p = static_cast<const unsigned char*>(image);
    // The image size is the header plus 2 bytes per unit, so 3 units give HEADER_SIZE + 6.
    return HEADER_SIZE + 2 * std::size_t{Utf::readU16(p + Binary16::SIZE)};
}

bool ResString::set(const void* image, std::size_t maxLength) {
    const unsigned char* p = static_cast<const unsigned char*>(image);
    std::size_t length = Utf::readU16(p + Binary16::SIZE);
    // An over-long count is rejected before anything is assigned, so the object is unchanged on
    // failure.
    if (length > maxLength) return false;
    m_Id = Binary16(p);
    m_Text = Utf::readUnits(p + HEADER_SIZE, length);
    return true;
}

bool ResString::set(const void* image, std::size_t maxLength, std::size_t imageBytes) {
    // First checks that the header fits, before size reads the count from it. Then checks that the
    // whole image fits.
    if (imageBytes < HEADER_SIZE || size(image) > imageBytes) return false;
    return set(image, maxLength);
}

bool ResString::write(void* image, std::size_t limit) const {
    // Nothing is written when the text is longer than limit or MAX_LENGTH.
    if (m_Text.size() > limit || m_Text.size() > MAX_LENGTH) return false;
    unsigned char* p = static_cast<unsigned char*>(image);
    std::memcpy(p, m_Id.data(), Binary16::SIZE);
    Utf::writeU16(p + Binary16::SIZE, static_cast<std::uint16_t>(m_Text.size()));
    Utf::writeUnits(p + HEADER_SIZE, m_Text);
    return true;
}

bool ResString::getImage(std::vector<unsigned char>& out) const {
    // out is cleared first, so text that is too long returns false with out empty.
    out.clear();
    if (m_Text.size() > MAX_LENGTH) return false;
    out.resize(size());
    return write(out.data());
}

std::ostream& operator<<(std::ostream& os, const ResString& text) {
    return os << '[' << text.id().toString() << "] " << text.toStr();
}

}  // namespace KessTypes
