// Selection runs over stores of 10k and 100k objects, and the per-publish cost of asking 50 filters
// whether they select one object.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "KessTools/Tools.h"
#include "objstore/ClassTree.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// Benchmarks selection of type-A objects from stores that hold N objects each of types A and B.
// Stores are built once per size and cached. Each selection benchmark builds one statement object
// that describes a type filter, with or without attribute conditions. It wraps that statement in a
// Select and times selectObjs, freeing the returned handles on every iteration. The publish
// benchmark instead builds 50 filters of three kinds and times isObjSelected on a single fetched
// object. The Store owns every filter handle and frees them in its destructor.
constexpr std::uint32_t TYPE_A = 7001, TYPE_B = 7002;
constexpr std::uint8_t NUM = 3;

// N objects of type A (values 0..99, locations spread over 10 houses of one farm) and N of type B,
// which no benchmark filter selects: a run must not visit them.
struct Store {
    TestStore store;
    ObjManager* mng = &store.mng;
    SelectConf conf;
    Binary16 farm, house;
    // Statement handles made by filter(); each Store keeps all it ever made, including the 50
    // added per publish-benchmark run.
    std::vector<ObjHandle*> filters;

    // Both types get the same Num attribute at index NUM. Object ids carry the type in the high 32
    // bits and i in the low bits, so type 7001 with i=33 gives (7001<<32)|33, the id fetched in
    // the publish benchmark.
    explicit Store(std::uint32_t n) {
        for (std::uint32_t type : {TYPE_A, TYPE_B}) {
            TypeDef def(type, "Numbers", 50);
            store.loader.add(def.standardGroups().group(3).attrib<unsigned int>(NUM, "Num", 3, EDataType_UINT32, 0u,
                                                                                  0u, 1000u));
        }
        farm = KessTools::Tools::locationMakeChild(KessTools::Tools::LOCATION_EMPTY, 1);
        std::vector<Binary16> houses;
        // Houses are children 1..10 of the farm, so house is houses[3], child 4.
        for (std::uint16_t h = 0; h < 10; ++h) houses.push_back(KessTools::Tools::locationMakeChild(farm, h + 1));
        house = houses[3];
        const std::uint64_t time = 2000;
        for (std::uint32_t type : {TYPE_A, TYPE_B}) {
            for (std::uint32_t i = 0; i < n; ++i) {
                ObjHandle* h = nullptr;
                store.mng.newObj(h, type, Binary16(static_cast<std::uint64_t>(type) << 32 | i), time, Binary16::EMPTY);
                store.mng.registerObj(h, Binary16::EMPTY, false);
                // Num cycles 0..99, so a Num < 10 condition matches 10% of the A objects, 1000 of
                // them when n is 10000.
                const unsigned int value = i % 100;
                store.mng.setAttribUnsave<DT::UInt32>(h, false, time, Binary16::EMPTY, NUM, &value, 1, false);
                // The pen is child 1..7 of house i%10 and is stored in attribute 1, the attribute
                // the location filters test.
                const Binary16 pen = KessTools::Tools::locationMakeChild(houses[i % 10], static_cast<std::uint16_t>(i % 7 + 1));
                store.mng.setAttribUnsave<DT::ID>(h, false, time, Binary16::EMPTY, 1, &pen, 1, false);
                // Frees only this local handle; the registered object stays in the manager.
                freeObjHandle(mng, h);
            }
        }
    }
    ~Store() {
        for (ObjHandle*& f : filters) freeObjHandle(mng, f);
    }

    Select* filter(const std::vector<WherePart>& parts) {
        ObjHandle* f = nullptr;
        // Ids count up from 900000 across all filters of this store, so every statement gets its
        // own id; statements are not registered.
        store.mng.newObj(f, Types::STATEMENT, Binary16(static_cast<std::uint32_t>(900000 + filters.size())), 1,
                         Binary16::EMPTY);
        filters.push_back(f);
        const std::uint64_t time = 1;
        const unsigned char kind = ESelectKind_TYPE_ID;
        const Binary16 type(TYPE_A);
        // Attribute 3 holds the select kind and 4 the type value. Attributes 5 to 9 are parallel
        // arrays with one entry per where part, all written with the same count.
        store.mng.setAttribUnsave<DT::Byte>(f, false, time, Binary16::EMPTY, 3, &kind, 1, false);
        store.mng.setAttribUnsave<DT::Binary16>(f, false, time, Binary16::EMPTY, 4, &type, 1, false);
        if (!parts.empty()) {
            std::vector<unsigned char> conds, kinds, indices, ops;
            std::vector<Binary16> values;
            for (const WherePart& p : parts) {
                conds.push_back(0);
                kinds.push_back(p.m_nKind);
                indices.push_back(p.m_nAttribIndex);
                ops.push_back(p.m_nOperator);
                values.push_back(p.m_Value);
            }
            const auto count = static_cast<std::uint16_t>(parts.size());
            store.mng.setAttribUnsave<DT::Byte>(f, false, time, Binary16::EMPTY, 5, conds.data(), count, false);
            store.mng.setAttribUnsave<DT::Byte>(f, false, time, Binary16::EMPTY, 6, kinds.data(), count, false);
            store.mng.setAttribUnsave<DT::Byte>(f, false, time, Binary16::EMPTY, 7, indices.data(), count, false);
            store.mng.setAttribUnsave<DT::Byte>(f, false, time, Binary16::EMPTY, 8, ops.data(), count, false);
            store.mng.setAttribUnsave<DT::Binary16>(f, false, time, Binary16::EMPTY, 9, values.data(), count, false);
        }
        return Select::getForHandle(f, mng, &conf);
    }
};

// Each store stays alive until exit, so its construction is never timed and later benchmarks with
// the same size reuse it.
Store& storeOf(std::uint32_t n) {
    static std::map<std::uint32_t, std::unique_ptr<Store>> stores;
    auto& entry = stores[n];
    if (!entry) entry = std::make_unique<Store>(n);
    return *entry;
}

WherePart part(std::uint8_t attrib, std::uint8_t op, const Binary16& value) {
    WherePart p;
    p.m_nKind = EWhereKind_ATTRIB;
    p.m_nAttribIndex = attrib;
    p.m_nOperator = op;
    p.m_Value = value;
    return p;
}

void runSelection(benchmark::State& state, Store& s, Select* select) {
    std::vector<ObjHandle*> out;
    for (auto _ : state) {
        select->selectObjs(out);
        benchmark::DoNotOptimize(out.data());
        // The counter keeps the size from the last iteration.
        state.counters["selected"] = static_cast<double>(out.size());
        // Releases the handles before the next run so they don't pile up across iterations.
        freeObjHandles(s.mng, out);
    }
    // Counts only the n objects of type A, not the 2n in the store.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SelectTypeOnly(benchmark::State& state) {
    Store& s = storeOf(static_cast<std::uint32_t>(state.range(0)));
    runSelection(state, s, s.filter({}));
}

void BM_SelectAttribute(benchmark::State& state) {
    Store& s = storeOf(static_cast<std::uint32_t>(state.range(0)));
    runSelection(state, s, s.filter({part(NUM, EOperator_LT, Binary16(static_cast<std::uint32_t>(10)))}));
}

void BM_SelectLocation(benchmark::State& state) {
    Store& s = storeOf(static_cast<std::uint32_t>(state.range(0)));
    runSelection(state, s, s.filter({part(1, EOperator_GE, s.house)}));
}

// One publish: 50 filters (type only, attribute values, locations) asked about one object.
void BM_IsObjSelected50Filters(benchmark::State& state) {
    Store& s = storeOf(static_cast<std::uint32_t>(state.range(0)));
    std::vector<Select*> selects;
    for (std::uint32_t i = 0; i < 50; ++i) {
        // i%3 gives 17 Num-equality filters (values 0, 3, …, 48), 17 location filters and 16
        // type-only filters.
        switch (i % 3) {
            case 0: selects.push_back(s.filter({part(NUM, EOperator_EQ, Binary16(i))})); break;
            case 1: selects.push_back(s.filter({part(1, EOperator_GE, s.house)})); break;
            default: selects.push_back(s.filter({})); break;
        }
    }
    ObjHandle* h = nullptr;
    // Object 33 has Num 33, which matches the i=33 equality filter, and its pen sits under
    // houses[3], the same house the location filters use.
    s.store.mng.getObj(h, TYPE_A, Binary16(static_cast<std::uint64_t>(TYPE_A) << 32 | 33));
    std::size_t hits = 0;
    for (auto _ : state) {
        for (Select* select : selects) hits += select->isObjSelected(h) ? 1 : 0;
    }
    // Keeps the isObjSelected results from being optimized away.
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * 50);
    freeObjHandle(s.mng, h);
}

}  // namespace

BENCHMARK(BM_SelectTypeOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAttribute)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectLocation)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsObjSelected50Filters)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
