#pragma once
// Bounded ring of received messages between a link's receive thread (the only producer) and its
// message processor (the only consumer). Holds at most N - 1 messages.

#include <atomic>
#include <cstdint>
#include <memory>

#include "KessTools/SyncEvent.h"

namespace KessVaro {

class DDIMsg;

class DualThreadQueue {
public:
    explicit DualThreadQueue(std::uint32_t size);
    // Messages still queued are deleted without being dispatched.
    ~DualThreadQueue();
    DualThreadQueue(const DualThreadQueue&) = delete;
    DualThreadQueue& operator=(const DualThreadQueue&) = delete;

    // True when stored (the queue owns the message from then on); false when no slot came free
    // within the limit (the caller keeps the message).
    bool push(DDIMsg* msg, std::uint32_t waitMs = KessTools::WAIT_INFINITE);
    // True with the oldest message (the caller owns it); false when none came within the limit or
    // the stop flag was found set while the ring was empty.
    bool pop(DDIMsg*& msg, std::uint32_t waitMs = KessTools::WAIT_INFINITE);

    std::uint32_t getPendingCount() const;
    std::uint32_t getSize() const { return m_nSize; }

    void setStop(bool stop) { m_bStop.store(stop); }
    bool isStopped() const { return m_bStop.load(); }
    // Wakes a waiting pop (which then looks at the stop flag).
    void signalReadWait() { m_readWait.signal(); }
    // While set, a full ring is not logged.
    void setSynchronising(bool on) { m_bSynchronising.store(on); }
    bool isSynchronising() const { return m_bSynchronising.load(); }

private:
    std::unique_ptr<DDIMsg*[]> m_pSlots;
    std::uint32_t m_nSize;
    std::atomic<std::uint32_t> m_nRead{0};   // written by the consumer only
    std::atomic<std::uint32_t> m_nWrite{0};  // written by the producer only
    KessTools::SyncEvent m_readWait{true, false};
    KessTools::SyncEvent m_writeWait{true, false};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bSynchronising{false};
};

}  // namespace KessVaro
