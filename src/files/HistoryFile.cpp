/*
 * Reads, writes, checks and dumps history files: a 64-byte file header followed by group and
 * object pages, each closed by a footer that repeats its PageSize. HistHeader packs the file
 * header field by field in little-endian order. HistPageHeader keeps one page header as its raw
 * on-disk bytes, and HistGroupHeader reuses bytes 25 to 41 of that same array so the shared
 * getters decode a group entry inside an object page. HistFileReader serves pages from a cached
 * block and accepts a page only when its footer agrees and no closed page starts inside it,
 * remembering the following page to save a check on the next call. The dump functions walk pages
 * through the stream, print each field and finish with statistics, and writeHistoryDump falls back
 * to the 4.0 record layout when the 6.0 header check fails.
 */
#include "files/HistoryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <istream>
#include <ostream>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "platform/tools/Progress.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;

// ---------------------------------------------------------------------------------------------
// HistHeader

HistHeader::HistHeader()
    : m_FileType(EFileType_HISTORY),
      m_FileVersion(HISTORY_FILE_VERSION),
      m_HeaderSize(PAGE_FILE_HEADER_SIZE),
      m_CreationTime(0),
      m_TimeStampLastEntry(0),
      m_MetadataVersion(0),
      m_Reserved{} {}

void HistHeader::write(std::ostream& stream) const {
    // Offsets are: type at 0, version at 1-2, header size at 3-4, the three 64-bit fields at 5, 13
    // and 21, and the reserved bytes from 29, which fill the 64 bytes exactly (29 + 35).
    std::uint8_t b[PAGE_FILE_HEADER_SIZE];
    b[0] = m_FileType;
    LE::putU16(b + 1, m_FileVersion);
    LE::putU16(b + 3, m_HeaderSize);
    LE::putU64(b + 5, m_CreationTime);
    LE::putU64(b + 13, m_TimeStampLastEntry);
    LE::putU64(b + 21, m_MetadataVersion);
    std::memcpy(b + 29, m_Reserved.data(), RESERVED_SIZE);
    // Seeking to 0 puts the header at the file start whatever the current put position, so it can
    // be rewritten after pages were appended; the flush pushes it out before the caller tests the
    // stream.
    stream.seekp(0);
    stream.write(reinterpret_cast<const char*>(b), PAGE_FILE_HEADER_SIZE);
    stream.flush();
}

std::istream& HistHeader::read(std::istream& stream) {
    // Zeroed so no stack contents are decoded; each field below is taken only when all of its
    // bytes arrived, otherwise it keeps its constructor or earlier value.
    std::uint8_t b[PAGE_FILE_HEADER_SIZE] = {};
    const std::size_t n = readFileHeaderBytes(stream, b);
    if (n >= 1) m_FileType = b[0];
    if (n >= 3) m_FileVersion = LE::getU16(b + 1);
    if (n >= 5) m_HeaderSize = LE::getU16(b + 3);
    if (n >= 13) m_CreationTime = LE::getU64(b + 5);
    if (n >= 21) m_TimeStampLastEntry = LE::getU64(b + 13);
    if (n >= 29) m_MetadataVersion = LE::getU64(b + 21);
    // The reserved bytes are taken only from a complete 64-byte header.
    if (n >= 64) std::memcpy(m_Reserved.data(), b + 29, RESERVED_SIZE);
    return stream;
}

void HistHeader::readFromFile(const std::string& path) {
    // A file that cannot be opened leaves every field unchanged and reports nothing.
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (file.is_open()) read(file);
}

std::ostream& HistHeader::print(std::ostream& os) const {
    os << "[HistHeader]\n";
    os << "FileType: " << static_cast<EFileType>(m_FileType) << '\n';
    os << "FileVersion: " << getVersionText() << '\n';
    os << "HeaderSize: " << getHeaderSize() << '\n';
    os << "CreationTime: " << timeWithText(m_CreationTime) << '\n';
    os << "TimeStampLastEntry: " << timeWithText(m_TimeStampLastEntry) << '\n';
    os << "MetadataVersion: " << m_MetadataVersion << '\n';
    os << "Reserved: ";
    writeHexBytes(os, m_Reserved.data(), RESERVED_SIZE, 10);
    return os << '\n';
}

// ---------------------------------------------------------------------------------------------
// HistPageHeader, HistGroupHeader

HistPageHeader::HistPageHeader() : m_Bytes{} { m_Bytes[0] = EHistPageType_GRPDUMP; }

// PageSize goes at 1, ObjTypeID at 5, the 16-byte ObjID at 9, GrpIdx at 25, ChangeTime at 26,
// ChangerIdx at 34 and Multi at 36; the delegated default constructor has already zeroed the bytes
// and set the group content type.
HistPageHeader::HistPageHeader(std::uint32_t pageSize, std::uint32_t objTypeID, const KessTypes::Binary16& objID,
                               std::uint8_t grpIdx, std::uint64_t changeTime, std::uint16_t changerIdx,
                               std::uint16_t multi)
    : HistPageHeader() {
    LE::putU32(&m_Bytes[1], pageSize);
    LE::putU32(&m_Bytes[5], objTypeID);
    std::memcpy(&m_Bytes[9], objID.data(), KessTypes::Binary16::SIZE);
    m_Bytes[25] = grpIdx;
    LE::putU64(&m_Bytes[26], changeTime);
    LE::putU16(&m_Bytes[34], changerIdx);
    LE::putU16(&m_Bytes[36], multi);
}

// An object page keeps GrpCount, CreateTime and CreatorIdx in the slots a group page uses for
// GrpIdx, ChangeTime and ChangerIdx, so Multi is left 0 and lies beyond the 36 bytes an object
// page writes.
HistPageHeader::HistPageHeader(std::uint32_t pageSize, std::uint32_t objTypeID, const KessTypes::Binary16& objID,
                               std::uint64_t createTime, std::uint16_t creatorIdx, std::uint8_t grpCount)
    : HistPageHeader(pageSize, objTypeID, objID, grpCount, createTime, creatorIdx, 0) {
    // Set after delegation because the default constructor left the group content type in byte 0.
    m_Bytes[0] = EHistPageType_OBJDUMP;
}

std::int32_t HistPageHeader::read(std::istream& stream) {
    if (!isStreamOpen(stream)) return Result::HIST_STREAM_NOT_OPEN;
    // Both page kinds share the first 36 bytes, so the content type read here decides whether the
    // two Multi bytes follow.
    stream.read(reinterpret_cast<char*>(m_Bytes.data()), HIST_OBJECT_PAGE_HEADER_SIZE);
    if (!stream.fail() && m_Bytes[0] == EHistPageType_GRPDUMP) stream.read(reinterpret_cast<char*>(&m_Bytes[36]), 2);
    // After a failed first read the second one is skipped, and the fail state still set gives
    // HIST_READ_FAILED.
    return stream.fail() ? Result::HIST_READ_FAILED : Result::OK;
}

void HistPageHeader::assign(const std::uint8_t* bytes) {
    std::memcpy(m_Bytes.data(), bytes, HIST_OBJECT_PAGE_HEADER_SIZE);
    // bytes must hold 38 bytes when byte 0 is the group type and 36 otherwise.
    if (m_Bytes[0] == EHistPageType_GRPDUMP) std::memcpy(&m_Bytes[36], bytes + 36, 2);
}

namespace {
// A stream that is not open is refused before any write; any fail state after the write, including
// one left by an earlier write, gives HIST_WRITE_FAILED.
std::int32_t writeHistBytes(std::ostream& stream, const std::uint8_t* bytes, std::size_t count) {
    if (!isStreamOpen(stream)) return Result::HIST_STREAM_NOT_OPEN;
    stream.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    return stream.fail() ? Result::HIST_WRITE_FAILED : Result::OK;
}
}  // namespace

// Always 38 bytes, so it suits only group pages; object pages go through writeObjectHeader.
std::int32_t HistPageHeader::write(std::ostream& stream) const {
    return writeHistBytes(stream, m_Bytes.data(), HIST_GROUP_PAGE_HEADER_SIZE);
}

std::int32_t HistPageHeader::writeObjectHeader(std::ostream& stream) const {
    return writeHistBytes(stream, m_Bytes.data(), HIST_OBJECT_PAGE_HEADER_SIZE);
}

// The footer is the 4 PageSize bytes at offset 1, so the page closes with its own size.
std::int32_t HistPageHeader::writeFooter(std::ostream& stream) const {
    return writeHistBytes(stream, &m_Bytes[1], HIST_FOOTER_SIZE);
}

// Overwrites PageSize in place, so getPageSize afterwards returns the footer value; the dump
// compares it against a separate header object.
std::int32_t HistPageHeader::readFooter(std::istream& stream) {
    if (!isStreamOpen(stream)) return Result::HIST_STREAM_NOT_OPEN;
    stream.read(reinterpret_cast<char*>(&m_Bytes[1]), HIST_FOOTER_SIZE);
    return stream.fail() ? Result::HIST_READ_FAILED : Result::OK;
}

std::ostream& HistPageHeader::print(std::ostream& os) const {
    // Object pages print GrpCount, CreateTime and CreatorIdx from the shared slots and have no
    // Multi; every other content type prints as a group page.
    if (getContentType() == EHistPageType_OBJDUMP) {
        os << "[" << EHistPageType_OBJDUMP << "]\n";
        os << "PageSize: " << getPageSize() << '\n';
        os << "ObjTypeID: " << getObjTypeID() << '\n';
        os << "ObjID: " << getObjID().toString() << '\n';
        os << "GrpCount: " << static_cast<unsigned>(getGrpCount()) << '\n';
        os << "CreateTime: " << timeWithText(getCreateTime()) << '\n';
        os << "CreatorIdx: " << getCreatorIdx() << '\n';
        return os;
    }
    os << "[" << EHistPageType_GRPDUMP << "]\n";
    os << "PageSize: " << getPageSize() << '\n';
    os << "ObjTypeID: " << getObjTypeID() << '\n';
    os << "ObjID: " << getObjID().toString() << '\n';
    os << "GrpIdx:" << static_cast<unsigned>(getGrpIdx()) << '\n';
    os << "ChangeTime: " << timeWithText(getChangeTime()) << '\n';
    os << "ChangerIdx: " << getChangerIdx() << '\n';
    os << "Multi: " << getMulti() << '\n';
    return os;
}

std::ostream& HistPageHeader::printFooter(std::ostream& os) const {
    return os << "PageSizeFooter: " << getPageSize() << '\n';
}

// The base default constructor runs first, zeroing the array; only bytes 25 to 41 (GrpIdx,
// ChangeTime, ChangerIdx, Multi, BufSize) are filled, at the offsets the inherited getters read.
HistGroupHeader::HistGroupHeader(std::uint32_t bufSize, std::uint8_t grpIdx, std::uint64_t changeTime,
                                 std::uint16_t changerIdx, std::uint16_t multi) {
    m_Bytes[25] = grpIdx;
    LE::putU64(&m_Bytes[26], changeTime);
    LE::putU16(&m_Bytes[34], changerIdx);
    LE::putU16(&m_Bytes[36], multi);
    LE::putU32(&m_Bytes[38], bufSize);
}

std::int32_t HistGroupHeader::read(std::istream& stream) {
    // Reads straight into bytes 25 to 41 so getBufSize and the other inherited getters decode the
    // entry.
    stream.read(reinterpret_cast<char*>(&m_Bytes[25]), HIST_GROUP_HEADER_SIZE);
    return stream.fail() ? Result::HIST_READ_FAILED : Result::OK;
}

void HistGroupHeader::assign(const std::uint8_t* bytes) {
    std::memcpy(&m_Bytes[25], bytes, HIST_GROUP_HEADER_SIZE);
}

std::int32_t HistGroupHeader::write(std::ostream& stream) const {
    // Only the 17-byte entry reaches the stream; bytes 0 to 24 are never written.
    return writeHistBytes(stream, &m_Bytes[25], HIST_GROUP_HEADER_SIZE);
}

// ---------------------------------------------------------------------------------------------
// Checks

std::int32_t checkHistoryHeader(const HistHeader& header, const std::string& path) {
    // Type and version are compared against the 6.0 history constants, with failures logged at
    // INFO.
    return checkPageFileHeader(header.getFileType(), header.getFileVersion(), EFileType_HISTORY,
                               HISTORY_FILE_VERSION, path, ELogLevel_INFO, KVA_LOC("ObjHistory"));
}

std::int32_t checkHistoryMetadataVersion(const HistHeader& header, const std::string& path, std::uint64_t required) {
    // Only exact equality passes: a newer and an older metadata version both give
    // METADATA_VERSION_DIFFERS.
    if (header.getMetadataVersion() == required) return Result::OK;
    const std::int32_t code = Result::METADATA_VERSION_DIFFERS;
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ObjHistory"),
            "Metadata version of type definitions mismatch, strPath=" << path << ", version read: "
                                                                      << header.getMetadataVersion()
                                                                      << " required version: " << required
                                                                      << ". Error code: " << code);
    return code;
}

bool isHistoryFile(const std::string& path) {
    return isPageFileOfKind(path, EFileType_HISTORY, "open history file failed, strFile=",
                            "reading history failed, strFile=", KVA_LOC("ObjHistory"));
}

namespace {
std::int32_t refuseHistoryType(unsigned type, const std::string& path, const std::string& location) {
    const std::int32_t code = Result::FILE_WRONG_TYPE;
    KVA_LOG(ELogLevel_ERROR, location,
            "Retrieved file type " << type << " is not matching, required is History. strFile=" << path
                                   << ". Error code:" << code);
    return code;
}
}  // namespace

std::int32_t checkHistoryConvert(std::istream& stream, const std::string& path, std::uint16_t& version) {
    // Cleared first so a caller sees 0 when the file is refused before a version is read.
    version = 0;
    HistHeader header;
    // Zeroed, so a file that yields no byte logs type 0.
    std::uint8_t raw[PAGE_FILE_HEADER_SIZE] = {};
    // A file without a whole header is no history file, whatever its first bytes are.
    if (readFileHeaderBytes(stream, raw) < PAGE_FILE_HEADER_SIZE) return refuseHistoryType(raw[0], path, KVA_LOC("ObjHistory"));
    // The header is decoded by a second read through HistHeader::read; the byte count above only
    // decided whether the file was long enough.
    header.read(stream);
    if (header.getFileType() != EFileType_HISTORY)
        return refuseHistoryType(header.getFileType(), path, KVA_LOC("ObjHistory"));
    version = header.getFileVersion();
    // Only the current 6.0 version returns OK; every other version, 4.0 included, gives
    // FILE_WRONG_VERSION here.
    if (version == HISTORY_FILE_VERSION) {
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ObjHistory"),
                "Retrieved file version 6.0 is still the newest, convert no required (6.0). strFile=" << path << ".");
        return Result::OK;
    }
    const std::int32_t code = Result::FILE_WRONG_VERSION;
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistory"),
            "Retrieved file version " << fileVersionText(version)
                                      << " is not supported to convert from, required is 4.0. strFile=" << path
                                      << ". Error code:" << code);
    return code;
}

std::int32_t checkHistoryHeaderV4(std::istream& stream, const std::string& path) {
    // Reads the type and the two version bytes at offsets 1 and 2 directly and compares them to 4
    // and 0, not through HistHeader; bytes not read stay zero.
    std::uint8_t head[3] = {};
    stream.seekg(0);
    stream.read(reinterpret_cast<char*>(head), 3);
    if (head[0] != EFileType_HISTORY) return refuseHistoryType(head[0], path, KVA_LOC("ObjHistory"));
    if (head[1] == 4 && head[2] == 0) return Result::OK;
    const std::int32_t code = Result::FILE_WRONG_VERSION;
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistory"),
            "Retrieved file version " << static_cast<unsigned>(head[1]) << "." << static_cast<unsigned>(head[2])
                                      << " is not supported, required is 4.0. strFile=" << path
                                      << ". Error code:" << code);
    return code;
}

// ---------------------------------------------------------------------------------------------
// HistFileReader

HistFileReader::HistFileReader(const std::string& path) : m_nFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    // A failed open leaves m_nFd negative, so isOpen is false and at returns nullptr for any range
    // not already cached; the result of the read-ahead hint is ignored.
    if (m_nFd >= 0) ::posix_fadvise(m_nFd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

HistFileReader::~HistFileReader() {
    if (m_nFd >= 0) ::close(m_nFd);
}

// Serves from the cached block when [position, position + count) lies inside it, testing position
// >= m_nStart first so the subtraction cannot wrap. Example: with 1048576 bytes cached from 0,
// at(1048570, 10) misses because 1048570 + 10 exceeds 1048576, and the block is reloaded starting
// at 1048570.
const std::uint8_t* HistFileReader::at(std::uint64_t position, std::size_t count) {
    if (position >= m_nStart && position - m_nStart + count <= m_nLength) return m_Block.data() + (position - m_nStart);
    if (m_nFd < 0) return nullptr;
    // The block starts at the requested page; a page longer than a block gets a block of its size.
    m_Block.resize(std::max(BLOCK_SIZE, count));
    // m_nLength is reset before reading so a failed refill leaves no stale range counted as
    // cached.
    m_nStart = position;
    m_nLength = 0;
    // pread may return fewer bytes than asked, so it loops until the block is full, the file ends
    // (0) or an error other than EINTR occurs; EINTR retries the same offset.
    while (m_nLength < m_Block.size()) {
        const ssize_t n = ::pread(m_nFd, m_Block.data() + m_nLength, m_Block.size() - m_nLength,
                                  static_cast<off_t>(position + m_nLength));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        m_nLength += static_cast<std::size_t>(n);
    }
    // A block cut short by the file end stays cached, but the call fails unless it holds count
    // bytes; the pointer is invalidated by the next refill.
    return count <= m_nLength ? m_Block.data() : nullptr;
}

const std::uint8_t* HistFileReader::closedPage(std::uint64_t position, std::uint64_t fileSize) {
    // Fewer than 40 bytes left cannot hold the smallest page, an object page without groups; the
    // subtraction runs only after position < fileSize, so it cannot wrap.
    if (position >= fileSize || fileSize - position < HIST_OBJECT_PAGE_HEADER_SIZE + HIST_FOOTER_SIZE) return nullptr;
    const std::uint8_t* head = at(position, HIST_OBJECT_PAGE_HEADER_SIZE);
    if (head == nullptr) return nullptr;
    const std::uint8_t kind = head[0];
    const std::uint32_t pageSize = LE::getU32(head + 1);
    // The minimum is 40 for an object page and 42 for a group page. Example: a group page with a
    // 10-byte buffer has PageSize 52, and its footer at offset 48 must read 52.
    const std::uint32_t minimum = kind == EHistPageType_OBJDUMP
                                      ? HIST_OBJECT_PAGE_HEADER_SIZE + HIST_FOOTER_SIZE
                                      : HIST_GROUP_PAGE_HEADER_SIZE + HIST_FOOTER_SIZE;
    // Comparing against fileSize - position instead of adding to position keeps a huge PageSize
    // from wrapping.
    if ((kind != EHistPageType_OBJDUMP && kind != EHistPageType_GRPDUMP) || pageSize < minimum ||
        pageSize > fileSize - position)
        return nullptr;
    // Fetching the whole page may reload the block, so head is not used after this.
    const std::uint8_t* page = at(position, pageSize);
    if (page == nullptr || LE::getU32(page + pageSize - HIST_FOOTER_SIZE) != pageSize) return nullptr;
    return page;
}

// Scans byte by byte; the block cache turns each lookup into a memory read instead of a system
// call.
std::uint64_t HistFileReader::nextClosedPage(std::uint64_t from, std::uint64_t before, std::uint64_t fileSize) {
    for (std::uint64_t position = from + 1; position < before; ++position) {
        // Most positions fail on their first byte: the content type.
        const std::uint8_t* kind = at(position, 1);
        // Null means the file has ended, so no closed page can start further on.
        if (kind == nullptr) break;
        if ((*kind == EHistPageType_OBJDUMP || *kind == EHistPageType_GRPDUMP) && closedPage(position, fileSize))
            return position;
    }
    return before;
}

const std::uint8_t* HistFileReader::wholePage(std::uint64_t position, std::uint64_t fileSize) {
    std::uint32_t pageSize = 0;
    // m_nClosedAt is set only after closedPage confirmed the page there, so a sequential walk
    // checks each page's header and footer once.
    if (position == m_nClosedAt && m_nClosedSize != 0) {
        pageSize = m_nClosedSize;  // checked as the page after the one before
    } else {
        const std::uint8_t* page = closedPage(position, fileSize);
        if (page == nullptr) return nullptr;
        pageSize = LE::getU32(page + 1);
    }
    const std::uint64_t end = position + pageSize;
    // Example: a group page at 64 with PageSize 52 ends at 116; a closed page starting at 116 is
    // remembered, otherwise positions 65 to 115 are scanned and any closed page found there
    // rejects the page at 64. A page ending exactly at fileSize needs neither check.
    if (end < fileSize) {
        // A page cut short and followed by one of the same size reads as closed, its "footer" being
        // the next page's PageSize: then no page follows where it ends, but one starts inside it.
        if (const std::uint8_t* next = closedPage(end, fileSize)) {
            m_nClosedAt = end;
            m_nClosedSize = LE::getU32(next + 1);
        } else if (nextClosedPage(position, end, fileSize) < end) {
            return nullptr;
        }
    }
    // Fetched again because checking the following page may have moved the cached block away from
    // this one.
    return at(position, pageSize);
}

std::uint64_t HistFileReader::nextWholePage(std::uint64_t from, std::uint64_t fileSize) {
    // Starts strictly after from, so the page at from is never returned; each round moves past a
    // closed page that failed the whole-page check, so the loop ends, at fileSize at the latest.
    for (std::uint64_t position = from;;) {
        position = nextClosedPage(position, fileSize, fileSize);
        if (position >= fileSize || wholePage(position, fileSize)) return position;
    }
}

// ---------------------------------------------------------------------------------------------
// Object page

std::int32_t writeHistoryObjectPage(std::ostream& stream, std::uint32_t objTypeID, const KessTypes::Binary16& objID,
                                    std::uint64_t createTime, std::uint16_t creatorIdx,
                                    const std::vector<HistGroupSource>& groups) {
    // GrpCount is one byte.
    if (groups.size() > 255) return Result::HIST_WRITE_FAILED;
    // Example: buffers of 10 and 0 bytes give 40 + (17 + 10) + (17 + 0) = 84; summing in 64 bits
    // lets the 32-bit check below catch an overflow.
    std::uint64_t pageSize = HIST_OBJECT_PAGE_HEADER_SIZE + HIST_FOOTER_SIZE;
    for (const HistGroupSource& g : groups) pageSize += HIST_GROUP_HEADER_SIZE + static_cast<std::uint64_t>(g.size);
    if (pageSize > 0xFFFFFFFFull) return Result::HIST_WRITE_FAILED;
    const HistPageHeader header(static_cast<std::uint32_t>(pageSize), objTypeID, objID, createTime, creatorIdx,
                                static_cast<std::uint8_t>(groups.size()));
    // Its result is not taken here; a fail state it leaves makes the next writeHistBytes call
    // report HIST_WRITE_FAILED.
    header.writeObjectHeader(stream);
    for (const HistGroupSource& g : groups) {
        const HistGroupHeader groupHeader(g.size, g.grpIdx, g.changeTime, g.changerIdx, g.multi);
        const std::int32_t result = groupHeader.write(stream);
        if (result != Result::OK) return result;
        // An empty group skips the write, so a null buffer with size 0 is accepted; buffer bytes
        // follow their 17-byte entry directly.
        if (g.size != 0) stream.write(reinterpret_cast<const char*>(g.buffer), g.size);
    }
    // With no groups this closes a 40-byte page.
    return header.writeFooter(stream);
}

// ---------------------------------------------------------------------------------------------
// Dumps

namespace {

// Running totals: payload counts buffer bytes, entries counts pages or records, maxPageSize tracks
// group pages in the 6.0 dump and every record in the 4.0 dump.
struct HistStats {
    std::uint64_t payload = 0;
    std::uint64_t entries = 0;
    std::uint32_t maxPageSize = 0;
};

void writeStatistics(std::ostream& out, std::uint64_t length, const HistStats& st, bool fixed) {
    out << "\n\n[Statistics]\n";
    out << "FileSize: " << length << '\n';
    out << "PayloadAbsolute: " << st.payload << '\n';
    // An empty file gives 0 instead of dividing by zero. Example: 500 payload bytes in a 2000-byte
    // file print 25.00% in fixed mode.
    const double relative =
        length == 0 ? 0.0 : static_cast<double>(st.payload) / static_cast<double>(length) * 100.0;
    // Fixed mode changes the stream's format state, so flags and precision are saved and restored
    // for later output.
    if (fixed) {
        const auto flags = out.flags();
        const auto precision = out.precision();
        out << "PayloadRelative: " << std::fixed << std::setprecision(2) << relative << "%\n";
        out.flags(flags);
        out.precision(precision);
    } else {
        out << "PayloadRelative: " << relative << "%\n";
    }
    out << "NumberOfEntries: " << st.entries << '\n';
    out << "MaxGrpPageSize: " << st.maxPageSize << '\n';
}

void writeFooterMismatch(std::ostream& out, std::uint64_t header, std::uint64_t footer) {
    out << "\n# Error: page size stored in footer is different to page size in header"
        << ", GrpPageSize(header)=" << header << ", GrpPageSize(footer)=" << footer << '\n';
}

// Reads `count` content bytes and writes the "Content: " line; false when they could not be read.
bool dumpContent(std::istream& in, std::ostream& out, std::uint64_t count) {
    // count is a buffer length already checked to fit inside the file, which bounds this
    // allocation.
    std::vector<std::uint8_t> content(static_cast<std::size_t>(count));
    in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(count));
    out << "Content: ";
    if (in.fail()) {
        out << "\n# Error: reading content of group failed, writing dump stopped!\n";
        return false;
    }
    writeHexBytes(out, content.data(), content.size(), 9);
    out << '\n';
    return true;
}

// Walks the pages of a 6.0 file. Every page must lie wholly inside the file and be at least as
// long as its fixed parts, so the walk always moves on and ends.
std::int32_t dumpHistoryPages(std::istream& in, std::ostream& out, std::uint64_t length, HistStats& st) {
    const std::int32_t bad = Result::HIST_DUMP_UNKNOWN_PAGE;
    // The callback gets each page's content type and offset p, returns the page length through
    // size, and returns HIST_DUMP_UNKNOWN_PAGE or a read error for a page it cannot dump.
    return walkPages(in, length, [&](std::uint8_t type, std::uint64_t p, std::uint64_t& size) -> std::int32_t {
        if (type != EHistPageType_GRPDUMP && type != EHistPageType_OBJDUMP) {
            out << "\nError: Unknown content type " << static_cast<unsigned>(type) << " in file at position " << p
                << ", error code " << bad << '\n';
            return bad;
        }
        HistPageHeader page;
        // The content type decides whether 36 or 38 header bytes are read.
        std::int32_t result = page.read(in);
        if (result != Result::OK) return result;
        const std::uint32_t pageSize = page.getPageSize();
        const std::uint32_t minimum = type == EHistPageType_GRPDUMP
                                          ? HIST_GROUP_PAGE_HEADER_SIZE + HIST_FOOTER_SIZE
                                          : HIST_OBJECT_PAGE_HEADER_SIZE + HIST_FOOTER_SIZE;
        // Rejecting sizes below the fixed parts or past the file end keeps every read and seek
        // below inside the page.
        if (pageSize < minimum || p + pageSize > length) {
            out << "\nError: Invalid page size " << pageSize << " of " << static_cast<EHistPageType>(type)
                << " page in file at position " << p << ", error code " << bad << '\n';
            return bad;
        }
        page.print(out);
        ++st.entries;
        if (type == EHistPageType_GRPDUMP) {
            st.maxPageSize = std::max(st.maxPageSize, pageSize);
            // Payload excludes the 42 fixed bytes: a 52-byte group page adds 10.
            st.payload += pageSize - minimum;
            if (!dumpContent(in, out, pageSize - minimum)) return Result::HIST_READ_FAILED;
        } else {
            // pos is the offset of the next group entry and end is where the footer begins.
            // Example: an object page at 64 with one 10-byte group has PageSize 67, so pos = 100
            // and end = 127; 100 + 17 = 117 and 117 + 10 = 127 both fit.
            std::uint64_t pos = p + HIST_OBJECT_PAGE_HEADER_SIZE;
            const std::uint64_t end = p + pageSize - HIST_FOOTER_SIZE;
            for (unsigned i = 0; i < page.getGrpCount(); ++i) {
                HistGroupHeader group;
                if (pos + HIST_GROUP_HEADER_SIZE > end || group.read(in) != Result::OK ||
                    pos + HIST_GROUP_HEADER_SIZE + group.getBufSize() > end) {
                    out << "\nError: Invalid group " << i << " of ObjDump page in file at position " << p
                        << ", error code " << bad << '\n';
                    return bad;
                }
                out << "GrpIdx:" << static_cast<unsigned>(group.getGrpIdx()) << '\n';
                out << "ChangeTime: " << timeWithText(group.getChangeTime()) << '\n';
                out << "ChangerIdx: " << group.getChangerIdx() << '\n';
                out << "Multi: " << group.getMulti() << '\n';
                out << "BufSize: " << group.getBufSize() << '\n';
                if (!dumpContent(in, out, group.getBufSize())) return Result::HIST_READ_FAILED;
                st.payload += group.getBufSize();
                pos += HIST_GROUP_HEADER_SIZE + group.getBufSize();
            }
            // Seeking to end skips any bytes between the last group and the footer, so the footer
            // is read at its stated place.
            in.seekg(static_cast<std::streamoff>(end));
        }
        // A separate object keeps the header's PageSize for the comparison, since readFooter
        // overwrites it.
        HistPageHeader footer;
        // A footer that cannot be read prints nothing, and a mismatch is reported, but neither
        // stops the walk.
        if (footer.readFooter(in) == Result::OK) {
            footer.printFooter(out);
            out << "Offset: " << p << "\n\n";
            if (footer.getPageSize() != pageSize) writeFooterMismatch(out, pageSize, footer.getPageSize());
        }
        size = pageSize;
        return Result::OK;
    });
}

}  // namespace

std::int32_t writeHistoryDump(const std::string& source, const std::string& destination) {
    std::ifstream in;
    std::ofstream out;
    std::int32_t result = openDumpFiles(source, destination, "history file", KVA_LOC("ObjHistory"), in, out);
    if (result != Result::OK) return result;
    try {
        // A negative length from streamLength counts as 0.
        const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(streamLength(in), 0));
        HistHeader header;
        std::uint8_t raw[PAGE_FILE_HEADER_SIZE];
        // whole records whether all 64 header bytes exist; clear resets the fail state a short
        // read leaves so HistHeader::read can run.
        const bool whole = readFileHeaderBytes(in, raw) == PAGE_FILE_HEADER_SIZE;
        in.clear();
        header.read(in);
        // A short header or a wrong type or version hands the file to the 4.0 dumper, which
        // reopens both files and returns its own type or version error if that check fails too.
        if (!whole || checkHistoryHeader(header, source) != Result::OK) {
            in.close();
            out.close();
            return writeHistoryDumpV4(source, destination);
        }
        writeDumpHead(out, "# Date of generation: ", source);
        out << header << '\n';
        // A file holding only its header prints no pages and no statistics.
        if (length > PAGE_FILE_HEADER_SIZE) {
            HistStats stats;
            result = dumpHistoryPages(in, out, length, stats);
            // Written even when the walk stopped early, covering the pages seen before it.
            writeStatistics(out, length, stats, true);
        }
    } catch (...) {
        // Logs and rethrows, so callers still see the exception.
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistory"),
                "Exception occured during reading history, strName=" << source << ". Error code:" << result);
        throw;
    }
    return result;
}

std::int32_t writeHistoryDumpV4(const std::string& source, const std::string& destination) {
    // A 4.0 record head holds ObjTypeID at 0, ObjID at 4, a 16-bit GrpPageSize at 20, GroupID at
    // 22, ExpiredTime at 23, Time at 31, OriginID at 39 and Dim at 41; content and a 2-byte footer
    // follow.
    constexpr std::uint32_t RECORD_HEAD = 43;
    constexpr std::uint32_t RECORD_MIN = 45;  // head and the 2-byte footer
    std::ifstream in;
    std::ofstream out;
    std::int32_t result = openDumpFiles(source, destination, "history file", KVA_LOC("ObjHistory"), in, out);
    if (result != Result::OK) return result;
    // Checked on the first three raw bytes; a file failing it returns before anything is printed.
    result = checkHistoryHeaderV4(in, source);
    if (result != Result::OK) return result;
    try {
        in.clear();
        const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(streamLength(in), 0));
        HistHeader header;
        // The first 64 bytes are decoded and printed with the 6.0 header layout.
        header.read(in);
        out << "# Date of generation: " << dateTimeTextWithMilli(nowMs()) << '\n';
        out << '\n';
        out << "[File]\n";
        out << "File: " << source << '\n';
        out << '\n';
        out << header << '\n';
        if (length > PAGE_FILE_HEADER_SIZE) {
            HistStats stats;
            // Records begin right after the 64-byte header and follow back to back.
            std::uint64_t p = PAGE_FILE_HEADER_SIZE;
            while (p < length) {
                KessTools::Progress::report(p, length);
                std::uint8_t r[RECORD_HEAD];
                // Cleared every round so a short read in the previous record does not block the
                // seek.
                in.clear();
                in.seekg(static_cast<std::streamoff>(p));
                // A head that cannot be read whole ends the walk without setting an error code.
                if (!in.read(reinterpret_cast<char*>(r), RECORD_HEAD)) break;
                const std::uint16_t pageSize = LE::getU16(r + 20);
                out << "\n[ObjectGroup]\n";
                out << "ObjTypeID: " << LE::getU32(r) << '\n';
                out << "ObjID: " << KessTypes::Binary16(r + 4).toString() << '\n';
                out << "GrpPageSize: " << pageSize << '\n';
                out << "GroupID: " << static_cast<unsigned>(r[22]) << '\n';
                out << "ExpiredTime: " << LE::getU64(r + 23) << '\n';
                out << "Time: " << LE::getU64(r + 31) << '\n';
                out << "OriginID: " << LE::getU16(r + 39) << '\n';
                out << "Dim: " << LE::getU16(r + 41) << '\n';
                // A record shorter than its fixed parts or reaching past the file would stall the walk.
                if (pageSize < RECORD_MIN || p + pageSize > length) {
                    result = Result::HIST_DUMP_UNKNOWN_PAGE;
                    out << "\nError: Invalid page size " << pageSize << " of record in file at position " << p
                        << ", error code " << result << '\n';
                    break;
                }
                stats.maxPageSize = std::max<std::uint32_t>(stats.maxPageSize, pageSize);
                // Example: GrpPageSize 55 carries 55 - 45 = 10 content bytes.
                const std::uint32_t contentLength = pageSize - RECORD_MIN;
                std::vector<std::uint8_t> content(contentLength);
                in.read(reinterpret_cast<char*>(content.data()), contentLength);
                out << "Content: ";
                // Only the bytes actually read are printed, while payload counts the full content
                // length.
                writeHexBytes(out, content.data(), static_cast<std::size_t>(in.gcount()), 9);
                stats.payload += contentLength;
                // Zeroed so an unreadable footer shows as 0, which never matches a size of at
                // least 45.
                std::uint8_t f[2] = {};
                in.read(reinterpret_cast<char*>(f), 2);
                const std::uint16_t footer = LE::getU16(f);
                out << '\n' << "GrpPageSize(footer): " << footer << '\n';
                if (footer != pageSize) writeFooterMismatch(out, pageSize, footer);
                ++stats.entries;
                // p grows by at least 45 each round and stays within the file, so the walk ends.
                p += pageSize;
            }
            writeStatistics(out, length, stats, false);
        }
    } catch (...) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjHistory"),
                "Exception occured during reading history, strName=" << source << ". Error code:" << result);
        throw;
    }
    return result;
}

}  // namespace KessVaro
