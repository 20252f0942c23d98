// The pools the store's objects and groups come from, and the huge-page arrays of a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "objstore/BlockPool.h"

using namespace KessVaro;

namespace {

// Blocks of many sizes (those of the chunks' tails, the free lists and the heap alike) taken, given back in
// another order and taken again: every block keeps the bytes written into it, so no two overlap.
TEST(BlockPool, BlocksOfManySizesNeverOverlap) {
    BlockPool pool;
    struct Taken {
        unsigned char* block;
        std::size_t size;
        unsigned char mark;
    };
    std::vector<Taken> taken;
    std::mt19937 random(3);
    unsigned char mark = 0;
    auto intact = [](const Taken& t) {
        return std::all_of(t.block, t.block + t.size, [&](unsigned char b) { return b == t.mark; });
    };
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 4000; ++i) {
            const std::size_t size = random() % 50 == 0 ? BlockPool::LARGEST - 64 + random() % 128  // about the largest
                                                       : 1 + random() % 400;
            auto* block = static_cast<unsigned char*>(pool.take(size));
            ASSERT_NE(nullptr, block);
            ASSERT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % BlockPool::ALIGNMENT);
            std::memset(block, ++mark, size);
            taken.push_back({block, size, mark});
        }
        std::shuffle(taken.begin(), taken.end(), random);
        for (std::size_t i = 0; i < taken.size() / 2; ++i) {
            ASSERT_TRUE(intact(taken.back()));
            pool.give(taken.back().block, taken.back().size);
            taken.pop_back();
        }
    }
    for (const Taken& t : taken) {
        ASSERT_TRUE(intact(t));
        pool.give(t.block, t.size);
    }
}

// An array that grows into huge pages keeps its elements through every move.
TEST(BlockPool, LargeArraysKeepTheirElementsAcrossHugePages) {
    std::vector<std::uint64_t, LargeArrayAllocator<std::uint64_t>> values;
    const std::size_t count = 3 * HUGE_PAGE_BYTES / sizeof(std::uint64_t) + 5;
    for (std::size_t i = 0; i < count; ++i) values.push_back(i * 2654435761u);
    values.shrink_to_fit();
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(i * 2654435761u, values[i]);
    std::vector<std::uint64_t, LargeArrayAllocator<std::uint64_t>> moved(std::move(values));
    EXPECT_EQ(count, moved.size());
}

}  // namespace
