// Requests of services to a MainUnit of another system: a MainUnit frame of one system on 127.0.0.2
// with raw services on its local link, the MainUnit host of another system on 127.0.0.3, both
// taking messages of foreign systems and hearing each other's heartbeats. The services' own
// MainUnit lets a request go only as it would within its system; the other system's MainUnit takes
// from a foreign MainUnit only the node questions, whose askers' credentials it checks itself.

#include <gtest/gtest.h>

#include <filesystem>

#include "KessTools/Mutex.h"
#include "KessTypes/Convert.h"
#include "KessTypes/KMVersion.h"
#include "KessVaro/MUInstanceMng.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/SystemChangePayloads.h"
#include "mainunit/MUConfSerializer.h"
#include "mainunit/MUSystemChange.h"
#include "node/NetworkInfo.h"
#include "support/RawFrames.h"
#include "sync/LogOnFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

constexpr std::int32_t refusedCode(std::uint32_t value) { return static_cast<std::int32_t>(value); }

class ForeignSystemRoad : public LogOnFixture {
protected:
    void SetUp() override {
        LogOnFixture::SetUp();
        enableMainUnitLink();
        conf.ExternalCommunication.HeartbeatInterval = 100;
        conf.ExternalCommunication.HeartbeatConsumerTime = 10000;
        conf.ExternalCommunication.ForeignSystemMsgs = true;
        conf.ExternalCommunication.ScanNetwork = true;

        // The other system's host starts first: it makes the process's network registry.
        MUConf other = conf;
        other.setSystemID(otherSystem);
        other.setDataPath(otherData());
        other.ExternalCommunication.Listen = L"127.0.0.3:0";
        other.Logging.Enabled = false;
        std::filesystem::create_directories(otherCfg());
        ASSERT_TRUE(MUConfSerializer::saveFile(other, KessTypes::Convert::toWString(otherCfg()), false));
        host = std::make_unique<MUInstanceMng>();
        const char* args[] = {"KessVaroMainUnit"};
        const KessTypes::KMVersion version("test", 3, 1, 4, 1, "Beta", "Debug", "Dec 14 2026", "16:30:00", "cc",
                                           "Linux", "none");
        host->configure(KessTypes::Convert::toWString(otherCfg()), version, 1, args);
        ASSERT_EQ(0, host->init());
        ASSERT_EQ(0, host->start());
        otherMainUnit = host->getMainUnitID(0);
        ASSERT_NE(nullptr, NetworkRegistry::getInstance());

        startFrame();
        // Heard by its heartbeats, which say it takes messages of foreign systems.
        ASSERT_TRUE(waitFor([&] { return NetworkRegistry::getInstance()->isKnownMU(otherSystem, otherMainUnit); },
                            20000));
        savedConf = TempFolder::read(otherCfg() + "/mu.ini");
        ASSERT_FALSE(savedConf.empty());
    }

    void TearDown() override {
        // This frame uses the registry the host made and removes with its end.
        frame.reset();
        host.reset();
        LogOnFixture::TearDown();
    }

    std::string otherCfg() const { return m_Dir / "otherCfg"; }
    std::string otherData() const { return m_Dir / "otherData/"; }
    std::string otherSystemDir(const Binary16& id) const { return otherData() + "System_" + id.toString(); }

    MUFrame& otherFrame() {
        KessTools::MutexLock lock(host->getFramesLock());
        return *host->getFrames()[0];
    }

    // A request of a raw service of this frame for the other system's MainUnit, as a service sends
    // it: the frame names the other system, the responder that MainUnit.
    template <class P>
    void askOtherSystem(KessTools::Socket& s, const Binary16& service, const P& payload, std::uint32_t reqId) {
        RequestMsg msg = serviceRequest(otherSystem, service, muId(), reqId, reqId + 1000);
        msg.setResponder(EDDIEndpointType_MainUnit, otherMainUnit);
        ASSERT_TRUE(payload.write(msg));
        ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize()));
    }

    // The next response on the socket; the frame's publications and heartbeats before it are passed.
    static ResponseMsg nextResponse(KessTools::Socket& s) {
        for (;;) {
            const std::vector<std::uint8_t> bytes = next(s);
            if (bytes.empty()) return ResponseMsg();
            if (bytes[26] == EDDIMsgType_Response) return ResponseMsg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
    }

    SystemChangeRequest createAndUse(const Binary16& dest) const {
        SystemChangeRequest r;
        r.m_Cmd = 4;
        r.m_SystemID = otherSystem;
        r.m_DestSystemID = dest;
        r.m_ReceiverType = 1;
        r.m_ReceiverIDs = KessTypes::KVAArray(13);
        r.m_ReceiverIDs.add(otherMainUnit);
        r.m_UseDestSystem = 1;
        return r;
    }

    // The other system is as it was: its frame runs on it, no new system's folder, "mu.ini" as saved.
    void expectOtherSystemUnchanged(const Binary16& dest) {
        EXPECT_FALSE(host->getSystemChange().isBusy());
        EXPECT_EQ(otherSystem, host->getSystemID(0));
        EXPECT_FALSE(std::filesystem::exists(otherSystemDir(dest)));
        EXPECT_TRUE(std::filesystem::exists(otherSystemDir(otherSystem) + "/public.osd"));
        EXPECT_EQ(savedConf, TempFolder::read(otherCfg() + "/mu.ini"));
    }

    const Binary16 otherSystem = testId(0x5C, 0x07);
    Binary16 otherMainUnit;
    std::unique_ptr<MUInstanceMng> host;
    std::string savedConf;
};

// A system change for the other system's MainUnit: refused by the asking service's own MainUnit as
// within its system (not logged on, no administrator), and by the other system's MainUnit also for
// an administrator, whom it cannot check. Each refusal is answered with its code.
TEST_F(ForeignSystemRoad, SystemChangesForAnotherSystemAreRefusedAndAnswered) {
    addUser(testId(0x5D, 0x01), L"clerk", L"pw", 1);
    struct Case {
        const char* name;
        enum { NotLoggedOn, User, Background } asker;
        std::uint16_t answerType;
        std::int32_t code;
    };
    const Case cases[] = {
        {"not logged on", Case::NotLoggedOn, ECustomMsgDataType_GenericResponse, refusedCode(0xFFF02B87)},
        {"user with rights 1", Case::User, ECustomMsgDataType_SystemChangeResponse, refusedCode(0xFFF02B5A)},
        {"background service", Case::Background, ECustomMsgDataType_SystemChangeResponse, refusedCode(0xFFF02C32)},
    };
    const Binary16 dest = testId(0x5E, 0x01);
    std::uint32_t reqId = 10;
    unsigned char n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Binary16 svc = testId(0x5F, ++n);
        KessTools::Socket& s = connectService(svc, c.asker == Case::Background);
        if (c.asker == Case::User) {
            request(s, svc, hmiLogOn(svc, conf.getSystemID(), L"clerk", L"pw"), 1);
            ASSERT_EQ(0, answer<LogOnResponse>(s).m_ErrorCode);
        }
        askOtherSystem(s, svc, createAndUse(dest), ++reqId);
        ResponseMsg refused = nextResponse(s);
        ASSERT_EQ(c.answerType, refused.getDataType());
        EXPECT_EQ(reqId, refused.getReqID());
        EXPECT_EQ(reqId + 1000, refused.getWaitID());
        EXPECT_EQ(svc, refused.getRequesterID());
        std::int32_t code = 0;
        if (c.answerType == ECustomMsgDataType_GenericResponse) {
            GenericResponse payload;
            ASSERT_TRUE(payload.read(refused));
            EXPECT_EQ(ECustomMsgDataType_SystemChangeRequest, payload.m_ResponseType);
            code = payload.m_ErrorCode;
        } else {
            SystemChangeResponse payload;
            ASSERT_TRUE(payload.read(refused));
            code = payload.m_ErrorCode;
        }
        EXPECT_EQ(c.code, code);
        expectOtherSystemUnchanged(dest);
    }
}

// What a host that introduces itself as a MainUnit of a third system sends the other system's
// MainUnit, unchecked by any MainUnit before: a system change for that MainUnit and one for a
// service on its local link are refused and answered there, and the service receives nothing.
TEST_F(ForeignSystemRoad, AForeignMainUnitGetsNothingButNodeQuestionsServed) {
    const Binary16 stranger = testId(0x5B, 0x01), strangerSystem = testId(0x5B, 0x02);
    const Binary16 asker = testId(0x5B, 0x03), svc = testId(0x5F, 0x20), dest = testId(0x5E, 0x02);
    KessTools::Socket& service = m_Sockets.emplace_back();
    registerService(service, otherFrame().getDDI()->getLocalLink()->getListenPort(), svc, otherSystem);
    ASSERT_TRUE(waitFor([&] { return otherFrame().getOwnMUEntry()->isServiceConnected(svc); }));
    const std::uint16_t linkPort = otherFrame().getDDI()->getMainUnitLink()->getListenPort();
    struct Case {
        const char* name;
        std::uint8_t responderType;
        Binary16 responder;
        std::uint16_t receiverType;
    };
    const Case cases[] = {
        {"its MainUnit", EDDIEndpointType_MainUnit, otherMainUnit, 1},
        {"a service of its MainUnit", EDDIEndpointType_Service, svc, 0},
    };
    std::uint32_t reqId = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As a foreign-system connector does it: its heartbeat first, then the request.
        KessTools::Socket link;
        ASSERT_EQ(0, link.init(KessTools::Socket::EType_TCP));
        ASSERT_EQ(0, link.bind("127.0.0.6", 0));
        ASSERT_EQ(0, link.connect("127.0.0.3", linkPort));
        HeartbeatMsg hello;
        hello.setSystemID(strangerSystem);
        hello.setSender(EDDIEndpointType_MainUnit, stranger);
        hello.setConnectivity(EConnectivity_ForeignSystemMsgs);
        ASSERT_EQ(0, link.send(hello.getFrame(), DDI_HEARTBEAT_SIZE));
        SystemChangeRequest change = createAndUse(dest);
        change.m_ReceiverType = c.receiverType;
        change.m_ReceiverIDs = KessTypes::KVAArray(13);
        change.m_ReceiverIDs.add(c.responder);
        RequestMsg msg;
        msg.setSystemID(strangerSystem);
        msg.setSender(EDDIEndpointType_MainUnit, stranger);
        msg.setReceiver(EDDIEndpointType_MainUnit, otherMainUnit);
        msg.setRequester(EDDIEndpointType_Service, asker);
        msg.setResponder(c.responderType, c.responder);
        msg.setReqID(++reqId);
        ASSERT_TRUE(change.write(msg));
        ASSERT_EQ(0, link.send(msg.getFrame(), msg.getSize()));

        const std::vector<std::uint8_t> bytes = readFrame(link);
        ASSERT_FALSE(bytes.empty());
        ResponseMsg refused(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        ASSERT_EQ(ECustomMsgDataType_SystemChangeResponse, refused.getDataType());
        EXPECT_EQ(reqId, refused.getReqID());
        EXPECT_EQ(asker, refused.getRequesterID());
        SystemChangeResponse payload;
        ASSERT_TRUE(payload.read(refused));
        EXPECT_EQ(refusedCode(0xFFF02C32), payload.m_ErrorCode);
        // The request would have gone on before the answer, on the same thread.
        EXPECT_FALSE(hasPendingMessage(service));
        link.close();
    }
    expectOtherSystemUnchanged(dest);
}

// A node question carries its asker's credentials, which the other system's MainUnit checks with
// its own users: an administrator of that system is answered with what the node runs.
TEST_F(ForeignSystemRoad, NodeQuestionsAreAnsweredByTheOtherSystemForItsUsers) {
    addUserTo(*otherFrame().getObjMng(), testId(0x5D, 0x02), L"admin", L"secret", 8);
    struct Case {
        const char* name;
        std::wstring user;
        std::wstring password;
        std::int32_t code;
    };
    const Case cases[] = {
        {"administrator", L"admin", L"secret", 0},
        {"unknown user", L"nobody", L"secret", refusedCode(0xFFF02B63)},
    };
    const Binary16 svc = testId(0x5F, 0x10);
    KessTools::Socket& s = connectService(svc);
    std::uint32_t reqId = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeInfoRequest question;
        question.m_SystemID = otherSystem;
        question.m_NodeID = otherMainUnit;
        question.m_Username = c.user;
        question.m_Passwd = buildPasswordDigest(c.password);
        askOtherSystem(s, svc, question, ++reqId);
        ResponseMsg msg = nextResponse(s);
        ASSERT_EQ(ECustomMsgDataType_NodeInfoResponse, msg.getDataType());
        EXPECT_EQ(reqId, msg.getReqID());
        NodeInfoResponse info;
        ASSERT_EQ(0, NetworkInfo::receiveNodeInfoResponse(msg, info));
        EXPECT_EQ(c.code, info.m_ErrorCode);
        if (c.code == 0) {
            EXPECT_EQ(otherMainUnit, info.m_MainUnitID);
            EXPECT_EQ(otherSystem, info.m_SystemID);
        }
    }
}

}  // namespace
