/*
 * Holds the helpers the page files share: names for the file, page-type and page-state codes,
 * version text, stream probing, the single positioned write with its test hook, and cutting a file
 * back after a failed append. It also does header reading and checking, the page walk and
 * text-dump output. Stream probes work on the streambuf so the stream's state flags stay as they
 * were. writeBytesAt checks the stream, consults the hook, then seeks, writes and flushes.
 * walkPages drives a caller's visitor page by page.
 */
#include "files/PageFile.h"

#include <atomic>
#include <fstream>
#include <istream>
#include <ostream>
#include <typeinfo>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "files/MappedFileStream.h"
#include "files/PositionedFile.h"
#include "platform/tools/Progress.h"
#include "platform/tools/SystemError.h"

namespace KessVaro {

// Codes outside the enumerators, such as a type byte read from a damaged file, print as "unknown";
// the same holds for the operators below.
std::ostream& operator<<(std::ostream& os, EFileType type) {
    switch (type) {
        case EFileType_SNAPSHOT: return os << "Snapshot";
        case EFileType_HISTORY: return os << "History";
        case EFileType_SYNCFILE: return os << "SyncFile";
        case EFileType_OBJTYPEDEFIDXFILE: return os << "ObjTypeDefIdxFile";
    }
    return os << "unknown";
}

std::ostream& operator<<(std::ostream& os, EPageState state) {
    switch (state) {
        case EPageState_OK: return os << "Ok";
        case EPageState_INVALID: return os << "Invalid";
        case EPageState_DELETED: return os << "Deleted";
    }
    return os << "unknown";
}

std::ostream& operator<<(std::ostream& os, ESnapPageType type) {
    switch (type) {
        case ESnapPageType_OBJDUMP: return os << "ObjDump";
        case ESnapPageType_GRPDUMP: return os << "GrpDump";
        case ESnapPageType_GRPSIDXLIST: return os << "GrpsIdxList";
        case ESnapPageType_ORIGINMAP: return os << "OriginMap";
    }
    return os << "unknown";
}

std::ostream& operator<<(std::ostream& os, EHistPageType type) {
    switch (type) {
        case EHistPageType_OBJDUMP: return os << "ObjDump";
        case EHistPageType_GRPDUMP: return os << "GrpDump";
        case EHistPageType_ATTRDUMP: return os << "AttrDump";
        case EHistPageType_ORIGINMAP: return os << "OriginMap";
    }
    return os << "unknown";
}

std::ostream& operator<<(std::ostream& os, ESyncPageType type) {
    switch (type) {
        case ESyncPageType_FILTERLIST: return os << "FilterList";
        case ESyncPageType_MULIST: return os << "MuList";
    }
    return os << "unknown";
}

// Example: version 0x0201 has major 1 in the low byte and minor 2 in the high byte, giving "1.2".
std::string fileVersionText(std::uint16_t version) {
    return std::to_string(fileVersionMajor(version)) + "." + std::to_string(fileVersionMinor(version));
}

bool isStreamOpen(const std::ios& stream) {
    std::streambuf* buf = stream.rdbuf();
    if (buf == nullptr) return false;
    // The loader asks for every record of a mapped file: its buffer is open while it exists.
    if (typeid(*buf) == typeid(MemoryStreamBuf)) return true;
    // File buffers answer through is_open(), so a closed file stream counts as not open.
    if (auto* file = dynamic_cast<std::filebuf*>(buf)) return file->is_open();
    if (auto* file = dynamic_cast<PositionedFileBuf*>(buf)) return file->is_open();
    // Buffers of any other kind are taken as open.
    return true;
}

int streamStateNumber(const std::ios& stream) {
    // Example: a read that hits the end and fails gives 1 + 2 = 3.
    int n = 0;
    if (stream.eof()) n += 1;
    if (stream.rdstate() & std::ios::failbit) n += 2;
    if (stream.bad()) n += 4;
    return n;
}

std::int64_t streamLength(std::istream& stream) {
    std::streambuf* buf = stream.rdbuf();
    if (buf == nullptr) return -1;
    // Work on the buffer so that the stream's state flags stay untouched.
    const std::streampos here = buf->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1)) return -1;
    // Seeking to the end gives the length; the position is put back even when that seek fails.
    const std::streampos end = buf->pubseekoff(0, std::ios::end, std::ios::in);
    buf->pubseekpos(here, std::ios::in);
    if (end == std::streampos(-1)) return -1;
    return static_cast<std::int64_t>(end);
}

std::int64_t streamRemaining(std::istream& stream) {
    std::streambuf* buf = stream.rdbuf();
    if (buf == nullptr) return -1;
    const std::streampos here = buf->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1)) return -1;
    const std::int64_t length = streamLength(stream);
    if (length < 0) return -1;
    // Example: length 100 and position 40 leave 60; a position past the end gives 0, never a
    // negative count.
    const std::int64_t rest = length - static_cast<std::int64_t>(here);
    return rest < 0 ? 0 : rest;
}

namespace {
// The flag lets writeBytesAt skip the hook without touching the std::function; setPageWriteHook
// lowers it while the hook is replaced and raises it only when the new hook is non-empty.
std::atomic<bool> g_HookSet{false};
PageWriteHook g_WriteHook;
}  // namespace

void setPageWriteHook(PageWriteHook hook) {
    g_HookSet.store(false);
    g_WriteHook = std::move(hook);
    g_HookSet.store(static_cast<bool>(g_WriteHook));
}

std::int32_t writeBytesAt(std::ostream& stream, std::uint64_t offset, const void* bytes, std::size_t count) {
    // A closed stream gets failbit as well as the result, so later calls on the stream also fail.
    if (!isStreamOpen(stream)) {
        stream.setstate(std::ios::failbit);
        return Result::STREAM_NOT_OPEN;
    }
    // The hook runs before any seek, so a refused write leaves the stream and the file unchanged.
    if (g_HookSet.load(std::memory_order_relaxed) && !g_WriteHook(offset, count))
        return Result::RECORD_WRITE_FAILED;
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    // Nothing of a page may wait in the stream's buffer for a later write to carry it out.
    stream.flush();
    // fail() covers the seek, the write and the flush, since each failure sets the stream's flags.
    return stream.fail() ? Result::RECORD_WRITE_FAILED : Result::OK;
}

bool cutBackTo(std::ostream& stream, std::uint64_t size) {
    auto* file = dynamic_cast<PositionedFileBuf*>(stream.rdbuf());
    // A stream whose buffer is not a PositionedFileBuf counts as success without being cut; only a
    // truncate that reports failure leads to the log and false.
    if (file == nullptr || file->truncate(static_cast<long long>(size))) return true;
    // The next append lands behind what the failed one left: a load reports that part as damaged.
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ObjSnapshot"),
            "cutting file back to " << size << " bytes after a failed append failed, "
                                    << KessTools::Detail::systemErrorText(file->lastError()));
    return false;
}

std::size_t readFileHeaderBytes(std::istream& stream, std::uint8_t* header) {
    stream.seekg(0);
    // Reading into a local buffer and copying only gcount() bytes leaves the rest of the caller's
    // header as it was when the file is shorter than 64 bytes; the stream then carries eof and
    // failbit.
    std::uint8_t buf[PAGE_FILE_HEADER_SIZE];
    stream.read(reinterpret_cast<char*>(buf), PAGE_FILE_HEADER_SIZE);
    const auto got = static_cast<std::size_t>(stream.gcount());
    std::memcpy(header, buf, got);
    return got;
}

std::int32_t checkPageFileHeader(std::uint8_t fileType, std::uint16_t fileVersion, EFileType requiredType,
                                 std::uint16_t requiredVersion, const std::string& path, int level,
                                 const std::string& location) {
    // The type is checked first, so a file of the wrong kind reports FILE_WRONG_TYPE even when its
    // version also differs.
    if (fileType != requiredType) {
        const std::int32_t code = Result::FILE_WRONG_TYPE;
        KVA_LOG(level, location,
                "Retrieved file type " << static_cast<unsigned>(fileType) << " is not matching, required is "
                                       << requiredType << ". strFile=" << path << ". Error code:" << code);
        return code;
    }
    if (fileVersion != requiredVersion) {
        const std::int32_t code = Result::FILE_WRONG_VERSION;
        KVA_LOG(level, location,
                "Retrieved file version " << fileVersionText(fileVersion) << " is not supported, required is "
                                          << fileVersionText(requiredVersion) << ". strFile=" << path
                                          << ". Error code:" << code);
        return code;
    }
    return 0;
}

bool isPageFileOfKind(const std::string& path, EFileType kind, const char* openFailedText,
                      const char* readFailedText, const std::string& location) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, location, openFailedText << path);
        return false;
    }
    // A file shorter than the header leaves the stream failed and is reported as a read failure,
    // not as a wrong kind.
    std::uint8_t header[PAGE_FILE_HEADER_SIZE] = {};
    readFileHeaderBytes(in, header);
    if (!in) {
        KVA_LOG(KessTools::ELogLevel_ERROR, location,
                readFailedText << path << ", rdstate() returns " << streamStateNumber(in));
        return false;
    }
    // The first header byte holds the file type.
    if (header[0] == kind) return true;
    KVA_LOG(KessTools::ELogLevel_INFO, location,
            "Retrieved file type " << static_cast<unsigned>(header[0]) << " is not matching, required is " << kind
                                   << ". strFile=" << path);
    return false;
}

void writeHexBytes(std::ostream& os, const std::uint8_t* bytes, std::size_t count, std::size_t indent,
                   std::size_t perLine) {
    static const char digits[] = "0123456789abcdef";
    const std::string pad(indent, ' ');
    for (std::size_t i = 0; i < count; ++i) {
        // Example: with perLine 16 and 20 bytes, a newline and the indent come before byte 16; a
        // byte 0x0a prints as "0a ".
        if (perLine != 0 && i != 0 && i % perLine == 0) os << '\n' << pad;
        os << digits[bytes[i] >> 4] << digits[bytes[i] & 0x0F] << ' ';
    }
}

std::int32_t walkPages(std::istream& stream, std::uint64_t length, const PageVisitor& visit) {
    // Pages start right after the 64-byte header.
    std::uint64_t p = PAGE_FILE_HEADER_SIZE;
    while (p < length) {
        KessTools::Progress::report(p, length);
        // Clearing the flags first lets a page follow one whose read left the stream failed;
        // otherwise the seek and get would do nothing.
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(p));
        char c = 0;
        // Reading one byte shows both the content type and whether data remains; a failed get ends
        // the walk with OK even before `length`.
        if (!stream.get(c)) break;
        stream.seekg(static_cast<std::streamoff>(p));
        std::uint64_t pageSize = 0;
        const std::int32_t result = visit(static_cast<std::uint8_t>(c), p, pageSize);
        if (result != Result::OK) return result;
        if (pageSize == 0) break;
        p += pageSize;
    }
    return Result::OK;
}

std::int32_t openDumpFiles(const std::string& source, const std::string& destination, const char* kind,
                           const std::string& location, std::ifstream& in, std::ofstream& out) {
    // The source is opened first; when it fails the destination is never touched.
    in.open(source, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, location,
                "Could not open file to read " << kind << ". strSrcPath=" << source);
        return Result::FILE_OPEN_FAILED;
    }
    // The destination is opened in text mode and truncated, so an existing dump is replaced.
    out.open(destination, std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, location,
                "Could not open file to write text dump of " << kind << ". strDestPath=" << destination);
        return Result::FILE_CREATE_FAILED;
    }
    return Result::OK;
}

void writeBannerLine(std::ostream& os) { os << std::string(81, '#') << '\n'; }

void writeDumpHead(std::ostream& os, const char* dateLabel, const std::string& source) {
    writeBannerLine(os);
    // The date line shows when the dump was written, not a time taken from the source.
    os << dateLabel << dateTimeTextWithMilli(nowMs()) << '\n';
    os << "[File]\n";
    os << "File: " << source << '\n';
    os << '\n';
}

std::string dateTimeText(std::uint64_t ms) { return KessTools::KMTime::toString(ms); }
std::string dateTimeTextWithMilli(std::uint64_t ms) { return KessTools::KMTime::toStringWithMilli(ms); }
std::uint64_t nowMs() { return KessTools::KMTime::getCurrentTime(); }

// Example: 1500 gives "1500 / " followed by the date-time text of the same milliseconds.
std::string timeWithText(std::uint64_t ms) { return std::to_string(ms) + " / " + dateTimeTextWithMilli(ms); }

}  // namespace KessVaro
