#pragma once
// Wrong passwords slow the guessing down: after each one the service that sent it and the user name
// it named wait before their next password is looked at, 100 ms after the first and twice as long
// after each further one, up to 30 s. A right password ends the wait of both. Nothing blocks: a
// password that comes during the wait is refused unchecked. Both tables are bounded; when one is
// full the entry whose wait ends first makes room, so the longest waits are kept.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "KessTools/Mutex.h"
#include "platform/tools/ThreadSafety.h"
#include "KessTypes/Binary16.h"

namespace KessVaro {

class LogOnBackOff {
public:
    static constexpr std::uint64_t FIRST_DELAY_MS = 100;
    static constexpr std::uint64_t MAX_DELAY_MS = 30000;
    static constexpr std::size_t MAX_ENTRIES = 1024;

    // Milliseconds since 1970; the system clock unless replaced (tests).
    using Clock = std::function<std::uint64_t()>;
    void setClock(Clock clock);

    // Milliseconds left before a password of that user from that service is looked at; 0 when it
    // may be checked now.
    std::uint64_t remaining(const KessTypes::Binary16& service, const std::wstring& user);
    // A wrong password (or an unknown user): the wait it starts, in milliseconds.
    std::uint64_t failed(const KessTypes::Binary16& service, const std::wstring& user);
    void succeeded(const KessTypes::Binary16& service, const std::wstring& user);
    // Entries kept (services, user names), for the bound's test.
    std::size_t size();

private:
    struct Wait {
        std::uint32_t failures = 0;
        std::uint64_t until = 0;
    };
    template <class Key>
    static std::uint64_t left(const std::map<Key, Wait>& table, const Key& key, std::uint64_t now);
    template <class Key>
    static std::uint64_t fail(std::map<Key, Wait>& table, const Key& key, std::uint64_t now);
    std::uint64_t now() const REQUIRES(m_Lock);

    KessTools::Mutex m_Lock;
    Clock m_Clock GUARDED_BY(m_Lock);
    std::map<KessTypes::Binary16, Wait> m_Services GUARDED_BY(m_Lock);
    std::map<std::wstring, Wait> m_Users GUARDED_BY(m_Lock);
};

}  // namespace KessVaro
