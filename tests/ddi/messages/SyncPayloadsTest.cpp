// The three synchronisation records: their bytes, their reading, their texts.

#include <gtest/gtest.h>

#include <sstream>

#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/SyncPayloads.h"
#include "support/Printed.h"

using namespace KessVaro;
using KessVaroTest::text;

namespace {

// The frame bytes from offset from up to, but not including, to.
std::vector<std::uint8_t> bytes(const CustomMsg& msg, std::uint32_t from, std::uint32_t to) {
    return {msg.getFrame() + from, msg.getFrame() + to};
}

}  // namespace

TEST(SyncPayloads, RequestAndResponseBytesAndTheirReadingBack) {
    RequestMsg msg;
    ASSERT_TRUE(SyncRequest(5, 0, ESyncData_All).write(msg));
    // Frame bytes 65 to 68 of a request; the response below has 0x01 in the first of them and the
    // end record has 0x02, with the other three unchanged.
    EXPECT_EQ((std::vector<std::uint8_t>{0x00, 0x01, 0x01, 0x00}), bytes(msg, 65, 69));
    EXPECT_EQ(121u, msg.getSize());
    // Size 121 with the body at 111: RequestID 5 and WaitID 0 take four bytes each, then SyncData
    // takes two (7, named ESyncData_All in the table below), 10 bytes in all.
    EXPECT_EQ((std::vector<std::uint8_t>{5, 0, 0, 0, 0, 0, 0, 0, 7, 0}), bytes(msg, 111, 121));

    SyncRequest read;
    ASSERT_TRUE(read.read(msg));
    EXPECT_EQ(5u, read.m_RequestID);
    EXPECT_EQ(ESyncData_All, read.m_SyncData);
    // The request's text shows only SyncData, while the response's text below shows all four
    // values.
    EXPECT_EQ("SyncData: ESyncData_All", text(read));

    // The answering side's response keeps the request's three values.
    SyncResponse response(SyncRequest(5, 0, ESyncData_SystemObjects), 0);
    EXPECT_EQ("RequestID: 5, WaitID: 0, SyncData: ESyncData_SystemObjects, ErrorCode: 0", text(response));
    ResponseMsg answer;
    SyncResponse refusal(SyncRequest(9, 3, ESyncData_Objects), static_cast<std::int32_t>(0xFFF02C53));
    ASSERT_TRUE(refusal.write(answer));
    EXPECT_EQ((std::vector<std::uint8_t>{0x01, 0x01, 0x01, 0x00}), bytes(answer, 65, 69));
    // The response body is 14 bytes: RequestID 9, WaitID 3, SyncData 6 (ESyncData_Objects), then
    // the error code, all little-endian.
    EXPECT_EQ((std::vector<std::uint8_t>{9, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0x53, 0x2C, 0xF0, 0xFF}),
              bytes(answer, 111, 125));
    SyncResponse back;
    ASSERT_TRUE(back.read(answer));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C53), back.m_ErrorCode);
    EXPECT_EQ(ESyncData_Objects, back.m_SyncData);

    // Every cut of the bodies is refused.
    for (std::uint32_t cut = 0; cut < 10; ++cut) {
        RequestMsg shortMsg;
        // Every length from 0 to 9 is shorter than the 10-byte request body.
        ASSERT_TRUE(shortMsg.appendPayload(msg.getPayload(), cut));
        EXPECT_FALSE(SyncRequest().read(shortMsg)) << cut;
    }
    for (std::uint32_t cut = 0; cut < 14; ++cut) {
        ResponseMsg shortMsg;
        // Every length from 0 to 13 is shorter than the 14-byte response body.
        ASSERT_TRUE(shortMsg.appendPayload(answer.getPayload(), cut));
        EXPECT_FALSE(SyncResponse().read(shortMsg)) << cut;
    }
}

TEST(SyncPayloads, EndRecordIsThreeBytesReadWithoutHeader) {
    PublishMsg msg;
    SyncPublishObj end(EObjAccessSpecifier_None, EObjClassifier_System, SYNC_STATE_EOF);
    ASSERT_TRUE(end.write(msg));
    EXPECT_EQ((std::vector<std::uint8_t>{0x02, 0x01, 0x01, 0x00}), bytes(msg, 65, 69));
    // 91 = 88 + 3: the body is one byte each for the access specifier, classifier and state, in
    // constructor order, and nothing follows them.
    EXPECT_EQ(91u, msg.getSize());
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 2}), bytes(msg, 88, 91));
    SyncPublishObj read;
    ASSERT_TRUE(read.read(msg));
    EXPECT_EQ(EObjClassifier_System, read.m_ObjClassifier);
    EXPECT_EQ(SYNC_STATE_EOF, read.m_SyncState);
    EXPECT_EQ(EObjAccessSpecifier_None, read.m_ObjAccessSpecifier);
    // The text begins with the access specifier; the classifier label is matched exactly as the
    // printer spells it.
    EXPECT_EQ(0, std::string(text(read)).find("ObjAccessSpecifier: "));
    EXPECT_NE(std::string::npos, text(read).find(", ObjClassfifier: "));
    EXPECT_NE(std::string::npos, text(read).find(", SyncState: 2, ObjHeader: "));
}

TEST(SyncPayloads, TextsOfTheValueSets) {
    struct Case {
        std::uint32_t value;
        const char* data;
        const char* state;
        const char* direction;
    };
    // ESyncData has no names for 3 and 5, ESyncState names run from 0 to 6 and ESyncDirection
    // names from 0 to 3; every other value prints "unknown".
    const Case cases[] = {
        {0, "ESyncData_None", "SYNC_NONE", "DIRECTION_NONE"},
        {1, "ESyncData_SystemObjects", "SYNC_INITIALISED", "MU_TO_MU"},
        {2, "ESyncData_FilterObjects", "SYNC_STARTED", "MU_TO_SERVICE"},
        {3, "unknown", "SYNC_ABORTED", "SERVICE_TO_MU"},
        {4, "ESyncData_FilteredObjects", "SYS_EOF_RECV", "unknown"},
        {5, "unknown", "FILTER_EOF_RECV", "unknown"},
        {6, "ESyncData_Objects", "SYNC_EOF_RECV", "unknown"},
        {7, "ESyncData_All", "unknown", "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.data, toString(static_cast<ESyncData>(c.value))) << c.value;
        EXPECT_STREQ(c.state, toString(static_cast<ESyncState>(c.value))) << c.value;
        EXPECT_STREQ(c.direction, toString(static_cast<ESyncDirection>(c.value))) << c.value;
    }
}
