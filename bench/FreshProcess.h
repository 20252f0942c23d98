#pragma once
// Measurements taken in a process of their own: the benchmark program starts itself anew with one of
// the arguments below, the new process (whose heap and memory nothing used before) does the work and
// reports its figures back through a pipe, and its parent reads them.

#include <cstdint>
#include <string>
#include <vector>

namespace KessVaroBench {

// The argument that makes the program load one snapshot (StartupBench.cpp): followed by the system
// folder, the type-definition file and the number of the descriptor to report on.
inline constexpr const char* STARTUP_LOAD_ARG = "--kva-startup-load";

// What the new process reports on a load.
struct StartupFigures {
    std::int32_t result = -1;         // the load's result
    std::int64_t loadNs = 0;          // the load alone
    std::int64_t loadCpuNs = 0;       // the process's processor time during the load (user and system)
    std::int64_t objects = 0;         // objects the store lists afterwards
    std::int64_t residentBefore = 0;  // resident bytes before and after the load, peak at its end
    std::int64_t residentAfter = 0;
    std::int64_t residentPeak = 0;
    std::int64_t recordBytes = 0;  // the loaded objects' records in the file, as far as they are used
    std::int64_t pageFaults = 0;   // minor page faults during the load
};

// Runs the load in the new process; its exit status.
int startupLoad(int argc, char** argv);

// Starts this program with the arguments and waits for it; true with the figures it wrote.
bool runFreshProcess(const std::vector<std::string>& args, StartupFigures& figures);

}  // namespace KessVaroBench
