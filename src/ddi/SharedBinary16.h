#pragma once
// An identifier that one thread may change while others read it: a registry entry learns the real
// identifier of its peer, or forgets it, on a link thread while senders, timers and pages read it.
// Readers never block: they retry the rare read that overlapped a change (a sequence lock); writers
// take turns on the sequence word.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class SharedBinary16 {
public:
    SharedBinary16() = default;
    SharedBinary16(const KessTypes::Binary16& value) { store(value); }  // NOLINT: stands in for a Binary16
    SharedBinary16(const SharedBinary16& other) { store(other.load()); }
    SharedBinary16& operator=(const SharedBinary16& other) {
        if (this != &other) store(other.load());
        return *this;
    }
    SharedBinary16& operator=(const KessTypes::Binary16& value) {
        store(value);
        return *this;
    }

    operator KessTypes::Binary16() const { return load(); }  // NOLINT: reads as a Binary16

    KessTypes::Binary16 load() const {
        for (;;) {
            const std::uint32_t before = m_nSequence.load(std::memory_order_acquire);
            if ((before & 1) == 0) {
                // Acquire loads: the second look at the sequence comes after both words.
                const std::uint64_t low = m_Words[0].load(std::memory_order_acquire);
                const std::uint64_t high = m_Words[1].load(std::memory_order_acquire);
                if (m_nSequence.load(std::memory_order_relaxed) == before) {
                    unsigned char bytes[KessTypes::Binary16::SIZE];
                    std::memcpy(bytes, &low, 8);
                    std::memcpy(bytes + 8, &high, 8);
                    return KessTypes::Binary16(bytes);
                }
            }
        }
    }

    void store(const KessTypes::Binary16& value) {
        std::uint64_t low, high;
        std::memcpy(&low, value.data(), 8);
        std::memcpy(&high, value.data() + 8, 8);
        std::uint32_t seen = m_nSequence.load(std::memory_order_relaxed);
        while ((seen & 1) != 0 ||
               !m_nSequence.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
            seen = m_nSequence.load(std::memory_order_relaxed);
        // Release stores: a reader that sees a new word also sees the odd sequence before it.
        m_Words[0].store(low, std::memory_order_release);
        m_Words[1].store(high, std::memory_order_release);
        m_nSequence.store(seen + 2, std::memory_order_release);
    }

    bool isEmpty() const { return load().isEmpty(); }
    int compare(const KessTypes::Binary16& other) const { return load().compare(other); }
    std::string toString() const { return load().toString(); }
    std::wstring toWString() const { return load().toWString(); }

    friend bool operator==(const SharedBinary16& a, const SharedBinary16& b) { return a.load() == b.load(); }
    friend bool operator==(const SharedBinary16& a, const KessTypes::Binary16& b) { return a.load() == b; }

private:
    std::atomic<std::uint32_t> m_nSequence{0};
    std::atomic<std::uint64_t> m_Words[2] = {};
};

inline std::ostream& operator<<(std::ostream& os, const SharedBinary16& id) { return os << id.load(); }
inline std::wostream& operator<<(std::wostream& os, const SharedBinary16& id) { return os << id.load(); }

}  // namespace KessVaro
