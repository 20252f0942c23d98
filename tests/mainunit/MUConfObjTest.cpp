/*
 * Tests the copy of an MUConf record into the attributes of the MainUnit object in a test object
 * store and back, through writeMUConfToMainUnitObj and readMUConfFromMainUnitObj. The fixture
 * registers a type with text attributes in group 4, value attributes in group 3 and the filter
 * identifiers in a container group 5, then creates the object and takes the manager's lock around
 * each write. The tests cover a round trip, the change stamp of the written groups, a copy that
 * stops at its first failing attribute, and zero periods replaced when read back.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "KessTools/CriticalSection.h"
#include "KessVaro/WellKnownIDs.h"
#include "mainunit/MUConfObj.h"
#include "mainunit/MUConfSerializer.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// Used both as the type number of the definition and as the type of the created object.
constexpr std::uint32_t MAINUNIT_TYPE = 433;

// The MainUnit object's settings attributes; `broken` gives attribute 20 a datatype the copy cannot write.
TypeDef mainUnitType(bool broken = false) {
    TypeDef def(MAINUNIT_TYPE, "MainUnit", 1);
    def.standardGroups().group(3).group(4).group(5, GroupOption::PUBLIC | GroupOption::CONTAINER);
    std::uint8_t textGroup = 4;
    // Every text attribute goes into group textGroup, 4, with a length of 200.
    auto text = [&def, &textGroup](std::uint8_t index) { def.stringAttrib(index, "T" + std::to_string(index), textGroup, 200); };
    // Picks the attribute's C++ type from the datatype and puts it in group 3 with a zero or empty
    // default; a datatype not listed in the switch defines nothing.
    auto value = [&def](std::uint8_t index, std::uint8_t dataType) {
        const std::string name = "A" + std::to_string(index);
        switch (dataType) {
        case EDataType_BOOL: def.attrib<bool>(index, name, 3, dataType, false); break;
        case EDataType_BYTE: def.attrib<unsigned char>(index, name, 3, dataType, 0); break;
        case EDataType_UINT16: def.attrib<unsigned short>(index, name, 3, dataType, 0); break;
        case EDataType_UINT32: def.attrib<unsigned int>(index, name, 3, dataType, 0); break;
        case EDataType_FLOAT: def.attrib<float>(index, name, 3, dataType, 0.0f); break;
        case EDataType_TICK: def.attrib<unsigned long long>(index, name, 3, dataType, 0); break;
        case EDataType_ID: def.attrib(index, name, 3, dataType, Binary16::EMPTY); break;
        }
    };
    for (std::uint8_t i : {3, 5, 6, 7, 8, 15, 24, 26, 33, 43, 59}) text(i);
    // With broken, attribute 20 becomes a 16-bit number instead of text.
    if (broken) value(20, EDataType_UINT16); else text(20);
    for (std::uint8_t i : {4, 60}) value(i, EDataType_ID);
    for (std::uint8_t i : {9, 19, 30, 44}) value(i, EDataType_UINT16);
    for (std::uint8_t i : {10, 11, 12, 13, 16, 17, 21, 22}) value(i, EDataType_UINT32);
    for (std::uint8_t i : {14, 23, 25, 32, 36, 54}) value(i, EDataType_BOOL);
    for (std::uint8_t i : {18, 27, 34, 37, 38, 39, 40, 41, 42, 45, 55, 58}) value(i, EDataType_BYTE);
    for (std::uint8_t i : {28, 56}) value(i, EDataType_TICK);
    for (std::uint8_t i : {29, 31, 46, 47, 57}) value(i, EDataType_FLOAT);
    def.attrib(35, "FilterIDs", 5, EDataType_ID, Binary16::EMPTY);
    return def;
}

Binary16 id(std::uint32_t n) { return Binary16(n); }

// A record with many settings given explicit values, used by the round trip and the failure tests.
MUConf changedConf() {
    MUConf conf;
    conf.Name = L"barn";
    conf.setSystemID(id(7));
    conf.setCfgPath(L"/cfg");
    conf.setResourcesPath(L"/res");
    conf.setDataPath(L"/data");
    conf.Version = L"6.0";
    conf.InternalCommunication.Port = 50001;
    conf.InternalCommunication.HeartbeatConsumerTime = 12345;
    conf.ExternalCommunication.Enabled = false;
    conf.ExternalCommunication.Listen = L"host:1";
    conf.ExternalCommunication.DiscoveryMode = 3;
    conf.ExternalCommunication.BroadcastIP = L"127.255.255.255";
    conf.ExternalCommunication.BroadcastPort = 40000;
    conf.WebServer.Listen = L"0.0.0.0:8080";
    conf.History.HistEnabled = true;
    conf.History.HistPath = L"/hist";
    conf.History.HistAbsTime = 99;
    conf.History.HistSwapTime = 3600000;
    conf.History.HistSwapSize = 2097152;
    conf.History.FilterIDs.clear(KessTypes::EDataType_ID);
    conf.History.FilterIDs.addID(id(1));
    conf.History.FilterIDs.addID(id(2));
    conf.Logging.LevelSyslog = 10;
    conf.Logging.FilePath = L"/log";
    conf.Logging.FileSwapTime = 600;
    conf.Logging.FileSwapSize = 65536;
    conf.Backup.BackupEnabled = true;
    conf.Backup.BackupPeriod = 3600.5f;
    conf.Backup.BackupPath = L"/bk";
    conf.Backup.BackupNode = id(9);
    return conf;
}

std::string sectionsText(const MUConf& conf) {
    std::ostringstream text;
    MUConfSerializer::writeSections(conf, text);
    return text.str();
}

class MainUnitObjMirror : public ::testing::Test {
protected:
    // Registers the type with the loader first, since the object of that type is created from it.
    void make(bool broken = false) {
        store.loader.add(mainUnitType(broken));
        handle = store.create(MAINUNIT_TYPE, id(433));
        ASSERT_NE(nullptr, handle);
    }
    void TearDown() override {
        if (handle) store.release(handle);
    }
    // The copy runs under the manager's lock, taken here for its whole length.
    std::int32_t write(const MUConf& conf) {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        return writeMUConfToMainUnitObj(conf, handle, store.mng);
    }
    template <typename D>
    typename D::type get(std::uint8_t index) {
        typename D::type value{};
        EXPECT_EQ(0, store.mng.getAttrib<D>(handle, index, &value, 0));
        return value;
    }

    TestStore store;
    ObjHandle* handle = nullptr;
};

TEST_F(MainUnitObjMirror, SettingsTravelToTheObjectAndBack) {
    make();
    const MUConf conf = changedConf();
    ASSERT_EQ(0, write(conf));
    EXPECT_EQ(id(7), get<DT::ID>(4));
    // HistSwapTime 3600000 is divided by 1000 on the way to the object.
    EXPECT_EQ(3600.0f, get<DT::Float>(29));  // seconds
    EXPECT_EQ(2097152.0f, get<DT::Float>(31));
    EXPECT_EQ(id(9), get<DT::ID>(60));
    EXPECT_EQ(0u, get<DT::UInt32>(11));  // not mirrored
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        std::uint64_t generalTime = 0, textTime = 0;
        Binary16 changer;
        // Group 4 holds the text attributes and group 3 the values; both must name MAINUNIT_ID as
        // the changer.
        ASSERT_EQ(0, store.mng.getVersion(handle, 4, textTime, changer));
        EXPECT_EQ(MAINUNIT_ID, changer);
        ASSERT_EQ(0, store.mng.getVersion(handle, 3, generalTime, changer));
        EXPECT_EQ(MAINUNIT_ID, changer);
        EXPECT_EQ(generalTime, textTime);  // one change time for the whole copy
    }

    MUConf back;
    ASSERT_EQ(0, readMUConfFromMainUnitObj(back, handle, store.mng));
    // Comparing the written INI sections compares every setting they hold at once.
    EXPECT_EQ(sectionsText(conf), sectionsText(back));
    EXPECT_EQ(L"/cfg", back.getCfgPath());
    EXPECT_EQ(L"6.0", back.Version);

    // Nothing changed: every write is skipped and the copy still runs to the end.
    EXPECT_EQ(1005001, write(conf));
}

TEST_F(MainUnitObjMirror, DefaultRecordIsCopiedWhole) {
    make();
    MUConf conf;
    conf.Backup.BackupNode = id(5);
    // A default record's filter list has datatype BYTE, not ID; the copy still succeeds, and the
    // list reads back empty.
    ASSERT_EQ(KessTypes::EDataType_BYTE, conf.History.FilterIDs.getDataType());
    ASSERT_EQ(0, write(conf));
    EXPECT_EQ(id(5), get<DT::ID>(60));
    MUConf back;
    ASSERT_EQ(0, readMUConfFromMainUnitObj(back, handle, store.mng));
    EXPECT_EQ(0, back.History.FilterIDs.getCount());
}

TEST_F(MainUnitObjMirror, FirstFailureEndsTheCopy) {
    make(true);
    MUConf conf = changedConf();
    // Attribute 20 is written before 19; its failure leaves 19 and everything after it untouched.
    EXPECT_GT(0, write(conf));
    // Attribute 18 holds the DiscoveryMode 3 of changedConf, written before the failing attribute
    // 20.
    EXPECT_EQ(3, get<DT::Byte>(18));
    EXPECT_EQ(0, get<DT::UInt16>(19));
    // Attribute 60, the backup node, also keeps its empty default.
    EXPECT_EQ(Binary16::EMPTY, get<DT::ID>(60));

    MUConf back;
    // Set beforehand so that its survival shows the read stopped before the backup settings.
    back.Backup.BackupCount = 1;
    EXPECT_GT(0, readMUConfFromMainUnitObj(back, handle, store.mng));
    EXPECT_EQ(3, back.ExternalCommunication.DiscoveryMode);  // read before the failure
    EXPECT_EQ(1, back.Backup.BackupCount);
}

TEST_F(MainUnitObjMirror, PeriodsThatCannotRunAreNotReadBack) {
    make();
    MUConf conf;
    conf.History.HistSwapTime = 500;     // 0 s on the object
    conf.Backup.BackupPeriod = 0.0f;
    ASSERT_LE(0, write(conf));
    MUConf back;
    ASSERT_EQ(0, readMUConfFromMainUnitObj(back, handle, store.mng));
    // A zero period read from the object is replaced by 86400000 ms, which is 24 hours, for the
    // history swap time and the backup period alike.
    EXPECT_EQ(86400000u, back.History.HistSwapTime);
    EXPECT_EQ(86400000, back.Backup.getBackupPeriod());
}

}  // namespace
