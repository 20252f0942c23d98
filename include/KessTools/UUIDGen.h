#pragma once
// New identifiers and the kinds of identifiers (RFC 9562 version and variant fields, read in the
// text form: the version is the first digit of the third group).
//   version 4: random identifiers (objects, sessions, transfers);
//   version 7: singleton identifiers (a 48-bit millisecond time, then random bits);
//   version 8: location identifiers (layout in KessTools/Tools.h).

#include <cstddef>

#include "KessTypes/Binary16.h"

namespace KessTools {

class UUIDGen {
public:
    // Length of an identifier's text form.
    static constexpr std::size_t UUID_STRING_LENGTH = 36;

    static constexpr int mc_ErrInvalidVersion = -1;  // get was asked for a version it does not make
    static constexpr int mc_ErrRandomSource = -2;     // the system's random source failed

    // Fills id with a new identifier of version 4 or 7 from the system's random source.
    // 0 on success; a negative code (id unchanged) on failure.
    static int get(KessTypes::Binary16& id, int version = 4);

    // The version field; 0 for an identifier without the RFC variant (such as the empty one).
    static int getVersion(const KessTypes::Binary16& id);
    static bool isSingletonUuid(const KessTypes::Binary16& id);
    // A well-formed location identifier (version 8 with a valid level layout).
    static bool isLocationUuid(const KessTypes::Binary16& id);
};

}  // namespace KessTools
