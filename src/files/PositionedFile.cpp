/*
 * Implements a std::streambuf over a POSIX descriptor: reads use pread and writes use pwrite at a
 * tracked offset, or write when the descriptor was opened with O_APPEND. m_nPos is the file offset
 * just past the read-ahead block, so the logical position is m_nPos minus the bytes still unread
 * in the get area. dropReadAhead folds that difference into m_nPos before any write, truncate,
 * large read or refill. Seeks only set m_nPos and empty the get area, and sync has nothing to do
 * because writes are never buffered.
 */
#include "files/PositionedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace KessVaro {

// The result of closing is discarded here; call close() first to learn whether it failed.
PositionedFileBuf::~PositionedFileBuf() { close(); }

PositionedFileBuf* PositionedFileBuf::open(const std::string& path, std::ios_base::openmode mode) {
    // Opening a buffer that is already open fails and leaves the current descriptor as it is.
    if (is_open()) return nullptr;
    using std::ios_base;
    // ate and binary are masked out here; binary means nothing to a descriptor, and ate is applied
    // after the open.
    const ios_base::openmode kinds = mode & (ios_base::in | ios_base::out | ios_base::trunc | ios_base::app);
    // For example in|out|trunc gives O_RDWR|O_CREAT|O_TRUNC, while in|out alone has no O_CREAT, so
    // the file must exist; a mix such as in|trunc matches no branch and fails.
    int flags;
    if (kinds == ios_base::in)
        flags = O_RDONLY;
    else if (kinds == ios_base::out || kinds == (ios_base::out | ios_base::trunc))
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (kinds == (ios_base::out | ios_base::app) || kinds == ios_base::app)
        flags = O_WRONLY | O_CREAT | O_APPEND;
    else if (kinds == (ios_base::in | ios_base::out))
        flags = O_RDWR;
    else if (kinds == (ios_base::in | ios_base::out | ios_base::trunc))
        flags = O_RDWR | O_CREAT | O_TRUNC;
    else if (kinds == (ios_base::in | ios_base::out | ios_base::app) || kinds == (ios_base::in | ios_base::app))
        flags = O_RDWR | O_CREAT | O_APPEND;
    else
        return nullptr;
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of child processes, and the process umask narrows
        // 0666. An open interrupted by a signal is retried.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    m_nFd = fd;
    m_nPos = 0;
    m_nLastError = 0;
    // m_bAppend makes xsputn use write instead of pwrite.
    m_bAppend = (flags & O_APPEND) != 0;
    setg(nullptr, nullptr, nullptr);
    // With ate the position moves to the file size; if fstat fails there, the file is closed again
    // and the open reports failure.
    if ((mode & ios_base::ate) && seekoff(0, ios_base::end, ios_base::in | ios_base::out) == pos_type(off_type(-1))) {
        close();
        return nullptr;
    }
    return this;
}

PositionedFileBuf* PositionedFileBuf::close() {
    if (!is_open()) return nullptr;
    // The descriptor is given up even when close reports an error, so is_open is false afterwards
    // either way.
    const int rc = ::close(m_nFd);
    m_nFd = -1;
    m_nPos = 0;
    setg(nullptr, nullptr, nullptr);
    return rc == 0 ? this : nullptr;
}

bool PositionedFileBuf::truncate(long long size) {
    if (!is_open() || size < 0) return false;
    int rc;
    do {
        rc = ::ftruncate(m_nFd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // The errno is kept for lastError, and the position stays as it was.
        m_nLastError = errno;
        return false;
    }
    // Bytes read ahead beyond the new end no longer exist.
    dropReadAhead();
    return true;
}

void PositionedFileBuf::dropReadAhead() {
    // With m_nPos 4096 and 100 bytes still unread, m_nPos becomes 3996, the offset of the next
    // byte the caller receives.
    m_nPos = position();
    setg(nullptr, nullptr, nullptr);
}

PositionedFileBuf::pos_type PositionedFileBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                       std::ios_base::openmode) {
    if (!is_open()) return pos_type(off_type(-1));
    long long base = 0;
    if (dir == std::ios_base::cur) {
        base = position();
    } else if (dir == std::ios_base::end) {
        struct stat st;
        if (::fstat(m_nFd, &st) != 0) return pos_type(off_type(-1));
        // The base is the size fstat reports now, so it includes writes made through other
        // descriptors.
        base = static_cast<long long>(st.st_size);
    }
    const long long target = base + static_cast<long long>(off);
    // A target before the start fails and leaves the position unchanged; a target past the end is
    // allowed.
    if (target < 0) return pos_type(off_type(-1));
    // Asking where the stream is keeps what was read ahead; any other seek reads afresh, so a
    // change made through another descriptor is seen as std::fstream would see it.
    if (dir == std::ios_base::cur && off == 0) return pos_type(off_type(target));
    setg(nullptr, nullptr, nullptr);
    m_nPos = target;
    return pos_type(off_type(target));
}

PositionedFileBuf::pos_type PositionedFileBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

std::streamsize PositionedFileBuf::xsgetn(char_type* s, std::streamsize count) {
    if (!is_open() || count <= 0) return 0;
    std::streamsize done = 0;
    while (done < count) {
        // Bytes already in the get area are handed out first.
        const std::streamsize ahead = egptr() - gptr();
        if (ahead > 0) {
            const std::streamsize n = ahead < count - done ? ahead : count - done;
            traits_type::copy(s + done, gptr(), static_cast<std::size_t>(n));
            gbump(static_cast<int>(n));
            done += n;
            continue;
        }
        // Small reads go through the read-ahead, so that a run of them costs one call.
        if (count - done < static_cast<std::streamsize>(sizeof m_ReadAhead)) {
            // underflow refills the block at the position; end of file or an error ends the loop
            // with what was copied.
            if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
            continue;
        }
        // For a 10000-byte read with an empty get area, one pread of 10000 goes straight into the
        // caller's buffer, and a short read loops for the rest.
        dropReadAhead();
        const ssize_t n = ::pread(m_nFd, s + done, static_cast<std::size_t>(count - done), m_nPos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) m_nLastError = errno;
        // 0 is end of file, and the shortfall in the returned count lets the stream set its state.
        if (n <= 0) break;
        done += n;
        m_nPos += n;
    }
    return done;
}

PositionedFileBuf::int_type PositionedFileBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!is_open()) return traits_type::eof();
    dropReadAhead();
    ssize_t n;
    do {
        n = ::pread(m_nFd, m_ReadAhead, sizeof m_ReadAhead, m_nPos);
    } while (n < 0 && errno == EINTR);
    if (n < 0) m_nLastError = errno;
    if (n <= 0) return traits_type::eof();
    m_nPos += n;
    // The get area spans only the n bytes read, so a short block near the end is never read past.
    setg(m_ReadAhead, m_ReadAhead, m_ReadAhead + n);
    return traits_type::to_int_type(*gptr());
}

std::streamsize PositionedFileBuf::xsputn(const char_type* s, std::streamsize count) {
    if (!is_open() || count <= 0) return 0;
    // Unread read-ahead is dropped first, so the write lands at the logical position and not past
    // the block.
    dropReadAhead();
    std::streamsize done = 0;
    while (done < count) {
        // Opened to append, every write lands at the end whatever the position.
        const ssize_t n = m_bAppend ? ::write(m_nFd, s + done, static_cast<std::size_t>(count - done))
                                    : ::pwrite(m_nFd, s + done, static_cast<std::size_t>(count - done), m_nPos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that moves nothing without an error is the disk taking no more.
            m_nLastError = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
        // In append mode the kernel chose where the bytes went, so the descriptor's own offset
        // gives the new position.
        m_nPos = m_bAppend ? static_cast<long long>(::lseek(m_nFd, 0, SEEK_CUR)) : m_nPos + n;
    }
    return done;
}

PositionedFileBuf::int_type PositionedFileBuf::overflow(int_type c) {
    // A flush request succeeds at once because nothing is buffered.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char_type ch = traits_type::to_char_type(c);
    // With no put area, each single character costs one xsputn call.
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

}  // namespace KessVaro
