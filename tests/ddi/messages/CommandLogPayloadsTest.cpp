/*
 * Tests for the generic response, the command request and response exchange of CmdProcessing, and
 * log entry publication by LogMsgProcessing, all run against FakeSender. FakeSender stands in for
 * the transport: it presents a connected MainUnit and a service as the process's own endpoints and
 * records a copy of each frame sent, with whether the socket overload was used. Tests send through
 * the functions under test, rebuild messages from the recorded frames and read them back, so both
 * the header addressing and the payload are checked. LogCapture observes what the functions log.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "KessTools/Socket.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/CmdProcessing.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/LogMsgProcessing.h"
#include "ddi/messages/MsgFields.h"
#include "support/LogCapture.h"
#include "PayloadRoundTrip.h"

using namespace KessVaro;
using KessTypes::Binary16;
using PayloadRoundTrip::Bytes;
using PayloadRoundTrip::payloadOf;

namespace {

// Each send is copied on the spot, so later changes to the message do not alter the record; result
// sets what every send returns, so a failing transport can be simulated.
class FakeSender : public MsgSender {
public:
    struct Sent {
        Bytes frame;
        bool onSocket;
        KessTools::Socket* socket;
    };

    // Distinct IDs for the own MainUnit and the own service let tests tell which one a header
    // field names; m_bConnected starts true because a send is refused without it.
    FakeSender() {
        mu.m_MainUnitID = Binary16(0x4D55u);
        mu.m_bConnected = true;
        service.m_ServiceID = Binary16(0x5356u);
    }
    std::int32_t send(DDIMsg& msg) override { return record(msg, false, nullptr); }
    std::int32_t send(DDIMsg& msg, KessTools::Socket* socket) override { return record(msg, true, socket); }
    MUEntry* getOwnMU() override { return &mu; }
    ServiceEntry* getOwnService() override { return &service; }

    MUEntry mu;
    ServiceEntry service;
    std::vector<Sent> sent;
    std::int32_t result = 0;

private:
    std::int32_t record(DDIMsg& msg, bool onSocket, KessTools::Socket* socket) {
        sent.push_back({Bytes(msg.getFrame(), msg.getFrame() + msg.getSize()), onSocket, socket});
        return result;
    }
};

// Rebuilds a request from a recorded frame, as a receiver would get it.
RequestMsg requestFrom(const Bytes& frame) { return RequestMsg(frame.data(), static_cast<std::uint32_t>(frame.size())); }

}  // namespace

TEST(GenericResponse, DefaultIsTenPayloadBytes) {
    ResponseMsg msg;
    GenericResponse response;
    ASSERT_TRUE(response.write(msg));
    // 121 bytes in all, of which the last ten are payload.
    EXPECT_EQ(msg.getSize(), 121u);
    EXPECT_EQ(msg.getDataType(), 296);
    EXPECT_EQ(payloadOf(msg), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 2, 0}));

    // Response type 286 and error code -5, with the enhanced error as a byte array holding a
    // one-link chain; the read-back compares only that array's element count.
    GenericResponse withChain(286, -5);
    KessTypes::KVAError error(-7, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(writeKVAErrorChainToArray(&error, withChain.m_EnhancedError));
    ASSERT_TRUE(withChain.write(msg));
    GenericResponse back;
    ASSERT_TRUE(back.read(msg));
    EXPECT_EQ(back.m_ResponseType, 286);
    EXPECT_EQ(back.m_ErrorCode, -5);
    EXPECT_EQ(back.m_EnhancedError.getCount(), withChain.m_EnhancedError.getCount());
}

TEST(CmdProcessing, SendAddressesTheRequestByReceiverType) {
    FakeSender sender;
    CommandRequest request;
    request.m_Cmd = ECommand_Status;
    request.m_Args = L"now";

    // With the default receiver type the request goes to the own MainUnit: the own service is
    // sender and requester, and the MainUnit is receiver and responder.
    RequestMsg toOwnMU;
    ASSERT_EQ(CmdProcessing::sendCommandRequest(request, toOwnMU, sender), 0);
    EXPECT_EQ(toOwnMU.getSenderType(), EDDIEndpointType_Service);
    EXPECT_EQ(toOwnMU.getSenderID(), sender.service.m_ServiceID);
    EXPECT_EQ(toOwnMU.getReceiverType(), EDDIEndpointType_MainUnit);
    EXPECT_EQ(toOwnMU.getReceiverID(), sender.mu.m_MainUnitID);
    EXPECT_EQ(toOwnMU.getRequesterID(), sender.service.m_ServiceID);
    EXPECT_EQ(toOwnMU.getResponderType(), EDDIEndpointType_MainUnit);
    EXPECT_EQ(toOwnMU.getResponderID(), sender.mu.m_MainUnitID);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_FALSE(sender.sent[0].onSocket);

    // Receiver type 0 makes the given ID the responder, as a service; the payload carries the
    // command, the arguments and the receiver ID.
    request.m_ReceiverType = 0;
    request.m_ReceiverID = Binary16(77u);
    RequestMsg toService;
    ASSERT_EQ(CmdProcessing::sendCommandRequest(request, toService, sender), 0);
    EXPECT_EQ(toService.getResponderType(), EDDIEndpointType_Service);
    EXPECT_EQ(toService.getResponderID(), Binary16(77u));
    CommandRequest back;
    ASSERT_EQ(CmdProcessing::readCommandRequest(toService, back), 0);
    EXPECT_EQ(back.m_Cmd, ECommand_Status);
    EXPECT_EQ(back.m_Args, L"now");
    EXPECT_EQ(back.m_ReceiverID, Binary16(77u));

    // Type 2 is refused before anything is written or sent: the payload stays empty and the sent
    // count stays at 2.
    request.m_ReceiverType = 2;
    RequestMsg refused;
    EXPECT_EQ(CmdProcessing::sendCommandRequest(request, refused, sender), KessVaro::Result::CMD_RECEIVER_TYPE);
    EXPECT_EQ(refused.getPayloadLength(), 0u);
    EXPECT_EQ(sender.sent.size(), 2u);
}

TEST(CmdProcessing, SendWithoutConnectedMainUnitIsRefusedAndLogged) {
    KessVaroTest::LogCapture log;
    FakeSender sender;
    // A disconnected own MainUnit refuses the send before any frame goes out, and the refusal is
    // logged at ERROR level with the result code.
    sender.mu.m_bConnected = false;
    RequestMsg msg;
    EXPECT_EQ(CmdProcessing::sendCommandRequest(CommandRequest(), msg, sender), KessVaro::Result::CMD_MU_NOT_CONNECTED);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(log.contains("Sending CommandRequest request failed, receiver is not available. Error code: " +
                                 std::to_string(KessVaro::Result::CMD_MU_NOT_CONNECTED),
                             KessTools::ELogLevel_ERROR));
}

TEST(CmdProcessing, MainUnitAnswersEveryRequest) {
    struct Case {
        std::uint16_t cmd;
        std::int32_t errorCode;
        const char* logText;  // null: no command line
    };
    // Commands 0, 1 and 6 are answered with error code 0 and command 7 with CMD_UNKNOWN_COMMAND.
    // processCommandRequest returns 0 in each case because the outcome travels in the response,
    // and only 1 and 6 log a line with their own prefix.
    const Case cases[] = {{0, 0, nullptr},
                          {1, 0, "commandStart: "},
                          {6, 0, "commandShutdown: "},
                          {7, KessVaro::Result::CMD_UNKNOWN_COMMAND, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        KessVaroTest::LogCapture log;
        FakeSender sender;
        CommandRequest request;
        request.m_Cmd = c.cmd;
        RequestMsg msg;
        ASSERT_EQ(CmdProcessing::sendCommandRequest(request, msg, sender), 0);
        // sent[0] is the request as sent; processing it adds the answer as sent[1].
        RequestMsg received = requestFrom(sender.sent[0].frame);
        ASSERT_EQ(CmdProcessing::processCommandRequest(received, sender), 0);
        ASSERT_EQ(sender.sent.size(), 2u);
        ResponseMsg answer(sender.sent[1].frame.data(), static_cast<std::uint32_t>(sender.sent[1].frame.size()));
        CommandResponse response;
        ASSERT_EQ(CmdProcessing::readCommandResponse(answer, response), 0);
        EXPECT_EQ(response.m_Cmd, c.cmd);
        EXPECT_EQ(response.m_ErrorCode, c.errorCode);
        EXPECT_EQ(log.count("command"), c.logText ? 1u : 0u);
        if (c.logText) {
            EXPECT_TRUE(log.contains(std::string(c.logText) + "Cmd: " + std::to_string(c.cmd)));
        }
        EXPECT_TRUE(log.contains("CommandRequest processed: Cmd: " + std::to_string(c.cmd)));
    }
}

TEST(CmdProcessing, ResponseCrossesTheRoutingOfTheRequest) {
    FakeSender sender;
    KessTools::Socket socket;
    RequestMsg request;
    // Every routing field gets a distinct value, so a swap or a copy into the wrong place shows.
    request.setSender(EDDIEndpointType_Service, Binary16(1u));
    request.setReceiver(EDDIEndpointType_MainUnit, Binary16(2u));
    request.setRequester(EDDIEndpointType_Service, Binary16(3u));
    request.setResponder(EDDIEndpointType_MainUnit, Binary16(4u));
    request.setReqID(0x11223344);
    request.setWaitID(0x55667788);
    request.setSocket(&socket);
    // A lone byte 9 is not a full command request, so processing fails to read it but still
    // answers.
    writeUInt8(9, request);  // unreadable as a command request

    ASSERT_EQ(CmdProcessing::processCommandRequest(request, sender), 0);
    ASSERT_EQ(sender.sent.size(), 1u);
    // The request came in on a socket and was addressed to a MainUnit, and the answer goes back on
    // that same socket.
    EXPECT_TRUE(sender.sent[0].onSocket);
    EXPECT_EQ(sender.sent[0].socket, &socket);
    ResponseMsg answer(sender.sent[0].frame.data(), static_cast<std::uint32_t>(sender.sent[0].frame.size()));
    EXPECT_EQ(answer.getSenderType(), EDDIEndpointType_MainUnit);
    EXPECT_EQ(answer.getSenderID(), Binary16(2u));
    EXPECT_EQ(answer.getReceiverType(), EDDIEndpointType_Service);
    EXPECT_EQ(answer.getReceiverID(), Binary16(1u));
    // Responder and requester blocks keep their meaning although they sit crossed in the frame.
    EXPECT_EQ(Bytes(answer.getFrame() + 69, answer.getFrame() + 86), Bytes(request.getFrame() + 86, request.getFrame() + 103));
    // Each block is 17 bytes, at offsets 69 and 86; this check covers the other direction of the
    // swap.
    EXPECT_EQ(Bytes(answer.getFrame() + 86, answer.getFrame() + 103), Bytes(request.getFrame() + 69, request.getFrame() + 86));
    EXPECT_EQ(answer.getResponderID(), Binary16(4u));
    EXPECT_EQ(answer.getRequesterID(), Binary16(3u));
    // Request and wait IDs are copied unchanged from the request.
    EXPECT_EQ(answer.getReqID(), 0x11223344u);
    EXPECT_EQ(answer.getWaitID(), 0x55667788u);
    CommandResponse response;
    ASSERT_EQ(CmdProcessing::readCommandResponse(answer, response), 0);
    // The read failure reaches the requester as the response's error code, not as
    // processCommandRequest's result.
    EXPECT_EQ(response.m_ErrorCode, KessVaro::Result::CMD_READ_REQUEST);

    // A request addressed to a service is answered through the header; a failed send is reported.
    request.setReceiver(EDDIEndpointType_Service, Binary16(2u));
    // A result of -1 from the transport becomes CMD_SEND_RESPONSE.
    sender.result = -1;
    EXPECT_EQ(CmdProcessing::sendCommandResponse(CommandResponse(), request, sender), KessVaro::Result::CMD_SEND_RESPONSE);
    EXPECT_FALSE(sender.sent.back().onSocket);
}

TEST(LogMsgProcessing, ReceiverTypeSelectsTheConsumers) {
    FakeSender sender;
    LogEntryPush entry;
    entry.m_Level = 40;
    entry.m_Time = 1000;
    entry.m_Origin = L"svc";
    entry.m_Text = L"disk full";

    PublishMsg toMU;
    toMU.setConsumers({Binary16(9u)}, EDDIEndpointType_Service);  // reused publication
    // By default a log entry goes to the own MainUnit, and the consumer info is emptied even on a
    // publication that already had a consumer set.
    ASSERT_EQ(LogMsgProcessing::sendLogEntryPush(entry, toMU, sender), 0);
    EXPECT_EQ(toMU.getConsumerInfoSize(), 0);
    EXPECT_EQ(toMU.getReceiverID(), sender.mu.m_MainUnitID);
    EXPECT_EQ(toMU.getSenderID(), sender.service.m_ServiceID);

    entry.m_ReceiverType = 0;
    entry.m_ReceiverID = Binary16(42u);
    PublishMsg toService;
    // Receiver type 0 publishes to one service consumer: 17 bytes of consumer info for the single
    // ID.
    ASSERT_EQ(LogMsgProcessing::sendLogEntryPush(entry, toService, sender), 0);
    EXPECT_EQ(toService.getConsumerInfoSize(), 17);
    std::vector<Binary16> consumers;
    EXPECT_EQ(toService.getConsumers(consumers), EDDIEndpointType_Service);
    EXPECT_EQ(consumers, std::vector<Binary16>{Binary16(42u)});

    // The second recorded frame is the service publication; reading it back restores level, time,
    // text and receiver ID.
    PublishMsg received(sender.sent[1].frame.data(), static_cast<std::uint32_t>(sender.sent[1].frame.size()));
    LogEntryPush back;
    ASSERT_EQ(LogMsgProcessing::readLogEntryPush(received, back), 0);
    EXPECT_EQ(back.m_Level, 40);
    EXPECT_EQ(back.m_Time, 1000u);
    EXPECT_EQ(back.m_Text, L"disk full");
    EXPECT_EQ(back.m_ReceiverID, Binary16(42u));

    entry.m_ReceiverType = 3;
    PublishMsg refused;
    // Type 3 is refused without a send, so the recorded count stays at 2.
    EXPECT_EQ(LogMsgProcessing::sendLogEntryPush(entry, refused, sender), KessVaro::Result::LOG_RECEIVER_TYPE);
    EXPECT_EQ(sender.sent.size(), 2u);

    PublishMsg cut;
    writeUInt32(40, cut);
    // A payload holding only one four-byte value is too short for an entry.
    EXPECT_EQ(LogMsgProcessing::readLogEntryPush(cut, back), KessVaro::Result::LOG_READ_ENTRY);
}
