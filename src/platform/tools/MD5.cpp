/*
 * Computes MD5 digests through OpenSSL's one-shot EVP_Digest and renders them as lowercase
 * hexadecimal. Text is hashed as UTF-16 little-endian code units. The wide-string overload first
 * converts to UTF-16 and then hands off to the u16string overload, which lays out the bytes and
 * calls digest.
 */
#include "KessTools/MD5.h"

#include <openssl/evp.h>

#include <vector>

namespace KessTools {

MD5::Digest MD5::digest(const void* data, std::size_t size) {
    Digest out{};
    unsigned int len = 0;
    // EVP_Digest with MD5 cannot fail for in-memory input unless the library is broken; a zero
    // digest would then be returned.
    EVP_Digest(data, size, out.data(), &len, EVP_md5(), nullptr);
    return out;
}

KessTypes::Binary16 MD5::digestUtf16(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // The low byte goes first, so each code unit becomes two bytes in little-endian order
        // whatever the host's byte order; "A" hashes as 41 00.
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    const Digest d = digest(bytes.data(), bytes.size());
    return KessTypes::Binary16(d.data());
}

KessTypes::Binary16 MD5::digestUtf16(const std::wstring& text) {
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<char32_t>(wc);
        // Values beyond U+10FFFF become U+FFFD. With a 4-byte wchar_t a surrogate value is
        // replaced as well, while with a 2-byte wchar_t surrogates already are UTF-16 halves and
        // pass through unchanged.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF && sizeof(wchar_t) > 2)) c = 0xFFFD;
        if (c >= 0x10000) {
            // A supplementary code point becomes a surrogate pair: U+1F600 minus 0x10000 is
            // 0xF600, which gives 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
            c -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    return digestUtf16(units);
}

std::string MD5::toHex(const Digest& d) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        // The high nibble comes first, so the byte 0xA5 prints as "a5" and 16 bytes give 32
        // characters.
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

std::string MD5::toHex(const KessTypes::Binary16& id) {
    Digest d{};
    // Copies the 16 identifier bytes into a digest array, so both overloads share one formatting
    // path.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = id[i];
    return toHex(d);
}

}  // namespace KessTools
