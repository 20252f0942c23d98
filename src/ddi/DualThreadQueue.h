#pragma once
// Bounded ring of received messages between a link's receive thread (the only producer) and its
// message processor (the only consumer). Holds at most N - 1 messages.
//
// A hand-off costs a system call only when the other side sleeps: each side marks itself waiting
// before its last look at the ring, and the other side wakes it once, taking the mark.
//
// A producer held up by a full ring can be woken per share of the ring instead of per freed slot
// (setProducerWakeShare): a consumer that streams through the ring then wakes it once per share
// rather than once per message. A consumer that frees a slot and then blocks on something the
// producer must first bring would keep it waiting: such a consumer calls releaseProducer() before
// it blocks, and a held producer takes any free slot once maxHoldMs have passed.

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

    // Consumer only, never waits: the oldest message, still queued (null when none), and its removal
    // (the caller owns it then); a handler takes a run of like messages with them.
    DDIMsg* peek() const;
    void popPeeked();

    std::uint32_t getPendingCount() const;
    std::uint32_t getSize() const { return m_nSize; }

    // Set before the threads start. share N: a waiting producer is woken once 1/N of the ring is
    // free (at least one slot); 1 keeps a wake per freed slot.
    void setProducerWakeShare(std::uint32_t share, std::uint32_t maxHoldMs = PRODUCER_MAX_HOLD_MS);
    // Wakes a producer waiting for room if a slot is free, whatever the share. Any thread.
    void releaseProducer();
    static constexpr std::uint32_t PRODUCER_MAX_HOLD_MS = 10;

    void setStop(bool stop) { m_bStop.store(stop); }
    bool isStopped() const { return m_bStop.load(); }
    // Wakes a waiting pop (which then looks at the stop flag).
    void signalReadWait();
    // While set, a full ring is not logged.
    void setSynchronising(bool on) { m_bSynchronising.store(on); }
    bool isSynchronising() const { return m_bSynchronising.load(); }

private:
    // Bounds of a consumer's spin before it sleeps (ns).
    static constexpr std::uint32_t SPIN_MAX_NS = 10000;
    static constexpr std::uint32_t SPIN_MIN_NS = 500;
    std::uint32_t nextIndex(std::uint32_t i) const { return (i + 1 == m_nSize) ? 0 : i + 1; }
    // Sleeps until the ring is no longer empty (consumer) or no longer full (producer), the stop
    // flag is set (consumer) or waitMs passed; false on the time-out.
    bool waitForData(std::uint32_t read, std::uint32_t waitMs);
    bool waitForRoom(std::uint32_t next, std::uint32_t waitMs);
    // Busy look at the ring for a few microseconds before a consumer sleeps, where a core is free.
    bool spinForData(std::uint32_t read);
    // Sleeps on the word while it still holds seen, stop() stays false and waitMs has not passed;
    // no single sleep lasts longer than sliceMs (stop() is looked at again after each).
    template <class Stop>
    static bool sleepOn(std::atomic<std::uint32_t>& waiting, std::atomic<std::uint32_t>& word, std::uint32_t waitMs,
                        std::uint32_t sliceMs, Stop stop);
    static void wake(std::atomic<std::uint32_t>& waiting, std::atomic<std::uint32_t>& word);
    std::uint32_t freeSlots(std::uint32_t read) const;
    // Takes the message at r out of the ring and wakes a producer that waits for room.
    DDIMsg* takeAt(std::uint32_t r);

    // Whether the ring holds a message at r: the consumer's last look at the write index first, the
    // index itself only when that look found nothing more.
    bool holds(std::uint32_t r) const;
    // Pulls the messages behind the one taken from r into this core's cache while that one is
    // handled: they were written on the producer's core.
    void prefetchBehind(std::uint32_t r) const;

    // What each side writes lies on a cache line of its own, apart from what the other side writes:
    // a hand-off then moves a line between the cores only where the other side has to look.
    std::unique_ptr<DDIMsg*[]> m_pSlots;
    // Each slot's frame and its length, noted by the producer, which has the message at hand: the
    // consumer prefetches the frame without a look into the message.
    struct FrameSpan {
        const std::uint8_t* bytes;
        std::uint32_t length;
    };
    std::unique_ptr<FrameSpan[]> m_pFrames;
    std::uint32_t m_nSize;
    std::uint32_t m_nWakeRoom = 1;    // free slots that wake a waiting producer
    std::uint32_t m_nMaxHoldMs = 0;   // 0: a producer sleeps until woken
    alignas(64) std::atomic<std::uint32_t> m_nRead{0};  // written by the consumer only
    mutable std::uint32_t m_nWriteSeen = 0;             // consumer only
    bool m_bSpinPays = false;                            // consumer only
    std::uint32_t m_nSpinNs = SPIN_MAX_NS;               // consumer only: the next spin's length
    alignas(64) std::atomic<std::uint32_t> m_nWrite{0};  // written by the producer only
    std::uint32_t m_nReadSeen = 0;                       // producer only
    // Each side sleeps on its own word (a futex), advanced by whoever wakes it; its mark (1 while
    // it waits) is taken by the one wake it needs.
    alignas(64) std::atomic<std::uint32_t> m_nReadWaiting{0};
    std::atomic<std::uint32_t> m_nReadWake{0};
    std::atomic<std::uint32_t> m_nWriteWaiting{0};
    std::atomic<std::uint32_t> m_nWriteWake{0};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bSynchronising{false};
};

}  // namespace KessVaro
