// The type-definition files the build generates from the type source ("metadata.osd", "zim.osd"):
// what a store loaded from them holds, their headers, and that they follow the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "KessVaro/Results.h"
#include "FilesTestUtil.h"
#include "files/BinFileMng.h"
#include "files/SnapshotObjects.h"
#include "files/SnapshotReader.h"
#include "files/SnapshotRecords.h"
#include "files/TypeDefIndex.h"
#include "objstore/AttribArray.h"
#include "objstore/ClassTree.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "objstore/TypeSource.h"
#include "support/LogCapture.h"
#include "support/ShippedTypes.h"

using namespace KessVaro;
using KessTypes::Binary16;
using KessVaroTest::ShippedUse;

namespace {

std::string shippedFile(const std::string& name) { return KessVaroTest::shippedMetadataDir() + "/" + name; }

// A store whose types come from a "metadata.osd" read record by record, the way a MainUnit reads the
// whole file at start-up: each live record becomes a definition object whose type is defined.
struct ShippedStore {
    ObjTypeDefinition registry;
    ObjManager manager;
    ObjManager* mng = &manager;
    ShippedStore() { manager.setObjTypeDefinition(&registry); }

    void loadTypes(const std::string& path) {
        KessTools::CriticalSection::Lock lock(manager.getLock());
        std::ifstream stream(path, std::ios::binary);
        ASSERT_EQ(0, checkSnapshotHeader(stream, path));
        ObjDump record;
        std::uint64_t offset = 0;
        for (std::uint64_t pos = 64; findNextValidObject(stream, pos, record, offset); pos = offset + OBJ_DUMP_SIZE) {
            ASSERT_EQ(0u, record.getObjTypeID());
            ObjHandle* def = nullptr;
            ASSERT_EQ(0, manager.newObj(def, 0, record.getObjID(), 0, std::uint16_t{0}));
            ASSERT_EQ(0, readObjectGroups(manager, def, stream, offset, record));
            ASSERT_EQ(0, registry.defineType(def));
            freeObjHandle(def);
        }
    }

    // Registers every live object of a snapshot (types must be known).
    void loadObjects(const std::string& path) {
        KessTools::CriticalSection::Lock lock(manager.getLock());
        std::ifstream stream(path, std::ios::binary);
        ASSERT_EQ(0, checkSnapshotHeader(stream, path));
        ObjDump record;
        std::uint64_t offset = 0;
        for (std::uint64_t pos = 64; findNextValidObject(stream, pos, record, offset); pos = offset + OBJ_DUMP_SIZE) {
            ObjHandle* h = nullptr;
            ASSERT_EQ(0, manager.newObj(h, record.getObjTypeID(), record.getObjID(), 0, std::uint16_t{0}));
            ASSERT_EQ(0, readObjectGroups(manager, h, stream, offset, record));
            ASSERT_EQ(0, manager.registerObj(h, Binary16::EMPTY, false));
            freeObjHandle(mng, h);
        }
    }

    ObjType* type(std::uint32_t id) {
        return registry.findType(id);
    }

    // Registers one object of the type under the ID (users, whose names are unique, named by the ID).
    void create(std::uint32_t typeID, std::uint64_t id) {
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, manager.newObj(h, typeID, Binary16(id), 1000, Binary16::EMPTY));
        if (typeID == 1008000) {
            ASSERT_EQ(0, manager.setAttribUnsave(h, false, 1000, Binary16::EMPTY, 3, "user" + std::to_string(id), false));
        }
        ASSERT_EQ(0, manager.registerObj(h, Binary16::EMPTY, false));
        freeObjHandle(mng, h);
    }

    // IDs of the objects a statement selects (the statement is released).
    std::set<std::uint64_t> selected(ObjHandle*& statement, SelectConf* conf = nullptr) {
        std::vector<ObjHandle*> out;
        EXPECT_EQ(0, Select::checkType(statement, mng, conf, out));
        std::set<std::uint64_t> ids;
        for (ObjHandle* h : out) {
            std::uint64_t n = 0;
            std::memcpy(&n, h->getObj()->getObjID().data(), sizeof(n));
            ids.insert(n);
        }
        freeObjHandles(mng, out);
        freeObjHandle(statement);
        return ids;
    }
};

// Reads the attribute through the typed access of its datatype (the view read for texts).
std::int32_t typedRead(ObjManager& m, ObjHandle* h, std::uint8_t attrib, std::uint8_t dataType) {
    switch (dataType) {
        case EDataType_BOOL: { bool v; return m.getAttrib<DT::Bool>(h, attrib, &v, 0); }
        case EDataType_BYTE: { unsigned char v; return m.getAttrib<DT::Byte>(h, attrib, &v, 0); }
        case EDataType_UINT16: { unsigned short v; return m.getAttrib<DT::UInt16>(h, attrib, &v, 0); }
        case EDataType_UINT32: { unsigned int v; return m.getAttrib<DT::UInt32>(h, attrib, &v, 0); }
        case EDataType_FLOAT: { float v; return m.getAttrib<DT::Float>(h, attrib, &v, 0); }
        case EDataType_TICK: { unsigned long long v; return m.getAttrib<DT::Tick>(h, attrib, &v, 0); }
        case EDataType_ID: { Binary16 v; return m.getAttrib<DT::ID>(h, attrib, &v, 0); }
        case EDataType_BINARY16: { Binary16 v; return m.getAttrib<DT::Binary16>(h, attrib, &v, 0); }
        default: {
            BaseAttribArray view(dataType);
            return ObjManager::getAttrib(h, attrib, view, 0);
        }
    }
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each attribute the system uses is readable through the typed access of its datatype and refused
// (0xFFF0AA3B) through another. Objects are made through the store, so a type the registry does not
// hold yet is defined on the way.
void expectUsesReadable(ObjManager& manager) {
    KessVaroTest::LogCapture log;  // the refused reads log their mismatch
    KessTools::CriticalSection::Lock lock(manager.getLock());
    for (const ShippedUse& use : KessVaroTest::shippedTypeUses()) {
        SCOPED_TRACE("type " + std::to_string(use.type) + " attribute " + std::to_string(use.attrib));
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, manager.newObj(h, use.type, Binary16(std::uint32_t{1}), 0, std::uint16_t{0}));
        EXPECT_EQ(0, typedRead(manager, h, use.attrib, use.dataType));
        const std::uint8_t other = use.dataType == EDataType_ID ? EDataType_BINARY16 : EDataType_ID;
        EXPECT_EQ(KessVaro::Result::WRONG_DATATYPE, typedRead(manager, h, use.attrib, other));
        if (use.group >= 0) {
            std::uint8_t group = 0;
            EXPECT_EQ(0, ObjManager::getGroupPropID(h, use.attrib, group, use.dataType));
            EXPECT_EQ(use.group, group);
        }
        freeObjHandle(h);
    }
}

// A copy of the generated folder, so that what the file manager does to it stays in the test.
struct ShippedFolder {
    FilesTest::TempDir dir;
    std::string folder = dir.path() + "/";
    std::string metadata = dir.file("metadata.osd");
    ShippedFolder() {
        for (const char* name : {"metadata.osd", ".metadata.osd.idx", "zim.osd"})
            std::filesystem::copy_file(shippedFile(name), dir.file(name));
    }
};

// A store wired as a MainUnit wires it: its file manager reads the type definitions and answers the
// registry's requests for types on demand.
struct ManagedStore : ObjMngCallbackInterface {
    ObjTypeDefinition registry;
    ObjManager manager;
    BinFileMng files;
    ManagedStore() {
        registry.setCallback(this);
        manager.setObjTypeDefinition(&registry);
        EXPECT_EQ(0, files.init(&manager, EStorageType_MAINUNIT));
    }
    ~ManagedStore() override { files.deinit(); }
    std::int32_t loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) override {
        return files.loadTypeDefinition(typeID, handle);
    }
};

}  // namespace

// Every type the system names is in the shipped file, each attribute the system uses at its datatype.
TEST(ShippedMetadata, StoreLoadedFromTheFileHoldsEveryTypeAtItsDatatypes) {
    ShippedStore store;
    store.loadTypes(shippedFile("metadata.osd"));
    EXPECT_EQ(KessVaroTest::shippedTypes().m_Types.size(), store.registry.getTypeCount());
    for (std::uint32_t id : KessVaroTest::shippedTypeIDs()) EXPECT_NE(nullptr, store.type(id)) << id;
    expectUsesReadable(store.manager);
}

// The file manager reads the shipped file all at once, and on demand through the shipped index
// (which it takes as it is: no scan, no rewrite); both stores hold the same types.
TEST(ShippedMetadata, FileManagerLoadsTheTypesAllAtOnceAndOnDemand) {
    const std::size_t count = KessVaroTest::shippedTypes().m_Types.size();
    {
        ShippedFolder shipped;
        ManagedStore store;
        ASSERT_EQ(0, store.files.readMetadata(shipped.metadata, false));
        EXPECT_EQ(count, store.registry.getTypeCount());
        EXPECT_EQ(KessVaroTest::shippedTypes().m_nMetadataVersion, store.files.getMetadataVersion());
        expectUsesReadable(store.manager);
    }
    {
        ShippedFolder shipped;
        const FilesTest::Bytes index = FilesTest::readAll(shipped.dir.file(".metadata.osd.idx"));
        ManagedStore store;
        ASSERT_EQ(0, store.files.readMetadata(shipped.metadata, true));
        ASSERT_NE(nullptr, store.files.typeDefs().getTypeDefIndex());
        EXPECT_EQ(count, store.files.typeDefs().getTypeDefIndex()->size());
        EXPECT_TRUE(store.registry.getTypeCount() == 0);
        expectUsesReadable(store.manager);
        EXPECT_EQ(count, store.registry.getTypeCount());
        EXPECT_TRUE(index == FilesTest::readAll(shipped.dir.file(".metadata.osd.idx")));
    }
}

// The index names, for every type, the record its definition starts at.
TEST(ShippedMetadata, IndexPointsAtEachTypesDefinitionRecord) {
    ObjTypeDefIdxFile index;
    ASSERT_EQ(0, index.read(shippedFile(".metadata.osd.idx"), KessVaroTest::shippedTypes().m_nMetadataVersion));
    ASSERT_EQ(KessVaroTest::shippedTypes().m_Types.size(), index.size());
    std::ifstream stream(shippedFile("metadata.osd"), std::ios::binary);
    for (const auto& type : KessVaroTest::shippedTypes().m_Types) {
        const std::uint64_t offset = index.getFileOffset(type.m_nTypeID);
        ASSERT_NE(0u, offset) << type.m_Name;
        stream.seekg(static_cast<std::streamoff>(offset));
        ObjDump record;
        ASSERT_EQ(0, record.read(stream));
        EXPECT_EQ(0u, record.getObjTypeID());
        EXPECT_EQ(typeDefinitionObjID(type.m_nTypeID), record.getObjID()) << type.m_Name;
    }
}

// A type statement selects exactly the objects of its type, for every shipped type.
TEST(ShippedMetadata, TypeStatementsSelectExactlyTheirType) {
    ShippedStore store;
    store.loadTypes(shippedFile("metadata.osd"));
    const auto ids = KessVaroTest::shippedTypeIDs();
    KessTools::CriticalSection::Lock lock(store.manager.getLock());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        store.create(ids[i], i + 1);
        store.create(ids[i], i + 101);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ObjHandle* statement = nullptr;
        ASSERT_EQ(0, Statement::objecttype(store.manager, ids[i], statement, 0, Binary16::EMPTY));
        EXPECT_EQ((std::set<std::uint64_t>{i + 1, i + 101}), store.selected(statement)) << ids[i];
    }
}

// Both files carry the source's metadata version; a snapshot written with it is read without the
// 1005003 warning, one of another version with it.
TEST(ShippedMetadata, HeadersCarryTheMetadataVersion) {
    const std::uint64_t version = KessVaroTest::shippedTypes().m_nMetadataVersion;
    SnapHeader metadata;
    metadata.readFromFile(shippedFile("metadata.osd"));
    EXPECT_EQ(1, metadata.getFileType());
    EXPECT_EQ(SNAPSHOT_FILE_VERSION, metadata.getFileVersion());
    EXPECT_EQ(version, metadata.getMetadataVersion());
    EXPECT_EQ(0, metadata.getOptions());  // not the restricted run-time variant

    const std::string classes = shippedFile("zim.osd");
    for (std::uint64_t other : {version, version + 1}) {
        KessVaroTest::LogCapture log;
        SnapHeader required;
        required.setMetadataVersion(other);
        std::ifstream stream(classes, std::ios::binary);
        if (other == version) {
            EXPECT_EQ(0, checkMetadataVersion(stream, classes, required));
            EXPECT_FALSE(log.contains("1005003"));
        } else {
            EXPECT_EQ(KessVaro::Result::METADATA_VERSION_DIFFERS, checkMetadataVersion(stream, classes, required));
            EXPECT_TRUE(log.contains("1005003", KessTools::ELogLevel_WARN));
        }
    }
}

// A MainUnit reads the class objects as the read-only snapshots of the metadata folder: without the
// 1005003 warning, since they carry the definitions' version.
TEST(ShippedMetadata, ClassObjectsLoadAsReadOnlySnapshotWithoutVersionWarning) {
    ShippedFolder shipped;
    ManagedStore store;
    ASSERT_EQ(0, store.files.readMetadata(shipped.metadata, true));
    KessVaroTest::LogCapture log;
    EXPECT_EQ(0, store.files.readReadOnlySnapshots(shipped.folder));
    EXPECT_FALSE(log.contains("1005003"));
    ObjManager* mng = &store.manager;
    SelectConf conf;
    ASSERT_EQ(0, conf.evaluateClassTree(mng));
    std::vector<std::uint16_t> classes;
    conf.getClassTree().query(10, 5, classes);  // every class but 10
    EXPECT_EQ(KessVaroTest::shippedTypes().m_Classes.size(), classes.size() + 1);
}

// The class objects build a tree in which a selection by class finds the types of that class: the
// location tree finds the location objects, applications and application types are found by class.
TEST(ShippedMetadata, ClassObjectsMakeClassSelectionsWork) {
    ShippedStore store;
    store.loadTypes(shippedFile("metadata.osd"));
    store.loadObjects(shippedFile("zim.osd"));
    SelectConf conf;
    ASSERT_EQ(0, conf.evaluateClassTree(store.mng));
    for (const auto& type : KessVaroTest::shippedTypes().m_Types) {
        std::vector<std::uint16_t> found;
        conf.getClassTree().query(type.m_nClassification, 0, found);
        EXPECT_EQ(std::vector<std::uint16_t>{type.m_nClassification}, found) << type.m_Name;
    }

    KessTools::CriticalSection::Lock lock(store.manager.getLock());
    const std::map<std::uint32_t, std::uint64_t> objects = {
        {330, 1}, {95, 2}, {97, 3}, {184, 4}, {23, 5}, {1020000, 6}, {1025000, 7}, {1008000, 8}};
    for (const auto& [type, id] : objects) store.create(type, id);
    ObjHandle* statement = nullptr;
    ASSERT_EQ(0, Statement::locationTree(store.manager, statement, 0, Binary16::EMPTY));
    EXPECT_EQ((std::set<std::uint64_t>{1, 2, 3, 4}), store.selected(statement, &conf));
    const std::pair<std::uint16_t, std::uint64_t> byClass[] = {{31, 5}, {45, 6}, {254, 7}};
    for (const auto& [cls, id] : byClass) {
        ASSERT_EQ(0, Statement::objectclass(store.manager, cls, 1, statement, 0, Binary16::EMPTY));
        EXPECT_EQ(std::set<std::uint64_t>{id}, store.selected(statement, &conf)) << cls;
    }
}

// The shipped files are exactly what the generator makes of the source as it stands.
TEST(ShippedMetadata, ShippedFilesAreTheGeneratorsOutputOfTheSource) {
    FilesTest::TempDir dir;
    ASSERT_EQ(0, KessVaroTest::runTypesProgram(KessVaroTest::shippedTypesPath(), dir.path()));
    for (const char* name : {"metadata.osd", ".metadata.osd.idx", "zim.osd"}) {
        const FilesTest::Bytes built = FilesTest::readAll(dir.file(name));
        ASSERT_GT(built.size(), 64u) << name;
        EXPECT_TRUE(built == FilesTest::readAll(shippedFile(name))) << name;
    }
}

// Changing the source and building again changes the generated file accordingly; a source the build
// refuses leaves the files it made before untouched.
TEST(ShippedMetadata, ChangedSourceChangesTheFileAndABrokenOneChangesNothing) {
    FilesTest::TempDir dir;
    const std::string source = dir.file("KessVaro.types");
    std::string text = readText(KessVaroTest::shippedTypesPath());
    const std::string port = "attr 9 IcPort UInt16 default 49148";
    const std::size_t at = text.find(port);
    ASSERT_NE(std::string::npos, at);
    text.replace(at, port.size(), "attr 9 IcPort UInt16 default 50000");
    writeText(source, text);
    ASSERT_EQ(0, KessVaroTest::runTypesProgram(source, dir.path()));
    const FilesTest::Bytes changed = FilesTest::readAll(dir.file("metadata.osd"));
    EXPECT_FALSE(changed == FilesTest::readAll(shippedFile("metadata.osd")));

    ShippedStore store;
    store.loadTypes(dir.file("metadata.osd"));
    KessTools::CriticalSection::Lock lock(store.manager.getLock());
    ObjHandle* mainUnit = nullptr;
    ASSERT_EQ(0, store.manager.newObj(mainUnit, 433, Binary16(std::uint32_t{1}), 0, std::uint16_t{0}));
    unsigned short value = 0;
    EXPECT_EQ(0, store.manager.getAttrib<DT::UInt16>(mainUnit, 9, &value, 0));
    EXPECT_EQ(50000, value);
    freeObjHandle(mainUnit);

    writeText(source, text + "\ntype 7 Broken\nend\n");
    EXPECT_NE(0, KessVaroTest::runTypesProgram(source, dir.path()));
    EXPECT_TRUE(changed == FilesTest::readAll(dir.file("metadata.osd")));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{".metadata.osd.idx", "KessVaro.types", "metadata.osd", "zim.osd"}), names);
}
