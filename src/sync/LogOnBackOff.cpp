/*
 * Keeps the log-on back-off in two maps, one keyed by service ID and one by user name, each entry
 * holding a failure count and the time its wait ends. Every public method takes the one mutex, so
 * the two maps and the clock are always read together. A check asks remaining first, then reports
 * failed or succeeded, and the larger of the two waits is the one that counts.
 */
#include "sync/LogOnBackOff.h"

#include <algorithm>

#include "KessTools/KMTime.h"

namespace KessVaro {

using KessTypes::Binary16;

void LogOnBackOff::setClock(Clock clock) {
    KessTools::MutexLock lock(m_Lock);
    m_Clock = std::move(clock);
}

std::uint64_t LogOnBackOff::now() const { return m_Clock ? m_Clock() : KessTools::KMTime::getCurrentTime(); }

// An absent entry or a wait that is already over gives 0; for example until 1500 and now 1400
// leave 100.
template <class Key>
std::uint64_t LogOnBackOff::left(const std::map<Key, Wait>& table, const Key& key, std::uint64_t now) {
    auto it = table.find(key);
    return it == table.end() || it->second.until <= now ? 0 : it->second.until - now;
}

template <class Key>
std::uint64_t LogOnBackOff::fail(std::map<Key, Wait>& table, const Key& key, std::uint64_t now) {
    auto it = table.find(key);
    if (it == table.end()) {
        if (table.size() >= MAX_ENTRIES)
            table.erase(std::min_element(table.begin(), table.end(),
                                         [](const auto& a, const auto& b) { return a.second.until < b.second.until; }));
        it = table.emplace(key, Wait{}).first;
    }
    Wait& wait = it->second;
    // The count stops at 32, and the shift is capped at 20 doublings so it stays far inside 64
    // bits. For example the 1st failure gives 100 ms, the 4th 800 ms, the 9th 25600 ms, and from
    // the 10th on the 30000 ms maximum.
    if (wait.failures < 32) ++wait.failures;
    const std::uint32_t doublings = std::min<std::uint32_t>(wait.failures - 1, 20);
    const std::uint64_t delay = std::min(MAX_DELAY_MS, FIRST_DELAY_MS << doublings);
    wait.until = now + delay;
    return delay;
}

std::uint64_t LogOnBackOff::remaining(const Binary16& service, const std::wstring& user) {
    KessTools::MutexLock lock(m_Lock);
    const std::uint64_t t = now();
    return std::max(left(m_Services, service, t), left(m_Users, user, t));
}

std::uint64_t LogOnBackOff::failed(const Binary16& service, const std::wstring& user) {
    KessTools::MutexLock lock(m_Lock);
    const std::uint64_t t = now();
    return std::max(fail(m_Services, service, t), fail(m_Users, user, t));
}

void LogOnBackOff::succeeded(const Binary16& service, const std::wstring& user) {
    KessTools::MutexLock lock(m_Lock);
    m_Services.erase(service);
    m_Users.erase(user);
}

std::size_t LogOnBackOff::size() {
    KessTools::MutexLock lock(m_Lock);
    return m_Services.size() + m_Users.size();
}

}  // namespace KessVaro
