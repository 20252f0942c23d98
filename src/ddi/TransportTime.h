/*
 * Supplies the transport's time stamps: system_clock's time since its epoch, truncated to whole
 * milliseconds by duration_cast and cast to an unsigned 64-bit count.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace KessVaro {

// Milliseconds since 1970-01-01 UTC.
inline std::uint64_t transportNow() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace KessVaro
