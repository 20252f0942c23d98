#pragma once
// Keeps the storage of freed objects of one type for the next object of that type, for records that
// one thread makes and another frees (a received message handed to a processing thread, an event
// record handed to the delivering thread). Each thread keeps a few blocks of its own; whole batches
// move between threads through one shared list under a lock, so a hand-over costs a lock per batch
// instead of the allocator's cross-thread path per object. Blocks beyond the bounds go back to the
// allocator.
//
// A block is exactly what `new T` would give (::operator new(sizeof(T))), so an object made here may
// still be destroyed with plain `delete`; its block then simply leaves the recycling. Under
// AddressSanitizer a kept block is poisoned, so a use after free still shows.

#include <cstddef>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "KessTools/Mutex.h"
#include "platform/tools/ThreadSafety.h"

#if defined(__SANITIZE_ADDRESS__)
#define KVA_RECYCLER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVA_RECYCLER_ASAN 1
#endif
#endif
#ifdef KVA_RECYCLER_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace KessTools {

template <class T>
class Recycler {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks come from the plain operator new");

public:
    static constexpr std::size_t LOCAL_BLOCKS = 128;  // per thread
    static constexpr std::size_t BATCH = LOCAL_BLOCKS / 2;
    // Enough for a full event queue's records (2000) between a posting and a delivering thread: a
    // producer that runs ahead by a queue's worth takes back what the deliverer freed instead of
    // allocating anew.
    static constexpr std::size_t SHARED_BLOCKS = 40 * BATCH;

    // Storage for one T: a kept block when there is one.
    static void* take() {
        Local& local = t_Local;
        if (local.ended) return ::operator new(sizeof(T));
        if (local.count == 0) refill(local);
        if (local.count == 0) return ::operator new(sizeof(T));
        void* block = local.blocks[--local.count];
        unpoison(block);
        return block;
    }

    // Takes back storage of one T (its object already destroyed).
    static void give(void* block) {
        if (!block) return;
        Local& local = t_Local;
        if (local.ended) {  // freed by another thread-local's destructor as the thread ends
            ::operator delete(block);
            return;
        }
        if (local.count == LOCAL_BLOCKS) spill(local, BATCH);
        poison(block);
        local.blocks[local.count++] = block;
    }

    template <class... Args>
    static T* make(Args&&... args) {
        void* block = take();
        try {
            return new (block) T(std::forward<Args>(args)...);
        } catch (...) {
            give(block);
            throw;
        }
    }

    // Destroys an object made by make or by `new T`; an object of a derived type is deleted as usual.
    static void destroy(T* obj) {
        if (!obj) return;
        if constexpr (std::is_polymorphic_v<T>) {
            if (typeid(*obj) != typeid(T)) {
                delete obj;
                return;
            }
        }
        obj->~T();
        give(obj);
    }

    // Blocks held by the calling thread and in the shared list (for tests).
    static std::size_t keptHere() { return t_Local.count; }
    static std::size_t keptShared() {
        Shared& shared = sharedList();
        KessTools::MutexLock lock(shared.lock);
        return shared.count;
    }

private:
    struct Local {
        void* blocks[LOCAL_BLOCKS];
        std::size_t count = 0;
        bool ended = false;
        // A thread that ends leaves its blocks to the others.
        ~Local() {
            spill(*this, count);
            ended = true;
        }
    };
    struct Shared {
        KessTools::Mutex lock;
        void* blocks[SHARED_BLOCKS] GUARDED_BY(lock);
        std::size_t count GUARDED_BY(lock) = 0;
    };

    static Shared& sharedList() {
        // Never destroyed: threads may still hand blocks back while the process ends.
        static Shared* shared = new Shared;
        return *shared;
    }

    static void refill(Local& local) {
        Shared& shared = sharedList();
        KessTools::MutexLock lock(shared.lock);
        std::size_t n = shared.count < BATCH ? shared.count : BATCH;
        for (std::size_t i = 0; i < n; ++i) local.blocks[local.count++] = shared.blocks[--shared.count];
    }

    // Moves the n newest blocks of the thread to the shared list; what does not fit is freed.
    static void spill(Local& local, std::size_t n) {
        Shared& shared = sharedList();
        {
            KessTools::MutexLock lock(shared.lock);
            while (n > 0 && shared.count < SHARED_BLOCKS) {
                shared.blocks[shared.count++] = local.blocks[--local.count];
                --n;
            }
        }
        while (n > 0) {
            void* block = local.blocks[--local.count];
            --n;
            unpoison(block);
            ::operator delete(block);
        }
    }

    static void poison([[maybe_unused]] void* block) {
#ifdef KVA_RECYCLER_ASAN
        ASAN_POISON_MEMORY_REGION(block, sizeof(T));
#endif
    }
    static void unpoison([[maybe_unused]] void* block) {
#ifdef KVA_RECYCLER_ASAN
        ASAN_UNPOISON_MEMORY_REGION(block, sizeof(T));
#endif
    }

    static thread_local Local t_Local;
};

template <class T>
thread_local typename Recycler<T>::Local Recycler<T>::t_Local;

}  // namespace KessTools
