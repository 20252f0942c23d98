#pragma once
// Byte streams that fields are appended to and read from. Each stream type (a message kind,
// a byte array) provides its own specialisations; the primary templates are never defined.

#include <cstdint>

namespace KessTypes {
class KVAArray;
}

namespace KessTools::Serialize {

// Appends length bytes to the stream; false (and the stream unchanged) when they do not fit.
template <class Stream>
bool writeToStream(Stream& stream, const void* bytes, std::uint32_t length);

// Copies length bytes from the stream's read position and advances it; false (nothing copied,
// position unchanged) when fewer bytes remain.
template <class Stream>
bool readFromStream(Stream& stream, void* destination, std::uint32_t length);

// Appends the bytes as elements of a Byte array (an empty array of another type becomes one);
// false for a non-empty array of another type or when the count would pass KVAArray::MAX_COUNT.
template <>
bool writeToStream<KessTypes::KVAArray>(KessTypes::KVAArray& array, const void* bytes, std::uint32_t length);

}  // namespace KessTools::Serialize
