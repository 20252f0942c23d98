/*
 * Reads, writes and builds the type-definition index. scanTypeDefinitions walks the metadata
 * file's records; for each one it follows the record's group list to group TYPE_ID_GROUP and takes
 * the type ID at the start of that group's content. write stores the resulting offset map, and
 * read loads it back. writeTypeDefIndexFile chains the header check, the scan and the write on its
 * own, installing the result through a temporary "~" file and a rename. read and write share one
 * little-endian header layout: type at byte 0, version at 1, header size at 3, metadata version at
 * 5, reserved bytes from 13.
 */
#include "files/TypeDefIndex.h"

#include <algorithm>
#include <fstream>
#include <ostream>

#include "KessTools/File.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "files/SnapshotReader.h"
#include "files/SnapshotRecords.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_WARN;

namespace {

// Group of a definition object that starts with the ID of the type it defines.
constexpr std::uint8_t TYPE_ID_GROUP = 5;
// Entries read per stream call in read, so one block is 4 × 12 = 48 bytes.
constexpr std::uint32_t ENTRIES_PER_BLOCK = 4;

}  // namespace

// The defaults describe a fresh index of the current file version. The metadata version is set by
// write or taken from a file by read.
ObjTypeDefIdxFile::ObjTypeDefIdxFile()
    : m_FileType(EFileType_OBJTYPEDEFIDXFILE),
      m_FileVersion(TYPEDEF_INDEX_FILE_VERSION),
      m_HeaderSize(static_cast<std::uint16_t>(PAGE_FILE_HEADER_SIZE)),
      m_MetadataVersion(0),
      m_Reserved{} {}

std::int32_t ObjTypeDefIdxFile::checkHeader(const std::string& path, std::uint64_t requiredMetadataVersion) const {
    const std::int32_t result = checkPageFileHeader(m_FileType, m_FileVersion, EFileType_OBJTYPEDEFIDXFILE,
                                                    TYPEDEF_INDEX_FILE_VERSION, path, ELogLevel_ERROR,
                                                    KVA_LOC("ObjTypeDefIdxFile"));
    if (result != 0) return result;
    // Only an exact match is accepted; any other metadata version, higher or lower, gives
    // METADATA_VERSION_DIFFERS.
    if (m_MetadataVersion != requiredMetadataVersion) {
        const std::int32_t code = Result::METADATA_VERSION_DIFFERS;
        KVA_LOG(ELogLevel_WARN, KVA_LOC("ObjTypeDefIdxFile"),
                "Retrieved metadata version " << m_MetadataVersion << " is different, required is "
                                              << requiredMetadataVersion << ". strFile=" << path
                                              << ". Error code:" << code);
        return code;
    }
    return Result::OK;
}

std::int32_t ObjTypeDefIdxFile::read(const std::string& path, std::uint64_t requiredMetadataVersion) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) return Result::OK;
    const std::int64_t length = streamLength(file);
    std::uint8_t header[PAGE_FILE_HEADER_SIZE] = {};
    readFileHeaderBytes(file, header);
    // A short header leaves zeros behind, which no check accepts.
    ObjTypeDefIdxFile read;
    // The header is decoded into a separate object and copied over only after checkHeader passes,
    // so a rejected file leaves this index's header as it was.
    read.m_FileType = header[0];
    read.m_FileVersion = LE::getU16(&header[1]);
    read.m_HeaderSize = LE::getU16(&header[3]);
    read.m_MetadataVersion = LE::getU64(&header[5]);
    std::copy(header + 13, header + PAGE_FILE_HEADER_SIZE, read.m_Reserved.begin());
    const std::int32_t result = read.checkHeader(path, requiredMetadataVersion);
    if (result != Result::OK) return result;
    m_FileType = read.m_FileType;
    m_FileVersion = read.m_FileVersion;
    m_HeaderSize = read.m_HeaderSize;
    m_MetadataVersion = read.m_MetadataVersion;
    m_Reserved = read.m_Reserved;

    // Worked example: a 131-byte file gives area 67, trimmed to 60. That is five entries, with the
    // 7 trailing bytes dropped.
    std::uint64_t area = length > static_cast<std::int64_t>(PAGE_FILE_HEADER_SIZE)
                             ? static_cast<std::uint64_t>(length) - PAGE_FILE_HEADER_SIZE
                             : 0;
    area -= area % TYPEDEF_INDEX_ENTRY_SIZE;
    constexpr std::uint64_t blockSize = ENTRIES_PER_BLOCK * TYPEDEF_INDEX_ENTRY_SIZE;
    file.clear();
    file.seekg(PAGE_FILE_HEADER_SIZE);
    // The first block takes the remainder, so every later read is a full 48 bytes and area ends at
    // exactly 0. For area 60: 60 % 48 = 12, so the loop reads 12 bytes (one entry), then 48 (four
    // entries).
    std::uint64_t block = area % blockSize == 0 ? blockSize : area % blockSize;
    std::uint8_t bytes[blockSize];
    while (area > 0) {
        // A failed read ends the loop, yet the result is still OK with the entries read so far.
        if (!file.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(block))) break;
        // Entries are added to whatever the map already held, and a type ID seen twice keeps the
        // later offset.
        for (std::uint64_t at = 0; at < block; at += TYPEDEF_INDEX_ENTRY_SIZE)
            m_Map[LE::getU32(bytes + at)] = LE::getU64(bytes + at + 4);
        area -= block;
        block = blockSize;
    }
    return Result::OK;
}

std::int32_t ObjTypeDefIdxFile::write(const std::string& path, std::uint64_t metadataVersion) {
    // The version is set on the object before the file is opened, so it stays set even when
    // creation fails.
    m_MetadataVersion = metadataVersion;
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return Result::FILE_CREATE_FAILED;
    std::uint8_t header[PAGE_FILE_HEADER_SIZE] = {};
    header[0] = m_FileType;
    LE::putU16(&header[1], m_FileVersion);
    LE::putU16(&header[3], m_HeaderSize);
    LE::putU64(&header[5], m_MetadataVersion);
    std::copy(m_Reserved.begin(), m_Reserved.end(), header + 13);
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    // std::map iteration writes the entries in ascending type ID order.
    for (const auto& [typeID, offset] : m_Map) {
        std::uint8_t entry[TYPEDEF_INDEX_ENTRY_SIZE];
        LE::putU32(entry, typeID);
        LE::putU64(entry + 4, offset);
        file.write(reinterpret_cast<const char*>(entry), sizeof entry);
    }
    file.close();
    // close flushes the buffered bytes, so checking fail after close also catches a failed write
    // or flush of any entry.
    return file.fail() ? Result::FILE_CREATE_FAILED : Result::OK;
}

std::uint64_t ObjTypeDefIdxFile::getFileOffset(std::uint32_t typeID) const {
    const auto it = m_Map.find(typeID);
    return it == m_Map.end() ? 0 : it->second;
}

// Overwrites an existing entry, so a type defined twice in a scan keeps the later record's offset.
void ObjTypeDefIdxFile::setFileOffset(std::uint32_t typeID, std::uint64_t offset) { m_Map[typeID] = offset; }

std::ostream& operator<<(std::ostream& os, const ObjTypeDefIdxFile& index) {
    os << "[ObjTypeDefIdxFile]\n";
    os << "FileType: " << static_cast<EFileType>(index.getFileType()) << '\n';
    os << "FileVersion: " << index.getVersionText() << '\n';
    os << "HeaderSize: " << index.getHeaderSize() << '\n';
    os << "MetadataVersion: " << index.getMetadataVersion() << '\n';
    os << "Reserved: ";
    writeHexBytes(os, index.getReserved().data(), index.getReserved().size(), 10);
    os << '\n';
    os << "[Map]\n";
    os << "Size: " << index.size() << '\n';
    os << "Entries: ObjTypeID;FileOffset\n";
    for (const auto& [typeID, offset] : index.getMap()) os << '\t' << typeID << ';' << offset << '\n';
    os << '\n';
    return os;
}

std::string typeDefIndexPath(const std::string& metadataPath) {
    return KessTools::File::stripFileName(metadataPath) + "/" + TYPEDEF_INDEX_FILE_NAME;
}

std::int32_t scanTypeDefinitions(std::istream& stream, ObjTypeDefIdxFile& index) {
    std::uint64_t scanPos = PAGE_FILE_HEADER_SIZE;
    ObjDump record;
    std::uint64_t recordOffset = 0;
    while (findNextValidObject(stream, scanPos, record, recordOffset)) {
        // The next search starts past this record's dump, independent of the seeks below.
        scanPos = recordOffset + OBJ_DUMP_SIZE;
        // A group-list offset of 0 means the record has no list to follow, which stops the walk.
        if (record.getGrpsOffset() == 0) return Result::NO_PAGE_OFFSET;
        stream.seekg(static_cast<std::streamoff>(record.getGrpsOffset()));
        GrpsIdxList list;
        std::int32_t result = list.read(stream);
        if (result != Result::OK) return result;
        std::uint64_t pageOffset = 0;
        // A group page at offset 0 counts as missing, like a group absent from the list.
        if (!list.findGroup(TYPE_ID_GROUP, pageOffset) || pageOffset == 0) return Result::OUT_OF_BOUNDS;
        stream.seekg(static_cast<std::streamoff>(pageOffset));
        GrpDump page;
        result = page.read(stream);
        if (result != Result::OK) return result;
        // The type ID must lie inside the page's content.
        if (page.getPageSize() == 0 || page.getPageSize() < page.getUsedPageSize() ||
            page.getUsedPageSize() < GRP_DUMP_HEADER_SIZE + 4)
            return Result::BAD_GROUP_PAGE;
        // The four bytes right after the group page header are the type ID. The entry stores the
        // record's offset, not the page's, because loadTypeDefinition reads the whole object
        // starting at its record.
        std::uint8_t typeID[4];
        if (!stream.read(reinterpret_cast<char*>(typeID), sizeof typeID)) return Result::RECORD_READ_FAILED;
        index.setFileOffset(LE::getU32(typeID), recordOffset);
    }
    return Result::OK;
}

std::int32_t writeTypeDefIndexFile(const std::string& metadataPath) {
    std::ifstream file(metadataPath, std::ios::in | std::ios::binary);
    if (!file.is_open()) return Result::FILE_OPEN_FAILED;
    std::int32_t result = checkSnapshotHeader(file, metadataPath);
    if (result != Result::OK) return result;
    // Reading the header after the check yields the metadata version stamped into the index, which
    // a later read of the index must match exactly.
    SnapHeader header;
    header.read(file);
    ObjTypeDefIdxFile index;
    result = scanTypeDefinitions(file, index);
    file.close();
    // A partial scan writes no index at all, whereas the on-demand path of TypeDefFiles::read
    // keeps its partial map for the run.
    if (result != Result::OK) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjTypeDefIdxFile"),
                "Type definition file is malformed, no index written. strPath=" << metadataPath
                                                                               << ". Error code:" << result);
        return result;
    }
    const std::string indexPath = typeDefIndexPath(metadataPath);
    const std::string tempPath = indexPath + "~";
    result = index.write(tempPath, header.getMetadataVersion());
    if (result == Result::OK && !KessTools::File::rename(tempPath, indexPath))
        result = Result::FILE_CREATE_FAILED;
    // On any failure after the scan, the temporary file is removed so that no partial "~" file is
    // left behind to block later writes in TypeDefFiles::read.
    if (result != Result::OK) KessTools::File::removeFile(tempPath);
    return result;
}

}  // namespace KessVaro
