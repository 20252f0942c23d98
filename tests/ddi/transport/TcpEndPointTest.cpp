#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "ddi/TcpEndPoint.h"
#include "support/Loopback.h"

using namespace KessVaro;
using KessTools::Socket;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes frameBytes(std::uint32_t length, std::uint8_t fill) {
    Bytes bytes(length, fill);
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

// A buffered end point on one side of a loopback connection, the other side to write with.
struct Connection {
    Socket listener, writer;
    TcpEndPoint ep;
    Connection() {
        KessVaroTest::connectLoopback(listener, writer, ep.m_Socket);
        ep.setBuffered(true);
    }
    ~Connection() {
        ep.m_Socket.close();
        writer.close();
        listener.close();
    }
    // One receive once the socket is readable.
    std::int32_t read() {
        pollfd pfd{ep.m_Socket.getHandle(), POLLIN, 0};
        if (::poll(&pfd, 1, 5000) != 1) return -1;
        return ep.read(DDI_MSG_HEADER_SIZE, DDI_MSG_MTU);
    }
};

}  // namespace

// Frames that arrive together come out one by one without another receive; frames split over
// receives, longer than the chunk, and a refused length behind good frames are handled as they
// would be one receive at a time.
TEST(TcpEndPoint, BufferedReadsHandFramesOutOneByOne) {
    Connection c;
    const std::vector<Bytes> frames = {frameBytes(70, 1), frameBytes(175, 2),
                                       frameBytes(TcpEndPoint::CHUNK_SIZE + 5000, 3), frameBytes(65, 4)};
    Bytes stream;
    for (const Bytes& f : frames) stream.insert(stream.end(), f.begin(), f.end());
    const std::uint32_t refused = 5;
    stream.insert(stream.end(), reinterpret_cast<const std::uint8_t*>(&refused),
                  reinterpret_cast<const std::uint8_t*>(&refused) + 4);

    // The first frame in two pieces: nothing is complete after the first.
    ASSERT_EQ(0, c.writer.send(stream.data(), 30));
    ASSERT_EQ(30, c.read());
    EXPECT_FALSE(c.ep.isComplete());
    ASSERT_EQ(0, c.writer.send(stream.data() + 30, stream.size() - 30));

    std::vector<Bytes> got;
    bool sawRefusal = false;
    while (!sawRefusal) {
        ASSERT_GT(c.read(), 0);
        for (;;) {
            if (c.ep.isRefused()) {
                sawRefusal = true;
                break;
            }
            if (!c.ep.isComplete()) break;
            got.emplace_back(c.ep.getFrame(), c.ep.getFrame() + c.ep.getExpected());
            if (!c.ep.nextFrame(DDI_MSG_HEADER_SIZE, DDI_MSG_MTU)) break;
        }
    }
    EXPECT_EQ(got, frames);
    EXPECT_EQ(c.ep.getExpected(), refused);
}

TEST(TcpEndPoint, TooLongLengthIsRefusedAfterTheFramesBeforeIt) {
    Connection c;
    const Bytes first = frameBytes(80, 9);
    ASSERT_EQ(0, c.writer.send(first.data(), first.size()));
    const std::uint32_t tooLong = DDI_MSG_MTU + 1;
    ASSERT_EQ(0, c.writer.send(&tooLong, 4));
    std::vector<Bytes> got;
    while (!c.ep.isRefused()) {
        ASSERT_GT(c.read(), 0);
        while (c.ep.isComplete()) {
            got.emplace_back(c.ep.getFrame(), c.ep.getFrame() + c.ep.getExpected());
            if (!c.ep.nextFrame(DDI_MSG_HEADER_SIZE, DDI_MSG_MTU)) break;
        }
    }
    EXPECT_EQ(got, std::vector<Bytes>{first});
    EXPECT_EQ(c.ep.getExpected(), tooLong);
}
