#pragma once
// Sync file ".osync": for each pair of identifiers and each MainUnit, two 64-bit values, and the
// node that created the file.
//
// Layout: 64-byte header (FilterListOffset names the live FilterList page), then list pages of a
// 10-byte header and fixed-size entries with unused zero slots up to PageSize. A FilterList entry
// maps a pair to the offset of its MainUnitList page. A page that fills up grows by 5 entries and
// is rewritten at the end of the file; its old copy is marked Invalid.

#include <array>
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "files/PageFile.h"

namespace KessVaro {

constexpr std::uint16_t SYNC_FILE_VERSION = makeFileVersion(1, 0);
constexpr std::uint32_t SYNC_PAGE_HEADER_SIZE = 10;

class SyncFileHeader {
public:
    static constexpr std::size_t RESERVED_SIZE = 27;

    SyncFileHeader();
    ~SyncFileHeader() = default;
    SyncFileHeader(const SyncFileHeader&) = default;
    SyncFileHeader& operator=(const SyncFileHeader&) = default;

    // 0 or SYNC_WRITE_FAILED.
    std::int32_t write(std::ostream& stream) const;
    // 0 or SYNC_READ_FAILED (also for a file shorter than the header).
    std::int32_t read(std::istream& stream);
    std::int32_t readFromFile(const std::string& path);

    std::uint8_t getFileType() const { return m_FileType; }
    void setFileType(std::uint8_t v) { m_FileType = v; }
    std::uint16_t getFileVersion() const { return m_FileVersion; }
    void setFileVersion(std::uint16_t v) { m_FileVersion = v; }
    void getVersion(std::uint8_t& major, std::uint8_t& minor) const {
        major = fileVersionMajor(m_FileVersion);
        minor = fileVersionMinor(m_FileVersion);
    }
    std::string getVersionText() const { return fileVersionText(m_FileVersion); }
    std::uint16_t getHeaderSize() const { return m_HeaderSize; }
    void setHeaderSize(std::uint16_t v) { m_HeaderSize = v; }
    std::uint64_t getCreationTime() const { return m_CreationTime; }
    void setCreationTime(std::uint64_t v) { m_CreationTime = v; }
    const KessTypes::Binary16& getCreatorID() const { return m_CreatorID; }
    void setCreatorID(const KessTypes::Binary16& id) { m_CreatorID = id; }
    std::uint64_t getFilterListOffset() const { return m_FilterListOffset; }
    void setFilterListOffset(std::uint64_t v) { m_FilterListOffset = v; }
    const std::array<std::uint8_t, RESERVED_SIZE>& getReserved() const { return m_Reserved; }

private:
    std::uint8_t m_FileType;
    std::uint16_t m_FileVersion;
    std::uint16_t m_HeaderSize;
    std::uint64_t m_CreationTime;
    KessTypes::Binary16 m_CreatorID;
    std::uint64_t m_FilterListOffset;
    std::array<std::uint8_t, RESERVED_SIZE> m_Reserved;
};

std::ostream& operator<<(std::ostream& os, const SyncFileHeader& header);

// In-memory list page: the page bytes as on disk, its file offset (0: none yet) and the
// relocation mark (a marked page is written at the end of the file).
class SyncListPage {
public:
    static constexpr std::uint16_t GROW_STEP = 5;

    std::uint8_t getContentType() const { return m_Buffer[0]; }
    void setContentType(std::uint8_t v) { m_Buffer[0] = v; }
    std::uint32_t getPageSize() const { return LE::getU32(&m_Buffer[1]); }
    std::uint32_t getUsedPageSize() const { return LE::getU32(&m_Buffer[5]); }
    std::uint8_t getState() const { return m_Buffer[9]; }
    void setState(std::uint8_t v) { m_Buffer[9] = v; }
    std::uint64_t getOffset() const { return m_nOffset; }
    void setOffset(std::uint64_t v) { m_nOffset = v; }
    bool getRelocate() const { return m_bRelocate; }
    void setRelocate(bool v) { m_bRelocate = v; }
    std::uint16_t getGrowStep() const { return GROW_STEP; }
    std::uint16_t getCount() const;
    std::uint32_t getEntrySize() const { return m_nEntrySize; }

    // Zeroes the entries; the page becomes a new page of its capacity (no offset, marked).
    void clear();
    // Room for `capacity` entries, keeping the used bytes.
    void grow(std::uint16_t capacity);
    // At the stream's position, which becomes the page's offset. Refuses (SYNC_READ_FAILED) a
    // page whose sizes are impossible (UsedPageSize outside 10..PageSize, partial entries) or
    // that reaches past the end of the data.
    std::int32_t read(std::istream& stream);
    // In place, or, when marked, at the end of the file after the old copy is marked Invalid.
    std::int32_t write(std::ostream& stream);

protected:
    SyncListPage(std::uint8_t contentType, std::uint32_t entrySize);
    void addEntry(const std::uint8_t* entry);
    // Entry bytes by index; null beyond the used entries (or, for the dump, beyond PageSize).
    const std::uint8_t* entry(std::uint32_t index) const;
    std::uint8_t* entry(std::uint32_t index);
    const std::uint8_t* slot(std::uint32_t index) const;
    std::uint32_t slotCount() const { return (getPageSize() - SYNC_PAGE_HEADER_SIZE) / m_nEntrySize; }

private:
    void setPageSize(std::uint32_t v) { LE::putU32(&m_Buffer[1], v); }
    void setUsedPageSize(std::uint32_t v) { LE::putU32(&m_Buffer[5], v); }

    std::uint32_t m_nEntrySize;
    std::vector<std::uint8_t> m_Buffer;
    std::uint64_t m_nOffset = 0;
    bool m_bRelocate = true;
};

class FilterList : public SyncListPage {
public:
    static constexpr std::uint32_t ENTRY_SIZE = 40;

    FilterList();
    void add(const KessTypes::Binary16& first, const KessTypes::Binary16& second, std::uint64_t offset);
    bool find(const KessTypes::Binary16& first, const KessTypes::Binary16& second, std::uint64_t& offset) const;
    bool setOffset(const KessTypes::Binary16& first, const KessTypes::Binary16& second, std::uint64_t offset);
    using SyncListPage::setOffset;
    bool getEntry(std::uint32_t index, KessTypes::Binary16& first, KessTypes::Binary16& second,
                  std::uint64_t& offset) const;

    friend std::ostream& operator<<(std::ostream& os, const FilterList& page);
};

class MainUnitList : public SyncListPage {
public:
    static constexpr std::uint32_t ENTRY_SIZE = 32;

    MainUnitList();
    void add(const KessTypes::Binary16& mainUnitID, std::uint64_t value1, std::uint64_t value2);
    bool find(const KessTypes::Binary16& mainUnitID, std::uint64_t& value1, std::uint64_t& value2) const;
    bool getEntry(std::uint32_t index, KessTypes::Binary16& mainUnitID, std::uint64_t& value1,
                  std::uint64_t& value2) const;

    friend std::ostream& operator<<(std::ostream& os, const MainUnitList& page);
};

class SyncFile {
public:
    SyncFile();
    ~SyncFile();
    SyncFile(const SyncFile&) = delete;
    SyncFile& operator=(const SyncFile&) = delete;

    std::int32_t create(const std::string& path, const KessTypes::Binary16& creatorID);
    std::int32_t open(const std::string& path);
    std::int32_t readHeader();
    std::int32_t writeAll();
    // 0, -1 when the pair or the MainUnit is not there, or a read code.
    std::int32_t get(const KessTypes::Binary16& first, const KessTypes::Binary16& second,
                     const KessTypes::Binary16& mainUnitID, std::uint64_t& value1, std::uint64_t& value2);
    // Adds the MainUnit's values to the pair; when the MainUnit is there already, its stored values
    // are handed back and nothing is written.
    std::int32_t set(const KessTypes::Binary16& first, const KessTypes::Binary16& second,
                     const KessTypes::Binary16& mainUnitID, std::uint64_t& value1, std::uint64_t& value2);
    std::int32_t close();

    SyncFileHeader getHeader() const { return m_Header; }
    std::string getPath() const { return m_Path; }

private:
    std::int32_t writeFilterList();

    std::string m_Path;
    std::fstream m_Stream;
    SyncFileHeader m_Header;
    FilterList m_FilterList;
    MainUnitList m_MainUnitList;
};

std::int32_t checkSyncFileHeader(std::istream& stream, const std::string& path);
bool isSyncFile(const std::string& path);
std::int32_t writeSyncFileDump(const std::string& source, const std::string& destination);

}  // namespace KessVaro
