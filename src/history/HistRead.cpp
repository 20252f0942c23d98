// Reading history back: the periods covering a range are replayed into a private store, starting
// from the first period's snapshot; every object the request's filter selects, and every change of
// it within the range, goes to the preparer's provider.

#include <cstdlib>
#include <fstream>
#include <memory>

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "files/BinFileMng.h"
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
    if (tag == nullptr) {
        tag = static_cast<std::uint64_t*>(std::malloc(sizeof(std::uint64_t)));
        obj->setInternTag(tag);
    }
    *tag = time;
}

std::int32_t readGroup(ObjManager& store, ObjHandle*& handle, std::istream& in, std::uint64_t time,
                       std::uint16_t origin, std::uint8_t index, std::uint16_t multi, std::uint32_t size) {
    return store.setGroupUnsaveImplicit(handle, time, origin, index, multi, in, size);
}

// The groups of an object page, stamped with the page's time and origin.
std::int32_t readHistGroups(ObjManager& store, std::uint64_t time, std::uint16_t origin,
                            std::vector<HistGroupHeader>& groups, std::uint8_t count, ObjHandle*& handle,
                            std::istream& in, std::uint64_t pageEnd) {
    groups.clear();
    for (std::uint8_t i = 0; i < count; ++i) {
        HistGroupHeader header;
        std::int32_t result = header.read(in);
        if (result != 0) return result;
        const auto at = static_cast<std::uint64_t>(in.tellg());
        if (at + header.getBufSize() > pageEnd) return FileResult::HIST_READ_FAILED;
        result = readGroup(store, handle, in, time, origin, header.getGrpIdx(), header.getMulti(), header.getBufSize());
        if (result != 0) return result;
        groups.push_back(header);
    }
    return 0;
}

}  // namespace

std::int32_t ObjHistMng::readHistory(const std::string& root, HistPreparer* preparer, Select* filter,
                                     bool useGivenPath, std::uint64_t t0, std::uint64_t t1, std::uint64_t minDelta,
                                     std::uint32_t maxNumbers) {
    if (preparer == nullptr || preparer->getProvider() == nullptr || filter == nullptr) return ERR_NULL;
    if (t0 > t1) return ERR_RANGE;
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
    std::uint64_t lastPageTime = 0;
    bool endRun = false;
    for (const HistDirEntry& dir : dirs) {
        if (result < 0 || endRun) break;
        std::vector<HistFileEntry> files;
        getHistFiles(dir.m_Path, m_nMetadataVersion, files);
        for (const HistFileEntry& file : files) {
            if (endRun || result < 0) break;
            std::ifstream in(file.m_Path, std::ios::binary);
            if (!in.is_open()) {
                result = ERR_OPEN;
                KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistMng"),
                        "Could not open history file " << file.m_Path << ". Error code: " << result);
                endRun = true;
                break;
            }
            const std::uint64_t size = file.m_nSize;
            const std::uint64_t limit = size > 25 ? size - 25 : 0;
            std::uint64_t position = PAGE_FILE_HEADER_SIZE;
            in.seekg(static_cast<std::streamoff>(position));
            while (position < limit && in.good() && !preparer->stopRequested() && !endRun) {
                HistPageHeader page;
                const std::int32_t read = page.read(in);
                if (read != 0) {
                    result = read;
                    endRun = true;
                    break;
                }
                const std::uint8_t kind = page.getContentType();
                const std::uint32_t pageSize = page.getPageSize();
                const std::uint32_t headerSize = kind == 1 ? 40 : 42;
                // A damaged size would send the reader into foreign bytes: the rest of the file is lost.
                if ((kind != 1 && kind != 2) || pageSize < headerSize || position + pageSize > size) {
                    KVA_LOG(ELogLevel_WARN, KVA_LOC("ObjHistMng"),
                            "reading history file " << file.m_Path << " stopped at offset " << position
                                                    << ", the page is damaged (content type " << int(kind)
                                                    << ", PageSize " << pageSize << ")");
                    break;
                }
                const std::uint64_t pageTime = page.getChangeTime();
                const std::uint16_t pageOrigin = page.getChangerIdx();
                lastPageTime = pageTime;
                if (pageTime > t1) {
                    endRun = true;
                    break;
                }
                const std::uint64_t pageEnd = position + pageSize - HIST_FOOTER_SIZE;
                ObjHandle* handle = nullptr;
                store->getObj(handle, page.getObjTypeID(), page.getObjID());
                std::vector<HistGroupHeader> groups;
                const auto apply = [&](ObjHandle*& target) {
                    if (kind == 1)
                        return readHistGroups(*store, pageTime, pageOrigin, groups, page.getGrpCount(), target, in,
                                              pageEnd);
                    return readGroup(*store, target, in, page.getChangeTime(), page.getChangerIdx(),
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
                            }
                            freeObjHandle(store, created);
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
                    ObjHandle* copy =
                        getObjHandle(new Obj(*obj, obj->getObjID(), obj->getCreateTime(), obj->getCreator(), true), false);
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
                if (handle != nullptr) freeObjHandle(store, handle);
                position += pageSize;
                // Forward by reading on: a seek would throw the stream's buffer away on every page.
                const std::streamoff at = in.good() ? static_cast<std::streamoff>(in.tellg()) : -1;
                if (at >= 0 && static_cast<std::uint64_t>(at) <= position) {
                    in.ignore(static_cast<std::streamsize>(position - static_cast<std::uint64_t>(at)));
                } else {
                    in.clear();
                    in.seekg(static_cast<std::streamoff>(position));
                }
            }
        }
        if (lastPageTime > t1 || entries == maxNumbers) break;
        if (preparer->stopRequested()) {
            result = ERR_STOPPED;
            break;
        }
    }
    filter->setConf(m_pObjMng, m_pSelectConf);
    store->clearInternTags();
    owned.reset();
    provider.finish(1);
    return result;
}

}  // namespace KessVaro
