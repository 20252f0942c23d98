#pragma once
// A small file system of its own for a test: a tmpfs of the given size mounted on a fresh folder
// while the object lives, so that writes can meet a full disk. Mounting needs the right to mount;
// where it is missing, mounted() is false and reason() says why (the test skips with it).
//
// fill() takes every byte still free with a filler file; release() gives them back. A full disk
// still lets a file grow into the rest of the last page it was given: slack() says by how much, so
// that a test can make what must be refused larger than that.

#include <cstdint>
#include <string>

#include "support/TempFolder.h"

namespace KessVaroTest {

class SmallDisk {
public:
    explicit SmallDisk(std::uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_bMounted; }
    const std::string& reason() const { return m_Reason; }
    const std::string& path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

    // Writes into the filler file until the disk refuses more, then gives `leave` bytes back (as
    // whole pages); true when it ended full.
    bool fill(std::uint64_t leave = 0);
    void release();
    // The bytes the file can still take without the disk giving it a new page.
    static std::uint64_t slack(const std::string& file);

private:
    TempFolder m_Folder;
    std::string m_Path;
    std::string m_Reason;
    bool m_bMounted = false;
};

}  // namespace KessVaroTest
