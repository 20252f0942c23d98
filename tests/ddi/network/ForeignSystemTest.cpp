/*
 * Tests how a MainUnit passes requests to the MainUnits of a foreign system and how it returns
 * their answers. The ForeignLink fixture starts MainUnit A with foreign-system messages on and a
 * registered service. It also registers two foreign MainUnits with the network registry, both
 * pointing at one listener the test serves by hand. Each test either drives the
 * ForeignSystemConnector directly or sends through the service's socket. It then reads what
 * arrives at the listener, writes answers back by hand, and checks what the service receives and
 * which errors are logged. The last test builds its own nodes to cover setups where foreign
 * requests cannot be sent.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/TCPConnectorMUInt.h"
#include "NetworkFixture.h"
#include "ddi/ForeignSystemConnector.h"
#include "ddi/NetworkRegistry.h"
#include "ddi/messages/GenericResponse.h"
#include "support/LogCapture.h"

using KessTools::Socket;
using KessTypes::Binary16;
using namespace KessVaro;
using namespace KessVaroTest;

namespace {

const Binary16 HOME_SYSTEM = testId(0x30, 0x04);
const Binary16 FOREIGN = testId(0x31, 0x04);
const Binary16 F_ID = testId(0x60);
const Binary16 F2_ID = testId(0x61);
const Binary16 SERVICE = testId(0x71);

// A MainUnit of a foreign system: a listener whose links the test serves by hand, known to the
// network registry from its heartbeat.
class ForeignLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NetworkRegistry::create());
        // Binding to port 0 lets the system pick a free port, which announce then places in each
        // heartbeat as the data port.
        ASSERT_EQ(0, listener.init(Socket::EType_TCP));
        ASSERT_EQ(0, listener.bind("127.0.0.5", 0));
        ASSERT_EQ(0, listener.listen(4));
        // Both foreign MainUnits share the one listener; only F_ID claims it accepts
        // foreign-system messages, so a request to F2_ID must be refused before any connect.
        announce(F_ID, EConnectivity_ForeignSystemMsgs);
        announce(F2_ID, 0);

        ExtCommunicationConf ext = networkSettings("127.0.0.2", freeUdpPort());
        ext.ForeignSystemMsgs = true;
        // Long enough for an answer the test writes by hand under a sanitizer on a loaded machine;
        // the silent peer's test waits it out.
        ext.ReqTimeout = 1000;
        // A must exist and have its service connected before any test runs, because every request
        // names SERVICE as its requester and answers are delivered to that service.
        a = std::make_unique<MainUnitNode>(A_ID, HOME_SYSTEM, ext);
        ASSERT_EQ(0, a->rc);
        ASSERT_EQ(0, a->mu.start());
        registerService(service, a->mu.getLocalLink()->getListenPort(), SERVICE, HOME_SYSTEM);
        ASSERT_TRUE(waitFor([&] { return a->mu.isServiceConnected(SERVICE); }));
    }
    void TearDown() override {
        // A is destroyed before the sockets and the registry it uses, so its threads stop before
        // these disappear.
        a.reset();
        service.close();
        listener.close();
        NetworkRegistry::destroy();
    }
    void announce(const Binary16& id, std::uint16_t connectivity) {
        HeartbeatMsg hb;
        hb.setSystemID(FOREIGN);
        hb.setSender(EDDIEndpointType_MainUnit, id);
        hb.setConnectivity(connectivity);
        hb.setDataPort(listener.getLocalPort());
        NetworkRegistry::getInstance()->addMU(hb, inet_addr("127.0.0.5"), 1);
    }
    RequestMsg request(const Binary16& to, std::uint32_t reqId) {
        RequestMsg r;
        r.setSystemID(FOREIGN);
        r.setRequester(EDDIEndpointType_Service, SERVICE);
        r.setResponder(EDDIEndpointType_MainUnit, to);
        r.setReqID(reqId);
        r.setWaitID(3);
        return r;
    }
    ResponseMsg answer(std::uint16_t dataType, std::uint32_t reqId) {
        ResponseMsg r;
        r.setDataType(dataType);
        r.setResponder(EDDIEndpointType_MainUnit, F_ID);
        r.setRequester(EDDIEndpointType_Service, SERVICE);
        r.setReqID(reqId);
        return r;
    }
    // Accepts the link of the next request and reads its two frames.
    void acceptLink(Socket& link, std::vector<std::uint8_t>& heartbeat, std::vector<std::uint8_t>& req) {
        ASSERT_EQ(0, listener.accept(link));
        heartbeat = readFrame(link);
        req = readFrame(link);
    }
    // Dereferenced without a check; this relies on ForeignSystemMsgs being enabled in SetUp so
    // that A has a connector.
    ForeignSystemConnector& connector() { return *a->mu.getForeignSystemConnector(); }

    Socket listener;
    Socket service;
    std::unique_ptr<MainUnitNode> a;
};

// Reads and discards any data until the peer ends the stream. A recv of zero or an error counts as
// closed. A poll that sees nothing within 5000 ms, or fails, returns false.
bool closedByPeer(Socket& s) {
    std::uint8_t b[256];
    for (;;) {
        pollfd pfd{s.getHandle(), POLLIN, 0};
        if (::poll(&pfd, 1, 5000) != 1) return false;
        if (s.recv(b, sizeof b) <= 0) return true;
    }
}

TEST_F(ForeignLink, UnknownOrClosedMainUnitsAreNotContacted) {
    // testId(0x66) was never announced, so the registry does not know it; the codes are compared
    // as signed 32-bit values.
    EXPECT_EQ(connector().sendRequest(request(testId(0x66), 1)), static_cast<std::int32_t>(0xFFF02C2D));
    EXPECT_EQ(connector().sendRequest(request(F2_ID, 1)), static_cast<std::int32_t>(0xFFF02C32));
    // Neither refusal opened a link, so the connector still holds none.
    EXPECT_EQ(connector().getLinkCount(), 0u);
}

TEST_F(ForeignLink, HeartbeatThenRequestAndTheMatchingAnswerReachesTheService) {
    ASSERT_EQ(0, connector().sendRequest(request(F_ID, 9)));
    Socket link;
    std::vector<std::uint8_t> hb, req;
    acceptLink(link, hb, req);

    ASSERT_EQ(hb.size(), DDI_HEARTBEAT_SIZE);
    // The checks read the heartbeat at fixed offsets: the type byte at 26, the system ID at 6 and
    // the sender ID at 28.
    EXPECT_EQ(hb[26], EDDIMsgType_Heartbeat);
    // The outgoing frames carry the home system and A's ID, not the foreign system named in the
    // request built by the test.
    EXPECT_EQ(Binary16(hb.data() + 6), HOME_SYSTEM);
    EXPECT_EQ(Binary16(hb.data() + 28), A_ID);
    const std::uint8_t zeros[8] = {};
    EXPECT_EQ(std::memcmp(hb.data() + 22, zeros, 4), 0);  // MsgID
    EXPECT_EQ(std::memcmp(hb.data() + 85, zeros, 8), 0);  // CurTime
    ASSERT_GE(req.size(), 111u);
    RequestMsg sent(req.data(), static_cast<std::uint32_t>(req.size()));
    EXPECT_EQ(sent.getType(), EDDIMsgType_Request);
    EXPECT_EQ(sent.getSystemID(), HOME_SYSTEM);
    EXPECT_EQ(sent.getSenderType(), EDDIEndpointType_MainUnit);
    EXPECT_EQ(sent.getSenderID(), A_ID);
    EXPECT_EQ(sent.getReceiverID(), F_ID);
    EXPECT_EQ(sent.getRequesterID(), SERVICE);
    EXPECT_EQ(sent.getReqID(), 9u);
    EXPECT_EQ(sent.getWaitID(), 3u);

    ResponseMsg reply = answer(ECustomMsgDataType_NodeInfoResponse, 9);
    ASSERT_EQ(0, link.send(reply.getFrame(), reply.getSize()));
    std::vector<std::uint8_t> delivered = readFrameSkippingHeartbeats(service);
    ASSERT_GE(delivered.size(), 111u);
    EXPECT_EQ(delivered[26], EDDIMsgType_Response);
    EXPECT_EQ(Binary16(delivered.data() + 45), SERVICE);
    // Each link serves a single request, so the connector closes it once the matching answer has
    // been passed on.
    EXPECT_TRUE(closedByPeer(link));
    link.close();
}

TEST_F(ForeignLink, WrongTypeOrForeignAnswerIsDroppedAndTheLinkClosed) {
    struct Case {
        std::uint16_t dataType;
        std::uint32_t reqId;
        const char* text;
    } cases[] = {
        {ECustomMsgDataType_NodesResponse, 20, "Response custom msg type is not allowed"},
        {ECustomMsgDataType_NodeInfoResponse, 99, "Response does not match the request sent"},
    };
    // Every case opens a fresh link. Request ID 20 can be reused because the previous link was
    // closed before the loop goes on.
    for (const Case& c : cases) {
        LogCapture log;
        ASSERT_EQ(0, connector().sendRequest(request(F_ID, 20)));
        Socket link;
        std::vector<std::uint8_t> hb, req;
        acceptLink(link, hb, req);
        // The first case answers with a response type the connector does not accept. The second
        // uses the right type but request ID 99 instead of 20.
        ResponseMsg reply = answer(c.dataType, c.reqId);
        ASSERT_EQ(0, link.send(reply.getFrame(), reply.getSize()));
        EXPECT_TRUE(closedByPeer(link));
        EXPECT_TRUE(log.contains(c.text, KessTools::ELogLevel_ERROR)) << c.text;
        link.close();
    }
}

TEST_F(ForeignLink, SilentPeerIsClosedAfterTheRequestTimeout) {
    ASSERT_EQ(0, connector().sendRequest(request(F_ID, 30)));
    Socket link;
    std::vector<std::uint8_t> hb, req;
    acceptLink(link, hb, req);
    // The test writes no answer, so the link stays silent until ReqTimeout (1000) ends it;
    // closedByPeer waits up to 5000 ms per poll.
    EXPECT_TRUE(closedByPeer(link));
    // The link is removed from the connector after it closes, possibly a little later, so the
    // count is polled.
    EXPECT_TRUE(waitFor([&] { return connector().getLinkCount() == 0; }));
    link.close();
}

// A request of the registered service, as it sends it over its local link.
RequestMsg serviceRequest(const Binary16& to, std::uint32_t reqId) {
    RequestMsg r;
    r.setSystemID(FOREIGN);
    r.setSender(EDDIEndpointType_Service, SERVICE);
    r.setReceiver(EDDIEndpointType_MainUnit, to);
    r.setRequester(EDDIEndpointType_Service, SERVICE);
    r.setResponder(EDDIEndpointType_MainUnit, to);
    r.setDataType(ECustomMsgDataType_NodeInfoRequest);
    r.setReqID(reqId);
    return r;
}

// The error code of the GenericResponse that answers reqId (of that kind) on the service's connection.
std::int32_t errorAnswer(Socket& service, std::uint32_t reqId,
                         std::uint16_t requestType = ECustomMsgDataType_NodeInfoRequest) {
    std::vector<std::uint8_t> frame = readFrameSkippingHeartbeats(service);
    // A frame too short to hold a response gives 0, which matches none of the nonzero codes the
    // tests expect, so such a frame fails the check.
    if (frame.size() < 111) return 0;
    ResponseMsg response(frame.data(), static_cast<std::uint32_t>(frame.size()));
    GenericResponse payload;
    // Any mismatch in message type, request ID, requester or the answered request type also gives
    // 0, so a stray frame cannot pass as the expected error.
    if (response.getType() != EDDIMsgType_Response || response.getReqID() != reqId ||
        response.getRequesterID() != SERVICE || !payload.read(response) ||
        payload.m_ResponseType != requestType)
        return 0;
    return payload.m_ErrorCode;
}

TEST_F(ForeignLink, ServiceRequestTravelsThroughTheLocalLinkAndIsAnswered) {
    RequestMsg r = serviceRequest(F_ID, 40);
    ASSERT_EQ(0, service.send(r.getFrame(), r.getSize()));
    Socket link;
    std::vector<std::uint8_t> hb, req;
    acceptLink(link, hb, req);
    // A request sent through the service's local link leaves in the same way as a direct connector
    // call: first a heartbeat, then the request.
    ASSERT_EQ(hb.size(), DDI_HEARTBEAT_SIZE);
    EXPECT_EQ(hb[26], EDDIMsgType_Heartbeat);
    ASSERT_GE(req.size(), 111u);
    RequestMsg sent(req.data(), static_cast<std::uint32_t>(req.size()));
    EXPECT_EQ(sent.getSystemID(), HOME_SYSTEM);
    EXPECT_EQ(sent.getSenderID(), A_ID);
    EXPECT_EQ(sent.getRequesterID(), SERVICE);

    ResponseMsg reply = answer(ECustomMsgDataType_NodeInfoResponse, 40);
    ASSERT_EQ(0, link.send(reply.getFrame(), reply.getSize()));
    std::vector<std::uint8_t> delivered = readFrameSkippingHeartbeats(service);
    ASSERT_GE(delivered.size(), 111u);
    ResponseMsg got(delivered.data(), static_cast<std::uint32_t>(delivered.size()));
    EXPECT_EQ(got.getType(), EDDIMsgType_Response);
    EXPECT_EQ(got.getDataType(), ECustomMsgDataType_NodeInfoResponse);
    // The response reaches the service in A's name, with the service as receiver.
    EXPECT_EQ(got.getReceiverID(), SERVICE);
    EXPECT_EQ(got.getSenderID(), A_ID);
    EXPECT_EQ(got.getReqID(), 40u);
    EXPECT_TRUE(closedByPeer(link));
    link.close();
}

TEST_F(ForeignLink, RequestsThatCannotGoOutAreAnsweredWithTheReason) {
    // A third foreign MainUnit that accepts foreign messages but listens nowhere.
    Socket gone;
    ASSERT_EQ(0, gone.init(Socket::EType_TCP));
    ASSERT_EQ(0, gone.bind("127.0.0.5", 0));
    HeartbeatMsg hb;
    hb.setSystemID(FOREIGN);
    hb.setSender(EDDIEndpointType_MainUnit, testId(0x62));
    hb.setConnectivity(EConnectivity_ForeignSystemMsgs);
    hb.setDataPort(gone.getLocalPort());
    // Closing the bound socket frees the port, so connecting to it is refused and the third case
    // gets the ECONNREFUSED code.
    gone.close();
    NetworkRegistry::getInstance()->addMU(hb, inet_addr("127.0.0.5"), 1);

    struct Case {
        Binary16 to;
        std::int32_t code;
    } cases[] = {
        {testId(0x66), static_cast<std::int32_t>(0xFFF02C2D)},  // not seen on the network
        {F2_ID, static_cast<std::int32_t>(0xFFF02C32)},         // takes no foreign messages
        {testId(0x62), Socket::errorCode(ECONNREFUSED)},        // cannot be reached
    };
    // Request IDs are pre-incremented, so the cases use 51, 52 and 53 and each error answer can be
    // matched to its case.
    std::uint32_t reqId = 50;
    for (const Case& c : cases) {
        RequestMsg r = serviceRequest(c.to, ++reqId);
        ASSERT_EQ(0, service.send(r.getFrame(), r.getSize()));
        EXPECT_EQ(errorAnswer(service, reqId), c.code) << reqId;
    }
    // Even the failed connect leaves no link behind once it is cleaned up.
    EXPECT_TRUE(waitFor([&] { return connector().getLinkCount() == 0; }));
}

// A request of a kind that needs more than the log-on leaves for a foreign system only as it would
// for a MainUnit of the own system: after the log-on, and once a MainUnit has checked the rights;
// a link that has none to ask lets none go.
TEST_F(ForeignLink, RequestsThatNeedRightsGoOnlyWhenChecked) {
    struct Case {
        bool loggedOn;
        std::int32_t code;
        const char* text;
    } cases[] = {
        {false, static_cast<std::int32_t>(0xFFF02B87), "refused, the Service is not logged on"},
        {true, static_cast<std::int32_t>(0xFFF02B5A), "refused, no MainUnit checks its rights"},
    };
    std::uint32_t reqId = 70;
    // The order of the cases matters: markLoggedOn is never undone, so the logged-on case must
    // come second.
    for (const Case& c : cases) {
        LogCapture log;
        if (c.loggedOn) markLoggedOn(a->mu, SERVICE);
        RequestMsg r = serviceRequest(F_ID, ++reqId);
        // Changing the data type to SystemChangeRequest makes this a request that needs more than
        // the log-on.
        r.setDataType(ECustomMsgDataType_SystemChangeRequest);
        ASSERT_EQ(0, service.send(r.getFrame(), r.getSize()));
        EXPECT_EQ(errorAnswer(service, reqId, ECustomMsgDataType_SystemChangeRequest), c.code) << c.text;
        EXPECT_TRUE(log.contains(c.text, KessTools::ELogLevel_WARN)) << c.text;
    }
    // Nothing went to the foreign MainUnit.
    EXPECT_FALSE(readable(listener));
}

TEST(ForeignRequests, WithoutTheMainUnitLinkOrForeignMessagesTheServiceIsAnswered) {
    struct Case {
        bool external;
        std::int32_t code;
        const char* text;
    } cases[] = {
        {false, static_cast<std::int32_t>(0xFFF02C31), ", external DDI is not enabled, Error code: -1037263"},
        {true, static_cast<std::int32_t>(0xFFF02C30),
         ", processing messages of foreign Systems not enabled, Error code: -1037264"},
    };
    // Each case builds its own node without a NetworkRegistry. The first case disables external
    // communication, and the second enables it but leaves ForeignSystemMsgs at its default.
    for (const Case& c : cases) {
        LogCapture log;
        ExtCommunicationConf ext = networkSettings("127.0.0.2", freeUdpPort());
        ext.Enabled = c.external;
        MainUnitNode a(A_ID, HOME_SYSTEM, ext);
        ASSERT_EQ(0, a.rc);
        ASSERT_EQ(0, a.mu.start());
        Socket service;
        registerService(service, a.mu.getLocalLink()->getListenPort(), SERVICE, HOME_SYSTEM);
        ASSERT_TRUE(waitFor([&] { return a.mu.isServiceConnected(SERVICE); }));
        RequestMsg r = serviceRequest(F_ID, 60);
        ASSERT_EQ(0, service.send(r.getFrame(), r.getSize()));
        EXPECT_EQ(errorAnswer(service, 60), c.code) << c.text;
        EXPECT_TRUE(log.contains(c.text, KessTools::ELogLevel_ERROR)) << c.text;
        // The service socket is closed before the node goes out of scope at the end of the
        // iteration.
        service.close();
    }
}

}  // namespace
