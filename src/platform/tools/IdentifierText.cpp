/*
 * Converts identifiers between text and Binary16: the dashed hexadecimal form is read through a
 * byte position table, and the leading 8 bytes are printed as a decimal number.
 */
#include "platform/tools/IdentifierText.h"

#include "KessTypes/Convert.h"

namespace KessVaro {

namespace {

// Position of each byte of the text in the binary form.
constexpr int kByteOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace

bool parseGuidString(KessTypes::Binary16& id, const std::string& text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    KessTypes::Binary16 parsed;
    std::size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        // The four dashes checked above are skipped here, so pos always lands on a digit pair.
        if (text[pos] == '-') ++pos;
        parsed[kByteOrder[i]] = KessTypes::Convert::toByte(text[pos], text[pos + 1]);
        pos += 2;
    }
    id = parsed;
    return true;
}

std::string binary16ToDecimalString(const KessTypes::Binary16& id) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | id[static_cast<std::size_t>(i)];
    return std::to_string(value);
}

}  // namespace KessVaro
