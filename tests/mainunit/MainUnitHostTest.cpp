// The MainUnit host program end to end: started as a process on a configuration of the test,
// reached by a raw service, stopped by a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "KessVaro/WellKnownIDs.h"
#include "KessTypes/Convert.h"
#include "files/SnapshotObjects.h"
#include "mainunit/MUInstanceMngFixture.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjTypeDefinition.h"

extern char** environ;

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

    static std::string program() {
        return (std::filesystem::path(shippedMetadataDir()).parent_path() / "KessVaroMainUnit").string();
    }

    void startProgram(const std::string& resourcesDir) {
        std::vector<std::string> args = {program(), "-cfg", cfgDir(), "-dp", dataDir() + "/", "-rp", resourcesDir};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string out = m_Dir / "stdout.txt", err = m_Dir / "stderr.txt";
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(0, posix_spawn(&m_Pid, argv[0], &files, nullptr, argv.data(), environ));
        posix_spawn_file_actions_destroy(&files);
    }

    // The exit status, or -1 when the program neither ended nor was ended within the time.
    int waitForExit(int timeoutMs) {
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
            60000);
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
        60000));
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
    EXPECT_EQ(0, waitForExit(10000)) << TempFolder::read(m_Dir / "stderr.txt");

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
    ASSERT_EQ(0, waitForExit(30000)) << output();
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
        EXPECT_EQ(1, waitForExit(30000));
        std::string text = output();
        EXPECT_NE(std::string::npos, text.find(saveFailed)) << text;
        EXPECT_NE(std::string::npos, text.find("saving MainUnit configuration file '" + iniPath() + "' failed, it is " +
                                               c.what + ", not a regular file"))
            << text;
        EXPECT_EQ(c.type, std::filesystem::symlink_status(iniPath()).type());

        startProgram(resources);
        EXPECT_EQ(1, waitForExit(30000));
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
    EXPECT_EQ(0, waitForExit(30000)) << output();
    EXPECT_EQ(identity, savedMainUnitId());
    EXPECT_EQ(folders, systems());
}

TEST_F(MainUnitHostTest, MissingTypeDefinitionsEndTheProgramWithStatusOne) {
    writeConf();
    std::filesystem::create_directories(m_Dir / "empty/metadata");
    startProgram(m_Dir / "empty/");
    EXPECT_EQ(1, waitForExit(60000));
    EXPECT_NE(std::string::npos, TempFolder::read(m_Dir / "stderr.txt").find("MainUnit init failed, error code -"));
}

}  // namespace
}  // namespace KessVaroTest
