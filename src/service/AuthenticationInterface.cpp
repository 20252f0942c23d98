#include "service/AuthenticationInterface.h"

#include <sys/random.h>

namespace KessVaro {

std::uint32_t ServiceAuthentication::createLogOnRandom() {
    std::uint32_t raw = 0;
    // getrandom on a 4-byte request does not return short; on failure the range's start still is valid.
    if (::getrandom(&raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) raw = 0;
    return 1000 + raw % 9000;
}

}  // namespace KessVaro
