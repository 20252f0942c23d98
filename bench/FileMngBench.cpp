// File manager: loading a snapshot of 100k objects into a new store, and typed writes persisted group by
// group (one flush per operation, as every change is written when it is made).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <string>

#include "files/BinFileMngTestUtil.h"
#include "objstore/DataTypes.h"

namespace {

using KessTypes::Binary16;
using namespace KessVaro;
namespace Types = KessVaroTest::Types;
namespace Plain = KessVaroTest::Types::Plain;

constexpr int kObjects = 100000;
const Binary16 kChanger(std::int32_t{77});

// Heap bytes in use (the store's objects, groups, handles and registry).
std::size_t heapInUse() { return mallinfo2().uordblks; }

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Type definitions and a system folder with a public snapshot of kObjects PLAIN objects, each with
// groups 3 (Int32, Int16, Float, Tick), 7 (ID, Binary16, Bool, Byte, Int64, UInt16/32/64, Double) and
// 8 (variable String, ResString) written; built once per process.
struct LoadData {
    FilesTest::MetadataDir meta;
    FilesTest::TempDir sys;

    LoadData() {
        FilesTest::FileStore store(sys.path());
        store.files.readMetadata(meta.path, true);
        store.files.createPublicSnapshot(sys.path());
        store.files.loadPublicSnapshot(sys.path(), false);
        std::vector<ObjHandle*> batch;
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        for (int i = 1; i <= kObjects; ++i) {
            ObjHandle* h = nullptr;
            store.mng.newObj(h, Types::PLAIN, Binary16(std::int32_t{i}), 1000, Binary16::EMPTY);
            store.mng.registerObj(h, Binary16::EMPTY, false);
            const int count = i % 1000;
            const short level = static_cast<short>(i);
            const float ratio = i * 0.25f;
            const unsigned long long until = 1700000000000ull + i;
            store.mng.setAttribUnsave<DT::Int32>(h, false, 2000, kChanger, Plain::COUNT, &count, 1, false);
            store.mng.setAttribUnsave<DT::Int16>(h, false, 2000, kChanger, Plain::LEVEL, &level, 1, false);
            store.mng.setAttribUnsave<DT::Float>(h, false, 2000, kChanger, Plain::RATIO, &ratio, 1, false);
            store.mng.setAttribUnsave<DT::Tick>(h, false, 2000, kChanger, Plain::UNTIL, &until, 1, false);
            const Binary16 ref(std::int32_t{i + 1});
            const long long big = -7ll * i;
            const double real = i / 3.0;
            store.mng.setAttribUnsave<DT::ID>(h, false, 2000, kChanger, Plain::REF, &ref, 1, false);
            store.mng.setAttribUnsave<DT::Int64>(h, false, 2000, kChanger, Plain::BIG, &big, 1, false);
            store.mng.setAttribUnsave<DT::Double>(h, false, 2000, kChanger, Plain::REAL, &real, 1, false);
            store.mng.setAttribUnsave(h, false, 2000, kChanger, Plain::DESCRIPTION,
                                      std::string("object ") + std::to_string(i), false);
            batch.push_back(h);
            if (batch.size() == 1000) {
                store.files.writeObjects(batch);
                freeObjHandles(&store.mng, batch);
            }
        }
        store.files.writeObjects(batch);
        freeObjHandles(&store.mng, batch);
    }
};

LoadData& loadData() {
    static LoadData* data = new LoadData;
    return *data;
}

void BM_LoadSnapshot100k(benchmark::State& state) {
    LoadData& data = loadData();
    std::size_t storeBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<FilesTest::FileStore>(data.sys.path());
        store->files.readMetadata(data.meta.path, true);
        const std::size_t before = heapInUse();
        state.ResumeTiming();
        const std::int32_t result = store->files.loadPublicSnapshot(data.sys.path(), false);
        state.PauseTiming();
        if (result != 0) state.SkipWithError("load failed");
        storeBytes = heapInUse() - before;
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
    state.counters["store_MiB"] = static_cast<double>(storeBytes) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakRssKiB()) / 1024.0;
    std::ifstream file(data.sys.file("public.osd"), std::ios::binary | std::ios::ate);
    state.counters["file_MiB"] = static_cast<double>(file.tellg()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadSnapshot100k)->Unit(benchmark::kMillisecond);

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
