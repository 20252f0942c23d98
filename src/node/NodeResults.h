#pragma once
// Result codes of what the MainUnit and the service framework share: the application registry and
// the system records of a data folder.

#include <cstdint>

namespace KessVaro::MUResult {

constexpr std::int32_t OK = 0;

}  // namespace KessVaro::MUResult
