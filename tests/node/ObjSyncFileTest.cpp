// The synchronisation's sync file: made for its creator when missing, replaced when another made it.

#include <gtest/gtest.h>

#include <filesystem>

#include "files/SyncFile.h"
#include "support/TempFolder.h"
#include "node/ObjSync.h"

using namespace KessVaro;
using KessTypes::Binary16;

TEST(ObjSyncFile, MadeWhenMissingAndReplacedForAnotherCreator) {
    KessVaroTest::TempFolder dir;
    // ".osync" is the sync file that readSyncFile works on in the given folder. The lambda reads
    // its header back to get the creator ID.
    const std::string path = (std::filesystem::path(dir.path()) / ".osync").string();
    const Binary16 first(std::int32_t{1}), second(std::int32_t{2});
    auto creator = [&] {
        SyncFileHeader header;
        EXPECT_EQ(0, header.readFromFile(path));
        return header.getCreatorID();
    };
    {
        ObjSync objSync;
        // The file does not exist yet, so readSyncFile makes it with first as its creator.
        EXPECT_EQ(0, objSync.readSyncFile(dir.path(), first));
        EXPECT_TRUE(objSync.stop());  // closes the file
    }
    EXPECT_EQ(first, creator());
    {
        ObjSync objSync;
        EXPECT_EQ(0, objSync.readSyncFile(dir.path(), first));  // kept
        EXPECT_TRUE(objSync.stop());
    }
    EXPECT_EQ(first, creator());
    {
        ObjSync objSync;
        // Another creator ID makes readSyncFile replace the file, so its header now names second.
        EXPECT_EQ(0, objSync.readSyncFile(dir.path(), second));
        EXPECT_TRUE(objSync.stop());
    }
    EXPECT_EQ(second, creator());
}
