/*
 * Produces random (version 4) and time-ordered (version 7) identifiers from the kernel's random
 * source, and classifies identifiers by version. Version 7 counts as a singleton identifier, and a
 * well-formed version-8 location counts as a location identifier. Bytes are built in text order
 * and converted to the stored order at the end.
 */
#include "KessTools/UUIDGen.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

#include "KessTools/Tools.h"
#include "platform/tools/UuidLayout.h"

namespace KessTools {

namespace {

// getrandom can return fewer bytes than asked or be interrupted, so it is called until the buffer
// is full. Any other error fails.
bool fillRandom(std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(data + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int UUIDGen::get(KessTypes::Binary16& id, int version) {
    if (version != 4 && version != 7) return mc_ErrInvalidVersion;
    Detail::UuidBytes b{};
    if (!fillRandom(b.data(), b.size())) return mc_ErrRandomSource;
    if (version == 7) {
        const auto ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        // Stores milliseconds since the epoch as 48 bits, big-endian, in text bytes 0–5 over the
        // random bytes there. The version and variant stamped next do not touch these bytes.
        for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
    }
    Detail::setVersionAndVariant(b, version);
    id = Detail::fromTextOrder(b);
    return 0;
}

int UUIDGen::getVersion(const KessTypes::Binary16& id) {
    const auto b = Detail::toTextOrder(id);
    // Identifiers without the RFC variant report version 0.
    return Detail::uuidVariantIsRfc(b) ? Detail::uuidVersion(b) : 0;
}

bool UUIDGen::isSingletonUuid(const KessTypes::Binary16& id) { return getVersion(id) == 7; }

bool UUIDGen::isLocationUuid(const KessTypes::Binary16& id) { return Tools::locationGetDepth(id) > 0; }

}  // namespace KessTools
