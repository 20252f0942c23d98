#include "objstore/BlockPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <system_error>

namespace KessVaro {

namespace {

constexpr std::size_t kHugePage = HUGE_PAGE_BYTES;

std::size_t wholeHugePages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// A pool's huge chunks given back are kept for the next pool, up to this many: a process that drops a
// store and fills another (a system change, a service synchronising anew, a history reader) finds chunks
// whose pages are there already, instead of a fault and a cleared page for every one. Beyond it they go
// back to the system.
constexpr std::size_t kKeptChunks = 32;

// The chunks waiting for pools: those kept, and those a preparer made ready with what it still may make.
struct ChunkSupply {
    KessTools::Mutex lock;
    void* kept[kKeptChunks] GUARDED_BY(lock);
    std::size_t keptCount GUARDED_BY(lock) = 0;
    void* ready[ChunkPreparer::AHEAD] GUARDED_BY(lock);
    std::size_t readyCount GUARDED_BY(lock) = 0;
    bool preparing GUARDED_BY(lock) = false;
    bool stop GUARDED_BY(lock) = false;
    // Chunks the load may still need: counted once each, when the preparer starts one or when the load
    // takes one the preparer did not make (a kept one, or one it maps itself).
    std::size_t left GUARDED_BY(lock) = 0;
    std::size_t making GUARDED_BY(lock) = 0;  // chunks the preparer is making ready
    bool working GUARDED_BY(lock) = false;    // the preparer's thread has not ended
    std::condition_variable taken;            // a chunk was taken, or the preparer is to stop
    std::condition_variable made;             // a chunk is ready, or the preparer ended

    // The preparer makes no more for now: as many wait as may, its budget is spent, or it ended.
    bool settled() const REQUIRES(lock) {
        return making == 0 && (!working || stop || left == 0 || readyCount + keptCount >= ChunkPreparer::AHEAD);
    }
};

// Never destroyed: pools of types that live until the end of the process give their chunks back then.
ChunkSupply& chunkSupply() {
    static auto* supply = new ChunkSupply;
    return *supply;
}

// Faults the chunk's pages in; a kernel without the call gets a write per small page (the first maps a
// whole huge page where there is one).
void populate(void* chunk) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (::madvise(chunk, kHugePage, MADV_POPULATE_WRITE) == 0) return;
#endif
    auto* bytes = static_cast<volatile unsigned char*>(chunk);
    for (std::size_t i = 0; i < kHugePage; i += 4096) bytes[i] = 0;
}

}  // namespace

void* takeHugePages(std::size_t bytes) {
    bytes = wholeHugePages(bytes);
    // Mapped one huge page larger, so that an aligned range lies within; the rest is given back.
    void* mapping = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (address + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > address) ::munmap(mapping, aligned - address);
    const std::uintptr_t end = address + bytes + kHugePage;
    if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    void* memory = reinterpret_cast<void*>(aligned);
    ::madvise(memory, bytes, MADV_HUGEPAGE);  // only a hint: without huge pages the memory is the same
    return memory;
}

void giveHugePages(void* memory, std::size_t bytes) noexcept {
    if (memory != nullptr) ::munmap(memory, wholeHugePages(bytes));
}

void* takeChunk() {
    {
        ChunkSupply& supply = chunkSupply();
        KessTools::MutexLock lock(supply.lock);
        if (supply.preparing) {
            supply.taken.notify_one();
            // A ready chunk was counted when the preparer began it; any other counts now.
            if (supply.keptCount == 0 && supply.readyCount > 0) return supply.ready[--supply.readyCount];
            if (supply.left > 0) --supply.left;
        }
        if (supply.keptCount > 0) return supply.kept[--supply.keptCount];
    }
    return takeHugePages(kHugePage);
}

void giveChunk(void* chunk) noexcept {
    {
        ChunkSupply& supply = chunkSupply();
        KessTools::MutexLock lock(supply.lock);
        if (supply.keptCount < kKeptChunks) {
            supply.kept[supply.keptCount++] = chunk;
            return;
        }
    }
    giveHugePages(chunk, kHugePage);
}

namespace {

// Stores take somewhat more than their records' bytes: what is left over goes back at the end.
std::size_t budgetFor(std::size_t bytes) { return wholeHugePages(bytes + bytes / 4) / kHugePage; }

// Chunks still to be made for about `bytes` of blocks: those waiting were counted when they were begun.
std::size_t stillToMake(const ChunkSupply& supply, std::size_t bytes) REQUIRES(supply.lock) {
    const std::size_t budget = budgetFor(bytes);
    return budget > supply.readyCount ? budget - supply.readyCount : 0;
}

// False when no thread could be started: only an aid, the load faults its pages in itself.
bool startPreparing(ChunkSupply& supply, std::thread& thread, void (*run)(), std::size_t bytes)
    REQUIRES(supply.lock) {
    try {
        thread = std::thread(run);
    } catch (const std::system_error&) {
        return false;
    }
    supply.working = true;
    supply.stop = false;
    supply.left = stillToMake(supply, bytes);
    return true;
}

// After the preparer's thread ended: the chunks the load did not take go back to the system, and the
// next load may prepare again.
void endPreparing(ChunkSupply& supply) {
    void* unused[ChunkPreparer::AHEAD];
    std::size_t count = 0;
    {
        KessTools::MutexLock lock(supply.lock);
        count = supply.readyCount;
        std::copy(supply.ready, supply.ready + count, unused);
        supply.readyCount = 0;
        supply.preparing = false;
        supply.left = 0;
    }
    for (std::size_t i = 0; i < count; ++i) giveHugePages(unused[i], kHugePage);
}

}  // namespace

ChunkPreparer::ChunkPreparer(std::size_t bytes) {
    if (bytes == 0) return;
    ChunkSupply& supply = chunkSupply();
    KessTools::MutexLock lock(supply.lock);
    if (!supply.preparing && startPreparing(supply, m_Thread, &ChunkPreparer::run, bytes)) supply.preparing = true;
}

void ChunkPreparer::renew(std::size_t bytes) {
    if (!active()) return;
    ChunkSupply& supply = chunkSupply();
    {
        KessTools::MutexLock lock(supply.lock);
        if (supply.working) {
            supply.left = stillToMake(supply, bytes);
            supply.taken.notify_one();
            return;
        }
    }
    // The thread spent its budget and ended (it lets the lock go only after saying so): a new one goes on
    // from the chunks still waiting.
    m_Thread.join();
    {
        KessTools::MutexLock lock(supply.lock);
        if (startPreparing(supply, m_Thread, &ChunkPreparer::run, bytes)) return;
    }
    endPreparing(supply);
}

ChunkPreparer::~ChunkPreparer() {
    if (!active()) return;
    ChunkSupply& supply = chunkSupply();
    {
        KessTools::MutexLock lock(supply.lock);
        supply.stop = true;
        supply.taken.notify_one();
    }
    m_Thread.join();
    endPreparing(supply);
}

std::size_t ChunkPreparer::waitSettled() const {
    ChunkSupply& supply = chunkSupply();
    KessTools::MutexLock lock(supply.lock);
    while (!supply.settled()) lock.wait(supply.made);
    return supply.readyCount;
}

void ChunkPreparer::run() {
    ChunkSupply& supply = chunkSupply();
    KessTools::MutexLock lock(supply.lock);
    // Started under the lock: the fields are set once the thread has it.
    while (!supply.stop && supply.left > 0) {
        if (supply.readyCount + supply.keptCount >= AHEAD) {
            lock.wait(supply.taken);
            continue;
        }
        --supply.left;
        ++supply.making;
        lock.unlock();
        void* chunk = nullptr;
        try {
            chunk = takeHugePages(kHugePage);
            populate(chunk);
        } catch (const std::bad_alloc&) {
        }
        lock.lock();
        --supply.making;
        if (chunk == nullptr) break;
        supply.ready[supply.readyCount++] = chunk;
        supply.made.notify_all();
    }
    supply.working = false;
    supply.made.notify_all();
}

// With the heap's blocks the pool's count is still kept: the mutex is locked inside the C library, where
// the address sanitizer does not look, so the count is what finds a block given back after its pool (its
// type) went.
#ifdef KVA_BLOCKS_FROM_HEAP

BlockPool::~BlockPool() = default;

void* BlockPool::take(std::size_t size) {
    KessTools::MutexLock lock(m_Lock);
    ++m_nOut;
    return ::operator new(rounded(size));
}

void BlockPool::give(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    KessTools::MutexLock lock(m_Lock);
    --m_nOut;
    (void)size;
    ::operator delete(block);
}

#else

BlockPool::~BlockPool() {
    for (const Chunk& chunk : m_Chunks) {
        if (chunk.huge)
            giveChunk(chunk.memory);
        else
            ::operator delete(chunk.memory);
    }
}

void* BlockPool::take(std::size_t size) {
    size = rounded(size == 0 ? 1 : size);
    if (size > LARGEST) return ::operator new(size);
    KessTools::MutexLock lock(m_Lock);
    const std::size_t kind = size / ALIGNMENT;
    if (kind < m_Free.size() && m_Free[kind] != nullptr) {
        FreeBlock* block = m_Free[kind];
        m_Free[kind] = block->next;
        return block;
    }
    if (static_cast<std::size_t>(m_pEnd - m_pNext) < size) addChunk(size);
    void* block = m_pNext;
    m_pNext += size;
    return block;
}

void BlockPool::give(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    size = rounded(size == 0 ? 1 : size);
    if (size > LARGEST) {
        ::operator delete(block);
        return;
    }
    KessTools::MutexLock lock(m_Lock);
    keepBlock(block, size);
}

void BlockPool::keepBlock(void* block, std::size_t size) {
    const std::size_t kind = size / ALIGNMENT;
    if (kind >= m_Free.size()) {
        try {
            m_Free.resize(kind + 1, nullptr);
        } catch (...) {
            return;  // without memory for the list the block stays unused until the pool goes
        }
    }
    auto* free = static_cast<FreeBlock*>(block);
    free->next = m_Free[kind];
    m_Free[kind] = free;
}

void BlockPool::addChunk(std::size_t size) {
    m_Chunks.reserve(m_Chunks.size() + 1);
    // The rest of the chunk serves a later block of its size.
    const auto rest = static_cast<std::size_t>(m_pEnd - m_pNext);
    if (rest >= ALIGNMENT) keepBlock(m_pNext, rest);
    const bool huge = m_nChunkBytes >= kHugePage;
    const std::size_t bytes = huge ? kHugePage : std::max(m_nChunkBytes, size);
    auto* chunk = static_cast<unsigned char*>(huge ? takeChunk() : ::operator new(bytes));
    m_Chunks.push_back({chunk, bytes, huge});
    m_pNext = chunk;
    m_pEnd = chunk + bytes;
    if (!huge) m_nChunkBytes *= 2;
}

#endif

}  // namespace KessVaro
