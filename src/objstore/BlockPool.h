#pragma once
// Memory of the store's objects and groups and of a load's big lists: blocks cut from chunks, and huge
// pages.

#include <cstddef>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "KessTools/Mutex.h"
#include "platform/tools/ThreadSafety.h"

// Under the address sanitizer the shared pools hand out heap blocks, which it watches.
#if defined(__SANITIZE_ADDRESS__)
#define KVA_BLOCKS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVA_BLOCKS_FROM_HEAP 1
#endif
#endif

namespace KessVaro {

// Memory in huge pages: `bytes` rounded up to whole huge pages, aligned to one and advised to be backed
// by huge pages where the system offers them (plain pages otherwise). The first touch of every page of
// fresh memory costs a fault, which cost more than all else a load does with an object; a huge page is
// one fault for 512 small ones. Throws std::bad_alloc.
constexpr std::size_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;
void* takeHugePages(std::size_t bytes);
void giveHugePages(void* memory, std::size_t bytes) noexcept;

// Chunks of a big load made ready on a thread of their own: mapped and their pages faulted in (where
// the system has it, in one call) while the load parses records, so that the load finds its memory there
// instead of stopping at each new chunk. On a virtual machine whose host takes freed memory back, the
// first touch of fresh memory made up most of a large load, and two threads touch it about twice as fast.
// At most `AHEAD` chunks wait at a time, and no more than the load is expected to need are made; those the load did not take go back to the system when the preparer goes.
// One preparer works at a time in a process: one made while another runs does nothing.
class ChunkPreparer {
public:
    static constexpr std::size_t AHEAD = 16;

    // Prepares chunks for about `bytes` of blocks; 0: nothing.
    explicit ChunkPreparer(std::size_t bytes);
    ~ChunkPreparer();
    ChunkPreparer(const ChunkPreparer&) = delete;
    ChunkPreparer& operator=(const ChunkPreparer&) = delete;

    bool active() const { return m_Thread.joinable(); }
    // Prepares for about `bytes` from now on, in place of what was left, keeping the chunks made ready:
    // a load that finds itself bigger than announced goes on with the same preparer. Nothing when this
    // one does not work (another did).
    void renew(std::size_t bytes);
    // Waits until the preparer makes no more for now (as many chunks wait as may, its budget is spent or
    // it ended); the chunks waiting. Lets a test see what a load would find.
    std::size_t waitSettled() const;

private:
    static void run();

    std::thread m_Thread;
};

#ifdef KVA_BLOCKS_FROM_HEAP
// The pools take no chunks (the blocks come from the heap): there is nothing to prepare.
inline constexpr bool POOLS_TAKE_CHUNKS = false;
#else
inline constexpr bool POOLS_TAKE_CHUNKS = true;
#endif

// A chunk of HUGE_PAGE_BYTES for a pool: one kept from a pool that went, one a preparer made ready, or a
// new one. Throws std::bad_alloc.
void* takeChunk();
// Keeps the chunk for the next pool, or gives it back to the system when enough are kept.
void giveChunk(void* chunk) noexcept;

// Allocator of arrays that grow big (a load's lists of a million entries): arrays of a huge page or more
// lie in huge pages, smaller ones on the heap (all on the heap under the address sanitizer, which watches
// it).
template <typename T>
class LargeArrayAllocator {
public:
    using value_type = T;
    LargeArrayAllocator() = default;
    template <typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (inHugePages(n)) return static_cast<T*>(takeHugePages(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* array, std::size_t n) noexcept {
        if (inHugePages(n))
            giveHugePages(array, n * sizeof(T));
        else
            std::allocator<T>().deallocate(array, n);
    }
    template <typename U>
    bool operator==(const LargeArrayAllocator<U>&) const noexcept {
        return true;
    }

private:
    static bool inHugePages(std::size_t n) {
#ifdef KVA_BLOCKS_FROM_HEAP
        (void)n;
        return false;
#else
        return n * sizeof(T) >= HUGE_PAGE_BYTES;
#endif
    }
};

// Blocks of any size that any thread takes and gives back: the blocks of one type's objects (with their
// groups) or of one group type's groups, which every thread of a store creates and deletes. Blocks are
// cut one after the other from chunks (small ones at first, then huge pages), so the objects a load makes
// lie in the order it made them; a block given back serves the next one of its size. The chunks go with
// the pool, which goes with its type: the type's objects and groups never outlive it. With the address
// sanitizer the blocks come from the heap and are counted, so that one used after it was given back,
// never given back, or given back after its pool went, is still found. A pool's huge chunks outlive it:
// a few are kept for the pools made after it (their bytes are what the last pool left there).
class BlockPool {
public:
    // Blocks are aligned to ALIGNMENT and sizes rounded up to it; blocks above LARGEST come from the heap.
    static constexpr std::size_t ALIGNMENT = 8;
    static constexpr std::size_t LARGEST = 16 * 1024;

    BlockPool() = default;
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    void* take(std::size_t size);
    // Gives back a block taken with the same size.
    void give(void* block, std::size_t size) noexcept;

private:
    static std::size_t rounded(std::size_t size) { return (size + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT; }

    KessTools::Mutex m_Lock;
#ifdef KVA_BLOCKS_FROM_HEAP
    // Heap blocks taken and not given back; the sanitizer sees every block touch it.
    std::size_t m_nOut GUARDED_BY(m_Lock) = 0;
#else
    struct FreeBlock {
        FreeBlock* next;
    };
    struct Chunk {
        void* memory;
        std::size_t bytes;
        bool huge;
    };
    void addChunk(std::size_t size) REQUIRES(m_Lock);
    void keepBlock(void* block, std::size_t size) REQUIRES(m_Lock);

    std::vector<FreeBlock*> m_Free GUARDED_BY(m_Lock);  // blocks given back, by size / ALIGNMENT
    unsigned char* m_pNext GUARDED_BY(m_Lock) = nullptr;
    unsigned char* m_pEnd GUARDED_BY(m_Lock) = nullptr;
    // Doubles up to the huge page: a type with few objects stays small.
    std::size_t m_nChunkBytes GUARDED_BY(m_Lock) = 4096;
    std::vector<Chunk> m_Chunks GUARDED_BY(m_Lock);
#endif
};

}  // namespace KessVaro
