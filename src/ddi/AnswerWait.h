#pragma once
// An answer that a thread of this MainUnit waits for: that of a request the MainUnit passed on to
// another MainUnit on behalf of one of its services. The MainUnit link hands such an answer to the
// waiter instead of passing it on to the service, so that the waiter can act on it first.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "KessTools/Mutex.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class AnswerWait {
public:
    // The request's requester (the service), its RequestID and the MainUnit asked.
    AnswerWait(const KessTypes::Binary16& requester, std::uint32_t reqId, const KessTypes::Binary16& responder)
        : m_Requester(requester), m_nReqID(reqId), m_Responder(responder) {}

    bool matches(const ResponseMsg& answer) const {
        return answer.getReqID() == m_nReqID && answer.getRequesterID() == m_Requester &&
               answer.getResponderID() == m_Responder && answer.getSenderID() == m_Responder;
    }

    // Takes the answer over; a second one is dropped.
    void deliver(std::unique_ptr<ResponseMsg> answer) {
        {
            KessTools::MutexLock lock(m_Mutex);
            if (m_pAnswer) return;
            m_pAnswer = std::move(answer);
        }
        m_Arrived.notify_all();
    }

    // Ends a wait at once, without an answer.
    void cancel() {
        {
            KessTools::MutexLock lock(m_Mutex);
            m_bCancelled = true;
        }
        m_Arrived.notify_all();
    }

    // The answer, or none when it did not come within timeoutMs or the wait was cancelled.
    std::unique_ptr<ResponseMsg> wait(std::uint32_t timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        KessTools::MutexLock lock(m_Mutex);
        while (m_pAnswer == nullptr && !m_bCancelled)
            if (lock.waitUntil(m_Arrived, until) == std::cv_status::timeout) break;
        return std::move(m_pAnswer);
    }

private:
    const KessTypes::Binary16 m_Requester;
    const std::uint32_t m_nReqID;
    const KessTypes::Binary16 m_Responder;
    KessTools::Mutex m_Mutex;
    std::condition_variable m_Arrived;
    std::unique_ptr<ResponseMsg> m_pAnswer GUARDED_BY(m_Mutex);
    bool m_bCancelled GUARDED_BY(m_Mutex) = false;
};

}  // namespace KessVaro
