#pragma once
// Field encodings of every payload: packed little-endian scalars, UTF-16 texts with an Int32
// count, identifiers behind a flag byte. Each operation appends to or reads from a stream: a
// custom message (at its own read position), a position pair over a message that is not changed,
// a heartbeat's dynamic area, or a byte array. All return true when the whole field was handled.

#include <cstdint>
#include <memory>
#include <string>

#include "KessTools/Serialize.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"

namespace KessVaro {

// Bytes a reader may still take from the stream.
inline std::uint32_t streamRemaining(const CustomMsg& msg) { return msg.getPayloadRemaining(); }
inline std::uint32_t streamRemaining(const CustomMsgPos& pos) {
    return pos.first ? pos.first->getPayloadRemaining(pos.second) : 0;
}
inline std::uint32_t streamRemaining(const HeartbeatMsg& msg) { return msg.getDynRemaining(); }

namespace detail {
template <class Stream>
bool put(Stream& stream, const void* bytes, std::uint32_t length) {
    return KessTools::Serialize::writeToStream(stream, bytes, length);
}
template <class Stream>
bool take(Stream& stream, void* destination, std::uint32_t length) {
    return KessTools::Serialize::readFromStream(stream, destination, length);
}
}  // namespace detail

// Scalars. Signed, float and double fields go through the writer and reader of their width.
template <class Stream>
bool writeUInt8(std::uint8_t value, Stream& stream) { return detail::put(stream, &value, 1); }
template <class Stream>
bool writeUInt16(std::uint16_t value, Stream& stream) { return detail::put(stream, &value, 2); }
template <class Stream>
bool writeUInt32(std::uint32_t value, Stream& stream) { return detail::put(stream, &value, 4); }
template <class Stream>
bool writeUInt64(std::uint64_t value, Stream& stream) { return detail::put(stream, &value, 8); }

template <class Stream>
bool readUInt8(std::uint8_t& value, Stream& stream) { return detail::take(stream, &value, 1); }
template <class Stream>
bool readUInt16(std::uint16_t& value, Stream& stream) { return detail::take(stream, &value, 2); }
template <class Stream>
bool readUInt32(std::uint32_t& value, Stream& stream) { return detail::take(stream, &value, 4); }
template <class Stream>
bool readUInt64(std::uint64_t& value, Stream& stream) { return detail::take(stream, &value, 8); }

// WCharArray: Int32 count, then count UTF-16 units. No units at all is written as count -1.
template <class Stream>
bool writeWCharArray(std::int32_t count, const char16_t* units, Stream& stream) {
    if (units == nullptr) {
        const std::int32_t absent = -1;
        return detail::put(stream, &absent, 4);
    }
    if (!detail::put(stream, &count, 4)) return false;
    if (count <= 0) return true;
    return detail::put(stream, units, static_cast<std::uint32_t>(count) * 2u);
}

// Any negative count is an absent text: count -1 and no array. A count larger than the bytes left
// can hold fails before anything is allocated.
template <class Stream>
bool readWCharArray(std::int32_t& count, std::unique_ptr<char16_t[]>& units, Stream& stream) {
    units.reset();
    std::int32_t wireCount = 0;
    if (!detail::take(stream, &wireCount, 4)) {
        count = -1;
        return false;
    }
    if (wireCount < 0) {
        count = -1;
        return true;
    }
    if (static_cast<std::uint32_t>(wireCount) > streamRemaining(stream) / 2) {
        count = 0;
        return false;
    }
    units.reset(new char16_t[static_cast<std::size_t>(wireCount)]);
    count = wireCount;
    return wireCount == 0 || detail::take(stream, units.get(), static_cast<std::uint32_t>(wireCount) * 2u);
}

template <class Stream>
bool writeWString(const std::u16string& text, Stream& stream) {
    return writeWCharArray(static_cast<std::int32_t>(text.size()), text.data(), stream);
}

// An absent text reads as the empty string; the string is allocated once at its final length.
template <class Stream>
bool readWString(std::u16string& text, Stream& stream) {
    std::int32_t count = 0;
    if (!detail::take(stream, &count, 4)) return false;
    if (count < 0) {
        text.clear();
        return true;
    }
    if (static_cast<std::uint32_t>(count) > streamRemaining(stream) / 2) return false;
    text.resize(static_cast<std::size_t>(count));
    return count == 0 || detail::take(stream, text.data(), static_cast<std::uint32_t>(count) * 2u);
}

// Binary16Field: flag 0 and the 16 bytes. Any other flag means no identifier follows; it reads as
// the all-zero identifier.
template <class Stream>
bool writeBinary16(const KessTypes::Binary16& id, Stream& stream) {
    std::uint8_t field[1 + KessTypes::Binary16::SIZE];
    field[0] = 0;
    std::memcpy(field + 1, id.data(), KessTypes::Binary16::SIZE);
    return detail::put(stream, field, sizeof field);
}

template <class Stream>
bool readBinary16(KessTypes::Binary16& id, Stream& stream) {
    std::uint8_t flag = 0;
    if (!detail::take(stream, &flag, 1)) return false;
    if (flag != 0) {
        id = KessTypes::Binary16();
        return true;
    }
    return detail::take(stream, id.data(), KessTypes::Binary16::SIZE);
}

// The same encodings read at a position held by the caller.
inline bool readWCharArrayAt(std::int32_t& count, std::unique_ptr<char16_t[]>& units, CustomMsgPos& pos) {
    return readWCharArray(count, units, pos);
}
inline bool readWStringAt(std::u16string& text, CustomMsgPos& pos) { return readWString(text, pos); }
inline bool readBinary16At(KessTypes::Binary16& id, CustomMsgPos& pos) { return readBinary16(id, pos); }

}  // namespace KessVaro
