#include "objstore/ObjIndex.h"

#include <algorithm>
#include <stdexcept>

namespace KessVaro {

// ---------------------------------------------------------------- walking

Obj* ObjIndex::extreme(Obj* obj, Side side) {
    if (obj == nullptr) return nullptr;
    while (child(obj, side)) obj = child(obj, side);
    return obj;
}

Obj* ObjIndex::step(Obj* obj, Side side) {
    if (child(obj, side)) return extreme(child(obj, side), 1 - side);
    Obj* up = parent(obj);
    while (up && obj == child(up, side)) {
        obj = up;
        up = parent(up);
    }
    return up;
}

std::size_t ObjIndex::height() const {
    // Depth first without a stack: where the walk came from says where it goes next.
    std::size_t longest = 0;
    std::size_t depth = 0;
    Obj* from = nullptr;
    Obj* obj = m_pRoot;
    while (obj) {
        Obj* to = nullptr;
        if (from == parent(obj)) {
            longest = std::max(longest, ++depth);
            to = child(obj, LEFT) ? child(obj, LEFT) : child(obj, RIGHT);
        } else if (from == child(obj, LEFT)) {
            to = child(obj, RIGHT);
        }
        if (to == nullptr) {
            to = parent(obj);
            --depth;
        }
        from = obj;
        obj = to;
    }
    return longest;
}

// ---------------------------------------------------------------- lookup

ObjIndex::iterator ObjIndex::find(const KessTypes::Binary16& objID) const {
    Obj* obj = m_pRoot;
    while (obj) {
        const int c = objID.compare(obj->getObjID());
        if (c == 0) return {this, obj};
        obj = child(obj, c < 0 ? LEFT : RIGHT);
    }
    return end();
}

Obj* ObjIndex::at(const KessTypes::Binary16& objID) const {
    const iterator found = find(objID);
    if (found == end()) throw std::out_of_range("ObjIndex::at");
    return found.object();
}

ObjIndex::iterator ObjIndex::lower_bound(const KessTypes::Binary16& objID) const {
    Obj* obj = m_pRoot;
    Obj* bound = nullptr;
    while (obj) {
        if (obj->getObjID().compare(objID) < 0) {
            obj = child(obj, RIGHT);
        } else {
            bound = obj;
            obj = child(obj, LEFT);
        }
    }
    return {this, bound};
}

// ---------------------------------------------------------------- insertion

void ObjIndex::rotate(Obj* obj, Side down) {
    Obj* up = child(obj, 1 - down);
    child(obj, 1 - down) = child(up, down);
    if (child(up, down)) parent(child(up, down)) = obj;
    parent(up) = parent(obj);
    if (parent(obj) == nullptr)
        m_pRoot = up;
    else
        child(parent(obj), sideOf(obj, parent(obj))) = up;
    child(up, down) = obj;
    parent(obj) = up;
}

void ObjIndex::link(Obj* obj, Obj* under, Side side) {
    parent(obj) = under;
    child(obj, LEFT) = nullptr;
    child(obj, RIGHT) = nullptr;
    setRed(obj, true);
    if (under == nullptr)
        m_pRoot = obj;
    else
        child(under, side) = obj;
    // Rotations keep the order: only a new rightmost link makes a new greatest object.
    if (under == nullptr || (under == m_pLast && side == RIGHT)) m_pLast = obj;
    ++m_nSize;
    // A red object below a red one: recolour while the uncle is red, else rotate once or twice.
    while (obj != m_pRoot && red(parent(obj))) {
        Obj* up = parent(obj);
        Obj* grand = parent(up);
        const Side upSide = sideOf(up, grand);
        Obj* uncle = child(grand, 1 - upSide);
        if (red(uncle)) {
            setRed(up, false);
            setRed(uncle, false);
            setRed(grand, true);
            obj = grand;
            continue;
        }
        if (obj == child(up, 1 - upSide)) {
            obj = up;
            rotate(obj, upSide);
            up = parent(obj);
        }
        setRed(up, false);
        setRed(grand, true);
        rotate(grand, 1 - upSide);
    }
    setRed(m_pRoot, false);
}

std::pair<ObjIndex::iterator, bool> ObjIndex::insert(Obj* obj) {
    const KessTypes::Binary16& objID = obj->getObjID();
    Obj* under = nullptr;
    Obj* at = m_pRoot;
    Side side = LEFT;
    while (at) {
        const int c = objID.compare(at->getObjID());
        if (c == 0) return {{this, at}, false};
        under = at;
        side = c < 0 ? LEFT : RIGHT;
        at = child(at, side);
    }
    link(obj, under, side);
    return {{this, obj}, true};
}

std::pair<ObjIndex::iterator, bool> ObjIndex::insert(iterator hint, Obj* obj) {
    const KessTypes::Binary16& objID = obj->getObjID();
    Obj* after = hint.m_pObj;
    Obj* before = after ? step(after, LEFT) : m_pLast;
    const bool fitsBefore = after == nullptr || objID.compare(after->getObjID()) < 0;
    const bool fitsAfter = before == nullptr || before->getObjID().compare(objID) < 0;
    if (!fitsBefore || !fitsAfter) return insert(obj);
    // Between two neighbours: one of them has a free link on the side that faces the other.
    if (after != nullptr && child(after, LEFT) == nullptr)
        link(obj, after, LEFT);
    else
        link(obj, before, RIGHT);
    return {{this, obj}, true};
}

// ---------------------------------------------------------------- removal

ObjIndex::iterator ObjIndex::erase(iterator position) {
    Obj* gone = position.m_pObj;
    const iterator following{this, step(gone, RIGHT)};
    if (gone == m_pLast) m_pLast = step(gone, LEFT);
    // The position that is taken out of the tree: gone's own when it has a free link, else its
    // successor's, which has no left child and takes gone's place, links and colour.
    Obj* moved = gone;
    Obj* replacement = nullptr;  // what takes the removed position's place
    Obj* above = nullptr;        // its parent from then on
    if (child(gone, LEFT) == nullptr) {
        replacement = child(gone, RIGHT);
    } else if (child(gone, RIGHT) == nullptr) {
        replacement = child(gone, LEFT);
    } else {
        moved = extreme(child(gone, RIGHT), LEFT);
        replacement = child(moved, RIGHT);
    }
    const bool removedRed = red(moved);
    if (moved != gone) {
        parent(child(gone, LEFT)) = moved;
        child(moved, LEFT) = child(gone, LEFT);
        if (moved != child(gone, RIGHT)) {
            above = parent(moved);
            if (replacement) parent(replacement) = above;
            child(above, LEFT) = replacement;
            child(moved, RIGHT) = child(gone, RIGHT);
            parent(child(gone, RIGHT)) = moved;
        } else {
            above = moved;
        }
        if (parent(gone) == nullptr)
            m_pRoot = moved;
        else
            child(parent(gone), sideOf(gone, parent(gone))) = moved;
        parent(moved) = parent(gone);
        setRed(moved, red(gone));
    } else {
        above = parent(gone);
        if (replacement) parent(replacement) = above;
        if (above == nullptr)
            m_pRoot = replacement;
        else
            child(above, sideOf(gone, above)) = replacement;
    }
    --m_nSize;
    if (!removedRed) {
        // One black object fewer on the paths through `replacement`: move the deficit up, or make it up
        // by recolouring and rotating around the sibling.
        while (replacement != m_pRoot && !red(replacement)) {
            // An empty replacement stands on the left where that link is empty too: its sibling is not.
            const Side side = child(above, LEFT) == replacement ? LEFT : RIGHT;
            Obj* sibling = child(above, 1 - side);
            if (red(sibling)) {
                setRed(sibling, false);
                setRed(above, true);
                rotate(above, side);
                sibling = child(above, 1 - side);
            }
            if (!red(child(sibling, LEFT)) && !red(child(sibling, RIGHT))) {
                setRed(sibling, true);
                replacement = above;
                above = parent(above);
                continue;
            }
            if (!red(child(sibling, 1 - side))) {
                setRed(child(sibling, side), false);
                setRed(sibling, true);
                rotate(sibling, 1 - side);
                sibling = child(above, 1 - side);
            }
            setRed(sibling, red(above));
            setRed(above, false);
            if (child(sibling, 1 - side)) setRed(child(sibling, 1 - side), false);
            rotate(above, side);
            break;
        }
        if (replacement) setRed(replacement, false);
    }
    parent(gone) = child(gone, LEFT) = child(gone, RIGHT) = nullptr;
    return following;
}

std::size_t ObjIndex::erase(const KessTypes::Binary16& objID) {
    const iterator found = find(objID);
    if (found == end()) return 0;
    erase(found);
    return 1;
}

}  // namespace KessVaro
