// File manager: loading a snapshot of 100k objects (and of 1M, whose time per object shows how the load
// scales) into a new store, and typed writes persisted group by group (one flush per operation, as every
// change is written when it is made).
//
// BM_LoadSnapshot loads again and again in one process (label "reused memory"): from its second
// repetition on, the store takes memory an earlier store of the process gave back, which the system
// hands out again without a fault per page. What a MainUnit meets when it starts, the first load of a
// process, is BM_StartupLoad's (StartupBench.cpp).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <string>

#include "ResidentMemory.h"
#include "SnapshotData.h"
#include "files/BinFileMngTestUtil.h"
#include "objstore/DataTypes.h"

namespace {

using KessTypes::Binary16;
using namespace KessVaro;
namespace Types = KessVaroTest::Types;
namespace Plain = KessVaroTest::Types::Plain;

using BenchData::kChanger;
using BenchData::kObjects;
using BenchData::LoadData;
using BenchData::loadData;

// Resident bytes: the store's objects, groups and index lie in chunks of their own, beside the heap.
std::size_t residentBytes() { return KessVaroBench::residentKiB("VmRSS") * 1024; }

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_LoadSnapshot(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    LoadData& data = loadData(objects);
    std::size_t storeBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<FilesTest::FileStore>(data.sys.path());
        store->files.readMetadata(data.meta.path, true);
        const std::size_t before = residentBytes();
        state.ResumeTiming();
        const std::int32_t result = store->files.loadPublicSnapshot(data.sys.path(), false);
        state.PauseTiming();
        if (result != 0) state.SkipWithError("load failed");
        storeBytes = residentBytes() - before;
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * objects);
    state.SetLabel("reused memory");
    state.counters["store_MiB"] = static_cast<double>(storeBytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakRssKiB()) / 1024.0;
    std::ifstream file(data.sys.file("public.osd"), std::ios::binary | std::ios::ate);
    state.counters["file_MiB"] = static_cast<double>(file.tellg()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadSnapshot)->Arg(kObjects)->Arg(10 * kObjects)->Unit(benchmark::kMillisecond);

// One written object in a fresh system folder.
struct WriteEnv {
    FilesTest::MetadataDir meta;
    FilesTest::TempDir sys;
    std::unique_ptr<FilesTest::FileStore> store;
    ObjHandle* handle = nullptr;

    WriteEnv() {
        store = std::make_unique<FilesTest::FileStore>(sys.path());
        store->files.readMetadata(meta.path, true);
        store->files.createPublicSnapshot(sys.path());
        store->files.loadPublicSnapshot(sys.path(), false);
        store->files.openSnapshotStream(std::ios::in | std::ios::out);
        KessTools::CriticalSection::Lock lock(store->mng.getLock());
        store->mng.newObj(handle, Types::PLAIN, Binary16(std::int32_t{1}), 1000, Binary16::EMPTY);
        store->mng.registerObj(handle, Binary16::EMPTY, false);
        store->files.writeObject(handle);
    }
    ~WriteEnv() { store->release(handle); }
};

void BM_SetAndPersistInt32(benchmark::State& state) {
    WriteEnv env;
    ObjManager& mng = env.store->mng;
    int value = 0;
    std::uint64_t time = 1;
    for (auto _ : state) {
        KessTools::CriticalSection::Lock lock(mng.getLock());
        value = (value + 1) % 1000;
        mng.setAttribUnsave<DT::Int32>(env.handle, false, ++time, kChanger, Plain::COUNT, &value, 1, false);
        if (env.store->files.writeObjectGroup(env.handle, 3) != 0) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetAndPersistInt32);

void BM_SetAndPersistString(benchmark::State& state) {
    WriteEnv env;
    ObjManager& mng = env.store->mng;
    // Two lengths in turn: the page keeps its room, the text its variable size.
    const std::string texts[2] = {std::string(20, 'a'), std::string(36, 'b')};
    std::uint64_t time = 1;
    for (auto _ : state) {
        KessTools::CriticalSection::Lock lock(mng.getLock());
        ++time;
        mng.setAttribUnsave(env.handle, false, time, kChanger, Plain::DESCRIPTION, texts[time % 2], false);
        if (env.store->files.writeObjectGroup(env.handle, 8) != 0) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations());
    std::ifstream file(env.sys.file("public.osd"), std::ios::binary | std::ios::ate);
    state.counters["file_bytes"] = static_cast<double>(file.tellg());
}
BENCHMARK(BM_SetAndPersistString);

}  // namespace
