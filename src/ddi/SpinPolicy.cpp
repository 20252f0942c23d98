/*
 * Decides once, from the usable cores, whether waiting threads may spin: only with more than two.
 */
#include "ddi/SpinPolicy.h"

#include <sched.h>

namespace KessVaro {

bool spinAllowed() {
    static const bool allowed = [] {
        cpu_set_t set;
        if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 2;
        return std::thread::hardware_concurrency() > 2;
    }();
    return allowed;
}

}  // namespace KessVaro
