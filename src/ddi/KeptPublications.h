#pragma once
// Publications of local services for services their MainUnit does not know yet. A service learns of
// the others from its own registry, which outlives its MainUnit: after a restart of that MainUnit it
// publishes to the services of the other MainUnits before its MainUnit has linked with them again.
// Each such publication is kept, addressed to its one unknown consumer, until the MainUnit knows
// where that consumer is; the publisher had its write taken, and nothing else would bring the change
// to the consumer once the publisher writes no more. Kept in the order they came, for a bounded time
// and up to a bounded count and size: beyond that the oldest are given up.
//
// No lock of its own: its owner guards it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"

namespace KessVaro {

class KeptPublications {
public:
    // Longer than MainUnits take to find each other again at the default heartbeat settings, link
    // and synchronise (the announcement of a remote service comes with the synchronisation), also
    // when a synchronisation refused at first is tried again.
    static constexpr std::uint64_t KEEP_MS = 30000;
    static constexpr std::size_t MAX_COUNT = 4096;
    static constexpr std::size_t MAX_BYTES = std::size_t{16} << 20;

    struct Entry {
        KessTypes::Binary16 consumer;
        std::size_t index = 0;  // the consumer's place in the publication's list, for the log
        std::uint64_t since = 0;
        std::size_t size = 0;  // of the frame as kept
        std::unique_ptr<PublishMsg> msg;
    };
    using Step = std::function<void(Entry&)>;
    // Sends a kept publication on when its consumer is known now (true), or leaves it kept (false).
    using Send = std::function<bool(Entry&)>;

    // A copy of the publication, addressed to the consumer alone, is kept; the oldest are given up
    // (handed to giveUp first) while there is no room for it.
    void keep(const PublishMsg& msg, const KessTypes::Binary16& consumer, std::size_t index, std::uint64_t now,
              const Step& giveUp);
    // Something is kept for the consumer: what comes for it next waits behind.
    bool holds(const KessTypes::Binary16& consumer) const;
    // Offers each kept publication, oldest first, to send; those sent leave. Once one of a consumer
    // stays, the later ones of that consumer stay too, so that each consumer gets them in order.
    // Returns how many each consumer was sent.
    std::vector<std::pair<KessTypes::Binary16, std::size_t>> deliver(const Send& send);
    // Gives up those kept for KEEP_MS or longer.
    void expire(std::uint64_t now, const Step& giveUp);
    // Gives up all.
    void clear() {
        m_Entries.clear();
        m_nBytes = 0;
    }

    bool empty() const { return m_Entries.empty(); }
    std::size_t count() const { return m_Entries.size(); }
    std::size_t bytes() const { return m_nBytes; }

private:
    void dropOldest(const Step& giveUp);

    std::deque<Entry> m_Entries;
    std::size_t m_nBytes = 0;
};

}  // namespace KessVaro
