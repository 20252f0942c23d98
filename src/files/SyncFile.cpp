/*
 * Reads and writes a sync file, which holds a 64-byte header followed by list pages. A FilterList
 * page maps each pair of IDs to the offset of a MainUnitList page, and that page holds two 64-bit
 * values for each MainUnit ID. SyncFile keeps one fstream, the header, the FilterList and one
 * cached MainUnitList; open() must succeed before readHeader(), get() or set(). readHeader() loads
 * the FilterList, while get() and set() load MainUnitList pages when they need them. A page is
 * rewritten in place until it grows; it is then appended at the end of the file and its old copy
 * is marked Invalid, so the entry or header pointing to it must be rewritten.
 */
#include "files/SyncFile.h"

#include <algorithm>
#include <iomanip>
#include <istream>
#include <ostream>

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_WARN;

namespace {
// read() refuses a page whose capacity is above this, because getCount() returns the entry count
// as a 16-bit value.
constexpr std::uint32_t MAX_ENTRIES = 0xFFFF;  // counts are 16-bit
}

// ---------------------------------------------------------------------------------------------
// SyncFileHeader

SyncFileHeader::SyncFileHeader()
    : m_FileType(EFileType_SYNCFILE),
      m_FileVersion(SYNC_FILE_VERSION),
      m_HeaderSize(PAGE_FILE_HEADER_SIZE),
      m_CreationTime(0),
      m_CreatorID(),
      m_FilterListOffset(0),
      m_Reserved{} {}

// Serializes the fields little-endian into a fixed image: type at 0, version at 1, header size at
// 3, creation time at 5, creator ID at 13..28, FilterList offset at 29 and reserved bytes at
// 37..63. It always seeks to 0 first, so the header can be rewritten after a page moves without
// touching the pages behind it. The flush makes the fail() check cover the write.
std::int32_t SyncFileHeader::write(std::ostream& stream) const {
    std::uint8_t b[PAGE_FILE_HEADER_SIZE];
    b[0] = m_FileType;
    LE::putU16(b + 1, m_FileVersion);
    LE::putU16(b + 3, m_HeaderSize);
    LE::putU64(b + 5, m_CreationTime);
    std::memcpy(b + 13, m_CreatorID.data(), KessTypes::Binary16::SIZE);
    LE::putU64(b + 29, m_FilterListOffset);
    std::memcpy(b + 37, m_Reserved.data(), RESERVED_SIZE);
    stream.seekp(0);
    stream.write(reinterpret_cast<const char*>(b), PAGE_FILE_HEADER_SIZE);
    stream.flush();
    return stream.fail() ? Result::SYNC_WRITE_FAILED : Result::OK;
}

// Parses the layout that write() produces. readFileHeaderBytes reports how many bytes it got, and
// a short read, such as from a truncated file, fails before any field changes.
std::int32_t SyncFileHeader::read(std::istream& stream) {
    std::uint8_t b[PAGE_FILE_HEADER_SIZE] = {};
    if (readFileHeaderBytes(stream, b) < PAGE_FILE_HEADER_SIZE) return Result::SYNC_READ_FAILED;
    m_FileType = b[0];
    m_FileVersion = LE::getU16(b + 1);
    m_HeaderSize = LE::getU16(b + 3);
    m_CreationTime = LE::getU64(b + 5);
    m_CreatorID = KessTypes::Binary16(b + 13);
    m_FilterListOffset = LE::getU64(b + 29);
    std::memcpy(m_Reserved.data(), b + 37, RESERVED_SIZE);
    return Result::OK;
}

// Uses its own binary ifstream, separate from any SyncFile stream, so a missing or unreadable file
// gives SYNC_READ_FAILED.
std::int32_t SyncFileHeader::readFromFile(const std::string& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) return Result::SYNC_READ_FAILED;
    return read(file);
}

// Text form for the dump, one field per line, with the file type, version and creation time passed
// through their own formatters.
std::ostream& operator<<(std::ostream& os, const SyncFileHeader& h) {
    os << "[SyncFileHeader]\n";
    os << "FileType: " << static_cast<EFileType>(h.getFileType()) << '\n';
    os << "FileVersion: " << h.getVersionText() << '\n';
    os << "HeaderSize: " << h.getHeaderSize() << '\n';
    os << "CreationTime: " << timeWithText(h.getCreationTime()) << '\n';
    os << "CreatorID: " << h.getCreatorID().toString() << '\n';
    os << "FilterListOffset:" << h.getFilterListOffset() << '\n';
    os << "Reserved: ";
    writeHexBytes(os, h.getReserved().data(), SyncFileHeader::RESERVED_SIZE, 10);
    return os << '\n';
}

// ---------------------------------------------------------------------------------------------
// List pages

SyncListPage::SyncListPage(std::uint8_t contentType, std::uint32_t entrySize) : m_nEntrySize(entrySize) {
    // A new page has room for GROW_STEP zeroed entries: 10 + 5 * 40 = 210 bytes for a FilterList
    // and 10 + 5 * 32 = 170 for a MainUnitList. UsedPageSize 10 means no entries.
    m_Buffer.assign(SYNC_PAGE_HEADER_SIZE + GROW_STEP * entrySize, 0);
    setContentType(contentType);
    setPageSize(static_cast<std::uint32_t>(m_Buffer.size()));
    setUsedPageSize(SYNC_PAGE_HEADER_SIZE);
}

// Counts whole entries in the used bytes behind the 10-byte page header; for example, UsedPageSize
// 90 with 40-byte entries gives (90 - 10) / 40 = 2.
std::uint16_t SyncListPage::getCount() const {
    return static_cast<std::uint16_t>((getUsedPageSize() - SYNC_PAGE_HEADER_SIZE) / m_nEntrySize);
}

// The page header bytes are kept, so the content type and the grown PageSize survive. Offset 0 and
// the relocation mark make the next write() append a new page instead of overwriting the page this
// one was read from.
void SyncListPage::clear() {
    std::fill(m_Buffer.begin() + SYNC_PAGE_HEADER_SIZE, m_Buffer.end(), 0);
    setUsedPageSize(SYNC_PAGE_HEADER_SIZE);
    m_nOffset = 0;
    m_bRelocate = true;
}

// Builds a zeroed buffer for `capacity` entries, copies the header and used entries into it (the
// min keeps the copy inside both buffers) and stores the new PageSize. For example, a full
// FilterList of 5 entries grown to 10 goes from 210 to 410 bytes.
void SyncListPage::grow(std::uint16_t capacity) {
    std::vector<std::uint8_t> bigger(SYNC_PAGE_HEADER_SIZE + static_cast<std::size_t>(capacity) * m_nEntrySize, 0);
    const std::size_t used = std::min<std::size_t>({getUsedPageSize(), m_Buffer.size(), bigger.size()});
    std::copy(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(used), bigger.begin());
    m_Buffer.swap(bigger);
    setPageSize(static_cast<std::uint32_t>(m_Buffer.size()));
}

// The header is read first so the sizes can be checked before any resize. The position before the
// header becomes the page offset, which write() reuses for an in-place rewrite.
std::int32_t SyncListPage::read(std::istream& stream) {
    const std::streamoff position = stream.tellg();
    std::uint8_t header[SYNC_PAGE_HEADER_SIZE];
    if (!stream.read(reinterpret_cast<char*>(header), SYNC_PAGE_HEADER_SIZE)) return Result::SYNC_READ_FAILED;
    const std::uint32_t pageSize = LE::getU32(header + 1);
    const std::uint32_t used = LE::getU32(header + 5);
    // Only sizes this file could have written: whole entries, used within the page, and the page
    // wholly inside the data, so nothing is allocated from an unchecked size.
    if (used < SYNC_PAGE_HEADER_SIZE || used > pageSize || (used - SYNC_PAGE_HEADER_SIZE) % m_nEntrySize != 0 ||
        (pageSize - SYNC_PAGE_HEADER_SIZE) % m_nEntrySize != 0 ||
        (pageSize - SYNC_PAGE_HEADER_SIZE) / m_nEntrySize > MAX_ENTRIES)
        return Result::SYNC_READ_FAILED;
    // The rest of the page (PageSize minus its header) must still lie in the stream; when
    // streamRemaining gives a negative value, this check is skipped.
    const std::int64_t remaining = streamRemaining(stream);
    if (remaining >= 0 && pageSize - SYNC_PAGE_HEADER_SIZE > remaining) return Result::SYNC_READ_FAILED;

    // Set only after every check has passed, so a refused page leaves the offset and buffer as
    // they were.
    m_nOffset = static_cast<std::uint64_t>(position);
    // The buffer always covers PageSize, so a write never reaches past it.
    if (m_Buffer.size() < pageSize) m_Buffer.resize(pageSize);
    std::copy(header, header + SYNC_PAGE_HEADER_SIZE, m_Buffer.begin());
    // Slots past the used ones are empty, whatever page the buffer held before.
    std::fill(m_Buffer.begin() + used, m_Buffer.end(), 0);
    // Only the used entries are read, so the stream stops at position + UsedPageSize, not at the
    // end of the page.
    stream.read(reinterpret_cast<char*>(&m_Buffer[SYNC_PAGE_HEADER_SIZE]), used - SYNC_PAGE_HEADER_SIZE);
    return stream.fail() ? Result::SYNC_READ_FAILED : Result::OK;
}

// The mark is set on a new page, after clear() and after a growth. An appending write clears it,
// so later writes go in place at the same offset.
std::int32_t SyncListPage::write(std::ostream& stream) {
    if (m_bRelocate) {
        // Offset 0 means the page was never on disk. Otherwise byte 9 of the old copy, its state
        // byte, becomes Invalid, and the dump counts that copy as invalid.
        if (m_nOffset >= PAGE_FILE_HEADER_SIZE) {
            stream.seekp(static_cast<std::streamoff>(m_nOffset + 9));
            stream.put(static_cast<char>(EPageState_INVALID));
        }
        // The new offset is the end of the file; for example, it is 64 for the first FilterList
        // written right after the header of a new file.
        stream.seekp(0, std::ios::end);
        const std::streamoff end = stream.tellp();
        if (stream.fail() || end < 0) return Result::SYNC_WRITE_FAILED;
        m_nOffset = static_cast<std::uint64_t>(end);
        m_bRelocate = false;
    } else {
        stream.seekp(static_cast<std::streamoff>(m_nOffset));
    }
    // The whole PageSize is written, zero slots included, so later entries can be added in place
    // without reaching the next page.
    stream.write(reinterpret_cast<const char*>(m_Buffer.data()), getPageSize());
    stream.flush();
    return stream.fail() ? Result::SYNC_WRITE_FAILED : Result::OK;
}

// When the next entry would pass PageSize, the page grows by GROW_STEP entries and is marked for
// relocation. For example, a MainUnitList of 170 bytes holding 5 entries grows to 10 + 10 * 32 =
// 330 bytes for its 6th entry.
void SyncListPage::addEntry(const std::uint8_t* e) {
    if (getPageSize() < getUsedPageSize() + m_nEntrySize) {
        grow(static_cast<std::uint16_t>(getCount() + GROW_STEP));
        m_bRelocate = true;
    }
    std::copy(e, e + m_nEntrySize, m_Buffer.begin() + getUsedPageSize());
    setUsedPageSize(getUsedPageSize() + m_nEntrySize);
}

// Bounded by the used entries; slot() below is bounded by the page capacity and serves the dump,
// which also prints unused zero slots.
const std::uint8_t* SyncListPage::entry(std::uint32_t index) const {
    return index < getCount() ? &m_Buffer[SYNC_PAGE_HEADER_SIZE + index * m_nEntrySize] : nullptr;
}

std::uint8_t* SyncListPage::entry(std::uint32_t index) {
    return index < getCount() ? &m_Buffer[SYNC_PAGE_HEADER_SIZE + index * m_nEntrySize] : nullptr;
}

const std::uint8_t* SyncListPage::slot(std::uint32_t index) const {
    return index < slotCount() ? &m_Buffer[SYNC_PAGE_HEADER_SIZE + index * m_nEntrySize] : nullptr;
}

FilterList::FilterList() : SyncListPage(ESyncPageType_FILTERLIST, ENTRY_SIZE) {}

// Entry layout: first ID at bytes 0..15, second ID at 16..31 and the MainUnitList offset at
// 32..39, little-endian. No duplicate check is made, and find() returns the first match.
void FilterList::add(const KessTypes::Binary16& first, const KessTypes::Binary16& second, std::uint64_t offset) {
    std::uint8_t e[ENTRY_SIZE];
    std::memcpy(e, first.data(), 16);
    std::memcpy(e + 16, second.data(), 16);
    LE::putU64(e + 32, offset);
    addEntry(e);
}

// Scans linearly for the first entry whose two IDs both match. offset is zeroed first, so it reads
// 0 when the pair is absent.
bool FilterList::find(const KessTypes::Binary16& first, const KessTypes::Binary16& second,
                      std::uint64_t& offset) const {
    offset = 0;
    for (std::uint32_t i = 0; i < getCount(); ++i) {
        const std::uint8_t* e = entry(i);
        if (std::memcmp(e, first.data(), 16) == 0 && std::memcmp(e + 16, second.data(), 16) == 0) {
            offset = LE::getU64(e + 32);
            return true;
        }
    }
    return false;
}

// Changes only the entry in memory; the page must be written before the new offset reaches the
// file.
bool FilterList::setOffset(const KessTypes::Binary16& first, const KessTypes::Binary16& second,
                           std::uint64_t offset) {
    for (std::uint32_t i = 0; i < getCount(); ++i) {
        std::uint8_t* e = entry(i);
        if (std::memcmp(e, first.data(), 16) == 0 && std::memcmp(e + 16, second.data(), 16) == 0) {
            LE::putU64(e + 32, offset);
            return true;
        }
    }
    return false;
}

// An index at or past getCount() returns false and leaves the outputs unchanged.
bool FilterList::getEntry(std::uint32_t index, KessTypes::Binary16& first, KessTypes::Binary16& second,
                          std::uint64_t& offset) const {
    const std::uint8_t* e = entry(index);
    if (e == nullptr) return false;
    first = KessTypes::Binary16(e);
    second = KessTypes::Binary16(e + 16);
    offset = LE::getU64(e + 32);
    return true;
}

// Prints every slot up to PageSize, so the unused zero slots follow the getCount() entries in the
// listing.
std::ostream& operator<<(std::ostream& os, const FilterList& p) {
    os << "[FilterList]\n";
    os << "ContentType: " << static_cast<ESyncPageType>(p.getContentType()) << '\n';
    os << "PageSize: " << p.getPageSize() << '\n';
    os << "UsedPageSize: " << p.getUsedPageSize() << '\n';
    os << "State: " << static_cast<EPageState>(p.getState()) << '\n';
    os << "Filter entries: [" << p.getCount() << "]\n";
    for (std::uint32_t i = 0; i < p.slotCount(); ++i) {
        const std::uint8_t* e = p.slot(i);
        os << "        " << i << "  " << KessTypes::Binary16(e).toString() << ";"
           << KessTypes::Binary16(e + 16).toString() << ";" << LE::getU64(e + 32) << '\n';
    }
    return os;
}

MainUnitList::MainUnitList() : SyncListPage(ESyncPageType_MULIST, ENTRY_SIZE) {}

// Entry layout: MainUnit ID at bytes 0..15, value1 at 16..23 and value2 at 24..31, little-endian.
void MainUnitList::add(const KessTypes::Binary16& mainUnitID, std::uint64_t value1, std::uint64_t value2) {
    std::uint8_t e[ENTRY_SIZE];
    std::memcpy(e, mainUnitID.data(), 16);
    LE::putU64(e + 16, value1);
    LE::putU64(e + 24, value2);
    addEntry(e);
}

// On a miss, value1 and value2 keep whatever the caller passed in; SyncFile::set relies on this to
// store the caller's values.
bool MainUnitList::find(const KessTypes::Binary16& mainUnitID, std::uint64_t& value1, std::uint64_t& value2) const {
    for (std::uint32_t i = 0; i < getCount(); ++i) {
        const std::uint8_t* e = entry(i);
        if (std::memcmp(e, mainUnitID.data(), 16) == 0) {
            value1 = LE::getU64(e + 16);
            value2 = LE::getU64(e + 24);
            return true;
        }
    }
    return false;
}

bool MainUnitList::getEntry(std::uint32_t index, KessTypes::Binary16& mainUnitID, std::uint64_t& value1,
                            std::uint64_t& value2) const {
    const std::uint8_t* e = entry(index);
    if (e == nullptr) return false;
    mainUnitID = KessTypes::Binary16(e);
    value1 = LE::getU64(e + 16);
    value2 = LE::getU64(e + 24);
    return true;
}

std::ostream& operator<<(std::ostream& os, const MainUnitList& p) {
    os << "[MainUnitList]\n";
    os << "ContentType: " << static_cast<ESyncPageType>(p.getContentType()) << '\n';
    os << "PageSize: " << p.getPageSize() << '\n';
    os << "UsedPageSize: " << p.getUsedPageSize() << '\n';
    os << "State: " << static_cast<EPageState>(p.getState()) << '\n';
    os << "MainUnit entries: [" << p.getCount() << "]\n";
    for (std::uint32_t i = 0; i < p.slotCount(); ++i) {
        const std::uint8_t* e = p.slot(i);
        os << "        " << i << "  " << KessTypes::Binary16(e).toString() << ";" << LE::getU64(e + 16) << ";"
           << LE::getU64(e + 24) << '\n';
    }
    return os;
}

// ---------------------------------------------------------------------------------------------
// SyncFile

SyncFile::SyncFile() = default;

SyncFile::~SyncFile() {
    if (m_Stream.is_open()) m_Stream.close();
}

// Creates the file, opens it (empty, so there is no header check) and writes a new header, the
// FilterList and an empty MainUnitList. FilterListOffset is preset to PAGE_FILE_HEADER_SIZE
// because writeAll() writes the header at 0 first and then appends the new FilterList directly
// behind it.
std::int32_t SyncFile::create(const std::string& path, const KessTypes::Binary16& creatorID) {
    if (!KessTools::File::create(path)) {
        const std::int32_t code = Result::SYNC_CREATE_FAILED;
        KVA_LOG(ELogLevel_WARN, KVA_LOC("SyncFile"), "creating sync file '" << path << "' failed, error code " << code);
        return code;
    }
    const std::int32_t result = open(path);
    if (result != Result::OK) {
        KVA_LOG(ELogLevel_WARN, KVA_LOC("SyncFile"), "open new sync file '" << path << "' failed, error code " << result);
        return result;
    }
    m_Path = path;
    m_Header.setCreatorID(creatorID);
    m_Header.setCreationTime(nowMs());
    m_Header.setFilterListOffset(PAGE_FILE_HEADER_SIZE);
    return writeAll();
}

// One file per object: a stream that is already open is refused. clear() drops fail flags left
// from an earlier file.
std::int32_t SyncFile::open(const std::string& path) {
    if (m_Stream.is_open()) return Result::SYNC_OPEN_FAILED;
    m_Stream.clear();
    m_Stream.open(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!m_Stream.is_open()) return Result::SYNC_OPEN_FAILED;
    m_Path = path;
    // Pages of a file opened before must not be taken for pages of this one.
    m_Header = SyncFileHeader();
    m_FilterList = FilterList();
    m_MainUnitList = MainUnitList();
    // A non-empty file must carry the sync file type and version. The check reads into a local
    // header, so m_Header is loaded only by readHeader(). An empty file, such as the one create()
    // makes, is accepted and left at position 0.
    if (streamLength(m_Stream) > 0) return checkSyncFileHeader(m_Stream, path);
    m_Stream.seekg(0);
    return Result::OK;
}

// Loads the header and then the FilterList page it names; get() and set() read MainUnitList pages
// later. Without an open stream it returns OK and loads nothing.
std::int32_t SyncFile::readHeader() {
    if (!m_Stream.is_open()) return Result::OK;
    m_Stream.clear();
    std::int32_t result = m_Header.read(m_Stream);
    if (result != Result::OK) return result;
    m_Stream.seekg(static_cast<std::streamoff>(m_Header.getFilterListOffset()));
    return m_FilterList.read(m_Stream);
}

// The header goes first at offset 0, so pages marked for relocation are appended after it.
std::int32_t SyncFile::writeAll() {
    if (!m_Stream.is_open()) return Result::SYNC_WRITE_FAILED;
    m_Stream.clear();
    if (m_Header.write(m_Stream) != Result::OK) return Result::SYNC_WRITE_FAILED;
    if (m_FilterList.write(m_Stream) != Result::OK) return Result::SYNC_WRITE_FAILED;
    return m_MainUnitList.write(m_Stream);
}

// Callers use this instead of m_FilterList.write() so that the header follows the FilterList
// whenever a growth moves it.
std::int32_t SyncFile::writeFilterList() {
    std::int32_t result = m_FilterList.write(m_Stream);
    // A moved FilterList is found only through the header.
    if (result == Result::OK && m_FilterList.getOffset() != m_Header.getFilterListOffset()) {
        m_Header.setFilterListOffset(m_FilterList.getOffset());
        result = m_Header.write(m_Stream);
    }
    return result;
}

// Both outputs stay 0 unless the pair and the MainUnit are both found. The pair's MainUnitList is
// always read from disk and replaces the cached one, which set() then reuses when its offset
// matches.
std::int32_t SyncFile::get(const KessTypes::Binary16& first, const KessTypes::Binary16& second,
                           const KessTypes::Binary16& mainUnitID, std::uint64_t& value1, std::uint64_t& value2) {
    value1 = 0;
    value2 = 0;
    std::uint64_t offset = 0;
    if (!m_FilterList.find(first, second, offset)) return -1;
    m_Stream.clear();
    m_Stream.seekg(static_cast<std::streamoff>(offset));
    const std::int32_t result = m_MainUnitList.read(m_Stream);
    if (result != Result::OK) return result;
    std::uint64_t v1 = 0, v2 = 0;
    if (!m_MainUnitList.find(mainUnitID, v1, v2)) return -1;
    value1 = v1;
    value2 = v2;
    return Result::OK;
}

std::int32_t SyncFile::set(const KessTypes::Binary16& first, const KessTypes::Binary16& second,
                           const KessTypes::Binary16& mainUnitID, std::uint64_t& value1, std::uint64_t& value2) {
    // Empty IDs are refused before the stream or any page is touched.
    if (first.isEmpty()) return Result::SYNC_EMPTY_FIRST_ID;
    if (second.isEmpty()) return Result::SYNC_EMPTY_SECOND_ID;
    if (mainUnitID.isEmpty()) return Result::SYNC_EMPTY_MAINUNIT_ID;
    if (!m_Stream.is_open()) return Result::SYNC_WRITE_FAILED;
    m_Stream.clear();

    std::uint64_t listOffset = 0;
    // For a known pair, its MainUnitList is read only when the cached list sits at another offset,
    // so repeated sets on one pair skip the read.
    if (m_FilterList.find(first, second, listOffset)) {
        if (m_MainUnitList.getOffset() != listOffset) {
            m_Stream.seekg(static_cast<std::streamoff>(listOffset));
            const std::int32_t result = m_MainUnitList.read(m_Stream);
            if (result != Result::OK) return result;
        }
        // A MainUnit that is already stored takes precedence: its stored values are copied into
        // value1 and value2, and OK is returned without a write.
        if (m_MainUnitList.find(mainUnitID, value1, value2)) return Result::OK;
        m_MainUnitList.add(mainUnitID, value1, value2);
        // Taken before write() because write() clears the mark. An unmoved page is rewritten in
        // place and nothing else changes; a moved page needs the pair's FilterList entry pointed
        // at its new offset.
        const bool moved = m_MainUnitList.getRelocate();
        std::int32_t result = m_MainUnitList.write(m_Stream);
        if (result != Result::OK || !moved) return result;
        m_FilterList.setOffset(first, second, m_MainUnitList.getOffset());
        return writeFilterList();
    }

    // For a new pair, a cached list holding another pair's entries is cleared, so this pair gets a
    // new page appended at the end instead of overwriting the other page. An empty cached list,
    // such as the one create() writes, is reused in place at its offset.
    if (m_MainUnitList.getCount() > 0) m_MainUnitList.clear();
    m_MainUnitList.add(mainUnitID, value1, value2);
    std::int32_t result = m_MainUnitList.write(m_Stream);
    if (result != Result::OK) return result;
    // The entry takes the offset that write() gave the page; if this add grows the FilterList,
    // writeFilterList() appends it and updates the header.
    m_FilterList.add(first, second, m_MainUnitList.getOffset());
    return writeFilterList();
}

std::int32_t SyncFile::close() {
    // The cached header and pages stay in memory after closing, and the next open() resets them.
    if (!m_Stream.is_open()) return Result::SYNC_NOT_OPEN;
    m_Stream.close();
    return Result::OK;
}

// ---------------------------------------------------------------------------------------------
// Checks and dump

std::int32_t checkSyncFileHeader(std::istream& stream, const std::string& path) {
    // Reads the header into a local object and passes its type and version, with the path and the
    // error log level, to checkPageFileHeader for comparison with the sync file's own values.
    SyncFileHeader header;
    const std::int32_t result = header.read(stream);
    if (result != Result::OK) return result;
    return checkPageFileHeader(header.getFileType(), header.getFileVersion(), EFileType_SYNCFILE, SYNC_FILE_VERSION,
                               path, ELogLevel_ERROR, KVA_LOC("SyncFile"));
}

bool isSyncFile(const std::string& path) {
    return isPageFileOfKind(path, EFileType_SYNCFILE, "open sync file failed, strFile=",
                            "reading sync file failed, strFile=", KVA_LOC("SyncFile"));
}

// Writes a text dump: the header, then each page that walkPages reaches with its offset, then
// statistics. A header that fails checkSyncFileHeader ends the dump with that code.
std::int32_t writeSyncFileDump(const std::string& source, const std::string& destination) {
    std::ifstream in;
    std::ofstream out;
    std::int32_t result = openDumpFiles(source, destination, "sync file", KVA_LOC("SyncFile"), in, out);
    if (result != Result::OK) return result;
    result = checkSyncFileHeader(in, source);
    if (result != Result::OK) return result;

    try {
        in.clear();
        // A negative length from streamLength counts as 0, which stays below the header size, so
        // no page walk happens.
        const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(streamLength(in), 0));
        SyncFileHeader header;
        header.read(in);
        writeDumpHead(out, "# Date of dump generation: ", source);
        out << header << '\n';
        if (length > PAGE_FILE_HEADER_SIZE) {
            std::uint64_t payload = 0, filterLists = 0, muLists = 0, invFilterLists = 0, invMuLists = 0;
            // The callback reads the page at position p, prints it and counts it, and reports its
            // PageSize through size. A page that fails to read or has an unknown content type
            // returns its error code, and the statistics are printed only when the walk ends with
            // OK.
            result = walkPages(in, length, [&](std::uint8_t type, std::uint64_t p, std::uint64_t& size) {
                if (type == ESyncPageType_FILTERLIST) {
                    FilterList page;
                    if ((result = page.read(in)) != Result::OK) return result;
                    out << page << "Offset: " << p << "\n\n";
                    ++filterLists;
                    // Pages whose state byte is not OK, such as old copies marked Invalid when a
                    // page moved, are also counted as invalid.
                    if (page.getState() != EPageState_OK) ++invFilterLists;
                    payload += page.getUsedPageSize() - SYNC_PAGE_HEADER_SIZE;
                    size = page.getPageSize();
                } else if (type == ESyncPageType_MULIST) {
                    MainUnitList page;
                    if ((result = page.read(in)) != Result::OK) return result;
                    out << page << "Offset: " << p << "\n\n";
                    ++muLists;
                    if (page.getState() != EPageState_OK) ++invMuLists;
                    payload += page.getPageSize() - SYNC_PAGE_HEADER_SIZE;
                    size = page.getPageSize();
                } else {
                    result = Result::SYNC_DUMP_UNKNOWN_PAGE;
                    out << "\nError: Unknown content type " << static_cast<unsigned>(type) << " in file at position "
                        << p << ", error code " << result << '\n';
                }
                return result;
            });
            if (result == Result::OK) {
                out << "\n\n[Statistics]\n";
                out << "FileSize: " << length << '\n';
                out << "PayloadAbsolute: " << payload << '\n';
                // For example, 400 payload bytes in a 1000-byte file print 40.00%.
                out << "PayloadRelative: " << std::fixed << std::setprecision(2)
                    << (static_cast<double>(payload) / static_cast<double>(length) * 100.0) << "%\n";
                out << "FilterLists: " << filterLists << '\n';
                out << "MainUnitIdxLists: " << muLists << '\n';
                out << "InvFilterLists: " << invFilterLists << '\n';
                out << "InvMainUnitIdxLists: " << invMuLists << '\n';
            }
        }
    } catch (...) {
        // Any exception is logged with the last result code and rethrown to the caller.
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("SyncFile"),
                "Exception occured reading sync file, strName=" << source << ". Error code:" << result);
        throw;
    }
    return result;
}

}  // namespace KessVaro
