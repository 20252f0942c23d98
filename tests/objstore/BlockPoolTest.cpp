// The pools the store's objects and groups come from, and the huge-page arrays of a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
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

// Resident bytes of the process.
std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// Chunks taken while a preparer works are whole and each the pool's alone: taken past what the preparer
// may make ready at a time and past its budget, written through and checked after all were taken.
TEST(ChunkPreparer, ChunksTakenWhileItPreparesAreWholeAndDistinct) {
    ChunkPreparer preparer(8 * HUGE_PAGE_BYTES);
    ASSERT_TRUE(preparer.active());
    std::vector<unsigned char*> chunks;
    for (std::size_t i = 0; i < 2 * ChunkPreparer::AHEAD; ++i) {
        auto* chunk = static_cast<unsigned char*>(takeChunk());
        ASSERT_EQ(0u, reinterpret_cast<std::uintptr_t>(chunk) % HUGE_PAGE_BYTES);
        std::memset(chunk, static_cast<int>(i + 1), HUGE_PAGE_BYTES);
        chunks.push_back(chunk);
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const unsigned char mark = static_cast<unsigned char>(i + 1);
        ASSERT_TRUE(std::all_of(chunks[i], chunks[i] + HUGE_PAGE_BYTES, [&](unsigned char b) { return b == mark; }));
    }
    for (unsigned char* chunk : chunks) giveHugePages(chunk, HUGE_PAGE_BYTES);
}

// A load that takes each chunk as the preparer makes it ready finds every chunk of the budget ready (1.25
// times the bytes announced), none of them counted twice.
TEST(ChunkPreparer, ALoadFindsItsWholeBudgetReady) {
    // Chunks kept from earlier pools would be taken first: they are taken out of the way (more than are kept).
    std::vector<void*> chunks;
    for (int i = 0; i < 64; ++i) chunks.push_back(takeChunk());
    const std::size_t budget = 40;
    std::size_t found = 0;
    {
        ChunkPreparer preparer(budget * 4 / 5 * HUGE_PAGE_BYTES);
        ASSERT_TRUE(preparer.active());
        while (preparer.waitSettled() > 0 && found <= budget) {
            chunks.push_back(takeChunk());
            ++found;
        }
    }
    EXPECT_EQ(budget, found);
    for (void* chunk : chunks) giveHugePages(chunk, HUGE_PAGE_BYTES);
}

// A load that proves bigger than announced goes on with the same preparer: the chunks it has ready stay
// and count against the new budget (which counts from now on), and a thread that spent its budget starts
// again.
TEST(ChunkPreparer, ARenewedPreparerKeepsWhatIsReadyAndGoesOn) {
    std::vector<void*> chunks;
    for (int i = 0; i < 64; ++i) chunks.push_back(takeChunk());
    const auto bytesFor = [](std::size_t budget) { return budget * 4 / 5 * HUGE_PAGE_BYTES; };
    {
        ChunkPreparer preparer(bytesFor(5));
        ASSERT_TRUE(preparer.active());
        EXPECT_EQ(5u, preparer.waitSettled());
        preparer.renew(bytesFor(10));
        EXPECT_EQ(10u, preparer.waitSettled());
        preparer.renew(bytesFor(5));
        EXPECT_EQ(10u, preparer.waitSettled());
        chunks.push_back(takeChunk());
        preparer.renew(bytesFor(15));
        EXPECT_EQ(15u, preparer.waitSettled());
    }
    for (void* chunk : chunks) giveHugePages(chunk, HUGE_PAGE_BYTES);
}

// A second load at the same time gets no preparer of its own (two would share one supply and its budget),
// and once the first is gone the next load gets one again.
TEST(ChunkPreparer, OneWorksAtATime) {
    {
        ChunkPreparer first(4 * HUGE_PAGE_BYTES);
        ChunkPreparer second(4 * HUGE_PAGE_BYTES);
        EXPECT_TRUE(first.active());
        EXPECT_FALSE(second.active());
    }
    ChunkPreparer next(4 * HUGE_PAGE_BYTES);
    EXPECT_TRUE(next.active());
    EXPECT_FALSE(ChunkPreparer(0).active());
}

// What the load did not take goes back to the system with the preparer: a preparer for a big load ended
// while its chunks wait leaves no resident memory behind.
TEST(ChunkPreparer, ChunksNotTakenGoBack) {
    const std::size_t before = residentBytes();
    for (int round = 0; round < 8; ++round) {
        ChunkPreparer preparer(64 * HUGE_PAGE_BYTES);
        ASSERT_TRUE(preparer.active());
        // Something to do meanwhile, as a load has: a chunk of its own written through.
        auto* chunk = static_cast<unsigned char*>(takeHugePages(HUGE_PAGE_BYTES));
        std::memset(chunk, 1, HUGE_PAGE_BYTES);
        giveHugePages(chunk, HUGE_PAGE_BYTES);
    }
    EXPECT_LT(residentBytes(), before + 2 * HUGE_PAGE_BYTES);
}

}  // namespace
