/*
 * Holds a 16-byte value that can be built from integers, printed as 36-character lower-case
 * hyphenated hex text, and parsed back from narrow or wide text. Printing and parsing use the same
 * kTextOrder table, so text from toString parses back to the same bytes. Every stream operator
 * goes through toString.
 */
#include "KessTypes/Binary16.h"

#include <ostream>

namespace KessTypes {

// EMPTY and MIN are both default-constructed, so they compare equal. MAX has every byte set to
// 0xFF.
const Binary16 Binary16::EMPTY{};
const Binary16 Binary16::MIN{};
const Binary16 Binary16::MAX = [] {
    Binary16 id;
    std::memset(id.data(), 0xFF, SIZE);
    return id;
}();

namespace {

// Writes the low byte first: int32 0x01020304 becomes 04 03 02 01. Signed values go through their
// unsigned form, so -1 as int32 gives four 0xFF bytes.
template <typename T>
void putLittleEndian(unsigned char* out, T value) {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<unsigned char>(u & 0xFF);
        u = static_cast<U>(u >> 8);
    }
}

// Byte order of the text form: the first three groups are stored little-endian.
constexpr int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <typename Char>
bool parseText(const std::basic_string<Char>& text, Binary16& out) {
    // The length check runs first, so every later index into text is in range. 32 digits plus 4
    // hyphens make 36 characters.
    if (text.size() != 36) return false;
    unsigned char bytes[16];
    std::size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        // A hyphen comes before byte groups 4, 6, 8 and 10, which gives the 8-4-4-4-12 digit
        // layout.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[pos] != Char('-')) return false;
            ++pos;
        }
        int hi = hexValue(static_cast<int>(text[pos]));
        int lo = hexValue(static_cast<int>(text[pos + 1]));
        if (hi < 0 || lo < 0) return false;
        bytes[kTextOrder[i]] = static_cast<unsigned char>(hi * 16 + lo);
        pos += 2;
    }
    // out is assigned only after all 16 pairs parse, so a failed parse leaves it unchanged.
    out = Binary16(bytes);
    return true;
}

}  // namespace

// m_Bytes{} zeroes all 16 bytes first, so any byte past the integer's width stays zero.
Binary16::Binary16(std::int32_t value) : m_Bytes{} { putLittleEndian(m_Bytes.data(), value); }
Binary16::Binary16(std::uint32_t value) : m_Bytes{} { putLittleEndian(m_Bytes.data(), value); }
Binary16::Binary16(std::uint64_t value) : m_Bytes{} { putLittleEndian(m_Bytes.data(), value); }
Binary16::Binary16(std::int64_t value) : m_Bytes{} { putLittleEndian(m_Bytes.data(), value); }

std::string Binary16::toString() const {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        unsigned char b = m_Bytes[kTextOrder[i]];
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

std::wstring Binary16::toWString() const {
    std::string narrow = toString();
    // Widens one char at a time. This is exact because the text holds only ASCII hex digits and
    // hyphens.
    return std::wstring(narrow.begin(), narrow.end());
}

bool Binary16::parse(const std::string& text, Binary16& out) { return parseText(text, out); }
bool Binary16::parse(const std::wstring& text, Binary16& out) { return parseText(text, out); }

std::ostream& Binary16::write(std::ostream& os) const { return os << toString(); }

std::ostream& operator<<(std::ostream& os, const Binary16& id) { return id.write(os); }
std::wostream& operator<<(std::wostream& os, const Binary16& id) { return os << id.toWString(); }

}  // namespace KessTypes
