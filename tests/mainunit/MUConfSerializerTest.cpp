/*
 * Tests MUConfSerializer, which writes an MUConf record as the INI file mu.ini in a folder and
 * reads it back. writeIni produces the text with a date line, and saveFile writes it through the
 * temporary file mu.ini.tmp, leaving neither that file nor mu.ini.bak behind. loadFile and
 * readFile parse known sections and keys into the record; readFile reports an ERead result with a
 * problem text for the first value out of kind or range, a path that is no regular file, or a
 * missing file, and can hand back unknown keys, which loadFile logs instead. With recover, loading
 * picks between mu.ini and a complete backup copy. Each MUConfFile test gets its own temporary
 * folder.
 */
#include <gtest/gtest.h>

#include "support/LogCapture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include <sys/stat.h>

#include "KessTypes/Convert.h"
#include "mainunit/MUConfSerializer.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"

using namespace KessVaro;
using KessTypes::Binary16;
namespace fs = std::filesystem;

namespace {

// Two distinct valid identifiers in the 36-character form the file uses.
const char* const kId1 = "00112233-4455-6677-8899-aabbccddeeff";
const char* const kId2 = "ffeeddcc-bbaa-9988-7766-554433221100";

// Parses a 36-character identifier; a text that does not parse fails the current test.
Binary16 id(const char* text) {
    Binary16 result;
    EXPECT_TRUE(Binary16::parse(std::string(text), result));
    return result;
}

// Starts from MAX so that an index getID cannot read shows up as MAX rather than as a plausible
// identifier.
Binary16 filterId(const MUConf& conf, std::uint16_t index) {
    Binary16 result = Binary16::MAX;
    EXPECT_EQ(0, conf.History.FilterIDs.getID(index, result));
    return result;
}

// Reads the whole file byte for byte; a file that cannot be opened yields empty text.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The "# Date: " line carries the time of writing; tests compare everything else.
std::string withoutDate(const std::string& text) {
    // Only the first '# Date: ' line is masked.
    std::size_t start = text.find("# Date: ");
    if (start == std::string::npos) return text;
    // The end is the newline after the date, so the rest of the text keeps its own line breaks.
    std::size_t end = text.find('\n', start);
    return text.substr(0, start) + "# Date: DATE" + text.substr(end);
}

// Text of the record as written, without the date, so two records compare equal when they would
// write the same file.
std::string iniText(const MUConf& conf) {
    std::ostringstream text;
    MUConfSerializer::writeIni(conf, text);
    return withoutDate(text.str());
}

class MUConfFile : public ::testing::Test {
protected:
    // mu.ini and its backup mu.ini.bak, the two files that loading and recovery look at, in the
    // test's folder.
    fs::path ini() const { return m_Dir / "mu.ini"; }
    fs::path bak() const { return m_Dir / "mu.ini.bak"; }
    // The serializer takes the folder as a wide string.
    std::wstring dir() const { return m_Dir.wstring(); }

    // Reads a file made of the given lines into a default record.
    MUConf load(const std::string& lines) {
        // Overwrites mu.ini with exactly the given lines, so keys not named keep the record's
        // defaults.
        writeFile(ini(), lines);
        MUConf conf;
        // recover is false, so no backup copy is considered.
        EXPECT_TRUE(MUConfSerializer::loadFile(conf, dir(), false));
        return conf;
    }

    KessVaroTest::TempFolder m_Folder;
    // Declared after m_Folder, so it is initialized from the already created folder.
    const fs::path m_Dir{m_Folder.path()};
};

TEST_F(MUConfFile, DefaultRecordIsWrittenWithHeaderCommentsAndDefaults) {
    MUConf conf;
    conf.Version = L"V";
    // The reference file holds the default record's text with its date line already masked as '#
    // Date: DATE'; the ASSERT catches a missing file, which reads as empty.
    const std::string expected = readFile(fs::path(KVA_SOURCE_DIR) / "tests/mainunit/data/default-mu.ini");
    ASSERT_FALSE(expected.empty());
    std::ostringstream text;
    MUConfSerializer::writeIni(conf, text);
    EXPECT_EQ(expected, withoutDate(text.str()));
    // Checked on the unmasked text, since withoutDate hides the real date.
    EXPECT_NE(std::string::npos, text.str().find("\n# Date: 20")) << "the date line holds the time of writing";

    ASSERT_TRUE(MUConfSerializer::saveFile(conf, dir(), true));
    EXPECT_EQ(expected, withoutDate(readFile(ini())));
    // A save with recover leaves neither the backup nor the temporary file behind.
    EXPECT_FALSE(fs::exists(bak()));
    EXPECT_FALSE(fs::exists(m_Dir / "mu.ini.tmp"));

    MUConf back;
    back.Backup.BackupCount = 1;  // keys present in the file overwrite whatever the record held
    ASSERT_TRUE(MUConfSerializer::loadFile(back, dir(), true));
    // Version and Date come back from the file.
    EXPECT_EQ(L"V", back.Version);
    EXPECT_FALSE(back.Date.empty());
    // The reloaded record writes the same file as the saved one.
    EXPECT_EQ(iniText(conf), iniText(back));
}

TEST_F(MUConfFile, ChangedRecordReadsBackEqual) {
    MUConf conf;
    conf.Version = L"6.0";
    // A name with a non-ASCII character, to check that it survives writing and reading.
    conf.Name = L"Stall Nord \u00e4";
    conf.MainUnitID = id(kId1);
    conf.setSystemID(id(kId2));
    conf.setResourcesPath("/res");
    conf.setDataPath("/data");
    conf.ReadSingleton = false;
    conf.CacheServiceFilter = true;
    conf.CleanupUnusedObjs = true;
    conf.AutoDefragEnabled = true;
    // Hours and minutes with leading zeros, written back unchanged.
    conf.setDefragTime(L"07:05");
    conf.setNoClassObjs(false);
    conf.setMetadataOnDemand(false);
    conf.InternalCommunication.Port = 50000;
    conf.InternalCommunication.HeartbeatConsumerTime = 1;
    conf.ExternalCommunication.Enabled = false;
    conf.ExternalCommunication.Listen = L"host:1";
    // 200 lies inside DiscoveryMode's range of 0 to 255.
    conf.ExternalCommunication.DiscoveryMode = 200;
    conf.ExternalCommunication.BroadcastIP = L"127.255.255.255";
    conf.ExternalCommunication.BroadcastPort = 1;
    conf.ExternalCommunication.GroupID = id(kId1);
    conf.ExternalCommunication.ConnectAsGuest = true;
    conf.ExternalCommunication.NodeType = ENodeType_GROUPNODE;
    conf.WebServer.Enabled = false;
    conf.WebServer.Listen = L"127.0.0.1:8080";
    conf.History.HistEnabled = true;
    conf.History.HistPath = L"/hist";
    conf.History.HistRelativeSize = 255;
    // The largest 64-bit value, to show that HistAbsTime is written and read without loss.
    conf.History.HistAbsTime = 18446744073709551615ull;
    conf.History.HistSwapTime = 3600000;
    // 65535 is the largest value of DirCount's 16-bit range.
    conf.History.HistDirCount = 65535;
    conf.History.HistSwapSize = 2097152;
    conf.History.HistBackupPath = L"/hb";
    conf.History.FilterIDs.clear(KessTypes::EDataType_ID);
    conf.History.FilterIDs.addID(id(kId1));
    conf.History.FilterIDs.addID(id(kId2));
    conf.Logging.Enabled = true;
    conf.Logging.LogOutChannels = 9;
    conf.Logging.LevelSyslog = 10;
    conf.Logging.FilePath = L"/log";
    conf.Logging.FileCount = 3;
    conf.Logging.FileSwapType = 0;
    conf.Logging.FileSwapTime = 60;
    // 4194303 << 10 is 4294966272 bytes, the largest multiple of 1024 that fits 32 bits; 4194304
    // is refused on reading.
    conf.Logging.FileSwapSize = 4194303u << 10;
    conf.Backup.BackupEnabled = true;
    conf.Backup.BackupData = 1;
    conf.Backup.BackupAbsTime = 3600000;
    conf.Backup.BackupPeriod = 0.5f;
    conf.Backup.BackupCount = 2;
    conf.Backup.BackupPath = L"/bk";
    conf.Backup.BackupNode = id(kId2);

    const std::string written = iniText(conf);
    // Each filter identifier is followed by ';', the last one included.
    EXPECT_NE(std::string::npos, written.find("\nFilter=" + std::string(kId1) + ";" + kId2 + ";\n"));
    EXPECT_NE(std::string::npos, written.find("\nDefragTime=07:05\n"));
    // HistSwapTime 3600000 ms is written as 3600 s, and HistSwapSize 2097152 bytes as 2048, that
    // is divided by 1024.
    EXPECT_NE(std::string::npos, written.find("\nSwapTime=3600\n"));
    EXPECT_NE(std::string::npos, written.find("\nSwapSize=2048\n"));
    // The node type is written by name, not as a number.
    EXPECT_NE(std::string::npos, written.find("\nNodeType=GroupNode\n"));

    ASSERT_TRUE(MUConfSerializer::saveFile(conf, dir(), true));
    MUConf back;
    ASSERT_TRUE(MUConfSerializer::loadFile(back, dir(), true));
    // Saving and reloading gives a record that writes the same text as before.
    EXPECT_EQ(written, iniText(back));
    EXPECT_EQ(conf.Name, back.Name);
    EXPECT_EQ(2u, back.History.FilterIDs.getCount());
    // The second filter identifier read back is kId2, so order is kept.
    EXPECT_EQ(id(kId2), filterId(back, 1));
}

TEST_F(MUConfFile, ValuesAreReadByTheirKinds) {
    struct Case {
        std::string lines;
        // Checks the record after loading the case's lines.
        std::function<void(const MUConf&)> check;
    } cases[] = {
        {"[MU-General]\nReadSingleton=0\n", [](const MUConf& c) { EXPECT_FALSE(c.ReadSingleton); }},
        {"[MU-General]\nCleanupUnusedObjs=1\nMultipleSystems=true\n",
         [](const MUConf& c) { EXPECT_TRUE(c.CleanupUnusedObjs && c.MultipleSystems); }},
        {"[MU-General]\nSystemID=\nMainUnitID=" + std::string(kId2) + "\n",
         [](const MUConf& c) {
             // An empty SystemID reads as the empty identifier.
             EXPECT_EQ(Binary16::EMPTY, c.getSystemID());
             EXPECT_EQ(id(kId2), c.MainUnitID);
         }},
        {"[MU-General]\nDefragTime=7\nNoClassObjs=false\n",
         [](const MUConf& c) { EXPECT_TRUE(c.getDefragTime() == "07:00" && !c.getNoClassObjs()); }},
        {"[MU-General]\nDefragTime=23:59\n", [](const MUConf& c) { EXPECT_EQ("23:59", c.getDefragTime()); }},
        {"[InternalCommunication]\nPort=65535\nReqTimeout=0\nHeartbeatInterval=12\nMsgQueueSize=1000000\n",
         [](const MUConf& c) {
             // 65535 is the largest port accepted.
             EXPECT_EQ(65535, c.InternalCommunication.Port);
             EXPECT_EQ(0u, c.InternalCommunication.ReqTimeout);
             EXPECT_EQ(12u, c.InternalCommunication.HeartbeatInterval);
             EXPECT_EQ(MAX_MSG_QUEUE_SIZE, c.InternalCommunication.MsgQueueSize);  // the bound itself is taken
         }},
        {"[ExternalCommunication]\nNodeType=GroupNode\nDiscoveryMode=255\nGroupID=" + std::string(kId2) +
             "\nListen=farm-pc.local:0\nBroadcastIP=127.255.255.255\nBroadcastPort=0\n",
         [](const MUConf& c) {
             // NodeType is read by its name GroupNode.
             EXPECT_EQ(ENodeType_GROUPNODE, c.ExternalCommunication.NodeType);
             EXPECT_EQ(255, c.ExternalCommunication.DiscoveryMode);
             EXPECT_EQ(id(kId2), c.ExternalCommunication.GroupID);
             // ExternalCommunication's Listen takes a host name, and port 0 is accepted.
             EXPECT_EQ(L"farm-pc.local:0", c.ExternalCommunication.Listen);
             EXPECT_EQ(L"127.255.255.255", c.ExternalCommunication.BroadcastIP);
             EXPECT_EQ(0, c.ExternalCommunication.BroadcastPort);
         }},
        {"[ExternalCommunication]\nNodeType=Undefined\n",
         [](const MUConf& c) { EXPECT_EQ(ENodeType_UNDEFINED, c.ExternalCommunication.NodeType); }},
        {"[History]\nSwapTime=60\nSwapSize=2048\n",
         [](const MUConf& c) {
             // SwapTime 60 s gives 60000 ms; SwapSize 2048 gives 2048 × 1024 = 2097152 bytes.
             EXPECT_EQ(60000u, c.History.HistSwapTime);
             EXPECT_EQ(2097152u, c.History.HistSwapSize);
         }},
        {"[History]\nFilter=" + std::string(kId1) + ";" + kId2 + ";\n",
         [](const MUConf& c) {
             // A filter line switches the list from its default datatype to ID.
             ASSERT_EQ(KessTypes::EDataType_ID, c.History.FilterIDs.getDataType());
             ASSERT_EQ(2u, c.History.FilterIDs.getCount());
             EXPECT_EQ(id(kId1), filterId(c, 0));
             EXPECT_EQ(id(kId2), filterId(c, 1));
         }},
        {"[History]\nFilter=" + std::string(kId2) + ";" + kId1 + "\n",
         [](const MUConf& c) {
             // Without the final ';' both identifiers are still read, in file order.
             ASSERT_EQ(2u, c.History.FilterIDs.getCount());
             EXPECT_EQ(id(kId2), filterId(c, 0));
             EXPECT_EQ(id(kId1), filterId(c, 1));
         }},
        {"[History]\nFilter=\n",
         [](const MUConf& c) {
             // An empty filter still switches the list to datatype ID, with no entries.
             EXPECT_EQ(KessTypes::EDataType_ID, c.History.FilterIDs.getDataType());
             EXPECT_EQ(0u, c.History.FilterIDs.getCount());
         }},
        {"[Logging]\nFileSwapSize=4194303\nLevel=10\n",
         [](const MUConf& c) {
             // FileSwapSize is read in kibibytes: 4194303 × 1024.
             EXPECT_EQ(4194303u << 10, c.Logging.FileSwapSize);
             // 10 is one of the five allowed level numbers.
             EXPECT_EQ(10, c.Logging.Level);
         }},
        {"[Backup]\nPeriod=0.5\nNode=\n",
         [](const MUConf& c) {
             // Period is read in seconds and held in milliseconds: 0.5 s gives 500.
             EXPECT_EQ(500, c.Backup.getBackupPeriod());
             // An empty Node reads as the empty identifier.
             EXPECT_EQ(Binary16::EMPTY, c.Backup.BackupNode);
         }},
        {"[WebServer]\nListen=0.0.0.0:8080\nEnabled=false\n",
         [](const MUConf& c) { EXPECT_TRUE(c.WebServer.Listen == L"0.0.0.0:8080" && !c.WebServer.Enabled); }},
        // Keys outside a known section, and section names that differ in case, change nothing.
        {"Name=early\n[mu-general]\nName=lower\n[Nowhere]\nName=nowhere\n",
         [](const MUConf& c) { EXPECT_EQ(L"kept", c.Name); }},
        {"[MU-General]\nName=one\n[Logging]\nName=two\n", [](const MUConf& c) { EXPECT_EQ(L"one", c.Name); }},
    };
    // Each case starts from a record with Name 'kept' and kId1 identifiers, so a key that is not
    // applied leaves these values visible.
    for (const Case& c : cases) {
        // Names a failing case by its file lines.
        SCOPED_TRACE(c.lines);
        writeFile(ini(), c.lines);
        MUConf conf;
        conf.Name = L"kept";
        conf.MainUnitID = id(kId1);
        conf.ExternalCommunication.GroupID = id(kId1);
        EXPECT_TRUE(MUConfSerializer::loadFile(conf, dir(), false));
        c.check(conf);
    }
}

// A value present in the file that is not of its key's kind, or lies outside its range, refuses the
// file by name: the first such value with what is allowed. Its member keeps what it held (no
// default, no empty identifier takes its place), the keys around it are read.
TEST_F(MUConfFile, AValueNotOfItsKindOrOutOfRangeIsRefusedByName) {
    // Default sections give the values that a refused key must leave in place.
    const IntCommunicationConf ic;
    const ExtCommunicationConf ec;
    const HistoryConf hist;
    const KessTools::LoggingConf logging;
    const BackupConf backup;
    // Starts of the allowed-value texts shared by several cases.
    const std::string number16 = "a whole number from 0 to 65535", number32 = "a whole number from 0 to 4294967295";
    const std::string port = "a port from 0 to 65535 (0: the system chooses one)";
    const std::string guid = "empty or an identifier of 36 characters";
    const std::string boolean = "true, false, 1 or 0";
    const std::string level = "10 (DEBUG), 20 (INFO), 30 (WARN), 40 (ERROR) or 50 (FATAL)";
    struct Case {
        const char* section;
        std::string line;
        std::string allowed;  // the start of what the refusal says is allowed
        // True when the refused key's member still holds its value from before the read.
        std::function<bool(const MUConf&)> kept;
    } cases[] = {
        // numbers: whole decimal tokens within the member's range
        {"InternalCommunication", "Port=0x50", port, [&](const MUConf& c) { return c.InternalCommunication.Port == ic.Port; }},
        {"InternalCommunication", "Port=abc", port, [&](const MUConf& c) { return c.InternalCommunication.Port == ic.Port; }},
        {"InternalCommunication", "Port=70000", port, [&](const MUConf& c) { return c.InternalCommunication.Port == ic.Port; }},
        {"ExternalCommunication", "BroadcastPort=-1", port,
         [&](const MUConf& c) { return c.ExternalCommunication.BroadcastPort == ec.BroadcastPort; }},
        {"InternalCommunication", "MsgQueueSize=1e6", "a whole number from 0 to 1000000",
         [&](const MUConf& c) { return c.InternalCommunication.MsgQueueSize == ic.MsgQueueSize; }},
        {"InternalCommunication", "MsgQueueSize=4294967295", "a whole number from 0 to 1000000",
         [&](const MUConf& c) { return c.InternalCommunication.MsgQueueSize == ic.MsgQueueSize; }},
        {"ExternalCommunication", "MsgQueueSize=1000001", "a whole number from 0 to 1000000",
         [&](const MUConf& c) { return c.ExternalCommunication.MsgQueueSize == ec.MsgQueueSize; }},
        {"InternalCommunication", "ReqTimeout=12 ms", number32,
         [&](const MUConf& c) { return c.InternalCommunication.ReqTimeout == ic.ReqTimeout; }},
        {"InternalCommunication", "ReqTimeout=-1", number32,
         [&](const MUConf& c) { return c.InternalCommunication.ReqTimeout == ic.ReqTimeout; }},
        {"InternalCommunication", "HeartbeatInterval=+5", number32,
         [&](const MUConf& c) { return c.InternalCommunication.HeartbeatInterval == ic.HeartbeatInterval; }},
        {"ExternalCommunication", "DiscoveryMode=258", "a whole number from 0 to 255",
         [&](const MUConf& c) { return c.ExternalCommunication.DiscoveryMode == ec.DiscoveryMode; }},
        {"History", "SwapTime=60s", "a whole number from 1 to 4294967295",
         [&](const MUConf& c) { return c.History.HistSwapTime == hist.HistSwapTime; }},
        {"History", "SwapTime=0", "a whole number from 1 to 4294967295",
         [&](const MUConf& c) { return c.History.HistSwapTime == hist.HistSwapTime; }},
        {"History", "DirCount=", number16, [&](const MUConf& c) { return c.History.HistDirCount == hist.HistDirCount; }},
        {"Logging", "FileSwapSize=4194304", "a whole number from 0 to 4194303",
         [&](const MUConf& c) { return c.Logging.FileSwapSize == logging.FileSwapSize; }},
        {"Backup", "Period=0", "a number of seconds",
         [&](const MUConf& c) { return c.Backup.BackupPeriod == backup.BackupPeriod; }},
        {"Backup", "Period=0.0001", "a number of seconds",
         [&](const MUConf& c) { return c.Backup.BackupPeriod == backup.BackupPeriod; }},
        {"Backup", "Period=-5", "a number of seconds",
         [&](const MUConf& c) { return c.Backup.BackupPeriod == backup.BackupPeriod; }},
        {"Backup", "Period=3000000", "a number of seconds",
         [&](const MUConf& c) { return c.Backup.BackupPeriod == backup.BackupPeriod; }},
        // addresses
        {"WebServer", "Listen=127.0.0.1:99999", "<IPv4 address>:<port from 0 to 65535>",
         [](const MUConf& c) { return c.WebServer.Listen == MUConf().WebServer.Listen; }},
        {"WebServer", "Listen=notanaddress", "<IPv4 address>:<port from 0 to 65535>",
         [](const MUConf& c) { return c.WebServer.Listen == MUConf().WebServer.Listen; }},
        {"WebServer", "Listen=localhost:80", "<IPv4 address>:<port from 0 to 65535>",
         [](const MUConf& c) { return c.WebServer.Listen == MUConf().WebServer.Listen; }},
        {"ExternalCommunication", "Listen=999.0.0.1:49150", "<IPv4 address or host name>:<port from 0 to 65535>",
         [&](const MUConf& c) { return c.ExternalCommunication.Listen == ec.Listen; }},
        {"ExternalCommunication", "Listen=:49150", "<IPv4 address or host name>:<port from 0 to 65535>",
         [&](const MUConf& c) { return c.ExternalCommunication.Listen == ec.Listen; }},
        {"ExternalCommunication", "BroadcastIP=127.255.255", "an IPv4 address",
         [&](const MUConf& c) { return c.ExternalCommunication.BroadcastIP == ec.BroadcastIP; }},
        // identifiers
        {"MU-General", "SystemID=not-a-guid", guid, [](const MUConf& c) { return c.getSystemID() == id(kId2); }},
        {"MU-General", "MainUnitID=" + std::string(kId1).substr(1), guid,
         [](const MUConf& c) { return c.MainUnitID == id(kId1); }},
        {"ExternalCommunication", "GroupID=x", guid,
         [](const MUConf& c) { return c.ExternalCommunication.GroupID == id(kId1); }},
        {"Backup", "Node=" + std::string(35, 'g') + "g", guid,
         [&](const MUConf& c) { return c.Backup.BackupNode == backup.BackupNode; }},
        {"History", "Filter=" + std::string(36, 'z') + ";" + kId2, "identifiers of 36 characters, each followed by ;",
         [](const MUConf& c) { return c.History.FilterIDs.getCount() == 0; }},
        {"History", "Filter=" + std::string(kId2) + ";abc", "identifiers of 36 characters, each followed by ;",
         [](const MUConf& c) { return c.History.FilterIDs.getCount() == 0; }},
        // booleans
        {"ExternalCommunication", "Enabled=maybe", boolean, [&](const MUConf& c) { return c.ExternalCommunication.Enabled == ec.Enabled; }},
        {"MU-General", "ReadSingleton=FALSE", boolean, [](const MUConf& c) { return c.ReadSingleton; }},
        {"MU-General", "CacheServiceFilter=yes", boolean, [](const MUConf& c) { return !c.CacheServiceFilter; }},
        {"MU-General", "NoClassObjs=", boolean, [](const MUConf& c) { return c.getNoClassObjs(); }},
        // levels
        {"Logging", "Level=loud", level, [&](const MUConf& c) { return c.Logging.Level == logging.Level; }},
        {"Logging", "Level=3x", level, [&](const MUConf& c) { return c.Logging.Level == logging.Level; }},
        {"Logging", "LevelFile=45", level, [&](const MUConf& c) { return c.Logging.LevelFile == logging.LevelFile; }},
        {"Logging", "LevelSyslog=0", level, [&](const MUConf& c) { return c.Logging.LevelSyslog == logging.LevelSyslog; }},
        // names and times
        {"ExternalCommunication", "NodeType=groupnode", "SystemNode, GroupNode or Undefined",
         [&](const MUConf& c) { return c.ExternalCommunication.NodeType == ec.NodeType; }},
        {"MU-General", "DefragTime=25:70", "a time of day (UTC) from 00:00 to 23:59",
         [](const MUConf& c) { return c.getDefragTime() == "03:04"; }},
        {"MU-General", "DefragTime=7:5x", "a time of day (UTC) from 00:00 to 23:59",
         [](const MUConf& c) { return c.getDefragTime() == "03:04"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The refused value between two that are read.
        writeFile(ini(), std::string("[MU-General]\nName=before\n[") + c.section + "]\n" + c.line +
                             "\n[Backup]\nCount=3\nCount=4\n");
        // The identifiers and defrag time are set to known values first, so a refusal that put an
        // empty identifier or a default in their place would be seen.
        MUConf conf;
        conf.setSystemID(id(kId2));
        conf.MainUnitID = id(kId1);
        conf.ExternalCommunication.GroupID = id(kId1);
        conf.setDefragTime(L"03:04");
        std::string problem;
        // readFile reports the refusal as ERead_BAD_VALUE and fills problem.
        EXPECT_EQ(MUConfSerializer::ERead_BAD_VALUE, MUConfSerializer::readFile(conf, dir(), false, problem));
        // The problem starts with the quoted path, the section, the whole refused line and
        // 'allowed is', then the allowed text.
        EXPECT_EQ(0u, problem.find("'" + ini().string() + "' [" + c.section + "] " + c.line + ": allowed is " +
                                   c.allowed))
            << problem;
        EXPECT_TRUE(c.kept(conf));
        // Name, before the refused line, is still applied.
        EXPECT_EQ(L"before", conf.Name);
        // Both Count lines after the refused line are read, and the later 4 replaces 3.
        EXPECT_EQ(4, conf.Backup.BackupCount);
        // loadFile reports the same file as a failure.
        EXPECT_FALSE(MUConfSerializer::loadFile(conf, dir(), false));
    }
    // Only the first refusal is named.
    std::string problem;
    MUConf conf;
    writeFile(ini(), "[InternalCommunication]\nPort=abc\n[Logging]\nLevel=loud\n");
    EXPECT_EQ(MUConfSerializer::ERead_BAD_VALUE, MUConfSerializer::readFile(conf, dir(), false, problem));
    // The problem names only Port=abc; Level=loud in a later section is not mentioned.
    EXPECT_EQ("'" + ini().string() + "' [InternalCommunication] Port=abc: allowed is " + port, problem);
}

// A key the MainUnit does not know, in a section it knows or in one it does not, changes nothing
// and is named: handed to the caller, or logged at WARN, one line each. A file the MainUnit wrote
// has none.
TEST_F(MUConfFile, AnUnknownKeyChangesNothingAndIsNamed) {
    // Prefix that every reported key starts with: the quoted path and a space.
    const std::string file = "'" + ini().string() + "' ";
    // Nmae and Levle are misspelled keys, Port is unknown in [WebServer], and [Loging] is an
    // unknown section, so its Level is unknown too.
    writeFile(ini(), "[MU-General]\nNmae=x\nName=known\n[Logging]\nLevle=loud\nLevel=20\n[WebServer]\nPort=1\n"
                     "[Loging]\nLevel=10\n[Backup]\nCount=3\n");
    MUConf conf;
    std::string problem;
    std::vector<std::string> unknown;
    // Unknown keys do not fail the read: the result is ERead_READ, and each key is listed once, in
    // file order, as path, section and key.
    ASSERT_EQ(MUConfSerializer::ERead_READ, MUConfSerializer::readFile(conf, dir(), false, problem, &unknown));
    EXPECT_EQ((std::vector<std::string>{file + "[MU-General] Nmae", file + "[Logging] Levle", file + "[WebServer] Port",
                                        file + "[Loging] Level"}),
              unknown);
    // What the known keys alone give when applied to a default record.
    MUConf expected;
    expected.Name = L"known";
    expected.Logging.Level = 20;
    expected.Backup.BackupCount = 3;
    // Only the known keys were applied, compared by the text each record would write.
    EXPECT_EQ(iniText(expected), iniText(conf));

    KessVaroTest::LogCapture log;
    // Without a list to fill, loadFile logs each unknown key instead.
    EXPECT_TRUE(MUConfSerializer::loadFile(conf, dir(), false));
    std::vector<std::string> lines;
    for (const std::string& key : unknown)
        lines.push_back("unknown key in MainUnit configuration file, " + key +
                        ": not read, and left out when the MainUnit saves the file");
    // One WARN line per unknown key, in the same order as the list.
    EXPECT_EQ(lines, log.messages(KessTools::ELogLevel_WARN));

    // A new record with a filter, saved over the file that held the unknown keys.
    MUConf changed;
    changed.Name = L"written";
    changed.History.FilterIDs.addID(id(kId1));
    // A file the serializer writes holds only known keys, so reading it lists none.
    ASSERT_TRUE(MUConfSerializer::saveFile(changed, dir(), false));
    unknown.clear();
    ASSERT_EQ(MUConfSerializer::ERead_READ, MUConfSerializer::readFile(conf, dir(), false, problem, &unknown));
    EXPECT_EQ(std::vector<std::string>{}, unknown);
}

TEST_F(MUConfFile, AFolderNamedLikeTheFileIsNoConfiguration) {
    // Even with recover, a folder in the file's place is not loaded.
    fs::create_directory(ini());
    MUConf conf;
    EXPECT_FALSE(MUConfSerializer::loadFile(conf, dir(), true));
}

TEST_F(MUConfFile, MissingFileLeavesTheRecordAndFails) {
    MUConf conf;
    conf.Name = L"kept";
    EXPECT_FALSE(MUConfSerializer::loadFile(conf, dir(), true));
    EXPECT_EQ(L"kept", conf.Name);
}

TEST_F(MUConfFile, RecoveryPrefersACompleteFile) {
    MUConf saved;
    saved.Name = L"saved";
    std::ostringstream complete;
    // The complete text of a record, used as the backup copy in every step below.
    MUConfSerializer::writeIni(saved, complete);

    // Only the backup copy: it becomes "mu.ini".
    writeFile(bak(), complete.str());
    MUConf conf;
    ASSERT_TRUE(MUConfSerializer::loadFile(conf, dir(), true));
    EXPECT_EQ(L"saved", conf.Name);
    EXPECT_TRUE(fs::exists(ini()));
    EXPECT_FALSE(fs::exists(bak()));

    // Both complete: the file is the newer one and the copy goes.
    MUConf newer;
    newer.Name = L"newer";
    std::ostringstream newerText;
    // A second complete text whose Name tells which copy was read.
    MUConfSerializer::writeIni(newer, newerText);
    writeFile(ini(), newerText.str());
    writeFile(bak(), complete.str());
    ASSERT_TRUE(MUConfSerializer::loadFile(conf, dir(), true));
    EXPECT_EQ(L"newer", conf.Name);
    EXPECT_FALSE(fs::exists(bak()));

    // A file cut off before its last section loses against the complete copy.
    const std::string partial = newerText.str().substr(0, newerText.str().find("[Backup]"));
    writeFile(ini(), partial);
    writeFile(bak(), complete.str());
    MUConf recovered;
    ASSERT_TRUE(MUConfSerializer::loadFile(recovered, dir(), true));
    EXPECT_EQ(L"saved", recovered.Name);
    // Recovery overwrites the cut file with the complete copy's bytes.
    EXPECT_EQ(complete.str(), readFile(ini()));
    EXPECT_FALSE(fs::exists(bak()));

    // Without recover nothing is touched.
    writeFile(bak(), complete.str());
    ASSERT_TRUE(MUConfSerializer::loadFile(recovered, dir(), false));
    EXPECT_TRUE(fs::exists(bak()));
}

TEST_F(MUConfFile, FailedSaveReportsFailureAndKeepsThePreviousFile) {
    MUConf first;
    first.Name = L"first";
    // A first save, so that mu.ini exists to be kept.
    ASSERT_TRUE(MUConfSerializer::saveFile(first, dir(), true));
    const std::string before = readFile(ini());

    // The temporary file cannot be created where a folder of its name stands.
    fs::create_directory(m_Dir / "mu.ini.tmp");
    MUConf second;
    second.Name = L"second";
    // The save fails, and the previous mu.ini stays byte for byte.
    EXPECT_FALSE(MUConfSerializer::saveFile(second, dir(), true));
    EXPECT_EQ(before, readFile(ini()));

    MUConf back;
    ASSERT_TRUE(MUConfSerializer::loadFile(back, dir(), true));
    EXPECT_EQ(L"first", back.Name);

    // Saving into a folder that does not exist fails without creating it.
    EXPECT_FALSE(MUConfSerializer::saveFile(first, (m_Dir / "missing").wstring(), true));
    EXPECT_FALSE(fs::exists(m_Dir / "missing"));
}

// Only a regular file is a configuration: a symbolic link (even to a configuration), a FIFO or a
// folder of that name is refused with what it is, is not recovered over from a copy,
// and is not replaced by a save.
TEST_F(MUConfFile, WhatIsNoRegularFileIsRefusedAndLeftAsItIs) {
    MUConf saved;
    saved.Name = L"saved";
    fs::create_directory(m_Dir / "elsewhere");
    // A real configuration elsewhere, so the symbolic link case points at a file that would load.
    ASSERT_TRUE(MUConfSerializer::saveFile(saved, (m_Dir / "elsewhere").wstring(), false));
    struct Case {
        const char* what;
        std::function<void()> make;
        fs::file_type type;
    } cases[] = {
        {"a symbolic link", [&] { fs::create_symlink(m_Dir / "elsewhere" / "mu.ini", ini()); }, fs::file_type::symlink},
        {"a FIFO", [&] { ASSERT_EQ(0, ::mkfifo(ini().c_str(), 0600)); }, fs::file_type::fifo},
        {"a folder", [&] { fs::create_directory(ini()); }, fs::file_type::directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the case's non-regular entry at mu.ini's path.
        c.make();
        std::ostringstream copy;
        MUConfSerializer::writeIni(saved, copy);
        // A complete backup copy is in place, which recovery could otherwise use.
        writeFile(bak(), copy.str());
        MUConf conf;
        conf.Name = L"kept";
        std::string problem;
        // Even with recover, the path is refused and the backup is not used.
        EXPECT_EQ(MUConfSerializer::ERead_REFUSED, MUConfSerializer::readFile(conf, dir(), true, problem));
        EXPECT_EQ(L"kept", conf.Name);
        // The problem names the path and what stands there, for each of the three kinds.
        EXPECT_EQ("'" + ini().string() + "' is " + c.what + ", not a regular file", problem);
        EXPECT_TRUE(fs::exists(bak()));

        // Captures messages at ERROR so the refused save's explanation can be checked.
        KessVaroTest::LogCapture log(KessTools::ELogLevel_ERROR);
        EXPECT_FALSE(MUConfSerializer::saveFile(saved, dir(), true));
        // The save fails and logs the same kind of explanation.
        EXPECT_TRUE(log.contains("saving MainUnit configuration file '" + ini().string() + "' failed, it is " +
                                 c.what + ", not a regular file"));
        // symlink_status does not follow a link, so this checks that the entry itself was not
        // replaced.
        EXPECT_EQ(c.type, fs::symlink_status(ini()).type());
        // Removes both, so the next case starts from an empty folder.
        fs::remove(ini());
        fs::remove(bak());
    }
    std::string problem;
    MUConf conf;
    // With nothing at the path the result is ERead_MISSING, distinct from ERead_REFUSED.
    EXPECT_EQ(MUConfSerializer::ERead_MISSING, MUConfSerializer::readFile(conf, dir(), true, problem));
}

// A save the disk does not take says why and leaves the previous file whole.
TEST(MUConfFullDisk, ASaveTheDiskRefusesSaysWhyAndKeepsThePreviousFile) {
    // A small disk of 64 KiB that can be filled; where it cannot be mounted, the test is skipped
    // with the reason.
    KessVaroTest::SmallDisk disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    MUConf first;
    first.Name = L"first";
    const std::wstring dir = KessTypes::Convert::toWString(disk.path());
    ASSERT_TRUE(MUConfSerializer::saveFile(first, dir, true));
    const std::string before = readFile(disk / "mu.ini");
    // Fills the disk so the next save has no space to write.
    ASSERT_TRUE(disk.fill());
    KessVaroTest::LogCapture log(KessTools::ELogLevel_ERROR);
    MUConf second;
    second.Name = L"second";
    EXPECT_FALSE(MUConfSerializer::saveFile(second, dir, true));
    // The logged error carries the system's text for a full disk.
    EXPECT_TRUE(log.contains("No space left on device"));
    EXPECT_EQ(before, readFile(disk / "mu.ini"));
    // Releasing the fill makes room, and the same save then succeeds.
    disk.release();
    EXPECT_TRUE(MUConfSerializer::saveFile(second, dir, true));
    MUConf back;
    ASSERT_TRUE(MUConfSerializer::loadFile(back, dir, false));
    EXPECT_EQ(L"second", back.Name);
}

// "--debug" logs this run at DEBUG into the file; the file keeps the logging it was read with, while
// the rest of the logging settings (a folder, a swap size) and every other option are saved as usual.
TEST_F(MUConfFile, DebugLoggingIsForTheRunNotForTheFile) {
    // The loaded logging settings differ from what --debug sets, so the saved file shows which
    // ones were kept.
    MUConf conf = load("[Logging]\nEnabled=false\nLogOutChannels=1\nLevel=30\nLevelFile=40\nLevelConsole=30\n");
    // --debug is given twice along with one more option, --EnableHistory; the first entry takes
    // the program name's place.
    const char* const args[] = {"prog", "--debug", "--EnableHistory", "--debug"};
    // set reads the options into the already loaded record.
    conf.set(4, args);

    EXPECT_TRUE(conf.isDebugLogging());
    EXPECT_TRUE(conf.Logging.Enabled);
    // --debug turns console and file output on, replacing the file's 1.
    EXPECT_EQ(KessTools::ELogChannel_CONSOLE | KessTools::ELogChannel_FILE, conf.Logging.LogOutChannels);
    // --debug sets all five levels to DEBUG.
    for (const std::uint8_t level : {conf.Logging.Level, conf.Logging.LevelFile, conf.Logging.LevelConsole,
                                     conf.Logging.LevelWinDebugger, conf.Logging.LevelSyslog})
        EXPECT_EQ(KessTools::ELogLevel_DEBUG, level);

    conf.Logging.FilePath = L"/var/log/kva";  // as the frame fills it in
    ASSERT_TRUE(MUConfSerializer::saveFile(conf, dir(), true));
    MUConf saved;
    ASSERT_TRUE(MUConfSerializer::loadFile(saved, dir(), false));
    // The saved file keeps the logging read from the file, not the debug settings of the run.
    EXPECT_FALSE(saved.Logging.Enabled);
    EXPECT_EQ(1, saved.Logging.LogOutChannels);
    EXPECT_EQ(30, saved.Logging.Level);
    EXPECT_EQ(40, saved.Logging.LevelFile);
    EXPECT_EQ(30, saved.Logging.LevelConsole);
    // The folder set after the options is saved, as is the history switch from --EnableHistory.
    EXPECT_EQ(L"/var/log/kva", saved.Logging.FilePath);
    EXPECT_TRUE(saved.History.HistEnabled);
    // A record loaded from the file carries no debug flag.
    EXPECT_FALSE(saved.isDebugLogging());

    // Without it the running settings are the saved ones.
    saved.Logging.Level = 20;
    // Without --debug, getSavedLogging equals the running settings even after they change.
    EXPECT_EQ(saved.Logging, saved.getSavedLogging());
}

}  // namespace
