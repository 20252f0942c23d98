// Callback call-outs of the service framework and the cost of a failing operation outside any action.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "AllocCounter.h"
#include "KessTools/KMTime.h"
#include "KessVaro/WellKnownIDs.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "service/ServiceFramework.h"
#include "support/ShippedTypes.h"

namespace {

using namespace KessVaro;

// Each call counts itself into the int that ctx points to, so a benchmark can keep the callbacks'
// effect observable.
void onChange(void* ctx, ServiceAPI*, const ServiceHandle&, const ChangesMap&, short, const unsigned int&,
              const EEventOrigin&) {
    ++*static_cast<int*>(ctx);
}

// An offline framework with one object of the Service type.
struct BenchService {
    // Initialises the framework without connection arguments, then creates one object of type
    // 1010000 with id 5, owned by SERVICEAPI_ID, stamped with the current time.
    BenchService() {
        api = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(std::filesystem::path(KessVaroTest::shippedMetadataDir()).parent_path().string());
        api->setConfig(config);
        api->initialise();
        fw = static_cast<ServiceFramework*>(api);
        fw->store()->newObj(obj, 1010000, KessTypes::Binary16(std::int32_t{5}), KessTools::KMTime::getCurrentTime(),
                            SERVICEAPI_ID);
        // The service handle is the object pointer itself, reinterpreted.
        handle = reinterpret_cast<ServiceHandle>(obj);
    }
    // The object is freed before the framework is destroyed, because freeing goes through
    // fw->store(), which belongs to the instance.
    ~BenchService() {
        freeObjHandle(fw->store(), obj);
        ServiceAPIFactory::destroyInstance(api);
    }
    ServiceAPI* api = nullptr;
    ServiceFramework* fw = nullptr;
    ObjHandle* obj = nullptr;
    ServiceHandle handle = 0;
};

// Allocations per iteration; the counter is process-wide, and each benchmark of this file runs on
// one thread.
void report(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(KessVaroBench::allocationCount() - before) / static_cast<double>(state.iterations()));
}

void BM_CallOutOneEntryPerList(benchmark::State& state) {
    BenchService s;
    int calls = 0;
    // The same callback and counter are registered three times: for every object, for type 1010000
    // and for this one object, giving one entry in each list.
    s.api->addOnObjChange(onChange, &calls);
    const unsigned int type = 1010000;
    s.api->addOnObjChange(onChange, &calls, type);
    s.api->addOnObjChange(onChange, &calls, s.handle);
    s.fw->callouts().callOnObjChange(s.obj, 3, 5, 0, EEventOrigin_Local);  // first walk sizes the lists' cursor slots
    // Taken after the warm-up walk, so its allocations are not counted.
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) s.fw->callouts().callOnObjChange(s.obj, 3, 5, 0, EEventOrigin_Local);
    report(state, before);
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_CallOutOneEntryPerList);

// No callbacks are registered, so only the call-out itself is timed.
void BM_CallOutWithoutLists(benchmark::State& state) {
    BenchService s;
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) s.fw->callouts().callOnObjChange(s.obj, 3, 5, 0, EEventOrigin_Local);
    report(state, before);
}
BENCHMARK(BM_CallOutWithoutLists);

void BM_FailingOperationOutsideAction(benchmark::State& state) {
    BenchService s;
    ServiceHandle inUse = s.handle;  // a variable that already holds a handle is refused
    const std::uint64_t before = KessVaroBench::allocationCount();
    // DoNotOptimize keeps the call and its result from being dropped.
    for (auto _ : state) benchmark::DoNotOptimize(s.api->getMyServiceObj(inUse));
    report(state, before);
}
BENCHMARK(BM_FailingOperationOutsideAction);

}  // namespace
