#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "KessTypes/Convert.h"
#include "KessVaro/ConfigData.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "service/ServiceConf.h"

namespace {

using namespace KessVaro;
using KessTypes::Binary16;
using KessVaroTest::TempFolder;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const char* const kDefaultSvIni =
    "# KessVaro Service generated configuration file.\n"
    "# DO NOT EDIT\n"
    "\n"
    "# General settings for KessVaro Service\n"
    "# SystemID:         Configured System identifier\n"
    "# NoReadInvalids:   If this parameter is true then invalid Objects will not be readed from a snapshot file.\n"
    "# NoClassObjs:      All Classification Objects will be removed from working memory after generating "
    "classification tree if it's true.\n"
    "# MetadataOnDemand: Reads only the Object type definitions if it's required during runtime.\n"
    "[General]\n"
    "SystemID=00000000-0000-0000-0000-000000000000\n"
    "NoReadInvalids=true\n"
    "NoClassObjs=true\n"
    "MetadataOnDemand=true\n"
    "\n"
    "# Settings for internal DDI communication of Service, is always bound to localhost\n"
    "# Port:                  TCP/IP port accepting connections from local Services (default: 49148)\n"
    "# MsgQueueSize:          maximum number of received messages in queue (default: 1000)\n"
    "# HeartbeatInterval:     interval for sending heartbeats to local Services (default: 2000 milliseconds)\n"
    "# HeartbeatConsumerTime: maximum time ellapsed between two received heartbeats (default: 4500 milliseconds\n"
    "#                        If no heartbeat of lcoal Service is received within this time span then it will be "
    "disconnected.\n"
    "[InternalCommunication]\n"
    "Port=49148\n"
    "MsgQueueSize=1500\n"
    "HeartbeatInterval=3000\n"
    "HeartbeatConsumerTime=9500\n"
    "\n"
    "# Settings for generating historical data.\n"
    "# Enabled:                 enables generation of historical data (default: disabled)\n"
    "# HistoryPath:             path for snaphot files containing historical data (default: depends on DataPath "
    "and is system dependent)\n"
    "# RelativeSize:            reserved size for historical data in percentage based on total memory available on "
    "device\n"
    "# AbsTime:                 absolute time for time based swapping (if SwapType is set to SIZE)\n"
    "# SwapTime:                period for time based swapping in seconds (if SwapType is set to TIME)\n"
    "# DirCount:                number of history directories for swapping (default: 2)\n"
    "# SwapSize:                size of history file in KiB (if SwapType is set to SIZE), default is 1024\n"
    "# HistBackupActive:        history backup settings\n"
    "# HistBackupPath:          directory for history backup files\n"
    "# HistBackupRelativeSize:  reserved size for historical data within backup folder in percentage based on "
    "total memory available on device\n"
    "# Filter:                  Adding dataset, which will be historicized.\n"
    "[History]\n"
    "Enabled=false\n"
    "HistoryPath=\n"
    "RelativeSize=10\n"
    "AbsTime=0\n"
    "SwapTime=86400\n"
    "DirCount=14\n"
    "SwapSize=1024\n"
    "HistBackupEnabled=false\n"
    "HistBackupPath=\n"
    "HistBackupRelativeSize=10\n"
    "Filter=\n"
    "\n"
    "# Settings for logging system of Service. By default no logging is activated.\n"
    "# OutChannels:     defines the output channels for logging. Can be set to one of the following\n"
    "#                  console(1): writing log entries to standard out (console)\n"
    "#                  file(2): writing log entries to text file\n"
    "#                  WinDebugger(4): writing log entries to Windows debugger if available\n"
    "#                  syslog(8): writing log entries to linux syslog\n"
    "# Level:           overall level for logging, affects all output channels (default: KessTools::ERROR_LOG).\n"
    "#                  (10 for DEBUG, 20 for INFO, 30 for WARN, 40 for ERROR, 50 for FATAL)\n"
    "# LevelFile:         log level for output channel 'file' (default: KessTools::ERROR_LOG)\n"
    "# LevelConsole:      log level for output channel 'console' (default: KessTools::ERROR_LOG)\n"
    "# LevelWinDebugger:  log level for output channel 'WinDebuger' (default: KessTools::ERROR_LOG)\n"
    "# LevelSyslog:       log level for output channel 'syslog' (default: KessTools::ERROR_LOG)\n"
    "#\n"
    "# Settings for output channel 'file'\n"
    "# FileCount:     number of log files for swapping (default: 2)\n"
    "# FileSwapType:  swapping by file size or time (default: SIZE)\n"
    "#                (0 for time based, 1 for based on file size)\n"
    "# FileSwapTime:  swapping time for log files in seconds, if swap type is set to TIME\n"
    "# FileSize:      file size for swapping in KiB, if swap type is set to SIZE (default:1024)\n"
    "[Logging]\n"
    "Enabled=false\n"
    "LogOutChannels=2\n"
    "Level=40\n"
    "LevelFile=40\n"
    "LevelConsole=40\n"
    "LevelWinDebugger=40\n"
    "LevelSyslog=40\n"
    "FilePath=\n"
    "FileCount=2\n"
    "FileSwapType=1\n"
    "FileSwapTime=86400\n"
    "FileSwapSize=1024\n"
    "\n";

Binary16 id(const char* text) {
    Binary16 out;
    EXPECT_TRUE(Binary16::parse(std::string(text), out));
    return out;
}

TEST(ConfigData, CommandLine) {
    {
        ConfigData c;
        const char* argv[] = {"p", "-rp", "-dp", "/d"};
        c.set(4, argv);
        EXPECT_EQ(c.getResourcesPath(), L"-dp");
        EXPECT_EQ(c.getDataPath(), L"/d");
    }
    {
        ConfigData c;
        c.setSystemID(id("11111111-2222-3333-4444-555555555555"));
        c.m_ServiceID = id("11111111-2222-3333-4444-555555555555");
        const char* argv[] = {"p", "-sysid", "abc", "-sid", "abc"};
        c.set(5, argv);
        EXPECT_TRUE(c.getSystemID().isEmpty());
        EXPECT_FALSE(c.m_ServiceID.isEmpty());  // the service ID is parsed in place: a short text changes nothing
    }
    {
        ConfigData c;
        c.setNoClassObjs(false);
        const wchar_t* argv[] = {L"p", L"-sname", L"a", L"--NoClassObjs", L"-name", L"b", L"-dp"};
        c.set(7, argv);
        EXPECT_EQ(c.m_ServiceName, L"b");
        EXPECT_TRUE(c.getNoClassObjs());
        EXPECT_TRUE(c.getDataPath().empty());
    }
}

TEST(ConfigData, PrintsOneLine) {
    ConfigData c;
    std::ostringstream os;
    os << c;
    EXPECT_NE(os.str().find(", EvtType: 1, DoNotReadInvalidObjs: true, MetadataOnDemand: true, NoClassObjs: true"),
              std::string::npos);
    EXPECT_NE(os.str().find("ServiceID: 00000000-0000-0000-0000-000000000000"), std::string::npos);
}

TEST(ServiceConfFile, DefaultFileTextAndRoundTrip) {
    TempFolder dir;
    ConfigData c;
    ASSERT_TRUE(saveServiceConf(c, KessTypes::Convert::toWString(dir.path()), true));
    EXPECT_EQ(readAll(dir / "sv.ini"), kDefaultSvIni);
    EXPECT_FALSE(std::filesystem::exists(dir / "sv.ini.bak"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sv.ini.tmp"));

    ConfigData changed;
    changed.setSystemID(id("11111111-2222-3333-4444-555555555555"));
    changed.m_History.HistSwapTime = 60000;
    changed.m_History.FilterIDs.addID(id("aaaaaaaa-2222-3333-4444-555555555555"));
    ASSERT_TRUE(saveServiceConf(changed, KessTypes::Convert::toWString(dir.path()), true));
    ConfigData back;
    ASSERT_TRUE(loadServiceConf(back, KessTypes::Convert::toWString(dir.path()), true));
    EXPECT_EQ(back.getSystemID(), changed.getSystemID());
    EXPECT_EQ(back.m_History.HistSwapTime, 60000u);
    ASSERT_EQ(back.m_History.FilterIDs.getCount(), 1);
    EXPECT_NE(readAll(dir / "sv.ini").find("SwapTime=60\n"), std::string::npos);
}

TEST(ServiceConfFile, ReadsValuesAsWritten) {
    TempFolder dir;
    TempFolder::write(dir / "sv.ini",
                      "[General]\nNoClassObjs=1\nMetadataOnDemand=false\nUnknown=5\n"
                      "[History]\nSwapTime=60\nSwapSize=1024\n"
                      "Filter=11111111-2222-3333-4444-555555555555;aaaaaaaa-2222-3333-4444-555555555555\n"
                      "[Other]\nPort=1\n");
    ConfigData c;
    c.setNoClassObjs(false);
    ASSERT_TRUE(loadServiceConf(c, KessTypes::Convert::toWString(dir.path()), false));
    EXPECT_TRUE(c.getNoClassObjs());
    EXPECT_FALSE(c.getMetadataOnDemand());
    EXPECT_EQ(c.m_History.HistSwapTime, 60000u);
    EXPECT_EQ(c.m_History.HistSwapSize, 1048576u);
    EXPECT_EQ(c.m_History.FilterIDs.getCount(), 2);
    EXPECT_EQ(c.m_IntComm.Port, 49148);
}

// A key the service does not know, in a section it knows or in one it does not, changes nothing and
// is named: handed to the caller, or logged at WARN, one line each. A file the service wrote has none.
TEST(ServiceConfFile, AnUnknownKeyChangesNothingAndIsNamed) {
    TempFolder dir;
    const std::wstring folder = KessTypes::Convert::toWString(dir.path());
    TempFolder::write(dir / "sv.ini", "[General]\nUnknown=5\n[Logging]\nLevle=10\nLevel=20\n"
                                      "[InternalCommunication]\nListen=1\n[Other]\nPort=1\n");
    ConfigData read;
    std::string refusal;
    std::vector<std::string> unknown;
    ASSERT_EQ(ServiceConfRead::READ, readServiceConf(read, folder, false, refusal, &unknown));
    const std::string file = "'" + (dir / "sv.ini") + "' ";
    EXPECT_EQ((std::vector<std::string>{file + "[General] Unknown", file + "[Logging] Levle",
                                        file + "[InternalCommunication] Listen", file + "[Other] Port"}),
              unknown);
    ConfigData expected;
    expected.m_Logging.Level = 20;
    EXPECT_EQ(serviceConfText(expected), serviceConfText(read));

    KessVaroTest::LogCapture log;
    EXPECT_TRUE(loadServiceConf(read, folder, false));
    std::vector<std::string> lines;
    for (const std::string& key : unknown)
        lines.push_back("unknown key in service configuration file, " + key +
                        ": not read, and left out when the service saves the file");
    EXPECT_EQ(lines, log.messages(KessTools::ELogLevel_WARN));

    ConfigData changed;
    changed.m_History.FilterIDs.addID(id("aaaaaaaa-2222-3333-4444-555555555555"));
    ASSERT_TRUE(saveServiceConf(changed, folder, false));
    unknown.clear();
    ASSERT_EQ(ServiceConfRead::READ, readServiceConf(read, folder, false, refusal, &unknown));
    EXPECT_EQ(std::vector<std::string>{}, unknown);
}

// A value that is not of its key's kind, or lies outside its range, is refused by name (the first
// one of the file) and keeps its member; the other keys are read, a key left out keeps its value.
TEST(ServiceConfFile, AValueNotOfItsKindOrOutOfRangeIsRefusedByName) {
    TempFolder dir;
    const ConfigData defaults;
    struct Case {
        const char* section;
        const char* line;
        const char* allowed;
        std::function<bool(const ConfigData&)> kept;
    } cases[] = {
        {"InternalCommunication", "Port=abc", "a port from 0 to 65535",
         [&](const ConfigData& c) { return c.m_IntComm.Port == defaults.m_IntComm.Port; }},
        {"InternalCommunication", "Port=70000", "a port from 0 to 65535",
         [&](const ConfigData& c) { return c.m_IntComm.Port == defaults.m_IntComm.Port; }},
        {"InternalCommunication", "HeartbeatInterval=3s", "a whole number from 0 to 4294967295",
         [&](const ConfigData& c) { return c.m_IntComm.HeartbeatInterval == defaults.m_IntComm.HeartbeatInterval; }},
        {"InternalCommunication", "MsgQueueSize=1000001", "a whole number from 0 to 1000000",
         [&](const ConfigData& c) { return c.m_IntComm.MsgQueueSize == defaults.m_IntComm.MsgQueueSize; }},
        {"General", "SystemID=not-a-guid", "empty or an identifier of 36 characters",
         [&](const ConfigData& c) { return c.getSystemID() == id("11111111-2222-3333-4444-555555555555"); }},
        {"General", "NoClassObjs=maybe", "true, false, 1 or 0",
         [&](const ConfigData& c) { return c.getNoClassObjs() == defaults.getNoClassObjs(); }},
        {"Logging", "Level=loud", "10 (DEBUG), 20 (INFO), 30 (WARN), 40 (ERROR) or 50 (FATAL)",
         [&](const ConfigData& c) { return c.m_Logging.Level == defaults.m_Logging.Level; }},
        {"Logging", "LevelConsole=45", "10 (DEBUG), 20 (INFO)",
         [&](const ConfigData& c) { return c.m_Logging.LevelConsole == defaults.m_Logging.LevelConsole; }},
        {"History", "RelativeSize=256", "a whole number from 0 to 255",
         [&](const ConfigData& c) { return c.m_History.HistRelativeSize == defaults.m_History.HistRelativeSize; }},
        {"History", "SwapTime=0", "a whole number from 1 to 4294967295",
         [&](const ConfigData& c) { return c.m_History.HistSwapTime == defaults.m_History.HistSwapTime; }},
        {"History", "Filter=11111111-2222-3333-4444-55555555555x;", "identifiers of 36 characters",
         [&](const ConfigData& c) { return c.m_History.FilterIDs.getCount() == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempFolder::write(dir / "sv.ini", std::string("[General]\nMetadataOnDemand=false\n[") + c.section + "]\n" +
                                              c.line + "\n[Logging]\nLevelFile=20\n");
        ConfigData read;
        read.setSystemID(id("11111111-2222-3333-4444-555555555555"));
        std::string refusal;
        EXPECT_EQ(ServiceConfRead::BAD_VALUE,
                  readServiceConf(read, KessTypes::Convert::toWString(dir.path()), false, refusal));
        EXPECT_EQ(0u, refusal.find("'" + (dir / "sv.ini") + "' [" + c.section + "] " + c.line + ": allowed is " +
                                   c.allowed))
            << refusal;
        EXPECT_TRUE(c.kept(read));
        EXPECT_FALSE(read.getMetadataOnDemand());  // the values around it are read
        EXPECT_EQ(20, read.m_Logging.LevelFile);
        EXPECT_FALSE(loadServiceConf(read, KessTypes::Convert::toWString(dir.path()), false));
    }
    // The limits themselves and the empty identifier are values.
    TempFolder::write(dir / "sv.ini",
                      "[General]\nSystemID=\nNoClassObjs=0\n[InternalCommunication]\nPort=65535\nMsgQueueSize=1000000\n"
                      "[Logging]\nLevel=50\nLevelConsole=10\n[History]\nRelativeSize=255\nSwapTime=1\n");
    ConfigData read;
    read.setSystemID(id("11111111-2222-3333-4444-555555555555"));
    std::string refusal;
    ASSERT_EQ(ServiceConfRead::READ, readServiceConf(read, KessTypes::Convert::toWString(dir.path()), false, refusal))
        << refusal;
    EXPECT_EQ(Binary16::EMPTY, read.getSystemID());
    EXPECT_FALSE(read.getNoClassObjs());
    EXPECT_EQ(65535, read.m_IntComm.Port);
    EXPECT_EQ(1000000u, read.m_IntComm.MsgQueueSize);
    EXPECT_EQ(50, read.m_Logging.Level);
    EXPECT_EQ(10, read.m_Logging.LevelConsole);
    EXPECT_EQ(255, read.m_History.HistRelativeSize);
    EXPECT_EQ(1000u, read.m_History.HistSwapTime);
}

TEST(ServiceConfFile, BackupAloneIsReadAndBecomesTheFile) {
    TempFolder dir;
    TempFolder::write(dir / "sv.ini.bak", "[InternalCommunication]\nPort=5000\n");
    ConfigData c;
    ASSERT_TRUE(loadServiceConf(c, KessTypes::Convert::toWString(dir.path()), true));
    EXPECT_EQ(c.m_IntComm.Port, 5000);
    EXPECT_TRUE(std::filesystem::exists(dir / "sv.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir / "sv.ini.bak"));

    // Both present: the copy of an interrupted save is dropped.
    TempFolder::write(dir / "sv.ini.bak", "[InternalCommunication]\nPort=6000\n");
    ConfigData d;
    ASSERT_TRUE(loadServiceConf(d, KessTypes::Convert::toWString(dir.path()), true));
    EXPECT_EQ(d.m_IntComm.Port, 5000);
    EXPECT_FALSE(std::filesystem::exists(dir / "sv.ini.bak"));
}

}  // namespace
