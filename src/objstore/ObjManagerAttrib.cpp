// Single-value attribute access of the store: the view read, typed reads and typed writes.
#include <cstring>
#include <memory>

#include "KessTools/Logger.h"
#include "objstore/Attrib.h"
#include "objstore/AttribArray.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjResult.h"
#include "objstore/ObjType.h"

namespace KessVaro {

namespace {

bool invalid(ObjHandle* handle) { return handle == nullptr || handle->getObj() == nullptr; }

std::string groupDescription(const Obj* obj, std::uint8_t groupIndex) {
    return "Type '" + std::to_string(obj->getType()->getTypeID()) + "' Group '" + std::to_string(groupIndex) +
           "': ";
}

// Group of a read in mode 0 or 1, laid out; count and size of the attribute's value in it.
std::int32_t fetchValueGroup(Obj* obj, BaseAttrib* attrib, std::uint32_t mode, std::uint16_t& count,
                             std::uint32_t& size) {
    GroupType* groupType = nullptr;
    std::int32_t result = obj->getType()->getGroupType(attrib->getGroupID(), groupType);
    if (result != ObjResult::OK) return result;
    if (groupType->isConst()) {
        // Const groups exist only as the type default, which the definitions stay bound to.
        count = attrib->getDim();
        size = attrib->getSize();
        return ObjResult::OK;
    }
    Group* group = nullptr;
    bool isDefault = false;
    result = obj->getGroup(group, attrib->getGroupID(), mode == 0 ? EGroupAccess_READ : EGroupAccess_DEFAULT,
                           isDefault);
    if (result != ObjResult::OK) return result;
    group->layout(result);
    if (result != ObjResult::OK) return result;
    const bool typeDefault = (mode != 0 || isDefault);
    if (typeDefault && groupType->isContainer()) {
        count = 0;
        size = 0;
    } else {
        count = attrib->getDim();
        size = attrib->getSize();
    }
    return ObjResult::OK;
}

}  // namespace

std::int32_t* checkDatatype(std::int32_t* result, ObjHandle* handle, const BaseAttrib* attrib,
                            std::uint8_t dataType) {
    *result = ObjResult::OK;
    if (attrib->getDataType() == dataType) return result;
    *result = ObjResult::WRONG_DATATYPE;
    const Obj* obj = handle ? handle->getObj() : nullptr;
    KVA_LOG(KessTools::ELogLevel_INFO, "ObjManager(3124)",
            *result << " " << (obj ? obj->getType()->getName() : std::string()) << "::" << attrib->getName()
                    << ": wrong datatype (is '" << dataTypeName(dataType) << "'; should be '"
                    << dataTypeName(attrib->getDataType()) << "')");
    return result;
}

std::int32_t* getGroupForWrite(std::int32_t* result, Obj* obj, std::uint8_t groupIndex, Group*& group,
                               bool& isDefault) {
    *result = obj->getGroup(group, groupIndex, EGroupAccess_READ, isDefault);
    if (*result < 0) {
        KVA_LOG(KessTools::ELogLevel_WARN, "ObjManager(2984)",
                *result << ": " << groupDescription(obj, groupIndex) << "group not found!");
        return result;
    }
    if (group->getGroupType()->isConst()) {
        *result = ObjResult::CONST_GROUP;
        KVA_LOG(KessTools::ELogLevel_WARN, "ObjManager(2997)",
                *result << ": " << groupDescription(obj, groupIndex) << "const group (no write access)!");
    }
    return result;
}

std::int32_t ObjManager::getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, BaseAttribArray& view,
                                   const std::uint32_t& mode) {
    if (invalid(handle)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(1303)",
                "getAttrib failed, invalid handle of Object. Error code: " << ObjResult::INVALID_HANDLE);
        return ObjResult::INVALID_HANDLE;
    }
    Obj* obj = handle->getObj();
    BaseAttrib* attrib = nullptr;
    std::int32_t result = obj->getType()->getAttrib(attrib, attribIndex);
    if (result != ObjResult::OK) return result;
    if (*checkDatatype(&result, handle, attrib, view.getDataType()) != ObjResult::OK) return result;
    switch (mode) {
        case 2: view.set(attrib->getMin(), 1, attrib->getElemSize()); break;
        case 3: view.set(attrib->getMax(), 1, attrib->getElemSize()); break;
        case 0:
        case 1: {
            std::uint16_t count = 0;
            std::uint32_t size = 0;
            result = fetchValueGroup(obj, attrib, mode, count, size);
            if (result != ObjResult::OK) return result;
            view.set(attrib->getData(), count, size);
            break;
        }
        default: break;
    }
    return ObjResult::OK;
}

std::int32_t ObjManager::readValue(ObjHandle*& handle, std::uint8_t attribIndex, std::uint8_t dataType,
                                   void* value, std::uint32_t size, std::uint32_t mode) {
    if (invalid(handle)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(47)",
                "getAttrib failed, invalid handle of Object. Error code: " << ObjResult::INVALID_HANDLE);
        return ObjResult::INVALID_HANDLE;
    }
    Obj* obj = handle->getObj();
    BaseAttrib* attrib = nullptr;
    std::int32_t result = obj->getType()->getAttrib(attrib, attribIndex);
    if (result != ObjResult::OK) return result;
    if (*checkDatatype(&result, handle, attrib, dataType) != ObjResult::OK) return result;
    switch (mode) {
        case 2: std::memcpy(value, attrib->getMin(), size); return ObjResult::OK;
        case 3: std::memcpy(value, attrib->getMax(), size); return ObjResult::OK;
        case 0:
        case 1: break;
        default: return ObjResult::OK;
    }
    GroupType* groupType = nullptr;
    result = obj->getType()->getGroupType(attrib->getGroupID(), groupType);
    if (result != ObjResult::OK) return result;
    if (groupType->isConst()) {
        std::memcpy(value, attrib->getData(), size);
        return ObjResult::OK;
    }
    // The group slot is read under the lock too: a writer may be giving the object its own copy.
    KessTools::CriticalSection::Lock lock(m_Lock);
    Group* group = nullptr;
    bool isDefault = false;
    result = obj->getGroup(group, attrib->getGroupID(), mode == 0 ? EGroupAccess_READ : EGroupAccess_DEFAULT,
                           isDefault);
    if (result != ObjResult::OK) return result;
    group->layout(result);
    if (result != ObjResult::OK) return result;
    // An emptied container has no element to read.
    if (attrib->getBoundRoom() < size) return ObjResult::OUT_OF_BOUNDS;
    std::memcpy(value, attrib->getData(), size);
    return ObjResult::OK;
}

template <typename D>
std::int32_t ObjManager::getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, typename D::type* value,
                                   const std::uint32_t& mode) {
    return readValue(handle, attribIndex, D::code, value, sizeof(typename D::type), mode);
}

template <typename D>
std::int32_t ObjManager::setAttribUnsave(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                         const KessTypes::Binary16& changer, std::uint8_t attribIndex,
                                         const typename D::type* values, std::uint16_t count, bool onlyIfChanged) {
    if (invalid(handle)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(177)",
                "setAttribUnsave failed, invalid handle of Object. Error code: " << ObjResult::INVALID_HANDLE);
        return ObjResult::INVALID_HANDLE;
    }
    if (count > 0 && values == nullptr) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(187)",
                "setAttribUnsave failed, pointer of argument value is NULL. Error code: "
                    << ObjResult::INVALID_BUFFER);
        return ObjResult::INVALID_BUFFER;
    }
    Obj* obj = handle->getObj();
    if (obj->isReadOnly()) {
        const std::int32_t code = handle->isRegistered() ? ObjResult::CONST_OBJ_REGISTERED : ObjResult::CONST_OBJ;
        KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(209)",
                "setAttribUnsave failed, overwrite of an const Object. Error code: " << code);
        return code;
    }
    BaseAttrib* attrib = nullptr;
    std::int32_t result = obj->getType()->getAttrib(attrib, attribIndex);
    if (result != ObjResult::OK) return result;
    if (values != nullptr && *checkDatatype(&result, handle, attrib, D::code) != ObjResult::OK) return result;
    return writeAttrib(handle, notifyHistory, time, changer, attrib, values, count,
                       static_cast<std::uint32_t>(sizeof(typename D::type)), onlyIfChanged);
}

std::int32_t ObjManager::writeAttrib(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                     const KessTypes::Binary16& changer, BaseAttrib* attrib, const void* values,
                                     std::uint16_t count, std::uint32_t, bool onlyIfChanged) {
    Obj* obj = handle->getObj();
    const std::uint8_t groupIndex = attrib->getGroupID();
    std::int32_t result = ObjResult::OK;
    Group* group = nullptr;
    bool isDefault = false;
    if (*getGroupForWrite(&result, obj, groupIndex, group, isDefault) != ObjResult::OK) return result;
    GroupType* groupType = group->getGroupType();

    std::uint32_t size = 0;
    if (count > 0) {
        attrib->checkThreshold(result, static_cast<const unsigned char*>(values), count, size);
        if (result != ObjResult::OK) return result;
    }
    if (onlyIfChanged) {
        const std::uint16_t current = (isDefault && groupType->isContainer()) ? 0 : group->getDim();
        if (count == current) {
            group->layout(result);
            if (result != ObjResult::OK) return result;
            if (size == 0 || (attrib->getBoundRoom() >= size && std::memcmp(attrib->getData(), values, size) == 0))
                return ObjResult::UNCHANGED;
        }
    }
    auto copy = std::make_unique<Group>(*group);
    result = ObjResult::OK;
    groupType->resize(result, *copy, count);
    if (result != ObjResult::OK) return result;
    copy->layout(result);
    if (result != ObjResult::OK) return result;
    attrib->setData(values, size);
    if (handle->isRegistered()) {
        result = checkUnique(handle, groupIndex, copy->getSize(), copy->getBuffer());
        if (result != ObjResult::OK) return result;
    }
    Group* own = nullptr;
    obj->getGroup(own, groupIndex, EGroupAccess_WRITE, isDefault);
    own->assign(*copy);
    ObjHandle::invalidateSelect(handle);
    const std::uint16_t changerIndex = m_OriginIdMap.getOriginIndex(changer);
    if (notifyHistory && m_pHistory && handle->isRegistered())
        m_pHistory->notifyGroup(handle, groupIndex, *own, time, changerIndex);
    own->setChange(time, changerIndex);
    obj->noteChange(time, groupIndex);
    return ObjResult::OK;
}

std::int32_t ObjManager::getGroupPropID(ObjHandle*& handle, std::uint8_t attribIndex, std::uint8_t& groupIndex,
                                        std::uint8_t dataType) {
    if (invalid(handle)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(633)",
                "getGroupPropID failed, invalid handle of Object. Error code: " << ObjResult::INVALID_HANDLE);
        return ObjResult::INVALID_HANDLE;
    }
    BaseAttrib* attrib = nullptr;
    std::int32_t result = handle->getObj()->getType()->getAttrib(attrib, attribIndex);
    if (result != ObjResult::OK) return result;
    groupIndex = attrib->getGroupID();
    return *checkDatatype(&result, handle, attrib, dataType);
}

#define KVA_TYPED_ACCESS(TAG)                                                                                    \
    template std::int32_t ObjManager::getAttrib<DT::TAG>(ObjHandle*&, std::uint8_t, DT::TAG::type*,              \
                                                         const std::uint32_t&);                                  \
    template std::int32_t ObjManager::setAttribUnsave<DT::TAG>(ObjHandle*&, bool, const std::uint64_t&,          \
                                                               const KessTypes::Binary16&, std::uint8_t,         \
                                                               const DT::TAG::type*, std::uint16_t, bool);

KVA_TYPED_ACCESS(Bool)
KVA_TYPED_ACCESS(Byte)
KVA_TYPED_ACCESS(Int16)
KVA_TYPED_ACCESS(Int32)
KVA_TYPED_ACCESS(Int64)
KVA_TYPED_ACCESS(UInt16)
KVA_TYPED_ACCESS(UInt32)
KVA_TYPED_ACCESS(UInt64)
KVA_TYPED_ACCESS(Float)
KVA_TYPED_ACCESS(Double)
KVA_TYPED_ACCESS(Tick)
KVA_TYPED_ACCESS(ID)
KVA_TYPED_ACCESS(Binary16)

#undef KVA_TYPED_ACCESS

}  // namespace KessVaro
