/*
 * Converts text among UTF-8, UTF-16 and wide strings (one code point per wchar_t) by decoding to
 * code points and re-encoding them. It also reads and writes raw 16-bit units. Each decoder hands
 * code points to a callback, so every conversion is one decoder paired with one encoder. Invalid
 * input never fails: UTF-8 errors become U+FFFD, and so do values above 0x10FFFF and surrogates
 * headed for UTF-8, while UTF-16 output keeps lone surrogates.
 */
#include "platform/types/Utf.h"

namespace KessTypes::Utf {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Calls `emit` for each code point of a UTF-16 text; lone surrogates are passed on as they are.
template <typename F>
void decode16(const std::u16string& text, F emit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // Example: the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        emit(c);
    }
}

void encode16(std::u16string& out, char32_t c) {
    // Values beyond Unicode become U+FFFD. A lone surrogate from a wide string passes through as
    // one unit.
    if (c > 0x10FFFF) c = REPLACEMENT;
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

void encode8(std::string& out, char32_t c) {
    // UTF-8 cannot carry surrogates, so they become U+FFFD, as do out-of-range values. U+00E9, for
    // example, encodes as 0xC3 0xA9.
    if (c > 0x10FFFF || isHighSurrogate(c) || isLowSurrogate(c)) c = REPLACEMENT;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Calls `emit` for each code point of a UTF-8 text; each byte of a malformed, overlong or
// truncated sequence and every encoded surrogate yields U+FFFD.
template <typename F>
void decode8(const std::string& text, F emit) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t len;
        char32_t c;
        if (b < 0x80) { emit(b); ++i; continue; }
        // Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 fail as lead bytes. 0xC0 and 0xC1
        // could only start overlong sequences, and bytes above 0xF4 could only start values above
        // 0x10FFFF.
        if (b >= 0xC2 && b <= 0xDF) { len = 2; c = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { len = 3; c = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { len = 4; c = b & 0x07; }
        else { emit(REPLACEMENT); ++i; continue; }
        // A sequence that would run past the end of the text fails instead of being read beyond
        // it.
        bool ok = i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            unsigned char cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (cb & 0x3F);
        }
        if (ok) {
            // Rejects three-byte forms below 0x800, four-byte forms outside 0x10000 to 0x10FFFF,
            // and encoded surrogates.
            if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                isHighSurrogate(c) || isLowSurrogate(c))
                ok = false;
        }
        // Only one byte is skipped on error, so the following bytes are decoded afresh and a valid
        // sequence after a bad lead byte survives.
        if (!ok) { emit(REPLACEMENT); ++i; continue; }
        emit(c);
        i += len;
    }
}

}  // namespace

std::u16string wideToUtf16(const std::wstring& text) {
    std::u16string out;
    // The reserve uses the input length as a first guess; the string still grows if the conversion
    // needs more room.
    out.reserve(text.size());
    for (wchar_t w : text) encode16(out, static_cast<char32_t>(w));
    return out;
}

std::wstring utf16ToWide(const std::u16string& text) {
    std::wstring out;
    out.reserve(text.size());
    decode16(text, [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
    return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    decode16(text, [&](char32_t c) { encode8(out, c); });
    return out;
}

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    decode8(text, [&](char32_t c) { encode16(out, c); });
    return out;
}

std::string wideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) encode8(out, static_cast<char32_t>(w));
    return out;
}

std::wstring utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    decode8(text, [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
    return out;
}

// Reads count units of 2 bytes each through readU16, so units must point at 2*count readable
// bytes.
std::u16string readUnits(const void* units, std::size_t count) {
    std::u16string out(count, u'\0');
    const unsigned char* p = static_cast<const unsigned char*>(units);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char16_t>(readU16(p + 2 * i));
    return out;
}

// Writes 2 bytes per unit with no terminator, so dest needs room for 2*text.size() bytes.
void writeUnits(void* dest, const std::u16string& text) {
    unsigned char* p = static_cast<unsigned char*>(dest);
    for (std::size_t i = 0; i < text.size(); ++i) writeU16(p + 2 * i, static_cast<std::uint16_t>(text[i]));
}

}  // namespace KessTypes::Utf
