/*
 * Tests the binary file manager's life cycle and its reading of type definitions. The life-cycle
 * tests cover init and deinit against an object manager, what close forgets for each storage kind,
 * header-only snapshot files and the printout. The metadata tests load a type-definition file
 * either all at once or on demand through an index file beside it. Most tests use a FileStore,
 * whose type registry calls back into the manager's loadTypeDefinition and counts those calls in
 * loads. The on-demand tests check when the index is written, reused, replaced or left alone, and
 * how a broken definition record limits what a scan can find.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "BinFileMngTestUtil.h"
#include "KessTools/KMTime.h"
#include "KessTypes/Exception.h"
#include "KessVaro/RuntimeVariant.h"
#include "files/SnapshotReader.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using FilesTest::Bytes;
using FilesTest::FileStore;
using KessTypes::Binary16;
using KessVaroTest::LogCapture;
namespace Types = KessVaroTest::Types;

namespace {

using FilesTest::kVersion;
using FilesTest::MetadataDir;

// Creates (and releases) an object of the type; the store asks its loader for unknown types.
std::int32_t createObject(FileStore& store, std::uint32_t typeID) {
    // newObj and release run under the manager's lock, as the fixture helpers do for every newObj.
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ObjHandle* handle = nullptr;
    // An unknown typeID makes the registry call FileStore::loadTypeDefinition, so the result shows
    // whether the file manager could supply the type; the object gets ID 1 and creation time 0.
    const std::int32_t result = store.mng.newObj(handle, typeID, Binary16(std::int32_t{1}), 0, Binary16::EMPTY);
    // release skips a null handle, so a failed newObj is released without effect.
    store.release(handle);
    return result;
}

}  // namespace

// ------------------------------------------------------------------ life cycle and small operations

TEST(BinFileMng, InitOnceWithAStore) {
    FilesTest::TempDir dir;
    ObjManager first, second;
    BinFileMng files;
    {
        LogCapture log;
        // A null manager is refused with a code and an error log, not an exception, and leaves the
        // manager uninitialised, so the next init still succeeds.
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA39), files.init(nullptr, EStorageType_MAINUNIT));
        EXPECT_TRUE(log.contains("Initialisation failed, pObjMng is a NULL pointer. Error code: -1004999",
                                 KessTools::ELogLevel_ERROR));
    }
    EXPECT_EQ(0, files.init(&first, EStorageType_SERVICE));
    // A second init while initialised is refused and keeps the first manager and storage type, as
    // the next three checks show.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA9E), files.init(&second, EStorageType_MAINUNIT));
    EXPECT_EQ(&first, files.getObjManager());
    EXPECT_EQ(std::uint32_t(EStorageType_SERVICE), files.getStorageType());
    EXPECT_EQ(std::uint32_t(EBinFileMngState_INITIALISED), files.getState());

    // deinit clears the manager and the storage kind, after which init may bind a different
    // manager.
    EXPECT_EQ(0, files.deinit());
    EXPECT_EQ(nullptr, files.getObjManager());
    EXPECT_EQ(std::uint32_t(EStorageType_NONE), files.getStorageType());
    EXPECT_EQ(0, files.init(&second, EStorageType_MAINUNIT));
    EXPECT_EQ(&second, files.getObjManager());
}

TEST(BinFileMng, CloseForgetsTheFilesOfItsKind) {
    FilesTest::TempDir dir;
    ObjManager store;
    BinFileMng files;
    ASSERT_EQ(0, files.init(&store, EStorageType_MAINUNIT));
    // Before any snapshot is selected the stream cannot be opened; the same code comes back after
    // close.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB4), files.openSnapshotStream(std::ios::in | std::ios::out));
    ASSERT_EQ(0, files.createPublicSnapshot(dir.path()));
    // loadPublicSnapshot selects dir/public.osd as the current file, which is what lets
    // openSnapshotStream succeed below.
    ASSERT_EQ(0, files.loadPublicSnapshot(dir.path(), false));
    EXPECT_EQ(dir.file("public.osd"), files.getSnapshotPath());
    EXPECT_EQ(0, files.openSnapshotStream(std::ios::in | std::ios::out));
    // For a main unit, close forgets both the public snapshot path and the system directory.
    files.close();
    EXPECT_EQ("", files.getPublicSnapshotPath());
    EXPECT_EQ("", files.getSystemDir());
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB4), files.openSnapshotStream(std::ios::in | std::ios::out));

    // A service's close keeps its system folder.
    BinFileMng service;
    ASSERT_EQ(0, service.init(&store, EStorageType_SERVICE));
    SnapHeader header;
    // Opening the service snapshot with ID 3 selects service-conf.osd in the folder as the current
    // file.
    ASSERT_EQ(0, service.openServiceSnapshot(Binary16(std::int32_t{3}), dir.path(), header, true, false));
    EXPECT_EQ(dir.file("service-conf.osd"), service.getSnapshotPath());
    service.close();
    EXPECT_EQ("", service.getSnapshotPath());
    // Unlike the main-unit case, the system directory survives a service close.
    EXPECT_EQ(dir.path(), service.getSystemDir());

    // Kind 0 has no current file to name.
    service.setStorageType(EStorageType_NONE);
    // With storage kind NONE the current path is empty whatever was opened before.
    EXPECT_EQ("", service.getSnapshotPath());
}

TEST(BinFileMng, CreatedSnapshotFilesHoldOnlyTheHeader) {
    FilesTest::TempDir dir;
    MetadataDir meta;
    FileStore store(dir.path());
    const std::string path = dir.file("made.osd");
    // Before readMetadata the new file is a bare 64-byte header carrying the given options and
    // metadata version 0.
    EXPECT_EQ(0, store.files.createSnapshotFile(path, 7));
    SnapHeader header;
    header.readFromFile(path);
    EXPECT_EQ(64u, FilesTest::readAll(path).size());
    EXPECT_EQ(0u, header.getMetadataVersion());  // no type definitions read yet
    EXPECT_EQ(7u, header.getOptions());

    // Once type definitions are read, a new header carries their metadata version and a creation
    // time taken between before and after.
    ASSERT_EQ(0, store.files.readMetadata(meta.path, true));
    const std::uint64_t before = KessTools::KMTime::getCurrentTime();
    EXPECT_EQ(0, store.files.createSnapshotFile(path, 1));
    const std::uint64_t after = KessTools::KMTime::getCurrentTime();
    header.readFromFile(path);
    EXPECT_EQ(kVersion, header.getMetadataVersion());
    EXPECT_GE(header.getCreationTime(), before);
    EXPECT_LE(header.getCreationTime(), after);
    // A path in a missing folder gives this create-failure code, the same one writeSnapshotFile
    // returns for a missing folder in the write tests.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAC), store.files.createSnapshotFile(dir.file("no/such/folder/x.osd"), 0));

    // createPublicSnapshot keeps a file that is there.
    FilesTest::writeAll(dir.file("public.osd"), Bytes(100, 1));
    // The existing 100-byte file is left unchanged rather than reset to a header.
    EXPECT_EQ(0, store.files.createPublicSnapshot(dir.path()));
    EXPECT_EQ(Bytes(100, 1), FilesTest::readAll(dir.file("public.osd")));
    EXPECT_EQ(0, store.files.createOwnerStatements());
}

TEST(BinFileMng, PrintNamesMetadataAndSnapshot) {
    FilesTest::TempDir dir;
    FileStore store(dir.path());
    std::ostringstream before;
    before << store.files;
    // Without metadata the printout says "no", and the system directory and snapshot lines stay
    // empty.
    EXPECT_EQ("Metadata files (no)\n\nSystem directory:\n\t\nSnapshot files:\n\t\n", before.str());

    MetadataDir meta;
    ASSERT_EQ(0, store.files.readMetadata(meta.path, true));
    std::ostringstream after;
    after << store.files;
    // After readMetadata the metadata path is listed under "yes".
    EXPECT_EQ("Metadata files (yes)\n\t" + meta.path + "\n\nSystem directory:\n\t\nSnapshot files:\n\t\n",
              after.str());
}

// ------------------------------------------------------------------ type definitions

TEST(BinFileMngMetadata, MissingFileIsACodeNotAnException) {
    FilesTest::TempDir dir;
    FileStore store(dir.path());
    LogCapture log;
    std::int32_t result = 0;
    // No index file is created beside a missing metadata file.
    EXPECT_NO_THROW(result = store.files.readMetadata(dir.file("metadata.osd"), true));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA1), result);
    EXPECT_TRUE(log.contains("Missing metadata file, strPath=" + dir.file("metadata.osd") + ". Error code:-1019999",
                             KessTools::ELogLevel_ERROR));
    EXPECT_FALSE(std::filesystem::exists(dir.file(".metadata.osd.idx")));
    ObjHandle* handle = nullptr;
    // With no metadata file loaded, asking for a fixture type's definition returns an error code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA8), store.files.loadTypeDefinition(Types::PLAIN, handle));
    EXPECT_FALSE(store.files.typeDefs().hasMetadataFile());
}

TEST(BinFileMngMetadata, AllAtOnceDefinesEveryType) {
    MetadataDir meta;
    FileStore store(meta.dir.path());
    LogCapture log;
    // With onDemand false every definition goes straight into the registry, so no index file is
    // written.
    ASSERT_EQ(0, store.files.readMetadata(meta.path, false));
    for (const auto& [typeID, offset] : meta.offsets) EXPECT_TRUE(store.hasType(typeID)) << typeID;
    EXPECT_EQ(kVersion, store.files.getMetadataVersion());
    EXPECT_TRUE(log.contains("Object Types of metafile strPath=" + meta.path + " added to ObjManager.",
                             KessTools::ELogLevel_INFO));
    EXPECT_FALSE(std::filesystem::exists(meta.indexPath));
    // PLAIN is already registered, so creating an object never calls the loader and loads stays 0.
    EXPECT_EQ(0, createObject(store, Types::PLAIN));
    EXPECT_EQ(0, store.loads);
    ObjHandle* handle = nullptr;
    // The same code as with no metadata file: after an all-at-once read the manager does not hand
    // out single definitions.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA8), store.files.loadTypeDefinition(Types::PLAIN, handle));
}

TEST(BinFileMngMetadata, OptionsOf255SwitchToTheRestrictedVariant) {
    // Both reading modes are checked; m_RuntimeVariant is global, so each pass resets it and the
    // test restores STANDARD at the end.
    for (const bool onDemand : {false, true}) {
        SCOPED_TRACE(onDemand);
        m_RuntimeVariant = ERuntimeVariant_STANDARD;
        // Options 255 in the metadata header switch the global variant to RESTRICTED.
        MetadataDir meta(kVersion, 255);
        FileStore store(meta.dir.path());
        ASSERT_EQ(0, store.files.readMetadata(meta.path, onDemand));
        EXPECT_EQ(ERuntimeVariant_RESTRICTED, m_RuntimeVariant.load());
    }
    // Also when the scan throws afterwards.
    m_RuntimeVariant = ERuntimeVariant_STANDARD;
    MetadataDir meta(kVersion, 255);
    // A broken second record makes the all-at-once scan throw, yet the variant has already
    // switched and no metadata file is kept.
    meta.breakRecord(meta.records()[1]);
    FileStore store(meta.dir.path());
    LogCapture log;
    EXPECT_THROW(store.files.readMetadata(meta.path, false), KessTypes::Exception);
    EXPECT_EQ(ERuntimeVariant_RESTRICTED, m_RuntimeVariant.load());
    EXPECT_TRUE(log.contains("Read Object from metadata file failed", KessTools::ELogLevel_ERROR));
    EXPECT_FALSE(store.files.typeDefs().hasMetadataFile());
    m_RuntimeVariant = ERuntimeVariant_STANDARD;
}

TEST(BinFileMngMetadata, UnsupportedFileIsThrownWithItsCode) {
    FilesTest::TempDir dir;
    Bytes bytes(64, 0);
    // These header bytes mark a file that readMetadata rejects even in on-demand mode.
    bytes[0] = 2;  // a history file
    bytes[1] = 5;
    FilesTest::writeAll(dir.file("metadata.osd"), bytes);
    FileStore store(dir.path());
    LogCapture log;
    // An unsupported file is thrown as KessTypes::Exception carrying the code, the text with the
    // path and the trace name, unlike a missing file, which only gives a return code.
    try {
        store.files.readMetadata(dir.file("metadata.osd"), true);
        ADD_FAILURE() << "no exception";
    } catch (const KessTypes::Exception& e) {
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB6), e.getCode());
        EXPECT_EQ("Metadata file version unsupported, strPath=" + dir.file("metadata.osd"), e.getText());
        EXPECT_EQ("BinFileMng", e.getTrace());
    }
    EXPECT_TRUE(log.contains("Metadata file version unsupported", KessTools::ELogLevel_ERROR));
    EXPECT_FALSE(store.files.typeDefs().hasMetadataFile());
}

TEST(BinFileMngMetadata, OnDemandWritesTheIndexAndLoadsTypesWhenAsked) {
    MetadataDir meta;
    FileStore store(meta.dir.path());
    LogCapture log;
    // On-demand reading registers no types but writes an index whose map equals the record offsets
    // the fixture wrote, with no temporary "~" file left behind.
    ASSERT_EQ(0, store.files.readMetadata(meta.path, true));
    EXPECT_TRUE(log.contains("Object Types of metafile strPath=" + meta.path + " added to index map.",
                             KessTools::ELogLevel_INFO));
    EXPECT_TRUE(store.types.getTypeCount() == 0);
    ObjTypeDefIdxFile index;
    ASSERT_EQ(0, index.read(meta.indexPath, kVersion));
    EXPECT_EQ(meta.offsets, index.getMap());
    EXPECT_FALSE(std::filesystem::exists(meta.indexPath + "~"));

    // Two creations cause one load: the first reads PLAIN from its indexed offset, the second
    // finds it registered.
    EXPECT_EQ(0, createObject(store, Types::PLAIN));
    EXPECT_EQ(0, createObject(store, Types::PLAIN));
    EXPECT_EQ(1, store.loads);
    EXPECT_TRUE(store.hasType(Types::PLAIN));

    // A type the index does not know: answered 0 with the object untouched, so the registry refuses it.
    log.clear();
    EXPECT_NE(0, createObject(store, 4711));
    EXPECT_TRUE(log.contains("Object Type not found in file object type index map, strPath=" + meta.path +
                                 ", typeId=4711",
                             KessTools::ELogLevel_ERROR));
}

TEST(BinFileMngMetadata, ValidIndexSparesTheScanAndEachTypeReadsOnlyItsPages) {
    MetadataDir meta;
    {
        FileStore first(meta.dir.path());
        ASSERT_EQ(0, first.files.readMetadata(meta.path, true));
    }
    // The first store's index is kept so the test can show the second read does not rewrite it.
    const Bytes indexBefore = FilesTest::readAll(meta.indexPath);
    // The second definition breaks; a scan would stop there.
    const std::vector<std::uint64_t> records = meta.records();
    // Clearing the second record's GrpsOffset leaves the index valid but makes that one definition
    // unreadable.
    meta.breakRecord(records[1]);
    const std::uint32_t broken = meta.typeAt(records[1]);
    const std::uint32_t later = meta.typeAt(records.back());

    FileStore store(meta.dir.path());
    // The index still matches the metadata version, so its map is taken without a scan and holds
    // every type, including those after the broken record.
    ASSERT_EQ(0, store.files.readMetadata(meta.path, true));
    EXPECT_EQ(meta.offsets.size(), store.files.typeDefs().getTypeDefIndex()->size());
    EXPECT_EQ(indexBefore, FilesTest::readAll(meta.indexPath));
    // Types before and after the broken record load from their own offsets; only the broken one
    // fails.
    EXPECT_EQ(0, createObject(store, later));
    EXPECT_EQ(0, createObject(store, meta.typeAt(records[0])));
    EXPECT_NE(0, createObject(store, broken));

    // Without the index the scan stops at the broken definition: later types are unknown, and the
    // partial map is not installed as an index.
    std::filesystem::remove(meta.indexPath);
    FileStore scanned(meta.dir.path());
    LogCapture log;
    ASSERT_EQ(0, scanned.files.readMetadata(meta.path, true));
    // The scan stops after the first record, so its map has one entry.
    EXPECT_EQ(1u, scanned.files.typeDefs().getTypeDefIndex()->size());
    EXPECT_FALSE(std::filesystem::exists(meta.indexPath));
    EXPECT_FALSE(std::filesystem::exists(meta.indexPath + "~"));
    EXPECT_EQ(0, createObject(scanned, meta.typeAt(records[0])));
    EXPECT_NE(0, createObject(scanned, later));
}

TEST(BinFileMngMetadata, StaleIndexIsReplacedAndAForeignOneKept) {
    struct Case {
        const char* name;
        std::uint8_t type, major, minor;
        std::uint64_t version;
        bool rebuilt;
    };
    // The first two cases have the right file type but another metadata or minor version and are
    // rebuilt from the scan; the wrong file type and the empty index stay on disk as written.
    const Case cases[] = {
        {"other metadata version", 4, 1, 0, kVersion + 1, true},
        {"version 1.1", 4, 1, 1, kVersion, true},
        {"wrong file type", 3, 1, 0, kVersion, false},
        {"no entries", 4, 1, 0, kVersion, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataDir meta;
        Bytes stale(64, 0);
        stale[0] = c.type;
        stale[1] = c.major;
        stale[2] = c.minor;
        // Puts the version field at byte 5, 8 bytes wide, inside the 64-byte header.
        FilesTest::putLE(stale, 5, c.version, 8);
        FilesTest::writeAll(meta.indexPath, stale);
        FileStore store(meta.dir.path());
        ASSERT_EQ(0, store.files.readMetadata(meta.path, true));
        // Either way the map comes from the scan.
        EXPECT_EQ(meta.offsets.size(), store.files.typeDefs().getTypeDefIndex()->size());
        EXPECT_EQ(0, createObject(store, Types::COUNTER));
        // A rebuilt index must read back under kVersion with one entry per type; otherwise the
        // stale bytes must be untouched.
        if (c.rebuilt) {
            ObjTypeDefIdxFile index;
            EXPECT_EQ(0, index.read(meta.indexPath, kVersion));
            EXPECT_EQ(meta.offsets.size(), index.size());
        } else {
            EXPECT_EQ(stale, FilesTest::readAll(meta.indexPath));
        }
    }
}

TEST(BinFileMngMetadata, LeftoverTemporaryIndexKeepsTheIndexFromBeingWritten) {
    MetadataDir meta;
    // A leftover "~" temporary index stops the manager from writing the index, yet types still
    // load on demand from the scanned map.
    FilesTest::writeAll(meta.indexPath + "~", Bytes(3, 9));
    FileStore store(meta.dir.path());
    ASSERT_EQ(0, store.files.readMetadata(meta.path, true));
    EXPECT_FALSE(std::filesystem::exists(meta.indexPath));
    EXPECT_EQ(0, createObject(store, Types::NAMED));
}

TEST(BinFileMngMetadata, DefinitionObjectsAreHandedOutUnregistered) {
    MetadataDir meta;
    FileStore store(meta.dir.path());
    std::vector<ObjHandle*> objects;
    {
        // Without type definitions the list is emptied and stays empty.
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ObjHandle* handle = nullptr;
        // This definition object is only there to be freed by readMetadataObjects while no
        // definitions are loaded.
        FilesTest::standardTypes().front().createObject(store.mng, handle);
        objects.push_back(handle);
        EXPECT_EQ(0, store.files.readMetadataObjects(objects));
        EXPECT_TRUE(objects.empty());
    }
    ASSERT_EQ(0, store.files.readMetadata(meta.path, true));
    // Each definition is handed out as an unregistered object whose type reads 0; typeID starts at
    // 1 so the call must overwrite it.
    ASSERT_EQ(0, store.files.readMetadataObjects(objects));
    ASSERT_EQ(meta.offsets.size(), objects.size());
    for (ObjHandle* handle : objects) {
        EXPECT_FALSE(handle->isRegistered());
        std::uint32_t typeID = 1;
        store.mng.getObjPropType(handle, typeID);
        EXPECT_EQ(0u, typeID);
    }
    // Asked again, the old handles are released first.
    ASSERT_EQ(0, store.files.readMetadataObjects(objects));
    EXPECT_EQ(meta.offsets.size(), objects.size());
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    // The caller owns the handed-out objects and frees them under the lock.
    freeObjHandles(&store.mng, objects);
}
