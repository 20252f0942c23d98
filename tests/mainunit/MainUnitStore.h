#pragma once
// A MainUnit's store as its frame wires it for the population steps: the shipped types read on
// demand through a file manager, a system folder below a temporary data folder with its public
// snapshot, a resources folder with the default-data folders, and the configuration naming them.
// Default-data fixtures are snapshot files written by a second store of the same types.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/UUIDGen.h"
#include "KessVaro/MUConf.h"
#include "files/BinFileMngTestUtil.h"
#include "files/DataPaths.h"
#include "objstore/DataTypes.h"

namespace MainUnitTest {

using KessTypes::Binary16;
using KessVaro::ObjHandle;

// Every identifier of an ID attribute, and all of them replaced (store lock taken).
inline std::vector<Binary16> readIDs(KessVaro::ObjManager& mng, ObjHandle* handle, std::uint8_t attrib) {
    KessTypes::KVAArray values;
    EXPECT_EQ(0, mng.getAttrib(handle, attrib, values, 0));
    std::vector<Binary16> out(values.getCount());
    for (std::uint16_t i = 0; i < values.getCount(); ++i) values.getID(i, out[i]);
    return out;
}
inline void writeIDs(KessVaro::ObjManager& mng, ObjHandle* handle, std::uint8_t attrib,
                     const std::vector<Binary16>& ids, std::uint64_t time = 2000) {
    KessTools::CriticalSection::Lock lock(mng.getLock());
    KessTypes::KVAArray values(KessTypes::EDataType_ID);
    for (const Binary16& id : ids) values.addID(id);
    EXPECT_LE(0, mng.setAttribUnsave(handle, false, time, Binary16::EMPTY, attrib, values, false));
}

inline Binary16 singletonID() {
    Binary16 id;
    KessTools::UUIDGen::get(id, 7);
    return id;
}

struct MainUnitStore {
    FilesTest::MetadataDir meta;
    FilesTest::TempDir root;
    std::string dataPath = root.file("data");
    std::string resPath = root.file("res");
    Binary16 systemID{std::int32_t{0x2222}};
    KessVaro::MUConf conf;
    std::unique_ptr<FilesTest::FileStore> store;

    MainUnitStore() {
        std::filesystem::create_directories(dataPath);
        std::filesystem::create_directories(resPath);
        EXPECT_EQ(0, KessVaro::setMUDataDir(dataPath + "/"));
        conf.setDataPath(dataPath + "/");
        conf.setResourcesPath(resPath + "/");
        conf.setSystemID(systemID);
        conf.MainUnitID = Binary16(std::int32_t{0x4433});
        reopen(true);
    }
    // A new store and file manager over the same folders: what the next start of the MainUnit sees.
    void reopen(bool create = false) {
        store.reset();
        store = std::make_unique<FilesTest::FileStore>(systemDir());
        EXPECT_EQ(0, store->files.readMetadata(meta.path, true));
        EXPECT_EQ(0, store->files.selectSystemDir(systemID, create, Binary16::EMPTY, L"", 0));
        EXPECT_EQ(0, store->files.loadPublicSnapshot(store->files.getSystemDir(), false));
    }
    KessVaro::ObjManager& mng() { return store->mng; }
    KessVaro::BinFileMng& files() { return store->files; }
    std::string systemDir() const { return KessVaro::getSystemDirPath(dataPath, systemID); }
    std::string defaultDir(const std::string& kind) const {
        std::filesystem::create_directories(resPath + "/" + kind);
        return resPath + "/" + kind;
    }
    // Registered objects of the type in the running store.
    std::size_t countOf(std::uint32_t typeID) {
        KessTools::CriticalSection::Lock lock(mng().getLock());
        auto found = mng().getRegistry().find(typeID);
        return found == mng().getRegistry().end() ? 0 : found->second.size();
    }
};

// Unregistered objects of a second store, written into snapshot files as the shipped default data is.
struct SnapshotAuthor {
    FilesTest::FileStore store;
    std::vector<ObjHandle*> objects;

    explicit SnapshotAuthor(const MainUnitStore& env) : store(env.root.path()) {
        EXPECT_EQ(0, store.files.readMetadata(env.meta.path, true));
    }
    ~SnapshotAuthor() { clear(); }
    ObjHandle* add(std::uint32_t typeID, const Binary16& id, std::uint64_t createTime = 1000) {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ObjHandle* handle = nullptr;
        EXPECT_EQ(0, store.mng.newObj(handle, typeID, id, createTime, Binary16::EMPTY));
        objects.push_back(handle);
        return handle;
    }
    void setIDs(ObjHandle* handle, std::uint8_t attrib, const std::vector<Binary16>& ids, std::uint64_t time = 2000) {
        writeIDs(store.mng, handle, attrib, ids, time);
    }
    void setCount(ObjHandle* handle, int value, std::uint64_t time) {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        EXPECT_LE(0, store.mng.setAttribUnsave<KessVaro::DT::Int32>(handle, false, time, Binary16::EMPTY,
                                                                    KessVaroTest::Types::Plain::COUNT, &value, 1,
                                                                    false));
    }
    void write(const std::string& path) {
        KessVaro::SnapHeader header;
        ASSERT_EQ(0, store.files.writeSnapshotFile(path, objects, header));
    }
    void clear() {
        for (ObjHandle*& handle : objects) store.release(handle);
        objects.clear();
    }
};

}  // namespace MainUnitTest
