#pragma once
// History file ".ohd" (version 6.0): a 64-byte header, then pages back to back, each closed by a
// 4-byte footer repeating its PageSize.
//   group page (content type 2): 38-byte header, the group buffer, footer; PageSize = buffer + 42
//   object page (content type 1): 36-byte header, GrpCount x (17-byte group header + buffer),
//                                 footer; PageSize = 40 + 17 x GrpCount + buffers
// Readers skip an unwanted page by seeking PageSize - 42 (group) or PageSize - 40 (object) bytes
// past its header, which leaves them at the footer.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "files/PageFile.h"

namespace KessVaro {

class ObjHandle;

constexpr std::uint16_t HISTORY_FILE_VERSION = makeFileVersion(6, 0);
constexpr std::uint16_t HISTORY_FILE_VERSION_V4 = makeFileVersion(4, 0);
constexpr std::uint32_t HIST_GROUP_PAGE_HEADER_SIZE = 38;
constexpr std::uint32_t HIST_OBJECT_PAGE_HEADER_SIZE = 36;
constexpr std::uint32_t HIST_GROUP_HEADER_SIZE = 17;
constexpr std::uint32_t HIST_FOOTER_SIZE = 4;

class HistHeader {
public:
    static constexpr std::size_t RESERVED_SIZE = 35;

    HistHeader();
    ~HistHeader() = default;
    HistHeader(const HistHeader&) = default;
    HistHeader& operator=(const HistHeader&) = default;

    // Seeks to 0, writes the 64 bytes and flushes; the caller tests the stream.
    void write(std::ostream& stream) const;
    // Seeks to 0 and reads the fields; fields beyond a short file keep their values.
    std::istream& read(std::istream& stream);
    void readFromFile(const std::string& path);

    std::uint8_t getFileType() const { return m_FileType; }
    std::uint16_t getFileVersion() const { return m_FileVersion; }
    void getVersion(std::uint8_t& major, std::uint8_t& minor) const {
        major = fileVersionMajor(m_FileVersion);
        minor = fileVersionMinor(m_FileVersion);
    }
    std::string getVersionText() const { return fileVersionText(m_FileVersion); }
    std::uint16_t getHeaderSize() const { return PAGE_FILE_HEADER_SIZE; }
    void getTimes(std::uint64_t& creationTime, std::uint64_t& timeStampLastEntry) const {
        creationTime = m_CreationTime;
        timeStampLastEntry = m_TimeStampLastEntry;
    }
    void setTimes(std::uint64_t creationTime, std::uint64_t timeStampLastEntry) {
        m_CreationTime = creationTime;
        m_TimeStampLastEntry = timeStampLastEntry;
    }
    std::uint64_t getCreationTime() const { return m_CreationTime; }
    void setCreationTime(std::uint64_t t) { m_CreationTime = t; }
    void setTimeStampLastEntry(std::uint64_t t) { m_TimeStampLastEntry = t; }
    std::uint64_t getMetadataVersion() const { return m_MetadataVersion; }
    void setMetadataVersion(std::uint64_t v) { m_MetadataVersion = v; }

    // The header section of the dump.
    std::ostream& print(std::ostream& os) const;

private:
    std::uint8_t m_FileType;
    std::uint16_t m_FileVersion;
    std::uint16_t m_HeaderSize;
    std::uint64_t m_CreationTime;
    std::uint64_t m_TimeStampLastEntry;
    std::uint64_t m_MetadataVersion;
    std::array<std::uint8_t, RESERVED_SIZE> m_Reserved;
};

inline std::ostream& operator<<(std::ostream& os, const HistHeader& h) { return h.print(os); }

// Header of a history page, laid out as on disk: content type, PageSize, ObjTypeID, ObjID,
// GrpIdx/GrpCount, ChangeTime/CreateTime, ChangerIdx/CreatorIdx, Multi, BufSize.
class HistPageHeader {
public:
    static constexpr std::size_t RECORD_SIZE = 42;

    HistPageHeader();
    ~HistPageHeader() = default;
    // Group page.
    HistPageHeader(std::uint32_t pageSize, std::uint32_t objTypeID, const KessTypes::Binary16& objID,
                   std::uint8_t grpIdx, std::uint64_t changeTime, std::uint16_t changerIdx, std::uint16_t multi);
    // Object page.
    HistPageHeader(std::uint32_t pageSize, std::uint32_t objTypeID, const KessTypes::Binary16& objID,
                   std::uint64_t createTime, std::uint16_t creatorIdx, std::uint8_t grpCount);

    // 36 bytes, and Multi when the page is a group page. 0, HIST_STREAM_NOT_OPEN, HIST_READ_FAILED.
    std::int32_t read(std::istream& stream);
    // The same from bytes in memory: the header's 36 bytes, and 38 for a group page.
    void assign(const std::uint8_t* bytes);
    // The 38 bytes of a group-page header. 0, HIST_STREAM_NOT_OPEN, HIST_WRITE_FAILED.
    std::int32_t write(std::ostream& stream) const;
    // The 36 bytes of an object-page header.
    std::int32_t writeObjectHeader(std::ostream& stream) const;
    std::int32_t writeFooter(std::ostream& stream) const;
    // Reads the footer into PageSize.
    std::int32_t readFooter(std::istream& stream);

    std::uint8_t getContentType() const { return m_Bytes[0]; }
    std::uint32_t getPageSize() const { return LE::getU32(&m_Bytes[1]); }
    void setPageSize(std::uint32_t v) { LE::putU32(&m_Bytes[1], v); }
    std::uint32_t getObjTypeID() const { return LE::getU32(&m_Bytes[5]); }
    KessTypes::Binary16 getObjID() const { return KessTypes::Binary16(&m_Bytes[9]); }
    std::uint8_t getGrpIdx() const { return m_Bytes[25]; }
    std::uint8_t getGrpCount() const { return m_Bytes[25]; }
    std::uint64_t getChangeTime() const { return LE::getU64(&m_Bytes[26]); }
    std::uint64_t getCreateTime() const { return LE::getU64(&m_Bytes[26]); }
    std::uint16_t getChangerIdx() const { return LE::getU16(&m_Bytes[34]); }
    std::uint16_t getCreatorIdx() const { return LE::getU16(&m_Bytes[34]); }
    std::uint16_t getMulti() const { return LE::getU16(&m_Bytes[36]); }
    std::uint32_t getBufSize() const { return LE::getU32(&m_Bytes[38]); }

    // The page lines of the dump.
    std::ostream& print(std::ostream& os) const;
    std::ostream& printFooter(std::ostream& os) const;

protected:
    std::array<std::uint8_t, RECORD_SIZE> m_Bytes;
};

// Group entry inside an object page: the 17 bytes from GrpIdx to BufSize.
class HistGroupHeader : public HistPageHeader {
public:
    HistGroupHeader() = default;
    HistGroupHeader(std::uint32_t bufSize, std::uint8_t grpIdx, std::uint64_t changeTime, std::uint16_t changerIdx,
                    std::uint16_t multi);

    // 0 or HIST_READ_FAILED.
    std::int32_t read(std::istream& stream);
    // The 17 bytes in memory.
    void assign(const std::uint8_t* bytes);
    std::int32_t write(std::ostream& stream) const;
};

// Reads a history file in large blocks and hands out its pages as contiguous bytes, so a reader
// walking a file of many small pages makes a system call per block, not per page.
class HistFileReader {
public:
    static constexpr std::size_t BLOCK_SIZE = 1u << 20;

    explicit HistFileReader(const std::string& path);
    ~HistFileReader();
    HistFileReader(const HistFileReader&) = delete;
    HistFileReader& operator=(const HistFileReader&) = delete;

    bool isOpen() const { return m_nFd >= 0; }
    // The count bytes from position on, valid until the next call; nullptr when the file ends before.
    const std::uint8_t* at(std::uint64_t position, std::size_t count);
    // The page at position (its PageSize bytes, valid until the next call) when it is whole: a
    // known content type, a PageSize at least its fixed parts that ends within fileSize, the footer
    // repeating it, and no whole page starting inside it; nullptr for a page that is damaged or
    // cut short.
    const std::uint8_t* wholePage(std::uint64_t position, std::uint64_t fileSize);
    // The first position after `from` where a whole page starts; fileSize when there is none.
    std::uint64_t nextWholePage(std::uint64_t from, std::uint64_t fileSize);

private:
    // The checks of wholePage but the last.
    const std::uint8_t* closedPage(std::uint64_t position, std::uint64_t fileSize);
    // The first position in (from, before) where a closed page starts; `before` when there is none.
    std::uint64_t nextClosedPage(std::uint64_t from, std::uint64_t before, std::uint64_t fileSize);

public:

private:
    int m_nFd = -1;
    // Where the page after the last whole one starts and its size, when it is closed.
    std::uint64_t m_nClosedAt = 0;
    std::uint32_t m_nClosedSize = 0;
    std::vector<std::uint8_t> m_Block;
    std::uint64_t m_nStart = 0;
    std::size_t m_nLength = 0;
};

// Header checks, logged at INFO under "ObjHistory": 0, FILE_WRONG_TYPE or FILE_WRONG_VERSION.
std::int32_t checkHistoryHeader(const HistHeader& header, const std::string& path);
std::int32_t checkHistoryMetadataVersion(const HistHeader& header, const std::string& path, std::uint64_t required);
bool isHistoryFile(const std::string& path);
// Whether the file would need a conversion; version receives the file's version word.
std::int32_t checkHistoryConvert(std::istream& stream, const std::string& path, std::uint16_t& version);
std::int32_t checkHistoryHeaderV4(std::istream& stream, const std::string& path);

// One group of an object page.
struct HistGroupSource {
    std::uint8_t grpIdx = 0;
    std::uint64_t changeTime = 0;
    std::uint16_t changerIdx = 0;
    std::uint16_t multi = 0;
    const std::uint8_t* buffer = nullptr;
    std::uint32_t size = 0;
};

// Writes an object page with the given groups in list order (at most 255).
std::int32_t writeHistoryObjectPage(std::ostream& stream, std::uint32_t objTypeID, const KessTypes::Binary16& objID,
                                    std::uint64_t createTime, std::uint16_t creatorIdx,
                                    const std::vector<HistGroupSource>& groups);

// The object with the listed groups (the type default where the object has no own copy).
std::int32_t writeHistoryObjectPage(ObjHandle* handle, std::ostream& stream, const std::vector<std::uint8_t>& groups);
// The object with every group that no longer equals its type default.
std::int32_t writeHistoryObject(ObjHandle* handle, std::ostream& stream);

std::int32_t writeHistoryDump(const std::string& source, const std::string& destination);
std::int32_t writeHistoryDumpV4(const std::string& source, const std::string& destination);

}  // namespace KessVaro
