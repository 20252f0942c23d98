#include "files/SnapshotReader.h"

#include <fstream>
#include <istream>

#include "KessTools/Logger.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTools::ELogLevel_WARN;

std::int32_t checkSnapshotHeader(std::istream& stream, const std::string& path) {
    SnapHeader header;
    if (header.read(stream) < PAGE_FILE_HEADER_SIZE) {
        // A file without a whole header is no snapshot, even when the bytes it has look like one.
        const std::int32_t code = FileResult::RECORD_READ_FAILED;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "reading snapshot header failed, file is shorter than " << PAGE_FILE_HEADER_SIZE
                                                                       << " bytes. strFile=" << path
                                                                       << ". Error code:" << code);
        return code;
    }
    return checkPageFileHeader(header.getFileType(), header.getFileVersion(), EFileType_SNAPSHOT,
                               SNAPSHOT_FILE_VERSION, path, ELogLevel_ERROR, KVA_LOC("ObjSnapshot"));
}

std::int32_t checkMetadataVersion(std::istream& stream, const std::string& path, const SnapHeader& required) {
    SnapHeader header;
    header.read(stream);
    if (header.getMetadataVersion() == required.getMetadataVersion()) return FileResult::OK;
    const std::int32_t code = FileResult::METADATA_VERSION_DIFFERS;
    KVA_LOG(ELogLevel_WARN, KVA_LOC("ObjSnapshot"),
            "Metadata version of type definitions mismatch, strPath="
                << path << ", version read: " << header.getMetadataVersion()
                << " required version: " << required.getMetadataVersion() << ". Error code: " << code);
    return code;
}

std::int32_t validateSnapshotFile(const std::string& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) return FileResult::SNAPSHOT_OPEN_FAILED;
    return checkSnapshotHeader(file, path);
}

bool isSnapshotFile(const std::string& path) {
    return isPageFileOfKind(path, EFileType_SNAPSHOT, "open snapshot file failed, strFile=",
                            "reading snapshot failed, strFile=", KVA_LOC("ObjSnapshot"));
}

namespace {

// Reads the content type and, for every page but an ObjDump, its PageSize.
bool readPageHead(std::istream& stream, std::uint8_t& type, std::uint32_t& pageSize) {
    char c = 0;
    if (!stream.get(c)) return false;
    type = static_cast<std::uint8_t>(c);
    if (type == ESnapPageType_OBJDUMP) return true;
    std::uint8_t bytes[4];
    if (!stream.read(reinterpret_cast<char*>(bytes), 4)) return false;
    pageSize = LE::getU32(bytes);
    return true;
}

enum class EScanKind { Seek, Load };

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
            stream.seekg(p);
            const std::int32_t result = record.read(stream);
            if (result != FileResult::OK) return kind == EScanKind::Load ? FileResult::OBJECT_NOT_FOUND : result;
            // A deleted object may have been appended again; only the live record counts.
            if (record.getState() == EPageState_OK && record.getObjTypeID() == objTypeID &&
                record.getObjID() == objID) {
                recordOffset = static_cast<std::uint64_t>(p);
                stream.seekg(p);
                return FileResult::OK;
            }
            stream.seekg(p + OBJ_DUMP_SIZE);
        } else if (type == ESnapPageType_GRPDUMP || type == ESnapPageType_GRPSIDXLIST ||
                   type == ESnapPageType_ORIGINMAP) {
            std::uint8_t bytes[4];
            if (!stream.read(reinterpret_cast<char*>(bytes), 4)) break;
            const std::uint32_t pageSize = LE::getU32(bytes);
            if (pageSize == 0) break;
            stream.seekg(p + static_cast<std::streamoff>(pageSize));
        } else if (kind == EScanKind::Load) {
            return FileResult::UNKNOWN_CONTENT_TYPE;
        }
        // Any other byte: the scan goes on with the next one.
    }
    return FileResult::OBJECT_NOT_FOUND;
}

std::int32_t readListOfRecord(std::istream& stream, const ObjDump& record, GrpsIdxList& list) {
    if (record.getGrpsOffset() == 0) return FileResult::NO_PAGE_OFFSET;
    stream.seekg(static_cast<std::streamoff>(record.getGrpsOffset()));
    return list.read(stream);
}

}  // namespace

bool findNextValidObject(std::istream& stream, std::uint64_t scanPos, ObjDump& record, std::uint64_t& recordOffset,
                         std::int64_t length, bool& damaged, const std::string& path) {
    recordOffset = 0;
    stream.seekg(static_cast<std::streamoff>(scanPos));
    std::streamoff p = static_cast<std::streamoff>(scanPos);
    // Where the pages stop being readable before the end of the data, the rest cannot be found.
    auto stop = [&](const char* why) {
        if (length >= 0 && p < length) {
            damaged = true;
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                    "reading snapshot stopped, " << why << " at position " << p << " of " << length
                                                 << " bytes, strFile=" << path);
        }
        return false;
    };
    while (stream.good()) {
        p = stream.tellg();
        std::uint8_t type = 0;
        std::uint32_t pageSize = 0;
        if (!readPageHead(stream, type, pageSize)) return stop("page cut short");
        if (type == ESnapPageType_OBJDUMP) {
            stream.seekg(p);
            if (record.read(stream) != FileResult::OK) return stop("object record cut short");
            if (record.getState() == EPageState_OK) {
                recordOffset = static_cast<std::uint64_t>(p);
                stream.seekg(p);
                return true;
            }
            stream.seekg(p + OBJ_DUMP_SIZE);
        } else {
            if (pageSize == 0) return stop("page size 0");
            if (length >= 0 && p + static_cast<std::streamoff>(pageSize) > length) return stop("page reaches past the end");
            stream.seekg(p + static_cast<std::streamoff>(pageSize));
        }
    }
    return false;
}

bool findNextValidObject(std::istream& stream, std::uint64_t scanPos, ObjDump& record, std::uint64_t& recordOffset) {
    bool damaged = false;
    return findNextValidObject(stream, scanPos, record, recordOffset, -1, damaged, std::string());
}

std::int32_t findObjectRecord(std::istream& stream, const KessTypes::Binary16& objID, std::uint32_t objTypeID,
                              std::uint64_t& recordOffset) {
    const std::int32_t result = scanForRecord(stream, objID, objTypeID, EScanKind::Seek, recordOffset);
    if (result == FileResult::OK)
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ObjSnapshot"),
                "object ObjTypeID=" << objTypeID << ", ObjID=" << objID.toString() << " found in file at position "
                                    << recordOffset);
    return result;
}

std::int32_t locateObjectRecordForLoad(std::istream& stream, const KessTypes::Binary16& objID,
                                       std::uint32_t objTypeID, std::uint64_t& recordOffset) {
    return scanForRecord(stream, objID, objTypeID, EScanKind::Load, recordOffset);
}

std::int32_t seekObjectGroup(std::istream& stream, std::uint64_t recordOffset, std::uint8_t grpIdx,
                             std::uint64_t& pageOffset) {
    pageOffset = 0;
    ObjDump record;
    stream.seekg(static_cast<std::streamoff>(recordOffset));
    std::int32_t result = record.read(stream);
    if (result != FileResult::OK) return result;
    GrpsIdxList list;
    result = readListOfRecord(stream, record, list);
    if (result != FileResult::OK) return result;
    return list.findGroup(grpIdx, pageOffset) ? FileResult::OK : FileResult::GROUP_NOT_DEFINED;
}

std::int32_t readGroupPageHeader(std::istream& stream, const ObjDump& record, std::uint8_t grpIdx,
                                 std::uint64_t pageOffset, GrpDump& page) {
    if (pageOffset == 0) return FileResult::NO_PAGE_OFFSET;
    stream.seekg(static_cast<std::streamoff>(pageOffset));
    std::int32_t result = page.read(stream);
    if (result != FileResult::OK) return result;

    const std::int32_t code = FileResult::BAD_GROUP_PAGE;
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
    const std::int64_t remaining = streamRemaining(stream);
    if (remaining >= 0 && used - GRP_DUMP_HEADER_SIZE > remaining) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "reading group of Object ObjTypeID="
                    << record.getObjTypeID() << ", ObjID=" << record.getObjID().toString()
                    << " failed, group content reaches beyond the end of the file, unUsedPageSize == " << used
                    << ", unGrpOffset == " << pageOffset << ", grpIdx=" << static_cast<unsigned>(grpIdx)
                    << ". Error code " << code);
        return code;
    }
    return FileResult::OK;
}

std::int32_t readGroupPage(std::istream& stream, const ObjDump& record, std::uint8_t grpIdx,
                           std::uint64_t pageOffset, const GroupPageReader& reader) {
    GrpDump page;
    std::int32_t result = readGroupPageHeader(stream, record, grpIdx, pageOffset, page);
    if (result != FileResult::OK) return result;
    result = reader(stream, grpIdx, page);
    if (result < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "reading group of Object ObjTypeID=" << record.getObjTypeID() << ", ObjID="
                                                     << record.getObjID().toString() << " failed, unGrpOffset == "
                                                     << pageOffset << ", grpIdx=" << static_cast<unsigned>(grpIdx)
                                                     << ". Error code " << result);
    return result;
}

std::int32_t readObjectGroups(std::istream& stream, std::uint64_t recordOffset, const ObjDump& record,
                              const GroupPageReader& reader) {
    if (record.getGrpsOffset() == 0) {
        const std::int32_t code = FileResult::NO_PAGE_OFFSET;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "reading Object ObjTypeID=" << record.getObjTypeID() << ", ObjID=" << record.getObjID().toString()
                                            << " failed, invalid groups offset unGrpsOffset == " << 0
                                            << ", unObjOffset == " << recordOffset << ". Error code " << code);
        return code;
    }
    GrpsIdxList list;
    std::int32_t result = readListOfRecord(stream, record, list);
    if (result != FileResult::OK) return result;
    for (std::uint32_t i = 0; i < list.getCount(); ++i) {
        std::uint8_t grpIdx = 0;
        std::uint64_t offset = 0;
        if (!list.getEntry(i, grpIdx, offset)) break;
        if (offset == 0) continue;
        result = readGroupPage(stream, record, grpIdx, offset, reader);
        if (result != FileResult::OK) return result;
    }
    return FileResult::OK;
}

std::int32_t readObjectAt(std::istream& stream, std::uint64_t recordOffset, ObjDump& record,
                          const GroupPageReader& reader) {
    stream.seekg(static_cast<std::streamoff>(recordOffset));
    const std::int32_t result = record.read(stream);
    if (result != FileResult::OK) return result;
    return readObjectGroups(stream, recordOffset, record, reader);
}

}  // namespace KessVaro
