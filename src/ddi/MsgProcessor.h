#pragma once
// Processing thread of one link: takes the received messages from the link's queue, settles
// responses against the request queue and hands each message to the owner's MsgInterface.

#include <atomic>
#include <cstdint>
#include <functional>

#include "KessTools/Thread.h"

namespace KessVaro {

class DDIMsg;
class DualThreadQueue;
class ReqQueue;
class MsgInterface;

class MsgProcessor : public KessTools::Thread {
public:
    // Handlers running longer than this are logged.
    static constexpr std::uint64_t SLOW_HANDLER_MS = 3000;

    MsgProcessor();
    ~MsgProcessor() override;

    // Starts the thread, which dispatches from then on.
    std::int32_t init(MsgInterface* owner, ReqQueue* reqQueue, DualThreadQueue* recvQueue);
    void deinit();
    std::int32_t start();
    void stop();
    std::int32_t getState() const { return m_nState.load(); }

    // The processor whose thread is the calling one, or none.
    static MsgProcessor* current();
    // Whether further messages wait behind the one being handled.
    bool hasBacklog() const;
    // From a handler on this processor's thread: the next queued message when wanted(message)
    // accepts it, taken out of the queue (the caller owns it and ends it with recycleMessage); null
    // otherwise, never waiting. A response is never taken: it must settle its request first. Lets a
    // handler take a run of like messages and handle them as one batch.
    template <class Wanted>
    DDIMsg* takeNextIf(Wanted&& wanted) {
        DDIMsg* next = current() == this ? peekQueued() : nullptr;
        if (!next || !wanted(*next)) return nullptr;
        dropPeeked();
        return next;
    }
    // Called on the processing thread after each handled message with whether the queue was then
    // empty, and once with true as the thread ends: sends held back while more messages waited are
    // written from it. Set before init.
    void setAfterMessage(std::function<void(bool drained)> afterMessage) { m_AfterMessage = std::move(afterMessage); }

    void run() override;

protected:
    // Clock of the slow-handler check (milliseconds).
    virtual std::uint64_t currentTime() const;

private:
    // The thread base's start, overridden only so that start() above is not taken for it.
    int start(void* pArg) override { return KessTools::Thread::start(pArg); }
    void endThread();
    // The next queued message unless it is a response; its removal.
    DDIMsg* peekQueued() const;
    void dropPeeked();

    std::atomic<std::int32_t> m_nState{0};
    DualThreadQueue* m_pRecvQueue = nullptr;
    ReqQueue* m_pReqQueue = nullptr;
    MsgInterface* m_pOwner = nullptr;
    std::function<void(bool)> m_AfterMessage;
};

}  // namespace KessVaro
