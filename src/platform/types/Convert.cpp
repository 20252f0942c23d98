/*
 * Converts between UTF-8, wide and UTF-16 strings by passing each call to the Utf helpers. It also
 * names data types, decodes hex pairs and trims text. Every overload that takes a raw pointer
 * returns an empty string for null instead of converting. One template does the trimming for both
 * narrow and wide text, with flags that choose which ends to trim.
 */
#include "KessTypes/Convert.h"

#include "platform/types/Utf.h"

namespace KessTypes {

// The table is indexed directly by code, so its order must match the data-type codes. Code 0 maps
// to an empty name, and so does any code that isValidDataType rejects.
std::string dataTypeToString(std::uint32_t code) {
    static const char* const names[] = {"",       "Bool",   "Byte",   "Int16",  "Int32",
                                        "Int64",  "UInt16", "UInt32", "UInt64", "Float",
                                        "Double", "String", "Tick",   "ID",     "Binary16",
                                        "ResString"};
    return isValidDataType(code) ? names[code] : std::string();
}

std::string Convert::toAString(const Binary16& id) { return id.toString(); }
std::string Convert::toAString(const std::wstring& text) { return Utf::wideToUtf8(text); }
std::string Convert::toAString(const wchar_t* text) { return text ? Utf::wideToUtf8(text) : std::string(); }
std::string Convert::toAString(const std::u16string& text) { return Utf::utf16ToUtf8(text); }

std::wstring Convert::toWString(const Binary16& id) { return id.toWString(); }
std::wstring Convert::toWString(const std::string& text) { return Utf::utf8ToWide(text); }
std::wstring Convert::toWString(const char* text) { return text ? Utf::utf8ToWide(text) : std::wstring(); }
std::wstring Convert::toWString(const std::u16string& text) { return Utf::utf16ToWide(text); }
// Reads count raw 16-bit units from memory before decoding them, so units must point at 2*count
// readable bytes.
std::wstring Convert::toWString(const void* units, std::size_t count) {
    return Utf::utf16ToWide(Utf::readUnits(units, count));
}

std::u16string Convert::toKVAString(const std::string& text) { return Utf::utf8ToUtf16(text); }
std::u16string Convert::toKVAString(const char* text) { return text ? Utf::utf8ToUtf16(text) : std::u16string(); }
std::u16string Convert::toKVAString(const std::wstring& text) { return Utf::wideToUtf16(text); }
std::u16string Convert::toKVAString(const wchar_t* text) { return text ? Utf::wideToUtf16(text) : std::u16string(); }

namespace {

// Returns 0 for any non-hex character instead of failing, so toByte('g', '1') yields 1.
unsigned hexDigit(std::uint32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Text made only of trim characters becomes empty. For trim("  ab ", " "), begin is 2 and last is
// 3, giving substr(2, 2) = "ab".
template <typename S>
S trimImpl(const S& text, const S& chars, bool left, bool right) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    if (left) {
        begin = text.find_first_not_of(chars);
        if (begin == S::npos) return S();
    }
    if (right) {
        std::size_t last = text.find_last_not_of(chars);
        if (last == S::npos) return S();
        end = last + 1;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

// Combines two hex digits, high digit first: toByte('4', 'f') is 4*16 + 15 = 79.
unsigned char Convert::toByte(char high, char low) {
    return static_cast<unsigned char>(hexDigit(static_cast<unsigned char>(high)) * 16 +
                                      hexDigit(static_cast<unsigned char>(low)));
}
unsigned char Convert::toByte(wchar_t high, wchar_t low) {
    return static_cast<unsigned char>(hexDigit(static_cast<std::uint32_t>(high)) * 16 +
                                      hexDigit(static_cast<std::uint32_t>(low)));
}

std::string Convert::trim(const std::string& t, const std::string& c) { return trimImpl(t, c, true, true); }
std::string Convert::trimLeft(const std::string& t, const std::string& c) { return trimImpl(t, c, true, false); }
std::string Convert::trimRight(const std::string& t, const std::string& c) { return trimImpl(t, c, false, true); }
std::wstring Convert::trim(const std::wstring& t, const std::wstring& c) { return trimImpl(t, c, true, true); }
std::wstring Convert::trimLeft(const std::wstring& t, const std::wstring& c) { return trimImpl(t, c, true, false); }
std::wstring Convert::trimRight(const std::wstring& t, const std::wstring& c) { return trimImpl(t, c, false, true); }

}  // namespace KessTypes
