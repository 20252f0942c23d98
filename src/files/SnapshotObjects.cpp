/*
 * Adapts an ObjManager's objects to the snapshot page layer. For writing, each group of an object
 * becomes a GroupPageSource holding its sizes, change stamps, dimension and a callable that asks
 * the manager to write the group's content into the stream; the append and rewrite functions build
 * these lists and hand them to the page layer. For reading, storeReader gives the page layer a
 * callback feeding each group page's content back into the manager, so those functions require the
 * manager's lock. The rest check handle and offset and pass on to stream-level overloads.
 */
#include "files/SnapshotObjects.h"

#include <fstream>
#include <functional>
#include <istream>
#include <vector>

#include "KessTools/Logger.h"
#include "KessVaro/ChangesMap.h"
#include "KessVaro/ObjProps.h"
#include "KessVaro/Results.h"
#include "files/SnapshotReader.h"
#include "files/SnapshotWriter.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;

namespace {

// A handle counts only when it refers to an object.
bool holdsObject(ObjHandle* handle) { return handle != nullptr && handle->getObj() != nullptr; }

// Writes group g of the object as a page's content.
struct GroupContent {
    ObjManager* mng;
    ObjHandle* handle;
    std::uint8_t g;
    // written and dim go straight to getGroup; a local copy of the handle is passed so the member
    // stays as it is whatever getGroup does with its argument.
    std::int32_t operator()(std::ostream& out, std::uint32_t& written, std::uint16_t& dim) const {
        ObjHandle* target = handle;
        return mng->getGroup(written, target, g, dim, out);
    }
};

// What the page layer needs to write group g of the object, but its content.
std::int32_t groupStamps(ObjManager& mng, ObjHandle* handle, std::uint8_t g, GroupPageSource& source) {
    ObjHandle* h = handle;
    // Starting from a default source clears any content writer and default flag from an earlier
    // use, so the caller gets only what these queries set.
    source = GroupPageSource{};
    source.grpIdx = g;
    // The queries stop at the first nonzero code, leaving the later fields at their defaults.
    std::int32_t result = mng.usedsize(h, g, source.used);
    if (result == 0) result = mng.getVersion(h, g, source.changeTime, source.changerIdx);
    if (result == 0) result = mng.getDim(h, g, source.dim);
    if (result == 0) result = mng.pagesizeMax(h, g, source.pagesizeMax);
    return result;
}

// What the page layer needs to write group g of the object.
std::int32_t groupSource(ObjManager& mng, ObjHandle* handle, std::uint8_t g, GroupPageSource& source) {
    const std::int32_t result = groupStamps(mng, handle, g, source);
    if (result != 0) return result;
    // The writer holds the manager and handle by pointer, so it must be used while both still
    // exist.
    source.writeContent = GroupContent{&mng, handle, g};
    return 0;
}

// Whether group g is to be written: 1 yes, 0 passed over (undefined, constant or default),
// negative: the failing query's code.
std::int32_t groupToWrite(ObjManager& mng, ObjHandle* handle, std::uint8_t g, bool& isDefault, bool& defined) {
    ObjHandle* h = handle;
    bool isConst = false;
    isDefault = false;
    defined = true;
    std::int32_t result = mng.getGroupProperties(h, g, isConst);
    // OUT_OF_BOUNDS means the slot holds no group; it is passed over as undefined rather than
    // reported as a failure.
    if (result == Result::OUT_OF_BOUNDS) {
        defined = false;
        return 0;
    }
    if (result != 0) return result;
    // Constant groups are treated like undefined ones: they get no page at all.
    if (isConst) {
        defined = false;
        return 0;
    }
    result = mng.isDefault(h, g, isDefault);
    if (result != 0) return result;
    // A defined group with default content gives 0 with isDefault set, so appendObject can still
    // list it.
    return isDefault ? 0 : 1;
}

std::int32_t groupSlots(ObjManager& mng, ObjHandle* handle, std::uint8_t& slots) {
    ObjHandle* h = handle;
    return mng.getGroupPropSpace(h, slots);
}

// Collects the groups a rewrite visits; a failing query ends the collection with its code.
std::int32_t collectRewrite(ObjManager& mng, ObjHandle* handle, const ChangesMap* changes,
                            std::vector<GroupPageSource>& groups) {
    std::uint8_t slots = 0;
    std::int32_t result = groupSlots(mng, handle, slots);
    if (result != 0) return result;
    // Slots are walked in index order, so the collected sources ascend by group index.
    for (unsigned g = 0; g < slots; ++g) {
        bool isDefault = false, defined = true;
        result = groupToWrite(mng, handle, static_cast<std::uint8_t>(g), isDefault, defined);
        // Only negative results are failures; 0 means the group is passed over.
        if (result < 0) return result;
        if (result == 0) continue;
        // With a change map only groups whose bit is set are rewritten; without one, every
        // non-default, non-constant group is.
        if (changes != nullptr && !changes->testID(static_cast<std::uint8_t>(g))) continue;
        GroupPageSource source;
        result = groupSource(mng, handle, static_cast<std::uint8_t>(g), source);
        if (result != 0) return result;
        groups.push_back(std::move(source));
    }
    return 0;
}

std::int32_t rewriteCollected(ObjManager& mng, ObjHandle* handle, std::iostream& stream, std::uint64_t objectOffset,
                              const ChangesMap* changes) {
    // Offset 0 lies in the file header and so is never a record's offset; the rewrite is refused
    // before any query.
    if (objectOffset == 0) return Result::NO_PAGE_OFFSET;
    if (!holdsObject(handle)) return Result::INVALID_ARGUMENT;
    std::vector<GroupPageSource> groups;
    const std::int32_t queries = collectRewrite(mng, handle, changes, groups);
    // The groups met before a failing query are still written.
    const std::int32_t result = rewriteObjectPages(stream, objectOffset, groups, ERewriteKind_OBJECT);
    // A query failure takes precedence over the rewrite's own code, so the caller learns why the
    // list was short.
    return queries != 0 ? queries : result;
}

// Builds a record carrying only the object's type and ID, every other field 0, used to identify
// the object in the file.
ObjDump recordFor(ObjManager& mng, ObjHandle* handle) {
    ObjHandle* h = handle;
    KessTypes::Binary16 objID;
    std::uint32_t typeID = 0;
    mng.getObjPropID(h, objID);
    mng.getObjPropType(h, typeID);
    return ObjDump(0, 0, typeID, objID, 0, 0);
}

// The returned reader captures the manager by reference and the handle by value, so it is valid
// only while the manager lives, and it runs under the manager's lock.
GroupPageReader storeReader(ObjManager& mng, ObjHandle* handle) REQUIRES(mng.getLock()) {
    // Each page's content length is its used size minus the group page header, read from the
    // stream for group grpIdx together with the page's change time, changer and multi value.
    return [&mng, handle](std::istream& in, std::uint8_t grpIdx, const GrpDump& page) REQUIRES(mng.getLock()) {
        ObjHandle* h = handle;
        return mng.setGroupUnsaveImplicit(h, page.getChangeTime(), page.getChangerIdx(), grpIdx, page.getMulti(), in,
                                          page.getUsedPageSize() - GRP_DUMP_HEADER_SIZE);
    };
}

}  // namespace

// Lists a page source for every defined group, default ones with only their index and flag, then
// appends record and pages through appendObjectPages, which fills objectOffset. Constant and
// out-of-range groups get no entry; a failing query ends the call before anything is written.
std::int32_t appendObject(ObjManager& mng, ObjHandle* handle, std::iostream& stream, std::uint64_t& objectOffset) {
    if (!holdsObject(handle)) return Result::INVALID_ARGUMENT;
    ObjHandle* h = handle;
    ObjProps props;
    std::int32_t result = mng.getObjProperties(h, props);
    if (result != 0) return result;
    const ObjDump record(props.m_VersMajor, props.m_VersComp, props.m_TypeID, props.m_ObjectID, props.m_CreateTime,
                         handle->getObj()->getCreator());

    std::uint8_t slots = 0;
    result = groupSlots(mng, handle, slots);
    if (result != 0) return result;
    std::vector<GroupPageSource> groups;
    for (unsigned g = 0; g < slots; ++g) {
        bool isDefault = false, defined = true;
        result = groupToWrite(mng, handle, static_cast<std::uint8_t>(g), isDefault, defined);
        if (result < 0) return result;
        if (!defined) continue;
        GroupPageSource source;
        source.grpIdx = static_cast<std::uint8_t>(g);
        source.isDefault = isDefault;
        // A default group's content is not queried; isDefault tells the page layer about it.
        if (!isDefault && (result = groupSource(mng, handle, static_cast<std::uint8_t>(g), source)) != 0)
            return result;
        groups.push_back(std::move(source));
    }
    return appendObjectPages(stream, record, groups, objectOffset);
}

// Rewrites every non-default, non-constant group of an object already in the file.
std::int32_t rewriteObject(ObjManager& mng, ObjHandle* handle, std::iostream& stream, std::uint64_t objectOffset) {
    return rewriteCollected(mng, handle, stream, objectOffset, nullptr);
}

std::int32_t rewriteObjectGroups(ObjManager& mng, ObjHandle* handle, std::iostream& stream,
                                 std::uint64_t objectOffset, const ChangesMap* changes) {
    // Without a change map only the zero-offset case passes on, where rewriteCollected answers
    // NO_PAGE_OFFSET; a full rewrite goes through rewriteObject.
    if (changes == nullptr && objectOffset != 0) return Result::INVALID_ARGUMENT;
    return rewriteCollected(mng, handle, stream, objectOffset, changes);
}

std::int32_t rewriteObjectGroup(ObjManager& mng, ObjHandle* handle, std::iostream& stream, std::uint8_t grpIdx,
                                std::uint64_t objectOffset, GroupPageMemo* memo) {
    if (objectOffset == 0) return Result::NO_PAGE_OFFSET;
    if (!holdsObject(handle)) return Result::INVALID_ARGUMENT;
    ObjHandle* h = handle;
    bool isConst = false, isDefault = false;
    // Unlike the collecting rewrites, an out-of-range index here is returned as the query's
    // failure.
    std::int32_t result = mng.getGroupProperties(h, grpIdx, isConst);
    if (result != 0) return result;
    // A constant or default group is left as it is and the call reports success.
    if (isConst) return 0;
    result = mng.isDefault(h, grpIdx, isDefault);
    if (result != 0) return result;
    if (isDefault) return 0;
    // A change of one group is the most frequent write: its source lives here, the content
    // writer is referred to rather than copied, and neither allocates.
    GroupPageSource source;
    result = groupStamps(mng, handle, grpIdx, source);
    if (result != 0) return result;
    const GroupContent content{&mng, handle, grpIdx};
    // The source refers to content, which lives until the rewrite below returns.
    source.writeContent = std::cref(content);
    return rewriteObjectPages(stream, objectOffset, std::span<const GroupPageSource>(&source, 1), ERewriteKind_GROUP,
                              memo);
}

// The manager is not used; handle and offset are checked with the delete-specific codes before the
// stream-level delete.
std::int32_t deleteObjectPages(ObjManager&, ObjHandle* handle, std::iostream& stream, std::uint64_t objectOffset) {
    if (objectOffset == 0) return Result::DELETE_NO_OFFSET;
    if (!holdsObject(handle)) return Result::DELETE_NO_OBJECT;
    return deleteObjectPages(stream, objectOffset);
}

std::int32_t findObjectRecord(ObjManager& mng, ObjHandle* handle, std::istream& stream, std::uint64_t& recordOffset) {
    // Cleared first so that any failure leaves 0.
    recordOffset = 0;
    if (handle == nullptr) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "seek object failed, hObj is NULL, error code " << Result::INVALID_HANDLE);
        return Result::INVALID_HANDLE;
    }
    // The object is looked up in the file by the type and ID the manager reports for it.
    const ObjDump wanted = recordFor(mng, handle);
    return findObjectRecord(stream, wanted.getObjID(), wanted.getObjTypeID(), recordOffset);
}

std::int32_t seekObjectGroup(ObjHandle* handle, std::istream& stream, std::uint64_t recordOffset,
                             std::uint8_t grpIdx, std::uint64_t& pageOffset) {
    pageOffset = 0;
    if (handle == nullptr) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "seek object group " << static_cast<unsigned>(grpIdx) << " failed, hObj is NULL, error code "
                                     << Result::INVALID_HANDLE);
        return Result::INVALID_HANDLE;
    }
    return seekObjectGroup(stream, recordOffset, grpIdx, pageOffset);
}

std::int32_t readGroupPage(ObjManager& mng, ObjHandle* handle, std::istream& stream, std::uint8_t grpIdx,
                           std::uint64_t pageOffset) REQUIRES(mng.getLock()) {
    if (!holdsObject(handle)) return Result::INVALID_ARGUMENT;
    return readGroupPage(stream, recordFor(mng, handle), grpIdx, pageOffset, storeReader(mng, handle));
}

std::int32_t readObjectGroups(ObjManager& mng, ObjHandle* handle, std::istream& stream, std::uint64_t recordOffset,
                              const ObjDump& record) REQUIRES(mng.getLock()) {
    if (!holdsObject(handle)) return Result::INVALID_ARGUMENT;
    return readObjectGroups(stream, recordOffset, record, storeReader(mng, handle));
}

std::int32_t readObjectAt(ObjManager& mng, ObjHandle* handle, std::istream& stream, std::uint64_t recordOffset)
    REQUIRES(mng.getLock()) {
    if (!holdsObject(handle)) return Result::INVALID_ARGUMENT;
    ObjDump record;
    // The record read from the file is not handed back to the caller.
    return readObjectAt(stream, recordOffset, record, storeReader(mng, handle));
}

// handle must be null on entry and receives the new object. The record is located before the
// object is created, so a missing record creates nothing; a failed read after that leaves handle
// on the new object.
std::int32_t loadObjectFromFile(ObjManager& mng, ObjHandle*& handle, const std::string& path,
                                const KessTypes::Binary16& objID, std::uint32_t objTypeID) REQUIRES(mng.getLock()) {
    if (handle != nullptr) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "seek object failed, hObj is not NULL, error code " << Result::TARGET_RESERVED);
        return Result::TARGET_RESERVED;
    }
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) return Result::SNAPSHOT_OPEN_FAILED;
    std::uint64_t recordOffset = 0;
    std::int32_t result = locateObjectRecordForLoad(file, objID, objTypeID, recordOffset);
    if (result != 0) return result;
    result = mng.newObj(handle, objTypeID, objID, 0, KessTypes::Binary16::EMPTY);
    if (result != 0) return result;
    // The search may have left the stream at its end with flags set; clearing them lets
    // readObjectAt seek to the record.
    file.clear();
    result = readObjectAt(mng, handle, file, recordOffset);
    // The message is written once the record was found, whatever the read returned.
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ObjSnapshot"),
            "object ObjTypeID=" << objTypeID << ", ObjID=" << objID.toString() << " found in file at position "
                                << recordOffset);
    return result;
}

}  // namespace KessVaro
