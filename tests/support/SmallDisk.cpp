#include "support/SmallDisk.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace KessVaroTest {

SmallDisk::SmallDisk(std::uint64_t bytes) {
    if (m_Folder.path().empty()) {
        m_Reason = "no temporary folder";
        return;
    }
    m_Path = m_Folder / "disk";
    std::filesystem::create_directories(m_Path);
    // Pages of the base size whatever the kernel's default for tmpfs: huge pages would leave a file
    // room that no fill takes. A kernel that does not know the option has no huge pages either.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    const unsigned long flags = MS_NOSUID | MS_NODEV;
    if (::mount("kva-small-disk", m_Path.c_str(), "tmpfs", flags, (options + ",huge=never").c_str()) != 0 &&
        ::mount("kva-small-disk", m_Path.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        m_Reason = std::string("mounting a tmpfs is not allowed here (") + std::strerror(errno) + ")";
        return;
    }
    m_bMounted = true;
}

SmallDisk::~SmallDisk() {
    if (m_bMounted) ::umount2(m_Path.c_str(), MNT_DETACH);
}

bool SmallDisk::fill(std::uint64_t leave) {
    const std::string filler = m_Path + "/.filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    static const char block[4096] = {};
    bool full = false;
    for (;;) {
        const ssize_t n = ::write(fd, block, sizeof block);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        full = n < 0 && errno == ENOSPC;
        break;
    }
    // The last bytes of a page the filler started may still be free: single bytes take them.
    while (full) {
        const ssize_t n = ::write(fd, block, 1);
        if (n == 1) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (full && leave > 0) {
        struct stat st;
        full = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= leave &&
               ::ftruncate(fd, st.st_size - static_cast<off_t>(leave)) == 0;
    }
    ::close(fd);
    return full;
}

std::uint64_t SmallDisk::slack(const std::string& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return 0;
    const std::uint64_t given = static_cast<std::uint64_t>(st.st_blocks) * 512;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    return given > size ? given - size : 0;
}

void SmallDisk::release() {
    std::error_code ec;
    std::filesystem::remove(m_Path + "/.filler", ec);
}

}  // namespace KessVaroTest
