// Actions: a thread's bracket around calls whose answers it wants to wait for, keeping the first failure.
#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "objstore/ObjManager.h"
#include "service/ServiceFramework.h"

namespace KessVaro {

using KessTypes::KVAError;

// ---- the interface's operations, carried out by the actions

std::int32_t ServiceFramework::beginAction(bool ignoreErrors) { return actions().beginAction(ignoreErrors); }
std::int32_t ServiceFramework::suspendAction() { return actions().suspendAction(); }
std::int32_t ServiceFramework::endAction(std::uint32_t threadId) { return actions().endAction(threadId); }
std::int32_t ServiceFramework::setActionError(std::int32_t code, const ServiceHandle& obj, std::uint8_t group,
                                              std::uint8_t attrib) {
    return actions().setActionError(code, obj, group, attrib);
}
std::int32_t ServiceFramework::waitAction(KVAError::Holder& holder) { return actions().waitAction(holder); }
std::int32_t ServiceFramework::getActionResult(KVAError::Holder& holder) { return actions().getActionResult(holder); }

// ---- the actions

// The stacks of one framework; kept under stacksLock() like every framework's.
struct RequestWaitStackRegistry {
    std::set<RequestWaitStack*> live;
};

namespace {

// Every framework's live stacks under one lock: a thread that ends must not even read a stack its
// framework freed meanwhile, so it looks here before it touches the stack. Never destroyed: threads
// may end while the process does.
KessTools::Mutex& stacksLock() {
    static auto* lock = new KessTools::Mutex;
    return *lock;
}
std::set<RequestWaitStack*>& liveStacks() {
    static auto* live = new std::set<RequestWaitStack*>;
    return *live;
}

// A thread ends: its stack goes, unless the framework freed it already.
void freeStackAtThreadEnd(void* value) {
    auto* stack = static_cast<RequestWaitStack*>(value);
    KessTools::MutexLock lock(stacksLock());
    if (liveStacks().erase(stack) == 0) return;
    stack->m_pRegistry->live.erase(stack);
    delete stack;
}

// Allocates both thread-local slots; false (nothing kept) when either fails.
bool allocActionSlots(std::atomic<KessTools::TLS::Index>& wait, std::atomic<KessTools::TLS::Index>& inactive) {
    wait = KessTools::TLS::alloc();
    inactive = KessTools::TLS::alloc(&freeStackAtThreadEnd);
    return wait != 0 && inactive != 0;
}

}  // namespace

RequestWait* ServiceActions::currentWait() const {
    return static_cast<RequestWait*>(KessTools::TLS::get(m_tlsWait.load()));
}

RequestWaitStack* ServiceActions::waitStack(bool create) {
    auto* stack = static_cast<RequestWaitStack*>(KessTools::TLS::get(m_tlsInactiveWaits.load()));
    if (stack || !create || m_tlsInactiveWaits == 0) return stack;
    stack = new RequestWaitStack();
    stack->m_pRegistry = m_stackRegistry;
    {
        KessTools::MutexLock lock(stacksLock());
        m_stackRegistry->live.insert(stack);
        liveStacks().insert(stack);
    }
    KessTools::TLS::set(m_tlsInactiveWaits.load(), stack);
    return stack;
}

void ServiceActions::closeActions() {
    KessTools::MutexLock lock(m_waitsLock);
    m_bActionsClosed = true;
    ++m_nActionCloses;
    for (auto& [id, wait] : m_waits) {
        if (!wait->hasNegativeError()) wait->m_pError = std::make_unique<KVAError>(Result::ACTION_CANCELLED);
        wait->m_Pending.clear();
        if (wait->m_pEvent) wait->m_pEvent->signal();
    }
    // A waiter on the delivering thread waits for events, not on its action's event.
    if (EvtHandler* events = m_events.handler) events->wake();
    const std::uint32_t self = currentThreadId();
    while (!std::all_of(m_ActionWaiters.begin(), m_ActionWaiters.end(), [&](std::uint32_t id) { return id == self; }))
        lock.wait(m_ActionWaitersLeft);
}

std::int32_t ServiceActions::openActions() {
    m_nextActionId = 0;
    if (!m_stackRegistry) m_stackRegistry = std::make_shared<RequestWaitStackRegistry>();
    {
        KessTools::MutexLock lock(m_waitsLock);
        m_bActionsClosed = false;
    }
    if (!allocActionSlots(m_tlsWait, m_tlsInactiveWaits)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "Initialisation of ServiceFramework failed, can not create thread local storage index, m_tlsWait="
                    << m_tlsWait << ", m_tlsInactiveWaits=" << m_tlsInactiveWaits << ". Error code: " << Result::INVALID_DIM);
        freeActionSlots();
        return Result::INVALID_DIM;
    }
    return 0;
}

void ServiceActions::freeActionSlots() {
    if (m_stackRegistry) {
        // Under the stacks' lock: no thread end frees a stack, and no thread resuming its previous
        // action reads a slot or a stack, while they go.
        KessTools::MutexLock lock(stacksLock());
        if (m_tlsWait) KessTools::TLS::free(m_tlsWait.load());
        if (m_tlsInactiveWaits) KessTools::TLS::free(m_tlsInactiveWaits.load());
        m_tlsWait = 0;
        m_tlsInactiveWaits = 0;
        for (RequestWaitStack* stack : m_stackRegistry->live) {
            liveStacks().erase(stack);
            delete stack;
        }
        m_stackRegistry->live.clear();
    } else {
        if (m_tlsWait) KessTools::TLS::free(m_tlsWait.load());
        if (m_tlsInactiveWaits) KessTools::TLS::free(m_tlsInactiveWaits.load());
        m_tlsWait = 0;
        m_tlsInactiveWaits = 0;
    }
    // A record its thread still waits on (a deinitialisation inside that wait) stays with that
    // thread, which frees it when it wakes.
    std::vector<RequestWait*> unused;
    {
        KessTools::MutexLock lock(m_waitsLock);
        for (auto& [id, wait] : m_waits) {
            if (wait->m_bInWait) wait->m_bOrphaned = true;
            else unused.push_back(wait);
        }
        m_waits.clear();
    }
    for (RequestWait* wait : unused) delete wait;
    m_nextActionId = 0;
}

bool ServiceActions::resumePrevious() {
    std::optional<KessTools::MutexLock> lock;
    if (m_stackRegistry) lock.emplace(stacksLock());
    if (m_tlsWait == 0) return false;
    RequestWait* previous = nullptr;
    RequestWaitStack* stack = waitStack(false);
    const bool popped = stack && stack->pop(previous);
    KessTools::TLS::set(m_tlsWait.load(), popped ? previous : nullptr);
    return popped;
}

void ServiceActions::pushCurrent(RequestWait* next) {
    RequestWaitStack* stack = waitStack(true);
    if (stack) stack->push(currentWait());
    if (next) {
        KessTools::MutexLock lock(m_waitsLock);
        m_waits[next->m_nWaitID] = next;
    }
    KessTools::TLS::set(m_tlsWait.load(), next);
}

std::int32_t ServiceActions::beginAction(bool ignoreErrors) {
    if (m_tlsWait == 0) return 0;
    const std::uint32_t id = ++m_nextActionId;
    auto* wait = new RequestWait();
    wait->m_nWaitID = id;
    wait->m_nThreadID = currentThreadId();
    wait->m_bIgnoreErrors = ignoreErrors;
    if (wait->m_nThreadID != m_events.threadId.load())
        wait->m_pEvent = std::make_unique<KessTools::SyncEvent>(true, false);
    pushCurrent(wait);
    return 0;
}

RequestWait* ServiceActions::beginEventAction() {
    if (m_tlsWait == 0) return nullptr;
    RequestWait* wait;
    if (m_eventWaits.empty()) {
        wait = new RequestWait();
    } else {
        wait = m_eventWaits.back().release();
        m_eventWaits.pop_back();
    }
    // Numbered when it is first listed (attachWaitId): most events' actions never wait, and the shared
    // counter is not touched per event.
    wait->m_nWaitID = 0;
    wait->m_nThreadID = currentThreadId();
    wait->m_bListed = false;
    RequestWaitStack* stack = waitStack(true);
    if (stack) stack->push(currentWait());
    KessTools::TLS::set(m_tlsWait.load(), wait);
    return wait;
}

void ServiceActions::endEventAction(RequestWait* wait) {
    // A callback may have ended the event's action itself (waitAction without an action of its own).
    if (!wait || m_tlsWait == 0 || currentWait() != wait) return;
    if (wait->m_bListed) {
        KessTools::MutexLock lock(m_waitsLock);
        m_waits.erase(wait->m_nWaitID);
    }
    // The previous action comes back without the stacks' lock, as beginEventAction put it away: a
    // delivering thread's slots and stack go only once delivery has stopped (releaseAll ends the event
    // handler before freeActionSlots), or on this thread itself, which leaves the slot 0 (checked above).
    RequestWait* previous = nullptr;
    RequestWaitStack* stack = waitStack(false);
    const bool popped = stack && stack->pop(previous);
    KessTools::TLS::set(m_tlsWait.load(), popped ? previous : nullptr);
    wait->m_Pending.clear();
    wait->m_pError.reset();
    wait->m_pEvent.reset();
    wait->m_bIgnoreErrors = false;
    m_eventWaits.emplace_back(wait);
}

std::int32_t ServiceActions::suspendAction() {
    if (m_tlsWait == 0) return 0;
    pushCurrent(nullptr);
    return 0;
}

std::int32_t ServiceActions::endWait() {
    if (m_tlsWait == 0) return Result::NO_ACTION;
    if (RequestWait* wait = currentWait()) {
        {
            KessTools::MutexLock lock(m_waitsLock);
            m_waits.erase(wait->m_nWaitID);
        }
        delete wait;
    }
    return resumePrevious() ? 0 : Result::NO_ACTION;
}

std::int32_t ServiceActions::endAction(std::uint32_t threadId) {
    if (threadId == 0) return endWait();
    KessTools::MutexLock lock(m_waitsLock);
    for (auto& [id, wait] : m_waits) {
        if (wait->m_nThreadID != threadId || wait->hasNegativeError()) continue;
        wait->m_pError = std::make_unique<KVAError>(Result::ACTION_CANCELLED);
        wait->m_Pending.clear();
        if (wait->m_pEvent) wait->m_pEvent->signal();
    }
    return 0;
}

std::int32_t ServiceActions::setActionError(std::int32_t code, const ServiceHandle& obj, std::uint8_t group,
                                              std::uint8_t attrib) {
    if (code == 0) return 0;
    RequestWait* wait = m_tlsWait ? currentWait() : nullptr;
    if (!wait) return code;
    return recordError(wait, code, obj, group, attrib);
}

std::int32_t ServiceActions::recordError(RequestWait* wait, std::int32_t code, ObjList::Handle obj,
                                           std::uint8_t group, std::uint8_t attrib) {
    if (code >= 0 || wait->m_bIgnoreErrors) return code;
    if (obj != 0 && attrib != 0 && group == 0) {
        ObjHandle* handle = reinterpret_cast<ObjHandle*>(obj);
        ObjManager::getGroupPropID(handle, attrib, group);
    }
    std::unique_ptr<KVAError::Param> params[3];
    int n = 0;
    if (obj != 0) params[n++] = std::make_unique<KVAError::Param>(static_cast<std::int64_t>(obj));
    if (group != 0) params[n++] = std::make_unique<KVAError::Param>(group);
    if (attrib != 0) params[n++] = std::make_unique<KVAError::Param>(attrib);
    KessTools::MutexLock lock(m_waitsLock);
    if (wait->hasNegativeError()) return code;
    wait->m_pError = std::make_unique<KVAError>(code, nullptr, std::move(params[0]), std::move(params[1]),
                                                std::move(params[2]));
    wait->m_Pending.clear();
    if (wait->m_pEvent) wait->m_pEvent->signal();
    return code;
}

std::uint32_t ServiceActions::attachWaitId(std::uint32_t requestId) {
    RequestWait* wait = m_tlsWait ? currentWait() : nullptr;
    if (!wait) return 0;
    KessTools::MutexLock lock(m_waitsLock);
    if (!wait->m_bListed) {
        if (wait->m_nWaitID == 0) wait->m_nWaitID = ++m_nextActionId;
        m_waits[wait->m_nWaitID] = wait;
        wait->m_bListed = true;
    }
    if (!wait->hasNegativeError()) {
        if (wait->m_pEvent) wait->m_pEvent->reset();
        wait->m_Pending.insert(requestId);
    }
    return wait->m_nWaitID;
}

void ServiceActions::releaseWaitId(std::uint32_t waitId, std::uint32_t requestId, const KVAError* error) {
    KessTools::MutexLock lock(m_waitsLock);
    auto it = m_waits.find(waitId);
    if (it == m_waits.end()) return;
    RequestWait* wait = it->second;
    if (wait->hasNegativeError()) return;
    if (!error || !error->isError() || wait->m_bIgnoreErrors) {
        wait->m_Pending.erase(requestId);
    } else {
        wait->m_pError = std::make_unique<KVAError>(*error);
        wait->m_Pending.clear();
    }
    if (wait->m_Pending.empty() && wait->m_pEvent) wait->m_pEvent->signal();
}

void ServiceActions::deliverUntilDone(RequestWait* wait) {
    // A closing deinitialisation empties the pending set and wakes this thread from its wait.
    auto pending = [&] {
        KessTools::MutexLock lock(m_waitsLock);
        return !wait->m_Pending.empty() && !m_bActionsClosed;
    };
    if (!pending()) return;
    EvtHandler* events = m_events.handler;
    if (!events) return;
    suspendAction();
    events->dispatchPending();
    while (pending()) {
        events->waitForEvents();
        events->dispatchPending();
    }
    endAction(0);
}

RequestWait* ServiceActions::heldAction(KVAError::Holder& holder, std::int32_t& code) {
    holder.clear();
    RequestWait* wait = m_tlsWait ? currentWait() : nullptr;
    if (!wait) {
        code = endWait();
        holder.setError(KVAError(code));
    }
    return wait;
}

std::int32_t ServiceActions::waitAction(KVAError::Holder& holder) {
    // Counted before the record is looked up: a deinitialisation closes the actions before it frees
    // any record, so a wait that finds no close since then may use its record.
    const std::uint64_t closes = m_nActionCloses.load();
    std::int32_t code = 0;
    RequestWait* wait = heldAction(holder, code);
    if (!wait) return code;
    const std::uint32_t self = currentThreadId();
    {
        KessTools::MutexLock lock(m_waitsLock);
        if (m_bActionsClosed || m_nActionCloses.load() != closes) {
            holder.setError(KVAError(Result::ACTION_CANCELLED));
            return Result::ACTION_CANCELLED;
        }
        // From here on a deinitialisation waits for this thread before it frees anything.
        m_ActionWaiters.push_back(self);
        wait->m_bInWait = true;
    }
    if (self == m_events.threadId.load()) {
        deliverUntilDone(wait);
    } else {
        for (;;) {
            {
                KessTools::MutexLock lock(m_waitsLock);
                if (wait->m_Pending.empty() || m_bActionsClosed || !wait->m_pEvent) break;
            }
            wait->m_pEvent->wait();
        }
    }
    bool orphaned = false;
    {
        // Taken out of the table in the same step as this thread leaves, so that the deinitialisation
        // it lets go on does not free the record as well.
        KessTools::MutexLock lock(m_waitsLock);
        if (wait->m_pError) holder.setError(*wait->m_pError);
        wait->m_bInWait = false;
        orphaned = wait->m_bOrphaned;
        if (!orphaned) m_waits.erase(wait->m_nWaitID);
        m_ActionWaiters.erase(std::find(m_ActionWaiters.begin(), m_ActionWaiters.end(), self));
    }
    m_ActionWaitersLeft.notify_all();
    delete wait;
    if (orphaned) {
        // The framework's slots and stacks went with it.
        if (!holder.isError()) holder.setError(KVAError(Result::ACTION_CANCELLED));
        return holder.getCode();
    }
    // A deinitialisation on another thread may be freeing the slots right now.
    resumePrevious();
    return holder.isError() ? holder.getCode() : 0;
}

std::int32_t ServiceActions::getActionResult(KVAError::Holder& holder) {
    std::int32_t code = 0;
    RequestWait* wait = heldAction(holder, code);
    if (!wait) return code;
    {
        KessTools::MutexLock lock(m_waitsLock);
        if (!wait->m_Pending.empty()) {
            holder.setError(KVAError(Result::ACTION_PENDING));
            return Result::ACTION_PENDING;
        }
        if (wait->m_pError) holder.setError(*wait->m_pError);
    }
    endWait();
    return holder.getCode();
}

// ---- the records posted to the event thread

void ServiceActions::post(Evt* evt) {
    if (m_events.handler) {
        m_events.handler->post(evt);
        return;
    }
    discardEvent(evt);
}

void ServiceActions::discardEvent(Evt* evt) {
    if (evt->m_unWaitID != 0) {
        KessTypes::KVAError error(Result::ACTION_CANCELLED);
        releaseWaitId(evt->m_unWaitID, evt->m_unReferenceID, &error);
    }
    evt->releaseHandles(m_store.objects);
    delete evt;
}

}  // namespace KessVaro
