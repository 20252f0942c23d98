/*
 * Opens paths beneath an already open folder descriptor, refusing symbolic links and any path that
 * would leave the folder. openBeneath tries openat2 first. Once the kernel answers ENOSYS, it
 * records that in a process-wide flag and walks the path itself, one O_NOFOLLOW openat per
 * component. openFolderBeneath opens a folder the same way and, when asked, creates the missing
 * folders one at a time, each opened beneath its parent. UniqueFd owns the intermediate
 * descriptors and keeps errno across its closes, so callers see the error of the failing open.
 */
#include "filetransfer/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace KessVaro::FileTransfer {

namespace {

// Set once openat2 reported ENOSYS and never cleared; atomic since it is read and written without
// a lock.
std::atomic<bool> g_bKernelLacksOpenat2{false};

// The components of a relative path; false (errno EXDEV) for one that leaves the folder.
bool components(const std::string& relative, std::vector<std::string>& parts) {
    // Absolute paths and any ".." part are refused outright rather than resolved. Empty and "."
    // parts are dropped, so "a//./b/" gives "a" and "b", and an empty path gives no parts.
    if (!relative.empty() && relative.front() == '/') {
        errno = EXDEV;
        return false;
    }
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        if (part == "..") {
            errno = EXDEV;
            return false;
        }
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return true;
}

// openat with O_NOFOLLOW; a link where a folder is asked for reports ENOTDIR, told apart here as ELOOP
// as openat2 reports it.
int openNoFollow(int at, const std::string& name, int flags, mode_t mode) {
    const int fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    // fstatat may itself change errno, so ENOTDIR is set again when the name is not a link.
    if (fd < 0 && errno == ENOTDIR) {
        struct stat info {};
        if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) errno = ELOOP;
        else errno = ENOTDIR;
    }
    return fd;
}

int openWalking(int folder, const std::string& relative, int flags, mode_t mode) {
    std::vector<std::string> parts;
    if (!components(relative, parts)) return -1;
    // No parts means the folder itself, reopened through ".".
    if (parts.empty()) return ::openat(folder, ".", flags | O_CLOEXEC, mode);
    UniqueFd current;
    int at = folder;
    // Every component but the last is opened as a folder with O_NOFOLLOW. Each new descriptor
    // replaces and closes the one before, and the caller's folder is never closed.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(openNoFollow(at, parts[i], O_RDONLY | O_DIRECTORY, 0));
        if (!next.valid()) return -1;
        current = std::move(next);
        at = current.get();
    }
    return openNoFollow(at, parts.back(), flags, mode);
}

int openWithKernel(int folder, const std::string& relative, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless the flags create a file, so mode is passed only with
    // O_CREAT.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const char* path = relative.empty() ? "." : relative.c_str();
    long fd;
    do {
        fd = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

}  // namespace

void UniqueFd::reset(int fd) {
    if (m_nFd >= 0) {
        // errno is saved around close so an error left by a failed open is still there for the
        // caller after cleanup.
        const int saved = errno;
        ::close(m_nFd);
        errno = saved;
    }
    m_nFd = fd;
}

Resolution defaultResolution() { return g_bKernelLacksOpenat2.load() ? Resolution::Walk : Resolution::Kernel; }

int openBeneath(int folder, const std::string& relative, int flags, mode_t mode, Resolution how) {
    if (how == Resolution::Kernel) {
        const int fd = openWithKernel(folder, relative, flags, mode);
        // Only ENOSYS switches to walking; any other failure, such as ELOOP or EXDEV, is returned
        // as the kernel reported it.
        if (fd >= 0 || errno != ENOSYS) return fd;
        g_bKernelLacksOpenat2.store(true);
    }
    return openWalking(folder, relative, flags, mode);
}

int openFolderBeneath(int folder, const std::string& relative, bool create, Resolution how) {
    const int fd = openBeneath(folder, relative, O_RDONLY | O_DIRECTORY, 0, how);
    // Creation is tried only when something on the path is missing (ENOENT); other errors return
    // at once.
    if (fd >= 0 || !create || errno != ENOENT) return fd;
    std::vector<std::string> parts;
    if (!components(relative, parts)) return -1;
    UniqueFd current(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& part : parts) {
        if (!current.valid()) return -1;
        UniqueFd next(openBeneath(current.get(), part, O_RDONLY | O_DIRECTORY, 0, how));
        if (!next.valid() && errno == ENOENT) {
            // mkdirat does not follow a link standing under that name: the open after it refuses it.
            if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
            next.reset(openBeneath(current.get(), part, O_RDONLY | O_DIRECTORY, 0, how));
        }
        // A failed open leaves current invalid. The next part then returns -1, and after the last
        // part release returns -1 with the open's errno.
        current = std::move(next);
    }
    return current.release();
}

}  // namespace KessVaro::FileTransfer
