/*
 * Walks large parts of the store in pieces, each under one hold of the store lock, with at most
 * kPieceObjects objects looked at per piece. After each piece the lock is let go, afterPiece runs,
 * and giveWay lets a waiting thread take the lock before the next piece. walkChoice picks between
 * two ways of walking. A filter whose Select is walkable is read in pieces through a cursor. Any
 * other filter is run whole by checkType, and the handles it returns are visited in pieces by
 * visitHandles. walkType resumes each piece from the last ObjID it visited, because the type's map
 * may change while the lock is let go. HoldTimer adds up how long the lock was held, for heldMs.
 */
#include "web/StoreWalk.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "KessTools/CriticalSection.h"
#include "KessTypes/Binary16.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"

namespace KessVaro {
namespace Web {

using Lock = KessTools::CriticalSection::Lock;
using Clock = std::chrono::steady_clock;

namespace {

// Adds the time since it was made to a total, when there is one.
class HoldTimer {
public:
    // The clock is read only when there is a total to add to, so a walk without heldMs costs no
    // clock calls.
    explicit HoldTimer(Clock::duration* total) : m_pTotal(total), m_Start(total ? Clock::now() : Clock::time_point()) {}
    ~HoldTimer() {
        if (m_pTotal) *m_pTotal += Clock::now() - m_Start;
    }
    HoldTimer(const HoldTimer&) = delete;
    HoldTimer& operator=(const HoldTimer&) = delete;

private:
    Clock::duration* m_pTotal;
    Clock::time_point m_Start;
};

// The handles in pieces, each piece under one hold of the lock.
void visitHandles(ObjManager* store, const std::vector<ObjHandle*>& handles,
                  const std::function<bool(ObjHandle*)>& visit, const std::function<void()>& afterPiece,
                  Clock::duration* held) {
    bool more = true;
    // at moves forward in the inner loop, so each outer pass starts where the last piece stopped.
    // With 2500 handles the pieces are 0–1023, 1024–2047 and 2048–2499.
    for (std::size_t at = 0; more && at < handles.size();) {
        {
            HoldTimer timer(held);
            Lock lock(store->getLock());
            for (const std::size_t end = std::min(handles.size(), at + kPieceObjects); more && at < end; ++at)
                more = visit(handles[at]);
        }
        if (afterPiece) afterPiece();
        // No pause after the last piece or after visit has ended the walk: nobody then waits on
        // this page.
        if (more && at < handles.size()) giveWay();
    }
}

// Called with the store lock held. A filter that is missing, objectless or not a filter
// classification is not walkable and gets no Select; otherwise the Select found for it decides.
bool isWalkableFilter(ObjManager*& store, SelectConf* conf, ObjHandle* filter, Select*& select) {
    if (filter == nullptr || filter->getObj() == nullptr ||
        !Select::isFilterClassification(filter->getObj()->getType()->getClassification()))
        return false;
    select = Select::getForHandle(filter, store, conf);
    return select != nullptr && select->isWalkable();
}

}  // namespace

void giveWay() {
    // A mutex gives no turn to a waiter: a thread that takes it again at once keeps it. A waiter was
    // woken when the lock was let go; this is more than it needs to take it.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

std::int32_t walkChoice(ObjManager*& store, SelectConf* conf, ObjHandle* filter,
                        const std::function<bool(ObjHandle*)>& visit, const std::function<void()>& afterPiece,
                        std::uint64_t* heldMs) {
    Clock::duration heldTotal{};
    Clock::duration* held = heldMs ? &heldTotal : nullptr;
    const auto report = [&](std::int32_t rc) {
        if (heldMs)
            *heldMs =
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(heldTotal).count());
        return rc;
    };
    Select* select = nullptr;
    bool walkable = false;
    {
        HoldTimer timer(held);
        Lock lock(store->getLock());
        // Whether the filter can be walked in pieces is settled under the lock, before either way
        // of walking starts.
        walkable = isWalkableFilter(store, conf, filter, select);
    }
    if (!walkable) {
        std::vector<ObjHandle*> chosen;
        std::int32_t rc = 0;
        {
            HoldTimer timer(held);
            // The whole choice is made in one call, and its time counts toward the held total that
            // heldMs reports.
            rc = Select::checkType(filter, store, conf, chosen);
        }
        visitHandles(store, chosen, visit, afterPiece, held);
        // The handles checkType handed out are freed after the visit, even when visit stopped
        // early. checkType's result is returned as it is.
        freeObjHandles(store, chosen);
        return report(rc);
    }
    HandleLender lender(store);
    SelectCursor cursor;
    bool more = true;
    while (more && !cursor.m_bDone) {
        {
            HoldTimer timer(held);
            Lock lock(store->getLock());
            // The budget of objects is set anew for every piece. This bounds each hold of the lock
            // while the cursor keeps its place across pieces.
            cursor.m_nLookAt = kPieceObjects;
            // The visit's answer is stored in more, so a visit that returns false also stops the
            // outer loop.
            select->walkSelected(cursor, lender, [&](ObjHandle* handle) { return more = visit(handle); });
        }
        if (afterPiece) afterPiece();
        if (more && !cursor.m_bDone) giveWay();
    }
    // A cursor walk has no checkType result to pass on, so it always reports 0.
    return report(0);
}

std::int32_t collectChoice(ObjManager*& store, SelectConf* conf, ObjHandle* filter, std::vector<ObjHandle*>& out) {
    return walkChoice(store, conf, filter, [&](ObjHandle* handle) {
        // The handle is only lent for the visit, so the caller gets a reference of its own to
        // keep.
        out.push_back(addObjHandleRef(store, handle));
        return true;
    });
}

void walkType(ObjManager* store, std::uint32_t typeID, const std::function<bool(ObjHandle*)>& visit,
              const std::function<void()>& afterPiece) {
    HandleLender lender(store);
    KessTypes::Binary16 last;
    bool started = false, more = true;
    while (more) {
        {
            Lock lock(store->getLock());
            const ObjManager::Registry& registry = store->getRegistry();
            // The registry is looked up again in every piece, since the type may have gone while
            // the lock was let go; a missing type ends the walk.
            const auto entry = registry.find(typeID);
            if (entry == registry.end()) break;
            const ObjManager::ObjMap& objects = entry->second;
            auto it = objects.begin();
            if (started) {
                // The walk resumes at the first key not below the last one visited, and skips that
                // key if it is still there. If that object was removed in between, lower_bound
                // already lands on its successor.
                it = objects.lower_bound(last);
                if (it != objects.end() && it->first == last) ++it;
            }
            for (std::size_t looked = 0; more && it != objects.end() && looked < kPieceObjects; ++looked) {
                ObjHandle* handle = lender.lend(it.object());
                last = it->first;
                started = true;
                more = visit(handle);
                // The next object first: a handle given back with its last reference may unlist its object.
                ++it;
                lender.giveBack(handle);
            }
            // Reaching the map's end finishes the walk even when visit would go on.
            if (it == objects.end()) more = false;
        }
        if (afterPiece) afterPiece();
        if (more) giveWay();
    }
}

}  // namespace Web
}  // namespace KessVaro
