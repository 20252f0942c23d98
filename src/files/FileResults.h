#pragma once
// Result codes of the page-file code (signed 32-bit; log texts print them in signed decimal).

#include <cstdint>

namespace KessVaro {

constexpr std::int32_t toResult(std::uint32_t code) { return static_cast<std::int32_t>(code); }

namespace FileResult {
constexpr std::int32_t OK = 0;
// Informational: a file was written with other type definitions; its objects are still read.
constexpr std::int32_t METADATA_VERSION_DIFFERS = 1005003;
// Informational: a snapshot held damaged records or pages; they were passed over (each with an
// ERROR) and everything else was loaded.
constexpr std::int32_t SNAPSHOT_DAMAGED = 1005005;

constexpr std::int32_t SOURCE_OPEN_FAILED = toResult(0xFFF06FA3);     // a file that must exist cannot be read
constexpr std::int32_t FOLDER_MISSING = toResult(0xFFF06FA4);
constexpr std::int32_t FILE_CREATE_FAILED = toResult(0xFFF06FAC);     // a file cannot be created / written
constexpr std::int32_t SNAPSHOT_OPEN_FAILED = toResult(0xFFF06FB4);
constexpr std::int32_t FILE_WRONG_VERSION = toResult(0xFFF06FB5);
constexpr std::int32_t FILE_WRONG_TYPE = toResult(0xFFF06FB6);
constexpr std::int32_t RECORD_READ_FAILED = toResult(0xFFF06FBA);
constexpr std::int32_t RECORD_WRITE_FAILED = toResult(0xFFF06FBB);
constexpr std::int32_t STREAM_NOT_OPEN = toResult(0xFFF06FBC);
constexpr std::int32_t NO_PAGE_OFFSET = toResult(0xFFF06FBD);         // -1019971: offset 0 where a page is required
constexpr std::int32_t BAD_PAGE_SIZE = toResult(0xFFF06FBE);
constexpr std::int32_t CONTENT_SIZE_MISMATCH = toResult(0xFFF06FBF);
constexpr std::int32_t BAD_GROUP_PAGE = toResult(0xFFF06FC0);         // -1019968
constexpr std::int32_t SYNC_DUMP_UNKNOWN_PAGE = toResult(0xFFF06FC1);
constexpr std::int32_t HIST_DUMP_UNKNOWN_PAGE = toResult(0xFFF06FC2);
constexpr std::int32_t HIST_READ_FAILED = toResult(0xFFF06FC5);
constexpr std::int32_t HIST_WRITE_FAILED = toResult(0xFFF06FC6);
constexpr std::int32_t HIST_STREAM_NOT_OPEN = toResult(0xFFF06FC7);
constexpr std::int32_t DELETE_NO_OFFSET = toResult(0xFFF06FC9);
constexpr std::int32_t DELETE_NO_OBJECT = toResult(0xFFF06FCA);
constexpr std::int32_t UNKNOWN_CONTENT_TYPE = toResult(0xFFF06FD4);

constexpr std::int32_t SYNC_CREATE_FAILED = toResult(0xFFF02C5C);
constexpr std::int32_t SYNC_OPEN_FAILED = toResult(0xFFF02C5D);
constexpr std::int32_t SYNC_NOT_OPEN = toResult(0xFFF02C5E);
constexpr std::int32_t SYNC_WRITE_FAILED = toResult(0xFFF02C5F);
constexpr std::int32_t SYNC_READ_FAILED = toResult(0xFFF02C60);
constexpr std::int32_t SYNC_EMPTY_FIRST_ID = toResult(0xFFF02BAD);
constexpr std::int32_t SYNC_EMPTY_SECOND_ID = toResult(0xFFF02BAE);
constexpr std::int32_t SYNC_EMPTY_MAINUNIT_ID = toResult(0xFFF02BAF);

// Codes of the object store that the page code answers as well.
constexpr std::int32_t NULL_ARGUMENT = toResult(0xFFF0AA39);
constexpr std::int32_t GROUP_NOT_DEFINED = toResult(0xFFF0AA3C);      // group not in the object's list
constexpr std::int32_t OBJECT_NOT_FOUND = toResult(0xFFF096B2);
constexpr std::int32_t HANDLE_NULL = toResult(0xFFF096B3);            // -1009997
constexpr std::int32_t HANDLE_NOT_EMPTY = toResult(0xFFF096B4);       // -1009996

// The file manager's own codes.
constexpr std::int32_t ALREADY_INITIALISED = toResult(0xFFF0AA9E);
constexpr std::int32_t METADATA_MISSING = toResult(0xFFF06FA1);
constexpr std::int32_t NO_STORED_POSITION = toResult(0xFFF06FA2);
constexpr std::int32_t GROUP_NOT_STORED = toResult(0xFFF06FA7);
constexpr std::int32_t NO_TYPE_INDEX = toResult(0xFFF06FA8);
constexpr std::int32_t SEEK_STREAM_FAILED = toResult(0xFFF06FA9);
constexpr std::int32_t WRITE_STREAM_FAILED = toResult(0xFFF06FAA);
constexpr std::int32_t SERVICE_DIR_CREATE_FAILED = toResult(0xFFF06FAD);
constexpr std::int32_t COPY_RENAME_FAILED = toResult(0xFFF06FB1);
constexpr std::int32_t FILE_REMOVE_FAILED = toResult(0xFFF06FB2);
constexpr std::int32_t SYSTEM_DIR_MISSING = toResult(0xFFF06FC3);
constexpr std::int32_t SYSTEM_SNAPSHOT_MISSING = toResult(0xFFF06FC4);
constexpr std::int32_t DELETE_NO_POSITION = toResult(0xFFF06FC8);
constexpr std::int32_t SET_SERVICE_DIR_FAILED = toResult(0xFFF06FCD);
constexpr std::int32_t DEFRAG_TEMP_REMOVE_FAILED = toResult(0xFFF06FCE);
constexpr std::int32_t DEFRAG_RENAME_FAILED = toResult(0xFFF06FCF);
constexpr std::int32_t DEFRAG_REMOVE_FAILED = toResult(0xFFF06FD0);
constexpr std::int32_t SYSTEM_DIR_REMOVE_FAILED = toResult(0xFFF02C5B);
// Stream failure code the writers print in their messages.
constexpr std::int32_t STREAM_FAILBIT = -1019990;
}  // namespace FileResult

}  // namespace KessVaro
