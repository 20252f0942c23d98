#pragma once
// Actions: a thread's bracket around calls whose answers it wants to wait for, keeping the first
// failure; the table of actions waiting for answers, and each thread's suspended actions.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "KessTools/Mutex.h"
#include "KessTools/SyncEvent.h"
#include "KessTools/TLS.h"
#include "KessTypes/KVAError.h"
#include "KessVaro/ServiceTypes.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

struct ServiceStore;
class Evt;
struct ServiceEventQueue;

// One action: requests still unanswered and the first failure recorded in it.
struct RequestWait {
    std::set<std::uint32_t> m_Pending;
    std::unique_ptr<KessTypes::KVAError> m_pError;
    std::unique_ptr<KessTools::SyncEvent> m_pEvent;  // only off the event thread
    std::uint32_t m_nWaitID = 0;
    std::uint32_t m_nThreadID = 0;
    bool m_bIgnoreErrors = false;
    bool m_bListed = true;  // in the framework's wait table (an event's action is listed once it waits)
    // Guarded by the framework's wait lock: a thread is inside waitAction on it; the framework's
    // slots went meanwhile (a deinitialisation inside that wait, on its own thread), leaving the
    // record to that thread.
    bool m_bInWait = false;
    bool m_bOrphaned = false;

    bool hasNegativeError() const { return m_pError && m_pError->getCode() < 0; }
};

struct RequestWaitStackRegistry;

// A thread's suspended actions (null entries stand for "no action"). Freed when its thread ends or
// with the framework's action slots, whichever comes first.
class RequestWaitStack {
public:
    std::shared_ptr<RequestWaitStackRegistry> m_pRegistry;

    void push(RequestWait* wait) { m_Entries.push_back(wait); }
    bool pop(RequestWait*& wait) {
        if (m_Entries.empty()) return false;
        wait = m_Entries.back();
        m_Entries.pop_back();
        return true;
    }

private:
    std::vector<RequestWait*> m_Entries;
};

class ServiceActions {
public:
    ServiceActions(ServiceStore& store, ServiceEventQueue& events) : m_store(store), m_events(events) {}
    ServiceActions(const ServiceActions&) = delete;
    ServiceActions& operator=(const ServiceActions&) = delete;

    // ---- the records for the event thread
    // Posts a record to the event handler (destroyed when there is none).
    void post(Evt* evt);
    // A record that will not be delivered: its action's wait ends as cancelled.
    void discardEvent(Evt* evt);

    // ---- the interface's operations
    std::int32_t beginAction(bool ignoreErrors);
    std::int32_t suspendAction();
    std::int32_t endAction(std::uint32_t threadId);
    std::int32_t setActionError(std::int32_t code, const ServiceHandle& obj, std::uint8_t group, std::uint8_t attrib);
    std::int32_t waitAction(KessTypes::KVAError::Holder& holder);
    std::int32_t getActionResult(KessTypes::KVAError::Holder& holder);

    // ---- requests of the thread's action
    // Lists the thread's action in the wait table (numbering it first where needed) with the request
    // pending in it; the wait ID the request carries, 0 without an action.
    std::uint32_t attachWaitId(std::uint32_t requestId);
    // The answer to a request of that action: an error ends the action with it, else the request is
    // no longer pending.
    void releaseWaitId(std::uint32_t waitId, std::uint32_t requestId, const KessTypes::KVAError* error);
    // The action of one event delivery: taken from a pool kept on the delivering thread, entered in the
    // wait table only when a request is attached to it.
    RequestWait* beginEventAction();
    void endEventAction(RequestWait* wait);

    // ---- opening and closing (initialise, deinitialise)
    // Actions may be begun and waited for again, numbered from 1: the thread-local slots are allocated;
    // Result::INVALID_DIM (logged, nothing kept) when the system gives none.
    std::int32_t openActions();
    // Ends every action as cancelled, wakes the threads waiting in one and waits until they have left
    // (the caller's own wait excepted); waits from now on end at once.
    void closeActions();
    // Frees the slots, every thread's stack and the records no thread waits on.
    void freeActionSlots();

private:
    RequestWait* currentWait() const;
    // Ends the thread's action and makes its previous one current; NO_ACTION when there was none.
    std::int32_t endWait();
    // The thread's action, holder cleared; without one (null) holder and code carry what ending the
    // wait says.
    RequestWait* heldAction(KessTypes::KVAError::Holder& holder, std::int32_t& code);
    RequestWaitStack* waitStack(bool create);
    // Makes the thread's previous action current again; false when it had none.
    bool resumePrevious();
    void pushCurrent(RequestWait* next);
    // Delivers events on the event thread until the action has nothing pending.
    void deliverUntilDone(RequestWait* wait);
    std::int32_t recordError(RequestWait* wait, std::int32_t code, ObjList::Handle obj, std::uint8_t group,
                             std::uint8_t attrib);

    ServiceStore& m_store;
    ServiceEventQueue& m_events;
    // Allocated by openActions and freed by freeActionSlots while other threads may look at them.
    std::atomic<KessTools::TLS::Index> m_tlsWait{0};
    std::atomic<KessTools::TLS::Index> m_tlsInactiveWaits{0};
    mutable KessTools::Mutex m_waitsLock;
    std::unordered_map<std::uint32_t, RequestWait*> m_waits GUARDED_BY(m_waitsLock);
    std::atomic<std::uint32_t> m_nextActionId{0};
    // A deinitialisation closes the actions before it frees anything: waits end as cancelled, and it
    // waits until the threads inside waitAction (listed by thread id) have left. A wait that begins
    // after the close (the count of closes tells it) touches nothing. Guarded by m_waitsLock.
    bool m_bActionsClosed GUARDED_BY(m_waitsLock) = false;
    std::atomic<std::uint64_t> m_nActionCloses{0};
    std::vector<std::uint32_t> m_ActionWaiters GUARDED_BY(m_waitsLock);
    std::condition_variable m_ActionWaitersLeft;
    std::shared_ptr<RequestWaitStackRegistry> m_stackRegistry;
    std::vector<std::unique_ptr<RequestWait>> m_eventWaits;  // delivering thread only
};

}  // namespace KessVaro
