#pragma once
// Whole-file operations on snapshots: a copy that carries one time stamp, the defragmentation into
// a compacted copy, the in-place defragmentation that puts that copy in the file's place, and the
// check whether a file needs converting.
//
// Record positions: an object that a file manager keeps in a snapshot carries, in its intern tag,
// a malloc'ed 8-byte record holding the offset of its ObjDump in that file. The defragmentation
// moves records, but it never touches those tags itself: it reports the new offsets
// (SnapshotPositions), and they are applied only once the compacted file has replaced the old one,
// so a failure on the way leaves the file and every position as they were.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class ObjManager;

// New ObjDump offset of a registered object that carried a record position when it was copied.
struct SnapshotPosition {
    std::uint32_t typeID = 0;
    KessTypes::Binary16 objID;
    std::uint64_t offset = 0;
};
using SnapshotPositions = std::vector<SnapshotPosition>;

// Copies the snapshot page by page, setting the header's CreationTime, every record's CreateTime
// and every group page's ChangeTime to `time`. Nothing else changes: every page keeps its offset,
// the header its Fragmentation.
std::int32_t copySnapshotWithTimeStamps(const std::string& source, const std::string& destination,
                                        std::uint64_t time);

// Writes a compacted copy holding, per live object in the order of the source's records, its
// record, its live group pages and its group index list, plus the live origin pages; Fragmentation
// starts again at 0. `typeList` names types to leave out: unsigned decimal IDs separated by ","
// (empty pieces skipped). A failure leaves a partial destination that must not be used.
std::int32_t defragmentSnapshot(const std::string& source, const std::string& destination,
                                const std::string& typeList);
// The same for the file of a store: the store's lock is held throughout, and the new offsets of its
// registered objects that carry a record position are collected in `positions`; the store itself
// is not changed (applySnapshotPositions, once the copy has replaced the file). A file manager
// replacing its snapshot wants defragmentSnapshotInPlace, which does all of that.
std::int32_t defragmentSnapshot(const std::string& source, const std::string& destination,
                                const std::string& typeList, ObjManager& store, SnapshotPositions& positions);

// Sets the record positions of the listed objects that are still registered and carry one.
// Takes the store's lock.
void applySnapshotPositions(ObjManager& store, const SnapshotPositions& positions);

// Defragments the snapshot at `path` through the temporary file `path` + ".defrag~" and renames
// the result over `path` (atomic replace). The store's record positions move only after the rename
// succeeded. Results: 0; Result::DEFRAG_TEMP_REMOVE_FAILED when a leftover temporary file
// cannot be removed; the defragmentation's code; Result::DEFRAG_RENAME_FAILED when the rename
// fails. On any failure `path` and the positions are unchanged and no temporary file is left
// behind. The store's lock (when given) is held throughout. The caller flushes or closes its own
// stream on `path` before and reopens it after: a stream opened before holds the old file.
std::int32_t defragmentSnapshotInPlace(const std::string& path, ObjManager* store);

// Suffix of the temporary file of defragmentSnapshotInPlace.
extern const char* const SNAPSHOT_DEFRAG_SUFFIX;

// Whether a file of `fileSize` bytes with `fragmentation` abandoned bytes is due for
// defragmentation at `thresholdPercent`: never at fragmentation 0 or at most 1 MiB; otherwise when
// the integer part of the fragmented share in percent, taken as its low byte, exceeds the
// threshold.
bool snapshotNeedsDefragmentation(std::uint64_t fragmentation, std::uint64_t fileSize,
                                  std::uint8_t thresholdPercent);

// Reads the header of the open stream: 0 for the current version 5.0 (nothing to convert);
// Result::FILE_WRONG_TYPE for another file kind; Result::FILE_WRONG_VERSION for every other version, which cannot be
// converted. `version` receives the version word of a snapshot.
std::int32_t checkSnapshotConvert(std::istream& stream, const std::string& path, std::uint16_t& version);

}  // namespace KessVaro
