#include "objstore/ObjLoadBatch.h"

#include <algorithm>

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

}  // namespace

ObjLoadBatch::ObjLoadBatch(ObjManager& mng) : m_Mng(mng) {}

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
        std::size_t slot = hashOf(e.typeID, e.high, e.low) & mask;
        while (m_Slots[slot] != 0) slot = (slot + 1) & mask;
        m_Slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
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
    std::size_t slot = hashOf(entry.typeID, entry.high, entry.low) & mask;
    for (; m_Slots[slot] != 0; slot = (slot + 1) & mask) {
        const Entry& other = m_Entries[m_Slots[slot] - 1];
        if (other.typeID == entry.typeID && other.high == entry.high && other.low == entry.low) return false;
    }
    if (listedBefore(typeID, obj)) return false;
    m_Slots[slot] = static_cast<std::uint32_t>(m_Entries.size() + 1);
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
    if (!m_bInOrder) std::sort(m_Entries.begin(), m_Entries.end(), before);
    m_bInOrder = true;
    for (std::size_t begin = 0; begin < m_Entries.size();) {
        const std::uint32_t typeID = m_Entries[begin].typeID;
        ObjManager::ObjMap& objects = registry()[typeID];
        // Keys come in ascending order: each goes right before the hint, without a search, unless the type
        // had objects already that fall between two of them.
        auto hint = objects.empty() ? objects.end() : objects.lower_bound(m_Entries[begin].obj->getObjID());
        std::size_t i = begin;
        for (; i < m_Entries.size() && m_Entries[i].typeID == typeID; ++i) {
            Obj* obj = m_Entries[i].obj;
            m_Entries[i].obj = nullptr;  // the registry's (or gone) from here on
            auto listed = objects.emplace_hint(hint, obj->getObjID(), obj);
            // At the end it stays the end: every key of the type listed before was below the first.
            if (hint != objects.end()) hint = std::next(listed);
            if (listed->second == obj) {
                obj->setManager(&m_Mng);
                continue;
            }
            // Registered meanwhile by another thread (the load does not hold the lock throughout): the
            // object is refused as a duplicate would have been.
            refused.push_back(obj);
            delete obj;
        }
        begin = i;
    }
    m_Entries.clear();
    if (handles == nullptr) return;
    for (Obj* obj : order)
        if (refused.empty() || std::find(refused.begin(), refused.end(), obj) == refused.end())
            handles->push_back(getObjHandle(obj, true));
}

}  // namespace KessVaro
