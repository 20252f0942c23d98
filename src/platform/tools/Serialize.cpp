/*
 * Appends raw bytes to a KVAArray, which must already hold bytes or be empty; an empty array of
 * another type is cleared to bytes. Fails without writing when another type has elements, the
 * limit would be passed, or setCount fails.
 */
#include "KessTools/Serialize.h"

#include <cstring>

#include "KessTypes/KVAArray.h"

namespace KessTools::Serialize {

template <>
bool writeToStream<KessTypes::KVAArray>(KessTypes::KVAArray& array, const void* bytes, std::uint32_t length) {
    if (array.getDataType() != KessTypes::EDataType_BYTE) {
        if (array.getCount() != 0) return false;
        array.clear(KessTypes::EDataType_BYTE);
    }
    const std::uint32_t count = array.getCount();
    // The sum is taken in 64 bits, so a large length cannot wrap below MAX_COUNT.
    if (count + std::uint64_t(length) > KessTypes::KVAArray::MAX_COUNT) return false;
    if (length == 0) return true;
    if (array.setCount(static_cast<std::uint16_t>(count + length)) != 0) return false;
    std::memcpy(static_cast<unsigned char*>(array.getData()) + count, bytes, length);
    return true;
}

}  // namespace KessTools::Serialize
