#pragma once
// Access layer of one object store: registry of registered objects by type ID and ObjID, origin map,
// history notices, and typed access to attribute values, all under one recursive store lock.
//
// Lock rule: registration, lookup, removal, setTag, the locking handle operations and the typed reads
// take the store lock themselves. Operations named "Unsave", the view read, checkUnique, getTag, the
// intern tags and newObj with a type ID rely on their caller holding it (getLock()); those that carry
// REQUIRES(m_Lock) (every "Unsave" one) are checked by clang's lock analysis at each call.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTypes/Binary16.h"
#include "KessTypes/KVAArray.h"
#include "KessTypes/ResString.h"
#include "KessVaro/AttribProps.h"
#include "KessVaro/ChangesMap.h"
#include "KessVaro/GroupProps.h"
#include "KessVaro/ObjProps.h"
#include "objstore/HistoryNotices.h"
#include "objstore/ObjIndex.h"
#include "objstore/OriginIdMap.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class BaseAttrib;
class BaseAttribArray;
class Group;
class Obj;
class ObjHandle;
class ObjTag;
class ObjTypeDefinition;

// Values of one group for a group write: one array per attribute of the group, in the group's order.
struct GroupValues {
    std::uint8_t m_nGroupID = 0;
    std::vector<KessTypes::KVAArray> m_Values;
};

// Change notices of registered objects for the history manager.
class ObjMngHistoryInterface {
public:
    virtual ~ObjMngHistoryInterface() = default;
    virtual std::int32_t notifyObj(ObjHandle*& handle) = 0;
    virtual std::int32_t notifyObjGroups(ObjHandle*& handle, const std::vector<std::uint8_t>& groups) = 0;
    // Given after the new content is in the group, before the group is stamped (while a hold of the
    // notices lasts: when it ends, the group stamped by then); time and changer are the change's.
    virtual std::int32_t notifyGroup(ObjHandle*& handle, std::uint8_t groupIndex, Group& group,
                                     std::uint64_t changeTime, std::uint16_t changer) = 0;
};

// Sets result to 0 when the attribute's datatype is exactly the expected one, else Result::WRONG_DATATYPE (logged).
std::int32_t* checkDatatype(std::int32_t* result, ObjHandle* handle, const BaseAttrib* attrib,
                            std::uint8_t dataType);
// The group a write starts from (own group, or the type default); refuses const groups with Result::CONST_GROUP.
std::int32_t* getGroupForWrite(std::int32_t* result, Obj* obj, std::uint8_t groupIndex, Group*& group,
                               bool& isDefault);

class ObjManager {
public:
    // The registered objects of one type, by ObjID.
    using ObjMap = ObjIndex;
    using Registry = std::unordered_map<std::uint32_t, ObjMap>;

    ObjManager();
    ObjManager(const ObjManager& other);
    // A store with the same types and origins holding copies of the listed objects.
    ObjManager(const ObjManager& other, const std::vector<ObjHandle*>& objects);
    ObjManager& operator=(const ObjManager&) = delete;
    ~ObjManager();

    KessTools::CriticalSection& getLock() const RETURN_CAPABILITY(m_Lock) { return m_Lock; }
    // The definition's types hold the blocks of their objects and groups: it must outlive the store
    // (and every copy of it). It builds its types under this store's lock (a copy shares the registry
    // and so the lock of its original).
    void setObjTypeDefinition(ObjTypeDefinition* typeDefinition);
    ObjTypeDefinition* getObjTypeDefinition() const { return m_pTypeDefinition; }
    void setHistoryInterface(ObjMngHistoryInterface* history) { m_pHistory = history; }
    ObjMngHistoryInterface* getHistoryInterface() const { return m_pHistory; }

    // ---- history notices: given to the history interface, or kept back while a hold lasts
    HistoryNotices& history() REQUIRES(m_Lock) { return m_History; }
    // Holds the notices back for a scope; the caller holds the store lock throughout.
    class HistoryHold {
    public:
        explicit HistoryHold(ObjManager& store) REQUIRES(store.getLock()) : m_Store(store) { store.history().hold(); }
        // The analysis cannot tie the member back to the store its maker locked: the lock is checked here.
        ~HistoryHold() { release(); }
        HistoryHold(const HistoryHold&) = delete;
        HistoryHold& operator=(const HistoryHold&) = delete;
        void drop() { m_bDrop = true; }
        // Lets the notices go (or drops them) before the scope ends; once only.
        void release() {
            if (m_bReleased) return;
            m_bReleased = true;
            m_Store.getLock().assertHeld();
            m_Store.history().release(m_bDrop);
        }

    private:
        ObjManager& m_Store;
        bool m_bDrop = false;
        bool m_bReleased = false;
    };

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
                             const unsigned char* content) REQUIRES(m_Lock);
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
    std::int32_t clearInternTags() REQUIRES(m_Lock);

    // ---- attribute access
    // View of the stored bytes (mode 0 value, 1 type default, 2 minimum, 3 maximum); no lock.
    static std::int32_t getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, BaseAttribArray& view,
                                  const std::uint32_t& mode);
    // First element of a numeric or identifier attribute; D is a tag of DataTypes.h.
    template <typename D>
    std::int32_t getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, typename D::type* value,
                           const std::uint32_t& mode);
    // Attribute 2 holds the all-ones identifier: the object (a service's own type object) stays where
    // it was made and is never handed to other services or MainUnits. Takes the store lock.
    bool isObjAttrib2AllOnes(ObjHandle* handle);
    // Writes count elements. The caller holds the store lock.
    template <typename D>
    std::int32_t setAttribUnsave(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                 const KessTypes::Binary16& changer, std::uint8_t attribIndex,
                                 const typename D::type* values, std::uint16_t count, bool onlyIfChanged)
        REQUIRES(m_Lock);
    static std::int32_t getGroupPropID(ObjHandle*& handle, std::uint8_t attribIndex, std::uint8_t& groupIndex,
                                       std::uint8_t dataType);

    // ---- whole values, strings and arrays
    // Every element into the array (retyped to the attribute's datatype); takes the lock.
    std::int32_t getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, KessTypes::KVAArray& values,
                           const std::uint32_t& mode);
    // The stored bytes of a String or ResString attribute (every element) into a buffer of capacity bytes;
    // a value that does not fit is refused with Result::INVALID_ARGUMENT. Modes 0 and 1 only.
    std::int32_t getAttribString(ObjHandle*& handle, std::uint8_t attribIndex, void* buffer, std::uint32_t capacity,
                                 const std::uint32_t& mode);
    std::int32_t getAttribResString(ObjHandle*& handle, std::uint8_t attribIndex, void* buffer,
                                    std::uint32_t capacity, const std::uint32_t& mode);
    // The first element of a String attribute as text; modes 0 and 1 (others Result::WRONG_DATATYPE).
    std::int32_t getAttribUnsave(ObjHandle*& handle, std::uint8_t attribIndex, std::wstring& text,
                                 const std::uint32_t& mode) REQUIRES(m_Lock);
    std::int32_t getAttribUnsave(ObjHandle*& handle, std::uint8_t attribIndex, std::string& text,
                                 const std::uint32_t& mode) REQUIRES(m_Lock);
    // The same, taking the store lock.
    std::int32_t getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, std::wstring& text, const std::uint32_t& mode);
    std::int32_t getAttrib(ObjHandle*& handle, std::uint8_t attribIndex, std::string& text, const std::uint32_t& mode);
    // Length and stored characters of the first element (modes 2 and 3: the length limit, no pointer).
    // Takes no lock: the caller holds the store lock for as long as it reads `units`, which points
    // into the stored group.
    std::int32_t getAttribUnsaveString(ObjHandle*& handle, std::uint8_t attribIndex, std::uint16_t& length,
                                       const unsigned char*& units, const std::uint32_t& mode) REQUIRES(m_Lock);
    std::int32_t getAttribUnsaveResString(ObjHandle*& handle, std::uint8_t attribIndex, std::uint16_t& length,
                                          const unsigned char*& units, const std::uint32_t& mode) REQUIRES(m_Lock);

    // Whole-value writes of ResString, String and array attributes. The caller holds the store lock.
    std::int32_t setAttribUnsaveResString(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                          const KessTypes::Binary16& changer, std::uint8_t attribIndex,
                                          const KessTypes::ResString* values, std::uint16_t count, bool onlyIfChanged)
        REQUIRES(m_Lock);
    std::int32_t setAttribUnsave(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                 const KessTypes::Binary16& changer, std::uint8_t attribIndex, const std::wstring& text,
                                 bool onlyIfChanged) REQUIRES(m_Lock);
    std::int32_t setAttribUnsave(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                 const KessTypes::Binary16& changer, std::uint8_t attribIndex, const std::string& text,
                                 bool onlyIfChanged) REQUIRES(m_Lock);
    std::int32_t setAttribUnsave(ObjHandle*& handle, bool notifyHistory, const std::uint64_t& time,
                                 const KessTypes::Binary16& changer, std::uint8_t attribIndex,
                                 const KessTypes::KVAArray& values, bool onlyIfChanged) REQUIRES(m_Lock);

    // ---- properties and sizes (the caller holds the lock)
    std::int32_t getObjProperties(ObjHandle*& handle, ObjProps& props);
    std::int32_t getObjPropID(ObjHandle*& handle, KessTypes::Binary16& objID);
    std::int32_t getObjPropType(ObjHandle*& handle, std::uint32_t& typeID);
    std::int32_t getObjPropClass(ObjHandle*& handle, std::uint16_t& classification);
    std::int32_t getObjPropName(ObjHandle*& handle, std::string& name);
    std::int32_t getObjOwner(ObjHandle*& handle, std::uint16_t& owner);
    std::int32_t getObjOwner(ObjHandle*& handle, KessTypes::Binary16& owner);
    std::int32_t setObjOwner(ObjHandle*& handle, std::uint16_t owner);
    std::int32_t getObjPropState(ObjHandle*& handle, std::uint32_t& state);
    std::int32_t setObjPropState(ObjHandle*& handle, std::uint32_t state);
    std::int32_t getReadOnly(ObjHandle*& handle, bool& readOnly);
    std::int32_t setReadOnly(ObjHandle*& handle, bool readOnly);
    std::int32_t getGroupProperties(ObjHandle*& handle, std::uint8_t groupIndex, GroupProps& props);
    std::int32_t getGroupProperties(ObjHandle*& handle, std::uint8_t groupIndex, bool& isConst);
    static std::int32_t getGroupPropID(ObjHandle*& handle, std::uint8_t attribIndex, std::uint8_t& groupIndex);
    std::int32_t getGroupPropSpace(ObjHandle*& handle, std::uint8_t& slots);
    std::int32_t sizeGroups(ObjHandle*& handle, std::uint8_t& groups);
    std::int32_t isDefault(ObjHandle*& handle, std::uint8_t groupIndex, bool& isDefault);
    std::int32_t getDim(ObjHandle*& handle, std::uint8_t groupIndex, std::uint16_t& dim);
    std::int32_t getAttribProperties(ObjHandle*& handle, std::uint8_t attribIndex, AttribProps& props);
    std::int32_t pagesize(ObjHandle*& handle, std::uint32_t& size);
    std::int32_t pagesize(ObjHandle*& handle, std::uint8_t groupIndex, std::uint32_t& size);
    std::int32_t pagesizeMax(ObjHandle*& handle, std::uint8_t groupIndex, std::uint32_t& size);
    std::int32_t usedsize(ObjHandle*& handle, std::uint32_t& size);
    std::int32_t usedsize(ObjHandle*& handle, std::uint8_t groupIndex, std::uint32_t& size);
    std::int32_t usedsizeComplete(ObjHandle*& handle, std::uint32_t& size);
    std::int32_t getObjTypeVersion(std::uint32_t typeID, std::uint16_t& versMajor, std::uint16_t& versComp);
    std::int32_t getObjTypeScopes(std::uint32_t typeID, KessTypes::KVAArray& scopes);
    std::int32_t defineType(ObjHandle*& handle);
    void printObject(std::ostream& os, ObjHandle*& handle);

    // ---- groups (the caller holds the lock)
    std::int32_t getGroup(std::uint32_t& size, ObjHandle*& handle, std::uint8_t groupIndex, std::uint16_t& dim,
                          std::ostream& out);
    std::int32_t getGroup(std::uint32_t& size, ObjHandle*& handle, std::uint8_t groupIndex, std::uint16_t& dim,
                          void* target, std::uint32_t capacity, std::uint32_t offset);
    std::int32_t getGroup(ObjHandle*& handle, std::uint8_t groupIndex, std::vector<KessTypes::KVAArray>& values);
    std::int32_t getVersion(ObjHandle*& handle, std::uint8_t groupIndex, std::uint64_t& time, std::uint16_t& changer);
    std::int32_t getVersion(ObjHandle*& handle, std::uint8_t groupIndex, std::uint64_t& time,
                            KessTypes::Binary16& changer);
    // Group writes (setGroupUnsave, setGroupUnsaveUniqueCheck, setGroupUnsaveImplicit) and the whole-object
    // write setObjectUnsave: the caller holds the store lock; none of them takes it.
    std::int32_t setGroupUnsave(const void* content, std::uint32_t size, ObjHandle*& handle, bool notify,
                                const std::uint64_t& time, const KessTypes::Binary16& changer, std::uint8_t groupIndex,
                                std::uint16_t dim, bool onlyIfChanged) REQUIRES(m_Lock);
    // Group content that arrived in a message: bytes buffer + start to buffer + end. Offsets are full
    // frame offsets: a group may fill a frame of up to DDI_MSG_MTU bytes.
    std::int32_t setGroupUnsaveUniqueCheck(ObjHandle*& handle, bool notify, const std::uint64_t& time,
                                           const KessTypes::Binary16& changer, std::uint8_t groupIndex,
                                           std::uint16_t dim, bool onlyIfChanged, const void* buffer, std::uint32_t end,
                                           std::uint32_t start) REQUIRES(m_Lock);
    std::int32_t setGroupUnsave(ObjHandle*& handle, bool notify, const std::uint64_t& time,
                                const KessTypes::Binary16& changer, std::uint8_t groupIndex,
                                const std::vector<KessTypes::KVAArray>& values, bool onlyIfChanged) REQUIRES(m_Lock);
    std::int32_t setGroupUnsave(ObjHandle*& handle, bool notify, const std::uint64_t& time,
                                const KessTypes::Binary16& changer, std::uint8_t count, const GroupValues* entries,
                                bool onlyIfChanged, ChangesMap& changes) REQUIRES(m_Lock);
    // Group content read from the store's own files: no rights, limit or unique checks, no notice.
    std::int32_t setGroupUnsaveImplicit(ObjHandle*& handle, const std::uint64_t& time, std::uint16_t changer,
                                        std::uint8_t groupIndex, std::uint16_t dim, std::istream& in,
                                        std::uint32_t byteCount) REQUIRES(m_Lock);
    std::int32_t setGroupUnsaveImplicit(ObjHandle*& handle, const std::uint64_t& time, std::uint16_t changer,
                                        std::uint8_t groupIndex, std::uint16_t dim, const void* buffer,
                                        std::uint16_t end, std::uint32_t start) REQUIRES(m_Lock);
    std::int32_t setObjectUnsave(ObjHandle*& target, ObjHandle*& source, bool force, bool notify,
                                 const std::uint64_t& time, const KessTypes::Binary16& changer, bool onlyIfChanged,
                                 ChangesMap* changes) REQUIRES(m_Lock);
    std::int32_t invalidObj(ObjHandle*& handle, bool notify, const std::uint64_t& time,
                            const KessTypes::Binary16& changer) REQUIRES(m_Lock);
    static std::int32_t checkDumpSize(Obj* obj, std::uint8_t groupIndex, Group* group, std::uint32_t size,
                                      std::uint32_t expected);

    const Registry& getRegistry() const REQUIRES(m_Lock) { return m_Registry; }

    OriginIdMap m_OriginIdMap;

private:
    // A snapshot load fills the registry in bulk, under the store lock.
    friend class ObjLoadBatch;
    std::int32_t writeGroupContent(ObjHandle*& handle, bool notify, const std::uint64_t& time,
                                   const KessTypes::Binary16& changer, std::uint8_t groupIndex, std::uint16_t dim,
                                   bool onlyIfChanged, const void* content, std::uint32_t size, Group* group,
                                   bool isDefault, bool uniqueCheckVariant) REQUIRES(m_Lock);
    std::int32_t registerCommon(ObjHandle*& handle, const KessTypes::Binary16& owner, bool notify, bool unique,
                                const char* name);

    mutable KessTools::CriticalSection m_Lock;
    Registry m_Registry GUARDED_BY(m_Lock);
    ObjTypeDefinition* m_pTypeDefinition = nullptr;
    ObjMngHistoryInterface* m_pHistory = nullptr;
    HistoryNotices m_History GUARDED_BY(m_Lock);
};

// The first element of an identifier attribute's value (mode 0), as getAttrib<DT::ID> reads it; an
// attribute that leads a group of fixed layout, as the Context attribute does, is read straight from
// the group's bytes without binding the group's definitions. The caller holds the store lock.
std::int32_t getFirstIDUnsave(ObjManager& store, ObjHandle*& handle, std::uint8_t attribIndex, KessTypes::Binary16& id)
    REQUIRES(store.getLock());

// freeObjHandle and freeObjHandles (ObjHandle.h) for a caller that holds the manager's store lock.
std::int32_t freeObjHandleUnsave(ObjManager* manager, ObjHandle*& handle) REQUIRES(manager->getLock());
std::int32_t freeObjHandlesUnsave(ObjManager* manager, std::vector<ObjHandle*>& handles)
    REQUIRES(manager->getLock());

}  // namespace KessVaro
