// Typed Int32 reads and writes of the object store, on one thread and on four threads that share one
// store (and so its lock). Single-thread runs also report heap allocations per operation.
#include <benchmark/benchmark.h>

#include "AllocCounter.h"
#include "objstore/DataTypes.h"
#include "support/TypeFixtures.h"

namespace {

using KessTypes::Binary16;
using namespace KessVaro;
using namespace KessVaroTest;

// One store for all threads; each thread works on its own object.
struct BenchStore {
    TestStore store;
    ObjHandle* handles[8] = {};
    BenchStore() {
        for (std::uint32_t i = 0; i < 8; ++i) handles[i] = store.create(Types::COUNTER, Binary16(i + 1));
    }
    ~BenchStore() {
        for (ObjHandle*& h : handles) store.release(h);
    }
};

BenchStore& benchStore() {
    static BenchStore* store = new BenchStore;
    return *store;
}

// Allocations per operation; the counter is process-wide, so only single-thread runs report it.
void reportAllocations(benchmark::State& state, std::uint64_t before) {
    if (state.threads() != 1) return;
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(KessVaroBench::allocationCount() - before) / static_cast<double>(state.iterations()));
}

void BM_GetAttribInt32(benchmark::State& state) {
    BenchStore& bench = benchStore();
    ObjHandle* handle = bench.handles[state.thread_index()];
    int value = 0;
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        bench.store.mng.getAttrib<DT::Int32>(handle, Types::Counter::VALUE, &value, 0);
        benchmark::DoNotOptimize(value);
    }
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations());
}

void BM_SetAttribUnsaveInt32(benchmark::State& state) {
    BenchStore& bench = benchStore();
    ObjHandle* handle = bench.handles[state.thread_index()];
    const Binary16 changer(std::uint32_t{77});
    int value = 0;
    std::uint64_t time = 1;
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        ++value;
        ++time;
        KessTools::CriticalSection::Lock lock(bench.store.mng.getLock());
        bench.store.mng.setAttribUnsave<DT::Int32>(handle, false, time, changer, Types::Counter::VALUE, &value, 1,
                                                   false);
    }
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_GetAttribInt32)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SetAttribUnsaveInt32)->Threads(1)->Threads(4)->UseRealTime();
