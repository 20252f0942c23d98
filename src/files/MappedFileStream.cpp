/*
 * Presents a file's bytes as an input stream. MemoryStreamBuf sets only a get area over a fixed
 * byte range, answers seeks inside it and copies reads straight out of it. MappedFileStream fills
 * such a buffer from a read-only private mapping, or from a whole-file read when mapping fails,
 * and otherwise falls back to an ifstream. stream() hands out whichever istream exists, so callers
 * must not keep it past close().
 */
#include "files/MappedFileStream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace KessVaro {

// No put area is set, so the buffer never writes; the cast only meets setg's signature.
MemoryStreamBuf::MemoryStreamBuf(const char* data, std::size_t size, bool mapped) : m_bMapped(mapped) {
    char* begin = const_cast<char*>(data);
    setg(begin, begin, begin + size);
}

void MemoryStreamBuf::releaseBefore(std::size_t offset) const {
    if (!m_bMapped) return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds down to whole pages: with 4096-byte pages, offset 10000 releases the first 8192
    // bytes, and an offset past the end counts as the size.
    const std::size_t length = std::min(offset, size()) / page * page;
    // The mapping starts on a page; nothing was ever written to it, so dropping its pages loses nothing.
    if (length > 0) ::madvise(const_cast<char*>(data()), length, MADV_DONTNEED);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
    // Output positions are refused, as there is no put area.
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = 0;
    if (dir == std::ios_base::cur) base = gptr() - eback();
    else if (dir == std::ios_base::end) base = egptr() - eback();
    const off_type target = base + off;
    // A target outside 0..size fails with -1 and leaves the position unchanged; with size 100 and
    // the position at 30, cur with -40 fails, while end with -100 goes to 0.
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

std::streamsize MemoryStreamBuf::xsgetn(char_type* s, std::streamsize count) {
    const std::streamsize available = egptr() - gptr();
    // Copies at most what is left; at the end it returns 0 without calling underflow.
    const std::streamsize n = count < available ? count : available;
    if (n > 0) {
        std::memcpy(s, gptr(), static_cast<std::size_t>(n));
        gbump(static_cast<int>(n));
    }
    return n;
}

MappedFileStream::MappedFileStream(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // When the file cannot be opened the object stays closed; the file stream fallback below is
    // not tried.
    if (fd < 0) return;
    struct stat st {};
    // Empty and non-regular files skip both in-memory paths and reach the file stream below.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        // The descriptor is closed further down; the mapping stays valid after that.
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            m_pMap = map;
            m_Size = size;
            ::madvise(m_pMap, m_Size, MADV_SEQUENTIAL);
            m_pBuf = std::make_unique<MemoryStreamBuf>(static_cast<const char*>(m_pMap), m_Size, true);
        } else {
            // Read whole instead; what a read error leaves out ends the data as the end of the file would.
            m_Copy.resize(size);
            std::size_t got = 0;
            while (got < size) {
                const ssize_t n = ::pread(fd, m_Copy.data() + got, size - got, static_cast<off_t>(got));
                // Interrupted reads retry; an error or an early end of file stops the loop, and
                // the copy is shortened to what arrived.
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            m_Copy.resize(got);
            m_Size = got;
            m_pBuf = std::make_unique<MemoryStreamBuf>(m_Copy.data(), m_Size);
        }
        m_pMemory = std::make_unique<std::istream>(m_pBuf.get());
        m_Open = true;
    }
    ::close(fd);
    if (!m_Open) {
        m_File.open(path, std::ios::in | std::ios::binary);
        m_Open = m_File.is_open();
    }
}

MappedFileStream::~MappedFileStream() { close(); }

void MappedFileStream::close() {
    // The istream goes before the buffer it reads from, and the buffer before the mapping its
    // pointers lie in.
    m_pMemory.reset();
    m_pBuf.reset();
    if (m_pMap != nullptr) ::munmap(m_pMap, m_Size);
    m_pMap = nullptr;
    m_Copy.clear();
    m_Size = 0;
    if (m_File.is_open()) m_File.close();
    m_Open = false;
}

}  // namespace KessVaro
