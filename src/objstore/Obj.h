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

// Content of one group of an object made with its groups at once (Obj::withGroups): group index,
// dimension, stamp and bytes.
struct GroupData {
    std::uint8_t index = 0;
    std::uint16_t dim = 0;
    std::uint16_t changer = 0;
    std::uint64_t changeTime = 0;
    const void* bytes = nullptr;
    std::uint32_t size = 0;
};

class Obj {
public:
    static constexpr std::uint8_t FLAG_READONLY = 0x01;

    // An object whose group slots lie on the heap (an object made by the type builder, or on the stack).
    Obj(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator);
    Obj(const Obj&) = delete;
    Obj& operator=(const Obj&) = delete;
    ~Obj();
    // A new object with no own groups, in one block of its type's pool with its group slots: a store's
    // objects lie in big chunks instead of a heap block each.
    static Obj* make(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime,
                     std::uint16_t creator);
    // A new object with these groups, all in one block of its type's pool with the object and its slots.
    // Each content's group index is below the type's group table size and names a group type; an index
    // that comes again replaces the content given before (as a second write of the group would).
    static Obj* withGroups(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime,
                           std::uint16_t creator, const GroupData* groups, std::size_t count);
    // A copy of the source with the new ObjID, create time and creator, in one block like withGroups: same
    // type, owner, last changed group, flags and property state, a copy of every own group of the source
    // except the groups whose group type is Unique when copyUnique is false.
    static Obj* copyOf(const Obj& source, const KessTypes::Binary16& objID, std::uint64_t createTime,
                       std::uint16_t creator, bool copyUnique);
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
    void* getInternTag() const {
        return m_bInternWord ? const_cast<std::uint64_t*>(&m_Intern.word) : m_Intern.block;
    }
    void setInternTag(void* tag) {
        if (tag == &m_Intern.word) return;  // the word the object holds already
        m_Intern.block = tag;
        m_bInternWord = false;
    }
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
    std::size_t getSlotCount() const { return m_nSlots; }
    Group* getOwnGroup(std::uint8_t index) const {
        if (index >= m_nSlots) return nullptr;
        const std::uint8_t position = slotMap()[index];
        return position ? m_pOwn[position - 1] : nullptr;
    }

private:
    // An object in a block of `blockSize` bytes of its type's pool, with `slots` slots and room for `own`
    // own groups behind it.
    Obj(ObjType* type, const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator,
        std::uint32_t blockSize, std::size_t slots, std::size_t own);
    // The block for an object with `slots` slots, room for `own` own groups and `groupBytes` bytes of
    // groups behind them.
    static void* takeBlock(ObjType* type, std::size_t slots, std::size_t own, std::size_t groupBytes,
                           std::uint32_t& blockSize);
    // Bytes of the slot map of `slots` slots, which keeps the own groups' array aligned behind it.
    static std::size_t mapBytes(std::size_t slots) { return (slots + 7) / 8 * 8; }
    std::uint8_t* slotMap() const { return reinterpret_cast<std::uint8_t*>(m_pOwn) - mapBytes(m_nSlots); }
    // Makes the slot of `index` hold `group` (NULL: the type default again).
    void setSlot(std::uint8_t index, Group* group);
    // Moves the slot map and the own groups onto the heap, with `slots` slots and room for `own` groups.
    void relayout(std::size_t slots, std::size_t own);
    Group* defaultGroup(std::uint8_t index) const;
    std::size_t definedGroupSlots() const;

    friend class ObjIndex;

    // The fields are ordered so that nothing pads them: a store holds millions of objects. The ObjID and
    // the links of the store's index (ObjIndex) come first, so that a lookup reads one line per object.
    KessTypes::Binary16 m_ObjID;
    Obj* m_pIndexParent = nullptr;
    Obj* m_pIndexChild[2] = {};
    ObjType* m_pType;
    std::uint64_t m_nCreateTime;
    union {
        void* block;  // allocated with std::malloc, freed by the object
        std::uint64_t word;
    } m_Intern{nullptr};
    ObjTag* m_pTag = nullptr;
    ObjHandle* m_pHandle = nullptr;
    std::atomic<ObjManager*> m_pManager{nullptr};
    // The own groups, in the order their slots first got one. A byte per group index lies right before
    // them, the slot map: 0 for the type default, k for the group at m_pOwn[k - 1] (which may be NULL
    // again). Map and groups lie behind the object in its block, or in a heap block of their own; most
    // objects have an own group in a few of their type's group slots.
    Group** m_pOwn;
    std::uint32_t m_nPropState = 0;
    std::uint32_t m_nBlockSize = 0;  // the block's size in the type's pool; 0: not from the pool
    std::uint16_t m_nCreator;
    std::uint16_t m_nOwner = 0;
    std::uint8_t m_nFlags = 0;
    std::uint8_t m_nHistFlags = 0;
    std::uint8_t m_nLastChangedGroup = 0;
    std::uint8_t m_nSlots = 0;        // group indices
    std::uint8_t m_nOwn = 0;          // places of m_pOwn in use
    std::uint8_t m_nOwnCapacity = 0;  // places of m_pOwn
    bool m_bSlotsOnHeap = false;
    bool m_bInternWord = false;
    bool m_bIndexRed = false;
};

}  // namespace KessVaro
