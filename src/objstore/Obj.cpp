#include "objstore/Obj.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "KessVaro/ObjTag.h"
#include "KessVaro/Results.h"
#include "objstore/GroupType.h"
#include "objstore/NodePool.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjType.h"

namespace KessVaro {

namespace {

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

void GroupSlots::resize(std::size_t count) {
    if (count > m_nCapacity) {
        auto** slots = new Group*[count];
        std::copy(m_pSlots, m_pSlots + m_nSize, slots);
        if (m_pSlots != m_Inline) delete[] m_pSlots;
        m_pSlots = slots;
        m_nCapacity = count;
    }
    for (std::size_t i = m_nSize; i < count; ++i) m_pSlots[i] = nullptr;
    m_nSize = count;
}

Obj::Obj(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator)
    : m_ObjID(objID), m_pType(type), m_nCreateTime(createTime), m_nCreator(creator) {
    m_Groups.resize(type ? type->getGroupTableSize() : 0);
}

Obj::Obj(const Obj& source, const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator,
         bool copyUnique)
    : m_ObjID(objID),
      m_pType(source.m_pType),
      m_nCreateTime(createTime),
      m_nCreator(creator),
      m_nFlags(source.m_nFlags),
      m_nOwner(source.m_nOwner),
      m_nLastChangedGroup(source.m_nLastChangedGroup),
      m_nPropState(source.m_nPropState) {
    m_Groups.resize(source.m_Groups.size());
    for (std::size_t i = 0; i < source.m_Groups.size(); ++i) {
        const Group* group = source.m_Groups[i];
        if (group == nullptr) continue;
        if (!copyUnique && group->getGroupType()->isUnique()) continue;
        m_Groups[i] = Group::copyOf(*group);
    }
}

Obj* Obj::inTypeBlock(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime,
                      std::uint16_t creator) {
    SharedNodePool& blocks = type->getObjBlocks();
    void* block = blocks.take(sizeof(Obj), alignof(Obj));
    Obj* obj = nullptr;
    try {
        obj = ::new (block) Obj(type, objID, createTime, creator);
    } catch (...) {
        blocks.give(block, sizeof(Obj));
        throw;
    }
    obj->m_bInTypeBlock = true;
    return obj;
}

Obj* Obj::onHeap(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime,
                 std::uint16_t creator) {
    return new Obj(type, objID, createTime, creator);
}

void Obj::operator delete(Obj* obj, std::destroying_delete_t) {
    SharedNodePool* blocks = obj->m_bInTypeBlock ? &obj->m_pType->getObjBlocks() : nullptr;
    obj->~Obj();
    if (blocks)
        blocks->give(obj, sizeof(Obj));
    else
        ::operator delete(obj);
}

Obj::~Obj() {
    if (m_pHandle) m_pHandle->clearObj();
    for (Group* group : m_Groups) delete group;
    m_Groups.clear();
    dropInternTag();
    disposeTag(m_pTag);
}

std::uint64_t* Obj::useInternWord() {
    dropInternTag();
    m_nInternWord = 0;
    m_pInternTag = &m_nInternWord;
    return &m_nInternWord;
}

void Obj::dropInternTag() {
    if (m_pInternTag != &m_nInternWord) std::free(m_pInternTag);
    m_pInternTag = nullptr;
}

Group* Obj::defaultGroup(std::uint8_t index) const {
    Obj* def = m_pType ? m_pType->getDefaultObj() : nullptr;
    return def ? def->getOwnGroup(index) : nullptr;
}

std::size_t Obj::definedGroupSlots() const {
    std::size_t n = m_pType ? m_pType->getDefinedGroupCount() : 0;
    return std::min(n, m_Groups.size());
}

std::int32_t Obj::getGroup(Group*& group, std::uint8_t index, std::uint32_t access, bool& isDefault) {
    if (index >= m_Groups.size()) {
        group = nullptr;
        return Result::OUT_OF_BOUNDS;
    }
    group = m_Groups[index];
    isDefault = (group == nullptr);
    switch (access) {
        case EGroupAccess_READ:
            if (group == nullptr) group = defaultGroup(index);
            break;
        case EGroupAccess_WRITE:
        case EGroupAccess_WRITE2:
            if (group == nullptr) {
                if (Group* def = defaultGroup(index)) {
                    group = new Group(*def);
                    m_Groups[index] = group;
                }
            }
            break;
        case EGroupAccess_DEFAULT: group = defaultGroup(index); break;
        case EGroupAccess_OWN: return Result::OK;
        default: break;
    }
    return group ? Result::OK : Result::OUT_OF_BOUNDS;
}

std::int32_t Obj::isDefault(std::uint8_t index, bool& isDefault) const {
    if (index >= m_Groups.size()) return Result::OUT_OF_BOUNDS;
    isDefault = (m_Groups[index] == nullptr);
    return Result::OK;
}

void Obj::resetGroup(std::uint8_t index) {
    if (index >= m_Groups.size()) return;
    delete m_Groups[index];
    m_Groups[index] = nullptr;
}

std::int32_t Obj::resetToDefault(std::uint64_t changeTime, std::uint16_t changer) {
    std::int32_t result = Result::OK;
    const std::uint64_t lastChange = getLastChange().first;
    bool processed = false;
    std::uint8_t last = 0;
    const std::size_t n = definedGroupSlots();
    for (std::size_t i = 0; i < n; ++i) {
        Group* group = m_Groups[i];
        if (group == nullptr) continue;
        GroupType* groupType = group->getGroupType();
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
    if (source.m_pType != m_pType || &source == this) return;
    m_nLastChangedGroup = source.m_nLastChangedGroup;
    m_nFlags = source.m_nFlags;
    m_nPropState = source.m_nPropState;
    if (m_Groups.size() < source.m_Groups.size()) m_Groups.resize(source.m_Groups.size());
    for (std::size_t i = 0; i < m_Groups.size(); ++i) {
        const Group* src = i < source.m_Groups.size() ? source.m_Groups[i] : nullptr;
        if (src == nullptr) {
            delete m_Groups[i];
            m_Groups[i] = nullptr;
        } else if (m_Groups[i]) {
            m_Groups[i]->assign(*src);
        } else {
            m_Groups[i] = Group::copyOf(*src);
        }
    }
}

bool Obj::isEqualData(const Obj& other) const {
    if (other.m_pType != m_pType) return false;
    const std::size_t slots = std::max(m_Groups.size(), other.m_Groups.size());
    for (std::size_t i = slots; i-- > 3;) {
        const Group* mine = i < m_Groups.size() ? m_Groups[i] : nullptr;
        const Group* theirs = i < other.m_Groups.size() ? other.m_Groups[i] : nullptr;
        if (mine == nullptr && theirs == nullptr) continue;
        const Group* a = mine ? mine : defaultGroup(static_cast<std::uint8_t>(i));
        const Group* b = theirs ? theirs : defaultGroup(static_cast<std::uint8_t>(i));
        if (a == nullptr || b == nullptr) return false;
        if (a->getGroupType()->isContainer()) {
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
    if (group) return {group->getChangeTime(), group->getChanger()};
    return {m_nCreateTime, m_nCreator};
}

void Obj::noteChange(std::uint64_t changeTime, std::uint8_t index) {
    if (changeTime > getLastChange().first) m_nLastChangedGroup = index;
}

void Obj::setTag(ObjTag* tag) {
    ObjTag* previous = m_pTag;
    m_pTag = nullptr;
    disposeTag(previous);
    m_pTag = tag;
}

void Obj::setGroupSlot(std::uint8_t index, Group* group) {
    if (index >= m_Groups.size()) m_Groups.resize(static_cast<std::size_t>(index) + 1);
    m_Groups[index] = group;
}

std::uint32_t Obj::getGroupSize(std::uint8_t index) {
    Group* group = nullptr;
    bool isDef = false;
    if (getGroup(group, index, EGroupAccess_READ, isDef) != Result::OK || group == nullptr) return 0;
    return group->getSize();
}

std::int32_t Obj::getVersionList(std::vector<VersionEntry>& list) {
    list.clear();
    list.push_back(VersionEntry{m_nCreateTime, m_nCreator, {}});
    const std::size_t n = definedGroupSlots();
    for (std::size_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::uint8_t>(i);
        if (Group* group = m_Groups[i]) {
            bool found = false;
            for (std::size_t k = 0; k < list.size(); ++k) {
                if (list[k].m_nChanger == group->getChanger() && list[k].m_nChangeTime == group->getChangeTime()) {
                    list[k].m_Groups.emplace_back(index, group);
                    found = true;
                    break;
                }
            }
            if (!found) list.push_back(VersionEntry{group->getChangeTime(), group->getChanger(), {{index, group}}});
        } else if (Group* def = defaultGroup(index)) {
            list.front().m_Groups.emplace_back(index, def);
        }
    }
    if (list.front().m_Groups.empty()) list.erase(list.begin());
    return Result::OK;
}

}  // namespace KessVaro
