// The publications a MainUnit keeps for services it does not know yet: each consumer gets its own in
// the order they came, and the table stays within its time, count and size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "ddi/KeptPublications.h"
#include "support/NumberedId.h"

using namespace KessVaro;
using KessTypes::Binary16;
using KessVaroTest::id;

namespace {

// A publication for the two consumers, its payload of the given size; its place is in the
// publisher field (as a number), so that each kept copy can be told apart.
PublishMsg publication(unsigned int place, std::uint32_t payload = 0) {
    PublishMsg msg;
    msg.setPublisher(EDDIEndpointType_Service, id(place));
    EXPECT_EQ(2, msg.setConsumers({id(101), id(102)}, EDDIEndpointType_Service));
    EXPECT_TRUE(msg.resizePayload(payload, false));
    return msg;
}

struct Sent {
    Binary16 consumer;
    Binary16 publication;
};

}  // namespace

TEST(KeptPublications, EachConsumerGetsItsOwnInOrderAndNothingOvertakesWhatStays) {
    KeptPublications kept;
    const std::string change = "the change as published";
    for (unsigned int place = 1; place <= 3; ++place) {
        PublishMsg msg = publication(place);
        ASSERT_TRUE(msg.appendPayload(change.data(), static_cast<std::uint32_t>(change.size())));
        kept.keep(msg, id(101), 0, 0, nullptr);
        kept.keep(msg, id(102), 1, 0, nullptr);
    }
    EXPECT_TRUE(kept.holds(id(101)));
    EXPECT_FALSE(kept.holds(id(103)));

    // The route of the first consumer is there for its second publication only (it came meanwhile):
    // that one stays behind the first all the same. The second consumer gets all of its own.
    std::vector<Sent> sent;
    int asked = 0;
    auto deliveries = kept.deliver([&](KeptPublications::Entry& e) {
        if (e.consumer == id(101) && ++asked == 1) return false;
        std::vector<Binary16> consumers;
        EXPECT_EQ(EDDIEndpointType_Service, e.msg->getConsumers(consumers));
        EXPECT_EQ(std::vector<Binary16>{e.consumer}, consumers);
        EXPECT_EQ(change, std::string(reinterpret_cast<const char*>(e.msg->getPayload()), e.msg->getPayloadLength()));
        sent.push_back({e.consumer, e.msg->getPublisherID()});
        return true;
    });
    EXPECT_EQ(1, asked);
    ASSERT_EQ(1u, deliveries.size());
    EXPECT_EQ(id(102), deliveries[0].first);
    EXPECT_EQ(3u, deliveries[0].second);
    ASSERT_EQ(3u, sent.size());
    for (unsigned int place = 1; place <= 3; ++place) EXPECT_EQ(id(place), sent[place - 1].publication);
    EXPECT_EQ(3u, kept.count());
    EXPECT_FALSE(kept.holds(id(102)));

    sent.clear();
    deliveries = kept.deliver([&](KeptPublications::Entry& e) {
        sent.push_back({e.consumer, e.msg->getPublisherID()});
        return true;
    });
    ASSERT_EQ(3u, sent.size());
    for (unsigned int place = 1; place <= 3; ++place) {
        EXPECT_EQ(id(101), sent[place - 1].consumer);
        EXPECT_EQ(id(place), sent[place - 1].publication);
    }
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(0u, kept.bytes());
}

// Beyond its time, its count or its size the table gives up the oldest, each handed out first (the
// owner logs it as undeliverable); it never holds more than its bounds.
TEST(KeptPublications, TheOldestAreGivenUpBeyondTheBounds) {
    struct Case {
        std::string name;
        std::uint32_t payload;
        std::size_t kept;
    };
    const std::uint32_t big = 100 * 1024;
    KeptPublications one;
    one.keep(publication(1, big), id(101), 0, 0, nullptr);
    EXPECT_GT(one.bytes(), big);
    const Case cases[] = {{"count", 0, KeptPublications::MAX_COUNT},
                          {"bytes", big, KeptPublications::MAX_BYTES / one.bytes()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptPublications kept;
        std::vector<Binary16> givenUp;
        auto giveUp = [&](KeptPublications::Entry& e) { givenUp.push_back(e.msg->getPublisherID()); };
        const std::size_t total = c.kept + 3;
        for (std::size_t place = 1; place <= total; ++place)
            kept.keep(publication(static_cast<unsigned int>(place), c.payload), id(101), 0, 0, giveUp);
        EXPECT_EQ(c.kept, kept.count());
        EXPECT_LE(kept.bytes(), KeptPublications::MAX_BYTES);
        EXPECT_LE(kept.count(), KeptPublications::MAX_COUNT);
        EXPECT_EQ((std::vector<Binary16>{id(1), id(2), id(3)}), givenUp);
    }

    KeptPublications kept;
    std::vector<Binary16> givenUp;
    auto giveUp = [&](KeptPublications::Entry& e) { givenUp.push_back(e.msg->getPublisherID()); };
    kept.keep(publication(1), id(101), 0, 1000, giveUp);
    kept.keep(publication(2), id(101), 0, 1010, giveUp);
    kept.expire(1000 + KeptPublications::KEEP_MS - 1, giveUp);
    EXPECT_EQ(2u, kept.count());
    kept.expire(1000 + KeptPublications::KEEP_MS, giveUp);
    EXPECT_EQ(std::vector<Binary16>{id(1)}, givenUp);
    kept.expire(1010 + KeptPublications::KEEP_MS, giveUp);
    EXPECT_EQ((std::vector<Binary16>{id(1), id(2)}), givenUp);
    EXPECT_TRUE(kept.empty());
}
