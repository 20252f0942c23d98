#pragma once
// Type-definition index ".metadata.osd.idx": maps each object type ID to the offset of the record
// that starts its definition object in "metadata.osd", so that one type can be read without
// scanning the whole file.
//
// Layout: the 64-byte page-file header (FileType 4, FileVersion 1.0, HeaderSize 64, MetadataVersion
// of the definitions the index was built from, zero-filled rest), then 12-byte entries to the end
// of the file: uint32 ObjTypeID, uint64 FileOffset. There is no count; entries = (size - 64) / 12.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "files/PageFile.h"

namespace KessVaro {

constexpr std::uint16_t TYPEDEF_INDEX_FILE_VERSION = makeFileVersion(1, 0);
constexpr std::uint32_t TYPEDEF_INDEX_ENTRY_SIZE = 12;
constexpr const char* TYPEDEF_INDEX_FILE_NAME = ".metadata.osd.idx";

class ObjTypeDefIdxFile {
public:
    static constexpr std::size_t RESERVED_SIZE = 51;
    // Ordered, so that the same definitions always give the same index bytes.
    using Map = std::map<std::uint32_t, std::uint64_t>;

    ObjTypeDefIdxFile();
    ObjTypeDefIdxFile(const ObjTypeDefIdxFile& other) = default;
    ObjTypeDefIdxFile& operator=(const ObjTypeDefIdxFile& other) = default;

    // 0 also when the file cannot be opened (the map stays as it was); otherwise the header
    // check's code (map untouched) or 0 with every whole entry read. A trailing partial entry
    // is ignored.
    std::int32_t read(const std::string& path, std::uint64_t requiredMetadataVersion);
    // FILE_WRONG_TYPE, FILE_WRONG_VERSION (both ERROR) or METADATA_VERSION_DIFFERS (WARN); the path
    // names the file in the messages only.
    std::int32_t checkHeader(const std::string& path, std::uint64_t requiredMetadataVersion) const;
    // Sets MetadataVersion and writes header and entries to the path, replacing the file.
    // FILE_CREATE_FAILED when the file cannot be created or not every byte was written; the
    // caller writes to a temporary name and installs only a complete file.
    std::int32_t write(const std::string& path, std::uint64_t metadataVersion);

    std::string getVersionText() const { return fileVersionText(m_FileVersion); }
    std::uint8_t getFileType() const { return m_FileType; }
    std::uint16_t getFileVersion() const { return m_FileVersion; }
    std::uint16_t getHeaderSize() const { return m_HeaderSize; }
    std::uint64_t getMetadataVersion() const { return m_MetadataVersion; }
    const std::array<std::uint8_t, RESERVED_SIZE>& getReserved() const { return m_Reserved; }

    // 0 when the map holds no entry for the type.
    std::uint64_t getFileOffset(std::uint32_t typeID) const;
    void setFileOffset(std::uint32_t typeID, std::uint64_t offset);
    const Map& getMap() const { return m_Map; }
    std::size_t size() const { return m_Map.size(); }
    void clear() { m_Map.clear(); }

private:
    std::uint8_t m_FileType;
    std::uint16_t m_FileVersion;
    std::uint16_t m_HeaderSize;
    std::uint64_t m_MetadataVersion;
    std::array<std::uint8_t, RESERVED_SIZE> m_Reserved;
    Map m_Map;
};

std::ostream& operator<<(std::ostream& os, const ObjTypeDefIdxFile& index);

// Folder of the type-definition file + "/" + ".metadata.osd.idx".
std::string typeDefIndexPath(const std::string& metadataPath);

// Walks the live records of an open type-definition file from offset 64 and enters, for each
// definition object, the type ID found at the start of its group 5 with the record's offset.
// 0 when the walk reached the end of the file; otherwise the reason the walk stopped at a record
// that breaks the layout (NO_PAGE_OFFSET, GROUP_NOT_DEFINED, BAD_GROUP_PAGE or the failing read's
// code). The entries gathered before it stay in the map.
std::int32_t scanTypeDefinitions(std::istream& stream, ObjTypeDefIdxFile& index);

// Writes the index of the type-definition file at the path beside it, on its own (no object store
// involved): checks the file's header, scans it completely and installs the index under its name
// only when the scan reached the end and the whole file was written (temporary file + rename).
// 0, SOURCE_OPEN_FAILED, the header check's code, the scan's stop reason or FILE_CREATE_FAILED.
std::int32_t writeTypeDefIndexFile(const std::string& metadataPath);

}  // namespace KessVaro
