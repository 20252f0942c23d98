// Arbitrary bytes as a snapshot file: the header checks, the scan for live records and the walk
// from each record through its group index list to its group pages must end in a result code. The
// load's walk over the bytes in memory must meet the same records and group pages, with the same
// results, as the walk over a stream of them.
// Run with -malloc_limit_mb=1: no size read from the file may steer an allocation.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "files/MappedFileStream.h"
#include "files/SnapshotBytesReader.h"
#include "files/SnapshotReader.h"

using namespace KessVaro;

namespace {

// A group page as a walk hands it over: the entry's index, the page's stamp and a hash of the content.
struct Taken {
    std::uint8_t grpIdx;
    std::uint64_t changeTime;
    std::uint16_t changer;
    std::uint16_t multi;
    std::uint64_t hash;
    bool operator==(const Taken&) const = default;
};

Taken take(std::uint8_t grpIdx, const GrpDump& page, const char* content, std::size_t size) {
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(content[i])) * 1099511628211ull;
    return Taken{grpIdx, page.getChangeTime(), page.getChangerIdx(), page.getMulti(), hash ^ size};
}

// The load's walk over the bytes in memory against the same walk over a stream of them, step by step:
// no recovery from a failed read, the scan goes on after each record.
bool walksAgree(const std::uint8_t* data, std::size_t size) {
    MemoryStreamBuf buf(reinterpret_cast<const char*>(data), size);
    std::istream stream(&buf);
    SnapshotBytesReader reader(data, size, "fuzz.osd");
    bool damagedStream = false, damagedBytes = false;
    ObjDump fromStream, fromBytes;
    for (std::uint64_t scan = PAGE_FILE_HEADER_SIZE;;) {
        std::uint64_t atStream = 0, atBytes = 0;
        const bool foundStream = findNextValidObject(stream, scan, fromStream, atStream,
                                                     static_cast<std::int64_t>(size), damagedStream, "fuzz.osd");
        const bool foundBytes = reader.findNextValidObject(scan, fromBytes, atBytes, damagedBytes);
        if (foundStream != foundBytes || atStream != atBytes || damagedStream != damagedBytes) return false;
        if (!foundStream) return true;
        std::vector<Taken> takenStream, takenBytes;
        const std::int32_t resultStream = readObjectGroups(
            stream, atStream, fromStream, [&](std::istream& in, std::uint8_t grpIdx, const GrpDump& page) {
                std::string content(page.getUsedPageSize() - GRP_DUMP_HEADER_SIZE, '\0');
                in.read(content.data(), static_cast<std::streamsize>(content.size()));
                takenStream.push_back(take(grpIdx, page, content.data(), content.size()));
                return 0;
            });
        const std::int32_t resultBytes = reader.readObjectGroups(
            atBytes, fromBytes,
            [](void* context, std::uint8_t grpIdx, const GrpDump& page, const std::uint8_t* content,
               std::uint32_t count) -> std::int32_t {
                static_cast<std::vector<Taken>*>(context)->push_back(
                    take(grpIdx, page, reinterpret_cast<const char*>(content), count));
                return 0;
            },
            &takenBytes);
        if (resultStream != resultBytes || takenStream != takenBytes) return false;
        scan = atStream + OBJ_DUMP_SIZE;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= PAGE_FILE_HEADER_SIZE && !walksAgree(data, size)) __builtin_trap();

    std::stringstream file(std::string(reinterpret_cast<const char*>(data), size),
                           std::ios::in | std::ios::out | std::ios::binary);
    (void)checkSnapshotHeader(file, "fuzz.osd");
    file.clear();
    (void)checkMetadataVersion(file, "fuzz.osd", SnapHeader());
    file.clear();

    const GroupPageReader takeContent = [](std::istream& in, std::uint8_t, const GrpDump& page) -> std::int32_t {
        std::vector<char> content(page.getUsedPageSize() - GRP_DUMP_HEADER_SIZE);
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
        return in.fail() ? -1 : 0;
    };

    ObjDump record;
    std::uint64_t offset = 0;
    std::uint64_t scan = PAGE_FILE_HEADER_SIZE;
    while (findNextValidObject(file, scan, record, offset)) {
        (void)readObjectGroups(file, offset, record, takeContent);
        file.clear();
        std::uint64_t page = 0;
        (void)seekObjectGroup(file, offset, 0, page);
        file.clear();
        std::uint64_t found = 0;
        (void)findObjectRecord(file, record.getObjID(), record.getObjTypeID(), found);
        file.clear();
        (void)locateObjectRecordForLoad(file, record.getObjID(), record.getObjTypeID(), found);
        file.clear();
        scan = offset + OBJ_DUMP_SIZE;
    }
    return 0;
}
