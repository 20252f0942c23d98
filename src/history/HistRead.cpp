// Reading history back: the periods covering a range are replayed into a private store, starting
// from the first period's snapshot; every object the request's filter selects, and every change of
// it within the range, goes to the preparer's provider.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <optional>
#include <unordered_map>

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "files/BinFileMng.h"
#include "files/MappedFileStream.h"
#include "files/SnapshotRecords.h"
#include "history/HistProvider.h"
#include "history/ObjHistMng.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_WARN;

namespace {

// Time of the last change listed for an object; absent until it has one.
std::uint64_t* tagOf(Obj* obj) { return static_cast<std::uint64_t*>(obj->getInternTag()); }

void setTag(Obj* obj, std::uint64_t time) {
    std::uint64_t* tag = tagOf(obj);
    if (tag == nullptr) tag = obj->useInternWord();
    *tag = time;
}

// One group's content from the page bytes.
std::int32_t readGroup(ObjManager& store, ObjHandle*& handle, const std::uint8_t* content, std::uint64_t time,
                       std::uint16_t origin, std::uint8_t index, std::uint16_t multi, std::uint32_t size)
    REQUIRES(store.getLock()) {
    if (size <= 0xFFFF)
        return store.setGroupUnsaveImplicit(handle, time, origin, index, multi, size != 0 ? content : nullptr,
                                            static_cast<std::uint16_t>(size), 0);
    MemoryStreamBuf buffer(reinterpret_cast<const char*>(content), size);
    std::istream in(&buffer);
    return store.setGroupUnsaveImplicit(handle, time, origin, index, multi, in, size);
}

// The groups of an object page, stamped with the page's time and origin.
std::int32_t readHistGroups(ObjManager& store, std::uint64_t time, std::uint16_t origin,
                            std::vector<HistGroupHeader>& groups, std::uint8_t count, ObjHandle*& handle,
                            const std::uint8_t* page, std::uint32_t pageSize) REQUIRES(store.getLock()) {
    groups.clear();
    const std::uint32_t end = pageSize - HIST_FOOTER_SIZE;
    std::uint32_t at = HIST_OBJECT_PAGE_HEADER_SIZE;
    for (std::uint8_t i = 0; i < count; ++i) {
        if (end - at < HIST_GROUP_HEADER_SIZE) return Result::HIST_READ_FAILED;
        HistGroupHeader header;
        header.assign(page + at);
        at += HIST_GROUP_HEADER_SIZE;
        if (header.getBufSize() > end - at) return Result::HIST_READ_FAILED;
        const std::int32_t result = readGroup(store, handle, page + at, time, origin, header.getGrpIdx(),
                                              header.getMulti(), header.getBufSize());
        if (result != 0) return result;
        at += header.getBufSize();
        groups.push_back(header);
    }
    return 0;
}

// The read store's objects by type and ID, each held by one handle for the whole reading: a page
// then costs no lookup under the lock and no handle of its own.
class HandleCache {
public:
    explicit HandleCache(ObjManager* store) : m_pStore(store) {}
    ~HandleCache() {
        KessTools::CriticalSection::Lock lock(m_pStore->getLock());
        for (auto& [key, handle] : m_Handles) freeObjHandleUnsave(m_pStore, handle);
    }
    HandleCache(const HandleCache&) = delete;
    HandleCache& operator=(const HandleCache&) = delete;

    // The object's handle, nullptr while the store has no such object.
    ObjHandle* find(std::uint32_t typeID, const KessTypes::Binary16& objID) {
        const auto found = m_Handles.find(Key{typeID, objID});
        if (found != m_Handles.end()) return found->second;
        ObjHandle* handle = nullptr;
        if (m_pStore->getObj(handle, typeID, objID) != 0 || handle == nullptr) return nullptr;
        m_Handles.emplace(Key{typeID, objID}, handle);
        return handle;
    }
    // Takes over the caller's reference of a newly registered object.
    void adopt(std::uint32_t typeID, const KessTypes::Binary16& objID, ObjHandle*& handle) {
        if (!m_Handles.emplace(Key{typeID, objID}, handle).second) freeObjHandle(m_pStore, handle);
        handle = nullptr;
    }

private:
    struct Key {
        std::uint32_t type;
        KessTypes::Binary16 id;
        bool operator==(const Key& other) const { return type == other.type && id == other.id; }
    };
    struct Hash {
        std::size_t operator()(const Key& key) const {
            std::uint64_t low = 0, high = 0;
            std::memcpy(&low, key.id.data(), 8);
            std::memcpy(&high, key.id.data() + 8, 8);
            return std::hash<std::uint64_t>()(low ^ (high * 0x9E3779B97F4A7C15ull) ^ key.type);
        }
    };
    ObjManager* m_pStore;
    std::unordered_map<Key, ObjHandle*, Hash> m_Handles;
};

// What one reading asks for: the range, the least distance between two listed changes of an object,
// and the most entries.
struct ReadRange {
    std::uint64_t t0 = 0;
    std::uint64_t t1 = 0;
    std::uint64_t minDelta = 0;
    std::uint32_t maxNumbers = 0;
};

// The private store a reading replays into, made from the first period's snapshot with the origins
// of originDir; null with the result when it cannot be loaded.
std::unique_ptr<ObjManager> openReadStore(ObjManager& model, const std::string& originDir, const std::string& first,
                                          std::int32_t& result) {
    auto store = std::make_unique<ObjManager>(model);
    store->setHistoryInterface(nullptr);
    store->loadOriginIdMap(originDir);
    BinFileMng files;
    result = files.init(store.get(), EStorageType_SERVICE);
    if (result == 0) {
        if (KessTools::File::exists(first + "service-conf.osd")) {
            SnapHeader header;
            result = files.openServiceSnapshot(KessTypes::Binary16::EMPTY, first, header, false, true);
        } else {
            result = files.loadPublicSnapshot(first, true);
        }
    }
    if (result < 0) return nullptr;
    return store;
}

// Only the types the filter selects stay in the store.
void keepSelectedTypes(ObjManager& store, Select& filter) REQUIRES(store.getLock()) {
    std::vector<std::uint32_t> types;
    for (const auto& [typeID, objects] : store.getRegistry()) types.push_back(typeID);
    for (std::uint32_t typeID : types)
        if (!filter.isTypeSelected(typeID)) store.removeObjsOfType(typeID);
}

// Replays the pages of the periods' files into the read store, in order, and hands the provider what
// the filter selects: an object at its first change within the range (as it was before it), then
// each change.
class HistoryReplay {
public:
    HistoryReplay(ObjManager& store, Select& filter, HistPreparer& preparer, const ReadRange& range,
                  std::string recording, std::atomic<std::uint64_t>& damagedTotal)
        : m_Store(store), m_Filter(filter), m_Preparer(preparer), m_Provider(*preparer.getProvider()),
          m_Range(range), m_Recording(std::move(recording)), m_DamagedTotal(damagedTotal), m_Handles(&store) {}

    // Reads the periods until the range, the entry limit, a failure or a stop ends the reading; the
    // result is 0 or what ended it.
    std::int32_t readPeriods(const std::vector<HistDirEntry>& dirs, std::uint64_t metadataVersion) {
        m_Store.getLock().assertHeld();
        for (const HistDirEntry& dir : dirs) {
            if (m_nResult < 0 || m_bEnd) break;
            std::vector<HistFileEntry> files;
            getHistFiles(dir.m_Path, metadataVersion, files);
            for (const HistFileEntry& file : files) {
                if (m_bEnd || m_nResult < 0) break;
                readFile(file);
            }
            if (m_nLastPageTime > m_Range.t1 || m_nEntries == m_Range.maxNumbers) break;
            if (m_Preparer.stopRequested()) {
                m_nResult = Result::HISTORY_STOPPED;
                break;
            }
        }
        return m_nResult;
    }

    std::uint64_t damagedPages() const { return m_nDamaged; }

private:
    void readFile(const HistFileEntry& file) REQUIRES(m_Store.getLock()) {
        HistFileReader in(file.m_Path);
        if (!in.isOpen()) {
            m_nResult = Result::FILE_OPEN_FAILED;
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                    "Could not open history file " << file.m_Path << ". Error code: " << m_nResult);
            m_bEnd = true;
            return;
        }
        const std::uint64_t size = file.m_nSize;
        std::uint64_t position = PAGE_FILE_HEADER_SIZE;
        while (position < size && !m_Preparer.stopRequested() && !m_bEnd) {
            const std::uint8_t* bytes = wholePage(in, file, position);
            if (bytes == nullptr) break;
            HistPageHeader page;
            page.assign(bytes);
            m_nLastPageTime = page.getChangeTime();
            if (page.getChangeTime() > m_Range.t1) {
                m_bEnd = true;
                break;
            }
            replayPage(page, bytes);
            position += page.getPageSize();
        }
    }

    // The whole page at position; a page cut short or damaged costs that page: the reading goes on
    // with the next whole one (position moves there). Null where the file has no more.
    const std::uint8_t* wholePage(HistFileReader& in, const HistFileEntry& file, std::uint64_t& position) {
        const std::uint64_t size = file.m_nSize;
        const std::uint8_t* bytes = in.wholePage(position, size);
        if (bytes != nullptr) return bytes;
        // The end of the file the recorder writes is a page being written.
        const std::uint64_t next = in.nextWholePage(position, size);
        if (next == size && file.m_Path == m_Recording) return nullptr;
        ++m_nDamaged;
        m_DamagedTotal.fetch_add(1);
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                "history file " << file.m_Path << " is damaged at offset " << position << ", "
                                << (next < size ? "reading goes on at offset " + std::to_string(next)
                                                : "the rest of the file is lost"));
        if (next == size) return nullptr;
        position = next;
        return in.wholePage(position, size);
    }

    // One page: an object page (kind 1) carries the whole object, a group page one group.
    void replayPage(const HistPageHeader& page, const std::uint8_t* bytes) REQUIRES(m_Store.getLock()) {
        ObjHandle* handle = m_Handles.find(page.getObjTypeID(), page.getObjID());
        if (handle == nullptr) {
            if (page.getContentType() == 1 && m_Filter.isTypeSelected(page.getObjTypeID())) addCreated(page, bytes);
        } else if (tagOf(handle->getObj()) != nullptr) {
            replayListed(page, bytes, handle);
        } else if (page.getChangeTime() < m_Range.t0) {
            const std::int32_t applied = apply(page, bytes, handle);
            if (applied != 0) {
                m_nResult = applied;
                m_bEnd = true;
            }
        } else if (page.getContentType() == 1) {
            firstObjectChange(page, bytes, handle);
        } else {
            firstGroupChange(page, bytes, handle);
        }
    }

    std::int32_t apply(const HistPageHeader& page, const std::uint8_t* bytes, ObjHandle*& target)
        REQUIRES(m_Store.getLock()) {
        if (page.getContentType() == 1)
            return readHistGroups(m_Store, page.getChangeTime(), page.getChangerIdx(), m_Groups, page.getGrpCount(),
                                  target, bytes, page.getPageSize());
        return readGroup(m_Store, target, bytes + HIST_GROUP_PAGE_HEADER_SIZE, page.getChangeTime(),
                         page.getChangerIdx(), page.getGrpIdx(), page.getMulti(), page.getPageSize() - 42);
    }

    void emit(const HistPageHeader& page, ObjHandle* source) {
        if (page.getContentType() == 1)
            m_Provider.addObjectEntry(page.getObjID(), source, page.getChangerIdx(), page.getChangeTime(), m_Groups);
        else
            m_Provider.addGroupEntry(page.getObjID(), page.getGrpIdx(), page.getChangerIdx(), page.getChangeTime(),
                                     page.getMulti(), page.getPageSize() - 42, source);
        if (++m_nEntries == m_Range.maxNumbers) m_bEnd = true;
    }

    // An object the store does not hold yet is made from its object page.
    void addCreated(const HistPageHeader& page, const std::uint8_t* bytes) REQUIRES(m_Store.getLock()) {
        ObjHandle* created = nullptr;
        if (m_Store.newObj(created, page.getObjTypeID(), page.getObjID(), page.getChangeTime(), page.getChangerIdx()) != 0)
            return;
        if (apply(page, bytes, created) == 0 &&
            m_Store.registerObjImplicit(created, KessTypes::Binary16::EMPTY, false) == 0) {
            if (m_Filter.isObjSelected(created)) m_Provider.addObject(created);
            m_Handles.adopt(page.getObjTypeID(), page.getObjID(), created);
        } else {
            freeObjHandle(&m_Store, created);
        }
    }

    // A change of an object listed already.
    void replayListed(const HistPageHeader& page, const std::uint8_t* bytes, ObjHandle* handle)
        REQUIRES(m_Store.getLock()) {
        const std::int32_t applied = apply(page, bytes, handle);
        if (applied != 0) {
            m_nResult = applied;
            m_bEnd = true;
            return;
        }
        const std::uint64_t pageTime = page.getChangeTime();
        const std::uint64_t last = *tagOf(handle->getObj());
        // Changes closer than MinDelta to the last listed one stay applied but unlisted.
        if (!(pageTime - last < m_Range.minDelta && pageTime != last)) {
            emit(page, handle);
            setTag(handle->getObj(), pageTime);
        }
    }

    // The first change within the range from an object page: applied to a copy, so that the object is
    // listed as it was before it.
    void firstObjectChange(const HistPageHeader& page, const std::uint8_t* bytes, ObjHandle* handle)
        REQUIRES(m_Store.getLock()) {
        Obj* obj = handle->getObj();
        ObjHandle* copy =
            getObjHandle(Obj::copyOf(*obj, obj->getObjID(), obj->getCreateTime(), obj->getCreator(), true), false);
        if (apply(page, bytes, copy) == 0 && m_Filter.isObjSelected(copy)) {
            m_Provider.addObject(handle);
            emit(page, copy);
            obj->copyGroups(*copy->getObj());
            setTag(obj, page.getChangeTime());
        }
        freeObjHandle(copy);
    }

    // The first change within the range from a group page: the object is listed with the group as it
    // was before the change.
    void firstGroupChange(const HistPageHeader& page, const std::uint8_t* bytes, ObjHandle* handle)
        REQUIRES(m_Store.getLock()) {
        Obj* obj = handle->getObj();
        Group* current = nullptr;
        bool isDefault = false;
        obj->getGroup(current, page.getGrpIdx(), EGroupAccess_READ, isDefault);
        if (current == nullptr) return;
        Group before(*current);
        if (apply(page, bytes, handle) != 0 || !m_Filter.isObjSelected(handle)) return;
        obj->getGroup(current, page.getGrpIdx(), EGroupAccess_READ, isDefault);
        Group after(*current);
        // The base state is the object as it was before this change.
        current->copyFrom(before);
        m_Provider.addObject(handle);
        current->copyFrom(after);
        emit(page, handle);
        setTag(obj, page.getChangeTime());
    }

    ObjManager& m_Store;
    Select& m_Filter;
    HistPreparer& m_Preparer;
    HistProvider& m_Provider;
    const ReadRange m_Range;
    const std::string m_Recording;  // the file the recorder writes
    std::atomic<std::uint64_t>& m_DamagedTotal;
    HandleCache m_Handles;
    std::vector<HistGroupHeader> m_Groups;
    std::int32_t m_nResult = 0;
    std::uint32_t m_nEntries = 0;
    std::uint64_t m_nDamaged = 0;
    std::uint64_t m_nLastPageTime = 0;
    bool m_bEnd = false;
};

}  // namespace

std::int32_t ObjHistMng::readHistory(const std::string& root, HistPreparer* preparer, Select* filter,
                                     bool useGivenPath, std::uint64_t t0, std::uint64_t t1, std::uint64_t minDelta,
                                     std::uint32_t maxNumbers) {
    if (preparer == nullptr || preparer->getProvider() == nullptr || filter == nullptr) return Result::INVALID_ARGUMENT;
    if (t0 > t1) return Result::HISTORY_RANGE;
    HistProvider& provider = *preparer->getProvider();
    std::vector<HistDirEntry> dirs;
    if (!selectHistDirs(root, t0, t1, dirs)) {
        provider.finish(1);
        return 0;
    }
    std::int32_t result = 0;
    std::unique_ptr<ObjManager> owned =
        openReadStore(*m_pObjMng, useGivenPath ? root : m_DataPath, dirs.front().m_Path, result);
    if (!owned) return result;
    ObjManager* store = owned.get();
    // The copy is this reader's own: its lock keeps no other thread out, it only keeps the store's
    // rule that its registry and groups change under its lock.
    KessTools::CriticalSection::Lock storeLock(store->getLock());
    keepSelectedTypes(*store, *filter);
    store->clearInternTags();
    filter->setConf(store, m_pSelectConf);
    {
        std::vector<ObjHandle*> selected;
        filter->selectObjs(selected);
        for (ObjHandle* handle : selected) provider.addObject(handle);
        freeObjHandles(store, selected);
    }
    std::string recording;
    {
        KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
        recording = m_CurrentFile.m_Path;
    }
    std::optional<HistoryReplay> replay(std::in_place, *store, *filter, *preparer,
                                        ReadRange{t0, t1, minDelta, maxNumbers}, std::move(recording),
                                        m_nDamagedPages);
    result = replay->readPeriods(dirs, m_nMetadataVersion);
    if (replay->damagedPages() > 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                "reading history from " << root << " passed over " << replay->damagedPages() << " damaged pages");
    replay.reset();
    filter->setConf(m_pObjMng, m_pSelectConf);
    store->clearInternTags();
    storeLock.leave();
    owned.reset();
    provider.finish(1);
    return result;
}

}  // namespace KessVaro
