// The ends of file transfers: the agent's push-end and file-received calls, driven through the
// frame's collaborator seam, answer the requesting service over the real local link.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "KessTypes/Convert.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/HistPayloads.h"
#include "files/BinFileMng.h"
#include "mainunit/FileTransferEvents.h"
#include "mainunit/FrameFixture.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using KessTypes::KVAError;

namespace {

// The file-transfer agent's seam: keeps what the frame asked for and refuses pushes when told.
class AgentStandIn : public MUFileTransferAgent {
public:
    // Keeps the frame's file-received handler so a test can call it as if the agent had received a
    // file; a later registration replaces an earlier one.
    void addFileReceived(FileReceivedHandler handler) override { m_FileReceived = std::move(handler); }
    // With a nonzero refusal code it only sets an error in the holder and keeps nothing, so
    // m_pRequest stays null; otherwise it stores the configuration, completion handler, request
    // pointer and destination for the test to inspect and fire later.
    void pushFiles(KVAError::Holder& errors, ObjManager*, const FileTransfer::FileTransferConfig& config,
                   PushFinishedHandler finished, RequestMsg* request, const Binary16& destination) override {
        if (m_nRefusal != 0) {
            errors.setError(std::make_unique<KVAError>(m_nRefusal));
            return;
        }
        m_Config = config;
        m_PushFinished = std::move(finished);
        m_pRequest = request;
        m_Destination = destination;
    }
    // Stores the callback through which the agent asks which files the running system lives on.
    void setLiveFiles(LiveFiles liveFiles) override { m_LiveFiles = std::move(liveFiles); }

    // Zero accepts pushes; any other value is the error code pushFiles sets.
    std::int32_t m_nRefusal = 0;
    FileReceivedHandler m_FileReceived;
    PushFinishedHandler m_PushFinished;
    FileTransfer::FileTransferConfig m_Config;
    // Only a pointer is kept; the test hands it back in the push-end arguments when it fires
    // m_PushFinished.
    RequestMsg* m_pRequest = nullptr;
    Binary16 m_Destination;
    LiveFiles m_LiveFiles;
};

class MUFrameFileTransfer : public FrameFixture {
protected:
    // The agent factory runs inside makeFrame, so m_pAgent is set only if the frame builds its
    // agent. The configuration's request and wait identifiers (21, 22) are those failed and
    // history push ends answer under, kept apart from the request's own 7 and 9.
    void SetUp() override {
        FrameFixture::SetUp();
        MUFeatureSet features;
        features.makeFileTransferAgent = [this](MUFrame&) {
            auto agent = std::make_unique<AgentStandIn>();
            m_pAgent = agent.get();
            return agent;
        };
        makeFrame(true, std::move(features));
        ASSERT_NE(nullptr, m_pAgent);
        m_pSocket = &connectService(m_Service);
        m_pEntry = frame->getOwnMUEntry()->getService(m_Service);
        ASSERT_NE(nullptr, m_pEntry);
        m_Config.m_TargetNode = testId(0x71);
        m_Config.m_RespRequestID = 21;
        m_Config.m_RespWaitID = 22;
        m_Config.m_RespResponseType = ECustomMsgDataType_FileTransferConfig;
    }
    // Releases only when SetUp got as far as obtaining the entry.
    void TearDown() override {
        if (m_pEntry) frame->getOwnMUEntry()->releaseService(m_pEntry);
        FrameFixture::TearDown();
    }

    // The kept copy of the service's request, as the push hands it back.
    RequestMsg* keptRequest() {
        // Allocated with new; callers either wrap it in a unique_ptr or pass it into push-end
        // arguments. ReqID 7 and waitID 9 are what a finished plain push answers with, and the
        // socket is the service entry's, so the answer reaches m_pSocket.
        auto* request = new RequestMsg;
        request->setSystemID(conf.getSystemID());
        request->setSender(EDDIEndpointType_Service, m_Service);
        request->setRequester(EDDIEndpointType_Service, m_Service);
        request->setReceiver(EDDIEndpointType_MainUnit, muId());
        request->setReqID(7);
        request->setWaitID(9);
        request->setSocket(&m_pEntry->m_Socket);
        return request;
    }

    FileTransfer::FilePushFinishedEventArgs pushEnd(RequestMsg* request, std::int32_t error = 0) {
        KVAError::Holder holder;
        // A failure carries a two-link chain, the given code holding a nested -3, which the
        // generic response must encode; a failure also reports an empty root path where success
        // reports "/target/root".
        if (error != 0) holder.setError(std::make_unique<KVAError>(error, std::make_unique<KVAError>(-3)));
        return FileTransfer::FilePushFinishedEventArgs(testId(0x72), frame->getObjMng(), m_Config, request,
                                                       error ? L"" : L"/target/root", std::move(holder));
    }

    // Skips messages on the link that are not responses; an empty read ends the loop with a
    // default ResponseMsg, which the callers' type checks then reject.
    ResponseMsg nextResponse() {
        for (;;) {
            std::vector<std::uint8_t> bytes = next(*m_pSocket);
            if (bytes.empty()) return ResponseMsg();
            // The byte at offset 26 of the raw message is read as its message type.
            if (bytes[26] == EDDIMsgType_Response)
                return ResponseMsg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
    }

    const Binary16 m_Service = testId(0x70);
    KessTools::Socket* m_pSocket = nullptr;
    ServiceEntry* m_pEntry = nullptr;
    FileTransfer::FileTransferConfig m_Config;
    AgentStandIn* m_pAgent = nullptr;
};

// Runs a refused push, then an accepted one whose completion is fired, then a request whose
// payload cannot be read.
TEST_F(MUFrameFileTransfer, TransferRequestsStartAPushWhoseEndAnswersTheRequester) {
    std::unique_ptr<RequestMsg> request(keptRequest());
    ASSERT_TRUE(m_Config.write(*request));
    m_pAgent->m_nRefusal = -7;
    EXPECT_EQ(-7, frame->getHandOver().processFileTransferRequest(*request));  // the copy is not leaked
    EXPECT_EQ(nullptr, m_pAgent->m_pRequest);

    m_pAgent->m_nRefusal = 0;
    ASSERT_EQ(0, frame->getHandOver().processFileTransferRequest(*request));
    EXPECT_EQ(m_Service, m_pAgent->m_Destination);
    EXPECT_EQ(testId(0x71), m_pAgent->m_Config.m_TargetNode);
    ASSERT_NE(nullptr, m_pAgent->m_pRequest);
    // The agent receives the frame's own copy, not the caller's request, so the caller's object
    // can be freed once processing returns.
    ASSERT_NE(request.get(), m_pAgent->m_pRequest);
    // Firing the stored completion with that copy makes the frame answer under the request's reqID
    // 7.
    m_pAgent->m_PushFinished(pushEnd(m_pAgent->m_pRequest));
    ResponseMsg done = nextResponse();
    EXPECT_EQ(ECustomMsgDataType_FileTransferInfo, done.getDataType());
    EXPECT_EQ(7u, done.getReqID());

    // No configuration was written into this request, so reading it fails and this code is
    // returned.
    RequestMsg unreadable;
    unreadable.setDataType(ECustomMsgDataType_FileTransferConfig);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0351F), frame->getHandOver().processFileTransferRequest(unreadable));
}

TEST_F(MUFrameFileTransfer, PushEndsAnswerTheRequester) {
    // A finished push: the final report under the request's own identifiers.
    frame->getHandOver().onFilePushEOF(pushEnd(keptRequest()));
    ResponseMsg done = nextResponse();
    ASSERT_EQ(ECustomMsgDataType_FileTransferInfo, done.getDataType());
    EXPECT_EQ(7u, done.getReqID());
    EXPECT_EQ(9u, done.getWaitID());
    EXPECT_EQ(m_Service, done.getReceiverID());
    FileTransfer::FileTransferInfo info;
    ASSERT_TRUE(info.read(done));
    EXPECT_EQ(testId(0x71), info.m_SourceNode);
    EXPECT_EQ(testId(0x72), info.m_SessionID);
    EXPECT_EQ(L"/target/root", info.m_RootPath);

    // A failed push, plain or of history files: the error and its chain under the push's identifiers.
    for (bool history : {false, true}) {
        SCOPED_TRACE(history);
        // History and plain failures both give a generic response under the configuration's 21 and
        // 22, not the request's 7 and 9.
        if (history) frame->getHandOver().answerHistoryEnd(pushEnd(keptRequest(), -5));
        else frame->getHandOver().onFilePushEOF(pushEnd(keptRequest(), -5));
        ResponseMsg failed = nextResponse();
        ASSERT_EQ(ECustomMsgDataType_GenericResponse, failed.getDataType());
        EXPECT_EQ(21u, failed.getReqID());
        EXPECT_EQ(22u, failed.getWaitID());
        GenericResponse answer;
        ASSERT_TRUE(answer.read(failed));
        EXPECT_EQ(ECustomMsgDataType_FileTransferConfig, answer.m_ResponseType);
        EXPECT_EQ(-5, answer.m_ErrorCode);
        EXPECT_EQ(KessTypes::EDataType_BYTE, answer.m_EnhancedError.getDataType());
        EXPECT_GT(answer.m_EnhancedError.getCount(), 2 * 5);  // two links of the chain
    }

    // A finished history push: files pushed, under the push's identifiers.
    LogCapture log;
    // A finished history push reports state FilesPushed with error 0 and writes exactly one info
    // line naming request 21 and the service.
    frame->getHandOver().answerHistoryEnd(pushEnd(keptRequest()));
    ResponseMsg pushed = nextResponse();
    ASSERT_EQ(ECustomMsgDataType_HistResponse, pushed.getDataType());
    EXPECT_EQ(21u, pushed.getReqID());
    EXPECT_EQ(22u, pushed.getWaitID());
    HistResponse hist;
    ASSERT_TRUE(hist.read(pushed));
    EXPECT_EQ(EHistResponseState_FilesPushed, hist.m_State);
    EXPECT_EQ(0, hist.m_ErrorCode);
    EXPECT_EQ(1u, log.count("Hist Response (EOF): RequestID 21 RequesterID " + m_Service.toString(),
                            KessTools::ELogLevel_INFO));

    // Without a kept request nothing is sent.
    frame->getHandOver().onFilePushEOF(pushEnd(nullptr));
    // Each push-end kind logs one error for a null request, so the count is two and nothing
    // reaches the socket.
    frame->getHandOver().answerHistoryEnd(pushEnd(nullptr));
    EXPECT_EQ(2u, log.count("reqMsg is NULL", KessTools::ELogLevel_ERROR));
    EXPECT_FALSE(hasPendingMessage(*m_pSocket));
}

TEST_F(MUFrameFileTransfer, ReceivedFilesAreReportedToTheWaitingServiceOnly) {
    // The service waits under request 31 and wait 32, which the report must carry as its
    // identifiers.
    const FileTransfer::ResponseData waiting(m_Service, 31, 0, 0, 32);
    // Registered during frame init, before any test body runs.
    ASSERT_TRUE(m_pAgent->m_FileReceived);  // the frame listens to the agent from its init
    // Root, full and local paths and the size pass through unchanged; the source node stays empty
    // and the session comes from the event.
    m_pAgent->m_FileReceived(FileTransfer::FileReceivedEventArgs(testId(0x73), L"/in", &waiting, L"/in/a/b.txt",
                                                              L"a/b.txt", 12345));
    ResponseMsg report = nextResponse();
    ASSERT_EQ(ECustomMsgDataType_FileReceivedInfo, report.getDataType());
    EXPECT_EQ(31u, report.getReqID());
    EXPECT_EQ(32u, report.getWaitID());
    EXPECT_EQ(m_Service, report.getReceiverID());
    EXPECT_EQ(m_Service, report.getRequesterID());
    FileTransfer::FileReceivedInfo info;
    ASSERT_TRUE(info.read(report));
    EXPECT_EQ(Binary16(), info.m_SourceNode);
    EXPECT_EQ(testId(0x73), info.m_SessionID);
    EXPECT_EQ(L"/in", info.m_RootPath);
    EXPECT_EQ(L"/in/a/b.txt", info.m_FullPath);
    EXPECT_EQ(L"a/b.txt", info.m_LocalPath);
    EXPECT_EQ(12345u, info.m_FileSize);

    // Nobody waiting, or a service this MainUnit does not hold: no report.
    const FileTransfer::ResponseData nobody;
    const FileTransfer::ResponseData elsewhere(testId(0x74), 1, 0, 0, 2);
    // A default ResponseData, a service id this frame does not hold and a null pointer must each
    // produce no message.
    for (const FileTransfer::ResponseData* data : {&nobody, &elsewhere, static_cast<const FileTransfer::ResponseData*>(nullptr)})
        frame->getHandOver().onFileReceived(FileTransfer::FileReceivedEventArgs(testId(0x73), L"/in", data, L"/in/x", L"x", 1));
    EXPECT_FALSE(hasPendingMessage(*m_pSocket));
}

TEST_F(MUFrameFileTransfer, TheAgentLearnsTheFilesTheRunningSystemLivesOn) {
    ASSERT_TRUE(m_pAgent->m_LiveFiles);
    std::vector<std::string> live;
    // Both sides are canonicalised so that different spellings of the same path still match.
    for (const std::string& file : m_pAgent->m_LiveFiles()) live.push_back(std::filesystem::weakly_canonical(file));
    const std::string systemDir = frame->getBinFileMng()->getSystemDir();
    const std::string confDir = KessTypes::Convert::toAString(frame->getConf().getCfgPath());
    // The public snapshot, two further system-directory files and the configuration file with its
    // backup must all be in the live list.
    for (const std::string& file : {frame->getBinFileMng()->getPublicSnapshotPath(), systemDir + "/public.os~",
                                    systemDir + "/OriginZip.props", confDir + "/mu.ini", confDir + "/mu.ini.bak"}) {
        // The missing path is streamed into the failure message.
        EXPECT_NE(live.end(), std::find(live.begin(), live.end(), std::filesystem::weakly_canonical(file).string()))
            << file;
    }
}

}  // namespace
