#pragma once
// The store's change notices on their way to the history interface: given at once, or kept back in
// their order while a hold lasts and given (or dropped) when it ends.
//
// Lock rule: a store's notices are reached only through ObjManager::history(), which requires the
// store lock. Nothing here takes a lock.

#include <cstdint>
#include <vector>

#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class Group;
class ObjHandle;
class ObjManager;

class HistoryNotices {
public:
    explicit HistoryNotices(ObjManager& store) : m_Store(store) {}
    HistoryNotices(const HistoryNotices&) = delete;
    HistoryNotices& operator=(const HistoryNotices&) = delete;

    // While a hold lasts, the notices of registered objects' changes are kept back in their order
    // instead of reaching the history interface; the end of the hold gives them, or drops them when
    // the change they tell of was undone (it could not be persisted). Holds nest: the outermost
    // ends it, and a drop anywhere drops all. Taken through the scoped ObjManager::HistoryHold.
    void hold() { ++m_nHolds; }
    void release(bool drop);

    // The notices of one registered object's change. noteObj and noteGroup expect the store to have a
    // history interface (their callers check); noteObjGroups checks it itself.
    void noteObj(ObjHandle*& handle);
    void noteObjGroups(ObjHandle*& handle, const std::vector<std::uint8_t>& groups);
    void noteGroup(ObjHandle*& handle, std::uint8_t groupIndex, Group& group, std::uint64_t time,
                   std::uint16_t changer);

private:
    struct HeldNotice {
        enum EKind : std::uint8_t { OBJ, GROUPS, GROUP };
        EKind kind = OBJ;
        ObjHandle* handle = nullptr;  // a reference of its own
        std::uint8_t group = 0;
        std::uint64_t time = 0;
        std::uint16_t changer = 0;
        std::vector<std::uint8_t> groups;
    };

    ObjManager& m_Store;
    int m_nHolds = 0;
    bool m_bDropHeld = false;
    std::vector<HeldNotice> m_Held;
};

}  // namespace KessVaro
