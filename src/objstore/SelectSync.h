#pragma once
// Union of several compiled filters for synchronisation, kept as lookup tables by type, location, context
// and ObjID: which objects belong to it and changed since a time, and whether one object belongs to it.
// Only type selections, location and context parts and named objects of the filters are applied.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KessTypes/Binary16.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

class ObjHandle;
class ObjManager;
class Select;

class SelectSync {
public:
    using TypeSet = std::unordered_set<std::uint32_t>;
    using IDTypes = std::unordered_map<KessTypes::Binary16, TypeSet>;

    // The owner points the store reference at its manager pointer before the first query.
    ObjManager* const* m_ppManager = nullptr;
    bool m_bBuilt = false;
    std::vector<Select*> m_Filters;
    KessTypes::Binary16 m_SyncLocation;
    TypeSet m_WholeTypes;
    TypeSet m_LocationTypes;
    IDTypes m_ContextTypes;
    IDTypes m_NamedObjects;

    SelectSync() = default;
    SelectSync(const SelectSync&) = default;
    SelectSync& operator=(const SelectSync&) = default;

    void setObjManager(ObjManager*& manager) { m_ppManager = &manager; }
    void addFilter(Select* filter) {
        m_Filters.push_back(filter);
        m_bBuilt = false;
    }

    void reset();
    void clear();
    std::int32_t build();
    std::int32_t getSync(const std::uint64_t& since, std::vector<ObjHandle*>& out);
    bool matchObj(ObjHandle* handle, std::int32_t& result);
    bool matchLocationType(ObjHandle* handle, std::int32_t& result);
    bool checkObjByAttrib(std::uint8_t reason, ObjHandle* handle, std::int32_t& result);
    bool checkObj(const std::uint8_t& flags, ObjHandle* handle, std::int32_t& result);

    // What getSync lists for the time 0, for a listing that reads the store a piece at a time: the types
    // whose objects it may list (the whole types, then those of the location, context and named-object
    // tables, each once), and whether it lists one object of them. The caller has built the tables and
    // holds the store lock for each call; the filters are not used, so they may change in between.
    std::vector<std::uint32_t> listedTypes() const;
    bool isListed(ObjHandle* handle) const;

private:
    ObjManager* manager() const { return m_ppManager ? *m_ppManager : nullptr; }
    bool matchObjUnsave(ObjHandle* handle) REQUIRES(manager()->getLock());
    // Under the store lock, with the selection built: the test's answer (false when building fails).
    template <typename Test>
    bool testBuilt(std::int32_t& result, Test test);
};

}  // namespace KessVaro
