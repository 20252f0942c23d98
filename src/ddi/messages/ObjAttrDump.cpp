// Attribute dumps: the typed writers (store form and image form) and the reader.
#include <cstring>
#include <sstream>
#include <vector>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessTypes/DataTypeVisit.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/VarChar.h"
#include "KessVaro/Results.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/ObjManagerDetail.h"

namespace KessVaro {

using KessTypes::Convert;
using KessTypes::ResString;
using KessTypes::VarChar;

namespace {

using ObjMsgLog::LOCATION;
// The most bytes a value dump may hold and the most elements it may carry; the element count
// travels in the 16-bit Dim, so a larger count could not be written.
constexpr std::uint64_t MAX_DUMP = 0xFFFF;

using ObjManagerDetail::invalid;

// Refuses a value dump above 65535 bytes or elements, from the full count (never cut to 16 bits).
std::int32_t checkDumpSize(std::uint8_t attrIndex, std::size_t count, std::uint64_t dumpSize) {
    // Both the count and the byte size are checked in full width. Example: 70000 one-byte elements
    // are refused, although cutting 70000 to 16 bits would give 4464 and pass.
    if (count <= MAX_DUMP && dumpSize <= MAX_DUMP) return Result::OK;
    KVA_LOG(KessTools::ELogLevel_FATAL, LOCATION,
            "writeAttr failed nAttrID=" << unsigned(attrIndex) << " size=" << dumpSize
                                        << ", invalid dump size exceeds max size " << MAX_DUMP
                                        << ". Error code: " << Result::ATTR_TOO_LARGE);
    return Result::ATTR_TOO_LARGE;
}

// Appends the header and grows the payload by its DumpPS bytes; the new bytes' address, or null
// (result set) when the frame has no room.
unsigned char* appendRecord(CustomMsg& msg, const ObjAttrHeader& header, std::int32_t& result) {
    // The header goes in first, so the value bytes start right where it ends; a failure at either
    // step gives the same ATTR_HEADER_APPEND.
    if (!writeObjAttrHeader(header, msg)) {
        result = Result::ATTR_HEADER_APPEND;
        return nullptr;
    }
    const std::uint32_t offset = msg.getPayloadLength();
    if (!msg.resizePayload(offset + header.DumpPS, true)) {
        result = Result::ATTR_HEADER_APPEND;
        return nullptr;
    }
    result = Result::OK;
    // The address is the frame start plus the payload base plus the payload length before the
    // resize, so the caller writes exactly DumpPS bytes behind the header.
    return msg.getFrame() + msg.getPayloadBase() + offset;
}

// indexName is the field name the log line prints; callers pass "nAttrID" or "attrIdx".
void logFailure(const char* indexName, std::uint8_t attrIndex, std::int32_t result) {
    KVA_LOG(KessTools::ELogLevel_ERROR, LOCATION,
            "writeAttr failed " << indexName << "=" << unsigned(attrIndex) << ". Error code: " << result);
}

// Header of a store-form record: the group and its version from the store.
std::int32_t prepareStoreRecord(ObjManager* store, ObjHandle*& handle, std::uint8_t attrIndex, std::uint8_t dataType,
                                ObjAttrHeader& header, bool constStops, const char* indexName)
    REQUIRES(store->getLock()) {
    // A null store is refused before any lookup; this path logs nothing.
    if (store == nullptr) return Result::INVALID_HANDLE;
    std::uint8_t groupIndex = 0;
    std::int32_t result = ObjMsgReaderWriter::getAttrGroup(handle, attrIndex, dataType, groupIndex);
    // A negative result has already been logged by getAttrGroup. UNCHANGED means the group's type
    // is const: it ends the fixed writer (constStops true) but not the string writers, which go on
    // to read the version.
    if (result < 0 || (constStops && result == Result::UNCHANGED)) return result;
    // DumpPS and Dim stay 0 here; each writer sets them once it knows the dump size.
    header = ObjAttrHeader(attrIndex, groupIndex, dataType, 0, 0, KessTypes::Binary16(), 0);
    // getVersion fills the header's Time and OriginID, so the record carries the group's stored
    // version rather than a new one.
    result = store->getVersion(handle, groupIndex, header.Time, header.OriginID);
    if (result < 0) logFailure(indexName, attrIndex, result);
    return result;
}

// D is a data-type tag whose type is the element type; the Dim elements go straight from the frame
// to the store. storeValue has already checked that DumpPS equals Dim times the element size.
template <typename D>
std::int32_t storeFixed(ObjManager* store, ObjHandle*& handle, bool history, const ObjAttrHeader& header,
                        const unsigned char* values) REQUIRES(store->getLock()) {
    // The store takes the values as bytes; they need no alignment.
    return store->setAttribUnsave<D>(handle, history, header.Time, header.OriginID, header.AttrIdx,
                                     reinterpret_cast<const typename D::type*>(values), header.Dim, true);
}

// Whether Dim images, each sized by imageSize, lie inside the DumpPS bytes; walked before anything
// is allocated for them.
template <typename ImageSize>
bool imagesInside(const ObjAttrHeader& header, const unsigned char* values, std::size_t headerBytes,
                  ImageSize&& imageSize) {
    // Each image first needs headerBytes left so that imageSize can read its length, and then
    // needs its whole size left. Both checks subtract from DumpPS, and position never passes
    // DumpPS. Example: DumpPS 10, Dim 2, headerBytes 2, first image 6 bytes: position 6, 4 bytes
    // left, so a second image of 5 bytes fails. Dim 0 passes.
    std::size_t position = 0;
    for (std::uint16_t i = 0; i < header.Dim; ++i) {
        if (header.DumpPS - position < headerBytes) return false;
        const std::size_t size = imageSize(values + position);
        if (header.DumpPS - position < size) return false;
        position += size;
    }
    return true;
}

std::int32_t storeString(ObjManager* store, ObjHandle*& handle, bool history, const ObjAttrHeader& header,
                         const unsigned char* values) REQUIRES(store->getLock()) {
    // The images are walked twice: once here, so that a bad Dim or length is refused before the
    // array is allocated, and once more to decode them.
    const auto imageSize = [](const unsigned char* image) { return VarChar::size(image); };
    if (!imagesInside(header, values, 2, imageSize)) return Result::INVALID_DIM;
    std::size_t position = 0;
    // A single string goes to the store as one wstring; every other Dim, including 0, goes as an
    // array.
    if (header.Dim == 1) {
        VarChar text;
        if (!text.set(values, header.DumpPS)) return Result::INVALID_DIM;
        return store->setAttribUnsave(handle, history, header.Time, header.OriginID, header.AttrIdx, text.toWString(),
                                      true);
    }
    KessTypes::KVAArray array(KessTypes::EDataType_STRING);
    std::int32_t result = array.alloc(KessTypes::EDataType_STRING, header.Dim);
    // A failed allocation returns its own nonzero code unchanged.
    if (result != 0) return result;
    std::wstring* elements = array.getStringData();
    for (std::uint16_t i = 0; i < header.Dim; ++i) {
        VarChar text;
        // Each decode is bounded by the bytes left, and position moves on by the decoded image's
        // size, so each image starts where the one before it ended.
        if (!text.set(values + position, header.DumpPS - position)) return Result::INVALID_DIM;
        position += text.size();
        elements[i] = text.toWString();
    }
    return store->setAttribUnsave(handle, history, header.Time, header.OriginID, header.AttrIdx, array, true);
}

// Same shape as storeString, except that ResString's fixed header size is the minimum checked
// before each image is sized, and MAX_LENGTH bounds every decode.
std::int32_t storeResString(ObjManager* store, ObjHandle*& handle, bool history, const ObjAttrHeader& header,
                            const unsigned char* values) REQUIRES(store->getLock()) {
    const auto imageSize = [](const unsigned char* image) { return ResString::size(image); };
    if (!imagesInside(header, values, ResString::HEADER_SIZE, imageSize)) return Result::INVALID_DIM;
    std::size_t position = 0;
    if (header.Dim == 1) {
        ResString text;
        if (!text.set(values, ResString::MAX_LENGTH, header.DumpPS)) return Result::INVALID_DIM;
        // A single ResString is passed by address with count 1, not as an array.
        return store->setAttribUnsaveResString(handle, history, header.Time, header.OriginID, header.AttrIdx, &text, 1,
                                               true);
    }
    KessTypes::KVAArray array(KessTypes::EDataType_RESSTRING);
    std::int32_t result = array.alloc(KessTypes::EDataType_RESSTRING, header.Dim);
    if (result != 0) return result;
    ResString* elements = array.getResStringData();
    for (std::uint16_t i = 0; i < header.Dim; ++i) {
        if (!elements[i].set(values + position, ResString::MAX_LENGTH, header.DumpPS - position))
            return Result::INVALID_DIM;
        position += elements[i].size();
    }
    return store->setAttribUnsave(handle, history, header.Time, header.OriginID, header.AttrIdx, array, true);
}

std::int32_t storeValue(ObjManager* store, ObjHandle*& handle, bool history, const ObjAttrHeader& header,
                        const unsigned char* values) REQUIRES(store->getLock()) {
    // No writer sends a value above the dump limit.
    if (header.DumpPS > MAX_DUMP) return Result::INVALID_DIM;
    // A size of 0 marks a type without a fixed element size (the string kinds), whose total is
    // checked image by image later. Example: Dim 3 of a 4-byte type needs DumpPS 12; the product
    // is taken in 64 bits, so it cannot wrap.
    const std::size_t elemSize = KessTypes::dataTypeElemSize(header.DataType);
    if (elemSize != 0 && header.DumpPS != std::uint64_t(header.Dim) * elemSize) return Result::INVALID_DIM;
    // A tag with fixedSize goes to storeFixed, STRING goes to storeString, and every other tag
    // goes to storeResString. A code the visitor does not know gives INVALID_SETTING.
    return KessTypes::visitDataType(
        header.DataType,
        [&](auto tag) -> std::int32_t {
            // The lambda is a function of its own to the lock analysis, so the lock that
            // storeValue's caller holds is asserted here, at run time, before the store is
            // touched.
            store->getLock().assertHeld();
            using Tag = decltype(tag);
            if constexpr (Tag::fixedSize) return storeFixed<Tag>(store, handle, history, header, values);
            else if constexpr (Tag::code == KessTypes::EDataType_STRING)
                return storeString(store, handle, history, header, values);
            else return storeResString(store, handle, history, header, values);
        },
        [] { return Result::INVALID_SETTING; });
}

}  // namespace

// ------------------------------------------------------------------ writers

std::int32_t ObjMsgReaderWriter::getAttrGroup(ObjHandle*& handle, std::uint8_t attrIndex, std::uint8_t dataType,
                                              std::uint8_t& groupIndex) {
    // A const group is reported as UNCHANGED and is not logged. Only negative results are logged;
    // other positive results pass through.
    std::int32_t result = ObjManager::getGroupPropID(handle, attrIndex, groupIndex, dataType);
    if (result == Result::OK) {
        GroupType* groupType = nullptr;
        // The handle must point at a live object here; its type supplies the group's type.
        result = handle->getObj()->getType()->getGroupType(groupIndex, groupType);
        if (result == Result::OK && groupType->isConst()) return Result::UNCHANGED;
    }
    if (result < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, LOCATION,
                "wirteAttr failed nAttrID=" << unsigned(attrIndex) << ". Error code: " << result);
    }
    return result;
}

// Appends one attribute record whose values are copied byte for byte: the header from the store's
// version, then count times elemSize bytes.
std::int32_t ObjMsgReaderWriter::writeAttrFixed(ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                                std::uint8_t attrIndex, std::uint8_t dataType, std::uint32_t elemSize,
                                                const void* values, std::size_t count) REQUIRES(store->getLock()) {
    ObjAttrHeader header;
    // Any result other than OK ends the write without appending, so a const group's attribute is
    // left out.
    std::int32_t result = prepareStoreRecord(store, handle, attrIndex, dataType, header, true, "nAttrID");
    if (result != Result::OK) return result;
    // The product is taken in 64 bits. Example: 20000 elements of 4 bytes give 80000, which
    // checkDumpSize refuses.
    const std::uint64_t dumpSize = std::uint64_t(count) * elemSize;
    result = checkDumpSize(attrIndex, count, dumpSize);
    // A null values pointer is accepted only for an empty dump.
    if (result == Result::OK && values == nullptr && dumpSize != 0) result = Result::INVALID_ARGUMENT;
    if (result == Result::OK) {
        // Both values have passed checkDumpSize, so the casts to 32 and 16 bits keep every bit.
        header.DumpPS = static_cast<std::uint32_t>(dumpSize);
        header.Dim = static_cast<std::uint16_t>(count);
        unsigned char* target = appendRecord(msg, header, result);
        // Nothing is copied when the append failed or when the dump is empty.
        if (target != nullptr && dumpSize != 0) std::memcpy(target, values, dumpSize);
    }
    if (result < 0) logFailure("nAttrID", attrIndex, result);
    return result;
}

std::int32_t ObjMsgReaderWriter::writeAttrString(ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                                 std::uint8_t attrIndex, const std::wstring* values, std::size_t count)
    REQUIRES(store->getLock()) {
    ObjAttrHeader header;
    std::int32_t result =
        prepareStoreRecord(store, handle, attrIndex, KessTypes::EDataType_STRING, header, false, "attrIdx");
    // A const group (UNCHANGED) does not stop a string attribute; any other positive result
    // returns without writing.
    if (result < 0) return result;
    if (result > 0 && result != Result::UNCHANGED) return result;
    result = Result::OK;
    if (values == nullptr && count != 0) result = Result::INVALID_ARGUMENT;
    std::vector<VarChar> texts;
    std::uint64_t dumpSize = 0;
    // Above 65535 elements nothing is converted: checkDumpSize refuses on the count alone, and the
    // size it logs is two bytes per element.
    if (result == Result::OK && count <= MAX_DUMP) {
        texts.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            texts.emplace_back(values[i]);
            // The images are built once and their sizes summed in 64 bits; the same images are
            // written below, so DumpPS matches the bytes written.
            dumpSize += texts.back().size();
        }
    } else {
        dumpSize = 2 * std::uint64_t(count);
    }
    if (result == Result::OK) result = checkDumpSize(attrIndex, count, dumpSize);
    if (result == Result::OK) {
        header.DumpPS = static_cast<std::uint32_t>(dumpSize);
        header.Dim = static_cast<std::uint16_t>(count);
        unsigned char* target = appendRecord(msg, header, result);
        // Each image is written where the one before it ended. When the append failed (null
        // target), nothing is written.
        for (std::size_t i = 0; target != nullptr && i < texts.size(); ++i) {
            texts[i].write(target);
            target += texts[i].size();
        }
    }
    if (result < 0) logFailure("attrIdx", attrIndex, result);
    return result;
}

std::int32_t ObjMsgReaderWriter::writeAttrResString(ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                                    std::uint8_t attrIndex, const ResString* values, std::size_t count)
    REQUIRES(store->getLock()) {
    ObjAttrHeader header;
    std::int32_t result =
        prepareStoreRecord(store, handle, attrIndex, KessTypes::EDataType_RESSTRING, header, false, "nAttrID");
    if (result < 0) return result;
    // As for plain strings, a const group still writes; any other positive result returns without
    // writing.
    if (result > 0 && result != Result::UNCHANGED) return result;
    result = Result::OK;
    if (values == nullptr && count != 0) result = Result::INVALID_ARGUMENT;
    std::uint64_t dumpSize = 0;
    // The summing stops as soon as the total passes 65535, so checkDumpSize refuses it without
    // sizing the rest of a long list.
    for (std::size_t i = 0; result == Result::OK && i < count && dumpSize <= MAX_DUMP; ++i)
        dumpSize += values[i].size();
    if (result == Result::OK) result = checkDumpSize(attrIndex, count, dumpSize);
    if (result == Result::OK) {
        header.DumpPS = static_cast<std::uint32_t>(dumpSize);
        header.Dim = static_cast<std::uint16_t>(count);
        unsigned char* target = appendRecord(msg, header, result);
        for (std::size_t i = 0; target != nullptr && i < count; ++i) {
            values[i].write(target);
            target += values[i].size();
        }
    }
    if (result < 0) logFailure("nAttrID", attrIndex, result);
    return result;
}

// Writes an image the caller already holds, under the caller's time and origin; no store is
// consulted, only the object's group lookup.
std::int32_t ObjMsgReaderWriter::writeAttrImage(std::uint8_t dataType, ObjHandle*& handle, CustomMsg& msg,
                                                std::uint64_t time, const KessTypes::Binary16& origin,
                                                std::uint8_t attrIndex, std::uint32_t elemSize, const void* image,
                                                std::size_t count) {
    std::uint8_t groupIndex = 0;
    const std::int32_t check = getAttrGroup(handle, attrIndex, dataType, groupIndex);
    // Only a negative check stops here. UNCHANGED (a const group) is still written and is returned
    // on success, so the caller can see that the group is const.
    if (check < 0) return check;
    const std::uint64_t dumpSize = std::uint64_t(count) * elemSize;
    std::int32_t result = checkDumpSize(attrIndex, count, dumpSize);
    if (result == Result::OK && image == nullptr && dumpSize != 0) result = Result::INVALID_ARGUMENT;
    if (result == Result::OK) {
        const ObjAttrHeader header(attrIndex, groupIndex, dataType, static_cast<std::uint32_t>(dumpSize), time, origin,
                                   static_cast<std::uint16_t>(count));
        unsigned char* target = appendRecord(msg, header, result);
        if (target != nullptr && dumpSize != 0) std::memcpy(target, image, dumpSize);
    }
    if (result < 0) {
        logFailure("attrIdx", attrIndex, result);
        return result;
    }
    return check;
}

std::int32_t ObjMsgReaderWriter::writeAttr(ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                           std::uint8_t attrIndex, const KessTypes::KVAArray& values)
    REQUIRES(store->getLock()) {
    const std::uint8_t dataType = values.getDataType();
    // An unknown type is refused before any header is appended.
    if (!KessTypes::isValidDataType(dataType)) return Result::UNKNOWN_DATATYPE;
    if (dataType == KessTypes::EDataType_STRING) {
        std::uint16_t count = 0;
        const std::wstring* list = nullptr;
        values.getString(count, list);
        return writeAttrString(store, handle, msg, attrIndex, list, count);
    }
    if (dataType == KessTypes::EDataType_RESSTRING) {
        std::uint16_t count = 0;
        const ResString* list = nullptr;
        values.getResString(count, list);
        return writeAttrResString(store, handle, msg, attrIndex, list, count);
    }
    // Every other type is written from its raw element block, sized by the type's fixed element
    // size.
    return writeAttrFixed(store, handle, msg, attrIndex, dataType,
                          static_cast<std::uint32_t>(KessTypes::dataTypeElemSize(dataType)), values.getData(),
                          values.getCount());
}

// ------------------------------------------------------------------ reader

std::int32_t ObjMsgReaderWriter::readAttr(ObjHeader& header, ObjManager* store, ObjHandle*& handle, CustomMsg& msg,
                                          std::uint8_t& attrIndex, bool history, bool& force,
                                          std::uint64_t timeOverride) REQUIRES(store->getLock()) {
    // attrIndex stays 0 unless a value is stored, so callers can tell a skipped record from a
    // stored one.
    attrIndex = 0;
    if (store == nullptr || invalid(handle)) return Result::INVALID_HANDLE;
    std::int32_t result = checkObjTypeVersion(header.VersMajor, header.VersComp, header.TypeID, header, store);
    if (result != Result::OK) return result;
    ObjAttrHeader attrHeader;
    if (!readObjAttrHeader(attrHeader, msg)) return Result::ATTR_HEADER_READ;
    // The dump must fit in what is left of the payload before any value is read in place.
    if (attrHeader.DumpPS > msg.getPayloadRemaining()) return Result::ATTR_HEADER_READ;
    // A nonzero override replaces the sender's time, both for the comparison below and for what is
    // stored.
    if (timeOverride != 0) attrHeader.Time = timeOverride;

    // Without force, the record is stored only when it is not older than the local group. Example:
    // local 1000, incoming 999 returns OK with nothing stored; incoming 1000 is stored. Setting
    // force lets later records of the same message skip the comparison.
    if (!force) {
        std::uint64_t localTime = 0;
        std::uint16_t changer = 0;
        result = store->getVersion(handle, attrHeader.GrpIdx, localTime, changer);
        // UNCHANGED from getVersion is turned into OK, and the record is not stored.
        if (result != Result::OK) return result == Result::UNCHANGED ? Result::OK : result;
        if (attrHeader.Time < localTime) return Result::OK;
        force = true;
    }
    result = storeValue(store, handle, history, attrHeader, msg.getPayload() + msg.getReadPos());
    // Positive store results count as success.
    if (result >= 0) {
        attrIndex = attrHeader.AttrIdx;
        return Result::OK;
    }
    // The failure is logged with the attribute header and the force flag to show which record
    // failed and why it was not skipped.
    std::ostringstream text;
    printObjAttrHeader(text, attrHeader);
    Obj* obj = handle->getObj();
    KVA_LOG(KessTools::ELogLevel_ERROR, LOCATION,
            "readAttr of ObjID=" << Convert::toAString(obj->getObjID()) << ", ObjTypeID=" << obj->getType()->getTypeID()
                                 << " failed. Error code: " << result << ", objAttrHeader: " << text.str()
                                 << ", bForce=" << (force ? 1 : 0));
    return result;
}

}  // namespace KessVaro
