#pragma once
// Storage of the frames a message cannot hold inside itself. Frames come and go at the rate of the
// traffic, and a received one is made on the receive thread and ended on the processing thread: the
// allocator's cross-thread path per frame (its arena lock shared by both) costs more than the frame's
// handling. Storage up to MAX_POOLED bytes is therefore kept in a few size classes and reused
// (KessTools::Recycler: per-thread blocks, whole batches between threads); longer frames, rare, come
// from the allocator.

#include <cstdint>

namespace KessVaro::FrameStorage {

inline constexpr std::uint32_t MAX_POOLED = 4096;

// Room for bytes bytes (contents undefined). Never null.
std::uint8_t* take(std::uint32_t bytes);
// Takes back storage from take (null: nothing), on any thread.
void give(std::uint8_t* storage);
// Bytes the storage's size class holds: at least what take was asked for; what was asked for when it
// came from the allocator. For tests.
std::uint32_t classRoom(const std::uint8_t* storage);

}  // namespace KessVaro::FrameStorage
