/*
 * Writes a text dump of a snapshot file: the header, every page with its fields, offset and hex
 * content, then statistics on how the file's bytes are used. writeSnapshotDump handles the current
 * layout and, when its header check fails, closes both streams and hands the job to
 * writeSnapshotDumpV4. The current walk picks each page's record class by its type byte and
 * advances by that page's size; at the first bad page it appends the rest of the file as raw hex.
 * The 4.0 walk decodes object and group heads, nests groups inside their object's used bytes and
 * stops where it cannot advance.
 */
#include "files/SnapshotDump.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <vector>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "files/SnapshotReader.h"
#include "files/SnapshotRecords.h"
#include "platform/tools/Progress.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;

namespace {

// Read size of each piece of the raw hex tail, so a damaged file of any length is dumped without
// holding it in memory at once.
constexpr std::size_t HEXDUMP_CHUNK = 65536;

// Counters for the closing statistics of a current-layout dump; payload sums the content bytes of
// every group page whatever its state, and both maxima are taken over group pages only.
struct SnapshotStats {
    std::uint64_t payload = 0;
    std::uint64_t objects = 0;
    std::uint64_t deletedObjects = 0;
    std::uint64_t groups = 0;
    std::uint64_t originMaps = 0;
    std::uint64_t lists = 0;
    std::uint64_t deletedGroups = 0;
    std::uint64_t invalidGroups = 0;
    std::uint32_t maxPageSize = 0;
    std::uint32_t maxUsedPageSize = 0;
};

// The blank line before the error sets it apart from the page dumped just before it.
void writePageError(std::ostream& out, const std::string& text) { out << '\n' << text << '\n'; }

// The rest of a damaged file, raw.
void writeHexTail(std::istream& in, std::ostream& out, std::uint64_t from, std::uint64_t size) {
    // The failed page read may have set the stream's fail or end flags; clearing them lets the
    // seek and the reads below work.
    in.clear();
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<std::uint8_t> chunk(HEXDUMP_CHUNK);
    // Bytes from the failing page to the end, 0 when from lies past the end. E.g. from 64 in a
    // file of 200000 bytes leaves 199936, read as three chunks of 65536 and one of 3328.
    std::uint64_t left = size > from ? size - from : 0;
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, HEXDUMP_CHUNK));
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(n));
        const auto got = static_cast<std::size_t>(in.gcount());
        // A read that yields nothing ends the tail even if left is not yet 0, so a file shorter
        // than size cannot keep the loop running.
        if (got == 0) break;
        out << '\n' << "Hexdump: " << (size - from) << " bytes\n\n";
        writeHexBytes(out, chunk.data(), got, 0, 32);
        out << '\n';
        left -= got;
    }
}

// Payload as a share of size with two decimals; 512 of 2048 bytes gives 25.00%, and a size of 0
// gives 0.00% instead of dividing by zero.
std::string relativePercentFixed(std::uint64_t payload, std::uint64_t size) {
    std::ostringstream os;
    os << std::fixed << std::setprecision(2)
       << (size == 0 ? 0.0 : static_cast<double>(payload) / static_cast<double>(size) * 100.0) << "%";
    return os.str();
}

// Walks the pages from the end of the file header up to size, writing each and counting it in st.
// stopAt is kept at the page being read, so after a failure the caller knows where the damage
// starts. Returns the first failing read's code, or BAD_GROUP_PAGE for a group page of impossible
// size or an unknown page type.
std::int32_t dumpPages(std::istream& in, std::ostream& out, std::uint64_t size, SnapshotStats& st,
                       std::uint64_t& stopAt) {
    std::uint64_t p = PAGE_FILE_HEADER_SIZE;
    while (p < size) {
        KessTools::Progress::report(p, size);
        stopAt = p;
        in.seekg(static_cast<std::streamoff>(p));
        char c = 0;
        if (!in.get(c)) return Result::RECORD_READ_FAILED;
        const auto type = static_cast<std::uint8_t>(c);
        // The type byte was only peeked; going back makes each record's read start at the page's
        // first byte.
        in.seekg(static_cast<std::streamoff>(p));
        std::int32_t result = Result::OK;
        switch (type) {
            case ESnapPageType_OBJDUMP: {
                ObjDump record;
                if ((result = record.read(in)) != Result::OK) return result;
                out << record << "Offset: " << p << "\n\n";
                ++st.objects;
                if (record.getState() == EPageState_DELETED) ++st.deletedObjects;
                // Object records all have the same size, so the walk moves by OBJ_DUMP_SIZE
                // whatever the record holds.
                p += OBJ_DUMP_SIZE;
                break;
            }
            case ESnapPageType_GRPDUMP: {
                GrpDump page;
                if ((result = page.read(in)) != Result::OK) return result;
                out << page;
                const std::uint32_t pageSize = page.getPageSize();
                // A page smaller than its own header would make the content length below wrap
                // around and could never move the walk forward.
                if (pageSize < GRP_DUMP_HEADER_SIZE) {
                    writePageError(out, "Error: page size of group dump is to small (" + std::to_string(pageSize) +
                                            " byte) GrpDump in file at position " + std::to_string(p) +
                                            ", error code " + std::to_string(Result::BAD_GROUP_PAGE));
                    return Result::BAD_GROUP_PAGE;
                }
                // E.g. a page of 4096 bytes at 10000 in a file of 12000 bytes would end at 14096,
                // past the end, so it is refused before its content is read.
                if (p + pageSize > size) {
                    writePageError(out, "Error: page size of group dump reaches beyond the end of the file (" +
                                            std::to_string(pageSize) + " byte) GrpDump in file at position " +
                                            std::to_string(p) + ", error code " +
                                            std::to_string(Result::BAD_GROUP_PAGE));
                    return Result::BAD_GROUP_PAGE;
                }
                std::vector<std::uint8_t> content(pageSize - GRP_DUMP_HEADER_SIZE);
                in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
                if (in.fail()) return Result::RECORD_READ_FAILED;
                out << "Content: ";
                writeHexBytes(out, content.data(), content.size(), 9);
                out << '\n' << "Offset: " << p << "\n\n";
                ++st.groups;
                // Only the content behind the header counts as payload, deleted and invalid pages
                // included.
                st.payload += content.size();
                st.maxPageSize = std::max(st.maxPageSize, pageSize);
                st.maxUsedPageSize = std::max(st.maxUsedPageSize, page.getUsedPageSize());
                if (page.getState() == EPageState_INVALID) ++st.invalidGroups;
                if (page.getState() == EPageState_DELETED) ++st.deletedGroups;
                // Group pages move the walk by their reserved page size, not their used size,
                // since the unused tail belongs to the page.
                p += pageSize;
                break;
            }
            case ESnapPageType_GRPSIDXLIST: {
                GrpsIdxList list;
                if ((result = list.read(in)) != Result::OK) return result;
                out << list << "Offset: " << p << "\n\n";
                ++st.lists;
                p += list.getPageSize();
                break;
            }
            case ESnapPageType_ORIGINMAP: {
                OriginMap map;
                if ((result = map.read(in)) != Result::OK) return result;
                out << map << "Offset: " << p << "\n\n";
                ++st.originMaps;
                p += map.getPageSize();
                break;
            }
            // Any other type byte means the walk has lost the page grid; nothing after this point
            // is known to start a page.
            default:
                writePageError(out, "Error: Unknown content type unknown in file at position " + std::to_string(p) +
                                        ", error code " + std::to_string(Result::BAD_GROUP_PAGE));
                return Result::BAD_GROUP_PAGE;
        }
    }
    return Result::OK;
}

// PayloadRelative is the group content's share of the whole file size, header included.
void writeStatistics(std::ostream& out, std::uint64_t size, const SnapshotStats& st) {
    out << "\n\n[Statistics]\n";
    out << "FileSize: " << size << '\n';
    out << "PayloadAbsolute: " << st.payload << '\n';
    out << "PayloadRelative: " << relativePercentFixed(st.payload, size) << '\n';
    out << "NumberOfObjects: " << st.objects << '\n';
    out << "DeletedObjects: " << st.deletedObjects << '\n';
    out << "NumberOfGroups: " << st.groups << '\n';
    out << "NumberOfOriginIdMaps: " << st.originMaps << '\n';
    out << "NumberOfGrpIdxLists: " << st.lists << '\n';
    out << "DeletedGrpDumps: " << st.deletedGroups << '\n';
    out << "InvalidGrpDumps: " << st.invalidGroups << '\n';
    out << "NumberOfGroups: " << st.groups << '\n';
    out << "MaxGrpPageSize: " << st.maxPageSize << '\n';
    out << "MaxUsedGrpPageSize: " << st.maxUsedPageSize << '\n';
}

}  // namespace

// Reads three bytes at the stream's current position: file type, major and minor version; a short
// read leaves the missing bytes 0. The type is tested first, so a file of another kind is reported
// as FILE_WRONG_TYPE whatever its version bytes; both failures are logged here.
std::int32_t checkSnapshotHeaderV4(std::istream& stream, const std::string& path) {
    std::uint8_t head[3] = {};
    stream.read(reinterpret_cast<char*>(head), 3);
    if (head[0] == EFileType_SNAPSHOT) {
        if (head[1] == 4 && head[2] == 0) return Result::OK;
        const std::int32_t code = Result::FILE_WRONG_VERSION;
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "Retrieved file version " << static_cast<unsigned>(head[1]) << "." << static_cast<unsigned>(head[2])
                                          << " is not supported, required is 4.0. strFile=" << path
                                          << ". Error code:" << code);
        return code;
    }
    const std::int32_t code = Result::FILE_WRONG_TYPE;
    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
            "Retrieved file type " << static_cast<unsigned>(head[0])
                                   << " is not matching, required is Snapshot. strFile=" << path
                                   << ". Error code:" << code);
    return code;
}

// Writes the dump of source into destination, truncating it. Results: FILE_OPEN_FAILED or
// FILE_CREATE_FAILED when a file cannot be opened, the 4.0 dump's result when the header check
// fails, otherwise the page walk's code; the header and banner are written even when the walk then
// fails. Exceptions are logged and passed on.
std::int32_t writeSnapshotDump(const std::string& source, const std::string& destination) {
    std::ifstream in(source, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"), "Could not open file to read snapshot. strSrcPath=" << source);
        return Result::FILE_OPEN_FAILED;
    }
    std::ofstream out(destination, std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "Could not open file to write text dump of snapshot. strDestPath=" << destination);
        return Result::FILE_CREATE_FAILED;
    }
    // Both streams are closed first so that writeSnapshotDumpV4 opens the files afresh, truncating
    // the destination again and reading the source from its start.
    if (checkSnapshotHeader(in, source) != Result::OK) {
        in.close();
        out.close();
        return writeSnapshotDumpV4(source, destination);
    }

    std::int32_t result = Result::OK;
    try {
        // Clears any flag the header check left so that the length query and the header read work
        // on the stream.
        in.clear();
        // A negative length is taken as 0, which skips the page walk below.
        const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(streamLength(in), 0));
        SnapHeader header;
        header.read(in);
        writeBannerLine(out);
        out << "# Date of dump generation: " << dateTimeTextWithMilli(nowMs()) << '\n';
        out << '\n';
        out << "[File]\n";
        out << "File: " << source << '\n';
        out << header;
        out << '\n';
        // A file holding nothing past its header gets no page section and no statistics.
        if (size > PAGE_FILE_HEADER_SIZE) {
            SnapshotStats stats;
            std::uint64_t stopAt = PAGE_FILE_HEADER_SIZE;
            result = dumpPages(in, out, size, stats, stopAt);
            // On failure the rest of the file from the failing page is dumped raw instead of
            // statistics, so counters of a partial walk are never shown.
            if (result != Result::OK)
                writeHexTail(in, out, stopAt, size);
            else
                writeStatistics(out, size, stats);
        }
    } catch (...) {
        in.close();
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "Exception occured reading snapshot, strName=" << source << ". Error code:" << result);
        throw;
    }
    return result;
}

namespace {

// Counters for the 4.0 statistics; payload leaves out the groups of objects tagged as empty, and
// the maxima are kept apart for object and group pages.
struct SnapshotStatsV4 {
    std::uint64_t payload = 0;
    std::uint64_t objects = 0;
    std::uint64_t empty = 0;
    std::uint64_t groups = 0;
    std::uint32_t maxObjPage = 0;
    std::uint32_t maxObjUsed = 0;
    std::uint32_t maxGrpPage = 0;
    std::uint32_t maxGrpUsed = 0;
};

// Decodes the 4.0 header by fixed little-endian offsets: type, major and minor at 0 to 2, creation
// time at 3, fragmentation at 11, metadata version at 19, and 37 reserved bytes from 27, which end
// at byte 64.
void writeHeaderV4(std::istream& in, std::ostream& out, const std::string& source) {
    std::uint8_t h[PAGE_FILE_HEADER_SIZE] = {};
    readFileHeaderBytes(in, h);
    out << "# Date of generation: " << dateTimeText(nowMs()) << '\n';
    out << "[File]\n";
    out << "File: " << source << '\n';
    out << '\n';
    out << "[Header]\n";
    out << "Type: " << static_cast<unsigned>(h[0]) << '\n';
    out << "MajorVersion: " << static_cast<unsigned>(h[1]) << '\n';
    out << "MinorVersion: " << static_cast<unsigned>(h[2]) << '\n';
    out << "CreationTimeStamp: " << LE::getU64(h + 3) << '\n';
    out << "Fragmentation: " << LE::getU64(h + 11) << '\n';
    out << "MetadataVersion: " << LE::getU64(h + 19) << '\n';
    out << "Reserved: ";
    writeHexBytes(out, h + 27, 37, 0, 0);
    out << "\n\n";
}

// Dumps the group page at offset g of an object created at createTime; returns the page's size, 0
// when the walk over the object's groups ends there.
std::uint64_t dumpGroupV4(std::istream& in, std::ostream& out, std::uint64_t g, std::uint64_t createTime,
                          bool taggedEmpty, SnapshotStatsV4& st) {
    // The 17-byte group head: index at 0, page size at 1, used size at 3, change time at 5, change
    // origin at 13 and dimension at 15, all little-endian.
    std::uint8_t gh[17];
    in.seekg(static_cast<std::streamoff>(g));
    // A head cut off by the end of the file ends the object's group walk.
    if (!in.read(reinterpret_cast<char*>(gh), sizeof gh)) return 0;
    const std::uint16_t grpPageSize = LE::getU16(gh + 1);
    const std::uint16_t grpUsed = LE::getU16(gh + 3);
    const std::uint64_t changeTime = LE::getU64(gh + 5);
    // Inconsistencies are noted in the dump but do not stop it; the page is still written with the
    // values read.
    if (grpPageSize < grpUsed)
        out << "\n# Error: Used group page size is greater than reserved page size for next group dump\n";
    if (createTime > changeTime)
        out << "\n# Error: Creation time of Object is younger than time of group change"
            << ", GrpChangeTime=" << changeTime << ", ObjCreationTime=" << createTime << '\n';
    out << "\n[Group]\n";
    out << "GroupID: " << static_cast<unsigned>(gh[0]) << '\n';
    out << "GrpPageSize: " << grpPageSize << '\n';
    out << "GrpUsedPageSize: " << grpUsed << '\n';
    out << "ChangeTime: " << changeTime << '\n';
    out << "ChangeOrigin: " << LE::getU16(gh + 13) << '\n';
    out << "Dim: " << LE::getU16(gh + 15) << '\n';
    // Content is the used part behind the head; e.g. a used size of 50 gives 33 content bytes, a
    // used size of 17 or less gives none.
    const std::size_t contentLength = grpUsed > sizeof gh ? grpUsed - sizeof gh : 0;
    std::vector<std::uint8_t> content(contentLength);
    in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(contentLength));
    out << "Content: ";
    // Only the bytes actually read are written, so content cut off by the end of the file is shown
    // short.
    writeHexBytes(out, content.data(), static_cast<std::size_t>(in.gcount()), 0, 0);
    out << '\n';
    ++st.groups;
    // Payload adds the content length from the head, even when fewer bytes could be read.
    if (!taggedEmpty) st.payload += contentLength;
    st.maxGrpPage = std::max<std::uint32_t>(st.maxGrpPage, grpPageSize);
    st.maxGrpUsed = std::max<std::uint32_t>(st.maxGrpUsed, grpUsed);
    // A page shorter than its own head would never move the walk on.
    if (grpPageSize < sizeof gh) {
        out << "\n# Error: group page size is smaller than the group head, groups of this object skipped\n";
        return 0;
    }
    // The walk moves by the reserved page size, so the unused rest of the page is stepped over.
    return grpPageSize;
}

// Dumps the object page at offset o with its groups; returns the page's size, 0 when the dump stops there.
std::uint64_t dumpObjectV4(std::istream& in, std::ostream& out, std::uint64_t o, SnapshotStatsV4& st) {
    // The 34-byte object head: type ID at 0, 16-byte object ID at 4, creation time at 20, creator
    // at 28, page size at 30 and used size at 32.
    std::uint8_t head[34];
    // A group read of the previous object may have failed at the end of the file; clearing the
    // flags lets this seek work.
    in.clear();
    in.seekg(static_cast<std::streamoff>(o));
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return 0;
    const std::uint32_t typeID = LE::getU32(head);
    const KessTypes::Binary16 objID(head + 4);
    const std::uint64_t createTime = LE::getU64(head + 20);
    const std::uint16_t objPageSize = LE::getU16(head + 30);
    const std::uint16_t objUsed = LE::getU16(head + 32);
    if (objPageSize < objUsed)
        out << "\n# Error: Used object page size is greater than reserved page size for next object dump\n";
    out << "\n[Object]\n";
    out << "ObjTypeID: " << typeID << '\n';
    out << "ObjID: " << objID.toString() << '\n';
    out << "CreateTime: " << createTime << '\n';
    out << "Creator: " << LE::getU16(head + 28) << '\n';
    out << "ObjPageSize: " << objPageSize << '\n';
    out << "ObjUsedPageSize: " << objUsed << '\n';
    ++st.objects;
    st.maxObjPage = std::max<std::uint32_t>(st.maxObjPage, objPageSize);
    st.maxObjUsed = std::max<std::uint32_t>(st.maxObjUsed, objUsed);
    // An object with type 0 and an empty ID counts as tagged empty; its groups are dumped but add
    // nothing to payload.
    const bool taggedEmpty = typeID == 0 && objID.isEmpty();
    if (taggedEmpty) ++st.empty;
    // Groups start right behind the head and fill the used part of the page; e.g. an object at 64
    // with a used size of 120 has its groups from 98 up to 184.
    for (std::uint64_t g = o + sizeof head; g < o + objUsed;) {
        const std::uint64_t grpPageSize = dumpGroupV4(in, out, g, createTime, taggedEmpty, st);
        if (grpPageSize == 0) break;
        g += grpPageSize;
    }
    // Checked after the groups so those already read stay in the dump; a page size below the head
    // would never move the object walk forward.
    if (objPageSize < sizeof head) {
        out << "\n# Error: object page size is smaller than the object head, dump stopped\n";
        return 0;
    }
    return objPageSize;
}

// Unlike the current layout's statistics, the percentage is written with the stream's default
// formatting.
void writeStatisticsV4(std::ostream& out, std::uint64_t size, const SnapshotStatsV4& st) {
    out << "\n\n[Statistics]\n";
    out << "FileSize: " << size << '\n';
    out << "PayloadAbsolute: " << st.payload << '\n';
    out << "PayloadRelative: "
        << (size == 0 ? 0.0 : static_cast<double>(st.payload) / static_cast<double>(size) * 100.0) << "%\n";
    out << "NumberOfObjects: " << st.objects << '\n';
    out << "TaggedAsEmpty: " << st.empty << '\n';
    out << "MaxObjPageSize: " << st.maxObjPage << '\n';
    out << "MaxUsedObjPageSize: " << st.maxObjUsed << '\n';
    out << "NumberOfGroups: " << st.groups << '\n';
    out << "MaxGrpPageSize: " << st.maxGrpPage << '\n';
    out << "MaxUsedGrpPageSize: " << st.maxGrpUsed << '\n';
}

}  // namespace

// Results: FILE_OPEN_FAILED, FILE_CREATE_FAILED, the header check's code, otherwise OK even when
// the object walk stopped early; the statistics then cover only the objects dumped.
std::int32_t writeSnapshotDumpV4(const std::string& source, const std::string& destination) {
    std::ifstream in(source, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "Could not open file to read snapshot v4.0. strSrcPath=" << source);
        return Result::FILE_OPEN_FAILED;
    }
    std::ofstream out(destination, std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "Could not open file to write text dump of snapshot v4.0. strDestPath=" << destination);
        return Result::FILE_CREATE_FAILED;
    }
    std::int32_t result = checkSnapshotHeaderV4(in, source);
    if (result != Result::OK) return result;

    try {
        in.clear();
        const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(streamLength(in), 0));
        writeHeaderV4(in, out, source);
        SnapshotStatsV4 stats;
        // Objects follow each other from the end of the file header; each moves the walk by its
        // reserved page size, and a 0 from dumpObjectV4 ends it.
        for (std::uint64_t o = PAGE_FILE_HEADER_SIZE; o < size;) {
            KessTools::Progress::report(o, size);
            const std::uint64_t objPageSize = dumpObjectV4(in, out, o, stats);
            if (objPageSize == 0) break;
            o += objPageSize;
        }
        writeStatisticsV4(out, size, stats);
    } catch (...) {
        in.close();
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
                "Exception occured during reading snapshot, strName=" << source << ". Error code:" << result);
        throw;
    }
    return Result::OK;
}

}  // namespace KessVaro
