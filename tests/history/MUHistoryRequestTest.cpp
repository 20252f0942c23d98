// A MainUnit answering history requests of a logged-on service, with a stand-in file-transfer agent
// that records the pushes it is given and ends them when the test says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "KessTools/KMTime.h"
#include "KessTypes/Convert.h"
#include "ddi/messages/FileTransferPayloads.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/HistPayloads.h"
#include "mainunit/FileTransferEvents.h"
#include "HistoryFiles.h"
#include "history/ObjHistMng.h"
#include "sync/LogOnFixture.h"

namespace KessVaroTest {
namespace {

using namespace KessVaro;
using KessTypes::Binary16;

// Replaces the MainUnit's file-transfer agent. pushFiles moves no files: it either fails with
// m_nRefuse or stores the push so that the test can end it later through its finished handler.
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
        // A nonzero m_nRefuse is reported through errors and nothing is stored, so no push is ever
        // recorded for a refused request.
        if (m_nRefuse != 0) {
            errors.setError(KessTypes::KVAError(m_nRefuse));
            return;
        }
        m_Pushes.push_back({config, std::move(finished), request});
    }
    // Returns a copy under the lock, because pushes are added from the MainUnit's threads.
    std::vector<Push> pushes() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Pushes;
    }
    std::mutex m_Lock;
    std::vector<Push> m_Pushes;
    // The error code every push is refused with; 0 means pushes are accepted.
    std::int32_t m_nRefuse = 0;
};

class MUHistoryRequestTest : public LogOnFixture {
protected:
    // Installs factories that build the authentication and the recording agent and keep raw
    // pointers to them. These pointers are valid only while the frame lives, so each new frame
    // refreshes agent.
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
        // The directory is created first and both History settings are in conf before makeFrame
        // reads them.
        return makeFrame(true, std::move(features));
    }

    KessTools::Socket& loggedOnService() {
        // Connects as svc and sends a background log-on; every test uses the returned socket only
        // after the log-on answer reports error code 0.
        KessTools::Socket& s = connectService(svc, false);
        request(s, svc, backgroundLogOn(svc, conf.getSystemID()), 21, 5);
        EXPECT_EQ(0, answer<LogOnResponse>(s).m_ErrorCode);
        return s;
    }

    // Asks for the history in [t0, t1] to be delivered to this MainUnit under a path containing
    // its own ID.
    HistRequest histRequest(std::uint64_t t0, std::uint64_t t1) {
        HistRequest r;
        r.m_T0 = t0;
        r.m_T1 = t1;
        r.m_TargetNode = muId();
        r.m_TargetPath = L"/received/hist~" + KessTypes::Convert::toWString(muId().toString()) + L"/";
        return r;
    }

    // The next answer on the socket, whatever its payload.
    static ResponseMsg nextAnswer(KessTools::Socket& s) {
        for (;;) {
            std::vector<std::uint8_t> bytes = next(s);
            // An empty read ends the search with a default ResponseMsg, which tests then see as a
            // wrong request ID.
            if (bytes.empty()) return ResponseMsg();
            // Byte 26 is compared with the response message type; messages of other types are
            // skipped.
            if (bytes[26] == EDDIMsgType_Response) return ResponseMsg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
    }
    // Ends the push as the agent would: without error, or with the code.
    void finish(const RecordingAgent::Push& push, std::int32_t code = 0) {
        KessTypes::KVAError::Holder error;
        if (code != 0) error.setError(KessTypes::KVAError(code));
        push.finished(FileTransfer::FilePushFinishedEventArgs(testId(0x77), frame->getObjMng(), push.config, push.request,
                                                              code != 0 ? L"" : L"/received", std::move(error)));
    }

    const Binary16 svc = testId(0x31);
    RecordingAgent* agent = nullptr;
};

TEST_F(MUHistoryRequestTest, TheCoveringFilesArePushedAndTheirEndAnswersTheService) {
    // The range spans one hour either side of now, so it covers the files of the current period.
    startWithHistory(true);
    KessTools::Socket& s = loggedOnService();
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    request(s, svc, histRequest(now - 3600000, now + 3600000), 40, 9);
    // Exactly two pushes are expected for one request.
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
    // The request stays counted as busy while its file push is still open.
    EXPECT_EQ(history->getBusyCount(), 1u);

    // Ending the second push is what produces the service's HistResponse; the busy count falls
    // back to 0 afterwards.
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
    // Times 1000 to 2000 ms lie far before any recorded period, so no file falls in the range.
    request(s, svc, histRequest(1000, 2000), 41, 0);
    ASSERT_TRUE(waitUntil([&] { return agent->pushes().size() == 1; }));
    const auto push = agent->pushes()[0];
    // The single push still goes out with zero files, and its end still answers FilesPushed.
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
    // Case one has history disabled, so the request is refused with the code before any push. Case
    // two has history enabled, but the agent refuses the push, and the agent's own code reaches
    // the service unchanged.
    for (const Case& c : {Case{false, 0, static_cast<std::int32_t>(0xFFF02194)},
                          Case{true, static_cast<std::int32_t>(0xFFF0350B), static_cast<std::int32_t>(0xFFF0350B)}}) {
        // Each round needs a fresh frame because startWithHistory bakes the enabled flag into conf
        // before the frame is built.
        frame.reset();
        startWithHistory(c.enabled);
        agent->m_nRefuse = c.refuse;
        KessTools::Socket& s = loggedOnService();
        request(s, svc, histRequest(1000, 2000), 42, 0);
        const GenericResponse refused = answer<GenericResponse>(s);
        EXPECT_EQ(refused.m_ResponseType, ECustomMsgDataType_HistRequest);
        EXPECT_EQ(refused.m_ErrorCode, c.code);
        EXPECT_TRUE(agent->pushes().empty());
        // The cast fails when the frame's history manager is not an ObjHistMng, and the busy check
        // is then skipped.
        if (auto* history = dynamic_cast<ObjHistMng*>(frame->getHistoryManager())) {
            EXPECT_EQ(history->getBusyCount(), 0u);
        }
    }
}

// More files than one push carries go in several pushes, each started once the one before has ended;
// every file of the range goes exactly once, and the answer follows the end of the last push. A push
// that fails ends the request with its code.
TEST_F(MUHistoryRequestTest, ARangeOfMoreFilesThanOnePushCarriesGoesInPushesOneAfterTheOther) {
    startWithHistory(true);
    KessTools::Socket& s = loggedOnService();
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    const std::string period = newestPeriod(m_Dir / "hist");
    ASSERT_FALSE(period.empty());
    constexpr int kFiles = 1100;
    // Writes 1100 files in the ten minutes (600000 ms) before now. Each spans 1 ms, and they are 2
    // ms apart, so file i covers [start + 2i, start + 2i + 1].
    for (int i = 0; i < kFiles; ++i) writeHistoryFile(period, now - 600000 + 2 * i, now - 600000 + 2 * i + 1);
    auto* history = dynamic_cast<ObjHistMng*>(frame->getHistoryManager());
    ASSERT_NE(history, nullptr);
    std::vector<std::string> range;
    ASSERT_EQ(0, history->getHistFileNames(now - 3600000, now + 3600000, range));
    // The range holds more than kFiles because files already in the period are also listed.
    ASSERT_GT(range.size(), static_cast<std::size_t>(kFiles));

    for (std::int32_t failure : {0, static_cast<std::int32_t>(0xFFF0350B)}) {
        SCOPED_TRACE(failure);
        // Pushes accumulate across both rounds, so counts are taken relative to before.
        const std::size_t before = agent->pushes().size();
        request(s, svc, histRequest(now - 3600000, now + 3600000), 40, 9);
        // The origin map, then the files.
        ASSERT_TRUE(waitUntil([&] { return agent->pushes().size() == before + 2; }));
        std::set<std::wstring> pushed;
        // Counts the file pushes seen so far, starting at the first one; the origin-map push is
        // not counted.
        std::size_t pushes = 1;
        for (;;) {
            const RecordingAgent::Push push = agent->pushes().back();
            EXPECT_LE(push.config.m_Files.getCount(), FileTransfer::MAX_PUSH_FILES);
            for (std::uint16_t i = 0; i < push.config.m_Files.getCount(); ++i) {
                std::wstring name;
                push.config.m_Files.getString(i, name);
                // A name repeated across pushes fails here, so each file goes exactly once.
                EXPECT_TRUE(pushed.insert(name).second);
            }
            EXPECT_EQ(history->getBusyCount(), 1u);
            const bool last = pushed.size() == range.size();
            // In the failing round the second file push fails, so the total is the origin map plus
            // two file pushes, checked below as before + 3.
            if (failure != 0 && pushes == 2) {
                finish(push, failure);
                break;
            }
            finish(push);
            if (last) break;
            // The next push is awaited only after this one has ended. The expected count is
            // before, plus one for the origin map, plus the pushes done, plus the next one.
            ASSERT_TRUE(waitUntil([&] { return agent->pushes().size() == before + 1 + pushes + 1; }));
            ++pushes;
        }
        const ResponseMsg answered = nextAnswer(s);
        EXPECT_EQ(answered.getReqID(), 40u);
        if (failure == 0) {
            // Rounds up: for instance, 1101 files with a limit of 500 per push give (1101 + 499) /
            // 500 = 3 pushes.
            EXPECT_EQ(pushes, (range.size() + FileTransfer::MAX_PUSH_FILES - 1) / FileTransfer::MAX_PUSH_FILES);
            std::set<std::wstring> named;
            for (const std::string& name : range) named.insert(KessTypes::Convert::toWString(name));
            EXPECT_EQ(pushed, named);
            HistResponse done;
            ResponseMsg copy(answered);
            ASSERT_TRUE(done.read(copy));
            EXPECT_EQ(done.m_State, EHistResponseState_FilesPushed);
        } else {
            GenericResponse failed;
            ResponseMsg copy(answered);
            ASSERT_TRUE(failed.read(copy));
            EXPECT_EQ(failed.m_ErrorCode, failure);
            EXPECT_EQ(agent->pushes().size(), before + 3);
        }
        // The busy count drops to 0 only some time after the answer, so it is polled.
        EXPECT_TRUE(waitUntil([&] { return history->getBusyCount() == 0; }));
    }
}

// The requests wait for their delivery off the request thread: a service has at most eight of them
// waiting or under way and its ninth is refused at once with the code, while another service's
// request is still taken; every request taken is answered in the end.
TEST_F(MUHistoryRequestTest, AServiceHasEightRequestsWaitingAtMostAndOthersAreStillTaken) {
    startWithHistory(true);
    KessTools::Socket& s = loggedOnService();
    const Binary16 other = testId(0x32);
    KessTools::Socket& o = connectService(other, false);
    // A second logged-on service, whose requests are counted separately from svc's.
    request(o, other, backgroundLogOn(other, conf.getSystemID()), 22, 5);
    EXPECT_EQ(0, answer<LogOnResponse>(o).m_ErrorCode);

    // Request IDs 50 to 58. The ninth, 58, is the first answer on the socket because it is refused
    // at once while the other eight wait.
    for (std::uint32_t n = 0; n < 9; ++n) request(s, svc, histRequest(1000, 2000), 50 + n, 0);
    const ResponseMsg refused = nextAnswer(s);
    EXPECT_EQ(refused.getReqID(), 58u);
    GenericResponse refusal;
    ResponseMsg copy(refused);
    ASSERT_TRUE(refusal.read(copy));
    EXPECT_EQ(refusal.m_ErrorCode, static_cast<std::int32_t>(0xFFF02195));
    // Sent after svc is full, yet still accepted: the limit is per service.
    request(o, other, histRequest(1000, 2000), 60, 0);

    // One push at a time, each for a range without files.
    for (std::size_t n = 1; n <= 9; ++n) {
        ASSERT_TRUE(waitUntil([&] { return agent->pushes().size() == n; })) << n;
        finish(agent->pushes().back());
    }
    const auto filesPushed = [](const ResponseMsg& answered) {
        HistResponse done;
        ResponseMsg copy(answered);
        return done.read(copy) && done.m_State == EHistResponseState_FilesPushed;
    };
    std::set<std::uint32_t> answered;
    for (int n = 0; n < 8; ++n) {
        const ResponseMsg done = nextAnswer(s);
        EXPECT_TRUE(filesPushed(done));
        answered.insert(done.getReqID());
    }
    // Compared as a set, so the order in which the eight answers arrive does not matter.
    EXPECT_EQ(answered, (std::set<std::uint32_t>{50, 51, 52, 53, 54, 55, 56, 57}));
    const ResponseMsg theirs = nextAnswer(o);
    EXPECT_EQ(theirs.getReqID(), 60u);
    EXPECT_TRUE(filesPushed(theirs));
}

}  // namespace
}  // namespace KessVaroTest
