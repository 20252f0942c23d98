#pragma once
// Counts the calls of operator new in this process, so benchmarks can report allocations.

#include <cstdint>

namespace KessVaroBench {

std::uint64_t allocationCount();

}  // namespace KessVaroBench
