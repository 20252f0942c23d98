/*
 * Each handler override builds one Call row from its message and passes it to record. record runs
 * the optional m_OnCall hook, then appends the row under m_Mutex and wakes m_Cond. Test threads
 * meanwhile use waitFor, calls and count, which read m_Calls under the same mutex, so rows can
 * arrive from the processor thread while the test is reading.
 */
#pragma once
// A MsgInterface that records what it is handed and lets a test wait for it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/MsgInterface.h"
#include "support/Eventually.h"

namespace KessVaroTest {

class RecordingOwner : public KessVaro::MsgInterface {
public:
    // One row per handler call. Fields a kind does not fill stay zero, and id holds the endpoint
    // that kind carries: requester for responses, responder for requests and timeouts, and
    // otherwise the publisher, MainUnit or service.
    struct Call {
        std::string kind;
        std::uint32_t msgId = 0;
        bool timedOut = false;
        std::uint32_t context = 0;
        std::uint64_t elapsed = 0;
        std::uint8_t connState = 0;
        KessTypes::Binary16 id;
    };

    // The braced values follow Call's field order (kind, msgId, timedOut, context, elapsed,
    // connState, id), so reordering the fields silently shifts every row.
    std::int32_t onDDIMsg(KessVaro::ResponseMsg* m) override {
        return record({"response", m->getMsgID(), m->isRequestTimedOut(), m->getContext(), 0, 0, m->getRequesterID()}, m);
    }
    std::int32_t onDDIMsg(KessVaro::RequestMsg* m) override {
        return record({"request", m->getMsgID(), false, 0, 0, 0, m->getResponderID()}, m);
    }
    std::int32_t onDDIMsg(KessVaro::PublishMsg* m) override { return record({"publish", m->getMsgID(), false, 0, 0, 0, m->getPublisherID()}, m); }
    std::int32_t onDDIMsg(KessVaro::MainUnitMsg* m) override {
        return record({"mainunit", m->getMsgID(), false, 0, 0, m->getConnState(), m->getMainUnitID()}, m);
    }
    std::int32_t onDDIMsg(KessVaro::ServiceMsg* m) override {
        return record({"service", m->getMsgID(), false, 0, 0, m->getConnState(), m->getServiceID()}, m);
    }
    // Timeout rows always set timedOut and carry the elapsed value they were given.
    std::int32_t onRequestTimeout(KessVaro::RequestMsg* m, std::uint64_t elapsed) override {
        return record({"timeout", m->getMsgID(), true, m->getContext(), elapsed, 0, m->getResponderID()}, m);
    }

    // Waits until at least n calls were recorded; false after the limit.
    bool waitFor(std::size_t n, int limitMs = HANG_GUARD_MS) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate is checked before sleeping and after each wake-up, so rows recorded before
        // the wait began still count; false means the limit ran out first.
        return m_Cond.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return m_Calls.size() >= n; });
    }
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Returns a copy, so the test can index rows while handlers keep appending.
        return m_Calls;
    }
    std::size_t count(const std::string& kind) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::size_t n = 0;
        // The bool adds as 0 or 1.
        for (const Call& c : m_Calls) n += c.kind == kind;
        return n;
    }

    // Runs inside every handler call, before the call is recorded.
    std::function<void(KessVaro::DDIMsg*)> m_OnCall;

private:
    std::int32_t record(Call call, KessVaro::DDIMsg* m) {
        // The hook runs before the lock is taken, so it may itself cause further records without
        // blocking on m_Mutex; waitFor only sees this row once the hook has returned.
        if (m_OnCall) m_OnCall(m);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call);
        m_Cond.notify_all();
        return 0;
    }

    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<Call> m_Calls;
};

}  // namespace KessVaroTest
