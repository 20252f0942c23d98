#pragma once
// UTF-8 / UTF-16 / UTF-32 (wchar_t) conversions used by the text value types.
// UTF-16 to UTF-32 and back keeps a lone surrogate as the same code value, so a stored text that
// is not well-formed survives a trip through a wide string unchanged; UTF-8 cannot carry one, so
// there (and for any undecodable input) U+FFFD stands in.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace KessTypes::Utf {

std::u16string wideToUtf16(const std::wstring& text);
std::wstring utf16ToWide(const std::u16string& text);
std::string utf16ToUtf8(const std::u16string& text);
std::u16string utf8ToUtf16(const std::string& text);
std::string wideToUtf8(const std::wstring& text);
std::wstring utf8ToWide(const std::string& text);

// Little-endian 16-bit access to packed (possibly unaligned) buffers.
inline std::uint16_t readU16(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline void writeU16(void* p, std::uint16_t v) {
    unsigned char* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v & 0xFF);
    b[1] = static_cast<unsigned char>(v >> 8);
}
std::u16string readUnits(const void* units, std::size_t count);
void writeUnits(void* dest, const std::u16string& text);

}  // namespace KessTypes::Utf
