/*
 * Round-trip tests for the backup, restore and history request and response payloads, driven by
 * the table runner of PayloadRoundTrip. Each case names a payload type and gives a filled value, a
 * byte sequence and a field-by-field equality test. Later checks pin single bytes of the wire form
 * and the printed text of some payloads.
 */
#include <gtest/gtest.h>

#include "ddi/messages/BackupPayloads.h"
#include "ddi/messages/HistPayloads.h"
#include "PayloadRoundTrip.h"

using namespace KessVaro;
using KessTypes::Binary16;
using namespace PayloadRoundTrip;

TEST(BackupPayloads, RoundTripDefaultsAndCuts) {
    BackupRequest backup;
    backup.m_Dataset = 2;
    backup.m_Type = 0;
    backup.m_ReqApp = Binary16(7u);
    backup.m_DestNode = Binary16(9u);
    backup.m_Path = "/backup/2026-12-14";
    RestoreRequest restore;
    restore.m_Overwrite = true;
    restore.m_Source = Binary16(4u);
    restore.m_Path = "/backup/set";
    BackupFilesRequest files;
    files.m_Source = "/backup/set";
    files.m_Destination = "/data_req";

    // The response sequences are four bytes, the width of the error code, so comparing that code
    // covers the whole payload.
    const auto sameCode = [](const auto& a, const auto& b) { return a.m_ErrorCode == b.m_ErrorCode; };
    // Identifiers take 17 bytes and each text's count takes four, as the size check below confirms
    // for BackupRequest; BackupFilesRequest's two texts account for its eight bytes.
    run({
        roundTrip("BackupRequest", backup, concat({{3, 1}, zeros(17), zeros(17), zeros(4)}),
                  [](const BackupRequest& a, const BackupRequest& b) {
                      return a.m_Dataset == b.m_Dataset && a.m_Type == b.m_Type && a.m_ReqApp == b.m_ReqApp &&
                             a.m_DestNode == b.m_DestNode && a.m_Path == b.m_Path;
                  }),
        roundTrip("BackupResponse", BackupResponse(-5), zeros(4), sameCode),
        roundTrip("RestoreRequest", restore, concat({zeros(1), zeros(17), zeros(4)}),
                  [](const RestoreRequest& a, const RestoreRequest& b) {
                      return a.m_Overwrite == b.m_Overwrite && a.m_Source == b.m_Source && a.m_Path == b.m_Path;
                  }),
        roundTrip("RestoreResponse", RestoreResponse(static_cast<std::int32_t>(0xFFF06FB7)), zeros(4), sameCode),
        roundTrip("BackupFilesRequest", files, zeros(8),
                  [](const BackupFilesRequest& a, const BackupFilesRequest& b) {
                      return a.m_Source == b.m_Source && a.m_Destination == b.m_Destination;
                  }),
        roundTrip("BackupFilesResponse", BackupFilesResponse(1), zeros(4), sameCode),
    });

    // Dataset and Type travel as single bytes: the path's count follows the two identifiers directly.
    RequestMsg msg;
    ASSERT_TRUE(backup.write(msg));
    const Bytes bytes = payloadOf(msg);
    // 2 single bytes, 17 for each of the two identifiers, a four-byte count and two bytes per
    // character: with the 18-character path that is 2 + 34 + 4 + 36 = 76 bytes.
    ASSERT_EQ(bytes.size(), 2u + 17 + 17 + 4 + 2 * backup.m_Path.size());
    EXPECT_EQ(bytes[0], 2);
    // Offset 36 = 2 + 17 + 17 is the first byte of the path's count; the path is shorter than 256
    // characters, so that byte alone equals its length.
    EXPECT_EQ(bytes[36], backup.m_Path.size());

    const std::string restoreText = text(restore, printRestoreRequest);
    // rfind starting at 0 tests for a prefix; the source identifier's printed form is not pinned
    // here, so only the text around it is checked.
    EXPECT_EQ(restoreText.rfind("Overwrite: yes, Source: ", 0), 0u) << restoreText;
    EXPECT_NE(restoreText.find(", Path: /backup/set"), std::string::npos) << restoreText;
    EXPECT_EQ(text(files, printBackupFilesRequest), "Source: /backup/set, Destination: /data_req");
}

TEST(HistPayloads, RoundTripDefaultsAndCuts) {
    HistRequest request;
    request.m_T0 = 1765670400000ull;
    request.m_T1 = 1765756800123ull;
    request.m_TargetNode = Binary16(11u);
    request.m_TargetPath = L"/hist/received/node";
    // A copy that differs only in its empty wide path, to show that an empty text round-trips.
    HistRequest emptyPath = request;
    emptyPath.m_TargetPath.clear();
    HistResponse response(-1037359);
    response.m_State = EHistResponseState_FilesPushed;

    const auto sameRequest = [](const HistRequest& a, const HistRequest& b) {
        return a.m_T0 == b.m_T0 && a.m_T1 == b.m_T1 && a.m_TargetNode == b.m_TargetNode &&
               a.m_TargetPath == b.m_TargetPath;
    };
    run({
        roundTrip("HistRequest", request, zeros(8 + 8 + 17 + 4), sameRequest),
        roundTrip("HistRequest without path", emptyPath, zeros(8 + 8 + 17 + 4), sameRequest),
        roundTrip("HistResponse", response, zeros(6),
                  [](const HistResponse& a, const HistResponse& b) {
                      return a.m_State == b.m_State && a.m_ErrorCode == b.m_ErrorCode;
                  }),
    });

    ResponseMsg msg;
    ASSERT_TRUE(response.write(msg));
    // State 3 in two bytes, then -1037359, which is 0xFFF02BD1, in four bytes low first.
    EXPECT_EQ(payloadOf(msg), (Bytes{3, 0, 0xD1, 0x2B, 0xF0, 0xFF}));
    // EHistResponseState_FilesPushed prints as its number, 3.
    EXPECT_EQ(text(response, printHistResponse), "State: 3, ErrorCode: -1037359");
}
