/*
 * Builds and queries one object type's schema. The constructor stores the type's identity and
 * scopes and creates a default object. addGroupType places each group type in an 8-bit indexed
 * table and puts that group type's default group into the matching slot of the default object. The
 * addAttrib variants create attribute definitions, attach each one to the group type named by its
 * groupID, and write its default value into that group. A group type must therefore be added
 * before any attribute that refers to it. finalize then builds dense lists of the occupied
 * indices. The tables hold raw pointers, and the m_Owned vectors own every definition.
 */
#include "objstore/ObjType.h"

#include <algorithm>
#include <cstring>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/CallbackList.h"

namespace KessVaro {

// Only the major version is kept. Scopes are copied only when both the count and the pointer are
// non-zero; otherwise the scope list stays empty.
ObjType::ObjType(const ObjProps& props, std::uint16_t scopeCount, const std::int32_t* scopes)
    : m_Name(props.m_TypeName),
      m_nTypeID(props.m_TypeID),
      m_nClassification(props.m_Classification),
      m_nVersion(props.m_VersMajor),
      m_nCompMask(props.m_VersComp) {
    if (scopeCount && scopes) m_Scopes.assign(scopes, scopes + scopeCount);
    m_pDefaultObj = new Obj(this, KessTypes::Binary16::EMPTY, 0, 0);
}

// The slots are set to null before m_OwnedGroupTypes is cleared and the default object is deleted.
// This way the default object never holds pointers to groups that have already been freed.
ObjType::~ObjType() {
    // The default object's slots hold the group types' default groups, which their group types delete.
    for (std::size_t i = 0; i < m_pDefaultObj->getSlotCount(); ++i)
        m_pDefaultObj->setGroupSlot(static_cast<std::uint8_t>(i), nullptr);
    m_OwnedAttribs.clear();
    m_AttribTable.clear();
    m_OwnedGroupTypes.clear();
    m_GroupTable.clear();
    for (CallbackList::Slot& list : m_pCallbacks) CallbackList::release(list);
    // Deleted last, after its slots were emptied above.
    delete m_pDefaultObj;
}

// Returns the given index on both paths, so 255 comes back unchanged with nothing added.
std::uint8_t ObjType::addGroupType(std::uint8_t index, const GroupProps& props) {
    // Table sizes are 8-bit: index 255 has no slot.
    if (index == 255) return index;
    auto groupType = std::make_unique<GroupType>(props);
    // Gaps are filled with nullptr. For example, index 3 in an empty table gives size 4, with
    // slots 0 to 2 null.
    if (index >= m_GroupTable.size()) m_GroupTable.resize(static_cast<std::size_t>(index) + 1, nullptr);
    m_pDefaultObj->setGroupSlot(index, groupType->getDefaultGroup());
    // Counts each call that reaches this point. finalize uses the count only to reserve space; the
    // index list itself is built from the occupied slots.
    ++m_nDefinedGroups;
    // The raw pointer must be taken before the move on the next line, because the move leaves
    // groupType empty.
    m_GroupTable[index] = groupType.get();
    m_OwnedGroupTypes.push_back(std::move(groupType));
    return index;
}

// Resolves props.m_GroupID to its group type. An index past the table or an empty slot logs FATAL,
// using the caller's line and prefix, and returns nullptr. Every caller turns that into
// OUT_OF_BOUNDS.
GroupType* ObjType::groupFor(const AttribProps& props, int line, const char* prefix) const {
    GroupType* groupType = props.m_GroupID < m_GroupTable.size() ? m_GroupTable[props.m_GroupID] : nullptr;
    if (groupType == nullptr)
        KVA_LOG(KessTools::ELogLevel_FATAL, "ObjType(" + std::to_string(line) + ")",
                prefix << Result::OUT_OF_BOUNDS << ": Type '" << m_nTypeID << "': groupID out of bounds");
    return groupType;
}

// A is the attribute class and T is its value type. The growth of the group is sizeof(T); for an
// int that is 4 bytes.
template <typename A, typename T>
std::int32_t ObjType::addFixed(std::uint8_t index, const AttribProps& props, const T& def, const T& min,
                               const T& max, int line) {
    // Checked before anything is allocated, so a rejected index leaves no definition behind.
    if (index == 255) return Result::OUT_OF_BOUNDS;
    GroupType* groupType = groupFor(props, line, "");
    if (groupType == nullptr) return Result::OUT_OF_BOUNDS;
    auto* attrib = new A(props, min, max);
    // The attribute takes the dimension of the group's default group before it is registered.
    attrib->setDim(groupType->getDefaultGroup()->getDim());
    registerAttrib(index, attrib, groupType, sizeof(T));
    // The default is written only after registerAttrib, that is, after the group type has added
    // the attribute with its growth.
    attrib->setData(&def, sizeof(T));
    return Result::OK;
}

// Each overload forwards to addFixed with the attribute class that matches its value type. The
// line argument only labels the log entry.
std::int32_t ObjType::addAttrib(std::uint8_t index, const AttribProps& props, bool def, bool min, bool max) {
    return addFixed<AttribBool>(index, props, def, min, max, 40);
}
std::int32_t ObjType::addAttrib(std::uint8_t index, const AttribProps& props, unsigned char def,
                                unsigned char min, unsigned char max) {
    return addFixed<AttribByte>(index, props, def, min, max, 40);
}
std::int32_t ObjType::addAttrib(std::uint8_t index, const AttribProps& props, short def, short min, short max) {
    return addFixed<AttribInt16>(index, props, def, min, max, 40);
}
std::int32_t ObjType::addAttrib(std::uint8_t index, const AttribProps& props, int def, int min, int max) {
    return addFixed<AttribInt32>(index, props, def, min, max, 40);
}
std::int32_t ObjType::addAttrib(std::uint8_t index, const AttribProps& props, long long def, long long min,
                                long long max) {
    return addFixed<AttribInt64>(index, props, def, min, max, 40);
}
std::int32_t ObjType::addAttrib(std::uint8_t index, const AttribProps& props, unsigned short def,
                                unsigned short min, unsigned short max) {
    return addFixed<AttribUInt16>(index, props, def, min, max, 40);
}
std::int32_t ObjType::addAttrib(std::uint8_t index, const AttribProps& props, unsigned int def, unsigned int min,
                                unsigned int max) {
    return addFixed<AttribUInt32>(index, props, def, min, max, 40);
}
std::int32_t ObjType::addAttrib(std::uint8_t index, const AttribProps& props, unsigned long long def,
                                unsigned long long min, unsigned long long max) {
    return addFixed<AttribUInt64>(index, props, def, min, max, 40);
}
std::int32_t ObjType::addAttrib(std::uint8_t index, const AttribProps& props, float def, float min, float max) {
    return addFixed<AttribFloat>(index, props, def, min, max, 40);
}
std::int32_t ObjType::addAttrib(std::uint8_t index, const AttribProps& props, double def, double min,
                                double max) {
    return addFixed<AttribDouble>(index, props, def, min, max, 40);
}
std::int32_t ObjType::addAttrib(std::uint8_t index, const AttribProps& props, const KessTypes::Binary16& def,
                                const KessTypes::Binary16& min, const KessTypes::Binary16& max) {
    return addFixed<AttribBinary16>(index, props, def, min, max, 40);
}

namespace {

// Stored form of a text: 16-bit length, then the units, padded with zeros to room bytes.
std::vector<unsigned char> storedText(const std::u16string& text, std::uint32_t room) {
    // The buffer is the larger of room and stringElemSize(length), zero-filled. With room 0, the
    // size comes from stringElemSize alone.
    std::vector<unsigned char> bytes(std::max<std::uint32_t>(room, stringElemSize(static_cast<std::uint32_t>(text.size()))), 0);
    const auto length = static_cast<std::uint16_t>(text.size());
    // The length is copied in the machine's own byte order. Callers cut the text to a uint16
    // maximum first, so the cast loses nothing.
    std::memcpy(bytes.data(), &length, 2);
    // Each UTF-16 unit is 2 bytes, so "ab" copies 4 bytes. An empty text copies none.
    if (length) std::memcpy(bytes.data() + 2, text.data(), length * 2u);
    return bytes;
}

}  // namespace

std::int32_t ObjType::addStringAttrib(std::uint8_t index, const AttribProps& props, const std::u16string& def,
                                      std::uint16_t minLength, std::uint16_t maxLength) {
    if (index == 255) return Result::OUT_OF_BOUNDS;
    GroupType* groupType = groupFor(props, 295, "addAttrib failed. ");
    if (groupType == nullptr) return Result::OUT_OF_BOUNDS;
    const bool isConst = groupType->isConst();
    // In a constant group the maximum becomes the default's own length, capped at 0xFFFF. The
    // default is then never cut; for example, a 5-unit default gives maxLength 5.
    if (isConst) maxLength = static_cast<std::uint16_t>(std::min<std::size_t>(def.size(), 0xFFFF));
    // A default longer than the room of the attribute is cut to the maximum length.
    const std::u16string text = def.substr(0, maxLength);
    if (text.size() < def.size())
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("ObjType"),
                "Type '" << m_nTypeID << "' Attribute '" << props.m_Name << "': default text of " << def.size()
                         << " characters cut to the maximum length " << maxLength);
    BaseAttrib* attrib = nullptr;
    std::vector<unsigned char> bytes;
    std::uint32_t growth = 0;
    // The choice depends on the const and container flags of the group type and on the two length
    // limits.
    if (AttribChar::isFixedString(isConst, groupType->isContainer(), minLength, maxLength)) {
        attrib = new AttribChar(props, minLength, maxLength);
        // A fixed string reserves stringElemSize(maxLength). For maxLength 10 and default "ab",
        // the buffer has that size and holds length 2, then 4 text bytes, then zeros.
        growth = stringElemSize(maxLength);
        bytes = storedText(text, growth);
    } else {
        attrib = new AttribVChar(props, minLength, maxLength);
        bytes = storedText(text, 0);
        // A variable string grows the group only by the stored size of the default itself.
        growth = static_cast<std::uint32_t>(bytes.size());
        // The group type is marked as having a variable layout once any of its strings is
        // variable.
        groupType->setVariableLayout();
    }
    attrib->setDim(groupType->getDefaultGroup()->getDim());
    registerAttrib(index, attrib, groupType, growth);
    attrib->setData(bytes.data(), growth);
    return Result::OK;
}

std::int32_t ObjType::addResStringAttrib(std::uint8_t index, const AttribProps& props,
                                         const KessTypes::Binary16& defTextID, const std::u16string& def,
                                         std::uint16_t minLength, std::uint16_t maxLength) {
    if (index == 255) return Result::OUT_OF_BOUNDS;
    GroupType* groupType = groupFor(props, 327, "addAttrib failed. ");
    if (groupType == nullptr) return Result::OUT_OF_BOUNDS;
    // Unlike addStringAttrib, a constant group gets no special handling here; the given maxLength
    // always applies.
    const std::u16string text = def.substr(0, maxLength);
    if (text.size() < def.size())
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("ObjType"),
                "Type '" << m_nTypeID << "' Attribute '" << props.m_Name << "': default text of " << def.size()
                         << " characters cut to the maximum length " << maxLength);
    auto* attrib = new AttribResStr(props, minLength, maxLength);
    // The attribute itself decides the growth.
    const std::uint32_t growth = attrib->getMaxElemSize();
    // The stored form is the text identifier bytes followed by the text in storedText form. The
    // text part is padded to the rest of the growth.
    std::vector<unsigned char> bytes(RESSTRING_ID_SIZE);
    std::memcpy(bytes.data(), defTextID.data(), RESSTRING_ID_SIZE);
    std::vector<unsigned char> stored = storedText(text, growth - RESSTRING_ID_SIZE);
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    attrib->setDim(groupType->getDefaultGroup()->getDim());
    registerAttrib(index, attrib, groupType, growth);
    attrib->setData(bytes.data(), growth);
    return Result::OK;
}

std::int32_t ObjType::registerAttrib(std::uint8_t index, BaseAttrib* attrib, GroupType* groupType,
                                     std::uint32_t growth) {
    // Ownership is taken first, so the definition is freed with the type even when index 255
    // rejects it on the next line.
    m_OwnedAttribs.emplace_back(attrib);
    if (index == 255) return Result::OUT_OF_BOUNDS;  // no slot: table sizes are 8-bit
    if (index >= m_AttribTable.size()) m_AttribTable.resize(static_cast<std::size_t>(index) + 1, nullptr);
    ++m_nDefinedAttribs;
    // A repeated index replaces the table entry. The earlier definition stays in m_OwnedAttribs.
    m_AttribTable[index] = attrib;
    // The group type's result is returned as the result of registration.
    return groupType->addAttrib(attrib, growth);
}

// Must run after all adds, or the index lists are out of date. Clearing first means repeated calls
// produce no duplicates.
void ObjType::finalize() {
    m_GroupIndexList.clear();
    m_GroupIndexList.reserve(m_nDefinedGroups);
    // Index order is ascending. For example, group slots {A, null, C} give [0, 2].
    for (std::size_t i = 0; i < m_GroupTable.size(); ++i)
        if (m_GroupTable[i]) m_GroupIndexList.push_back(static_cast<std::uint8_t>(i));
    m_AttribIndexList.clear();
    m_AttribIndexList.reserve(m_nDefinedAttribs);
    for (std::size_t i = 0; i < m_AttribTable.size(); ++i)
        if (m_AttribTable[i]) m_AttribIndexList.push_back(static_cast<std::uint8_t>(i));
}

std::int32_t ObjType::getGroupType(std::uint8_t index, GroupType*& groupType) const {
    // An index past the table leaves groupType untouched. An empty slot sets it to null. Both
    // cases return OUT_OF_BOUNDS.
    if (index >= m_GroupTable.size()) return Result::OUT_OF_BOUNDS;
    groupType = m_GroupTable[index];
    return groupType ? Result::OK : Result::OUT_OF_BOUNDS;
}

// Only an index past the table is logged; an empty slot returns OUT_OF_BOUNDS silently. In both
// cases attrib is set to null.
std::int32_t ObjType::getAttrib(BaseAttrib*& attrib, std::uint8_t index) const {
    if (index < m_AttribTable.size()) {
        attrib = m_AttribTable[index];
        return attrib ? Result::OK : Result::OUT_OF_BOUNDS;
    }
    KVA_LOG(KessTools::ELogLevel_ERROR, "ObjType(154)",
            "getAttrib failed. " << Result::OUT_OF_BOUNDS << ": Type '" << m_nTypeID << "': index '"
                                 << static_cast<unsigned>(index) << "'out of bounds");
    attrib = nullptr;
    return Result::OUT_OF_BOUNDS;
}

// Same lookup as getAttrib, but it never logs.
std::int32_t ObjType::findAttrib(BaseAttrib*& attrib, std::uint8_t index) const {
    attrib = index < m_AttribTable.size() ? m_AttribTable[index] : nullptr;
    return attrib ? Result::OK : Result::OUT_OF_BOUNDS;
}

// Maps a position in a group's attribute list to the attribute's table index. It finds the lowest
// table index that holds the same pointer.
std::int32_t ObjType::getAttribIndex(std::uint8_t groupIndex, std::uint8_t position,
                                     std::uint8_t& attribIndex) const {
    GroupType* groupType = nullptr;
    if (getGroupType(groupIndex, groupType) != Result::OK || position >= groupType->getAttribs().size())
        return Result::OUT_OF_BOUNDS;
    const BaseAttrib* attrib = groupType->getAttribs()[position];
    for (std::size_t i = 0; i < m_AttribTable.size(); ++i) {
        if (m_AttribTable[i] == attrib) {
            attribIndex = static_cast<std::uint8_t>(i);
            return Result::OK;
        }
    }
    return Result::OUT_OF_BOUNDS;
}

std::int32_t ObjType::getGroupAttribIndices(std::uint8_t groupIndex, std::vector<std::uint8_t>& indices) const {
    GroupType* groupType = nullptr;
    if (getGroupType(groupIndex, groupType) != Result::OK) return Result::OUT_OF_BOUNDS;
    // The vector is cleared only after the group has been found, so on failure the caller's
    // contents are kept.
    indices.clear();
    for (const BaseAttrib* attrib : groupType->getAttribs()) {
        // Scans from the top index down and takes the first match. An attribute whose pointer is
        // not in the table is skipped, so indices can be shorter than the group's list.
        for (std::size_t i = m_AttribTable.size(); i-- > 0;) {
            if (m_AttribTable[i] == attrib) {
                indices.push_back(static_cast<std::uint8_t>(i));
                break;
            }
        }
    }
    return Result::OK;
}

}  // namespace KessVaro
