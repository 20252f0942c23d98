/*
 * Appends the process id and a per-process counter to the target, so "a.ini" in process 42 first
 * gives "a.ini.~tmp42_1".
 */
#include "platform/tools/TempPath.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace KessTools::Detail {

std::string tempPathBeside(const std::string& target) {
    static std::atomic<unsigned long> counter{0};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".~tmp%ld_%lu", static_cast<long>(::getpid()), ++counter);
    return target + suffix;
}

}  // namespace KessTools::Detail
