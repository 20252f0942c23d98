// Selection runs of compiled filters over the store and the filter entry points.
#include <algorithm>

#include "KessTools/CriticalSection.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"

namespace KessVaro {

using KessTypes::Binary16;

namespace {

// Returns the change time of the object's group with index 2, or 0 when that group cannot be read.
std::uint64_t contextTime(Obj* obj) {
    Group* group = nullptr;
    bool isDefault = false;
    if (obj->getGroup(group, 2, EGroupAccess_READ, isDefault) != Result::OK || group == nullptr) return 0;
    return group->getChangeTime();
}

// Sets result to INVALID_HANDLE for a null handle or object. It sets NO_FILTER when the type's
// classification is not a filter classification, and OK otherwise. Failures are logged with the
// caller's name and tags.
bool validFilter(ObjHandle* filter, const char* name, const char* invalidLine, const char* notFilterLine,
                 std::int32_t& result) {
    if (filter == nullptr || filter->getObj() == nullptr) {
        result = Result::INVALID_HANDLE;
        KVA_LOG(KessTools::ELogLevel_ERROR, invalidLine,
                name << " failed, invalid handle of Object. Error code: " << result);
        return false;
    }
    if (!Select::isFilterClassification(filter->getObj()->getType()->getClassification())) {
        result = Result::NO_FILTER;
        KVA_LOG(KessTools::ELogLevel_FATAL, notFilterLine,
                name << " failed, only filter-objs are allowed. Error code: " << result);
        return false;
    }
    result = Result::OK;
    return true;
}

}  // namespace

bool isNotInList(const std::vector<ObjHandle*>& handles, ObjHandle* handle) {
    // A handle with a reference count of at most 1 is reported as absent without searching.
    // Otherwise a linear search of the list decides.
    return handle->getRefCount() <= 1 || std::find(handles.begin(), handles.end(), handle) == handles.end();
}

// Releases every handle of second that also appears in first and compacts second in place, keeping
// order. Example: first {A} and second {B,A,C} leave second as {B,C}. An empty first leaves second
// untouched.
void removeDuplicates(const std::vector<ObjHandle*>& first, std::vector<ObjHandle*>& second) {
    if (first.empty()) return;
    auto kept = second.begin();
    for (ObjHandle* handle : second) {
        if (std::find(first.begin(), first.end(), handle) != first.end()) {
            ObjHandle* released = handle;
            freeObjHandle(released);
        } else {
            *kept++ = handle;
        }
    }
    second.erase(kept, second.end());
}

// Releases and removes the handles whose object last changed before time, keeping the order of the
// rest. Null handles and handles without an object are kept.
void removeOlderThan(ObjManager* manager, std::uint64_t time, std::vector<ObjHandle*>& handles) {
    auto kept = handles.begin();
    for (ObjHandle* handle : handles) {
        if (handle && handle->getObj() && handle->getObj()->getLastChange().first < time) {
            ObjHandle* released = handle;
            freeObjHandle(manager, released);
        } else {
            *kept++ = handle;
        }
    }
    handles.erase(kept, handles.end());
}

// Sorts newest context first, so after sorting the front of the list carries the newest context
// time.
bool compareByContextTime(ObjHandle* a, ObjHandle* b) { return contextTime(a->getObj()) > contextTime(b->getObj()); }

// Tests object parts, then attribute parts, then group parts, each list from back to front; the
// first failing part rejects the object. An attribute part of any kind but ATTRIB or DIMENSION
// rejects, and so does a group part of another kind. A condition with all lists empty accepts.
// groups caches the type's group indexes; callers clear it when the type changes.
bool Select::checkCondition(ObjHandle* handle, const SelectCondition& condition, std::vector<std::uint8_t>& groups) {
    Obj* obj = handle->getObj();
    for (auto it = condition.m_ObjList.rbegin(); it != condition.m_ObjList.rend(); ++it)
        if (!checkObjPart(obj, *it)) return false;
    for (auto it = condition.m_AttribList.rbegin(); it != condition.m_AttribList.rend(); ++it) {
        if (it->m_nKind == EWhereKind_ATTRIB) {
            if (!checkAttribPart(handle, *it, 0)) return false;
        } else if (it->m_nKind == EWhereKind_DIMENSION) {
            if (!checkDimensionPart(obj, *it)) return false;
        } else {
            return false;
        }
    }
    for (auto it = condition.m_GroupList.rbegin(); it != condition.m_GroupList.rend(); ++it) {
        switch (it->m_nKind) {
            case EWhereKind_GROUP_CHANGER:
            case EWhereKind_GROUP_TIME:
                if (!checkGroupPart(obj, it->m_nAttribIndex, *it)) return false;
                break;
            case EWhereKind_ANY_GROUP_CHANGER:
            case EWhereKind_ANY_GROUP_TIME: {
                // The group index list is fetched once per type and then reused for the following
                // objects of that type.
                if (groups.empty()) groups = obj->getType()->getGroupIndexList();
                bool any = false;
                for (std::uint8_t index : groups) {
                    if (checkGroupPart(obj, index, *it)) {
                        any = true;
                        break;
                    }
                }
                if (!any) return false;
                break;
            }
            default: return false;
        }
    }
    return true;
}

// Checks run from cheapest to dearest: the ID list (the ObjID must be listed), the compiled
// candidate types for a type selection, checkCondition, the context time and then every location
// part. A condition index with no candidate set rejects a type selection.
bool Select::matchesCondition(ObjHandle* handle, std::size_t i, std::vector<std::uint8_t>& groups) {
    Obj* obj = handle->getObj();
    const SelectCondition& c = m_Conditions[i];
    if (!c.m_IDList.empty()) {
        bool listed = false;
        for (const WherePart& part : c.m_IDList) {
            if (part.m_Value == obj->getObjID()) {
                listed = true;
                break;
            }
        }
        if (!listed) return false;
    }
    if (c.m_bTypeSelection && (i >= m_Candidates.size() || !m_Candidates[i].count(obj->getType()->getTypeID())))
        return false;
    if (!checkCondition(handle, c, groups)) return false;
    // The object belongs to the newest context the condition found in its last run.
    if (!c.m_ContextTimeList.empty()) {
        const std::uint64_t time = contextTime(obj);
        // Only the first context part is compared.
        const WherePart& part = c.m_ContextTimeList.front();
        if (!matchValues<std::uint64_t>(1, &time, part.m_nOperator, part.m_Value.data())) return false;
    }
    for (const WherePart& part : c.m_LocationList)
        if (!checkLocationPart(handle, part)) return false;
    return true;
}

// Tries the conditions from last to first; any match selects the object. The caller holds the
// lock.
bool Select::isSelectedUnsave(ObjHandle* handle, std::vector<std::uint8_t>& groups) {
    for (std::size_t i = m_Conditions.size(); i-- > 0;)
        if (matchesCondition(handle, i, groups)) return true;
    return false;
}

bool Select::isWalkable() {
    if (getManager() == nullptr) return false;
    // Compiles first, so the test below sees the current conditions.
    prepare();
    for (const SelectCondition& c : m_Conditions)
        if (c.m_nLimit != 0 || !c.m_IDList.empty() || !c.m_ContextTimeList.empty()) return false;
    return true;
}

// The caller holds the store lock, which the lock analysis cannot name through the bound manager.
void Select::walkSelectedObjs(SelectCursor& cursor, HandleLender& lender, VisitRef visit)
    NO_THREAD_SAFETY_ANALYSIS {
    ObjManager* manager = getManager();
    if (manager == nullptr || cursor.m_bDone) {
        cursor.m_bDone = true;
        return;
    }
    prepare();
    const ObjManager::Registry& registry = manager->getRegistry();
    std::vector<std::uint8_t> groups;
    // Advancing to the next condition clears m_bInType, so that condition starts at its first
    // candidate type.
    for (; cursor.m_nCondition < m_Conditions.size() && cursor.m_nCondition < m_Candidates.size();
         ++cursor.m_nCondition, cursor.m_bInType = false) {
        const TypeSet& types = m_Candidates[cursor.m_nCondition];
        // Resumes at the last type visited. If that type has left the candidate set, lower_bound
        // lands on the next type, and since the IDs differ, that type is walked from its start.
        for (auto type = cursor.m_bInType ? types.lower_bound(cursor.m_nTypeID) : types.begin(); type != types.end();
             ++type) {
            auto entry = registry.find(*type);
            if (entry == registry.end() || entry->second.empty()) continue;
            const ObjManager::ObjMap& objects = entry->second;
            auto it = objects.begin();
            if (cursor.m_bInType && *type == cursor.m_nTypeID) {
                // Resumes strictly after the last ObjID. Example: with IDs {1,3,5} and last ID 3,
                // the walk starts at 5, and it still does if 3 was removed in the meantime.
                it = objects.lower_bound(cursor.m_LastID);
                if (it != objects.end() && it->first == cursor.m_LastID) ++it;
            }
            // The cached group indexes belong to one type.
            groups.clear();
            while (it != objects.end()) {
                ObjHandle* handle = lender.lend(it.object());
                // The cursor is moved before the visit, so a return at any point below resumes
                // after this object.
                cursor.m_nTypeID = *type;
                cursor.m_LastID = it->first;
                cursor.m_bInType = true;
                // An object an earlier condition selects was listed there already.
                bool chosen = matchesCondition(handle, cursor.m_nCondition, groups);
                // An object chosen by an earlier condition is skipped here, so each object is
                // visited once, as in selectObjs.
                for (std::size_t earlier = 0; chosen && earlier < cursor.m_nCondition; ++earlier)
                    chosen = !matchesCondition(handle, earlier, groups);
                // Objects that are not chosen let the walk go on without calling visit.
                const bool more = !chosen || visit(handle);
                // The next object first: the last release of a handle a holder let go meanwhile unlists its object.
                ++it;
                lender.giveBack(handle);
                if (!more) return;
                // m_nLookAt counts every object looked at, chosen or not. Example: with 100 the
                // call returns after the hundredth object with m_bDone false, and the cursor just
                // behind that object.
                if (cursor.m_nLookAt != SelectCursor::UNBOUNDED && --cursor.m_nLookAt == 0) return;
            }
        }
    }
    // m_bDone is set only after the candidates of every condition have been walked.
    cursor.m_bDone = true;
}

void Select::selectObjs(std::vector<ObjHandle*>& out) {
    ObjManager* manager = getManager();
    if (manager == nullptr) return;
    KessTools::CriticalSection::Lock lock(manager->getLock());
    prepare();
    // The first condition's limit caps the whole selection; 0 means no cap.
    const std::uint32_t limit = m_Conditions.empty() ? 0 : m_Conditions.front().m_nLimit;
    std::uint32_t total = 0;
    const ObjManager::Registry& registry = manager->getRegistry();
    std::vector<std::uint8_t> groups;
    HandleLender lender(manager);
    for (std::size_t i = 0; i < m_Conditions.size() && i < m_Candidates.size(); ++i) {
        SelectCondition& c = m_Conditions[i];
        const bool context = !c.m_ContextTimeList.empty();
        std::vector<ObjHandle*> local;
        // A condition without context collects straight into out, counting on from the total so
        // far. A context condition collects into local without a cap and keeps only its newest
        // context afterwards.
        std::vector<ObjHandle*>& target = context ? local : out;
        std::uint32_t count = context ? 0 : total;
        const std::uint32_t cap = context ? 0 : limit;
        // When the target starts out empty, the isNotInList test is skipped for this whole
        // condition.
        const bool skipDuplicateTest = target.empty();

        auto visit = [&](Obj* obj) {
            ObjHandle* handle = lender.lend(obj);
            bool add = checkCondition(handle, c, groups);
            for (std::size_t k = 0; add && k < c.m_LocationList.size(); ++k)
                add = checkLocationPart(handle, c.m_LocationList[k]);
            if (add && (skipDuplicateTest || isNotInList(target, handle))) {
                target.push_back(handle);
                ++count;
                // Returns true only when the cap is reached. Example: limit 10 with 7 objects from
                // earlier conditions stops after 3 more.
                return cap != 0 && count == cap;
            }
            // A rejected or duplicate object's handle is given back to the lender.
            lender.giveBack(handle);
            return false;
        };

        for (std::uint32_t typeID : m_Candidates[i]) {
            auto entry = registry.find(typeID);
            if (entry == registry.end() || entry->second.empty()) continue;
            groups.clear();
            const ObjManager::ObjMap& objects = entry->second;
            bool full = false;
            // With an ID list, each listed ID is looked up directly in the type's map instead of
            // walking every object.
            if (!c.m_IDList.empty()) {
                for (const WherePart& part : c.m_IDList) {
                    auto found = objects.find(part.m_Value);
                    if (found != objects.end() && (full = visit(found->second))) break;
                }
            } else {
                // The registry may not change during the walk: the lock is held and visiting only reads;
                // only the object visited can go (see walkSelectedObjs), so the walk steps past it first.
                for (auto it = objects.begin(); it != objects.end();) {
                    Obj* obj = it.object();
                    ++it;
                    if ((full = visit(obj))) break;
                }
            }
            // A full cap ends the run at once; later conditions are not visited.
            if (full) return;
        }
        if (!context) {
            total = count;
            continue;
        }
        // A context condition that found nothing stores 0 as its context time.
        if (local.empty()) {
            c.setContextTime(0);
            continue;
        }
        std::stable_sort(local.begin(), local.end(), compareByContextTime);
        const std::uint64_t newest = contextTime(local.front()->getObj());
        // The newest context time is stored in the condition, where matchesCondition compares
        // against it in later single-object checks.
        c.setContextTime(newest);
        removeDuplicates(out, local);
        // Under a limit a context condition takes only the room the earlier conditions left.
        const std::size_t room = limit == 0 ? local.size() : (limit > total ? limit - total : 0);
        std::size_t moved = 0;
        for (ObjHandle*& handle : local) {
            // Because the list is sorted newest first, this moves the leading objects whose
            // context time equals the newest and stops at the first older one. Moved entries are
            // set to null, so the loop below does not drop their reference.
            if (moved < room && contextTime(handle->getObj()) >= newest) {
                out.push_back(handle);
                handle = nullptr;
                ++moved;
            } else {
                break;
            }
        }
        total += static_cast<std::uint32_t>(moved);
        // The references of the objects that were not moved are dropped.
        for (ObjHandle* handle : local)
            if (handle) dropObjHandleRef(manager, handle);
        if (limit != 0 && total >= limit) return;
    }
}

bool Select::isObjSelected(ObjHandle* handle) {
    ObjManager* manager = getManager();
    // An unbound filter or a null handle selects nothing; a handle without an object is rejected
    // only after the filter is compiled.
    if (manager == nullptr || handle == nullptr) return false;
    KessTools::CriticalSection::Lock lock(manager->getLock());
    getManager()->getLock().assertHeld();  // the analysis does not see that manager is getManager()
    prepare();
    if (handle->getObj() == nullptr) return false;
    std::vector<std::uint8_t> groups;
    return isSelectedUnsave(handle, groups);
}

bool Select::isTypeSelected(std::uint32_t typeID) {
    ObjManager* manager = getManager();
    if (manager == nullptr) return false;
    KessTools::CriticalSection::Lock lock(manager->getLock());
    prepare();
    for (std::size_t i = m_Conditions.size(); i-- > 0;)
        if (!m_Conditions[i].m_bTypeSelection || (i < m_Candidates.size() && m_Candidates[i].count(typeID)))
            return true;
    return false;
}

void Select::filterObjs(const std::vector<ObjHandle*>& in, std::vector<ObjHandle*>& out) {
    ObjManager* manager = getManager();
    // Any earlier contents of out are released first, so an unbound filter leaves out empty.
    freeObjHandles(manager, out);
    if (manager == nullptr) return;
    KessTools::CriticalSection::Lock lock(manager->getLock());
    getManager()->getLock().assertHeld();  // the analysis does not see that manager is getManager()
    prepare();
    std::vector<std::uint8_t> groups;
    std::uint32_t previousType = 0;
    bool first = true;
    for (ObjHandle* handle : in) {
        if (handle == nullptr || handle->getObj() == nullptr) continue;
        const std::uint32_t typeID = handle->getObj()->getType()->getTypeID();
        // The group cache is reset whenever the type changes, so input sorted by type reuses it
        // the most.
        if (first || typeID != previousType) groups.clear();
        first = false;
        previousType = typeID;
        // out receives the handle that addObjHandleRef returns for each selected input handle;
        // null handles and handles without an object are skipped.
        if (isSelectedUnsave(handle, groups)) out.push_back(addObjHandleRef(nullptr, handle));
    }
}

// Drops the reference of every selected handle and removes it, keeping the rest in order. Null
// handles and handles without an object are kept.
std::int32_t Select::removeSelected(std::vector<ObjHandle*>& handles) {
    ObjManager* manager = getManager();
    if (manager == nullptr) return Result::OK;
    KessTools::CriticalSection::Lock lock(manager->getLock());
    getManager()->getLock().assertHeld();  // the analysis does not see that manager is getManager()
    prepare();
    std::vector<std::uint8_t> groups;
    const ObjType* previousType = nullptr;
    auto kept = handles.begin();
    for (ObjHandle* handle : handles) {
        if (handle && handle->getObj()) {
            const ObjType* type = handle->getObj()->getType();
            if (type != previousType) groups.clear();
            previousType = type;
            if (isSelectedUnsave(handle, groups)) {
                dropObjHandleRef(manager, handle);
                continue;
            }
        }
        *kept++ = handle;
    }
    handles.erase(kept, handles.end());
    return Result::OK;
}

void Select::addSelectedObjs(std::vector<ObjHandle*>& handles) {
    std::vector<ObjHandle*> local;
    // selectObjs takes the lock for its own run, before the lock is taken here.
    selectObjs(local);
    ObjManager* manager = getManager();
    if (manager == nullptr) return;
    // The duplicates' references are dropped under the lock like every other count change.
    KessTools::CriticalSection::Lock lock(manager->getLock());
    // A handle that is in both lists is released from the shorter one (from local on a tie), so
    // after the insert each handle appears once, with the new ones at the end.
    if (handles.size() < local.size()) removeDuplicates(local, handles);
    else removeDuplicates(handles, local);
    handles.insert(handles.end(), local.begin(), local.end());
}

std::int32_t Select::checkType(ObjHandle* filter, std::vector<ObjHandle*>& out) {
    std::int32_t result = Result::OK;
    if (!validFilter(filter, "checkType", "Select(112)", "Select(113)", result)) return result;
    // Uses whatever binding the handle's select already has. A freshly created select is unbound,
    // so out stays as it was.
    getSelect(filter)->selectObjs(out);
    return Result::OK;
}

std::int32_t Select::checkType(ObjHandle* filter, ObjManager*& manager, SelectConf* conf,
                               std::vector<ObjHandle*>& out) {
    std::int32_t result = Result::OK;
    if (!validFilter(filter, "checkType", "Select(124)", "Select(125)", result)) return result;
    getForHandle(filter, manager, conf)->selectObjs(out);
    return Result::OK;
}

std::int32_t Select::checkObj(ObjHandle* filter, ObjManager*& manager, SelectConf* conf,
                              const std::vector<ObjHandle*>& in, std::vector<ObjHandle*>& out) {
    std::int32_t result = Result::OK;
    if (!validFilter(filter, "checkObj", "Select(554)", "Select(555)", result)) return result;
    getForHandle(filter, manager, conf)->filterObjs(in, out);
    return Result::OK;
}

std::int32_t Select::checkObj(ObjHandle* filter, const std::vector<ObjHandle*>& in, std::vector<ObjHandle*>& out) {
    std::int32_t result = Result::OK;
    if (!validFilter(filter, "checkObj", "Select(566)", "Select(567)", result)) return result;
    getSelect(filter)->filterObjs(in, out);
    return Result::OK;
}

std::int32_t Select::execute(ObjManager*& manager, const std::vector<ObjHandle*>& filters,
                             std::vector<ObjHandle*>& out) {
    // out is released first. The first filter goes through checkType, and its error ends the run
    // with out empty.
    freeObjHandles(manager, out);
    if (filters.empty()) return Result::OK;
    // Works on a copy so that filters already seen can be set to null and skipped as earlier
    // entries.
    std::vector<ObjHandle*> copy = filters;
    const std::int32_t result = checkType(copy.front(), out);
    if (result < 0) return result;
    for (std::size_t i = 1; i < copy.size(); ++i) {
        ObjHandle* f = copy[i];
        if (f == nullptr || f->getObj() == nullptr) {
            KVA_LOG(KessTools::ELogLevel_ERROR, "Select(348)",
                    "execute failed, invalid handle of Object. Error code: " << Result::INVALID_HANDLE);
            // An invalid later filter ends the run, leaving out with the results gathered so far.
            return Result::INVALID_HANDLE;
        }
        bool seen = false;
        // A filter that is the same handle as an earlier one, or whose object equals an earlier
        // one, is skipped. This test runs only when a manager is given.
        if (manager) {
            KessTools::CriticalSection::Lock lock(manager->getLock());
            for (std::size_t j = 0; j < i && !seen; ++j) {
                ObjHandle* earlier = copy[j];
                if (earlier == nullptr) continue;
                bool equal = earlier == f;
                if (!equal) isEqualObj(earlier, f, equal);
                seen = equal;
            }
        }
        if (seen) {
            copy[i] = nullptr;
            continue;
        }
        getSelect(f)->addSelectedObjs(out);
    }
    // The result is the first filter's result, since every later failure has already returned.
    return result;
}

}  // namespace KessVaro
