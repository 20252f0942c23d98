#pragma once
// Text parsers shared by the configuration readers, the property mapper and the web pages.
//
// The format flags come in the stream numbering that configuration callers and stored settings
// use (skipws 0x0001 ... dec 0x0200, boolalpha 0x4000); they are mapped onto the standard
// library's flags here, since this library's numbering of std::ios_base::fmtflags differs.

#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include <type_traits>

namespace KessVaro {

enum EFormatFlag : std::uint32_t {
    EFormatFlag_SKIPWS = 0x0001,
    EFormatFlag_UNITBUF = 0x0002,
    EFormatFlag_UPPERCASE = 0x0004,
    EFormatFlag_SHOWBASE = 0x0008,
    EFormatFlag_SHOWPOINT = 0x0010,
    EFormatFlag_SHOWPOS = 0x0020,
    EFormatFlag_LEFT = 0x0040,
    EFormatFlag_RIGHT = 0x0080,
    EFormatFlag_INTERNAL = 0x0100,
    EFormatFlag_DEC = 0x0200,
    EFormatFlag_OCT = 0x0400,
    EFormatFlag_HEX = 0x0800,
    EFormatFlag_SCIENTIFIC = 0x1000,
    EFormatFlag_FIXED = 0x2000,
    EFormatFlag_BOOLALPHA = 0x4000,
};

// Only the low 16 bits carry flags.
inline std::ios_base::fmtflags toStreamFlags(std::uint32_t flags) {
    struct Pair {
        std::uint32_t ours;
        std::ios_base::fmtflags std;
    };
    static const Pair pairs[] = {
        {EFormatFlag_SKIPWS, std::ios_base::skipws},       {EFormatFlag_UNITBUF, std::ios_base::unitbuf},
        {EFormatFlag_UPPERCASE, std::ios_base::uppercase}, {EFormatFlag_SHOWBASE, std::ios_base::showbase},
        {EFormatFlag_SHOWPOINT, std::ios_base::showpoint}, {EFormatFlag_SHOWPOS, std::ios_base::showpos},
        {EFormatFlag_LEFT, std::ios_base::left},           {EFormatFlag_RIGHT, std::ios_base::right},
        {EFormatFlag_INTERNAL, std::ios_base::internal},   {EFormatFlag_DEC, std::ios_base::dec},
        {EFormatFlag_OCT, std::ios_base::oct},             {EFormatFlag_HEX, std::ios_base::hex},
        {EFormatFlag_SCIENTIFIC, std::ios_base::scientific}, {EFormatFlag_FIXED, std::ios_base::fixed},
        {EFormatFlag_BOOLALPHA, std::ios_base::boolalpha},
    };
    std::ios_base::fmtflags result{};
    for (const Pair& p : pairs)
        if (flags & p.ours) result |= p.std;
    return result;
}

// Extracts one T from the text with exactly the given flags; false when nothing can be extracted or
// the number lies outside T, and then the value keeps its previous content. A minus sign in front of
// an unsigned number counts as out of range: the stream would otherwise wrap "-1" to the largest value.
template <typename T>
bool tryFromString(T& value, const std::string& text, std::uint32_t flags) {
    static_assert(std::is_arithmetic_v<T>);
    std::istringstream in(text);
    in.flags(toStreamFlags(flags));
    if constexpr (std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
        std::size_t first = (in.flags() & std::ios_base::skipws) ? text.find_first_not_of(" \t\n\v\f\r") : 0;
        if (first < text.size() && text[first] == '-') return false;
    }
    T parsed{};
    if (!(in >> parsed)) return false;
    value = parsed;
    return true;
}

// As tryFromString, for callers that only need the value kept on failure.
template <typename T>
void fromString(T& value, const std::string& text, std::uint32_t flags) {
    tryFromString(value, text, flags);
}

}  // namespace KessVaro
