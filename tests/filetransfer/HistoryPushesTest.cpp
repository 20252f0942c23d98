// The history files a request names go in as many pushes as it takes: each push holds at most the
// files a push may keep open, and its start message and the order to push its files fit one frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KessTypes/Convert.h"
#include "ddi/messages/FileTransferPayloads.h"
#include "ddi/messages/HistPayloads.h"
#include "filetransfer/FileMessage.h"
#include "mainunit/HistoryTransfer.h"

namespace {

using namespace KessVaro;
using namespace KessVaro::FileTransfer;
using KessTypes::Binary16;

// The start message of a push of these files, as the push writes it; false where it does not fit.
bool startMessageFits(const FileTransferConfig& config) {
    CustomMsg msg;
    setUpFileMessage(msg, 1, config.m_TargetNode, Binary16(7u), Binary16(8u), DIRECTION_TO_RECEIVER,
                     EFileMessageType_Start, true);
    std::uint8_t response[ResponseData::WIRE_SIZE];
    if (!ResponseData().write(response, sizeof response) || !msg.appendPayload(response, sizeof response) ||
        !appendText(msg, config.m_TargetRoot))
        return false;
    const std::uint64_t size = 1, time = 2;
    const std::uint8_t force = 0;
    for (std::uint16_t i = 0; i < config.m_Files.getCount(); ++i) {
        std::wstring name;
        config.m_Files.getString(i, name);
        if (!appendText(msg, name) || !msg.appendPayload(&size, 8) || !msg.appendPayload(&time, 8) ||
            !msg.appendPayload(&force, 1))
            return false;
    }
    return true;
}

TEST(HistoryPushes, EveryFileGoesOnceInPushesThatFitAFrame) {
    struct Case {
        std::size_t files;
        std::size_t length;  // of each name
        std::size_t pushes;
    } cases[] = {{0, 0, 1}, {512, 46, 1}, {513, 46, 2}, {70000, 46, 137}, {3, 60000, 3}, {200, 1000, 4}};
    RequestMsg request;
    request.setRequester(EDDIEndpointType_Service, Binary16(5u));
    request.setReqID(40);
    HistRequest payload;
    payload.m_TargetNode = Binary16(9u);
    payload.m_TargetPath = L"/data/svc/hist~00000001-0000-0000-0000-000000000000/";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.files << " names of " << c.length);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < c.files; ++i) {
            std::string name = std::to_string(i);
            name.resize(c.length, 'x');
            names.push_back(name);
        }
        const HistoryTransfers transfers =
            makeHistoryTransfers(request, payload, Binary16(1u), names, "/data/", "/data/history/");
        EXPECT_EQ(transfers.withOrigins, c.files > 0);
        ASSERT_EQ(transfers.files.size(), c.pushes);
        std::size_t next = 0;
        for (const FileTransferConfig& push : transfers.files) {
            EXPECT_LE(push.m_Files.getCount(), MAX_PUSH_FILES);
            EXPECT_EQ(push.m_RespRequestID, 40u);
            EXPECT_EQ(push.m_TargetRoot, payload.m_TargetPath);
            for (std::uint16_t i = 0; i < push.m_Files.getCount(); ++i) {
                std::wstring name;
                push.m_Files.getString(i, name);
                ASSERT_LT(next, names.size());
                EXPECT_EQ(name, KessTypes::Convert::toWString(names[next++]));
            }
            EXPECT_TRUE(startMessageFits(push));
            RequestMsg order;
            EXPECT_TRUE(push.write(order));
        }
        EXPECT_EQ(next, names.size());
    }
}

}  // namespace
