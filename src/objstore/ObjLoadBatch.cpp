#include "KessVaro/Results.h"
#include "objstore/ObjLoadBatch.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"

namespace KessVaro {

namespace {

std::uint64_t bigEndianWord(const unsigned char* bytes) {
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[i];
    return word;
}

// Every bit of the key reaches the low bits the table uses: ObjIDs made from small integers differ only
// in a few bytes.
std::size_t hashOf(std::uint32_t typeID, std::uint64_t high, std::uint64_t low) {
    std::uint64_t h = high ^ (low * 0x9E3779B97F4A7C15ull) ^ (static_cast<std::uint64_t>(typeID) << 17);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
}

// A slot holds the entry's index + 1 in its low half and the upper half of the key's hash in its high
// half: a probe reads an entry only where the hashes agree.
constexpr std::uint64_t kIndexMask = 0xFFFFFFFFull;

std::uint64_t slotOf(std::size_t hash, std::size_t index) {
    return (static_cast<std::uint64_t>(hash) & ~kIndexMask) | static_cast<std::uint64_t>(index + 1);
}

// Byte `d` of an entry's key in the listing order: the type ID's four bytes high first, then the ObjID's.
template <typename E>
unsigned keyByte(const E& entry, unsigned d) {
    if (d < 4) return (entry.typeID >> (24 - 8 * d)) & 0xFFu;
    if (d < 12) return static_cast<unsigned>(entry.high >> (56 - 8 * (d - 4))) & 0xFFu;
    return static_cast<unsigned>(entry.low >> (56 - 8 * (d - 12))) & 0xFFu;
}

// Sorts by key a byte at a time, high byte first, each range in place into its 256 buckets; bytes all
// entries of a range share cost one counting pass, and short ranges are left to a comparison sort.
// Costs a fraction of a comparison sort of the whole, whose every step compares up to 20 bytes.
template <typename E, typename A, typename Less>
void sortByKeyBytes(std::vector<E, A>& entries, Less less) {
    constexpr unsigned kKeyBytes = 20;
    constexpr std::size_t kShort = 48;
    struct Range {
        std::size_t first, last;
        unsigned d;
    };
    std::vector<Range> ranges{{0, entries.size(), 0}};
    std::size_t count[256];
    std::size_t next[256];
    while (!ranges.empty()) {
        Range range = ranges.back();
        ranges.pop_back();
        E* first = entries.data() + range.first;
        const std::size_t size = range.last - range.first;
        if (size <= kShort) {
            std::sort(first, first + size, less);
            continue;
        }
        if (range.d == kKeyBytes) continue;  // equal keys
        std::fill(std::begin(count), std::end(count), 0);
        for (std::size_t i = 0; i < size; ++i) ++count[keyByte(first[i], range.d)];
        if (count[keyByte(first[0], range.d)] == size) {
            ranges.push_back({range.first, range.last, range.d + 1});
            continue;
        }
        std::size_t start = 0;
        for (unsigned b = 0; b < 256; ++b) {
            next[b] = start;
            start += count[b];
        }
        // Each bucket in turn: an entry of another bucket is swapped to that bucket's next free place.
        std::size_t bucketStart = 0;
        for (unsigned b = 0; b < 256; ++b) {
            const std::size_t bucketEnd = bucketStart + count[b];
            while (next[b] < bucketEnd) {
                const unsigned v = keyByte(first[next[b]], range.d);
                if (v == b)
                    ++next[b];
                else
                    std::swap(first[next[b]], first[next[v]++]);
            }
            if (count[b] > 1) ranges.push_back({range.first + bucketStart, range.first + bucketEnd, range.d + 1});
            bucketStart = bucketEnd;
        }
    }
}

}  // namespace

void LoadedGroups::begin(ObjType* type) {
    m_pType = type;
    m_Groups.clear();
    m_Offsets.clear();
    m_Bytes.clear();
}

std::int32_t LoadedGroups::add(const std::uint64_t& time, std::uint16_t changer, std::uint8_t groupIndex,
                               std::uint16_t dim, const void* content, std::uint32_t size) {
    const std::int32_t result = checkLoadedGroup(m_pType, groupIndex, dim, content, size);
    if (result != Result::OK) return result;
    GroupData group;
    group.index = groupIndex;
    group.dim = dim;
    group.changer = changer;
    group.changeTime = time;
    group.size = size;
    const std::size_t offset = m_Bytes.size();
    m_Offsets.push_back(offset);
    if (size) {
        m_Bytes.resize(offset + size);
        std::memcpy(m_Bytes.data() + offset, content, size);
    }
    m_Groups.push_back(group);
    return Result::OK;
}

Obj* LoadedGroups::make(const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator) {
    for (std::size_t i = 0; i < m_Groups.size(); ++i) m_Groups[i].bytes = m_Bytes.data() + m_Offsets[i];
    Obj* obj = Obj::withGroups(m_pType, objID, createTime, creator, m_Groups.data(), m_Groups.size());
    begin(m_pType);
    return obj;
}

ObjLoadBatch::ObjLoadBatch(ObjManager& mng) : m_Mng(mng) {}

void ObjLoadBatch::reserve(std::size_t count) {
    try {
        m_Entries.reserve(count);
    } catch (const std::bad_alloc&) {
        // Only an aid: without the room the list grows as it is filled.
    }
}

ObjManager::Registry& ObjLoadBatch::registry() {
    // The store's own registry, changed under its lock like registerObjImplicit changes it.
    return m_Mng.m_Registry;
}

ObjLoadBatch::~ObjLoadBatch() {
    for (Entry& entry : m_Entries) delete entry.obj;
}

bool ObjLoadBatch::listedBefore(std::uint32_t typeID, const Obj* obj) const {
    const ObjManager::Registry& listed = m_Mng.getRegistry();
    auto type = listed.find(typeID);
    return type != listed.end() && type->second.count(obj->getObjID()) != 0;
}

KessTypes::Binary16 ObjLoadBatch::keyOf(const Entry& entry) {
    KessTypes::Binary16 key;
    for (int i = 0; i < 8; ++i) {
        key[static_cast<std::size_t>(i)] = static_cast<unsigned char>(entry.high >> (56 - 8 * i));
        key[static_cast<std::size_t>(8 + i)] = static_cast<unsigned char>(entry.low >> (56 - 8 * i));
    }
    return key;
}

bool ObjLoadBatch::before(const Entry& a, const Entry& b) {
    if (a.typeID != b.typeID) return a.typeID < b.typeID;
    if (a.high != b.high) return a.high < b.high;
    return a.low < b.low;
}

void ObjLoadBatch::grow() {
    std::size_t capacity = m_Slots.empty() ? 1024 : m_Slots.size() * 2;
    // Where the order breaks late, the table first takes every key added until then.
    while (capacity < (m_Entries.size() + 1) * 2) capacity *= 2;
    m_Slots.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < m_Entries.size(); ++i) {
        const Entry& e = m_Entries[i];
        const std::size_t hash = hashOf(e.typeID, e.high, e.low);
        std::size_t slot = hash & mask;
        while (m_Slots[slot] != 0) slot = (slot + 1) & mask;
        m_Slots[slot] = slotOf(hash, i);
    }
}

void ObjLoadBatch::expect(std::uint32_t typeID, const KessTypes::Binary16& objID) const {
    if (m_Slots.empty()) return;
    const unsigned char* id = objID.data();
    const std::size_t hash = hashOf(typeID, bigEndianWord(id), bigEndianWord(id + 8));
    __builtin_prefetch(&m_Slots[hash & (m_Slots.size() - 1)]);
}

bool ObjLoadBatch::add(Obj* obj) {
    const std::uint32_t typeID = obj->getType()->getTypeID();
    const unsigned char* id = obj->getObjID().data();
    const Entry entry{typeID, bigEndianWord(id), bigEndianWord(id + 8), obj};
    if (m_bInOrder && (m_Entries.empty() || before(m_Entries.back(), entry))) {
        if (listedBefore(typeID, obj)) return false;
        m_Entries.push_back(entry);
        return true;
    }
    m_bInOrder = false;
    if ((m_Entries.size() + 1) * 2 > m_Slots.size()) grow();
    const std::size_t mask = m_Slots.size() - 1;
    const std::size_t hash = hashOf(entry.typeID, entry.high, entry.low);
    const std::uint64_t tag = static_cast<std::uint64_t>(hash) & ~kIndexMask;
    std::size_t slot = hash & mask;
    for (; m_Slots[slot] != 0; slot = (slot + 1) & mask) {
        if ((m_Slots[slot] & ~kIndexMask) != tag) continue;
        const Entry& other = m_Entries[(m_Slots[slot] & kIndexMask) - 1];
        if (other.typeID == entry.typeID && other.high == entry.high && other.low == entry.low) return false;
    }
    if (listedBefore(typeID, obj)) return false;
    m_Slots[slot] = slotOf(hash, m_Entries.size());
    m_Entries.push_back(entry);
    return true;
}

void ObjLoadBatch::list(std::vector<ObjHandle*>* handles) {
    m_Slots.clear();
    m_Slots.shrink_to_fit();
    std::vector<Obj*> order;
    std::vector<Obj*> refused;
    if (handles != nullptr) {
        order.reserve(m_Entries.size());
        for (const Entry& entry : m_Entries) order.push_back(entry.obj);
    }
    // Marked in the order of adding, which is the order in memory: once sorted, the objects are met in the
    // order of their keys.
    for (const Entry& entry : m_Entries) entry.obj->setManager(&m_Mng);
    if (!m_bInOrder) sortByKeyBytes(m_Entries, before);
    m_bInOrder = true;
    for (std::size_t begin = 0; begin < m_Entries.size();) {
        const std::uint32_t typeID = m_Entries[begin].typeID;
        ObjManager::ObjMap& objects = registry()[typeID];
        std::size_t i = begin;
        while (i < m_Entries.size() && m_Entries[i].typeID == typeID) ++i;
        if (objects.empty()) {
            // A type the store had no object of yet (the usual case): its index is built in one pass.
            objects.assignSorted(i - begin, [&](std::size_t k) { return m_Entries[begin + k].obj; });
        } else {
            // Keys come in ascending order: each goes right before the hint, without a search, unless the
            // type had objects already that fall between two of them.
            auto hint = objects.lower_bound(keyOf(m_Entries[begin]));
            for (std::size_t k = begin; k < i; ++k) {
                Obj* obj = m_Entries[k].obj;
                const auto listed = objects.insert(hint, obj);
                hint = std::next(listed.first);
                if (listed.second) continue;
                // Registered meanwhile by another thread (the load does not hold the lock throughout): the
                // object is refused as a duplicate would have been.
                obj->setManager(nullptr);
                refused.push_back(obj);
                delete obj;
            }
        }
        for (std::size_t k = begin; k < i; ++k) m_Entries[k].obj = nullptr;  // the registry's (or gone)
        begin = i;
    }
    m_Entries.clear();
    if (handles == nullptr) return;
    for (Obj* obj : order)
        if (refused.empty() || std::find(refused.begin(), refused.end(), obj) == refused.end())
            handles->push_back(getObjHandle(obj, true));
}

}  // namespace KessVaro
