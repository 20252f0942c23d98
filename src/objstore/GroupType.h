#pragma once
// Group types (options, rights, attribute definitions in buffer order, default content) and groups
// (one object's packed values of a group, with the stamp of their last change).

#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <vector>

#include "KessVaro/GroupProps.h"
#include "objstore/BlockPool.h"

namespace KessVaro {

class BaseAttrib;
class GroupType;

class Group {
public:
    explicit Group(GroupType* groupType);
    Group(const Group& other);
    Group& operator=(const Group&) = delete;
    ~Group() { freeHeap(); }

    // A group whose bytes lie in the same block as the group, room for `capacity` of them: one allocation
    // where a group with its own buffer needs two. Unless told otherwise the block comes from the group
    // type's pool, so a store filled object by object does not grow the heap a page at a time; such a
    // group keeps its group type. Deleted like any group.
    static Group* withRoom(GroupType* groupType, std::uint32_t capacity, bool inTypeBlock = true);
    // A copy of dimension, bytes and stamp in one block.
    static Group* copyOf(const Group& other);
    // Bytes a group with room for `capacity` bytes takes in a block, a multiple of the group's alignment.
    static std::size_t blockBytes(std::uint32_t capacity) {
        const std::size_t bytes = sizeof(Group) - sizeof(Tail) + std::max<std::size_t>(capacity, sizeof(Tail));
        return (bytes + alignof(Group) - 1) / alignof(Group) * alignof(Group);
    }
    // A group with room for `capacity` bytes made in `memory` (blockBytes(capacity) bytes of the block of
    // the object whose group it is): deleting it ends it, the memory goes with the object's block. Such a
    // group keeps its group type.
    static Group* inBlock(void* memory, GroupType* groupType, std::uint32_t capacity);
    // A copy of dimension, bytes and stamp made in `memory` like inBlock, with room for the bytes.
    static Group* copyInto(void* memory, const Group& other);
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* block) { ::operator delete(block); }
    // Groups made by withRoom are bigger than the class: every group is given back as the block it came in,
    // to where it came from.
    static void operator delete(Group* group, std::destroying_delete_t);

    void allocate();
    // Stamps the change; const groups keep their zero stamp.
    void setChange(std::uint64_t changeTime, std::uint16_t changer);
    void setBuffer(const void* source, std::uint32_t byteCount);
    // Takes dimension, bytes and stamp of a group of the same group type.
    void assign(const Group& other);
    // Becomes a copy of any group (also of another group type, unless it lies in a block of its group
    // type's pool), reusing the own buffer when it has the size needed.
    void copyFrom(const Group& other);
    // Gives the buffer back (size 0).
    void dropBuffer() {
        freeHeap();
        m_nBuffer = EBuffer_NONE;
        m_nSize = 0;
    }
    void layout(std::int32_t& result);
    // Writes change time (8 bytes) and changer (2 bytes) at the offset.
    void writeChangeStamp(unsigned char* buffer, std::uint16_t offset) const;

    GroupType* getGroupType() const { return m_pGroupType; }
    std::uint16_t getDim() const { return m_nDim; }
    void setDim(std::uint16_t dim) { m_nDim = dim; }
    std::uint32_t getSize() const { return m_nSize; }
    unsigned char* getBuffer() const {
        if (m_nBuffer == EBuffer_HEAP) return m_Tail.heap;
        return m_nBuffer == EBuffer_ROOM ? reinterpret_cast<unsigned char*>(const_cast<Tail*>(&m_Tail)) : nullptr;
    }
    std::uint64_t getChangeTime() const { return m_nChangeTime; }
    std::uint16_t getChanger() const { return m_nChanger; }

private:
    friend class GroupType;
    void takeBuffer(std::unique_ptr<unsigned char[]> buffer, std::uint32_t size);
    // A buffer of byteCount bytes, zero-filled unless the caller fills it: the room where it suffices,
    // else the heap.
    void placeBuffer(std::uint32_t byteCount, bool zeroed = true);
    // The room starts at the tail and goes on behind the group as far as its block reaches.
    unsigned char* room() { return reinterpret_cast<unsigned char*>(&m_Tail); }
    // A group that must keep its group type: its block belongs to that type's pool or to an object.
    bool keepsGroupType() const { return m_nPlace == EPlace_POOL || m_nPlace == EPlace_OBJECT; }
    void copyStateFrom(const Group& other);
    void freeHeap() {
        if (m_nBuffer == EBuffer_HEAP) delete[] m_Tail.heap;
    }
    // A group made in `block`, with room for `capacity` bytes there.
    static Group* placed(void* block, GroupType* groupType, std::uint32_t capacity, std::uint8_t place);

    // Where the group's block came from.
    enum EPlace : std::uint8_t {
        EPlace_NEW = 0,     // new or a variable: the room is the tail alone
        EPlace_HEAP = 1,    // withRoom, a heap block
        EPlace_POOL = 2,    // withRoom, a block of the group type's pool
        EPlace_OBJECT = 3,  // inBlock, part of an object's block
    };
    // Where the bytes lie.
    enum EBuffer : std::uint8_t {
        EBuffer_NONE = 0,  // no buffer
        EBuffer_ROOM = 1,  // in the room
        EBuffer_HEAP = 2,  // in a heap buffer of the group's own, whose address the tail holds
    };
    // The last field: a group whose bytes fit the room needs no pointer to them.
    union Tail {
        unsigned char* heap;
        unsigned char bytes[8];
    };

    GroupType* m_pGroupType;
    std::uint64_t m_nChangeTime = 0;
    std::uint32_t m_nSize = 0;
    std::uint32_t m_nRoom = sizeof(Tail);
    std::uint16_t m_nDim = 0;
    std::uint16_t m_nChanger = 0;
    std::uint8_t m_nPlace = EPlace_NEW;
    std::uint8_t m_nBuffer = EBuffer_NONE;
    Tail m_Tail{nullptr};
};

class GroupType {
public:
    enum EFlag : std::uint8_t {
        EFlag_UNIQUE = 0x01,
        EFlag_CONTAINER = 0x02,
        EFlag_PUBLIC = 0x04,
        EFlag_COUNTER = 0x08,
    };

    explicit GroupType(const GroupProps& props);
    GroupType(const GroupType&) = delete;
    GroupType& operator=(const GroupType&) = delete;
    ~GroupType();

    std::int32_t addAttrib(BaseAttrib* attrib, std::uint32_t growth);
    void setVariableLayout() { m_bFixedLayout = false; }

    const std::vector<BaseAttrib*>& getAttribs() const { return m_Attribs; }
    std::uint8_t getAttribCount() const { return static_cast<std::uint8_t>(m_Attribs.size()); }
    std::uint32_t getRowSize() const;

    void layout(std::int32_t& result, Group& group);
    void resize(std::int32_t& result, Group& group, std::uint16_t dim);
    void resizeAttrib(std::int32_t& result, Group& group, BaseAttrib* attrib, std::uint32_t newSize);
    void writeGroup(std::int32_t& result, Group& group, std::uint16_t dim, const void* source,
                    std::uint32_t sourceSize, bool compare);
    void writeRow(std::int32_t& result, Group& group, std::uint16_t index, const void* source,
                  std::uint32_t sourceSize, bool compare);
    // True when the content holds exactly dim elements of every attribute in their stored forms.
    bool checkLayout(const void* source, std::uint32_t sourceSize, std::uint16_t dim) const;
    std::int32_t readGroup(const Group& group, void* target, std::uint32_t targetSize, std::uint16_t& dim,
                           std::uint32_t& size) const;
    void copyIn(std::int32_t& result, Group& group, const void* source, std::uint32_t sourceSize);
    void readFromStream(Group& group, std::istream& in, std::uint32_t byteCount);

    static void checkTarget(std::int32_t& result, const void* target, std::uint32_t targetSize,
                            std::uint32_t neededSize);
    static void checkSource(std::int32_t& result, std::uint32_t sourceSize, std::uint32_t limit);
    std::int32_t checkReadAccess(std::uint8_t rights) const;
    std::int32_t checkWriteAccess(std::uint8_t rights) const;

    std::uint16_t getGroupTypeCode() const { return m_nGroupType; }
    std::uint32_t getAlteration() const { return m_nAlteration; }
    bool isConst() const { return m_nAlteration == 0; }
    std::uint8_t getFlags() const { return m_nFlags; }
    bool isUnique() const { return (m_nFlags & EFlag_UNIQUE) != 0; }
    bool isContainer() const { return (m_nFlags & EFlag_CONTAINER) != 0; }
    bool isPublic() const { return (m_nFlags & EFlag_PUBLIC) != 0; }
    bool isCounter() const { return (m_nFlags & EFlag_COUNTER) != 0; }
    std::uint8_t getReadAccess() const { return m_nReadAccess; }
    std::uint8_t getWriteAccess() const { return m_nWriteAccess; }
    std::uint16_t getMaxDim() const { return m_nMaxDim; }
    std::uint32_t getElemSize() const { return m_nElemSize; }
    Group* getDefaultGroup() const { return m_pDefaultGroup; }
    BlockPool& getGroupBlocks() { return m_GroupBlocks; }
    bool isFixedLayout() const { return m_bFixedLayout; }

private:
    std::uint16_t m_nGroupType;
    std::uint32_t m_nAlteration;
    std::uint8_t m_nFlags = 0;
    std::uint8_t m_nReadAccess;
    std::uint8_t m_nWriteAccess;
    std::uint16_t m_nMaxDim = 1;
    std::uint32_t m_nElemSize = 0;
    Group* m_pDefaultGroup;
    std::vector<BaseAttrib*> m_Attribs;  // definitions belong to the object type
    // Per attribute: whether its elements carry their own length. Known when the attribute is added,
    // so the checks of every loaded group need no type test.
    std::vector<bool> m_VariableAttribs;
    std::uint32_t m_nVariableAttribs = 0;
    std::uint32_t m_nFixedRowBytes = 0;  // one element of each attribute that is not variable
    bool m_bFixedLayout = true;
    std::uint16_t m_nLayoutDim = 1;
    BlockPool m_GroupBlocks;  // groups made by Group::withRoom
};

}  // namespace KessVaro
