#pragma once
// The process's resident set as the kernel reports it, for benchmarks that state what a run holds.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace KessVaroBench {

// A figure of /proc/self/status in kB: "VmRSS" now, "VmHWM" the peak since the last reset; 0 when absent.
inline std::uint64_t residentKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(key);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
            return std::strtoull(line.c_str() + length + 1, nullptr, 10);
    return 0;
}

// Restarts the peak ("VmHWM") at the current resident set.
inline void resetResidentPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace KessVaroBench
