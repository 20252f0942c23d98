#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/tools/Recycler.h"

namespace {

struct Record {
    explicit Record(int v) : value(v) {}
    virtual ~Record() = default;
    int value;
    char payload[200] = {};
};
struct Wider : Record {
    Wider() : Record(7) {}
    long extra[8] = {};
};
// Each test uses its own type, so the blocks other tests keep do not count.
struct CrossThread : Record {
    using Record::Record;
};
struct Bounded : Record {
    using Record::Record;
};

TEST(Recycler, BlocksFreedOnAnotherThreadComeBackToTheMaker) {
    using Pool = KessTools::Recycler<CrossThread>;
    constexpr int kCount = 4 * static_cast<int>(Pool::LOCAL_BLOCKS);
    std::vector<CrossThread*> made;
    std::set<void*> addresses;
    for (int i = 0; i < kCount; ++i) {
        made.push_back(Pool::make(i));
        addresses.insert(made.back());
    }
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(made[i]->value, i);
    std::thread consumer([&] {
        for (CrossThread* r : made) Pool::destroy(r);
        // The consumer keeps at most its own share; the rest went to the shared list in batches.
        EXPECT_LE(Pool::keptHere(), Pool::LOCAL_BLOCKS);
    });
    consumer.join();  // the ended thread also left its own blocks to the shared list
    EXPECT_EQ(Pool::keptShared(), static_cast<std::size_t>(kCount));

    int reused = 0;
    made.clear();
    for (int i = 0; i < kCount; ++i) {
        made.push_back(Pool::make(-i));
        reused += addresses.count(made.back()) != 0 ? 1 : 0;
        EXPECT_EQ(made.back()->value, -i);  // a fresh object in old storage
    }
    EXPECT_EQ(reused, kCount);
    for (CrossThread* r : made) delete r;  // plain delete stays valid: the blocks leave the recycling
}

TEST(Recycler, KeepsNoMoreThanItsBoundsAndLeavesDerivedObjectsToTheAllocator) {
    using Pool = KessTools::Recycler<Bounded>;
    const std::size_t total = Pool::LOCAL_BLOCKS + Pool::SHARED_BLOCKS + 3 * Pool::BATCH;
    std::vector<Bounded*> made;
    for (std::size_t i = 0; i < total; ++i) made.push_back(new Bounded(1));
    for (Bounded* r : made) Pool::destroy(r);
    EXPECT_LE(Pool::keptHere(), Pool::LOCAL_BLOCKS);
    EXPECT_EQ(Pool::keptShared(), Pool::SHARED_BLOCKS);

    using Base = KessTools::Recycler<Record>;
    const std::size_t before = Base::keptHere();
    Base::destroy(new Wider);  // a derived object's storage is of another size: deleted, not kept
    EXPECT_EQ(Base::keptHere(), before);
    Base::destroy(new Record(3));
    EXPECT_EQ(Base::keptHere(), before + 1);
    Base::destroy(nullptr);
}

}  // namespace
