#pragma once
// Result codes of the write operations of the service framework.

#include <cstdint>

namespace KessVaro::WriteResult {

constexpr std::int32_t UNCHANGED = 1005001;        // the value equals the stored one; nothing written
constexpr std::int32_t ALREADY_DELETED = 1005002;  // deleteObj of an object already invalid
constexpr std::int32_t NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02B50);
constexpr std::int32_t NO_MODE = static_cast<std::int32_t>(0xFFF02B9C);
constexpr std::int32_t UNKNOWN_TRANSACTION = static_cast<std::int32_t>(0xFFF02BB6);
constexpr std::int32_t READ_ONLY = static_cast<std::int32_t>(0xFFF02B5B);
constexpr std::int32_t READ_ONLY_WHOLE = static_cast<std::int32_t>(0xFFF02B5C);
constexpr std::int32_t GUEST = static_cast<std::int32_t>(0xFFF02B5D);
constexpr std::int32_t ALREADY_REGISTERED = static_cast<std::int32_t>(0xFFF096B9);

}  // namespace KessVaro::WriteResult
