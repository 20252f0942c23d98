#include "objstore/ObjHandle.h"

#include <new>
#include <optional>

#include "KessTools/CriticalSection.h"
#include "KessVaro/Results.h"
#include "objstore/Obj.h"
#include "objstore/ObjManager.h"
#include "objstore/CallbackList.h"

namespace KessVaro {

ObjHandle::~ObjHandle() {
    if (m_pObj) m_pObj->setHandle(nullptr);
    delete m_pSelect;
    for (CallbackList::Slot& list : m_pCallbacks) CallbackList::release(list);
}

void ObjHandle::setSelect(HandleSelect* select) {
    if (select == m_pSelect) return;
    delete m_pSelect;
    m_pSelect = select;
}

void ObjHandle::invalidateSelect(ObjHandle* handle) {
    if (handle && handle->m_pSelect) handle->m_pSelect->invalidate();
}

ObjHandle* getObjHandle(Obj* obj, bool registered) {
    if (obj == nullptr) return nullptr;
    if (ObjHandle* handle = obj->getHandle()) {
        ++handle->m_nRefCount;
        return handle;
    }
    std::uint8_t flags = registered ? (ObjHandle::EFlag_KEEP | ObjHandle::EFlag_REGISTERED) : ObjHandle::EFlag_KEEP;
    ObjHandle* handle = new (std::nothrow) ObjHandle(obj, flags);
    obj->setHandle(handle);
    return handle;
}

ObjHandle* getObjHandle(ObjManager* manager, Obj* obj, bool registered) {
    if (manager == nullptr) return getObjHandle(obj, registered);
    KessTools::CriticalSection::Lock lock(manager->getLock());
    return getObjHandle(obj, registered);
}

ObjHandle* addObjHandleRef(ObjManager* manager, ObjHandle* handle) {
    if (handle == nullptr) return handle;
    if (manager == nullptr) {
        ++handle->m_nRefCount;
        return handle;
    }
    KessTools::CriticalSection::Lock lock(manager->getLock());
    ++handle->m_nRefCount;
    return handle;
}

void dropObjHandleRef(ObjManager* manager, ObjHandle* handle) {
    // Not the last reference: only the count changes.
    std::uint32_t count = handle->m_nRefCount.load();
    while (count >= 2)
        if (handle->m_nRefCount.compare_exchange_weak(count, count - 1)) return;
    // Perhaps the last one. Lookups hand out the handle of a listed object under its manager's lock, so the
    // count reaches 0 and the handle goes under that lock too, also where the dropper (an object list) does
    // not know the manager: a lookup sees either the handle with this reference still counted, or no handle.
    Obj* obj = handle->m_pObj;
    ObjManager* owner = manager ? manager : (obj ? obj->getManager() : nullptr);
    std::optional<KessTools::CriticalSection::Lock> lock;
    if (owner) lock.emplace(owner->getLock());
    if (handle->m_nRefCount.fetch_sub(1) >= 2) return;
    if ((obj = handle->m_pObj) != nullptr) {
        const std::uint8_t flags = handle->m_nFlags;
        if (flags == ObjHandle::EFlag_REGISTERED) {
            if (owner) owner->unlistObject(obj);
            delete obj;  // clears handle->m_pObj
        } else if (flags == (ObjHandle::EFlag_KEEP | ObjHandle::EFlag_REGISTERED)) {
            obj->setHandle(nullptr);
            handle->m_pObj = nullptr;
            obj->setTag(nullptr);
        } else {
            delete obj;
        }
    }
    delete handle;
}

HandleLender::~HandleLender() { delete m_pSpare; }

ObjHandle* HandleLender::lend(Obj* obj) {
    if (obj == nullptr || obj->getHandle() != nullptr || m_pSpare == nullptr) return getObjHandle(obj, true);
    ObjHandle* handle = m_pSpare;
    m_pSpare = nullptr;
    handle->m_pObj = obj;
    handle->m_nFlags = ObjHandle::EFlag_KEEP | ObjHandle::EFlag_REGISTERED;
    handle->m_nTransaction = 0;
    handle->m_nRefCount.store(1);
    obj->setHandle(handle);
    return handle;
}

void HandleLender::giveBack(ObjHandle* handle) {
    if (handle == nullptr) return;
    bool plain = m_pSpare == nullptr && handle->m_pObj != nullptr && handle->m_pSelect == nullptr &&
                 handle->m_nFlags == (ObjHandle::EFlag_KEEP | ObjHandle::EFlag_REGISTERED);
    for (const CallbackList::Slot& list : handle->m_pCallbacks) plain = plain && list.load() == nullptr;
    // Counts change without the lock only for holders of another reference: with none left the
    // exchange cannot race, with one it fails and the ordinary drop takes over.
    std::uint32_t last = 1;
    if (!plain || !handle->m_nRefCount.compare_exchange_strong(last, 0)) {
        dropObjHandleRef(m_pManager, handle);
        return;
    }
    Obj* obj = handle->m_pObj;
    obj->setHandle(nullptr);
    handle->m_pObj = nullptr;
    obj->setTag(nullptr);
    m_pSpare = handle;
}

std::int32_t freeObjHandleUnsave(ObjManager* manager, ObjHandle*& handle) {
    if (handle == nullptr) return Result::INVALID_HANDLE;
    dropObjHandleRef(manager, handle);
    handle = nullptr;
    return Result::OK;
}

std::int32_t freeObjHandle(ObjManager* manager, ObjHandle*& handle) {
    if (handle == nullptr) return Result::INVALID_HANDLE;
    if (manager == nullptr) return freeObjHandle(handle);
    KessTools::CriticalSection::Lock lock(manager->getLock());
    return freeObjHandleUnsave(manager, handle);
}

std::int32_t freeObjHandle(ObjHandle*& handle) {
    if (handle == nullptr) return Result::INVALID_HANDLE;
    dropObjHandleRef(nullptr, handle);
    handle = nullptr;
    return Result::OK;
}

namespace {

// The caller holds the manager's lock, or gives no manager.
std::int32_t dropEach(ObjManager* manager, std::vector<ObjHandle*>& handles) {
    for (ObjHandle* handle : handles)
        if (handle) dropObjHandleRef(manager, handle);
    handles.clear();
    return Result::OK;
}

}  // namespace

std::int32_t freeObjHandlesUnsave(ObjManager* manager, std::vector<ObjHandle*>& handles) {
    return dropEach(manager, handles);
}

std::int32_t freeObjHandles(ObjManager* manager, std::vector<ObjHandle*>& handles) {
    if (handles.empty()) return Result::OK;
    if (manager == nullptr) return dropEach(nullptr, handles);
    KessTools::CriticalSection::Lock lock(manager->getLock());
    return dropEach(manager, handles);
}

}  // namespace KessVaro
