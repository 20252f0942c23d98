/*
 * Reads snapshot files: it checks the file header, walks the sequence of pages after it (object
 * records, group dumps, group index lists, origin maps), finds live object records and passes each
 * group page of a record to a caller's reader. There are two paths with the same rules. The free
 * functions seek and read an std::istream. SnapshotBytesReader works on the bytes at m_pData,
 * bounded by m_Size, and can serve them through a window that pread fills. A record offset comes
 * from findObjectRecord or findNextValidObject first, and readObjectGroups or readObjectAt then
 * use it; both paths share the group page header checks and the stop logging.
 */
#include "files/SnapshotReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include <fstream>
#include <istream>

#include "files/SnapshotBytesReader.h"

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;

// Reads the header from the stream's current position, so the caller seeks to the start first;
// type and version checks, and their logging, are left to checkPageFileHeader.
std::int32_t checkSnapshotHeader(std::istream& stream, const std::string& path) {
    SnapHeader header;
    if (header.read(stream) < PAGE_FILE_HEADER_SIZE) {
        // A file without a whole header is no snapshot, even when the bytes it has look like one.
        const std::int32_t code = Result::RECORD_READ_FAILED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "reading snapshot header failed, file is shorter than " << PAGE_FILE_HEADER_SIZE
                                                                       << " bytes. strFile=" << path
                                                                       << ". Error code:" << code);
        return code;
    }
    return checkPageFileHeader(header.getFileType(), header.getFileVersion(), EFileType_SNAPSHOT,
                               SNAPSHOT_FILE_VERSION, path, ELogLevel_ERROR, KVA_LOC("ObjSnapshot"));
}

// Only the metadata version is compared; a mismatch is logged as a warning rather than an error
// and returned as METADATA_VERSION_DIFFERS.
std::int32_t checkMetadataVersion(std::istream& stream, const std::string& path, const SnapHeader& required) {
    SnapHeader header;
    header.read(stream);
    if (header.getMetadataVersion() == required.getMetadataVersion()) return Result::OK;
    const std::int32_t code = Result::METADATA_VERSION_DIFFERS;
    KVA_LOG(ELogLevel_WARN, KVA_LOC("ObjSnapshot"),
            "Metadata version of type definitions mismatch, strPath="
                << path << ", version read: " << header.getMetadataVersion()
                << " required version: " << required.getMetadataVersion() << ". Error code: " << code);
    return code;
}

std::int32_t validateSnapshotFile(const std::string& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    // An open failure has its own code, separate from the header failures returned by
    // checkSnapshotHeader.
    if (!file.is_open()) return Result::SNAPSHOT_OPEN_FAILED;
    return checkSnapshotHeader(file, path);
}

bool isSnapshotFile(const std::string& path) {
    // The two strings are the log prefixes for an open failure and a read failure.
    return isPageFileOfKind(path, EFileType_SNAPSHOT, "open snapshot file failed, strFile=",
                            "reading snapshot failed, strFile=", KVA_LOC("ObjSnapshot"));
}

namespace {

// Reads the content type and, for every page but an ObjDump, its PageSize.
bool readPageHead(std::istream& stream, std::uint8_t& type, std::uint32_t& pageSize) {
    // A page head is one type byte followed by a little-endian 4-byte size; an ObjDump has a fixed
    // size and no size field there, so only its type byte is consumed.
    char c = 0;
    if (!stream.get(c)) return false;
    type = static_cast<std::uint8_t>(c);
    if (type == ESnapPageType_OBJDUMP) return true;
    std::uint8_t bytes[4];
    if (!stream.read(reinterpret_cast<char*>(bytes), 4)) return false;
    pageSize = LE::getU32(bytes);
    return true;
}

// Seek returns a record read error as it is and skips unknown bytes; Load turns a record read
// error into NOT_REGISTERED and fails on an unknown content type.
enum class EScanKind { Seek, Load };

// Walks the pages linearly, keeping each page start in p so a matching record can be reread from
// its first byte and the next page can be reached by an absolute seek.
std::int32_t scanForRecord(std::istream& stream, const KessTypes::Binary16& objID, std::uint32_t objTypeID,
                           EScanKind kind, std::uint64_t& recordOffset) {
    recordOffset = 0;
    stream.seekg(PAGE_FILE_HEADER_SIZE);
    while (stream.good()) {
        const std::streamoff p = stream.tellg();
        char c = 0;
        if (!stream.get(c)) break;
        const auto type = static_cast<std::uint8_t>(c);
        if (type == ESnapPageType_OBJDUMP) {
            ObjDump record;
            // The type byte belongs to the record, so the record is read again from its start.
            stream.seekg(p);
            const std::int32_t result = record.read(stream);
            if (result != Result::OK) return kind == EScanKind::Load ? Result::NOT_REGISTERED : result;
            // A deleted object may have been appended again; only the live record counts.
            if (record.getState() == EPageState_OK && record.getObjTypeID() == objTypeID &&
                record.getObjID() == objID) {
                // The stream is left at the record start for the caller.
                recordOffset = static_cast<std::uint64_t>(p);
                stream.seekg(p);
                return Result::OK;
            }
            stream.seekg(p + OBJ_DUMP_SIZE);
        } else if (type == ESnapPageType_GRPDUMP || type == ESnapPageType_GRPSIDXLIST ||
                   type == ESnapPageType_ORIGINMAP) {
            std::uint8_t bytes[4];
            if (!stream.read(reinterpret_cast<char*>(bytes), 4)) break;
            const std::uint32_t pageSize = LE::getU32(bytes);
            // A zero size would seek back to the same page and loop forever, so the scan ends as
            // not found.
            if (pageSize == 0) break;
            stream.seekg(p + static_cast<std::streamoff>(pageSize));
        } else if (kind == EScanKind::Load) {
            return Result::UNKNOWN_CONTENT_TYPE;
        }
        // Any other byte: the scan goes on with the next one.
    }
    // Reached at the end of the stream or when a page head is cut short.
    return Result::NOT_REGISTERED;
}

std::int32_t readListOfRecord(std::istream& stream, const ObjDump& record, GrpsIdxList& list) {
    // A zero offset means the record has no group list.
    if (record.getGrpsOffset() == 0) return Result::NO_PAGE_OFFSET;
    stream.seekg(static_cast<std::streamoff>(record.getGrpsOffset()));
    return list.read(stream);
}

// Where the pages stop being readable before the end of the data, the rest cannot be found.
bool scanStopped(const char* why, std::int64_t p, std::int64_t length, bool& damaged, const std::string& path) {
    // A stop at or after the known length is a normal end. A length of -1 means the length is
    // unknown, so nothing is logged and damaged stays false. The result is always false, so
    // callers can return it directly.
    if (length >= 0 && p < length) {
        damaged = true;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "reading snapshot stopped, " << why << " at position " << p << " of " << length
                                             << " bytes, strFile=" << path);
    }
    return false;
}

std::int32_t noGroupsOffset(const ObjDump& record, std::uint64_t recordOffset) {
    const std::int32_t code = Result::NO_PAGE_OFFSET;
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
            "reading Object ObjTypeID=" << record.getObjTypeID() << ", ObjID=" << record.getObjID().toString()
                                        << " failed, invalid groups offset unGrpsOffset == " << 0
                                        << ", unObjOffset == " << recordOffset << ". Error code " << code);
    return code;
}

// The checks of a group page header read whole; `remaining`: bytes after the header (-1: unknown).
std::int32_t checkGroupPageHeader(const ObjDump& record, std::uint8_t grpIdx, std::uint64_t pageOffset,
                                  const GrpDump& page, std::int64_t remaining) {
    // The checks run in order: page size nonzero, used size within the page size, used size at
    // least the header, then the content within the remaining bytes. The third check comes before
    // the fourth because used - GRP_DUMP_HEADER_SIZE would wrap if used were smaller. For example,
    // a used size of 100 needs 100 - GRP_DUMP_HEADER_SIZE bytes after the header.
    const std::int32_t code = Result::BAD_GROUP_PAGE;
    const std::uint32_t pageSize = page.getPageSize();
    const std::uint32_t used = page.getUsedPageSize();
    if (pageSize == 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "reading group of Object ObjTypeID=" << record.getObjTypeID() << ", ObjID="
                                                     << record.getObjID().toString()
                                                     << " failed, invalid group page size unPageSize == " << 0
                                                     << ", unGrpOffset == " << pageOffset
                                                     << ", grpIdx=" << static_cast<unsigned>(grpIdx)
                                                     << ". Error code " << code);
        return code;
    }
    if (pageSize < used) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "reading group of Object ObjTypeID="
                    << record.getObjTypeID() << ", ObjID=" << record.getObjID().toString()
                    << " failed, used page size is greater than page size, unPageSize == " << pageSize
                    << ", unUsedPageSize == " << used << ", unGrpOffset == " << pageOffset
                    << ", grpIdx=" << static_cast<unsigned>(grpIdx) << ". Error code " << code);
        return code;
    }
    if (used < GRP_DUMP_HEADER_SIZE) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "reading group of Object ObjTypeID="
                    << record.getObjTypeID() << ", ObjID=" << record.getObjID().toString()
                    << " failed, used page size is smaller than the page header, unUsedPageSize == " << used
                    << ", unGrpOffset == " << pageOffset << ", grpIdx=" << static_cast<unsigned>(grpIdx)
                    << ". Error code " << code);
        return code;
    }
    if (remaining >= 0 && used - GRP_DUMP_HEADER_SIZE > remaining) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "reading group of Object ObjTypeID="
                    << record.getObjTypeID() << ", ObjID=" << record.getObjID().toString()
                    << " failed, group content reaches beyond the end of the file, unUsedPageSize == " << used
                    << ", unGrpOffset == " << pageOffset << ", grpIdx=" << static_cast<unsigned>(grpIdx)
                    << ". Error code " << code);
        return code;
    }
    return Result::OK;
}

// Used for negative reader results only; the header checks log their own messages.
void logGroupReadFailure(const ObjDump& record, std::uint8_t grpIdx, std::uint64_t pageOffset, std::int32_t result) {
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
            "reading group of Object ObjTypeID=" << record.getObjTypeID() << ", ObjID="
                                                 << record.getObjID().toString() << " failed, unGrpOffset == "
                                                 << pageOffset << ", grpIdx=" << static_cast<unsigned>(grpIdx)
                                                 << ". Error code " << result);
}

}  // namespace

// Returns the first record in state EPageState_OK at or after scanPos and skips other records;
// non-record pages are skipped by their size. With a known length, a page that passes the end
// stops the scan, and damaged is set when the stop lies before the end.
bool findNextValidObject(std::istream& stream, std::uint64_t scanPos, ObjDump& record, std::uint64_t& recordOffset,
                         std::int64_t length, bool& damaged, const std::string& path) {
    recordOffset = 0;
    stream.seekg(static_cast<std::streamoff>(scanPos));
    std::streamoff p = static_cast<std::streamoff>(scanPos);
    // The lambda captures p by reference so the log shows the page where reading stopped.
    auto stop = [&](const char* why) { return scanStopped(why, p, length, damaged, path); };
    while (stream.good()) {
        p = stream.tellg();
        std::uint8_t type = 0;
        std::uint32_t pageSize = 0;
        // At exactly the end of the data, p equals length, so this is a quiet end and not damage.
        if (!readPageHead(stream, type, pageSize)) return stop("page cut short");
        if (type == ESnapPageType_OBJDUMP) {
            stream.seekg(p);
            if (record.read(stream) != Result::OK) return stop("object record cut short");
            if (record.getState() == EPageState_OK) {
                recordOffset = static_cast<std::uint64_t>(p);
                stream.seekg(p);
                return true;
            }
            stream.seekg(p + OBJ_DUMP_SIZE);
        } else {
            if (pageSize == 0) return stop("page size 0");
            // For example, length 1000, p 900 and pageSize 200 stops here instead of seeking past
            // the end.
            if (length >= 0 && p + static_cast<std::streamoff>(pageSize) > length) return stop("page reaches past the end");
            stream.seekg(p + static_cast<std::streamoff>(pageSize));
        }
    }
    // The stream went bad after a seek; the result is false without logging.
    return false;
}

// With the length unknown (-1), scanStopped never logs or marks damage, so damaged is discarded.
bool findNextValidObject(std::istream& stream, std::uint64_t scanPos, ObjDump& record, std::uint64_t& recordOffset) {
    bool damaged = false;
    return findNextValidObject(stream, scanPos, record, recordOffset, -1, damaged, std::string());
}

std::int32_t findObjectRecord(std::istream& stream, const KessTypes::Binary16& objID, std::uint32_t objTypeID,
                              std::uint64_t& recordOffset) {
    const std::int32_t result = scanForRecord(stream, objID, objTypeID, EScanKind::Seek, recordOffset);
    // A successful lookup is logged at INFO; failures come back without logging.
    if (result == Result::OK)
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ObjSnapshot"),
                "object ObjTypeID=" << objTypeID << ", ObjID=" << objID.toString() << " found in file at position "
                                    << recordOffset);
    return result;
}

std::int32_t locateObjectRecordForLoad(std::istream& stream, const KessTypes::Binary16& objID,
                                       std::uint32_t objTypeID, std::uint64_t& recordOffset) {
    return scanForRecord(stream, objID, objTypeID, EScanKind::Load, recordOffset);
}

// Reads the record at recordOffset, then its group list, and looks up grpIdx; a group missing from
// the list gives OUT_OF_BOUNDS, and pageOffset stays 0.
std::int32_t seekObjectGroup(std::istream& stream, std::uint64_t recordOffset, std::uint8_t grpIdx,
                             std::uint64_t& pageOffset) {
    pageOffset = 0;
    ObjDump record;
    stream.seekg(static_cast<std::streamoff>(recordOffset));
    std::int32_t result = record.read(stream);
    if (result != Result::OK) return result;
    GrpsIdxList list;
    result = readListOfRecord(stream, record, list);
    if (result != Result::OK) return result;
    return list.findGroup(grpIdx, pageOffset) ? Result::OK : Result::OUT_OF_BOUNDS;
}

std::int32_t readGroupPageHeader(std::istream& stream, const ObjDump& record, std::uint8_t grpIdx,
                                 std::uint64_t pageOffset, GrpDump& page) {
    // Offset 0 marks a group without a page.
    if (pageOffset == 0) return Result::NO_PAGE_OFFSET;
    stream.seekg(static_cast<std::streamoff>(pageOffset));
    std::int32_t result = page.read(stream);
    if (result != Result::OK) return result;

    // The remaining byte count is measured from where page.read left the stream, which is the
    // first content byte.
    return checkGroupPageHeader(record, grpIdx, pageOffset, page, streamRemaining(stream));
}

std::int32_t readGroupPage(std::istream& stream, const ObjDump& record, std::uint8_t grpIdx,
                           std::uint64_t pageOffset, const GroupPageReader& reader) {
    GrpDump page;
    std::int32_t result = readGroupPageHeader(stream, record, grpIdx, pageOffset, page);
    if (result != Result::OK) return result;
    // The reader continues from the stream position after the header. Negative results are logged;
    // other results that are not OK are returned without a log.
    result = reader(stream, grpIdx, page);
    if (result < 0) logGroupReadFailure(record, grpIdx, pageOffset, result);
    return result;
}

std::int32_t readObjectGroups(std::istream& stream, std::uint64_t recordOffset, const ObjDump& record,
                              const GroupPageReader& reader) {
    // Unlike seekObjectGroup, a missing list is logged here.
    if (record.getGrpsOffset() == 0) return noGroupsOffset(record, recordOffset);
    GrpsIdxList list;
    std::int32_t result = readListOfRecord(stream, record, list);
    if (result != Result::OK) return result;
    for (std::uint32_t i = 0; i < list.getCount(); ++i) {
        std::uint8_t grpIdx = 0;
        std::uint64_t offset = 0;
        // A failed getEntry ends the loop with OK for the entries already read.
        if (!list.getEntry(i, grpIdx, offset)) break;
        // List entries with offset 0 have no page and are skipped.
        if (offset == 0) continue;
        result = readGroupPage(stream, record, grpIdx, offset, reader);
        // The first group that fails ends the read; the groups before it have already reached the
        // reader.
        if (result != Result::OK) return result;
    }
    return Result::OK;
}

std::int32_t readObjectAt(std::istream& stream, std::uint64_t recordOffset, ObjDump& record,
                          const GroupPageReader& reader) {
    // The record is filled in for the caller even when the group read fails afterwards.
    stream.seekg(static_cast<std::streamoff>(recordOffset));
    const std::int32_t result = record.read(stream);
    if (result != Result::OK) return result;
    return readObjectGroups(stream, recordOffset, record, reader);
}

// ---------------------------------------------------------------------------------------------
// SnapshotBytesReader

namespace {

// The record classes hold exactly their header bytes, in the file's order.
template <typename Record>
void copyRecord(Record& record, const std::uint8_t* bytes) {
    // memcpy fills the record, so it must be trivially copyable; the size check below ties its
    // layout to the file's byte counts.
    static_assert(std::is_trivially_copyable_v<Record>);
    std::memcpy(static_cast<void*>(&record), bytes, sizeof(Record));
}
static_assert(sizeof(ObjDump) == OBJ_DUMP_SIZE && sizeof(GrpDump) == GRP_DUMP_HEADER_SIZE);

}  // namespace

bool SnapshotBytesReader::take(std::uint64_t offset, std::uint64_t count) {
    // count is compared with m_Size - offset, not offset + count, so a huge count cannot wrap. For
    // example, m_Size 100, offset 90 and count 20 fail because 20 > 10. Once m_Failed is set,
    // every later take fails.
    if (!m_Failed && offset <= m_Size && count <= m_Size - offset) return true;
    m_Failed = true;
    return false;
}

namespace {

// The window is aligned to this huge page size; file reads start on kFilePage boundaries.
constexpr std::uint64_t kHugePage = 2 * 1024 * 1024;
constexpr std::uint64_t kFilePage = 4096;

}  // namespace

SnapshotBytesReader::~SnapshotBytesReader() { stopReadingThrough(); }

// The window must be larger than one file page, because at() only serves requests of up to
// capacity minus one page from it. The mapping gets one extra huge page so the window can be moved
// up to a huge page boundary and still hold windowBytes.
bool SnapshotBytesReader::readThrough(const std::string& file, std::uint64_t windowBytes) {
    stopReadingThrough();
    if (windowBytes <= kFilePage) return false;
    m_nFile = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_nFile < 0) return false;
    const std::uint64_t mappingSize = windowBytes + kHugePage;
    // A private anonymous writable mapping is a plain buffer that pread fills; it is not a mapping
    // of the file.
    void* mapping = ::mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        stopReadingThrough();
        return false;
    }
    m_pMapping = mapping;
    m_nMappingSize = mappingSize;
    const auto address = reinterpret_cast<std::uintptr_t>(mapping);
    // Rounds the address up to the next multiple of kHugePage; the move is at most kHugePage - 1
    // bytes, and the extra huge page covers it.
    m_pWindow = reinterpret_cast<std::uint8_t*>((address + kHugePage - 1) / kHugePage * kHugePage);
    m_nWindowCapacity = windowBytes;
    // Only a hint: without huge pages the window costs its small faults once per load.
    ::madvise(m_pWindow, windowBytes, MADV_HUGEPAGE);
    // An empty window makes the first at() call fill.
    m_nWindowStart = 0;
    m_nWindowSize = 0;
    return true;
}

// Can be called more than once. With m_nFile at -1, at() serves every read from m_pData.
void SnapshotBytesReader::stopReadingThrough() {
    if (m_nFile >= 0) ::close(m_nFile);
    m_nFile = -1;
    if (m_pMapping != nullptr) ::munmap(m_pMapping, m_nMappingSize);
    m_pMapping = nullptr;
    m_pWindow = nullptr;
    m_nWindowSize = 0;
}

// The window starts at offset rounded down to a file page and takes up to its capacity, or up to
// m_Size. For example, offset 5000 and count 100 give start 4096 and need 1004 bytes. at() passes
// only counts of up to capacity minus one page, and offset - start is under one page, so the
// needed bytes always fit. The window is replaced even when the read falls short.
bool SnapshotBytesReader::fill(std::uint64_t offset, std::uint64_t count) {
    const std::uint64_t start = offset / kFilePage * kFilePage;
    const std::uint64_t wanted = std::min<std::uint64_t>(m_nWindowCapacity, m_Size - start);
    const std::uint64_t needed = offset + count - start;
    std::uint64_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(m_nFile, m_pWindow + got, wanted - got, static_cast<off_t>(start + got));
        // A read broken by a signal is retried; an error or end of file ends the loop with what
        // was read.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::uint64_t>(n);
    }
    m_nWindowStart = start;
    m_nWindowSize = got;
    return got >= needed;
}

// Callers check the range with take first. The returned pointer into the window is valid only
// until the next at() call that refills it.
const std::uint8_t* SnapshotBytesReader::at(std::uint64_t offset, std::uint64_t count) {
    // No read-through, or a request too large for the window: the bytes come straight from
    // m_pData.
    if (m_nFile < 0 || count > m_nWindowCapacity - kFilePage) return m_pData + offset;
    if (offset >= m_nWindowStart && offset + count <= m_nWindowStart + m_nWindowSize)
        return m_pWindow + (offset - m_nWindowStart);
    if (fill(offset, count)) return m_pWindow + (offset - m_nWindowStart);
    // The file no longer gives what the mapping shows: the rest is read from the mapping.
    stopReadingThrough();
    return m_pData + offset;
}

// Follows the same rules as the stream version over the bytes, and reads the state byte before
// copying a record. Every stop also sets m_Failed.
bool SnapshotBytesReader::findNextValidObject(std::uint64_t scanPos, ObjDump& record, std::uint64_t& recordOffset,
                                              bool& damaged) {
    recordOffset = 0;
    // A stream in its fail state does not move; one sought past the end fails.
    if (!take(scanPos, 0)) return false;
    const auto length = static_cast<std::int64_t>(m_Size);
    std::uint64_t p = scanPos;
    auto stop = [&](const char* why) {
        m_Failed = true;
        return scanStopped(why, static_cast<std::int64_t>(p), length, damaged, m_Path);
    };
    for (;;) {
        if (p >= m_Size) return stop("page cut short");
        const std::uint8_t type = *at(p, 1);
        if (type == ESnapPageType_OBJDUMP) {
            if (m_Size - p < OBJ_DUMP_SIZE) return stop("object record cut short");
            const std::uint8_t* bytes = at(p, OBJ_DUMP_SIZE);
            // Byte 1 of an ObjDump is its page state.
            if (bytes[1] == EPageState_OK) {
                copyRecord(record, bytes);
                recordOffset = p;
                return true;
            }
            p += OBJ_DUMP_SIZE;
            continue;
        }
        // Five bytes: the type byte and the 4-byte page size.
        if (m_Size - p < 5) return stop("page cut short");
        const std::uint32_t pageSize = LE::getU32(at(p, 5) + 1);
        if (pageSize == 0) return stop("page size 0");
        // Written as a subtraction so p + pageSize cannot wrap.
        if (pageSize > m_Size - p) return stop("page reaches past the end");
        p += pageSize;
    }
}

std::int32_t SnapshotBytesReader::readObjectGroups(std::uint64_t recordOffset, const ObjDump& record,
                                                   ContentReader reader, void* context) {
    const std::uint64_t listOffset = record.getGrpsOffset();
    if (listOffset == 0) return noGroupsOffset(record, recordOffset);
    if (!take(listOffset, GRPS_IDX_LIST_HEADER_SIZE)) return Result::RECORD_READ_FAILED;
    // The sizes GrpsIdxList::read refuses.
    const std::uint32_t pageSize = LE::getU32(at(listOffset, GRPS_IDX_LIST_HEADER_SIZE) + 1);
    // A page size not larger than the header gives length 0 instead of a wrapped value.
    const std::uint32_t length = pageSize <= GRPS_IDX_LIST_HEADER_SIZE ? 0 : pageSize - GRPS_IDX_LIST_HEADER_SIZE;
    // Refuses an empty list, a length that is not a whole number of entries, and more entries than
    // MAX_ENTRIES, which also keeps the copy below inside its buffer.
    if (length == 0 || length % GRPS_IDX_ENTRY_SIZE != 0 || length / GRPS_IDX_ENTRY_SIZE > GrpsIdxList::MAX_ENTRIES)
        return Result::BAD_PAGE_SIZE;
    if (!take(listOffset + GRPS_IDX_LIST_HEADER_SIZE, length)) return Result::RECORD_READ_FAILED;
    // The group pages may lie outside the window that holds the list.
    std::uint8_t entries[GrpsIdxList::MAX_ENTRIES * GRPS_IDX_ENTRY_SIZE];
    // Reading a group page can refill the window, so the entries are copied out before any page is
    // reached.
    std::memcpy(entries, at(listOffset + GRPS_IDX_LIST_HEADER_SIZE, length), length);
    GrpDump page;
    for (std::uint32_t i = 0; i < length / GRPS_IDX_ENTRY_SIZE; ++i) {
        const std::uint8_t* entry = entries + i * GRPS_IDX_ENTRY_SIZE;
        const std::uint8_t grpIdx = entry[0];
        const std::uint64_t pageOffset = LE::getU64(entry + 1);
        if (pageOffset == 0) continue;
        if (!take(pageOffset, GRP_DUMP_HEADER_SIZE)) return Result::RECORD_READ_FAILED;
        // The header is copied for the same reason, and because checkGroupPageHeader needs a
        // GrpDump.
        copyRecord(page, at(pageOffset, GRP_DUMP_HEADER_SIZE));
        const std::uint64_t contentOffset = pageOffset + GRP_DUMP_HEADER_SIZE;
        // take has already proved that the header fits, so m_Size - contentOffset does not wrap.
        std::int32_t result = checkGroupPageHeader(record, grpIdx, pageOffset, page,
                                                   static_cast<std::int64_t>(m_Size - contentOffset));
        if (result != Result::OK) return result;
        // checkGroupPageHeader has ensured used >= header and that size bytes follow the header.
        const std::uint32_t size = page.getUsedPageSize() - GRP_DUMP_HEADER_SIZE;
        // The content pointer is valid only during this call; the next at() may overwrite the
        // window.
        result = reader(context, grpIdx, page, at(contentOffset, size), size);
        if (result < 0) logGroupReadFailure(record, grpIdx, pageOffset, result);
        // Any result other than OK, positive ones included, ends the walk.
        if (result != Result::OK) return result;
    }
    return Result::OK;
}

}  // namespace KessVaro
