#pragma once
// The registered objects of one type ordered by ObjID: a red-black tree whose links lie in the objects
// themselves, so that listing an object allocates nothing and the index costs three pointers per
// object instead of a node of its own (with a second copy of the key). Lookups compare the ObjID at the
// head of each object they pass.
//
// The interface is the part of an ordered map the store uses: entries are (ObjID, object) pairs made on
// the fly, iterators stay valid while other objects come and go, and an object is in one index at most.
// An object must not be deleted while it is listed; an index that is destroyed or cleared leaves its
// objects' links as they were (the objects are deleted with it, or listed anew).

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "KessTypes/Binary16.h"
#include "objstore/Obj.h"

namespace KessVaro {

class ObjIndex {
public:
    using key_type = KessTypes::Binary16;
    using mapped_type = Obj*;
    using value_type = std::pair<const KessTypes::Binary16&, Obj*>;
    using size_type = std::size_t;

    class iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = ObjIndex::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;
        struct pointer {
            value_type entry;
            const value_type* operator->() const { return &entry; }
        };

        iterator() = default;
        reference operator*() const { return {m_pObj->getObjID(), m_pObj}; }
        pointer operator->() const { return {**this}; }
        iterator& operator++() {
            m_pObj = step(m_pObj, RIGHT);
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        iterator& operator--() {
            m_pObj = m_pObj ? step(m_pObj, LEFT) : m_pIndex->m_pLast;
            return *this;
        }
        iterator operator--(int) {
            iterator before = *this;
            --*this;
            return before;
        }
        bool operator==(const iterator& other) const { return m_pObj == other.m_pObj; }
        // The object, NULL at the end.
        Obj* object() const { return m_pObj; }

    private:
        friend class ObjIndex;
        iterator(const ObjIndex* index, Obj* obj) : m_pIndex(index), m_pObj(obj) {}
        const ObjIndex* m_pIndex = nullptr;
        Obj* m_pObj = nullptr;
    };
    using const_iterator = iterator;

    ObjIndex() = default;
    ObjIndex(ObjIndex&& other) noexcept { swap(other); }
    ObjIndex& operator=(ObjIndex&& other) noexcept {
        if (this != &other) {
            clear();
            swap(other);
        }
        return *this;
    }
    ObjIndex(const ObjIndex&) = delete;
    ObjIndex& operator=(const ObjIndex&) = delete;
    ~ObjIndex() = default;

    iterator begin() const { return {this, extreme(m_pRoot, LEFT)}; }
    iterator end() const { return {this, nullptr}; }
    // The object with the greatest ObjID; end() when the index is empty.
    iterator last() const { return {this, m_pLast}; }
    std::size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }
    // Objects on the longest path from the root (at most twice the base-2 logarithm of size + 1).
    std::size_t height() const;

    iterator find(const KessTypes::Binary16& objID) const;
    std::size_t count(const KessTypes::Binary16& objID) const { return find(objID) == end() ? 0 : 1; }
    // The listed object; throws std::out_of_range when there is none.
    Obj* at(const KessTypes::Binary16& objID) const;
    // The first object whose ObjID is not below objID.
    iterator lower_bound(const KessTypes::Binary16& objID) const;

    // Lists the object under its ObjID; when another object is listed under it, nothing changes and the
    // result is that object with false.
    std::pair<iterator, bool> insert(Obj* obj);
    // The same, searching from the hint first: the object goes right before it when its ObjID lies
    // between the hint's and its predecessor's (a run of ascending ObjIDs inserted at end() is placed
    // without a search or a walk).
    std::pair<iterator, bool> insert(iterator hint, Obj* obj);
    // Takes the object out; the iterator after it.
    iterator erase(iterator position);
    std::size_t erase(const KessTypes::Binary16& objID);
    // Forgets every object (their links are left as they are).
    void clear() noexcept {
        m_pRoot = nullptr;
        m_pLast = nullptr;
        m_nSize = 0;
    }
    void swap(ObjIndex& other) noexcept {
        std::swap(m_pRoot, other.m_pRoot);
        std::swap(m_pLast, other.m_pLast);
        std::swap(m_nSize, other.m_nSize);
    }
    // Empties the index, handing each object to `take` (which may delete it), in no particular order.
    template <typename F>
    void takeAll(F&& take) {
        Obj* obj = m_pRoot;
        clear();
        // Down a link at a time, cutting it behind, so that no object is read after it was handed on.
        while (obj) {
            if (Obj* down = child(obj, LEFT)) {
                child(obj, LEFT) = nullptr;
                obj = down;
            } else if (Obj* other = child(obj, RIGHT)) {
                child(obj, RIGHT) = nullptr;
                obj = other;
            } else {
                Obj* up = parent(obj);
                parent(obj) = nullptr;
                take(obj);
                obj = up;
            }
        }
    }
    // Lists `count` objects, objectAt(0) .. objectAt(count - 1) in ascending order of distinct ObjIDs, in
    // an empty index, as a balanced tree built in one pass.
    template <typename At>
    void assignSorted(std::size_t count, At objectAt) {
        clear();
        if (count == 0) return;
        // Halving makes every free link lie on the two deepest levels; the objects on the deepest level
        // are red unless it is full, so that every path holds as many black objects.
        unsigned depth = 0;
        while ((std::size_t{2} << depth) <= count) ++depth;  // floor(log2(count))
        const bool full = ((count + 1) & count) == 0;
        m_pRoot = build(objectAt, 0, count, count, nullptr, 0, full ? ~0u : depth);
        m_pLast = objectAt(count - 1);
        m_nSize = count;
        setRed(m_pRoot, false);
    }
    void assignSorted(Obj* const* objects, std::size_t count) {
        assignSorted(count, [objects](std::size_t i) { return objects[i]; });
    }

private:
    // Sides of an object: the objects with lower ObjIDs lie on the left. Every step of the tree has a
    // mirror image, written once with the side as an argument.
    using Side = int;
    static constexpr Side LEFT = 0;
    static constexpr Side RIGHT = 1;

    static Obj*& parent(Obj* obj) { return obj->m_pIndexParent; }
    static Obj*& child(Obj* obj, Side side) { return obj->m_pIndexChild[side]; }
    static Side sideOf(Obj* obj, Obj* under) { return child(under, LEFT) == obj ? LEFT : RIGHT; }
    static bool red(const Obj* obj) { return obj != nullptr && obj->m_bIndexRed; }
    static void setRed(Obj* obj, bool red) { obj->m_bIndexRed = red; }
    // The farthest object on that side below obj (obj itself when it has none there), NULL for NULL.
    static Obj* extreme(Obj* obj, Side side);
    // The neighbour on that side in ObjID order, NULL at the end.
    static Obj* step(Obj* obj, Side side);

    // Turns the object down to that side; its child on the other side takes its place.
    void rotate(Obj* obj, Side down);
    // Hangs the object below `under` (NULL: as the root) on that side, and rebalances.
    void link(Obj* obj, Obj* under, Side side);
    void replaceChild(Obj* under, Obj* old, Obj* replacement);
    // The subtree of objects first .. first + count - 1 of all `total`, hung below `under`. Each object's
    // links are written when the walk passes it in ObjID order, and the objects a few steps ahead are
    // fetched meanwhile: objects made in the order of a file lie in memory far from their neighbours by
    // ObjID.
    template <typename At>
    static Obj* build(At& objectAt, std::size_t first, std::size_t count, std::size_t total, Obj* under,
                      unsigned depth, unsigned redDepth) {
        if (count == 0) return nullptr;
        const std::size_t middle = first + count / 2;
        Obj* obj = objectAt(middle);
        Obj* low = build(objectAt, first, middle - first, total, obj, depth + 1, redDepth);
        constexpr std::size_t kAhead = 8;
        if (middle + kAhead < total) __builtin_prefetch(objectAt(middle + kAhead), 1);
        parent(obj) = under;
        setRed(obj, depth == redDepth);
        child(obj, LEFT) = low;
        child(obj, RIGHT) = build(objectAt, middle + 1, first + count - middle - 1, total, obj, depth + 1, redDepth);
        return obj;
    }

    Obj* m_pRoot = nullptr;
    // The greatest object, kept at hand: a synchronisation lists objects in ascending order, and each
    // insert at end() and each lookup that is known to miss because it lies beyond would otherwise walk
    // the right spine.
    Obj* m_pLast = nullptr;
    std::size_t m_nSize = 0;
};

}  // namespace KessVaro
