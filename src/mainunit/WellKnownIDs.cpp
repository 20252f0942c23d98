/*
 * Defines MAINUNIT_ID, parsed from its text form during static initialization.
 */
#include "KessVaro/WellKnownIDs.h"

#include <string>

namespace KessVaro {

namespace {

KessTypes::Binary16 fromText(const char* text) {
    KessTypes::Binary16 id;
    // The parse result is not checked.
    KessTypes::Binary16::parse(std::string(text), id);
    return id;
}

}  // namespace

const KessTypes::Binary16 MAINUNIT_ID = fromText("c9e4663e-cd55-4058-b919-01a42e94eacb");

}  // namespace KessVaro
