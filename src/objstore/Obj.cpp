/*
 * Keeps one object's identity, creation stamp and own groups, falling back to the groups of the
 * type's default object wherever it has none. A byte map holds, per group index, zero or the
 * one-based position of the group in the own-group array. Objects from make, withGroups and copyOf
 * carry map, array and initial groups in one block from the type's object pool. relayout moves map
 * and array to the heap when more room is needed. Reads take the default group, writes first copy
 * it into an own group, and m_nLastChangedGroup names the group whose stamp is the object's last
 * change.
 */
#include "objstore/Obj.h"

#include <algorithm>
#include <bitset>
#include <limits>
#include <cstdlib>
#include <cstring>

#include "KessVaro/ObjTag.h"
#include "KessVaro/Results.h"
#include "objstore/GroupType.h"
#include "objstore/BlockPool.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjType.h"

namespace KessVaro {

namespace {

// Releases, then deletes the tag, swallowing anything either step throws, so neither the
// destructor nor setTag is left by an exception.
void disposeTag(ObjTag* tag) {
    if (tag == nullptr) return;
    try {
        tag->release();
    } catch (...) {
    }
    try {
        delete tag;
    } catch (...) {
    }
}

}  // namespace

Obj::Obj(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator)
    : m_ObjID(objID), m_pType(type), m_nCreateTime(createTime), m_pOwn(nullptr), m_nCreator(creator) {
    // Without a block from its type's pool, map and own array come from the heap through relayout,
    // with room for an own group in every slot.
    const std::size_t slots = type ? type->getGroupTableSize() : 0;
    if (slots) relayout(slots, slots);
}

Obj::Obj(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator,
         std::uint32_t blockSize, std::size_t slots, std::size_t own)
    : m_ObjID(objID),
      m_pType(type),
      m_nCreateTime(createTime),
      m_pOwn(reinterpret_cast<Group**>(reinterpret_cast<unsigned char*>(this + 1) + mapBytes(slots))),
      m_nBlockSize(blockSize),
      m_nCreator(creator),
      m_nSlots(static_cast<std::uint8_t>(slots)),
      m_nOwnCapacity(static_cast<std::uint8_t>(own)) {
    // A zero map entry means no own group, so every index starts at its default; array entries are
    // used only after setSlot fills them.
    std::memset(slotMap(), 0, mapBytes(slots));
}

void* Obj::takeBlock(ObjType* type, std::size_t slots, std::size_t own, std::size_t groupBytes,
                     std::uint32_t& blockSize) {
    const std::size_t size = sizeof(Obj) + mapBytes(slots) + own * sizeof(Group*) + groupBytes;
    // Group contents come from a file or a group: they fit 32 bits, their sum does as well in practice.
    if (size > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    blockSize = static_cast<std::uint32_t>(size);
    return type->getObjBlocks().take(size);
}

Obj* Obj::make(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator) {
    // Room for an own copy of every group the type defines, which writes make one by one.
    const std::size_t slots = type->getGroupTableSize();
    // No group bytes are reserved here: own groups made by later writes get blocks of their own.
    const std::size_t own = std::min<std::size_t>(type->getDefinedGroupCount(), slots);
    std::uint32_t blockSize = 0;
    void* block = takeBlock(type, slots, own, 0, blockSize);
    return ::new (block) Obj(type, objID, createTime, creator, blockSize, slots, own);
}

Obj* Obj::withGroups(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime,
                     std::uint16_t creator, const GroupData* groups, std::size_t count) {
    const std::size_t slots = type->getGroupTableSize();
    // Room for the first content of each group index; a later content of the index replaces it in that
    // room, or on the heap when it is bigger.
    std::bitset<256> placed;
    std::size_t own = 0;
    std::size_t groupBytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The index is a byte, so 256 bits cover every index. E.g. contents for indices 5, 7, 5
        // reserve two groups, sized by the first contents of 5 and of 7.
        if (placed.test(groups[i].index)) continue;
        placed.set(groups[i].index);
        ++own;
        groupBytes += Group::blockBytes(groups[i].size);
    }
    std::uint32_t blockSize = 0;
    void* block = takeBlock(type, slots, own, groupBytes, blockSize);
    Obj* obj = ::new (block) Obj(type, objID, createTime, creator, blockSize, slots, own);
    auto* next = reinterpret_cast<unsigned char*>(obj->m_pOwn + own);
    // Each group is made and stamped in the order given, as writing them one by one would.
    for (std::size_t i = 0; i < count; ++i) {
        const GroupData& content = groups[i];
        // A repeated index finds the group placed earlier and only overwrites its dim, bytes and
        // stamp.
        Group* group = obj->getOwnGroup(content.index);
        if (group == nullptr) {
            group = Group::inBlock(next, type->getGroupTable()[content.index], content.size);
            next += Group::blockBytes(content.size);
            obj->setSlot(content.index, group);
        }
        group->setDim(content.dim);
        group->setBuffer(content.bytes, content.size);
        group->setChange(content.changeTime, content.changer);
        // Each stamp goes through noteChange, so the last-changed index ends at the latest time,
        // with the earlier index winning a tie.
        obj->noteChange(content.changeTime, content.index);
    }
    return obj;
}

Obj* Obj::copyOf(const Obj& source, const KessTypes::Binary16& objID, std::uint64_t createTime,
                 std::uint16_t creator, bool copyUnique) {
    // Unique groups are left out unless copyUnique is set. The sizing loop and the copying loop
    // use the same test and the same byte count, so next stays inside the block.
    auto copied = [&](const Group* group) {
        return group != nullptr && (copyUnique || !group->getGroupType()->isUnique());
    };
    std::size_t own = 0;
    std::size_t groupBytes = 0;
    for (std::uint8_t i = 0; i < source.m_nSlots; ++i) {
        const Group* group = source.getOwnGroup(i);
        if (!copied(group)) continue;
        ++own;
        // A group without a buffer is sized as empty, taking only the minimum room.
        groupBytes += Group::blockBytes(group->getBuffer() ? group->getSize() : 0);
    }
    std::uint32_t blockSize = 0;
    void* block = takeBlock(source.m_pType, source.m_nSlots, own, groupBytes, blockSize);
    Obj* obj = ::new (block) Obj(source.m_pType, objID, createTime, creator, blockSize, source.m_nSlots, own);
    // If the last-changed group was left out as unique, getLastChange falls back to the new
    // creation stamp.
    obj->m_nFlags = source.m_nFlags;
    obj->m_nOwner = source.m_nOwner;
    obj->m_nLastChangedGroup = source.m_nLastChangedGroup;
    obj->m_nPropState = source.m_nPropState;
    auto* next = reinterpret_cast<unsigned char*>(obj->m_pOwn + own);
    for (std::uint8_t i = 0; i < source.m_nSlots; ++i) {
        const Group* group = source.getOwnGroup(i);
        if (!copied(group)) continue;
        obj->setSlot(i, Group::copyInto(next, *group));
        next += Group::blockBytes(group->getBuffer() ? group->getSize() : 0);
    }
    return obj;
}

void Obj::operator delete(Obj* obj, std::destroying_delete_t) {
    // Size and type are read before the destructor ends the object; a zero size marks an object
    // whose map did not come with a block from the type's pool.
    const std::uint32_t blockSize = obj->m_nBlockSize;
    ObjType* type = obj->m_pType;
    obj->~Obj();
    if (blockSize != 0)
        type->getObjBlocks().give(obj, blockSize);
    else
        ::operator delete(obj);
}

void Obj::relayout(std::size_t slots, std::size_t own) {
    // The new map and array are zeroed, so slots past the old count start without an own group.
    // Callers pass at least the current slot and own counts, which the copies below rely on.
    auto* block = new unsigned char[mapBytes(slots) + own * sizeof(Group*)]();
    auto** groups = reinterpret_cast<Group**>(block + mapBytes(slots));
    if (m_nSlots) std::memcpy(block, slotMap(), m_nSlots);
    std::copy(m_pOwn, m_pOwn + m_nOwn, groups);
    // A map inside the object's block goes back with that block, so only a heap map is freed here.
    if (m_bSlotsOnHeap) delete[] slotMap();
    m_pOwn = groups;
    m_nSlots = static_cast<std::uint8_t>(slots);
    m_nOwnCapacity = static_cast<std::uint8_t>(own);
    m_bSlotsOnHeap = true;
}

void Obj::setSlot(std::uint8_t index, Group* group) {
    std::uint8_t& position = slotMap()[index];
    // An index that already has a position keeps it, even when set to null: a reset leaves the
    // entry, and a later group for that index reuses it.
    if (position) {
        m_pOwn[position - 1] = group;
        return;
    }
    if (group == nullptr) return;
    // A full array doubles its capacity, at least to 4 and at most to the slot count; e.g. 3 of 10
    // slots grows to 6, 0 to 4, 8 to 10. Each index holds at most one position, so an array full
    // at the slot count means this index already had one.
    if (m_nOwn == m_nOwnCapacity) {
        relayout(m_nSlots, std::min<std::size_t>(std::max<std::size_t>(2u * m_nOwnCapacity, 4), m_nSlots));
        setSlot(index, group);
        return;
    }
    m_pOwn[m_nOwn++] = group;
    position = m_nOwn;
}

Obj::~Obj() {
    // The handle's pointer to this object is cleared, so the handle is not left pointing at the
    // ended object.
    if (m_pHandle) m_pHandle->clearObj();
    // Each delete hands the group back by the way its block came. A group in the object's block is
    // only ended, and null entries left by resets are harmless to delete.
    for (std::size_t i = 0; i < m_nOwn; ++i) delete m_pOwn[i];
    if (m_bSlotsOnHeap) delete[] slotMap();
    m_nOwn = 0;
    dropInternTag();
    disposeTag(m_pTag);
}

std::uint64_t* Obj::useInternWord() {
    dropInternTag();
    m_bInternWord = true;
    m_Intern.word = 0;
    return &m_Intern.word;
}

void Obj::dropInternTag() {
    // The union holds either a word or a block from the C heap; only the block is freed.
    if (!m_bInternWord) std::free(m_Intern.block);
    m_bInternWord = false;
    m_Intern.block = nullptr;
}

Group* Obj::defaultGroup(std::uint8_t index) const {
    Obj* def = m_pType ? m_pType->getDefaultObj() : nullptr;
    return def ? def->getOwnGroup(index) : nullptr;
}

std::size_t Obj::definedGroupSlots() const {
    std::size_t n = m_pType ? m_pType->getDefinedGroupCount() : 0;
    return std::min<std::size_t>(n, m_nSlots);
}

std::int32_t Obj::getGroup(Group*& group, std::uint8_t index, std::uint32_t access, bool& isDefault) {
    if (index >= m_nSlots) {
        group = nullptr;
        return Result::OUT_OF_BOUNDS;
    }
    group = getOwnGroup(index);
    // Tells whether the object had no own group before any copy a write makes below.
    isDefault = (group == nullptr);
    switch (access) {
        case EGroupAccess_READ:
            if (group == nullptr) group = defaultGroup(index);
            break;
        case EGroupAccess_WRITE:
        case EGroupAccess_WRITE2:
            // A write copies the default into an own group, so later changes leave the default
            // object untouched.
            if (group == nullptr) {
                if (Group* def = defaultGroup(index)) {
                    group = Group::copyOf(*def);
                    setSlot(index, group);
                }
            }
            break;
        case EGroupAccess_DEFAULT: group = defaultGroup(index); break;
        // OWN reports success even when there is no own group; the caller tests the pointer.
        case EGroupAccess_OWN: return Result::OK;
        default: break;
    }
    return group ? Result::OK : Result::OUT_OF_BOUNDS;
}

std::int32_t Obj::isDefault(std::uint8_t index, bool& isDefault) const {
    if (index >= m_nSlots) return Result::OUT_OF_BOUNDS;
    isDefault = (getOwnGroup(index) == nullptr);
    return Result::OK;
}

void Obj::resetGroup(std::uint8_t index) {
    if (index >= m_nSlots) return;
    // The slot keeps its position, now with a null entry.
    delete getOwnGroup(index);
    setSlot(index, nullptr);
}

std::int32_t Obj::resetToDefault(std::uint64_t changeTime, std::uint16_t changer) {
    std::int32_t result = Result::OK;
    // Read before the walk, because stamping the last-changed group would move this value.
    const std::uint64_t lastChange = getLastChange().first;
    bool processed = false;
    std::uint8_t last = 0;
    const std::size_t n = definedGroupSlots();
    for (std::size_t i = 0; i < n; ++i) {
        Group* group = getOwnGroup(static_cast<std::uint8_t>(i));
        if (group == nullptr) continue;
        GroupType* groupType = group->getGroupType();
        // A container is emptied (dim 0); any other group gets one element holding its group
        // type's default content.
        if (groupType->isContainer()) {
            groupType->writeGroup(result, *group, 0, nullptr, 0, false);
        } else {
            Group* def = groupType->getDefaultGroup();
            groupType->writeGroup(result, *group, 1, def->getBuffer(), def->getSize(), false);
        }
        group->setChange(changeTime, changer);
        processed = true;
        last = static_cast<std::uint8_t>(i);
    }
    // Compared with the last change from before the walk stamped the groups.
    if (processed && changeTime > lastChange) m_nLastChangedGroup = last;
    return result;
}

void Obj::copyGroups(const Obj& source) {
    // Only objects of the same type share group types, which assign needs. Copying from itself is
    // skipped.
    if (source.m_pType != m_pType || &source == this) return;
    m_nLastChangedGroup = source.m_nLastChangedGroup;
    m_nFlags = source.m_nFlags;
    m_nPropState = source.m_nPropState;
    if (m_nSlots < source.m_nSlots) relayout(source.m_nSlots, std::max(m_nOwnCapacity, source.m_nOwn));
    for (std::uint8_t i = 0; i < m_nSlots; ++i) {
        const Group* src = source.getOwnGroup(i);
        Group* mine = getOwnGroup(i);
        // An own group the source lacks is dropped, so that index falls back to the default as it
        // does in the source.
        if (src == nullptr) {
            delete mine;
            setSlot(i, nullptr);
        } else if (mine) {
            mine->assign(*src);
        } else {
            setSlot(i, Group::copyOf(*src));
        }
    }
}

bool Obj::isEqualData(const Obj& other) const {
    if (other.m_pType != m_pType) return false;
    const std::size_t slots = std::max(m_nSlots, other.m_nSlots);
    // Walks from the highest slot down to index 3; indices 0 to 2 are not compared.
    for (std::size_t i = slots; i-- > 3;) {
        const Group* mine = getOwnGroup(static_cast<std::uint8_t>(i));
        const Group* theirs = other.getOwnGroup(static_cast<std::uint8_t>(i));
        if (mine == nullptr && theirs == nullptr) continue;
        const Group* a = mine ? mine : defaultGroup(static_cast<std::uint8_t>(i));
        const Group* b = theirs ? theirs : defaultGroup(static_cast<std::uint8_t>(i));
        if (a == nullptr || b == nullptr) return false;
        if (a->getGroupType()->isContainer()) {
            // For a container, a default counts as dim 0, whatever dim the default group holds.
            const std::uint16_t dimA = mine ? a->getDim() : 0;
            const std::uint16_t dimB = theirs ? b->getDim() : 0;
            if (dimA != dimB) return false;
        }
        if (a->getSize() != b->getSize()) return false;
        if (a->getSize() && std::memcmp(a->getBuffer(), b->getBuffer(), a->getSize()) != 0) return false;
    }
    return true;
}

std::pair<std::uint64_t, std::uint16_t> Obj::getLastChange() const {
    const Group* group = getOwnGroup(m_nLastChangedGroup);
    // With no own group at that index, the creation stamp stands as the last change.
    if (group) return {group->getChangeTime(), group->getChanger()};
    return {m_nCreateTime, m_nCreator};
}

void Obj::noteChange(std::uint64_t changeTime, std::uint8_t index) {
    // Only a strictly later time moves the index: an equal time keeps the index already noted.
    if (changeTime > getLastChange().first) m_nLastChangedGroup = index;
}

void Obj::setTag(ObjTag* tag) {
    ObjTag* previous = m_pTag;
    // Cleared before the old tag is released, so nothing reached during the release finds it still
    // set.
    m_pTag = nullptr;
    disposeTag(previous);
    m_pTag = tag;
}

void Obj::setGroupSlot(std::uint8_t index, Group* group) {
    // Slots grow to index+1 and the own array keeps its capacity, at least 1; setSlot grows it
    // further as needed.
    if (index >= m_nSlots) relayout(static_cast<std::size_t>(index) + 1, std::max<std::size_t>(m_nOwnCapacity, 1));
    setSlot(index, group);
}

std::uint32_t Obj::getGroupSize(std::uint8_t index) {
    Group* group = nullptr;
    bool isDef = false;
    // Read access, so an index without an own group reports the default's size; an index out of
    // range, or one with no group at all, gives 0.
    if (getGroup(group, index, EGroupAccess_READ, isDef) != Result::OK || group == nullptr) return 0;
    return group->getSize();
}

std::int32_t Obj::getVersionList(std::vector<VersionEntry>& list) {
    list.clear();
    // Entry 0 is the creation stamp; default groups, and own groups stamped exactly like the
    // creation, join it.
    list.push_back(VersionEntry{m_nCreateTime, m_nCreator, {}});
    const std::size_t n = definedGroupSlots();
    for (std::size_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        if (Group* group = getOwnGroup(index)) {
            bool found = false;
            for (std::size_t k = 0; k < list.size(); ++k) {
                if (list[k].m_nChanger == group->getChanger() && list[k].m_nChangeTime == group->getChangeTime()) {
                    list[k].m_Groups.emplace_back(index, group);
                    found = true;
                    break;
                }
            }
            // Entries are keyed by changer and time and searched linearly. E.g. created at (10,1),
            // group 0 own at (20,2), group 1 default, group 2 own at (20,2): the entries are
            // (10,1) with group 1 and (20,2) with groups 0 and 2.
            if (!found) list.push_back(VersionEntry{group->getChangeTime(), group->getChanger(), {{index, group}}});
        } else if (Group* def = defaultGroup(index)) {
            list.front().m_Groups.emplace_back(index, def);
        }
    }
    // No group carries the creation stamp, so that entry is removed.
    if (list.front().m_Groups.empty()) list.erase(list.begin());
    return Result::OK;
}

}  // namespace KessVaro
