// Evaluation of single where-parts on one object, and the operations on raw filter objects.
#include <algorithm>
#include <type_traits>

#include "KessTools/Logger.h"
#include "KessTools/Tools.h"
#include "KessTypes/DataTypeVisit.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/AttribArray.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"

namespace KessVaro {

using KessTypes::Binary16;

namespace {

using ByteView = AttribArray<unsigned char, EDataType_BYTE>;
using Bin16View = AttribArray<Binary16, EDataType_BINARY16>;

}  // namespace

// Reads attribute m_nAttribIndex as an array of T in the given mode and lets matchValues compare
// its elements with the part's value under the part's operator. An attribute that cannot be read
// is logged and counts as no match.
template <typename T, std::uint8_t N>
bool Select::checkAttrib(ObjHandle* handle, const WherePart& part, std::uint32_t mode) {
    AttribArray<T, N> view;
    if (ObjManager::getAttrib(handle, part.m_nAttribIndex, view, mode) != Result::OK) {
        KVA_LOG(KessTools::ELogLevel_WARN, "Select(476)", "ObjManager::getAttrib() failed");
        return false;
    }
    return matchValues<T>(view.getCount(), view.getData(), part.m_nOperator, part.m_Value.data());
}

// Picks the element type from the part's data type. Fixed-size types go through checkAttrib, while
// plain and resource strings are read as raw byte arrays and compared as text. An unknown data
// type is logged and counts as no match.
bool Select::checkAttribPart(ObjHandle* handle, const WherePart& part, std::uint32_t mode) {
    return KessTypes::visitDataType(
        part.m_nDataType,
        [&](auto tag) -> bool {
            using Tag = decltype(tag);
            if constexpr (Tag::fixedSize) {
                // Bool elements are compared as the byte they are stored in.
                using T = std::conditional_t<std::is_same_v<typename Tag::type, bool>, unsigned char,
                                             typename Tag::type>;
                return checkAttrib<T, Tag::code>(handle, part, mode);
            } else if constexpr (Tag::code == EDataType_STRING) {
                // In modes 2 and 3 a string part is not evaluated and counts as matching, so only
                // the other parts decide.
                if (mode == 2 || mode == 3) return true;
                BaseAttribArray view(EDataType_STRING);
                if (ObjManager::getAttrib(handle, part.m_nAttribIndex, view, mode) != Result::OK) {
                    KVA_LOG(KessTools::ELogLevel_WARN, "Select(1613)", "ObjManager::getAttrib() failed");
                    return false;
                }
                // The step comes from the object's own attribute: fixed texts each take the same room, variable
                // ones lie back to back.
                BaseAttrib* attrib = nullptr;
                handle->getObj()->getType()->findAttrib(attrib, part.m_nAttribIndex);
                const bool variable = dynamic_cast<const AttribVChar*>(attrib) != nullptr;
                // Example: three fixed texts in 60 bytes give a step of 20. Variable texts get
                // step 0. An empty array also gets 0, which avoids dividing by a count of zero.
                const std::uint32_t step = (variable || view.getCount() == 0) ? 0 : view.getSize() / view.getCount();
                return matchStrings(view.getCount(), view.getData(), view.getSize(), step, part.m_nOperator, part.m_Text);
            } else {
                if (mode == 2 || mode == 3) return true;
                BaseAttribArray view(EDataType_RESSTRING);
                if (ObjManager::getAttrib(handle, part.m_nAttribIndex, view, mode) != Result::OK) {
                    KVA_LOG(KessTools::ELogLevel_WARN, "Select(1654)", "ObjManager::getAttrib() failed");
                    return false;
                }
                // An empty array matches nothing; returning here also keeps the step computed next
                // from dividing by zero.
                if (view.getCount() == 0) return false;
                const std::uint32_t step = view.getSize() / view.getCount();
                const unsigned char* p = view.getData();
                const unsigned char* end = p + view.getSize();
                // Each element holds RESSTRING_ID_SIZE bytes of ID and then a text image, one
                // element every step bytes. The walk stops once fewer than the ID plus two bytes
                // are left. Example: 30 bytes and a count of 3 give elements at 0, 10 and 20. Any
                // element that matches makes the whole part match.
                for (std::uint16_t i = 0; i < view.getCount() && p + RESSTRING_ID_SIZE + 2 <= end; ++i, p += step) {
                    KessTypes::VarChar text;
                    const unsigned char* image = p + RESSTRING_ID_SIZE;
                    // The text is bounded by the end of the whole array rather than by the
                    // element's step. A text that cannot be read fails the whole part, even if a
                    // later element would match.
                    if (!text.set(image, static_cast<std::size_t>(end - image))) return false;
                    if (matchString(text, part.m_nOperator, part.m_Text)) return true;
                }
                return false;
            }
        },
        [&] {
            KVA_LOG(KessTools::ELogLevel_ERROR, "Select(1677)",
                    "Error " << Result::UNKNOWN_DATATYPE << ": data type " << static_cast<unsigned>(part.m_nDataType)
                             << " unknown.");
            return false;
        });
}

// Reads the object's ID-array attribute and matches if any element stands in the asked location
// relation to the part's value. For LT and LE the value is passed first and the element second;
// for GT and GE they are swapped. The flag is true for LT and GT and false for LE and GE.
bool Select::checkLocationPart(ObjHandle* handle, const WherePart& part) {
    AttribArray<Binary16, EDataType_ID> view;
    if (ObjManager::getAttrib(handle, part.m_nAttribIndex, view, 0) != Result::OK) {
        KVA_LOG(KessTools::ELogLevel_WARN, "Select(1526)", "ObjManager::getAttrib() failed");
        return false;
    }
    const Binary16& v = part.m_Value;
    for (std::uint16_t i = 0; i < view.getCount(); ++i) {
        const Binary16 e = view.at(i);
        bool holds = false;
        switch (part.m_nOperator) {
            case EOperator_LT: holds = KessTools::Tools::locationIsChildOf(v, e, true); break;
            case EOperator_LE: holds = KessTools::Tools::locationIsChildOf(v, e, false); break;
            case EOperator_GT: holds = KessTools::Tools::locationIsChildOf(e, v, true); break;
            case EOperator_GE: holds = KessTools::Tools::locationIsChildOf(e, v, false); break;
            // Any other operator holds for every element, so such a part matches exactly when the
            // array is not empty.
            default: holds = true; break;
        }
        if (holds) return true;
    }
    return false;
}

// Compares either the changer or the change time of the group at groupIndex. While the object
// still uses the group's default, the object's creator or create time is compared instead. An
// unreadable group or any other kind of part means no match.
bool Select::checkGroupPart(Obj* obj, std::uint8_t groupIndex, const WherePart& part) {
    Group* group = nullptr;
    bool isDefault = false;
    if (obj->getGroup(group, groupIndex, EGroupAccess_READ, isDefault) != Result::OK || group == nullptr)
        return false;
    switch (part.m_nKind) {
        case EWhereKind_GROUP_CHANGER:
        case EWhereKind_ANY_GROUP_CHANGER: {
            const std::uint16_t changer = isDefault ? obj->getCreator() : group->getChanger();
            return matchValues<std::uint16_t>(1, &changer, part.m_nOperator, part.m_Value.data());
        }
        case EWhereKind_GROUP_TIME:
        case EWhereKind_ANY_GROUP_TIME: {
            const std::uint64_t time = isDefault ? obj->getCreateTime() : group->getChangeTime();
            return matchValues<std::uint64_t>(1, &time, part.m_nOperator, part.m_Value.data());
        }
        default: return false;
    }
}

// Compares the dimension of the group that holds the part's attribute. A container group that is
// still at its default counts as dimension 0. A missing attribute, group type or group means no
// match.
bool Select::checkDimensionPart(Obj* obj, const WherePart& part) {
    BaseAttrib* attrib = nullptr;
    if (obj->getType()->findAttrib(attrib, part.m_nAttribIndex) != Result::OK) return false;
    GroupType* groupType = nullptr;
    if (obj->getType()->getGroupType(attrib->getGroupID(), groupType) != Result::OK) return false;
    Group* group = nullptr;
    bool isDefault = false;
    if (obj->getGroup(group, attrib->getGroupID(), EGroupAccess_READ, isDefault) != Result::OK || group == nullptr)
        return false;
    const std::uint16_t dim = (isDefault && groupType->isContainer()) ? 0 : group->getDim();
    return matchValues<std::uint16_t>(1, &dim, part.m_nOperator, part.m_Value.data());
}

// Compares one property of the object with the part's value: ObjID, last change time, owner, state
// or read-only flag. The state flag is 1 when the property state is 2 or 4. Any other kind of part
// means no match.
bool Select::checkObjPart(Obj* obj, const WherePart& part) const {
    switch (part.m_nKind) {
        case EWhereKind_OBJID:
            return matchValues<Binary16>(1, obj->getObjID().data(), part.m_nOperator, part.m_Value.data());
        case EWhereKind_LAST_CHANGE: {
            const std::uint64_t time = obj->getLastChange().first;
            return matchValues<std::uint64_t>(1, &time, part.m_nOperator, part.m_Value.data());
        }
        case EWhereKind_OWNER: {
            ObjManager* manager = getManager();
            // The owner is compared as its origin ID through the bound manager; without a manager,
            // a default-constructed Binary16 is compared instead.
            const Binary16 owner = manager ? manager->getOriginId(obj->getOwner()) : Binary16();
            return matchValues<Binary16>(1, owner.data(), part.m_nOperator, part.m_Value.data());
        }
        case EWhereKind_STATE: {
            const unsigned char flag = (obj->getPropState() == 2 || obj->getPropState() == 4) ? 1 : 0;
            return matchValues<unsigned char>(1, &flag, part.m_nOperator, part.m_Value.data());
        }
        case EWhereKind_READONLY: {
            const unsigned char flag = obj->isReadOnly() ? 1 : 0;
            return matchValues<unsigned char>(1, &flag, part.m_nOperator, part.m_Value.data());
        }
        default: return false;
    }
}

// Works on the filter object's raw attributes rather than on a compiled Select. It reads parallel
// per-part arrays of condition index, kind, attribute index, operator and value. If ids are not of
// type ID, match is left as it was and OK is returned.
std::int32_t Select::checkLocations(ObjHandle* filter, const KessTypes::KVAArray& ids, bool& match) {
    if (ids.getDataType() != EDataType_ID) return Result::OK;
    ByteView kinds, conds, partKinds, attribs, ops;
    Bin16View values;
    ObjHandle* h = filter;
    ObjManager::getAttrib(h, 3, kinds, 0);
    ObjManager::getAttrib(h, 5, conds, 0);
    ObjManager::getAttrib(h, 6, partKinds, 0);
    ObjManager::getAttrib(h, 7, attribs, 0);
    ObjManager::getAttrib(h, 8, ops, 0);
    ObjManager::getAttrib(h, 9, values, 0);

    // The condition count is the larger of attribute 3's element count and the highest condition
    // index plus one. Example: a count of 2 with condition indexes {0,0,3} gives 4. A filter with
    // no conditions matches.
    std::uint32_t n = kinds.getCount();
    for (std::uint16_t j = 0; j < conds.getCount(); ++j) n = std::max<std::uint32_t>(n, conds.at(j) + 1u);
    match = (n == 0);

    const auto* idData = static_cast<const unsigned char*>(ids.getData());
    // With equal true, this holds if some ID equals the value. With equal false, it holds if some
    // ID differs from it. So NE fails only when every ID equals the value, or when there are no
    // IDs.
    auto anyId = [&](const Binary16& value, bool equal) {
        for (std::uint16_t k = 0; k < ids.getCount(); ++k) {
            const bool same = Binary16(idData + k * Binary16::SIZE) == value;
            if (same == equal) return true;
        }
        return false;
    };
    // Only as many parts as the shortest array are read, so arrays of different lengths are never
    // indexed past their end.
    const std::uint16_t parts = std::min({conds.getCount(), partKinds.getCount(), attribs.getCount(),
                                          ops.getCount(), values.getCount()});
    // A condition matches when all of its ID parts hold. Those are EQ and NE parts on attribute 2,
    // and context parts compared as EQ. Its other parts are ignored, and a condition without parts
    // matches. The first condition that matches ends the search.
    for (std::uint32_t i = 0; i < n; ++i) {
        bool all = true;
        for (std::uint16_t j = 0; j < parts && all; ++j) {
            if (conds.at(j) != i) continue;
            const std::uint8_t kind = partKinds.at(j);
            if (kind == EWhereKind_ATTRIB && attribs.at(j) == 2) {
                if (ops.at(j) == EOperator_EQ) all = anyId(values.at(j), true);
                else if (ops.at(j) == EOperator_NE) all = anyId(values.at(j), false);
            } else if (kind == EWhereKind_CONTEXT) {
                all = anyId(values.at(j), true);
            }
        }
        if (all) {
            match = true;
            break;
        }
    }
    return Result::OK;
}

std::int32_t Select::isEqualObj(ObjHandle* a, ObjHandle* b, bool& equal) {
    // Null handles or null objects compare as unequal; otherwise the objects' data decides. The
    // call always returns OK.
    equal = a && b && a->getObj() && b->getObj() && a->getObj()->isEqualData(*b->getObj());
    return Result::OK;
}

}  // namespace KessVaro
