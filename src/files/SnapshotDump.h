#pragma once
// Text dumps of snapshot files: every page with its fields, position and raw content, then
// statistics on the file's use of space. Files of the older version 4.0 are dumped in their
// own layout.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace KessVaro {

// Dumps a version 5.0 snapshot; any file that fails the 5.0 header check is handed to
// writeSnapshotDumpV4.
std::int32_t writeSnapshotDump(const std::string& source, const std::string& destination);
std::int32_t writeSnapshotDumpV4(const std::string& source, const std::string& destination);
// Reads type, major and minor at the stream's position and accepts 1, 4, 0.
std::int32_t checkSnapshotHeaderV4(std::istream& stream, const std::string& path);

}  // namespace KessVaro
