#include "objstore/CallbackList.h"

#include <algorithm>
#include <mutex>

namespace KessVaro {

namespace {

// Lives for the whole process: lists may be released from static destructors.
std::mutex& callbackLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

}  // namespace

void CallbackList::add(Function callback, void* context) {
    std::lock_guard<std::mutex> guard(callbackLock());
    addLocked(callback, context);
}

void CallbackList::addLocked(Function callback, void* context) {
    Entry entry{callback, context};
    if (std::find(m_Entries.begin(), m_Entries.end(), entry) == m_Entries.end()) m_Entries.push_back(entry);
}

bool CallbackList::remove(Function callback, void* context) {
    std::lock_guard<std::mutex> guard(callbackLock());
    return removeLocked(callback, context);
}

bool CallbackList::removeLocked(Function callback, void* context) {
    auto it = std::find(m_Entries.begin(), m_Entries.end(), Entry{callback, context});
    if (it != m_Entries.end()) {
        auto pos = static_cast<std::uint32_t>(it - m_Entries.begin());
        m_Entries.erase(it);
        for (CallbackCursor* cursor : m_Cursors) {
            if (pos < cursor->m_nNext) --cursor->m_nNext;
            if (pos < cursor->m_nEnd) --cursor->m_nEnd;
        }
    }
    return m_Entries.empty();
}

std::size_t CallbackList::size() const {
    std::lock_guard<std::mutex> guard(callbackLock());
    return m_Entries.size();
}

bool CallbackList::isClosed() const {
    std::lock_guard<std::mutex> guard(callbackLock());
    return m_bClosed;
}

void CallbackList::addCallback(Slot& owner, Function callback, void* context) {
    // One hold of the lock: a release between creating the list and adding to it would free it.
    std::lock_guard<std::mutex> guard(callbackLock());
    CallbackList* list = owner.load(std::memory_order_relaxed);
    if (list == nullptr) {
        list = new CallbackList;
        owner.store(list, std::memory_order_release);
    }
    list->addLocked(callback, context);
}

void CallbackList::removeCallback(Slot& owner, Function callback, void* context) {
    std::lock_guard<std::mutex> guard(callbackLock());
    CallbackList* list = owner.load(std::memory_order_relaxed);
    if (list != nullptr && list->removeLocked(callback, context)) releaseLocked(owner);
}

void CallbackList::release(Slot& owner) {
    if (owner.load(std::memory_order_acquire) == nullptr) return;
    std::lock_guard<std::mutex> guard(callbackLock());
    releaseLocked(owner);
}

void CallbackList::releaseLocked(Slot& owner) {
    CallbackList* list = owner.load(std::memory_order_relaxed);
    if (list == nullptr) return;
    list->m_bClosed = true;
    if (list->m_Cursors.empty()) delete list;
    owner.store(nullptr, std::memory_order_release);
}

CallbackCursor::CallbackCursor(CallbackList* list) : m_pList(list) {
    if (list == nullptr) return;
    std::lock_guard<std::mutex> guard(callbackLock());
    startLocked();
}

CallbackCursor::CallbackCursor(const CallbackList::Slot* owner) : m_pList(nullptr) {
    std::lock_guard<std::mutex> guard(callbackLock());
    m_pList = owner->load(std::memory_order_relaxed);
    if (m_pList == nullptr) return;
    startLocked();
}

void CallbackCursor::startLocked() {
    m_nEnd = static_cast<std::uint32_t>(m_pList->m_Entries.size());
    if (m_nEnd == 1) {
        // A walk of one callback is over once that entry is handed out: it is taken now, and the walk
        // takes the lock once. A removal from now on comes after the walk took the entry.
        m_Single = m_pList->m_Entries.front();
        m_bHoldsSingle = true;
        return;
    }
    if (m_nEnd > 0) {
        m_pList->m_Cursors.push_back(this);
        m_bRegistered = true;
    }
}

CallbackCursor::~CallbackCursor() {
    if (!m_bRegistered) return;
    std::lock_guard<std::mutex> guard(callbackLock());
    leaveLocked();
}

void CallbackCursor::leaveLocked() {
    m_bRegistered = false;
    auto& cursors = m_pList->m_Cursors;
    if (m_pList->m_bClosed && cursors.size() == 1) {
        delete m_pList;
        return;
    }
    cursors.erase(std::remove(cursors.begin(), cursors.end(), this), cursors.end());
}

bool CallbackCursor::next(CallbackList::Entry& entry) {
    if (m_bHoldsSingle) {
        m_bHoldsSingle = false;
        entry = m_Single;
        return true;
    }
    if (!m_bRegistered) return false;
    std::lock_guard<std::mutex> guard(callbackLock());
    if (m_nNext >= m_nEnd) {
        leaveLocked();
        return false;
    }
    entry = m_pList->m_Entries[m_nNext++];
    // The last entry handed out ends the walk: the cursor leaves the list now, so the next call and
    // the end of the cursor need no lock.
    if (m_nNext >= m_nEnd) leaveLocked();
    return true;
}

}  // namespace KessVaro
