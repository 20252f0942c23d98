// The store's per-type index, whose links lie in the objects: checked against an ordered map through
// long runs of random changes, bulk builds, hints, moves and the emptying walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "objstore/Obj.h"
#include "objstore/ObjIndex.h"
#include "objstore/ObjType.h"

using namespace KessVaro;
using KessTypes::Binary16;

namespace {

std::unique_ptr<ObjType> plainType() {
    ObjProps props;
    props.m_TypeID = 42;
    props.m_TypeName = "Indexed";
    return std::make_unique<ObjType>(props, 0, nullptr);
}

// Objects whose ObjIDs agree in their leading bytes and differ in a few (as ObjIDs made from counters do).
struct Objects {
    std::unique_ptr<ObjType> type = plainType();
    std::vector<std::unique_ptr<Obj>> all;

    explicit Objects(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Binary16 id(std::uint64_t{0x5000});
            id[14] = static_cast<unsigned char>(i >> 8);
            id[15] = static_cast<unsigned char>(i);
            all.emplace_back(new Obj(type.get(), id, 0, 0));
        }
    }
    Obj* operator[](std::size_t i) const { return all[i].get(); }
};

// Everything a reader of the index sees agrees with the reference map, in both directions, and the
// tree is as flat as a balanced one must be.
void expectSame(const ObjIndex& index, const std::map<Binary16, Obj*>& reference) {
    ASSERT_EQ(reference.size(), index.size());
    ASSERT_EQ(reference.empty(), index.empty());
    auto expected = reference.begin();
    for (auto it = index.begin(); it != index.end(); ++it, ++expected) {
        ASSERT_EQ(expected->first, it->first);
        ASSERT_EQ(expected->second, it->second);
        ASSERT_EQ(it->second->getObjID(), it->first);
    }
    auto back = reference.rbegin();
    for (auto it = index.end(); it != index.begin(); ++back) {
        --it;
        ASSERT_EQ(back->second, (*it).second);
    }
    if (!reference.empty()) {
        EXPECT_EQ(reference.rbegin()->second, index.last()->second);
    }
    EXPECT_LE(static_cast<double>(index.height()), 2 * std::log2(static_cast<double>(index.size()) + 1) + 1e-9);
}

TEST(ObjIndex, RandomChangesKeepOrderAndBalance) {
    Objects objects(3000);
    ObjIndex index;
    std::map<Binary16, Obj*> reference;
    std::mt19937 random(11);
    for (int step = 0; step < 40000; ++step) {
        Obj* obj = objects[random() % objects.all.size()];
        const Binary16& id = obj->getObjID();
        switch (random() % 5) {
            case 0:
            case 1: {
                const auto inserted = index.insert(obj);
                EXPECT_EQ(reference.emplace(id, obj).second, inserted.second);
                EXPECT_EQ(obj, inserted.first->second);
                break;
            }
            case 2: {
                // A hint anywhere: right ones place without a search, wrong ones must still find the place.
                auto hint = index.lower_bound(id);
                if (random() % 3 == 0) hint = index.begin();
                if (random() % 3 == 0) hint = index.end();
                const auto inserted = index.insert(hint, obj);
                EXPECT_EQ(reference.emplace(id, obj).second, inserted.second);
                break;
            }
            case 3: EXPECT_EQ(reference.erase(id), index.erase(id)); break;
            default: {
                const auto found = index.find(id);
                EXPECT_EQ(reference.count(id), index.count(id));
                if (found != index.end()) {
                    EXPECT_EQ(obj, found->second);
                }
                const auto bound = index.lower_bound(id);
                const auto expected = reference.lower_bound(id);
                EXPECT_EQ(expected == reference.end(), bound == index.end());
                if (bound != index.end()) {
                    EXPECT_EQ(expected->second, bound->second);
                }
            }
        }
        if (step % 4000 == 0) expectSame(index, reference);
    }
    expectSame(index, reference);
    // Erasing through iterators while walking: each step lands on the next object.
    for (auto it = index.begin(); it != index.end();) {
        const auto next = std::next(it);
        const bool drop = (it->first[15] % 2) == 0;
        if (drop) {
            reference.erase(it->first);
            EXPECT_EQ(next, index.erase(it));
        }
        it = next;
    }
    expectSame(index, reference);
}

TEST(ObjIndex, SortedBuildsTakeEveryCountAndStayChangeable) {
    for (const std::size_t count : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 15u, 16u, 100u, 1023u, 1024u, 1025u}) {
        SCOPED_TRACE(count);
        Objects objects(2 * count + 1);
        std::vector<Obj*> sorted;
        std::map<Binary16, Obj*> reference;
        for (std::size_t i = 0; i < count; ++i) sorted.push_back(objects[2 * i]);
        std::sort(sorted.begin(), sorted.end(),
                  [](const Obj* a, const Obj* b) { return a->getObjID() < b->getObjID(); });
        for (Obj* obj : sorted) reference.emplace(obj->getObjID(), obj);
        ObjIndex index;
        index.assignSorted(sorted.data(), sorted.size());
        expectSame(index, reference);
        // A built tree takes insertions and removals like any other.
        for (std::size_t i = 0; i < objects.all.size(); i += 3) {
            Obj* obj = objects[i];
            if (reference.emplace(obj->getObjID(), obj).second) {
                EXPECT_TRUE(index.insert(index.end(), obj).second);
            } else {
                reference.erase(obj->getObjID());
                EXPECT_EQ(1u, index.erase(obj->getObjID()));
            }
        }
        expectSame(index, reference);
    }
}

TEST(ObjIndex, AscendingRunsAtTheEndAndTakeAllVisitEachObjectOnce) {
    Objects objects(2000);
    ObjIndex index;
    for (std::size_t i = 0; i < objects.all.size(); ++i) {
        Obj* obj = objects[i];
        const auto inserted = index.insert(index.end(), obj);
        ASSERT_TRUE(inserted.second);
        EXPECT_FALSE(index.insert(index.end(), obj).second);  // the same ObjID again
    }
    EXPECT_LE(index.height(), 2 * 11u);
    std::set<Obj*> seen;
    index.takeAll([&](Obj* obj) { EXPECT_TRUE(seen.insert(obj).second); });
    EXPECT_EQ(objects.all.size(), seen.size());
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.begin(), index.end());
    // The objects are free to be listed again.
    for (std::size_t i = 0; i < objects.all.size(); i += 2) EXPECT_TRUE(index.insert(objects[i]).second);
    EXPECT_EQ(1000u, index.size());

    // The walk lets the visitor delete each object it is handed.
    ObjIndex owning;
    auto type = plainType();
    for (std::uint32_t i = 0; i < 500; ++i) owning.insert(Obj::make(type.get(), Binary16(i * 7919u), 0, 0));
    int deleted = 0;
    owning.takeAll([&](Obj* obj) {
        delete obj;
        ++deleted;
    });
    EXPECT_EQ(500, deleted);
}

// The greatest object is kept at hand rather than found: every way an index grows or shrinks at either
// end must leave it, the first object and the step back from end() right.
TEST(ObjIndex, EndsStayRightThroughChangesAtBothEnds) {
    // Ops: '>' lists the next higher object at end(), '<' the next lower one at begin(), '+' the same
    // without a hint, 'L' / 'F' erase the last / first by iterator, 'l' erases the last by ObjID, 'B'
    // lists a sorted block of the objects after the highest listed, replacing the index.
    struct Case {
        const char* name;
        const char* ops;
    };
    const Case cases[] = {
        {"ascending run at end()", ">>>>>>>>>>>>>>>>"},
        {"descending run at begin()", "<<<<<<<<<<<<<<<<"},
        {"grow at both ends", "><><><><<<>>>><<"},
        {"erase the last until empty, then grow", ">>>>>LLLLL>>>LLL>"},
        {"erase the first until empty", "<<<<>>>>FFFFFFFF>"},
        {"erase the last by ObjID", "+++++lllll+++"},
        {"shrink from both ends", ">>>>>>>><<<<<<<<LFLFLFLFLFLF>>"},
        {"erase the last after a root change", ">>>L>>>>>>>LLLLLLLL<>"},
        {"sorted build, then changes at both ends", "B>>LL<<FFL>B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Objects objects(400);
        ObjIndex index;
        std::map<Binary16, Obj*> reference;
        std::size_t low = 200, high = 200;  // objects[low .. high - 1] have been listed, some erased since
        for (const char* op = c.ops; *op; ++op) {
            SCOPED_TRACE(op - c.ops);
            switch (*op) {
                case '>': {
                    Obj* obj = objects[high++];
                    ASSERT_TRUE(index.insert(index.end(), obj).second);
                    reference.emplace(obj->getObjID(), obj);
                    break;
                }
                case '<': {
                    Obj* obj = objects[--low];
                    ASSERT_TRUE(index.insert(index.begin(), obj).second);
                    reference.emplace(obj->getObjID(), obj);
                    break;
                }
                case '+': {
                    Obj* obj = objects[high++];
                    ASSERT_TRUE(index.insert(obj).second);
                    reference.emplace(obj->getObjID(), obj);
                    break;
                }
                case 'L':
                    ASSERT_FALSE(index.empty());
                    EXPECT_EQ(index.end(), index.erase(index.last()));
                    reference.erase(std::prev(reference.end()));
                    break;
                case 'l':
                    ASSERT_FALSE(index.empty());
                    EXPECT_EQ(1u, index.erase(index.last()->first));
                    reference.erase(std::prev(reference.end()));
                    break;
                case 'F':
                    ASSERT_FALSE(index.empty());
                    index.erase(index.begin());
                    reference.erase(reference.begin());
                    break;
                default: {  // 'B'
                    std::vector<Obj*> block;
                    for (std::size_t i = 0; i < 9; ++i) block.push_back(objects[high++]);
                    index.assignSorted(block.data(), block.size());
                    reference.clear();
                    for (Obj* obj : block) reference.emplace(obj->getObjID(), obj);
                }
            }
            if (reference.empty()) {
                EXPECT_EQ(index.end(), index.last());
                EXPECT_EQ(index.end(), index.begin());
            } else {
                ASSERT_NE(index.end(), index.last());
                EXPECT_EQ(reference.rbegin()->second, index.last()->second);
                EXPECT_EQ(reference.rbegin()->second, std::prev(index.end())->second);
                EXPECT_EQ(reference.begin()->second, index.begin()->second);
                // Misses beyond either end, as a lookup before a register meets them.
                EXPECT_EQ(index.end(), index.find(objects[high]->getObjID()));
                if (low > 0) {
                    EXPECT_EQ(index.end(), index.find(objects[low - 1]->getObjID()));
                }
            }
            expectSame(index, reference);
        }
    }
}

TEST(ObjIndex, MovedAndSwappedIndexesKeepTheirObjects) {
    Objects objects(40);
    ObjIndex a, b;
    for (std::size_t i = 0; i < 30; ++i) a.insert(objects[i]);
    for (std::size_t i = 30; i < 40; ++i) b.insert(objects[i]);
    a.swap(b);
    EXPECT_EQ(10u, a.size());
    EXPECT_EQ(30u, b.size());
    EXPECT_EQ(objects[35], a.at(objects[35]->getObjID()));
    ObjIndex moved(std::move(b));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(30u, moved.size());
    EXPECT_EQ(objects[0], moved.begin()->second);
    a = std::move(moved);
    EXPECT_EQ(30u, a.size());
    EXPECT_TRUE(moved.empty());
    EXPECT_THROW(a.at(objects[35]->getObjID()), std::out_of_range);
    EXPECT_EQ(1u, a.count(objects[29]->getObjID()));
}

}  // namespace
