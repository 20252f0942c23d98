// Compilation of filter objects into conditions and candidate types.
#include "objstore/Select.h"

#include <algorithm>

#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/AttribArray.h"
#include "objstore/ClassTree.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/Statement.h"

namespace KessVaro {

using KessTypes::Binary16;

namespace {

using namespace StatementAttrib;

using ByteView = AttribArray<unsigned char, EDataType_BYTE>;
using Bin16View = AttribArray<Binary16, EDataType_BINARY16>;
using IDView = AttribArray<Binary16, EDataType_ID>;

template <typename T>
T leading(const Binary16& value) {
    // The first sizeof(T) bytes of the 16-byte value are copied in machine byte order; memcpy
    // sidesteps the alignment of the value's storage.
    T result;
    std::memcpy(&result, value.data(), sizeof(T));
    return result;
}

void addUniqueID(std::vector<WherePart>& list, const WherePart& part) {
    // Only values are compared, so for two parts with the same value the first one listed is kept
    // and the later one is dropped.
    for (const WherePart& existing : list)
        if (existing.m_Value == part.m_Value) return;
    list.push_back(part);
}

// Texts of a String view; the step between elements is that of the filter's own attribute.
std::vector<KessTypes::VarChar> readTexts(ObjType* type, std::uint8_t attribIndex, const BaseAttribArray& view) {
    // An empty view returns no texts before the attribute is looked up or a step computed from a
    // zero count.
    std::vector<KessTypes::VarChar> texts;
    if (view.getCount() == 0) return texts;
    BaseAttrib* attrib = nullptr;
    type->findAttrib(attrib, attribIndex);
    // A variable-length attribute advances by each text's own size. A fixed one advances by total
    // size divided by count: 3 texts in 96 bytes step by 32.
    const bool variable = dynamic_cast<const AttribVChar*>(attrib) != nullptr;
    const std::uint32_t step = variable ? 0 : view.getSize() / view.getCount();
    const unsigned char* p = view.getData();
    const unsigned char* end = p + view.getSize();
    // Reading stops at the element count, when fewer than 2 bytes remain, or at the first text
    // that cannot be read from the rest; the texts read before that are kept.
    for (std::uint16_t i = 0; i < view.getCount() && p + 2 <= end; ++i) {
        KessTypes::VarChar text;
        if (!text.set(p, static_cast<std::size_t>(end - p))) break;
        p += step ? step : static_cast<std::uint32_t>(text.size());
        texts.push_back(std::move(text));
    }
    return texts;
}

// The type selections, one condition each; a filter without any has one condition that selects every type.
void compileTypeSelections(ObjHandle* filter, std::vector<SelectCondition>& conditions) {
    ByteView kinds;
    ObjManager::getAttrib(filter, SEL_KIND, kinds, 0);
    if (kinds.getCount() > 0) {
        Bin16View values;
        ObjManager::getAttrib(filter, SEL_VALUE, values, 0);
        // One condition per kind. A kind without a matching value gets an empty value, which gives
        // a select value of 0.
        conditions.resize(kinds.getCount());
        for (std::uint16_t i = 0; i < kinds.getCount(); ++i) {
            SelectCondition& c = conditions[i];
            const Binary16 value = i < values.getCount() ? values.at(i) : Binary16();
            c.m_bTypeSelection = true;
            c.m_nSelectKind = kinds.at(i);
            switch (kinds.at(i)) {
                case ESelectKind_CLASSIFICATION: c.m_nSelectValue = leading<std::uint16_t>(value); break;
                case ESelectKind_CLASS_TREE:
                    // Only the operator is set here; buildCandidates turns the class into that
                    // class and its descendants.
                    c.m_nSelectValue = leading<std::uint16_t>(value);
                    c.m_nSelectOperator = EOperator_GE;
                    break;
                case ESelectKind_TYPE_ID:
                // Type IDs and scopes are read as the value's leading 32 bits, class values as its
                // leading 16.
                case ESelectKind_SCOPE: c.m_nSelectValue = leading<std::int32_t>(value); break;
                default:
                    // An undefined selection selects no type; the condition keeps its place, so that the
                    // where-parts and named objects of the later conditions stay with them.
                    break;
            }
        }
    }
    // With no kinds, the default condition is not a type selection, so buildCandidates gives it
    // every type.
    if (conditions.empty()) conditions.emplace_back();
}

// An attribute where-part on attribute 1 that orders (not = or !=) asks for a location.
void placeAttribPart(SelectCondition& c, const WherePart& part) {
    // Only ordering comparisons on attribute 1 are treated as locations; = and != on it stay plain
    // attribute tests.
    if (part.m_nAttribIndex == 1 && part.m_nOperator != EOperator_EQ && part.m_nOperator != EOperator_NE) {
        if (KessTools::UUIDGen::isLocationUuid(part.m_Value)) {
            c.m_LocationList.push_back(part);
        } else {
            // A non-location value is dropped here, so that where-part tests nothing at all.
            KVA_LOG(KessTools::ELogLevel_WARN, "Select(963)", "The where-part isn't a location ID");
        }
    } else {
        c.m_AttribList.push_back(part);
    }
}

// A context where-part compares attribute 2 with the context, and its condition gets the one part that
// compares the context's time.
void placeContextPart(SelectCondition& c, WherePart& part) {
    // The part's kind, attribute, operator and data type are overwritten; only its value (and
    // text) survive.
    part.m_nKind = EWhereKind_ATTRIB;
    part.m_nAttribIndex = 2;
    part.m_nOperator = EOperator_EQ;
    part.m_nDataType = EDataType_ID;
    c.m_AttribList.push_back(part);
    // A condition gets at most one time part. Its value stays empty until setContextTime fills it.
    if (c.m_ContextTimeList.empty()) {
        WherePart time;
        time.m_nKind = EWhereKind_ATTRIB;
        time.m_nAttribIndex = 2;
        time.m_nOperator = EOperator_GE;
        time.m_nDataType = EDataType_UINT32;
        c.m_ContextTimeList.push_back(time);
    }
}

// Gives the part its data type and puts it into the list of its condition that its kind tests.
void placeWherePart(SelectCondition& c, WherePart& part, ObjManager* manager) {
    switch (part.m_nKind) {
        case EWhereKind_OBJID:
            part.m_nDataType = EDataType_ID;
            // Equality on the object ID collects distinct IDs into the ID list; every other
            // operator goes to the object list as a comparison.
            if (part.m_nOperator == EOperator_EQ) addUniqueID(c.m_IDList, part);
            else c.m_ObjList.push_back(part);
            break;
        case EWhereKind_LAST_CHANGE:
            part.m_nDataType = EDataType_TICK;
            c.m_ObjList.push_back(part);
            break;
        case EWhereKind_OWNER:
            part.m_nDataType = EDataType_ID;
            c.m_ObjList.push_back(part);
            break;
        case EWhereKind_GROUP_CHANGER:
        case EWhereKind_ANY_GROUP_CHANGER: {
            part.m_nDataType = EDataType_UINT16;
            // The changer's identifier becomes its origin index, which adds an unknown identifier
            // to the map. The index is stored low byte first, so 0x0102 becomes bytes 02 01 with
            // the other bytes zero. Without a manager the index is 0.
            const std::uint16_t index = manager ? manager->m_OriginIdMap.getOriginIndex(part.m_Value) : 0;
            part.m_Value = Binary16();
            part.m_Value[0] = static_cast<unsigned char>(index & 0xFF);
            part.m_Value[1] = static_cast<unsigned char>(index >> 8);
            c.m_GroupList.push_back(part);
            break;
        }
        case EWhereKind_GROUP_TIME:
        case EWhereKind_ANY_GROUP_TIME:
            part.m_nDataType = EDataType_TICK;
            c.m_GroupList.push_back(part);
            break;
        case EWhereKind_ATTRIB:
        case EWhereKind_DIMENSION:
            // UINT32 is provisional: resolveAttribs replaces it with the attribute's own data type
            // for ATTRIB parts.
            part.m_nDataType = EDataType_UINT32;
            placeAttribPart(c, part);
            break;
        case EWhereKind_STATE:
        case EWhereKind_READONLY:
            part.m_nDataType = EDataType_BOOL;
            c.m_ObjList.push_back(part);
            break;
        case EWhereKind_CONTEXT: placeContextPart(c, part); break;
        // A part of an unknown kind is dropped.
        default: break;
    }
}

// The where-parts, each with the condition it names; a part naming no condition is left out.
void compileWhereParts(ObjHandle* filter, ObjManager* manager, std::vector<SelectCondition>& conditions) {
    // The part attributes are parallel lists indexed by part number. A list shorter than the kinds
    // gives 0, or an empty value or text, for the missing entries.
    ByteView partKinds;
    ObjManager::getAttrib(filter, PART_KIND, partKinds, 0);
    if (partKinds.getCount() == 0) return;
    ByteView conds, attribs, ops;
    Bin16View values;
    BaseAttribArray textView(EDataType_STRING);
    ObjManager::getAttrib(filter, PART_COND, conds, 0);
    ObjManager::getAttrib(filter, PART_ATTRIB, attribs, 0);
    ObjManager::getAttrib(filter, PART_OP, ops, 0);
    ObjManager::getAttrib(filter, PART_VALUE, values, 0);
    ObjManager::getAttrib(filter, PART_TEXT, textView, 0);
    // Text step sizes come from the filter's own type, since the texts are stored in the filter.
    const std::vector<KessTypes::VarChar> texts = readTexts(filter->getObj()->getType(), PART_TEXT, textView);
    for (std::uint16_t j = 0; j < partKinds.getCount(); ++j) {
        const std::uint8_t cond = j < conds.getCount() ? conds.at(j) : 0;
        // A part with no condition entry goes to condition 0. A part naming a condition beyond the
        // compiled ones is dropped.
        if (cond >= conditions.size()) continue;
        WherePart part;
        if (j < texts.size()) part.m_Text = texts[j];
        part.m_nKind = partKinds.at(j);
        part.m_nAttribIndex = j < attribs.getCount() ? attribs.at(j) : 0;
        part.m_nOperator = j < ops.getCount() ? ops.at(j) : 0;
        if (j < values.getCount()) part.m_Value = values.at(j);
        placeWherePart(conditions[cond], part, manager);
    }
}

// The objects the filter names, each with its condition.
void compileNamedObjects(ObjHandle* filter, std::vector<SelectCondition>& conditions) {
    ByteView namedConds;
    ObjManager::getAttrib(filter, NAMED_COND, namedConds, 0);
    if (namedConds.getCount() == 0) return;
    IDView ids;
    ObjManager::getAttrib(filter, NAMED_ID, ids, 0);
    // Pairs run to the shorter of the two lists; surplus conditions or IDs are ignored.
    for (std::uint16_t k = 0; k < namedConds.getCount() && k < ids.getCount(); ++k) {
        if (namedConds.at(k) >= conditions.size()) continue;
        WherePart part;
        part.m_nDataType = EDataType_ID;
        part.m_Value = ids.at(k);
        addUniqueID(conditions[namedConds.at(k)].m_IDList, part);
    }
}

// The limit of the whole filter (kept in the first condition) and the validity every condition tests.
void compileLimitAndValidity(ObjHandle* filter, std::vector<SelectCondition>& conditions) {
    AttribArray<std::uint32_t, EDataType_UINT32> limit;
    ByteView validity;
    ObjManager::getAttrib(filter, LIMIT, limit, 0);
    ObjManager::getAttrib(filter, VALIDITY, validity, 0);
    // The limit is stored on the first condition only; 0 when the filter sets none. The first
    // condition always exists because compileTypeSelections leaves at least one.
    conditions.front().m_nLimit = limit.getCount() ? limit.at(0) : 0;
    // Validity 1 adds a test that attribute 0 is true to every condition, and 2 a test that it is
    // false; any other value adds no test.
    if (validity.getCount() && (validity.at(0) == 1 || validity.at(0) == 2)) {
        WherePart part;
        part.m_nKind = EWhereKind_ATTRIB;
        part.m_nAttribIndex = 0;
        part.m_nDataType = EDataType_BOOL;
        part.m_Value[0] = validity.at(0) == 1 ? 1 : 0;
        for (SelectCondition& c : conditions) c.m_AttribList.push_back(part);
    }
}

}  // namespace

void SelectCondition::setContextTime(std::uint64_t time) {
    // A condition without a context part has nothing to stamp, so the call does nothing.
    if (!m_ContextTimeList.empty()) m_ContextTimeList.front().m_Value = Binary16(time);
}

Select::Select(ObjHandle* filter) : m_pFilter(filter) {}

Select* getSelect(ObjHandle* filter) {
    // A Select made here has no manager or configuration until getForHandle or setObjManager binds
    // one.
    if (filter == nullptr) return nullptr;
    if (auto* select = dynamic_cast<Select*>(filter->getSelect())) return select;
    auto* select = new Select(filter);
    filter->setSelect(select);
    return select;
}

Select* Select::getForHandle(ObjHandle* filter, ObjManager*& manager, SelectConf* conf) {
    if (filter == nullptr) return nullptr;
    auto* select = dynamic_cast<Select*>(filter->getSelect());
    // Only a newly made Select takes the conf. An existing one with a manager keeps its own
    // manager and conf, even if the caller passes others.
    if (select == nullptr) {
        select = new Select(filter);
        filter->setSelect(select);
        select->setConf(manager, conf);
    } else if (select->getManager() == nullptr) {
        // A compiled form made without a store cannot run; it takes the caller's.
        select->setConf(manager, conf);
    }
    return select;
}

void Select::bind(ObjManager*& manager) {
    // Zeroing the recorded type count makes isPrepared fail whenever the store defines any type,
    // forcing a rebuild.
    if (manager && manager->getObjTypeDefinition()) m_nTypeCount = 0;
    // Binding for the first time or to another manager drops the compiled conditions, since origin
    // indices and candidates belong to the store.
    if (m_ppManager == nullptr || *m_ppManager != manager) m_bCompiled = false;
    // The address of the caller's pointer is kept, not its value, so that pointer variable must
    // stay alive for as long as the Select uses it.
    m_ppManager = &manager;
    m_pTypeDefinition = manager ? manager->getObjTypeDefinition() : nullptr;
}

void Select::setConf(ObjManager*& manager, SelectConf* conf) {
    bind(manager);
    m_pConf = conf;
}

void Select::setObjManager(ObjManager*& manager) { bind(manager); }

std::uint32_t Select::currentTypeCount() const {
    ObjManager* manager = getManager();
    ObjTypeDefinition* types = manager ? manager->getObjTypeDefinition() : nullptr;
    return types ? static_cast<std::uint32_t>(types->getTypeCount()) : 0;
}

bool Select::isPrepared() const {
    // A change in the number of types or in the configuration's revision makes the compiled result
    // stale. For example, defining a new type raises the count and the next prepare rebuilds
    // everything.
    return m_bCompiled && m_nTypeCount == currentTypeCount() &&
           (m_pConf == nullptr || m_pConf->getRevision() == m_nRevision);
}

void Select::markPrepared() {
    m_nTypeCount = currentTypeCount();
    m_nRevision = m_pConf ? m_pConf->getRevision() : 0;
}

void Select::prepare() {
    // A handle without an object has nothing to compile.
    if (m_pFilter == nullptr || m_pFilter->getObj() == nullptr) return;
    if (isPrepared()) return;
    // The order matters. buildCandidates needs the conditions, and resolveAttribs reads the first
    // candidate type. pruneCandidates depends on the group flags and data types that
    // resolveAttribs sets. markPrepared comes last, so a run cut short is redone.
    compile();
    buildCandidates();
    resolveAttribs();
    pruneCandidates();
    markPrepared();
}

void Select::compile() {
    m_bCompiled = true;
    ++m_nCompileCount;
    // Conditions are rebuilt from scratch on every compile.
    m_Conditions.clear();
    compileTypeSelections(m_pFilter, m_Conditions);
    compileWhereParts(m_pFilter, getManager(), m_Conditions);
    compileNamedObjects(m_pFilter, m_Conditions);
    compileLimitAndValidity(m_pFilter, m_Conditions);
}

void Select::buildCandidates() {
    // There is one set per condition; without a type definition every set stays empty, so nothing
    // is selected.
    m_Candidates.assign(m_Conditions.size(), TypeSet());
    ObjManager* manager = getManager();
    ObjTypeDefinition* types = manager ? manager->getObjTypeDefinition() : nullptr;
    if (types == nullptr) return;
    const ObjTypeDefinition::TypeMap typeMap = types->getTypes();
    for (std::size_t i = 0; i < m_Conditions.size(); ++i) {
        const SelectCondition& c = m_Conditions[i];
        TypeSet& set = m_Candidates[i];
        if (!c.m_bTypeSelection) {
            for (const auto& entry : typeMap) set.insert(entry.first);
            continue;
        }
        // Class values are compared in 16 bits.
        const std::uint16_t cls = static_cast<std::uint16_t>(c.m_nSelectValue);
        switch (c.m_nSelectKind) {
            case ESelectKind_CLASSIFICATION:
                for (const auto& [id, type] : typeMap)
                    if (type->getClassification() == cls) set.insert(id);
                break;
            case ESelectKind_CLASS_TREE: {
                // A class tree needs the configuration; without one the condition selects no type.
                if (m_pConf == nullptr) break;
                std::vector<std::uint16_t> classes;
                m_pConf->getClassTree().query(cls, ClassTree::EQuery_SELF_DESCENDANTS, classes);
                for (const auto& [id, type] : typeMap)
                    if (std::find(classes.begin(), classes.end(), type->getClassification()) != classes.end())
                        set.insert(id);
                break;
            }
            case ESelectKind_TYPE_ID:
                // A type ID is taken only when that type is defined.
                if (typeMap.count(static_cast<std::uint32_t>(c.m_nSelectValue))) set.insert(c.m_nSelectValue);
                break;
            case ESelectKind_SCOPE:
                for (const auto& [id, type] : typeMap) {
                    for (std::int32_t scope : type->getScopes()) {
                        // A type is kept as soon as any one of its scopes matches the condition's
                        // operator and value.
                        if (matchValues<std::int32_t>(1, &scope, c.m_nSelectOperator, &c.m_nSelectValue)) {
                            set.insert(id);
                            break;
                        }
                    }
                }
                break;
            default: break;
        }
    }
}

void Select::resolveAttribs() {
    ObjManager* manager = getManager();
    ObjTypeDefinition* types = manager ? manager->getObjTypeDefinition() : nullptr;
    if (types == nullptr) return;
    for (std::size_t i = m_Conditions.size(); i-- > 0;) {
        // Conditions that select no type have nothing to resolve.
        if (m_Candidates[i].empty()) continue;
        SelectCondition& c = m_Conditions[i];
        // The attribute's group, data type and size are taken from the first type in the set and
        // used for every candidate of the condition.
        ObjType* type = types->findType(*m_Candidates[i].begin());
        if (type == nullptr) continue;
        // Iterating backwards lets parts be erased without skipping the next one.
        for (std::size_t j = c.m_AttribList.size(); j-- > 0;) {
            WherePart& part = c.m_AttribList[j];
            if (part.m_nKind != EWhereKind_ATTRIB) continue;
            BaseAttrib* attrib = nullptr;
            GroupType* groupType = nullptr;
            // Short-circuiting means getGroupType runs only when the attribute was found. A part
            // whose attribute or group is missing in that type is removed, and the condition is
            // then marked as a type selection.
            if (type->findAttrib(attrib, part.m_nAttribIndex) != Result::OK ||
                type->getGroupType(attrib->getGroupID(), groupType) != Result::OK) {
                c.m_AttribList.erase(c.m_AttribList.begin() + static_cast<std::ptrdiff_t>(j));
                c.m_bTypeSelection = true;
                continue;
            }
            part.m_bConstGroup = groupType->isConst();
            part.m_bContainerGroup = groupType->isContainer();
            part.m_nDataType = attrib->getDataType();
            part.m_nElemSize = attrib->getMaxElemSize();
        }
        // Parts on constant groups move to the end, with the order otherwise kept, so the backward
        // loop in pruneCandidates meets them first.
        std::stable_partition(c.m_AttribList.begin(), c.m_AttribList.end(),
                              [](const WherePart& p) { return !p.m_bConstGroup; });
    }
}

void Select::pruneCandidates() {
    ObjManager* manager = getManager();
    ObjTypeDefinition* types = manager ? manager->getObjTypeDefinition() : nullptr;
    if (types == nullptr) return;
    const ObjTypeDefinition::TypeMap typeMap = types->getTypes();
    // Evaluates a part on the default object of each candidate type; drops the types where it fails.
    auto keepWhere = [&](TypeSet& set, auto&& test) {
        // A type with no entry or no default object is dropped. Each test runs on a temporary
        // handle to the type's default object, which is freed after the test.
        for (auto it = set.begin(); it != set.end();) {
            auto found = typeMap.find(*it);
            bool keep = false;
            if (found != typeMap.end() && found->second->getDefaultObj()) {
                ObjHandle* handle = getObjHandle(found->second->getDefaultObj(), true);
                keep = test(handle, found->second);
                freeObjHandle(handle);
            }
            it = keep ? std::next(it) : set.erase(it);
        }
    };
    for (std::size_t i = m_Conditions.size(); i-- > 0;) {
        TypeSet& set = m_Candidates[i];
        if (set.empty()) continue;
        SelectCondition& c = m_Conditions[i];
        for (std::size_t j = c.m_AttribList.size(); j-- > 0;) {
            // A copy, because erasing the entry below would invalidate a reference. Bool parts on
            // non-constant groups are not used for pruning.
            const WherePart part = c.m_AttribList[j];
            if (part.m_nKind == EWhereKind_ATTRIB && part.m_bConstGroup) {
                // Constant values are the type's own: decided once per type, never per object.
                keepWhere(set, [&](ObjHandle* h, ObjType*) { return checkAttribPart(h, part, 0); });
                c.m_AttribList.erase(c.m_AttribList.begin() + static_cast<std::ptrdiff_t>(j));
                c.m_bTypeSelection = true;
            } else if (part.m_nKind == EWhereKind_ATTRIB && part.m_nDataType != EDataType_BOOL) {
                // A type whose value range cannot satisfy the operator is dropped; the range decides
                // nothing for != and for operators outside the table.
                auto range = [&](ObjHandle* h, std::uint8_t op, std::uint32_t mode) {
                    WherePart copy = part;
                    copy.m_nOperator = op;
                    return checkAttribPart(h, copy, mode);
                };
                switch (part.m_nOperator) {
                    case EOperator_EQ:
                        keepWhere(set, [&](ObjHandle* h, ObjType*) {
                            // Equality keeps a type only when the GE test with mode 3 and the LE
                            // test with mode 2 both pass. The part itself stays in the list for
                            // the per-object test.
                            return range(h, EOperator_GE, 3) && range(h, EOperator_LE, 2);
                        });
                        break;
                    case EOperator_LT:
                    case EOperator_LE:
                        keepWhere(set, [&](ObjHandle* h, ObjType*) { return range(h, part.m_nOperator, 2); });
                        break;
                    case EOperator_GT:
                    case EOperator_GE:
                        keepWhere(set, [&](ObjHandle* h, ObjType*) { return range(h, part.m_nOperator, 3); });
                        break;
                    default: break;
                }
            } else if (part.m_nKind == EWhereKind_DIMENSION) {
                // Only a type without the attribute can never satisfy a dimension part.
                keepWhere(set, [&](ObjHandle*, ObjType* type) {
                    // The dimension part stays in the list for the per-object test; only types
                    // lacking the attribute are removed.
                    BaseAttrib* attrib = nullptr;
                    return type->findAttrib(attrib, part.m_nAttribIndex) == Result::OK;
                });
            }
        }
    }
}

}  // namespace KessVaro
