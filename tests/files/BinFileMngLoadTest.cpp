#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BinFileMngTestUtil.h"
#include "files/MappedFileStream.h"
#include "files/SnapshotBytesReader.h"
#include "files/SnapshotReader.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "objstore/DataTypes.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using FilesTest::Bytes;
using FilesTest::create;
using FilesTest::id;
using FilesTest::kChanger;
using FilesTest::FileStore;
using FilesTest::SystemEnv;
using KessTypes::Binary16;
using KessVaroTest::LogCapture;
namespace Types = KessVaroTest::Types;
namespace Plain = KessVaroTest::Types::Plain;

namespace {

void setCount(FileStore& store, ObjHandle* handle, int value) {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Int32>(handle, false, 2000, kChanger, Plain::COUNT, &value, 1, false));
}

void setValid(FileStore& store, ObjHandle* handle, bool valid) {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Bool>(handle, false, 2000, kChanger, 0, &valid, 1, false));
}

int count(FileStore& store, std::uint32_t typeID) {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    const auto it = store.mng.getRegistry().find(typeID);
    return it == store.mng.getRegistry().end() ? 0 : static_cast<int>(it->second.size());
}

// Writes objects 1..n of type PLAIN (COUNT = 10 x n) into the system's public snapshot.
void writePlainObjects(SystemEnv& env, int n, const std::vector<int>& invalid = {}) {
    env.createSnapshot();
    for (int i = 1; i <= n; ++i) {
        ObjHandle* handle = create(*env.store, Types::PLAIN, id(i));
        setCount(*env.store, handle, 10 * i);
        if (std::find(invalid.begin(), invalid.end(), i) != invalid.end()) setValid(*env.store, handle, false);
        EXPECT_EQ(0, env.store->files.writeObject(handle));
        env.store->release(handle);
    }
    env.store->files.close();
}

// Offsets of the live records in the file, in file order.
std::vector<std::uint64_t> recordOffsets(const std::string& path) {
    std::vector<std::uint64_t> records;
    std::ifstream in(path, std::ios::binary);
    ObjDump record;
    for (std::uint64_t at = 0, from = 64; findNextValidObject(in, from, record, at); from = at + 44)
        records.push_back(at);
    return records;
}

// What a load meets walking a file: each live record, the groups handed over with their content and
// the record's result, and whether the scan reported damage.
void walkTrace(std::string& trace, std::uint8_t grpIdx, const GrpDump& page, const char* content,
               std::uint32_t size) {
    trace += " g" + std::to_string(grpIdx) + "," + std::to_string(page.getChangeTime()) + "," +
             std::to_string(page.getChangerIdx()) + "," + std::to_string(page.getMulti()) + ":";
    trace.append(content, size);
}

std::string walkWithStream(const Bytes& b) {
    MemoryStreamBuf buf(reinterpret_cast<const char*>(b.data()), b.size());
    std::istream stream(&buf);
    std::string trace;
    bool damaged = false;
    ObjDump record;
    std::uint64_t at = 0;
    for (std::uint64_t scan = 64;
         findNextValidObject(stream, scan, record, at, static_cast<std::int64_t>(b.size()), damaged, "f.osd");
         scan = at + 44) {
        trace += "\nR" + std::to_string(at);
        const std::int32_t result =
            readObjectGroups(stream, at, record, [&](std::istream& in, std::uint8_t grpIdx, const GrpDump& page) {
                std::string content(page.getUsedPageSize() - GRP_DUMP_HEADER_SIZE, '\0');
                in.read(content.data(), static_cast<std::streamsize>(content.size()));
                walkTrace(trace, grpIdx, page, content.data(), static_cast<std::uint32_t>(content.size()));
                return 0;
            });
        trace += " =" + std::to_string(result);
        damaged = damaged || result != 0;
    }
    return trace + (damaged ? " damaged" : "");
}

// With `file`, the reader takes the bytes through that file, `window` bytes at a time.
std::string walkWithBytes(const Bytes& b, const std::string& file = "", std::uint64_t window = 0) {
    SnapshotBytesReader reader(b.data(), b.size(), "f.osd");
    if (!file.empty()) {
        EXPECT_TRUE(reader.readThrough(file, window));
    }
    std::string trace;
    bool damaged = false;
    ObjDump record;
    std::uint64_t at = 0;
    for (std::uint64_t scan = 64; reader.findNextValidObject(scan, record, at, damaged); scan = at + 44) {
        trace += "\nR" + std::to_string(at);
        const std::int32_t result = reader.readObjectGroups(
            at, record,
            [](void* context, std::uint8_t grpIdx, const GrpDump& page, const std::uint8_t* content,
               std::uint32_t size) {
                walkTrace(*static_cast<std::string*>(context), grpIdx, page,
                          reinterpret_cast<const char*>(content), size);
                return 0;
            },
            &trace);
        trace += " =" + std::to_string(result);
        damaged = damaged || result != 0;
    }
    return trace + (damaged ? " damaged" : "");
}

}  // namespace

// A load reads the pages where they lie in the mapped file. On every damaged form of a small file (cut
// at each length, each byte set to 0x00, 0x01 and 0xFF) it must meet the same records, hand over the same
// group content, give the same results and stop at the same point as the stream readers.
TEST(BinFileMngLoad, LoadWalksDamagedFilesAsTheStreamReadersDo) {
    SystemEnv env;
    writePlainObjects(env, 3);
    const Bytes good = FilesTest::readAll(env.snapshot());
    ASSERT_GT(good.size(), 64u + 3 * 44u);
    const std::string whole = walkWithBytes(good);
    ASSERT_EQ(walkWithStream(good), whole);
    std::size_t records = 0;
    for (std::size_t at = whole.find("\nR"); at != std::string::npos; at = whole.find("\nR", at + 1)) ++records;
    EXPECT_EQ(3u, records);
    EXPECT_EQ(std::string::npos, whole.find("damaged"));
    KessVaroTest::LogCapture log;
    for (std::size_t cut = 64; cut < good.size(); ++cut) {
        const Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_EQ(walkWithStream(b), walkWithBytes(b)) << "cut at " << cut;
    }
    for (std::size_t at = 64; at < good.size(); ++at) {
        for (std::uint8_t value : {0x00, 0x01, 0xFF}) {
            Bytes b = good;
            b[at] = value;
            ASSERT_EQ(walkWithStream(b), walkWithBytes(b)) << "byte " << at << " = " << unsigned(value);
        }
    }
}

// A load takes a mapped file's bytes through the file, a window at a time. Windows that cut records and
// pages, pages larger than the window, group pages far from their record and a file that gives less than
// the mapping shows: the walk meets what the walk over the mapped bytes meets.
TEST(BinFileMngLoad, ReadingThroughTheFileMeetsWhatTheMappingHolds) {
    SystemEnv env;
    env.createSnapshot();
    std::vector<ObjHandle*> later;
    for (int i = 1; i <= 100; ++i) {
        ObjHandle* handle = create(*env.store, Types::PLAIN, id(i));
        if (i % 30 == 3) later.push_back(handle);
        else setCount(*env.store, handle, 10 * i);
        EXPECT_EQ(0, env.store->files.writeObject(handle));
        if (i % 30 != 3) env.store->release(handle);
    }
    // Their groups are written afterwards: the pages lie at the end of the file, far from the record
    // and its list, the first of them before the others in the list.
    for (ObjHandle*& handle : later) {
        setCount(*env.store, handle, 7);
        {
            KessTools::CriticalSection::Lock lock(env.store->mng.getLock());
            ASSERT_EQ(0, env.store->mng.setAttribUnsave(handle, false, 3000, kChanger, Plain::DESCRIPTION,
                                                        std::string(90, 'x'), false));
        }
        EXPECT_EQ(0, env.store->files.writeObject(handle));
        env.store->release(handle);
    }
    env.store->files.close();
    const Bytes good = FilesTest::readAll(env.snapshot());
    ASSERT_GT(good.size(), 3 * 4096u);
    const std::string whole = walkWithBytes(good);
    ASSERT_EQ(std::string::npos, whole.find("damaged"));
    const std::string half = env.sys.file("half.osd");
    {
        std::ofstream out(half, std::ios::binary);
        out.write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size() / 2));
    }
    const struct {
        std::string file;
        std::uint64_t window;
    } cases[] = {
        {env.snapshot(), SnapshotBytesReader::WINDOW_BYTES},
        {env.snapshot(), 2 * 4096},
        {env.snapshot(), 3 * 4096 + 100},
        {env.snapshot(), 4096 + 64},  // larger group contents are read where they lie
        {half, 2 * 4096},
    };
    for (const auto& c : cases) EXPECT_EQ(whole, walkWithBytes(good, c.file, c.window)) << c.file << " " << c.window;
}

TEST(BinFileMngLoad, HeaderOnlySnapshotRegistersNothing) {
    SystemEnv env;
    FilesTest::writeHeaderOnly(env.snapshot(), FilesTest::kVersion);
    FileStore& store = *env.store;
    EXPECT_EQ(0, store.files.readSnapshot(Binary16::EMPTY, env.snapshot(), nullptr, true, false, false, true));
    EXPECT_TRUE(store.mng.getRegistry().empty() || count(store, Types::PLAIN) == 0);
    EXPECT_EQ(0, store.loads);

    LogCapture log;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3),
              store.files.readSnapshot(Binary16::EMPTY, env.sys.file("none.osd"), nullptr, true, false, false, true));
    EXPECT_TRUE(log.contains("Could not open file to read snapshot, strFileName=" + env.sys.file("none.osd"),
                             KessTools::ELogLevel_ERROR));
}

TEST(BinFileMngLoad, OtherMetadataVersionIsReportedAndStillLoaded) {
    SystemEnv env;
    writePlainObjects(env, 3);
    // Stamp the file as written with other type definitions.
    Bytes bytes = FilesTest::readAll(env.snapshot());
    FilesTest::putLE(bytes, 21, FilesTest::kVersion + 1, 8);
    FilesTest::writeAll(env.snapshot(), bytes);

    {
        FileStore& store = env.reopen();
        LogCapture log;
        EXPECT_EQ(1005003, store.files.readSnapshot(Binary16::EMPTY, env.snapshot(), nullptr, true, false, false, true));
        EXPECT_EQ(1u, log.count("", KessTools::ELogLevel_WARN));
        EXPECT_EQ(3, count(store, Types::PLAIN));
    }
    {
        FileStore& store = env.reopen();
        EXPECT_EQ(0, store.files.loadPublicSnapshot(env.sys.path(), false));
        EXPECT_EQ(3, count(store, Types::PLAIN));
    }
    {
        // Owned by the type definitions: no version comparison.
        FileStore& store = env.reopen();
        LogCapture log;
        EXPECT_EQ(0, store.files.readSnapshot(METADATA_ID, env.snapshot(), nullptr, true, true, false, true));
        EXPECT_EQ(0u, log.count("", KessTools::ELogLevel_WARN));
    }
}

TEST(BinFileMngLoad, SkipInvalidDropsObjectsWhoseValidIsFalse) {
    SystemEnv env;
    writePlainObjects(env, 4, {2, 4});
    FileStore& skipping = env.reopen();
    ASSERT_EQ(0, skipping.files.loadPublicSnapshot(env.sys.path(), true));
    EXPECT_EQ(2, count(skipping, Types::PLAIN));
    EXPECT_FALSE(skipping.mng.isObjRegistered(Types::PLAIN, id(2)));
    EXPECT_TRUE(skipping.mng.isObjRegistered(Types::PLAIN, id(3)));

    FileStore& keeping = env.reopen();
    ASSERT_EQ(0, keeping.files.loadPublicSnapshot(env.sys.path(), false));
    EXPECT_EQ(4, count(keeping, Types::PLAIN));
    ObjHandle* handle = keeping.find(Types::PLAIN, id(2));
    EXPECT_FALSE(keeping.files.isObjValid(handle));
    keeping.release(handle);
    handle = keeping.find(Types::PLAIN, id(3));
    EXPECT_TRUE(keeping.files.isObjValid(handle));
    keeping.release(handle);
}

TEST(BinFileMngLoad, AFailureEndsTheScanAndIsReturned) {
    SystemEnv env;
    writePlainObjects(env, 3);
    FileStore& store = env.reopen();
    // Object 2 is in the store already: registering the loaded copy fails.
    ObjHandle* present = create(store, Types::PLAIN, id(2));
    LogCapture log;
    const std::int32_t result = store.files.loadPublicSnapshot(env.sys.path(), false);
    EXPECT_LT(result, 0);
    EXPECT_TRUE(log.contains("Reading snapshot failed, can't register new Object ObjTypeID=5000, ObjID=" +
                                 id(2).toString(),
                             KessTools::ELogLevel_ERROR));
    EXPECT_TRUE(store.mng.isObjRegistered(Types::PLAIN, id(1)));
    EXPECT_FALSE(store.mng.isObjRegistered(Types::PLAIN, id(3)));
    // A failed load selects nothing.
    EXPECT_EQ("", store.files.getPublicSnapshotPath());
    store.release(present);
}

TEST(BinFileMngLoad, DamagedObjectsArePassedOverAndTheDamageReported) {
    SystemEnv env;
    writePlainObjects(env, 5);
    Bytes bytes = FilesTest::readAll(env.snapshot());
    const std::vector<std::uint64_t> records = recordOffsets(env.snapshot());
    ASSERT_EQ(5u, records.size());
    FilesTest::putLE(bytes, records[1] + 36, 0, 8);  // object 2: a live record without its list
    const std::uint64_t list = FilesTest::getLE(bytes, records[3] + 36, 8);
    std::uint64_t page = 0;
    for (std::uint64_t e = list + 6; e < list + FilesTest::getLE(bytes, list + 1, 4) && page == 0; e += 9)
        page = FilesTest::getLE(bytes, e + 1, 8);
    ASSERT_NE(0u, page);
    FilesTest::putLE(bytes, page + 5, 4000, 4);  // object 4: a group page whose content overruns it
    FilesTest::writeAll(env.snapshot(), bytes);

    FileStore& store = env.reopen();
    LogCapture log;
    EXPECT_EQ(KessVaro::Result::SNAPSHOT_DAMAGED, store.files.loadPublicSnapshot(env.sys.path(), false));
    for (int n : {2, 4})
        EXPECT_TRUE(log.contains("Reading snapshot failed, can't read the Object ObjTypeID=5000, ObjID=" +
                                     id(n).toString() + ", unObjPos=" + std::to_string(records[n - 1]),
                                 KessTools::ELogLevel_ERROR))
            << n;
    for (int n : {1, 3, 5}) EXPECT_TRUE(store.mng.isObjRegistered(Types::PLAIN, id(n))) << n;
    EXPECT_EQ(3, count(store, Types::PLAIN));
    EXPECT_EQ(env.snapshot(), store.files.getPublicSnapshotPath());

    // A file whose last page was cut short loads what comes before it and reports that too.
    bytes = FilesTest::readAll(env.snapshot());
    bytes.resize(bytes.size() - 3);
    FilesTest::writeAll(env.snapshot(), bytes);
    FileStore& again = env.reopen();
    EXPECT_EQ(KessVaro::Result::SNAPSHOT_DAMAGED, again.files.loadPublicSnapshot(env.sys.path(), false));
    EXPECT_TRUE(again.mng.isObjRegistered(Types::PLAIN, id(3)));
}

// Objects are listed together at the end of a load; an ObjID met a second time in the file still ends the
// load at that record, with the objects before it listed (the first of the two among them) and those
// after it not. Handles asked for come in the order of the file.
TEST(BinFileMngLoad, AnObjIDMetTwiceEndsTheLoadWhereItIsMet) {
    SystemEnv env;
    // Not in key order in the file (the keys' first bytes: 0x2C, 0x02, 0x00, 0x01).
    const int numbers[] = {300, 2, 256, 1};
    env.createSnapshot();
    for (int n : numbers) {
        ObjHandle* handle = create(*env.store, Types::PLAIN, id(n));
        setCount(*env.store, handle, n);
        EXPECT_EQ(0, env.store->files.writeObject(handle));
        env.store->release(handle);
    }
    env.store->files.close();
    Bytes bytes = FilesTest::readAll(env.snapshot());
    const std::vector<std::uint64_t> records = recordOffsets(env.snapshot());
    ASSERT_EQ(4u, records.size());
    {
        FileStore& store = env.reopen();
        std::vector<ObjHandle*> objects;
        ASSERT_EQ(0, store.files.readSnapshot(Binary16::EMPTY, env.snapshot(), &objects, true, false, false, true));
        ASSERT_EQ(4u, objects.size());
        for (std::size_t i = 0; i < 4; ++i) {
            KessTools::CriticalSection::Lock lock(store.mng.getLock());
            Binary16 objID;
            store.mng.getObjPropID(objects[i], objID);
            EXPECT_EQ(id(numbers[i]), objID) << i;
            EXPECT_TRUE(objects[i]->isRegistered()) << i;
            std::uint64_t offset = 0;
            EXPECT_TRUE(getObjectPosition(store.files.getObjManager(), objects[i], offset));
            EXPECT_EQ(records[i], offset);
        }
        freeObjHandles(&store.mng, objects);
        EXPECT_EQ(4, count(store, Types::PLAIN));
    }
    // The third record takes the second's ObjID.
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(records[1] + 10),
              bytes.begin() + static_cast<std::ptrdiff_t>(records[1] + 26),
              bytes.begin() + static_cast<std::ptrdiff_t>(records[2] + 10));
    FilesTest::writeAll(env.snapshot(), bytes);

    FileStore& store = env.reopen();
    LogCapture log;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096BE), store.files.loadPublicSnapshot(env.sys.path(), false));
    EXPECT_TRUE(log.contains("Reading snapshot failed, can't register new Object ObjTypeID=5000, ObjID=" +
                                 id(2).toString() + ", unObjPos=" + std::to_string(records[2]),
                             KessTools::ELogLevel_ERROR));
    EXPECT_EQ(2, count(store, Types::PLAIN));
    EXPECT_TRUE(store.mng.isObjRegistered(Types::PLAIN, id(300)));
    EXPECT_FALSE(store.mng.isObjRegistered(Types::PLAIN, id(1)));
    ObjHandle* first = nullptr;
    ASSERT_EQ(0, store.mng.getObj(first, Types::PLAIN, id(2)));
    int value = 0;
    EXPECT_EQ(0, store.mng.getAttrib<DT::Int32>(first, Plain::COUNT, &value, 0));
    EXPECT_EQ(2, value);
    store.release(first);
}

// ObjIDs in the file's order; an ObjID met again ends the load where it is met, whether the ObjIDs came
// in key order until then or not, and also where the order breaks only after many objects.
TEST(BinFileMngLoad, AnObjIDMetAgainIsFoundInEveryOrder) {
    std::vector<int> late(1500);
    for (int i = 0; i < 1500; ++i) late[static_cast<std::size_t>(i)] = i + 1;
    late.push_back(700);
    late.push_back(2000);
    const struct {
        std::vector<int> ids;
        std::size_t loaded;
    } cases[] = {
        {{1, 2, 3, 4, 5}, 5}, {{5, 1, 2, 3, 4}, 5}, {{1, 2, 3, 3, 4}, 3},
        {{1, 2, 3, 1, 4}, 3}, {{1, 5, 3, 5, 4}, 3}, {late, 1500},
    };
    for (const auto& c : cases) {
        SystemEnv env;
        env.createSnapshot();
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            ObjHandle* handle = create(*env.store, Types::PLAIN, id(100000 + static_cast<int>(i)));
            EXPECT_EQ(0, env.store->files.writeObject(handle));
            env.store->release(handle);
        }
        env.store->files.close();
        Bytes bytes = FilesTest::readAll(env.snapshot());
        const std::vector<std::uint64_t> records = recordOffsets(env.snapshot());
        ASSERT_EQ(c.ids.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Binary16 objID = id(c.ids[i]);
            std::copy(objID.data(), objID.data() + 16, bytes.begin() + static_cast<std::ptrdiff_t>(records[i] + 10));
        }
        FilesTest::writeAll(env.snapshot(), bytes);

        FileStore& store = env.reopen();
        LogCapture log;
        const std::int32_t expected = c.loaded == c.ids.size() ? 0 : static_cast<std::int32_t>(0xFFF096BE);
        EXPECT_EQ(expected, store.files.loadPublicSnapshot(env.sys.path(), false)) << c.ids.size();
        EXPECT_EQ(static_cast<int>(c.loaded), count(store, Types::PLAIN)) << c.ids.size();
        for (std::size_t i = 0; i < c.loaded; ++i) EXPECT_TRUE(store.mng.isObjRegistered(Types::PLAIN, id(c.ids[i])));
        if (c.loaded < c.ids.size()) {
            EXPECT_TRUE(log.contains("can't register new Object ObjTypeID=5000, ObjID=" + id(c.ids[c.loaded]).toString() +
                                         ", unObjPos=" + std::to_string(records[c.loaded]),
                                     KessTools::ELogLevel_ERROR));
        }
    }
}

TEST(BinFileMngLoad, UnknownTypesAndEmptyRecordsAreSkipped) {
    SystemEnv env;
    writePlainObjects(env, 2);
    // A record of type 0 without ObjID at the end, and the first object's type made unknown.
    Bytes bytes = FilesTest::readAll(env.snapshot());
    Bytes empty(44, 0);
    empty[0] = 1;
    FilesTest::putLE(empty, 36, 64, 8);
    bytes.insert(bytes.end(), empty.begin(), empty.end());
    FilesTest::putLE(bytes, 64 + 6, 4711, 4);
    FilesTest::writeAll(env.snapshot(), bytes);

    FileStore& store = env.reopen();
    LogCapture log;
    EXPECT_EQ(0, store.files.loadPublicSnapshot(env.sys.path(), false));
    EXPECT_TRUE(log.contains("Getting Object Type Version failed, ObjTypeID=4711, ObjID=" + id(1).toString(),
                             KessTools::ELogLevel_ERROR));
    EXPECT_EQ(1, count(store, Types::PLAIN));
    EXPECT_TRUE(store.mng.isObjRegistered(Types::PLAIN, id(2)));
}

// A record written by a type version the loaded type cannot read costs that object only; the records
// of the same type after it are still compared with the type, not with the skipped record.
TEST(BinFileMngLoad, RecordsOfAnIncompatibleVersionAreSkipped) {
    SystemEnv env;
    writePlainObjects(env, 3);
    Bytes bytes = FilesTest::readAll(env.snapshot());
    // The development bit in the first record's major version.
    FilesTest::putLE(bytes, 64 + 2, 0x8000, 2);
    FilesTest::writeAll(env.snapshot(), bytes);

    FileStore& store = env.reopen();
    LogCapture log;
    EXPECT_EQ(0, store.files.loadPublicSnapshot(env.sys.path(), false));
    EXPECT_TRUE(log.contains("Object Type Version is not compatible, can't create new Object ObjTypeID=5000, ObjID=" +
                                 id(1).toString(),
                             KessTools::ELogLevel_WARN));
    EXPECT_FALSE(store.mng.isObjRegistered(Types::PLAIN, id(1)));
    EXPECT_TRUE(store.mng.isObjRegistered(Types::PLAIN, id(2)));
    EXPECT_TRUE(store.mng.isObjRegistered(Types::PLAIN, id(3)));
}

TEST(BinFileMngLoad, LoadersSelectTheirFileAndKind) {
    SystemEnv env;
    writePlainObjects(env, 1);
    std::filesystem::copy_file(env.snapshot(), env.sys.file("all.osd"));

    FileStore& service = env.reopen(EStorageType_SERVICE);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), service.files.loadPublicSnapshot(env.sys.file("none"), false));
    EXPECT_EQ(std::uint32_t(EStorageType_SERVICE), service.files.getStorageType());
    ASSERT_EQ(0, service.files.loadPublicSnapshot(env.sys.path(), false));
    EXPECT_EQ(std::uint32_t(EStorageType_SERVICE_PUBLIC), service.files.getStorageType());
    EXPECT_EQ(env.sys.path(), service.files.getSystemDir());
    EXPECT_EQ(env.snapshot(), service.files.getSnapshotPath());

    FileStore& mainUnit = env.reopen(EStorageType_MAINUNIT);
    ASSERT_EQ(0, mainUnit.files.loadPublicSnapshot(env.sys.path(), false));
    EXPECT_EQ(std::uint32_t(EStorageType_MAINUNIT), mainUnit.files.getStorageType());

    FileStore& offline = env.reopen(EStorageType_SERVICE);
    ASSERT_EQ(0, offline.files.loadAllSnapshot(env.sys.path(), false));
    EXPECT_EQ(std::uint32_t(EStorageType_ALL), offline.files.getStorageType());
    EXPECT_EQ(env.sys.file("all.osd"), offline.files.getSnapshotPath());
    EXPECT_EQ(env.sys.path(), offline.files.getAllSnapshotDir());
    EXPECT_TRUE(offline.mng.isObjRegistered(Types::PLAIN, id(1)));
}

TEST(BinFileMngLoad, ServiceSnapshotIsCreatedWhenAsked) {
    SystemEnv env;
    FileStore& store = env.reopen(EStorageType_SERVICE);
    const std::string folder = env.sys.file("HMI_x/System_1");
    SnapHeader header;
    header.setOptions(3);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), store.files.openServiceSnapshot(id(9), folder, header, false, false));
    ASSERT_EQ(0, store.files.openServiceSnapshot(id(9), folder, header, true, false));
    const std::string path = folder + "/service-conf.osd";
    ASSERT_EQ(64u, FilesTest::readAll(path).size());
    SnapHeader file;
    file.readFromFile(path);
    EXPECT_EQ(3u, file.getOptions());
    EXPECT_EQ(FilesTest::kVersion, file.getMetadataVersion());
    EXPECT_EQ(file.getCreationTime(), header.getCreationTime());
    EXPECT_NE(0u, header.getCreationTime());
    EXPECT_EQ(folder, store.files.getServiceDir());
    EXPECT_EQ(folder, store.files.getSystemDir());
    EXPECT_EQ(std::uint32_t(EStorageType_SERVICE), store.files.getStorageType());

    // The private snapshot's name taken by a folder.
    const std::string odd = env.sys.file("odd");
    std::filesystem::create_directories(odd + "/service-conf.osd");
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), store.files.openServiceSnapshot(id(9), odd, header, true, false));
}

TEST(BinFileMngLoad, ReadOnlySnapshotsBesideTheTypeDefinitions) {
    SystemEnv env;
    FileStore& store = *env.store;
    const std::string folder = env.meta.dir.path() + "/";
    // Only the type definitions: nothing to read.
    EXPECT_EQ(0, store.files.readReadOnlySnapshots(folder));
    EXPECT_EQ(std::vector<std::string>{"metadata.osd"}, store.files.getReadOnlyFiles());

    FilesTest::TempDir empty;
    LogCapture log;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), store.files.readReadOnlySnapshots(empty.path()));
    EXPECT_TRUE(log.contains("no read only files found in " + empty.path(), KessTools::ELogLevel_WARN));

    writePlainObjects(env, 2);
    std::filesystem::copy_file(env.snapshot(), env.meta.dir.file("extra.osd"));
    FileStore& fresh = env.reopen();
    log.clear();
    ASSERT_EQ(0, fresh.files.readReadOnlySnapshots(folder));
    EXPECT_TRUE(log.contains("'read-only' snapshot file " + folder + "extra.osd read", KessTools::ELogLevel_INFO));
    ObjHandle* handle = fresh.find(Types::PLAIN, id(1));
    ASSERT_NE(nullptr, handle);
    bool readOnly = false;
    Binary16 owner;
    {
        KessTools::CriticalSection::Lock lock(fresh.mng.getLock());
        fresh.mng.getReadOnly(handle, readOnly);
        fresh.mng.getObjOwner(handle, owner);
    }
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(METADATA_ID, owner);

    // Writers pass read-only objects by, even without an open current file.
    const Bytes before = FilesTest::readAll(env.meta.dir.file("extra.osd"));
    EXPECT_EQ(0, fresh.files.writeObject(handle));
    EXPECT_EQ(0, fresh.files.writeObjectGroup(handle, 3));
    EXPECT_EQ(0, fresh.files.deleteObject(handle));
    EXPECT_EQ(before, FilesTest::readAll(env.meta.dir.file("extra.osd")));
    std::ostringstream printed;
    printed << fresh.files;
    EXPECT_NE(std::string::npos, printed.str().find("\t" + folder + "extra.osd\n"));
    // The type definitions are named once, as the metadata file.
    const std::string text = printed.str();
    EXPECT_EQ(text.find(folder + "metadata.osd"), text.rfind(folder + "metadata.osd"));
    fresh.release(handle);
}

TEST(BinFileMngLoad, StoredObjectsAndGroupsAreReadBack) {
    SystemEnv env;
    writePlainObjects(env, 1);
    FileStore& store = env.reopen();
    ASSERT_EQ(0, store.files.loadPublicSnapshot(env.sys.path(), false));
    ASSERT_EQ(0, store.files.openSnapshotStream(std::ios::in | std::ios::out));
    ObjHandle* handle = store.find(Types::PLAIN, id(1));
    ASSERT_NE(nullptr, handle);
    const std::string stored = FilesTest::groupsText(store.mng, handle);
    setCount(store, handle, 5);
    ASSERT_NE(stored, FilesTest::groupsText(store.mng, handle));
    ASSERT_EQ(0, store.files.readObjectGroup(handle, 3));
    EXPECT_EQ(stored, FilesTest::groupsText(store.mng, handle));
    setCount(store, handle, 6);
    ASSERT_EQ(0, store.files.readObject(handle));
    EXPECT_EQ(stored, FilesTest::groupsText(store.mng, handle));

    LogCapture log;
    // The constant group 6 has no entry in the object's list.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA7), store.files.readObjectGroup(handle, 6));
    EXPECT_TRUE(log.contains("Can't read Object, specified group index of Object not available, grpIdx=6, strFile=" +
                                 env.snapshot() + ". Error code: -1019993",
                             KessTools::ELogLevel_ERROR));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA39), store.files.readObject(nullptr));
    ObjHandle* fresh = create(store, Types::PLAIN, id(2));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA2), store.files.readObject(fresh));
    store.release(fresh);
    store.release(handle);
}
