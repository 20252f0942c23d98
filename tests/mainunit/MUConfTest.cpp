/*
 * Tests MUConf's command-line parsing, its defrag-time text handling and its restricted and
 * default presets, then the printed form and unit conversions of BackupConf and HistoryConf. Each
 * test builds an MUConf, either through withArgs or by calling set directly with an explicit
 * count, and reads the result back through getters and public fields. Some tests call set a second
 * time on the same object to show what a later parse replaces and what it keeps. parsedId gives
 * the Binary16 that the expectations compare ids against.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "KessVaro/BackupConf.h"
#include "KessVaro/HistoryConf.h"
#include "KessVaro/MUConf.h"

using namespace KessVaro;
using KessTypes::Binary16;

namespace {

// One id text serves as both system id and group id, so a single parsed value checks both.
const char* const kId = "00112233-4455-6677-8899-aabbccddeeff";

// A parse failure is flagged by EXPECT_TRUE, but the result is still returned, so the comparison
// that uses it fails as well.
Binary16 parsedId(const char* text) {
    Binary16 result;
    EXPECT_TRUE(Binary16::parse(std::string(text), result));
    return result;
}

// N comes from the array type, so the count passed as argc always equals the element count,
// including the program name at index 0.
template <std::size_t N>
MUConf withArgs(const char* const (&args)[N]) {
    MUConf conf;
    conf.set(static_cast<int>(N), args);
    return conf;
}

}  // namespace

TEST(MUConfCommandLine, ValueOptionsTakeTheNextArgumentWhichIsAlsoExaminedItself) {
    // "-cfg" takes "--debug" as its path, and the test name says the taken argument is then also
    // examined as an option, which is why logging ends up enabled too.
    const char* const debugAsValue[] = {"prog", "-cfg", "--debug"};
    MUConf conf = withArgs(debugAsValue);
    EXPECT_EQ(L"--debug", conf.getCfgPath());
    EXPECT_TRUE(conf.Logging.Enabled);

    // With "-cfg" as the last argument there is no value to take. The freshly built conf keeps an
    // empty path and the parse does not fail.
    const char* const cfgLast[] = {"prog", "-cfg"};
    conf = withArgs(cfgLast);
    EXPECT_EQ(L"", conf.getCfgPath());

    // The program path is never read, a count below 2 changes nothing.
    MUConf untouched;
    // Both entries are real switches, and neither takes effect. Index 0 is the program path, and
    // index 1 lies beyond the count of 1.
    const char* const onlyProgram[] = {"--debug", "--DisableWebServer"};
    untouched.set(1, onlyProgram);
    EXPECT_FALSE(untouched.Logging.Enabled);
    EXPECT_TRUE(untouched.WebServer.Enabled);

    // This is the wide-character overload. "--unknown" is skipped without consuming "-cfg", so the
    // pairs after it still parse. getDataPathA returns the narrow form of the same path.
    const wchar_t* const paths[] = {L"prog", L"-rp", L"/res", L"-dp", L"/data", L"--unknown", L"-cfg", L"/cfg"};
    MUConf wide;
    wide.set(8, paths);
    EXPECT_EQ(L"/res", wide.getResourcesPath());
    EXPECT_EQ("/data", wide.getDataPathA());
    EXPECT_EQ(L"/cfg", wide.getCfgPath());
}

TEST(MUConfCommandLine, SwitchesReachTheirSettings) {
    // Each switch appears once, so every expectation below traces back to exactly one argument.
    const char* const args[] = {"prog",
                                "--DisableWebServer",
                                "--OnlyLocalhost",
                                "--EnableHistory",
                                "--DoNoReadSingleton",
                                "--DoNotReadPatterns",
                                "--CacheServiceFilter",
                                "--MultipleSystems",
                                "--MergeSyncFilter",
                                "--IgnoreFilterForUnknownApps",
                                "--TreatDiffDDIVersions",
                                "--ScanNetwork",
                                "--AcceptGuestNodes",
                                "--ForeignSystemMsgs",
                                "--IgnoreGroupMembers",
                                "--ConnectAsGuest",
                                "--GroupNode"};
    MUConf conf = withArgs(args);
    EXPECT_FALSE(conf.WebServer.Enabled);
    // The test expects "--OnlyLocalhost" to show up as ExternalCommunication.Enabled being false.
    EXPECT_FALSE(conf.ExternalCommunication.Enabled);
    EXPECT_TRUE(conf.History.HistEnabled);
    EXPECT_FALSE(conf.ReadSingleton);
    EXPECT_FALSE(conf.ReadPatterns);
    EXPECT_TRUE(conf.CacheServiceFilter);
    EXPECT_TRUE(conf.MultipleSystems);
    EXPECT_TRUE(conf.MergeSyncFilter);
    EXPECT_TRUE(conf.IgnoreFilterForUnknownApps);
    EXPECT_TRUE(conf.ExternalCommunication.TreatDiffDDIVersions);
    EXPECT_TRUE(conf.ExternalCommunication.ScanNetwork);
    EXPECT_TRUE(conf.ExternalCommunication.AcceptGuestNodes);
    EXPECT_TRUE(conf.ExternalCommunication.ForeignSystemMsgs);
    EXPECT_TRUE(conf.ExternalCommunication.IgnoreGroupMembers);
    EXPECT_TRUE(conf.ExternalCommunication.ConnectAsGuest);
    EXPECT_EQ(ENodeType_GROUPNODE, conf.ExternalCommunication.NodeType);

    // Switches that restore a default matter against a file that turned them off.
    MUConf off;
    // These values are set opposite to the defaults. Otherwise the switches below would show no
    // visible change.
    off.setNoClassObjs(false);
    off.setMetadataOnDemand(false);
    off.IgnoreEqualFilters = false;
    off.ExternalCommunication.NodeType = ENodeType_GROUPNODE;
    const char* const restore[] = {"prog", "--NoClassObjs", "--MetadataOnDemand", "--IgnoreEqualFilters", "--SystemNode"};
    off.set(5, restore);
    EXPECT_TRUE(off.getNoClassObjs());
    EXPECT_TRUE(off.getMetadataOnDemand());
    EXPECT_TRUE(off.IgnoreEqualFilters);
    EXPECT_EQ(ENodeType_SYSTEMNODE, off.ExternalCommunication.NodeType);
}

TEST(MUConfCommandLine, SystemIdIsReplacedAndGroupIdParsedInPlace) {
    const char* const valid[] = {"prog", "-sysid", kId, "--GroupID", kId};
    MUConf conf = withArgs(valid);
    EXPECT_EQ(parsedId(kId), conf.getSystemID());
    EXPECT_EQ(parsedId(kId), conf.ExternalCommunication.GroupID);

    // The same conf is parsed again with unreadable ids. The system id is replaced by EMPTY, while
    // the group id is parsed in place and keeps its earlier value.
    const char* const invalid[] = {"prog", "-sysid", "x", "--GroupID", "x"};
    conf.set(5, invalid);
    EXPECT_EQ(Binary16::EMPTY, conf.getSystemID());
    EXPECT_EQ(parsedId(kId), conf.ExternalCommunication.GroupID);
}

TEST(MUConfRecord, DefragTimeIsParsedClampedAndPrintedWithTwoDigits) {
    struct Case {
        const wchar_t* text;
        std::uint16_t hour, minute;
        const char* printed;
    } cases[] = {
        {L"25:70", 0, 0, "00:00"}, {L"7", 7, 0, "07:00"}, {L"23:59", 23, 59, "23:59"},
        {L"7:5", 7, 5, "07:05"},   {L"abc", 0, 0, "00:00"}, {L"24:30", 0, 30, "00:30"},
    };
    for (const Case& c : cases) {
        MUConf conf;
        // Presetting 12:34 shows that each case replaces the earlier time rather than keeping it
        // when the text is bad.
        conf.setDefragTime(L"12:34");
        conf.setDefragTime(c.text);
        // The 99 sentinels prove that getDefragTime writes both outputs.
        std::uint16_t hour = 99, minute = 99;
        conf.getDefragTime(hour, minute);
        EXPECT_EQ(c.hour, hour);
        EXPECT_EQ(c.minute, minute);
        EXPECT_EQ(c.printed, conf.getDefragTime());
    }
}

TEST(MUConfRecord, RestrictedPresetKeepsBackupFoldersIdentifiersAndName) {
    MUConf conf;
    conf.Backup.BackupEnabled = true;
    conf.Backup.BackupPath = L"/backup";
    conf.setDataPath("/data");
    conf.setResourcesPath(L"/res");
    conf.setCfgPath("/cfg");
    conf.MainUnitID = parsedId(kId);
    conf.setSystemID(parsedId(kId));
    conf.Name = L"barn";
    conf.MultipleSystems = true;
    conf.AutoDefragEnabled = true;
    conf.History.HistEnabled = true;
    conf.History.HistBackupEnabled = true;
    conf.WebServer.Enabled = false;
    conf.setDefragTime(L"3:4");

    // The expectations before the blank line are the values the preset keeps. Those after it are
    // the values it forces, whatever they were before.
    conf.setRestricted();

    EXPECT_TRUE(conf.Backup.BackupEnabled);
    EXPECT_EQ(L"/backup", conf.Backup.BackupPath);
    EXPECT_EQ(L"/data", conf.getDataPath());
    EXPECT_EQ(L"/res", conf.getResourcesPath());
    EXPECT_EQ(L"/cfg", conf.getCfgPath());
    EXPECT_EQ(parsedId(kId), conf.MainUnitID);
    EXPECT_EQ(parsedId(kId), conf.getSystemID());
    EXPECT_EQ(L"barn", conf.Name);

    EXPECT_FALSE(conf.MultipleSystems);
    EXPECT_FALSE(conf.AutoDefragEnabled);
    EXPECT_TRUE(conf.IgnoreFilterForUnknownApps);
    EXPECT_EQ("00:00", conf.getDefragTime());
    EXPECT_FALSE(conf.ExternalCommunication.Enabled);
    EXPECT_TRUE(conf.WebServer.Enabled);
    // The restricted web server listens only on the loopback address, port 49000.
    EXPECT_EQ(L"127.0.0.1:49000", conf.WebServer.Listen);
    EXPECT_FALSE(conf.History.HistEnabled);
    EXPECT_FALSE(conf.History.HistBackupEnabled);
    EXPECT_TRUE(conf.Logging.Enabled);
    // Logging is forced on with 2 output channels and a swap size of 10240.
    EXPECT_EQ(2, conf.Logging.LogOutChannels);
    EXPECT_EQ(10240u, conf.Logging.FileSwapSize);
}

TEST(MUConfRecord, SetDefaultResetsEverythingButDateAndGroup) {
    MUConf conf;
    conf.Date = L"yesterday";
    conf.Name = L"barn";
    conf.setCfgPath(L"/cfg");
    conf.ExternalCommunication.GroupID = parsedId(kId);
    conf.ExternalCommunication.ScanNetwork = true;
    conf.Backup.BackupCount = 1;
    conf.History.HistDirCount = 1;
    // setDefault clears Name and the config path too. Only Date and the group id survive.
    conf.setDefault();
    EXPECT_EQ(L"yesterday", conf.Date);
    EXPECT_EQ(L"", conf.Name);
    EXPECT_EQ(L"", conf.getCfgPath());
    EXPECT_EQ(parsedId(kId), conf.ExternalCommunication.GroupID);
    EXPECT_FALSE(conf.ExternalCommunication.ScanNetwork);
    // 7 and 14 are the BackupConf and HistoryConf defaults that the printing tests below show as
    // well.
    EXPECT_EQ(7, conf.Backup.BackupCount);
    EXPECT_EQ(14, conf.History.HistDirCount);
}

TEST(BackupConf, DefaultsPrintAndConvertToMilliseconds) {
    BackupConf conf;
    std::ostringstream text;
    text << conf;
    // Fields print in declaration order as "Name: value", separated by ", ". An empty path prints
    // nothing after the colon.
    EXPECT_EQ("BackupEnabled: 0, BackupData: 3, BackupAbsTime: 7200000, BackupPeriod: 86400, BackupCount: 7, "
              "BackupPath: , BackupNode: 00000000-0000-0000-0000-000000000000",
              text.str());
    // BackupPeriod is scaled by 1000 into milliseconds: 86400 becomes 86400000.
    EXPECT_EQ(86400000, conf.getBackupPeriod());

    // 93600000 ms is 26 hours, and getAbsTime reduces it modulo one day: 93600000 - 86400000 =
    // 7200000, i.e. 2 hours.
    conf.BackupAbsTime = 93600000;
    EXPECT_EQ(7200000, conf.getAbsTime());
    // A fractional period scales too: 1.5 becomes 1500 ms.
    conf.BackupPeriod = 1.5f;
    EXPECT_EQ(1500, conf.getBackupPeriod());
    conf.BackupPeriod = 3.0e6f;  // 3e9 ms do not fit
    // The product 3e9 exceeds the int32 maximum of 2147483647, and the result is 0 rather than a
    // wrapped value.
    EXPECT_EQ(0, conf.getBackupPeriod());
}

TEST(HistoryConf, DefaultPrintsEveryLabelWithItsDefault) {
    HistoryConf conf;
    std::ostringstream text, emptyArray;
    text << conf;
    // The empty array's own stream output is taken as the expected tail, so its print form is not
    // hard-coded here.
    emptyArray << conf.FilterIDs;
    EXPECT_EQ("HistEnabled: 0, HistPath: , HistRelativeSize: 10, HistAbsTime: 0, HistSwapTime: 86400000, "
              "HistDirCount: 14, HistSwapSize: 1048576, HistBackupEnabled: 0, HistBackupPath: , "
              "HistBackupRelativeSize: 10, FilterIDs: " + emptyArray.str(),
              text.str());
    // The default FilterIDs array holds BYTE elements and is empty.
    EXPECT_EQ(KessTypes::EDataType_BYTE, conf.FilterIDs.getDataType());
    EXPECT_EQ(0u, conf.FilterIDs.getCount());
}
