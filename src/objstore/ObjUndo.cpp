/*
 * Copies an object's groups before a change, puts them back on restore, and owns each copy until
 * clear.
 */
#include "objstore/ObjUndo.h"

#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjType.h"

namespace KessVaro {

void ObjUndo::keepGroup(ObjHandle* handle, std::uint8_t groupIndex) {
    Obj* obj = handle->getObj();
    GroupType* groupType = nullptr;
    if (obj == nullptr || obj->getType()->getGroupType(groupIndex, groupType) != 0) return;
    // The last-changed group is taken when the first group is kept, so restore returns it to its
    // state before the change.
    if (m_Kept.empty()) m_nLastChangedGroup = obj->getLastChangedGroup();
    for (const Kept& kept : m_Kept)
        if (kept.index == groupIndex) return;
    const Group* own = obj->getOwnGroup(groupIndex);
    m_Kept.push_back({groupIndex, own ? Group::copyOf(*own) : nullptr});
}

void ObjUndo::keepObject(ObjHandle* handle) {
    Obj* obj = handle->getObj();
    if (obj == nullptr) return;
    for (std::uint8_t index : obj->getType()->getGroupIndexList()) keepGroup(handle, index);
}

void ObjUndo::restore(ObjHandle* handle) {
    Obj* obj = handle->getObj();
    if (obj == nullptr || m_Kept.empty()) return;
    for (const Kept& kept : m_Kept) {
        // restore leaves the copies in place, so it may run again until clear; a slot filled here
        // gets a copy of its own.
        if (kept.copy == nullptr) {
            obj->resetGroup(kept.index);
        } else if (Group* own = obj->getOwnGroup(kept.index)) {
            own->copyFrom(*kept.copy);
        } else {
            obj->setGroupSlot(kept.index, Group::copyOf(*kept.copy));
        }
    }
    obj->setLastChangedGroup(m_nLastChangedGroup);
    ObjHandle::invalidateSelect(handle);
}

void ObjUndo::clear() {
    for (Kept& kept : m_Kept) delete kept.copy;
    m_Kept.clear();
}

}  // namespace KessVaro
