#pragma once
// Result codes of the write operations of the service framework.

#include <cstdint>

namespace KessVaro::WriteResult {

}  // namespace KessVaro::WriteResult
