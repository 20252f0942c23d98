#pragma once
// Snapshot file ".osd": the file header and the record classes of its four page kinds, each
// holding the page's header bytes in their on-disk order.
//
// Layout: 64-byte header, then pages back to back. An ObjDump is always 44 bytes; every other
// page carries its whole length as uint32 PageSize at page offset 1. An object's ObjDump points
// (GrpsOffset) to its GrpsIdxList, whose 9-byte entries point to its GrpDump pages.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"
#include "files/PageFile.h"

namespace KessVaro {

constexpr std::uint16_t SNAPSHOT_FILE_VERSION = makeFileVersion(5, 0);
constexpr std::uint16_t SNAPSHOT_FILE_VERSION_V4 = makeFileVersion(4, 0);
constexpr std::uint32_t OBJ_DUMP_SIZE = 44;
constexpr std::uint32_t GRP_DUMP_HEADER_SIZE = 23;
constexpr std::uint32_t GRPS_IDX_LIST_HEADER_SIZE = 6;
constexpr std::uint32_t GRPS_IDX_ENTRY_SIZE = 9;
constexpr std::uint32_t ORIGIN_MAP_HEADER_SIZE = 10;
// Offsets are signed 32-bit file positions widened to 64 bits.
constexpr std::uint64_t MAX_SNAPSHOT_FILE_SIZE = 0x7FFFFFFF;

class SnapHeader {
public:
    static constexpr std::uint64_t FRAGMENTATION_OFFSET = 13;
    static constexpr std::size_t RESERVED_SIZE = 33;

    SnapHeader();

    // Seeks to 0 and writes the 64 bytes, then flushes; the caller tests the stream.
    void write(std::ostream& stream) const;
    // Seeks to 0 and reads the fields; fields beyond a short file keep their values. Returns the
    // number of header bytes read (64 when the whole header was there).
    std::size_t read(std::istream& stream);
    // Opens the existing file for update (never truncated) and writes the header; false when it
    // could not be opened or written.
    bool writeToFile(const std::string& path) const;
    // Fields stay as they were when the file cannot be opened.
    void readFromFile(const std::string& path);

    std::uint8_t getFileType() const { return m_FileType; }
    void setFileType(std::uint8_t type) { m_FileType = type; }
    std::uint16_t getFileVersion() const { return m_FileVersion; }
    void setFileVersion(std::uint16_t version) { m_FileVersion = version; }
    void getVersion(std::uint8_t& major, std::uint8_t& minor) const {
        major = fileVersionMajor(m_FileVersion);
        minor = fileVersionMinor(m_FileVersion);
    }
    std::string getVersionText() const { return fileVersionText(m_FileVersion); }
    std::uint16_t getHeaderSize() const { return m_HeaderSize; }
    std::uint64_t getCreationTime() const { return m_CreationTime; }
    void setCreationTime(std::uint64_t t) { m_CreationTime = t; }
    std::uint64_t getFragmentation() const { return m_Fragmentation; }
    void setFragmentation(std::uint64_t f) { m_Fragmentation = f; }
    const std::uint64_t& getMetadataVersion() const { return m_MetadataVersion; }
    void setMetadataVersion(std::uint64_t v) { m_MetadataVersion = v; }
    std::uint16_t getOptions() const { return m_Options; }
    void setOptions(std::uint16_t o) { m_Options = o; }
    const std::array<std::uint8_t, RESERVED_SIZE>& getReserved() const { return m_Reserved; }

    void toBytes(std::uint8_t* out) const;
    // Decodes the fields that lie wholly inside the first `count` bytes.
    void fromBytes(const std::uint8_t* in, std::size_t count);

private:
    std::uint8_t m_FileType;
    std::uint16_t m_FileVersion;
    std::uint16_t m_HeaderSize;
    std::uint64_t m_CreationTime;
    std::uint64_t m_Fragmentation;
    std::uint64_t m_MetadataVersion;
    std::uint16_t m_Options;
    std::array<std::uint8_t, RESERVED_SIZE> m_Reserved;
};

std::ostream& operator<<(std::ostream& os, const SnapHeader& header);

// Fragmentation field of an open snapshot stream (offset 13).
std::uint64_t readFragmentation(std::istream& stream);
void writeFragmentation(std::ostream& stream, std::uint64_t value);
// Adds `bytes` to the field; 0, or the read/write failure code.
std::int32_t addFragmentation(std::iostream& stream, std::uint64_t bytes);
// 0 when the file cannot be opened or read.
std::uint64_t readFileFragmentation(const std::string& path);

class ObjDump {
public:
    ObjDump();
    ObjDump(std::uint16_t objTypeMajVer, std::uint16_t objTypeComp, std::uint32_t objTypeID,
            const KessTypes::Binary16& objID, std::uint64_t createTime, std::uint16_t creator);

    // At the stream's position: 0, STREAM_NOT_OPEN, RECORD_READ_FAILED / RECORD_WRITE_FAILED.
    std::int32_t read(std::istream& stream);
    std::int32_t write(std::ostream& stream) const;

    std::uint8_t getContentType() const { return m_Bytes[0]; }
    std::uint8_t getState() const { return m_Bytes[1]; }
    void setState(std::uint8_t state) { m_Bytes[1] = state; }
    std::uint16_t getObjTypeMajVer() const { return LE::getU16(&m_Bytes[2]); }
    std::uint16_t getObjTypeComp() const { return LE::getU16(&m_Bytes[4]); }
    std::uint32_t getObjTypeID() const { return LE::getU32(&m_Bytes[6]); }
    KessTypes::Binary16 getObjID() const { return KessTypes::Binary16(&m_Bytes[10]); }
    std::uint64_t getCreateTime() const { return LE::getU64(&m_Bytes[26]); }
    std::uint16_t getCreator() const { return LE::getU16(&m_Bytes[34]); }
    std::uint64_t getGrpsOffset() const { return LE::getU64(&m_Bytes[36]); }
    void setGrpsOffset(std::uint64_t offset) { LE::putU64(&m_Bytes[36], offset); }
    // Type ID 0 and an all-zero ObjID: a record the loader passes over.
    bool isEmpty() const { return getObjTypeID() == 0 && getObjID().isEmpty(); }

    const std::uint8_t* bytes() const { return m_Bytes.data(); }

private:
    std::array<std::uint8_t, OBJ_DUMP_SIZE> m_Bytes;
};

std::ostream& operator<<(std::ostream& os, const ObjDump& record);

class GrpDump {
public:
    GrpDump();
    GrpDump(std::uint32_t pageSize, std::uint32_t usedPageSize, std::uint8_t grpIdx, std::uint64_t changeTime,
            std::uint16_t changerIdx, std::uint16_t multi);

    std::int32_t read(std::istream& stream);
    std::int32_t write(std::ostream& stream) const;

    std::uint8_t getContentType() const { return m_Bytes[0]; }
    std::uint32_t getPageSize() const { return LE::getU32(&m_Bytes[1]); }
    void setPageSize(std::uint32_t v) { LE::putU32(&m_Bytes[1], v); }
    std::uint32_t getUsedPageSize() const { return LE::getU32(&m_Bytes[5]); }
    void setUsedPageSize(std::uint32_t v) { LE::putU32(&m_Bytes[5], v); }
    std::uint8_t getState() const { return m_Bytes[9]; }
    void setState(std::uint8_t state) { m_Bytes[9] = state; }
    std::uint8_t getGrpIdx() const { return m_Bytes[10]; }
    std::uint64_t getChangeTime() const { return LE::getU64(&m_Bytes[11]); }
    void setChangeTime(std::uint64_t v) { LE::putU64(&m_Bytes[11], v); }
    std::uint16_t getChangerIdx() const { return LE::getU16(&m_Bytes[19]); }
    void setChangerIdx(std::uint16_t v) { LE::putU16(&m_Bytes[19], v); }
    std::uint16_t getMulti() const { return LE::getU16(&m_Bytes[21]); }
    void setMulti(std::uint16_t v) { LE::putU16(&m_Bytes[21], v); }

    const std::uint8_t* bytes() const { return m_Bytes.data(); }

private:
    std::array<std::uint8_t, GRP_DUMP_HEADER_SIZE> m_Bytes;
};

std::ostream& operator<<(std::ostream& os, const GrpDump& page);

class GrpsIdxList {
public:
    // One entry per group index at most.
    static constexpr std::uint32_t MAX_ENTRIES = 256;

    GrpsIdxList();

    // Refuses (BAD_PAGE_SIZE) a PageSize that holds no entries, a partial entry or more entries
    // than there are group indices.
    std::int32_t read(std::istream& stream);
    std::int32_t write(std::ostream& stream) const;
    // The whole page in one write at `offset`.
    std::int32_t writeAt(std::ostream& stream, std::uint64_t offset) const;

    std::uint8_t getContentType() const { return m_Header[0]; }
    std::uint32_t getPageSize() const { return LE::getU32(&m_Header[1]); }
    std::uint8_t getState() const { return m_Header[5]; }
    void setState(std::uint8_t state) { m_Header[5] = state; }
    std::uint32_t getCount() const;

    // Offset of the first entry with that group index; false (offset 0) when there is none.
    bool findGroup(std::uint8_t grpIdx, std::uint64_t& offset) const;
    // False (both 0) when the position is not below the count.
    bool getEntry(std::uint32_t position, std::uint8_t& grpIdx, std::uint64_t& offset) const;
    bool setGroupOffset(std::uint8_t grpIdx, std::uint64_t offset);
    // Replace the entry bytes; PageSize becomes 6 + length.
    std::int32_t readEntries(std::istream& stream, std::uint32_t length);
    void setEntries(const std::uint8_t* bytes, std::uint32_t length);

private:
    void setPageSize(std::uint32_t v) { LE::putU32(&m_Header[1], v); }

    std::array<std::uint8_t, GRPS_IDX_LIST_HEADER_SIZE> m_Header;
    std::vector<std::uint8_t> m_Entries;
};

std::ostream& operator<<(std::ostream& os, const GrpsIdxList& list);

// Opaque page; carried and shown, never interpreted.
class OriginMap {
public:
    OriginMap();

    // Refuses PageSize <= 10 (BAD_PAGE_SIZE); a body reaching past the end of the data is a read
    // failure and is not allocated.
    std::int32_t read(std::istream& stream);
    std::int32_t write(std::ostream& stream) const;

    std::uint8_t getContentType() const { return m_Header[0]; }
    void setContentType(std::uint8_t v) { m_Header[0] = v; }
    std::uint32_t getPageSize() const { return LE::getU32(&m_Header[1]); }
    void setPageSize(std::uint32_t v);
    std::uint32_t getUsedPageSize() const { return LE::getU32(&m_Header[5]); }
    void setUsedPageSize(std::uint32_t v) { LE::putU32(&m_Header[5], v); }
    std::uint8_t getState() const { return m_Header[9]; }
    void setState(std::uint8_t v) { m_Header[9] = v; }
    std::uint32_t getCount() const { return 0; }
    bool getEntry(std::uint32_t, std::uint16_t&, KessTypes::Binary16&) const { return false; }

private:
    std::array<std::uint8_t, ORIGIN_MAP_HEADER_SIZE> m_Header;
    std::vector<std::uint8_t> m_Body;
};

std::ostream& operator<<(std::ostream& os, const OriginMap& map);

}  // namespace KessVaro
