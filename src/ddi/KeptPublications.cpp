/*
 * Keeps copies of publications, each addressed to one consumer, in a deque in arrival order, with
 * a running byte total that every add and removal updates. keep makes room by dropping the oldest
 * before it appends. deliver goes through the entries in order and holds back a consumer's later
 * copies once one of its copies stays. Both the eviction in keep and expire go through dropOldest,
 * which hands the entry to giveUp before it subtracts the entry's size and removes it.
 */
#include "ddi/KeptPublications.h"

#include <algorithm>

namespace KessVaro {

using KessTypes::Binary16;

void KeptPublications::keep(const PublishMsg& msg, const Binary16& consumer, std::size_t index, std::uint64_t now,
                            const Step& giveUp) {
    auto copy = std::make_unique<PublishMsg>(msg);
    copy->clearConsumers();
    // If the copy cannot be readdressed (a negative result), nothing is kept and nothing older is
    // dropped.
    if (copy->insertConsumers({consumer}, EDDIEndpointType_Service) < 0) return;
    // The size is taken after readdressing, so the byte budget counts the frame as kept. The loop
    // stops once the deque is empty, so a single copy larger than MAX_BYTES is still kept.
    const std::size_t size = copy->getSize();
    while (!m_Entries.empty() && (m_Entries.size() >= MAX_COUNT || m_nBytes + size > MAX_BYTES)) dropOldest(giveUp);
    m_nBytes += size;
    m_Entries.push_back(Entry{consumer, index, now, size, std::move(copy)});
}

bool KeptPublications::holds(const Binary16& consumer) const {
    return std::any_of(m_Entries.begin(), m_Entries.end(), [&](const Entry& e) { return e.consumer == consumer; });
}

std::vector<std::pair<Binary16, std::size_t>> KeptPublications::deliver(const Send& send) {
    std::vector<std::pair<Binary16, std::size_t>> sent;
    std::vector<Binary16> waiting;
    std::deque<Entry> kept;
    for (Entry& e : m_Entries) {
        // A consumer already in waiting had an earlier copy stay, so send is not called for its
        // later copies: they stay behind it in their order.
        const bool behind = std::find(waiting.begin(), waiting.end(), e.consumer) != waiting.end();
        if (behind || !send(e)) {
            if (!behind) waiting.push_back(e.consumer);
            kept.push_back(std::move(e));
            continue;
        }
        m_nBytes -= e.size;
        auto it = std::find_if(sent.begin(), sent.end(), [&](const auto& s) { return s.first == e.consumer; });
        if (it == sent.end()) sent.emplace_back(e.consumer, 1);
        else ++it->second;
    }
    m_Entries.swap(kept);
    return sent;
}

// The front is the oldest, so the loop stops at the first entry still young enough. It also stops
// at an entry stamped later than now (the clock went back), because the now >= since test fails,
// and that entry is not expired.
void KeptPublications::expire(std::uint64_t now, const Step& giveUp) {
    // Kept in the order they came: the oldest stand first.
    while (!m_Entries.empty() && now >= m_Entries.front().since && now - m_Entries.front().since >= KEEP_MS)
        dropOldest(giveUp);
}

void KeptPublications::dropOldest(const Step& giveUp) {
    Entry& oldest = m_Entries.front();
    if (giveUp) giveUp(oldest);
    m_nBytes -= oldest.size;
    m_Entries.pop_front();
}

}  // namespace KessVaro
