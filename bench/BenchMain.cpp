// The benchmark program: Google Benchmark's run, or one measurement in a process of its own when a
// benchmark started the program for it (FreshProcess.h).
#include <benchmark/benchmark.h>

#include <cstring>

#include "FreshProcess.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], KessVaroBench::STARTUP_LOAD_ARG) == 0)
        return KessVaroBench::startupLoad(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
