#pragma once
// Checks and texts the store's operations share with the code that reads and writes objects for
// messages.

#include <cstdint>
#include <memory>
#include <string>

#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "platform/tools/ThreadScratch.h"

namespace KessVaro::ObjManagerDetail {

// A null handle, or one whose object is gone.
inline bool invalid(const ObjHandle* handle) { return handle == nullptr || handle->getObj() == nullptr; }

// "Type '<id>' Group '<index>': ", the head of a group's error lines.
inline std::string groupDescription(const ObjType* type, std::uint8_t groupIndex) {
    return "Type '" + std::to_string(type->getTypeID()) + "' Group '" + std::to_string(groupIndex) + "': ";
}
inline std::string groupDescription(const Obj* obj, std::uint8_t groupIndex) {
    return groupDescription(obj->getType(), groupIndex);
}

// The group copy a thread keeps for its writes, and whether a write of the thread is using it.
struct GroupCopySlot {
    std::unique_ptr<Group> group;
    bool busy = false;
};

// The copy a write is prepared in, so that a refused value leaves the group as it was. One copy is
// kept per thread and reused, so writing a group of the usual size allocates nothing; a nested
// write on the same thread, or a group larger than what is worth keeping, gets one of its own.
class GroupCopy {
public:
    static constexpr std::uint32_t KEPT_SIZE = 4096;

    explicit GroupCopy(const Group& source) {
        GroupCopySlot& slot = *m_Slot;
        if (slot.busy) {
            m_pOwn = std::make_unique<Group>(source);
            m_pGroup = m_pOwn.get();
            return;
        }
        slot.busy = true;
        // The kept copy has room for a group of the usual size behind it, whatever the sizes of the
        // groups written one after the other.
        if (!slot.group) slot.group.reset(Group::withRoom(nullptr, KEPT_SIZE));
        slot.group->copyFrom(source);
        m_pGroup = slot.group.get();
    }
    ~GroupCopy() {
        if (m_pOwn) return;
        GroupCopySlot& slot = *m_Slot;
        if (slot.group->getSize() > KEPT_SIZE) slot.group->dropBuffer();
        slot.busy = false;
    }
    GroupCopy(const GroupCopy&) = delete;
    GroupCopy& operator=(const GroupCopy&) = delete;

    Group& operator*() { return *m_pGroup; }
    Group* operator->() { return m_pGroup; }

private:
    KessTools::ThreadScratch<GroupCopySlot, GroupCopy> m_Slot;

    Group* m_pGroup = nullptr;
    std::unique_ptr<Group> m_pOwn;
};

// The end of every group and attribute write: checks the prepared copy (unique), assigns it to the
// object's own group, notifies the history and stamps the group.
std::int32_t commitGroup(ObjManager& store, ObjHandle*& handle, bool notify, const std::uint64_t& time,
                         const KessTypes::Binary16& changer, std::uint8_t groupIndex, const Group& copy)
    REQUIRES(store.getLock());

}  // namespace KessVaro::ObjManagerDetail
