/*
 * Turns the snapshot file header and its page records into little-endian bytes at fixed offsets
 * and back, and moves those bytes between the records and streams. SnapHeader keeps its fields as
 * typed members and converts them through a 64-byte buffer with toBytes and fromBytes; the
 * fragmentation helpers patch only the eight bytes at offset 13 of an open file. ObjDump and
 * GrpDump hold their fixed-size header bytes as they lie on disk and read or write them at the
 * stream's current position. GrpsIdxList and OriginMap read a fixed header first, and its PageSize
 * then decides how many body bytes follow. The output operators print the decoded fields for
 * inspection.
 */
#include "KessVaro/Results.h"
#include "files/SnapshotRecords.h"

#include <algorithm>
#include <fstream>
#include <istream>
#include <ostream>

namespace KessVaro {

namespace {

// A short read sets failbit, so a record cut off by the end of the file yields RECORD_READ_FAILED.
// The bytes that did arrive stay in the buffer.
std::int32_t readRecordBytes(std::istream& stream, std::uint8_t* bytes, std::size_t count) {
    if (!isStreamOpen(stream)) return Result::STREAM_NOT_OPEN;
    stream.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
    return stream.fail() ? Result::RECORD_READ_FAILED : Result::OK;
}

std::int32_t writeRecordBytes(std::ostream& stream, const std::uint8_t* bytes, std::size_t count) {
    if (!isStreamOpen(stream)) return Result::STREAM_NOT_OPEN;
    stream.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    return stream.fail() ? Result::RECORD_WRITE_FAILED : Result::OK;
}

// The raw byte is cast to the enum only so that the enum's stream operator prints it. No range
// check is done here.
void printState(std::ostream& os, std::uint8_t state) { os << "State: " << static_cast<EPageState>(state) << '\n'; }
void printContentType(std::ostream& os, std::uint8_t type) {
    os << "ContentType: " << static_cast<ESnapPageType>(type) << '\n';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SnapHeader

SnapHeader::SnapHeader()
    : m_FileType(EFileType_SNAPSHOT),
      m_FileVersion(SNAPSHOT_FILE_VERSION),
      m_HeaderSize(PAGE_FILE_HEADER_SIZE),
      m_CreationTime(0),
      m_Fragmentation(0),
      m_MetadataVersion(0),
      m_Options(0),
      m_Reserved{} {}

// Offsets: type 0, version 1-2, header size 3-4, creation time 5-12, fragmentation 13-20, metadata
// version 21-28, options 29-30, reserved 31-63. `out` must hold 64 bytes.
void SnapHeader::toBytes(std::uint8_t* out) const {
    out[0] = m_FileType;
    LE::putU16(out + 1, m_FileVersion);
    LE::putU16(out + 3, m_HeaderSize);
    LE::putU64(out + 5, m_CreationTime);
    LE::putU64(out + 13, m_Fragmentation);
    LE::putU64(out + 21, m_MetadataVersion);
    LE::putU16(out + 29, m_Options);
    std::memcpy(out + 31, m_Reserved.data(), RESERVED_SIZE);
}

// A field is decoded only when its last byte lies within `count`. With count 20, for example,
// fields up to CreationTime (bytes 5-12) are decoded, but Fragmentation (needs 21) and every later
// field keep their old values.
void SnapHeader::fromBytes(const std::uint8_t* in, std::size_t count) {
    if (count >= 1) m_FileType = in[0];
    if (count >= 3) m_FileVersion = LE::getU16(in + 1);
    if (count >= 5) m_HeaderSize = LE::getU16(in + 3);
    if (count >= 13) m_CreationTime = LE::getU64(in + 5);
    if (count >= 21) m_Fragmentation = LE::getU64(in + 13);
    if (count >= 29) m_MetadataVersion = LE::getU64(in + 21);
    if (count >= 31) m_Options = LE::getU16(in + 29);
    if (count >= 64) std::memcpy(m_Reserved.data(), in + 31, RESERVED_SIZE);
}

void SnapHeader::write(std::ostream& stream) const {
    std::uint8_t bytes[PAGE_FILE_HEADER_SIZE];
    toBytes(bytes);
    writeBytesAt(stream, 0, bytes, PAGE_FILE_HEADER_SIZE);
}

// The buffer is zeroed, but fromBytes skips every field beyond `got`. Unread fields therefore keep
// the object's earlier values rather than becoming zero.
std::size_t SnapHeader::read(std::istream& stream) {
    std::uint8_t bytes[PAGE_FILE_HEADER_SIZE] = {};
    const std::size_t got = readFileHeaderBytes(stream, bytes);
    fromBytes(bytes, got);
    return got;
}

// Opening with in|out and no trunc fails when the file does not exist, so nothing is created.
// Bytes after the header are left untouched.
bool SnapHeader::writeToFile(const std::string& path) const {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file.is_open()) return false;
    write(file);
    return !file.fail();
}

void SnapHeader::readFromFile(const std::string& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (file.is_open()) read(file);
}

std::ostream& operator<<(std::ostream& os, const SnapHeader& h) {
    os << "[SnapHeader]\n";
    os << "FileType: " << static_cast<EFileType>(h.getFileType()) << '\n';
    os << "FileVersion: " << h.getVersionText() << '\n';
    os << "HeaderSize: " << h.getHeaderSize() << '\n';
    os << "CreationTime: " << timeWithText(h.getCreationTime()) << '\n';
    os << "Fragmentation: " << h.getFragmentation() << '\n';
    os << "MetadataVersion: " << h.getMetadataVersion() << '\n';
    os << "Options: " << h.getOptions() << '\n';
    os << "Reserved: ";
    writeHexBytes(os, h.getReserved().data(), SnapHeader::RESERVED_SIZE, 10);
    return os << '\n';
}

// Seeks straight to offset 13 without checking the header. The caller must test the stream: after
// a failed read the value is built from whatever bytes arrived, with the rest zero.
std::uint64_t readFragmentation(std::istream& stream) {
    std::uint8_t bytes[8] = {};
    stream.seekg(SnapHeader::FRAGMENTATION_OFFSET);
    stream.read(reinterpret_cast<char*>(bytes), 8);
    return LE::getU64(bytes);
}

void writeFragmentation(std::ostream& stream, std::uint64_t value) {
    std::uint8_t bytes[8];
    LE::putU64(bytes, value);
    writeBytesAt(stream, SnapHeader::FRAGMENTATION_OFFSET, bytes, 8);
}

// A read-modify-write on one stream, so the stream must be open for both input and output. The sum
// is uint64 arithmetic and wraps modulo 2^64.
std::int32_t addFragmentation(std::iostream& stream, std::uint64_t bytes) {
    const std::uint64_t value = readFragmentation(stream);
    if (stream.fail()) return Result::RECORD_READ_FAILED;
    writeFragmentation(stream, value + bytes);
    return stream.fail() ? Result::RECORD_WRITE_FAILED : Result::OK;
}

// Returns 0 both for a missing or unreadable file and for a file that really holds 0, so callers
// cannot tell these cases apart.
std::uint64_t readFileFragmentation(const std::string& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) return 0;
    const std::uint64_t value = readFragmentation(file);
    return file.fail() ? 0 : value;
}

// ---------------------------------------------------------------------------------------------
// ObjDump

ObjDump::ObjDump() : m_Bytes{} { m_Bytes[0] = ESnapPageType_OBJDUMP; }

// Layout: byte 0 content type (set by the default constructor), byte 1 state (left 0), 2-3 major
// version, 4-5 comp, 6-9 type ID, 10-25 ObjID, 26-33 create time, 34-35 creator, 36-43 GrpsOffset.
// GrpsOffset stays 0 until setGrpsOffset is called.
ObjDump::ObjDump(std::uint16_t objTypeMajVer, std::uint16_t objTypeComp, std::uint32_t objTypeID,
                 const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator)
    : ObjDump() {
    LE::putU16(&m_Bytes[2], objTypeMajVer);
    LE::putU16(&m_Bytes[4], objTypeComp);
    LE::putU32(&m_Bytes[6], objTypeID);
    std::memcpy(&m_Bytes[10], objID.data(), KessTypes::Binary16::SIZE);
    LE::putU64(&m_Bytes[26], createTime);
    LE::putU16(&m_Bytes[34], creator);
}

// Reads all 44 bytes at the current position. Neither the content type nor the state is checked
// here; that is left to the caller.
std::int32_t ObjDump::read(std::istream& stream) { return readRecordBytes(stream, m_Bytes.data(), m_Bytes.size()); }

std::int32_t ObjDump::write(std::ostream& stream) const {
    return writeRecordBytes(stream, m_Bytes.data(), m_Bytes.size());
}

std::ostream& operator<<(std::ostream& os, const ObjDump& r) {
    os << "[Object]\n";
    printContentType(os, r.getContentType());
    printState(os, r.getState());
    os << "ObjTypeMajVer: " << r.getObjTypeMajVer() << '\n';
    os << "ObjTypeComp: " << r.getObjTypeComp() << '\n';
    os << "ObjTypeID: " << r.getObjTypeID() << '\n';
    os << "ObjID: " << r.getObjID().toString() << '\n';
    os << "CreateTime: " << timeWithText(r.getCreateTime()) << '\n';
    os << "Creator: " << r.getCreator() << '\n';
    os << "GrpsOffset: " << r.getGrpsOffset() << '\n';
    return os;
}

// ---------------------------------------------------------------------------------------------
// GrpDump

GrpDump::GrpDump() : m_Bytes{} { m_Bytes[0] = ESnapPageType_GRPDUMP; }

// The group index is stored straight into byte 10 because there is no setter for it. The state
// byte 9 stays 0.
GrpDump::GrpDump(std::uint32_t pageSize, std::uint32_t usedPageSize, std::uint8_t grpIdx, std::uint64_t changeTime,
                 std::uint16_t changerIdx, std::uint16_t multi)
    : GrpDump() {
    setPageSize(pageSize);
    setUsedPageSize(usedPageSize);
    m_Bytes[10] = grpIdx;
    setChangeTime(changeTime);
    setChangerIdx(changerIdx);
    setMulti(multi);
}

std::int32_t GrpDump::read(std::istream& stream) { return readRecordBytes(stream, m_Bytes.data(), m_Bytes.size()); }

std::int32_t GrpDump::write(std::ostream& stream) const {
    return writeRecordBytes(stream, m_Bytes.data(), m_Bytes.size());
}

std::ostream& operator<<(std::ostream& os, const GrpDump& p) {
    os << "[Group]\n";
    os << "GrpIdx:" << static_cast<unsigned>(p.getGrpIdx()) << '\n';
    printContentType(os, p.getContentType());
    os << "PageSize: " << p.getPageSize() << '\n';
    os << "UsedPageSize: " << p.getUsedPageSize() << '\n';
    printState(os, p.getState());
    os << "ChangeTime: " << timeWithText(p.getChangeTime()) << '\n';
    os << "ChangerIdx: " << p.getChangerIdx() << '\n';
    os << "Multi: " << p.getMulti() << '\n';
    return os;
}

// ---------------------------------------------------------------------------------------------
// GrpsIdxList

GrpsIdxList::GrpsIdxList() : m_Header{} {
    // PageSize starts at the bare header size of 6, which is an empty list with getCount 0.
    m_Header[0] = ESnapPageType_GRPSIDXLIST;
    setPageSize(GRPS_IDX_LIST_HEADER_SIZE);
}

// The count comes from PageSize, not from how many entries are held. For example, PageSize 33
// gives (33-6)/9 = 3, and a remainder is dropped.
std::uint32_t GrpsIdxList::getCount() const {
    const std::uint32_t size = getPageSize();
    return size <= GRPS_IDX_LIST_HEADER_SIZE ? 0 : (size - GRPS_IDX_LIST_HEADER_SIZE) / GRPS_IDX_ENTRY_SIZE;
}

// The header is read first because its PageSize sets the body length. All checks happen before the
// resize, so a corrupt size cannot force a large allocation. For example, PageSize 15 gives one
// entry, 2310 gives 256 entries, and 2319 (257 entries) or 20 (a partial entry) gives
// BAD_PAGE_SIZE.
std::int32_t GrpsIdxList::read(std::istream& stream) {
    std::int32_t result = readRecordBytes(stream, m_Header.data(), m_Header.size());
    if (result != Result::OK) return result;
    const std::uint32_t size = getPageSize();
    const std::uint32_t length = size <= GRPS_IDX_LIST_HEADER_SIZE ? 0 : size - GRPS_IDX_LIST_HEADER_SIZE;
    if (length == 0 || length % GRPS_IDX_ENTRY_SIZE != 0 || length / GRPS_IDX_ENTRY_SIZE > MAX_ENTRIES)
        return Result::BAD_PAGE_SIZE;
    m_Entries.resize(length);
    stream.read(reinterpret_cast<char*>(m_Entries.data()), length);
    return stream.fail() ? Result::RECORD_READ_FAILED : Result::OK;
}

// The body written is the smaller of PageSize minus 6 and the bytes held, so no bytes past
// m_Entries are ever read.
std::int32_t GrpsIdxList::writeAt(std::ostream& stream, std::uint64_t offset) const {
    const std::uint32_t size = getPageSize();
    const std::size_t length =
        std::min<std::size_t>(size <= GRPS_IDX_LIST_HEADER_SIZE ? 0 : size - GRPS_IDX_LIST_HEADER_SIZE,
                              m_Entries.size());
    // Header and entries are joined into one buffer so that the page goes out in a single
    // writeBytesAt call at `offset`.
    std::vector<std::uint8_t> page(m_Header.begin(), m_Header.end());
    page.insert(page.end(), m_Entries.begin(), m_Entries.begin() + static_cast<std::ptrdiff_t>(length));
    return writeBytesAt(stream, offset, page.data(), page.size());
}

// Unlike writeAt, this writes at the stream's current position, in two writes.
std::int32_t GrpsIdxList::write(std::ostream& stream) const {
    if (!isStreamOpen(stream)) return Result::STREAM_NOT_OPEN;
    stream.write(reinterpret_cast<const char*>(m_Header.data()), GRPS_IDX_LIST_HEADER_SIZE);
    const std::uint32_t size = getPageSize();
    const std::size_t length =
        std::min<std::size_t>(size <= GRPS_IDX_LIST_HEADER_SIZE ? 0 : size - GRPS_IDX_LIST_HEADER_SIZE,
                              m_Entries.size());
    if (length != 0) stream.write(reinterpret_cast<const char*>(m_Entries.data()), static_cast<std::streamsize>(length));
    return stream.fail() ? Result::RECORD_WRITE_FAILED : Result::OK;
}

// The loop is bounded by both the count and m_Entries.size(), so a PageSize larger than the bytes
// held never reads past the vector. Each entry is the group index at byte 0 and a little-endian
// offset at bytes 1-8. With duplicate indices the first match wins.
bool GrpsIdxList::findGroup(std::uint8_t grpIdx, std::uint64_t& offset) const {
    offset = 0;
    const std::uint32_t count = getCount();
    for (std::uint32_t i = 0; i < count && (i + 1) * GRPS_IDX_ENTRY_SIZE <= m_Entries.size(); ++i) {
        const std::uint8_t* e = &m_Entries[i * GRPS_IDX_ENTRY_SIZE];
        if (e[0] == grpIdx) {
            offset = LE::getU64(e + 1);
            return true;
        }
    }
    return false;
}

// The same bounds apply as in findGroup. For example, position 2 reads bytes 18-26 and needs at
// least 27 bytes held.
bool GrpsIdxList::getEntry(std::uint32_t position, std::uint8_t& grpIdx, std::uint64_t& offset) const {
    grpIdx = 0;
    offset = 0;
    if (position >= getCount() || (position + 1) * GRPS_IDX_ENTRY_SIZE > m_Entries.size()) return false;
    const std::uint8_t* e = &m_Entries[position * GRPS_IDX_ENTRY_SIZE];
    grpIdx = e[0];
    offset = LE::getU64(e + 1);
    return true;
}

// Rewrites only the first entry with that index. When the index is not listed it returns false and
// adds no entry.
bool GrpsIdxList::setGroupOffset(std::uint8_t grpIdx, std::uint64_t offset) {
    const std::uint32_t count = getCount();
    for (std::uint32_t i = 0; i < count && (i + 1) * GRPS_IDX_ENTRY_SIZE <= m_Entries.size(); ++i) {
        std::uint8_t* e = &m_Entries[i * GRPS_IDX_ENTRY_SIZE];
        if (e[0] == grpIdx) {
            LE::putU64(e + 1, offset);
            return true;
        }
    }
    return false;
}

// A negative streamRemaining (size unknown) skips the size check. On any failure the entries and
// PageSize stay as they were.
std::int32_t GrpsIdxList::readEntries(std::istream& stream, std::uint32_t length) {
    if (!isStreamOpen(stream)) return Result::STREAM_NOT_OPEN;
    const std::int64_t remaining = streamRemaining(stream);
    if (remaining >= 0 && length > remaining) return Result::RECORD_READ_FAILED;
    std::vector<std::uint8_t> bytes(length);
    stream.read(reinterpret_cast<char*>(bytes.data()), length);
    if (stream.fail()) return Result::RECORD_READ_FAILED;
    setEntries(bytes.data(), length);
    return Result::OK;
}

// PageSize always follows the byte length. A length that is not a multiple of 9 leaves a partial
// trailing entry, which getCount ignores.
void GrpsIdxList::setEntries(const std::uint8_t* bytes, std::uint32_t length) {
    m_Entries.assign(bytes, bytes + length);
    setPageSize(GRPS_IDX_LIST_HEADER_SIZE + length);
}

std::ostream& operator<<(std::ostream& os, const GrpsIdxList& l) {
    os << "[GrpsIdxList]\n";
    printContentType(os, l.getContentType());
    os << "PageSize: " << l.getPageSize() << '\n';
    printState(os, l.getState());
    os << "Groups: [" << l.getCount() << "]\n";
    // getEntry fails when fewer bytes are held than PageSize claims, and that ends the listing
    // early.
    for (std::uint32_t i = 0; i < l.getCount(); ++i) {
        std::uint8_t grpIdx = 0;
        std::uint64_t offset = 0;
        if (!l.getEntry(i, grpIdx, offset)) break;
        os << "        " << static_cast<unsigned>(grpIdx) << ";" << offset << '\n';
    }
    return os;
}

// ---------------------------------------------------------------------------------------------
// OriginMap

OriginMap::OriginMap() : m_Header{} {
    // Header layout: byte 0 content type, 1-4 PageSize, 5-8 UsedPageSize, 9 state.
    m_Header[0] = ESnapPageType_ORIGINMAP;
    LE::putU32(&m_Header[1], ORIGIN_MAP_HEADER_SIZE);
}

// Keeps the body at PageSize minus 10 bytes, so that write emits exactly PageSize bytes. Any size
// of 10 or less gives an empty body.
void OriginMap::setPageSize(std::uint32_t v) {
    LE::putU32(&m_Header[1], v);
    m_Body.resize(v <= ORIGIN_MAP_HEADER_SIZE ? 0 : v - ORIGIN_MAP_HEADER_SIZE);
}

// On refusal, failbit is set so that callers testing the stream see a failure, just as a short
// read would show.
std::int32_t OriginMap::read(std::istream& stream) {
    std::int32_t result = readRecordBytes(stream, m_Header.data(), m_Header.size());
    if (result != Result::OK) return result;
    const std::uint32_t size = getPageSize();
    if (size <= ORIGIN_MAP_HEADER_SIZE) return Result::BAD_PAGE_SIZE;
    const std::uint32_t length = size - ORIGIN_MAP_HEADER_SIZE;
    // The body is opaque and unbounded by format; never allocate more than the data holds.
    const std::int64_t remaining = streamRemaining(stream);
    if (remaining >= 0 && length > remaining) {
        stream.setstate(std::ios::failbit);
        return Result::RECORD_READ_FAILED;
    }
    m_Body.resize(length);
    stream.read(reinterpret_cast<char*>(m_Body.data()), length);
    return stream.fail() ? Result::RECORD_READ_FAILED : Result::OK;
}

// The body length comes from m_Body, which setPageSize and read keep in step with PageSize.
std::int32_t OriginMap::write(std::ostream& stream) const {
    if (!isStreamOpen(stream)) return Result::STREAM_NOT_OPEN;
    stream.write(reinterpret_cast<const char*>(m_Header.data()), ORIGIN_MAP_HEADER_SIZE);
    if (!m_Body.empty())
        stream.write(reinterpret_cast<const char*>(m_Body.data()), static_cast<std::streamsize>(m_Body.size()));
    return stream.fail() ? Result::RECORD_WRITE_FAILED : Result::OK;
}

// The map count shown is always 0 because the body is never parsed.
std::ostream& operator<<(std::ostream& os, const OriginMap& m) {
    os << "[OriginIdMap]\n";
    printContentType(os, m.getContentType());
    os << "PageSize: " << m.getPageSize() << '\n';
    os << "UsedPageSize: " << m.getUsedPageSize() << '\n';
    printState(os, m.getState());
    os << "Map: [" << m.getCount() << "]\n";
    return os;
}

}  // namespace KessVaro
