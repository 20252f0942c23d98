/*
 * Checks KessTools::File against a real Linux file system, each test in its own TempFolder whose /
 * operator builds paths inside it. Covered are folder creation, rename and copy with their
 * overwrite rules, whole-tree copy and removal, sorted and filtered listings, wide names stored as
 * UTF-8, file times and the hidden attribute, and the path string helpers. Listing the folder
 * afterwards is how several tests show that no temporary file stayed behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>


#include <filesystem>

#include "KessTools/File.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

using KessTools::File;
using KessVaroTest::TempFolder;

TEST(File, CreateDirMakesParentsAndCreateTruncates) {
    TempFolder tmp;
    const std::string deep = tmp / "a/b/c";
    EXPECT_TRUE(File::createDir(deep));
    EXPECT_TRUE(File::isDir(deep));
    EXPECT_TRUE(File::createDir(deep));  // existing folder is success

    const std::string file = deep + "/f.bin";
    TempFolder::write(file, "old content");
    // create on an existing file empties it rather than failing.
    EXPECT_TRUE(File::create(file));
    EXPECT_EQ(File::size(file), 0u);
    EXPECT_FALSE(File::createDir(file));  // a file is in the way
    EXPECT_FALSE(File::create(tmp / "missing/f.bin"));
}

TEST(File, RenameReplacesTargetAndCopyHonoursOverwrite) {
    TempFolder tmp;
    TempFolder::write(tmp / "new", "new");
    TempFolder::write(tmp / "target", "old");
    EXPECT_TRUE(File::rename(tmp / "new", tmp / "target"));
    EXPECT_EQ(TempFolder::read(tmp / "target"), "new");
    EXPECT_FALSE(File::exists(tmp / "new"));

    TempFolder::write(tmp / "src", "source");
    // With overwrite false an existing target makes the copy fail and stays untouched; the default
    // overwrites.
    EXPECT_FALSE(File::copy(tmp / "src", tmp / "target", false));
    EXPECT_EQ(TempFolder::read(tmp / "target"), "new");
    EXPECT_TRUE(File::copy(tmp / "src", tmp / "target"));
    EXPECT_EQ(TempFolder::read(tmp / "target"), "source");
    // No temporary copy stays behind.
    std::vector<std::string> files;
    File::getFiles(files, tmp.path());
    EXPECT_EQ(files, (std::vector<std::string>{"src", "target"}));
    EXPECT_FALSE(File::copy(tmp / "nothing", tmp / "x"));
    EXPECT_FALSE(File::removeFile(tmp.path()));  // folders are not removed as files
}

// What the system cannot write to the disk does not replace the target, and the log says why: a
// link to the null device is one whose sync the system refuses.
TEST(File, RenameRefusesWhatCannotBeWrittenToTheDisk) {
    TempFolder tmp;
    TempFolder::write(tmp / "target", "old");
    std::filesystem::create_symlink("/dev/null", tmp / "new");
    KessVaroTest::LogCapture log(KessTools::ELogLevel_ERROR);
    EXPECT_FALSE(File::rename(tmp / "new", tmp / "target"));
    EXPECT_EQ("old", TempFolder::read(tmp / "target"));
    EXPECT_TRUE(log.contains("renaming '" + tmp / "new" + "' to '" + tmp / "target" +
                             "' failed, writing it to the disk failed, Invalid argument"));
    // A name that does not exist is refused as before, without a line.
    log.clear();
    EXPECT_FALSE(File::rename(tmp / "missing", tmp / "target"));
    EXPECT_FALSE(log.contains("renaming"));
}

TEST(File, CopyDirCopiesWholeTree) {
    TempFolder tmp;
    const std::string src = tmp / "src";
    File::createDir(src + "/sub/deeper");
    TempFolder::write(src + "/a.txt", "A");
    TempFolder::write(src + "/sub/b.txt", "B");
    TempFolder::write(src + "/sub/deeper/c.txt", "C");
    File::createDir(src + "/empty");
    // The copy must carry this modification time value over exactly.
    ASSERT_TRUE(File::setFileMTime(src + "/sub/b.txt", 1000000000123ull));

    // The folder out does not exist yet; copyDir makes it.
    const std::string dst = tmp / "out/copy";
    ASSERT_TRUE(File::copyDir(src, dst, true, false));
    EXPECT_EQ(TempFolder::read(dst + "/a.txt"), "A");
    EXPECT_EQ(TempFolder::read(dst + "/sub/b.txt"), "B");
    EXPECT_EQ(TempFolder::read(dst + "/sub/deeper/c.txt"), "C");
    EXPECT_TRUE(File::isDir(dst + "/empty"));
    std::uint64_t mtime = 0;
    ASSERT_TRUE(File::getFileMTime(dst + "/sub/b.txt", mtime));
    EXPECT_EQ(mtime, 1000000000123ull);

    // Without overwrite existing files stay; with it they are replaced.
    TempFolder::write(src + "/a.txt", "A2");
    // The fourth argument decides overwriting: false keeps the copied "A", true brings over "A2".
    EXPECT_TRUE(File::copyDir(src, dst, false, false));
    EXPECT_EQ(TempFolder::read(dst + "/a.txt"), "A");
    EXPECT_TRUE(File::copyDir(src, dst, false, true));
    EXPECT_EQ(TempFolder::read(dst + "/a.txt"), "A2");

    // A target inside the source (or the source itself) is refused.
    EXPECT_FALSE(File::copyDir(src, src + "/sub/again"));
    // Copying into a subfolder of the source, or onto itself, would write into what is being read;
    // both are refused and nothing is created.
    EXPECT_FALSE(File::copyDir(src, src));
    EXPECT_FALSE(File::exists(src + "/sub/again"));
    EXPECT_FALSE(File::copyDir(tmp / "missing", tmp / "x"));
}

TEST(File, CopiesAreWholeKeepModeAndLeaveNoTemporaries) {
    TempFolder tmp;
    // Larger than one chunk of the read-and-write path, and not a multiple of a page.
    std::string big(300 * 1024 + 7, '\0');
    // The byte pattern repeats every 251 bytes, so a chunk written at the wrong offset would not
    // compare equal.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    ASSERT_TRUE(File::createDir(tmp / "src"));
    TempFolder::write(tmp / "src/big.bin", big);
    TempFolder::write(tmp / "src/empty.bin", "");
    ASSERT_EQ(::chmod((tmp / "src/big.bin").c_str(), 0750), 0);

    ASSERT_TRUE(File::copy(tmp / "src/big.bin", tmp / "big.copy"));
    EXPECT_EQ(TempFolder::read(tmp / "big.copy"), big);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "big.copy").c_str(), &st), 0);
    // Only the permission bits are compared; 0750 must survive the copy.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_TRUE(File::copy(tmp / "src/empty.bin", tmp / "empty.copy"));
    EXPECT_EQ(File::size(tmp / "empty.copy"), 0u);
    // Files of pseudo file systems report no size but have content.
    ASSERT_TRUE(File::copy("/proc/self/status", tmp / "status.copy"));
    EXPECT_NE(TempFolder::read(tmp / "status.copy").find("Name:"), std::string::npos);

    ASSERT_TRUE(File::copyDir(tmp / "src", tmp / "dir/copy", false, true));
    EXPECT_EQ(TempFolder::read(tmp / "dir/copy/big.bin"), big);
    EXPECT_EQ(File::size(tmp / "dir/copy/empty.bin"), 0u);
    std::vector<std::string> files;
    File::getFiles(files, tmp / "dir/copy");
    EXPECT_EQ(files, (std::vector<std::string>{"big.bin", "empty.bin"}));
    files.clear();
    File::getFiles(files, tmp.path());
    // Only the three copies are in the folder: no temporary file remains from any of them.
    EXPECT_EQ(files, (std::vector<std::string>{"big.copy", "empty.copy", "status.copy"}));

    EXPECT_TRUE(File::syncData(tmp / "big.copy"));
    EXPECT_FALSE(File::syncData(tmp / "missing"));
    // syncData accepts only an existing regular file: a missing name and the folder dir both fail.
    EXPECT_FALSE(File::syncData(tmp / "dir"));
}

TEST(File, RemoveDirRecursive) {
    TempFolder tmp;
    const std::string dir = tmp / "tree";
    File::createDir(dir + "/x/y");
    TempFolder::write(dir + "/x/y/f", "f");
    TempFolder::write(tmp / "keep", "keep");
    // If the link were followed, removing the tree would delete keep and the test folder itself.
    std::filesystem::create_directory_symlink(tmp.path(), dir + "/link");  // must not be followed

    EXPECT_TRUE(File::removeDirRecursive(dir));
    EXPECT_FALSE(File::exists(dir));
    EXPECT_TRUE(File::exists(tmp / "keep"));
    // A second call fails since the tree is gone, and a plain file is not removed as a tree.
    EXPECT_FALSE(File::removeDirRecursive(dir));
    EXPECT_FALSE(File::removeDirRecursive(tmp / "keep"));
}

TEST(File, ListingsAreSortedAndFiltered) {
    TempFolder tmp;
    for (const char* name : {"b.osd", "a.OSD", "c.osd.bak", "20260101log.txt", "x.txt", ".hidden.osd"})
        TempFolder::write(tmp / name, "-");
    for (const char* name : {"hist2", "BK_2", "BK_1", "-trans"}) File::createDir(tmp / name);

    std::vector<std::string> list;
    // The suffix match ignores case, so a.OSD is listed and c.osd.bak is not; names sort by bytes,
    // putting .hidden.osd first.
    ASSERT_TRUE(File::getFiles(list, tmp.path(), ".osd"));
    EXPECT_EQ(list, (std::vector<std::string>{".hidden.osd", "a.OSD", "b.osd"}));
    File::getFiles(list, tmp.path(), "log.txt");
    EXPECT_EQ(list, (std::vector<std::string>{"20260101log.txt"}));
    File::getFiles(list, tmp.path(), "*.txt");
    EXPECT_EQ(list, (std::vector<std::string>{"20260101log.txt", "x.txt"}));
    File::getFiles(list, tmp.path());
    // Without a filter the six files are listed and the four folders are not.
    EXPECT_EQ(list.size(), 6u);

    ASSERT_TRUE(File::getDirs(list, tmp.path()));
    // getDirs includes . and .. and sorts by byte value, so -trans comes before the capitals and
    // hist2 last.
    EXPECT_EQ(list, (std::vector<std::string>{".", "..", "-trans", "BK_1", "BK_2", "hist2"}));
    EXPECT_FALSE(File::getDirs(list, tmp / "missing"));
    // A missing folder fails and leaves the list empty, not holding the last result.
    EXPECT_TRUE(list.empty());

    std::vector<std::wstring> wide;
    ASSERT_TRUE(File::getFiles(wide, std::wstring(tmp.path().begin(), tmp.path().end()), L".osd"));
    EXPECT_EQ(wide.size(), 3u);
}

TEST(File, WideNamesAreUtf8OnDisk) {
    TempFolder tmp;
    const std::wstring folder(tmp.path().begin(), tmp.path().end());
    const std::wstring name = folder + L"/Gr\u00fc\u00dfe\U0001F404.ini";
    ASSERT_TRUE(File::create(name));
    // The wide name lands on disk as UTF-8 bytes, found through the narrow path.
    EXPECT_TRUE(File::exists(tmp / "Gr\xC3\xBC\xC3\x9F" "e\xF0\x9F\x90\x84.ini"));
    std::vector<std::wstring> list;
    File::getFiles(list, folder, L".ini");
    ASSERT_EQ(list.size(), 1u);
    // Wide listings give bare names, equal to getFileName of the full path.
    EXPECT_EQ(list[0], File::getFileName(name));
}

TEST(File, TimesAndHiddenAttribute) {
    TempFolder tmp;
    const std::string file = tmp / ".list";
    TempFolder::write(file, "x");
    std::uint64_t ctime = 0, mtime = 0;
    ASSERT_TRUE(File::setFileMTime(file, 1700000000456ull));
    ASSERT_TRUE(File::getFileMTime(file, mtime));
    EXPECT_EQ(mtime, 1700000000456ull);
    EXPECT_TRUE(File::getFileCTime(file, ctime));
    EXPECT_GT(ctime, 0u);
    EXPECT_FALSE(File::getFileMTime(tmp / "missing", mtime));

    // A leading dot counts as hidden; setHidden succeeds on such a file and fails on a visible
    // one.
    EXPECT_TRUE(File::isHidden(file));
    EXPECT_TRUE(File::setHidden(file));
    TempFolder::write(tmp / "visible", "x");
    EXPECT_FALSE(File::isHidden(tmp / "visible"));
    EXPECT_FALSE(File::setHidden(tmp / "visible"));
}

TEST(File, PathHelpers) {
    struct Case { std::string path, folder, name, stem; };
    // Each row gives folder, file name and stem: a trailing slash leaves no name, a bare name has
    // folder ".", a root-level file has "/", only the last extension is dropped and a leading dot
    // is no extension.
    const Case cases[] = {
        {"/data/sys/public.osd", "/data/sys", "public.osd", "public"},
        {"rel/dir/", "rel/dir", "", ""},
        {"file.tar.gz", ".", "file.tar.gz", "file.tar"},
        {"/top", "/", "top", "top"},
        {".hidden", ".", ".hidden", ".hidden"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(File::stripFileName(c.path), c.folder) << c.path;
        EXPECT_EQ(File::getFileName(c.path), c.name) << c.path;
        EXPECT_EQ(File::getFileNameWithoutExtension(c.path), c.stem) << c.path;
    }
    // combinePath drops a leading ./ and keeps a trailing slash, adds a separator only when one is
    // missing, and an absolute second part replaces the first.
    EXPECT_EQ(File::combinePath("/cur", "./data/"), "/cur/data/");
    EXPECT_EQ(File::combinePath("/cur/", "hist"), "/cur/hist");
    EXPECT_EQ(File::combinePath("/cur", "/abs/log"), "/abs/log");
    EXPECT_EQ(File::combinePath(L"/cur", L"d\u00e4t"), L"/cur/d\u00e4t");
    EXPECT_EQ(File::buildOSPath("C:\\a\\b"), "C:/a/b");
    // getFullPathName resolves . and .. and drops the trailing slash; a relative path is taken
    // from the current folder.
    EXPECT_EQ(File::getFullPathName("/x/./y/../z/"), "/x/z");
    EXPECT_EQ(File::getFullPathName("rel"), File::getCurrentDir() + "/rel");
    EXPECT_EQ(File::getFileName(File::getExePath()), "test_platform");

    const std::string before = File::getGlobalResDir();
    // By default the resource folder is the executable's folder; setting it strips the trailing
    // slash, and an empty string restores the default.
    EXPECT_EQ(before, File::stripFileName(File::getExePath()));
    File::setGlobalResDir(L"/srv/res/");
    EXPECT_EQ(File::getGlobalResDirW(), L"/srv/res");
    File::setGlobalResDir(std::string());
    EXPECT_EQ(File::getGlobalResDir(), before);
}
