/*
 * Checks the system-change payloads: a response's error code is written into a ResponseMsg, its
 * exact bytes are compared, it is read back, and reading an empty message is refused. It also
 * checks the text printed for a response and for a request.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "ddi/messages/SystemChangePayloads.h"

using namespace KessVaro;
using KessTypes::Binary16;

TEST(SystemChangePayloads, ResponseWireFormAndTextForms) {
    ResponseMsg msg;
    ASSERT_TRUE(SystemChangeResponse(static_cast<std::int32_t>(0xFFF00E0F)).write(msg));
    EXPECT_EQ(ECustomMsgDataType_SystemChangeResponse, msg.getDataType());
    const std::vector<std::uint8_t> payload(msg.getPayload(), msg.getPayload() + msg.getPayloadLength());
    // The int32 goes out low byte first, so 0xFFF00E0F becomes 0F 0E F0 FF.
    EXPECT_EQ((std::vector<std::uint8_t>{0x0F, 0x0E, 0xF0, 0xFF}), payload);
    SystemChangeResponse back;
    ASSERT_TRUE(back.read(msg));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF00E0F), back.m_ErrorCode);
    ResponseMsg shortMsg;
    // A fresh ResponseMsg holds no payload, so read reports failure.
    EXPECT_FALSE(SystemChangeResponse().read(shortMsg));

    std::ostringstream response;
    printSystemChangeResponse(response, back);
    // Read as a signed 32-bit value, 0xFFF00E0F is -1044977, and it is printed in decimal.
    EXPECT_EQ("ErrorCode: -1044977", response.str());

    SystemChangeRequest request;
    request.m_SystemID = Binary16(1u);
    request.m_DestSystemID = Binary16(2u);
    request.m_Cmd = 3;
    request.m_DestSystemName = L"farm";
    request.m_UseDestSystem = 0;
    std::ostringstream text;
    printSystemChangeRequest(text, request);
    std::ostringstream array;
    // The receiver IDs print through their own stream operator, so the expectation builds that
    // text instead of spelling it out. ReceiverType prints as 1 although the test never sets it.
    array << request.m_ReceiverIDs;
    EXPECT_EQ("SystemID: " + Binary16(1u).toString() + ", DestSystemID: " + Binary16(2u).toString() +
                  ", Cmd: 3, ReceiverType: 1, ReceiverIDs: " + array.str() + ", DestSystemName: farm, UseDestSystem: 0",
              text.str());
}
