/*
 * Checks the log-on request and response payloads: where the request constructor puts its
 * arguments, a byte-level round trip through the PayloadRoundTrip helpers, and which fields do not
 * travel. It also covers how both payloads print, with the password masked. A second test
 * hand-builds a request body to show the 16-bit category, flagged identifiers and absent texts in
 * their wire form.
 */
#include <gtest/gtest.h>

#include "ddi/messages/LogOnPayloads.h"
#include "PayloadRoundTrip.h"

using namespace KessVaro;
using KessTypes::Binary16;
using namespace PayloadRoundTrip;

TEST(LogOnPayloads, RoundTripDefaultsAndCuts) {
    // The arguments land as the checks below pin down: the first Binary16 becomes m_ServiceID, the
    // last becomes m_SystemID, the number becomes m_ServiceCat and the third path becomes
    // m_DataPath.
    LogOnRequest request(L" ", L"secret", Binary16(21u), 1, L"/opt/svc", L"/opt/res", L"/var/svc", Binary16(20u));
    EXPECT_EQ(request.m_ServiceID, Binary16(21u));
    EXPECT_EQ(request.m_SystemID, Binary16(20u));
    EXPECT_EQ(request.m_ServiceCat, 1u);
    EXPECT_EQ(request.m_DataPath, L"/var/svc");
    request.m_Passwd = Binary16(0xA5u);
    request.m_AppDetails = L"Feeding";
    request.m_ConnectAsGuest = 1;
    request.m_Connection = L"10.0.0.5:49150";
    request.m_RequestID = 31;
    request.m_WaitID = 32;
    request.m_UserID = Binary16(22u);
    // The response takes m_UserID and the guest flag from the request, as the next two checks
    // show.
    LogOnResponse response(request, -5);
    EXPECT_EQ(response.m_UserID, Binary16(22u));
    EXPECT_EQ(response.m_ConnectedAsGuest, 1);

    // The byte list follows the request's wire order. It holds a 4-byte username count, three
    // 17-byte identifiers (a flag byte plus 16 bytes each), the 16-bit category 2, and four 4-byte
    // text counts. Then come the guest byte, the connection count, and the 4-byte request and wait
    // IDs.
    run({
        roundTrip("LogOnRequest", request, concat({zeros(4 + 3 * 17), {2, 0}, zeros(4 * 4 + 1 + 4 + 8)}),
                  [](const LogOnRequest& a, const LogOnRequest& b) {
                      // The comparison leaves out m_PasswdText and m_UserID, the two fields
                      // checked further down as not travelling.
                      return a.m_Username == b.m_Username && a.m_Passwd == b.m_Passwd && a.m_SystemID == b.m_SystemID &&
                             a.m_ServiceID == b.m_ServiceID && a.m_ServiceCat == b.m_ServiceCat &&
                             a.m_ProcessPath == b.m_ProcessPath && a.m_ResourcesPath == b.m_ResourcesPath &&
                             a.m_DataPath == b.m_DataPath && a.m_AppDetails == b.m_AppDetails &&
                             a.m_ConnectAsGuest == b.m_ConnectAsGuest && a.m_Connection == b.m_Connection &&
                             a.m_RequestID == b.m_RequestID && a.m_WaitID == b.m_WaitID;
                  }),
        roundTrip("LogOnResponse", response, zeros(8 + 3 * 17 + 1 + 4),
                  [](const LogOnResponse& a, const LogOnResponse& b) {
                      // The response's byte list is 8 bytes of request and wait ID, three 17-byte
                      // identifiers, one guest byte and a 4-byte error code: 8 + 51 + 1 + 4 = 64
                      // bytes.
                      return a.m_RequestID == b.m_RequestID && a.m_WaitID == b.m_WaitID && a.m_UserID == b.m_UserID &&
                             a.m_ServiceID == b.m_ServiceID && a.m_SystemID == b.m_SystemID &&
                             a.m_ConnectedAsGuest == b.m_ConnectedAsGuest && a.m_ErrorCode == b.m_ErrorCode;
                  }),
    });

    // Neither the typed password nor the user travels; the digest is not printed.
    RequestMsg msg;
    ASSERT_TRUE(request.write(msg));
    LogOnRequest received;
    ASSERT_TRUE(received.read(msg));
    EXPECT_TRUE(received.m_PasswdText.empty());
    EXPECT_EQ(received.m_UserID, Binary16::EMPTY);
    // The password prints as *** whatever m_Passwd holds, and the username " " prints as a single
    // space after the label.
    const std::string printed = text(request, printLogOnRequest);
    EXPECT_EQ(printed.find("Username:  , Passwd: ***, SystemID: "), 0u) << printed;
    EXPECT_EQ(printed.find("secret"), std::string::npos);
    EXPECT_NE(printed.find(", ServiceCat: 1, ProcessPath: /opt/svc, ResourcesPath: /opt/res, DataPath: /var/svc, "
                           "AppDetails: Feeding, ConnectAsGuest: true, Connection: 10.0.0.5:49150, RequestID: 31, "
                           "WaitID: 32"),
              std::string::npos)
        << printed;
    EXPECT_EQ(text(LogOnResponse(), printLogOnResponse),
              "RequestID: 0, WaitID: 0, UserID: 00000000-0000-0000-0000-000000000000, ServiceID: "
              "00000000-0000-0000-0000-000000000000, SystemID: 00000000-0000-0000-0000-000000000000, "
              "ConnectedAsGuest: false, ErrorCode: 0");
}

TEST(LogOnPayloads, WireFormsOfCategoryIdentifiersAndTexts) {
    // A category beyond 16 bits travels as its low half.
    LogOnRequest request;
    // 0x10002 is wider than the 16-bit category field, so only 0x0002 is written and 2 comes back.
    request.m_ServiceCat = 0x10002;
    RequestMsg msg;
    ASSERT_TRUE(request.write(msg));
    LogOnRequest back;
    ASSERT_TRUE(back.read(msg));
    EXPECT_EQ(back.m_ServiceCat, 2u);

    // An identifier flag other than 0 reads as the empty ID and takes one byte; a count of -1 is
    // an empty text.
    Bytes body = concat({{0xFF, 0xFF, 0xFF, 0xFF}, {1}, {1}, {0}, Bytes(16, 0x11), {1, 0}});
    // Next come the process path count -1, three zero text counts, guest byte 0, connection count
    // 0, then request ID 9 and wait ID 8.
    body = concat({body, {0xFF, 0xFF, 0xFF, 0xFF}, zeros(4 * 3), {0}, zeros(4), {9, 0, 0, 0}, {8, 0, 0, 0}});
    RequestMsg raw;
    ASSERT_TRUE(raw.appendPayload(body.data(), static_cast<std::uint32_t>(body.size())));
    LogOnRequest parsed;
    parsed.m_Username = L"old";
    // m_Username is set beforehand to show that a -1 count overwrites it with the empty text
    // rather than leaving the old value.
    ASSERT_TRUE(parsed.read(raw));
    EXPECT_TRUE(parsed.m_Username.empty());
    EXPECT_EQ(parsed.m_Passwd, Binary16::EMPTY);
    EXPECT_EQ(parsed.m_SystemID, Binary16::EMPTY);
    EXPECT_EQ(parsed.m_ServiceID.toString(), "11111111-1111-1111-1111-111111111111");
    EXPECT_EQ(parsed.m_ServiceCat, 1u);
    EXPECT_EQ(parsed.m_RequestID, 9u);
    EXPECT_EQ(parsed.m_WaitID, 8u);
}
