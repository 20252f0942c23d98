/*
 * Exercises the object-level snapshot calls on a live store object. appendObject writes the
 * object's groups after the 64-byte header, and reload reads the object back so its groups can be
 * compared with the handle's. seekObjectGroup, rewriteObjectGroups, rewriteObject and
 * deleteObjectPages then locate, move and delete its pages in the same stream. Each test builds
 * its own StoreFile fixture, which supplies the store, stream and path these calls share, and
 * releases every handle it creates. Refusals are checked by their exact result codes and, in the
 * handle checks, by the logged message as well.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "FilesTestUtil.h"
#include "KessVaro/ChangesMap.h"
#include "StoreFileFixture.h"
#include "files/SnapshotObjects.h"
#include "files/SnapshotReader.h"
#include "objstore/DataTypes.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using FilesTest::Bytes;
using KessTypes::Binary16;
namespace Plain = KessVaroTest::Types::Plain;

using FilesTest::kChanger;
using FilesTest::StoreFile;

TEST(SnapshotObjects, ObjectWrittenAndLoadedBackHoldsEqualGroups) {
    StoreFile f;
    const Binary16 id(std::int32_t{5});
    ObjHandle* h = f.store.create(KessVaroTest::Types::PLAIN, id);
    ASSERT_NE(nullptr, h);
    int count = 7;
    ASSERT_EQ(0, f.store.mng.setAttribUnsave<DT::Int32>(h, false, 2000, kChanger, Plain::COUNT, &count, 1, false));
    f.setValues(h, 4, 100);
    ASSERT_EQ(0, f.store.mng.setAttribUnsave(h, false, 2500, kChanger, Plain::DESCRIPTION,
                                             std::string("a variable text"), false));
    std::uint64_t offset = 0;
    ASSERT_EQ(0, appendObject(f.store.mng, h, f.stream, offset));
    // The first object of a fresh snapshot begins right after the 64-byte file header.
    EXPECT_EQ(64u, offset);

    ObjHandle* loaded = f.reload(id);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(f.groups(h), f.groups(loaded));
    f.store.release(loaded);

    // The constant group has no list entry; the default ones have entries without pages.
    std::uint64_t page = 1;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA3C), seekObjectGroup(h, f.stream, offset, 6, page));
    // The stream is cleared so that any failed state left by the refused seek cannot fail the next
    // seek.
    f.stream.clear();
    EXPECT_EQ(0, seekObjectGroup(h, f.stream, offset, 5, page));
    // A default group's list entry holds page 0, which overwrites the 1 the caller passed in.
    EXPECT_EQ(0u, page);
    f.store.release(h);
}

TEST(SnapshotObjects, GrownContainerMovesAndRewritesFollowTheChangesMap) {
    StoreFile f;
    const Binary16 id(std::int32_t{6});
    ObjHandle* h = f.store.create(KessVaroTest::Types::PLAIN, id);
    ASSERT_NE(nullptr, h);
    f.setValues(h, 10, 0);
    std::uint64_t offset = 0;
    ASSERT_EQ(0, appendObject(f.store.mng, h, f.stream, offset));
    std::uint64_t oldPage = 0;
    // Group 4 holds the values from setValues; its page offset is kept so the test can check that
    // growing from 10 to 15 values moves it.
    ASSERT_EQ(0, seekObjectGroup(h, f.stream, offset, 4, oldPage));

    f.setValues(h, 15, 50);
    ChangesMap changes;
    // Only group 4 is marked as changed, so rewriteObjectGroups writes that group alone.
    changes.setID(4);
    ASSERT_EQ(0, rewriteObjectGroups(f.store.mng, h, f.stream, offset, &changes));
    std::uint64_t newPage = 0;
    ASSERT_EQ(0, seekObjectGroup(h, f.stream, offset, 4, newPage));
    EXPECT_NE(oldPage, newPage);
    const Bytes b = FilesTest::readAll(f.path);
    EXPECT_EQ(EPageState_INVALID, b[oldPage + 9]);
    // The size of the abandoned page, read from byte 1 of its header, is what the header's
    // fragmentation counter now holds.
    EXPECT_EQ(FilesTest::getLE(b, oldPage + 1, 4), readFragmentation(f.stream));

    int count = 9;
    ASSERT_EQ(0, f.store.mng.setAttribUnsave<DT::Int32>(h, false, 2000, kChanger, Plain::COUNT, &count, 1, false));
    ASSERT_EQ(0, rewriteObject(f.store.mng, h, f.stream, offset));
    ObjHandle* loaded = f.reload(id);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(f.groups(h), f.groups(loaded));
    f.store.release(loaded);

    // Without a changes map there is nothing to pick the groups by, and the call is refused.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA39), rewriteObjectGroups(f.store.mng, h, f.stream, offset, nullptr));
    // Offset 0 is the file header, not an object record, so the group rewrite is refused.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FBD), rewriteObjectGroup(f.store.mng, h, f.stream, 4, 0));
    EXPECT_EQ(0, rewriteObjectGroup(f.store.mng, h, f.stream, 6, offset));  // constant: nothing to write
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FCA), deleteObjectPages(f.store.mng, nullptr, f.stream, offset));
    ASSERT_EQ(0, deleteObjectPages(f.store.mng, h, f.stream, offset));
    // The stream is flushed because loadObjectFromFile opens the file by its path and must see the
    // deleted marks.
    f.stream.flush();
    ObjHandle* gone = nullptr;
    // With its pages deleted, the id is no longer found. This gives the same code the pages tests
    // get when they search for a deleted object.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B2), loadObjectFromFile(f.store.mng, gone, f.path, id, KessVaroTest::Types::PLAIN));
    f.store.release(h);
}

TEST(SnapshotObjects, HandleChecksOfTheReaders) {
    StoreFile f;
    KessVaroTest::LogCapture log;
    std::uint64_t offset = 0;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B3), findObjectRecord(f.store.mng, nullptr, f.stream, offset));
    EXPECT_TRUE(log.contains("seek object failed, hObj is NULL, error code -1009997", KessTools::ELogLevel_ERROR));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B3), seekObjectGroup(nullptr, f.stream, 64, 3, offset));
    EXPECT_TRUE(log.contains("seek object group 3 failed, hObj is NULL, error code -1009997"));
    ObjHandle* h = f.store.create(KessVaroTest::Types::PLAIN, Binary16(std::int32_t{1}));
    // A handle that is already non-null is refused before the file is read; a load needs an empty
    // handle to fill.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B4), loadObjectFromFile(f.store.mng, h, f.path, Binary16(std::int32_t{1}), 5000));
    EXPECT_TRUE(log.contains("seek object failed, hObj is not NULL, error code -1009996"));
    ObjHandle* none = nullptr;
    // A missing file gives the same code that validateSnapshotFile returns for a missing file.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB4), loadObjectFromFile(f.store.mng, none, f.dir.file("missing.osd"),
                                                       Binary16(std::int32_t{1}), 5000));
    f.store.release(h);
}
