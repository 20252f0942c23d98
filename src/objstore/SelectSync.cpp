/*
 * Turns the filters added to the selection into four lookup tables, then uses them to answer two
 * questions: which stored objects belong to the selection and changed since a time, and whether
 * one object belongs to it. build reads each filter's compiled selection entries and parts. It
 * sorts every condition's candidate types into one of four tables: whole types, location types
 * under one shared sync location, context types keyed by context ID, or types of named objects
 * keyed by ObjID. Every public query takes the store lock and calls build first; build returns at
 * once while the tables are built and all filters stay prepared.
 */
#include "objstore/SelectSync.h"

#include <algorithm>

#include "KessTools/CriticalSection.h"
#include "KessTools/Logger.h"
#include "KessTools/Tools.h"
#include "KessTools/UUIDGen.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/AttribArray.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"

namespace KessVaro {

using KessTypes::Binary16;

namespace {

using ByteView = AttribArray<unsigned char, EDataType_BYTE>;
using Bin16View = AttribArray<Binary16, EDataType_BINARY16>;
using IDView = AttribArray<Binary16, EDataType_ID>;

// Own copy of a group changed at or after the time.
bool groupChangedSince(Obj* obj, std::uint8_t index, std::uint64_t since) {
    // When the object holds no own copy of the group, the result is false.
    const Group* group = obj->getOwnGroup(index);
    return group && group->getChangeTime() >= since;
}

// Whether any identifier of the attribute (Location 1, Context 2) passes the test.
template <typename Test>
bool anyIdOf(ObjHandle* handle, std::uint8_t attribIndex, Test test) {
    IDView view;
    ObjHandle* h = handle;
    // A handle whose attribute cannot be read counts as having no identifier, so the test fails
    // rather than reporting an error.
    if (ObjManager::getAttrib(h, attribIndex, view, 0) != Result::OK) return false;
    for (std::uint16_t i = 0; i < view.getCount(); ++i)
        if (test(view.at(i))) return true;
    return false;
}

bool anyLocationUnder(ObjHandle* handle, const Binary16& location) {
    // An object qualifies when any of its Location identifiers lies under the given location;
    // matchObjUnsave instead tests the ObjID itself.
    return anyIdOf(handle, 1, [&](const Binary16& id) { return KessTools::Tools::locationIsChildOf(id, location, false); });
}

bool hasContext(ObjHandle* handle, const Binary16& context) {
    // Context matching is exact equality of identifiers, with no hierarchy.
    return anyIdOf(handle, 2, [&](const Binary16& id) { return id == context; });
}

}  // namespace

// Leaves m_Filters untouched, so a later build recompiles the same filters; clear also forgets
// them.
void SelectSync::reset() {
    m_bBuilt = false;
    m_SyncLocation = Binary16::EMPTY;
    m_WholeTypes.clear();
    m_LocationTypes.clear();
    m_ContextTypes.clear();
    m_NamedObjects.clear();
}

void SelectSync::clear() {
    reset();
    m_Filters.clear();
}

std::int32_t SelectSync::build() {
    // The tables stay valid only while every filter is still prepared; a single unprepared filter
    // forces a full rebuild.
    if (m_bBuilt) {
        bool prepared = true;
        for (Select* filter : m_Filters) prepared = prepared && filter->isPrepared();
        if (prepared) return Result::OK;
        m_bBuilt = false;
    }
    // Rebuilding starts from empty tables because conditions only ever add types.
    reset();
    for (Select* filter : m_Filters) {
        filter->prepare();
        ObjHandle* h = filter->getFilter();
        ByteView kinds, namedConds, partConds, partKinds, partAttribs;
        IDView namedIDs;
        Bin16View partValues;
        // Return codes of these reads are not checked, and the loops below stop at the shorter of
        // each pair of parallel views, so extra entries of the longer one are dropped.
        ObjManager::getAttrib(h, 3, kinds, 0);
        ObjManager::getAttrib(h, 11, namedConds, 0);
        ObjManager::getAttrib(h, 12, namedIDs, 0);
        ObjManager::getAttrib(h, 5, partConds, 0);
        ObjManager::getAttrib(h, 6, partKinds, 0);
        ObjManager::getAttrib(h, 7, partAttribs, 0);
        ObjManager::getAttrib(h, 9, partValues, 0);
        const auto& candidates = filter->getCandidates();
        // A filter without selection entries has the one condition that selects every type.
        const std::uint16_t conditions = std::max<std::uint16_t>(kinds.getCount(), 1);
        // Conditions are indexed by position; candidates[i] holds the types condition i selects,
        // and a condition with no candidate types adds nothing anywhere.
        for (std::uint16_t i = 0; i < conditions && i < candidates.size(); ++i) {
            const Select::TypeSet& types = candidates[i];
            if (types.empty()) continue;
            bool named = false;
            // Entry k names object namedIDs[k] for condition namedConds[k]. A condition with at
            // least one named object maps its types to those ObjIDs only and ignores its location
            // and context parts; e.g. condition 0 with candidates {7} and two named entries gives
            // m_NamedObjects[A]={7} and [B]={7}.
            for (std::uint16_t k = 0; k < namedConds.getCount() && k < namedIDs.getCount(); ++k) {
                if (namedConds.at(k) != i) continue;
                named = true;
                m_NamedObjects[namedIDs.at(k)].insert(types.begin(), types.end());
            }
            if (named) continue;
            bool restricted = false;
            // Only the first attribute part on Location (1) or Context (2) decides the condition;
            // later ones, and parts of other kinds or attributes, are not applied.
            for (std::uint16_t j = 0; j < partKinds.getCount() && j < partConds.getCount(); ++j) {
                if (partConds.at(j) != i || partKinds.at(j) != EWhereKind_ATTRIB || j >= partAttribs.getCount())
                    continue;
                const std::uint8_t attrib = partAttribs.at(j);
                if (attrib != 1 && attrib != 2) continue;
                const Binary16 value = j < partValues.getCount() ? partValues.at(j) : Binary16();
                if (attrib == 1) {
                    // All location conditions share one m_SyncLocation, which moves to a value
                    // only when the current one lies under it, so the widest of nested locations
                    // wins; the types are added either way, even when the value is no location
                    // UUID.
                    if (KessTools::UUIDGen::isLocationUuid(value) &&
                        KessTools::Tools::locationIsChildOf(m_SyncLocation, value, true))
                        m_SyncLocation = value;
                    m_LocationTypes.insert(types.begin(), types.end());
                } else {
                    m_ContextTypes[value].insert(types.begin(), types.end());
                }
                restricted = true;
                break;
            }
            // A condition with neither named objects nor a location or context part selects every
            // object of its types.
            if (!restricted) m_WholeTypes.insert(types.begin(), types.end());
        }
    }
    // A whole type makes its context and named entries redundant, so it is removed there and
    // entries left empty are erased; location types are not pruned. Example: whole {5}, context
    // C→{5,8} becomes {8}, named A→{5} is erased.
    for (IDTypes* table : {&m_ContextTypes, &m_NamedObjects}) {
        for (auto it = table->begin(); it != table->end();) {
            for (std::uint32_t type : m_WholeTypes) it->second.erase(type);
            // erase returns the next iterator, so the loop advances in both cases without using an
            // invalidated one.
            it = it->second.empty() ? table->erase(it) : std::next(it);
        }
    }
    m_bBuilt = true;
    // build has no failure path of its own and always returns OK.
    return Result::OK;
}

// Checks cheapest first: type alone, then a hash lookup by ObjID, then the ObjID against the sync
// location, last the Context identifiers, which need an attribute read. Needs the store lock and
// built tables; the location test uses the ObjID, whereas isListed and getSync read the Location
// attribute.
bool SelectSync::matchObjUnsave(ObjHandle* handle) {
    if (handle == nullptr || handle->getObj() == nullptr) return false;
    Obj* obj = handle->getObj();
    const std::uint32_t typeID = obj->getType()->getTypeID();
    if (m_WholeTypes.count(typeID)) return true;
    if (!m_NamedObjects.empty()) {
        auto found = m_NamedObjects.find(obj->getObjID());
        if (found != m_NamedObjects.end() && found->second.count(typeID)) return true;
    }
    if (!m_LocationTypes.empty() && m_LocationTypes.count(typeID) &&
        KessTools::Tools::locationIsChildOf(obj->getObjID(), m_SyncLocation, false))
        return true;
    if (!m_ContextTypes.empty()) {
        IDView view;
        ObjHandle* h = handle;
        if (ObjManager::getAttrib(h, 2, view, 0) == Result::OK) {
            for (std::uint16_t i = 0; i < view.getCount(); ++i) {
                auto found = m_ContextTypes.find(view.at(i));
                if (found != m_ContextTypes.end() && found->second.count(typeID)) return true;
            }
        }
    }
    return false;
}

// Keeps first-seen order and drops repeats by linear search, so a type in several tables appears
// once, at the place of its first table.
std::vector<std::uint32_t> SelectSync::listedTypes() const {
    std::vector<std::uint32_t> types;
    const auto add = [&](std::uint32_t typeID) {
        if (std::find(types.begin(), types.end(), typeID) == types.end()) types.push_back(typeID);
    };
    for (std::uint32_t typeID : m_WholeTypes) add(typeID);
    for (std::uint32_t typeID : m_LocationTypes) add(typeID);
    for (const IDTypes* table : {&m_ContextTypes, &m_NamedObjects})
        for (const auto& entry : *table)
            for (std::uint32_t typeID : entry.second) add(typeID);
    return types;
}

// Same tables as matchObjUnsave, but the location test reads the Location attribute and every
// context entry is tried in turn; it neither builds nor locks.
bool SelectSync::isListed(ObjHandle* handle) const {
    if (handle == nullptr || handle->getObj() == nullptr) return false;
    Obj* obj = handle->getObj();
    const std::uint32_t typeID = obj->getType()->getTypeID();
    if (m_WholeTypes.count(typeID)) return true;
    if (m_LocationTypes.count(typeID) && anyLocationUnder(handle, m_SyncLocation)) return true;
    for (const auto& [context, types] : m_ContextTypes)
        if (types.count(typeID) && hasContext(handle, context)) return true;
    const auto named = m_NamedObjects.find(obj->getObjID());
    return named != m_NamedObjects.end() && named->second.count(typeID) != 0;
}

template <typename Test>
bool SelectSync::testBuilt(std::int32_t& result, Test test) {
    ObjManager* mgr = manager();
    if (mgr == nullptr) {
        result = Result::NOT_INITIALISED;
        return false;
    }
    KessTools::CriticalSection::Lock lock(mgr->getLock());
    result = build();
    // test runs only when build succeeded, still under the lock; result keeps build's code either
    // way.
    return result >= 0 && test();
}

bool SelectSync::matchObj(ObjHandle* handle, std::int32_t& result) {
    return testBuilt(result, [&] {
        // Run inside testBuilt's hold of the lock, which the analysis does not follow into the lambda.
        manager()->getLock().assertHeld();
        return matchObjUnsave(handle);
    });
}

bool SelectSync::matchLocationType(ObjHandle* handle, std::int32_t& result) {
    return testBuilt(result, [&] {
        // Only type membership in the location table counts; where the object lies is not checked.
        return handle && handle->getObj() && m_LocationTypes.count(handle->getObj()->getType()->getTypeID()) != 0;
    });
}

bool SelectSync::checkObjByAttrib(std::uint8_t reason, ObjHandle* handle, std::int32_t& result) {
    if (manager() == nullptr) {
        result = Result::NOT_INITIALISED;
        KVA_LOG(KessTools::ELogLevel_ERROR, "SelectSync(321)",
                "checkObjByAttrib failed, It is not initialised. Error code: " << result);
        return false;
    }
    switch (reason) {
        // Reason 1 accepts any object of a location type before the full match, reason 2 accepts
        // every object without building; each call locks and runs build on its own.
        case 1: return matchLocationType(handle, result) || matchObj(handle, result);
        case 2: result = Result::OK; return true;
        default: return matchObj(handle, result);
    }
}

bool SelectSync::checkObj(const std::uint8_t& flags, ObjHandle* handle, std::int32_t& result) {
    if (manager() == nullptr) {
        result = Result::NOT_INITIALISED;
        KVA_LOG(KessTools::ELogLevel_ERROR, "SelectSync(395)",
                "checkObj failed, It is not initialised. Error code: " << result);
        return false;
    }
    // Bit 0x04 accepts without building, bit 0x02 adds the location-type shortcut, otherwise the
    // full match decides; e.g. 0x06 returns true at once.
    if (flags & 0x04) {
        result = Result::OK;
        return true;
    }
    if ((flags & 0x02) && matchLocationType(handle, result)) return true;
    return matchObj(handle, result);
}

std::int32_t SelectSync::getSync(const std::uint64_t& since, std::vector<ObjHandle*>& out) {
    ObjManager* mgr = manager();
    if (mgr == nullptr) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "SelectSync(135)",
                "getSync failed, It is not initialised. Error code: " << Result::NOT_INITIALISED);
        return Result::NOT_INITIALISED;
    }
    // The handles already in out go to freeObjHandles first; everything below only appends.
    freeObjHandles(mgr, out);
    KessTools::CriticalSection::Lock lock(mgr->getLock());
    const std::int32_t result = build();
    if (result < 0) return result;
    const ObjManager::Registry& registry = mgr->getRegistry();

    auto changed = [&](Obj* obj) { return obj->getLastChange().first >= since; };
    // Each handle from getObjHandle is either kept in out or passed to dropObjHandleRef, so an
    // object reached through several tables is listed once.
    auto add = [&](ObjHandle* handle, bool qualifies) {
        if (qualifies && isNotInList(out, handle)) out.push_back(handle);
        else dropObjHandleRef(mgr, handle);
    };
    auto objectsOf = [&](std::uint32_t typeID) -> const ObjManager::ObjMap* {
        auto entry = registry.find(typeID);
        return entry == registry.end() ? nullptr : &entry->second;
    };

    // Whole types list every changed object with no further test.
    for (std::uint32_t typeID : m_WholeTypes)
        if (const auto* objects = objectsOf(typeID))
            for (const auto& [id, obj] : *objects)
                if (changed(obj)) add(getObjHandle(obj, true), true);

    // Changed objects of a type that pass the test, or that an older object left or joined by a change of
    // the group that decides (Location 1, Context 2) since then.
    auto addChangedOf = [&](std::uint32_t typeID, std::uint8_t decidingGroup, auto&& test) {
        const auto* objects = objectsOf(typeID);
        if (objects == nullptr) return;
        for (const auto& [id, obj] : *objects) {
            if (!changed(obj)) continue;
            ObjHandle* handle = getObjHandle(obj, true);
            // Example with since 100: an object created at 50 whose deciding group changed at 120
            // is listed even if the test now fails; one created at 110 only if it passes. For
            // since 0, moved is always false.
            const bool moved = obj->getCreateTime() < since && groupChangedSince(obj, decidingGroup, since);
            add(handle, moved || test(handle));
        }
    };
    for (std::uint32_t typeID : m_LocationTypes)
        addChangedOf(typeID, 1, [&](ObjHandle* handle) { return anyLocationUnder(handle, m_SyncLocation); });
    for (const auto& [context, types] : m_ContextTypes)
        for (std::uint32_t typeID : types)
            addChangedOf(typeID, 2, [&, &context = context](ObjHandle* handle) { return hasContext(handle, context); });

    // Named objects are looked up by ObjID in each of their types' maps instead of scanning every
    // object.
    for (const auto& [objID, types] : m_NamedObjects) {
        for (std::uint32_t typeID : types) {
            if (const auto* objects = objectsOf(typeID)) {
                auto found = objects->find(objID);
                if (found != objects->end() && changed(found->second)) add(getObjHandle(found->second, true), true);
            }
        }
    }
    // This is build's OK; what qualified shows only in out.
    return result;
}

}  // namespace KessVaro
