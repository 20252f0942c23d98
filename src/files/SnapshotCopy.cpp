/*
 * Copies a snapshot file page by page in one of two ways: with every time stamp replaced, or
 * compacted so that only live object records, their live group pages, their lists and live origin
 * maps remain. Both open the source with std::ifstream and create the destination anew. They check
 * and rewrite the file header, then give walkPages a callback that handles each page by type and
 * offset and reports its size through pageSize. Compaction appends at m_End and rewrites each kept
 * record so it points at its copied list. The in-place form writes a temporary file, renames it
 * over the source, then stores each kept object's new record offset in its intern tag.
 */
#include "files/SnapshotCopy.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "files/SnapshotReader.h"
#include "files/SnapshotRecords.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;

// Appended to the snapshot path to name the temporary file of an in-place compaction.
const char* const SNAPSHOT_DEFRAG_SUFFIX = ".defrag~";

namespace {

using Bytes = std::vector<std::uint8_t>;

// Offset of the creation time in the file header; like the offsets below, it marks an 8-byte
// little-endian time or a one-byte page state patched in raw bytes.
constexpr std::size_t CREATION_TIME_AT = 5;
constexpr std::size_t CREATE_TIME_AT = 26;     // in an ObjDump
constexpr std::size_t CHANGE_TIME_AT = 11;     // in a GrpDump header
constexpr std::size_t PAGE_STATE_AT_GRP = 9;   // GrpDump and OriginMap
constexpr std::size_t PAGE_STATE_AT_LIST = 5;  // GrpsIdxList

// The smallest PageSize of each page kind that carries one, and the code for a smaller one.
std::uint32_t minimumPageSize(std::uint8_t type) {
    // Any type other than a group page or a list falls back to the origin map's header size.
    switch (type) {
        case ESnapPageType_GRPDUMP: return GRP_DUMP_HEADER_SIZE;
        case ESnapPageType_GRPSIDXLIST: return GRPS_IDX_LIST_HEADER_SIZE;
        default: return ORIGIN_MAP_HEADER_SIZE;
    }
}
std::int32_t tooSmallCode(std::uint8_t type) {
    // A group page that is too small is reported as a bad group page, and every other kind as a
    // bad page size.
    return type == ESnapPageType_GRPDUMP ? Result::BAD_GROUP_PAGE : Result::BAD_PAGE_SIZE;
}

void logUnknownType(const std::string& source, std::uint8_t type, std::uint64_t p) {
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
            "Unknown content type " << static_cast<unsigned>(type) << " in file " << source << " at position " << p
                                    << ", error code " << Result::BAD_GROUP_PAGE);
}

void logBadPageSize(const std::string& source, std::uint8_t type, std::uint32_t pageSize, std::uint64_t p,
                    std::int32_t code) {
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
            "Invalid page size " << pageSize << " of " << static_cast<ESnapPageType>(type) << " in file " << source
                                 << " at position " << p << ", error code " << code);
}

// PageSize of the page at p (content type `type`), refused when it is below the kind's header.
// A damaged size must end the walk: it can neither loop nor allocate a negative length.
std::int32_t readPageSize(std::istream& in, const std::string& source, std::uint8_t type, std::uint64_t p,
                          std::uint32_t& pageSize) {
    // clear drops an earlier eof or fail so the seek can work; the size is the 4 bytes after the
    // type byte.
    in.clear();
    in.seekg(static_cast<std::streamoff>(p + 1));
    std::uint8_t raw[4];
    if (!in.read(reinterpret_cast<char*>(raw), 4)) return Result::RECORD_READ_FAILED;
    pageSize = LE::getU32(raw);
    // For a group page, a stored size below GRP_DUMP_HEADER_SIZE is refused with BAD_GROUP_PAGE
    // before anything is allocated.
    if (pageSize < minimumPageSize(type)) {
        const std::int32_t code = tooSmallCode(type);
        logBadPageSize(source, type, pageSize, p, code);
        return code;
    }
    return Result::OK;
}

// The whole page at p; a page reaching past the end of the data is a read failure and is never
// allocated.
std::int32_t readSizedPage(std::istream& in, const std::string& source, std::uint8_t type, std::uint64_t p,
                           std::uint64_t fileSize, Bytes& page) {
    std::uint32_t pageSize = 0;
    std::int32_t result = readPageSize(in, source, type, p, pageSize);
    if (result != Result::OK) return result;
    // With p 1000, pageSize 500 and fileSize 1400 the page would end at 1500, so it is refused.
    if (p + pageSize > fileSize) return Result::RECORD_READ_FAILED;
    page.resize(pageSize);
    // The page is read again from its start, type and size bytes included, so the copy is byte for
    // byte.
    in.seekg(static_cast<std::streamoff>(p));
    if (!in.read(reinterpret_cast<char*>(page.data()), pageSize)) return Result::RECORD_READ_FAILED;
    return Result::OK;
}

std::int32_t writeAt(std::ostream& out, std::uint64_t at, const std::uint8_t* bytes, std::size_t count) {
    // Every write seeks first, so pages can be written in any order; once the stream has failed,
    // every later write also reports RECORD_WRITE_FAILED.
    out.seekp(static_cast<std::streamoff>(at));
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    return out ? Result::OK : Result::RECORD_WRITE_FAILED;
}

std::int32_t readRawHeader(std::istream& in, std::uint8_t* header) {
    in.clear();
    // Reading fewer than PAGE_FILE_HEADER_SIZE bytes counts as a read failure.
    if (readFileHeaderBytes(in, header) < PAGE_FILE_HEADER_SIZE) return Result::RECORD_READ_FAILED;
    return Result::OK;
}

std::uint64_t sourceSize(std::istream& in) {
    const std::int64_t n = streamLength(in);
    // A negative length becomes 0.
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Source for reading, destination created anew; `what` names the copy in the refusal.
std::int32_t openCopyFiles(const std::string& source, const std::string& destination, const std::string& what,
                           std::ifstream& in, std::ofstream& out) {
    in.open(source, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"), "Could not open file to read snapshot. strSrcPath=" << source);
        return Result::FILE_OPEN_FAILED;
    }
    // The source is opened first, so a missing source creates no destination; trunc empties an
    // existing one.
    out.open(destination, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "Could not open file to write " << what << ". strDestPath=" << destination);
        return Result::FILE_CREATE_FAILED;
    }
    return Result::OK;
}

void logException(const std::string& source, std::int32_t result) {
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
            "Exception occured reading snapshot, strName=" << source << ". Error code:" << result);
}

// Every page in order and size, with the time stamps replaced.
std::int32_t copyPagesWithTime(std::istream& in, std::ostream& out, const std::string& source,
                               std::uint64_t size, std::uint64_t time) {
    Bytes page;
    // Each page is written back at its own offset, so offsets inside records and lists stay valid
    // unchanged.
    return walkPages(in, size, [&](std::uint8_t type, std::uint64_t p, std::uint64_t& pageSize) {
        std::int32_t result = Result::OK;
        switch (type) {
            case ESnapPageType_OBJDUMP:
                page.resize(OBJ_DUMP_SIZE);
                // Unlike the sized pages, the record is read without a seek, from wherever the
                // walk left the stream.
                if (!in.read(reinterpret_cast<char*>(page.data()), OBJ_DUMP_SIZE))
                    return Result::RECORD_READ_FAILED;
                // Only the record's create time is replaced; its state and offsets are copied
                // unchanged.
                LE::putU64(&page[CREATE_TIME_AT], time);
                break;
            case ESnapPageType_GRPDUMP:
            case ESnapPageType_GRPSIDXLIST:
            case ESnapPageType_ORIGINMAP:
                if ((result = readSizedPage(in, source, type, p, size, page)) != Result::OK) return result;
                // Lists and origin maps are copied as they are; only a group page gets the new
                // time in its header.
                if (type == ESnapPageType_GRPDUMP) LE::putU64(&page[CHANGE_TIME_AT], time);
                break;
            default:
                logUnknownType(source, type, p);
                return Result::BAD_GROUP_PAGE;
        }
        pageSize = page.size();
        return writeAt(out, p, page.data(), page.size());
    });
}

std::set<std::uint32_t> parseTypeList(const std::string& typeList) {
    std::set<std::uint32_t> types;
    std::size_t start = 0;
    // The <= bound lets the piece after the last comma be read even when it is empty: "5," yields
    // 5 plus an empty piece that is skipped, and an empty list yields an empty set.
    while (start <= typeList.size()) {
        std::size_t end = typeList.find(',', start);
        if (end == std::string::npos) end = typeList.size();
        std::string piece = typeList.substr(start, end - start);
        const auto first = piece.find_first_not_of(" \t");
        const auto last = piece.find_last_not_of(" \t");
        piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
        if (!piece.empty()) {
            std::uint64_t value = 0;
            // Eleven or more characters cannot be a 32-bit value, and the limit keeps value from
            // overflowing; "4294967296" has ten digits and is refused by the bound below.
            bool number = piece.size() <= 10;
            for (char c : piece) {
                if (c < '0' || c > '9') number = false;
                // Once a non-digit is seen, accumulation stops, so "12a" is no number.
                if (number) value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (number && value <= 0xFFFFFFFFu) {
                types.insert(static_cast<std::uint32_t>(value));
            } else {
                // Leaving out nothing for a typo keeps every object; the user sees why in the log.
                KVA_LOG(ELogLevel_WARN, KVA_LOC("ObjSnapshot"),
                        "Type list entry '" << piece << "' is no type ID, ignored. strTypeList=" << typeList);
            }
        }
        start = end + 1;
    }
    return types;
}

struct DefragCounts {
    std::uint64_t invalidObjs = 0;
    std::uint64_t invalidGrps = 0;
    std::uint64_t invalidOrigins = 0;
};

class Defragmenter {
public:
    Defragmenter(std::istream& in, std::ostream& out, const std::string& source, std::uint64_t size,
                 const std::set<std::uint32_t>& dropTypes, ObjManager* store, SnapshotPositions* positions)
        : m_In(in), m_Out(out), m_Source(source), m_Size(size), m_DropTypes(dropTypes), m_Store(store),
          m_Positions(positions) {}

    std::int32_t run() {
        return walkPages(m_In, m_Size, [this](std::uint8_t type, std::uint64_t p, std::uint64_t& pageSize) {
            switch (type) {
                case ESnapPageType_OBJDUMP:
                    // A record always spans OBJ_DUMP_SIZE, so the walk moves on whether copyObject
                    // keeps or drops the object.
                    pageSize = OBJ_DUMP_SIZE;
                    return copyObject(p);
                case ESnapPageType_GRPDUMP:
                case ESnapPageType_GRPSIDXLIST: {
                    // Copied only through their object's list.
                    std::uint32_t size = 0;
                    // Only the size is read, so the walk can step over the page.
                    const std::int32_t result = readPageSize(m_In, m_Source, type, p, size);
                    pageSize = size;
                    return result;
                }
                case ESnapPageType_ORIGINMAP: {
                    Bytes page;
                    const std::int32_t result = readSizedPage(m_In, m_Source, type, p, m_Size, page);
                    if (result != Result::OK) return result;
                    pageSize = page.size();
                    // Live origin maps are appended in the order met; dead ones are only counted.
                    if (page[PAGE_STATE_AT_GRP] == EPageState_OK) return append(page);
                    ++m_Counts.invalidOrigins;
                    return Result::OK;
                }
                default:
                    logUnknownType(m_Source, type, p);
                    return Result::BAD_GROUP_PAGE;
            }
        });
    }

    const DefragCounts& counts() const { return m_Counts; }
    std::uint64_t end() const { return m_End; }

private:
    std::int32_t append(const Bytes& page) { return append(page.data(), page.size()); }
    std::int32_t append(const std::uint8_t* bytes, std::size_t count) {
        const std::int32_t result = writeAt(m_Out, m_End, bytes, count);
        // m_End advances only by bytes that were written.
        if (result == Result::OK) m_End += count;
        return result;
    }

    void notePosition(const ObjDump& record, std::uint64_t q) {
        // Without a store or a positions list nothing is recorded, as in defragmentSnapshot
        // without a store.
        if (m_Store == nullptr || m_Positions == nullptr) return;
        ObjHandle* handle = nullptr;
        // Objects missing from the store are skipped; only objects with an intern tag get their
        // new offset recorded for applySnapshotPositions.
        if (m_Store->getObj(handle, record.getObjTypeID(), record.getObjID()) != 0 || handle == nullptr) return;
        void* tag = nullptr;
        m_Store->getInternTag(handle, tag);
        if (tag != nullptr) m_Positions->push_back({record.getObjTypeID(), record.getObjID(), q});
        freeObjHandle(m_Store, handle);
    }

    // An object the copy cannot read whole is left out: copied, it would make every later load of
    // the compacted file fail on it as well.
    std::int32_t dropUnreadable(const ObjDump& record, std::uint64_t p, std::int32_t code) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "Object ObjTypeID=" << record.getObjTypeID() << ", ObjID=" << record.getObjID().toString()
                                    << " at position " << p << " in file " << m_Source
                                    << " can not be read and is left out, error code " << code);
        ++m_Counts.invalidObjs;
        // Returning OK lets the walk go on with the next page.
        return Result::OK;
    }

    // Record at p, then its live group pages and its list; the record is written again at the end
    // pointing to the copied list. Everything is read before anything is written.
    std::int32_t copyObject(std::uint64_t p) {
        ObjDump record;
        // The stream may be in eof or fail from an earlier page; clear lets the seek work.
        m_In.clear();
        m_In.seekg(static_cast<std::streamoff>(p));
        std::int32_t result = record.read(m_In);
        if (result != Result::OK) return result;
        // Types named in the list are dropped without being counted as invalid.
        if (m_DropTypes.count(record.getObjTypeID()) != 0) return Result::OK;
        if (record.getState() != EPageState_OK) {
            ++m_Counts.invalidObjs;
            return Result::OK;
        }
        // A record with list offset 0 has no list and is treated as unreadable.
        if (record.getGrpsOffset() == 0) return dropUnreadable(record, p, Result::NO_PAGE_OFFSET);

        Bytes list;
        result = readSizedPage(m_In, m_Source, ESnapPageType_GRPSIDXLIST, record.getGrpsOffset(), m_Size, list);
        // Beyond its size, the list must be of its kind, live, and hold a whole number of entries;
        // a list holding its header plus 2.5 entries is refused as BAD_PAGE_SIZE.
        if (result == Result::OK &&
            (list[0] != ESnapPageType_GRPSIDXLIST || list[PAGE_STATE_AT_LIST] != EPageState_OK ||
             (list.size() - GRPS_IDX_LIST_HEADER_SIZE) % GRPS_IDX_ENTRY_SIZE != 0))
            result = Result::BAD_PAGE_SIZE;
        if (result != Result::OK) return dropUnreadable(record, p, result);

        const std::size_t entries = (list.size() - GRPS_IDX_LIST_HEADER_SIZE) / GRPS_IDX_ENTRY_SIZE;
        // Group pages are read into memory first, so a bad one drops the whole object before any
        // of its bytes are written.
        std::vector<Bytes> pages(entries);
        std::uint64_t invalidGrps = 0;
        for (std::size_t i = 0; i < entries; ++i) {
            std::uint8_t* entry = &list[GRPS_IDX_LIST_HEADER_SIZE + i * GRPS_IDX_ENTRY_SIZE];
            // Each entry is the group index byte followed by an 8-byte page offset; offset 0 is an
            // empty slot.
            const std::uint64_t offset = LE::getU64(entry + 1);
            if (offset == 0) continue;
            Bytes& page = pages[i];
            result = readSizedPage(m_In, m_Source, ESnapPageType_GRPDUMP, offset, m_Size, page);
            // The loader's checks: a page it refuses would make every load of the copy refuse it too.
            if (result == Result::OK &&
                (page[0] != ESnapPageType_GRPDUMP || page[10] != entry[0] ||
                 LE::getU32(&page[5]) < GRP_DUMP_HEADER_SIZE || LE::getU32(&page[5]) > page.size())) {
                result = Result::BAD_GROUP_PAGE;
                logBadPageSize(m_Source, page[0], static_cast<std::uint32_t>(page.size()), offset, result);
            }
            if (result != Result::OK) return dropUnreadable(record, p, result);
            // A dead group page is not an error: it is left out, and its entry is set to 0 below.
            if (page[PAGE_STATE_AT_GRP] != EPageState_OK) {
                page.clear();
                ++invalidGrps;
            }
        }

        // q is where the record goes; it is written now with its old list offset and again at the
        // end, once the list's place is known.
        const std::uint64_t q = m_End;
        notePosition(record, q);
        // Layout in the copy is the record, then each live group page, then the list, so the list
        // lands at m_End after the pages.
        if ((result = append(record.bytes(), OBJ_DUMP_SIZE)) != Result::OK) return result;
        for (std::size_t i = 0; i < entries; ++i) {
            std::uint8_t* entry = &list[GRPS_IDX_LIST_HEADER_SIZE + i * GRPS_IDX_ENTRY_SIZE];
            if (pages[i].empty()) {
                LE::putU64(entry + 1, 0);
                continue;
            }
            LE::putU64(entry + 1, m_End);
            if ((result = append(pages[i])) != Result::OK) return result;
        }
        // Dead group pages are added to the count only once the object is kept.
        m_Counts.invalidGrps += invalidGrps;
        record.setGrpsOffset(m_End);
        if ((result = append(list)) != Result::OK) return result;
        // This second write of the record points it at the copied list.
        return writeAt(m_Out, q, record.bytes(), OBJ_DUMP_SIZE);
    }

    std::istream& m_In;
    std::ostream& m_Out;
    const std::string& m_Source;
    const std::uint64_t m_Size;
    const std::set<std::uint32_t>& m_DropTypes;
    ObjManager* m_Store;
    SnapshotPositions* m_Positions;
    DefragCounts m_Counts;
    // Appends start right after the file header.
    std::uint64_t m_End = PAGE_FILE_HEADER_SIZE;
};

// Removes the temporary file unless the operation got as far as renaming it.
class TempFileGuard {
public:
    explicit TempFileGuard(const std::string& path) : m_Path(path) {}
    ~TempFileGuard() {
        // A failed remove is ignored.
        if (!m_Path.empty()) KessTools::File::removeFile(m_Path);
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void release() { m_Path.clear(); }

private:
    std::string m_Path;
};

}  // namespace

std::int32_t copySnapshotWithTimeStamps(const std::string& source, const std::string& destination,
                                        std::uint64_t time) {
    std::ifstream in;
    std::ofstream out;
    std::ostringstream what;
    what << "snapshot with timestamps (nTime=" << time << ")";
    if (const std::int32_t opened = openCopyFiles(source, destination, what.str(), in, out)) return opened;
    std::int32_t result = Result::OK;
    try {
        // The header is checked first; its raw bytes are then copied with the new creation time.
        if ((result = checkSnapshotHeader(in, source)) != Result::OK) return result;
        const std::uint64_t size = sourceSize(in);
        std::uint8_t header[PAGE_FILE_HEADER_SIZE];
        if ((result = readRawHeader(in, header)) != Result::OK) return result;
        LE::putU64(&header[CREATION_TIME_AT], time);
        if ((result = writeAt(out, 0, header, PAGE_FILE_HEADER_SIZE)) != Result::OK) return result;
        result = copyPagesWithTime(in, out, source, size, time);
        // The flush makes buffered write failures show in the stream state before the result is
        // final.
        out.flush();
        if (result == Result::OK && !out) result = Result::RECORD_WRITE_FAILED;
    } catch (...) {
        in.close();
        logException(source, result);
        throw;
    }
    return result;
}

namespace {

std::int32_t defragmentCopy(const std::string& source, const std::string& destination, const std::string& typeList,
                            ObjManager* store, SnapshotPositions* positions) {
    const std::set<std::uint32_t> dropTypes = parseTypeList(typeList);
    std::optional<KessTools::CriticalSection::Lock> lock;
    // When a store is given, its lock is held until return, so the store's objects stay as they
    // are while their offsets are recorded.
    if (store != nullptr) lock.emplace(store->getLock());

    std::ifstream in;
    std::ofstream out;
    if (const std::int32_t opened = openCopyFiles(source, destination, "defragmented snapshot", in, out))
        return opened;

    std::int32_t result = Result::OK;
    std::uint64_t oldSize = 0;
    DefragCounts counts;
    std::uint64_t newSize = 0;
    try {
        result = checkSnapshotHeader(in, source);
        std::uint8_t header[PAGE_FILE_HEADER_SIZE];
        if (result == Result::OK) {
            oldSize = sourceSize(in);
            result = readRawHeader(in, header);
        }
        if (result == Result::OK) {
            // The copy gets the current time as its creation time, and its fragmentation is set to
            // 0.
            LE::putU64(&header[CREATION_TIME_AT], nowMs());
            LE::putU64(&header[SnapHeader::FRAGMENTATION_OFFSET], 0);
            result = writeAt(out, 0, header, PAGE_FILE_HEADER_SIZE);
        }
        if (result == Result::OK) {
            Defragmenter defrag(in, out, source, oldSize, dropTypes, store, positions);
            result = defrag.run();
            counts = defrag.counts();
            // newSize is where the last append ended, which is the compacted size when all writes
            // worked.
            newSize = defrag.end();
        }
        out.flush();
        if (result == Result::OK && !out) result = Result::RECORD_WRITE_FAILED;
        // Both files are closed before the log and the return, so a caller's rename acts on closed
        // files.
        out.close();
        in.close();
    } catch (...) {
        in.close();
        logException(source, result);
        throw;
    }
    // The summary is logged whatever the result, with the counts reached before any stop.
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ObjSnapshot"),
            "snapshot file " << source << " defragmented, unInvalidObjDumps=" << counts.invalidObjs
                             << ", unInvalidGrpDumps=" << counts.invalidGrps
                             << ", unInvalidOriginIdMaps=" << counts.invalidOrigins << ", oldFileSize=" << oldSize
                             << ", newFileSize=" << newSize);
    return result;
}

}  // namespace

std::int32_t defragmentSnapshot(const std::string& source, const std::string& destination,
                                const std::string& typeList) {
    // Without a store, no positions are recorded.
    return defragmentCopy(source, destination, typeList, nullptr, nullptr);
}

std::int32_t defragmentSnapshot(const std::string& source, const std::string& destination,
                                const std::string& typeList, ObjManager& store, SnapshotPositions& positions) {
    return defragmentCopy(source, destination, typeList, &store, &positions);
}

void applySnapshotPositions(ObjManager& store, const SnapshotPositions& positions) {
    KessTools::CriticalSection::Lock lock(store.getLock());
    for (const SnapshotPosition& position : positions) {
        ObjHandle* handle = nullptr;
        if (store.getObj(handle, position.typeID, position.objID) != 0 || handle == nullptr) continue;
        void* tag = nullptr;
        store.getInternTag(handle, tag);
        // The first bytes of the tag take the new record offset.
        if (tag != nullptr) std::memcpy(tag, &position.offset, sizeof(position.offset));
        freeObjHandle(&store, handle);
    }
}

std::int32_t defragmentSnapshotInPlace(const std::string& path, ObjManager* store) {
    std::optional<KessTools::CriticalSection::Lock> lock;
    if (store != nullptr) lock.emplace(store->getLock());

    const std::string temp = path + SNAPSHOT_DEFRAG_SUFFIX;
    // A temporary file left from an earlier run is removed first; if that fails, the compaction
    // does not start.
    if (KessTools::File::exists(temp) && !KessTools::File::removeFile(temp)) {
        const std::int32_t code = Result::DEFRAG_TEMP_REMOVE_FAILED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "Could not remove old defragmentation file " << temp << ". Error code:" << code);
        return code;
    }
    // From here, every return before release removes the temporary file.
    TempFileGuard guard(temp);
    SnapshotPositions positions;
    // An empty type list drops no types.
    const std::int32_t result = defragmentCopy(path, temp, std::string(), store, &positions);
    if (result != Result::OK) return result;
    // One rename: readers see either the old file or the whole new one, never a gap.
    if (!KessTools::File::rename(temp, path)) {
        const std::int32_t code = Result::DEFRAG_RENAME_FAILED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "Could not replace " << path << " by defragmented file " << temp << ". Error code:" << code);
        return code;
    }
    guard.release();
    // Offsets are applied only after the rename, so the tags never point into a file that is not
    // yet in place.
    if (store != nullptr) applySnapshotPositions(*store, positions);
    return Result::OK;
}

bool snapshotNeedsDefragmentation(std::uint64_t fragmentation, std::uint64_t fileSize,
                                  std::uint8_t thresholdPercent) {
    // Files up to 1048576 bytes never need compacting.
    constexpr std::uint64_t NEVER_UP_TO = 1048576;
    if (fragmentation == 0 || fileSize <= NEVER_UP_TO) return false;
    // With fragmentation 300000 and fileSize 2000000 the percent is 15.0, so a threshold of 10
    // calls for compacting and a threshold of 15 does not.
    const double percent = static_cast<double>(fragmentation) / static_cast<double>(fileSize) * 100.0;
    // The percent is truncated to a whole number, and its low byte is what gets compared.
    const auto lowByte = static_cast<std::uint8_t>(static_cast<std::uint64_t>(percent));
    return lowByte > thresholdPercent;
}

std::int32_t checkSnapshotConvert(std::istream& stream, const std::string& path, std::uint16_t& version) {
    SnapHeader header;
    // A short header is refused as the header check refuses it.
    if (header.read(stream) < PAGE_FILE_HEADER_SIZE) return checkSnapshotHeader(stream, path);
    // Only the kind is checked here; the version decides below.
    std::int32_t result = checkPageFileHeader(header.getFileType(), SNAPSHOT_FILE_VERSION, EFileType_SNAPSHOT,
                                              SNAPSHOT_FILE_VERSION, path, ELogLevel_ERROR, KVA_LOC("ObjSnapshot"));
    if (result != Result::OK) return result;
    // The version is handed to the caller before it is compared.
    version = header.getFileVersion();
    // Only the current version is accepted; any other gives FILE_WRONG_VERSION.
    if (version != SNAPSHOT_FILE_VERSION) {
        result = Result::FILE_WRONG_VERSION;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "Retrieved file version " << header.getVersionText() << " is not supported to convert from, required is "
                                          << "4.0. strFile=" << path << ". Error code:" << result);
        return result;
    }
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ObjSnapshot"),
            "Retrieved file version " << header.getVersionText() << " is still the newest, convert no required ("
                                      << 5 << "." << 0 << "). strFile=" << path << ".");
    return Result::OK;
}

}  // namespace KessVaro
