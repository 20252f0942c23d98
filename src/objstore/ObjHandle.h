#pragma once
// Reference-counted handle of an object; at most one per object. The last release deletes the object,
// leaves it in its manager's registry, or takes it out and deletes it, as the handle's flags say.
// Counts are atomic; flags of handles of listed objects change under the store lock, and the last reference
// of a listed object is dropped under its manager's lock, even by a holder that does not know the manager.

#include <atomic>
#include <cstdint>
#include <vector>

#include "objstore/CallbackList.h"

namespace KessVaro {

class Obj;
class ObjManager;

// Compiled form a filter object keeps in its handle.
class HandleSelect {
public:
    virtual ~HandleSelect() = default;
    // Marks the compiled form stale so that it compiles again before its next use.
    virtual void invalidate() = 0;
};

class ObjHandle {
public:
    enum EFlag : std::uint8_t {
        EFlag_KEEP = 0x01,        // unregistered: the handle owns the object; registered: it stays listed
        EFlag_REGISTERED = 0x02,  // the object is (or was) in a manager's registry
    };
    // Per-object application callback lists, in slot order.
    enum ECallback {
        ECallback_OBJECT_CHANGE = 0,
        ECallback_OBJECT_VALID_CHANGE = 1,
        ECallback_OBJECT_STATE_CHANGE = 2,
        ECallback_OBJECT_CHANGE_REQUEST = 3,
        ECallback_COUNT = 4,
    };

    Obj* getObj() const { return m_pObj; }
    void clearObj() { m_pObj = nullptr; }
    std::uint8_t getFlags() const { return m_nFlags; }
    void setFlags(std::uint8_t flags) { m_nFlags = flags; }
    bool isRegistered() const { return (m_nFlags & EFlag_REGISTERED) != 0; }
    std::uint32_t getRefCount() const { return m_nRefCount.load(); }
    CallbackList::Slot& callbackSlot(ECallback kind) { return m_pCallbacks[kind]; }
    HandleSelect* getSelect() const { return m_pSelect; }
    // Low word of the transaction the handle was obtained under; 0 for none.
    std::uint32_t getTransaction() const { return m_nTransaction; }
    void setTransaction(std::uint32_t transaction) { m_nTransaction = transaction; }
    // Takes ownership of the compiled filter.
    void setSelect(HandleSelect* select);

    static void invalidateSelect(ObjHandle* handle);

private:
    friend ObjHandle* getObjHandle(Obj* obj, bool registered);
    friend ObjHandle* addObjHandleRef(ObjManager* manager, ObjHandle* handle);
    friend void dropObjHandleRef(ObjManager* manager, ObjHandle* handle);
    friend class HandleLender;

    explicit ObjHandle(Obj* obj, std::uint8_t flags) : m_pObj(obj), m_nFlags(flags) {}
    ~ObjHandle();
    ObjHandle(const ObjHandle&) = delete;
    ObjHandle& operator=(const ObjHandle&) = delete;

    CallbackList::Slot m_pCallbacks[ECallback_COUNT] = {};
    Obj* m_pObj;
    HandleSelect* m_pSelect = nullptr;
    std::uint32_t m_nTransaction = 0;
    std::uint8_t m_nFlags;
    // Atomic, because object lists add and drop references without the store lock; wider than 16 bits,
    // so that no count can wrap while references remain.
    std::atomic<std::uint32_t> m_nRefCount{1};
};

// Without lock: the caller holds the store lock (or the object belongs to no manager).
ObjHandle* getObjHandle(Obj* obj, bool registered);
// Under the manager's lock.
ObjHandle* getObjHandle(ObjManager* manager, Obj* obj, bool registered);
// Adds a reference, under the manager's lock when a manager is given.
ObjHandle* addObjHandleRef(ObjManager* manager, ObjHandle* handle);
// Drops one reference and clears the caller's pointer; Result::INVALID_HANDLE for a NULL handle.
// Takes the manager's lock itself (none without a manager); freeObjHandleUnsave (ObjManager.h) is
// the form for a caller that holds it.
std::int32_t freeObjHandle(ObjManager* manager, ObjHandle*& handle);
// For objects that belong to no manager.
std::int32_t freeObjHandle(ObjHandle*& handle);
// Drops one reference of every handle (no NULL entries), then empties the vector. Takes the
// manager's lock itself (none without a manager); freeObjHandlesUnsave (ObjManager.h) is the form for
// a caller that holds it.
std::int32_t freeObjHandles(ObjManager* manager, std::vector<ObjHandle*>& handles);

// Drops one reference; the last one disposes of the handle (and the object) as its flags say.
void dropObjHandleRef(ObjManager* manager, ObjHandle* handle);

// Handles for a walk over listed objects under the store lock, most of which have no handle of their
// own: a handle made for the visit and given back with no other reference left is detached as the last
// release would detach it, and kept for the next object instead of going to the heap and coming back.
// Whatever else a visit does to the handle (a reference kept, a callback or a compiled filter put in
// it, its flags changed) keeps it with its object.
class HandleLender {
public:
    explicit HandleLender(ObjManager* manager) : m_pManager(manager) {}
    ~HandleLender();
    HandleLender(const HandleLender&) = delete;
    HandleLender& operator=(const HandleLender&) = delete;

    // The object's handle with one more reference, or a kept one attached; the caller holds the store lock.
    ObjHandle* lend(Obj* obj);
    // Drops lend's reference; the caller still holds the store lock.
    void giveBack(ObjHandle* handle);

private:
    ObjManager* m_pManager;
    ObjHandle* m_pSpare = nullptr;
};

}  // namespace KessVaro
