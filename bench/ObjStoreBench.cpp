// Typed Int32 reads and writes of the object store, on one thread and on four threads that share one
// store (and so its lock). Without sanitizers the counters also report heap allocations per operation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "objstore/DataTypes.h"
#include "support/TypeFixtures.h"

#if !defined(__SANITIZE_ADDRESS__)
#define KVA_COUNT_ALLOCATIONS 1
namespace {
thread_local std::size_t t_nAllocations = 0;
}
void* operator new(std::size_t size) {
    ++t_nAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    ++t_nAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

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

void reportAllocations(benchmark::State& state, std::size_t before) {
#ifdef KVA_COUNT_ALLOCATIONS
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(t_nAllocations - before) /
                                                     static_cast<double>(state.iterations()));
#else
    (void)state;
    (void)before;
#endif
}

std::size_t allocations() {
#ifdef KVA_COUNT_ALLOCATIONS
    return t_nAllocations;
#else
    return 0;
#endif
}

void BM_GetAttribInt32(benchmark::State& state) {
    BenchStore& bench = benchStore();
    ObjHandle* handle = bench.handles[state.thread_index()];
    int value = 0;
    const std::size_t before = allocations();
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
    const std::size_t before = allocations();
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
