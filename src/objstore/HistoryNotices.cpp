/*
 * Passes the store's change notices to the history interface, or queues them while holds are
 * counted. Each note call either gives its notice at once or, during a hold, appends it with a
 * handle reference of its own. release counts holds down. The outermost release swaps the list out
 * and gives each notice whose object is still registered, unless a drop was asked for, and frees
 * every held reference either way.
 */
#include "objstore/HistoryNotices.h"

#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

void HistoryNotices::release(bool drop) {
    // Reached only through ObjManager::history(), whose caller holds the store lock.
    m_Store.getLock().assertHeld();
    if (drop) m_bDropHeld = true;
    // A release with no hold left is ignored rather than counting below zero; only the outermost
    // release goes on.
    if (m_nHolds == 0 || --m_nHolds != 0) return;
    std::vector<HeldNotice> held;
    // The list is swapped out first, so notices noted while the history interface is being called
    // go to a fresh list instead of into this loop.
    held.swap(m_Held);
    ObjMngHistoryInterface* history = m_Store.getHistoryInterface();
    // A drop anywhere in the nested holds drops every held notice; the flag is reset for the next
    // hold.
    const bool give = !m_bDropHeld && history != nullptr;
    m_bDropHeld = false;
    for (HeldNotice& notice : held) {
        // An object the undo took out of the registry has nothing to tell.
        if (give && notice.handle->isRegistered()) {
            switch (notice.kind) {
            case HeldNotice::OBJ:
                history->notifyObj(notice.handle);
                break;
            case HeldNotice::GROUPS:
                history->notifyObjGroups(notice.handle, notice.groups);
                break;
            case HeldNotice::GROUP:
                // The group is looked up now, not when noted: the notice tells its current
                // content, and tells nothing when the object no longer has an own group at that
                // index.
                if (Group* group = notice.handle->getObj()->getOwnGroup(notice.group))
                    history->notifyGroup(notice.handle, notice.group, *group, notice.time, notice.changer);
                break;
            }
        }
        // The reference taken when noting is freed whether the notice was given or not.
        freeObjHandleUnsave(&m_Store, notice.handle);
    }
    // The list keeps its room for the next hold.
    held.clear();
    // Swapped back only when no new notice arrived meanwhile, so none is lost.
    if (m_Held.empty()) m_Held.swap(held);
}

void HistoryNotices::noteObj(ObjHandle*& handle) {
    if (m_nHolds == 0) {
        m_Store.getHistoryInterface()->notifyObj(handle);
        return;
    }
    HeldNotice& notice = m_Held.emplace_back();
    notice.kind = HeldNotice::OBJ;
    // The held notice takes its own handle reference, so the handle outlives the caller's until
    // release.
    notice.handle = addObjHandleRef(&m_Store, handle);
}

void HistoryNotices::noteObjGroups(ObjHandle*& handle, const std::vector<std::uint8_t>& groups) {
    ObjMngHistoryInterface* history = m_Store.getHistoryInterface();
    if (history == nullptr) return;
    if (m_nHolds == 0) {
        history->notifyObjGroups(handle, groups);
        return;
    }
    HeldNotice& notice = m_Held.emplace_back();
    notice.kind = HeldNotice::GROUPS;
    notice.handle = addObjHandleRef(&m_Store, handle);
    notice.groups = groups;
}

void HistoryNotices::noteGroup(ObjHandle*& handle, std::uint8_t groupIndex, Group& group, std::uint64_t time,
                               std::uint16_t changer) {
    if (m_nHolds == 0) {
        m_Store.getHistoryInterface()->notifyGroup(handle, groupIndex, group, time, changer);
        return;
    }
    HeldNotice& notice = m_Held.emplace_back();
    notice.kind = HeldNotice::GROUP;
    notice.handle = addObjHandleRef(&m_Store, handle);
    notice.group = groupIndex;
    notice.time = time;
    notice.changer = changer;
}

}  // namespace KessVaro
