#pragma once
// Fixtures of the file-manager tests: type-definition files written from fixture TypeDefs, and a
// store wired the way its owners wire it, with the file manager as the type loader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FilesTestUtil.h"
#include "files/BinFileMng.h"
#include "files/SnapshotObjects.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjTypeDefinition.h"
#include "support/TypeFixtures.h"

namespace FilesTest {

// A header-only snapshot file with the given MetadataVersion and Options.
inline void writeHeaderOnly(const std::string& path, std::uint64_t metadataVersion, std::uint16_t options = 0) {
    writeAll(path, Bytes(64, 0));
    KessVaro::SnapHeader header;
    header.setMetadataVersion(metadataVersion);
    header.setOptions(options);
    header.writeToFile(path);
}

// Writes a type-definition file holding one definition object per TypeDef, in order; returns the
// offset of each definition's record by type ID.
inline std::map<std::uint32_t, std::uint64_t> writeTypeDefinitions(const std::string& path,
                                                                   const std::vector<KessVaroTest::TypeDef>& defs,
                                                                   std::uint64_t metadataVersion,
                                                                   std::uint16_t options = 0) {
    writeHeaderOnly(path, metadataVersion, options);
    KessVaroTest::TestStore store;
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    std::fstream stream = openForUpdate(path);
    std::map<std::uint32_t, std::uint64_t> offsets;
    for (const KessVaroTest::TypeDef& def : defs) {
        KessVaro::ObjHandle* handle = nullptr;
        if (def.createObject(store.mng, handle) != 0) {
            ADD_FAILURE() << "definition of type " << def.typeID() << " not built";
            continue;
        }
        std::uint64_t offset = 0;
        EXPECT_EQ(0, KessVaro::appendObject(store.mng, handle, stream, offset));
        offsets[def.typeID()] = offset;
        KessVaro::freeObjHandle(handle);
    }
    return offsets;
}

// The standard fixture types.
inline std::vector<KessVaroTest::TypeDef> standardTypes() { return KessVaroTest::Types::all(); }

constexpr std::uint64_t kVersion = 20261214;

// A folder with a type-definition file of the standard types.
struct MetadataDir {
    TempDir dir;
    std::string path = dir.file("metadata.osd");
    std::string indexPath = dir.file(".metadata.osd.idx");
    std::map<std::uint32_t, std::uint64_t> offsets;

    explicit MetadataDir(std::uint64_t version = kVersion, std::uint16_t options = 0) {
        offsets = writeTypeDefinitions(path, standardTypes(), version, options);
    }
    // Record offsets in file order.
    std::vector<std::uint64_t> records() const {
        std::vector<std::uint64_t> all;
        for (const auto& entry : offsets) all.push_back(entry.second);
        std::sort(all.begin(), all.end());
        return all;
    }
    std::uint32_t typeAt(std::uint64_t offset) const {
        for (const auto& [typeID, at] : offsets)
            if (at == offset) return typeID;
        return 0;
    }
    // Clears the record's GrpsOffset: the definition can no longer be read.
    void breakRecord(std::uint64_t offset) {
        Bytes bytes = readAll(path);
        putLE(bytes, offset + 36, 0, 8);
        writeAll(path, bytes);
    }
};

// An object store whose types come from its file manager, as a MainUnit or service wires it.
struct FileStore : KessVaro::ObjMngCallbackInterface {
    explicit FileStore(const std::string& originDir, std::uint32_t storageType = KessVaro::EStorageType_MAINUNIT) {
        types.setCallback(this);
        mng.setObjTypeDefinition(&types);
        mng.loadOriginIdMap(originDir);
        EXPECT_EQ(0, files.init(&mng, storageType));
    }
    std::int32_t loadTypeDefinition(std::uint32_t typeID, KessVaro::ObjHandle*& handle) override {
        ++loads;
        return files.loadTypeDefinition(typeID, handle);
    }
    bool hasType(std::uint32_t typeID) const { return types.findType(typeID) != nullptr; }
    // The registered object, or NULL.
    KessVaro::ObjHandle* find(std::uint32_t typeID, const KessTypes::Binary16& id) {
        KessVaro::ObjHandle* handle = nullptr;
        mng.getObj(handle, typeID, id);
        return handle;
    }
    void release(KessVaro::ObjHandle*& handle) {
        if (handle) KessVaro::freeObjHandle(&mng, handle);
    }

    KessVaro::ObjTypeDefinition types;
    KessVaro::ObjManager mng;
    KessVaro::BinFileMng files;
    int loads = 0;
};

// A store over a system folder, its types read on demand from a type-definition folder beside it.
struct SystemEnv {
    MetadataDir meta;
    TempDir sys;
    std::unique_ptr<FileStore> store;

    SystemEnv() { reopen(); }
    // A new store and manager on the same folders (the earlier one and its objects are gone).
    FileStore& reopen(std::uint32_t storageType = KessVaro::EStorageType_MAINUNIT) {
        store.reset();
        store = std::make_unique<FileStore>(sys.path(), storageType);
        EXPECT_EQ(0, store->files.readMetadata(meta.path, true));
        return *store;
    }
    std::string snapshot() const { return sys.file("public.osd"); }
    // An empty public snapshot, selected as the current file.
    void createSnapshot() {
        ASSERT_EQ(0, store->files.createPublicSnapshot(sys.path()));
        ASSERT_EQ(0, store->files.loadPublicSnapshot(sys.path(), false));
    }
};

// Every group's size, dimension, content and (for own groups) stamps, as the store reports them;
// without times, the changer only.
inline std::string groupsText(KessVaro::ObjManager& mng, KessVaro::ObjHandle* handle, bool times = true) {
    KessTools::CriticalSection::Lock lock(mng.getLock());
    std::ostringstream all;
    std::uint8_t slots = 0;
    mng.getGroupPropSpace(handle, slots);
    for (unsigned g = 0; g < slots; ++g) {
        const auto index = static_cast<std::uint8_t>(g);
        std::ostringstream content;
        std::uint32_t size = 0;
        std::uint16_t dim = 0;
        if (mng.getGroup(size, handle, index, dim, content) != 0) continue;
        all << g << ':' << size << '/' << dim << '=' << content.str();
        bool isDefault = true;
        mng.isDefault(handle, index, isDefault);
        if (!isDefault) {
            std::uint64_t time = 0;
            KessTypes::Binary16 changer;
            mng.getVersion(handle, index, time, changer);
            all << '@';
            if (times) all << time << '/';
            all << changer.toString();
        }
        all << '|';
    }
    return all.str();
}

// Identifiers of the objects the file-manager tests write.
inline KessTypes::Binary16 id(int n) { return KessTypes::Binary16(std::int32_t{n}); }

// A registered object of the type, created at `createTime`.
inline KessVaro::ObjHandle* create(FileStore& store, std::uint32_t typeID, const KessTypes::Binary16& objID,
                                   std::uint64_t createTime = 1000) {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    KessVaro::ObjHandle* handle = nullptr;
    EXPECT_EQ(0, store.mng.newObj(handle, typeID, objID, createTime, KessTypes::Binary16::EMPTY));
    EXPECT_EQ(0, store.mng.registerObj(handle, KessTypes::Binary16::EMPTY, false));
    return handle;
}

}  // namespace FilesTest
