// Arbitrary bytes as a snapshot file: the header checks, the scan for live records and the walk
// from each record through its group index list to its group pages must end in a result code.
// Run with -malloc_limit_mb=1: no size read from the file may steer an allocation.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "files/SnapshotReader.h"

using namespace KessVaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
