// Properties and sizes of objects, groups and attributes; type queries through the manager.
#include <ios>
#include <ostream>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/ObjTypeDefinition.h"

namespace KessVaro {

namespace {

// The object of a valid handle, or NULL after the operation's message. Takes the line, not the
// location text: these run for every object loaded, and the text is only needed on failure.
Obj* objectOf(ObjHandle* handle, const char* operation, int line) {
    // The location text is built only on failure. Success costs one check of the handle and its
    // object.
    if (handle && handle->getObj()) return handle->getObj();
    KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(" + std::to_string(line) + ")",
            operation << " failed, invalid handle of Object. Error code: " << Result::INVALID_HANDLE);
    return nullptr;
}

// The macro expects a variable named handle in scope. It declares obj, or returns INVALID_HANDLE
// after the log line.
#define KVA_OBJ_OR_RETURN(obj, operation)          \
    Obj* obj = objectOf(handle, operation, __LINE__); \
    if (obj == nullptr) return Result::INVALID_HANDLE

}  // namespace

std::int32_t ObjManager::getObjProperties(ObjHandle*& handle, ObjProps& props) {
    KVA_OBJ_OR_RETURN(obj, "getObjProperties");
    const ObjType* type = obj->getType();
    props.m_TypeID = type->getTypeID();
    props.m_TypeName = type->getName();
    props.m_Classification = type->getClassification();
    props.m_ObjectID = obj->getObjID();
    // The owner and creator are stored as origin indices and are reported as their Binary16 ids.
    props.m_OwnerID = getOriginId(obj->getOwner());
    props.m_CreateTime = obj->getCreateTime();
    props.m_CreatorID = getOriginId(obj->getCreator());
    // The object's change time is the time half of getLastChange.
    props.m_ChangeTime = obj->getLastChange().first;
    props.m_Groups = type->getGroupIndexList();
    props.m_Attribs = type->getAttribIndexList();
    props.m_ReadOnly = obj->isReadOnly();
    props.m_ObjState = obj->getPropState();
    props.m_VersMajor = type->getVersion();
    props.m_VersComp = type->getCompMask();
    return Result::OK;
}

std::int32_t ObjManager::getObjPropID(ObjHandle*& handle, KessTypes::Binary16& objID) {
    KVA_OBJ_OR_RETURN(obj, "getObjPropID");
    objID = obj->getObjID();
    return Result::OK;
}

std::int32_t ObjManager::getObjPropType(ObjHandle*& handle, std::uint32_t& typeID) {
    KVA_OBJ_OR_RETURN(obj, "getObjPropType");
    typeID = obj->getType()->getTypeID();
    return Result::OK;
}

std::int32_t ObjManager::getObjPropClass(ObjHandle*& handle, std::uint16_t& classification) {
    KVA_OBJ_OR_RETURN(obj, "getObjPropClass");
    classification = obj->getType()->getClassification();
    return Result::OK;
}

std::int32_t ObjManager::getObjPropName(ObjHandle*& handle, std::string& name) {
    KVA_OBJ_OR_RETURN(obj, "getObjPropName");
    name = obj->getType()->getName();
    return Result::OK;
}

std::int32_t ObjManager::getObjOwner(ObjHandle*& handle, std::uint16_t& owner) {
    KVA_OBJ_OR_RETURN(obj, "getObjOwner");
    owner = obj->getOwner();
    return Result::OK;
}

std::int32_t ObjManager::getObjOwner(ObjHandle*& handle, KessTypes::Binary16& owner) {
    KVA_OBJ_OR_RETURN(obj, "getObjOwner");
    owner = getOriginId(obj->getOwner());
    return Result::OK;
}

std::int32_t ObjManager::setObjOwner(ObjHandle*& handle, std::uint16_t owner) {
    // The owner index is set as given, with no read-only or range check.
    KVA_OBJ_OR_RETURN(obj, "setObjOwner");
    obj->setOwner(owner);
    return Result::OK;
}

std::int32_t ObjManager::getObjPropState(ObjHandle*& handle, std::uint32_t& state) {
    KVA_OBJ_OR_RETURN(obj, "getObjPropState");
    state = obj->getPropState();
    return Result::OK;
}

std::int32_t ObjManager::setObjPropState(ObjHandle*& handle, std::uint32_t state) {
    KVA_OBJ_OR_RETURN(obj, "setObjPropState");
    obj->setPropState(state);
    return Result::OK;
}

std::int32_t ObjManager::getReadOnly(ObjHandle*& handle, bool& readOnly) {
    KVA_OBJ_OR_RETURN(obj, "getReadOnly");
    readOnly = obj->isReadOnly();
    return Result::OK;
}

std::int32_t ObjManager::setReadOnly(ObjHandle*& handle, bool readOnly) {
    KVA_OBJ_OR_RETURN(obj, "setReadOnly");
    const std::uint8_t flags = obj->getFlags();
    // Only the FLAG_READONLY bit is set or cleared. Every other flag bit keeps its value.
    obj->setFlags(readOnly ? (flags | Obj::FLAG_READONLY) : (flags & static_cast<std::uint8_t>(~Obj::FLAG_READONLY)));
    return Result::OK;
}

std::int32_t ObjManager::getGroupProperties(ObjHandle*& handle, std::uint8_t groupIndex, GroupProps& props) {
    KVA_OBJ_OR_RETURN(obj, "getGroupProperties");
    Group* group = nullptr;
    bool isDefault = false;
    std::int32_t result = obj->getGroup(group, groupIndex, EGroupAccess_READ, isDefault);
    if (result != Result::OK) return result;
    const GroupType* groupType = group->getGroupType();
    // A group still at its default reports the object's creation time and creator, as getVersion
    // does.
    if (isDefault) {
        props.m_ChangeTime = obj->getCreateTime();
        props.m_OriginID = getOriginId(obj->getCreator());
    } else {
        props.m_ChangeTime = group->getChangeTime();
        props.m_OriginID = getOriginId(group->getChanger());
    }
    props.m_Unique = groupType->isUnique();
    props.m_Container = groupType->isContainer();
    props.m_Public = groupType->isPublic();
    props.m_Counter = groupType->isCounter();
    props.m_Alteration = groupType->getAlteration();
    props.m_GroupType = groupType->getGroupTypeCode();
    props.m_Default = isDefault;
    // A default container reports dim 0, while a default non-container reports its default group's
    // dim.
    props.m_Dim = (isDefault && groupType->isContainer()) ? 0 : group->getDim();
    props.m_AccessRights = groupType->getReadAccess();
    obj->getType()->getGroupAttribIndices(groupIndex, props.m_Attribs);
    return Result::OK;
}

std::int32_t ObjManager::getGroupProperties(ObjHandle*& handle, std::uint8_t groupIndex, bool& isConst) {
    KVA_OBJ_OR_RETURN(obj, "getGroupProperties");
    GroupType* groupType = nullptr;
    // Constness comes from the type alone. No group of the object is looked up.
    std::int32_t result = obj->getType()->getGroupType(groupIndex, groupType);
    if (result != Result::OK) return result;
    isConst = groupType->isConst();
    return Result::OK;
}

std::int32_t ObjManager::getGroupPropID(ObjHandle*& handle, std::uint8_t attribIndex, std::uint8_t& groupIndex) {
    KVA_OBJ_OR_RETURN(obj, "getGroupPropID");
    BaseAttrib* attrib = nullptr;
    std::int32_t result = obj->getType()->getAttrib(attrib, attribIndex);
    if (result != Result::OK) return result;
    groupIndex = attrib->getGroupID();
    return Result::OK;
}

std::int32_t ObjManager::getGroupPropSpace(ObjHandle*& handle, std::uint8_t& slots) {
    KVA_OBJ_OR_RETURN(obj, "getGroupPropSpace");
    // This is the size of the type's group table, which may hold null slots. sizeGroups below
    // counts only the groups the type defines.
    slots = obj->getType()->getGroupTableSize();
    return Result::OK;
}

std::int32_t ObjManager::sizeGroups(ObjHandle*& handle, std::uint8_t& groups) {
    KVA_OBJ_OR_RETURN(obj, "sizeGroups");
    groups = obj->getType()->getDefinedGroupCount();
    return Result::OK;
}

std::int32_t ObjManager::isDefault(ObjHandle*& handle, std::uint8_t groupIndex, bool& isDefault) {
    KVA_OBJ_OR_RETURN(obj, "isDefault");
    return obj->isDefault(groupIndex, isDefault);
}

std::int32_t ObjManager::getDim(ObjHandle*& handle, std::uint8_t groupIndex, std::uint16_t& dim) {
    KVA_OBJ_OR_RETURN(obj, "getDim");
    Group* group = nullptr;
    bool isDefault = false;
    std::int32_t result = obj->getGroup(group, groupIndex, EGroupAccess_READ, isDefault);
    if (result != Result::OK) return result;
    // The dim is read from the group as found. A default container therefore reports its default
    // group's dim, not the 0 that getGroupProperties reports.
    dim = group->getDim();
    return Result::OK;
}

std::int32_t ObjManager::getAttribProperties(ObjHandle*& handle, std::uint8_t attribIndex, AttribProps& props) {
    KVA_OBJ_OR_RETURN(obj, "getAttribProperties");
    BaseAttrib* attrib = nullptr;
    std::int32_t result = obj->getType()->getAttrib(attrib, attribIndex);
    if (result != Result::OK) return result;
    props.m_Name = attrib->getName();
    props.m_GroupID = attrib->getGroupID();
    props.m_DataType = attrib->getDataType();
    props.m_BaseUnit = attrib->getBaseUnit();
    return Result::OK;
}

namespace {

// Element rows a group takes: 1 for a non-container, else its dimension (0 while default).
std::uint32_t rows(const Obj* obj, std::uint8_t index, const GroupType* groupType) {
    // Example: a container with an own group of dim 7 counts 7 rows, and a container without an
    // own group counts 0.
    if (!groupType->isContainer()) return 1;
    const Group* own = obj->getOwnGroup(index);
    return own ? own->getDim() : 0;
}

}  // namespace

std::int32_t ObjManager::pagesize(ObjHandle*& handle, std::uint32_t& size) {
    KVA_OBJ_OR_RETURN(obj, "pagesize");
    const auto& table = obj->getType()->getGroupTable();
    size = 0;
    for (std::size_t i = table.size(); i-- > 0;) {
        const GroupType* groupType = table[i];
        if (groupType == nullptr || groupType->isConst()) continue;
        // Null slots and const groups are left out. Example: a non-container of 8-byte elements
        // plus a container of 4-byte elements with dim 10 gives 8 + 40 = 48.
        size += groupType->getElemSize() * rows(obj, static_cast<std::uint8_t>(i), groupType);
    }
    return Result::OK;
}

std::int32_t ObjManager::pagesize(ObjHandle*& handle, std::uint8_t groupIndex, std::uint32_t& size) {
    KVA_OBJ_OR_RETURN(obj, "pagesize");
    GroupType* groupType = nullptr;
    std::int32_t result = obj->getType()->getGroupType(groupIndex, groupType);
    if (result != Result::OK) return result;
    size = groupType->getElemSize() * rows(obj, groupIndex, groupType);
    return Result::OK;
}

std::int32_t ObjManager::pagesizeMax(ObjHandle*& handle, std::uint8_t groupIndex, std::uint32_t& size) {
    KVA_OBJ_OR_RETURN(obj, "pagesizeMax");
    GroupType* groupType = nullptr;
    std::int32_t result = obj->getType()->getGroupType(groupIndex, groupType);
    if (result != Result::OK) return result;
    // maxDim is widened to 32 bits before the multiply.
    size = static_cast<std::uint32_t>(groupType->getMaxDim()) * groupType->getElemSize();
    return Result::OK;
}

std::int32_t ObjManager::usedsize(ObjHandle*& handle, std::uint32_t& size) {
    KVA_OBJ_OR_RETURN(obj, "usedsize");
    const auto& table = obj->getType()->getGroupTable();
    size = 0;
    for (std::size_t i = table.size(); i-- > 0;) {
        const Group* own = obj->getOwnGroup(static_cast<std::uint8_t>(i));
        // Only groups with their own storage count. A group still at its default adds nothing.
        if (table[i] == nullptr || own == nullptr || table[i]->isConst()) continue;
        size += own->getDim() * table[i]->getElemSize();
    }
    return Result::OK;
}

std::int32_t ObjManager::usedsize(ObjHandle*& handle, std::uint8_t groupIndex, std::uint32_t& size) {
    KVA_OBJ_OR_RETURN(obj, "usedsize");
    bool isDef = false;
    std::int32_t result = obj->isDefault(groupIndex, isDef);
    if (result != Result::OK) return result;
    // The per-group size is the own group's byte size from getSize, where the whole-object sum
    // uses dim times element size.
    size = isDef ? 0 : obj->getOwnGroup(groupIndex)->getSize();
    return Result::OK;
}

std::int32_t ObjManager::usedsizeComplete(ObjHandle*& handle, std::uint32_t& size) {
    KVA_OBJ_OR_RETURN(obj, "usedsizeComplete");
    const auto& table = obj->getType()->getGroupTable();
    // Example: a table of 3 slots and one own group of dim 2 with 16-byte elements gives 72 + 12 +
    // (32 + 32) = 148.
    size = 72 + 4 * static_cast<std::uint32_t>(table.size());
    for (std::size_t i = table.size(); i-- > 0;) {
        const Group* own = obj->getOwnGroup(static_cast<std::uint8_t>(i));
        if (table[i] == nullptr || own == nullptr || table[i]->isConst()) continue;
        size += own->getDim() * table[i]->getElemSize() + 32;
    }
    return Result::OK;
}

std::int32_t ObjManager::getObjTypeVersion(std::uint32_t typeID, std::uint16_t& versMajor, std::uint16_t& versComp) {
    // The versions are zeroed first, so every failure leaves both at 0.
    versMajor = 0;
    versComp = 0;
    if (m_pTypeDefinition == nullptr) return Result::NOT_INITIALISED;
    ObjType* type = nullptr;
    std::int32_t result = m_pTypeDefinition->getType(typeID, type);
    if (result != Result::OK) return result;
    versMajor = type->getVersion();
    versComp = type->getCompMask();
    return Result::OK;
}

std::int32_t ObjManager::getObjTypeScopes(std::uint32_t typeID, KessTypes::KVAArray& scopes) {
    // scopes is emptied before any check, so a failure returns it empty.
    scopes.clear(EDataType_BYTE);
    if (m_pTypeDefinition == nullptr) return Result::NOT_INITIALISED;
    ObjType* type = nullptr;
    std::int32_t result = m_pTypeDefinition->getType(typeID, type);
    if (result != Result::OK) return result;
    const auto& list = type->getScopes();
    result = scopes.alloc(EDataType_INT32, static_cast<std::uint16_t>(list.size()));
    // Each scope is copied as a 4-byte int32 straight into the array's data.
    if (result == 0 && !list.empty()) std::memcpy(scopes.getData(), list.data(), list.size() * sizeof(std::int32_t));
    return result;
}

std::int32_t ObjManager::defineType(ObjHandle*& handle) {
    // The handle is validated, and its failure logged, even though only the handle itself is
    // passed on.
    KVA_OBJ_OR_RETURN(obj, "defineType");
    (void)obj;
    if (m_pTypeDefinition == nullptr) return Result::NOT_INITIALISED;
    return m_pTypeDefinition->defineType(handle);
}

void ObjManager::printObject(std::ostream& os, ObjHandle*& handle) {
    // An invalid handle prints nothing.
    if (handle == nullptr || handle->getObj() == nullptr) return;
    Obj* obj = handle->getObj();
    std::uint64_t high = 0, low = 0;
    // The 16-byte id is printed in hex as two 64-bit halves, each copied in host byte order.
    std::memcpy(&high, obj->getObjID().data(), 8);
    std::memcpy(&low, obj->getObjID().data() + 8, 8);
    os << "typeID: " << obj->getType()->getTypeID() << " " << "id: " << std::hex << std::showbase << high << " "
       << low << std::dec << std::noshowbase << '\n';
    for (std::uint8_t index : obj->getType()->getAttribIndexList()) {
        BaseAttrib* attrib = nullptr;
        if (obj->getType()->getAttrib(attrib, index) != Result::OK) continue;
        Group* group = nullptr;
        bool isDefault = false;
        std::int32_t result = Result::OK;
        // layout runs on the attribute's group before the attribute is dumped. Its result code is
        // not looked at, and a failed group lookup still dumps the attribute.
        if (obj->getGroup(group, attrib->getGroupID(), EGroupAccess_READ, isDefault) == Result::OK)
            group->layout(result);
        os << "attribute: " << static_cast<unsigned>(index) << "; ";
        attrib->dump(os);
        os << '\n';
    }
}

}  // namespace KessVaro
