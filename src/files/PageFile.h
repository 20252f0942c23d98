#pragma once
// Shared ground of every page file the store writes: the 64-byte header head, version words,
// the codes and names of file kinds, page content types and page states, field coding and
// the text-dump conventions.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ios>
#include <iosfwd>
#include <string>

namespace KessVaro {

constexpr std::uint32_t PAGE_FILE_HEADER_SIZE = 64;

enum EFileType : std::uint8_t {
    EFileType_SNAPSHOT = 1,
    EFileType_HISTORY = 2,
    EFileType_SYNCFILE = 3,
    EFileType_OBJTYPEDEFIDXFILE = 4,
};

enum EPageState : std::uint8_t {
    EPageState_OK = 0,
    EPageState_INVALID = 1,
    EPageState_DELETED = 2,
};

enum ESnapPageType : std::uint8_t {
    ESnapPageType_OBJDUMP = 1,
    ESnapPageType_GRPDUMP = 2,
    ESnapPageType_GRPSIDXLIST = 4,
    ESnapPageType_ORIGINMAP = 8,
};

enum EHistPageType : std::uint8_t {
    EHistPageType_OBJDUMP = 1,
    EHistPageType_GRPDUMP = 2,
    EHistPageType_ATTRDUMP = 4,
    EHistPageType_ORIGINMAP = 8,
};

enum ESyncPageType : std::uint8_t {
    ESyncPageType_FILTERLIST = 1,
    ESyncPageType_MULIST = 4,
};

std::ostream& operator<<(std::ostream& os, EFileType type);
std::ostream& operator<<(std::ostream& os, EPageState state);
std::ostream& operator<<(std::ostream& os, ESnapPageType type);
std::ostream& operator<<(std::ostream& os, EHistPageType type);
std::ostream& operator<<(std::ostream& os, ESyncPageType type);

// Version word: major number in the low byte, minor in the high byte.
constexpr std::uint16_t makeFileVersion(std::uint8_t major, std::uint8_t minor) {
    return static_cast<std::uint16_t>(major | (minor << 8));
}
constexpr std::uint8_t fileVersionMajor(std::uint16_t version) { return static_cast<std::uint8_t>(version & 0xFF); }
constexpr std::uint8_t fileVersionMinor(std::uint16_t version) { return static_cast<std::uint8_t>(version >> 8); }
// "<major>.<minor>"
std::string fileVersionText(std::uint16_t version);

// Little-endian field coding on raw page bytes.
namespace LE {
inline std::uint16_t getU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t getU64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(getU32(p)) | (static_cast<std::uint64_t>(getU32(p + 4)) << 32);
}
inline void putU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void putU64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace LE

// Whether the stream has a file (or, for in-memory streams, a buffer) behind it.
bool isStreamOpen(const std::ios& stream);
// Error state as logged: 1 end of file, 2 failure, 4 bad, added.
int streamStateNumber(const std::ios& stream);
// Bytes between the read position and the end of the data; -1 when the stream cannot tell.
// The position is restored.
std::int64_t streamRemaining(std::istream& stream);
// Length of the data behind the stream; -1 when it cannot tell. The read position is restored.
std::int64_t streamLength(std::istream& stream);

// The one step through which the snapshot's pages reach the file: seeks to `offset`, writes the
// bytes and hands them to the system at once. A page (header and content together) is always one
// such write, so a process that dies leaves every page either as it was or wholly rewritten, and
// the writes reach the file in the order the writer issues them. OK, STREAM_NOT_OPEN or
// RECORD_WRITE_FAILED.
std::int32_t writeBytesAt(std::ostream& stream, std::uint64_t offset, const void* bytes, std::size_t count);

// Cuts the file behind the stream back to `size` bytes after an append that failed, so that the
// next append starts where the last whole page ends, not behind what the failed one left (a page
// cut short, or whole pages nothing points to yet). Only files opened through PositionedFileStream
// can be cut; other streams are left as they are. False only when a file refused to be cut.
bool cutBackTo(std::ostream& stream, std::uint64_t size);

// Fault seam of writeBytesAt for tests: the hook sees every write (offset, length) before it is
// made and answers whether it happens; a refused write changes nothing and fails with
// RECORD_WRITE_FAILED. An empty hook removes the seam.
using PageWriteHook = std::function<bool(std::uint64_t offset, std::size_t count)>;
void setPageWriteHook(PageWriteHook hook);

// Reads the 64-byte header at offset 0; returns how many bytes could be read (the rest of
// `header` is left as it was).
std::size_t readFileHeaderBytes(std::istream& stream, std::uint8_t* header);

// Header check shared by the file kinds: wrong kind first, then wrong version, each logged at
// `level` under `location`. Returns 0, FILE_WRONG_TYPE or FILE_WRONG_VERSION.
std::int32_t checkPageFileHeader(std::uint8_t fileType, std::uint16_t fileVersion, EFileType requiredType,
                                 std::uint16_t requiredVersion, const std::string& path, int level,
                                 const std::string& location);

// File-kind test: opens the file, reads its header and answers whether its FileType is `kind`.
// The texts are the kind's log texts ("open ... failed, strFile=", "reading ... failed, strFile=").
bool isPageFileOfKind(const std::string& path, EFileType kind, const char* openFailedText,
                      const char* readFailedText, const std::string& location);

// Walks the pages of a page file from the end of the header up to `length`. At each page offset it
// reads the content-type byte and hands type and offset to `visit` (the stream then stands at the
// page again); the visitor reads the page, reports its size and returns a result. The walk ends at
// the end of the data (OK), with the first non-zero result, or at a reported size of 0, so it can
// never stay on one page.
using PageVisitor = std::function<std::int32_t(std::uint8_t type, std::uint64_t offset, std::uint64_t& pageSize)>;
std::int32_t walkPages(std::istream& stream, std::uint64_t length, const PageVisitor& visit);

// Dump helpers.
// Opens the files of a text dump: the source for binary reading, the destination created anew.
// Refusals are logged at ERROR under `location`: "Could not open file to read <kind>. strSrcPath="
// (SOURCE_OPEN_FAILED) and "Could not open file to write text dump of <kind>. strDestPath="
// (FILE_CREATE_FAILED).
std::int32_t openDumpFiles(const std::string& source, const std::string& destination, const char* kind,
                           const std::string& location, std::ifstream& in, std::ofstream& out);
// Banner, `dateLabel` with the current date-time text (with milliseconds), "[File]", "File: " with
// the source path, and an empty line.
void writeDumpHead(std::ostream& os, const char* dateLabel, const std::string& source);
// Writes the bytes as two lowercase hex digits and a blank each, `perLine` to a line (0: one
// line), continuation lines indented by `indent` blanks. The caller ends the last line.
void writeHexBytes(std::ostream& os, const std::uint8_t* bytes, std::size_t count, std::size_t indent,
                   std::size_t perLine = 16);
// A line of 81 '#'.
void writeBannerLine(std::ostream& os);
// Date-time text of a time in milliseconds, with and without milliseconds.
std::string dateTimeText(std::uint64_t ms);
std::string dateTimeTextWithMilli(std::uint64_t ms);
// Milliseconds since 1970-01-01 UTC.
std::uint64_t nowMs();
// "<ms> / <date-time text>"
std::string timeWithText(std::uint64_t ms);

}  // namespace KessVaro
