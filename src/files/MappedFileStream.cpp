#include "files/MappedFileStream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace KessVaro {

MemoryStreamBuf::MemoryStreamBuf(const char* data, std::size_t size) {
    char* begin = const_cast<char*>(data);
    setg(begin, begin, begin + size);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = 0;
    if (dir == std::ios_base::cur) base = gptr() - eback();
    else if (dir == std::ios_base::end) base = egptr() - eback();
    const off_type target = base + off;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

std::streamsize MemoryStreamBuf::xsgetn(char_type* s, std::streamsize count) {
    const std::streamsize available = egptr() - gptr();
    const std::streamsize n = count < available ? count : available;
    if (n > 0) {
        std::memcpy(s, gptr(), static_cast<std::size_t>(n));
        gbump(static_cast<int>(n));
    }
    return n;
}

MappedFileStream::MappedFileStream(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            m_pMap = map;
            m_Size = static_cast<std::size_t>(st.st_size);
            ::madvise(m_pMap, m_Size, MADV_SEQUENTIAL);
            m_pBuf = std::make_unique<MemoryStreamBuf>(static_cast<const char*>(m_pMap), m_Size);
            m_pMemory = std::make_unique<std::istream>(m_pBuf.get());
            m_Open = true;
        }
    }
    ::close(fd);
    if (!m_Open) {
        m_File.open(path, std::ios::in | std::ios::binary);
        m_Open = m_File.is_open();
    }
}

MappedFileStream::~MappedFileStream() { close(); }

void MappedFileStream::close() {
    m_pMemory.reset();
    m_pBuf.reset();
    if (m_pMap != nullptr) ::munmap(m_pMap, m_Size);
    m_pMap = nullptr;
    m_Size = 0;
    if (m_File.is_open()) m_File.close();
    m_Open = false;
}

}  // namespace KessVaro
