/*
 * Encodes a hierarchical location, a path of up to LOCATION_MAX_DEPTH 16-bit levels, into a
 * version-8 RFC 9562 identifier and reads it back. The 122 bits left free by the version and
 * variant fields carry a 4-bit depth, then each level in 16 bits, most significant bit first in
 * text byte order, with zeros after the last level. The public functions decode with levels, work
 * on the path vector and re-encode with fromLevels. Malformed input or an impossible result
 * becomes LOCATION_EMPTY. A level keeps a schema in its top 4 bits and a number in its low 12.
 */
#include "KessTools/Tools.h"

#include <cctype>

#include "platform/tools/UuidLayout.h"

namespace KessTools {

// Value-initialised marker for "no location". Failures return it, and locationMakeChild and
// locationIsChildOf treat it as the root above every depth-1 location.
const KessTypes::Binary16 Tools::LOCATION_EMPTY{};

namespace {

// 128 bits less the 4-bit version and 2-bit variant fields. Payload bit 48 lands at text bit 52
// and bit 60 at 66, past the version bits (48–51) and the variant bits (64–65).
constexpr int mc_PayloadBits = 122;
constexpr int mc_LevelBits = 16;
constexpr int mc_DepthBits = 4;

// Position in the 128-bit text order of payload bit k, skipping the version and variant fields.
int bitPosition(int k) { return k < 48 ? k : (k < 60 ? k + 4 : k + 6); }

// Reads count payload bits starting at bit first, most significant first, into the low bits of the
// result. The calls here read 1, 4 or 16 bits.
unsigned readBits(const Detail::UuidBytes& b, int first, int count) {
    unsigned value = 0;
    for (int k = first; k < first + count; ++k) {
        const int pos = bitPosition(k);
        value = (value << 1) | ((b[static_cast<std::size_t>(pos / 8)] >> (7 - pos % 8)) & 1u);
    }
    return value;
}

// Bit first receives bit count-1 of value, and so on down to bit 0. Bits of value above count are
// ignored, and each target bit is set or cleared.
void writeBits(Detail::UuidBytes& b, int first, int count, unsigned value) {
    for (int k = first; k < first + count; ++k) {
        const int pos = bitPosition(k);
        const unsigned bit = (value >> (first + count - 1 - k)) & 1u;
        auto& byte = b[static_cast<std::size_t>(pos / 8)];
        const auto mask = static_cast<std::uint8_t>(0x80u >> (pos % 8));
        byte = static_cast<std::uint8_t>(bit ? (byte | mask) : (byte & ~mask));
    }
}

// The depth fills payload bits 0–3, so level i starts at 4 + 16i: level 0 at bit 4, level 2 at bit
// 36.
int levelOffset(int i) { return mc_DepthBits + mc_LevelBits * i; }

// Depth of a well-formed location, else 0.
int depthOf(const Detail::UuidBytes& b) {
    // A location is well-formed when it has version 8, the RFC variant, a depth from 1 to
    // LOCATION_MAX_DEPTH, and zeros in every payload bit after the last level. Requiring those
    // zeros leaves one bit pattern per path, so == on identifiers compares paths.
    if (Detail::uuidVersion(b) != 8 || !Detail::uuidVariantIsRfc(b)) return 0;
    const int depth = static_cast<int>(readBits(b, 0, mc_DepthBits));
    if (depth < 1 || depth > Tools::LOCATION_MAX_DEPTH) return 0;
    const int used = levelOffset(depth);
    for (int k = used; k < mc_PayloadBits; ++k)
        if (readBits(b, k, 1) != 0) return 0;
    return depth;
}

// The decoded path, which is empty for LOCATION_EMPTY and for any malformed identifier.
std::vector<std::uint16_t> levels(const KessTypes::Binary16& location) {
    const auto b = Detail::toTextOrder(location);
    const int depth = depthOf(b);
    std::vector<std::uint16_t> out;
    for (int i = 0; i < depth; ++i) out.push_back(static_cast<std::uint16_t>(readBits(b, levelOffset(i), mc_LevelBits)));
    return out;
}

KessTypes::Binary16 fromLevels(const std::vector<std::uint16_t>& path) {
    // An empty path has no encoding and a longer one would exceed the depth limit, so both give
    // LOCATION_EMPTY. Example: {0x3005} writes depth 1 into bits 0–3 and 0x3005 into bits 4–19,
    // and the rest stays zero.
    if (path.empty() || path.size() > static_cast<std::size_t>(Tools::LOCATION_MAX_DEPTH)) return Tools::LOCATION_EMPTY;
    Detail::UuidBytes b{};
    writeBits(b, 0, mc_DepthBits, static_cast<unsigned>(path.size()));
    for (std::size_t i = 0; i < path.size(); ++i) writeBits(b, levelOffset(static_cast<int>(i)), mc_LevelBits, path[i]);
    // The version and variant are stamped last. bitPosition never maps a payload bit onto those
    // fields, so the payload is left as written.
    Detail::setVersionAndVariant(b, 8);
    return Detail::fromTextOrder(b);
}

bool isPrefix(const std::vector<std::uint16_t>& prefix, const std::vector<std::uint16_t>& path) {
    if (prefix.size() > path.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (prefix[i] != path[i]) return false;
    return true;
}

}  // namespace

int Tools::locationGetDepth(const KessTypes::Binary16& location) { return depthOf(Detail::toTextOrder(location)); }

KessTypes::Binary16 Tools::locationGetParent(const KessTypes::Binary16& location) {
    auto path = levels(location);
    // A depth-1 location's parent is the root, LOCATION_EMPTY. A malformed location also gives
    // LOCATION_EMPTY.
    if (path.size() <= 1) return LOCATION_EMPTY;
    path.pop_back();
    return fromLevels(path);
}

KessTypes::Binary16 Tools::locationMakeChild(const KessTypes::Binary16& parent, std::uint16_t level) {
    std::vector<std::uint16_t> path;
    // An empty parent starts a depth-1 path. A malformed parent is refused rather than read as the
    // root. A parent already at maximum depth fails inside fromLevels.
    if (parent != LOCATION_EMPTY) {
        path = levels(parent);
        if (path.empty()) return LOCATION_EMPTY;
    }
    path.push_back(level);
    return fromLevels(path);
}

bool Tools::locationIsChildOf(const KessTypes::Binary16& child, const KessTypes::Binary16& parent, bool strict) {
    const bool childEmpty = child == LOCATION_EMPTY;
    const bool parentEmpty = parent == LOCATION_EMPTY;
    if (childEmpty && parentEmpty) return !strict;
    const auto childPath = levels(child);
    const auto parentPath = levels(parent);
    // A non-empty side that does not decode fails the test outright.
    if ((!childEmpty && childPath.empty()) || (!parentEmpty && parentPath.empty())) return false;
    // Once both sides pass that check, an empty side on either end answers true.
    if (childEmpty || parentEmpty) return true;
    // Equal lengths with a matching prefix mean equal paths, which strict mode excludes.
    if (strict && childPath.size() == parentPath.size()) return false;
    return isPrefix(parentPath, childPath);
}

bool Tools::locationIsDirectChildOf(const KessTypes::Binary16& child, const KessTypes::Binary16& parent, bool strict) {
    // A malformed or empty child is never a direct child. A depth-1 child's parent is
    // LOCATION_EMPTY, so that child is a direct child of the root.
    if (locationGetDepth(child) == 0) return false;
    if (!strict && child == parent) return true;
    return locationGetParent(child) == parent;
}

std::vector<std::uint16_t> Tools::locationGetNumberPath(const KessTypes::Binary16& location) { return levels(location); }

std::vector<std::uint8_t> Tools::locationGetSchemaPath(const KessTypes::Binary16& location) {
    std::vector<std::uint8_t> out;
    // Takes the top 4 bits of each level, so level 0x3005 gives schema 3.
    for (auto level : levels(location)) out.push_back(static_cast<std::uint8_t>(level >> 12));
    return out;
}

std::string Tools::locationToString(const KessTypes::Binary16& location) {
    if (location == LOCATION_EMPTY) return std::string();
    const auto path = levels(location);
    // A non-empty identifier that is not a location falls back to the plain identifier text.
    if (path.empty()) return location.toString();
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out += '/';
        // Schema 0 is left out: {0x3005, 0x0007} prints as 3:5/7.
        if (path[i] >> 12) out += std::to_string(path[i] >> 12) + ':';
        out += std::to_string(path[i] & 0x0FFF);
    }
    return out;
}

KessTypes::Binary16 Tools::stringToLocation(const std::string& text) {
    KessTypes::Binary16 id;
    // Text of exactly 36 characters that parses as an identifier is taken as one, and kept only if
    // it decodes as a location. Text of that length that fails to parse is read as a path.
    if (text.size() == 36 && KessTypes::Binary16::parse(text, id)) return locationGetDepth(id) > 0 ? id : LOCATION_EMPTY;

    std::vector<std::uint16_t> path;
    std::size_t pos = 0;
    // Reads at most 5 digits, so value stays at or below 99999 without overflow. It succeeds only
    // when at least one digit was read and value is within limit. For 123456 it stops after 12345,
    // and parsing then fails on the 6.
    auto readNumber = [&](unsigned limit, unsigned& value) {
        const std::size_t start = pos;
        value = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 5)
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        return pos > start && value <= limit;
    };
    while (true) {
        unsigned first = 0;
        if (!readNumber(0xFFFF, first)) return LOCATION_EMPTY;
        unsigned schema = 0;
        unsigned number = first;
        // "3:5" becomes 0x3005 with the schema at most 15 and the number at most 4095. A bare
        // number is schema 0 and must also fit 12 bits, so 4096 fails.
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            schema = first;
            if (schema > 0xF || !readNumber(0x0FFF, number)) return LOCATION_EMPTY;
        } else if (number > 0x0FFF) {
            return LOCATION_EMPTY;
        }
        path.push_back(static_cast<std::uint16_t>(schema << 12 | number));
        // Segments are separated by single slashes. A leading, doubled or trailing slash leaves a
        // segment with no digits, so it fails.
        if (pos == text.size()) break;
        if (text[pos] != '/') return LOCATION_EMPTY;
        ++pos;
    }
    return fromLevels(path);
}

}  // namespace KessTools
