/*
 * Stores the values of one attribute group of an object and describes their byte layout. A
 * GroupType owns the attribute list, computes each attribute's offset within a group's buffer, and
 * binds the attributes to a given group's bytes. It also validates, writes, resizes and reads
 * group buffers, which hold each attribute's elements together, column after column, for dim rows.
 * A Group holds the bytes, the dim and a change stamp; it keeps its buffer in the room after the
 * object when it fits, and on the heap otherwise. Its block comes from the type's pool, the heap
 * or an enclosing object, and its destroying delete returns the block there.
 */
#include "objstore/GroupType.h"

#include <algorithm>
#include <cstring>
#include <istream>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"

namespace KessVaro {

namespace {

std::unique_ptr<unsigned char[]> newBuffer(std::uint32_t size) {
    // Zero-filled; a zero-size buffer still exists, so an emptied container stays bindable.
    return std::unique_ptr<unsigned char[]>(new unsigned char[size]());
}

}  // namespace

// ---------------------------------------------------------------- Group

Group::Group(GroupType* groupType) : m_pGroupType(groupType) {}

Group::Group(const Group& other)
    : m_pGroupType(other.m_pGroupType),
      m_nChangeTime(other.m_nChangeTime),
      m_nSize(other.m_nSize),
      m_nDim(other.m_nDim),
      m_nChanger(other.m_nChanger) {
    // A group without a buffer is copied without one but keeps its size, so allocate can create
    // the bytes later.
    if (other.getBuffer()) {
        placeBuffer(m_nSize, false);
        if (m_nSize) std::memcpy(getBuffer(), other.getBuffer(), m_nSize);
    }
}

Group* Group::placed(void* block, GroupType* groupType, std::uint32_t capacity, std::uint8_t place) {
    Group* group = ::new (block) Group(groupType);
    group->m_nPlace = place;
    // capacity is the byte count the block reserves for the buffer; placeBuffer keeps a buffer
    // there whenever it fits in m_nRoom.
    group->m_nRoom = std::max<std::uint32_t>(capacity, sizeof(Tail));
    return group;
}

Group* Group::withRoom(GroupType* groupType, std::uint32_t capacity, bool inTypeBlock) {
    static_assert(sizeof(Group) % alignof(Group) == 0);
    const std::size_t size = blockBytes(capacity);
    inTypeBlock = inTypeBlock && groupType != nullptr;
    // A null group type has no pool, so such a group always comes from the heap; m_nPlace records
    // the source for the destroying delete.
    void* block = inTypeBlock ? groupType->getGroupBlocks().take(size) : ::operator new(size);
    return placed(block, groupType, capacity, inTypeBlock ? EPlace_POOL : EPlace_HEAP);
}

Group* Group::inBlock(void* memory, GroupType* groupType, std::uint32_t capacity) {
    return placed(memory, groupType, capacity, EPlace_OBJECT);
}

void Group::operator delete(Group* group, std::destroying_delete_t) {
    // The place, size and pool are read before the destructor ends the object's lifetime. A group
    // in an object's block is only destroyed, because that memory belongs to the object.
    const EPlace place = static_cast<EPlace>(group->m_nPlace);
    const std::size_t size = blockBytes(group->m_nRoom);
    BlockPool* blocks = place == EPlace_POOL ? &group->m_pGroupType->getGroupBlocks() : nullptr;
    group->~Group();
    if (blocks)
        blocks->give(group, size);
    else if (place != EPlace_OBJECT)
        ::operator delete(group);
}

// Writes straight into the room: copyOf and copyInto make the group with room for other's size, so
// no heap buffer is needed.
void Group::copyStateFrom(const Group& other) {
    m_nDim = other.m_nDim;
    m_nSize = other.m_nSize;
    m_nChangeTime = other.m_nChangeTime;
    m_nChanger = other.m_nChanger;
    if (other.getBuffer()) {
        m_nBuffer = EBuffer_ROOM;
        if (other.m_nSize) std::memcpy(room(), other.getBuffer(), other.m_nSize);
    }
}

Group* Group::copyOf(const Group& other) {
    // Capacity is 0 when other has no buffer: only the dim, size and stamps are copied, and the
    // new group stays without a buffer.
    Group* group = withRoom(other.m_pGroupType, other.getBuffer() ? other.m_nSize : 0);
    group->copyStateFrom(other);
    return group;
}

Group* Group::copyInto(void* memory, const Group& other) {
    Group* group = inBlock(memory, other.m_pGroupType, other.getBuffer() ? other.m_nSize : 0);
    group->copyStateFrom(other);
    return group;
}

void Group::placeBuffer(std::uint32_t byteCount, bool zeroed) {
    // Any heap buffer is freed first. With m_nRoom 16, for example, 12 bytes stay in the room
    // while 40 bytes take a new heap array. Without zeroed, room bytes keep their old content and
    // heap bytes are left uninitialized.
    freeHeap();
    if (byteCount <= m_nRoom) {
        m_nBuffer = EBuffer_ROOM;
        if (byteCount && zeroed) std::memset(room(), 0, byteCount);
    } else {
        m_Tail.heap = zeroed ? newBuffer(byteCount).release() : new unsigned char[byteCount];
        m_nBuffer = EBuffer_HEAP;
    }
    m_nSize = byteCount;
}

void Group::allocate() {
    // Gives its zeroed bytes to a group whose size is known but has no buffer, as left by copying
    // a group without one.
    if (m_nBuffer == EBuffer_NONE && m_nSize > 0) placeBuffer(m_nSize);
}

void Group::setChange(std::uint64_t changeTime, std::uint16_t changer) {
    // Groups of a type without alteration keep their stamp.
    if (m_pGroupType->getAlteration() == 0) return;
    m_nChangeTime = changeTime;
    m_nChanger = changer;
}

void Group::setBuffer(const void* source, std::uint32_t byteCount) {
    // The buffer is replaced only when the size changes or none exists, and a null source then
    // yields zeroed bytes. A null source of the current size leaves the old bytes untouched.
    if (byteCount != m_nSize || m_nBuffer == EBuffer_NONE) placeBuffer(byteCount, source == nullptr);
    if (byteCount && source) std::memcpy(getBuffer(), source, byteCount);
}

// Adopts a buffer built elsewhere. One that fits the room is copied in and freed when buffer goes
// out of scope; a larger one becomes the heap buffer without a copy.
void Group::takeBuffer(std::unique_ptr<unsigned char[]> buffer, std::uint32_t size) {
    freeHeap();
    if (size <= m_nRoom) {
        // The new layout was built apart from the old bytes; it moves back into the room.
        m_nBuffer = EBuffer_ROOM;
        if (size) std::memcpy(room(), buffer.get(), size);
    } else {
        m_Tail.heap = buffer.release();
        m_nBuffer = EBuffer_HEAP;
    }
    m_nSize = size;
}

void Group::assign(const Group& other) {
    // Only groups of one type may share content. The change stamp is copied only when the type
    // tracks alterations, unlike copyFrom, which always copies it.
    if (other.m_pGroupType != m_pGroupType) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "Group(81)", "different group-types");
        return;
    }
    if (&other == this) return;
    m_nDim = other.m_nDim;
    setBuffer(other.getBuffer(), other.m_nSize);
    if (m_pGroupType->getAlteration() != 0) {
        m_nChangeTime = other.m_nChangeTime;
        m_nChanger = other.m_nChanger;
    }
}

void Group::copyFrom(const Group& other) {
    if (&other == this) return;
    // A block of a group type's pool goes back to that pool, a group of an object's block stays in its
    // slot: such a group keeps its group type.
    if (keepsGroupType() && other.m_pGroupType != m_pGroupType) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "Group(81)", "different group-types");
        return;
    }
    // Other groups take other's group type along with its content.
    m_pGroupType = other.m_pGroupType;
    m_nDim = other.m_nDim;
    if (other.getBuffer()) {
        setBuffer(other.getBuffer(), other.m_nSize);
    } else {
        // A source without a buffer leaves this group without one too, keeping only the size.
        freeHeap();
        m_nBuffer = EBuffer_NONE;
        m_nSize = other.m_nSize;
    }
    m_nChangeTime = other.m_nChangeTime;
    m_nChanger = other.m_nChanger;
}

void Group::layout(std::int32_t& result) { m_pGroupType->layout(result, *this); }

void Group::writeChangeStamp(unsigned char* buffer, std::uint16_t offset) const {
    if (buffer == nullptr) {
        KVA_LOG(KessTools::ELogLevel_ERROR, "Group(119)", "invalid target buffer");
        return;
    }
    // The change time is followed directly by the changer; memcpy lets offset be unaligned.
    std::memcpy(buffer + offset, &m_nChangeTime, sizeof m_nChangeTime);
    std::memcpy(buffer + offset + sizeof m_nChangeTime, &m_nChanger, sizeof m_nChanger);
}

// ---------------------------------------------------------------- GroupType

GroupType::GroupType(const GroupProps& props)
    : m_nGroupType(props.m_GroupType),
      m_nAlteration(props.m_Alteration),
      m_nReadAccess(props.m_AccessRights),
      m_nWriteAccess(static_cast<std::uint8_t>(props.m_AccessRights >> 4)),
      m_pDefaultGroup(new Group(this)) {
    if (props.m_Unique) m_nFlags |= EFlag_UNIQUE;
    if (props.m_Container) m_nFlags |= EFlag_CONTAINER;
    if (props.m_Public) m_nFlags |= EFlag_PUBLIC;
    if (props.m_Counter) m_nFlags |= EFlag_COUNTER;
    // The default group holds one row of default values; resize copies new rows from it, and
    // addAttrib grows it.
    m_pDefaultGroup->setDim(1);
}

GroupType::~GroupType() { delete m_pDefaultGroup; }

std::uint32_t GroupType::getRowSize() const {
    std::uint32_t size = 0;
    // Uses getElemSize, the stored element size, which resize relies on as the row size of a
    // container.
    for (const BaseAttrib* attrib : m_Attribs) size += attrib->getElemSize();
    return size;
}

std::int32_t GroupType::addAttrib(BaseAttrib* attrib, std::uint32_t growth) {
    if (attrib == nullptr) return Result::OK;
    Group& def = *m_pDefaultGroup;
    const std::uint32_t oldSize = def.m_nSize;
    // m_nElemSize is the largest row in bytes, and m_nMaxDim is the most rows that keep a group
    // within 65535 bytes: rows of up to 40 bytes give 1638.
    m_nElemSize += attrib->getMaxElemSize();
    m_nMaxDim = m_nElemSize ? static_cast<std::uint16_t>(std::min<std::uint32_t>(65535 / m_nElemSize, 65535)) : 1;
    attrib->setBufferPos(oldSize);
    m_Attribs.push_back(attrib);
    m_VariableAttribs.push_back(dynamic_cast<const AttribVChar*>(attrib) != nullptr);
    // Only AttribVChar attributes count as variable; checkLayout and writeGroup walk those element
    // by element, and m_nFixedRowBytes sums the rest.
    if (m_VariableAttribs.back())
        ++m_nVariableAttribs;
    else
        m_nFixedRowBytes += attrib->getElemSize();
    // With growth 0 the attribute is only recorded. Otherwise the default buffer grows by growth
    // zero bytes after the old ones, and every attribute is rebound to it at the default dim.
    if (growth == 0) return Result::OK;

    const std::uint32_t newSize = oldSize + growth;
    auto buffer = newBuffer(newSize);
    if (def.getBuffer() && oldSize) std::memcpy(buffer.get(), def.getBuffer(), oldSize);
    def.takeBuffer(std::move(buffer), newSize);
    std::int32_t result = Result::OK;
    for (BaseAttrib* a : m_Attribs) {
        a->setDim(def.m_nDim);
        a->bind(result, def.getBuffer(), newSize);
        if (result != Result::OK) break;
    }
    return result;
}

void GroupType::layout(std::int32_t& result, Group& group) {
    result = Result::OK;
    if (m_Attribs.empty()) return;
    // With the same layout as last time the offsets stay, and only the binding moves to this
    // group's buffer.
    if (m_bFixedLayout && m_nLayoutDim == group.m_nDim) {
        for (BaseAttrib* attrib : m_Attribs) {
            attrib->bind(result, group.getBuffer(), group.m_nSize);
            if (result != Result::OK) return;
        }
        return;
    }
    // Otherwise each attribute starts where the previous one's size at this dim ends: sizes 12 and
    // 6 give offsets 0 and 12.
    std::uint32_t offset = 0;
    BaseAttrib* previous = nullptr;
    for (BaseAttrib* attrib : m_Attribs) {
        if (previous) offset += previous->getSize();
        attrib->setDim(group.m_nDim);
        attrib->setBufferPos(offset);
        attrib->bind(result, group.getBuffer(), group.m_nSize);
        if (result != Result::OK) return;
        previous = attrib;
    }
    m_nLayoutDim = group.m_nDim;
}

void GroupType::resize(std::int32_t& result, Group& group, std::uint16_t dim) {
    if (dim == group.m_nDim) return;
    if (!isContainer()) {
        result = Result::INVALID_DIM;
        KVA_LOG(KessTools::ELogLevel_FATAL, "GroupType(223)",
                "resizing a non container, group.m_nDim=" << group.m_nDim << ", nDim=" << dim << ", grpIdx="
                    << (m_Attribs.empty() ? 0u : static_cast<unsigned>(m_Attribs.front()->getGroupID())));
        return;
    }
    if (dim > m_nMaxDim) {
        result = Result::INVALID_DIM;
        KVA_LOG(KessTools::ELogLevel_INFO, "GroupType(233)", "dimention to large");
        return;
    }
    result = Result::OK;
    // Containers hold fixed-size elements only, so the row size is the sum of the element sizes; old
    // bytes are read only within the old buffer.
    const std::uint32_t rowSize = getRowSize();
    const std::uint32_t newSize = static_cast<std::uint32_t>(dim) * rowSize;
    const std::uint16_t kept = std::min(dim, group.m_nDim);
    auto buffer = newBuffer(newSize);
    const unsigned char* oldBuf = group.getBuffer();
    const unsigned char* defBuf = m_pDefaultGroup->getBuffer();
    std::uint32_t oldOffset = 0, newOffset = 0, defOffset = 0;
    // For each attribute, the kept elements come from the old column and the rest are copies of
    // the default group's single element. For sizes 4 and 2 going from dim 3 to 5: old bytes 0-11
    // go to 0-11, two defaults fill 12-19, old bytes 12-17 go to 20-25, and two defaults fill
    // 26-29. Shrinking keeps the first dim elements of each column.
    for (BaseAttrib* attrib : m_Attribs) {
        const std::uint32_t e = attrib->getElemSize();
        const std::uint32_t keptBytes = kept * e;
        if (oldBuf && oldOffset < group.m_nSize)
            std::memcpy(buffer.get() + newOffset, oldBuf + oldOffset,
                        std::min(keptBytes, group.m_nSize - oldOffset));
        newOffset += keptBytes;
        for (std::uint16_t i = kept; i < dim; ++i) {
            // Without a default element the new bytes stay zero.
            if (defBuf && defOffset + e <= m_pDefaultGroup->m_nSize)
                std::memcpy(buffer.get() + newOffset, defBuf + defOffset, e);
            newOffset += e;
        }
        oldOffset += static_cast<std::uint32_t>(group.m_nDim) * e;
        defOffset += e;
    }
    group.takeBuffer(std::move(buffer), newSize);
    group.m_nDim = dim;
}

// Lays out first, so the attribute's position and size match this group.
void GroupType::resizeAttrib(std::int32_t& result, Group& group, BaseAttrib* attrib, std::uint32_t newSize) {
    layout(result, group);
    if (result != Result::OK) return;
    const std::uint32_t currentSize = attrib->getSize();
    if (currentSize == newSize) return;
    const std::uint32_t bufferSize = group.m_nSize - currentSize + newSize;
    // A zero-size result is logged and refused, and result stays OK.
    if (bufferSize == 0) {
        KVA_LOG(KessTools::ELogLevel_FATAL, "GroupType(171)", "resize too '0'");
        return;
    }
    const std::uint32_t front = attrib->getBufferPos();
    const std::uint32_t tailStart = std::min(front + currentSize, group.m_nSize);
    const std::uint32_t tail = group.m_nSize - tailStart;
    auto buffer = newBuffer(bufferSize);
    // The new buffer holds the bytes before the attribute, then newSize zero bytes for it, then
    // the bytes after its old end. For 20 bytes with the attribute at 6, size 4, grown to 10: the
    // buffer has 26 bytes, bytes 0-5 are kept, 6-15 are zero, and old bytes 10-19 land at 16-25.
    std::memcpy(buffer.get(), group.getBuffer(), std::min(front, bufferSize));
    if (front + newSize + tail <= bufferSize)
        std::memcpy(buffer.get() + front + newSize, group.getBuffer() + tailStart, tail);
    group.takeBuffer(std::move(buffer), bufferSize);
    std::uint32_t offset = 0;
    // Offsets are recomputed from the new sizes, with the grown attribute counting newSize.
    for (BaseAttrib* a : m_Attribs) {
        a->setBufferPos(offset);
        a->bind(result, group.getBuffer(), bufferSize);
        if (result != Result::OK) return;
        offset += (a == attrib) ? newSize : a->getSize();
    }
}

void GroupType::writeGroup(std::int32_t& result, Group& group, std::uint16_t dim, const void* source,
                           std::uint32_t sourceSize, bool compare) {
    // m_nElemSize is the largest element size per row, so dim rows can never need more than dim
    // times it.
    checkSource(result, sourceSize, static_cast<std::uint32_t>(dim) * m_nElemSize);
    if (result != Result::OK) return;
    if (source == nullptr && sourceSize > 0) {
        result = Result::INVALID_ARGUMENT;
        return;
    }
    // Gives UNCHANGED, writing nothing, when dim matches and the source equals the leading
    // sourceSize bytes of the current buffer.
    if (compare && dim == group.m_nDim && sourceSize <= group.m_nSize &&
        (sourceSize == 0 || std::memcmp(source, group.getBuffer(), sourceSize) == 0)) {
        result = Result::UNCHANGED;
        return;
    }
    // Walk the source element by element; every element must lie wholly inside the source.
    const auto* bytes = static_cast<const unsigned char*>(source);
    std::uint32_t pos = 0;
    for (std::size_t a = 0; a < m_Attribs.size(); ++a) {
        BaseAttrib* attrib = m_Attribs[a];
        if (!m_VariableAttribs[a]) {
            // Elements of one size: the column is checked in one call, as far as the source holds it,
            // so that a value out of its limits is told before a source cut short, as element by
            // element.
            const std::uint32_t size = attrib->getElemSize();
            // A zero element size would divide by zero, so such a column counts as fully held.
            // With 10 bytes left, size 4 and dim 3, for example: held is 2, two elements are
            // checked, and the result is INVALID_ARGUMENT.
            const std::uint32_t held =
                size == 0 ? dim : std::min<std::uint32_t>(dim, (sourceSize - pos) / size);
            attrib->checkEach(result, bytes + pos, static_cast<std::uint16_t>(held));
            if (result != Result::OK) return;
            pos += held * size;
            if (held < dim) {
                result = Result::INVALID_ARGUMENT;
                return;
            }
            continue;
        }
        for (std::uint16_t i = 0; i < dim; ++i) {
            // A variable element must hold at least the stored element size before checkThreshold
            // reads it and reports the size it really takes, which must also fit.
            if (sourceSize - pos < attrib->getElemSize()) {
                result = Result::INVALID_ARGUMENT;
                return;
            }
            std::uint32_t elemSize = 0;
            attrib->checkThreshold(result, bytes + pos, 1, elemSize);
            if (result != Result::OK) return;
            if (sourceSize - pos < elemSize) {
                result = Result::INVALID_ARGUMENT;
                return;
            }
            pos += elemSize;
        }
    }
    // Every step keeps pos at most sourceSize, so the unsigned subtractions above never wrap; only
    // an exact fit is accepted.
    if (pos != sourceSize) {  // bytes beyond the last element
        result = Result::INVALID_ARGUMENT;
        return;
    }
    group.m_nDim = dim;
    // Only a fully valid source is stored, whole, with the new dim; any failure above leaves the
    // group as it was.
    group.setBuffer(source, sourceSize);
}

bool GroupType::checkLayout(const void* source, std::uint32_t sourceSize, std::uint16_t dim) const {
    // A null source fits only an empty layout.
    if (source == nullptr) return sourceSize == 0 && (dim == 0 || m_Attribs.empty());
    // Without strings of their own length every layout of dim rows has one size.
    if (m_nVariableAttribs == 0) return sourceSize == static_cast<std::uint64_t>(m_nFixedRowBytes) * dim;
    const auto* bytes = static_cast<const unsigned char*>(source);
    std::uint32_t pos = 0;
    for (std::size_t a = 0; a < m_Attribs.size(); ++a) {
        const std::uint32_t storedSize = m_Attribs[a]->getElemSize();
        if (!m_VariableAttribs[a]) {
            // dim elements of one size: checked at once, where the element-wise walk would end.
            const std::uint64_t elements = static_cast<std::uint64_t>(storedSize) * dim;
            if (sourceSize - pos < elements) return false;
            pos += static_cast<std::uint32_t>(elements);
            continue;
        }
        for (std::uint16_t i = 0; i < dim; ++i) {
            if (sourceSize - pos < storedSize) return false;
            std::uint16_t length;
            // Each string element starts with its 2-byte length, read with memcpy because pos may
            // be unaligned; stringElemSize turns that length into the element's bytes.
            std::memcpy(&length, bytes + pos, 2);
            const std::uint32_t elemSize = stringElemSize(length);
            if (sourceSize - pos < elemSize) return false;
            pos += elemSize;
        }
    }
    return pos == sourceSize;
}

void GroupType::writeRow(std::int32_t& result, Group& group, std::uint16_t index, const void* source,
                         std::uint32_t sourceSize, bool compare) {
    // source holds one element per attribute, in attribute order, and at most one full row.
    checkSource(result, sourceSize, m_nElemSize);
    if (result != Result::OK) return;
    if (index >= group.m_nDim) {
        result = Result::OUT_OF_BOUNDS;
        KVA_LOG(KessTools::ELogLevel_FATAL, "GroupType(350)", "index out of bounds");
        return;
    }
    if (source == nullptr) {
        result = Result::INVALID_ARGUMENT;
        return;
    }
    // Binds the attributes to this group, so getData and getSize refer to its current bytes.
    layout(result, group);
    if (result != Result::OK) return;
    const auto* bytes = static_cast<const unsigned char*>(source);
    std::vector<std::uint32_t> sizes;
    sizes.reserve(m_Attribs.size());
    std::uint32_t pos = 0;
    bool equal = true;
    // The first pass only checks and compares, so a failing element leaves the group unchanged.
    for (BaseAttrib* attrib : m_Attribs) {
        std::uint32_t elemSize = 0;
        if (sourceSize - pos < attrib->getElemSize()) {
            result = Result::INVALID_ARGUMENT;
            return;
        }
        attrib->checkThreshold(result, bytes + pos, 1, elemSize);
        if (result != Result::OK) return;
        if (sourceSize - pos < elemSize) {
            result = Result::INVALID_ARGUMENT;
            return;
        }
        const std::uint32_t offset = static_cast<std::uint32_t>(index) * elemSize;
        // The row's element is taken at index times the new element's size within the column.
        if (equal && (offset + elemSize > attrib->getSize() ||
                      std::memcmp(attrib->getData() + offset, bytes + pos, elemSize) != 0))
            equal = false;
        sizes.push_back(elemSize);
        pos += elemSize;
    }
    if (compare && equal) {
        result = Result::UNCHANGED;
        return;
    }
    pos = 0;
    for (std::size_t k = 0; k < m_Attribs.size(); ++k) {
        BaseAttrib* attrib = m_Attribs[k];
        const std::uint32_t elemSize = sizes[k];
        // Without a fixed layout, a variable column is resized to elemSize before the copy.
        if (!m_bFixedLayout && dynamic_cast<AttribVChar*>(attrib) != nullptr) {
            resizeAttrib(result, group, attrib, elemSize);
            if (result != Result::OK) return;
        }
        std::memcpy(attrib->getData() + static_cast<std::uint32_t>(index) * elemSize, bytes + pos, elemSize);
        pos += elemSize;
    }
    // resizeAttrib may have moved bytes, so every attribute is bound again.
    layout(result, group);
}

std::int32_t GroupType::readGroup(const Group& group, void* target, std::uint32_t targetSize, std::uint16_t& dim,
                                  std::uint32_t& size) const {
    // dim and size are reported even when the target is refused, so a caller can size its buffer
    // and retry.
    dim = group.m_nDim;
    size = group.m_nSize;
    std::int32_t result = Result::OK;
    checkTarget(result, target, targetSize, group.m_nSize);
    if (result == Result::OK && group.m_nSize && group.getBuffer())
        std::memcpy(target, group.getBuffer(), group.m_nSize);
    return result;
}

void GroupType::copyIn(std::int32_t& result, Group& group, const void* source, std::uint32_t sourceSize) {
    // Overwrites the leading bytes in place, with no change to the buffer size, dim or stamp.
    checkSource(result, sourceSize, group.m_nSize);
    if (result != Result::OK) return;
    if (sourceSize && source && group.getBuffer()) std::memcpy(group.getBuffer(), source, sourceSize);
}

void GroupType::readFromStream(Group& group, std::istream& in, std::uint32_t byteCount) {
    // Same reuse rule as setBuffer: the buffer is placed anew only when the size differs or none
    // exists.
    if (byteCount != group.m_nSize || group.m_nBuffer == Group::EBuffer_NONE) group.placeBuffer(byteCount);
    if (byteCount) in.read(reinterpret_cast<char*>(group.getBuffer()), byteCount);
}

void GroupType::checkTarget(std::int32_t& result, const void* target, std::uint32_t targetSize,
                            std::uint32_t neededSize) {
    result = Result::OK;
    if (target == nullptr) {
        result = Result::INVALID_ARGUMENT;
        KVA_LOG(KessTools::ELogLevel_FATAL, "GroupType(320)", "invalid target-pointer");
    }
    if (targetSize < neededSize) {
        result = Result::INVALID_ARGUMENT;
        KVA_LOG(KessTools::ELogLevel_FATAL, "GroupType(329)", "target-buffer to small");
    }
}

void GroupType::checkSource(std::int32_t& result, std::uint32_t sourceSize, std::uint32_t limit) {
    // Resets result to OK first, so callers may pass a result that holds an earlier failure.
    result = Result::OK;
    if (sourceSize > limit) {
        result = Result::INVALID_ARGUMENT;
        KVA_LOG(KessTools::ELogLevel_FATAL, "GroupType(490)", "source-buffer to large");
    }
}

// Any bit shared with the mask grants access. The read mask is the whole access byte of the props
// and the write mask its high nibble: with 0x31, rights 0x10 may read but not write, while rights
// 0x02 may write but not read.
std::int32_t GroupType::checkReadAccess(std::uint8_t rights) const {
    return (rights & m_nReadAccess) ? Result::OK : Result::NO_READ_ACCESS;
}

std::int32_t GroupType::checkWriteAccess(std::uint8_t rights) const {
    return (rights & m_nWriteAccess) ? Result::OK : Result::NO_WRITE_ACCESS;
}

}  // namespace KessVaro
