#pragma once
// MD5 digests. Password digests are taken over the UTF-16LE code units of the password (two bytes
// per unit, no terminator), the form in which peers see the password.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"

namespace KessTools {

class MD5 {
public:
    using Digest = std::array<std::uint8_t, 16>;

    static Digest digest(const void* data, std::size_t size);
    static Digest digest(const std::string& bytes) { return digest(bytes.data(), bytes.size()); }

    // Digest of the UTF-16LE form of the text, in digest byte order.
    static KessTypes::Binary16 digestUtf16(const std::u16string& text);
    // The wide text is turned into UTF-16 first (characters outside the BMP as surrogate pairs).
    static KessTypes::Binary16 digestUtf16(const std::wstring& text);

    // Lower-case hexadecimal text of a digest.
    static std::string toHex(const Digest& digest);
    static std::string toHex(const KessTypes::Binary16& digest);
};

}  // namespace KessTools
