#pragma once
// One way through for a change a node makes to an object it holds: a MainUnit applying a request,
// a creation or a publication, a service writing its own object or taking a change its owner
// accepted. Under the store lock, always in this order:
//
//   keep     who selects the object now (the node's sender) and what the change overwrites (ObjUndo)
//   apply    the change itself
//   persist  into the node's snapshot; a refusal takes the change back (the groups kept, or an
//            object the change made out of the registry), is reported, and nobody hears of it
//   history  told of the change once it is written, of one taken back never
//   answer   the requester, where there is one, with the result
//   fan out  keep, lose and gain apart, through the node's sender
//
// A road brings only what is its own: reading its message, rights and ownership, the answer's
// form, and what each class of receivers is sent.

#include <cstdint>
#include <type_traits>
#include <utility>

#include "objstore/FanOut.h"
#include "objstore/ObjManager.h"
#include "platform/tools/ThreadSafety.h"

namespace KessVaro {

class ObjHandle;
class ObjUndo;

// A callable lent to one run of the path: nothing is copied or allocated, so it must outlive the run
// (a named lambda of the road).
template <class Signature>
class StepRef;

template <class R, class... Args>
class StepRef<R(Args...)> {
public:
    StepRef() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::remove_cv_t<F>, StepRef>>>
    StepRef(F& f)  // NOLINT: lent, never owned
        : m_pTarget(const_cast<void*>(static_cast<const void*>(&f))),
          m_pCall([](void* target, Args... args) -> R { return (*static_cast<F*>(target))(std::forward<Args>(args)...); }) {}
    explicit operator bool() const { return m_pCall != nullptr; }
    R operator()(Args... args) const { return m_pCall(m_pTarget, std::forward<Args>(args)...); }

private:
    void* m_pTarget = nullptr;
    R (*m_pCall)(void*, Args...) = nullptr;
};

// Who hears of a change: each node has its own receivers (a MainUnit its services' and MainUnits'
// entries, a service the consumers of its objects) and its own messages.
class ChangeSender {
public:
    // The receivers that select the object before the change.
    virtual void before(ObjHandle* handle) = 0;
    // After the change: the receivers again, keep, lose and gain apart, and what keep gets made
    // ready. A failure ends the fan-out with nothing sent.
    virtual std::int32_t after(ObjHandle* handle) = 0;
    // One class of receivers (Keep, Lose, Gain, in this order) gets what is meant for it; rc is the
    // result so far, the result of the send comes back.
    virtual std::int32_t send(EFanOut kind, std::int32_t rc) = 0;

protected:
    ~ChangeSender() = default;
};

// The sender of a road whose receivers are not told apart by their filters (node objects, a
// transaction's objects, each with classes of its own): nothing is looked at before or after, and
// each class is the road's callable.
class UnsortedSender final : public ChangeSender {
public:
    using Send = StepRef<std::int32_t(EFanOut, std::int32_t)>;
    explicit UnsortedSender(Send send) : m_Send(send) {}
    void before(ObjHandle*) override {}
    std::int32_t after(ObjHandle*) override { return 0; }
    std::int32_t send(EFanOut kind, std::int32_t rc) override { return m_Send(kind, rc); }

private:
    Send m_Send;
};

// One change as a road hands it to the path. Steps left empty are passed over.
struct ObjChange {
    ObjHandle* handle = nullptr;
    // What a refused persist puts back; the path empties it first and after.
    ObjUndo* undo = nullptr;
    // The road's hold of the store's history notices (taken where its first change of the store
    // may be); null where the node keeps no history.
    ObjManager::HistoryHold* history = nullptr;
    // The change makes the object: a refused persist takes it out of the registry instead.
    bool created = false;
    StepRef<void(ObjUndo&)> keep{};
    // Result::UNCHANGED: nothing to persist and nobody to tell.
    StepRef<std::int32_t()> apply{};
    StepRef<std::int32_t()> persist{};
    // Reports a change that was taken back, with the persist's failure.
    StepRef<void(std::int32_t)> undone{};
    // With the result so far; a negative result ends the path with what the answer returns.
    StepRef<std::int32_t(std::int32_t)> answer{};
    ChangeSender* sender = nullptr;
};

// Runs the change. prepared < 0: the road refused it before anything changed, and only the answer
// runs, with that code.
std::int32_t commitObjChange(ObjManager& store, ObjChange& change, std::int32_t prepared = 0)
    REQUIRES(store.getLock());

}  // namespace KessVaro
