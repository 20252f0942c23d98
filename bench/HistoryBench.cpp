// History recording and reading. BM_HistoryChange: one object's group change through the store,
// without (/0) and with (/1) a recorder selecting it, same run. BM_HistoryRead: 1 million group
// changes of 1000 objects read back with a MinDelta that keeps every tenth (/10) or hundredth (/100)
// change; pages per second, the peak resident memory the reading adds (and per entry kept) and the
// peak of the whole process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "KessTypes/Convert.h"
#include "ResidentMemory.h"
#include "history/HistProvider.h"
#include "history/ObjHistMng.h"
#include "objstore/ClassTree.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"
#include "support/TempFolder.h"
#include "support/TypeFixtures.h"

namespace {

using KessTypes::Binary16;
using namespace KessVaro;
using namespace KessVaroTest;

constexpr std::uint64_t kStart = 1780272000000ULL + 3600000;

// A store whose PLAIN objects a type-449 filter selects, with a recorder on a temporary root.
struct Recorded {
    TestStore store;
    SelectConf conf;
    TempFolder root, data;
    std::unique_ptr<ObjHistMng> history;
    ObjHandle* filter = nullptr;
    std::vector<ObjHandle*> objects;

    explicit Recorded(std::uint32_t count) {
        filter = store.create(Types::FILTER_BASE, Binary16(0x449u));
        {
            KessTools::CriticalSection::Lock lock(store.mng.getLock());
            const std::uint8_t kind = ESelectKind_TYPE_ID;
            const Binary16 type(static_cast<std::uint32_t>(Types::PLAIN));
            store.mng.setAttribUnsave<DT::Byte>(filter, false, 1, Binary16::EMPTY, Types::Statement::KIND, &kind, 1,
                                                false);
            store.mng.setAttribUnsave<DT::Binary16>(filter, false, 1, Binary16::EMPTY, Types::Statement::VALUE, &type,
                                                    1, false);
        }
        HistoryConf c;
        c.HistEnabled = true;
        c.HistPath = KessTypes::Convert::toWString(root.path());
        c.FilterIDs.clear(KessTypes::EDataType_ID);
        c.FilterIDs.addID(Binary16(0x449u));
        history = std::make_unique<ObjHistMng>(0, true);
        history->setClock([] { return kStart; });
        history->init(&store.mng, &conf, data.path(), c, 0);
        store.mng.setHistoryInterface(history.get());
        // Registered with a notice, so that the history has each object's first state.
        for (std::uint32_t i = 0; i < count; ++i) {
            ObjHandle* h = nullptr;
            store.mng.newObj(h, Types::PLAIN, Binary16(i + 1), kStart, Binary16::EMPTY);
            store.mng.registerObj(h, Binary16::EMPTY, true);
            objects.push_back(h);
        }
    }
    ~Recorded() {
        store.mng.setHistoryInterface(nullptr);
        history.reset();
        for (ObjHandle*& h : objects) store.release(h);
        store.release(filter);
    }
    void change(ObjHandle* h, std::int32_t value, std::uint64_t time) {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        store.mng.setAttribUnsave<DT::Int32>(h, true, time, Binary16::EMPTY, Types::Plain::COUNT, &value, 1, false);
    }
};

void BM_HistoryChange(benchmark::State& state) {
    Recorded bench(1);
    if (state.range(0) == 0) bench.store.mng.setHistoryInterface(nullptr);
    std::int32_t value = 0;
    std::uint64_t time = kStart;
    for (auto _ : state) bench.change(bench.objects[0], (value = (value + 1) % 1000), ++time);
}
BENCHMARK(BM_HistoryChange)->Arg(0)->Arg(1);


void BM_HistoryRead(benchmark::State& state) {
    constexpr std::uint32_t kObjects = 1000, kChanges = 1000000;
    Recorded bench(kObjects);
    // Each object changes once a second; a MinDelta of 10 s keeps every tenth change, 100 s every
    // hundredth.
    for (std::uint32_t i = 0; i < kChanges; ++i)
        bench.change(bench.objects[i % kObjects], static_cast<std::int32_t>(i % 1000), kStart + i);
    ObjHandle* request = bench.store.create(Types::HISTORY_REQUEST, Binary16(0x170u), false);
    {
        KessTools::CriticalSection::Lock lock(bench.store.mng.getLock());
        const std::uint8_t kind = ESelectKind_TYPE_ID;
        const Binary16 type(static_cast<std::uint32_t>(Types::PLAIN));
        const unsigned long long t0 = kStart, t1 = kStart + kChanges;
        const float minDelta = static_cast<float>(state.range(0));
        bench.store.mng.setAttribUnsave<DT::Byte>(request, false, 1, Binary16::EMPTY, 3, &kind, 1, false);
        bench.store.mng.setAttribUnsave<DT::Binary16>(request, false, 1, Binary16::EMPTY, 4, &type, 1, false);
        bench.store.mng.setAttribUnsave<DT::Tick>(request, false, 1, Binary16::EMPTY, 17, &t0, 1, false);
        bench.store.mng.setAttribUnsave<DT::Tick>(request, false, 1, Binary16::EMPTY, 18, &t1, 1, false);
        bench.store.mng.setAttribUnsave<DT::Float>(request, false, 1, Binary16::EMPTY, 20, &minDelta, 1, false);
    }
    std::size_t entries = 0;
    double readPeak = 0;
    for (auto _ : state) {
        // What the reading itself holds at its peak: the process's peak since just before it.
        const std::uint64_t before = KessVaroBench::residentKiB("VmRSS") * 1024;
        KessVaroBench::resetResidentPeak();
        {
            auto provider = std::make_shared<HistProvider>(&bench.store.mng, request);
            HistPreparer preparer;
            preparer.setup(&bench.store.mng, &bench.conf);
            preparer.prepare(bench.history->getHistRoot(), provider, bench.history.get(), true, false);
            HistObjList list;
            provider->getList(list);
            entries = list.size();
        }
        const std::uint64_t peak = KessVaroBench::residentKiB("VmHWM") * 1024;
        readPeak = std::max(readPeak, static_cast<double>(peak > before ? peak - before : 0));
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(kChanges) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["readPeak_MiB"] = readPeak / (1024.0 * 1024.0);
    state.counters["bytes/entry"] = entries != 0 ? readPeak / static_cast<double>(entries) : 0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    bench.store.release(request);
}
BENCHMARK(BM_HistoryRead)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
