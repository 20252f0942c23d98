#pragma once
// Event handlers: deliver application events one at a time, in the order they were handed over, either on
// a thread of their own (EvtQueuing) or on the thread that created them (WinMsgEvtQueuing).

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "KessTools/CriticalSection.h"
#include "KessTools/Mutex.h"
#include "KessTools/SyncEvent.h"
#include "KessTools/Thread.h"
#include "platform/tools/ThreadSafety.h"
#include "service/Evt.h"

namespace KessVaro {

class EvtHandlerI {
public:
    virtual void processEvent(Evt* evt) = 0;
    virtual ~EvtHandlerI() = default;
};

// Thread id as the framework compares them (the kernel's id of the thread).
std::uint32_t currentThreadId();

class EvtHandler {
public:

    virtual ~EvtHandler();
    virtual std::int32_t create(EvtHandlerI* target);
    virtual void post(Evt* evt) = 0;
    virtual void dispatchPending() = 0;
    virtual void waitForEvents() = 0;
    // Ends a waitForEvents under way (or the next one) without a record.
    virtual void wake() {}
    virtual std::uint32_t getDeliveryThreadID() = 0;

    // Descriptor that is readable while records may be waiting (for waits on several handles at once).
    virtual int getWaitHandle() = 0;

    // What becomes of a record that is given up or still held at destruction; by default it is destroyed
    // with its handle references.
    void setDiscard(std::function<void(Evt*)> discard) { m_Discard = std::move(discard); }

protected:
    void discard(Evt* evt);
    void deliver(Evt* evt);

    EvtHandlerI* m_pTarget = nullptr;
    std::function<void(Evt*)> m_Discard;
};

class EvtQueuing : public EvtHandler, public KessTools::Thread {
public:
    static constexpr std::size_t MAX_QUEUE = 2000;

    EvtQueuing();
    ~EvtQueuing() override;

    std::int32_t create(EvtHandlerI* target) override;
    void post(Evt* evt) override;
    void dispatchPending() override;
    void waitForEvents() override;
    void wake() override { m_NewEvent.signal(); }
    std::uint32_t getDeliveryThreadID() override;
    int getWaitHandle() override;
    void run() override;

    std::size_t queued() const;

private:
    int start(void* pArg) override { return KessTools::Thread::start(pArg); }
    bool take(Evt*& evt);
    void deliverAll();

    std::atomic<bool> m_bRunning{false};
    // Set by the delivering thread when it found the queue empty and may wait; the first post after
    // that takes it and signals. Records that join a queue being emptied wake nobody.
    std::atomic<bool> m_bIdle{true};
    KessTools::SyncEvent m_NewEvent{false, false};
    // The queue: a ring of MAX_QUEUE records in arrival order. Posting threads append one at a time
    // under m_Lock. The delivering side takes without a lock: a record is handed out by advancing the
    // head from its position, so a delivery nested in a callback continues with the next record and
    // the order is kept. Positions only grow; the slot is the position modulo MAX_QUEUE.
    // The two sides keep apart on their own cache lines and look at the other's position only once per
    // run of records (the deliverer at the tail when it has handed out all it knew of, a poster at the
    // head when its last look showed the ring full), so a busy queue does not pass a line back and
    // forth per record.
    // (A taker that lost the race for a slot may read it while a poster fills it again: atomic slots.)
    std::unique_ptr<std::atomic<Evt*>[]> m_pSlots{new std::atomic<Evt*>[MAX_QUEUE]};
    alignas(64) std::atomic<std::uint64_t> m_nHead{0};  // next record to deliver
    // A tail some taker has seen (never past the real one); records before it may be taken at once.
    std::atomic<std::uint64_t> m_nSeenTail{0};
    alignas(64) std::atomic<std::uint64_t> m_nTail{0};  // next free position
    mutable KessTools::Mutex m_Lock;
    std::uint64_t m_nPostHead GUARDED_BY(m_Lock) = 0;  // a head the posters have seen
    KessTools::Mutex m_IdLock;
    std::uint32_t m_nThreadId GUARDED_BY(m_IdLock) = 0;
    std::condition_variable m_IdKnown;
};

// Records go into a queue owned by the creating thread; an eventfd tells that thread something waits.
class WinMsgEvtQueuing : public EvtHandler {
public:

    WinMsgEvtQueuing();
    ~WinMsgEvtQueuing() override;

    std::int32_t create(EvtHandlerI* target) override;
    void post(Evt* evt) override;
    void dispatchPending() override;
    void waitForEvents() override;
    void wake() override;
    std::uint32_t getDeliveryThreadID() override { return m_creatorThreadID; }
    int getWaitHandle() override { return m_nFd; }

private:
    bool take(Evt*& evt);

    int m_nFd = -1;
    std::uint32_t m_creatorThreadID;
    KessTools::Mutex m_Lock;
    std::deque<Evt*> m_Queue GUARDED_BY(m_Lock);
};

}  // namespace KessVaro
