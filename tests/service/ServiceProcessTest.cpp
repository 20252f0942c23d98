// A service program in a process of its own shakes hands with the MainUnit end of the local link.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ServiceFixture.h"
#include "ddi/TCPConnectorService.h"

extern char** environ;

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
namespace fs = std::filesystem;

const char* const kChildFlag = "KVA_SERVICE_CHILD_PORT";

// The service program: runs only when the parent test starts this binary as a child.
TEST(ServiceProcess, ServiceProgram) {
    const char* port = std::getenv(kChildFlag);
    if (!port) GTEST_SKIP() << "runs as the child of ServiceProcess.HandshakeWithTheMainUnit";
    ConfigData config;
    config.setResourcesPath(fs::path(shippedMetadataDir()).parent_path().string());
    config.setDataPath(std::string(std::getenv("KVA_SERVICE_CHILD_DATA")));
    config.m_IntComm = quickLink(static_cast<std::uint16_t>(std::atoi(port)));
    ServiceAPI* api = ServiceAPIFactory::getInstance();
    ASSERT_EQ(0, api->setConfig(config));
    ObjList* own = nullptr;
    ASSERT_EQ(0, api->initialise(own, testId(7), L"probe", testId(42)));
    auto* fw = static_cast<ServiceFramework*>(api);
    ASSERT_TRUE(eventually([&] { return fw->connector()->localMU().m_MainUnitID == testId(1); }, 10000));
    EXPECT_EQ(0, api->releaseObjList(own));
    EXPECT_EQ(0, api->deinitialise());
    ServiceAPIFactory::destroyInstance(api);
}

TEST(ServiceProcess, HandshakeWithTheMainUnit) {
    if (std::getenv(kChildFlag)) GTEST_SKIP();
    RecordingOwner owner;
    MainUnitSide mu(testId(1), testId(7));
    ASSERT_EQ(0, mu.init(quickLink(0), &owner));
    ASSERT_EQ(0, mu.start());
    TempFolder data;

    std::vector<std::string> env;
    // The child is this test binary again: the parent's shard settings would make it run nothing
    // whenever the parent's shard is not the first.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("GTEST_", 0) != 0) env.emplace_back(*e);
    env.push_back(std::string(kChildFlag) + "=" + std::to_string(mu.link().getListenPort()));
    env.push_back("KVA_SERVICE_CHILD_DATA=" + data.path());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ServiceProcess.ServiceProgram";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(0, ::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()));

    // The service registers, then goes when its program deinitialises.
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& call : owner.calls())
                if (call.kind == "service" && call.id == testId(42) && call.connState == EServiceConnState_Connected)
                    return true;
            return false;
        },
        20000));
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    const std::string dir = data.path() + "/BGService_" + testId(42).toString() + "/System_" + testId(7).toString();
    EXPECT_TRUE(fs::exists(dir + "/sv.ini"));
    EXPECT_TRUE(fs::exists(dir + "/service-conf.osd"));
    EXPECT_TRUE(eventually([&] {
        for (const auto& call : owner.calls())
            if (call.kind == "service" && call.id == testId(42) && call.connState == EServiceConnState_Disconnected)
                return true;
        return false;
    }));
}

}  // namespace
