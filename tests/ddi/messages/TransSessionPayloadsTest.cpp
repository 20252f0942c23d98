/*
 * Round-trips the transaction, session and switch-user payloads through PayloadRoundTrip's run
 * helper. Each payload comes with a byte vector and an equality over the fields that travel. The
 * tests also check what the answers copy from their requests: a transaction answer takes its
 * identity and wait fields from the request and its state from FollowUp. Session requests carry a
 * password digest but neither the typed password nor the service category, and the printed forms
 * mask the password. The switch-user answer's bytes are checked field by field.
 */
#include <gtest/gtest.h>

#include "ddi/messages/SessionPayloads.h"
#include "ddi/messages/TransactionPayloads.h"
#include "PayloadRoundTrip.h"

using namespace KessVaro;
using KessTypes::Binary16;
using namespace PayloadRoundTrip;

TEST(TransactionPayloads, RoundTripDefaultsAndCuts) {
    TransactionRequest request;
    request.m_TransID = 0x0102030405060708ull;
    request.m_CreationTime = 1765670400000ull;
    request.m_CommitTime = 1765670401234ull;
    request.m_OriginID = Binary16(2u);
    request.m_Overwrite = 1;
    request.m_ContextID = Binary16(3u);
    request.m_FollowUp = 1;
    request.m_RequestID = 77;
    request.m_WaitID = 78;
    // The answer is built from the request and an error code. The object fields are set afterwards
    // so the round trip carries them too.
    TransactionResponse response(request, -8);
    response.m_ObjTypeID = 500;
    response.m_ObjID = Binary16(9u);
    response.m_AttribIdx = 4;
    response.m_GroupIdxMap.clear(KessTypes::EDataType_BYTE);
    response.m_GroupIdxMap.addByte(0);
    response.m_GroupIdxMap.addByte(3);

    run({
        roundTrip("TransactionRequest", request, concat({zeros(24), zeros(17), zeros(1), zeros(17), zeros(9)}),
                  [](const TransactionRequest& a, const TransactionRequest& b) {
                      // Equality is judged on these fields alone, so a field added to the payload
                      // must also be added here before it is checked.
                      return a.m_TransID == b.m_TransID && a.m_CreationTime == b.m_CreationTime &&
                             a.m_CommitTime == b.m_CommitTime && a.m_OriginID == b.m_OriginID &&
                             a.m_Overwrite == b.m_Overwrite && a.m_ContextID == b.m_ContextID &&
                             a.m_FollowUp == b.m_FollowUp && a.m_RequestID == b.m_RequestID &&
                             a.m_WaitID == b.m_WaitID;
                  }),
        roundTrip("TransactionResponse", response,
                  concat({zeros(16), zeros(17), zeros(1 + 12 + 4), zeros(17), zeros(1), {0, 0, 2, 0}}),
                  [](const TransactionResponse& a, const TransactionResponse& b) {
                      // The answer's comparison leaves out CommitTime, Overwrite, ContextID and
                      // FollowUp, and adds State, ErrorCode and the object fields, GroupIdxMap
                      // included.
                      return a.m_TransID == b.m_TransID && a.m_CreationTime == b.m_CreationTime &&
                             a.m_OriginID == b.m_OriginID && a.m_State == b.m_State &&
                             a.m_RequestID == b.m_RequestID && a.m_WaitID == b.m_WaitID &&
                             a.m_ErrorCode == b.m_ErrorCode && a.m_ObjTypeID == b.m_ObjTypeID &&
                             a.m_ObjID == b.m_ObjID && a.m_AttribIdx == b.m_AttribIdx &&
                             a.m_GroupIdxMap == b.m_GroupIdxMap;
                  }),
    });

    // The answer echoes the commit; a follow-up commit is answered as executed.
    EXPECT_EQ(response.m_State, ETransactionState_Executed);
    EXPECT_EQ(response.m_TransID, request.m_TransID);
    EXPECT_EQ(response.m_OriginID, request.m_OriginID);
    EXPECT_EQ(response.m_WaitID, 78u);
    request.m_FollowUp = 0;
    // With FollowUp cleared, the same constructor chooses Answered instead of Executed.
    EXPECT_EQ(TransactionResponse(request, 0).m_State, ETransactionState_Answered);
    // When FollowUp is 0, the request's text leaves it out entirely.
    EXPECT_EQ(text(request, printTransactionRequest).find("FollowUp"), std::string::npos);
}

TEST(SessionPayloads, RoundTripDefaultsAndCuts) {
    // The third constructor argument is the service category, which stays on the sending object
    // only.
    SessionRequest session(L"anna", L"secret", 2u);
    session.m_Passwd = Binary16(0xA5u);
    session.m_RequestID = 5;
    session.m_WaitID = 6;
    EXPECT_EQ(session.m_ServiceCat, 2u);
    SessionResponse sessionAnswer(session, -3);
    sessionAnswer.m_UserID = Binary16(12u);
    SwitchUserRequest switchUser(L"bert", L"pw");
    switchUser.m_Passwd = Binary16(0x5Au);
    switchUser.m_SessionID = 40;
    SwitchUserResponse switchAnswer(Binary16(13u), -4);
    switchAnswer.m_SessionID = 40;

    run({
        roundTrip("SessionRequest", session, concat({zeros(4), zeros(17), zeros(8)}),
                  [](const SessionRequest& a, const SessionRequest& b) {
                      return a.m_Username == b.m_Username && a.m_Passwd == b.m_Passwd &&
                             a.m_RequestID == b.m_RequestID && a.m_WaitID == b.m_WaitID;
                  }),
        roundTrip("SessionResponse", sessionAnswer, zeros(8 + 17 + 4),
                  [](const SessionResponse& a, const SessionResponse& b) {
                      return a.m_RequestID == b.m_RequestID && a.m_WaitID == b.m_WaitID &&
                             a.m_UserID == b.m_UserID && a.m_ErrorCode == b.m_ErrorCode;
                  }),
        roundTrip("SwitchUserRequest", switchUser, zeros(4 + 17 + 4),
                  [](const SwitchUserRequest& a, const SwitchUserRequest& b) {
                      return a.m_Username == b.m_Username && a.m_Passwd == b.m_Passwd &&
                             a.m_SessionID == b.m_SessionID;
                  }),
        roundTrip("SwitchUserResponse", switchAnswer, zeros(17 + 4 + 4),
                  [](const SwitchUserResponse& a, const SwitchUserResponse& b) {
                      return a.m_NewUserID == b.m_NewUserID && a.m_SessionID == b.m_SessionID &&
                             a.m_ErrorCode == b.m_ErrorCode;
                  }),
    });

    // Neither the typed password nor the category travels; the digest is never printed.
    RequestMsg msg;
    ASSERT_TRUE(session.write(msg));
    // The expected size is 4 bytes, plus 2 bytes for each of the four characters of "anna", plus
    // 17 for the digest and 8 more. There is no room for the typed password or the category.
    EXPECT_EQ(payloadOf(msg).size(), 4u + 2 * 4 + 17 + 8);
    SessionRequest received;
    ASSERT_TRUE(received.read(msg));
    EXPECT_TRUE(received.m_PasswdText.empty());
    // The receiver sees category 1, not the 2 the sender set, because the category is not in the
    // message.
    EXPECT_EQ(received.m_ServiceCat, 1u);
    // The digest prints as *** whatever its value.
    EXPECT_EQ(text(session, printSessionRequest), "Username: anna, Passwd: ***, RequestID: 5, WaitID: 6");
    EXPECT_EQ(text(switchUser, printSwitchUserRequest), "Username: bert, Passwd: ***, SessionID; 40");

    // The answer's body is NewUserID, SessionID, ErrorCode.
    ResponseMsg answer;
    ASSERT_TRUE(switchAnswer.write(answer));
    const Bytes body = payloadOf(answer);
    ASSERT_EQ(body.size(), 25u);
    // After the 17 bytes of NewUserID come SessionID 40 and ErrorCode -4, each as four
    // little-endian bytes, so -4 reads FC FF FF FF.
    EXPECT_EQ(Bytes(body.begin() + 17, body.end()), (Bytes{40, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF}));
}
