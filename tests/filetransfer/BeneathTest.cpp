// Opening beneath a folder, by openat2 and by the component walk that stands in where the kernel lacks
// it: both refuse every symbolic link and every way out of the folder, and make the folders asked for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "filetransfer/Beneath.h"
#include "support/TempFolder.h"

using namespace KessVaro::FileTransfer;
using KessVaroTest::TempFolder;

namespace {

// Every test runs once per Resolution, so openat2 and the component walk must give the same
// results.
class Beneath : public ::testing::TestWithParam<Resolution> {
protected:
    void SetUp() override {
        // The fixture builds two links: "up" points outside the root, and "sub/link" points to a
        // file inside it.
        std::filesystem::create_directories(m_Root + "/sub");
        std::filesystem::create_directories(m_Outside);
        std::ofstream(m_Root + "/sub/file") << "x";
        std::filesystem::create_directory_symlink(m_Outside, m_Root + "/up");
        // A link that stays inside is refused all the same.
        std::filesystem::create_symlink(m_Root + "/sub/file", m_Root + "/sub/link");
        // Every open below is resolved relative to this descriptor of the root.
        m_RootFd.reset(::open(m_Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(m_RootFd.valid());
    }

    // 0 when it opened, else the errno.
    int opened(int fd) {
        // errno is read before close, which could overwrite it.
        const int error = fd >= 0 ? 0 : errno;
        if (fd >= 0) ::close(fd);
        return error;
    }

    TempFolder m_Dir;
    const std::string m_Root = m_Dir / "root";
    const std::string m_Outside = m_Dir / "outside";
    UniqueFd m_RootFd;
};

TEST_P(Beneath, FilesOpenOnlyBeneathTheFolderAndNeverThroughALink) {
    struct Case {
        const char* relative;
        int flags;
        int error;
    } cases[] = {
        {"sub/file", O_RDONLY, 0},
        {"sub//./file", O_RDONLY, 0},
        {"sub/new", O_WRONLY | O_CREAT, 0},
        {"up/x", O_WRONLY | O_CREAT, ELOOP},
        {"up", O_RDONLY | O_DIRECTORY, ELOOP},
        {"sub/link", O_RDONLY, ELOOP},
        {"sub/link", O_WRONLY | O_CREAT | O_TRUNC, ELOOP},
        {"../outside/x", O_WRONLY | O_CREAT, EXDEV},
        {"sub/../../outside/x", O_WRONLY | O_CREAT, EXDEV},
        {"/tmp/x", O_WRONLY | O_CREAT, EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        // Extra slashes and "." are accepted, any link gives ELOOP, and any path leaving the root,
        // through ".." or as an absolute path, gives EXDEV.
        EXPECT_EQ(c.error, opened(openBeneath(m_RootFd.get(), c.relative, c.flags, 0644, GetParam())));
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_Outside));
    // The file is still 1 byte, so the O_TRUNC open through the link truncated nothing.
    EXPECT_EQ(1, std::filesystem::file_size(m_Root + "/sub/file"));
}

TEST_P(Beneath, FoldersAreMadeOneBelowTheOther) {
    EXPECT_EQ(0, opened(openFolderBeneath(m_RootFd.get(), "a/b/c", true, GetParam())));
    EXPECT_TRUE(std::filesystem::is_directory(m_Root + "/a/b/c"));
    // An empty path opens the root itself.
    EXPECT_EQ(0, opened(openFolderBeneath(m_RootFd.get(), "", false, GetParam())));
    EXPECT_EQ(ENOENT, opened(openFolderBeneath(m_RootFd.get(), "d", false, GetParam())));
    EXPECT_FALSE(std::filesystem::exists(m_Root + "/d"));
    EXPECT_EQ(ELOOP, opened(openFolderBeneath(m_RootFd.get(), "up/new", true, GetParam())));
    EXPECT_EQ(EXDEV, opened(openFolderBeneath(m_RootFd.get(), "a/../../outside/new", true, GetParam())));
    // A regular file used as a folder gives ENOTDIR rather than being replaced.
    EXPECT_EQ(ENOTDIR, opened(openFolderBeneath(m_RootFd.get(), "sub/file/new", true, GetParam())));
    EXPECT_TRUE(std::filesystem::is_empty(m_Outside));
}

INSTANTIATE_TEST_SUITE_P(Resolutions, Beneath, ::testing::Values(Resolution::Kernel, Resolution::Walk),
                         [](const ::testing::TestParamInfo<Resolution>& info) {
                             // Names the two instances after their resolution.
                             return info.param == Resolution::Kernel ? "Openat2" : "Walk";
                         });

}  // namespace
