#pragma once
// Access layer of one object store: registry of registered objects by type ID and ObjID, origin map,
// history notices, and typed access to attribute values, all under one recursive store lock.
//
// Lock rule: registration, lookup, removal, setTag, the locking handle operations and the typed reads
// take the store lock themselves. Operations named "Unsave", the view read, checkUnique, getTag, the
// intern tags and newObj with a type ID rely on their caller holding it (getLock()).

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTypes/Binary16.h"
#include "objstore/OriginIdMap.h"

namespace KessVaro {

class BaseAttrib;
class BaseAttribArray;
class Group;
class Obj;
class ObjHandle;
class ObjTag;
class ObjTypeDefinition;

// Change notices of registered objects for the history manager.
class ObjMngHistoryInterface {
public:
    virtual ~ObjMngHistoryInterface() = default;
    virtual std::int32_t notifyObj(ObjHandle*& handle) = 0;
    virtual std::int32_t notifyObjGroups(ObjHandle*& handle, const std::vector<std::uint8_t>& groups) = 0;
    // Given after the new content is in the group, before the group is stamped.
    virtual std::int32_t notifyGroup(ObjHandle*& handle, std::uint8_t groupIndex, Group& group,
                                     std::uint64_t changeTime, std::uint16_t changer) = 0;
};

// Sets result to 0 when the attribute's datatype is exactly the expected one, else 0xFFF0AA3B (logged).
std::int32_t* checkDatatype(std::int32_t* result, ObjHandle* handle, const BaseAttrib* attrib,
                            std::uint8_t dataType);
// The group a write starts from (own group, or the type default); refuses const groups with -1009987.
std::int32_t* getGroupForWrite(std::int32_t* result, Obj* obj, std::uint8_t groupIndex, Group*& group,
                               bool& isDefault);

class ObjManager {
public:
    using ObjMap = std::map<KessTypes::Binary16, Obj*>;
    using Registry = std::unordered_map<std::uint32_t, ObjMap>;

    ObjManager();
    ObjManager(const ObjManager& other);
    // A store with the same types and origins holding copies of the listed objects.
    ObjManager(const ObjManager& other, const std::vector<ObjHandle*>& objects);
    ObjManager& operator=(const ObjManager&) = delete;
    ~ObjManager();

    KessTools::CriticalSection& getLock() const { return m_Lock; }
    void setObjTypeDefinition(ObjTypeDefinition* typeDefinition) { m_pTypeDefinition = typeDefinition; }
    ObjTypeDefinition* getObjTypeDefinition() const { return m_pTypeDefinition; }
    void setHistoryInterface(ObjMngHistoryInterface* history) { m_pHistory = history; }
    ObjMngHistoryInterface* getHistoryInterface() const { return m_pHistory; }

    void loadOriginIdMap(const std::string& dir);
    KessTypes::Binary16 getOriginId(std::uint16_t index) const { return m_OriginIdMap.getOriginId(index); }

    // ---- lifecycle
    std::int32_t newObj(ObjHandle*& target, std::uint32_t typeID, const KessTypes::Binary16& objID,
                        const std::uint64_t& createTime, const KessTypes::Binary16& creator);
    std::int32_t newObj(ObjHandle*& target, std::uint32_t typeID, const KessTypes::Binary16& objID,
                        const std::uint64_t& createTime, std::uint16_t creatorIndex);
    std::int32_t newObj(ObjHandle*& target, ObjHandle*& source, const KessTypes::Binary16& objID,
                        const std::uint64_t& createTime, const KessTypes::Binary16& creator, bool copyUnique);
    std::int32_t registerObj(ObjHandle*& handle, const KessTypes::Binary16& owner, bool notify);
    std::int32_t registerObjImplicit(ObjHandle*& handle, const KessTypes::Binary16& owner, bool notify);
    std::int32_t checkUnique(ObjHandle*& handle, std::uint8_t groupIndex, std::uint32_t size,
                             const unsigned char* content);
    std::int32_t getObj(ObjHandle*& target, std::uint32_t typeID, const KessTypes::Binary16& objID);
    std::int32_t getObj(ObjHandle*& target, const KessTypes::Binary16& objID);
    bool isObjRegistered(std::uint32_t typeID, const KessTypes::Binary16& objID);
    std::int32_t removeObj(ObjHandle*& handle);
    std::int32_t removeFromList(ObjHandle*& handle);
    std::int32_t removeObjsOfType(std::uint32_t typeID);
    // Takes exactly this object out of the registry (another object listed under its ObjID stays).
    void unlistObject(Obj* obj);

    std::int32_t setTag(ObjHandle*& handle, ObjTag* tag);
    std::int32_t getTag(ObjHandle*& handle, ObjTag*& tag);
    std::int32_t setInternTag(ObjHandle*& handle, void* tag);
    std::int32_t getInternTag(ObjHandle*& handle, void*& tag);
    std::int32_t clearInternTags();

    // ---- attribute access
    // View of the stored bytes (mode 0 value, 1 type default, 2 minimum, 3 maximum); no lock.
    static std::int32_t getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, BaseAttribArray& view,
                                  const std::uint32_t& mode);
    // First element of a numeric or identifier attribute; D is a tag of DataTypes.h.
    template <typename D>
    std::int32_t getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, typename D::type* value,
                           const std::uint32_t& mode);
    template <typename D>
    std::int32_t setAttribUnsave(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                 const KessTypes::Binary16& changer, std::uint8_t attribIndex,
                                 const typename D::type* values, std::uint16_t count, bool onlyIfChanged);
    static std::int32_t getGroupPropID(ObjHandle*& handle, std::uint8_t attribIndex, std::uint8_t& groupIndex,
                                       std::uint8_t dataType);

    const Registry& getRegistry() const { return m_Registry; }

    OriginIdMap m_OriginIdMap;

private:
    // Write of count elements of size bytes each, after the typed checks.
    std::int32_t writeAttrib(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                             const KessTypes::Binary16& changer, BaseAttrib* attrib, const void* values,
                             std::uint16_t count, std::uint32_t size, bool onlyIfChanged);
    std::int32_t readValue(ObjHandle*& handle, std::uint8_t attribIndex, std::uint8_t dataType, void* value,
                           std::uint32_t size, std::uint32_t mode);
    std::int32_t registerCommon(ObjHandle*& handle, const KessTypes::Binary16& owner, bool notify, bool unique,
                                const char* name);

    mutable KessTools::CriticalSection m_Lock;
    Registry m_Registry;
    ObjTypeDefinition* m_pTypeDefinition = nullptr;
    ObjMngHistoryInterface* m_pHistory = nullptr;
};

}  // namespace KessVaro
