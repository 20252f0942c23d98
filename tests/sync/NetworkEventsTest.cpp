// Real services on a real MainUnit frame: the questions about systems, nodes and parameters come back
// to the asking application as events with their request IDs, and a short message reaches the
// service it names.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <deque>
#include <mutex>

#include "KessVaro/ParamRequest.h"
#include "KessVaro/ServiceAPI.h"
#include "KessVaro/ShortMessage.h"
#include "KessVaro/SystemsInfo.h"
#include "service/ServiceFramework.h"
#include "sync/LogOnFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// What the application of one service was told.
struct Told {
    // mutex guards only answers and shortMessages; the callbacks write the scalar fields below
    // without it, and the test reads them only after waitFor has seen the matching request IDs.
    std::mutex mutex;
    std::vector<std::pair<std::string, unsigned int>> answers;  // event, request ID
    // -1 means no event of that kind has arrived yet; each later event overwrites the field, so
    // only the last answer of each kind is kept.
    std::int32_t systemsLocal = -1, nodes = -1, paramError = -1;
    Binary16 nodeInfoMainUnit;
    std::vector<std::wstring> shortMessages;

    void add(const char* kind, unsigned int id) {
        std::lock_guard<std::mutex> lock(mutex);
        answers.emplace_back(kind, id);
    }
    // Returns true on the first pair whose kind and ID both match; kind is compared as text
    // because a.first is a std::string, so a different pointer to the same literal still matches.
    bool has(const char* kind, unsigned int id) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& a : answers)
            if (a.first == kind && a.second == id) return true;
        return false;
    }
};

class NetworkEvents : public LogOnFixture {
protected:
    // The frame's heartbeat settings are set before startFrame so that it starts with them; they
    // are the same values each service gets in connected().
    void SetUp() override {
        LogOnFixture::SetUp();
        conf.InternalCommunication.HeartbeatInterval = 100;
        conf.InternalCommunication.HeartbeatConsumerTime = 3000;
        startFrame();
    }
    // Each service's own object list is released through its api before that api is destroyed, and
    // all services go before the base TearDown stops the frame.
    void TearDown() override {
        for (auto& s : m_Services) {
            if (s.own) s.api->releaseObjList(s.own);
            ServiceAPIFactory::destroyInstance(s.api);
        }
        LogOnFixture::TearDown();
    }

    struct Service {
        ServiceAPI* api = nullptr;
        ObjList* own = nullptr;
        // Told lives on the heap and is never moved, so the raw pointer handed to the callbacks
        // stays valid for the life of the Service.
        std::unique_ptr<Told> told = std::make_unique<Told>();
    };

    // A background service of the frame's system, logged on.
    Service& connected(const Binary16& id, const std::string& folder) {
        // A deque keeps references to existing elements valid on emplace_back, so the Service&
        // returned by an earlier call, such as a in the test, survives the next call.
        m_Services.emplace_back();
        Service& s = m_Services.back();
        s.api = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(std::filesystem::path(shippedMetadataDir()).parent_path().string());
        // Each service gets its own data folder under m_Dir, so two services in one test never
        // share files.
        const std::string data = m_Dir / folder;
        std::filesystem::create_directories(data);
        config.setDataPath(data);
        config.m_IntComm.Port = localPort();
        config.m_IntComm.MsgQueueSize = 64;
        config.m_IntComm.ReqTimeout = 5000;
        config.m_IntComm.HeartbeatInterval = 100;
        config.m_IntComm.HeartbeatConsumerTime = 3000;
        s.api->setConfig(config);
        // Every callback is a captureless lambda, usable as a plain function pointer, so its only
        // state is this pointer, passed as the context argument and cast back from void*.
        Told* told = s.told.get();
        s.api->addOnSystemInfoResponse(
            [](void* c, ServiceAPI*, const SystemsInfoResponse& r, const unsigned int& id) {
                static_cast<Told*>(c)->systemsLocal = r.getSystemsLocalhostCount();
                static_cast<Told*>(c)->add("systems", id);
            },
            told);
        s.api->addOnNodesResponse(
            [](void* c, ServiceAPI*, const NodesResponse& r, const unsigned int& id) {
                static_cast<Told*>(c)->nodes = static_cast<std::int32_t>(r.m_Nodes.size());
                static_cast<Told*>(c)->add("nodes", id);
            },
            told);
        s.api->addOnNodeInfoResponse(
            [](void* c, ServiceAPI*, const NodeInfoResponse& r, const unsigned int& id) {
                static_cast<Told*>(c)->nodeInfoMainUnit = r.m_MainUnitID;
                static_cast<Told*>(c)->add("nodeInfo", id);
            },
            told);
        s.api->addOnParamResponse(
            [](void* c, ServiceAPI*, const ParamResponse& r, const unsigned int& id) {
                static_cast<Told*>(c)->paramError = r.m_ErrorCode;
                static_cast<Told*>(c)->add("param", id);
            },
            told);
        // This callback locks because the test reads shortMessages under the same mutex while
        // events may still arrive.
        s.api->addOnShortMessage(
            [](void* c, ServiceAPI*, const ShortMessage& m) {
                std::lock_guard<std::mutex> lock(static_cast<Told*>(c)->mutex);
                static_cast<Told*>(c)->shortMessages.push_back(m.m_ShortMsg);
            },
            told);
        // logOn is sent only once the service sees its MainUnit, and the helper returns only after
        // the state reaches connected.
        EXPECT_EQ(0, s.api->initialise(s.own, conf.getSystemID(), L"svc", id));
        auto& fw = *static_cast<ServiceFramework*>(s.api);
        EXPECT_TRUE(waitFor([&] { return fw.getServiceState() == EServiceState_MAINUNITAVAILABLE; }));
        unsigned int requestId = 0;
        EXPECT_EQ(0, s.api->logOn(requestId));
        EXPECT_TRUE(waitFor([&] { return fw.getServiceState() == EServiceState_CONNECTED; }));
        return s;
    }

    std::deque<Service> m_Services;
};

TEST_F(NetworkEvents, AnswersReachTheApplicationAsEvents) {
    Service& a = connected(testId(0x51), "a");
    Service& b = connected(testId(0x52), "b");
    ServiceAPI& api = *a.api;
    Told& told = *a.told;

    // Each call fills in the request ID it used; those IDs are what the events must carry back.
    unsigned int systems = 0, nodes = 0, nodeInfo = 0, paramToMU = 0, paramToService = 0;
    ASSERT_EQ(0, api.getSystemsInfo(SystemsInfoRequest(ESystemsInfoZone_All), systems));
    NodesRequest nodesQuestion;
    nodesQuestion.m_SystemID = conf.getSystemID();
    ASSERT_EQ(0, api.getNodes(nodesQuestion, nodes));
    NodeInfoRequest infoQuestion;
    infoQuestion.m_SystemID = conf.getSystemID();
    infoQuestion.m_NodeID = muId();
    ASSERT_EQ(0, api.getNodeInfo(infoQuestion, nodeInfo));
    // A default ParamRequest has receiver type 1 and an empty receiver ID, which addresses the
    // asking service's own MainUnit.
    ParamRequest toMainUnit;
    toMainUnit.m_Params = {{L"a", L"1"}};
    ASSERT_EQ(0, api.paramRequest(toMainUnit, paramToMU));
    ParamRequest toService = toMainUnit;
    // Receiver type 0 addresses a service, here b.
    toService.m_ReceiverType = 0;
    toService.m_ReceiverID = testId(0x52);
    ASSERT_EQ(0, api.paramRequest(toService, paramToService));

    // The two param events can be told apart only by their request IDs.
    EXPECT_TRUE(waitFor([&] {
        return told.has("systems", systems) && told.has("nodes", nodes) && told.has("nodeInfo", nodeInfo) &&
               told.has("param", paramToMU) && told.has("param", paramToService);
    }));
    // A refused request sets its ID to 0, so a nonzero ID shows this question was really sent.
    EXPECT_NE(0u, systems);
    EXPECT_EQ(1, told.systemsLocal);
    EXPECT_EQ(1, told.nodes);
    EXPECT_EQ(muId(), told.nodeInfoMainUnit);
    // paramError holds whichever param answer came last; both answers are expected with 0.
    EXPECT_EQ(0, told.paramError);

    // A short message with the other service as its only consumer.
    ShortMessage message;
    message.m_ShortMsg = L"hello b";
    message.m_ReceiverType = 0;
    message.m_ReceiverID = testId(0x52);
    ASSERT_EQ(0, api.sendShortMessage(message));
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(b.told->mutex);
        return b.told->shortMessages == std::vector<std::wstring>{L"hello b"};
    }));
    // a's list is checked only after b has its message, so a message wrongly sent to a as well
    // would already have had time to arrive.
    std::lock_guard<std::mutex> lock(told.mutex);
    EXPECT_TRUE(told.shortMessages.empty());
}

TEST_F(NetworkEvents, RefusedBeforeAnythingIsSent) {
    Service& a = connected(testId(0x53), "a");
    // Each ID starts at 99, so reading 0 afterwards proves a refused request still writes its
    // output ID.
    unsigned int id = 99;
    ParamRequest badType;
    badType.m_ReceiverType = 2;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C20), a.api->paramRequest(badType, id));
    EXPECT_EQ(0u, id);
    id = 99;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BA9), a.api->getNodes(NodesRequest(), id));
    EXPECT_EQ(0u, id);
    ShortMessage badReceiver;
    badReceiver.m_ReceiverType = 3;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C27), a.api->sendShortMessage(badReceiver));
}

}  // namespace
