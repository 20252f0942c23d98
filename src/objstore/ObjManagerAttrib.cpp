// Single-value attribute access of the store: the view read, typed reads and typed writes.
#include <cstring>
#include <memory>
#include <optional>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/AttribArray.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/ObjManagerDetail.h"

namespace KessVaro {

namespace {

// Logs the operation's invalid-handle line (level 40) when the handle or its object is NULL.
bool invalidHandle(ObjHandle* handle, const char* operation, int line) {
    // Both the handle and the object it points to must be present; only then does the check pass
    // without logging. Otherwise the error is logged under a tag built from the line argument, and
    // the caller is told to stop.
    if (handle && handle->getObj()) return false;
    KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(" + std::to_string(line) + ")",
            operation << " failed, invalid handle of Object. Error code: " << Result::INVALID_HANDLE);
    return true;
}

// 0, or the const-object code by the handle's registered flag (logged, naming the object when asked).
std::int32_t constObject(ObjHandle* handle, const char* operation, int line, bool nameObject = true) {
    // Only a read-only object is refused; a writable one answers Result::OK without logging, so
    // callers can chain on the returned code.
    const Obj* obj = handle->getObj();
    if (!obj->isReadOnly()) return Result::OK;
    // A registered handle yields the distinct CONST_OBJ_REGISTERED code, which lets callers tell a
    // const object reached through a registered handle from any other const object.
    const std::int32_t code = handle->isRegistered() ? Result::CONST_OBJ_REGISTERED : Result::CONST_OBJ;
    // The two log forms differ only in whether the object's ID is printed. nameObject defaults to
    // true; the list writes pass false through ListWriteLines.
    if (nameObject)
        KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(" + std::to_string(line) + ")",
                operation << " failed, overwrite of an const Object(" << obj->getObjID() << "). Error code: " << code);
    else
        KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(" + std::to_string(line) + ")",
                operation << " failed, overwrite of an const Object. Error code: " << code);
    return code;
}

// The attribute of a typed access, whose datatype must be exactly the one served.
std::int32_t typedAttrib(ObjHandle* handle, std::uint8_t attribIndex, std::uint8_t dataType, BaseAttrib*& attrib) {
    // The lookup goes through the object's type, so an index outside the type's attributes fails
    // here, before any datatype comparison.
    std::int32_t result = handle->getObj()->getType()->getAttrib(attrib, attribIndex);
    if (result != Result::OK) return result;
    // checkDatatype writes its verdict into result and returns a pointer to it. Dereferencing
    // gives Result::OK, or WRONG_DATATYPE already logged.
    return *checkDatatype(&result, handle, attrib, dataType);
}

// Log lines of the checks that open a write of an element list.
struct ListWriteLines {
    // Each number only goes into the log tag of the matching check in openListWrite, so callers
    // sharing the helper still log under their own tags.
    int invalidHandle, nullValues, constObject;
    // Forwarded to constObject to choose whether the object's ID appears in the const-object log.
    bool nameObject;
};

// Handle, values pointer, const object, attribute lookup and (when values are given) the datatype.
std::int32_t openListWrite(ObjHandle* handle, const void* values, std::uint16_t count, std::uint8_t attribIndex,
                           std::uint8_t dataType, const ListWriteLines& lines, BaseAttrib*& attrib) {
    // The checks run in a fixed order: handle, values pointer, const object, attribute, datatype.
    // The first failure decides the code returned.
    if (invalidHandle(handle, "setAttribUnsave", lines.invalidHandle)) return Result::INVALID_HANDLE;
    // A null values pointer is accepted only with count 0, which is how an attribute is written
    // empty.
    if (count > 0 && values == nullptr) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(" + std::to_string(lines.nullValues) + ")",
                "setAttribUnsave failed, pointer of argument value is NULL. Error code: " << Result::INVALID_ARGUMENT);
        return Result::INVALID_ARGUMENT;
    }
    std::int32_t result = constObject(handle, "setAttribUnsave", lines.constObject, lines.nameObject);
    if (result != Result::OK) return result;
    result = handle->getObj()->getType()->getAttrib(attrib, attribIndex);
    // With null values (count 0) the datatype check is skipped and the lookup's Result::OK is
    // returned, so an emptying write passes whatever type the attribute holds.
    if (result != Result::OK || values == nullptr) return result;
    return *checkDatatype(&result, handle, attrib, dataType);
}

using ObjManagerDetail::groupDescription;
using ObjManagerDetail::GroupCopy;

// Binds the definitions to the group a read in mode 0 or 1 sees: the object's own, or the type default.
std::int32_t layoutValueGroup(Obj* obj, BaseAttrib* attrib, std::uint32_t mode, bool& isDefault) {
    Group* group = nullptr;
    // Mode 0 asks for the group the object reads, mode 1 for the type default. isDefault reports
    // whether the default was handed back.
    std::int32_t result = obj->getGroup(group, attrib->getGroupID(),
                                        mode == 0 ? EGroupAccess_READ : EGroupAccess_DEFAULT, isDefault);
    if (result != Result::OK) return result;
    // layout binds the attribute definitions to this group's bytes, so getData and getBoundRoom
    // afterwards address the group just fetched.
    group->layout(result);
    return result;
}

// Group of a read in mode 0 or 1, laid out; count and size of the attribute's value in it.
std::int32_t fetchValueGroup(Obj* obj, BaseAttrib* attrib, std::uint32_t mode, std::uint16_t& count,
                             std::uint32_t& size) {
    GroupType* groupType = nullptr;
    // The group type, not the group, tells whether the value lives only in the type default.
    std::int32_t result = obj->getType()->getGroupType(attrib->getGroupID(), groupType);
    if (result != Result::OK) return result;
    if (groupType->isConst()) {
        // Const groups exist only as the type default, which the definitions stay bound to.
        count = attrib->getDim();
        size = attrib->getSize();
        return Result::OK;
    }
    bool isDefault = false;
    result = layoutValueGroup(obj, attrib, mode, isDefault);
    if (result != Result::OK) return result;
    // Mode 1 always reads the default; mode 0 reads it when isDefault reports that the object's
    // own group is not the one returned.
    const bool typeDefault = (mode != 0 || isDefault);
    // A container's default holds no rows, so its value reads as zero elements of zero bytes
    // despite the declared dimension. For example, a container attribute of dim 4 read in mode 1
    // gives count 0 and size 0.
    if (typeDefault && groupType->isContainer()) {
        count = 0;
        size = 0;
    } else {
        count = attrib->getDim();
        size = attrib->getSize();
    }
    return Result::OK;
}

}  // namespace

std::int32_t* checkDatatype(std::int32_t* result, ObjHandle* handle, const BaseAttrib* attrib,
                            std::uint8_t dataType) {
    *result = Result::OK;
    // Only an exact match of the datatype codes passes; there is no widening between related
    // types.
    if (attrib->getDataType() == dataType) return result;
    *result = Result::WRONG_DATATYPE;
    // The handle may be null here; the log then prints an empty type name before the attribute
    // name.
    const Obj* obj = handle ? handle->getObj() : nullptr;
    KVA_LOG(KessTools::ELogLevel_INFO, "ObjManager(3124)",
            *result << " " << (obj ? obj->getType()->getName() : std::string()) << "::" << attrib->getName()
                    << ": wrong datatype (is '" << dataTypeName(dataType) << "'; should be '"
                    << dataTypeName(attrib->getDataType()) << "')");
    return result;
}

std::int32_t* getGroupForWrite(std::int32_t* result, Obj* obj, std::uint8_t groupIndex, Group*& group,
                               bool& isDefault) {
    *result = obj->getGroup(group, groupIndex, EGroupAccess_READ, isDefault);
    // Only negative codes end the call here. A non-negative code other than Result::OK goes on to
    // the const check and is returned as it stands unless the group is const.
    if (*result < 0) {
        KVA_LOG(KessTools::ELogLevel_WARN, "ObjManager(2984)",
                *result << ": " << groupDescription(obj, groupIndex) << "group not found!");
        return result;
    }
    // A const group exists only as the type default, so writes to it are refused with CONST_GROUP.
    if (group->getGroupType()->isConst()) {
        *result = Result::CONST_GROUP;
        KVA_LOG(KessTools::ELogLevel_WARN, "ObjManager(2997)",
                *result << ": " << groupDescription(obj, groupIndex) << "const group (no write access)!");
    }
    return result;
}

std::int32_t ObjManager::getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, BaseAttribArray& view,
                                   const std::uint32_t& mode) {
    // This view read takes no store lock of its own.
    if (invalidHandle(handle, "getAttrib", 1303)) return Result::INVALID_HANDLE;
    Obj* obj = handle->getObj();
    BaseAttrib* attrib = nullptr;
    // The view's datatype selects the attribute type required, so a view of one type never covers
    // another type's bytes.
    std::int32_t result = typedAttrib(handle, attribIndex, view.getDataType(), attrib);
    if (result != Result::OK) return result;
    // Modes 2 and 3 set the view to the attribute's minimum or maximum, one element each. Modes
    // above 3 leave the view untouched and still answer Result::OK.
    switch (mode) {
        case 2: view.set(attrib->getMin(), 1, attrib->getElemSize()); break;
        case 3: view.set(attrib->getMax(), 1, attrib->getElemSize()); break;
        case 0:
        case 1: {
            std::uint16_t count = 0;
            std::uint32_t size = 0;
            result = fetchValueGroup(obj, attrib, mode, count, size);
            if (result != Result::OK) return result;
            // count and size come from fetchValueGroup, so an empty default container gives a view
            // of zero elements.
            view.set(attrib->getData(), count, size);
            break;
        }
        default: break;
    }
    return Result::OK;
}

namespace {

// One element of a typed read; the group is read under the store lock.
std::int32_t readValue(ObjManager& store, ObjHandle*& handle, std::uint8_t attribIndex, std::uint8_t dataType,
                       void* value, std::uint32_t size, std::uint32_t mode) {
    if (invalidHandle(handle, "getAttrib", 47)) return Result::INVALID_HANDLE;
    Obj* obj = handle->getObj();
    BaseAttrib* attrib = nullptr;
    std::int32_t result = typedAttrib(handle, attribIndex, dataType, attrib);
    if (result != Result::OK) return result;
    switch (mode) {
        // Modes 2 and 3 copy size bytes of the minimum or maximum without touching any group. size
        // is the caller's type size, matched to the attribute by the datatype check above.
        case 2: std::memcpy(value, attrib->getMin(), size); return Result::OK;
        case 3: std::memcpy(value, attrib->getMax(), size); return Result::OK;
        case 0:
        case 1: break;
        // Modes above 3 leave value unchanged and report success.
        default: return Result::OK;
    }
    GroupType* groupType = nullptr;
    result = obj->getType()->getGroupType(attrib->getGroupID(), groupType);
    if (result != Result::OK) return result;
    // A const group's default is the only copy and the definitions stay bound to it, so it is read
    // without the lock or a layout.
    if (groupType->isConst()) {
        std::memcpy(value, attrib->getData(), size);
        return Result::OK;
    }
    // The group slot is read under the lock too: a writer may be giving the object its own copy.
    KessTools::CriticalSection::Lock lock(store.getLock());
    bool isDefault = false;
    // The layout and the memcpy below both happen inside the lock. Layout binds the attribute
    // definitions to this group, and getData then reads through that binding.
    result = layoutValueGroup(obj, attrib, mode, isDefault);
    if (result != Result::OK) return result;
    // An emptied container has no element to read.
    if (attrib->getBoundRoom() < size) return Result::OUT_OF_BOUNDS;
    std::memcpy(value, attrib->getData(), size);
    return Result::OK;
}

}  // namespace

std::int32_t getFirstIDUnsave(ObjManager& store, ObjHandle*& handle, std::uint8_t attribIndex,
                              KessTypes::Binary16& id) {
    // Mode 0 reads the object's own group, or the default when READ access hands that back.
    const std::uint32_t mode = 0;
    // A missing handle or object goes through the general typed read, which logs it and answers
    // INVALID_HANDLE.
    if (handle == nullptr || handle->getObj() == nullptr)
        return store.getAttrib<DT::ID>(handle, attribIndex, &id, mode);
    Obj* obj = handle->getObj();
    BaseAttrib* attrib = nullptr;
    GroupType* groupType = nullptr;
    // Any condition outside the fast path sends the call to the general typed read. The attribute
    // must exist, hold an ID, sit in a non-const fixed-layout group and be that group's first
    // attribute.
    if (obj->getType()->getAttrib(attrib, attribIndex) != Result::OK || attrib->getDataType() != DT::ID::code ||
        obj->getType()->getGroupType(attrib->getGroupID(), groupType) != Result::OK || groupType->isConst() ||
        !groupType->isFixedLayout() || groupType->getAttribs().empty() || groupType->getAttribs().front() != attrib)
        return store.getAttrib<DT::ID>(handle, attribIndex, &id, mode);
    // The leading attribute of a fixed layout starts the group's bytes, whatever the group's dimension.
    Group* group = nullptr;
    bool isDefault = false;
    // Unlike readValue, no layout is done here: the ID is read straight from the start of the
    // group's buffer.
    const std::int32_t result = obj->getGroup(group, attrib->getGroupID(), EGroupAccess_READ, isDefault);
    if (result != Result::OK) return result;
    // The group must hold at least one whole ID. Otherwise OUT_OF_BOUNDS is returned and id is
    // left unwritten.
    if (group->getSize() < sizeof(id) || group->getBuffer() == nullptr) return Result::OUT_OF_BOUNDS;
    std::memcpy(&id, group->getBuffer(), sizeof(id));
    return Result::OK;
}

bool ObjManager::isObjAttrib2AllOnes(ObjHandle* handle) {
    // getFirstIDUnsave takes no lock itself, so the whole read runs under the store lock here.
    KessTools::CriticalSection::Lock lock(m_Lock);
    // The read takes its handle by reference, so a local copy keeps the caller's pointer
    // unchanged.
    ObjHandle* h = handle;
    KessTypes::Binary16 id;
    // Any non-negative result counts as a successful read. The answer is true only if attribute
    // 2's ID equals Binary16::MAX, and false on every failure.
    return getFirstIDUnsave(*this, h, 2, id) >= 0 && id == KessTypes::Binary16::MAX;
}

std::int32_t ObjManagerDetail::commitGroup(ObjManager& store, ObjHandle*& handle, bool notify,
                                           const std::uint64_t& time, const KessTypes::Binary16& changer,
                                           std::uint8_t groupIndex, const Group& copy) {
    Obj* obj = handle->getObj();
    // Uniqueness is checked against the prepared copy's bytes, and only for registered handles; a
    // refusal returns before the object is touched.
    if (handle->isRegistered()) {
        const std::int32_t result = store.checkUnique(handle, groupIndex, copy.getSize(), copy.getBuffer());
        if (result != Result::OK) return result;
    }
    // A change whose changer cannot be recorded is refused rather than stamped with no origin.
    const std::uint16_t changerIndex = store.m_OriginIdMap.getOriginIndex(changer);
    // Index 0 is accepted only for an empty changer. A non-empty changer that maps to 0 is refused
    // with ORIGIN_TABLE_FULL before anything changes.
    if (changerIndex == 0 && !changer.isEmpty()) return Result::ORIGIN_TABLE_FULL;
    Group* own = obj->getOwnGroup(groupIndex);
    // The fresh block is made only when the object has no own group yet, groupIndex is below its
    // slot count and the copy carries bytes. Otherwise the group is fetched for writing and
    // overwritten.
    if (own == nullptr && groupIndex < obj->getSlotCount() && copy.getBuffer() != nullptr) {
        // The first write of a group: its own block is made from the prepared copy in one allocation,
        // instead of a copy of the default whose bytes are replaced at once.
        own = Group::copyOf(copy);
        obj->setGroupSlot(groupIndex, own);
    } else {
        bool isDefault = false;
        // WRITE access returns the group that assign then overwrites with the copy's contents.
        obj->getGroup(own, groupIndex, EGroupAccess_WRITE, isDefault);
        own->assign(copy);
    }
    ObjHandle::invalidateSelect(handle);
    // History is told only when the caller asked for it, a history interface exists and the handle
    // is registered. It receives the group before the new change stamp is set on it.
    if (notify && store.getHistoryInterface() && handle->isRegistered())
        store.history().noteGroup(handle, groupIndex, *own, time, changerIndex);
    // The group and then the object record the time and changer index; a refused write has
    // returned earlier and stamps nothing.
    own->setChange(time, changerIndex);
    obj->noteChange(time, groupIndex);
    return Result::OK;
}

namespace {

// Puts count packed elements (size bytes) into a copy of the attribute's group and commits it; with
// onlyIfChanged a value equal to the stored one answers Result::UNCHANGED. With ownSize the attribute takes size
// bytes in the copy (variable String); otherwise the group type lays the copy out.
std::int32_t storeValue(ObjManager& store, ObjHandle*& handle, bool notify, const std::uint64_t& time,
                        const KessTypes::Binary16& changer, BaseAttrib* attrib, Group* group, bool isDefault,
                        const void* stored, std::uint32_t size, std::uint16_t count, bool onlyIfChanged, bool ownSize)
    REQUIRES(store.getLock()) {
    GroupType* groupType = group->getGroupType();
    std::int32_t result = Result::OK;
    if (onlyIfChanged) {
        // The current row count is what a read would see: 0 for a default container, else the
        // group's dimension.
        const std::uint16_t current = (isDefault && groupType->isContainer()) ? 0 : group->getDim();
        // The byte comparison is made only when the row count stays the same; a different count
        // always writes.
        if (count == current) {
            // Laying out the stored group binds the attribute to its bytes for the comparison.
            // With equal counts and size 0 nothing needs comparing, and the write answers
            // UNCHANGED.
            group->layout(result);
            if (result != Result::OK) return result;
            // Equal bytes count only if the bound room holds all size bytes; for example, a bound
            // room of 6 bytes against 8 new bytes always writes.
            if (size == 0 || (attrib->getBoundRoom() >= size && std::memcmp(attrib->getData(), stored, size) == 0))
                return Result::UNCHANGED;
        }
    }
    // The stored group is not edited in place: all edits go into this copy, which commitGroup
    // installs. A failed resize, layout or commit check therefore leaves the object as it was.
    GroupCopy copy(*group);
    // Resizing to count rows gives the copy the dimension of the new value; for example, count 3
    // makes the copy hold three rows.
    groupType->resize(result, *copy, count);
    if (result != Result::OK) return result;
    // With ownSize the attribute's own room follows size, as for a variable String. Other
    // attributes keep the room the group type lays out.
    if (ownSize)
        groupType->resizeAttrib(result, *copy, attrib, size);
    else
        copy->layout(result);
    if (result != Result::OK) return result;
    // setData writes through the attribute's current binding, which the resize or layout just
    // above made on the copy, so these steps must keep this order.
    attrib->setData(stored, size);
    // The group index comes from the attribute, so the copy replaces exactly the group that holds
    // it.
    return ObjManagerDetail::commitGroup(store, handle, notify, time, changer, attrib->getGroupID(), *copy);
}

// Write of count elements after the typed checks: limits, then storeValue.
std::int32_t writeAttrib(ObjManager& store, ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                         const KessTypes::Binary16& changer, BaseAttrib* attrib, const void* values,
                         std::uint16_t count, bool onlyIfChanged) REQUIRES(store.getLock()) {
    std::int32_t result = Result::OK;
    Group* group = nullptr;
    bool isDefault = false;
    // group and isDefault come from the same READ access that storeValue uses to compare and copy.
    if (*getGroupForWrite(&result, handle->getObj(), attrib->getGroupID(), group, isDefault) != Result::OK)
        return result;
    std::uint32_t size = 0;
    // checkThreshold checks the count elements against the attribute's limits and gives their size
    // in bytes. Count 0 skips it and stores zero bytes, which empties the attribute.
    if (count > 0) {
        attrib->checkThreshold(result, static_cast<const unsigned char*>(values), count, size);
        if (result != Result::OK) return result;
    }
    return storeValue(store, handle, notifyHistory, time, changer, attrib, group, isDefault, values, size, count,
                      onlyIfChanged, false);
}

}  // namespace

template <typename D>
std::int32_t ObjManager::getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, typename D::type* value,
                                   const std::uint32_t& mode) {
    // The value is read as sizeof of D's type bytes, the size readValue compares against the bound
    // room.
    return readValue(*this, handle, attribIndex, D::code, value, sizeof(typename D::type), mode);
}

template <typename D>
std::int32_t ObjManager::setAttribUnsave(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                         const KessTypes::Binary16& changer, std::uint8_t attribIndex,
                                         const typename D::type* values, std::uint16_t count, bool onlyIfChanged) {
    BaseAttrib* attrib = nullptr;
    const std::int32_t result =
        openListWrite(handle, values, count, attribIndex, D::code, ListWriteLines{177, 187, 209, false}, attrib);
    if (result != Result::OK) return result;
    // writeAttrib requires the store lock, so callers of this write must already hold it.
    return writeAttrib(*this, handle, notifyHistory, time, changer, attrib, values, count, onlyIfChanged);
}

std::int32_t ObjManager::getGroupPropID(ObjHandle*& handle, std::uint8_t attribIndex, std::uint8_t& groupIndex,
                                        std::uint8_t dataType) {
    if (invalidHandle(handle, "getGroupPropID", 633)) return Result::INVALID_HANDLE;
    BaseAttrib* attrib = nullptr;
    std::int32_t result = handle->getObj()->getType()->getAttrib(attrib, attribIndex);
    if (result != Result::OK) return result;
    // groupIndex is set before the datatype check, so a caller gets the group index even when
    // WRONG_DATATYPE is returned.
    groupIndex = attrib->getGroupID();
    return *checkDatatype(&result, handle, attrib, dataType);
}

// Explicit instantiations for each tag below let other translation units call the typed read and
// write without seeing these definitions.
#define KVA_TYPED_ACCESS(TAG)                                                                                    \
    template std::int32_t ObjManager::getAttrib<DT::TAG>(ObjHandle*&, std::uint8_t, DT::TAG::type*,              \
                                                         const std::uint32_t&);                                  \
    template std::int32_t ObjManager::setAttribUnsave<DT::TAG>(ObjHandle*&, bool, const std::uint64_t&,          \
                                                               const KessTypes::Binary16&, std::uint8_t,         \
                                                               const DT::TAG::type*, std::uint16_t, bool);

KVA_TYPED_ACCESS(Bool)
KVA_TYPED_ACCESS(Byte)
KVA_TYPED_ACCESS(Int16)
KVA_TYPED_ACCESS(Int32)
KVA_TYPED_ACCESS(Int64)
KVA_TYPED_ACCESS(UInt16)
KVA_TYPED_ACCESS(UInt32)
KVA_TYPED_ACCESS(UInt64)
KVA_TYPED_ACCESS(Float)
KVA_TYPED_ACCESS(Double)
KVA_TYPED_ACCESS(Tick)
KVA_TYPED_ACCESS(ID)
KVA_TYPED_ACCESS(Binary16)

#undef KVA_TYPED_ACCESS

}  // namespace KessVaro

// ====================================================================== whole values, strings and arrays

namespace KessVaro {

namespace {

// Stored lengths are 2-byte prefixes in host byte order; memcpy reads them at any alignment.
std::uint16_t storedLength(const unsigned char* p) {
    std::uint16_t length;
    std::memcpy(&length, p, 2);
    return length;
}

// Stored String element: length, units, zeros up to room (room 0: just the text).
void putString(std::vector<unsigned char>& out, const std::u16string& text, std::uint32_t room) {
    // Appends to out, so several elements are built one after another in the same vector.
    const std::size_t start = out.size();
    const auto length = static_cast<std::uint16_t>(text.size());
    // The new bytes are zero-filled, so room beyond the text stays zero. A room smaller than the
    // text's own element size is ignored, so the text is not cut.
    out.resize(start + std::max<std::uint32_t>(room, stringElemSize(length)), 0);
    std::memcpy(out.data() + start, &length, 2);
    // Units are copied as 2-byte code units right after the prefix, 2*length bytes; an empty text
    // writes only the zero length.
    if (length) std::memcpy(out.data() + start + 2, text.data(), 2u * length);
}

void putResString(std::vector<unsigned char>& out, const KessTypes::ResString& value, std::uint32_t room) {
    const std::size_t start = out.size();
    // The element takes the larger of room and the value's own size, zero-filled, with the ID
    // block at its start.
    out.resize(start + std::max<std::size_t>(room, value.size()), 0);
    std::memcpy(out.data() + start, value.id().data(), RESSTRING_ID_SIZE);
    // putString can only append, so the text is built past the element's end and then moved into
    // place.
    putString(out, value.str(), 0);  // appended after the room; moved into place below
    const std::size_t textBytes = stringElemSize(static_cast<std::uint32_t>(value.length()));
    // The appended text is exactly stringElemSize(length) bytes, since putString with room 0 adds
    // no padding; it lands right after the ID block.
    std::memmove(out.data() + start + RESSTRING_ID_SIZE, out.data() + out.size() - textBytes, textBytes);
    // Cutting back drops the temporary text copy, leaving one element of max(room, size) bytes.
    // For example, room 40 and a value of size 30 grow out by 40, append the text past that, move
    // it behind the ID, then trim back to those 40.
    out.resize(start + std::max<std::size_t>(room, value.size()));
}

}  // namespace

std::int32_t ObjManager::getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, KessTypes::KVAArray& values,
                                   const std::uint32_t& mode) {
    if (invalidHandle(handle, "getAttrib", 1540)) return Result::INVALID_HANDLE;
    Obj* obj = handle->getObj();
    BaseAttrib* attrib = nullptr;
    std::int32_t result = obj->getType()->getAttrib(attrib, attribIndex);
    if (result != Result::OK) return result;
    // The lock is taken after the attribute lookup, which needs only the type; the layout and the
    // copy happen inside it.
    KessTools::CriticalSection::Lock lock(m_Lock);
    const std::uint8_t dt = attrib->getDataType();
    // Numbers and identifiers are copied as packed elements; String and ResString go through
    // decodeStoredTexts below.
    if (dt != EDataType_STRING && dt != EDataType_RESSTRING) {
        const void* source = nullptr;
        std::uint16_t count = 0;
        std::uint32_t size = 0;
        // Modes 2 and 3 give a single element holding the minimum or maximum.
        if (mode == 2 || mode == 3) {
            source = mode == 2 ? attrib->getMin() : attrib->getMax();
            count = 1;
            size = attrib->getElemSize();
        } else if (mode == 0 || mode == 1) {
            result = fetchValueGroup(obj, attrib, mode, count, size);
            // A failed group fetch leaves an empty array but still returns the error code to the
            // caller.
            if (result != Result::OK) {
                count = 0;
                size = 0;
            } else {
                source = attrib->getData();
                // The copy never exceeds the bytes bound to the attribute; for example, size 16
                // with a room of 8 copies 8 bytes.
                size = std::min(size, attrib->getBoundRoom());
            }
        }
        // The array is reallocated only when its type differs or it holds fewer than count
        // elements; otherwise only its count is set.
        if (values.getDataType() != dt || values.getCount() < count)
            values.alloc(dt, count);
        else
            values.setCount(count);
        // Modes above 3 reach here with count 0 and no source, so the array is emptied and
        // Result::OK returned.
        if (size && source) std::memcpy(values.getData(), source, size);
        return result;
    }
    const auto* textAttrib = static_cast<const AttribChar*>(attrib);
    if (mode == 2 || mode == 3) {
        // For text attributes the minimum and maximum are lengths, so the array becomes a single
        // UInt16, not a text.
        values.setUInt16(std::vector<std::uint16_t>{mode == 2 ? textAttrib->getMinLength() : textAttrib->getMaxLength()});
        return Result::OK;
    }
    // Other modes leave values untouched.
    if (mode != 0 && mode != 1) return Result::OK;
    std::uint16_t count = 0;
    std::uint32_t size = 0;
    result = fetchValueGroup(obj, attrib, mode, count, size);
    if (result != Result::OK) return result;
    if (values.getDataType() != dt || values.getCount() < count)
        values.alloc(dt, count);
    else
        values.setCount(count);
    // A variable String is passed element size 0 and a fixed one its maximum element size,
    // matching the rooms the group write below stores them with.
    const bool variable = dynamic_cast<const AttribVChar*>(attrib) != nullptr;
    decodeStoredTexts(attrib->getData(), attrib->getBoundRoom(), dt, count, variable ? 0 : attrib->getMaxElemSize(),
                      values);
    return Result::OK;
}

namespace {

std::int32_t readStored(ObjManager& mng, ObjHandle*& handle, std::uint8_t attribIndex, std::uint8_t dataType,
                        void* buffer, std::uint32_t capacity, std::uint32_t mode, int line) {
    if (invalidHandle(handle, "getAttrib", line)) return Result::INVALID_HANDLE;
    Obj* obj = handle->getObj();
    BaseAttrib* attrib = nullptr;
    std::int32_t result = typedAttrib(handle, attribIndex, dataType, attrib);
    if (result != Result::OK) return result;
    // Only modes 0 and 1 copy anything; the min and max modes answer Result::OK with the buffer
    // untouched.
    if (mode != 0 && mode != 1) return Result::OK;
    KessTools::CriticalSection::Lock lock(mng.getLock());
    std::uint16_t count = 0;
    std::uint32_t size = 0;
    // The fetch is made for its layout and its error code; the count and size it gives are
    // replaced below.
    result = fetchValueGroup(obj, attrib, mode, count, size);
    if (result != Result::OK) return result;
    // The copied size is the attribute's size clipped to the bound room.
    size = std::min(attrib->getSize(), attrib->getBoundRoom());
    // The buffer and capacity are checked against size before any byte is written, and a failing
    // check's code is returned.
    GroupType::checkTarget(result, buffer, capacity, size);
    if (result != Result::OK) return result;
    if (size) std::memcpy(buffer, attrib->getData(), size);
    return Result::OK;
}

std::int32_t pointStored(ObjHandle*& handle, std::uint8_t attribIndex, std::uint8_t dataType, std::uint16_t& length,
                         const unsigned char*& units, std::uint32_t mode) {
    // No lock is taken here; the locked wrappers below take the store lock around the whole text
    // read.
    if (invalidHandle(handle, "getAttribUnsave", 109)) return Result::INVALID_HANDLE;
    Obj* obj = handle->getObj();
    BaseAttrib* attrib = nullptr;
    // units stays null unless a stored text was found, so callers get null for min, max and
    // too-small rooms.
    units = nullptr;
    std::int32_t result = typedAttrib(handle, attribIndex, dataType, attrib);
    if (result != Result::OK) return result;
    const auto* textAttrib = static_cast<const AttribChar*>(attrib);
    // Modes 2 and 3 give the attribute's length limits with units left null.
    if (mode == 2) {
        length = textAttrib->getMinLength();
    } else if (mode == 3) {
        length = textAttrib->getMaxLength();
    } else if (mode == 0 || mode == 1) {
        std::uint16_t count = 0;
        std::uint32_t size = 0;
        result = fetchValueGroup(obj, attrib, mode, count, size);
        if (result != Result::OK) return result;
        // A ResString starts with its ID block, so its length prefix sits RESSTRING_ID_SIZE bytes
        // in.
        const std::uint32_t header = dataType == EDataType_RESSTRING ? RESSTRING_ID_SIZE : 0;
        // Without room for the 2-byte prefix, the text reads as empty.
        if (attrib->getBoundRoom() < header + 2) {
            length = 0;
            return Result::OK;
        }
        length = storedLength(attrib->getData() + header);
        // The length is clipped to the units that fit. For example, room 10 with no header allows
        // (10-0-2)/2 = 4 units, so a stored length of 7 gives 4.
        length = static_cast<std::uint16_t>(std::min<std::uint32_t>(length, (attrib->getBoundRoom() - header - 2) / 2));
        units = attrib->getData() + header + 2;
    }
    return Result::OK;
}

}  // namespace

std::int32_t ObjManager::getAttribString(ObjHandle*& handle, std::uint8_t attribIndex, void* buffer,
                                         std::uint32_t capacity, const std::uint32_t& mode) {
    return readStored(*this, handle, attribIndex, EDataType_STRING, buffer, capacity, mode, 1366);
}

std::int32_t ObjManager::getAttribResString(ObjHandle*& handle, std::uint8_t attribIndex, void* buffer,
                                            std::uint32_t capacity, const std::uint32_t& mode) {
    return readStored(*this, handle, attribIndex, EDataType_RESSTRING, buffer, capacity, mode, 1424);
}

std::int32_t ObjManager::getAttribUnsaveString(ObjHandle*& handle, std::uint8_t attribIndex, std::uint16_t& length,
                                               const unsigned char*& units, const std::uint32_t& mode) {
    return pointStored(handle, attribIndex, EDataType_STRING, length, units, mode);
}

std::int32_t ObjManager::getAttribUnsaveResString(ObjHandle*& handle, std::uint8_t attribIndex,
                                                  std::uint16_t& length, const unsigned char*& units,
                                                  const std::uint32_t& mode) {
    return pointStored(handle, attribIndex, EDataType_RESSTRING, length, units, mode);
}

std::int32_t ObjManager::getAttribUnsave(ObjHandle*& handle, std::uint8_t attribIndex, std::wstring& text,
                                         const std::uint32_t& mode) {
    if (invalidHandle(handle, "getAttribUnsave (string)", 1473)) return Result::INVALID_HANDLE;
    BaseAttrib* attrib = nullptr;
    std::int32_t result = typedAttrib(handle, attribIndex, EDataType_STRING, attrib);
    if (result != Result::OK) return result;
    // Modes 2 and 3 would give only a length and no units, so every mode above 1 is refused with
    // WRONG_DATATYPE.
    if (mode > 1) return Result::WRONG_DATATYPE;
    std::uint16_t length = 0;
    const unsigned char* units = nullptr;
    // pointStored repeats the handle and attribute checks, which have already passed here.
    result = pointStored(handle, attribIndex, EDataType_STRING, length, units, mode);
    if (result != Result::OK) return result;
    // units is null for a stored text without room for its prefix, which gives an empty string.
    text = units ? KessTypes::Convert::toWString(units, length) : std::wstring();
    return Result::OK;
}

std::int32_t ObjManager::getAttribUnsave(ObjHandle*& handle, std::uint8_t attribIndex, std::string& text,
                                         const std::uint32_t& mode) {
    std::wstring wide;
    std::int32_t result = getAttribUnsave(handle, attribIndex, wide, mode);
    // text changes only on success; on failure it keeps its old contents.
    if (result == Result::OK) text = KessTypes::Convert::toAString(wide);
    return result;
}

std::int32_t ObjManager::getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, std::wstring& text,
                                   const std::uint32_t& mode) {
    // The lock spans the whole read, because pointStored hands back a pointer into stored bytes
    // that the conversion then reads.
    KessTools::CriticalSection::Lock lock(m_Lock);
    return getAttribUnsave(handle, attribIndex, text, mode);
}

std::int32_t ObjManager::getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, std::string& text,
                                   const std::uint32_t& mode) {
    KessTools::CriticalSection::Lock lock(m_Lock);
    return getAttribUnsave(handle, attribIndex, text, mode);
}

std::int32_t ObjManager::setAttribUnsaveResString(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                                  const KessTypes::Binary16& changer, std::uint8_t attribIndex,
                                                  const KessTypes::ResString* values, std::uint16_t count,
                                                  bool onlyIfChanged) {
    BaseAttrib* attrib = nullptr;
    std::int32_t result = openListWrite(handle, values, count, attribIndex, EDataType_RESSTRING,
                                        ListWriteLines{1750, 1758, 1770, true}, attrib);
    if (result != Result::OK) return result;
    Group* group = nullptr;
    bool isDefault = false;
    if (*getGroupForWrite(&result, handle->getObj(), attrib->getGroupID(), group, isDefault) != Result::OK)
        return result;
    // Every value is checked and stored, each in the room of one element.
    const std::uint32_t room = attrib->getMaxElemSize();
    std::vector<unsigned char> stored;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t start = stored.size();
        putResString(stored, values[i], room);
        std::uint32_t size = 0;
        // The limits are checked on the element as stored, ID and text together. One failing value
        // stops the write before the group is touched.
        attrib->checkThreshold(result, stored.data() + start, 1, size);
        if (result != Result::OK) return result;
        // putResString may have made the element longer than room for a larger value; the resize
        // keeps the fixed stride.
        stored.resize(start + room);
    }
    // count is the number of elements, stored.size() the packed bytes.
    return storeValue(*this, handle, notifyHistory, time, changer, attrib, group, isDefault, stored.data(),
                      static_cast<std::uint32_t>(stored.size()), count, onlyIfChanged, false);
}

std::int32_t ObjManager::setAttribUnsave(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                         const KessTypes::Binary16& changer, std::uint8_t attribIndex,
                                         const std::wstring& text, bool onlyIfChanged) {
    if (invalidHandle(handle, "setAttribUnsave", 1853)) return Result::INVALID_HANDLE;
    std::int32_t result = constObject(handle, "setAttribUnsave", 1862);
    if (result != Result::OK) return result;
    BaseAttrib* attrib = nullptr;
    result = typedAttrib(handle, attribIndex, EDataType_STRING, attrib);
    if (result != Result::OK) return result;
    Group* group = nullptr;
    bool isDefault = false;
    if (*getGroupForWrite(&result, handle->getObj(), attrib->getGroupID(), group, isDefault) != Result::OK)
        return result;
    // The text is converted to 16-bit units before checking, so the limits count stored units.
    const std::u16string units = KessTypes::Convert::toKVAString(text);
    std::uint32_t size = 0;
    // checkValue checks the units against the attribute's limits and gives the size the stored
    // element needs.
    static_cast<AttribChar*>(attrib)->checkValue(result, units, size);
    if (result != Result::OK) return result;
    GroupType* groupType = group->getGroupType();
    // The unchanged test here needs a single row that is not an empty default container; otherwise
    // the write goes ahead.
    if (onlyIfChanged && !(isDefault && groupType->isContainer()) && group->getDim() == 1) {
        group->layout(result);
        if (result != Result::OK) return result;
        // Unchanged needs the same stored size, the same length prefix and the same units. For
        // example, "ab" against a stored "ab" answers UNCHANGED, while "abc" against "ab" writes.
        if (attrib->getSize() == size && attrib->getBoundRoom() >= 2 && storedLength(attrib->getData()) == units.size() &&
            std::memcmp(attrib->getData() + 2, units.data(), 2 * units.size()) == 0)
            return Result::UNCHANGED;
    }
    // The element is built with room size, so the bytes passed match size exactly.
    std::vector<unsigned char> stored;
    putString(stored, units, size);
    // onlyIfChanged is false because the comparison was already made above; ownSize true makes the
    // attribute take size bytes in the copy.
    return storeValue(*this, handle, notifyHistory, time, changer, attrib, group, isDefault, stored.data(), size, 1,
                      false, true);
}

std::int32_t ObjManager::setAttribUnsave(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                         const KessTypes::Binary16& changer, std::uint8_t attribIndex,
                                         const std::string& text, bool onlyIfChanged) {
    // Narrow text is widened and written through the wide overload, with the same checks and
    // comparison.
    return setAttribUnsave(handle, notifyHistory, time, changer, attribIndex, KessTypes::Convert::toWString(text),
                           onlyIfChanged);
}

namespace {

template <typename D>
std::int32_t typedArrayWrite(ObjManager& mng, ObjHandle*& handle, bool notify, const std::uint64_t& time,
                             const KessTypes::Binary16& changer, std::uint8_t attribIndex,
                             const KessTypes::KVAArray& values, bool onlyIfChanged) REQUIRES(mng.getLock()) {
    // Copied out: the typed write reads whole values of its type.
    const std::uint16_t count = values.getCount();
    // A zero count passes a null pointer, which the typed write takes as an emptying write.
    std::unique_ptr<typename D::type[]> elements(count ? new typename D::type[count] : nullptr);
    // Exactly values.getSize() bytes are copied into the count elements.
    if (count) std::memcpy(static_cast<void*>(elements.get()), values.getData(), values.getSize());
    // The elements are owned here and freed when the write returns.
    return mng.setAttribUnsave<D>(handle, notify, time, changer, attribIndex, elements.get(), count, onlyIfChanged);
}

}  // namespace

std::int32_t ObjManager::setAttribUnsave(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                         const KessTypes::Binary16& changer, std::uint8_t attribIndex,
                                         const KessTypes::KVAArray& values, bool onlyIfChanged) {
    // Numbers and identifiers are written typed; String and ResString arrays go on below.
    const std::optional<std::int32_t> written = KessTypes::visitDataType(
        values.getDataType(),
        [&](auto tag) -> std::optional<std::int32_t> {
            // The caller must already hold the store lock; this asserts it before any typed write.
            m_Lock.assertHeld();
            using Tag = decltype(tag);
            // Fixed-size types go straight to the typed write; the others return no value and fall
            // through below.
            if constexpr (Tag::fixedSize)
                return typedArrayWrite<Tag>(*this, handle, notifyHistory, time, changer, attribIndex, values,
                                            onlyIfChanged);
            else
                return std::nullopt;
        },
        [&]() -> std::optional<std::int32_t> { return Result::UNKNOWN_DATATYPE; });
    if (written) return *written;
    // Only datatypes that are neither fixed-size nor unknown, such as String and ResString, reach
    // this point.
    if (invalidHandle(handle, "setAttribUnsave", 1998)) return Result::INVALID_HANDLE;
    std::int32_t result = constObject(handle, "setAttribUnsave", 2004);
    if (result != Result::OK) return result;
    BaseAttrib* attrib = nullptr;
    result = typedAttrib(handle, attribIndex, values.getDataType(), attrib);
    if (result != Result::OK) return result;
    Group* group = nullptr;
    bool isDefault = false;
    if (*getGroupForWrite(&result, handle->getObj(), attrib->getGroupID(), group, isDefault) != Result::OK)
        return result;
    GroupType* groupType = group->getGroupType();
    const auto* textAttrib = static_cast<const AttribChar*>(attrib);
    // For text attributes the minimum and maximum are lengths, and every element is checked
    // against them.
    const std::uint16_t minLength = textAttrib->getMinLength(), maxLength = textAttrib->getMaxLength();
    const std::uint16_t count = values.getCount();
    const bool isString = values.getDataType() == EDataType_STRING;
    // Whether a String is fixed is decided from the container flag and the length limits; a fixed
    // one stores every element in the room of the maximum length.
    const bool fixed = isString && AttribChar::isFixedString(false, groupType->isContainer(), minLength, maxLength);
    std::vector<std::u16string> texts(count);
    std::vector<KessTypes::ResString> resTexts(isString ? 0 : count);
    // All elements are checked before any byte is built, so one out-of-range length refuses the
    // whole array.
    for (std::uint16_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        if (isString) {
            std::wstring wide;
            values.getString(i, wide);
            texts[i] = KessTypes::Convert::toKVAString(wide);
            length = texts[i].size();
        } else {
            values.getResString(i, resTexts[i]);
            length = resTexts[i].length();
        }
        // For example, with limits 2 and 10, a length-1 element gives THRESHOLD_MIN and a
        // length-11 one THRESHOLD_MAX.
        if (length < minLength) return Result::THRESHOLD_MIN;
        if (length > maxLength) return Result::THRESHOLD_MAX;
    }
    std::vector<unsigned char> buffer;
    for (std::uint16_t i = 0; i < count; ++i) {
        // A variable String element takes just its text; a ResString always takes the maximum
        // element size.
        if (isString)
            putString(buffer, texts[i], fixed ? stringElemSize(maxLength) : 0);
        else
            putResString(buffer, resTexts[i], attrib->getMaxElemSize());
    }
    if (buffer.size() > 0xFFFF) return Result::INVALID_DIM;  // sizes of values are 16-bit
    // A variable String takes the size of its text in the group; other attributes keep their rooms.
    const bool ownSize = dynamic_cast<const AttribVChar*>(attrib) != nullptr;
    return storeValue(*this, handle, notifyHistory, time, changer, attrib, group, isDefault, buffer.data(),
                      static_cast<std::uint32_t>(buffer.size()), count, onlyIfChanged, ownSize);
}

// ---------------------------------------------------------------------- group writes from value lists

std::int32_t ObjManager::setGroupUnsave(ObjHandle*& handle, bool notify, const std::uint64_t& time,
                                        const KessTypes::Binary16& changer, std::uint8_t groupIndex,
                                        const std::vector<KessTypes::KVAArray>& values, bool onlyIfChanged) {
    // Builds the group's content from one value array per attribute and hands it to the raw group
    // write.
    if (invalidHandle(handle, "setGroupUnsave", 2300)) return Result::INVALID_HANDLE;
    Obj* obj = handle->getObj();
    Group* group = nullptr;
    bool isDefault = false;
    // The READ group, own or default, supplies the group type whose element size sizes the buffer.
    std::int32_t result = obj->getGroup(group, groupIndex, EGroupAccess_READ, isDefault);
    if (result != Result::OK) return result;
    std::vector<std::uint8_t> indices;
    // values[k] is written to the attribute indices[k], so the arrays must come in that order.
    result = obj->getType()->getGroupAttribIndices(groupIndex, indices);
    if (result != Result::OK) return result;
    // The first array's count sets the row count; an empty list gives dim 0 and an empty buffer.
    const std::uint16_t dim = values.empty() ? 0 : values.front().getCount();
    // With an empty list the count check is skipped, so the group is written with no rows.
    if (!values.empty() && values.size() != indices.size()) return Result::VALUE_LIST_MISMATCH;
    GroupType* groupType = group->getGroupType();
    std::vector<unsigned char> buffer;
    // Only reserves space; the loop below appends.
    buffer.reserve(static_cast<std::size_t>(groupType->getElemSize()) * dim);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const KessTypes::KVAArray& array = values[k];
        // Every array must hold one element per row: the content is exactly dim rows.
        if (array.getCount() != dim) return Result::VALUE_LIST_MISMATCH;
        BaseAttrib* attrib = nullptr;
        result = obj->getType()->getAttrib(attrib, indices[k]);
        if (result != Result::OK) return result;
        if (array.getDataType() != attrib->getDataType()) return Result::WRONG_DATATYPE;
        const std::uint8_t dt = attrib->getDataType();
        // Text elements are stored one by one: fixed Strings in their maximum element size,
        // variable ones in just their text, ResStrings in their maximum element size.
        if (dt == EDataType_STRING || dt == EDataType_RESSTRING) {
            const auto* textAttrib = static_cast<const AttribChar*>(attrib);
            const bool variable = dynamic_cast<const AttribVChar*>(attrib) != nullptr;
            for (std::uint16_t i = 0; i < dim; ++i) {
                std::size_t length = 0;
                KessTypes::ResString res;
                std::u16string text;
                if (dt == EDataType_STRING) {
                    std::wstring wide;
                    array.getString(i, wide);
                    text = KessTypes::Convert::toKVAString(wide);
                    length = text.size();
                } else {
                    array.getResString(i, res);
                    length = res.length();
                }
                // Only the maximum length is checked here, and the failing string is printed in
                // the log.
                if (length > textAttrib->getMaxLength()) {
                    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ObjManager"),
                            "setGroupUnsave failed; ClassID (" << obj->getType()->getTypeID() << ") AttribID ("
                                << static_cast<unsigned>(indices[k]) << "); string '"
                                << (dt == EDataType_STRING ? KessTypes::Convert::toAString(text) : res.toStr())
                                << "'is to long. Error code: " << Result::THRESHOLD_MAX);
                    return Result::THRESHOLD_MAX;
                }
                if (dt == EDataType_STRING)
                    putString(buffer, text, variable ? 0 : attrib->getMaxElemSize());
                else
                    putResString(buffer, res, attrib->getMaxElemSize());
            }
        } else if (array.getSize()) {
            // Numeric arrays are appended as their packed bytes, so all rows of one attribute come
            // before those of the next.
            const auto* p = static_cast<const unsigned char*>(array.getData());
            buffer.insert(buffer.end(), p, p + array.getSize());
        }
    }
    // The buffer holds the attributes one after another, each with its dim elements; the raw write
    // takes it with dim as the row count.
    return setGroupUnsave(buffer.data(), static_cast<std::uint32_t>(buffer.size()), handle, notify, time, changer,
                          groupIndex, dim, onlyIfChanged);
}

std::int32_t ObjManager::setGroupUnsave(ObjHandle*& handle, bool notify, const std::uint64_t& time,
                                        const KessTypes::Binary16& changer, std::uint8_t count,
                                        const GroupValues* entries, bool onlyIfChanged, ChangesMap& changes) {
    // changes reflects only this call.
    changes.clear();
    // Groups are written in the given order; count is 8-bit, so at most 255 entries are taken per
    // call.
    for (std::uint8_t i = 0; i < count; ++i) {
        const std::int32_t result =
            setGroupUnsave(handle, notify, time, changer, entries[i].m_nGroupID, entries[i].m_Values, onlyIfChanged);
        // The first failure stops the loop; groups written before it stay written and stay
        // recorded in changes.
        if (result < 0) return result;
        // Every group whose write did not answer UNCHANGED is recorded, including other
        // non-negative codes.
        if (result != Result::UNCHANGED) changes.setID(entries[i].m_nGroupID);
    }
    // Success is reported even if every group answered UNCHANGED; changes then stays empty.
    return Result::OK;
}

}  // namespace KessVaro
