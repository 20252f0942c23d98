#include "files/SnapshotWriter.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "platform/tools/ThreadScratch.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;

namespace {

// Positions are signed 32-bit: a page that would end beyond that is refused before anything is
// written, so the file never holds offsets that readers would misplace.
std::int32_t seekEndForAppend(std::ostream& stream, std::uint64_t pageSize, std::uint64_t& position) {
    if (!isStreamOpen(stream)) return Result::STREAM_NOT_OPEN;
    stream.seekp(0, std::ios::end);
    const std::streamoff end = stream.tellp();
    if (stream.fail() || end < 0) return Result::RECORD_WRITE_FAILED;
    position = static_cast<std::uint64_t>(end);
    if (position + pageSize > MAX_SNAPSHOT_FILE_SIZE) {
        const std::int32_t code = Result::RECORD_WRITE_FAILED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "appending page failed, the snapshot would exceed " << MAX_SNAPSHOT_FILE_SIZE
                                                                    << " bytes, position=" << position
                                                                    << ", page size=" << pageSize
                                                                    << ", error code " << code);
        return code;
    }
    return Result::OK;
}

std::int32_t readRecordAt(std::istream& stream, std::uint64_t offset, ObjDump& record) {
    stream.seekg(static_cast<std::streamoff>(offset));
    return record.read(stream);
}

std::int32_t readListAt(std::istream& stream, std::uint64_t offset, GrpsIdxList& list) {
    if (offset == 0) return Result::NO_PAGE_OFFSET;
    stream.seekg(static_cast<std::streamoff>(offset));
    return list.read(stream);
}

std::int32_t writeContent(std::ostream& stream, const GroupPageSource& group, std::uint32_t& written,
                          std::uint16_t& dim) {
    written = 0;
    dim = group.dim;
    if (!group.writeContent) return Result::OK;
    return group.writeContent(stream, written, dim);
}

// Collects a page's bytes so that header and content go out in one write. The buffer is the
// thread's own and keeps its capacity, so steady writing allocates nothing.
class PageBuffer : private std::streambuf {
public:
    PageBuffer() : m_Out(this) {}
    std::vector<char>& bytes() { return m_Bytes; }
    std::ostream& out() { return m_Out; }
    void start(const GrpDump& header) {
        m_Bytes.assign(reinterpret_cast<const char*>(header.bytes()),
                       reinterpret_cast<const char*>(header.bytes()) + GRP_DUMP_HEADER_SIZE);
        m_Out.clear();
    }

private:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) m_Bytes.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        m_Bytes.insert(m_Bytes.end(), s, s + n);
        return n;
    }

    std::vector<char> m_Bytes;
    std::ostream m_Out;
};

// Header and content of a group page, `pageSize` bytes in all (the reserve zeroed), in one write.
std::int32_t writeGroupPage(std::ostream& stream, std::uint64_t pageOffset, GrpDump header, std::uint64_t pageSize,
                            const GroupPageSource& group) {
    struct GroupPage {};
    KessTools::ThreadScratch<PageBuffer, GroupPage> scratch;
    PageBuffer& page = *scratch;
    page.start(header);
    std::uint32_t written = 0;
    std::uint16_t dim = 0;
    const std::int32_t result = writeContent(page.out(), group, written, dim);
    if (result < 0) return result;
    if (written != group.used || page.bytes().size() != GRP_DUMP_HEADER_SIZE + static_cast<std::size_t>(written))
        return Result::CONTENT_SIZE_MISMATCH;
    header.setMulti(dim);
    std::memcpy(page.bytes().data(), header.bytes(), GRP_DUMP_HEADER_SIZE);
    if (pageSize > page.bytes().size()) page.bytes().resize(pageSize, 0);
    return writeBytesAt(stream, pageOffset, page.bytes().data(), page.bytes().size());
}

void appendEntry(std::vector<std::uint8_t>& entries, std::uint8_t grpIdx, std::uint64_t offset) {
    std::uint8_t e[GRPS_IDX_ENTRY_SIZE];
    e[0] = grpIdx;
    LE::putU64(e + 1, offset);
    entries.insert(entries.end(), e, e + GRPS_IDX_ENTRY_SIZE);
}

}  // namespace

std::uint64_t groupPageSize(std::uint32_t used, std::uint16_t dim, bool reserve, std::uint32_t pagesizeMax) {
    if (!reserve) return GRP_DUMP_HEADER_SIZE + static_cast<std::uint64_t>(used);
    std::uint64_t room;
    if (dim < 64)
        room = 2ull * used;
    else
        room = static_cast<std::uint64_t>(used / dim) * (static_cast<std::uint64_t>(dim) * 6 / 5);
    return GRP_DUMP_HEADER_SIZE + std::min<std::uint64_t>(room, pagesizeMax);
}

std::int32_t appendGroupPage(std::iostream& stream, const GroupPageSource& group, bool reserve,
                             std::uint64_t& pageOffset) {
    const std::uint64_t pageSize = groupPageSize(group.used, group.dim, reserve, group.pagesizeMax);
    if (pageSize < GRP_DUMP_HEADER_SIZE + static_cast<std::uint64_t>(group.used)) return Result::BAD_PAGE_SIZE;
    std::uint64_t position = 0;
    std::int32_t result = seekEndForAppend(stream, pageSize, position);
    if (result != Result::OK) return result;
    pageOffset = position;

    const GrpDump header(static_cast<std::uint32_t>(pageSize), GRP_DUMP_HEADER_SIZE + group.used, group.grpIdx,
                         group.changeTime, group.changerIdx, group.dim);
    result = writeGroupPage(stream, position, header, reserve ? pageSize : 0, group);
    if (result != Result::OK) cutBackTo(stream, position);
    return result;
}

std::int32_t abandonGroupPage(std::iostream& stream, const AbandonedGroupPage& page) {
    if (page.offset == 0) return Result::NO_PAGE_OFFSET;
    GrpDump header;
    stream.seekg(static_cast<std::streamoff>(page.offset));
    std::int32_t result = header.read(stream);
    if (result != Result::OK) return result;
    header.setState(EPageState_INVALID);
    result = writeBytesAt(stream, page.offset, header.bytes(), GRP_DUMP_HEADER_SIZE);
    if (result != Result::OK) return result;
    return addFragmentation(stream, page.pageSize);
}

std::int32_t markGroupPageDeleted(std::iostream& stream, std::uint64_t pageOffset, std::uint32_t& pageSize) {
    pageSize = 0;
    if (pageOffset == 0) return Result::NO_PAGE_OFFSET;
    GrpDump header;
    stream.seekg(static_cast<std::streamoff>(pageOffset));
    std::int32_t result = header.read(stream);
    if (result != Result::OK) return result;
    pageSize = header.getPageSize();
    header.setState(EPageState_DELETED);
    return writeBytesAt(stream, pageOffset, header.bytes(), GRP_DUMP_HEADER_SIZE);
}

std::int32_t appendObjectPages(std::iostream& stream, const ObjDump& record,
                               const std::vector<GroupPageSource>& groups, std::uint64_t& objectOffset) {
    // The record takes its place first but stays Invalid; only once its pages and its list are
    // written does one write make it Ok and point it to the list. A write cut short anywhere
    // leaves pages that no live record names, never a live record without its list; a failure
    // cuts the file back to where the object began, so the next append starts on a whole page.
    ObjDump rec = record;
    rec.setState(EPageState_INVALID);
    rec.setGrpsOffset(0);
    std::uint64_t position = 0;
    std::int32_t result = seekEndForAppend(stream, OBJ_DUMP_SIZE, position);
    if (result != Result::OK) return result;
    objectOffset = position;
    const auto failed = [&](std::int32_t code) {
        cutBackTo(stream, objectOffset);
        return code;
    };
    result = writeBytesAt(stream, objectOffset, rec.bytes(), OBJ_DUMP_SIZE);
    if (result != Result::OK) return failed(result);

    std::vector<std::uint8_t> entries;
    for (const GroupPageSource& group : groups) {
        std::uint64_t pageOffset = 0;
        if (!group.isDefault) {
            result = appendGroupPage(stream, group, false, pageOffset);
            if (result != Result::OK) {
                KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                        "writing group of object failed, ObjTypeID=" << rec.getObjTypeID() << ", ObjID="
                                                                     << rec.getObjID().toString() << " GrpIdx="
                                                                     << static_cast<unsigned>(group.grpIdx));
                // Made live without this group, the object would load with the group's defaults as
                // if they had been written: it stays out of the file.
                return failed(result);
            }
        }
        appendEntry(entries, group.grpIdx, pageOffset);
    }

    GrpsIdxList list;
    list.setEntries(entries.data(), static_cast<std::uint32_t>(entries.size()));
    std::uint64_t listOffset = 0;
    result = seekEndForAppend(stream, list.getPageSize(), listOffset);
    if (result == Result::OK) result = list.writeAt(stream, listOffset);
    // A record never points to a list that is not wholly on disk.
    if (result != Result::OK) return failed(result);
    rec.setState(EPageState_OK);
    rec.setGrpsOffset(listOffset);
    return writeBytesAt(stream, objectOffset, rec.bytes(), OBJ_DUMP_SIZE);
}

namespace {

void logGroupFailure(ERewriteKind kind, std::uint32_t typeID, const KessTypes::Binary16& objID, std::uint8_t grpIdx,
                     std::uint64_t objectOffset, std::int32_t result) {
    if (kind == ERewriteKind_GROUP)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "writing group of object failed, ObjTypeID=" << typeID << ", ObjID=" << objID.toString()
                                                             << " GrpIdx=" << static_cast<unsigned>(grpIdx));
    else
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "writing group of object failed, ObjTypeID="
                    << typeID << ", ObjID=" << objID.toString() << " GrpIdx=" << static_cast<unsigned>(grpIdx)
                    << ", unObjOffset=" << objectOffset << ", error code " << result);
}

// One group of a rewrite: where its page is and where it goes.
struct PlannedGroup {
    const GroupPageSource* group = nullptr;
    std::uint64_t oldOffset = 0;
    std::uint64_t newOffset = 0;  // the old offset when the page is rewritten in place
    GrpDump header;               // of the old page, when there is one
};

}  // namespace

std::int32_t rewriteObjectPages(std::iostream& stream, std::uint64_t objectOffset,
                                std::span<const GroupPageSource> groups, ERewriteKind kind, GroupPageMemo* memo) {
    if (objectOffset == 0) return Result::NO_PAGE_OFFSET;
    const bool single = groups.size() == 1 && !groups[0].isDefault;
    if (memo) {
        const auto known = memo->find(objectOffset);
        if (single && known != memo->end() && known->second.grpIdx == groups[0].grpIdx &&
            known->second.header.getPageSize() >= GRP_DUMP_HEADER_SIZE + static_cast<std::uint64_t>(groups[0].used)) {
            // The page still takes the group: the header as last written, with the new stamps.
            RememberedGroupPage& page = known->second;
            const GroupPageSource& group = groups[0];
            page.header.setUsedPageSize(GRP_DUMP_HEADER_SIZE + group.used);
            page.header.setChangeTime(group.changeTime);
            page.header.setChangerIdx(group.changerIdx);
            const std::int32_t result = writeGroupPage(stream, page.pageOffset, page.header, 0, group);
            if (result == Result::OK) return result;
            logGroupFailure(kind, page.typeID, page.objID, group.grpIdx, objectOffset, result);
            memo->erase(known);
            return result;
        }
        if (known != memo->end()) memo->erase(known);
    }
    ObjDump record;
    std::int32_t result = readRecordAt(stream, objectOffset, record);
    if (result != Result::OK) return result;
    GrpsIdxList list;
    result = readListAt(stream, record.getGrpsOffset(), list);
    if (result != Result::OK) return result;

    struct Plan {};
    KessTools::ThreadScratch<std::vector<PlannedGroup>, Plan> scratch;
    std::vector<PlannedGroup>& plan = *scratch;
    plan.clear();
    std::uint64_t appendedFrom = 0;  // where the first new page of this rewrite begins
    const auto fail = [&](const GroupPageSource& group, std::int32_t code) {
        if (memo) memo->erase(objectOffset);
        logGroupFailure(kind, record.getObjTypeID(), record.getObjID(), group.grpIdx, objectOffset, code);
        // The list still names the old pages: the new ones go again.
        if (appendedFrom != 0) cutBackTo(stream, appendedFrom);
        return code;
    };

    // New pages first (a group without a page yet, or one that outgrew its page): they are what a
    // full disk refuses. Only when all of them stand are pages rewritten in place and the list
    // pointed at the new ones, so a rewrite the disk stops leaves the object as it was.
    for (const GroupPageSource& group : groups) {
        if (group.isDefault) continue;
        PlannedGroup p;
        p.group = &group;
        if (!list.findGroup(group.grpIdx, p.oldOffset)) return fail(group, Result::OUT_OF_BOUNDS);
        bool fits = false;
        if (p.oldOffset != 0) {
            stream.seekg(static_cast<std::streamoff>(p.oldOffset));
            result = p.header.read(stream);
            if (result != Result::OK) return fail(group, result);
            fits = p.header.getPageSize() >= GRP_DUMP_HEADER_SIZE + static_cast<std::uint64_t>(group.used);
        }
        if (fits) {
            p.newOffset = p.oldOffset;
        } else {
            // A page that outgrew its room is replaced with a reserve; a first page has none.
            result = appendGroupPage(stream, group, p.oldOffset != 0, p.newOffset);
            if (result != Result::OK) return fail(group, result);
            if (appendedFrom == 0) appendedFrom = p.newOffset;
        }
        plan.push_back(p);
    }
    for (PlannedGroup& p : plan) {
        if (p.newOffset != p.oldOffset) continue;
        const GroupPageSource& group = *p.group;
        p.header.setUsedPageSize(GRP_DUMP_HEADER_SIZE + group.used);
        p.header.setChangeTime(group.changeTime);
        p.header.setChangerIdx(group.changerIdx);
        result = writeGroupPage(stream, p.oldOffset, p.header, 0, group);
        if (result != Result::OK) return fail(group, result);
        if (memo && single)
            (*memo)[objectOffset] = {group.grpIdx, p.oldOffset, p.header, record.getObjTypeID(), record.getObjID()};
    }
    if (appendedFrom == 0) return Result::OK;

    for (const PlannedGroup& p : plan)
        if (p.newOffset != p.oldOffset) list.setGroupOffset(p.group->grpIdx, p.newOffset);
    result = list.writeAt(stream, record.getGrpsOffset());
    // Until the list names the new pages, the old ones stay the valid copies.
    if (result != Result::OK) {
        if (memo) memo->erase(objectOffset);
        cutBackTo(stream, appendedFrom);
        return result;
    }
    std::int32_t abandonResult = Result::OK;
    for (const PlannedGroup& p : plan) {
        if (p.oldOffset == 0 || p.newOffset == p.oldOffset) continue;
        const std::int32_t r = abandonGroupPage(stream, AbandonedGroupPage{p.oldOffset, p.header.getPageSize()});
        if (r != Result::OK && abandonResult == Result::OK) abandonResult = r;
    }
    return abandonResult;
}

std::int32_t deleteObjectPages(std::iostream& stream, std::uint64_t objectOffset) {
    if (objectOffset == 0) return Result::DELETE_NO_OFFSET;
    ObjDump record;
    std::int32_t result = readRecordAt(stream, objectOffset, record);
    if (result != Result::OK) return result;
    // The record goes first: once it is marked, the object is gone whatever happens to the rest.
    record.setState(EPageState_DELETED);
    result = writeBytesAt(stream, objectOffset, record.bytes(), OBJ_DUMP_SIZE);
    if (result != Result::OK) return result;

    std::uint64_t freed = OBJ_DUMP_SIZE;
    // A record whose first write stopped before its list was written has no list to mark; the
    // header lies at offset 0.
    if (record.getGrpsOffset() == 0) return addFragmentation(stream, freed);

    GrpsIdxList list;
    result = readListAt(stream, record.getGrpsOffset(), list);
    if (result != Result::OK) return result;
    list.setState(EPageState_DELETED);
    result = list.writeAt(stream, record.getGrpsOffset());
    if (result != Result::OK) return result;
    freed += list.getPageSize();

    for (std::uint32_t i = 0; i < list.getCount(); ++i) {
        std::uint8_t grpIdx = 0;
        std::uint64_t pageOffset = 0;
        if (!list.getEntry(i, grpIdx, pageOffset)) break;
        if (pageOffset == 0) continue;
        std::uint32_t pageSize = 0;
        result = markGroupPageDeleted(stream, pageOffset, pageSize);
        if (result != Result::OK) {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                    "deleting group of object failed, ObjTypeID="
                        << record.getObjTypeID() << ", ObjID=" << record.getObjID().toString()
                        << " GrpIdx=" << static_cast<unsigned>(grpIdx) << ", unObjOffset=" << objectOffset
                        << ", error code " << result);
            break;
        }
        freed += pageSize;
    }
    const std::int32_t fragResult = addFragmentation(stream, freed);
    return result != Result::OK ? result : fragResult;
}

}  // namespace KessVaro
