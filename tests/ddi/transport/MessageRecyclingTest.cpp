#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "ddi/FrameIntake.h"

using namespace KessVaro;

namespace {

struct Intake {
    MsgStatistics stats;
    FrameIntake intake{stats, {"Test", "DDI", nullptr, "unsupported DDI message", true}};

    FrameIntake::Message wrap(const DDIMsg& msg) {
        frame.assign(msg.getFrame(), msg.getFrame() + msg.getSize());
        return intake.wrap(ReceivedFrame(frame.data(), static_cast<std::uint32_t>(frame.size())));
    }
    std::vector<std::uint8_t> frame;
};

// A received message whose processing ended lends its storage to the next frame of its kind; the
// message made there is as fresh as a new one: the new frame's bytes, no stamp, no leftovers.
TEST(MessageRecycling, NextFrameOfTheKindReusesTheStorageWithFreshState) {
    Intake in;
    RequestMsg first(300);  // held outside the object
    first.setReqID(11);
    DDIMsg* kept = in.wrap(first).release();
    auto* used = static_cast<RequestMsg*>(kept);
    KessTools::Socket socket;
    used->setSocket(&socket);
    used->setTimeReceived(77);
    used->setDeadline(99);
    used->setReadPos(5);
    recycleMessage(kept);

    RequestMsg second(120);  // held inside the object
    second.setReqID(22);
    FrameIntake::Message next = in.wrap(second);
    ASSERT_EQ(next.get(), kept);  // same storage
    auto* fresh = static_cast<RequestMsg*>(next.get());
    EXPECT_EQ(fresh->getReqID(), 22u);
    EXPECT_EQ(fresh->getSize(), 120u);
    EXPECT_EQ(0, std::memcmp(fresh->getFrame(), second.getFrame(), 120));
    EXPECT_EQ(fresh->getSocket(), nullptr);
    EXPECT_EQ(fresh->getTimeReceived(), 0u);
    EXPECT_EQ(fresh->getDeadline(), 0u);
    EXPECT_EQ(fresh->getReadPos(), 0u);

    // Another kind never takes it.
    PublishMsg publication(100);
    FrameIntake::Message other = in.wrap(publication);
    EXPECT_NE(static_cast<void*>(other.get()), static_cast<void*>(fresh));
    EXPECT_EQ(other->getType(), EDDIMsgType_Publish);
}

}  // namespace
