#pragma once
// Application callbacks of one event kind registered for one owner (the framework, an object type or an
// object handle). Lists may be walked by cursors while entries are added and removed on other threads;
// every list and cursor operation takes one process-wide lock, which is never held while a callback runs
// (a walk of one callback takes it once).

#include <atomic>
#include <cstdint>
#include <vector>

namespace KessVaro {

class CallbackCursor;

class CallbackList {
public:
    // Callbacks of every kind are stored untyped; the caller that walks a list knows its kind's signature.
    using Function = void (*)();

    struct Entry {
        Function callback = nullptr;
        void* context = nullptr;
        bool operator==(const Entry& other) const = default;
    };

    // An owner's pointer to its list: set and cleared under the callback lock only; a walk may look
    // whether it is set without the lock (and then reads it again under the lock).
    using Slot = std::atomic<CallbackList*>;

    // Appends the entry unless an equal one exists.
    void add(Function callback, void* context);
    // Removes the entry; true when the list is empty afterwards.
    bool remove(Function callback, void* context);
    std::size_t size() const;
    bool isClosed() const;

    // Creates the owner's list on first use, then adds.
    static void addCallback(Slot& owner, Function callback, void* context);
    // Removes the entry and, when the list is empty then, releases it: in one hold of the callback
    // lock, so that an add by another thread in between is neither lost nor made on a freed list.
    static void removeCallback(Slot& owner, Function callback, void* context);
    // Closes the list and clears the owner's pointer; the list goes now, or with its last cursor.
    static void release(Slot& owner);

private:
    // The caller holds the callback lock.
    void addLocked(Function callback, void* context);
    bool removeLocked(Function callback, void* context);
    static void releaseLocked(Slot& owner);
    friend class CallbackCursor;
    CallbackList() = default;
    ~CallbackList() = default;

    bool m_bClosed = false;
    std::vector<Entry> m_Entries;
    std::vector<CallbackCursor*> m_Cursors;
};

// Walks the entries a list held when the cursor was made; removals shift the walk so that no entry is
// skipped or called twice.
class CallbackCursor {
public:
    explicit CallbackCursor(CallbackList* list);
    // Reads the owner's pointer under the callback lock, so that a list released meanwhile is never used.
    explicit CallbackCursor(const CallbackList::Slot* owner);
    ~CallbackCursor();
    CallbackCursor(const CallbackCursor&) = delete;
    CallbackCursor& operator=(const CallbackCursor&) = delete;

    bool next(CallbackList::Entry& entry);

private:
    friend class CallbackList;
    // Under the callback lock: the cursor stops being shifted by removals; a closed list goes with
    // its last cursor.
    void leaveLocked();
    // Under the callback lock: the walk's extent; a list of one entry hands it to the cursor at once.
    void startLocked();

    CallbackList* m_pList;
    std::uint32_t m_nNext = 0;
    std::uint32_t m_nEnd = 0;
    bool m_bRegistered = false;
    bool m_bHoldsSingle = false;
    CallbackList::Entry m_Single;
};

}  // namespace KessVaro
