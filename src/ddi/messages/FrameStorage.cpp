#include "ddi/messages/FrameStorage.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/tools/Recycler.h"

namespace KessVaro::FrameStorage {

namespace {

// Each block starts with a header naming its class (and, unpooled, its length), so that storage is
// given back by its address alone; the header keeps the storage aligned as the allocator's.
constexpr std::size_t HEADER = 16;
constexpr std::uint8_t UNPOOLED = 0xFF;

template <std::uint32_t Room>
struct Block {
    alignas(HEADER) std::uint8_t bytes[HEADER + Room];
};

constexpr std::uint32_t ROOMS[] = {512, 1024, 2048, MAX_POOLED};
static_assert(ROOMS[0] > 256, "frames of up to 256 bytes stay inside the message");

template <std::size_t Class>
using ClassBlock = Block<ROOMS[Class]>;
template <std::size_t Class>
using Pool = KessTools::Recycler<ClassBlock<Class>>;

void* takeBlock(std::uint8_t cls) {
    switch (cls) {
        case 0: return Pool<0>::take();
        case 1: return Pool<1>::take();
        case 2: return Pool<2>::take();
        default: return Pool<3>::take();
    }
}

void giveBlock(std::uint8_t cls, void* block) {
    switch (cls) {
        case 0: Pool<0>::give(block); break;
        case 1: Pool<1>::give(block); break;
        case 2: Pool<2>::give(block); break;
        default: Pool<3>::give(block); break;
    }
}

std::size_t blockSize(std::uint8_t cls) {
    switch (cls) {
        case 0: return sizeof(ClassBlock<0>);
        case 1: return sizeof(ClassBlock<1>);
        case 2: return sizeof(ClassBlock<2>);
        default: return sizeof(ClassBlock<3>);
    }
}

struct Header {
    std::uint8_t cls;
    std::uint32_t length;  // asked for (the room of unpooled storage)
};
static_assert(sizeof(Header) <= HEADER);

Header readHeader(const std::uint8_t* storage) {
    Header header;
    std::memcpy(&header, storage - HEADER, sizeof header);
    return header;
}

// Under AddressSanitizer the header and the room past what was asked for stay poisoned: a frame
// that overruns its length into the class's slack still shows.
void poison([[maybe_unused]] const void* from, [[maybe_unused]] std::size_t size) {
#ifdef KVA_RECYCLER_ASAN
    ASAN_POISON_MEMORY_REGION(from, size);
#endif
}
void unpoison([[maybe_unused]] const void* from, [[maybe_unused]] std::size_t size) {
#ifdef KVA_RECYCLER_ASAN
    ASAN_UNPOISON_MEMORY_REGION(from, size);
#endif
}

}  // namespace

std::uint8_t* take(std::uint32_t bytes) {
    Header header{UNPOOLED, bytes};
    for (std::uint8_t cls = 0; cls < std::size(ROOMS); ++cls) {
        if (bytes <= ROOMS[cls]) {
            header.cls = cls;
            break;
        }
    }
    auto* block = static_cast<std::uint8_t*>(header.cls == UNPOOLED ? ::operator new(HEADER + bytes)
                                                                     : takeBlock(header.cls));
    std::memcpy(block, &header, sizeof header);
    poison(block, HEADER);
    if (header.cls != UNPOOLED) poison(block + HEADER + bytes, ROOMS[header.cls] - bytes);
    return block + HEADER;
}

void give(std::uint8_t* storage) {
    if (!storage) return;
    std::uint8_t* block = storage - HEADER;
    unpoison(block, HEADER);
    const Header header = readHeader(storage);
    if (header.cls == UNPOOLED) {
        ::operator delete(block);
        return;
    }
    unpoison(block, blockSize(header.cls));
    giveBlock(header.cls, block);
}

std::uint32_t classRoom(const std::uint8_t* storage) {
    unpoison(storage - HEADER, HEADER);
    const Header header = readHeader(storage);
    poison(storage - HEADER, HEADER);
    return header.cls == UNPOOLED ? header.length : ROOMS[header.cls];
}

}  // namespace KessVaro::FrameStorage
