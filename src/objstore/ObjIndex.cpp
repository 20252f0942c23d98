#include "objstore/ObjIndex.h"

#include <algorithm>
#include <stdexcept>

namespace KessVaro {

// ---------------------------------------------------------------- walking

Obj* ObjIndex::minimum(Obj* obj) {
    if (obj == nullptr) return nullptr;
    while (left(obj)) obj = left(obj);
    return obj;
}

Obj* ObjIndex::maximum(Obj* obj) {
    if (obj == nullptr) return nullptr;
    while (right(obj)) obj = right(obj);
    return obj;
}

Obj* ObjIndex::next(Obj* obj) {
    if (right(obj)) return minimum(right(obj));
    Obj* up = parent(obj);
    while (up && obj == right(up)) {
        obj = up;
        up = parent(up);
    }
    return up;
}

Obj* ObjIndex::previous(Obj* obj) {
    if (left(obj)) return maximum(left(obj));
    Obj* up = parent(obj);
    while (up && obj == left(up)) {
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
            to = left(obj) ? left(obj) : right(obj);
        } else if (from == left(obj)) {
            to = right(obj);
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
        obj = c < 0 ? left(obj) : right(obj);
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
            obj = right(obj);
        } else {
            bound = obj;
            obj = left(obj);
        }
    }
    return {this, bound};
}

// ---------------------------------------------------------------- insertion

void ObjIndex::replaceChild(Obj* under, Obj* old, Obj* replacement) {
    if (under == nullptr)
        m_pRoot = replacement;
    else if (left(under) == old)
        left(under) = replacement;
    else
        right(under) = replacement;
}

void ObjIndex::rotateLeft(Obj* obj) {
    Obj* up = right(obj);
    right(obj) = left(up);
    if (left(up)) parent(left(up)) = obj;
    parent(up) = parent(obj);
    replaceChild(parent(obj), obj, up);
    left(up) = obj;
    parent(obj) = up;
}

void ObjIndex::rotateRight(Obj* obj) {
    Obj* up = left(obj);
    left(obj) = right(up);
    if (right(up)) parent(right(up)) = obj;
    parent(up) = parent(obj);
    replaceChild(parent(obj), obj, up);
    right(up) = obj;
    parent(obj) = up;
}

void ObjIndex::link(Obj* obj, Obj* under, bool onLeft) {
    parent(obj) = under;
    left(obj) = nullptr;
    right(obj) = nullptr;
    setRed(obj, true);
    if (under == nullptr)
        m_pRoot = obj;
    else if (onLeft)
        left(under) = obj;
    else
        right(under) = obj;
    ++m_nSize;
    // A red object below a red one: recolour while the uncle is red, else rotate once or twice.
    while (obj != m_pRoot && red(parent(obj))) {
        Obj* up = parent(obj);
        Obj* grand = parent(up);
        if (up == left(grand)) {
            Obj* uncle = right(grand);
            if (red(uncle)) {
                setRed(up, false);
                setRed(uncle, false);
                setRed(grand, true);
                obj = grand;
                continue;
            }
            if (obj == right(up)) {
                obj = up;
                rotateLeft(obj);
                up = parent(obj);
            }
            setRed(up, false);
            setRed(grand, true);
            rotateRight(grand);
        } else {
            Obj* uncle = left(grand);
            if (red(uncle)) {
                setRed(up, false);
                setRed(uncle, false);
                setRed(grand, true);
                obj = grand;
                continue;
            }
            if (obj == left(up)) {
                obj = up;
                rotateRight(obj);
                up = parent(obj);
            }
            setRed(up, false);
            setRed(grand, true);
            rotateLeft(grand);
        }
    }
    setRed(m_pRoot, false);
}

std::pair<ObjIndex::iterator, bool> ObjIndex::insert(Obj* obj) {
    const KessTypes::Binary16& objID = obj->getObjID();
    Obj* under = nullptr;
    Obj* at = m_pRoot;
    int c = 0;
    while (at) {
        c = objID.compare(at->getObjID());
        if (c == 0) return {{this, at}, false};
        under = at;
        at = c < 0 ? left(at) : right(at);
    }
    link(obj, under, c < 0);
    return {{this, obj}, true};
}

std::pair<ObjIndex::iterator, bool> ObjIndex::insert(iterator hint, Obj* obj) {
    const KessTypes::Binary16& objID = obj->getObjID();
    Obj* after = hint.m_pObj;
    Obj* before = after ? previous(after) : maximum(m_pRoot);
    const bool fitsBefore = after == nullptr || objID.compare(after->getObjID()) < 0;
    const bool fitsAfter = before == nullptr || before->getObjID().compare(objID) < 0;
    if (!fitsBefore || !fitsAfter) return insert(obj);
    // Between two neighbours: one of them has a free link on the side that faces the other.
    if (before == nullptr && after == nullptr)
        link(obj, nullptr, true);
    else if (after != nullptr && left(after) == nullptr)
        link(obj, after, true);
    else
        link(obj, before, false);
    return {{this, obj}, true};
}

// ---------------------------------------------------------------- removal

ObjIndex::iterator ObjIndex::erase(iterator position) {
    Obj* gone = position.m_pObj;
    const iterator following{this, next(gone)};
    // The object that takes the place of `gone`: itself when it has a free link, else its successor,
    // which has no left child.
    Obj* moved = gone;
    Obj* child = nullptr;  // the child that takes the removed position's place
    Obj* childParent = nullptr;
    if (left(gone) == nullptr) {
        child = right(gone);
    } else if (right(gone) == nullptr) {
        child = left(gone);
    } else {
        moved = minimum(right(gone));
        child = right(moved);
    }
    const bool removedRed = red(moved);
    if (moved != gone) {
        // The successor takes gone's place, links and colour; its own position is what is removed.
        parent(left(gone)) = moved;
        left(moved) = left(gone);
        if (moved != right(gone)) {
            childParent = parent(moved);
            if (child) parent(child) = childParent;
            left(childParent) = child;
            right(moved) = right(gone);
            parent(right(gone)) = moved;
        } else {
            childParent = moved;
        }
        replaceChild(parent(gone), gone, moved);
        parent(moved) = parent(gone);
        setRed(moved, red(gone));
    } else {
        childParent = parent(gone);
        if (child) parent(child) = childParent;
        replaceChild(parent(gone), gone, child);
    }
    --m_nSize;
    if (!removedRed) {
        // One black object fewer on the paths through `child`: move the deficit up, or make it up by
        // recolouring and rotating around the sibling.
        while (child != m_pRoot && !red(child)) {
            if (child == left(childParent)) {
                Obj* sibling = right(childParent);
                if (red(sibling)) {
                    setRed(sibling, false);
                    setRed(childParent, true);
                    rotateLeft(childParent);
                    sibling = right(childParent);
                }
                if (!red(left(sibling)) && !red(right(sibling))) {
                    setRed(sibling, true);
                    child = childParent;
                    childParent = parent(childParent);
                    continue;
                }
                if (!red(right(sibling))) {
                    setRed(left(sibling), false);
                    setRed(sibling, true);
                    rotateRight(sibling);
                    sibling = right(childParent);
                }
                setRed(sibling, red(childParent));
                setRed(childParent, false);
                if (right(sibling)) setRed(right(sibling), false);
                rotateLeft(childParent);
                break;
            }
            Obj* sibling = left(childParent);
            if (red(sibling)) {
                setRed(sibling, false);
                setRed(childParent, true);
                rotateRight(childParent);
                sibling = left(childParent);
            }
            if (!red(right(sibling)) && !red(left(sibling))) {
                setRed(sibling, true);
                child = childParent;
                childParent = parent(childParent);
                continue;
            }
            if (!red(left(sibling))) {
                setRed(right(sibling), false);
                setRed(sibling, true);
                rotateLeft(sibling);
                sibling = left(childParent);
            }
            setRed(sibling, red(childParent));
            setRed(childParent, false);
            if (left(sibling)) setRed(left(sibling), false);
            rotateRight(childParent);
            break;
        }
        if (child) setRed(child, false);
    }
    parent(gone) = left(gone) = right(gone) = nullptr;
    return following;
}

std::size_t ObjIndex::erase(const KessTypes::Binary16& objID) {
    const iterator found = find(objID);
    if (found == end()) return 0;
    erase(found);
    return 1;
}

}  // namespace KessVaro
