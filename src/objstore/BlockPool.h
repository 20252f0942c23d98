#pragma once
// Nodes of one ordered index cut from chunks the index owns: a load lists up to millions of objects at
// once, and one heap allocation per node (with its header) cost more than building the index itself.
// A node given back is reused by the next; the chunks go when the last copy of the allocator does.

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

// Under the address sanitizer the shared pools hand out heap blocks, which it watches.
#if defined(__SANITIZE_ADDRESS__)
#define KVA_BLOCKS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVA_BLOCKS_FROM_HEAP 1
#endif
#endif

namespace KessVaro {

class NodePool {
public:
    NodePool() = default;
    ~NodePool();
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // A block of `size` bytes aligned for `alignment` (at most that of std::max_align_t); the first size
    // asked for is the pool's, any other comes from the heap.
    void* take(std::size_t size, std::size_t alignment);
    // Gives back a block taken with the same size.
    void give(void* block, std::size_t size) noexcept;

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    void addChunk();

    std::size_t m_nAsked = 0;      // the size the pool serves, 0 before the first block
    std::size_t m_nBlockSize = 0;  // that size with room for a free-list link, aligned
    FreeBlock* m_pFree = nullptr;
    unsigned char* m_pNext = nullptr;
    unsigned char* m_pEnd = nullptr;
    struct Chunk {
        void* memory;
        bool huge;
    };
    std::size_t m_nChunkBlocks = 8;  // doubles: small indexes stay small
    std::vector<Chunk> m_Chunks;
};

// A NodePool any thread takes blocks from and gives them back to: the blocks of one type's objects or of
// one group type's groups, which every thread of a store creates and deletes. The blocks go with the
// type, which its objects and groups never outlive. With the address sanitizer the blocks come from the
// heap, so that one used after it was given back, or never given back, is still found.
class SharedNodePool {
public:
    void* take(std::size_t size, std::size_t alignment);
    void give(void* block, std::size_t size) noexcept;

private:
    std::mutex m_Lock;
    NodePool m_Pool;
#ifdef KVA_BLOCKS_FROM_HEAP
    std::size_t m_nOut = 0;  // heap blocks taken and not given back; the sanitizer sees every block touch it
#endif
};

// Allocator of a node-based container whose nodes come from one NodePool, shared by every copy of the
// allocator (the container keeps a rebound copy). Swapping containers swaps their pools; a copy gets a
// pool of its own, and an assigned container keeps its own; a moved-from container keeps a share of the
// pool, so it can be filled again.
template <typename T>
class PoolAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    PoolAllocator() : m_pPool(std::make_shared<NodePool>()) {}
    PoolAllocator(const PoolAllocator& other) noexcept = default;
    template <typename U>
    PoolAllocator(const PoolAllocator<U>& other) noexcept : m_pPool(other.pool()) {}
    PoolAllocator& operator=(const PoolAllocator& other) noexcept = default;

    // A copy of a container gets a pool of its own.
    PoolAllocator select_on_container_copy_construction() const { return PoolAllocator(); }

    static_assert(alignof(T) <= alignof(std::max_align_t));

    T* allocate(std::size_t n) {
        if (n == 1) return static_cast<T*>(m_pPool->take(sizeof(T), alignof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* block, std::size_t n) noexcept {
        if (n == 1)
            m_pPool->give(block, sizeof(T));
        else
            std::allocator<T>().deallocate(block, n);
    }

    const std::shared_ptr<NodePool>& pool() const { return m_pPool; }

    template <typename U>
    bool operator==(const PoolAllocator<U>& other) const noexcept {
        return m_pPool == other.pool();
    }

private:
    std::shared_ptr<NodePool> m_pPool;
};

}  // namespace KessVaro
