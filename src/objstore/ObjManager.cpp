/*
 * Keeps the registry of one object store, in which objects are made from a type definition or
 * copied from another object, then listed by type ID and ObjID, looked up, unlisted or deleted.
 * Registration sets a handle's REGISTERED flag and the object's manager pointer. Unlisting clears
 * the manager pointer, and the KEEP flag is dropped so that the last release can delete the
 * object. Registry work runs under the store lock m_Lock, and the origin map and the type
 * definition are pointed at that same lock. A type definition must be set before objects are made
 * by type ID, and an object must be made before it is registered.
 */
#include "objstore/ObjManager.h"

#include <cstring>

#include "KessTools/Logger.h"
#include "KessVaro/ObjTag.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/AttribArray.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjType.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/ObjManagerDetail.h"

namespace KessVaro {

namespace {

using ObjManagerDetail::invalid;

// Both log helpers put the passed number into the log source tag "ObjManager(n)" and the matching
// Result code into the text. Callers still return that code themselves.
void logInvalidHandle(const char* operation, int line) {
    KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(" + std::to_string(line) + ")",
            operation << " failed, invalid handle of Object. Error code: " << Result::INVALID_HANDLE);
}

void logTargetReserved(const char* operation, int line) {
    KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(" + std::to_string(line) + ")",
            operation << " Target-Handle is already reserved. Error code: " << Result::TARGET_RESERVED);
}

// An object arriving after every object listed (a synchronisation sends a store in its index order) is
// known absent without a walk down the index.
ObjManager::ObjMap::iterator findListed(ObjManager::ObjMap& objects, const KessTypes::Binary16& objID) {
    // The early exit depends on last() being the entry with the greatest ObjID. An empty index
    // falls through to find, which returns end().
    if (!objects.empty() && objects.last()->first < objID) return objects.end();
    return objects.find(objID);
}

}  // namespace

// m_History is bound to this store. The origin map shares m_Lock, so its lookups and the registry
// are serialised by one lock.
ObjManager::ObjManager() : m_History(*this) { m_OriginIdMap.setLock(&m_Lock); }

void ObjManager::setObjTypeDefinition(ObjTypeDefinition* typeDefinition) {
    m_pTypeDefinition = typeDefinition;
    // A null definition is accepted, and newObj by type ID then answers NOT_INITIALISED.
    if (typeDefinition) typeDefinition->setStoreLock(&m_Lock);
}

// Copies the origin map and the type definition and history pointers but not the registry, so the
// new store starts with no listed objects. m_History is bound to the new store.
ObjManager::ObjManager(const ObjManager& other)
    : m_OriginIdMap(other.m_OriginIdMap),
      m_pTypeDefinition(other.m_pTypeDefinition),
      m_pHistory(other.m_pHistory),
      m_History(*this) {
    // The copied origin map is pointed at this store's own lock in place of the original's.
    m_OriginIdMap.setLock(&m_Lock);
}

// Each valid handle's object is copied with its ObjID and create time and registered without
// unique checks or notices. Copies that fail are skipped. Only the temporary handle is freed, and
// the listed copy stays in this store.
ObjManager::ObjManager(const ObjManager& other, const std::vector<ObjHandle*>& objects) : ObjManager(other) {
    ObjManager& source = const_cast<ObjManager&>(other);
    for (ObjHandle* handle : objects) {
        if (invalid(handle)) continue;
        Obj* obj = handle->getObj();
        ObjHandle* copy = nullptr;
        ObjHandle* src = handle;
        const std::uint64_t createTime = obj->getCreateTime();
        // The creator index is turned into an ID through the source's origin map, and newObj turns
        // it back into an index of this store's map.
        if (newObj(copy, src, obj->getObjID(), createTime, source.getOriginId(obj->getCreator()), false) !=
            Result::OK)
            continue;
        registerObjImplicit(copy, source.getOriginId(obj->getOwner()), false);
        freeObjHandle(copy);
    }
}

ObjManager::~ObjManager() {
    for (auto& [typeID, objects] : m_Registry) objects.takeAll([](Obj* obj) { delete obj; });
    m_Registry.clear();
    if (m_pTypeDefinition) m_pTypeDefinition->dropStoreLock(&m_Lock);
}

void ObjManager::loadOriginIdMap(const std::string& dir) { m_OriginIdMap.setDirectory(dir); }

// ------------------------------------------------------------------ creation

std::int32_t ObjManager::newObj(ObjHandle*& target, std::uint32_t typeID, const KessTypes::Binary16& objID,
                                const std::uint64_t& createTime, const KessTypes::Binary16& creator) {
    // A non-null target is refused so that a handle already held there is not overwritten.
    if (target != nullptr) {
        logTargetReserved("newObj", 92);
        return Result::TARGET_RESERVED;
    }
    if (m_pTypeDefinition == nullptr) return Result::NOT_INITIALISED;
    ObjType* type = nullptr;
    std::int32_t result = m_pTypeDefinition->getType(typeID, type);
    if (result != Result::OK) return result;
    // The creator ID is mapped to its index in the origin map before the object is built.
    Obj* obj = Obj::make(type, objID, createTime, m_OriginIdMap.getOriginIndex(creator));
    target = getObjHandle(obj, false);
    return Result::OK;
}

// Same as the previous overload, except the creator is given as an index and is used without a map
// lookup.
std::int32_t ObjManager::newObj(ObjHandle*& target, std::uint32_t typeID, const KessTypes::Binary16& objID,
                                const std::uint64_t& createTime, std::uint16_t creatorIndex) {
    if (target != nullptr) {
        logTargetReserved("newObj", 120);
        return Result::TARGET_RESERVED;
    }
    if (m_pTypeDefinition == nullptr) return Result::NOT_INITIALISED;
    ObjType* type = nullptr;
    std::int32_t result = m_pTypeDefinition->getType(typeID, type);
    if (result != Result::OK) return result;
    Obj* obj = Obj::make(type, objID, createTime, creatorIndex);
    target = getObjHandle(obj, false);
    return Result::OK;
}

std::int32_t ObjManager::newObj(ObjHandle*& target, ObjHandle*& source, const KessTypes::Binary16& objID,
                                const std::uint64_t& createTime, const KessTypes::Binary16& creator,
                                bool copyUnique) {
    // The source is checked before the target, so an invalid source reports INVALID_HANDLE even
    // when the target is also reserved.
    if (invalid(source)) {
        logInvalidHandle("newObj", 145);
        return Result::INVALID_HANDLE;
    }
    if (target != nullptr) {
        logTargetReserved("newObj", 150);
        return Result::TARGET_RESERVED;
    }
    Obj* obj = nullptr;
    {
        // The origin lookup and the read of the source object happen under the store lock, which
        // writers of groups hold.
        KessTools::CriticalSection::Lock lock(m_Lock);
        const std::uint16_t creatorIndex = m_OriginIdMap.getOriginIndex(creator);
        obj = Obj::copyOf(*source->getObj(), objID, createTime, creatorIndex, copyUnique);
    }
    target = getObjHandle(obj, false);
    return Result::OK;
}

// ------------------------------------------------------------------ registration

std::int32_t ObjManager::registerObj(ObjHandle*& handle, const KessTypes::Binary16& owner, bool notify) {
    return registerCommon(handle, owner, notify, true, "registerObj");
}

std::int32_t ObjManager::registerObjImplicit(ObjHandle*& handle, const KessTypes::Binary16& owner, bool notify) {
    return registerCommon(handle, owner, notify, false, "registerObjImplicit");
}

// The unique flag separates registerObj (checks each unique group, notes groups) from
// registerObjImplicit (no checks, notes the whole object). The owner index is written before the
// lock is taken.
std::int32_t ObjManager::registerCommon(ObjHandle*& handle, const KessTypes::Binary16& owner, bool notify,
                                        bool unique, const char* name) {
    if (invalid(handle)) {
        logInvalidHandle(name, unique ? 236 : 300);
        return Result::INVALID_HANDLE;
    }
    // A second registration of the same handle changes nothing, not even the owner.
    if (handle->isRegistered()) return Result::ALREADY_REGISTERED;
    Obj* obj = handle->getObj();
    ObjType* type = obj->getType();
    std::vector<std::uint8_t> groups;
    if (unique) groups = type->getGroupIndexList();
    obj->setOwner(m_OriginIdMap.getOriginIndex(owner));

    KessTools::CriticalSection::Lock lock(m_Lock);
    std::int32_t result = Result::OK;
    if (unique) {
        // Groups the object does not hold itself are dropped from the list. For example, a type
        // list {0,2,5} with own groups 0 and 5 checks 0 and 5, and noteObjGroups later receives
        // {0,5}.
        for (auto it = groups.begin(); it != groups.end();) {
            Group* group = obj->getOwnGroup(*it);
            if (group == nullptr) {
                it = groups.erase(it);
                continue;
            }
            result = checkUnique(handle, *it, group->getSize(), group->getBuffer());
            // The first violation returns before the object is listed, so the handle stays
            // unregistered.
            if (result != Result::OK) return result;
            ++it;
        }
    }
    // operator[] creates an empty index the first time a type is registered.
    ObjMap& objects = m_Registry[type->getTypeID()];
    // After every listed object (the usual order of a synchronisation) it is placed without a search.
    if (objects.insert(objects.end(), obj).second) {
        handle->setFlags(handle->getFlags() | ObjHandle::EFlag_REGISTERED);
        obj->setManager(this);
    } else {
        result = Result::DUPLICATE_OBJID;
        obj->setOwner(0);
    }
    // The notice needs notify, a history interface and a successful listing. It goes through
    // m_History, which may hold it back.
    if (notify && m_pHistory && handle->isRegistered()) {
        if (unique)
            m_History.noteObjGroups(handle, groups);
        else
            m_History.noteObj(handle);
    }
    return result;
}

// Returns OK at once when the group is not unique, the content is empty, the content byte-equals
// the type default, or no object of the type is listed.
std::int32_t ObjManager::checkUnique(ObjHandle*& handle, std::uint8_t groupIndex, std::uint32_t size,
                                     const unsigned char* content) {
    Obj* obj = handle->getObj();
    ObjType* type = obj->getType();
    GroupType* groupType = nullptr;
    if (type->getGroupType(groupIndex, groupType) != Result::OK || !groupType->isUnique()) return Result::OK;
    if (size == 0) return Result::OK;
    const Group* def = groupType->getDefaultGroup();
    if (size == def->getSize() && std::memcmp(content, def->getBuffer(), size) == 0) return Result::OK;
    auto entry = m_Registry.find(type->getTypeID());
    if (entry == m_Registry.end()) return Result::OK;

    AttribArray<bool, EDataType_BOOL> valid;
    // Attribute 0 is read as a bool. When it is absent or false, the object is exempt from the
    // check, and others with a false attribute 0 are skipped below.
    std::int32_t result = getAttrib(handle, 0, valid, 0);
    if (result != Result::OK) return result;
    if (valid.getCount() == 0 || !valid.at(0)) return Result::OK;

    for (const auto& [objID, other] : entry->second) {
        if (other == obj) continue;
        const Group* group = other->getOwnGroup(groupIndex);
        // A match needs the same size and the same bytes. The object itself is skipped, so
        // re-checking a listed object does not clash with itself.
        if (group == nullptr || group->getSize() != size || std::memcmp(group->getBuffer(), content, size) != 0)
            continue;
        ObjHandle* temp = getObjHandle(other, true);
        AttribArray<bool, EDataType_BOOL> otherValid;
        result = getAttrib(temp, 0, otherValid, 0);
        // The temporary handle is freed before the result is tested, so a failed read does not
        // leave it behind.
        freeObjHandle(temp);
        if (result != Result::OK) return result;
        if (otherValid.getCount() == 0 || !otherValid.at(0)) continue;
        KVA_LOG(KessTools::ELogLevel_INFO, "ObjManager(2950)",
                Result::UNIQUE_VIOLATION << ": Type '" << type->getTypeID() << "' Group '"
                                            << static_cast<unsigned>(groupIndex) << "': unique violation");
        return Result::UNIQUE_VIOLATION;
    }
    return Result::OK;
}

// ------------------------------------------------------------------ lookup and removal

std::int32_t ObjManager::getObj(ObjHandle*& target, std::uint32_t typeID, const KessTypes::Binary16& objID) {
    if (target != nullptr) {
        logTargetReserved("getObj", 380);
        return Result::TARGET_RESERVED;
    }
    KessTools::CriticalSection::Lock lock(m_Lock);
    auto entry = m_Registry.find(typeID);
    if (entry == m_Registry.end()) return Result::NOT_REGISTERED;
    // findListed can answer "not listed" without a search when objID sorts after every listed ID.
    auto it = findListed(entry->second, objID);
    if (it == entry->second.end()) return Result::NOT_REGISTERED;
    target = getObjHandle(it->second, true);
    return Result::OK;
}

std::int32_t ObjManager::getObj(ObjHandle*& target, const KessTypes::Binary16& objID) {
    if (target != nullptr) {
        logTargetReserved("getObj", 400);
        return Result::TARGET_RESERVED;
    }
    KessTools::CriticalSection::Lock lock(m_Lock);
    // Searches the types in the unordered map's order. If two types list the same ObjID, which one
    // is returned is not fixed.
    for (auto& [typeID, objects] : m_Registry) {
        auto it = objects.find(objID);
        if (it != objects.end()) {
            target = getObjHandle(it->second, true);
            return Result::OK;
        }
    }
    return Result::NOT_REGISTERED;
}

// Only tests membership, so no handle is made.
bool ObjManager::isObjRegistered(std::uint32_t typeID, const KessTypes::Binary16& objID) {
    KessTools::CriticalSection::Lock lock(m_Lock);
    auto entry = m_Registry.find(typeID);
    return entry != m_Registry.end() && entry->second.count(objID) != 0;
}

std::int32_t ObjManager::removeFromList(ObjHandle*& handle) {
    // An invalid or unregistered handle counts as already removed and returns OK.
    if (invalid(handle) || !handle->isRegistered()) return Result::OK;
    Obj* obj = handle->getObj();
    if (obj->isReadOnly()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "ObjManager(452)",
                "removeFromList failed, overwrite of an const Object(" << obj->getObjID()
                                                                       << "). Error code: "
                                                                       << Result::CONST_OBJ_REGISTERED);
        return Result::CONST_OBJ_REGISTERED;
    }
    unlistObject(obj);
    return Result::OK;
}

void ObjManager::unlistObject(Obj* obj) {
    KessTools::CriticalSection::Lock lock(m_Lock);
    auto entry = m_Registry.find(obj->getType()->getTypeID());
    if (entry == m_Registry.end()) return;
    auto it = entry->second.find(obj->getObjID());
    // An entry whose pointer differs belongs to another object with the same ObjID and is left in
    // place.
    if (it == entry->second.end() || it->second != obj) return;
    entry->second.erase(it);
    obj->setManager(nullptr);
    // An emptied type is erased, so later lookups fail at the registry level.
    if (entry->second.empty()) m_Registry.erase(entry);
}

// Always returns OK, including when a read-only object is refused. In that case KEEP stays set, so
// the listed object survives its last release.
std::int32_t ObjManager::removeObj(ObjHandle*& handle) {
    if (invalid(handle)) return Result::OK;
    // A const object that stays listed keeps its keep flag, so its last release cannot delete it. The flags
    // change under the lock, as the last release of a listed object reads them under it.
    KessTools::CriticalSection::Lock lock(m_Lock);
    if (removeFromList(handle) == Result::OK)
        handle->setFlags(handle->getFlags() & static_cast<std::uint8_t>(~ObjHandle::EFlag_KEEP));
    return Result::OK;
}

// The type's index is swapped out and erased under the lock, then emptied.
std::int32_t ObjManager::removeObjsOfType(std::uint32_t typeID) {
    KessTools::CriticalSection::Lock lock(m_Lock);
    auto entry = m_Registry.find(typeID);
    if (entry == m_Registry.end()) return Result::OK;
    ObjMap objects;
    objects.swap(entry->second);
    m_Registry.erase(entry);
    objects.takeAll([](Obj* obj) {
        obj->setManager(nullptr);
        // An object still referenced by a handle loses KEEP and is deleted on that handle's last
        // release. An object with no handle is deleted here.
        if (ObjHandle* handle = obj->getHandle())
            handle->setFlags(handle->getFlags() & static_cast<std::uint8_t>(~ObjHandle::EFlag_KEEP));
        else
            delete obj;
    });
    return Result::OK;
}

// ------------------------------------------------------------------ tags

std::int32_t ObjManager::setTag(ObjHandle*& handle, ObjTag* tag) {
    if (invalid(handle)) {
        logInvalidHandle("setTag", 520);
        return Result::INVALID_HANDLE;
    }
    KessTools::CriticalSection::Lock lock(m_Lock);
    // setTag writes under the store lock, while getTag reads without it.
    handle->getObj()->setTag(tag);
    return Result::OK;
}

std::int32_t ObjManager::getTag(ObjHandle*& handle, ObjTag*& tag) {
    if (invalid(handle)) {
        logInvalidHandle("getTag", 535);
        return Result::INVALID_HANDLE;
    }
    tag = handle->getObj()->getTag();
    return Result::OK;
}

std::int32_t ObjManager::setInternTag(ObjHandle*& handle, void* tag) {
    if (invalid(handle)) {
        logInvalidHandle("setInternTag", 548);
        return Result::INVALID_HANDLE;
    }
    handle->getObj()->setInternTag(tag);
    return Result::OK;
}

std::int32_t ObjManager::getInternTag(ObjHandle*& handle, void*& tag) {
    if (invalid(handle)) {
        logInvalidHandle("getInternTag", 560);
        return Result::INVALID_HANDLE;
    }
    tag = handle->getObj()->getInternTag();
    return Result::OK;
}

// Walks every listed object of every type, so the caller holds the store lock throughout.
std::int32_t ObjManager::clearInternTags() {
    for (auto& [typeID, objects] : m_Registry) {
        for (const auto& [objID, obj] : objects) obj->dropInternTag();
    }
    return Result::OK;
}

}  // namespace KessVaro
