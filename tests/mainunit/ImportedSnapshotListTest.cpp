/*
 * Exercises ImportedSnapshotList, the record of imported snapshot files kept in a list file. The
 * file has a header line with the running snapshot's path and creation time, then one line per
 * entry giving path, creation time, modification time and size separated by ';'. load reads such a
 * file and decides from the header whether its entries still apply, and save writes the header and
 * entries back by replacing the file. needsSingletonImport and needsPatternImport compare a file
 * on disk with its listed entry to decide whether it is imported again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "KessTools/File.h"
#include "files/FilesTestUtil.h"
#include "mainunit/ImportedSnapshotList.h"

using namespace KessVaro;
using FilesTest::readText;
using FilesTest::TempDir;

namespace {

// Truncates and writes the text as is; binary mode keeps the '\n' line ends unchanged.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

TEST(ImportedSnapshotList, LoadSkipsCommentsAndBadLinesAndSaveWritesTheList) {
    TempDir dir;
    const std::string path = dir.file(".pattern");
    // A comment, a header padded with spaces, one entry with all four fields, and a line with only
    // three fields, which load drops.
    writeText(path, "# c\n  /s/public.osd;1000  \n/r/pattern/a.osd;1;2;3\n/bad;1;2\n");
    ImportedSnapshotList list("/s/public.osd", 1000);
    ASSERT_EQ(0, list.load(path));
    ASSERT_EQ(1u, list.getEntries().size());
    EXPECT_EQ("/r/pattern/a.osd", list.getEntries()[0].m_FilePath);
    EXPECT_EQ(1u, list.getEntries()[0].m_CreationTime);
    EXPECT_EQ(2u, list.getEntries()[0].m_ModificationTime);
    EXPECT_EQ(3u, list.getEntries()[0].m_Size);

    ASSERT_EQ(0, list.save(path));
    // The saved file holds only the header and the entries kept in memory; the comment and the
    // dropped line are gone.
    EXPECT_EQ("/s/public.osd;1000\n/r/pattern/a.osd;1;2;3\n", readText(path));
    // Replaced in one step: no temporary file stays behind.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()), {}));
}

TEST(ImportedSnapshotList, MissingFileLeavesTheList) {
    TempDir dir;
    ImportedSnapshotList list("/s/public.osd", 1000);
    ImportedSnapshotEntry entry;
    entry.m_FilePath = "/r/a.osd";
    list.add(entry);
    // A missing file gives a non-zero code and leaves the entries added before the call.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C58), list.load(dir.file(".singleton")));
    EXPECT_TRUE(list.contains("/r/a.osd"));
}

TEST(ImportedSnapshotList, HeaderDecidesWhetherTheEntriesBelongToTheRunningSnapshot) {
    TempDir dir;
    const std::string path = dir.file(".singleton");
    struct Case {
        const char* header;
        std::size_t entries;
    } cases[] = {
        {"/s/public.osd;1000", 1},  // same snapshot
        {"/old/public.osd;1000", 1},  // moved snapshot: entries stay, path updated
        {"/s/public.osd;999", 0},   // snapshot created anew: everything is imported again
        {"no header", 0},           // unreadable header: nothing read
    };
    for (const Case& c : cases) {
        writeText(path, std::string(c.header) + "\n\n# comment\n/r/a.osd;1;2;3\n");
        ImportedSnapshotList list("/s/public.osd", 1000);
        ASSERT_EQ(0, list.load(path)) << c.header;
        EXPECT_EQ(c.entries, list.getEntries().size()) << c.header;
        // Whatever the header said, the snapshot path and creation time stay the ones given to the
        // constructor.
        EXPECT_EQ("/s/public.osd", list.getSnapshotPath()) << c.header;
        EXPECT_EQ(1000u, list.getSnapshotCreationTime()) << c.header;
    }
}

TEST(ImportedSnapshotList, ImportRulesCompareTheListedEntry) {
    TempDir dir;
    const std::string file = dir.file("a.osd");
    writeText(file, "12345");
    ImportedSnapshotList list("/s/public.osd", 1000);
    ImportedSnapshotEntry entry;
    bool isNew = false;
    // An unlisted file needs import: isNew is set and entry is filled from the file on disk, here
    // a size of 5 bytes.
    EXPECT_TRUE(list.needsSingletonImport(file, entry, isNew));
    EXPECT_TRUE(isNew);
    EXPECT_EQ(file, entry.m_FilePath);
    EXPECT_EQ(5u, entry.m_Size);
    EXPECT_TRUE(list.needsPatternImport(file, entry));
    list.add(entry);

    ImportedSnapshotEntry now;
    EXPECT_FALSE(list.needsSingletonImport(file, now, isNew));
    EXPECT_FALSE(isNew);
    EXPECT_FALSE(list.needsPatternImport(file, now));

    // Changed modification time or size: a singleton file is imported again; a pattern file only
    // when its creation time differs.
    ASSERT_TRUE(KessTools::File::setFileMTime(file, entry.m_ModificationTime + 5000));
    EXPECT_TRUE(list.needsSingletonImport(file, now, isNew));
    EXPECT_FALSE(list.needsPatternImport(file, now));
    ImportedSnapshotEntry bigger = entry;
    bigger.m_Size = 6;
    // The listed size 6 now differs from the 5 bytes on disk, so a singleton import is needed even
    // after the modification time is set back.
    list.update(bigger);
    ASSERT_TRUE(KessTools::File::setFileMTime(file, entry.m_ModificationTime));
    EXPECT_TRUE(list.needsSingletonImport(file, now, isNew));
    ImportedSnapshotEntry older = entry;
    older.m_CreationTime = entry.m_CreationTime - 1;
    list.update(older);
    EXPECT_TRUE(list.needsPatternImport(file, now));
}

TEST(ImportedSnapshotList, SaveThatCannotReplaceTheFileKeepsIt) {
    TempDir dir;
    // A folder in the list's place cannot be replaced by a file.
    const std::string path = dir.file(".pattern");
    std::filesystem::create_directories(path + "/x");
    ImportedSnapshotList list("/s/public.osd", 1000);
    // A folder in the way and a missing parent folder give two distinct failure codes.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C57), list.save(path));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C56), list.save(dir.file("missing/.pattern")));
}
