#pragma once
// A store object: identity, type, origins, flags, tags and one slot per group of its type. An empty slot
// reads the type's default group; the object gets its own copy of a group on the first write.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class Group;
class ObjHandle;
class ObjManager;
class ObjTag;
class ObjType;

enum EGroupAccess : std::uint32_t {
    EGroupAccess_READ = 0,
    EGroupAccess_WRITE = 1,
    EGroupAccess_WRITE2 = 2,
    EGroupAccess_DEFAULT = 3,
    EGroupAccess_OWN = 4,
};

// Groups of an object that were written by one change (or still hold the type defaults: the creation entry).
struct VersionEntry {
    std::uint64_t m_nChangeTime = 0;
    std::uint16_t m_nChanger = 0;
    std::vector<std::pair<std::uint8_t, Group*>> m_Groups;
};

// An object's group slots: in the object itself for the usual number of groups, on the heap beyond.
class GroupSlots {
public:
    GroupSlots() = default;
    GroupSlots(const GroupSlots&) = delete;
    GroupSlots& operator=(const GroupSlots&) = delete;
    ~GroupSlots() {
        if (m_pSlots != m_Inline) delete[] m_pSlots;
    }

    std::size_t size() const { return m_nSize; }
    Group*& operator[](std::size_t index) { return m_pSlots[index]; }
    Group* operator[](std::size_t index) const { return m_pSlots[index]; }
    Group** begin() { return m_pSlots; }
    Group** end() { return m_pSlots + m_nSize; }
    // New slots are empty (the type default).
    void resize(std::size_t count);
    void clear() { m_nSize = 0; }

private:
    static constexpr std::size_t kInline = 12;
    Group** m_pSlots = m_Inline;
    std::size_t m_nSize = 0;
    std::size_t m_nCapacity = kInline;
    Group* m_Inline[kInline] = {};
};

class Obj {
public:
    static constexpr std::uint8_t FLAG_READONLY = 0x01;

    Obj(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator);
    Obj(const Obj& source, const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator,
        bool copyUnique);
    Obj(const Obj&) = delete;
    Obj& operator=(const Obj&) = delete;
    ~Obj();
    // A new object in a block of its type's pool: a store filled object by object takes its objects from
    // big chunks instead of growing the heap a page at a time. Deleted like any object.
    static Obj* inTypeBlock(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime,
                            std::uint16_t creator);
    // A new object on the heap (a load's: its thread's heap keeps what an earlier store gave back).
    static Obj* onHeap(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime,
                       std::uint16_t creator);
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* block) { ::operator delete(block); }
    // Gives a block back where it came from.
    static void operator delete(Obj* obj, std::destroying_delete_t);

    std::int32_t getGroup(Group*& group, std::uint8_t index, std::uint32_t access, bool& isDefault);
    std::int32_t isDefault(std::uint8_t index, bool& isDefault) const;
    void resetGroup(std::uint8_t index);
    std::int32_t resetToDefault(std::uint64_t changeTime, std::uint16_t changer);
    void copyGroups(const Obj& source);
    bool isEqualData(const Obj& other) const;
    std::pair<std::uint64_t, std::uint16_t> getLastChange() const;
    void noteChange(std::uint64_t changeTime, std::uint8_t index);
    void setTag(ObjTag* tag);
    void setGroupSlot(std::uint8_t index, Group* group);
    std::uint32_t getGroupSize(std::uint8_t index);
    std::int32_t getVersionList(std::vector<VersionEntry>& list);

    const KessTypes::Binary16& getObjID() const { return m_ObjID; }
    ObjType* getType() const { return m_pType; }
    std::uint64_t getCreateTime() const { return m_nCreateTime; }
    std::uint16_t getCreator() const { return m_nCreator; }
    // Intern tags are one 64-bit word (a file position, a time). Blocks given to setInternTag are allocated
    // with std::malloc and freed by the object with std::free; useInternWord makes the tag a zeroed word
    // the object holds itself, without a block.
    void* getInternTag() const { return m_pInternTag; }
    void setInternTag(void* tag) { m_pInternTag = tag; }
    std::uint64_t* useInternWord();
    // Frees a block tag; the tag is NULL afterwards.
    void dropInternTag();
    std::uint8_t getFlags() const { return m_nFlags; }
    // The history recorder's cached answer for this object: HIST_EVALUATED once its filters were asked,
    // HIST_SELECTED when one of them selected it.
    static constexpr std::uint8_t HIST_EVALUATED = 0x01;
    static constexpr std::uint8_t HIST_SELECTED = 0x02;
    std::uint8_t getHistFlags() const { return m_nHistFlags; }
    void setHistFlags(std::uint8_t flags) { m_nHistFlags = flags; }
    void setFlags(std::uint8_t flags) { m_nFlags = flags; }
    bool isReadOnly() const { return (m_nFlags & FLAG_READONLY) != 0; }
    ObjTag* getTag() const { return m_pTag; }
    std::uint16_t getOwner() const { return m_nOwner; }
    void setOwner(std::uint16_t owner) { m_nOwner = owner; }
    // The manager whose registry lists the object, NULL while it is not listed (changed under that
    // manager's lock; read by a holder of a reference that drops it without the lock).
    ObjManager* getManager() const { return m_pManager.load(std::memory_order_acquire); }
    void setManager(ObjManager* manager) { m_pManager.store(manager, std::memory_order_release); }
    ObjHandle* getHandle() const { return m_pHandle; }
    void setHandle(ObjHandle* handle) { m_pHandle = handle; }
    std::uint8_t getLastChangedGroup() const { return m_nLastChangedGroup; }
    void setLastChangedGroup(std::uint8_t index) { m_nLastChangedGroup = index; }
    std::uint32_t getPropState() const { return m_nPropState; }
    void setPropState(std::uint32_t state) { m_nPropState = state; }
    std::size_t getSlotCount() const { return m_Groups.size(); }
    Group* getOwnGroup(std::uint8_t index) const { return index < m_Groups.size() ? m_Groups[index] : nullptr; }

private:
    Group* defaultGroup(std::uint8_t index) const;
    std::size_t definedGroupSlots() const;

    KessTypes::Binary16 m_ObjID;
    ObjType* m_pType;
    std::uint64_t m_nCreateTime;
    std::uint16_t m_nCreator;
    void* m_pInternTag = nullptr;
    std::uint64_t m_nInternWord = 0;
    std::uint8_t m_nFlags = 0;
    std::uint8_t m_nHistFlags = 0;
    bool m_bInTypeBlock = false;  // the block belongs to the type's pool
    ObjTag* m_pTag = nullptr;
    std::uint16_t m_nOwner = 0;
    ObjHandle* m_pHandle = nullptr;
    std::atomic<ObjManager*> m_pManager{nullptr};
    std::uint8_t m_nLastChangedGroup = 0;
    GroupSlots m_Groups;  // own groups; nullptr = type default
    std::uint32_t m_nPropState = 0;
};

}  // namespace KessVaro
