#pragma once
// Location identifiers: the places of the farm tree (farm, house, section, pen, ...).
//
// Encoding. A location identifier is an RFC 9562 version-8 identifier. In its text form (big-endian
// bit order, bit 0 = the first bit of the first hex digit) the version occupies bits 48-51 and the
// variant "10" bits 64-65; the remaining 122 bits, taken in order, form the payload:
//   payload bits 0-3     depth d, 1 to 7 (number of levels)
//   payload bits 4+16*i  level i (i = 0 is the root), 16 bits: schema (high 4 bits) and number
//                        (low 12 bits); levels d to 6 and payload bits 116-121 are zero.
// So the first hex digit of the text is the depth and the levels follow as four hex digits each,
// e.g. depth 2, levels 0x0001 and 0x0005 -> "20001000-5000-8000-8000-000000000000".
// The parent of a location drops its last level; the parent of a root is LOCATION_EMPTY (all
// zero bytes), which is no location identifier itself.
//
// Readable text (locationToString): the levels from the root, separated by "/", each as its
// decimal number, preceded by "<schema>:" when the schema is not 0, e.g. "1/5/2:3".

#include <cstdint>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessTools {

class Tools {
public:
    static const KessTypes::Binary16 LOCATION_EMPTY;
    static constexpr int LOCATION_MAX_DEPTH = 7;

    // Number of levels; 0 for LOCATION_EMPTY and for every identifier that is no location.
    static int locationGetDepth(const KessTypes::Binary16& location);

    // The location one level up; LOCATION_EMPTY for a root and for an identifier that is no location.
    static KessTypes::Binary16 locationGetParent(const KessTypes::Binary16& location);

    // The location one level below parent (LOCATION_EMPTY: a root) with the given level value
    // (schema << 12 | number). LOCATION_EMPTY when parent is no location or has the maximum depth.
    static KessTypes::Binary16 locationMakeChild(const KessTypes::Binary16& parent, std::uint16_t level);

    // Whether child lies below parent: strict, only truly below; not strict, also when both are
    // equal. LOCATION_EMPTY is the parent of every root, so every location lies below it; as the
    // "not yet set" location it also counts as lying below every location (a search for the
    // widest location can start from it). Identifiers that are no locations lie nowhere.
    static bool locationIsChildOf(const KessTypes::Binary16& child, const KessTypes::Binary16& parent, bool strict);
    // Whether parent is exactly the location one level up from child; not strict, also when both
    // are the same location.
    static bool locationIsDirectChildOf(const KessTypes::Binary16& child, const KessTypes::Binary16& parent,
                                        bool strict = true);

    // Level values from the root down, their schemas (high 4 bits) and their numbers (low 12 bits
    // after masking with 0x0FFF). Empty for LOCATION_EMPTY and identifiers that are no location.
    static std::vector<std::uint16_t> locationGetNumberPath(const KessTypes::Binary16& location);
    static std::vector<std::uint8_t> locationGetSchemaPath(const KessTypes::Binary16& location);

    // Readable text (see above); "" for LOCATION_EMPTY, the identifier text for no location.
    static std::string locationToString(const KessTypes::Binary16& location);
    // Reads the readable text or the 36-character identifier text of a location identifier;
    // LOCATION_EMPTY for any other text.
    static KessTypes::Binary16 stringToLocation(const std::string& text);
};

}  // namespace KessTools
