// Sends of a service from several threads at once: frames whose threads found another one writing
// leave together with the frames written next, so what reaches the MainUnit must still be whole
// frames, numbered without gaps in the order they arrive, each thread's in its own order.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "RecordingOwner.h"
#include "ddi/CombiningWriter.h"
#include "ddi/TCPConnectorService.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/NumberedId.h"
#include "support/RawFrames.h"

using namespace KessVaro;
using KessTools::Socket;
using KessTypes::Binary16;
using namespace KessVaroTest;

namespace {

// A service connected to a stand-in MainUnit (the test's raw socket), accepted and sending
// heartbeats, so that its timer thread sends beside the test's threads.
class ServiceSends : public ::testing::Test {
protected:
    void connect(std::uint32_t consumerTimeMs) {
        ASSERT_EQ(0, listener.init(Socket::EType_TCP));
        ASSERT_EQ(0, listener.bind(Socket::LOCALHOST, 0));
        ASSERT_EQ(0, listener.listen(1));
        IntCommunicationConf conf;
        conf.Port = listener.getLocalPort();
        conf.MsgQueueSize = 64;
        conf.HeartbeatInterval = 20;
        conf.HeartbeatConsumerTime = consumerTimeMs;
        ASSERT_EQ(0, connector.init(conf, Binary16(), id(7), &owner));
        ASSERT_EQ(0, connector.start());
        ASSERT_EQ(0, listener.accept(link));
        ASSERT_EQ(98u, readFrame(link).size());
        MainUnitMsg welcome;
        welcome.setSender(EDDIEndpointType_MainUnit, id(1));
        welcome.setReceiver(EDDIEndpointType_Service, id(7));
        welcome.setConnState(EMUConnState_Connected);
        welcome.setMainUnitID(id(1));
        ASSERT_EQ(0, link.send(welcome.getFrame(), welcome.getSize()));
        ASSERT_TRUE(owner.waitFor(1));
    }
    void TearDown() override {
        connector.deinit();
        link.close();
        listener.close();
    }

    // Publication number n of thread t: the thread is the publisher, the number the receiver.
    static PublishMsg numbered(int t, std::int32_t n, std::uint32_t size = 120) {
        PublishMsg p(size);
        p.setReceiver(EDDIEndpointType_MainUnit, Binary16(n));
        p.setPublisher(EDDIEndpointType_Service, id(100 + t));
        return p;
    }

    Socket listener, link;
    RecordingOwner owner;
    TCPConnectorService connector;
};

TEST_F(ServiceSends, FramesOfSeveralThreadsArriveWholeNumberedInOrderAndALoneOneAtOnce) {
    connect(10000);
    constexpr int THREADS = 4;
    constexpr std::int32_t EACH = 3000;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (std::int32_t n = 0; n < EACH; ++n) {
                PublishMsg p = numbered(t, n);
                if (connector.send(&p) != 0) ++failed;
            }
        });
    std::map<Binary16, std::int32_t> next;  // by publisher
    std::uint32_t lastId = 0;
    int publications = 0;
    while (publications < THREADS * EACH) {
        const std::vector<std::uint8_t> frame = readFrame(link);
        ASSERT_FALSE(frame.empty()) << "after " << publications << " publications";
        std::uint32_t msgId;
        std::memcpy(&msgId, frame.data() + 22, sizeof msgId);
        // Heartbeats are numbered by the same counter.
        if (lastId != 0) {
            ASSERT_EQ(lastId + 1, msgId);
        }
        lastId = msgId;
        if (frame[26] == EDDIMsgType_Heartbeat) continue;
        ASSERT_EQ(EDDIMsgType_Publish, frame[26]);
        const PublishMsg p(frame.data(), static_cast<std::uint32_t>(frame.size()));
        ASSERT_EQ(numbered(0, 0).getSize(), p.getSize());
        std::int32_t& expected = next[p.getPublisherID()];
        ASSERT_EQ(Binary16(expected), p.getReceiverID());
        ++expected;
        ++publications;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(static_cast<std::size_t>(THREADS), next.size());

    // Nothing else queued: the frame is not held back for others that may follow.
    PublishMsg alone = numbered(9, 0);
    ASSERT_EQ(0, connector.send(&alone));
    for (;;) {
        const std::vector<std::uint8_t> frame = readFrame(link, 2000);
        ASSERT_FALSE(frame.empty());
        if (frame[26] == EDDIMsgType_Publish) break;
    }
}

// A MainUnit that stops reading: the thread writing waits for room until the consumer time, and
// every thread whose frame was left behind it gets that failure instead of waiting on.
TEST_F(ServiceSends, ThreadsWaitingBehindAWriteToAPeerThatNeverReadsAllFail) {
    LogCapture log(KessTools::ELogLevel_WARN);
    connect(400);
    std::vector<std::thread> threads;
    std::atomic<int> ended{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::int32_t rc = 0;
            for (std::int32_t n = 0; n < 100000 && rc == 0; ++n) {
                PublishMsg p = numbered(t, n, 4000);
                rc = connector.send(&p);
            }
            if (rc != 0) ++ended;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(4, ended.load());
    EXPECT_TRUE(log.contains("took longer than 400 ms, connection closed", KessTools::ELogLevel_WARN));
    ASSERT_TRUE(owner.waitFor(2));
    EXPECT_EQ(EMUConnState_Disconnected, owner.calls()[1].connState);
}

// The writer alone, with a write that records what it is given and holds the first write until
// released: frames that arrive meanwhile leave together in the next write, in the order they were
// numbered, and their callers get that write's result; a frame for another connection waits for
// them and leaves in a write of its own; a lone frame is written at once.
TEST(CombiningWriter, FramesLeftDuringAWriteLeaveInTheNextOneWithItsResult) {
    CombiningWriter out(true);
    Socket first, second;
    ASSERT_EQ(0, first.init(Socket::EType_TCP));
    ASSERT_EQ(0, second.init(Socket::EType_TCP));
    struct Write {
        int handle;
        std::vector<std::uint8_t> bytes;
    };
    std::mutex lock;
    std::vector<Write> writes;
    std::atomic<bool> released{false};
    std::uint8_t numbers = 0;
    const auto write = [&](Socket& socket, const void* bytes, std::size_t size) -> std::int32_t {
        std::size_t index;
        {
            std::lock_guard<std::mutex> hold(lock);
            const auto* b = static_cast<const std::uint8_t*>(bytes);
            writes.push_back({socket.getHandle(), std::vector<std::uint8_t>(b, b + size)});
            index = writes.size() - 1;
        }
        if (index == 0) released.wait(false);
        return index == 1 ? -5 : 0;
    };
    const auto written = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return writes.size();
    };
    // Frames of two bytes: the number the writer gave, then the caller's mark.
    const auto send = [&](Socket& socket, std::uint8_t mark) {
        std::uint8_t frame[2] = {0, mark};
        return out.send(socket, frame, sizeof frame, [&] { frame[0] = ++numbers; }, write);
    };

    std::int32_t rcA = 1, rcB = 1, rcC = 1, rcD = 1;
    std::thread a([&] { rcA = send(first, 'a'); });
    ASSERT_TRUE(eventually([&] { return written() == 1; }));
    std::thread b([&] { rcB = send(first, 'b'); });
    std::thread c([&] { rcC = send(first, 'c'); });
    ASSERT_TRUE(eventually([&] { return out.waiting() == 2; }));
    std::thread d([&] { rcD = send(second, 'd'); });
    released = true;
    released.notify_all();
    for (std::thread* t : {&a, &b, &c, &d}) t->join();

    ASSERT_EQ(3u, writes.size());
    EXPECT_EQ((std::vector<std::uint8_t>{1, 'a'}), writes[0].bytes);
    ASSERT_EQ(4u, writes[1].bytes.size());
    EXPECT_EQ(2, writes[1].bytes[0]);
    EXPECT_EQ(3, writes[1].bytes[2]);
    EXPECT_EQ(first.getHandle(), writes[1].handle);
    EXPECT_EQ((std::vector<std::uint8_t>{4, 'd'}), writes[2].bytes);
    EXPECT_EQ(second.getHandle(), writes[2].handle);
    EXPECT_EQ(0, rcA);
    EXPECT_EQ(-5, rcB);
    EXPECT_EQ(-5, rcC);
    EXPECT_EQ(0, rcD);

    EXPECT_EQ(0, send(first, 'e'));
    ASSERT_EQ(4u, writes.size());
    EXPECT_EQ((std::vector<std::uint8_t>{5, 'e'}), writes[3].bytes);
    first.close();
    second.close();
}

}  // namespace
