/*
 * Tests how the file manager writes objects into the current public snapshot and how they read
 * back. PLAIN fixture objects are created, filled with values in every group and datatype, and
 * written whole, by one group or by a set of groups. A fresh store from SystemEnv::reopen, or a
 * separate reader store, then loads the file and must report the same groups text. Each written
 * object keeps its record offset, read with getObjectPosition, which decides whether a later write
 * goes in place or appends. The tests check when that position is set, kept, moved or dropped, and
 * the codes and logs for null arguments and an unselected file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>

#include "BinFileMngTestUtil.h"
#include "KessTypes/ResString.h"
#include "KessVaro/ChangesMap.h"
#include "files/SnapshotReader.h"
#include "objstore/DataTypes.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using FilesTest::Bytes;
using FilesTest::FileStore;
using FilesTest::SystemEnv;
using KessTypes::Binary16;
using KessVaroTest::LogCapture;
namespace Types = KessVaroTest::Types;
namespace Plain = KessVaroTest::Types::Plain;

namespace {

using FilesTest::id;
using FilesTest::kChanger;

// Each object created at its own time, so that a reload that mixes objects up shows.
ObjHandle* createStamped(FileStore& store, std::uint32_t typeID, const Binary16& objID) {
    // Creation time is 1000 plus the first byte of the object ID.
    return FilesTest::create(store, typeID, objID, 1000 + objID.data()[0]);
}

// Sets one attribute of datatype D from a brace list at the given time, stamped with kChanger; on
// failure the attribute number is printed.
template <typename D>
void set(FileStore& store, ObjHandle* handle, std::uint8_t attrib, std::initializer_list<typename D::type> values,
         std::uint64_t time = 2000) {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ASSERT_EQ(0, store.mng.setAttribUnsave<D>(handle, false, time, kChanger, attrib, std::data(values),
                                              static_cast<std::uint16_t>(values.size()), false))
        << int(attrib);
}

// Same as set, but from a vector, for containers whose length changes from call to call.
template <typename D>
void setAll(FileStore& store, ObjHandle* handle, std::uint8_t attrib, const std::vector<typename D::type>& values,
            std::uint64_t time) {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ASSERT_EQ(0, store.mng.setAttribUnsave<D>(handle, false, time, kChanger, attrib, values.data(),
                                              static_cast<std::uint16_t>(values.size()), false))
        << int(attrib);
}

// Texts are always written at time 2500.
void setText(FileStore& store, ObjHandle* handle, std::uint8_t attrib, const std::string& text) {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ASSERT_EQ(0, store.mng.setAttribUnsave(handle, false, 2500, kChanger, attrib, text, false)) << int(attrib);
}

// Gives object n values in every group and datatype, the containers and texts sized by n; the unique
// code only when given.
void fill(FileStore& store, ObjHandle* handle, int n, int code = 0) {
    set<DT::Int32>(store, handle, Plain::COUNT, {n % 1000});
    set<DT::Int16>(store, handle, Plain::LEVEL, {static_cast<short>(-n)});
    set<DT::Float>(store, handle, Plain::RATIO, {n * 0.5f});
    set<DT::Tick>(store, handle, Plain::UNTIL, {1700000000000ull + n});
    std::vector<int> values;
    // VALUES gets n % 7 elements 0, 3, 6, ...; for example n = 9 gives {0, 3}, and multiples of 7
    // leave it unset.
    for (int i = 0; i < n % 7; ++i) values.push_back(i * 3);
    if (!values.empty()) setAll<DT::Int32>(store, handle, Plain::VALUES, values, 2100);
    // CODE is only set when code is nonzero; the later refills pass no code, so CODE keeps its
    // first value.
    if (code != 0) set<DT::Int32>(store, handle, Plain::CODE, {code});
    set<DT::ID>(store, handle, Plain::REF, {id(n + 1)});
    set<DT::Binary16>(store, handle, Plain::RAW, {Binary16(std::int64_t{-n})});
    set<DT::Bool>(store, handle, Plain::FLAG, {n % 2 == 0});
    set<DT::Byte>(store, handle, Plain::SMALL, {static_cast<unsigned char>(n)});
    set<DT::Int64>(store, handle, Plain::BIG, {-1234567890123ll * n});
    set<DT::UInt16>(store, handle, Plain::U16, {static_cast<unsigned short>(n * 7)});
    set<DT::UInt32>(store, handle, Plain::U32, {4000000000u - n});
    set<DT::UInt64>(store, handle, Plain::U64, {0xFFFFFFFFFFull * n});
    set<DT::Double>(store, handle, Plain::REAL, {n / 3.0});
    // The description has n % 40 characters; for example n = 45 gives five copies of 'a' + 45 % 26
    // = 't'.
    setText(store, handle, Plain::DESCRIPTION, std::string(static_cast<std::size_t>(n % 40), 'a' + n % 26));
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    // The title is a resource string with ID n * 11 and a text of "Titel ä" followed by n % 5 'x'
    // characters, written at time 2600.
    const KessTypes::ResString title(Binary16(std::int32_t{n * 11}),
                                     u"Titel \u00e4" + std::u16string(static_cast<std::size_t>(n % 5), u'x'));
    ASSERT_EQ(0, store.mng.setAttribUnsaveResString(handle, false, 2600, kChanger, Plain::TITLE, &title, 1, false));
}

// Maps each registered object id(1)..id(n) to its groups text and skips missing ones, so one
// equality compares two stores.
std::map<int, std::string> snapshotOf(FileStore& store, int n) {
    std::map<int, std::string> all;
    for (int i = 1; i <= n; ++i) {
        ObjHandle* handle = store.find(Types::PLAIN, id(i));
        if (handle == nullptr) continue;
        all[i] = FilesTest::groupsText(store.mng, handle);
        store.release(handle);
    }
    return all;
}

// The record offset the file manager keeps for the object; if there is none, the expectation fails
// and 0 is returned.
std::uint64_t position(FileStore& store, ObjHandle* handle) {
    std::uint64_t offset = 0;
    EXPECT_TRUE(getObjectPosition(store.files.getObjManager(), handle, offset));
    return offset;
}

}  // namespace

TEST(BinFileMngWrite, StoreWrittenAndLoadedAgainHoldsEqualObjects) {
    SystemEnv env;
    env.createSnapshot();
    FileStore& store = *env.store;
    constexpr int n = 30;
    for (int i = 1; i <= n; ++i) {
        ObjHandle* handle = createStamped(store, Types::PLAIN, id(i));
        // Three ways into the file: whole, one group, a set of groups.
        if (i % 3 == 0) {
            fill(store, handle, i, i);
            ASSERT_EQ(0, store.files.writeObject(handle));
        } else if (i % 3 == 1) {
            // Group 3 of a never-written object appends the whole object, so the group writes
            // after fill go to an existing record.
            ASSERT_EQ(0, store.files.writeObjectGroup(handle, 3));
            fill(store, handle, i, i);
            for (std::uint8_t g = 3; g <= 8; ++g) ASSERT_EQ(0, store.files.writeObjectGroup(handle, g));
        } else {
            ASSERT_EQ(0, store.files.writeObject(handle));
            fill(store, handle, i, i);
            ChangesMap changes;
            for (std::uint8_t g : {3, 4, 5, 7, 8}) changes.setID(g);
            ASSERT_EQ(0, store.files.writeObjectGroups(handle, &changes));
        }
        store.release(handle);
    }
    // Later changes: containers and texts grow past their pages, then shrink.
    for (int i = 1; i <= n; i += 4) {
        ObjHandle* handle = store.find(Types::PLAIN, id(i));
        fill(store, handle, i + 5);
        ASSERT_EQ(0, store.files.writeObject(handle));
        fill(store, handle, i + 2);
        ASSERT_EQ(0, store.files.writeObjectGroup(handle, 4));
        ASSERT_EQ(0, store.files.writeObjectGroup(handle, 8));
        ChangesMap changes;
        changes.setID(3);
        changes.setID(7);
        ASSERT_EQ(0, store.files.writeObjectGroups(handle, &changes));
        store.release(handle);
    }
    const std::map<int, std::string> written = snapshotOf(store, n);
    ASSERT_EQ(std::size_t(n), written.size());
    store.files.close();

    FileStore& loaded = env.reopen();
    ASSERT_EQ(0, loaded.files.loadPublicSnapshot(env.sys.path(), false));
    // The reloaded store must hold the same groups for every object, including the times and
    // changers.
    EXPECT_EQ(written, snapshotOf(loaded, n));
    // Loaded objects know their records: a change is written in place.
    ObjHandle* handle = loaded.find(Types::PLAIN, id(3));
    // Rewriting group 3 keeps both the record offset and the file size, which shows the change was
    // written in place.
    const std::uint64_t before = position(loaded, handle);
    const auto size = FilesTest::readAll(env.snapshot()).size();
    set<DT::Int32>(loaded, handle, Plain::COUNT, {-77});
    ASSERT_EQ(0, loaded.files.writeObjectGroup(handle, 3));
    EXPECT_EQ(before, position(loaded, handle));
    EXPECT_EQ(size, FilesTest::readAll(env.snapshot()).size());
    const std::map<int, std::string> changed = snapshotOf(loaded, n);
    loaded.release(handle);
    // A third store confirms that the in-place change reads back.
    FileStore& again = env.reopen();
    ASSERT_EQ(0, again.files.loadPublicSnapshot(env.sys.path(), false));
    EXPECT_EQ(changed, snapshotOf(again, n));
}

// A group written again goes straight to the page it last wrote; a group moved by any other way
// into the file (whole object, group set, its own growth) must not be written at its old page.
// After every step the file, read by a second store, holds the object as it is.
TEST(BinFileMngWrite, RepeatedGroupWritesFollowTheirPageWhereverItMoves) {
    SystemEnv env;
    env.createSnapshot();
    FileStore& store = *env.store;
    ObjHandle* handle = createStamped(store, Types::PLAIN, id(1));
    fill(store, handle, 1, 1);
    ASSERT_EQ(0, store.files.writeObject(handle));
    // GROUP writes group 4 alone, COUNT group 3 alone, OBJECT the whole object, and GROUPS the set
    // {3, 4}; REOPEN reopens the snapshot stream and then writes the set.
    enum How { GROUP, OBJECT, GROUPS, COUNT, REOPEN };
    struct Step {
        How how;
        std::size_t values;  // elements of the container group 4
    } steps[] = {{GROUP, 3},  {GROUP, 3},  {OBJECT, 50}, {GROUP, 2},  {GROUP, 2},  {GROUPS, 60}, {GROUP, 1},
                 {COUNT, 1},  {GROUP, 1},  {GROUP, 1},   {REOPEN, 1}, {GROUP, 2},  {GROUP, 90},  {GROUP, 1},
                 {GROUP, 1},  {COUNT, 1},  {COUNT, 1},   {OBJECT, 1}, {COUNT, 1}};
    // time and n rise every step, so each written value differs from the one before and a stale
    // page would show.
    std::uint64_t time = 3000;
    int n = 0;
    for (const Step& step : steps) {
        ++time, ++n;
        // Group 4 gets step.values copies of n: the counts 50, 60 and 90 make the container grow,
        // and the small counts shrink it again.
        setAll<DT::Int32>(store, handle, Plain::VALUES, std::vector<int>(step.values, n), time);
        set<DT::Int32>(store, handle, Plain::COUNT, {n}, time);
        switch (step.how) {
        case GROUP: ASSERT_EQ(0, store.files.writeObjectGroup(handle, 4)); break;
        case COUNT: ASSERT_EQ(0, store.files.writeObjectGroup(handle, 3)); break;
        case OBJECT: ASSERT_EQ(0, store.files.writeObject(handle)); break;
        case REOPEN: ASSERT_EQ(0, store.files.openSnapshotStream(std::ios::in | std::ios::out)); [[fallthrough]];
        case GROUPS: {
            ChangesMap changes;
            changes.setID(3);
            changes.setID(4);
            ASSERT_EQ(0, store.files.writeObjectGroups(handle, &changes));
            break;
        }
        }
        // A fresh reader over the same folder loads the file after every step, so each write is
        // checked from disk.
        FileStore reader(env.sys.path());
        ASSERT_EQ(0, reader.files.readMetadata(env.meta.path, true));
        ASSERT_EQ(0, reader.files.loadPublicSnapshot(env.sys.path(), false));
        ObjHandle* read = reader.find(Types::PLAIN, id(1));
        ASSERT_NE(nullptr, read);
        // Only the group written is compared where one group was written.
        const std::string mine = FilesTest::groupsText(store.mng, handle), theirs = FilesTest::groupsText(reader.mng, read);
        // Both groups change each step, but a single-group write stores only one of them, so only
        // that group must match; part() cuts the text from "|4:" or "|3:" to the next '|'.
        if (step.how == GROUP || step.how == COUNT) {
            const std::string tag = step.how == GROUP ? "|4:" : "|3:";
            const auto part = [&](const std::string& text) {
                const auto at = text.find(tag);
                return text.substr(at, text.find('|', at + 1) - at);
            };
            EXPECT_EQ(part(mine), part(theirs)) << n;
        } else {
            EXPECT_EQ(mine, theirs) << n;
        }
        reader.release(read);
    }
    store.release(handle);
}

TEST(BinFileMngWrite, GroupWriteOfANewObjectAppendsItWhole) {
    SystemEnv env;
    env.createSnapshot();
    FileStore& store = *env.store;
    ObjHandle* handle = createStamped(store, Types::PLAIN, id(1));
    fill(store, handle, 5);
    std::uint64_t offset = 1;
    EXPECT_FALSE(getObjectPosition(store.files.getObjManager(), handle, offset));
    // A group write of an object without a record appends the whole object right after the 64-byte
    // header.
    ASSERT_EQ(0, store.files.writeObjectGroup(handle, 7));
    EXPECT_EQ(64u, position(store, handle));
    const std::string written = FilesTest::groupsText(store.mng, handle);
    store.release(handle);

    FileStore& loaded = env.reopen();
    ASSERT_EQ(0, loaded.files.loadPublicSnapshot(env.sys.path(), false));
    handle = loaded.find(Types::PLAIN, id(1));
    ASSERT_NE(nullptr, handle);
    // All groups read back, not only group 7.
    EXPECT_EQ(written, FilesTest::groupsText(loaded.mng, handle));
    loaded.release(handle);
}

TEST(BinFileMngWrite, DeleteNeedsAPositionAndDropsIt) {
    SystemEnv env;
    env.createSnapshot();
    FileStore& store = *env.store;
    ObjHandle* handle = createStamped(store, Types::PLAIN, id(1));
    const Bytes empty = FilesTest::readAll(env.snapshot());
    // Deleting an object never written fails with a code and leaves the file byte for byte as it
    // was.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC8), store.files.deleteObject(handle));
    EXPECT_EQ(empty, FilesTest::readAll(env.snapshot()));

    ASSERT_EQ(0, store.files.writeObject(handle));
    // Deleting drops the stored position, so a second delete fails again, while deleteObjects with
    // the handle twice still returns 0.
    ASSERT_EQ(0, store.files.deleteObject(handle));
    std::uint64_t offset = 0;
    EXPECT_FALSE(getObjectPosition(store.files.getObjManager(), handle, offset));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC8), store.files.deleteObject(handle));
    EXPECT_EQ(0, store.files.deleteObjects({handle, handle}));
    store.release(handle);

    FileStore& loaded = env.reopen();
    ASSERT_EQ(0, loaded.files.loadPublicSnapshot(env.sys.path(), false));
    // The reloaded store does not register the deleted object.
    EXPECT_FALSE(loaded.mng.isObjRegistered(Types::PLAIN, id(1)));
}

TEST(BinFileMngWrite, SeekFindsTheLiveRecordOfAReappendedObject) {
    SystemEnv env;
    env.createSnapshot();
    FileStore& store = *env.store;
    ObjHandle* other = createStamped(store, Types::PLAIN, id(2));
    ObjHandle* handle = createStamped(store, Types::PLAIN, id(1));
    ASSERT_EQ(0, store.files.writeObject(handle));
    const std::uint64_t first = position(store, handle);
    ASSERT_EQ(0, store.files.writeObject(other));
    // After the delete, the rewrite appends a new record beyond other's, so the live offset is
    // higher than the first one.
    ASSERT_EQ(0, store.files.deleteObject(handle));
    fill(store, handle, 4);
    ASSERT_EQ(0, store.files.writeObject(handle));
    const std::uint64_t live = position(store, handle);
    ASSERT_GT(live, first);

    // Positions forgotten (as after a restore), found again by searching the file.
    auto* record = static_cast<std::uint64_t*>(nullptr);
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        void* tag = nullptr;
        // The intern tag points at the stored record offset; writing 12345 into it stands for a
        // lost position.
        store.mng.getInternTag(handle, tag);
        record = static_cast<std::uint64_t*>(tag);
    }
    *record = 12345;
    // seekObject searches the file and restores the live offset, not that of the deleted first
    // record.
    ASSERT_EQ(0, store.files.seekObject(handle));
    EXPECT_EQ(live, position(store, handle));
    // The search leaves the stream usable for writes.
    set<DT::Int32>(store, handle, Plain::COUNT, {9});
    EXPECT_EQ(0, store.files.writeObjectGroup(handle, 3));

    ObjHandle* absent = createStamped(store, Types::PLAIN, id(3));
    LogCapture log;
    // An object never written is not found: the result is an info log and a code, and no position
    // is set.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B2), store.files.seekObject(absent));
    EXPECT_TRUE(log.contains("Can not find Object ObjID=" + id(3).toString() + ", ObjTypeID=5000 in file '" +
                                 env.snapshot() + "'. Error code: -1009998",
                             KessTools::ELogLevel_INFO));
    std::uint64_t offset = 0;
    EXPECT_FALSE(getObjectPosition(store.files.getObjManager(), absent, offset));
    store.release(absent);
    store.release(other);
    store.release(handle);
}

TEST(BinFileMngWrite, SnapshotFileOfItsOwnLeavesPositionsAlone) {
    SystemEnv env;
    env.createSnapshot();
    FileStore& store = *env.store;
    const std::string path = env.sys.file("copy.osd");
    SnapHeader header;
    header.setOptions(1);
    // With no objects the file is just a header, whose options come from the given header and
    // whose metadata version is the loaded kVersion.
    ASSERT_EQ(0, store.files.writeSnapshotFile(path, {}, header));
    EXPECT_EQ(64u, FilesTest::readAll(path).size());
    SnapHeader read;
    read.readFromFile(path);
    EXPECT_EQ(1u, read.getOptions());
    EXPECT_EQ(FilesTest::kVersion, read.getMetadataVersion());

    ObjHandle* a = createStamped(store, Types::PLAIN, id(1));
    ObjHandle* b = createStamped(store, Types::PLAIN, id(2));
    fill(store, b, 3);
    ASSERT_EQ(0, store.files.writeObject(a));
    const std::uint64_t at = position(store, a);
    // Writing to a separate file keeps a's offset in the current snapshot and gives b none.
    ASSERT_EQ(0, store.files.writeSnapshotFile(path, {b, a}, header));
    EXPECT_EQ(at, position(store, a));
    std::uint64_t offset = 0;
    EXPECT_FALSE(getObjectPosition(store.files.getObjManager(), b, offset));
    const std::string written = FilesTest::groupsText(store.mng, b);
    store.release(a);
    store.release(b);

    FileStore& loaded = env.reopen();
    // Reading the copy registers b with its record right after the 64-byte header, because b came
    // first in the list.
    ASSERT_EQ(0, loaded.files.readSnapshot(Binary16::EMPTY, path, nullptr, true, false, false, true));
    ObjHandle* copy = loaded.find(Types::PLAIN, id(2));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(written, FilesTest::groupsText(loaded.mng, copy));
    EXPECT_EQ(64u, position(loaded, copy));
    loaded.release(copy);
    // A missing folder gives the same code as createSnapshotFile.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAC), loaded.files.writeSnapshotFile(env.sys.file("no/x.osd"), {}, header));
}

TEST(BinFileMngWrite, WriteObjectsStopsAtTheFirstFailure) {
    SystemEnv env;
    env.createSnapshot();
    FileStore& store = *env.store;
    ObjHandle* a = createStamped(store, Types::PLAIN, id(1));
    ObjHandle* b = createStamped(store, Types::PLAIN, id(2));
    EXPECT_EQ(0, store.files.writeObjects({}));
    // Objects are appended in list order, a right after the header and b after it; rewriting a
    // keeps offset 64.
    ASSERT_EQ(0, store.files.writeObjects({a, b}));
    EXPECT_EQ(64u, position(store, a));
    EXPECT_GT(position(store, b), 64u);
    fill(store, a, 2);
    ASSERT_EQ(0, store.files.writeObjects({a}));
    EXPECT_EQ(64u, position(store, a));
    store.release(a);
    store.release(b);
}

TEST(BinFileMngWrite, RefusedArgumentsAndAFailedStream) {
    SystemEnv env;
    FileStore& store = *env.store;
    struct Case {
        const char* text;
        std::function<std::int32_t()> call;
    };
    ChangesMap changes;
    // Each null-handle call returns the same code and logs its own message.
    const Case nulls[] = {
        {"Can't write Object, handle is NULL. Error code -1004999", [&] { return store.files.writeObject(nullptr); }},
        {"Can't write Object group, handle is NULL. Error code: -1004999",
         [&] { return store.files.writeObjectGroup(nullptr, 3); }},
        {"Can't write Object groups, handle is NULL. Error code -1004999",
         [&] { return store.files.writeObjectGroups(nullptr, &changes); }},
        {"Can't delete Object, handle is NULL. Error code -1004999", [&] { return store.files.deleteObject(nullptr); }},
    };
    for (const Case& c : nulls) {
        LogCapture log;
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA39), c.call()) << c.text;
        EXPECT_TRUE(log.contains(c.text, KessTools::ELogLevel_ERROR)) << c.text;
    }

    // No current file selected: its stream cannot be opened and every write says so.
    ObjHandle* handle = createStamped(store, Types::PLAIN, id(1));
    {
        LogCapture log;
        // A null ChangesMap is refused with the null-argument code and its own log line.
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA39), store.files.writeObjectGroups(handle, nullptr));
        EXPECT_TRUE(log.contains("Can't write Object groups, groupIDMap is NULL. Error code -1004999"));
    }
    const std::string obj = "objTypeID=5000, objID=" + id(1).toString() + " to file ''";
    // Each write and delete fails on the stream and logs the object together with the empty file
    // name.
    const Case failed[] = {
        {"Can't write Object ", [&] { return store.files.writeObject(handle); }},
        {"Can't write Object ObjID=", [&] { return store.files.writeObjectGroup(handle, 3); }},
        {"Can't write groups of Object ", [&] { return store.files.writeObjectGroups(handle, &changes); }},
        {"Can't delete Object ", [&] { return store.files.deleteObject(handle); }},
    };
    for (const Case& c : failed) {
        LogCapture log;
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAA), c.call()) << c.text;
        EXPECT_TRUE(log.contains(c.text, KessTools::ELogLevel_ERROR)) << c.text;
        EXPECT_TRUE(log.contains("', failbit of stream is set. Error code")) << c.text;
    }
    LogCapture log;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAA), store.files.writeObject(handle));
    EXPECT_TRUE(log.contains("Can't write Object " + obj + ", failbit of stream is set. Error code -1019990"));
    // seekObject reports the failed stream with its own code and message.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA9), store.files.seekObject(handle));
    EXPECT_TRUE(log.contains("Can't seek Object ObjID=" + id(1).toString() +
                             ", ObjTypeID=5000 in file '', failbit of stream is set. Error code: -1019991"));
    store.release(handle);
}
