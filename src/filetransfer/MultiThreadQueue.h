#pragma once
// A bounded ring of item pointers between many producers and one consumer. One slot always stays
// free, so a queue of size n holds n - 1 items; a producer waits for space as long as its time-out
// allows (0: not at once).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "KessTools/Logger.h"

namespace KessVaro::FileTransfer {

template <typename T>
class MultiThreadQueue {
public:
    static constexpr std::int64_t WAIT_FOREVER = -1;

    explicit MultiThreadQueue(std::uint32_t size) : m_Slots(size, nullptr) {}
    MultiThreadQueue(const MultiThreadQueue&) = delete;
    MultiThreadQueue& operator=(const MultiThreadQueue&) = delete;

    // False when no slot came free in time (the item stays the caller's) or the queue is stopped.
    bool push(T* item, std::int64_t timeoutMs) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (next(m_nWrite) == m_nRead && !m_bStop) {
            if (!m_bQuiet)
                KVA_LOG(KessTools::ELogLevel_DEBUG, "MultiThreadQueue(162)",
                        "push method, full ring buffer (size=" << m_Slots.size() << ") --> calling m_writeWait.wait");
            if (!waitFor(m_WriteWait, lock, timeoutMs, [&] { return next(m_nWrite) != m_nRead || m_bStop; })) {
                KVA_LOG(KessTools::ELogLevel_ERROR, "MultiThreadQueue(170)", "push, m_writeWait.wait failed");
                return false;
            }
        }
        if (m_bStop) return false;
        m_Slots[m_nWrite] = item;
        m_nWrite = next(m_nWrite);
        m_ReadWait.notify_one();
        return true;
    }

    // Null when nothing came in time, the queue was stopped or the consumer was woken.
    T* pop(std::int64_t timeoutMs) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_nRead == m_nWrite) {
            if (m_bStop) return nullptr;
            const bool came =
                waitFor(m_ReadWait, lock, timeoutMs, [&] { return m_nRead != m_nWrite || m_bStop || m_bWoken; });
            m_bWoken = false;
            if (!came || m_nRead == m_nWrite) return nullptr;
        }
        T* item = m_Slots[m_nRead];
        m_Slots[m_nRead] = nullptr;
        m_nRead = next(m_nRead);
        m_WriteWait.notify_all();
        return item;
    }

    // Lets a waiting pop (or the next one) return without an item.
    void wake() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bWoken = true;
        m_ReadWait.notify_all();
    }

    void stop() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
        m_ReadWait.notify_all();
        m_WriteWait.notify_all();
    }
    bool isStopped() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_bStop;
    }
    // Hands out what is still queued (to be deleted by the owner).
    std::vector<T*> drain() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<T*> left;
        for (; m_nRead != m_nWrite; m_nRead = next(m_nRead)) left.push_back(m_Slots[m_nRead]);
        return left;
    }

private:
    std::uint32_t next(std::uint32_t index) const { return (index + 1) % static_cast<std::uint32_t>(m_Slots.size()); }
    template <class Ready>
    static bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t timeoutMs,
                        Ready ready) {
        if (timeoutMs < 0) {
            cv.wait(lock, ready);
            return true;
        }
        return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }

    std::vector<T*> m_Slots;
    std::uint32_t m_nRead = 0;
    std::uint32_t m_nWrite = 0;
    std::condition_variable m_ReadWait;
    std::condition_variable m_WriteWait;
    bool m_bStop = false;
    bool m_bWoken = false;
    bool m_bQuiet = false;
    mutable std::mutex m_Mutex;
};

}  // namespace KessVaro::FileTransfer
