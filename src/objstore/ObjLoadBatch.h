#pragma once
// Objects a snapshot load creates, listed in the store together at the end: their keys are collected
// during the load, sorted once per type, and each type's index is built in key order, instead of one
// ordered insertion per object. The listing rules stay those of registering one by one: an ObjID the
// store lists already, or one met earlier in the same load, is refused at the point where it is met.

#include <cstdint>
#include <vector>

#include "objstore/BlockPool.h"
#include "objstore/Obj.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

class ObjHandle;
class ObjType;

// Group content read from the store's own files into an object a load is creating (no handle yet): the
// checks and the commit of ObjManager::setGroupUnsaveImplicit, on content where it lies.
std::int32_t setLoadedGroup(Obj* obj, const std::uint64_t& time, std::uint16_t changer, std::uint8_t groupIndex,
                            std::uint16_t dim, const void* content, std::uint32_t size);
// The checks of setLoadedGroup: the group exists in the type and the content fits its layout exactly.
std::int32_t checkLoadedGroup(ObjType* type, std::uint8_t groupIndex, std::uint16_t dim, const void* content,
                              std::uint32_t size);

// The groups a load reads for one object, checked and kept until the object is made with all of them in
// one block (Obj::withGroups): one allocation per object, its groups beside it. Reused from object to
// object, so keeping them allocates nothing once it has held the biggest object.
class LoadedGroups {
public:
    // Starts an object of the type.
    void begin(ObjType* type);
    // As setLoadedGroup: the checked content is copied.
    std::int32_t add(const std::uint64_t& time, std::uint16_t changer, std::uint8_t groupIndex, std::uint16_t dim,
                     const void* content, std::uint32_t size);
    // The new, unregistered object with the groups added since begin.
    Obj* make(const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator);

private:
    ObjType* m_pType = nullptr;
    std::vector<GroupData> m_Groups;
    std::vector<std::size_t> m_Offsets;  // where each group's bytes lie in m_Bytes
    std::vector<unsigned char> m_Bytes;
};

class ObjLoadBatch {
public:
    explicit ObjLoadBatch(ObjManager& mng);
    // Objects added and not listed are deleted.
    ~ObjLoadBatch();
    ObjLoadBatch(const ObjLoadBatch&) = delete;
    ObjLoadBatch& operator=(const ObjLoadBatch&) = delete;

    // The lock of the store the batch fills.
    KessTools::CriticalSection& storeLock() const RETURN_CAPABILITY(m_Mng.getLock()) { return m_Mng.getLock(); }

    // Takes the new, unlisted object when its ObjID is free in its type; false (object not taken) when the
    // store or this batch lists it already. The caller holds the store lock.
    bool add(Obj* obj) REQUIRES(m_Mng.getLock());
    // Room for about `count` objects, where the system gives it: a big load's list is not copied as it
    // grows.
    void reserve(std::size_t count);
    // Says which key comes next, well before its add: the table line add will probe is fetched meanwhile.
    void expect(std::uint32_t typeID, const KessTypes::Binary16& objID) const;
    // Lists every object added so far; with `handles`, a handle of each is appended in the order of
    // adding. The caller holds the store lock.
    void list(std::vector<ObjHandle*>* handles) REQUIRES(m_Mng.getLock());

private:
    struct Entry {
        std::uint32_t typeID;
        std::uint64_t high;  // the ObjID's bytes as two big-endian words: their order is the bytes' order
        std::uint64_t low;
        Obj* obj;
    };
    static bool before(const Entry& a, const Entry& b);
    // The ObjID whose bytes the entry holds.
    static KessTypes::Binary16 keyOf(const Entry& entry);
    bool listedBefore(std::uint32_t typeID, const Obj* obj) const REQUIRES(m_Mng.getLock());
    ObjManager::Registry& registry() REQUIRES(m_Mng.getLock());
    void grow();

    ObjManager& m_Mng;
    std::vector<Entry, LargeArrayAllocator<Entry>> m_Entries;  // in the order of adding
    // Open addressing over m_Entries: index + 1 and hash, 0 free.
    std::vector<std::uint64_t, LargeArrayAllocator<std::uint64_t>> m_Slots;
    // While every key came after the one before (a file written in key order), a new key that comes after
    // the last cannot be in the batch: the table is built only when the order first breaks.
    bool m_bInOrder = true;
};

}  // namespace KessVaro
