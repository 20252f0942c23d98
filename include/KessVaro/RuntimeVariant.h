#pragma once
// Which variant of the system this process runs. The type definitions decide it: a "metadata.osd"
// whose header Options is 255 switches the process to the restricted variant, for good.

#include <atomic>
#include <cstdint>

namespace KessVaro {

enum ERuntimeVariant : std::uint8_t {
    ERuntimeVariant_STANDARD = 0,
    ERuntimeVariant_RESTRICTED = 255,
};

// Set at start-up while the type definitions are read, read by many threads afterwards.
extern std::atomic<ERuntimeVariant> m_RuntimeVariant;

}  // namespace KessVaro
