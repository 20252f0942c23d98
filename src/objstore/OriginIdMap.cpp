/*
 * Maps origin identifiers to 16-bit indices from 1 and back, stored in a properties file that all
 * maps of one path share through one Table. Lookups take the table's shared lock. A new identifier
 * takes the lock exclusively, is appended, and is written out at once or when the last open Batch
 * closes. Each map keeps a small ring of recent answers. The ring is used only in the thread
 * holding the map's lock and is dropped when a reload changes the table's generation.
 */
#include "objstore/OriginIdMap.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/Logger.h"
#include "KessTools/Properties.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "platform/tools/IdentifierText.h"

namespace KessVaro {

struct OriginIdMap::Table {
    mutable std::shared_mutex mutex;
    std::string path;
    std::vector<KessTypes::Binary16> ids;  // index i + 1
    std::vector<std::uint16_t> order;      // positions into ids, ascending by identifier
    int batches = 0;                       // open batches
    bool unwritten = false;                // entries added during the open batches
    std::atomic<unsigned> generation{0};   // counts reloads, which may give identifiers other indices

    // Position in `order` of the identifier, or the insertion position with found false.
    std::size_t search(const KessTypes::Binary16& id, bool& found) const {
        // Binary search over order; with no match, lo is the position that keeps order sorted.
        std::size_t lo = 0, hi = order.size();
        while (lo < hi) {
            std::size_t mid = (lo + hi) / 2;
            int c = ids[order[mid]].compare(id);
            if (c < 0) {
                lo = mid + 1;
            } else if (c > 0) {
                hi = mid;
            } else {
                found = true;
                return mid;
            }
        }
        found = false;
        return lo;
    }

    void readFile();
    void writeFile() const;
};

namespace {

// Allocated and never deleted, so the lock and the table registry stay usable while statics are
// destroyed.
std::mutex& tablesLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Tables of the files in use, so that every map of one file shares its table.
std::map<std::string, std::weak_ptr<void>>& tablesByPath() {
    // Weak entries do not keep a table alive; one whose maps are all gone expires and is replaced
    // in setDirectory.
    static auto* tables = new std::map<std::string, std::weak_ptr<void>>;
    return *tables;
}

}  // namespace

// A fresh table has no path, so file reads and writes do nothing until setDirectory.
OriginIdMap::OriginIdMap() : m_pTable(std::make_shared<Table>()) {}

OriginIdMap::OriginIdMap(const OriginIdMap& other) : m_pTable(other.m_pTable), m_pLock(other.m_pLock) {}

OriginIdMap::~OriginIdMap() = default;

// The answers cache has no lock of its own; it is used only in the thread holding the map's lock,
// and never when no lock is set.
bool OriginIdMap::answersHere() const { return m_pLock != nullptr && m_pLock->isHeldByCurrentThread(); }

std::uint16_t OriginIdMap::recalled(const KessTypes::Binary16& id) const {
    // Answers from before a reload are never used, since a reload may give identifiers other
    // indices.
    if (m_nAnswersGeneration != m_pTable->generation.load(std::memory_order_acquire)) return 0;
    for (const Answer& answer : m_Answers)
        if (answer.byId && answer.id == id) return answer.index;
    return 0;
}

const KessTypes::Binary16* OriginIdMap::recalled(std::uint16_t index) const {
    if (m_nAnswersGeneration != m_pTable->generation.load(std::memory_order_acquire)) return nullptr;
    for (const Answer& answer : m_Answers)
        if (answer.index == index) return &answer.id;
    return nullptr;
}

void OriginIdMap::remember(const KessTypes::Binary16& id, std::uint16_t index, bool byId) const {
    const unsigned generation = m_pTable->generation.load(std::memory_order_acquire);
    if (m_nAnswersGeneration != generation) {
        forgetAnswers();
        m_nAnswersGeneration = generation;
    }
    // Ring of ANSWERS entries: each new answer overwrites the oldest.
    m_Answers[m_nNextAnswer] = {id, index, byId};
    m_nNextAnswer = (m_nNextAnswer + 1) % ANSWERS;
}

void OriginIdMap::forgetAnswers() const {
    m_Answers.fill({});
    m_nNextAnswer = 0;
}

std::uint16_t OriginIdMap::getOriginIndex(const KessTypes::Binary16& id) {
    if (id.isEmpty()) return 0;
    const bool held = answersHere();
    if (held) {
        if (const std::uint16_t index = recalled(id)) return index;
    }
    const std::uint16_t index = lookUp(id);
    // A 0 from a full table is not remembered, so a later call looks again.
    if (held && index != 0) remember(id, index, true);
    return index;
}

std::uint16_t OriginIdMap::lookUp(const KessTypes::Binary16& id) {
    Table& table = *m_pTable;
    bool found = false;
    {
        std::shared_lock<std::shared_mutex> lock(table.mutex);
        std::size_t pos = table.search(id, found);
        if (found) return static_cast<std::uint16_t>(table.order[pos] + 1);
    }
    std::unique_lock<std::shared_mutex> lock(table.mutex);
    // Searched again under the exclusive lock: another thread may have added the identifier
    // between the two locks, and pos must be fresh for the insert.
    std::size_t pos = table.search(id, found);
    if (found) return static_cast<std::uint16_t>(table.order[pos] + 1);
    // 0xFFFF entries fill indices 1 through 65535, as index 0 means no origin.
    if (table.ids.size() >= 0xFFFF) {
        // Indices are 16-bit and never wrap: the new origin has no index, and its change is refused.
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("OriginIdMap"),
                "origin table " << table.path << " is full (" << table.ids.size() << " origins), origin "
                                << KessTypes::Convert::toAString(id) << " refused. Error code " << Result::ORIGIN_TABLE_FULL);
        return 0;
    }
    // Appended to ids, so indices already given never change; e.g. with 3 entries the new one
    // takes position 3 and index 4, and the position enters order at pos.
    const auto position = static_cast<std::uint16_t>(table.ids.size());
    table.ids.push_back(id);
    table.order.insert(table.order.begin() + static_cast<std::ptrdiff_t>(pos), position);
    if (table.batches > 0)
        table.unwritten = true;
    else
        table.writeFile();
    return static_cast<std::uint16_t>(position + 1);
}

// Holds the table itself, so the batch writes to the same file even if the map switches directory.
OriginIdMap::Batch::Batch(OriginIdMap& map) : m_pTable(map.m_pTable) {
    std::unique_lock<std::shared_mutex> lock(m_pTable->mutex);
    ++m_pTable->batches;
}

OriginIdMap::Batch::~Batch() {
    std::unique_lock<std::shared_mutex> lock(m_pTable->mutex);
    // Only the last batch to close writes, and only when entries were added.
    if (--m_pTable->batches == 0 && m_pTable->unwritten) {
        m_pTable->unwritten = false;
        m_pTable->writeFile();
    }
}

KessTypes::Binary16 OriginIdMap::getOriginId(std::uint16_t index) const {
    if (index == 0) return KessTypes::Binary16::EMPTY;
    const bool held = answersHere();
    if (held) {
        if (const KessTypes::Binary16* id = recalled(index)) return *id;
    }
    KessTypes::Binary16 id;
    {
        std::shared_lock<std::shared_mutex> lock(m_pTable->mutex);
        // An index past the end gives EMPTY, like 0.
        if (index > m_pTable->ids.size()) return KessTypes::Binary16::EMPTY;
        id = m_pTable->ids[index - 1u];
    }
    // An identifier that did not parse from the file stays EMPTY and is not kept: EMPTY asks for 0.
    if (held && !id.isEmpty()) remember(id, index, false);
    return id;
}

void OriginIdMap::setDirectory(const std::string& dir) {
    // Normalized so different spellings of one directory share a table; an empty directory means
    // FILE_NAME alone.
    const std::string path = std::filesystem::path(dir.empty() ? std::string(FILE_NAME) : dir + "/" + FILE_NAME)
                                 .lexically_normal()
                                 .string();
    std::lock_guard<std::mutex> guard(tablesLock());
    auto& tables = tablesByPath();
    // tables[path] makes an empty entry when absent; lock gives null for an absent or expired
    // table.
    if (auto shared = std::static_pointer_cast<Table>(tables[path].lock())) {
        // Another map already keeps this file's table, which holds everything the file holds.
        m_pTable = shared;
        // Cached answers belong to the previous table, whose indices may differ.
        forgetAnswers();
        return;
    }
    auto table = std::make_shared<Table>();
    table->path = path;
    // The table is read before it is entered in the registry and while tablesLock is held, so its
    // own mutex is not taken.
    table->readFile();
    tables[path] = table;
    m_pTable = table;
    forgetAnswers();
}

void OriginIdMap::read() {
    // The reload affects every map sharing this table; its generation bump makes them all drop
    // cached answers.
    std::unique_lock<std::shared_mutex> lock(m_pTable->mutex);
    m_pTable->readFile();
}

void OriginIdMap::write() {
    // Writing only reads the table, so the shared lock serves.
    std::shared_lock<std::shared_mutex> lock(m_pTable->mutex);
    m_pTable->writeFile();
}

std::uint16_t OriginIdMap::getCount() const {
    std::shared_lock<std::shared_mutex> lock(m_pTable->mutex);
    return static_cast<std::uint16_t>(m_pTable->ids.size());
}

std::string OriginIdMap::getPath() const {
    std::shared_lock<std::shared_mutex> lock(m_pTable->mutex);
    return m_pTable->path;
}

void OriginIdMap::Table::readFile() {
    if (path.empty()) return;
    generation.fetch_add(1, std::memory_order_release);
    ids.clear();
    order.clear();
    try {
        KessTools::Properties props;
        // A file that does not load leaves the table empty.
        if (props.load(path) != 0) return;
        // Entries are read by keys 1 through count, where count is the number of properties, at
        // most 0xFFFF.
        const std::size_t count = std::min<std::size_t>(props.propertyNames().size(), 0xFFFF);
        ids.resize(count);
        order.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            // An identifier that does not parse stays empty.
            parseGuidString(ids[i], props.getProperty(std::to_string(i + 1)));
            order[i] = static_cast<std::uint16_t>(i);
        }
        // stable_sort keeps file order among equal identifiers, such as several left empty.
        std::stable_sort(order.begin(), order.end(),
                         [this](std::uint16_t a, std::uint16_t b) { return ids[a].compare(ids[b]) < 0; });
    } catch (...) {
        // Any exception leaves the table empty rather than half read.
        ids.clear();
        order.clear();
    }
}

void OriginIdMap::Table::writeFile() const {
    if (path.empty()) return;
    try {
        KessTools::Properties props;
        // Keys 1..n match the indices, the layout readFile reads back.
        for (std::size_t i = 0; i < ids.size(); ++i)
            props.setProperty(std::to_string(i + 1), KessTypes::Convert::toAString(ids[i]));
        // Written to a temporary file and renamed over the old one: a failed write never truncates it.
        props.store(path, "Origin: Index <-> GUID");
    } catch (...) {
    }
}

}  // namespace KessVaro
