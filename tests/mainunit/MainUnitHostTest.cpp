// The MainUnit host program end to end: started as a process on a configuration of the test,
// reached by a raw service, stopped by a signal; its answers to arguments it does not run on.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Version.h"
#include "KessVaro/WellKnownIDs.h"
#include "files/SnapshotObjects.h"
#include "ddi/network/NetworkFixture.h"
#include "mainunit/HostProgram.h"
#include "mainunit/MUInstanceMngFixture.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjTypeDefinition.h"

namespace KessVaroTest {
namespace {

using KessTypes::Binary16;

class MainUnitHostTest : public HostConfFixture {
protected:
    void TearDown() override {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
        HostConfFixture::TearDown();
    }

    void startProgram(const std::string& resourcesDir) {
        m_Pid = spawnHostProgram({"-cfg", cfgDir(), "-dp", dataDir() + "/", "-rp", resourcesDir}, m_Dir / "stdout.txt",
                                 m_Dir / "stderr.txt");
        ASSERT_GT(m_Pid, 0);
    }

    // The exit status, or -1 when the program did not end by itself (ended by a signal, or hung).
    int waitForExit(int timeoutMs = HANG_GUARD_MS) {
        int status = 0;
        const bool ended = waitFor(
            [&] {
                const pid_t r = ::waitpid(m_Pid, &status, WNOHANG);
                return r == m_Pid || r < 0;
            },
            timeoutMs);
        if (!ended) return -1;
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The configuration the program runs on: a free local port (returned), its folders from its
    // command line.
    std::uint16_t programConf() {
        const std::uint16_t port = freeTcpPort();
        conf.InternalCommunication.Port = port;
        conf.setResourcesPath(std::string());
        conf.setDataPath(std::string());
        return port;
    }
    // Waits until the started program answers a service on its local link: its init, which ends
    // with saving "mu.ini", is over.
    bool serving(std::uint16_t port) {
        KessTools::Socket service;
        const bool listening = waitFor(
            [&] {
                service.init(KessTools::Socket::EType_TCP);
                if (service.connect(KessTools::Socket::LOCALHOST, port) == 0) return true;
                service.close();
                return false;
            },
            HANG_GUARD_MS);
        if (!listening) return false;
        KessVaro::ServiceMsg hello;
        hello.setSystemID(conf.getSystemID());
        hello.setSender(KessVaro::EDDIEndpointType_Service, testId(0x3C, 0x02));
        hello.setReceiver(KessVaro::EDDIEndpointType_MainUnit, Binary16::EMPTY);
        hello.setConnState(KessVaro::EServiceConnState_Connected);
        hello.setServiceID(testId(0x3C, 0x02));
        const bool answered = service.send(hello.getFrame(), hello.getSize()) == 0 &&
                              !readFrameSkippingHeartbeats(service).empty();
        service.close();
        return answered;
    }
    std::string output() { return TempFolder::read(m_Dir / "stdout.txt") + TempFolder::read(m_Dir / "stderr.txt"); }
    std::string iniPath() const { return cfgDir() + "/mu.ini"; }
    KessTypes::Binary16 savedMainUnitId() {
        KessVaro::MUConf saved;
        EXPECT_TRUE(KessVaro::MUConfSerializer::loadFile(saved, cfgDir(), false));
        return saved.MainUnitID;
    }

    pid_t m_Pid = -1;
};

TEST_F(MainUnitHostTest, ServesAServiceAndStopsCleanlyOnSigterm) {
    const std::uint16_t port = programConf();
    ASSERT_NE(0, port);
    writeConf();
    startProgram(std::filesystem::path(shippedMetadataDir()).parent_path().string() + "/");

    // Loading the types takes the program a moment; a service connects once it listens.
    KessTools::Socket service;
    ASSERT_TRUE(waitFor(
        [&] {
            service.init(KessTools::Socket::EType_TCP);
            if (service.connect(KessTools::Socket::LOCALHOST, port) == 0) return true;
            service.close();
            return false;
        },
        HANG_GUARD_MS));
    const Binary16 serviceId = testId(0x3C, 0x01);
    KessVaro::ServiceMsg hello;
    hello.setSystemID(conf.getSystemID());
    hello.setSender(KessVaro::EDDIEndpointType_Service, serviceId);
    hello.setReceiver(KessVaro::EDDIEndpointType_MainUnit, Binary16::EMPTY);
    hello.setConnState(KessVaro::EServiceConnState_Connected);
    hello.setServiceID(serviceId);
    ASSERT_EQ(0, service.send(hello.getFrame(), hello.getSize()));
    const std::vector<std::uint8_t> answer = readFrameSkippingHeartbeats(service);
    ASSERT_FALSE(answer.empty());
    KessVaro::MainUnitMsg accepted(answer.data(), static_cast<std::uint32_t>(answer.size()));
    EXPECT_EQ(KessVaro::EDDIMsgType_MainUnit, accepted.getType());
    EXPECT_EQ(KessVaro::EMUConnState_Connected, accepted.getConnState());
    const Binary16 mainUnitId = accepted.getMainUnitID();
    EXPECT_NE(Binary16::EMPTY, mainUnitId);
    service.close();

    ASSERT_EQ(0, ::kill(m_Pid, SIGTERM));
    EXPECT_EQ(0, waitForExit()) << TempFolder::read(m_Dir / "stderr.txt");

    KessVaro::MUConf saved;
    ASSERT_TRUE(KessVaro::MUConfSerializer::loadFile(saved, cfgDir(), false));
    EXPECT_EQ(mainUnitId, saved.MainUnitID);
    KessVaro::ObjTypeDefinition types;
    KessVaro::ObjManager store;
    store.setObjTypeDefinition(&types);
    ASSERT_EQ(0, defineShippedTypes(store));
    KessVaro::ObjHandle* handle = nullptr;
    EXPECT_EQ(0, KessVaro::loadObjectFromFile(store, handle,
                                              dataDir() + "/System_" + conf.getSystemID().toString() + "/public.osd",
                                              saved.MainUnitID, 433));
    if (handle) KessVaro::freeObjHandle(&store, handle);
}

// "mu.ini" replaced while the MainUnit runs by something that is no regular file: the save at the
// stop fails with a line naming it and exit status 1, the replacement stays, and the next start
// refuses it (without blocking on a FIFO) instead of starting with a new identity. With the file
// back, the MainUnit starts with the identity it had.
TEST_F(MainUnitHostTest, AReplacedConfigurationFileIsNeitherOverwrittenNorReplacedByANewIdentity) {
    const std::uint16_t port = programConf();
    ASSERT_NE(0, port);
    conf.Logging.Enabled = true;
    conf.Logging.LogOutChannels = KessTools::ELogChannel_CONSOLE;
    conf.Logging.Level = KessTools::ELogLevel_ERROR;
    conf.Logging.LevelConsole = KessTools::ELogLevel_ERROR;
    writeConf();
    const std::string resources = std::filesystem::path(shippedMetadataDir()).parent_path().string() + "/";
    startProgram(resources);
    ASSERT_TRUE(serving(port)) << output();
    ASSERT_EQ(0, ::kill(m_Pid, SIGTERM));
    ASSERT_EQ(0, waitForExit()) << output();
    const Binary16 identity = savedMainUnitId();
    ASSERT_NE(Binary16::EMPTY, identity);
    const std::string original = TempFolder::read(iniPath());
    const auto systems = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dataDir())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> folders = systems();

    struct Case {
        const char* what;
        std::function<void(const std::string&)> replace;
        std::filesystem::file_type type;
    } cases[] = {
        {"a symbolic link", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         std::filesystem::file_type::symlink},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); },
         std::filesystem::file_type::fifo},
    };
    const std::string saveFailed = "MainUnit deinit failed, error code " +
                                   std::to_string(static_cast<std::int32_t>(0xFFF06FAF));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder::write(iniPath(), original);
        startProgram(resources);
        ASSERT_TRUE(serving(port)) << output();
        std::filesystem::remove(iniPath());
        c.replace(iniPath());
        ASSERT_EQ(0, ::kill(m_Pid, SIGTERM));
        EXPECT_EQ(1, waitForExit());
        std::string text = output();
        EXPECT_NE(std::string::npos, text.find(saveFailed)) << text;
        EXPECT_NE(std::string::npos, text.find("saving MainUnit configuration file '" + iniPath() + "' failed, it is " +
                                               c.what + ", not a regular file"))
            << text;
        EXPECT_EQ(c.type, std::filesystem::symlink_status(iniPath()).type());

        startProgram(resources);
        EXPECT_EQ(1, waitForExit());
        text = output();
        EXPECT_NE(std::string::npos, text.find("'" + iniPath() + "' is " + c.what + ", not a regular file")) << text;
        EXPECT_EQ(std::string::npos, text.find("Creating new MainUnit configuration file")) << text;
        EXPECT_EQ(c.type, std::filesystem::symlink_status(iniPath()).type());
        EXPECT_EQ(folders, systems());
        std::filesystem::remove(iniPath());
    }

    // With the file back, the MainUnit is the one it was.
    TempFolder::write(iniPath(), original);
    startProgram(resources);
    ASSERT_TRUE(serving(port)) << output();
    ASSERT_EQ(0, ::kill(m_Pid, SIGTERM));
    EXPECT_EQ(0, waitForExit()) << output();
    EXPECT_EQ(identity, savedMainUnitId());
    EXPECT_EQ(folders, systems());
}

TEST_F(MainUnitHostTest, MissingTypeDefinitionsEndTheProgramWithStatusOne) {
    writeConf();
    std::filesystem::create_directories(m_Dir / "empty/metadata");
    startProgram(m_Dir / "empty/");
    EXPECT_EQ(1, waitForExit());
    EXPECT_NE(std::string::npos, TempFolder::read(m_Dir / "stderr.txt").find("MainUnit init failed, error code -"));
    // Which definitions are missing, and where they were looked for.
    EXPECT_NE(std::string::npos, TempFolder::read(m_Dir / "stderr.txt")
                                     .find(" METADATA_MISSING (the type definitions are missing); type definitions in " +
                                           (m_Dir / "empty/") + "\n"))
        << TempFolder::read(m_Dir / "stderr.txt");
}

// ------------------------------------------------------------------ what a person at the terminal sees

// The program on the test's configuration with no resources folder given (it finds the type
// definitions beside itself), its output read as it comes.
class HostTerminal : public MainUnitHostTest {
protected:
    // appended: lines written at the end of "mu.ini" as a user adds them.
    void start(std::vector<std::string> extra = {}, const std::string& appended = {}) {
        conf.setResourcesPath(std::string());
        conf.setDataPath(std::string());
        writeConf();
        if (!appended.empty()) std::ofstream(iniPath(), std::ios::app) << appended;
        std::vector<std::string> args{"-cfg", cfgDir(), "-dp", dataDir() + "/"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_Pid = spawnHostProgram(args, out(), err());
        ASSERT_GT(m_Pid, 0);
    }
    std::string out() const { return m_Dir / "stdout.txt"; }
    std::string err() const { return m_Dir / "stderr.txt"; }

    // The line of the file that contains the text, once it is there; empty when it did not come.
    static std::string lineWith(const std::string& file, const std::string& text, int timeoutMs = HANG_GUARD_MS) {
        std::string line;
        waitFor(
            [&] {
                const std::string all = TempFolder::read(file);
                const std::size_t at = all.find(text);
                if (at == std::string::npos || all.find('\n', at) == std::string::npos) return false;
                const std::size_t begin = all.rfind('\n', at) + 1;  // npos + 1 is 0
                line = all.substr(begin, all.find('\n', at) - begin);
                return true;
            },
            timeoutMs);
        return line;
    }

    // A local port held by the socket, as another program holds it.
    static void holdPort(KessTools::Socket& holder) {
        ASSERT_EQ(0, holder.init(KessTools::Socket::EType_TCP));
        ASSERT_EQ(0, holder.bind(KessTools::Socket::LOCALHOST, 0));
        ASSERT_EQ(0, holder.listen(1));
    }

    // Stops the program with SIGTERM; its exit status.
    int stop() {
        EXPECT_EQ(0, ::kill(m_Pid, SIGTERM));
        return waitForExit();
    }
};

TEST_F(HostTerminal, SaysWhereItRunsShowsWarningsAndErrorsAndSaysItStopped) {
    conf.InternalCommunication.Port = freeTcpPort();
    // A status site whose port another program holds: the MainUnit runs on, and neither its ready
    // line nor anything else sends the reader to the other program's pages.
    KessTools::Socket holder;
    holdPort(holder);
    const std::string site = std::string(KessTools::Socket::LOCALHOST) + ":" + std::to_string(holder.getLocalPort());
    conf.WebServer.Enabled = true;
    conf.WebServer.Listen = KessTypes::Convert::toWString(site);
    start();

    std::ostringstream version;
    version << KessVaro::mc_Version;
    const std::string ready = lineWith(out(), " ready: ");
    EXPECT_EQ("KessVaro MainUnit " + version.str() + " ready: system " + conf.getSystemID().toString() +
                  ", data folder " + dataDir() + "/, local services 127.0.0.1:" +
                  std::to_string(conf.InternalCommunication.Port) +
                  ", MainUnit link off, heartbeats off, status pages off (" + site + " in use), log file none",
              ready)
        << TempFolder::read(err());
    const std::string error = lineWith(err(), " ERROR ");
    EXPECT_NE(std::string::npos, error.find("start of HttpServer failed, could not start server with port " + site +
                                            ". Win32 Error code: " + std::to_string(EADDRINUSE) + " (EADDRINUSE)"))
        << error;

    EXPECT_EQ(0, stop());
    const std::string said = TempFolder::read(out());
    EXPECT_TRUE(said.ends_with("\nKessVaro MainUnit stopped (SIGTERM)\n")) << said;
    // Logging is off in "mu.ini": stderr has the warnings and errors, not the INFO lines of a start.
    const std::string shown = TempFolder::read(err());
    EXPECT_EQ(std::string::npos, shown.find(" INFO ")) << shown;
    EXPECT_EQ(std::string::npos, shown.find(" DEBUG ")) << shown;
}

// Another program holds one of the addresses the MainUnit is to take, the others are free: the
// MainUnit does not start, and says why and which address it could not take, none of the others.
TEST_F(HostTerminal, AStartOnATakenPortNamesTheOneAddressItCouldNotTake) {
    enum class Held { LOCAL_SERVICES, MAINUNIT_LINK, HEARTBEATS };
    const char* const linkHost = "127.0.0.2";
    for (const Held held : {Held::LOCAL_SERVICES, Held::MAINUNIT_LINK, Held::HEARTBEATS}) {
        SCOPED_TRACE(static_cast<int>(held));
        KessTools::Socket holder;
        std::string address;
        conf.InternalCommunication.Port = freeTcpPort();
        conf.ExternalCommunication.Enabled = true;
        conf.ExternalCommunication.Listen =
            KessTypes::Convert::toWString(std::string(linkHost) + ":" + std::to_string(freeTcpPort()));
        conf.ExternalCommunication.BroadcastPort = freeUdpPort();
        conf.WebServer.Enabled = true;
        conf.WebServer.Listen = KessTypes::Convert::toWString("127.0.0.1:" + std::to_string(freeTcpPort()));
        switch (held) {
        case Held::LOCAL_SERVICES:
            holdPort(holder);
            conf.InternalCommunication.Port = holder.getLocalPort();
            address = "local services 127.0.0.1:" + std::to_string(holder.getLocalPort());
            break;
        case Held::MAINUNIT_LINK:
            ASSERT_EQ(0, holder.init(KessTools::Socket::EType_TCP));
            ASSERT_EQ(0, holder.bind(linkHost, 0));
            ASSERT_EQ(0, holder.listen(1));
            conf.ExternalCommunication.Listen =
                KessTypes::Convert::toWString(std::string(linkHost) + ":" + std::to_string(holder.getLocalPort()));
            address = "MainUnit link " + KessTypes::Convert::toAString(conf.ExternalCommunication.Listen);
            break;
        case Held::HEARTBEATS:
            // Bound without sharing it, as a program that is no MainUnit binds it.
            ASSERT_EQ(0, holder.init(KessTools::Socket::EType_UDP));
            ASSERT_EQ(0, holder.bind("0.0.0.0", 0));
            conf.ExternalCommunication.BroadcastPort = holder.getLocalPort();
            address = "heartbeats port " + std::to_string(holder.getLocalPort());
            break;
        }
        start();
        EXPECT_EQ(1, waitForExit());
        const std::string line = lineWith(err(), "MainUnit init failed");
        EXPECT_EQ("MainUnit init failed, error code -2621538 EADDRINUSE (" + std::string(strerrordesc_np(EADDRINUSE)) +
                      "); could not listen on " + address,
                  line)
            << TempFolder::read(err());
        if (m_Pid > 0) {
            // It started where it should have refused.
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
            m_Pid = -1;
        }
    }
}

// A key of "mu.ini" the MainUnit does not know, in a section it knows or in one it does not: one
// WARN line on stderr names file, section and key, and the MainUnit starts; its save leaves the key
// out, as it leaves out all it does not know.
TEST_F(HostTerminal, AnUnknownKeyOfItsConfigurationFileIsNamedAndTheStartGoesOn) {
    conf.InternalCommunication.Port = freeTcpPort();
    start({}, "[Logging]\nLevle=loud\n[Loging]\nLevel=10\n");
    EXPECT_FALSE(lineWith(out(), " ready: ").empty()) << TempFolder::read(err());
    EXPECT_EQ(0, stop());
    const std::string shown = TempFolder::read(err());
    std::vector<std::string> warnings;
    for (std::size_t at = shown.find(" WARN "); at != std::string::npos; at = shown.find(" WARN ", at + 1))
        warnings.push_back(shown.substr(shown.find(": ", at) + 2, shown.find('\n', at) - shown.find(": ", at) - 2));
    const std::string file = "'" + iniPath() + "' ";
    EXPECT_EQ((std::vector<std::string>{
                  "unknown key in MainUnit configuration file, " + file +
                      "[Logging] Levle: not read, and left out when the MainUnit saves the file",
                  "unknown key in MainUnit configuration file, " + file +
                      "[Loging] Level: not read, and left out when the MainUnit saves the file"}),
              warnings)
        << shown;
    const std::string saved = TempFolder::read(iniPath());
    EXPECT_EQ(std::string::npos, saved.find("Levle")) << saved;
    EXPECT_EQ(std::string::npos, saved.find("[Loging]")) << saved;
}

// A start that fails once its folders are made (the local services' port is taken) takes them
// away again: no system folder of a new SystemID, no data or log folder, and "mu.ini" as it was,
// however often it is tried.
TEST_F(HostTerminal, AStartThatFailsLeavesNoDataAndNoNewIdentity) {
    KessTools::Socket holder;
    holdPort(holder);
    conf.InternalCommunication.Port = holder.getLocalPort();
    conf.setSystemID(Binary16::EMPTY);
    conf.Logging.Enabled = true;  // its folder lies in the new system's folder
    conf.Logging.LogOutChannels = KessTools::ELogChannel_FILE;
    conf.Logging.Level = conf.Logging.LevelFile = KessTools::ELogLevel_INFO;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        start();
        const std::string written = TempFolder::read(cfgDir() + "/mu.ini");
        EXPECT_EQ(1, waitForExit()) << TempFolder::read(err());
        EXPECT_FALSE(lineWith(err(), "MainUnit init failed").empty()) << TempFolder::read(err());
        EXPECT_FALSE(std::filesystem::exists(dataDir()));
        EXPECT_EQ(written, TempFolder::read(cfgDir() + "/mu.ini"));
        std::vector<std::string> cfgFiles;
        for (const auto& entry : std::filesystem::directory_iterator(cfgDir()))
            cfgFiles.push_back(entry.path().filename());
        EXPECT_EQ(std::vector<std::string>{"mu.ini"}, cfgFiles);
    }
}

TEST_F(HostTerminal, InstanceManagerSaysWhereItRuns) {
    conf.InternalCommunication.Port = freeTcpPort();
    conf.WebServer.Enabled = true;
    conf.WebServer.Listen = L"127.0.0.1:0";
    start({"--MultipleSystems"});
    const std::string ready = lineWith(out(), " ready: ");
    const std::string before = "ready: instance manager, a system for each service's log-on, data folder " + dataDir() +
                               "/, local services 127.0.0.1:" + std::to_string(conf.InternalCommunication.Port) +
                               ", MainUnit link off, heartbeats off, status pages http://127.0.0.1:";
    const std::size_t at = ready.find(before);
    ASSERT_NE(std::string::npos, at) << ready;
    const std::string rest = ready.substr(at + before.size());
    ASSERT_EQ("/, log file none", rest.substr(rest.find('/'))) << ready;
    const int port = std::stoi(rest.substr(0, rest.find('/')));
    EXPECT_NE(0, port);
    KessTools::Socket browser;
    ASSERT_EQ(0, browser.init(KessTools::Socket::EType_TCP));
    EXPECT_EQ(0, browser.connect(KessTools::Socket::LOCALHOST, static_cast<std::uint16_t>(port))) << ready;
    browser.close();
    EXPECT_EQ(0, stop());
}

TEST_F(HostTerminal, DebugLogsThisRunIntoTheFileAndOnTheTerminalButNotForGood) {
    start({"--debug"});
    const std::string ready = lineWith(out(), " ready: ");
    const std::size_t named = ready.find(", log file ");
    ASSERT_NE(std::string::npos, named) << ready;
    const std::string logFile = ready.substr(named + 11);
    EXPECT_EQ(0u, logFile.find(dataDir() + "/System_" + conf.getSystemID().toString() + "/log/")) << logFile;
    EXPECT_EQ(0, stop());

    EXPECT_NE(std::string::npos, TempFolder::read(logFile).find(" DEBUG MUFrame(")) << logFile;
    EXPECT_NE(std::string::npos, TempFolder::read(err()).find(" DEBUG MUFrame("));
    KessVaro::MUConf saved;
    ASSERT_TRUE(KessVaro::MUConfSerializer::loadFile(saved, cfgDir(), false));
    EXPECT_FALSE(saved.Logging.Enabled);
    EXPECT_EQ(conf.Logging.Level, saved.Logging.Level);
    EXPECT_EQ(conf.Logging.LevelFile, saved.Logging.LevelFile);
    EXPECT_EQ(conf.Logging.LogOutChannels, saved.Logging.LogOutChannels);
}

// ------------------------------------------------------------------ arguments it does not run on

// Every option of the MainUnit's command line, with a value where it takes one.
const std::vector<std::vector<std::string>> kMainUnitOptions = {
    {"--debug"}, {"--DisableWebServer"}, {"--OnlyLocalhost"}, {"--EnableHistory"}, {"--NoClassObjs"},
    {"--MetadataOnDemand"}, {"--DoNoReadSingleton"}, {"--DoNotReadPatterns"}, {"--CacheServiceFilter"},
    {"--MultipleSystems"}, {"--MergeSyncFilter"}, {"--IgnoreFilterForUnknownApps"}, {"--IgnoreEqualFilters"},
    {"--TreatDiffDDIVersions"}, {"--ScanNetwork"}, {"--AcceptGuestNodes"}, {"--ForeignSystemMsgs"},
    {"--IgnoreGroupMembers"}, {"--ConnectAsGuest"}, {"--GroupNode"}, {"--SystemNode"}, {"-cfg", "/nowhere/cfg"},
    {"-rp", "/nowhere/res"}, {"-dp", "/nowhere/data"}, {"-sysid", "00112233-4455-6677-8899-aabbccddeeff"},
    {"--GroupID", "00112233-4455-6677-8899-aabbccddeeff"},
};

// The program in an environment of its own: an empty home folder and a default MainUnit folder that
// holds a "mu.ini" a MainUnit could start on (no fixed port, no web server). A MainUnit that
// started would make its system there.
class HostArguments : public MainUnitHostTest {
protected:
    void SetUp() override {
        MainUnitHostTest::SetUp();
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(muDir());
        conf.setDataPath(std::string());
        ASSERT_TRUE(KessVaro::MUConfSerializer::saveFile(conf, KessTypes::Convert::toWString(muDir()), false));
        m_Ini = TempFolder::read(muDir() + "/mu.ini");
    }

    std::string home() const { return m_Dir / "home"; }
    std::string muDir() const { return m_Dir / "mu"; }

    struct Run {
        int status = -1;
        std::string out, err;
    };
    Run run(const std::vector<std::string>& args, const std::string& muFolder = {},
            const std::vector<std::string>& wrapper = {}) {
        Run r;
        m_Pid = spawnHostProgram(args, m_Dir / "out.txt", m_Dir / "err.txt",
                                 {"HOME=" + home(), "KVA_MU_DATA_DIR=" + (muFolder.empty() ? muDir() : muFolder)},
                                 wrapper);
        if (m_Pid < 0) return r;
        // A program that refuses ends by itself; one that starts where it should have refused says so
        // in its ready line and is ended here.
        waitFor(
            [&] {
                int status = 0;
                const pid_t ended = ::waitpid(m_Pid, &status, WNOHANG);
                if (ended == m_Pid || ended < 0) {
                    r.status = ended == m_Pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                    m_Pid = -1;
                    return true;
                }
                return TempFolder::read(m_Dir / "out.txt").find(" ready: ") != std::string::npos;
            },
            HANG_GUARD_MS);
        if (m_Pid > 0) {
            // Still running: it started where it should have refused.
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
            m_Pid = -1;
        }
        r.out = TempFolder::read(m_Dir / "out.txt");
        r.err = TempFolder::read(m_Dir / "err.txt");
        return r;
    }
    // Nothing made: the home folder empty, the MainUnit folder as the test left it.
    void expectNothingMade(const std::string& what) {
        EXPECT_TRUE(std::filesystem::is_empty(home())) << what;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(muDir())) names.push_back(e.path().filename());
        EXPECT_EQ(std::vector<std::string>{"mu.ini"}, names) << what;
        EXPECT_EQ(m_Ini, TempFolder::read(muDir() + "/mu.ini")) << what;
        EXPECT_FALSE(std::filesystem::exists(dataDir())) << what;
    }

    std::string m_Ini;
};

TEST_F(HostArguments, HelpListsOptionsToolsAndFoldersVersionNamesTheLibrary) {
    Run r = run({"--help"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    for (const auto& option : kMainUnitOptions) {
        const std::string shown = option.size() > 1 ? option[0] + " <" : option[0] + " ";
        EXPECT_NE(std::string::npos, r.out.find("  " + shown)) << option[0];
    }
    for (const char* tool : {"createSystem <data folder> <SystemID>", "rmSystem <data folder> <SystemID>",
                             "cpSystem <configuration folder> <source SystemID> <destination SystemID>",
                             "mvSystem <configuration folder> <source SystemID> <destination SystemID>",
                             "switchSystem <configuration folder> <destination SystemID>", "createGuid",
                             "writeDump <file> <output base>", "setTimeStamps <snapshot> <output base>",
                             "defragment <snapshot> <output base>",
                             "convertToSingleton <snapshot> <configuration folder>"})
        EXPECT_NE(std::string::npos, r.out.find("  " + std::string(tool))) << tool;
    EXPECT_NE(std::string::npos, r.out.find("default MainUnit folder: " + muDir() + "/")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\"mu.ini\": in the folder of -cfg, else in the default MainUnit folder"));
    expectNothingMade("--help");

    r = run({"--version"});
    EXPECT_EQ(0, r.status);
    std::ostringstream version;
    version << "KessVaro " << KessVaro::mc_Version << "\n";
    EXPECT_EQ(version.str(), r.out);
    EXPECT_EQ("", r.err);
    expectNothingMade("--version");
}

TEST_F(HostArguments, AnArgumentItDoesNotKnowIsNamedAndStartsNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    const Case cases[] = {
        {{"rmSytem", dataDir(), conf.getSystemID().toString()}, "unknown tool 'rmSytem'"},
        {{"--Debug"}, "unknown option '--Debug'"},
        {{"--DisableWebServer", "-cfg", cfgDir(), "--OnlyLocalHost"}, "unknown option '--OnlyLocalHost'"},
        {{"-cfg", cfgDir(), "stray"}, "unexpected argument 'stray'"},
        {{"--EnableHistory", "-dp"}, "option '-dp' needs <folder>"},
    };
    for (const Case& c : cases) {
        const Run r = run(c.args);
        EXPECT_EQ(2, r.status) << c.named;
        EXPECT_EQ("", r.out) << c.named;
        EXPECT_EQ(0u, r.err.find("KessVaroMainUnit: " + c.named + "\nusage: KessVaroMainUnit ")) << r.err;
        EXPECT_EQ(2, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        expectNothingMade(c.named);
        EXPECT_FALSE(std::filesystem::exists(cfgDir())) << c.named;
    }
}

TEST_F(HostArguments, EveryOptionOfTheMainUnitIsAccepted) {
    // Accepted up to the one it does not know, which ends the program before it starts anything.
    std::vector<std::string> args;
    for (const auto& option : kMainUnitOptions) args.insert(args.end(), option.begin(), option.end());
    args.push_back("--nothing");
    const Run r = run(args);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(0u, r.err.find("KessVaroMainUnit: unknown option '--nothing'\n")) << r.err;
    expectNothingMade("every option");
}

// A value of "mu.ini" that cannot be read or is out of range: one line naming file, section, key,
// value and what is allowed, exit status 2 (a wrong input, like a wrong argument), nothing made
// and the file as its user left it.
TEST_F(HostArguments, AValueOfMuIniSetWrongRefusesTheStartByName) {
    const std::string saved = m_Ini;
    struct Case {
        const char* section;
        const char* line;
        const char* allowed;
    } cases[] = {
        {"MU-General", "SystemID=not-a-guid", "empty or an identifier of 36 characters"},
        {"WebServer", "Listen=127.0.0.1:99999", "<IPv4 address>:<port from 0 to 65535>"},
        {"WebServer", "Listen=notanaddress", "<IPv4 address>:<port from 0 to 65535>"},
        {"InternalCommunication", "Port=abc", "a port from 0 to 65535"},
        {"InternalCommunication", "Port=70000", "a port from 0 to 65535"},
        {"Logging", "Level=loud", "10 (DEBUG), 20 (INFO), 30 (WARN), 40 (ERROR) or 50 (FATAL)"},
        {"ExternalCommunication", "Enabled=maybe", "true, false, 1 or 0"},
    };
    for (const Case& c : cases) {
        // The key set again in a section of its own after the saved file's sections.
        m_Ini = saved + "[" + c.section + "]\n" + c.line + "\n";
        TempFolder::write(muDir() + "/mu.ini", m_Ini);
        const Run r = run({});
        EXPECT_EQ(2, r.status) << c.line;
        EXPECT_EQ("", r.out) << c.line;
        EXPECT_EQ(0u, r.err.find("ERROR: reading MainUnit configuration file failed, '" + muDir() + "/mu.ini' [" +
                                 c.section + "] " + c.line + ": allowed is " + c.allowed))
            << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        expectNothingMade(c.line);
    }
}

// A start on a default MainUnit folder this user may not make: one line naming the folder, the
// permission and the ways to another folder, and nothing made. Run as an unprivileged user (root
// makes any folder): the test's user when it is none, else nobody through setpriv.
TEST_F(HostArguments, AStartOnAFolderItMayNotWriteNamesItAndTheWayOut) {
    std::vector<std::string> asUser;
    if (::geteuid() == 0) {
        for (const char* setpriv : {"/usr/bin/setpriv", "/bin/setpriv"})
            if (::access(setpriv, X_OK) == 0) asUser = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
        if (asUser.empty()) GTEST_SKIP() << "no setpriv to run the program as an unprivileged user";
    }
    // The root's folder as Debian leaves it: others may look in, not write.
    std::filesystem::permissions(m_Dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                   std::filesystem::perms::others_exec);
    const std::string locked = m_Dir / "var";
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                             std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    const std::string folder = locked + "/KessVaro/MainUnit";
    const Run r = run({}, folder, asUser);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ("ERROR: the MainUnit folder '" + folder + "/' cannot be created for this user: " +
                  strerrordesc_np(EACCES) +
                  "; name a folder it may write with -cfg <folder> or the environment variable KVA_MU_DATA_DIR. "
                  "Error code: -1019987\n",
              r.err);
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

}  // namespace
}  // namespace KessVaroTest
