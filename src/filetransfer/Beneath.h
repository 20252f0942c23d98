#pragma once
// Paths received from the network are opened beneath the folder they belong to, never through a
// symbolic link and never out of the folder: by openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where
// the kernel has it, else one component after the other with openat and O_NOFOLLOW. The folders a
// transfer creates are made the same way, one below the other.

#include <sys/types.h>

#include <string>

namespace KessVaro::FileTransfer {

enum class Resolution {
    Kernel,  // openat2; falls back to Walk for good when the kernel lacks it
    Walk,    // openat with O_NOFOLLOW, one component at a time
};

// Kernel until openat2 was found missing.
Resolution defaultResolution();

// Descriptor of relative ("/" separators, relative to folder) opened beneath the open folder with
// flags (O_CLOEXEC is added) and mode; -1 with errno on failure: ELOOP for a symbolic link on the way
// or at the end, EXDEV for a path that would leave the folder, ENOENT, ENOTDIR as usual.
int openBeneath(int folder, const std::string& relative, int flags, mode_t mode = 0,
                Resolution how = defaultResolution());
// Descriptor of the folder relative beneath folder; with create, its missing folders are made first,
// each in its parent opened beneath folder. An empty relative is the folder itself.
int openFolderBeneath(int folder, const std::string& relative, bool create, Resolution how = defaultResolution());

// One owned descriptor, closed when replaced or destroyed.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_nFd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_nFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_nFd; }
    bool valid() const { return m_nFd >= 0; }
    int release() {
        const int fd = m_nFd;
        m_nFd = -1;
        return fd;
    }
    // Closes the held descriptor (errno is kept) and takes fd.
    void reset(int fd = -1);

private:
    int m_nFd = -1;
};

}  // namespace KessVaro::FileTransfer
