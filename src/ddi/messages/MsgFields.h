#pragma once
// Field encodings of every payload: packed little-endian scalars, UTF-16 texts with an Int32
// count, identifiers behind a flag byte. Each operation appends to or reads from a stream: a
// custom message (at its own read position), a position pair over a message that is not changed,
// a heartbeat's dynamic area, or a byte array. All return true when the whole field was handled.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include <bit>
#include <deque>
#include <vector>

#include "KessTools/Serialize.h"
#include "KessTypes/Binary16.h"
#include "KessTypes/Convert.h"
#include "KessTypes/DataTypeVisit.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/KVAError.h"
#include "KessTypes/ResString.h"
#include "KessVaro/ChangesMap.h"
#include "KessVaro/DDIMsg.h"

namespace KessVaro {

// Bytes a reader may still take from the stream.
inline std::uint32_t streamRemaining(const CustomMsg& msg) { return msg.getPayloadRemaining(); }
inline std::uint32_t streamRemaining(const CustomMsgPos& pos) {
    return pos.first ? pos.first->getPayloadRemaining(pos.second) : 0;
}
inline std::uint32_t streamRemaining(const HeartbeatMsg& msg) { return msg.getDynRemaining(); }

// A stretch of a frame already sized for the fields written into it: a record whose size is known
// up front is laid into it field by field without the message's checks and growth for each.
struct FrameCursor {
    std::uint8_t* at = nullptr;
    std::uint8_t* end = nullptr;
};

}  // namespace KessVaro

template <>
inline bool KessTools::Serialize::writeToStream<KessVaro::FrameCursor>(KessVaro::FrameCursor& cursor,
                                                                        const void* bytes, std::uint32_t length) {
    if (static_cast<std::size_t>(cursor.end - cursor.at) < length) return false;
    if (length > 0) std::memcpy(cursor.at, bytes, length);
    cursor.at += length;
    return true;
}

namespace KessVaro {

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

// Error codes and other signed 32-bit fields, in the UInt32 slot.
template <class Stream>
bool writeInt32(std::int32_t value, Stream& stream) { return writeUInt32(static_cast<std::uint32_t>(value), stream); }
template <class Stream>
bool readInt32(std::int32_t& value, Stream& stream) {
    std::uint32_t word = 0;
    if (!readUInt32(word, stream)) return false;
    value = static_cast<std::int32_t>(word);
    return true;
}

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

template <class Stream>
bool writeWString(const std::wstring& text, Stream& stream) {
    return writeWString(KessTypes::Convert::toKVAString(text), stream);
}

template <class Stream>
bool readWString(std::wstring& text, Stream& stream) {
    std::u16string units;
    if (!readWString(units, stream)) return false;
    text = KessTypes::Convert::toWString(units);
    return true;
}

// AString: a narrow (UTF-8) text carried as a WString.
template <class Stream>
bool writeAString(const std::string& text, Stream& stream) {
    return writeWString(KessTypes::Convert::toKVAString(text), stream);
}

template <class Stream>
bool readAString(std::string& text, Stream& stream) {
    std::u16string units;
    if (!readWString(units, stream)) return false;
    text = KessTypes::Convert::toAString(units);
    return true;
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

// ResStringField: the text as a WCharArray, then the text identifier as a Binary16Field. An absent
// text is the empty ResString and nothing further is read.
template <class Stream>
bool writeResString(const KessTypes::ResString& text, Stream& stream) {
    return writeWCharArray(static_cast<std::int32_t>(text.length()), text.kva_str(), stream) &&
           writeBinary16(text.id(), stream);
}

template <class Stream>
bool readResString(KessTypes::ResString& text, Stream& stream) {
    std::int32_t count = 0;
    if (!detail::take(stream, &count, 4)) return false;
    if (count < 0) {
        text = KessTypes::ResString();
        return true;
    }
    if (static_cast<std::uint32_t>(count) > streamRemaining(stream) / 2) return false;
    std::u16string units(static_cast<std::size_t>(count), u'\0');
    if (count > 0 && !detail::take(stream, units.data(), static_cast<std::uint32_t>(count) * 2u)) return false;
    KessTypes::Binary16 id;
    if (!readBinary16(id, stream)) return false;
    text = id;
    text = std::move(units);
    return true;
}

// The same encodings read at a position held by the caller.
inline bool readWCharArrayAt(std::int32_t& count, std::unique_ptr<char16_t[]>& units, CustomMsgPos& pos) {
    return readWCharArray(count, units, pos);
}
inline bool readWStringAt(std::u16string& text, CustomMsgPos& pos) { return readWString(text, pos); }
inline bool readBinary16At(KessTypes::Binary16& id, CustomMsgPos& pos) { return readBinary16(id, pos); }
inline bool readResStringAt(KessTypes::ResString& text, CustomMsgPos& pos) { return readResString(text, pos); }

// ChangesMapField: the 32 bytes of the set as they stand.
template <class Stream>
bool writeChangesMap(const ChangesMap& map, Stream& stream) {
    return detail::put(stream, map.data(), ChangesMap::SIZE);
}

template <class Stream>
bool readChangesMap(ChangesMap& map, Stream& stream) {
    std::uint8_t bytes[ChangesMap::SIZE];
    if (!detail::take(stream, bytes, ChangesMap::SIZE)) return false;
    map = ChangesMap(bytes, ChangesMap::SIZE);
    return true;
}

// A WCharArray appended to a Byte array.
inline bool writeWCharArrayToArray(std::int32_t count, const char16_t* units, KessTypes::KVAArray& array) {
    return writeWCharArray(count, units, array);
}

// ---------------------------------------------------------------------------------------------
// KVAArrayField: UInt16 count, UInt16 data type, the elements in the encoding of their type.

namespace detail {
// A numeric element as its packed little-endian bytes; a Bool as one byte 1 or 0.
template <typename V, class Stream>
bool writeScalar(V value, Stream& stream) {
    if constexpr (std::is_same_v<V, bool>) return writeUInt8(value ? 1 : 0, stream);
    else return put(stream, &value, sizeof(V));
}
template <typename V, class Stream>
bool readScalar(V& value, Stream& stream) {
    if constexpr (std::is_same_v<V, bool>) {
        std::uint8_t byte = 0;
        if (!readUInt8(byte, stream)) return false;
        value = byte != 0;
        return true;
    } else {
        return take(stream, &value, sizeof(V));
    }
}

// Fewest bytes one element of the type takes on the wire; bounds a received count before any
// element is stored.
inline std::uint32_t minElementBytes(std::uint32_t type) {
    return KessTypes::visitDataType(
        type,
        [](auto tag) -> std::uint32_t {
            using T = typename decltype(tag)::type;
            if constexpr (std::is_arithmetic_v<T>) return sizeof(T);
            else if constexpr (std::is_same_v<T, KessTypes::Binary16>) return 1;  // the flag byte of an empty one
            else return 4;                                                      // the count of a text
        },
        [] { return 0u; });
}
}  // namespace detail

template <class Stream>
bool writeKVAArray(const KessTypes::KVAArray& array, Stream& stream) {
    using namespace KessTypes;
    const std::uint16_t count = array.getCount();
    const std::uint8_t type = array.getDataType();
    if (!writeUInt16(count, stream)) return false;
    if (!isValidDataType(type)) return false;
    if (!writeUInt16(type, stream)) return false;
    if (count == 0) return true;
    return visitDataType(
        type,
        [&](auto tag) -> bool {
            using Tag = decltype(tag);
            using T = typename Tag::type;
            if constexpr (Tag::code == EDataType_STRING) {
                std::uint16_t n = 0;
                const std::wstring* list = nullptr;
                if (array.getString(n, list) != 0) return false;
                for (std::uint16_t i = 0; i < n; ++i)
                    if (!writeWString(list[i], stream)) return false;
                return true;
            } else if constexpr (Tag::code == EDataType_RESSTRING) {
                std::uint16_t n = 0;
                const ResString* list = nullptr;
                if (array.getResString(n, list) != 0) return false;
                for (std::uint16_t i = 0; i < n; ++i)
                    if (!writeResString(list[i], stream)) return false;
                return true;
            } else if constexpr (std::is_same_v<T, Binary16>) {
                const auto* ids = static_cast<const std::uint8_t*>(array.getData());
                for (std::uint16_t i = 0; i < count; ++i)
                    if (!writeBinary16(Binary16(ids + Binary16::SIZE * i), stream)) return false;
                return true;
            } else {
                return detail::put(stream, array.getData(), static_cast<std::uint32_t>(count * sizeof(T)));
            }
        },
        [] { return false; });
}

namespace detail {
template <class Stream>
bool readArrayElement(std::uint8_t type, KessTypes::KVAArray& array, Stream& stream) {
    using namespace KessTypes;
    return visitDataType(
        type,
        [&](auto tag) -> bool {
            using Tag = decltype(tag);
            using T = typename Tag::type;
            if constexpr (std::is_arithmetic_v<T>) {
                KessTypes::FixedWidthOf<T> v{};
                if (!readScalar(v, stream)) return false;
                // UInt64 and Tick share a C++ type: their own adders keep the element's datatype.
                if constexpr (Tag::code == EDataType_TICK) return array.addTick(v) == 0;
                else if constexpr (Tag::code == EDataType_UINT64) return array.addUInt64(v) == 0;
                else return array.add(v) == 0;
            } else if constexpr (Tag::code == EDataType_STRING) {
                std::u16string text;
                return readWString(text, stream) && array.addString(text) == 0;
            } else if constexpr (std::is_same_v<T, Binary16>) {
                Binary16 id;
                if (!readBinary16(id, stream)) return false;
                return (Tag::code == EDataType_ID ? array.addID(id) : array.addBin16(id)) == 0;
            } else {
                ResString text;
                return readResString(text, stream) && array.addResString(text) == 0;
            }
        },
        [] { return false; });
}
}  // namespace detail

// A count of 0 leaves the array empty with data type Byte, whatever type was sent. A failure keeps
// the elements read before it; callers discard the array.
template <class Stream>
bool readKVAArray(Stream& stream, KessTypes::KVAArray& array) {
    array.clear(KessTypes::EDataType_BYTE);
    std::uint16_t count = 0, type = 0;
    if (!readUInt16(count, stream) || !readUInt16(type, stream)) return false;
    if (!KessTypes::isValidDataType(type)) return false;
    if (count == 0) return true;
    if (std::uint64_t(count) * detail::minElementBytes(type) > streamRemaining(stream)) return false;
    for (std::uint16_t i = 0; i < count; ++i)
        if (!detail::readArrayElement(static_cast<std::uint8_t>(type), array, stream)) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// KVAErrorParam: UInt8 presence (0: none, nothing further), UInt8 data type, the value.
// KVAErrorChain: UInt8 presence, Int32 code, three KVAErrorParams, then the preceding error in the
// same form; a chain ends with a single 0.

template <class Stream>
bool writeKVAErrorParam(const KessTypes::KVAError::Param* param, Stream& stream) {
    using namespace KessTypes;
    if (param == nullptr) return writeUInt8(0, stream);
    const std::uint8_t type = param->getDataType();
    if (!writeUInt8(1, stream) || !writeUInt8(type, stream)) return false;
    return visitDataType(
        type,
        [&](auto tag) -> bool {
            using Tag = decltype(tag);
            using T = typename Tag::type;
            if constexpr (std::is_arithmetic_v<T>) {
                KessTypes::FixedWidthOf<T> value{};
                return param->getValue(value) && detail::writeScalar(value, stream);
            } else if constexpr (Tag::code == EDataType_STRING) {
                std::wstring text;
                return param->getValue(text) && writeWString(text, stream);
            } else if constexpr (std::is_same_v<T, Binary16>) {
                Binary16 id;
                return param->getValue(id) && writeBinary16(id, stream);
            } else {
                ResString text;
                return param->getValue(text) && writeResString(text, stream);
            }
        },
        [] { return true; });
}

// A missing parameter, or one of a data type outside 1..15, gives none and succeeds; a Tick comes
// back as a UInt64 parameter, a Binary16 as an identifier.
template <class Stream>
bool readKVAErrorParam(std::unique_ptr<KessTypes::KVAError::Param>& param, Stream& stream) {
    using namespace KessTypes;
    using Param = KVAError::Param;
    param.reset();
    std::uint8_t presence = 0, type = 0;
    if (!readUInt8(presence, stream)) return false;
    if (presence == 0) return true;
    if (!readUInt8(type, stream)) return false;
    return visitDataType(
        type,
        [&](auto tag) -> bool {
            using Tag = decltype(tag);
            using T = typename Tag::type;
            if constexpr (std::is_arithmetic_v<T>) {
                KessTypes::FixedWidthOf<T> v{};
                if (!detail::readScalar(v, stream)) return false;
                param = std::make_unique<Param>(v);
            } else if constexpr (Tag::code == EDataType_STRING) {
                std::wstring text;
                if (!readWString(text, stream)) return false;
                param = std::make_unique<Param>(text);
            } else if constexpr (std::is_same_v<T, Binary16>) {
                Binary16 id;
                if (!readBinary16(id, stream)) return false;
                param = std::make_unique<Param>(id);
            } else {
                ResString text;
                if (!readResString(text, stream)) return false;
                param = std::make_unique<Param>(text);
            }
            return true;
        },
        [] { return true; });
}

// Written newest error first, each followed by the one that preceded it. Walked in a loop, so a
// chain of any length needs no stack.
template <class Stream>
bool writeKVAErrorChain(const KessTypes::KVAError* error, Stream& stream) {
    for (; error != nullptr; error = error->getPrecedingError()) {
        if (!writeUInt8(1, stream) || !writeUInt32(static_cast<std::uint32_t>(error->getCode()), stream) ||
            !writeKVAErrorParam(error->getParam0(), stream) || !writeKVAErrorParam(error->getParam1(), stream) ||
            !writeKVAErrorParam(error->getParam2(), stream))
            return false;
    }
    return writeUInt8(0, stream);
}

// Reads the errors in a loop (every error takes at least 8 bytes, so the frame bounds their
// number) and links them oldest first. On failure the holder stays empty.
template <class Stream>
bool readKVAErrorChain(KessTypes::KVAError::Holder& holder, Stream& stream) {
    using KessTypes::KVAError;
    struct Record {
        std::int32_t code;
        std::unique_ptr<KVAError::Param> params[3];
    };
    holder.clear();
    std::deque<Record> records;  // chunked: no single allocation grows with the chain
    for (;;) {
        std::uint8_t presence = 0;
        if (!readUInt8(presence, stream)) return false;
        if (presence == 0) break;
        Record record;
        std::uint32_t code = 0;
        if (!readUInt32(code, stream)) return false;
        record.code = static_cast<std::int32_t>(code);
        for (auto& param : record.params)
            if (!readKVAErrorParam(param, stream)) return false;
        records.push_back(std::move(record));
    }
    std::unique_ptr<KVAError> chain;
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        chain = std::make_unique<KVAError>(it->code, std::move(chain), std::move(it->params[0]),
                                           std::move(it->params[1]), std::move(it->params[2]));
    holder.setError(std::move(chain));
    return true;
}

// The chain appended to a Byte array (the enhanced error of a generic answer).
inline bool writeKVAErrorChainToArray(const KessTypes::KVAError* error, KessTypes::KVAArray& array) {
    return writeKVAErrorChain(error, array);
}

}  // namespace KessVaro
