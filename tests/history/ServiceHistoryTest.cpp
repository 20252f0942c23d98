// History queries of a service framework on the real local link to a MainUnit end that answers
// as a history source would.
#include <gtest/gtest.h>

#include <thread>

#include "KessTypes/Convert.h"
#include "KessTools/KMTime.h"
#include "ddi/messages/FileTransferPayloads.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/HistPayloads.h"
#include "HistoryFiles.h"
#include "service/ServiceGroupFixture.h"
#include "support/LogCapture.h"

#include "KessVaro/HistObjList.h"
#include "KessVaro/SystemsInfo.h"

namespace KessVaroTest {
namespace {

using namespace KessVaro;
using KessTypes::Binary16;

// Records the history callbacks of the service in arrival order; ctx is the Heard instance passed
// at registration.
struct Heard {
    struct Event {
        bool received;  // OnHistoryReceived, else OnHistoryCount
        unsigned id;
        std::int64_t value;
    };
    std::mutex lock;
    std::vector<Event> events;

    // Stores the request's result code in value.
    static void onReceived(void* ctx, HistServiceAPI*, const unsigned int& id, const int& result) {
        auto* self = static_cast<Heard*>(ctx);
        std::lock_guard<std::mutex> guard(self->lock);
        self->events.push_back({true, id, result});
    }
    // Stores the reported count in value.
    static void onCount(void* ctx, HistServiceAPI*, const unsigned int& id, const std::int64_t& count) {
        auto* self = static_cast<Heard*>(ctx);
        std::lock_guard<std::mutex> guard(self->lock);
        self->events.push_back({false, id, static_cast<std::int64_t>(count)});
    }
    std::vector<Event> all() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    // The result of the request's OnHistoryReceived, once it came.
    bool receivedFor(unsigned id, std::int64_t& result) {
        for (const Event& e : all())
            if (e.received && e.id == id) {
                result = e.value;
                return true;
            }
        return false;
    }
};

class ServiceHistoryTest : public ::testing::Test {
protected:
    // mu, data and historyRoot are members constructed before this body runs, so the port and
    // paths are ready for the config.
    ServiceHistoryTest() : mu(gid(1), gid(2)) {
        api = ServiceAPIFactory::getInstance();
        ConfigData config;
        config.setResourcesPath(std::filesystem::path(shippedMetadataDir()).parent_path().string());
        config.setDataPath(data.path());
        config.m_IntComm.Port = mu.port();
        config.m_IntComm.MsgQueueSize = 256;
        // Until the synchronisation it asks for is dropped below: that request must not time out first.
        config.m_IntComm.ReqTimeout = 600000;
        config.m_IntComm.HeartbeatInterval = 100;
        config.m_IntComm.HeartbeatConsumerTime = 5000;
        config.m_History.HistEnabled = true;
        config.m_History.HistPath = KessTypes::Convert::toWString(historyRoot.path());
        // The service's own history records under historyRoot, separately from data.
        api->setConfig(config);
        EXPECT_EQ(0, api->initialise(own, gid(2), L"svc", gid(50)));
        hist = ServiceAPIFactory::getInstance(api);
        // Both callbacks get &heard as context. The destructor destroys api in its body, before
        // heard is destroyed, so no callback can reach a dead Heard.
        hist->addOnHistoryReceived(&Heard::onReceived, &heard);
        hist->addOnHistoryCount(&Heard::onCount, &heard);
        // The state is reached through the real link to mu, which is why the test waits for it.
        EXPECT_TRUE(eventually([&] { return fw().getServiceState() == EServiceState_SYNCHRONISING; }));
        dropPendingSync(fw(), mu);
        // The history requests' own time-out, which a test waits out.
        fw().connector()->getReqQueue()->setTimeout(1500);
    }
    // The request object is freed under the store lock before the API that owns the store is
    // destroyed.
    ~ServiceHistoryTest() override {
        if (filter) {
            KessTools::CriticalSection::Lock lock(store().getLock());
            freeObjHandleUnsave(&store(), filter);
        }
        if (own) api->releaseObjList(own);
        ServiceAPIFactory::destroyInstance(api);
    }

    ServiceFramework& fw() { return *static_cast<ServiceFramework*>(api); }
    ObjManager& store() { return *fw().store(); }

    // A history request object for [t0, t1] from the source node (empty: the local MainUnit).
    ServiceHandle request(std::uint64_t t0, std::uint64_t t1, const Binary16& source = Binary16::EMPTY) {
        KessTools::CriticalSection::Lock lock(store().getLock());
        if (filter) freeObjHandleUnsave(&store(), filter);
        EXPECT_EQ(0, store().newObj(filter, Types::HISTORY_REQUEST, gid(170), 1000, Binary16::EMPTY));
        const unsigned long long from = t0, to = t1;
        EXPECT_EQ(0, store().setAttribUnsave<DT::Tick>(filter, false, 1, Binary16::EMPTY, 17, &from, 1, false));
        EXPECT_EQ(0, store().setAttribUnsave<DT::Tick>(filter, false, 1, Binary16::EMPTY, 18, &to, 1, false));
        EXPECT_EQ(0, store().setAttribUnsave<DT::ID>(filter, false, 1, Binary16::EMPTY, 16, &source, 1, false));
        // The object pointer itself serves as the ServiceHandle passed to hist->request.
        return reinterpret_cast<ServiceHandle>(filter);
    }
    // Reads attribute 16 back, which hist->request may have rewritten, as the first test checks.
    Binary16 source() {
        Binary16 id;
        KessTools::CriticalSection::Lock lock(store().getLock());
        store().getAttrib<DT::ID>(filter, 16, &id, 0);
        return id;
    }

    // Null if mu receives no matching message.
    std::unique_ptr<RequestMsg> sentRequest(unsigned id) {
        return mu.waitFor<RequestMsg>([id](const RequestMsg& m) {
            return m.getDataType() == ECustomMsgDataType_HistRequest && m.getReqID() == id;
        });
    }
    // A history request for [now - 1 h, now + 1 h] asked of this service as a history source; the
    // MainUnit end stands for the requesting node, so that the answer stays with it.
    static RequestMsg askedOfThisService(std::uint32_t requestId, std::uint64_t now) {
        RequestMsg asked;
        asked.setRequester(EDDIEndpointType_MainUnit, gid(1));
        asked.setResponder(EDDIEndpointType_Service, gid(50));
        asked.setReqID(requestId);
        asked.setWaitID(3);
        HistRequest payload;
        payload.m_T0 = now - 3600000;
        payload.m_T1 = now + 3600000;
        payload.m_TargetNode = gid(9);
        payload.m_TargetPath = L"/elsewhere/hist~" + KessTypes::Convert::toWString(gid(50).toString()) + L"/";
        EXPECT_TRUE(payload.write(asked));
        return asked;
    }
    // The MainUnit end's answer to the service's request.
    void answer(const RequestMsg& asked, const std::function<bool(ResponseMsg&)>& write) {
        ResponseMsg msg;
        msg.setRequester(EDDIEndpointType_Service, asked.getRequesterID());
        msg.setResponder(EDDIEndpointType_MainUnit, gid(1));
        msg.setReqID(asked.getReqID());
        msg.setWaitID(asked.getWaitID());
        ASSERT_TRUE(write(msg));
        ASSERT_EQ(0, mu.sendTo(gid(50), msg));
    }

    TempFolder data;
    TempFolder historyRoot;
    MainUnitEnd mu;
    ServiceAPI* api = nullptr;
    HistServiceAPI* hist = nullptr;
    ObjList* own = nullptr;
    ObjHandle* filter = nullptr;
    Heard heard;
};

TEST_F(ServiceHistoryTest, RequestsAreCheckedBeforeAnythingIsSent) {
    unsigned id = 99;
    // A range with t0 equal to t1 is refused with this code, and id is reset from 99 to 0.
    EXPECT_EQ(hist->request(id, request(5000, 5000)), static_cast<std::int32_t>(0xFFF02193));
    EXPECT_EQ(id, 0u);
    fw().sessions().setServiceState(EServiceState_MAINUNITAVAILABLE);
    // A valid range is still refused while the service is not connected, and id is set to 0 again.
    EXPECT_EQ(hist->request(id, request(1000, 5000)), static_cast<std::int32_t>(0xFFF02B50));
    EXPECT_EQ(id, 0u);
    // The empty source became the local MainUnit.
    EXPECT_EQ(source(), gid(1));
    EXPECT_EQ(mu.count<RequestMsg>([](const RequestMsg& m) { return m.getDataType() == ECustomMsgDataType_HistRequest; }),
              0u);
}

TEST_F(ServiceHistoryTest, TheOwnHistoryIsPreparedBeforeRequestReturns) {
    fw().sessions().setServiceState(EServiceState_CONNECTED);
    unsigned id = 0;
    // Source gid(50) is this service itself, so the request is answered from its own history
    // without a message to mu.
    ASSERT_EQ(hist->request(id, request(1000, 5000, gid(50))), 0);
    ASSERT_NE(id, 0u);
    const auto events = heard.all();
    // Both events arrive before request returns: first the count, then the result 0.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].received);
    EXPECT_EQ(events[0].id, id);
    EXPECT_TRUE(events[1].received);
    EXPECT_EQ(events[1].value, 0);
    HistObjList* list = nullptr;
    ASSERT_EQ(hist->getHistObjList(id, list), 0);
    // The list is empty because nothing was recorded into this service's history.
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(hist->releaseHistObjList(list), 0);
    EXPECT_EQ(list, nullptr);
    unsigned cancelled = id;
    EXPECT_EQ(hist->cancelRequest(cancelled), 0);
    // Cancelling zeroes the caller's variable; a second cancel of the same ID then fails with the
    // code.
    EXPECT_EQ(cancelled, 0u);
    EXPECT_EQ(hist->cancelRequest(id), static_cast<std::int32_t>(0xFFF02186));
    EXPECT_EQ(mu.count<RequestMsg>([](const RequestMsg& m) { return m.getDataType() == ECustomMsgDataType_HistRequest; }),
              0u);
}

TEST_F(ServiceHistoryTest, ARemoteRequestEndsWithTheSourcesAnswer) {
    fw().sessions().setServiceState(EServiceState_CONNECTED);
    struct Case {
        const char* what;
        std::function<bool(ResponseMsg&)> write;  // null: no answer
        std::int32_t result;
    };
    const std::vector<Case> cases = {
        {"files pushed, none needed",
         [](ResponseMsg& m) {
             HistResponse done(0);
             done.m_State = EHistResponseState_FilesPushed;
             return done.write(m);
         },
         0},
        {"history off at the source",
         [](ResponseMsg& m) { return GenericResponse(ECustomMsgDataType_HistRequest, 0xFFF02194).write(m); },
         static_cast<std::int32_t>(0xFFF02194)},
        {"no answer", nullptr, static_cast<std::int32_t>(0xFFF02BA8)},
    };
    for (const Case& c : cases) {
        unsigned id = 0;
        ASSERT_EQ(hist->request(id, request(1000, 5000)), 0) << c.what;
        const auto asked = sentRequest(id);
        ASSERT_TRUE(asked) << c.what;
        HistRequest payload;
        RequestMsg copy(*asked);
        ASSERT_TRUE(payload.read(copy));
        EXPECT_EQ(payload.m_T0, 1000u);
        EXPECT_EQ(payload.m_T1, 5000u);
        // The empty source was turned into gid(1), the MainUnit, which is also the target node and
        // appears in the target path.
        EXPECT_EQ(payload.m_TargetNode, gid(1));
        EXPECT_NE(KessTypes::Convert::toAString(payload.m_TargetPath).find("hist~" + gid(1).toString()),
                  std::string::npos);
        HistObjList* list = nullptr;
        // While the answer is pending, the list is refused with this code.
        EXPECT_EQ(hist->getHistObjList(id, list), static_cast<std::int32_t>(0xFFF02183)) << c.what;
        if (c.write) answer(*asked, c.write);
        // Starts at 1, so a result of 0 can only come from the callback.
        std::int64_t result = 1;
        ASSERT_TRUE(eventually([&] { return heard.receivedFor(id, result); })) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        // After a timeout no list is fetched; after an answer the list exists and is empty.
        if (c.result != static_cast<std::int32_t>(0xFFF02BA8)) {
            ASSERT_EQ(hist->getHistObjList(id, list), 0) << c.what;
            EXPECT_TRUE(list->empty());
            hist->releaseHistObjList(list);
        }
        // Cancelling succeeds in every case, including after the timeout.
        EXPECT_EQ(hist->cancelRequest(id), 0) << c.what;
    }
}

// A remote history request and a user switch start from a copy of the prepared request that other
// questions fill on other threads: each still goes out whole, under its own number.
TEST_F(ServiceHistoryTest, RequestsCopiedFromThePreparedOneGoOutWholeBesideOtherQuestions) {
    fw().sessions().setServiceState(EServiceState_CONNECTED);
    // One prepared request object serves all 1000 history requests.
    const ServiceHandle filter = request(1000, 5000);
    Session* session = nullptr;
    std::uint32_t sessionId = 0;
    ASSERT_EQ(0, api->openSession(L"anna", L"pw", session, sessionId));
    struct Case {
        const char* what;
        std::uint16_t type;
        std::function<std::int32_t(unsigned&)> send;
    };
    const std::vector<Case> cases = {
        {"history request", ECustomMsgDataType_HistRequest, [&](unsigned& id) { return hist->request(id, filter); }},
        {"user switch", ECustomMsgDataType_SwitchUserRequest,
         [&](unsigned& id) { return api->switchUser(L"bert", L"pw", id, session); }},
    };
    constexpr int kRounds = 1000;
    for (const Case& c : cases) {
        // Meanwhile 1000 systems-info questions run on another thread; every one of them must
        // return 0.
        std::thread questions([&] {
            for (int i = 0; i < kRounds; ++i) {
                unsigned id = 0;
                EXPECT_EQ(0, api->getSystemsInfo(SystemsInfoRequest(ESystemsInfoZone_All), id));
            }
        });
        std::vector<unsigned> ids;
        for (int i = 0; i < kRounds; ++i) {
            unsigned id = 0;
            EXPECT_EQ(0, c.send(id)) << c.what;
            ids.push_back(id);
        }
        questions.join();
        // Every ID must reach mu with the case's message type and this service as requester.
        for (unsigned id : ids) {
            const auto sent = mu.waitFor<RequestMsg>(
                [&](const RequestMsg& m) { return m.getDataType() == c.type && m.getReqID() == id; });
            ASSERT_TRUE(sent) << c.what << " " << id;
            EXPECT_EQ(sent->getRequesterID(), gid(50)) << c.what << " " << id;
        }
    }
    api->closeSession(session);
}

TEST_F(ServiceHistoryTest, AsASourceTheServiceHasItsMainUnitPushItsFilesAndAnswersAtTheirEnd) {
    fw().sessions().setServiceState(EServiceState_CONNECTED);
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    struct Case {
        const char* what;
        std::uint32_t requestId;
        std::function<bool(ResponseMsg&)> answer;
        std::uint16_t dataType;  // of what the requester gets
    };
    const std::vector<Case> cases = {
        {"transfer ended", 77, [](ResponseMsg& m) { return FileTransfer::FileTransferInfo().write(m); },
         ECustomMsgDataType_HistResponse},
        {"transfer failed", 78,
         [](ResponseMsg& m) {
             return GenericResponse(ECustomMsgDataType_FileTransferConfig, static_cast<std::int32_t>(0xFFF0350B)).write(m);
         },
         ECustomMsgDataType_GenericResponse},
    };
    for (const Case& c : cases) {
        RequestMsg asked = askedOfThisService(c.requestId, now);
        ASSERT_EQ(0, mu.sendTo(gid(50), asked));
        const auto transfer = mu.waitFor<RequestMsg>([&](const RequestMsg& m) {
            if (m.getDataType() != ECustomMsgDataType_FileTransferConfig) return false;
            FileTransfer::FileTransferConfig config;
            RequestMsg copy(m);
            // Only transfer orders for this request that name a requester are matched.
            return config.read(copy) && config.m_RespRequestID == c.requestId && !config.m_RespRequesterID.isEmpty();
        });
        ASSERT_TRUE(transfer) << c.what;
        FileTransfer::FileTransferConfig config;
        RequestMsg copy(*transfer);
        ASSERT_TRUE(config.read(copy));
        // The order names the original requester gid(1) and the target node gid(9) from the asked
        // payload; mu itself is the source.
        EXPECT_EQ(config.m_RespRequesterID, gid(1));
        EXPECT_EQ(config.m_SourceNode, gid(1));
        EXPECT_EQ(config.m_TargetNode, gid(9));
        std::wstring snapshot;
        config.m_Files.getString(0, snapshot);
        // The first file listed is the service's configuration snapshot.
        EXPECT_NE(snapshot.find(L"/service-conf.osd"), std::wstring::npos) << c.what;

        // Answering the transfer order decides what the requester is told.
        ResponseMsg answer;
        answer.setRequester(EDDIEndpointType_Service, gid(50));
        answer.setResponder(EDDIEndpointType_MainUnit, gid(1));
        answer.setReqID(transfer->getReqID());
        answer.setWaitID(transfer->getWaitID());
        ASSERT_TRUE(c.answer(answer));
        ASSERT_EQ(0, mu.sendTo(gid(50), answer));
        // The requester is mu, so mu's inbox holds the final answer, matched by the original
        // request ID.
        const auto told = mu.waitFor<ResponseMsg>([&](const ResponseMsg& m) {
            return m.getReqID() == c.requestId && m.getRequesterID() == gid(1);
        });
        ASSERT_TRUE(told) << c.what;
        EXPECT_EQ(told->getDataType(), c.dataType) << c.what;
    }
}

// The MainUnit answers a service's order to push with the end of that one push: a range needing more
// files than one push carries is refused with the code, not answered with a part of its files.
TEST_F(ServiceHistoryTest, AsASourceTheServiceRefusesARangeOnePushCannotCarry) {
    fw().sessions().setServiceState(EServiceState_CONNECTED);
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    const std::string period = newestPeriod(historyRoot.path());
    ASSERT_FALSE(period.empty());
    // These MAX_PUSH_FILES files fill one push on their own. Together with the snapshot that leads
    // the file list, as the test above shows, the range needs more than one push carries.
    for (std::uint64_t i = 0; i < FileTransfer::MAX_PUSH_FILES; ++i)
        writeHistoryFile(period, now - 600000 + 2 * i, now - 600000 + 2 * i + 1);
    RequestMsg asked = askedOfThisService(79, now);
    ASSERT_EQ(0, mu.sendTo(gid(50), asked));
    const auto told = mu.waitFor<ResponseMsg>([](const ResponseMsg& m) { return m.getReqID() == 79; });
    ASSERT_TRUE(told);
    GenericResponse refusal;
    ResponseMsg copy(*told);
    ASSERT_TRUE(refusal.read(copy));
    // The service refuses the whole range with this code and pushes none of its files.
    EXPECT_EQ(refusal.m_ErrorCode, static_cast<std::int32_t>(0xFFF02196));
}

}  // namespace
}  // namespace KessVaroTest
