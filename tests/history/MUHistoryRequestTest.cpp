// A MainUnit answering history requests of a logged-on service, with a stand-in file-transfer agent
// that records the pushes it is given and ends them when the test says so.
#include <filesystem>
#include <mutex>

#include "KessTools/KMTime.h"
#include "KessTypes/Convert.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/HistPayloads.h"
#include "mainunit/FileTransferEvents.h"
#include "history/ObjHistMng.h"
#include "sync/LogOnFixture.h"

namespace KessVaroTest {
namespace {

using namespace KessVaro;
using KessTypes::Binary16;

class RecordingAgent : public MUFileTransferAgent {
public:
    struct Push {
        FileTransfer::FileTransferConfig config;
        PushFinishedHandler finished;
        RequestMsg* request;
    };
    void addFileReceived(FileReceivedHandler) override {}
    void pushFiles(KessTypes::KVAError::Holder& errors, ObjManager*, const FileTransfer::FileTransferConfig& config,
                   PushFinishedHandler finished, RequestMsg* request, const Binary16&) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_nRefuse != 0) {
            errors.setError(KessTypes::KVAError(m_nRefuse));
            return;
        }
        m_Pushes.push_back({config, std::move(finished), request});
    }
    std::vector<Push> pushes() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Pushes;
    }
    std::mutex m_Lock;
    std::vector<Push> m_Pushes;
    std::int32_t m_nRefuse = 0;
};

class MUHistoryRequestTest : public LogOnFixture {
protected:
    MUFrame& startWithHistory(bool enabled) {
        std::filesystem::create_directories(m_Dir / "hist");
        conf.History.HistEnabled = enabled;
        conf.History.HistPath = KessTypes::Convert::toWString(m_Dir / "hist");
        MUFeatureSet features = getMUFrameFeatures();
        features.makeAuthentication = [this](MUFrame& f) {
            auto made = std::make_unique<Authentication>(f);
            m_pAuth = made.get();
            return made;
        };
        features.makeFileTransferAgent = [this](MUFrame&) -> std::unique_ptr<MUFileTransferAgent> {
            auto made = std::make_unique<RecordingAgent>();
            agent = made.get();
            return made;
        };
        return makeFrame(true, std::move(features));
    }

    KessTools::Socket& loggedOnService() {
        KessTools::Socket& s = connectService(svc, false);
        request(s, svc, backgroundLogOn(svc, conf.getSystemID()), 21, 5);
        EXPECT_EQ(0, answer<LogOnResponse>(s).m_ErrorCode);
        return s;
    }

    HistRequest histRequest(std::uint64_t t0, std::uint64_t t1) {
        HistRequest r;
        r.m_T0 = t0;
        r.m_T1 = t1;
        r.m_TargetNode = muId();
        r.m_TargetPath = L"/received/hist~" + KessTypes::Convert::toWString(muId().toString()) + L"/";
        return r;
    }

    const Binary16 svc = testId(0x31);
    RecordingAgent* agent = nullptr;
};

TEST_F(MUHistoryRequestTest, TheCoveringFilesArePushedAndTheirEndAnswersTheService) {
    startWithHistory(true);
    KessTools::Socket& s = loggedOnService();
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    request(s, svc, histRequest(now - 3600000, now + 3600000), 40, 9);
    ASSERT_TRUE(waitUntil([&] { return agent->pushes().size() == 2; }));
    const auto pushes = agent->pushes();
    // The origin map first, for nobody; then the period's snapshot and file for the service.
    EXPECT_EQ(pushes[0].config.m_Files.getCount(), 1u);
    EXPECT_TRUE(pushes[0].config.m_RespRequesterID.isEmpty());
    const FileTransfer::FileTransferConfig& files = pushes[1].config;
    ASSERT_EQ(files.m_Files.getCount(), 2u);
    std::wstring first;
    files.m_Files.getString(0, first);
    EXPECT_NE(first.find(L"/public.osd"), std::wstring::npos);
    EXPECT_EQ(files.m_RespRequesterID, svc);
    EXPECT_EQ(files.m_RespRequestID, 40u);
    EXPECT_EQ(files.m_RespResponseType, ECustomMsgDataType_HistRequest);
    EXPECT_EQ(files.m_TargetNode, muId());
    EXPECT_EQ(files.m_SourceNode, muId());
    auto* history = dynamic_cast<ObjHistMng*>(frame->getHistoryManager());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->getBusyCount(), 1u);

    pushes[1].finished(FileTransfer::FilePushFinishedEventArgs(testId(0x77), frame->getObjMng(), files,
                                                               pushes[1].request, L"/received", {}));
    const HistResponse done = answer<HistResponse>(s);
    EXPECT_EQ(done.m_State, EHistResponseState_FilesPushed);
    EXPECT_EQ(done.m_ErrorCode, 0);
    EXPECT_EQ(history->getBusyCount(), 0u);
}

TEST_F(MUHistoryRequestTest, ARangeWithoutFilesStillGetsTheSecondPush) {
    startWithHistory(true);
    KessTools::Socket& s = loggedOnService();
    request(s, svc, histRequest(1000, 2000), 41, 0);
    ASSERT_TRUE(waitUntil([&] { return agent->pushes().size() == 1; }));
    const auto push = agent->pushes()[0];
    EXPECT_EQ(push.config.m_Files.getCount(), 0u);
    push.finished(FileTransfer::FilePushFinishedEventArgs(testId(0x78), frame->getObjMng(), push.config, push.request,
                                                          L"/received", {}));
    EXPECT_EQ(answer<HistResponse>(s).m_State, EHistResponseState_FilesPushed);
}

TEST_F(MUHistoryRequestTest, ARequestTheSourceCannotServeIsAnsweredWithTheCode) {
    struct Case {
        bool enabled;
        std::int32_t refuse;
        std::int32_t code;
    };
    for (const Case& c : {Case{false, 0, static_cast<std::int32_t>(0xFFF02194)},
                          Case{true, static_cast<std::int32_t>(0xFFF0350B), static_cast<std::int32_t>(0xFFF0350B)}}) {
        frame.reset();
        startWithHistory(c.enabled);
        agent->m_nRefuse = c.refuse;
        KessTools::Socket& s = loggedOnService();
        request(s, svc, histRequest(1000, 2000), 42, 0);
        const GenericResponse refused = answer<GenericResponse>(s);
        EXPECT_EQ(refused.m_ResponseType, ECustomMsgDataType_HistRequest);
        EXPECT_EQ(refused.m_ErrorCode, c.code);
        EXPECT_TRUE(agent->pushes().empty());
        if (auto* history = dynamic_cast<ObjHistMng*>(frame->getHistoryManager()))
            EXPECT_EQ(history->getBusyCount(), 0u);
    }
}

}  // namespace
}  // namespace KessVaroTest
