#pragma once
// The page walk of a load over a snapshot's bytes in memory (a mapped file): records, lists and group
// pages are read where they lie, with the checks, result codes and log texts of the stream readers in
// SnapshotReader.h. A read that would pass the end of the data leaves the reader failed, as it leaves a
// stream in its fail state: the search after it finds nothing more.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "files/SnapshotRecords.h"

namespace KessVaro {

class SnapshotBytesReader {
public:
    // Takes a group page's content (UsedPageSize - 23 bytes) into the object; grpIdx is the list entry's.
    using ContentReader = std::int32_t (*)(void* context, std::uint8_t grpIdx, const GrpDump& page,
                                           const std::uint8_t* content, std::uint32_t size);

    SnapshotBytesReader(const std::uint8_t* data, std::size_t size, std::string path)
        : m_pData(data), m_Size(size), m_Path(std::move(path)) {}

    // As findNextValidObject over the whole data.
    bool findNextValidObject(std::uint64_t scanPos, ObjDump& record, std::uint64_t& recordOffset, bool& damaged);
    // As readObjectGroups.
    std::int32_t readObjectGroups(std::uint64_t recordOffset, const ObjDump& record, ContentReader reader,
                                  void* context);
    bool failed() const { return m_Failed; }

private:
    // Whether `count` bytes lie at `offset`; when not, the reader has failed.
    bool take(std::uint64_t offset, std::uint64_t count);

    const std::uint8_t* m_pData;
    std::size_t m_Size;
    std::string m_Path;
    bool m_Failed = false;
};

}  // namespace KessVaro
