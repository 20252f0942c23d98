#include "objstore/BlockPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace KessVaro {

namespace {

constexpr std::size_t kHugePage = HUGE_PAGE_BYTES;

std::size_t wholeHugePages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

#ifndef KVA_BLOCKS_FROM_HEAP
// A pool's huge chunks given back are kept for the next pool, up to this many: a process that drops a
// store and fills another (a system change, a service synchronising anew, a history reader) finds chunks
// whose pages are there already, instead of a fault and a cleared page for every one. Beyond it they go
// back to the system.
constexpr std::size_t kKeptChunks = 32;

struct KeptChunks {
    KessTools::Mutex lock;
    void* chunks[kKeptChunks] GUARDED_BY(lock);
    std::size_t count GUARDED_BY(lock) = 0;
};

// Never destroyed: pools of types that live until the end of the process give their chunks back then.
KeptChunks& keptChunks() {
    static auto* kept = new KeptChunks;
    return *kept;
}

void* takeChunk() {
    {
        KeptChunks& kept = keptChunks();
        KessTools::MutexLock lock(kept.lock);
        if (kept.count > 0) return kept.chunks[--kept.count];
    }
    return takeHugePages(kHugePage);
}

void giveChunk(void* chunk) noexcept {
    {
        KeptChunks& kept = keptChunks();
        KessTools::MutexLock lock(kept.lock);
        if (kept.count < kKeptChunks) {
            kept.chunks[kept.count++] = chunk;
            return;
        }
    }
    giveHugePages(chunk, kHugePage);
}
#endif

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
