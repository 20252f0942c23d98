// Objects per second for dumping an object of 10 groups into a publication and reading it back
// into a registered object, and for one 64 KiB group, which is copied once, straight from the
// store into the frame, and handed to the store in place on arrival.

#include <benchmark/benchmark.h>

#include "AllocCounter.h"
#include "KessTools/CriticalSection.h"
#include "KessTypes/KVAArray.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// Type IDs that the fixture adds to the store's loader, one for each TypeDef below.
constexpr std::uint32_t TEN_GROUPS = 7300;
constexpr std::uint32_t BIG_GROUP = 7301;

// Group 0 holds only the Valid flag (attribute 0); each group g from 1 to 9 holds an int attribute
// 2g and a double attribute 2g+1, so g = 3 gives attributes 6 and 7.
TypeDef tenGroups() {
    TypeDef def(TEN_GROUPS, "TenGroups");
    def.group(0).attrib<bool>(0, "Valid", 0, EDataType_BOOL, true);
    for (std::uint8_t g = 1; g < 10; ++g) {
        def.group(g);
        def.attrib<int>(static_cast<std::uint8_t>(2 * g), "I", g, EDataType_INT32, 0);
        def.attrib<double>(static_cast<std::uint8_t>(2 * g + 1), "D", g, EDataType_DOUBLE, 0.0);
    }
    return def;
}

// Group 0 with the Valid flag, plus a public container group 3 holding the single byte attribute
// 3.
TypeDef bigGroup() {
    return TypeDef(BIG_GROUP, "BigGroup")
        .group(0)
        .attrib<bool>(0, "Valid", 0, EDataType_BOOL, true)
        .group(3, GroupOption::PUBLIC | GroupOption::CONTAINER)
        .attrib<unsigned char>(3, "Values", 3, EDataType_BYTE, 0);
}

struct Fixture {
    Fixture() {
        store.loader.add(tenGroups());
        store.loader.add(bigGroup());
        // Source and target are created with the same ID, 1 here and 2 for the big pair; only the
        // source gets its values set below.
        source = store.create(TEN_GROUPS, Binary16(std::uint64_t(1)), false);
        target = store.create(TEN_GROUPS, Binary16(std::uint64_t(1)));
        for (std::uint8_t g = 1; g < 10; ++g) {
            // Group g gets the int g and the double g * 0.5, for example 4 and 2.0 for g = 4.
            const int value = g;
            const double real = g * 0.5;
            store.mng.setAttribUnsave<DT::Int32>(source, false, 5000, Binary16::EMPTY, 2 * g, &value, 1, false);
            store.mng.setAttribUnsave<DT::Double>(source, false, 5000, Binary16::EMPTY, 2 * g + 1, &real, 1, false);
        }
        bigSource = store.create(BIG_GROUP, Binary16(std::uint64_t(2)), false);
        bigTarget = store.create(BIG_GROUP, Binary16(std::uint64_t(2)));
        KessTypes::KVAArray values;
        values.alloc(EDataType_BYTE, 65535);  // the largest container group: 64 KiB less one byte
        // Writes the whole array into attribute 3 of the big source in one call.
        store.mng.setAttribUnsave(bigSource, false, 5000, Binary16::EMPTY, 3, values, false);
    }
    ~Fixture() {
        store.release(source);
        store.release(target);
        store.release(bigSource);
        store.release(bigTarget);
    }
    TestStore store;
    ObjHandle* source = nullptr;
    ObjHandle* target = nullptr;
    ObjHandle* bigSource = nullptr;
    ObjHandle* bigTarget = nullptr;
};

// bytes is the size of the last frame written, so bytes per second assumes every iteration writes
// a frame of that size.
void report(benchmark::State& state, std::uint64_t allocationsBefore, std::uint64_t bytes) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["allocs/obj"] = benchmark::Counter(
        static_cast<double>(KessVaroBench::allocationCount() - allocationsBefore), benchmark::Counter::kAvgIterations);
}

void BM_ObjDumpWrite10Groups(benchmark::State& state) {
    Fixture f;
    // The manager's lock is taken once and held for the whole run, so each write and read call in
    // the loop runs under it without locking on its own.
    KessTools::CriticalSection::Lock lock(f.store.mng.getLock());
    ObjProps props;
    // The properties are read once and reused for every dump.
    f.store.mng.getObjProperties(f.source, props);
    PublishMsg msg;
    ObjectPublish head;
    // Taken after the fixture has built and filled its objects, so only allocations inside the
    // loop are counted.
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        // SkipWithError marks the run as failed, and the loop ends at its next check.
        if (ObjMsgReaderWriter::writeObjPublish(head, &f.store.mng, f.source, props, msg, nullptr, true) != 0)
            state.SkipWithError("writeObjPublish failed");
        benchmark::DoNotOptimize(msg.getFrame());
    }
    report(state, before, msg.getSize());
}
BENCHMARK(BM_ObjDumpWrite10Groups);

void BM_ObjDumpRoundTrip10Groups(benchmark::State& state) {
    Fixture f;
    KessTools::CriticalSection::Lock lock(f.store.mng.getLock());
    ObjProps props;
    f.store.mng.getObjProperties(f.source, props);
    PublishMsg msg;
    ObjectPublish head;
    ObjectPublish received;
    GroupMask changed;
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        // A fresh flag each iteration, so nothing the reader may leave in it carries over to the
        // next call.
        bool force = true;
        if (ObjMsgReaderWriter::writeObjPublish(head, &f.store.mng, f.source, props, msg, nullptr, true) != 0 ||
            ObjMsgReaderWriter::readObjFromPublish(received, &f.store.mng, f.target, msg, false, force, &changed, 0) != 0)
            state.SkipWithError("dump round trip failed");
    }
    report(state, before, msg.getSize());
}
BENCHMARK(BM_ObjDumpRoundTrip10Groups);

void BM_GroupDump64KiBWrite(benchmark::State& state) {
    Fixture f;
    KessTools::CriticalSection::Lock lock(f.store.mng.getLock());
    PublishMsg msg;
    ObjectPublish head;
    // Only the type ID of the head is set; the group writer is told which group to dump through
    // its group argument.
    head.m_ObjHeader.TypeID = BIG_GROUP;
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        // Group 3 is the 64 KiB container group.
        if (ObjMsgReaderWriter::writeGrpPublish(head, &f.store.mng, f.bigSource, msg, 3, nullptr) != 0)
            state.SkipWithError("writeGrpPublish failed");
        benchmark::DoNotOptimize(msg.getFrame());
    }
    report(state, before, msg.getSize());
}
BENCHMARK(BM_GroupDump64KiBWrite);

void BM_GroupDump64KiBRoundTrip(benchmark::State& state) {
    Fixture f;
    KessTools::CriticalSection::Lock lock(f.store.mng.getLock());
    PublishMsg msg;
    ObjectPublish head;
    head.m_ObjHeader.TypeID = BIG_GROUP;
    ObjectPublish received;
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        bool force = true;
        // Reset each iteration, like force, before it goes to the group reader.
        std::uint8_t index = 0;
        if (ObjMsgReaderWriter::writeGrpPublish(head, &f.store.mng, f.bigSource, msg, 3, nullptr) != 0 ||
            ObjMsgReaderWriter::readGrpFromPublish(received, &f.store.mng, f.bigTarget, msg, index, false, force, 0) != 0)
            state.SkipWithError("group round trip failed");
    }
    report(state, before, msg.getSize());
}
BENCHMARK(BM_GroupDump64KiBRoundTrip);

}  // namespace
