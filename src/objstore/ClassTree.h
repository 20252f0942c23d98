#pragma once
// Tree of object classifications, built from the store's class objects (classification 12), which name
// their class and its parent class. Filters use it to select a class with every class below it.

#include <cstdint>
#include <vector>

namespace KessVaro {

class ObjHandle;
class ObjManager;

struct ClassNode {
    ClassNode* m_pParent = nullptr;
    std::uint16_t m_nClassID = 0;
    std::uint16_t m_nParentClassID = 0;
    std::vector<ClassNode*> m_Children;
};

class ClassTree {
public:
    enum EQuery : std::uint32_t {
        EQuery_SELF = 0,
        EQuery_ANCESTORS = 1,
        EQuery_SELF_ANCESTORS = 2,
        EQuery_DESCENDANTS = 3,
        EQuery_SELF_DESCENDANTS = 4,
        EQuery_OTHERS = 5,
    };

    ClassTree() = default;
    // The copy's links point at its own nodes.
    ClassTree(const ClassTree& other);
    ClassTree& operator=(const ClassTree& other);

    void clear() { m_Nodes.clear(); }
    // Rebuilds from class objects; classAttrib 0 takes the class ID from the first two bytes of the ObjID.
    std::int32_t rebuild(ObjManager* manager, const std::vector<ObjHandle*>& handles, std::uint8_t parentAttrib,
                         std::uint8_t classAttrib);
    void query(std::uint16_t classID, const std::uint32_t& mode, std::vector<std::uint16_t>& out) const;
    static void collectDescendants(const ClassNode& node, std::vector<std::uint16_t>& out);

    std::uint16_t getRootParentClass() const { return m_nRootParentClass; }
    const std::vector<ClassNode>& getNodes() const { return m_Nodes; }

private:
    void link();

    std::uint16_t m_nRootParentClass = 0;
    std::vector<ClassNode> m_Nodes;
};

class SelectConf {
public:
    SelectConf() = default;
    SelectConf(const SelectConf& other) = default;
    SelectConf& operator=(const SelectConf&) = delete;

    void clear() { m_ClassTree.clear(); }
    // Rebuilds the class tree from the store's class objects and advances the revision, so that every
    // filter compiled against the old tree compiles again.
    std::int32_t evaluateClassTree(ObjManager*& manager);

    std::uint8_t getRevision() const { return m_nRevision; }
    const ClassTree& getClassTree() const { return m_ClassTree; }
    ClassTree& getClassTree() { return m_ClassTree; }

private:
    std::uint8_t m_nRevision = 0;
    ClassTree m_ClassTree;
};

}  // namespace KessVaro
