#pragma once
// A read-write file stream whose every write is one positioned system call at the stream's
// position and whose reads are positioned too: a seek only moves that position, a flush has
// nothing to do. The snapshot's page writes (seek, write, flush) cost one pwrite, a small record
// read one pread of a read-ahead block (which a later read within it reuses). The bytes in the
// file are those the same calls would write through std::fstream.

#include <cstdint>
#include <iostream>
#include <string>

namespace KessVaro {

class PositionedFileBuf : public std::streambuf {
public:
    PositionedFileBuf() = default;
    ~PositionedFileBuf() override;
    PositionedFileBuf(const PositionedFileBuf&) = delete;
    PositionedFileBuf& operator=(const PositionedFileBuf&) = delete;

    // Opens as std::filebuf does for the mode (in|out: must exist; trunc or out alone: created
    // or emptied; app: created, writes at the end; ate: starts at the end). Null on failure.
    PositionedFileBuf* open(const std::string& path, std::ios_base::openmode mode);
    // Null when it was not open or closing failed.
    PositionedFileBuf* close();
    bool is_open() const { return m_nFd >= 0; }
    // errno of the last write or read the system refused (0: none since the open).
    int lastError() const { return m_nLastError; }
    // Cuts the file back to `size` bytes (what a write cut short left behind it goes); the position
    // is not moved. False when it is not open or the system refuses.
    bool truncate(long long size);

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    std::streamsize xsgetn(char_type* s, std::streamsize count) override;
    int_type underflow() override;
    std::streamsize xsputn(const char_type* s, std::streamsize count) override;
    int_type overflow(int_type c) override;
    int sync() override { return 0; }

private:
    // Position of the next byte the stream hands out; bytes read ahead for single-character
    // reads are given back first.
    long long position() const { return m_nPos - (egptr() - gptr()); }
    void dropReadAhead();

    int m_nFd = -1;
    int m_nLastError = 0;
    bool m_bAppend = false;
    long long m_nPos = 0;
    char m_ReadAhead[4096];
};

class PositionedFileStream : public std::iostream {
public:
    PositionedFileStream() : std::iostream(nullptr) { init(&m_Buf); }
    PositionedFileStream(const std::string& path, std::ios_base::openmode mode) : PositionedFileStream() {
        open(path, mode);
    }

    void open(const std::string& path, std::ios_base::openmode mode) {
        ++m_nOpenCount;
        if (m_Buf.open(path, mode))
            clear();
        else
            setstate(std::ios_base::failbit);
    }
    void close() {
        ++m_nOpenCount;
        if (!m_Buf.close()) setstate(std::ios_base::failbit);
    }
    bool is_open() const { return m_Buf.is_open(); }
    int lastError() const { return m_Buf.lastError(); }
    // Changes with every open and close: what was known of the file before may no longer hold.
    std::uint64_t getOpenCount() const { return m_nOpenCount; }

private:
    PositionedFileBuf m_Buf;
    std::uint64_t m_nOpenCount = 0;
};

}  // namespace KessVaro
