/*
 * Holds the entries of one history request and replays them object by object. HistGroupItem owns a
 * copy of one group's bytes, and HistEntry owns an array of such items. HistObjList orders
 * pointers to entries it does not own: base entries are gathered by addBase and moved ahead of the
 * changes by addEof. Each Iterator walks its own snapshot of that order and applies every entry
 * onto one registered copy per ObjID, so its handle shows the object as of the current entry.
 */
#include "KessVaro/HistObjList.h"
#include "KessVaro/Results.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "history/HistProvider.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

namespace {
}  // namespace

// ---------------------------------------------------------------- items and entries

HistGroupItem::HistGroupItem(const HistGroupItem& other) : GrpIdx(other.GrpIdx), Multi(other.Multi) {
    // Deep copy: each item owns its buffer, so no two items free the same bytes.
    setContent(other.Buffer, other.Length);
}

HistGroupItem& HistGroupItem::operator=(const HistGroupItem& other) {
    if (this != &other) {
        GrpIdx = other.GrpIdx;
        Multi = other.Multi;
        setContent(other.Buffer, other.Length);
    }
    return *this;
}

HistGroupItem::~HistGroupItem() { delete[] Buffer; }

// The new buffer is filled before the old one is freed; length 0 leaves Buffer null.
void HistGroupItem::setContent(const void* content, std::uint32_t length) {
    unsigned char* copy = length > 0 ? new unsigned char[length] : nullptr;
    if (length > 0 && content != nullptr) std::memcpy(copy, content, length);
    delete[] Buffer;
    Buffer = copy;
    Length = length;
}

HistEntry::HistEntry(std::uint8_t count) : m_nCount(count), m_pItems(count ? new HistGroupItem[count] : nullptr) {}

HistEntry::~HistEntry() { delete[] m_pItems; }

// ---------------------------------------------------------------- list

HistObjList::HistObjList() : m_pMain(std::make_shared<std::vector<const HistEntry*>>()) {}

// Copies the vector of pointers, not the entries: adding to one list leaves the other unchanged.
HistObjList::HistObjList(const HistObjList& other)
    : m_pObjMng(other.m_pObjMng),
      m_Base(other.m_Base),
      m_pMain(std::make_shared<std::vector<const HistEntry*>>(*other.m_pMain)),
      m_pOwner(other.m_pOwner) {}

HistObjList& HistObjList::operator=(const HistObjList& other) {
    if (this != &other) {
        m_pObjMng = other.m_pObjMng;
        m_Base = other.m_Base;
        m_pMain = std::make_shared<std::vector<const HistEntry*>>(*other.m_pMain);
        m_pOwner = other.m_pOwner;
    }
    return *this;
}

HistObjList::~HistObjList() = default;

std::uint32_t HistObjList::size() const { return static_cast<std::uint32_t>(m_pMain->size()); }

bool HistObjList::empty() const { return m_pMain->empty(); }

// The iterator gets a copy of the present order, so entries added later do not show in it; without
// a store it is the empty default iterator.
HistObjList::Iterator HistObjList::begin() const {
    if (m_pObjMng == nullptr) return Iterator();
    return Iterator(m_pObjMng, std::make_shared<const std::vector<const HistEntry*>>(*m_pMain), m_pOwner);
}

void HistObjList::init(const ObjManager* store) { m_pObjMng = store; }

void HistObjList::addBase(const std::vector<const HistEntry*>& entries) {
    m_Base.insert(m_Base.end(), entries.begin(), entries.end());
}

void HistObjList::addEntry(const HistEntry* entry) { m_pMain->push_back(entry); }

// Call after the last addBase: the stable sort keeps entries that orderByTime ranks equal in the
// order they were added, and every base entry lands before every change entry.
void HistObjList::addEof() {
    std::stable_sort(m_Base.begin(), m_Base.end(), orderByTime);
    m_pMain->insert(m_pMain->begin(), m_Base.begin(), m_Base.end());
    m_Base.clear();
}

void HistObjList::clear() {
    m_Base.clear();
    m_pMain = std::make_shared<std::vector<const HistEntry*>>();
    m_pOwner.reset();
}

// ---------------------------------------------------------------- iterator

HistObjList::Iterator::Iterator() = default;

// Position counts from 1, with 0 meaning no entry; a non-empty sequence starts on its first entry,
// already rebuilt.
HistObjList::Iterator::Iterator(const ObjManager* store, std::shared_ptr<const std::vector<const HistEntry*>> sequence,
                                std::shared_ptr<const void> owner)
    : m_pObjMng(store), m_pSequence(std::move(sequence)), m_pOwner(std::move(owner)) {
    m_nCount = static_cast<std::uint32_t>(m_pSequence->size());
    m_bAtEnd = m_nCount == 0;
    m_nPosition = m_nCount == 0 ? 0 : 1;
    if (m_nCount > 0) rebuildNext(current());
}

HistObjList::Iterator::Iterator(const Iterator& other)
    : m_pObjMng(other.m_pObjMng),
      m_bAtEnd(other.m_bAtEnd),
      m_nCount(other.m_nCount),
      m_nPosition(other.m_nPosition),
      m_pSequence(other.m_pSequence),
      m_pOwner(other.m_pOwner) {
    copyRebuilt(other);
}

HistObjList::Iterator& HistObjList::Iterator::operator=(const Iterator& other) {
    if (this == &other) return *this;
    reset();
    m_pObjMng = other.m_pObjMng;
    m_bAtEnd = other.m_bAtEnd;
    m_nCount = other.m_nCount;
    m_nPosition = other.m_nPosition;
    m_pSequence = other.m_pSequence;
    m_pOwner = other.m_pOwner;
    copyRebuilt(other);
    return *this;
}

HistObjList::Iterator::~Iterator() { reset(); }

// Each rebuilt object gets a fresh registered copy, so two iterators never change the same object;
// m_pCurrent follows to the copy of the object it pointed at.
void HistObjList::Iterator::copyRebuilt(const Iterator& other) {
    for (const auto& [id, handle] : other.m_Rebuilt) {
        ObjHandle* copy = makeRegisteredCopy(*handle->getObj());
        m_Rebuilt.emplace(id, copy);
        if (handle == other.m_pCurrent) m_pCurrent = copy;
    }
}

void HistObjList::Iterator::reset() {
    for (auto& [id, handle] : m_Rebuilt) freeObjHandle(handle);
    m_Rebuilt.clear();
    m_pCurrent = nullptr;
}

const HistEntry* HistObjList::Iterator::current() const {
    if (!m_pSequence || m_nPosition == 0 || m_nPosition > m_pSequence->size()) return nullptr;
    return (*m_pSequence)[m_nPosition - 1];
}

// An object's copy is made the first time its ObjID is met, and later entries of that ObjID are
// applied onto the same copy, so state builds up. Contents up to 0xFFFF bytes go as a buffer with
// a 16-bit length; longer ones, say 70000 bytes, go as a stream.
void HistObjList::Iterator::rebuildNext(const HistEntry* entry) {
    if (entry == nullptr || entry->m_pObj == nullptr) return;
    auto found = m_Rebuilt.find(entry->m_pObj->getObjID());
    if (found == m_Rebuilt.end())
        found = m_Rebuilt.emplace(entry->m_pObj->getObjID(), makeRegisteredCopy(*entry->m_pObj)).first;
    ObjHandle* handle = found->second;
    if (entry->m_nCount > 0) handle->getObj()->setLastChangedGroup(entry->m_pItems[0].GrpIdx);
    auto* store = const_cast<ObjManager*>(m_pObjMng);
    KessTools::CriticalSection::Lock lock(store->getLock());
    for (std::uint8_t i = 0; i < entry->m_nCount; ++i) {
        const HistGroupItem& item = entry->m_pItems[i];
        if (item.Length <= 0xFFFF) {
            store->setGroupUnsaveImplicit(handle, entry->m_nTime, entry->m_nOrigin, item.GrpIdx, item.Multi,
                                          item.Buffer, static_cast<std::uint16_t>(item.Length), 0);
        } else {
            std::istringstream in(std::string(reinterpret_cast<const char*>(item.Buffer), item.Length));
            store->setGroupUnsaveImplicit(handle, entry->m_nTime, entry->m_nOrigin, item.GrpIdx, item.Multi, in,
                                          item.Length);
        }
    }
    m_pCurrent = handle;
}

// With three entries, positions run 1, 2, 3; the increment made at 3 only sets m_bAtEnd, so
// operator* then gives 0.
HistObjList::Iterator& HistObjList::Iterator::operator++() {
    if (m_nPosition >= m_nCount) {
        m_bAtEnd = true;
        return *this;
    }
    ++m_nPosition;
    rebuildNext(current());
    m_bAtEnd = false;
    return *this;
}

HistObjList::Handle HistObjList::Iterator::operator*() const {
    return m_bAtEnd ? 0 : reinterpret_cast<Handle>(m_pCurrent);
}

// INVALID_DIM once at the end; origin index 0 or a missing store gives the empty origin, and other
// indices go through the store's origin map.
std::int32_t HistObjList::Iterator::modification(std::uint64_t& time, KessTypes::Binary16& origin,
                                                 ChangesMap& changes) const {
    const HistEntry* entry = current();
    if (m_bAtEnd || entry == nullptr) return Result::INVALID_DIM;
    time = entry->m_nTime;
    origin = entry->m_nOrigin == 0 || m_pObjMng == nullptr ? KessTypes::Binary16::EMPTY
                                                           : m_pObjMng->getOriginId(entry->m_nOrigin);
    changes.clear();
    for (std::uint8_t i = 0; i < entry->m_nCount; ++i) changes.setID(entry->m_pItems[i].GrpIdx);
    return 0;
}

}  // namespace KessVaro
