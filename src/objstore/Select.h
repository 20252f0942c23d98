#pragma once
// Compiled form of a filter object: its conditions as lists of where-parts grouped by how they are
// evaluated, and per condition the loaded object types that can match at all. It lives in the filter
// object's handle, compiles on first use and again after the filter object was written, a type was
// loaded, the class tree changed or it was bound anew. Every run takes the store lock.

#include <cstdint>
#include <set>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/Results.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/WherePart.h"

namespace KessTypes {
class KVAArray;
}

namespace KessVaro {

class ClassTree;
class Obj;
class ObjManager;
class ObjTypeDefinition;
class SelectConf;

// Type-selection kinds of a filter condition.
enum ESelectKind : std::uint8_t {
    ESelectKind_CLASSIFICATION = 0,
    ESelectKind_CLASS_TREE = 1,
    ESelectKind_TYPE_ID = 2,
    ESelectKind_SCOPE = 3,
};

class SelectCondition {
public:
    bool m_bTypeSelection = false;
    std::uint32_t m_nLimit = 0;
    std::int32_t m_nSelectValue = 0;
    std::uint8_t m_nSelectKind = 0;
    std::uint8_t m_nSelectOperator = 0;
    std::vector<WherePart> m_ObjList;
    std::vector<WherePart> m_GroupList;
    std::vector<WherePart> m_IDList;
    std::vector<WherePart> m_AttribList;
    std::vector<WherePart> m_LocationList;
    std::vector<WherePart> m_ContextTimeList;

    void setContextTime(std::uint64_t time);
};

// Where a walk over a filter's choice stands between two holds of the store lock: the condition, and
// the type and ObjID of the last object visited. The walk goes on behind that ObjID, whatever objects
// came or went meanwhile.
struct SelectCursor {
    static constexpr std::size_t UNBOUNDED = static_cast<std::size_t>(-1);

    std::size_t m_nCondition = 0;
    std::uint32_t m_nTypeID = 0;
    KessTypes::Binary16 m_LastID;
    bool m_bInType = false;  // m_nTypeID and m_LastID name the last object visited
    bool m_bDone = false;
    // How many more objects, chosen or not, a walk may look at before it returns with the choice not
    // done: a filter that chooses few of many objects would otherwise keep the lock for all of them in
    // one call. Whoever walks a piece at a time sets it before each call.
    std::size_t m_nLookAt = UNBOUNDED;
};

class Select : public HandleSelect {
public:
    using TypeSet = std::set<std::uint32_t>;

    explicit Select(ObjHandle* filter);
    Select(const Select&) = delete;
    Select& operator=(const Select&) = delete;
    ~Select() override = default;

    void invalidate() override { m_bCompiled = false; }

    // The manager pointer is kept by address: the caller keeps it alive while the Select is used.
    void setConf(ObjManager*& manager, SelectConf* conf);
    void setObjManager(ObjManager*& manager);
    static Select* getForHandle(ObjHandle* filter, ObjManager*& manager, SelectConf* conf);

    // Compilation; the caller holds the store lock.
    void prepare();
    bool isPrepared() const;
    void markPrepared();
    void compile();
    void buildCandidates();
    void resolveAttribs();
    void pruneCandidates();

    // Runs; each takes the store lock.
    void selectObjs(std::vector<ObjHandle*>& out);
    bool isObjSelected(ObjHandle* handle);
    bool isTypeSelected(std::uint32_t typeID);
    void filterObjs(const std::vector<ObjHandle*>& in, std::vector<ObjHandle*>& out);
    std::int32_t removeSelected(std::vector<ObjHandle*>& handles);
    void addSelectedObjs(std::vector<ObjHandle*>& handles);
    bool checkCondition(ObjHandle* handle, const SelectCondition& condition, std::vector<std::uint8_t>& groups);

    // Walks in pieces; the caller holds the store lock for each call. Whether walkSelected lists the
    // choice selectObjs lists: not where a condition has a limit, an ID list or a context, which need the
    // whole choice at once.
    bool isWalkable();
    // Hands visit the chosen objects from the cursor on, in selectObjs' order, each with a handle lent
    // for the visit (keep it only with a reference of one's own), until visit returns false, the
    // cursor's m_nLookAt objects were looked at, or the choice ends (m_bDone). A visit must neither
    // register nor remove objects.
    template <typename Visit>
    void walkSelected(SelectCursor& cursor, HandleLender& lender, Visit&& visit) {
        walkSelectedObjs(cursor, lender, VisitRef(visit));
    }

    // Where-part evaluation on one object.
    template <typename T, std::uint8_t N>
    static bool checkAttrib(ObjHandle* handle, const WherePart& part, std::uint32_t mode);
    static bool checkAttribPart(ObjHandle* handle, const WherePart& part, std::uint32_t mode);
    static bool checkLocationPart(ObjHandle* handle, const WherePart& part);
    static bool checkGroupPart(Obj* obj, std::uint8_t groupIndex, const WherePart& part);
    static bool checkDimensionPart(Obj* obj, const WherePart& part);
    bool checkObjPart(Obj* obj, const WherePart& part) const;

    // On raw filter objects.
    static std::int32_t checkLocations(ObjHandle* filter, const KessTypes::KVAArray& ids, bool& match);
    static std::int32_t isEqualObj(ObjHandle* a, ObjHandle* b, bool& equal);

    // Entry points; Result::INVALID_HANDLE for an invalid filter handle, Result::NO_FILTER for an object that is no filter.
    static std::int32_t checkType(ObjHandle* filter, std::vector<ObjHandle*>& out);
    static std::int32_t checkType(ObjHandle* filter, ObjManager*& manager, SelectConf* conf,
                                  std::vector<ObjHandle*>& out);
    static std::int32_t checkObj(ObjHandle* filter, ObjManager*& manager, SelectConf* conf,
                                 const std::vector<ObjHandle*>& in, std::vector<ObjHandle*>& out);
    static std::int32_t checkObj(ObjHandle* filter, const std::vector<ObjHandle*>& in, std::vector<ObjHandle*>& out);
    static std::int32_t execute(ObjManager*& manager, const std::vector<ObjHandle*>& filters,
                                std::vector<ObjHandle*>& out);

    static bool isFilterClassification(std::uint16_t classification) {
        return classification == 9 || classification == 13 || classification == 155;
    }

    ObjHandle* getFilter() const { return m_pFilter; }
    ObjManager* getManager() const { return m_ppManager ? *m_ppManager : nullptr; }
    const std::vector<SelectCondition>& getConditions() const { return m_Conditions; }
    const std::vector<TypeSet>& getCandidates() const { return m_Candidates; }
    bool isCompiled() const { return m_bCompiled; }
    // Number of compilations so far.
    std::uint32_t getCompileCount() const { return m_nCompileCount; }

private:
    // A visitor by reference: no copy and no allocation per walk.
    struct VisitRef {
        template <typename Visit>
        explicit VisitRef(Visit& visit)
            : m_pVisit(&visit), m_pCall([](void* f, ObjHandle* h) { return (*static_cast<Visit*>(f))(h); }) {}
        bool operator()(ObjHandle* handle) const { return m_pCall(m_pVisit, handle); }
        void* m_pVisit;
        bool (*m_pCall)(void*, ObjHandle*);
    };
    void walkSelectedObjs(SelectCursor& cursor, HandleLender& lender, VisitRef visit);
    bool isSelectedUnsave(ObjHandle* handle, std::vector<std::uint8_t>& groups) REQUIRES(getManager()->getLock());
    // Whether condition i, as it stands compiled, selects the object.
    bool matchesCondition(ObjHandle* handle, std::size_t i, std::vector<std::uint8_t>& groups);
    std::uint32_t currentTypeCount() const;
    void bind(ObjManager*& manager);

    ObjHandle* m_pFilter;
    bool m_bCompiled = false;
    SelectConf* m_pConf = nullptr;
    ObjManager* const* m_ppManager = nullptr;
    ObjTypeDefinition* m_pTypeDefinition = nullptr;
    std::uint32_t m_nTypeCount = 0;
    std::uint8_t m_nRevision = 0;
    std::vector<SelectCondition> m_Conditions;
    std::vector<TypeSet> m_Candidates;
    std::uint32_t m_nCompileCount = 0;
};

// The compiled filter in the handle's select slot, created (unbound) when the slot is empty.
Select* getSelect(ObjHandle* filter);

bool isNotInList(const std::vector<ObjHandle*>& handles, ObjHandle* handle);
void removeDuplicates(const std::vector<ObjHandle*>& first, std::vector<ObjHandle*>& second);
void removeOlderThan(ObjManager* manager, std::uint64_t time, std::vector<ObjHandle*>& handles);
bool compareByContextTime(ObjHandle* a, ObjHandle* b);

}  // namespace KessVaro
