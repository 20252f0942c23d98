/*
 * Builds a classification tree from class objects, each giving its own class ID and its parent's
 * class ID, and answers queries for a class itself, its ancestors, its descendants or all other
 * classes. rebuild reads the IDs into a flat node vector under the manager's lock. link then turns
 * the parent IDs into parent and child pointers into that same vector. A node whose parent ID
 * equals the root parent class, or names no node, becomes a root.
 */
#include "objstore/ClassTree.h"

#include <unordered_set>
#include <utility>

#include "KessTools/CriticalSection.h"
#include "KessVaro/Results.h"
#include "objstore/Attrib.h"
#include "objstore/AttribArray.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

// The copied nodes still point into the other tree's vector, so link rebuilds every pointer
// against this one.
ClassTree::ClassTree(const ClassTree& other) : m_nRootParentClass(other.m_nRootParentClass), m_Nodes(other.m_Nodes) {
    link();
}

ClassTree& ClassTree::operator=(const ClassTree& other) {
    if (this != &other) {
        m_nRootParentClass = other.m_nRootParentClass;
        m_Nodes = other.m_Nodes;
        link();
    }
    return *this;
}

// The pointers into m_Nodes stay valid only while the vector is not changed afterwards. Each node
// is matched against every other by scanning, and when IDs repeat, the first node with the
// parent's ID wins.
void ClassTree::link() {
    for (ClassNode& node : m_Nodes) {
        node.m_pParent = nullptr;
        node.m_Children.clear();
    }
    for (ClassNode& q : m_Nodes) {
        if (q.m_nParentClassID == m_nRootParentClass) continue;
        for (ClassNode& r : m_Nodes) {
            if (r.m_nClassID == q.m_nParentClassID) {
                r.m_Children.push_back(&q);
                q.m_pParent = &r;
                break;
            }
        }
    }
}

std::int32_t ClassTree::rebuild(ObjManager* manager, const std::vector<ObjHandle*>& handles,
                                std::uint8_t parentAttrib, std::uint8_t classAttrib) {
    KessTools::CriticalSection::Lock lock(manager->getLock());
    m_Nodes.clear();
    m_Nodes.reserve(handles.size());
    for (ObjHandle* h : handles) {
        ObjHandle* handle = h;
        ClassNode node;
        AttribArray<unsigned short, EDataType_UINT16> view;
        if (classAttrib != 0) {
            const std::int32_t result = ObjManager::getAttrib(handle, classAttrib, view, 0);
            if (result != Result::OK) return result;
            node.m_nClassID = view.getCount() ? view.at(0) : 0;
        } else {
            if (handle == nullptr || handle->getObj() == nullptr) return Result::INVALID_HANDLE;
            const KessTypes::Binary16& id = handle->getObj()->getObjID();
            // The first two ObjID bytes are read little-endian: bytes 0x34 and 0x12 give class
            // 0x1234.
            node.m_nClassID = static_cast<std::uint16_t>(id[0] | (id[1] << 8));
        }
        const std::int32_t result = ObjManager::getAttrib(handle, parentAttrib, view, 0);
        if (result != Result::OK) return result;
        // An attribute with no values yields parent 0.
        node.m_nParentClassID = view.getCount() ? view.at(0) : 0;
        m_Nodes.push_back(node);
    }
    link();
    return Result::OK;
}

void ClassTree::collectDescendants(const ClassNode& node, std::vector<std::uint16_t>& out) {
    // Depth first without recursion; a node met again (a cycle in the class data) is not walked twice.
    std::unordered_set<const ClassNode*> seen{&node};
    std::vector<std::pair<const ClassNode*, std::size_t>> stack{{&node, 0}};
    while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next == current->m_Children.size()) {
            stack.pop_back();
            continue;
        }
        const ClassNode* child = current->m_Children[next++];
        if (!seen.insert(child).second) continue;
        // The start node is marked as seen but is never written, so callers that want it must push
        // it first. out is appended to, not cleared.
        out.push_back(child->m_nClassID);
        stack.emplace_back(child, 0);
    }
}

// Only the first node with classID is used; an unknown ID leaves out empty, as does an unknown
// mode.
void ClassTree::query(std::uint16_t classID, const std::uint32_t& mode, std::vector<std::uint16_t>& out) const {
    out.clear();
    const ClassNode* n = nullptr;
    for (const ClassNode& node : m_Nodes) {
        if (node.m_nClassID == classID) {
            n = &node;
            break;
        }
    }
    if (n == nullptr) return;
    switch (mode) {
        case EQuery_SELF: out.push_back(n->m_nClassID); break;
        // The class itself comes first, then its parents, nearest first, up to the root.
        case EQuery_SELF_ANCESTORS: out.push_back(n->m_nClassID); [[fallthrough]];
        case EQuery_ANCESTORS:
            // A cycle would never reach a root; no chain is longer than the node count.
            for (const ClassNode* p = n->m_pParent; p && out.size() <= m_Nodes.size(); p = p->m_pParent)
                out.push_back(p->m_nClassID);
            break;
        case EQuery_SELF_DESCENDANTS: out.push_back(n->m_nClassID); [[fallthrough]];
        case EQuery_DESCENDANTS: collectDescendants(*n, out); break;
        case EQuery_OTHERS:
            for (const ClassNode& node : m_Nodes)
                if (&node != n) out.push_back(node.m_nClassID);
            break;
        default: break;
    }
}

}  // namespace KessVaro
