// Reading history back: the periods covering a range are replayed into a private store, starting
// from the first period's snapshot; every object the request's filter selects, and every change of
// it within the range, goes to the preparer's provider.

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
    auto owned = std::make_unique<ObjManager>(*m_pObjMng);
    ObjManager* store = owned.get();
    store->setHistoryInterface(nullptr);
    store->loadOriginIdMap(useGivenPath ? root : m_DataPath);
    {
        BinFileMng files;
        std::int32_t result = files.init(store, EStorageType_SERVICE);
        if (result == 0) {
            const std::string& first = dirs.front().m_Path;
            if (KessTools::File::exists(first + "service-conf.osd")) {
                SnapHeader header;
                result = files.openServiceSnapshot(KessTypes::Binary16::EMPTY, first, header, false, true);
            } else {
                result = files.loadPublicSnapshot(first, true);
            }
        }
        if (result < 0) return result;
    }
    // The copy is this reader's own: its lock keeps no other thread out, it only keeps the store's
    // rule that its registry and groups change under its lock.
    KessTools::CriticalSection::Lock storeLock(store->getLock());
    std::vector<std::uint32_t> types;
    for (const auto& [typeID, objects] : store->getRegistry()) types.push_back(typeID);
    for (std::uint32_t typeID : types)
        if (!filter->isTypeSelected(typeID)) store->removeObjsOfType(typeID);
    store->clearInternTags();
    filter->setConf(store, m_pSelectConf);
    {
        std::vector<ObjHandle*> selected;
        filter->selectObjs(selected);
        for (ObjHandle* handle : selected) provider.addObject(handle);
        freeObjHandles(store, selected);
    }

    std::int32_t result = 0;
    std::uint32_t entries = 0;
    std::uint64_t damaged = 0;
    std::string recording;
    {
        KessTools::CriticalSection::Lock lock(m_pObjMng->getLock());
        recording = m_CurrentFile.m_Path;
    }
    std::vector<HistGroupHeader> groups;
    std::optional<HandleCache> handles(std::in_place, store);
    std::uint64_t lastPageTime = 0;
    bool endRun = false;
    for (const HistDirEntry& dir : dirs) {
        if (result < 0 || endRun) break;
        std::vector<HistFileEntry> files;
        getHistFiles(dir.m_Path, m_nMetadataVersion, files);
        for (const HistFileEntry& file : files) {
            if (endRun || result < 0) break;
            HistFileReader in(file.m_Path);
            if (!in.isOpen()) {
                result = Result::FILE_OPEN_FAILED;
                KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                        "Could not open history file " << file.m_Path << ". Error code: " << result);
                endRun = true;
                break;
            }
            const std::uint64_t size = file.m_nSize;
            std::uint64_t position = PAGE_FILE_HEADER_SIZE;
            while (position < size && !preparer->stopRequested() && !endRun) {
                const std::uint8_t* bytes = in.wholePage(position, size);
                if (bytes == nullptr) {
                    // A page cut short or damaged costs that page: the reading goes on with the next
                    // whole one. The end of the file the recorder writes is a page being written.
                    const std::uint64_t next = in.nextWholePage(position, size);
                    if (next == size && file.m_Path == recording) break;
                    ++damaged;
                    m_nDamagedPages.fetch_add(1);
                    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                            "history file " << file.m_Path << " is damaged at offset " << position << ", "
                                            << (next < size ? "reading goes on at offset " + std::to_string(next)
                                                            : "the rest of the file is lost"));
                    if (next == size) break;
                    position = next;
                    bytes = in.wholePage(position, size);
                }
                HistPageHeader page;
                page.assign(bytes);
                const std::uint8_t kind = page.getContentType();
                const std::uint32_t pageSize = page.getPageSize();
                const std::uint64_t pageTime = page.getChangeTime();
                const std::uint16_t pageOrigin = page.getChangerIdx();
                lastPageTime = pageTime;
                if (pageTime > t1) {
                    endRun = true;
                    break;
                }
                ObjHandle* handle = handles->find(page.getObjTypeID(), page.getObjID());
                const auto apply = [&](ObjHandle*& target) REQUIRES(store->getLock()) {
                    if (kind == 1)
                        return readHistGroups(*store, pageTime, pageOrigin, groups, page.getGrpCount(), target, bytes,
                                              pageSize);
                    return readGroup(*store, target, bytes + HIST_GROUP_PAGE_HEADER_SIZE, pageTime, pageOrigin,
                                     page.getGrpIdx(), page.getMulti(), pageSize - 42);
                };
                const auto emit = [&](ObjHandle* source) {
                    if (kind == 1)
                        provider.addObjectEntry(page.getObjID(), source, pageOrigin, pageTime, groups);
                    else
                        provider.addGroupEntry(page.getObjID(), page.getGrpIdx(), pageOrigin, pageTime,
                                               page.getMulti(), pageSize - 42, source);
                    if (++entries == maxNumbers) endRun = true;
                };
                if (handle == nullptr) {
                    if (kind == 1 && filter->isTypeSelected(page.getObjTypeID())) {
                        ObjHandle* created = nullptr;
                        if (store->newObj(created, page.getObjTypeID(), page.getObjID(), pageTime, pageOrigin) == 0) {
                            if (apply(created) == 0 &&
                                store->registerObjImplicit(created, KessTypes::Binary16::EMPTY, false) == 0) {
                                if (filter->isObjSelected(created)) provider.addObject(created);
                                handles->adopt(page.getObjTypeID(), page.getObjID(), created);
                            } else {
                                freeObjHandle(store, created);
                            }
                        }
                    }
                } else if (tagOf(handle->getObj()) != nullptr) {
                    const std::int32_t applied = apply(handle);
                    if (applied != 0) {
                        result = applied;
                        endRun = true;
                    } else {
                        const std::uint64_t last = *tagOf(handle->getObj());
                        // Changes closer than MinDelta to the last listed one stay applied but unlisted.
                        if (!(pageTime - last < minDelta && pageTime != last)) {
                            emit(handle);
                            setTag(handle->getObj(), pageTime);
                        }
                    }
                } else if (pageTime < t0) {
                    const std::int32_t applied = apply(handle);
                    if (applied != 0) {
                        result = applied;
                        endRun = true;
                    }
                } else if (kind == 1) {
                    Obj* obj = handle->getObj();
                    ObjHandle* copy = getObjHandle(
                        Obj::copyOf(*obj, obj->getObjID(), obj->getCreateTime(), obj->getCreator(), true), false);
                    if (apply(copy) == 0 && filter->isObjSelected(copy)) {
                        provider.addObject(handle);
                        emit(copy);
                        obj->copyGroups(*copy->getObj());
                        setTag(obj, pageTime);
                    }
                    freeObjHandle(copy);
                } else {
                    Obj* obj = handle->getObj();
                    Group* current = nullptr;
                    bool isDefault = false;
                    obj->getGroup(current, page.getGrpIdx(), EGroupAccess_READ, isDefault);
                    if (current != nullptr) {
                        Group before(*current);
                        if (apply(handle) == 0 && filter->isObjSelected(handle)) {
                            obj->getGroup(current, page.getGrpIdx(), EGroupAccess_READ, isDefault);
                            Group after(*current);
                            // The base state is the object as it was before this change.
                            current->copyFrom(before);
                            provider.addObject(handle);
                            current->copyFrom(after);
                            emit(handle);
                            setTag(obj, pageTime);
                        }
                    }
                }
                position += pageSize;
            }
        }
        if (lastPageTime > t1 || entries == maxNumbers) break;
        if (preparer->stopRequested()) {
            result = Result::HISTORY_STOPPED;
            break;
        }
    }
    if (damaged > 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                "reading history from " << root << " passed over " << damaged << " damaged pages");
    handles.reset();
    filter->setConf(m_pObjMng, m_pSelectConf);
    store->clearInternTags();
    storeLock.leave();
    owned.reset();
    provider.finish(1);
    return result;
}

}  // namespace KessVaro
