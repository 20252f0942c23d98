// A started MainUnit frame answering the questions of a raw service on its local link: parameters,
// systems on the computer, nodes of a system and what one node runs; short messages to it; and the
// service-side senders against a stand-in transport.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "KessTypes/Convert.h"
#include "KessVaro/ParamRequest.h"
#include "KessVaro/ShortMessage.h"
#include "KessVaro/SystemsInfo.h"
#include "ddi/MUEntry.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/ParamProcessing.h"
#include "ddi/ServiceEntry.h"
#include "ddi/ShortMsgProcessing.h"
#include "files/BinFileMng.h"
#include "node/NetworkInfo.h"
#include "KessTypes/ResString.h"
#include "objstore/DataTypes.h"
#include "support/LogCapture.h"
#include "sync/LogOnFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// Keeps a copy of every message a payload sender hands it.
class RecordingSender : public MsgSender {
public:
    // The frame bytes are copied, so each message can be rebuilt after the DDIMsg it came from is
    // gone; returning 0 reports success to the sender.
    std::int32_t send(DDIMsg& msg) override {
        sent.emplace_back(msg.getFrame(), msg.getFrame() + msg.getSize());
        return 0;
    }
    std::int32_t send(DDIMsg& msg, KessTools::Socket*) override { return send(msg); }
    // The tests flip mu.m_bConnected to choose between a send and a refusal for a lost MainUnit.
    MUEntry* getOwnMU() override { return &mu; }
    ServiceEntry* getOwnService() override { return &own; }

    // Every recorded request must carry this MainUnit's ID as its receiver, whatever the receiver
    // type.
    MUEntry mu{testId(0x11)};
    ServiceEntry own;
    std::vector<std::vector<std::uint8_t>> sent;
};

// Runs one of the payload printers into a string so that its output can be compared exactly.
template <class P, class Print>
std::string text(const P& payload, Print print) {
    std::ostringstream os;
    print(os, payload);
    return os.str();
}

class NetworkQuestions : public LogOnFixture {
protected:
    // The registry is created before the frame starts, and TearDown destroys it only after the
    // base TearDown has stopped the frame.
    void SetUp() override {
        LogOnFixture::SetUp();
        ASSERT_TRUE(NetworkRegistry::create());
        // With the MainUnit link: remote MainUnits can be asked and foreign systems are looked up.
        enableMainUnitLink();
        startFrame();
    }

    void TearDown() override {
        LogOnFixture::TearDown();
        NetworkRegistry::destroy();
    }

    // The next response on the socket, as a message.
    ResponseMsg response(KessTools::Socket& s) {
        // Frames that are not responses are skipped; an empty read ends the wait with a recorded
        // failure and a default message, so the test fails instead of blocking.
        for (;;) {
            std::vector<std::uint8_t> bytes = next(s);
            if (bytes.empty()) {
                ADD_FAILURE() << "no answer";
                return ResponseMsg();
            }
            // The message-type byte is read straight from the raw frame before the bytes are
            // wrapped in a ResponseMsg.
            if (bytes[26] == EDDIMsgType_Response) return ResponseMsg(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
    }
    template <class P>
    P read(ResponseMsg msg) {
        P payload;
        // EXPECT rather than ASSERT so a helper returning a value can record the failure and still
        // return the unread payload.
        EXPECT_TRUE(payload.read(msg));
        return payload;
    }
    NodesResponse nodes(ResponseMsg msg) {
        NodesResponse r;
        EXPECT_EQ(0, NetworkInfo::receiveNodesResponse(msg, r));
        return r;
    }
    NodeInfoResponse nodeInfo(ResponseMsg msg) {
        NodeInfoResponse r;
        EXPECT_EQ(0, NetworkInfo::receiveNodeInfoResponse(msg, r));
        return r;
    }
};

// ---- parameters

TEST(ParamPayloads, PrintAndRefuseAnUnknownReceiverType) {
    // The printed text shows the defaults: ParamAccess 1, ReceiverType 1 and an empty ReceiverID.
    ParamRequest request;
    request.m_Params = {{L"a", L"1"}, {L"b", L"2"}, {L"c", L"3"}};
    EXPECT_EQ("ParamAccess: 1, Key[0]: a, Value[0]: 1, Key[1]: b, Value[1]: 2, Key[2]: c, Value[2]: 3, "
              "ReceiverType: 1, ReceiverID: 00000000-0000-0000-0000-000000000000",
              text(request, printParamRequest));
    ParamResponse response;
    response.m_Params = {{L"k", L"v"}};
    EXPECT_EQ("Parameter vector: , Key[0]: k, Value[0]: v, ErrorCode: 0", text(response, printParamResponse));

    // Each case gives a receiver type and ID, the expected result and, on success, the responder
    // the recorded message must name.
    struct Case {
        std::uint32_t receiverType;
        Binary16 receiverId;
        std::int32_t result;
        std::uint8_t responderType;
        Binary16 responder;
    };
    RecordingSender sender;
    sender.mu.m_bConnected = true;
    sender.own.m_ServiceID = testId(0x12);
    const Binary16 other = testId(0x13);
    // Traced: type 1 with an empty ID makes the own MainUnit (testId 0x11) the responder; type 1
    // with other makes other a MainUnit responder; type 0 makes other a Service responder; type 2
    // is refused and nothing is sent.
    const std::vector<Case> cases = {
        {1, Binary16::EMPTY, 0, EDDIEndpointType_MainUnit, sender.mu.m_MainUnitID},  // the own MainUnit
        {1, other, 0, EDDIEndpointType_MainUnit, other},
        {0, other, 0, EDDIEndpointType_Service, other},
        {2, other, static_cast<std::int32_t>(0xFFF02C20), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiverType);
        sender.sent.clear();
        request.m_ReceiverType = c.receiverType;
        request.m_ReceiverID = c.receiverId;
        RequestMsg msg;
        EXPECT_EQ(c.result, ParamProcessing::sendParamRequest(request, msg, sender));
        // ASSERT so a refused case never indexes an empty sent list.
        ASSERT_EQ(c.result == 0 ? 1u : 0u, sender.sent.size());
        if (c.result != 0) continue;
        RequestMsg out(sender.sent[0].data(), static_cast<std::uint32_t>(sender.sent[0].size()));
        EXPECT_EQ(c.responderType, out.getResponderType());
        EXPECT_EQ(c.responder, out.getResponderID());
        EXPECT_EQ(sender.mu.m_MainUnitID, out.getReceiverID());
    }
    // request still carries receiver type 2 from the last case, yet the result is not that case's
    // code, so a lost MainUnit is reported before the receiver type is checked.
    sender.mu.m_bConnected = false;
    RequestMsg unsent;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C22), ParamProcessing::sendParamRequest(request, unsent, sender));
}

// The MainUnit echoes request ID 31 and wait ID 17 and answers with an empty parameter list and
// error 0; ParamAccess 7 changes nothing.
TEST_F(NetworkQuestions, MainUnitAnswersAnyParamRequestEmptyWithItsIds) {
    const Binary16 svc = testId(0x21);
    KessTools::Socket& s = connectService(svc);
    ParamRequest question;
    question.m_Params = {{L"a", L"1"}};
    question.m_ParamAccess = 7;
    request(s, svc, question, 31, 17);
    ResponseMsg msg = response(s);
    EXPECT_EQ(31u, msg.getReqID());
    EXPECT_EQ(17u, msg.getWaitID());
    const ParamResponse answer = read<ParamResponse>(msg);
    EXPECT_TRUE(answer.m_Params.empty());
    EXPECT_EQ(0, answer.m_ErrorCode);
}

// ---- short messages

TEST(ShortMessages, SenderAddressesByReceiverType) {
    RecordingSender sender;
    sender.mu.m_bConnected = true;
    sender.own.m_ServiceID = testId(0x14);
    ShortMessage message;
    message.m_ShortMsg = L"hello";
    message.m_ReceiverID = testId(0x15);
    struct Case {
        std::uint32_t receiverType;
        std::int32_t result;
        std::vector<Binary16> consumers;
    };
    // Type 0 puts the receiver ID in the consumer list; type 1 leaves it empty; type 3 is refused
    // before anything is sent.
    const std::vector<Case> cases = {
        {0, 0, {testId(0x15)}},
        {1, 0, {}},
        {3, static_cast<std::int32_t>(0xFFF02C27), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiverType);
        sender.sent.clear();
        message.m_ReceiverType = c.receiverType;
        PublishMsg msg;
        EXPECT_EQ(c.result, ShortMsgProcessing::sendShortMessage(message, msg, sender));
        ASSERT_EQ(c.result == 0 ? 1u : 0u, sender.sent.size());
        if (c.result != 0) continue;
        PublishMsg out(sender.sent[0].data(), static_cast<std::uint32_t>(sender.sent[0].size()));
        std::vector<Binary16> consumers;
        out.getConsumers(consumers);
        EXPECT_EQ(c.consumers, consumers);
        ShortMessage back;
        // The published message is decoded again to show that the text and the receiver type
        // survive the trip.
        EXPECT_EQ(0, ShortMsgProcessing::receiveShortMessage(out, back));
        EXPECT_EQ(L"hello", back.m_ShortMsg);
        EXPECT_EQ(c.receiverType, back.m_ReceiverType);
    }
    // The message still has type 3 from the last case, but a lost MainUnit gives its own code and
    // log line, so connection is checked first.
    sender.mu.m_bConnected = false;
    // The capture must exist before the call whose log line it has to catch.
    LogCapture log;
    PublishMsg msg;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C29), ShortMsgProcessing::sendShortMessage(message, msg, sender));
    EXPECT_TRUE(log.contains("Sending ShortMessage failed, receiver is not available. Error code: -1037271"));
}

TEST_F(NetworkQuestions, MainUnitLogsAShortMessageForIt) {
    const Binary16 svc = testId(0x22);
    KessTools::Socket& s = connectService(svc);
    LogCapture log;
    ShortMessage message;
    message.m_Identifier = testId(0x23);
    message.m_ShortMsg = L"to the MainUnit";
    PublishMsg msg;
    // The service is both sender and publisher and the MainUnit is the receiver, as in a message
    // from the service to its MainUnit.
    msg.setSystemID(conf.getSystemID());
    msg.setSender(EDDIEndpointType_Service, svc);
    msg.setPublisher(EDDIEndpointType_Service, svc);
    msg.setReceiver(EDDIEndpointType_MainUnit, muId());
    ASSERT_TRUE(message.write(msg));
    ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize()));
    // The expected text is built with the same printer the MainUnit uses, so the test does not
    // depend on the printer's format.
    std::ostringstream expected;
    printShortMessage(expected, message);
    // The log line appears only once the frame has handled the message, so the test polls for it.
    EXPECT_TRUE(waitFor([&] { return log.contains("ShortMessage received: " + expected.str()); }));
}

// ---- systems

TEST_F(NetworkQuestions, SystemsOfTheComputerByZone) {
    const Binary16 svc = testId(0x24);
    KessTools::Socket& s = connectService(svc);
    // Beside the running system's own folder: a folder without a snapshot, which does not count.
    std::filesystem::create_directories(dataDir() + "/empty");
    // The running system's folder is named System_ plus its ID; its public.osd is what makes it
    // count as a system on the computer.
    const std::string ownFolder = dataDir() + "/System_" + KessTypes::Convert::toAString(conf.getSystemID());
    ASSERT_TRUE(std::filesystem::exists(ownFolder + "/public.osd"));

    struct Case {
        std::uint32_t zone;
        std::size_t local;
    };
    // No other system is on the network here; an unknown zone is answered empty.
    for (const Case& c : std::vector<Case>{{0, 1}, {1, 0}, {2, 1}, {7, 0}}) {
        SCOPED_TRACE(c.zone);
        // Request ID 40 plus the zone gives each case its own ID (40, 41, 42, 47) to match against
        // the response.
        request(s, svc, SystemsInfoRequest(static_cast<ESystemsInfoZone>(c.zone)), 40 + c.zone);
        ResponseMsg msg = response(s);
        EXPECT_EQ(40 + c.zone, msg.getReqID());
        SystemsInfoResponse answer;
        ASSERT_EQ(0, NetworkInfo::receiveSystemsInfoResponse(msg, answer));
        EXPECT_EQ(0, answer.m_ErrorCode);
        EXPECT_EQ(c.local, answer.getSystemsLocalhostCount());
        // With no other system on the network, every zone reports zero network systems.
        EXPECT_EQ(0u, answer.getSystemsNetworkCount());
        if (c.local) {
            const SystemLocalhost own = answer.getSystemLocalhost(0);
            EXPECT_EQ(ownFolder, KessTypes::Convert::toAString(own.Path));
            EXPECT_EQ(conf.getSystemID(), own.SystemID);
        }
    }

    // An unreadable question is still answered.
    RequestMsg empty;
    // The data type is set but no payload is written, so the MainUnit cannot read the question; it
    // still answers request 49, with an error and no systems.
    empty.setSystemID(conf.getSystemID());
    empty.setSender(EDDIEndpointType_Service, svc);
    empty.setReceiver(EDDIEndpointType_MainUnit, muId());
    empty.setRequester(EDDIEndpointType_Service, svc);
    empty.setResponder(EDDIEndpointType_MainUnit, muId());
    empty.setReqID(49);
    empty.setDataType(ECustomMsgDataType_SystemsInfoRequest);
    ASSERT_EQ(0, s.send(empty.getFrame(), empty.getSize()));
    SystemsInfoResponse answer;
    ResponseMsg refused = response(s);
    ASSERT_EQ(0, NetworkInfo::receiveSystemsInfoResponse(refused, answer));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BFB), answer.m_ErrorCode);
    EXPECT_EQ(0u, answer.getSystemsLocalhostCount());
}

// ---- nodes

TEST_F(NetworkQuestions, NodesOfTheOwnAndOfForeignSystems) {
    const Binary16 svc = testId(0x25);
    KessTools::Socket& s = connectService(svc);
    // The user exists so that the foreign cases can tell a valid user, an unknown name and a wrong
    // password apart.
    addUser(testId(0x26), L"operator", L"secret");
    struct Case {
        const char* name;
        Binary16 system;
        std::wstring user;
        std::wstring password;
        std::int32_t code;
        std::size_t nodes;
    };
    const Binary16 foreign = testId(0x27);
    // Only the own system lists a node (its MainUnit); every foreign case fails with no nodes,
    // even with valid credentials, and each answer echoes the system asked about.
    const std::vector<Case> cases = {
        {"own system", conf.getSystemID(), L"", L"", 0, 1},
        {"foreign, valid user", foreign, L"operator", L"secret", static_cast<std::int32_t>(0xFFF02C04), 0},
        {"foreign, unknown user", foreign, L"nobody", L"secret", static_cast<std::int32_t>(0xFFF02B63), 0},
        {"foreign, wrong password", foreign, L"operator", L"wrong", static_cast<std::int32_t>(0xFFF02B64), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodesRequest question;
        question.m_SystemID = c.system;
        question.m_Username = c.user;
        // The password is always sent as a digest, even the empty one of the own-system case.
        question.m_Passwd = buildPasswordDigest(c.password);
        // All cases reuse request ID 50; responses are read in order, one per question.
        request(s, svc, question, 50);
        const NodesResponse answer = nodes(response(s));
        EXPECT_EQ(c.code, answer.m_ErrorCode);
        EXPECT_EQ(c.system, answer.m_SystemID);
        ASSERT_EQ(c.nodes, answer.m_Nodes.size());
        if (c.nodes) {
            EXPECT_EQ(muId(), answer.m_Nodes[0].MainUnitID);
        }
    }
}

TEST(NodePayloads, PrintersHideThePasswordDigest) {
    NodeInfoRequest request;
    request.m_Username = L"operator";
    request.m_Passwd = buildPasswordDigest(L"secret");
    const std::string printed = text(request, printNodeInfoRequest);
    EXPECT_EQ("Username: operator, Passwd: ***, SystemID: 00000000-0000-0000-0000-000000000000, NodeID: "
              "00000000-0000-0000-0000-000000000000",
              printed);
    // The digest's text form must appear nowhere in the printed line, not just be replaced at the
    // Passwd label.
    EXPECT_EQ(std::string::npos, printed.find(KessTypes::Convert::toAString(request.m_Passwd)));
    NodesResponse empty;
    EXPECT_EQ("ErrorCode: 0, SystemID: 00000000-0000-0000-0000-000000000000, Nodes: ", text(empty, printNodesResponse));

    // A service whose MainUnit is gone cannot ask.
    LogCapture log;
    RequestMsg msg;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C03),
              NetworkInfo::sendNodesRequest(NodesRequest(), msg, nullptr, nullptr, testId(0x28)));
    EXPECT_TRUE(log.contains("Sending NodesRequest request failed, receiver is not available. Error code: -1037309"));
}

TEST_F(NetworkQuestions, NodeInformationAnsweredOrRefused) {
    const Binary16 svc = testId(0x29);
    KessTools::Socket& s = connectService(svc);
    addUser(testId(0x2A), L"operator", L"secret");
    const Binary16 gone = testId(0x2C), foreign = testId(0x2D);
    // Adding a remote MainUnit and releasing the entry at once leaves it known but without a link,
    // which is the disconnected node below.
    MUEntry* entry = frame->getDDI()->addRemoteMU(gone);
    frame->getDDI()->releaseMU(entry);

    // What the node runs: an application type, an application of it and a service.
    const Binary16 appType = testId(0x30), app = testId(0x31), serviceObj = testId(0x32);
    {
        // Each object is created, given attributes, registered and freed before h is reused; all
        // of this happens under the store's lock.
        KessTools::CriticalSection::Lock lock(store().getLock());
        ObjHandle* h = nullptr;
        ASSERT_EQ(0, store().newObj(h, 1020000, appType, 1, Binary16::EMPTY));
        const KessTypes::ResString name(Binary16::EMPTY, std::wstring(L"Feeder"));
        // The attribute setters pass on any non-negative result, while newObj and registerObj must
        // return exactly 0.
        ASSERT_LE(0, store().setAttribUnsaveResString(h, false, 1, Binary16::EMPTY, 5, &name, 1, false));
        ASSERT_LE(0, store().setAttribUnsave(h, false, 1, Binary16::EMPTY, 6, std::wstring(L"Maker"), false));
        ASSERT_EQ(0, store().registerObj(h, Binary16::EMPTY, false));
        freeObjHandle(&store(), h);
        ASSERT_EQ(0, store().newObj(h, 23, app, 1, Binary16::EMPTY));
        // The application refers to appType and to the service svc by ID; that one service
        // reference is what the Services count of 1 checks below.
        ASSERT_LE(0, store().setAttribUnsave<DT::ID>(h, false, 1, Binary16::EMPTY, 3, &appType, 1, false));
        ASSERT_LE(0, store().setAttribUnsave(h, false, 1, Binary16::EMPTY, 4, std::wstring(L"Barn feeder"), false));
        ASSERT_LE(0, store().setAttribUnsave<DT::ID>(h, false, 1, Binary16::EMPTY, 6, &svc, 1, false));
        ASSERT_EQ(0, store().registerObj(h, Binary16::EMPTY, false));
        freeObjHandle(&store(), h);
        // The service object is bound to svc and carries the name and version that the services
        // list is checked for.
        ASSERT_EQ(0, store().newObj(h, 1010000, serviceObj, 1, Binary16::EMPTY));
        ASSERT_LE(0, store().setAttribUnsave<DT::ID>(h, false, 1, Binary16::EMPTY, 6, &svc, 1, false));
        ASSERT_LE(0, store().setAttribUnsave(h, false, 1, Binary16::EMPTY, 16, std::wstring(L"feeding"), false));
        ASSERT_LE(0, store().setAttribUnsave(h, false, 1, Binary16::EMPTY, 5, std::wstring(L"1.2"), false));
        ASSERT_EQ(0, store().registerObj(h, Binary16::EMPTY, false));
        freeObjHandle(&store(), h);
    }

    // The MainUnit itself: its system, its type definitions and the three lists.
    NodeInfoRequest own;
    own.m_SystemID = conf.getSystemID();
    own.m_NodeID = muId();
    request(s, svc, own, 60);
    const NodeInfoResponse self = nodeInfo(response(s));
    EXPECT_EQ(0, self.m_ErrorCode);
    EXPECT_EQ(muId(), self.m_MainUnitID);
    EXPECT_EQ(conf.getSystemID(), self.m_SystemID);
    EXPECT_EQ(frame->getDDI()->getSystemName(), self.m_SystemName);
    EXPECT_EQ(frame->getBinFileMng()->getMetadataVersion(), self.m_MetadataVersion);
    // Each flag is set by any matching entry in its list; other entries are allowed.
    bool serviceListed = false, typeListed = false, appListed = false;
    for (const ServiceInfo& info : self.m_Services)
        serviceListed = serviceListed || (info.ServiceID == svc && info.ServiceName == L"feeding" &&
                                          info.ServiceVersion == L"1.2");
    for (const AppTypeInfo& info : self.m_AppTypes)
        typeListed = typeListed || (info.AppTypeID == appType && info.AppTypeCompany == L"Maker" &&
                                    info.AppTypeName.toStr() == "Feeder");
    for (const AppInfo& info : self.m_Apps)
        appListed = appListed || (info.AppID == app && info.AppTypeID == appType && info.AppName == L"Barn feeder" &&
                                  info.Services.getCount() == 1);
    EXPECT_TRUE(serviceListed);
    EXPECT_TRUE(typeListed);
    EXPECT_TRUE(appListed);

    struct Case {
        const char* name;
        Binary16 system;
        Binary16 node;
        std::wstring user;
        std::int32_t code;
    };
    // An unknown node and a known node without a link get different codes; foreign systems are
    // checked by user first, and even a valid user gets an error here.
    const std::vector<Case> cases = {
        {"unknown node", conf.getSystemID(), testId(0x2E), L"", static_cast<std::int32_t>(0xFFF02C0F)},
        {"disconnected node", conf.getSystemID(), gone, L"", static_cast<std::int32_t>(0xFFF02C0B)},
        {"foreign, unknown user", foreign, testId(0x2E), L"nobody", static_cast<std::int32_t>(0xFFF02B63)},
        {"foreign, valid user", foreign, testId(0x2E), L"operator", static_cast<std::int32_t>(0xFFF0AAA0)},
    };
    // ++id gives the cases request IDs 71 to 74.
    std::uint32_t id = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeInfoRequest question;
        question.m_SystemID = c.system;
        question.m_NodeID = c.node;
        question.m_Username = c.user;
        // The digest of the operator's real password, so only the user name differs between the
        // foreign cases.
        question.m_Passwd = buildPasswordDigest(L"secret");
        // An unknown user makes the service wait before its next credentials are checked.
        passBackOff();
        // The frame names the own system; the question names another.
        request(s, svc, question, ++id);
        ResponseMsg msg = response(s);
        EXPECT_EQ(id, msg.getReqID());
        EXPECT_EQ(c.code, nodeInfo(msg).m_ErrorCode);
    }
}

// A question about another MainUnit addressed as a service's sender addresses it, to the node asked:
// a node the MainUnit does not know, or knows but has no link to, is answered for by the service's
// own MainUnit, also before the service has logged on.
TEST_F(NetworkQuestions, NodeInformationAboutAnotherMainUnitIsAnsweredByTheOwn) {
    const Binary16 gone = testId(0x2C, 0x02);
    MUEntry* entry = frame->getDDI()->addRemoteMU(gone);
    frame->getDDI()->releaseMU(entry);
    struct Case {
        const char* name;
        Binary16 node;
        bool loggedOn;
        std::int32_t code;
    };
    const Case cases[] = {
        {"unknown node", testId(0x2E, 0x02), true, static_cast<std::int32_t>(0xFFF02C0F)},
        {"disconnected node", gone, true, static_cast<std::int32_t>(0xFFF02C0B)},
        {"unknown node, before the log-on", testId(0x2E, 0x03), false, static_cast<std::int32_t>(0xFFF02C0F)},
    };
    // n gives each case its own service (testId 0x2F, n), request ID 81 to 83 and wait ID 91 to
    // 93.
    unsigned char n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Binary16 svc = testId(0x2F, ++n);
        // The third case connects without logging on, and its question is still answered.
        KessTools::Socket& s = connectService(svc, c.loggedOn);
        NodeInfoRequest question;
        question.m_SystemID = conf.getSystemID();
        question.m_NodeID = c.node;
        RequestMsg msg = addressedRequest(svc, 80 + n, 90 + n);
        // The node asked becomes the responder, in place of what addressedRequest put there.
        msg.setResponder(EDDIEndpointType_MainUnit, c.node);
        ASSERT_TRUE(question.write(msg));
        ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize()));
        ResponseMsg answer = response(s);
        EXPECT_EQ(80u + n, answer.getReqID());
        EXPECT_EQ(90u + n, answer.getWaitID());
        // The answer names the node asked as its responder, although the service's own MainUnit
        // gave it.
        EXPECT_EQ(c.node, answer.getResponderID());
        // ASSERT so a response of another type is never decoded as node information.
        ASSERT_EQ(ECustomMsgDataType_NodeInfoResponse, answer.getDataType());
        EXPECT_EQ(c.code, nodeInfo(answer).m_ErrorCode);
    }
}

// A second MainUnit of the system on 127.0.0.3, found by heartbeats: asked in the first one's place.
class TwoMainUnits : public NetworkQuestions {
protected:
    void SetUp() override {
        // LogOnFixture::SetUp is called directly, so NetworkQuestions::SetUp and its
        // enableMainUnitLink are skipped; the second MainUnit's configuration is taken before the
        // first frame starts.
        LogOnFixture::SetUp();
        ASSERT_TRUE(NetworkRegistry::create());
        const MUConf other = twoMainUnits();
        startFrame();
        ASSERT_EQ(0, second.setConf(other));
        ASSERT_EQ(0, second.init());
        ASSERT_EQ(0, second.start());
    }
    void TearDown() override {
        // The second frame is shut down before the inherited TearDown stops the first frame and
        // destroys the registry.
        second.deinit();
        NetworkQuestions::TearDown();
    }
    MUFrame second{nullptr, getMUFrameFeatures()};
};

TEST_F(TwoMainUnits, NodeInformationOfTheOtherMainUnitComesThroughTheOwn) {
    const Binary16 svc = testId(0x2F), other = second.getConf().MainUnitID;
    KessTools::Socket& s = connectService(svc);
    // The second MainUnit is found only through heartbeats, so this wait gets a longer limit than
    // the default.
    ASSERT_TRUE(waitFor([&] { return frame->getDDI()->isMUConnected(other); }, 20000));
    NodeInfoRequest question;
    question.m_SystemID = conf.getSystemID();
    question.m_NodeID = other;
    // Addressed as a service's sender addresses it: the node asked is the responder.
    RequestMsg msg;
    msg.setSystemID(conf.getSystemID());
    msg.setSender(EDDIEndpointType_Service, svc);
    msg.setReceiver(EDDIEndpointType_MainUnit, muId());
    msg.setRequester(EDDIEndpointType_Service, svc);
    // The receiver is the own MainUnit and the responder is the other one, so the question has to
    // travel through the own frame.
    msg.setResponder(EDDIEndpointType_MainUnit, other);
    msg.setReqID(61);
    ASSERT_TRUE(question.write(msg));
    ASSERT_EQ(0, s.send(msg.getFrame(), msg.getSize()));
    ResponseMsg answer = response(s);
    EXPECT_EQ(61u, answer.getReqID());
    const NodeInfoResponse info = nodeInfo(answer);
    EXPECT_EQ(0, info.m_ErrorCode);
    // The answer comes over the service's socket to its own MainUnit, yet it describes the other
    // MainUnit in the same system.
    EXPECT_EQ(other, info.m_MainUnitID);
    EXPECT_EQ(conf.getSystemID(), info.m_SystemID);
}

}  // namespace
