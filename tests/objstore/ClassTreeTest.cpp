/*
 * Builds a class tree from class objects written into a test store and checks what its queries
 * return. SetUp writes four class objects whose parent links form 10 → {11, 13} and 11 → 12.
 * `evaluateClassTree` rebuilds the tree from the store, and `getClassTree` answers queries by
 * class and mode. The tests check the answers for several modes, that a copy stays independent,
 * and that a parent loop still gets an answer. A class-tree filter compiled before a rebuild picks
 * up the types classified under class 10 and its descendants once the tree is evaluated.
 */
#include <gtest/gtest.h>

#include <vector>

#include "FilterHelpers.h"
#include "objstore/ClassTree.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

class ClassTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Class objects 10 (parent 0), 11 (10), 12 (11), 13 (10), selected in this order.
        const std::pair<unsigned short, unsigned short> classes[] = {{10, 0}, {11, 10}, {12, 11}, {13, 10}};
        // Object ids run 1 to 4 and are separate from the class ids stored in the attributes.
        std::uint32_t n = 1;
        for (const auto& [cls, parent] : classes) {
            ObjHandle* h = store.create(Types::CLASS_OBJECT, id(n++));
            ASSERT_NE(h, nullptr);
            write(h, Types::ClassObject::CLASS_ID, cls);
            write(h, Types::ClassObject::PARENT, parent);
            store.release(h);
        }
    }
    // Writes one UInt16 at change time 1000 with an empty changer, and fails the test on a
    // negative result.
    void write(ObjHandle* h, std::uint8_t attrib, unsigned short value) {
        ASSERT_GE(store.mng.setAttribUnsave<DT::UInt16>(h, false, 1000, Binary16::EMPTY, attrib, &value, 1, false), 0);
    }
    std::vector<std::uint16_t> query(std::uint16_t cls, std::uint32_t mode) {
        // The 999 already in the vector shows that a query replaces what it is given rather than
        // appending to it.
        std::vector<std::uint16_t> out{999};
        conf.getClassTree().query(cls, mode, out);
        return out;
    }

    TestStore store;
    ObjManager* mng = &store.mng;
    SelectConf conf;
};

TEST_F(ClassTreeTest, QueriesWalkTheTreeBuiltFromClassObjects) {
    // The tree stays empty until `evaluateClassTree` reads the class objects from the store.
    ASSERT_EQ(conf.evaluateClassTree(mng), 0);
    using V = std::vector<std::uint16_t>;
    // For this tree, mode 4 returns the class and all its descendants, and mode 3 returns the
    // descendants alone.
    EXPECT_EQ(query(10, 4), (V{10, 11, 12, 13}));
    EXPECT_EQ(query(10, 3), (V{11, 12, 13}));
    // Mode 1 returns the ancestors nearest first, mode 2 adds the class itself in front, and mode
    // 0 returns only the class.
    EXPECT_EQ(query(12, 1), (V{11, 10}));
    EXPECT_EQ(query(12, 2), (V{12, 11, 10}));
    EXPECT_EQ(query(11, 5), (V{10, 12, 13}));
    EXPECT_EQ(query(11, 0), (V{11}));
    // Mode 6 and an unknown class both give an empty result.
    EXPECT_EQ(query(11, 6), V{});
    EXPECT_EQ(query(99, 4), V{});

    // A copy answers alike after the original is emptied: its links are its own.
    ClassTree copy(conf.getClassTree());
    // After `clear`, the copy still answers with the full set.
    conf.clear();
    std::vector<std::uint16_t> out;
    copy.query(10, 4, out);
    EXPECT_EQ(out, (V{10, 11, 12, 13}));

    // Class data that loops (20 under 21 under 20) still answers.
    ObjHandle* a = store.create(Types::CLASS_OBJECT, id(20));
    ObjHandle* b = store.create(Types::CLASS_OBJECT, id(21));
    write(a, Types::ClassObject::CLASS_ID, 20);
    write(a, Types::ClassObject::PARENT, 21);
    write(b, Types::ClassObject::CLASS_ID, 21);
    write(b, Types::ClassObject::PARENT, 20);
    store.release(a);
    store.release(b);
    // The rebuild now also reads the looping pair, and each of them appears exactly once in the
    // answer.
    ASSERT_EQ(conf.evaluateClassTree(mng), 0);
    EXPECT_EQ(query(20, 4), (V{20, 21}));
}

TEST_F(ClassTreeTest, ClassFilterSelectsTheTypesOfAClassAndItsDescendantsAfterEveryRebuild) {
    const std::uint16_t classifications[] = {10, 11, 13, 14};
    for (std::uint16_t cls : classifications) {
        // Type ids 7110, 7111, 7113 and 7114 are classified under classes 10, 11, 13 and 14. Class
        // 14 has no class object, so it is outside the tree.
        TypeDef def(7100 + cls, "Classified", cls);
        store.loader.add(def.standardGroups());
        ObjType* type = nullptr;
        ASSERT_EQ(store.types.getType(7100 + cls, type), 0);
    }
    ObjHandle* f = store.create(Types::STATEMENT, id(900), false);
    FilterWriter(store.mng, f).select({ESelectKind_CLASS_TREE}, {Binary16(static_cast<std::uint32_t>(10))});
    // The filter is compiled while the tree is still empty, so the first check sees nothing
    // selected.
    Select* select = Select::getForHandle(f, mng, &conf);

    // Compiled against the empty tree first: nothing; the rebuild reaches the compiled filter.
    EXPECT_FALSE(select->isTypeSelected(7110));
    ASSERT_EQ(conf.evaluateClassTree(mng), 0);
    for (std::uint32_t type : {7110u, 7111u, 7113u, Types::CLASS_OBJECT})
        EXPECT_TRUE(select->isTypeSelected(type)) << type;
    EXPECT_FALSE(select->isTypeSelected(7114));
    // The four candidates are the three classified types that are reached plus the class object
    // type.
    EXPECT_EQ(select->getCandidates().at(0).size(), 4u);
    freeObjHandle(mng, f);
}

}  // namespace
