#pragma once
// Result codes of what the MainUnit and the service framework share: the application registry and
// the system records of a data folder.

#include <cstdint>

namespace KessVaro::MUResult {

constexpr std::int32_t OK = 0;
constexpr std::int32_t NO_APP_TYPE = static_cast<std::int32_t>(0xFFF02C33);
constexpr std::int32_t NO_APP_OF_NAME = static_cast<std::int32_t>(0xFFF02C34);
constexpr std::int32_t NO_APP_OF_TYPE = static_cast<std::int32_t>(0xFFF02C35);
constexpr std::int32_t NO_APP_OF_SERVICE = static_cast<std::int32_t>(0xFFF02C36);
constexpr std::int32_t SERVICE_LISTED = static_cast<std::int32_t>(0xFFF02C37);
constexpr std::int32_t APP_WITHOUT_LOCATION = static_cast<std::int32_t>(0xFFF02C38);
constexpr std::int32_t APP_MANY_LOCATIONS = static_cast<std::int32_t>(0xFFF02C39);
constexpr std::int32_t EMPTY_APP_TYPE_ID = static_cast<std::int32_t>(0xFFF02C3B);
constexpr std::int32_t BAD_LOCATION_DEPTH = static_cast<std::int32_t>(0xFFF02C3C);
constexpr std::int32_t NO_LOCAL_SYSTEM = static_cast<std::int32_t>(0xFFF06FCB);
constexpr std::int32_t NO_SYSTEM_IN_PATH = static_cast<std::int32_t>(0xFFF06FCC);

}  // namespace KessVaro::MUResult
