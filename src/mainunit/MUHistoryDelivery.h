#pragma once
// The history requests a MainUnit answers from its own history, delivered on a thread of their own:
// naming the files of a range reads the header of every file it looks at, which for a long range
// takes seconds, and the frame's request thread must answer the other services meanwhile. The
// request thread only queues a request (or refuses it: a requester may have MAX_PER_REQUESTER of
// them waiting or on their way, all requesters together MAX_WAITING); the thread names the files
// and pushes them, one push after the other where one cannot carry them all, and answers the
// requester once the last has ended (or with the first failure).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "KessTools/Mutex.h"
#include "KessTools/Thread.h"
#include "KessTypes/Binary16.h"
#include "KessTypes/KVAError.h"
#include "KessVaro/DDIMsg.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

struct MUContext;
class MUHandOver;

namespace FileTransfer {
class FileTransferConfig;
}  // namespace FileTransfer

class MUHistoryDelivery : private KessTools::Thread {
public:
    static constexpr std::size_t MAX_PER_REQUESTER = 8;
    static constexpr std::size_t MAX_WAITING = 64;

    MUHistoryDelivery(MUContext& context, MUHandOver& handOver);
    ~MUHistoryDelivery() override;
    MUHistoryDelivery(const MUHistoryDelivery&) = delete;
    MUHistoryDelivery& operator=(const MUHistoryDelivery&) = delete;

    // Once the frame's store, history and agent are there; until close, requests are taken.
    void open();
    // Before the frame lets them go: the thread ends, what waits is dropped (the requesters' links go
    // with the frame) and a delivery under way stops waiting for its push.
    void close();

    // On the request thread: 0 when the request waits for the thread, else the refusal, which the
    // caller answers.
    std::int32_t accept(const RequestMsg& request);

private:
    // The end of one push, as its handler on the agent's thread reports it.
    struct PushEnd {
        KessTools::Mutex lock;
        std::condition_variable changed;
        bool ended GUARDED_BY(lock) = false;
        bool abandoned GUARDED_BY(lock) = false;
        KessTypes::KVAError::Holder errors GUARDED_BY(lock);
        std::wstring root GUARDED_BY(lock);  // where the files landed
    };

    void run() override;
    void deliver(const RequestMsg& request);
    // Starts the push and waits for its end (where the files landed: root); false when it failed
    // (errors holds why) or the delivery was abandoned meanwhile.
    bool pushAndWait(const FileTransfer::FileTransferConfig& files, const RequestMsg& request,
                     KessTypes::KVAError::Holder& errors, std::wstring& root);

    MUContext& m_C;
    KessTools::Mutex m_Lock;
    std::condition_variable m_Waiting;  // a request came, or the deliveries close
    bool m_bOpen GUARDED_BY(m_Lock) = false;
    std::deque<std::unique_ptr<RequestMsg>> m_Queue GUARDED_BY(m_Lock);
    // Requests waiting or under way, per requester.
    std::map<KessTypes::Binary16, std::size_t> m_PerRequester GUARDED_BY(m_Lock);
    std::shared_ptr<PushEnd> m_Current GUARDED_BY(m_Lock);
    MUHandOver& m_HandOver;
};

}  // namespace KessVaro
