#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "ddi/messages/FrameStorage.h"
#include "platform/tools/Recycler.h"

namespace {

using namespace KessVaro;

// Each length gets the smallest class that holds it; past the largest class, exactly its length.
TEST(FrameStorage, EachLengthTakesTheSmallestClassThatHoldsIt) {
    const struct {
        std::uint32_t bytes;
        std::uint32_t room;
    } cases[] = {{257, 512}, {512, 512}, {513, 1024}, {1024, 1024}, {2000, 2048},
                 {4096, 4096}, {4097, 4097}, {DDI_MSG_MTU, DDI_MSG_MTU}};
    for (const auto& c : cases) {
        std::uint8_t* storage = FrameStorage::take(c.bytes);
        EXPECT_EQ(FrameStorage::classRoom(storage), c.room) << c.bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(storage) % alignof(std::max_align_t), 0u) << c.bytes;
        std::memset(storage, 0xA5, c.bytes);  // all of it is the caller's
        FrameStorage::give(storage);
    }
    FrameStorage::give(nullptr);
}

// The link's case: frames too long to live inside their message, made on the receive thread and
// ended on the processing thread. The storage comes back to the receive thread for the next frames
// instead of from the allocator, and every message still holds exactly its own frame.
TEST(FrameStorage, StorageEndedOnTheProcessingThreadServesTheNextReceivedFrames) {
    constexpr int kFrames = 600;  // several of a thread's batches
    std::vector<DDIMsg*> received;
    std::set<const std::uint8_t*> storage;
    for (int i = 0; i < kFrames; ++i) {
        PublishMsg frame(700 + static_cast<std::uint32_t>(i % 200));
        frame.setMsgID(static_cast<std::uint32_t>(i));
        received.push_back(new PublishMsg(frame.getFrame(), frame.getSize()));
        storage.insert(received.back()->getFrame());
    }
    ASSERT_EQ(storage.size(), static_cast<std::size_t>(kFrames));
    std::thread processing([&] {
        for (DDIMsg* msg : received) delete msg;
    });
    processing.join();

    int reused = 0;
    std::vector<std::unique_ptr<PublishMsg>> next;
    for (int i = 0; i < kFrames; ++i) {
        PublishMsg frame(600 + static_cast<std::uint32_t>(i % 300));
        frame.setMsgID(static_cast<std::uint32_t>(1000 + i));
        next.push_back(std::make_unique<PublishMsg>(frame.getFrame(), frame.getSize()));
        reused += storage.count(next.back()->getFrame()) != 0 ? 1 : 0;
        ASSERT_EQ(next.back()->getMsgID(), static_cast<std::uint32_t>(1000 + i));
        ASSERT_EQ(0, std::memcmp(next.back()->getFrame(), frame.getFrame(), frame.getSize()));
    }
    // Blocks this thread kept from earlier messages are taken first.
    using Kept = KessTools::Recycler<PublishMsg>;
    EXPECT_GE(reused, kFrames - static_cast<int>(Kept::LOCAL_BLOCKS));
}

}  // namespace
