#pragma once
// Signed 32-bit number from a text, read with the given stream format flags (low 16 bits); a failed
// extraction leaves the value as it was.

#include <cstdint>
#include <string>

#include "platform/tools/FromString.h"

namespace KessVaro {

inline void stringToInt(std::int32_t& value, const std::string& text, std::uint32_t flags) {
    fromString(value, text, flags);
}

}  // namespace KessVaro
