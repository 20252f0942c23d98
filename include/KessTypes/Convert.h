#pragma once
// Text conversions at the boundaries: narrow texts are UTF-8, wide texts are UTF-32 (wchar_t on
// Linux) and the stored/wire form ("KVA string") is UTF-16, surrogate pairs included.
// Malformed input never throws: undecodable sequences become U+FFFD.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessTypes/DataType.h"

namespace KessTypes {

class Convert {
public:
    // Identifier in its 36-character text form.
    static std::string toAString(const Binary16& id);
    static std::string toAString(const std::wstring& text);
    static std::string toAString(const wchar_t* text);
    static std::string toAString(const std::u16string& text);

    static std::wstring toWString(const Binary16& id);
    static std::wstring toWString(const std::string& text);
    static std::wstring toWString(const char* text);
    static std::wstring toWString(const std::u16string& text);
    // `count` UTF-16 units read from a possibly unaligned buffer.
    static std::wstring toWString(const void* units, std::size_t count);

    static std::u16string toKVAString(const std::string& text);
    static std::u16string toKVAString(const char* text);
    static std::u16string toKVAString(const std::wstring& text);
    static std::u16string toKVAString(const wchar_t* text);

    // Two hexadecimal digits to a byte; a character that is not a hex digit counts as 0.
    static unsigned char toByte(char high, char low);
    static unsigned char toByte(wchar_t high, wchar_t low);

    static std::string trim(const std::string& text, const std::string& chars = " \t\r\n");
    static std::string trimLeft(const std::string& text, const std::string& chars = " \t\r\n");
    static std::string trimRight(const std::string& text, const std::string& chars = " \t\r\n");
    static std::wstring trim(const std::wstring& text, const std::wstring& chars = L" \t\r\n");
    static std::wstring trimLeft(const std::wstring& text, const std::wstring& chars = L" \t\r\n");
    static std::wstring trimRight(const std::wstring& text, const std::wstring& chars = L" \t\r\n");

    static std::string dataTypeToString(std::uint32_t code) { return KessTypes::dataTypeToString(code); }
};

}  // namespace KessTypes
