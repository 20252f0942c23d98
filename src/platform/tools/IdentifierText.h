#pragma once
// Text forms of identifiers given in configuration files, command lines and page queries.

#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro {

// Reads "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (first three groups little-endian) into id.
// False, id unchanged, when the text is not 36 characters long or a dash is missing.
// Characters are not checked for being hexadecimal digits (see Convert::toByte).
bool parseGuidString(KessTypes::Binary16& id, const std::string& text);

// The leading 8 bytes of id as a little-endian unsigned number, in decimal.
std::string binary16ToDecimalString(const KessTypes::Binary16& id);

}  // namespace KessVaro
