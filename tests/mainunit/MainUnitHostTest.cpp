// The MainUnit host program end to end: started as a process on a configuration of the test,
// reached by a raw service, stopped by a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "KessVaro/WellKnownIDs.h"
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

    pid_t m_Pid = -1;
};

TEST_F(MainUnitHostTest, ServesAServiceAndStopsCleanlyOnSigterm) {
    const std::uint16_t port = freeTcpPort();
    ASSERT_NE(0, port);
    conf.InternalCommunication.Port = port;
    conf.setResourcesPath(std::string());
    conf.setDataPath(std::string());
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

TEST_F(MainUnitHostTest, MissingTypeDefinitionsEndTheProgramWithStatusOne) {
    writeConf();
    std::filesystem::create_directories(m_Dir / "empty/metadata");
    startProgram(m_Dir / "empty/");
    EXPECT_EQ(1, waitForExit(60000));
    EXPECT_NE(std::string::npos, TempFolder::read(m_Dir / "stderr.txt").find("MainUnit init failed, error code -"));
}

}  // namespace
}  // namespace KessVaroTest
