#pragma once
// A system folder with a public snapshot of 100k objects of mixed datatypes, built once per process;
// the load and the synchronisation benchmarks measure the same snapshot (the load also one of 1M).

#include <map>
#include <memory>
#include <vector>

#include "files/BinFileMngTestUtil.h"
#include "objstore/DataTypes.h"

namespace BenchData {

using KessTypes::Binary16;
using namespace KessVaro;
namespace Types = KessVaroTest::Types;
namespace Plain = KessVaroTest::Types::Plain;

inline constexpr int kObjects = 100000;
inline const Binary16 kChanger(std::int32_t{77});

// Objects 1 .. count, each made and registered by make(i), written to the store's current snapshot a
// thousand at a time (and released).
template <typename Make>
void writeNewObjects(FilesTest::FileStore& store, int count, Make make) {
    std::vector<ObjHandle*> batch;
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    for (int i = 1; i <= count; ++i) {
        batch.push_back(make(i));
        if (batch.size() == 1000) {
            store.files.writeObjects(batch);
            freeObjHandles(&store.mng, batch);
        }
    }
    store.files.writeObjects(batch);
    freeObjHandles(&store.mng, batch);
}

// Type definitions and a system folder with a public snapshot of `objects` PLAIN objects, each with
// groups 3 (Int32, Int16, Float, Tick), 7 (ID, Binary16, Bool, Byte, Int64, UInt16/32/64, Double) and
// 8 (variable String, ResString) written; built once per process.
struct LoadData {
    FilesTest::MetadataDir meta;
    FilesTest::TempDir sys;

    explicit LoadData(int objects = kObjects) {
        FilesTest::FileStore store(sys.path());
        store.files.readMetadata(meta.path, true);
        store.files.createPublicSnapshot(sys.path());
        store.files.loadPublicSnapshot(sys.path(), false);
        writeNewObjects(store, objects, [&](int i) {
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
            return h;
        });
    }
};

inline LoadData& loadData(int objects = kObjects) {
    // Destroyed at exit, which removes the folders: a 1M-object run leaves no 440 MB behind.
    static std::map<int, std::unique_ptr<LoadData>> built;
    std::unique_ptr<LoadData>& data = built[objects];
    if (!data) data = std::make_unique<LoadData>(objects);
    return *data;
}

}  // namespace BenchData
