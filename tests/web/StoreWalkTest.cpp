// The pages' walks over the store: a filter's choice and the objects of one type, read a piece at a
// time with the store lock let go between the pieces, in the order and with the objects a whole run
// gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessVaro/Results.h"
#include "objstore/ClassTree.h"
#include "objstore/FilterHelpers.h"
#include "objstore/Obj.h"
#include "objstore/Select.h"
#include "support/LogCapture.h"
#include "web/StoreWalk.h"

namespace KessVaroTest {
namespace {

using KessVaro::ObjHandle;
using KessVaro::ObjManager;
using KessVaro::Select;
using Lock = KessTools::CriticalSection::Lock;
namespace Web = KessVaro::Web;

constexpr std::uint8_t WALK_NUM = 3;
// Three pieces and a part of a fourth.
constexpr std::uint32_t WALK_OBJECTS = 3 * Web::kPieceObjects + 10;

std::uint32_t walkedNumber(ObjHandle* handle) {
    std::uint32_t n = 0;
    std::memcpy(&n, handle->getObj()->getObjID().data(), 4);
    return n;
}

class StoreWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        TypeDef numbers(TYPE_A, "Numbers", 50);
        numbers.standardGroups().group(3).attrib<unsigned int>(WALK_NUM, "Num", 3, KessVaro::EDataType_UINT32, 0u, 0u,
                                                                10u);
        store.loader.add(numbers);
        for (std::uint32_t typeID : {TYPE_A, Types::STATEMENT}) {
            KessVaro::ObjType* type = nullptr;
            ASSERT_EQ(0, store.types.getType(typeID, type));
        }
        Lock lock(store.mng.getLock());
        for (std::uint32_t n = 1; n <= WALK_OBJECTS; ++n) {
            ObjHandle* h = store.create(TYPE_A, id(n));
            ASSERT_NE(nullptr, h);
            writeU32(store.mng, h, WALK_NUM, n % 10);
            store.release(h);
        }
    }
    void TearDown() override {
        for (ObjHandle*& f : filters) KessVaro::freeObjHandle(mng, f);
    }

    // A filter of type A; with a value, only the objects whose number ends in it.
    ObjHandle* numbersFilter(int endsIn = -1) {
        Lock lock(store.mng.getLock());
        filters.push_back(store.create(Types::STATEMENT, id(900000 + static_cast<std::uint32_t>(filters.size())), false));
        FilterWriter writer(store.mng, filters.back());
        writer.select({KessVaro::ESelectKind_TYPE_ID}, {id(TYPE_A)});
        if (endsIn >= 0)
            writer.parts({{0, KessVaro::EWhereKind_ATTRIB, WALK_NUM, KessVaro::EOperator_EQ,
                           id(static_cast<std::uint32_t>(endsIn))}});
        return filters.back();
    }

    std::vector<std::uint32_t> wholeRun(ObjHandle* filter) {
        std::vector<ObjHandle*> chosen;
        EXPECT_EQ(0, Select::checkType(filter, mng, &conf, chosen));
        std::vector<std::uint32_t> numbers;
        for (ObjHandle* h : chosen) numbers.push_back(walkedNumber(h));
        KessVaro::freeObjHandles(mng, chosen);
        return numbers;
    }

    // Whether, between two pieces, the walking thread lets go of the lock and another thread takes it.
    bool lockFree() {
        if (store.mng.getLock().isHeldByCurrentThread()) return false;
        bool taken = false;
        std::thread other([&] {
            Lock lock(store.mng.getLock());
            taken = true;
        });
        other.join();
        return taken;
    }

    TestStore store;
    ObjManager* mng = &store.mng;
    KessVaro::SelectConf conf;
    std::vector<ObjHandle*> filters;
};

TEST_F(StoreWalkTest, AChoiceIsVisitedInPiecesInTheOrderOfAWholeRun) {
    struct Case {
        const char* what;
        ObjHandle* filter;
        std::size_t minPieces;
    };
    ObjHandle* limited = numbersFilter(3);
    {
        Lock lock(store.mng.getLock());
        FilterWriter(store.mng, limited).limit(50);
    }
    // A filter that chooses few of many objects is walked in as many pieces as one that chooses all:
    // a piece is bounded by the objects looked at, not by those chosen.
    const Case cases[] = {{"every object", numbersFilter(), 4},
                          {"one in ten", numbersFilter(3), 4},
                          {"a limit, run whole first", limited, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> seen;
        std::size_t pieces = 0;
        bool freeBetween = true;
        EXPECT_EQ(0, Web::walkChoice(
                         mng, &conf, c.filter,
                         [&](ObjHandle* h) {
                             EXPECT_TRUE(store.mng.getLock().isHeldByCurrentThread());
                             seen.push_back(walkedNumber(h));
                             return true;
                         },
                         [&] {
                             ++pieces;
                             freeBetween = freeBetween && lockFree();
                         }));
        EXPECT_EQ(wholeRun(c.filter), seen);
        EXPECT_GE(pieces, c.minPieces);
        EXPECT_TRUE(freeBetween);
    }

    // A visit that says no more ends the walk; the handles collected carry the caller's reference.
    std::size_t visits = 0;
    Web::walkChoice(mng, &conf, numbersFilter(), [&](ObjHandle*) { return ++visits < 5; });
    EXPECT_EQ(5u, visits);
    std::vector<ObjHandle*> collected;
    EXPECT_EQ(0, Web::collectChoice(mng, &conf, numbersFilter(7), collected));
    ASSERT_EQ(wholeRun(filters.back()).size(), collected.size());
    for (ObjHandle* h : collected) EXPECT_EQ(7u, walkedNumber(h) % 10);
    KessVaro::freeObjHandles(mng, collected);

    // An object that is no filter is refused as a whole run refuses it.
    LogCapture log;
    ObjHandle* notFilter = nullptr;
    ASSERT_EQ(0, store.mng.getObj(notFilter, TYPE_A, id(1)));
    EXPECT_EQ(KessVaro::Result::NO_FILTER, Web::walkChoice(mng, &conf, notFilter, [](ObjHandle*) { return true; }));
    KessVaro::freeObjHandle(mng, notFilter);
}

TEST_F(StoreWalkTest, ATypeIsVisitedInPiecesByObjIDWhileObjectsComeAndGo) {
    std::vector<std::uint32_t> seen;
    std::uint32_t removed = 0;
    bool addedAhead = false;
    std::size_t pieces = 0;
    bool freeBetween = true;
    Web::walkType(
        mng, TYPE_A,
        [&](ObjHandle* h) {
            seen.push_back(walkedNumber(h));
            return true;
        },
        [&] {
            ++pieces;
            freeBetween = freeBetween && lockFree();
            if (pieces != 1) return;
            // Between the first two pieces the object behind the last one visited goes, and one comes.
            Lock lock(store.mng.getLock());
            const auto& objects = store.mng.getRegistry().find(TYPE_A)->second;
            auto next = objects.lower_bound(id(seen.back()));
            ASSERT_NE(objects.end(), ++next);
            ObjHandle* gone = nullptr;
            ASSERT_EQ(0, store.mng.getObj(gone, TYPE_A, next->first));
            removed = walkedNumber(gone);
            ASSERT_EQ(0, store.mng.removeObj(gone));
            KessVaro::freeObjHandle(mng, gone);
            ObjHandle* added = store.create(TYPE_A, id(WALK_OBJECTS + 1));
            store.release(added);
            addedAhead = id(seen.back()) < id(WALK_OBJECTS + 1);
        });
    EXPECT_EQ(4u, pieces);
    EXPECT_TRUE(freeBetween);
    // Each object that was there throughout once, in the order of the ObjIDs; the one that went never;
    // the one that came when it lies ahead of where the walk stood.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t n = 1; n <= WALK_OBJECTS + (addedAhead ? 1 : 0); ++n)
        if (n != removed) expected.push_back(n);
    std::sort(expected.begin(), expected.end(), [](std::uint32_t a, std::uint32_t b) { return id(a) < id(b); });
    EXPECT_EQ(expected, seen);
}

}  // namespace
}  // namespace KessVaroTest
