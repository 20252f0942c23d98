/*
 * Tests the file transfer payload records against their byte layout inside a message payload.
 * Records are written to and read from a RequestMsg or CustomMsg. An identifier takes a presence
 * byte plus 16 bytes, a text a 32-bit count of UTF-16 units followed by the units, and
 * ResponseData a fixed 29-byte block. The helpers build payloads by hand, so absent fields,
 * negative counts and cut-off payloads can be read directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ddi/messages/FileTransferPayloads.h"
#include "PayloadRoundTrip.h"

using namespace KessVaro;
using namespace KessVaro::FileTransfer;
using KessTypes::Binary16;
using namespace PayloadRoundTrip;

namespace {

// A 32-bit count in host byte order; -1 is used below for an absent text.
Bytes count32(std::int32_t count) {
    Bytes bytes(4);
    std::memcpy(bytes.data(), &count, 4);
    return bytes;
}

// A text as a reader expects it: the unit count, then each UTF-16 unit low byte first.
Bytes units(const std::u16string& text) {
    Bytes bytes = count32(static_cast<std::int32_t>(text.size()));
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

RequestMsg requestWith(const Bytes& bytes) {
    RequestMsg msg;
    // EXPECT_TRUE rather than ASSERT_TRUE, since ASSERT would need a void function and this helper
    // returns the message.
    EXPECT_TRUE(msg.appendPayload(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    return msg;
}

}  // namespace

TEST(FileTransferPayloads, RoundTripDefaultsAndCuts) {
    FileTransferInfo info;
    info.m_SourceNode = Binary16(3u);
    info.m_SessionID = Binary16(4u);
    info.m_RootPath = L"/recv/root";
    FileReceivedInfo received;
    received.m_SessionID = Binary16(5u);
    received.m_RootPath = L"/recv";
    received.m_FullPath = L"/recv/a/b.dat";
    received.m_LocalPath = L"a/b.dat";
    received.m_FileSize = 0x1122334455ull;
    FileTransferConfig config;
    // addString returns 0 on success.
    for (const wchar_t* file : {L"a.txt", L"sub/b.bin", L"c"}) ASSERT_EQ(config.m_Files.addString(std::wstring(file)), 0);
    config.m_SourceRoot = L"/src";
    config.m_SourceNode = Binary16(6u);
    config.m_TargetRoot = L"/dst";
    config.m_TargetNode = Binary16(7u);
    config.m_RespRequesterID = Binary16(8u);
    config.m_RespRequestID = 77;
    config.m_RespResponseType = 262;
    config.m_RespFlags = 0;
    config.m_RespWaitID = 99;

    // zeros(38) is 17 + 17 + 4 (two identifiers and a text count). Adding two more text counts and
    // an 8-byte FileSize gives 54. The configuration's 71 zeros are two texts, two identifiers and
    // the 29-byte response block: 4 + 4 + 17 + 17 + 29.
    run({
        roundTrip("FileTransferInfo", info, zeros(38),
                  [](const FileTransferInfo& a, const FileTransferInfo& b) {
                      return a.m_SourceNode == b.m_SourceNode && a.m_SessionID == b.m_SessionID &&
                             a.m_RootPath == b.m_RootPath;
                  }),
        roundTrip("FileReceivedInfo", received, zeros(54),
                  [](const FileReceivedInfo& a, const FileReceivedInfo& b) {
                      return a.m_SourceNode == b.m_SourceNode && a.m_SessionID == b.m_SessionID &&
                             a.m_RootPath == b.m_RootPath && a.m_FullPath == b.m_FullPath &&
                             a.m_LocalPath == b.m_LocalPath && a.m_FileSize == b.m_FileSize;
                  }),
        roundTrip("FileTransferConfig", config, concat({{0, 0, 2, 0}, zeros(71)}),
                  [](const FileTransferConfig& a, const FileTransferConfig& b) {
                      return a.m_Files == b.m_Files && a.m_SourceRoot == b.m_SourceRoot &&
                             a.m_SourceNode == b.m_SourceNode && a.m_TargetRoot == b.m_TargetRoot &&
                             a.m_TargetNode == b.m_TargetNode && a.m_RespRequesterID == b.m_RespRequesterID &&
                             a.m_RespRequestID == b.m_RespRequestID && a.m_RespResponseType == b.m_RespResponseType &&
                             a.m_RespFlags == b.m_RespFlags && a.m_RespWaitID == b.m_RespWaitID;
                  }),
    });

    // The file list goes out as three String elements.
    RequestMsg msg;
    ASSERT_TRUE(config.write(msg));
    // The file list opens with its element count, 3.
    EXPECT_EQ(Bytes(msg.getPayload(), msg.getPayload() + 4), (Bytes{3, 0, 11, 0}));
    FileTransferConfig back;
    ASSERT_TRUE(back.read(msg));
    std::wstring second;
    // Index 1 returns the second name, so order is preserved.
    ASSERT_EQ(back.m_Files.getString(1, second), 0);
    EXPECT_EQ(second, L"sub/b.bin");

    // Each record stamps its own data type and version 1.0, whatever the message held before.
    struct Stamp {
        bool (*write)(CustomMsg&);
        std::uint16_t type;
    };
    for (const Stamp& stamp : {Stamp{[](CustomMsg& m) { return FileTransferInfo().write(m); }, 260},
                               Stamp{[](CustomMsg& m) { return FileReceivedInfo().write(m); }, 261},
                               Stamp{[](CustomMsg& m) { return FileTransferConfig().write(m); }, 262}}) {
        // Each pass writes a FileTransferInfo and then overwrites type and version with other
        // values, so the record's own write must set both.
        ASSERT_TRUE(FileTransferInfo().write(msg));
        msg.setDataType(300);
        msg.setDataVersion(0x0203);
        ASSERT_TRUE(stamp.write(msg));
        EXPECT_EQ(msg.getDataType(), stamp.type);
        EXPECT_EQ(msg.getDataVersion(), 1u);
    }
}

TEST(FileTransferPayloads, AbsentFieldsAndShortPayloads) {
    // A set presence byte stands for an empty identifier; the next field follows right behind it.
    // A text count of -1 reads as an empty text and is written back with count 0.
    FileTransferInfo info;
    info.m_SourceNode = Binary16(1u);
    info.m_RootPath = L"old";
    // Presence 1 makes SourceNode absent and takes one byte; the 17 zeros are SessionID with
    // presence 0; then count -1: 1 + 17 + 4 = 22 bytes.
    RequestMsg absent = requestWith(concat({{1}, zeros(17), count32(-1)}));
    ASSERT_TRUE(info.read(absent));
    EXPECT_EQ(info.m_SourceNode, Binary16());
    EXPECT_TRUE(info.m_RootPath.empty());
    RequestMsg rewritten;
    ASSERT_TRUE(info.write(rewritten));
    // The absent identifier is written back as presence 0 and 16 zero bytes, giving 38 zeros.
    EXPECT_EQ(payloadOf(rewritten), zeros(38));

    // A payload that ends inside FileSize fails, with the texts before it already replaced.
    FileReceivedInfo received;
    received.m_FullPath = L"before";
    received.m_LocalPath = L"before";
    // FileSize needs 8 bytes and only 7 follow the texts.
    RequestMsg cut = requestWith(concat({zeros(34), units(u"r"), units(u"full"), units(u"local"), zeros(7)}));
    EXPECT_FALSE(received.read(cut));
    EXPECT_EQ(received.m_FullPath, L"full");
    EXPECT_EQ(received.m_LocalPath, L"local");
}

TEST(FileTransferPayloads, ResponseDataFormsAndTexts) {
    FileTransferConfig config;
    config.m_RespRequesterID = Binary16(12u);
    config.m_RespRequestID = 0x01020304;
    config.m_RespResponseType = 262;
    config.m_RespFlags = 5;
    config.m_RespWaitID = 0x0A0B0C0D;
    const ResponseData fromConfig(config);
    // Built from a configuration, ResponseData keeps all 16 bits of 262.
    EXPECT_EQ(fromConfig.m_ResponseType, 262);  // all 16 bits
    const ResponseData narrowed(config.m_RespRequesterID, 1, static_cast<std::uint8_t>(262), 0, 2);
    // 262 is 0x106; narrowed to 8 bits it keeps 6.
    EXPECT_EQ(narrowed.m_ResponseType, 6);  // the constructor takes 8 bits

    std::uint8_t frame[ResponseData::WIRE_SIZE + 3] = {};
    // Writing needs at least WIRE_SIZE bytes; a larger buffer is accepted.
    EXPECT_FALSE(fromConfig.write(frame, ResponseData::WIRE_SIZE - 1));
    ASSERT_TRUE(fromConfig.write(frame, sizeof frame));
    // Presence 0 at 0, identifier at 1 to 16, RequestID low byte first from 17 (0x04),
    // ResponseType at 21 and 22 (0x06, 0x01), Flags at 23 and 24, WaitID at 25 to 28 ending in
    // 0x0A.
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[17], 0x04);
    EXPECT_EQ(frame[21], 0x06);
    EXPECT_EQ(frame[22], 0x01);
    EXPECT_EQ(frame[28], 0x0A);
    ResponseData back;
    ASSERT_TRUE(back.read(frame, ResponseData::WIRE_SIZE));
    EXPECT_EQ(back.m_RequesterID, fromConfig.m_RequesterID);
    EXPECT_EQ(back.m_RequestID, fromConfig.m_RequestID);
    EXPECT_EQ(back.m_ResponseType, 262);
    EXPECT_EQ(back.m_Flags, 5);
    EXPECT_EQ(back.m_WaitID, fromConfig.m_WaitID);
    EXPECT_FALSE(ResponseData().read(frame, ResponseData::WIRE_SIZE - 1));

    // Without an identifier the numbers follow the presence byte directly.
    frame[0] = 1;
    // With presence 1 the 12 numeric bytes move to 1 to 12, so 13 bytes are enough.
    std::memcpy(frame + 1, frame + 17, 12);
    ASSERT_TRUE(back.read(frame, 13));
    EXPECT_EQ(back.m_RequesterID, Binary16());
    EXPECT_EQ(back.m_WaitID, fromConfig.m_WaitID);

    std::ostringstream os;
    os << ResponseData(Binary16(), 3, 4, 5, 6);
    // An empty identifier prints as the all-zero GUID form.
    EXPECT_EQ(os.str(), "RequesterID: 00000000-0000-0000-0000-000000000000, RequestID: 3, ResponseType: 4, Flags: 5, WaitID: 6");
    FileReceivedInfo received;
    received.m_FullPath = L"/x/y";
    received.m_FileSize = 42;
    os.str("");
    os << received;
    // Unset texts print as nothing between their labels.
    EXPECT_NE(os.str().find(", RootPath: , FullPath: /x/y, LocalPath: , FileSize: 42"), std::string::npos) << os.str();
    os.str("");
    os << config;
    // 16909060 is 0x01020304 and 168496141 is 0x0A0B0C0D, printed in decimal.
    EXPECT_NE(os.str().find(", RespRequestID: 16909060, RespResponseType: 262, RespFlags: 5, RespWaitID: 168496141"),
              std::string::npos)
        << os.str();
}
