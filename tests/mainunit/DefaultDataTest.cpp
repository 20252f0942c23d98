/*
 * Tests how default snapshot files get into the store. Files in the singleton folder are imported
 * with their own singleton IDs. Files in the pattern folder are cloned under new IDs, with
 * references rewritten to the clones. A snapshot can be converted into singleton clones, and
 * references can be updated or reset. MainUnitStore provides the store, the file folders and the
 * configuration, and SnapshotAuthor writes the test files. Files already handled are recorded in a
 * list in the system folder, ".singleton" or ".pattern", and later calls consult it. env.reopen
 * starts the store again from its snapshot, which shows what was actually written.
 */
#include <gtest/gtest.h>

#include "KessTools/File.h"
#include "KessTools/Tools.h"
#include "MainUnitStore.h"
#include "ddi/WellKnownAttribs.h"
#include "mainunit/DefaultData.h"
#include "mainunit/ImportedSnapshotList.h"
#include "support/LogCapture.h"
#include "support/NumberedId.h"

using namespace KessVaro;
using namespace MainUnitTest;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_WARN;
using KessVaroTest::LogCapture;
using KessVaroTest::id;
using KessVaroTest::Types::PLAIN;
namespace Plain = KessVaroTest::Types::Plain;

namespace {

// Type ID of the location objects used below.
constexpr std::uint32_t LOCATION1 = 330;

class DefaultDataTest : public ::testing::Test {
protected:
    MainUnitStore env;

    std::int32_t singletons() { return readSingletonFiles(&env.files(), &env.conf, &env.mng()); }
    std::int32_t patterns() { return readPatternFiles(&env.files(), &env.conf, &env.mng(), false, true); }

    // Every registered object of the type.
    std::vector<ObjHandle*> objectsOf(std::uint32_t typeID) {
        KessTools::CriticalSection::Lock lock(env.mng().getLock());
        std::vector<ObjHandle*> list;
        auto found = env.mng().getRegistry().find(typeID);
        if (found == env.mng().getRegistry().end()) return list;
        for (const auto& [objID, obj] : found->second) {
            ObjHandle* handle = nullptr;
            EXPECT_EQ(0, env.mng().getObj(handle, typeID, objID));
            list.push_back(handle);
        }
        return list;
    }
    void release(std::vector<ObjHandle*>& list) { freeObjHandles(&env.mng(), list); }

    Binary16 idOf(ObjHandle* handle) {
        KessTools::CriticalSection::Lock lock(env.mng().getLock());
        Binary16 value;
        EXPECT_EQ(0, env.mng().getObjPropID(handle, value));
        return value;
    }
    // Reads value 0 of an ID attribute, Plain::REF unless another attribute is given.
    Binary16 ref(ObjHandle* handle, std::uint8_t attrib = Plain::REF) {
        Binary16 value;
        EXPECT_EQ(0, env.mng().getAttrib<DT::ID>(handle, attrib, &value, 0));
        return value;
    }
    std::vector<Binary16> ids(ObjHandle* handle, std::uint8_t attrib) { return readIDs(env.mng(), handle, attrib); }
    int count(ObjHandle* handle) {
        int value = 0;
        EXPECT_EQ(0, env.mng().getAttrib<DT::Int32>(handle, Plain::COUNT, &value, 0));
        return value;
    }
    // Loads the named list of imported files from the system folder, built against the current
    // snapshot path and creation time.
    ImportedSnapshotList listed(const char* name) {
        ImportedSnapshotList list(env.files().getSnapshotPath(), env.files().getSnapshotCreationTime());
        list.load(env.systemDir() + "/" + name);
        return list;
    }
};

TEST_F(DefaultDataTest, NoSingletonFilesImportNothingAndWriteNoList) {
    const std::string list = env.systemDir() + "/.singleton";
    EXPECT_EQ(0, singletons());
    // Without files there is nothing to record, so no list file is created.
    EXPECT_FALSE(KessTools::File::exists(list));
    // A file in the singleton folder that is not a snapshot is ignored: still 0 and still no list.
    FilesTest::writeAll(env.defaultDir("singleton") + "/readme.txt", {1, 2, 3});
    EXPECT_EQ(0, singletons());
    EXPECT_FALSE(KessTools::File::exists(list));
    // Without a files object the call fails with this code, the same one updateObjIdRefs returns
    // for a null object list.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA39), readSingletonFiles(nullptr, &env.conf, &env.mng()));
}

TEST_F(DefaultDataTest, SingletonFileRegistersItsSingletonObjectsOnceAndUpdatesOnlyNewerGroups) {
    const Binary16 first = singletonID(), second = singletonID();
    const std::string path = env.defaultDir("singleton") + "/base.osd";
    {
        SnapshotAuthor author(env);
        author.setCount(author.add(PLAIN, first), 11, 2000);
        // Rejected with a warning while the next object is still processed: the file still
        // succeeds and imports the two singletons.
        author.add(PLAIN, id(5));  // an ordinary identifier has no place among singletons
        ObjHandle* other = author.add(PLAIN, second);
        author.setCount(other, 22, 2000);
        author.setIDs(other, Plain::REF, {first}, 2000);
        author.write(path);
    }
    LogCapture log;
    ASSERT_EQ(0, singletons());
    EXPECT_EQ(1u, log.count("updating singleton object read from snapshot file " + path +
                                " warning, ObjectID is not of UUID kind Singleton, ObjTypeID=5000, ObjID=" +
                                id(5).toString() + ", trying tp process next object.",
                            ELogLevel_WARN));
    EXPECT_EQ(2u, env.countOf(PLAIN));
    EXPECT_TRUE(env.mng().isObjRegistered(PLAIN, first));
    EXPECT_FALSE(env.mng().isObjRegistered(PLAIN, id(5)));
    EXPECT_TRUE(listed(".singleton").contains(path));

    // The store changes the objects: one group newer than the file's, one older.
    ObjHandle* a = env.store->find(PLAIN, first);
    ObjHandle* b = env.store->find(PLAIN, second);
    {
        KessTools::CriticalSection::Lock lock(env.mng().getLock());
        const int value = 99;
        ASSERT_EQ(0, env.mng().setAttribUnsave<DT::Int32>(a, false, 5000, Binary16::EMPTY, Plain::COUNT, &value, 1,
                                                          false));
        const Binary16 none;
        ASSERT_EQ(0, env.mng().setAttribUnsave<DT::ID>(b, false, 1500, Binary16::EMPTY, Plain::REF, &none, 1, false));
    }
    // Unchanged file: not read again.
    log.clear();
    // The list holds the file's modification time, so an unchanged file isn't read again and a's
    // 99 stays.
    ASSERT_EQ(0, singletons());
    EXPECT_EQ(0u, log.count("reading singleton snapshot file"));
    EXPECT_EQ(99, count(a));

    // A new modification time: only the file's groups that are not older are taken.
    std::uint64_t mtime = 0;
    ASSERT_TRUE(KessTools::File::getFileMTime(path, mtime));
    // Moving the modification time forward forces a re-read. a keeps 99 because its group (5000)
    // is newer than the file's (2000). b's REF is restored to `first` because its group (1500) is
    // older.
    ASSERT_TRUE(KessTools::File::setFileMTime(path, mtime + 10000));
    ASSERT_EQ(0, singletons());
    EXPECT_EQ(1u, log.count("reading singleton snapshot file " + path));
    EXPECT_EQ(99, count(a));
    EXPECT_EQ(first, ref(b));
    env.store->release(a);
    env.store->release(b);

    // Everything imported was written: the next start finds it in the snapshot.
    env.reopen();
    EXPECT_EQ(2u, env.countOf(PLAIN));
}

TEST_F(DefaultDataTest, PatternClonesGetNewIdentifiersAndReferenceEachOther) {
    const std::string path = env.defaultDir("pattern") + "/pair.osd";
    {
        SnapshotAuthor author(env);
        author.setCount(author.add(PLAIN, id(1)), 1, 2000);
        ObjHandle* b = author.add(PLAIN, id(2));
        author.setCount(b, 2, 2000);
        author.setIDs(b, Plain::REF, {id(1)});
        // Both occurrences of A in a container are rewritten.
        author.setIDs(b, 1, {id(1), id(7), id(1)});
        ObjHandle* app = author.add(APPLICATION_TYPE_ID, id(3));
        // The application object's MainUnit reference is expected to be replaced by the store's
        // own MainUnitID.
        author.setIDs(app, ApplicationAttrib::MAINUNIT_ID, {id(8)});
        author.write(path);
    }
    ASSERT_EQ(0, patterns());
    std::vector<ObjHandle*> clones = objectsOf(PLAIN);
    ASSERT_EQ(2u, clones.size());
    // Registry order isn't fixed, so the clones are sorted by count: clones[0] is A's clone (count
    // 1) and clones[1] is B's (count 2).
    if (count(clones[0]) == 2) std::swap(clones[0], clones[1]);
    const Binary16 a = idOf(clones[0]), b = idOf(clones[1]);
    for (const Binary16& clone : {a, b}) {
        // Each clone gets a fresh version-4 UUID, never its ID from the file.
        EXPECT_EQ(4, KessTools::UUIDGen::getVersion(clone));
        EXPECT_NE(id(1), clone);
        EXPECT_NE(id(2), clone);
    }
    EXPECT_EQ(a, ref(clones[1]));
    EXPECT_EQ((std::vector<Binary16>{a, id(7), a}), ids(clones[1], 1));
    release(clones);

    std::vector<ObjHandle*> apps = objectsOf(APPLICATION_TYPE_ID);
    ASSERT_EQ(1u, apps.size());
    EXPECT_EQ(env.conf.MainUnitID, ref(apps[0], ApplicationAttrib::MAINUNIT_ID));
    release(apps);

    // The clones and the application object were written, so all are found after a restart.
    env.reopen();
    EXPECT_EQ(2u, env.countOf(PLAIN));
    apps = objectsOf(APPLICATION_TYPE_ID);
    ASSERT_EQ(1u, apps.size());
    EXPECT_EQ(env.conf.MainUnitID, ref(apps[0], ApplicationAttrib::MAINUNIT_ID));
    release(apps);
}

TEST_F(DefaultDataTest, RegisteredLocationIsKeptButARegisteredOrdinaryIdentifierFailsTheFile) {
    const Binary16 location = KessTools::Tools::locationMakeChild(KessTools::Tools::LOCATION_EMPTY, 3);
    // A location registered before the import with the same ID as the one in a.osd.
    ObjHandle* registered = FilesTest::create(*env.store, LOCATION1, location);
    env.store->release(registered);
    const std::string kept = env.defaultDir("pattern") + "/a.osd";
    const std::string failing = env.defaultDir("pattern") + "/b.osd";
    {
        SnapshotAuthor author(env);
        author.add(LOCATION1, location);
        author.setIDs(author.add(PLAIN, id(1)), Plain::REF, {location});
        author.write(kept);
        author.clear();
        author.add(PLAIN, id(2));
        author.add(PLAIN, id(9));
        author.add(PLAIN, id(3));
        author.write(failing);
    }
    // id(9) is registered after the files are written, so cloning b.osd collides with it.
    registered = FilesTest::create(*env.store, PLAIN, id(9));
    env.store->release(registered);

    LogCapture log;
    // A failing file doesn't fail the call: the error is logged and the next file is handled.
    ASSERT_EQ(0, patterns());
    EXPECT_EQ(0u, log.count(kept, ELogLevel_ERROR));
    EXPECT_EQ(1u, log.count("cloning objects from snapshot file " + failing +
                                " failed. Error code=" + std::to_string(Result::CLONE_COLLISION),
                            ELogLevel_ERROR));
    // a.osd: one clone next to the location it references; b.osd: nothing.
    EXPECT_EQ(1u, env.countOf(LOCATION1));
    // Two PLAIN objects: the hand-registered id(9) and the one clone from a.osd. b.osd adds none,
    // so its failure is all or nothing. The location count stays 1 because the registered location
    // is kept, not cloned.
    EXPECT_EQ(2u, env.countOf(PLAIN));
    std::vector<ObjHandle*> plain = objectsOf(PLAIN);
    for (ObjHandle* h : plain)
        if (idOf(h) != id(9)) {
            // The clone references the registered location itself, not a copy.
            EXPECT_EQ(location, ref(h));
        }
    release(plain);
    const ImportedSnapshotList list = listed(".pattern");
    EXPECT_TRUE(list.contains(kept));
    // The failed file is recorded too, so it isn't tried again.
    EXPECT_TRUE(list.contains(failing));

    // Neither the failed file nor the objects registered by hand were written.
    env.reopen();
    // Only a.osd's clone was written. Objects created through FilesTest::create are gone after the
    // restart.
    EXPECT_EQ(1u, env.countOf(PLAIN));
    EXPECT_EQ(0u, env.countOf(LOCATION1));
}

TEST_F(DefaultDataTest, PatternFilesAreRecordedAndNotClonedAgain) {
    // Both files hold the same ID, yet each yields its own clone, because clones get new IDs.
    for (const char* name : {"/one.osd", "/two.osd"}) {
        SnapshotAuthor author(env);
        author.add(PLAIN, id(1));
        author.write(env.defaultDir("pattern") + name);
    }
    ASSERT_EQ(0, patterns());
    EXPECT_EQ(2u, env.countOf(PLAIN));
    const ImportedSnapshotList list = listed(".pattern");
    EXPECT_EQ(2u, list.getEntries().size());

    env.reopen();
    // Both files are in the list, so a second import after a restart clones nothing more and the
    // count stays 2.
    ASSERT_EQ(0, patterns());
    EXPECT_EQ(2u, env.countOf(PLAIN));
    env.reopen();
    EXPECT_EQ(2u, env.countOf(PLAIN));
}

TEST_F(DefaultDataTest, ConvertedSnapshotHoldsSingletonClones) {
    const std::string path = env.root.file("plain.osd");
    {
        SnapshotAuthor author(env);
        author.add(PLAIN, id(1));
        author.setIDs(author.add(PLAIN, id(2)), Plain::REF, {id(1)});
        author.write(path);
    }
    // The converted objects go to path + ".singleton", and the store itself stays unchanged.
    ASSERT_EQ(0, convertSnapshotToSingleton(env.mng(), env.files(), path));
    std::vector<ObjHandle*> read;
    ASSERT_EQ(0, env.files().readSnapshot(Binary16::EMPTY, path + ".singleton", &read, false, false, false, false));
    ASSERT_EQ(2u, read.size());
    std::vector<Binary16> made;
    for (ObjHandle* h : read) {
        made.push_back(idOf(h));
        // Every converted object gets a singleton UUID.
        EXPECT_TRUE(KessTools::UUIDGen::isSingletonUuid(made.back()));
    }
    // read[1] is the converted object that referenced id(1), and its REF must now point to
    // read[0]'s new ID.
    EXPECT_EQ(made[0], ref(read[1]));
    release(read);
    // Conversion registers nothing: the store still has no PLAIN object.
    EXPECT_EQ(0u, env.countOf(PLAIN));
}

TEST(ObjIdRefs, ListsMustBeGivenAndOfEqualLength) {
    KessVaroTest::TestStore store;
    std::vector<ObjHandle*> objects;
    std::vector<Binary16> old{Binary16(std::int32_t{1})};
    // A null object list is refused.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA39), updateObjIdRefs(store.mng, nullptr, &old));
    // An empty object list against one old ID gives a different error: the two lists must have the
    // same length.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C48), updateObjIdRefs(store.mng, &objects, &old));
}

}  // namespace

namespace {

TEST(ObjIdRefs, InvalidReferencesFallBackToTheDefault) {
    KessVaroTest::TestStore store;
    // The store lock is held for the whole test, around creating, writing, resetting and
    // releasing.
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    const Binary16 singleton = singletonID();
    auto setIDs = [&](ObjHandle* h, std::uint8_t attrib, std::vector<Binary16> ids) {
        writeIDs(store.mng, h, attrib, ids);
    };
    auto ids = [&](ObjHandle* h, std::uint8_t attrib) { return readIDs(store.mng, h, attrib); };
    std::vector<ObjHandle*> objects{store.create(PLAIN, id(1), false), store.create(PLAIN, id(2), false),
                                    store.create(PLAIN, id(3), false)};
    setIDs(objects[0], Plain::REF, {id(2)});
    setIDs(objects[1], Plain::REF, {id(99)});
    setIDs(objects[1], 1, {id(1), singleton, id(77)});
    setIDs(objects[2], 1, {id(55)});

    // References to IDs outside the object list are reset to EMPTY, except singleton IDs, which
    // stay. id(2) and id(1) belong to the list and are kept.
    ASSERT_EQ(0, resetInvalidObjRefs(store.mng, objects));
    EXPECT_EQ(std::vector<Binary16>{id(2)}, ids(objects[0], Plain::REF));
    EXPECT_EQ(std::vector<Binary16>{Binary16::EMPTY}, ids(objects[1], Plain::REF));
    EXPECT_EQ((std::vector<Binary16>{id(1), singleton, Binary16::EMPTY}), ids(objects[1], 1));
    // Nothing of its own left in the group: it shows the type's defaults again.
    bool isDefault = false;
    // objects[2]'s only reference (id(55)) was reset, so its group holds no value of its own and
    // reads as the type's default.
    ASSERT_EQ(0, store.mng.isDefault(objects[2], 1, isDefault));
    EXPECT_TRUE(isDefault);
    for (ObjHandle*& h : objects) store.release(h);
}

}  // namespace
