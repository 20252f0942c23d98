/*
 * Exercises the file manager's handling of system folders and their snapshots against real files
 * in a temporary tree. Each test builds its folders with DataDirs or FilesTest::SystemEnv and
 * drives a FileStore, using its files member to select, create, check, recover, back up and
 * defragment, and its mng member to create, register and release objects. Objects are made under
 * the object manager's lock and written before their effect on disk is read back. Results are
 * judged by the bytes on disk and by status codes, where zero is success.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "BinFileMngTestUtil.h"
#include "KessVaro/SystemLocalhost.h"
#include "KessVaro/WellKnownIDs.h"
#include "files/DataPaths.h"
#include "objstore/DataTypes.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using FilesTest::Bytes;
using FilesTest::FileStore;
using KessTypes::Binary16;
using KessVaroTest::LogCapture;

namespace {

// The text of kSystem names the system folder "System_<text>" under the MainUnit data folder;
// kService is the service ID passed to selection and to service snapshots, and its text also names
// background-service folders.
const Binary16 kSystem(std::int32_t{0x5151});
const Binary16 kService(std::int32_t{0x7272});

// Data folders of MainUnit and services inside a temporary folder.
struct DataDirs {
    // Declared first on purpose: default member initializers run in declaration order, so root
    // must exist before mu and service take their paths from it.
    FilesTest::TempDir root;
    std::string mu = root.file("mu");
    std::string service = root.file("svc");
    DataDirs() {
        std::filesystem::create_directories(mu);
        std::filesystem::create_directories(service);
        // Checked with EXPECT, because ASSERT macros only work in void-returning functions and a
        // constructor is not one; both setters get the folder with a trailing slash.
        EXPECT_EQ(0, setMUDataDir(mu + "/"));
        EXPECT_EQ(0, setServiceDataDir(service + "/"));
    }
    // Ends in a slash, so file names can be appended directly, as public.osd and public.os~ are
    // below.
    std::string systemDir() const { return mu + "/System_" + kSystem.toString() + "/"; }
};

}  // namespace

// The safety copy public.os~ is taken from the open public.osd, and recovery writes it back over
// the live file, then removes it.
TEST(BinFileMngSystem, SafetyCopyIsPutBackInPlace) {
    DataDirs dirs;
    FilesTest::MetadataDir meta;
    FileStore store(dirs.root.path());
    ASSERT_EQ(0, store.files.readMetadata(meta.path, true));
    ASSERT_EQ(0, store.files.selectSystemDir(kSystem, true, Binary16::EMPTY, L"", 0));
    // Opened for both reading and writing, so the object writes and the recovery below act on this
    // stream.
    ASSERT_EQ(0, store.files.openSnapshotStream(std::ios::in | std::ios::out));
    const std::string live = dirs.systemDir() + "public.osd";
    const std::string copy = dirs.systemDir() + "public.os~";

    // Without a copy nothing changes, the open snapshot included.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), store.files.recoverSnapshot());
    EXPECT_EQ(live, store.files.getPublicSnapshotPath());

    // The copy must match the live file byte for byte, and no copy + ".tmp" file may be left
    // behind.
    ASSERT_EQ(0, store.files.copySnapshot());
    const Bytes atCopy = FilesTest::readAll(live);
    EXPECT_EQ(atCopy, FilesTest::readAll(copy));
    EXPECT_FALSE(std::filesystem::exists(copy + ".tmp"));

    // Held until the end of the test, covering object creation, the writes and the releases.
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    ObjHandle* handle = nullptr;
    ASSERT_EQ(0, store.mng.newObj(handle, KessVaroTest::Types::COUNTER, Binary16(std::int32_t{1}), 0, Binary16::EMPTY));
    ASSERT_EQ(0, store.mng.registerObj(handle, Binary16::EMPTY, false));
    ASSERT_EQ(0, store.files.writeObject(handle));
    // ASSERT_NE makes sure the write really changed the live file; without it the recovery check
    // below would pass trivially.
    ASSERT_NE(atCopy, FilesTest::readAll(live));

    ASSERT_EQ(0, store.files.recoverSnapshot());
    EXPECT_EQ(atCopy, FilesTest::readAll(live));
    EXPECT_FALSE(std::filesystem::exists(copy));
    // The recovered file is open for the next writes.
    ObjHandle* next = nullptr;
    // A second object written after recovery makes the file grow past the copied size, which shows
    // writes go to the restored file.
    ASSERT_EQ(0, store.mng.newObj(next, KessVaroTest::Types::COUNTER, Binary16(std::int32_t{2}), 0, Binary16::EMPTY));
    EXPECT_EQ(0, store.files.writeObject(next));
    EXPECT_GT(FilesTest::readAll(live).size(), atCopy.size());
    store.release(next);
    store.release(handle);

    // With no copy left, removal fails with this code; once a fresh copy is taken it succeeds.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB2), store.files.removeSnapshotCopy());
    ASSERT_EQ(0, store.files.copySnapshot());
    EXPECT_EQ(0, store.files.removeSnapshotCopy());
}

// A start finding what a change that did not finish left in the system folder: with the safety
// copy standing, the data before the change comes back (the copy itself stays until the history is
// back as well); without it, the change had committed and its left-overs go.
TEST(BinFileMngSystem, SelectionFinishesWhatAnInterruptedChangeLeft) {
    // Each case is a different mix of files left behind by a change that was stopped part way.
    struct Case {
        const char* name;
        bool copy;        // the safety copy stands
        bool snapshot;    // a (changed) snapshot stands beside it
        bool asides;      // a restore's aside copies stand
    } cases[] = {
        {"copy and changed snapshot", true, true, true},
        {"only the copy: killed between removing the snapshot and putting the new one in", true, false, true},
        {"no copy: the change committed", false, true, true},
        {"copy without asides: a transaction", true, true, false},
    };
    // Each case gets a fresh DataDirs, so files from one case cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataDirs dirs;
        {
            // Scoped, so the first store is destroyed before its folder is tampered with below.
            FileStore first(dirs.root.path());
            ASSERT_EQ(0, first.files.createSystemDir(dirs.mu, kSystem, 1));
        }
        const std::string folder = dirs.systemDir();
        const std::string live = folder + "public.osd", copy = folder + "public.os~";
        // The changed content is the original plus one byte, so the test can tell which of the two
        // survived.
        const Bytes before = FilesTest::readAll(live);
        Bytes changed = before;
        changed.push_back(9);
        if (c.copy) FilesTest::writeAll(copy, before);
        if (c.snapshot) FilesTest::writeAll(live, changed);
        else std::filesystem::remove(live);
        // The live origins file says "new" while its aside says "old", so the expected content
        // shows whether the aside was put back.
        FilesTest::writeAll(folder + "OriginZip.props", Bytes{'n', 'e', 'w'});
        if (c.asides) {
            FilesTest::writeAll(folder + "OriginZip.props.restore~", Bytes{'o', 'l', 'd'});
            FilesTest::writeAll(folder + ".osync.restore~", Bytes{'s'});
        }
        // Temporary files of interrupted writes; every case expects them to be gone after
        // recovery.
        FilesTest::writeAll(folder + "public.osd.~tmp12_3", Bytes{1});
        FilesTest::writeAll(folder + ".osync.~tmp12_4", Bytes{1});

        // The folder counts as a system: a start must not make a new, empty one in its place.
        EXPECT_EQ(0, BinFileMng::checkSystemDir(dirs.mu, kSystem));
        // Created before the store so the INFO line written during recovery is caught.
        LogCapture log;
        FileStore store(dirs.root.path());
        ASSERT_EQ(0, store.files.recoverSystemSnapshot(dirs.mu, kSystem));
        EXPECT_EQ(c.copy, store.files.safety().foundSnapshotCopy());
        // With a copy the original bytes come back; without one the changed bytes, one byte
        // longer, stay as they are.
        EXPECT_EQ(c.copy ? before : changed, FilesTest::readAll(live));
        EXPECT_EQ(c.copy, log.contains("Found safety copy " + copy + " of a change that did not finish",
                                       KessTools::ELogLevel_INFO));
        const Bytes origins = FilesTest::readAll(folder + "OriginZip.props");
        // Only copy plus asides restores "old" and brings .osync back; the transaction case keeps
        // "new", and its leftover asides are removed all the same.
        EXPECT_EQ(c.copy && c.asides ? Bytes({'o', 'l', 'd'}) : Bytes({'n', 'e', 'w'}), origins);
        EXPECT_EQ(c.copy && c.asides, std::filesystem::exists(folder + ".osync"));
        EXPECT_FALSE(std::filesystem::exists(folder + "OriginZip.props.restore~"));
        EXPECT_FALSE(std::filesystem::exists(folder + ".osync.restore~"));
        EXPECT_FALSE(std::filesystem::exists(folder + "public.osd.~tmp12_3"));
        EXPECT_FALSE(std::filesystem::exists(folder + ".osync.~tmp12_4"));
        // The copy stays the mark of the unfinished change until the rest is back too.
        EXPECT_EQ(c.copy, std::filesystem::exists(copy));
        // Removes the copy where there was one and still returns zero where there was none.
        EXPECT_EQ(0, store.files.safety().finishRecovery());
        EXPECT_FALSE(std::filesystem::exists(copy));
        // In every case the header keeps the options value 1 given to createSystemDir at the
        // start.
        SnapHeader header;
        header.readFromFile(live);
        EXPECT_EQ(1u, header.getOptions());
    }

    // Selecting a system that has no folder, without asking to create one, fails with this code.
    DataDirs dirs;
    FileStore store(dirs.root.path());
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC3),
              store.files.selectSystemDir(Binary16(std::int32_t{9}), false, Binary16::EMPTY, L"", 0));
}

// checkSystemDir reports three different codes, for a missing MainUnit folder, a missing system
// folder and a system folder without public.osd, and succeeds once a header-only snapshot is
// there.
TEST(BinFileMngSystem, CheckAndRemoveSystemFolders) {
    DataDirs dirs;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA4), BinFileMng::checkSystemDir(dirs.root.file("none"), kSystem));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC3), BinFileMng::checkSystemDir(dirs.mu, kSystem));
    std::filesystem::create_directories(dirs.systemDir());
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FC4), BinFileMng::checkSystemDir(dirs.mu, kSystem));
    FilesTest::writeHeaderOnly(dirs.systemDir() + "public.osd", 0);
    EXPECT_EQ(0, BinFileMng::checkSystemDir(dirs.mu, kSystem));

    // The first removal deletes the folder; the second fails and logs an ERROR naming the system.
    EXPECT_EQ(0, BinFileMng::removeSystemDir(dirs.mu, kSystem));
    EXPECT_FALSE(std::filesystem::exists(dirs.systemDir()));
    LogCapture log;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB2), BinFileMng::removeSystemDir(dirs.mu, kSystem));
    EXPECT_TRUE(log.contains("Can not remove not existing directory for system " + kSystem.toString() +
                                 ". strSystemDirTmp=",
                             KessTools::ELogLevel_ERROR));
}

// Category 2 puts the folder under "HMI_<name>", category 1 under "BGService_<service ID>", where
// the HMI name is ignored; either way it holds System_<ID>/service-conf.osd.
TEST(BinFileMngSystem, ServiceSystemFoldersByCategory) {
    DataDirs dirs;
    struct Case {
        const char* name;
        std::uint32_t category;
        std::wstring hmi;
        std::string folder;
    };
    const Case cases[] = {
        {"HMI", 2, L"Panel", "HMI_Panel"},
        {"background", 1, L"ignored", "BGService_" + kService.toString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileStore store(dirs.root.path(), EStorageType_SERVICE);
        ASSERT_EQ(0, store.files.selectSystemDir(kSystem, true, kService, c.hmi, c.category));
        const std::string folder = dirs.service + "/" + c.folder + "/System_" + kSystem.toString() + "/";
        // A newly made service snapshot is 64 bytes long.
        EXPECT_EQ(64u, FilesTest::readAll(folder + "service-conf.osd").size());
        EXPECT_EQ(folder, store.files.getSystemDir());
        EXPECT_EQ(folder + "service-conf.osd", store.files.getSnapshotPath());
        EXPECT_EQ(std::uint32_t(EBinFileMngState_SYSTEM_SELECTED), store.files.getState());

        // A second store, selecting without create, finds the folder the first one made.
        FileStore again(dirs.root.path(), EStorageType_SERVICE);
        EXPECT_EQ(0, again.files.selectSystemDir(kSystem, false, kService, c.hmi, c.category));
        EXPECT_EQ(folder + "service-conf.osd", again.files.getSnapshotPath());
    }
    // HMI names that would leave the service data folder are refused before anything is made.
    for (const std::wstring name : {L"../x", L"a/b", L"..", L"a\\b"}) {
        FileStore store(dirs.root.path(), EStorageType_SERVICE);
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAD), store.files.selectSystemDir(kSystem, true, kService, name, 2));
        EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), store.files.selectSystemDir(kSystem, false, kService, name, 2));
        EXPECT_EQ("", store.files.getSnapshotPath());
    }
    EXPECT_FALSE(std::filesystem::exists(dirs.root.file("x")));

    // Kinds without system folders of their own: nothing changes but the state.
    FileStore offline(dirs.root.path(), EStorageType_ALL);
    EXPECT_EQ(0, offline.files.selectSystemDir(kSystem, true, kService, L"Panel", 2));
    EXPECT_EQ("", offline.files.getSystemDir());
    EXPECT_EQ(std::uint32_t(EBinFileMngState_SYSTEM_SELECTED), offline.files.getState());
}

// setServiceDir builds Tools/Config from the two names and makes a 64-byte snapshot there; a
// second call leaves the existing 80-byte file as it is, and ".." is refused.
TEST(BinFileMngSystem, ServiceFolderByTwoNames) {
    DataDirs dirs;
    FileStore store(dirs.root.path(), EStorageType_SERVICE);
    ASSERT_EQ(0, store.files.setServiceDir(L"Tools", L"Config"));
    const std::string file = dirs.service + "/Tools/Config/service-conf.osd";
    EXPECT_EQ(64u, FilesTest::readAll(file).size());
    FilesTest::writeAll(file, Bytes(80, 3));
    ASSERT_EQ(0, store.files.setServiceDir(L"Tools", L"Config"));
    EXPECT_EQ(Bytes(80, 3), FilesTest::readAll(file));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FCD), store.files.setServiceDir(L"..", L"Config"));
}

TEST(BinFileMngSystem, BackupCopiesSnapshotAndOrigins) {
    DataDirs dirs;
    FileStore store(dirs.root.path(), EStorageType_SERVICE);
    SnapHeader header;
    const std::string folder = dirs.root.file("service");
    // The later read of service-conf.osd in folder shows the snapshot is made there.
    ASSERT_EQ(0, store.files.openServiceSnapshot(kService, folder, header, true, false));
    FilesTest::writeAll(folder + "/OriginZip.props", Bytes{'a', '=', '1'});
    const std::string backup = dirs.root.file("backup");
    std::filesystem::create_directories(backup);
    // The backup holds the snapshot and OriginZip.props with the same bytes as the source folder.
    ASSERT_EQ(0, store.files.backupSnapshot(backup));
    EXPECT_EQ(FilesTest::readAll(folder + "/service-conf.osd"), FilesTest::readAll(backup + "/service-conf.osd"));
    EXPECT_EQ((Bytes{'a', '=', '1'}), FilesTest::readAll(backup + "/OriginZip.props"));

    // A backup folder that is not there is reported.
    LogCapture log;
    // The missing folder is reported with this code and is not made.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FAC), store.files.backupSnapshot(dirs.root.file("none")));
    EXPECT_FALSE(std::filesystem::exists(dirs.root.file("none")));
}

namespace {

// A public snapshot of `size` bytes: one object, then one abandoned group page filling the rest, and
// the given Fragmentation in the header.
void writeFragmentedSnapshot(FilesTest::SystemEnv& env, std::uint64_t size, std::uint64_t fragmentation) {
    // Starts from a new, empty public snapshot, so each case sees only the object written here.
    env.reopen();
    std::filesystem::remove(env.snapshot());
    env.createSnapshot();
    {
        FileStore& store = *env.store;
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ObjHandle* handle = nullptr;
        ASSERT_EQ(0, store.mng.newObj(handle, KessVaroTest::Types::COUNTER, Binary16(std::int32_t{1}), 0,
                                      Binary16::EMPTY));
        ASSERT_EQ(0, store.mng.registerObj(handle, Binary16::EMPTY, false));
        ASSERT_EQ(0, store.files.writeObject(handle));
        store.release(handle);
        // Closed, so every byte written is on disk before the file is read and patched.
        store.files.close();
    }
    Bytes bytes = FilesTest::readAll(env.snapshot());
    // The abandoned page starts where the written file ends; for size 2,000,000 and an end at P,
    // its length field is 2,000,000 − P, so the page runs to the end of the file.
    const std::size_t page = bytes.size();
    bytes.resize(size, 0);
    bytes[page] = 2;  // group page
    FilesTest::putLE(bytes, page + 1, size - page, 4);
    FilesTest::putLE(bytes, page + 5, 23, 4);
    bytes[page + 9] = 1;  // Invalid
    // The fragmentation value goes into the header at byte 13, as 8 little-endian bytes.
    FilesTest::putLE(bytes, 13, fragmentation, 8);
    FilesTest::writeAll(env.snapshot(), bytes);
}

}  // namespace

TEST(BinFileMngSystem, AutomaticDefragmentationByShareAndSize) {
    struct Case {
        std::uint64_t size, fragmentation;
        bool defragmented;
    };
    // At 2,000,000 bytes, 519,999 is left alone and 520,000 is defragmented; the last case shows
    // that a file of 1,048,576 bytes stays as it is even with 900,000.
    const Case cases[] = {
        {2000000, 500000, false},
        {2000000, 519999, false},
        {2000000, 520000, true},
        {1048576, 900000, false},
    };
    FilesTest::SystemEnv env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragmentation);
        writeFragmentedSnapshot(env, c.size, c.fragmentation);
        // A fresh store loads the patched file from disk.
        FileStore& store = env.reopen();
        ASSERT_EQ(0, store.files.loadPublicSnapshot(env.sys.path(), false));
        ASSERT_EQ(0, store.files.openSnapshotStream(std::ios::in | std::ios::out));
        ASSERT_EQ(0, store.files.autoDefragment(25));
        const std::uint64_t size = FilesTest::readAll(env.snapshot()).size();
        if (!c.defragmented) {
            EXPECT_EQ(c.size, size);
            continue;
        }
        // Dropping the abandoned page shrinks the file below 2,000 bytes, and the header's
        // fragmentation goes back to zero.
        EXPECT_LT(size, 2000u);
        EXPECT_EQ(0u, readFileFragmentation(env.snapshot()));
        // The object's position moved with it, and the reopened stream takes the next write.
        ObjHandle* handle = store.find(KessVaroTest::Types::COUNTER, Binary16(std::int32_t{1}));
        ASSERT_NE(nullptr, handle);
        std::uint64_t offset = 0;
        EXPECT_TRUE(getObjectPosition(store.files.getObjManager(), handle, offset));
        // The only object now starts at byte 64, right after the part a new snapshot holds.
        EXPECT_EQ(64u, offset);
        EXPECT_EQ(0, store.files.writeObject(handle));
        store.release(handle);
    }
}

TEST(BinFileMngSystem, ObjectsWrittenAfterDefragmentationReloadEqual) {
    FilesTest::SystemEnv env;
    env.createSnapshot();
    FileStore& store = *env.store;
    ASSERT_EQ(0, store.files.openSnapshotStream(std::ios::in | std::ios::out));
    namespace Plain = KessVaroTest::Types::Plain;
    const Binary16 changer(std::int32_t{5});
    // Writes count copies of count into VALUES, so a larger count makes the container grow and a
    // smaller one makes it shrink.
    auto setValues = [&](ObjHandle* handle, int count) {
        std::vector<int> values(static_cast<std::size_t>(count), count);
        ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Int32>(handle, false, 100 + count, changer, Plain::VALUES,
                                                         values.data(), static_cast<std::uint16_t>(count), false));
    };
    std::vector<std::string> written;
    {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    std::vector<ObjHandle*> handles;
    for (int i = 1; i <= 4; ++i) {
        ObjHandle* handle = nullptr;
        ASSERT_EQ(0, store.mng.newObj(handle, KessVaroTest::Types::PLAIN, Binary16(std::int32_t{i}), 0, Binary16::EMPTY));
        ASSERT_EQ(0, store.mng.registerObj(handle, Binary16::EMPTY, false));
        setValues(handle, 2);
        ASSERT_EQ(0, store.files.writeObject(handle));
        // Growing containers leave their old pages behind.
        setValues(handle, 40 + i);
        ASSERT_EQ(0, store.files.writeObjectGroup(handle, 4));
        handles.push_back(handle);
    }
    // Makes sure there are abandoned pages for defragmentation to remove.
    ASSERT_GT(readFileFragmentation(env.snapshot()), 0u);
    const auto before = FilesTest::readAll(env.snapshot()).size();
    ASSERT_EQ(0, store.files.getCurrentFile().defragment(store.files.getObjManager()));
    EXPECT_LT(FilesTest::readAll(env.snapshot()).size(), before);

    // Counts 3 to 6 are smaller than before, so these writes go into the compacted file.
    for (int i = 0; i < 4; ++i) {
        setValues(handles[static_cast<std::size_t>(i)], 3 + i);
        ASSERT_EQ(0, store.files.writeObjectGroup(handles[static_cast<std::size_t>(i)], 4));
    }
    ObjHandle* added = nullptr;
    ASSERT_EQ(0, store.mng.newObj(added, KessVaroTest::Types::PLAIN, Binary16(std::int32_t{9}), 0, Binary16::EMPTY));
    ASSERT_EQ(0, store.mng.registerObj(added, Binary16::EMPTY, false));
    setValues(added, 7);
    ASSERT_EQ(0, store.files.writeObject(added));
    handles.push_back(added);
    // Recorded before the handles are freed; the reload below must give the same text for IDs 1 to
    // 4 and 9, in this order.
    for (ObjHandle* handle : handles) written.push_back(FilesTest::groupsText(store.mng, handle));
    freeObjHandles(&store.mng, handles);
    }

    FileStore& loaded = env.reopen();
    ASSERT_EQ(0, loaded.files.loadPublicSnapshot(env.sys.path(), false));
    std::size_t n = 0;
    for (int i : {1, 2, 3, 4, 9}) {
        ObjHandle* handle = loaded.find(KessVaroTest::Types::PLAIN, Binary16(std::int32_t{i}));
        ASSERT_NE(nullptr, handle);
        EXPECT_EQ(written[n++], FilesTest::groupsText(loaded.mng, handle)) << i;
        loaded.release(handle);
    }
}

// getSystemLocalhost reads public.osd from a folder: the system name comes from the stored System
// object, while the ID comes only from a folder named System_<ID>.
TEST(BinFileMngSystem, SystemDescriptionFromItsFolder) {
    FilesTest::SystemEnv env;
    FileStore& store = *env.store;
    const Binary16 otherID(std::int32_t{0x6363});
    ASSERT_EQ(0, store.files.createSystemDir(env.sys.path(), kSystem, 1));
    const std::string folder = env.sys.path() + "/System_" + kSystem.toString();
    {
        namespace System = KessVaroTest::Types::System;
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ObjHandle* handle = nullptr;
        ASSERT_EQ(0, store.mng.newObj(handle, KessVaroTest::Types::SYSTEM, SYSTEMOBJECT_ID, 0, Binary16::EMPTY));
        ASSERT_EQ(0, store.mng.registerObj(handle, Binary16::EMPTY, false));
        // Sets the object's ID to otherID, which the result must not take over.
        ASSERT_EQ(0, store.mng.setAttribUnsave<DT::ID>(handle, false, 1, Binary16::EMPTY, System::ID, &otherID, 1, false));
        ASSERT_EQ(0, store.mng.setAttribUnsave(handle, false, 1, Binary16::EMPTY, System::NAME, std::string("Stall 3"),
                                               false));
        ASSERT_EQ(0, store.files.writeObject(handle));
        store.release(handle);
    }
    SystemLocalhost system;
    ASSERT_TRUE(store.files.getSystemLocalhost(folder, system));
    EXPECT_EQ(kSystem, system.SystemID);  // from the folder's name
    EXPECT_EQ(L"Stall 3", system.SystemName);
    EXPECT_EQ(std::wstring(folder.begin(), folder.end()), system.Path);
    EXPECT_TRUE(system.EnterpriseMode);
    EXPECT_EQ(FilesTest::kVersion, system.MetadataVersion);
    // Reading the description fills the object manager's registry.
    EXPECT_FALSE(store.mng.getRegistry().empty());

    // A folder not named by a system: the System object's own ID does not count.
    const std::string plain = env.sys.file("plain");
    std::filesystem::create_directories(plain);
    std::filesystem::copy_file(folder + "/public.osd", plain + "/public.osd");
    SystemLocalhost other;
    EXPECT_TRUE(store.files.getSystemLocalhost(plain, other));
    EXPECT_EQ(Binary16::EMPTY, other.SystemID);
    EXPECT_EQ(L"Stall 3", other.SystemName);

    SystemLocalhost none;
    // A folder that does not exist gives false.
    EXPECT_FALSE(store.files.getSystemLocalhost(env.sys.file("none"), none));
}
