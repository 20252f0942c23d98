/*
 * narrow encodes each wchar_t as one code point of one to four UTF-8 bytes, chosen by its range.
 * wide decodes lead and continuation bytes back into code points. A byte that does not start a
 * complete sequence passes through as its own value.
 */
#pragma once
// Wide/narrow (UTF-8) conversion of configuration texts.

#include <string>

namespace KessVaro::ConfText {

inline std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t wc : text) {
        char32_t c = static_cast<char32_t>(wc);
        // The byte count follows the code point's range. For example, U+00E9 becomes 0xC3 0xA9,
        // that is 0xC0|3 followed by 0x80|0x29.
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
    return out;
}

inline std::wstring wide(const std::string& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes that follow; any other lead byte
        // yields -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // An invalid lead byte, or a sequence cut off by the end of the text, is copied through as
        // one byte value. For an ASCII byte this test never holds.
        if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        // 0x3F >> extra keeps the lead byte's payload bits through the masks 0x1F, 0x0F or 0x07.
        // For example, C3 A9 gives 3, then (3<<6)|0x29 = 0xE9.
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(static_cast<wchar_t>(c));
        i += extra + 1;
    }
    return out;
}

}  // namespace KessVaro::ConfText
