#pragma once
// Small helpers of the MainUnit's message handling.

#include <atomic>
#include <cstdint>

namespace KessVaro {

// Lowers a count of running users by one; a count of 0 stays 0.
inline void decrementIfNonZero(std::atomic<std::uint32_t>& count) {
    std::uint32_t value = count.load();
    while (value != 0 && !count.compare_exchange_weak(value, value - 1)) {
    }
}

}  // namespace KessVaro
