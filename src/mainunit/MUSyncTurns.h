#pragma once
// Whose turn it is to synchronise with the frame. One synchronisation runs at a time: a service that
// asks while one runs waits for its turn, and is served as soon as the frame is free, instead of
// being refused and asking again seconds later; a synchronisation that stands still for its peer's
// request time-out is ended, so that one silent peer never holds up the others for longer than that.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "KessTools/Mutex.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/DDIMsg.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class MUFrame;
struct MUContext;

class MUSyncTurns {
public:
    // The parts of a frame log under the frame's name.
    static constexpr const char* kLoc = "MUFrame";
    // Requests that wait at most, one per service; any further one is refused as busy.
    static constexpr std::size_t MAX_WAITING = 128;

    MUSyncTurns(MUContext& context, MUFrame& frame);
    MUSyncTurns(const MUSyncTurns&) = delete;
    MUSyncTurns& operator=(const MUSyncTurns&) = delete;

    // A SyncRequest of a service or of another MainUnit: run at once while the frame is started; a
    // service's waits its turn while the frame synchronises; any other is refused. Takes the store lock.
    std::int32_t onSyncRequest(RequestMsg& request);
    // The frame has become free (its state went back to MU_STARTED): the waiting requests run in the
    // order they came until one is under way. The caller holds the store lock.
    void onFree();
    // What the watch does: ends a synchronisation that stands still, and refuses the requests that
    // have waited as long as their requesters wait for an answer.
    void check(std::uint64_t now);
    // How often the watch looks (ms): a fraction of the shorter request time-out.
    std::uint32_t watchPeriod() const;
    std::size_t waitingCount() const;

private:
    struct Waiting {
        std::unique_ptr<RequestMsg> request;
        KessTypes::Binary16 service;
        std::uint64_t arrived = 0;
        // Waited `limit` or longer by `now` (a clock set back counts as no wait).
        bool expired(std::uint64_t now, std::uint64_t limit) const { return now - std::min(arrived, now) >= limit; }
    };

    // The store lock is held.
    std::int32_t run(RequestMsg& request, bool fromService);
    std::int32_t refuse(RequestMsg& request, bool fromService);
    bool wait(RequestMsg& request);
    // How long a request may wait: the local link's request time-out, after which a service gives its
    // request up and asks anew, and a quarter of it more. A request that came while the running
    // synchronisation still counted as moving is thus served when that one is ended for standing
    // still, even when the watch looks late on a busy machine.
    std::uint64_t waitLimit() const;
    bool serviceConnected(const KessTypes::Binary16& service) const;
    // The oldest waiting request, or none.
    std::unique_ptr<Waiting> next();

    MUContext& m_C;
    MUFrame& m_Frame;
    mutable KessTools::Mutex m_Mutex;
    std::deque<Waiting> m_Waiting GUARDED_BY(m_Mutex);
    // Set while onFree serves (under the store lock): a run that fails frees the frame again.
    bool m_bServing = false;
};

}  // namespace KessVaro
