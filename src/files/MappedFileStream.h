#pragma once
// Read-only view of a whole file as an input stream. The file is mapped into memory, so the
// page readers' many seeks cost no system call; a file that cannot be mapped (empty, special)
// is read through an ordinary file stream instead.

#include <cstddef>
#include <fstream>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace KessVaro {

class MemoryStreamBuf : public std::streambuf {
public:
    MemoryStreamBuf(const char* data, std::size_t size);

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    std::streamsize xsgetn(char_type* s, std::streamsize count) override;
};

class MappedFileStream {
public:
    explicit MappedFileStream(const std::string& path);
    ~MappedFileStream();
    MappedFileStream(const MappedFileStream&) = delete;
    MappedFileStream& operator=(const MappedFileStream&) = delete;

    bool isOpen() const { return m_Open; }
    std::istream& stream() { return m_pMemory ? static_cast<std::istream&>(*m_pMemory) : m_File; }
    void close();

private:
    void* m_pMap = nullptr;
    std::size_t m_Size = 0;
    std::unique_ptr<MemoryStreamBuf> m_pBuf;
    std::unique_ptr<std::istream> m_pMemory;
    std::ifstream m_File;
    bool m_Open = false;
};

}  // namespace KessVaro
