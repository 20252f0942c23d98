// Whole-group reads and writes, whole-object copies and invalidation.
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>

#include "KessTools/Logger.h"
#include "KessVaro/ChangesMap.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjLoadBatch.h"
#include "objstore/ObjType.h"
#include "objstore/ObjManagerDetail.h"
#include "platform/tools/ThreadScratch.h"

namespace KessVaro {

namespace {

using ObjManagerDetail::GroupCopy;
using ObjManagerDetail::invalid;

// Logs the failed operation at the caller's location and returns INVALID_HANDLE, so a caller can
// refuse a bad handle with a single return statement.
std::int32_t invalidHandle(const char* operation, const std::string& location) {
    KVA_LOG(KessTools::ELogLevel_ERROR, location,
            operation << " failed, invalid handle of Object. Error code: " << Result::INVALID_HANDLE);
    return Result::INVALID_HANDLE;
}

// 0, or the read-only code by the handle's registered flag (logged). line: the caller's, for the
// location of the line; the location is built only for a refusal (every group write passes here).
std::int32_t checkWritable(ObjHandle* handle, const char* operation, int line) {
    // The handle must already have passed invalid(), because its object is dereferenced here
    // without a null check.
    const Obj* obj = handle->getObj();
    if (!obj->isReadOnly()) return Result::OK;
    // The same read-only object gives a different code depending on the handle:
    // CONST_OBJ_REGISTERED for a registered handle and CONST_OBJ for any other.
    const std::int32_t code = handle->isRegistered() ? Result::CONST_OBJ_REGISTERED : Result::CONST_OBJ;
    KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(" + std::to_string(line) + ")",
            operation << " failed, overwrite of an const Object(" << obj->getObjID() << "). Error code: " << code);
    return code;
}

using ObjManagerDetail::groupDescription;

// The group a raw read copies; NULL, with size and dimension 0, for a default container (no content).
std::int32_t groupToRead(ObjHandle* handle, std::uint8_t groupIndex, Group*& group, std::uint32_t& size,
                         std::uint16_t& dim) {
    // size and dim are set only when a default container collapses to NULL. In every other case
    // the caller fills them from the group it gets back.
    bool isDefault = false;
    std::int32_t result = handle->getObj()->getGroup(group, groupIndex, EGroupAccess_READ, isDefault);
    if (result != Result::OK) return result;
    // A default non-container still hands back its default group, so a read returns the type's
    // default content. Only a container that has never been written reads as empty.
    if (isDefault && group->getGroupType()->isContainer()) {
        group = nullptr;
        size = 0;
        dim = 0;
    }
    return Result::OK;
}

}  // namespace

// An exact match is always accepted. A group without a fixed layout also accepts anything shorter.
// Example: element size 8 and dim 3 give 24 expected bytes; a fixed layout takes only 24, another
// layout takes 0 to 24, and 25 is refused with a fatal log line.
std::int32_t ObjManager::checkDumpSize(Obj* obj, std::uint8_t groupIndex, Group* group, std::uint32_t size,
                                       std::uint32_t expected) {
    if (size == expected || (!group->getGroupType()->isFixedLayout() && size <= expected)) return Result::OK;
    KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ObjManager"),
            Result::INVALID_DIM << ": " << groupDescription(obj, groupIndex) << "invalid dump size (" << size
                                   << " <-> " << expected << ")");
    return Result::INVALID_DIM;
}

// ------------------------------------------------------------------ reads

std::int32_t ObjManager::getGroup(std::uint32_t& size, ObjHandle*& handle, std::uint8_t groupIndex,
                                  std::uint16_t& dim, std::ostream& out) {
    if (invalid(handle)) return invalidHandle("getGroup", KVA_LOC("ObjManager"));
    Group* group = nullptr;
    std::int32_t result = groupToRead(handle, groupIndex, group, size, dim);
    // A default container returns OK here with size and dim already zeroed by groupToRead, and
    // nothing is written to the stream.
    if (result != Result::OK || group == nullptr) return result;
    size = group->getSize();
    dim = group->getDim();
    // The raw buffer is written byte for byte. A group of size 0 writes nothing but still reports
    // its dim.
    if (size) out.write(reinterpret_cast<const char*>(group->getBuffer()), size);
    return Result::OK;
}

std::int32_t ObjManager::getGroup(std::uint32_t& size, ObjHandle*& handle, std::uint8_t groupIndex,
                                  std::uint16_t& dim, void* target, std::uint32_t capacity, std::uint32_t offset) {
    if (invalid(handle)) return invalidHandle("getGroup", KVA_LOC("ObjManager"));
    Group* group = nullptr;
    std::int32_t result = groupToRead(handle, groupIndex, group, size, dim);
    if (result != Result::OK || group == nullptr) return result;
    // An offset past the end of the target leaves no room at all. checkTarget is asked to fit at
    // least one byte, even for an empty group, and whatever code it sets is returned.
    if (offset > capacity) {
        GroupType::checkTarget(result, target, 0, group->getSize() ? group->getSize() : 1);
        return result;
    }
    // readGroup gets the room left behind the offset. Example: capacity 100 and offset 40 give 60
    // bytes starting at target+40. A null target is passed on as null, not offset.
    return group->getGroupType()->readGroup(*group, target ? static_cast<unsigned char*>(target) + offset : nullptr,
                                            capacity - offset, dim, size);
}

std::int32_t ObjManager::getGroup(ObjHandle*& handle, std::uint8_t groupIndex,
                                  std::vector<KessTypes::KVAArray>& values) {
    // The vector is cleared first, so on failure it holds only the attributes read before the
    // failing one, in the type's index order. The failing entry is popped.
    values.clear();
    if (invalid(handle)) return invalidHandle("getGroup", KVA_LOC("ObjManager"));
    std::vector<std::uint8_t> indices;
    std::int32_t result = handle->getObj()->getType()->getGroupAttribIndices(groupIndex, indices);
    if (result != Result::OK) return result;
    for (std::uint8_t index : indices) {
        values.emplace_back();
        result = getAttrib(handle, index, values.back(), 0);
        if (result != Result::OK) {
            values.pop_back();
            return result;
        }
    }
    return Result::OK;
}

std::int32_t ObjManager::getVersion(ObjHandle*& handle, std::uint8_t groupIndex, std::uint64_t& time,
                                    std::uint16_t& changer) {
    if (invalid(handle)) return invalidHandle("getVersion", KVA_LOC("ObjManager"));
    Obj* obj = handle->getObj();
    Group* group = nullptr;
    bool isDefault = false;
    std::int32_t result = obj->getGroup(group, groupIndex, EGroupAccess_READ, isDefault);
    if (result != Result::OK) return result;
    // A group still at its default has no stamp of its own. Its version is the object's creation
    // time and creator.
    time = isDefault ? obj->getCreateTime() : group->getChangeTime();
    changer = isDefault ? obj->getCreator() : group->getChanger();
    return Result::OK;
}

std::int32_t ObjManager::getVersion(ObjHandle*& handle, std::uint8_t groupIndex, std::uint64_t& time,
                                    KessTypes::Binary16& changer) {
    std::uint16_t index = 0;
    std::int32_t result = getVersion(handle, groupIndex, time, index);
    // The 16-bit origin index is mapped to its Binary16 id only on success. On failure the changer
    // is left as it was.
    if (result == Result::OK) changer = getOriginId(index);
    return result;
}

// ------------------------------------------------------------------ raw writes

std::int32_t ObjManager::writeGroupContent(ObjHandle*& handle, bool notify, const std::uint64_t& time,
                                           const KessTypes::Binary16& changer, std::uint8_t groupIndex,
                                           std::uint16_t dim, bool onlyIfChanged, const void* content,
                                           std::uint32_t size, Group* group, bool isDefault,
                                           bool uniqueCheckVariant) {
    GroupType* groupType = group->getGroupType();
    // Every change is made in the copy. A refused value therefore leaves the object's group
    // untouched. The copy must stay alive until commitGroup has read it.
    GroupCopy copy(*group);
    std::int32_t result = Result::OK;
    groupType->writeGroup(result, *copy, dim, content, size, onlyIfChanged);
    // A negative code means writeGroup refused the content. The copy is dropped and the group
    // keeps its old content and stamp.
    if (result < 0) return result;
    bool unchangedDefault = false;
    if (result == Result::UNCHANGED) {
        // An unchanged write normally ends here without a commit. The exception is a default
        // container, which is committed anyway.
        if (!(isDefault && groupType->isContainer())) return result;
        unchangedDefault = true;  // an unchanged default container still becomes the object's own group
    }
    result = ObjManagerDetail::commitGroup(*this, handle, notify, time, changer, groupIndex, *copy);
    if (result != Result::OK) return result;
    // The unique-check variant tells its caller that a default container stayed unchanged, even
    // though it was committed. The plain variant reports OK in that case.
    return (unchangedDefault && uniqueCheckVariant) ? Result::UNCHANGED : Result::OK;
}

std::int32_t ObjManager::setGroupUnsave(const void* content, std::uint32_t size, ObjHandle*& handle, bool notify,
                                        const std::uint64_t& time, const KessTypes::Binary16& changer,
                                        std::uint8_t groupIndex, std::uint16_t dim, bool onlyIfChanged) {
    if (invalid(handle)) return invalidHandle("setGroupUnsave", KVA_LOC("ObjManager"));
    std::int32_t result = checkWritable(handle, "setGroupUnsave", __LINE__);
    if (result != Result::OK) return result;
    Obj* obj = handle->getObj();
    Group* group = nullptr;
    bool isDefault = false;
    // getGroupForWrite leaves its code in result. Any code other than OK ends the write with that
    // code.
    if (*getGroupForWrite(&result, obj, groupIndex, group, isDefault) != Result::OK) return result;
    GroupType* groupType = group->getGroupType();
    // Writing zero elements into a container still at its default cannot change it. With
    // onlyIfChanged it returns UNCHANGED before any copy is made.
    if (onlyIfChanged && isDefault && dim == 0 && groupType->isContainer()) return Result::UNCHANGED;
    // The expected size is element size times dim. Example: 12-byte elements and dim 5 expect 60
    // bytes.
    result = checkDumpSize(obj, groupIndex, group, size, groupType->getElemSize() * dim);
    if (result != Result::OK) return result;
    return writeGroupContent(handle, notify, time, changer, groupIndex, dim, onlyIfChanged, content, size, group,
                             isDefault, false);
}

std::int32_t ObjManager::setGroupUnsaveUniqueCheck(ObjHandle*& handle, bool notify, const std::uint64_t& time,
                                                   const KessTypes::Binary16& changer, std::uint8_t groupIndex,
                                                   std::uint16_t dim, bool onlyIfChanged, const void* buffer,
                                                   std::uint32_t end, std::uint32_t start) {
    if (invalid(handle)) return invalidHandle("setGroupUnsaveUniqueCheck", KVA_LOC("ObjManager"));
    // Content from messages gets the rights and size checks of every other write.
    std::int32_t result = checkWritable(handle, "setGroupUnsaveUniqueCheck", __LINE__);
    if (result != Result::OK) return result;
    Obj* obj = handle->getObj();
    Group* group = nullptr;
    bool isDefault = false;
    if (*getGroupForWrite(&result, obj, groupIndex, group, isDefault) != Result::OK) return result;
    // The range is checked only after the group lookup. A null buffer is allowed only for an empty
    // range. Example: start 10 and end 30 give 20 bytes read from buffer+10.
    if (end < start || (buffer == nullptr && end != start)) return Result::INVALID_ARGUMENT;
    const std::uint32_t size = end - start;
    const void* content = buffer ? static_cast<const unsigned char*>(buffer) + start : nullptr;
    result = checkDumpSize(obj, groupIndex, group, size, group->getGroupType()->getElemSize() * dim);
    if (result != Result::OK) return result;
    // true selects the unique-check variant's result, which reports UNCHANGED for an untouched
    // default container.
    return writeGroupContent(handle, notify, time, changer, groupIndex, dim, onlyIfChanged, content, size, group,
                             isDefault, true);
}

// The checks a file's group content passes before it replaces a group: it must fit the layout exactly.
std::int32_t checkLoadedGroup(ObjType* type, std::uint8_t groupIndex, std::uint16_t dim, const void* content,
                              std::uint32_t size) {
    GroupType* groupType = nullptr;
    std::int32_t result = type->getGroupType(groupIndex, groupType);
    if (result != Result::OK) return result;
    // Only a container may carry more than one element.
    if (dim > 1 && !groupType->isContainer()) return Result::INVALID_DIM;
    // checkLayout sees the content itself as well as size and dim, so a file's group is judged
    // against the layout, not only against a byte count.
    if (!groupType->checkLayout(content, size, dim)) {
        KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ObjManager"),
                Result::INVALID_DIM << ": " << groupDescription(type, groupIndex) << "invalid dump size (" << size
                                       << " <-> dim " << dim << ")");
        return Result::INVALID_DIM;
    }
    return Result::OK;
}

namespace {

void commitImplicit(Obj* obj, std::uint8_t groupIndex, std::uint16_t dim, const void* content,
                    std::uint32_t size, const std::uint64_t& time, std::uint16_t changer) {
    // Content is written straight into the object's own group, with no prepared copy, unique check
    // or history note. A failed default lookup returns without writing.
    Group* group = obj->getOwnGroup(groupIndex);
    if (group == nullptr) {
        // A new own group takes the content at once instead of a copy of the default first; its stamp
        // is set below (a const group keeps the zero stamp its default has).
        Group* def = nullptr;
        bool isDefault = false;
        if (obj->getGroup(def, groupIndex, EGroupAccess_DEFAULT, isDefault) != Result::OK) return;
        // The new own group gets the default's group type and exactly the room the content needs.
        group = Group::withRoom(def->getGroupType(), size);
        obj->setGroupSlot(groupIndex, group);
    }
    group->setDim(dim);
    group->setBuffer(content, size);
    // The handle's select state is invalidated once the buffer has changed, before the group is
    // stamped and the change is noted on the object.
    ObjHandle::invalidateSelect(obj->getHandle());
    group->setChange(time, changer);
    obj->noteChange(time, groupIndex);
}

}  // namespace

std::int32_t ObjManager::setGroupUnsaveImplicit(ObjHandle*& handle, const std::uint64_t& time, std::uint16_t changer,
                                                std::uint8_t groupIndex, std::uint16_t dim, std::istream& in,
                                                std::uint32_t byteCount) {
    if (invalid(handle)) return invalidHandle("setGroupUnsaveImplicit", KVA_LOC("ObjManager"));
    // Single objects read from a file come through here: ordinary groups reuse one staging buffer per
    // thread instead of an allocation each; a rare big one gets its own so the staging buffer stays small.
    constexpr std::uint32_t kStagingLimit = 64 * 1024;
    // Staging serves only as the second template argument of the scratch buffer below.
    struct Staging {};
    KessTools::ThreadScratch<std::vector<unsigned char>, Staging> staging;
    std::vector<unsigned char> own;
    // Example: 4000 bytes reuse the thread's staging vector, while 70000 bytes go to own, which is
    // freed on return. resize never shrinks capacity, so staging keeps at most the largest group
    // of up to 64 KiB seen on this thread.
    std::vector<unsigned char>& content = byteCount <= kStagingLimit ? *staging : own;
    content.resize(byteCount);
    if (byteCount) in.read(reinterpret_cast<char*>(content.data()), byteCount);
    // A short read, where gcount is below byteCount, is refused before anything is checked or
    // written. A zero byteCount skips both the read and this check.
    if (static_cast<std::uint32_t>(in.gcount()) != byteCount && byteCount) return Result::INVALID_ARGUMENT;
    return KessVaro::setLoadedGroup(handle->getObj(), time, changer, groupIndex, dim,
                                    byteCount ? content.data() : nullptr, byteCount);
}

std::int32_t ObjManager::setGroupUnsaveImplicit(ObjHandle*& handle, const std::uint64_t& time, std::uint16_t changer,
                                                std::uint8_t groupIndex, std::uint16_t dim, const void* buffer,
                                                std::uint16_t end, std::uint32_t start) {
    // end is 16-bit, so content from this overload is at most 65535 bytes.
    if (invalid(handle)) return invalidHandle("setGroupUnsaveImplicit", KVA_LOC("ObjManager"));
    if (end < start || (buffer == nullptr && end != start)) return Result::INVALID_ARGUMENT;
    const std::uint32_t size = end - start;
    const void* content = buffer ? static_cast<const unsigned char*>(buffer) + start : nullptr;
    return KessVaro::setLoadedGroup(handle->getObj(), time, changer, groupIndex, dim, content, size);
}

// A loaded group goes through the layout check and then the direct commit. No read-only check is
// made on the object.
std::int32_t setLoadedGroup(Obj* obj, const std::uint64_t& time, std::uint16_t changer, std::uint8_t groupIndex,
                            std::uint16_t dim, const void* content, std::uint32_t size) {
    const std::int32_t result = checkLoadedGroup(obj->getType(), groupIndex, dim, content, size);
    if (result != Result::OK) return result;
    commitImplicit(obj, groupIndex, dim, content, size, time, changer);
    return Result::OK;
}

// ------------------------------------------------------------------ objects

std::int32_t ObjManager::setObjectUnsave(ObjHandle*& target, ObjHandle*& source, bool force, bool notify,
                                         const std::uint64_t& time, const KessTypes::Binary16& changer,
                                         bool onlyIfChanged, ChangesMap* changes) {
    if (invalid(source)) return invalidHandle("setObjectUnsave (source)", KVA_LOC("ObjManager"));
    if (invalid(target)) return invalidHandle("setObjectUnsave (target)", KVA_LOC("ObjManager"));
    // changes is cleared before the rights and type checks, so a refused copy leaves it empty.
    if (changes) changes->clear();
    std::int32_t result = checkWritable(target, "setObjectUnsave", __LINE__);
    if (result != Result::OK) return result;
    Obj* dst = target->getObj();
    Obj* src = source->getObj();
    // Types are matched by id only.
    if (dst->getType()->getTypeID() != src->getType()->getTypeID()) {
        result = Result::DIFFERENT_TYPES;
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ObjManager"),
                result << ": The Objects are not derived from the same Type");
        return result;
    }
    // The changer is mapped to its origin index once, and every written group is stamped with that
    // index.
    const std::uint16_t changerIndex = m_OriginIdMap.getOriginIndex(changer);
    // The list is a copy. Each skipped group is erased from it, so the groups that were written
    // stay in it for the history note.
    std::vector<std::uint8_t> list = dst->getType()->getGroupIndexList();
    bool written = false;
    result = Result::OK;
    for (auto it = list.begin(); it != list.end();) {
        const std::uint8_t g = *it;
        Group *s = nullptr, *t = nullptr;
        bool sDefault = false, tDefault = false;
        // A group is skipped when either lookup fails, when the source group's type is const, or
        // when both groups are still at their defaults.
        if (src->getGroup(s, g, EGroupAccess_READ, sDefault) != Result::OK ||
            dst->getGroup(t, g, EGroupAccess_READ, tDefault) != Result::OK || s->getGroupType()->isConst() ||
            (sDefault && tDefault)) {
            it = list.erase(it);
            continue;
        }
        // Without force, a target group stamped later than the source group keeps its own content.
        if (!force && t->getChangeTime() > s->getChangeTime()) {
            it = list.erase(it);
            continue;
        }
        const bool container = s->getGroupType()->isContainer();
        // A non-container always copies one element. A default container copies zero elements and
        // zero bytes, so the target container ends up empty.
        const std::uint16_t sDim = container ? (sDefault ? 0 : s->getDim()) : 1;
        const std::uint32_t sSize = (container && sDefault) ? 0 : s->getSize();
        const std::uint32_t tSize = (container && tDefault) ? 0 : t->getSize();
        // With onlyIfChanged, equal sizes and equal bytes skip the group. Two empty groups count
        // as equal without a memcmp.
        if (onlyIfChanged && sSize == tSize && (sSize == 0 || std::memcmp(s->getBuffer(), t->getBuffer(), sSize) == 0)) {
            it = list.erase(it);
            continue;
        }
        // Only a registered target checks uniqueness, and only for source content that is not a
        // default. A failure stops the loop with that code.
        if (target->isRegistered() && !sDefault) {
            result = checkUnique(target, g, sSize, s->getBuffer());
            if (result != Result::OK) break;
        }
        if (changes) changes->setID(g);
        Group* own = nullptr;
        bool isDef = false;
        // WRITE access gives the target its own group. Its result is not checked.
        dst->getGroup(own, g, EGroupAccess_WRITE, isDef);
        written = true;
        result = Result::OK;
        // The own group is resized to the source dim before the bytes are set. A failed resize
        // stops the loop.
        own->getGroupType()->resize(result, *own, sDim);
        if (result != Result::OK) break;
        own->setBuffer(s->getBuffer(), sSize);
        ObjHandle::invalidateSelect(target);
        own->setChange(time, changerIndex);
        dst->noteChange(time, g);
        ++it;
    }
    // The history gets one note for the whole list. This happens only if at least one group was
    // written, notify is set, a history exists and the target is registered.
    if (written && notify && m_pHistory && target->isRegistered()) m_History.noteObjGroups(target, list);
    return result;
}

std::int32_t ObjManager::invalidObj(ObjHandle*& handle, bool notify, const std::uint64_t& time,
                                    const KessTypes::Binary16& changer) {
    if (invalid(handle)) return invalidHandle("invalidObj", KVA_LOC("ObjManager"));
    std::int32_t result = checkWritable(handle, "invalidObj", __LINE__);
    if (result != Result::OK) return result;
    const bool valid = false;
    // The read-only check runs first, so a refusal is logged under invalidObj. Then one false Bool
    // is written to attribute index 0, with true as the last argument of setAttribUnsave.
    return setAttribUnsave<DT::Bool>(handle, notify, time, changer, 0, &valid, 1, true);
}

}  // namespace KessVaro
