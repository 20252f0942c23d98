// Two MainUnits of one system on 127.0.0.2 and 127.0.0.3 and a real background service on the first:
// the service has the second push files to the first and hears of each file and of the end.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "KessVaro/Results.h"
#include "KessVaro/ServiceAPI.h"
#include "filetransfer/AgentFixture.h"
#include "mainunit/MUAccessRights.h"
#include "mainunit/MUInstanceMngCore.h"
#include "service/LocalServiceFixture.h"
#include "service/ServiceFramework.h"
#include "support/LogCapture.h"

using namespace KessVaroTest;

namespace {

// The rights of B: the log-on handling keeps the sessions of the MainUnit's own services only, so B
// learns of the background service on A from this stand-in.
class RemoteServiceRights : public MUAuthentication, public MUAccessRights {
public:
    // This is B's authentication. Log-on, log-off, session and switch-user requests are refused
    // with NO_READ_ACCESS, and creations and writes with NO_WRITE_ACCESS. Only a Service endpoint
    // whose id equals m_Service counts as authenticated, and that one service is also the
    // administrator.
    explicit RemoteServiceRights(const Binary16& service) : m_Service(service) {}
    std::int32_t processLogOnRequest(RequestMsg&, DDI&) override { return KessVaro::Result::NO_READ_ACCESS; }
    std::int32_t processLogOffRequest(RequestMsg&, DDI&) override { return KessVaro::Result::NO_READ_ACCESS; }
    std::int32_t processSessionRequest(RequestMsg&, DDI&) override { return KessVaro::Result::NO_READ_ACCESS; }
    std::int32_t processSwitchUserRequest(RequestMsg&, DDI&) override { return KessVaro::Result::NO_READ_ACCESS; }
    std::int32_t createAccess(std::uint8_t, const Binary16&, std::uint32_t) override { return KessVaro::Result::NO_WRITE_ACCESS; }
    std::int32_t writeAccess(std::uint8_t, const Binary16&, ObjHandle*, std::uint8_t) override {
        return KessVaro::Result::NO_WRITE_ACCESS;
    }
    bool isAdministrator(std::uint8_t type, const Binary16& id) override { return isAuthenticated(type, id); }
    bool isAuthenticated(std::uint8_t type, const Binary16& id) override {
        return type == EDDIEndpointType_Service && id == m_Service;
    }
    // The same object also serves as the access rights.
    MUAccessRights* getAccessRights() override { return this; }

private:
    Binary16 m_Service;
};

// The callbacks fill this from the API's threads while the test reads it. The lock guards the
// vectors, end and endRequest, while finished is atomic so the wait can poll it without the lock.
struct Heard {
    std::mutex lock;
    std::vector<FileReceivedInfo> files;
    std::vector<unsigned int> fileRequests;
    std::atomic<int> finished{0};
    FileTransferInfo end;
    unsigned int endRequest = 0;
};

class TransferRoad : public LocalServiceFixture<AgentFixture> {
protected:
    // Teardown runs in order: the service ends first, then B is deinitialised, and then the base
    // fixture tears down A.
    void TearDown() override {
        endService();
        if (m_pB) m_pB->deinit();
        LocalServiceFixture<AgentFixture>::TearDown();
    }

    std::unique_ptr<MUFrame> m_pB;
};

TEST_F(TransferRoad, ServiceHasAnotherMainUnitPushFilesToItsOwn) {
    enableMainUnitLink();
    conf.ExternalCommunication.HeartbeatInterval = 100;
    conf.ExternalCommunication.HeartbeatConsumerTime = 10000;
    MUConf other = conf;
    other.ExternalCommunication.Listen = L"127.0.0.3:0";
    other.setDataPath(m_Dir / "dataB/");
    const Binary16 serviceId = testId(0x42);
    makeFrame(true, getMUFrameFeatures());
    MUFeatureSet featuresB = getMUFrameFeatures();
    featuresB.makeAuthentication = [serviceId](MUFrame&) { return std::make_unique<RemoteServiceRights>(serviceId); };
    m_pB = std::make_unique<MUFrame>(nullptr, featuresB);
    ASSERT_EQ(0, m_pB->setConf(other));
    ASSERT_EQ(0, m_pB->init());
    ASSERT_EQ(0, m_pB->start());
    const Binary16 idA = muId(), idB = m_pB->getConf().MainUnitID;
    // The wait lasts until each MainUnit sees the other as connected.
    ASSERT_TRUE(waitFor([&] { return frame->getDDI()->isMUConnected(idB) && m_pB->getDDI()->isMUConnected(idA); }, 20000));

    const std::string src = m_Dir / "dataB/src";
    // The given modification times are compared on the received copies at the end.
    writeFile(src + "/one.txt", "first file", 1500000000000ull);
    writeFile(src + "/sub/two.bin", std::string(70000, 't'), 1500000002000ull);

    m_pApi = ServiceAPIFactory::getInstance();
    m_pApi->setConfig(serviceConfig());
    Heard heard;
    m_pApi->addOnFileReceived(
        [](void* c, ServiceAPI*, const FileReceivedInfo& info, const unsigned int& requestId) {
            auto* h = static_cast<Heard*>(c);
            std::lock_guard<std::mutex> lock(h->lock);
            h->files.push_back(info);
            h->fileRequests.push_back(requestId);
        },
        &heard);
    m_pApi->addOnTransferFilesFinished(
        [](void* c, ServiceAPI*, const FileTransferInfo& info, const unsigned int& requestId) {
            auto* h = static_cast<Heard*>(c);
            std::lock_guard<std::mutex> lock(h->lock);
            h->end = info;
            h->endRequest = requestId;
            ++h->finished;
        },
        &heard);
    // The service logs on with serviceId, the one id B's rights accept.
    ASSERT_EQ(0, m_pApi->initialise(m_pOwn, conf.getSystemID(), L"svc", serviceId));
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_MAINUNITAVAILABLE; }, 10000));
    unsigned int logOn = 0;
    ASSERT_EQ(0, m_pApi->logOn(logOn));
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_CONNECTED; }, 10000));

    // The order has B, the source node, push both files from src to the "in" folder in A's data
    // directory.
    FileTransferConfig order;
    order.m_Files.addString(std::wstring(L"one.txt"));
    order.m_Files.addString(std::wstring(L"sub/two.bin"));
    order.m_SourceRoot = KessTypes::Convert::toWString(src);
    order.m_SourceNode = idB;
    order.m_TargetRoot = KessTypes::Convert::toWString(dataDir() + "/in");
    order.m_TargetNode = idA;
    unsigned int requestId = 0;
    // The INFO lines are captured so that, if the end never comes, they are printed before the
    // assertion fails.
    LogCapture log(KessTools::ELogLevel_INFO);
    ASSERT_EQ(0, m_pApi->transferFiles(order, requestId));
    EXPECT_NE(0u, requestId);
    // The transfer must report exactly one end.
    const bool done = waitFor([&] { return heard.finished == 1; }, 20000);
    if (!done)
        for (const auto& line : log.lines()) std::cerr << line.location << " " << line.message.substr(0, 300) << "\n";
    ASSERT_TRUE(done);

    // The lock is held while the results filled by the callback threads are read.
    std::lock_guard<std::mutex> lock(heard.lock);
    ASSERT_EQ(2u, heard.files.size());
    const std::wstring root = KessTypes::Convert::toWString(dataDir() + "/in");
    const std::wstring names[] = {L"one.txt", L"sub/two.bin"};
    // "first file" is 10 bytes long, and the second file holds 70000.
    const std::uint64_t sizes[] = {10, 70000};
    for (std::size_t i = 0; i < 2; ++i) {
        // Each report carries the name relative to the root, the full path root + "/" + name, the
        // size, the root itself, and the id of the transfer request.
        EXPECT_EQ(names[i], heard.files[i].m_LocalPath);
        EXPECT_EQ(root + L"/" + names[i], heard.files[i].m_FullPath);
        EXPECT_EQ(sizes[i], heard.files[i].m_FileSize);
        EXPECT_EQ(root, heard.files[i].m_RootPath);
        EXPECT_EQ(requestId, heard.fileRequests[i]);
    }
    EXPECT_EQ(requestId, heard.endRequest);
    EXPECT_EQ(root, heard.end.m_RootPath);
    EXPECT_FALSE(heard.end.m_SessionID.isEmpty());
    for (const char* name : {"one.txt", "sub/two.bin"}) {
        // Content and modification time must both survive the transfer.
        EXPECT_EQ(readFile(src + "/" + name), readFile(dataDir() + "/in/" + name)) << name;
        EXPECT_EQ(mtimeOf(src + "/" + name), mtimeOf(dataDir() + "/in/" + name)) << name;
    }
}

TEST_F(TransferRoad, TransferFilesIsRefusedBeforeConnected) {
    ServiceAPI* api = ServiceAPIFactory::getInstance();
    FileTransferConfig order;
    unsigned int requestId = 7;
    // Before initialise, transferFiles returns an error at once.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA9D), api->transferFiles(order, requestId));
    startAgent();
    m_pApi = api;
    m_pApi->setConfig(serviceConfig());
    ASSERT_EQ(0, m_pApi->initialise(m_pOwn, conf.getSystemID(), L"svc", testId(0x43)));
    // After initialise, but before any log-on, the call is refused with another code, and the
    // request id keeps its prior value of 7.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B50), api->transferFiles(order, requestId));
    EXPECT_EQ(7u, requestId);
}

}  // namespace
