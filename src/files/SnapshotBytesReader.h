#pragma once
// The page walk of a load over a snapshot's bytes in memory (a mapped file): records, lists and group
// pages are read where they lie, with the checks, result codes and log texts of the stream readers in
// SnapshotReader.h. A read that would pass the end of the data leaves the reader failed, as it leaves a
// stream in its fail state: the search after it finds nothing more.
//
// Where the bytes are a mapping of a file, the reader can take them from the file instead, a window at a
// time into one reused buffer: the first touch of every page of a mapping costs a fault, which made up
// most of a load's time, while the window's few pages are touched once per load.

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
    ~SnapshotBytesReader();
    SnapshotBytesReader(const SnapshotBytesReader&) = delete;
    SnapshotBytesReader& operator=(const SnapshotBytesReader&) = delete;

    // A huge page where the system gives one for the asking: filled about once per five thousand objects.
    static constexpr std::uint64_t WINDOW_BYTES = 2 * 1024 * 1024;

    // Reads the bytes through the file at `file` (the one `data` maps) from here on, `windowBytes` (at
    // least a file page more than the largest read) at a time; where that fails, or for a page larger
    // than the window, the bytes are read where they lie. False when the file cannot be opened or the
    // window not be had.
    bool readThrough(const std::string& file, std::uint64_t windowBytes = WINDOW_BYTES);
    bool readsThrough() const { return m_nFile >= 0; }

    // As findNextValidObject over the whole data.
    bool findNextValidObject(std::uint64_t scanPos, ObjDump& record, std::uint64_t& recordOffset, bool& damaged);
    // As readObjectGroups.
    std::int32_t readObjectGroups(std::uint64_t recordOffset, const ObjDump& record, ContentReader reader,
                                  void* context);
    bool failed() const { return m_Failed; }

private:
    // Whether `count` bytes lie at `offset`; when not, the reader has failed.
    bool take(std::uint64_t offset, std::uint64_t count);
    // The `count` bytes at `offset`, which lie within the data; valid until the next call.
    const std::uint8_t* at(std::uint64_t offset, std::uint64_t count);
    // Moves the window to hold the `count` bytes at `offset`; false when the file does not give them.
    bool fill(std::uint64_t offset, std::uint64_t count);
    void stopReadingThrough();

    const std::uint8_t* m_pData;
    std::size_t m_Size;
    std::string m_Path;
    bool m_Failed = false;
    int m_nFile = -1;
    void* m_pMapping = nullptr;  // the window's memory as mapped, m_pWindow aligned within it
    std::uint64_t m_nMappingSize = 0;
    std::uint8_t* m_pWindow = nullptr;
    std::uint64_t m_nWindowCapacity = 0;
    std::uint64_t m_nWindowStart = 0;
    std::uint64_t m_nWindowSize = 0;  // bytes of the file the window holds
};

}  // namespace KessVaro
