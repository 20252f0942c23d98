/*
 * Tests AppRegistry against a real MainUnitStore: importing the application settings file,
 * attaching services to applications, the lookup calls and their return codes, and the stamp file
 * that says whether the settings changed. Each test builds objects through the fixture, which
 * keeps every handle it made and releases them in its destructor. Tests that reopen the store
 * release and clear those handles first, then look objects up again to show that the changes were
 * written. Attribute numbers and result codes are compared exactly as the registry produces them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "KessTools/File.h"
#include "KessTools/Tools.h"
#include "KessTypes/ResString.h"
#include "mainunit/MainUnitStore.h"
#include "ddi/ServiceEntry.h"
#include "node/AppRegistry.h"
#include "objstore/ClassTree.h"
#include "support/NumberedId.h"

using namespace KessVaro;
using namespace MainUnitTest;
using KessTools::Tools;
using KessVaroTest::id;
using KessVaroTest::Types::PLAIN;

namespace {

// Type IDs the fixture uses when creating application, application type and service objects.
constexpr std::uint32_t APP = 23, APP_TYPE = 1020000, SERVICE = 1010000;

// Members are built in declaration order, so env exists before registry is constructed from its
// manager and files.
class AppRegistryTest : public ::testing::Test {
protected:
    MainUnitStore env;
    SelectConf selectConf;
    AppRegistry registry{env.mng(), env.files(), selectConf};
    // Every application made by app() starts here; the move test checks what leaves this location.
    const Binary16 oldLocation = Tools::stringToLocation("7");
    const Binary16 context = id(0x77);

    // Releases only what is still in held, which is why tests that reopen clear held first.
    ~AppRegistryTest() override {
        for (ObjHandle*& h : held) env.store->release(h);
    }

    // A registered, written object; kept until the end of the test.
    ObjHandle* make(std::uint32_t typeID, const Binary16& objID) {
        ObjHandle* h = FilesTest::create(*env.store, typeID, objID);
        held.push_back(h);
        return h;
    }
    void setIDs(ObjHandle* h, std::uint8_t attrib, const std::vector<Binary16>& ids) {
        writeIDs(env.mng(), h, attrib, ids);
    }
    void setText(ObjHandle* h, std::uint8_t attrib, const std::wstring& text) {
        // Each Unsave call runs under the manager's lock. ASSERT_LE returns only from this helper,
        // not from the test.
        KessTools::CriticalSection::Lock lock(env.mng().getLock());
        ASSERT_LE(0, env.mng().setAttribUnsave(h, false, 2000, Binary16::EMPTY, attrib, text, false));
    }
    ObjHandle* appType(const Binary16& objID, const std::wstring& name) {
        ObjHandle* h = make(APP_TYPE, objID);
        KessTools::CriticalSection::Lock lock(env.mng().getLock());
        const KessTypes::ResString text(Binary16::EMPTY, name);
        // The name goes in attribute 5 as a one-entry ResString. EXPECT is used because gtest's
        // ASSERT cannot be used in a function that returns a value.
        EXPECT_LE(0, env.mng().setAttribUnsaveResString(h, false, 2000, Binary16::EMPTY, 5, &text, 1, false));
        return h;
    }
    // An application of the type on this MainUnit, at the old location, with a context.
    ObjHandle* app(const Binary16& objID, ObjHandle* type, const std::wstring& name) {
        ObjHandle* h = make(APP, objID);
        Binary16 typeID;
        {
            KessTools::CriticalSection::Lock lock(env.mng().getLock());
            // The lock is scoped so that it is released before the setIDs writes below.
            env.mng().getObjPropID(type, typeID);
        }
        // Attribute 3 holds the type ID, 4 the name, 5 the MainUnit, 1 the location and 10 the
        // context; later checks read these back.
        setIDs(h, 3, {typeID});
        setText(h, 4, name);
        setIDs(h, 5, {env.conf.MainUnitID});
        setIDs(h, 1, {oldLocation});
        setIDs(h, 10, {context});
        // Writing now puts the application in the snapshot before any settings import, so a later
        // size change means the import wrote something.
        EXPECT_EQ(0, env.files().writeObject(h));
        return h;
    }
    void writeSettings(const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before readAppSettings reads it.
        std::ofstream(env.root.file(".KM_AppSettings.ini")) << text;
    }
    std::vector<Binary16> ids(ObjHandle* h, std::uint8_t attrib) { return readIDs(env.mng(), h, attrib); }
    // Collects every string value of the attribute, in index order.
    std::vector<std::wstring> texts(ObjHandle* h, std::uint8_t attrib) {
        KessTypes::KVAArray values;
        EXPECT_EQ(0, env.mng().getAttrib(h, attrib, values, 0));
        std::vector<std::wstring> out(values.getCount());
        for (std::uint16_t i = 0; i < values.getCount(); ++i) values.getString(i, out[i]);
        return out;
    }
    std::uintmax_t snapshotSize() { return std::filesystem::file_size(env.files().getSnapshotPath()); }

    std::vector<ObjHandle*> held;
};

// With no settings file the import returns 0. An unknown AppTypeName returns NO_APP_TYPE and
// leaves the name, location, snapshot size and property names as they were.
TEST_F(AppRegistryTest, SettingsFileMissingOrNamingAnUnknownTypeChangesNothing) {
    ObjHandle* feeder = app(id(1), appType(id(10), L"Feeder"), L"Feed 1");
    const std::uintmax_t size = snapshotSize();
    EXPECT_EQ(0, registry.readAppSettings(env.conf.getDataPathA(), env.systemDir(), env.conf.MainUnitID));

    writeSettings("AppTypeName=Mixer\nAppName=Feed 2\nLocation=1/2/3\n");
    EXPECT_EQ(Result::NO_APP_TYPE, registry.readAppSettings(env.conf.getDataPathA(), env.systemDir(), env.conf.MainUnitID));
    EXPECT_EQ(L"Feed 1", registry.getAppName(id(1)));
    EXPECT_EQ(std::vector<Binary16>{oldLocation}, ids(feeder, 1));
    EXPECT_EQ(size, snapshotSize());
    EXPECT_TRUE(registry.propertyNames().empty());
}

TEST_F(AppRegistryTest, NewLocationCreatesItsAncestorsAndMovesEverythingAtTheOldOne) {
    ObjHandle* feeder = app(id(1), appType(id(10), L"Feeder"), L"Feed 1");
    ObjHandle* neighbour = make(PLAIN, id(2));
    setIDs(neighbour, 1, {oldLocation});
    ObjHandle* elsewhere = make(PLAIN, id(3));
    // This object sits at an unrelated location and must not be moved.
    setIDs(elsewhere, 1, {id(99)});

    writeSettings("AppTypeName=Feeder\nAppName=Feed 2\nLocation=1/2/3\n");
    ASSERT_EQ(0, registry.readAppSettings(env.conf.getDataPathA(), env.systemDir(), env.conf.MainUnitID));
    const Binary16 deep = Tools::stringToLocation("1/2/3");
    const Binary16 middle = Tools::stringToLocation("1/2");
    const Binary16 top = Tools::stringToLocation("1");
    EXPECT_EQ(L"Feed 2", registry.getAppName(id(1)));
    EXPECT_EQ(std::vector<Binary16>{deep}, ids(feeder, 1));
    EXPECT_EQ(std::vector<Binary16>{deep}, ids(neighbour, 1));
    EXPECT_EQ(std::vector<Binary16>{id(99)}, ids(elsewhere, 1));

    // Written deepest first, each with its parent, context and number, and found again at the next start.
    struct Expected {
        std::uint32_t type;
        Binary16 location, parent;
        std::uint16_t number;
    } expected[] = {{97, deep, middle, 3}, {95, middle, top, 2}, {330, top, Binary16::EMPTY, 1}};
    std::uint64_t previous = 0;
    for (const Expected& e : expected) {
        ObjHandle* h = env.store->find(e.type, e.location);
        ASSERT_NE(nullptr, h) << e.type;
        std::uint64_t offset = 0;
        ASSERT_TRUE(getObjectPosition(env.files().getObjManager(), h, offset));
        // Offsets must rise strictly in the listed order, which proves the objects were written
        // deepest first.
        EXPECT_LT(previous, offset) << e.type;
        previous = offset;
        env.store->release(h);
    }
    // Handles must be released before reopen, and held is cleared so the destructor does not
    // release them again.
    for (ObjHandle*& h : held) env.store->release(h);
    held.clear();
    env.reopen();
    for (const Expected& e : expected) {
        ObjHandle* h = env.store->find(e.type, e.location);
        ASSERT_NE(nullptr, h) << e.type;
        // The top location has no parent, so its attribute 1 must be empty instead of holding
        // EMPTY.
        EXPECT_EQ(e.parent == Binary16::EMPTY ? std::vector<Binary16>{} : std::vector<Binary16>{e.parent}, ids(h, 1))
            << e.type;
        Binary16 ctx;
        std::uint16_t number = 0;
        // Attribute 2 must carry the context copied from the application's attribute 10.
        EXPECT_EQ(0, env.mng().getAttrib<DT::ID>(h, 2, &ctx, 0));
        EXPECT_EQ(0, env.mng().getAttrib<DT::UInt16>(h, 4, &number, 0));
        EXPECT_EQ(context, ctx);
        EXPECT_EQ(e.number, number);
        env.store->release(h);
    }
    ObjHandle* moved = env.store->find(APP, id(1));
    ASSERT_NE(nullptr, moved);
    EXPECT_EQ(std::vector<Binary16>{deep}, ids(moved, 1));
    env.store->release(moved);
}

TEST_F(AppRegistryTest, ServicesAreAddedOnceAndFoundInAnyApplicationListingThem) {
    ObjHandle* feederType = appType(id(10), L"Feeder");
    ObjHandle* climateType = appType(id(11), L"Climate");
    ObjHandle* climate = app(id(2), climateType, L"Climate 1");
    ObjHandle* service = make(SERVICE, id(50));
    setText(service, 16, L"svcA");
    ServiceEntry entry;
    entry.m_ServiceID = id(50);
    entry.attachObj(&env.mng(), service);

    // A second add of the same service returns SERVICE_LISTED, and the lists below still hold one
    // entry each. Attribute 7 takes the service's attribute 16 text, and attribute 8 gets an empty
    // string.
    ASSERT_EQ(0, registry.addAppService(&entry, climate));
    EXPECT_EQ(Result::SERVICE_LISTED, registry.addAppService(&entry, climate));
    EXPECT_EQ(std::vector<Binary16>{id(50)}, ids(climate, 6));
    EXPECT_EQ(std::vector<std::wstring>{L"svcA"}, texts(climate, 7));
    EXPECT_EQ(std::vector<std::wstring>{L""}, texts(climate, 8));

    // The type handle is required but does not narrow the search.
    ObjHandle* found = nullptr;
    // climate is found although feederType is passed, which shows that the type only has to be
    // non-null.
    ASSERT_EQ(0, registry.findApp(id(50), feederType, found, env.conf.MainUnitID));
    EXPECT_EQ(climate, found);
    env.store->release(found);
    // An unknown service ID and a null type handle give different codes, even though service 50
    // exists.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C36), registry.findApp(id(51), feederType, found, id(1)));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B3), registry.findApp(id(50), nullptr, found, id(1)));

    // Another start finds the service in the written application.
    entry.releaseObj(&env.mng());
    for (ObjHandle*& h : held) env.store->release(h);
    held.clear();
    env.reopen();
    ObjHandle* reloaded = env.store->find(APP, id(2));
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ(std::vector<Binary16>{id(50)}, ids(reloaded, 6));
    env.store->release(reloaded);
}

TEST_F(AppRegistryTest, FindOperationsAnswerTheirCodes) {
    ObjHandle* feederType = appType(id(10), L"Feeder");
    ObjHandle* feeder = app(id(1), feederType, L"Feed 1");
    ObjHandle* out = nullptr;
    ASSERT_EQ(0, registry.findAppByTypeName(L"Feeder", L"Feed 1", out, env.conf.MainUnitID));
    EXPECT_EQ(feeder, out);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B4), registry.findAppType(L"Feeder", out));
    env.store->release(out);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C34), registry.findAppByTypeName(L"Feeder", L"Feed 9", out, env.conf.MainUnitID));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C3B), registry.findAppByName(L"Feed 1", Binary16::EMPTY, out, id(1)));
    // On failure, out is left as nullptr.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C35), registry.findAppOfType(feederType, out, id(1)));
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(registry.isRegistered(id(10)));
    EXPECT_FALSE(registry.isRegistered(id(12)));

    std::uint32_t type = 0;
    std::uint16_t number = 0;
    // A five-level path and EMPTY are both rejected. For "1/2/3/2:4" the number comes out as 4 and
    // the type as the value checked below.
    EXPECT_FALSE(AppRegistry::getLocationType(Tools::stringToLocation("1/2/3/4/5"), type, number));
    EXPECT_FALSE(AppRegistry::getLocationType(Binary16::EMPTY, type, number));
    ASSERT_TRUE(AppRegistry::getLocationType(Tools::stringToLocation("1/2/3/2:4"), type, number));
    EXPECT_EQ(184u, type);
    EXPECT_EQ(4, number);
}

TEST_F(AppRegistryTest, StampTellsWhetherTheSettingsFileChanged) {
    const std::string settings = env.root.file(".KM_AppSettings.ini");
    // The stamp lives in the system directory, away from the settings file it describes.
    const std::string stamp = env.systemDir() + "/" + AppRegistry::mc_StampFileName;
    writeSettings("AppTypeName=Feeder\n");
    // With no stamp written yet, an import is needed. After writeStamp it is not, until the
    // settings file's mtime moves forward by 2000.
    EXPECT_TRUE(AppRegistry::needsSettingsImport(settings, stamp));
    ASSERT_EQ(0, AppRegistry::writeStamp(settings, stamp));
    EXPECT_FALSE(AppRegistry::needsSettingsImport(settings, stamp));
    std::uint64_t mtime = 0;
    ASSERT_TRUE(KessTools::File::getFileMTime(settings, mtime));
    ASSERT_TRUE(KessTools::File::setFileMTime(settings, mtime + 2000));
    EXPECT_TRUE(AppRegistry::needsSettingsImport(settings, stamp));
}

}  // namespace
