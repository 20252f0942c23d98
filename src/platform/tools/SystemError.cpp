#include "platform/tools/SystemError.h"

#include <string.h>

namespace KessTools::Detail {

std::string systemErrorText(int error) {
    if (error == 0) return "no reason given by the system";
    char buffer[256];
    // The GNU form: the text may be a static one rather than the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace KessTools::Detail
