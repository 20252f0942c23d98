#pragma once
// Finding and reading snapshot pages, and the checks whether a file is a usable snapshot.
//
// These work on the raw file: the object-level readers identify the object and hand the group
// content to the store through a GroupPageReader.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "files/SnapshotRecords.h"

namespace KessVaro {

// Reads the header and checks kind and version. A file shorter than the header fails with
// RECORD_READ_FAILED: an empty file is no snapshot.
std::int32_t checkSnapshotHeader(std::istream& stream, const std::string& path);
// 0, or METADATA_VERSION_DIFFERS (logged at WARN) when the file's MetadataVersion is not the
// required header's.
std::int32_t checkMetadataVersion(std::istream& stream, const std::string& path, const SnapHeader& required);
// SNAPSHOT_OPEN_FAILED when the file cannot be opened, else checkSnapshotHeader.
std::int32_t validateSnapshotFile(const std::string& path);
// Whether the file's header names a snapshot (the version is not looked at).
bool isSnapshotFile(const std::string& path);

// Next record in state Ok at or after scanPos. The caller continues at recordOffset + 44.
// Ends (false) at the end of the data, on a stream error or at a page whose PageSize is 0.
bool findNextValidObject(std::istream& stream, std::uint64_t scanPos, ObjDump& record, std::uint64_t& recordOffset);
// The same over data of `length` bytes; `damaged` is set (never cleared) when the scan ends on a
// page it cannot read or pass before the end of the data (logged at ERROR with the offset).
bool findNextValidObject(std::istream& stream, std::uint64_t scanPos, ObjDump& record, std::uint64_t& recordOffset,
                         std::int64_t length, bool& damaged, const std::string& path);

// Offset of the live (state Ok) record of the object; OBJECT_NOT_FOUND when there is none.
std::int32_t findObjectRecord(std::istream& stream, const KessTypes::Binary16& objID, std::uint32_t objTypeID,
                              std::uint64_t& recordOffset);
// The scan of a single-object load: like findObjectRecord, but any stream error answers
// OBJECT_NOT_FOUND and an unknown content type UNKNOWN_CONTENT_TYPE.
std::int32_t locateObjectRecordForLoad(std::istream& stream, const KessTypes::Binary16& objID,
                                       std::uint32_t objTypeID, std::uint64_t& recordOffset);

// Page offset of one group of the object whose record is at recordOffset (0 while the group
// equals its default); GROUP_NOT_DEFINED when the object's list has no entry for it.
std::int32_t seekObjectGroup(std::istream& stream, std::uint64_t recordOffset, std::uint8_t grpIdx,
                             std::uint64_t& pageOffset);

// Reads and validates the header of a group page (23 <= UsedPageSize <= PageSize, content inside
// the file). On success the stream stands at the content (pageOffset + 23).
std::int32_t readGroupPageHeader(std::istream& stream, const ObjDump& record, std::uint8_t grpIdx,
                                 std::uint64_t pageOffset, GrpDump& page);

// Takes the content of a validated group page (UsedPageSize - 23 bytes at the stream's position)
// into the object. grpIdx is the caller's, not the page's.
using GroupPageReader = std::function<std::int32_t(std::istream& stream, std::uint8_t grpIdx, const GrpDump& page)>;

std::int32_t readGroupPage(std::istream& stream, const ObjDump& record, std::uint8_t grpIdx,
                           std::uint64_t pageOffset, const GroupPageReader& reader);
// Every group page listed for the record; groups whose entry has offset 0 keep their default.
std::int32_t readObjectGroups(std::istream& stream, std::uint64_t recordOffset, const ObjDump& record,
                              const GroupPageReader& reader);
// Reads the record at recordOffset, then its groups.
std::int32_t readObjectAt(std::istream& stream, std::uint64_t recordOffset, ObjDump& record,
                          const GroupPageReader& reader);

}  // namespace KessVaro
