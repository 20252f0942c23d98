// MainUnit store population: pattern and singleton import of a shipped snapshot file beside the plain
// readSnapshot of the same file, and one clean-up run beside the bare deleteObject + removeObj of the
// same objects. Each iteration starts from a fresh store and system folder (set up outside the timing),
// in the same process (label "reused memory"): the store takes memory the previous iteration's store gave
// back. A process's first load, on memory nothing used before, is BM_StartupLoad's (StartupBench.cpp).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "KessTools/Logger.h"
#include "mainunit/CleanUp.h"
#include "mainunit/DefaultData.h"
#include "mainunit/MainUnitStore.h"
#include "objstore/DataTypes.h"

namespace {

using KessTypes::Binary16;
using namespace KessVaro;
using MainUnitTest::MainUnitStore;
using MainUnitTest::SnapshotAuthor;
namespace Types = KessVaroTest::Types;
namespace Plain = KessVaroTest::Types::Plain;

// Object identifiers of a fixture file: ordinary (pattern) or of the singleton kind.
Binary16 objectID(int i, bool singleton) {
    return singleton ? MainUnitTest::singletonID() : Binary16(std::int32_t{i});
}

// Snapshot files of n PLAIN objects with a written group 3; in pattern files a third of them
// reference the next object. Made once per size and kind.
const std::string& fixtureFile(int n, bool singleton) {
    static std::map<std::pair<int, bool>, std::string> files;
    static FilesTest::TempDir dir;
    auto found = files.find({n, singleton});
    if (found != files.end()) return found->second;
    MainUnitStore env;
    SnapshotAuthor author(env);
    for (int i = 1; i <= n; ++i) {
        ObjHandle* h = author.add(Types::PLAIN, objectID(i, singleton));
        author.setCount(h, i % 1000, 2000);
        if (!singleton && i % 3 == 0) author.setIDs(h, Plain::REF, {objectID(i % n + 1, false)});
    }
    const std::string path = dir.file(std::to_string(n) + (singleton ? "-singleton.osd" : "-pattern.osd"));
    author.write(path);
    return files[{n, singleton}] = path;
}

// A fresh MainUnit store with the fixture in its default-data folder.
std::unique_ptr<MainUnitStore> freshStore(int n, bool singleton) {
    auto env = std::make_unique<MainUnitStore>();
    std::filesystem::copy_file(fixtureFile(n, singleton),
                               env->defaultDir(singleton ? "singleton" : "pattern") + "/defaults.osd");
    return env;
}

void quietLog() { KessTools::Logger::getInstance().setLogLevel(KessTools::ELogLevel_ERROR); }

// Objects per second of wall time; its inverse is the time per object.
void perObject(benchmark::State& state, int n) {
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel("reused memory");
}

void BM_ReadSnapshotOfDefaults(benchmark::State& state) {
    quietLog();
    const int n = static_cast<int>(state.range(0));
    const bool singleton = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto env = freshStore(n, singleton);
        std::vector<ObjHandle*> objects;
        state.ResumeTiming();
        env->files().readSnapshot(Binary16::EMPTY, fixtureFile(n, singleton), &objects, false, false, false, false);
        const std::size_t read = objects.size();
        freeObjHandles(&env->mng(), objects);
        state.PauseTiming();
        if (read != static_cast<std::size_t>(n)) state.SkipWithError("snapshot not read whole");
        env.reset();
        state.ResumeTiming();
    }
    perObject(state, n);
}
BENCHMARK(BM_ReadSnapshotOfDefaults)
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PatternImport(benchmark::State& state) {
    quietLog();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto env = freshStore(n, false);
        state.ResumeTiming();
        const std::int32_t result = readPatternFiles(&env->files(), &env->conf, &env->mng(), false, true);
        state.PauseTiming();
        if (result != 0 || env->countOf(Types::PLAIN) != static_cast<std::size_t>(n))
            state.SkipWithError("pattern import failed");
        env.reset();
        state.ResumeTiming();
    }
    perObject(state, n);
}
BENCHMARK(BM_PatternImport)->Arg(10000)->Arg(100000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SingletonImport(benchmark::State& state) {
    quietLog();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto env = freshStore(n, true);
        state.ResumeTiming();
        const std::int32_t result = readSingletonFiles(&env->files(), &env->conf, &env->mng());
        state.PauseTiming();
        if (result != 0 || env->countOf(Types::PLAIN) != static_cast<std::size_t>(n))
            state.SkipWithError("singleton import failed");
        env.reset();
        state.ResumeTiming();
    }
    perObject(state, n);
}
BENCHMARK(BM_SingletonImport)->Arg(10000)->Arg(100000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- clean-up

constexpr int kCleanUpObjects = 100000;

// A store of kCleanUpObjects written COUNTER objects, every second one invalid and old.
std::unique_ptr<MainUnitStore> cleanUpStore(std::vector<ObjHandle*>* invalid) {
    auto env = std::make_unique<MainUnitStore>();
    ObjManager& mng = env->mng();
    KessTools::CriticalSection::Lock lock(mng.getLock());
    std::vector<ObjHandle*> batch;
    for (int i = 1; i <= kCleanUpObjects; ++i) {
        ObjHandle* h = nullptr;
        mng.newObj(h, Types::COUNTER, Binary16(std::int32_t{i}), 1000, Binary16::EMPTY);
        mng.registerObj(h, Binary16::EMPTY, false);
        const bool valid = i % 2 == 0;
        mng.setAttribUnsave<DT::Bool>(h, false, 1000, Binary16::EMPTY, 0, &valid, 1, false);
        batch.push_back(h);
        if (!valid && invalid) invalid->push_back(addObjHandleRef(&mng, h));
        if (batch.size() == 1000) {
            env->files().writeObjects(batch);
            freeObjHandles(&mng, batch);
        }
    }
    env->files().writeObjects(batch);
    freeObjHandles(&mng, batch);
    return env;
}

// Deletes every candidate from snapshot and store, then tells the waiting benchmark.
class DeletingExecute : public CleanUp::Execute {
public:
    DeletingExecute(MainUnitStore& env) : m_Env(env) {}
    std::int32_t execute(const std::atomic<bool>& stop, std::vector<ObjHandle*>& candidates, std::uint32_t& count,
                         Select*) override {
        ObjManager& mng = m_Env.mng();
        KessTools::CriticalSection::Lock lock(mng.getLock());
        for (ObjHandle* candidate : candidates) {
            if (stop) break;
            ObjHandle* h = candidate;
            m_Env.files().deleteObject(h);
            mng.removeObj(h);
            ++count;
        }
        std::lock_guard guard(m_Mutex);
        m_bDone = true;
        m_Done.notify_all();
        return 0;
    }
    void waitDone() {
        std::unique_lock guard(m_Mutex);
        m_Done.wait(guard, [&] { return m_bDone; });
    }

private:
    MainUnitStore& m_Env;
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_bDone = false;
};

void BM_CleanUpRun(benchmark::State& state) {
    quietLog();
    CleanUp::setTimes(600000, 600000, 0);
    CleanUp::setPause(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto env = cleanUpStore(nullptr);
        ObjManager* mng = &env->mng();
        DeletingExecute execute(*env);
        auto cleanUp = std::make_unique<CleanUp>();
        cleanUp->setExecute(&execute);
        cleanUp->setScopes(true, false);
        cleanUp->init(&mng);
        cleanUp->start();
        state.ResumeTiming();
        cleanUp->runNow();
        execute.waitDone();
        state.PauseTiming();
        if (env->countOf(Types::COUNTER) != kCleanUpObjects / 2) state.SkipWithError("clean-up incomplete");
        cleanUp.reset();
        env.reset();
        state.ResumeTiming();
    }
    perObject(state, kCleanUpObjects / 2);
    CleanUp::setTimes(1800000, 43200000, 2592000000ULL);
    CleanUp::setPause(5000);
}
BENCHMARK(BM_CleanUpRun)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareDeleteAndRemove(benchmark::State& state) {
    quietLog();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ObjHandle*> invalid;
        auto env = cleanUpStore(&invalid);
        ObjManager& mng = env->mng();
        state.ResumeTiming();
        {
            KessTools::CriticalSection::Lock lock(mng.getLock());
            for (ObjHandle* candidate : invalid) {
                ObjHandle* h = candidate;
                env->files().deleteObject(h);
                mng.removeObj(h);
            }
        }
        freeObjHandles(&mng, invalid);
        state.PauseTiming();
        if (env->countOf(Types::COUNTER) != kCleanUpObjects / 2) state.SkipWithError("delete incomplete");
        env.reset();
        state.ResumeTiming();
    }
    perObject(state, kCleanUpObjects / 2);
}
BENCHMARK(BM_BareDeleteAndRemove)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
