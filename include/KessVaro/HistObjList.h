#pragma once
// The time-ordered changes of a prepared history request. Each entry is one change (or one base
// version) of one object: its time, the origin that made it and the changed groups' contents. An
// iterator replays the entries onto its own copies of the objects, so that at every step it shows
// the whole object as it was after that change.
//
// Lists handed out share the entries and the store that resolves origins; they stay valid after
// the request was cancelled.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "KessTypes/Binary16.h"
#include "KessVaro/ChangesMap.h"

namespace KessVaro {

class Obj;
class ObjHandle;
class ObjManager;

struct HistGroupItem {
    std::uint8_t GrpIdx = 0;
    std::uint16_t Multi = 0;
    std::uint32_t Length = 0;
    unsigned char* Buffer = nullptr;

    HistGroupItem() = default;
    HistGroupItem(const HistGroupItem& other);
    HistGroupItem& operator=(const HistGroupItem& other);
    ~HistGroupItem();
    // Takes a copy of length bytes.
    void setContent(const void* content, std::uint32_t length);
};

struct HistEntry {
    explicit HistEntry(std::uint8_t count);
    ~HistEntry();
    HistEntry(const HistEntry&) = delete;
    HistEntry& operator=(const HistEntry&) = delete;

    const Obj* m_pObj = nullptr;
    std::uint16_t m_nOrigin = 0;
    std::uint64_t m_nTime = 0;
    std::uint8_t m_nCount = 0;
    HistGroupItem* m_pItems = nullptr;
};

class HistObjList {
public:
    using Handle = std::intptr_t;

    class Iterator {
    public:
        Iterator();
        Iterator(const Iterator& other);
        Iterator& operator=(const Iterator& other);
        ~Iterator();

        Iterator& operator++();
        // The rebuilt object of the current entry as the service API's handle; 0 at the end.
        Handle operator*() const;
        bool end() const { return m_bAtEnd; }
        // Time, origin and changed groups of the current entry; Result::INVALID_DIM at the end.
        std::int32_t modification(std::uint64_t& time, KessTypes::Binary16& origin, ChangesMap& changes) const;
        const HistEntry* current() const;
        std::uint32_t position() const { return m_nPosition; }

    private:
        friend class HistObjList;
        Iterator(const ObjManager* store, std::shared_ptr<const std::vector<const HistEntry*>> sequence,
                 std::shared_ptr<const void> owner);
        void rebuildNext(const HistEntry* entry);
        void copyRebuilt(const Iterator& other);
        void reset();

        const ObjManager* m_pObjMng = nullptr;
        std::map<KessTypes::Binary16, ObjHandle*> m_Rebuilt;
        ObjHandle* m_pCurrent = nullptr;
        bool m_bAtEnd = true;
        std::uint32_t m_nCount = 0;
        std::uint32_t m_nPosition = 0;
        // The iterator keeps what it walks alive, also beyond its list.
        std::shared_ptr<const std::vector<const HistEntry*>> m_pSequence;
        std::shared_ptr<const void> m_pOwner;
    };

    HistObjList();
    HistObjList(const HistObjList& other);
    HistObjList& operator=(const HistObjList& other);
    ~HistObjList();

    std::uint32_t size() const;
    bool empty() const;
    Iterator begin() const;

    // Filled by the preparation of a request.
    void init(const ObjManager* store);
    void addBase(const std::vector<const HistEntry*>& entries);
    void addEntry(const HistEntry* entry);
    // Puts the base versions, ordered by time, in front of the changes.
    void addEof();
    void clear();
    // Keeps what the entries and the store belong to alive as long as this list (or a copy) lives.
    void share(std::shared_ptr<const void> owner) { m_pOwner = std::move(owner); }
    static bool orderByTime(const HistEntry* a, const HistEntry* b) { return a->m_nTime < b->m_nTime; }

private:
    const ObjManager* m_pObjMng = nullptr;
    std::vector<const HistEntry*> m_Base;
    std::shared_ptr<std::vector<const HistEntry*>> m_pMain;
    std::shared_ptr<const void> m_pOwner;
};

}  // namespace KessVaro
