/*
 * Defines the well-known Binary16 IDs by parsing their text forms once, during static
 * initialization.
 */
#include "KessVaro/WellKnownIDs.h"

#include <string>

namespace KessVaro {

namespace {

// Parses the text into a default-constructed Binary16 and returns it, so each constant is set in
// one expression.
KessTypes::Binary16 fromText(const char* text) {
    KessTypes::Binary16 id;
    KessTypes::Binary16::parse(std::string(text), id);
    return id;
}

}  // namespace

const KessTypes::Binary16 MAINUNIT_ID = fromText("c9e4663e-cd55-4058-b919-01a42e94eacb");
const KessTypes::Binary16 SERVICEAPI_ID = fromText("9ffbeab3-4f54-4dc7-bdd7-0fdd8cd19152");
const KessTypes::Binary16 METADATA_ID = fromText("8e688961-0853-4ce8-aefb-b51ca6a3f8e1");
const KessTypes::Binary16 SYSTEMOBJECT_ID = fromText("db5e3b19-893b-4d50-bd90-88cbe44d5823");

}  // namespace KessVaro
