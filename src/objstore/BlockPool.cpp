#include "objstore/NodePool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace KessVaro {

namespace {

// Chunks double up to an eighth of a huge page; from there on each chunk is a huge page, asked for as
// such: the first touch of every small page of fresh memory costs a fault, which cost more than all else
// done with a node (a big index fills its chunks at once, so its huge pages are used whole).
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

void* hugeChunk() {
    void* mapping = ::mmap(nullptr, 2 * kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    // Aligned within the mapping; the rest is given back.
    const auto address = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (address + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > address) ::munmap(mapping, aligned - address);
    const std::uintptr_t end = address + 2 * kHugePage;
    if (end > aligned + kHugePage) ::munmap(reinterpret_cast<void*>(aligned + kHugePage), end - aligned - kHugePage);
    void* chunk = reinterpret_cast<void*>(aligned);
    ::madvise(chunk, kHugePage, MADV_HUGEPAGE);  // only a hint: without huge pages it is still one chunk
    return chunk;
}

}  // namespace

NodePool::~NodePool() {
    for (const Chunk& chunk : m_Chunks) {
        if (chunk.huge)
            ::munmap(chunk.memory, kHugePage);
        else
            ::operator delete(chunk.memory);
    }
}

void* NodePool::take(std::size_t size, std::size_t alignment) {
    if (m_nAsked == 0) {
        const std::size_t align = std::max(alignment, alignof(FreeBlock));
        m_nAsked = size;
        m_nBlockSize = (std::max(size, sizeof(FreeBlock)) + align - 1) / align * align;
    }
    if (size != m_nAsked) return ::operator new(size);
    if (m_pFree != nullptr) {
        FreeBlock* block = m_pFree;
        m_pFree = block->next;
        return block;
    }
    if (m_pNext == m_pEnd) addChunk();
    void* block = m_pNext;
    m_pNext += m_nBlockSize;
    return block;
}

void NodePool::give(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    if (size != m_nAsked) {
        ::operator delete(block);
        return;
    }
    auto* free = static_cast<FreeBlock*>(block);
    free->next = m_pFree;
    m_pFree = free;
}

void NodePool::addChunk() {
    m_Chunks.reserve(m_Chunks.size() + 1);
    std::size_t bytes = m_nChunkBlocks * m_nBlockSize;
    const bool huge = bytes >= kHugePage / 8;
    if (huge) bytes = kHugePage / m_nBlockSize * m_nBlockSize;
    auto* chunk = static_cast<unsigned char*>(huge ? hugeChunk() : ::operator new(bytes));
    m_Chunks.push_back({chunk, huge});
    m_pNext = chunk;
    m_pEnd = chunk + bytes;
    if (!huge) m_nChunkBlocks *= 2;
}

// With the heap's blocks the pool's count is still kept: the mutex is locked inside the C library, where
// the address sanitizer does not look, so the count is what finds a block given back after its pool (its
// type) went.
void* SharedNodePool::take(std::size_t size, std::size_t alignment) {
    std::lock_guard<std::mutex> lock(m_Lock);
#ifdef KVA_BLOCKS_FROM_HEAP
    ++m_nOut;
    (void)alignment;
    return ::operator new(size);
#else
    return m_Pool.take(size, alignment);
#endif
}

void SharedNodePool::give(void* block, std::size_t size) noexcept {
    std::lock_guard<std::mutex> lock(m_Lock);
#ifdef KVA_BLOCKS_FROM_HEAP
    --m_nOut;
    (void)size;
    ::operator delete(block);
#else
    m_Pool.give(block, size);
#endif
}

}  // namespace KessVaro
