#pragma once
// Read-only view of a whole file as an input stream. The file is mapped into memory, so the page
// readers' many seeks cost no system call and a load reads the pages where they lie (the stream's
// MemoryStreamBuf shows the bytes); a regular file that cannot be mapped is read into memory whole,
// any other file (empty, special) is read through an ordinary file stream.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace KessVaro {

class MemoryStreamBuf : public std::streambuf {
public:
    // `mapped`: the bytes are a read-only mapping of a file.
    MemoryStreamBuf(const char* data, std::size_t size, bool mapped = false);
    const char* data() const { return eback(); }
    std::size_t size() const { return static_cast<std::size_t>(egptr() - eback()); }
    bool isMapped() const { return m_bMapped; }
    // Gives the memory of the whole pages before `offset` back to the system where the bytes are a
    // mapping: read again, they come back from the file. Keeps a long scan from holding the whole file.
    void releaseBefore(std::size_t offset) const;

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    std::streamsize xsgetn(char_type* s, std::streamsize count) override;

private:
    bool m_bMapped;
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
    std::vector<char> m_Copy;
    std::size_t m_Size = 0;
    std::unique_ptr<MemoryStreamBuf> m_pBuf;
    std::unique_ptr<std::istream> m_pMemory;
    std::ifstream m_File;
    bool m_Open = false;
};

}  // namespace KessVaro
