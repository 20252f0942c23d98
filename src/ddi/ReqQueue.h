#pragma once
// The requests a link has sent and not yet seen answered: pairs responses with them and reports
// those that outlive their time-out to the owner, once each, without holding the queue's lock: the
// owner's handler takes locks of its own that its senders hold while they enter requests here.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/Mutex.h"
#include "KessTools/TimerClass.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class MsgInterface;
class RequestMsg;
class ResponseMsg;

class ReqQueue : public KessTools::TimerInterface {
public:
    static constexpr std::uint32_t CHECK_PERIOD_MS = 1000;
    static constexpr std::uint32_t MANY_PENDING = 1000;

    explicit ReqQueue(MsgInterface* owner);
    ~ReqQueue() override;
    ReqQueue(const ReqQueue&) = delete;
    ReqQueue& operator=(const ReqQueue&) = delete;

    void setTimeout(std::uint32_t ms) { m_nTimeout.store(ms); }
    std::uint32_t getTimeout() const { return m_nTimeout.load(); }

    // Enters a copy; the sender has set its time sent and deadline. The first call starts the timer.
    void add(const RequestMsg& request);
    // Takes out the copy of a request whose write failed.
    bool remove(const RequestMsg& request);
    // Pairs a response with its pending request (the response takes the request's context);
    // otherwise sets the response's RequestTimedOut flag, once the owner has heard of the request's
    // time-out if that is being reported right now.
    bool match(ResponseMsg& response);
    // Moves the deadline of the request the response belongs to on by the time since it was sent.
    void prolong(const ResponseMsg& response);

    void onTimer(KessTools::TimerHandle handle) override;
    // Ends the time-out checks for good (waiting for a pass under way): the owner hears of no
    // time-out from now on. Requests may still be entered and matched.
    void close();

    std::uint32_t getPendingCount();
    std::uint32_t getDroppedCount() const { return m_nDropped.load(); }

protected:
    virtual std::uint64_t currentTime() const;

private:
    KessTools::TimerClass m_Timer;
    bool m_bTimerNotStarted GUARDED_BY(m_cs) = true;
    std::atomic<std::uint32_t> m_nTimeout{10000};
    KessTools::TimerHandle m_hTimer = 0;
    MsgInterface* m_pOwner;
    std::list<std::unique_ptr<RequestMsg>> m_Pending GUARDED_BY(m_cs);  // oldest first
    std::atomic<std::uint32_t> m_nDropped{0};
    KessTools::CriticalSection m_cs;
    // The requests whose time-outs a pass is reporting (taken from the list under m_cs, then this).
    KessTools::Mutex m_ReportLock;
    std::condition_variable m_Reported;
    std::vector<const RequestMsg*> m_Reporting GUARDED_BY(m_ReportLock);
};

}  // namespace KessVaro
