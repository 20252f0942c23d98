/*
 * Tests the filter engine that picks objects from the store by type, classification, attribute
 * value, location, context and other object properties. The fixture loads number types A and B and
 * the statement type, then fills A with five objects and B with one. Tests build filter objects
 * through FilterWriter and run them through Select::checkType or the Select tied to the filter,
 * comparing the numbers read back from each ObjID. Every filter and run output sits in a fixture
 * vector that TearDown frees, while handles a test takes itself it frees itself. Later tests cover
 * single-object checks, walking the choice in pieces under the manager's lock, compile counts and
 * refused entry points.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "FilterHelpers.h"
#include "KessTools/CriticalSection.h"
#include "KessTools/Tools.h"
#include "objstore/ClassTree.h"
#include "objstore/Obj.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"
#include "KessTypes/KVAArray.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// Attribute index of each object's value; where-parts name it to test that value.
constexpr std::uint8_t NUM = 3;

// Every number type shares classification 50 and carries NUM in group 3 as a UINT32 with default 0
// and range 0..10, which the limit-pruning test relies on.
TypeDef numberType(std::uint32_t typeID) {
    TypeDef def(typeID, "Numbers", 50);
    def.standardGroups().group(3).attrib<unsigned int>(NUM, "Num", 3, EDataType_UINT32, 0u, 0u, 10u);
    return def;
}

// Reads the number from the first four bytes of the ObjID in host byte order; tests compare it
// with the n that was passed to id(n) when the object was made.
std::uint32_t number(ObjHandle* handle) {
    std::uint32_t n = 0;
    std::memcpy(&n, handle->getObj()->getObjID().data(), 4);
    return n;
}

class SelectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Definitions must be in the loader before load asks the registry for them; TYPE_C is
        // added but not loaded here, so a later test can load it and force every filter to
        // recompile.
        for (std::uint32_t type : {TYPE_A, TYPE_B, TYPE_C}) store.loader.add(numberType(type));
        load(TYPE_A);
        load(TYPE_B);
        load(Types::STATEMENT);
        // Type A: objects 1..5 with 1, 5, 5, 7, 5; type B: object 6 with 5.
        const unsigned int values[] = {1, 5, 5, 7, 5};
        // With values 1, 5, 5, 7, 5, an EQ 5 filter on type A picks objects 2, 3 and 5, while
        // object 6 of type B also holds 5 and shows whether the type selection is kept.
        for (std::uint32_t n = 1; n <= 5; ++n) object(TYPE_A, n, values[n - 1]);
        object(TYPE_B, 6, 5);
    }
    void TearDown() override {
        // Only the handles held in out and filters are freed here; any other handle a test takes
        // must be freed in that test.
        freeObjHandles(mng, out);
        for (ObjHandle*& f : filters) freeObjHandle(mng, f);
    }

    void load(std::uint32_t typeID) {
        ObjType* type = nullptr;
        // Fetching the type is what loads it; a failing ASSERT only returns from this helper, so
        // the calling test continues.
        ASSERT_EQ(store.types.getType(typeID, type), 0);
    }
    void object(std::uint32_t typeID, std::uint32_t n, unsigned int value) {
        // The handle is released right after the value is written, so the object stays in the
        // store without a handle held by the fixture.
        ObjHandle* h = store.create(typeID, id(n));
        ASSERT_NE(h, nullptr);
        writeU32(store.mng, h, NUM, value);
        store.release(h);
    }
    ObjHandle* filter() {
        // Each filter gets its own ObjID, 900 plus its index, and is kept in filters so TearDown
        // frees it.
        filters.push_back(store.create(Types::STATEMENT, id(900 + static_cast<std::uint32_t>(filters.size())), false));
        return filters.back();
    }
    // Filter on type A with one part on attribute NUM.
    ObjHandle* numberFilter(std::uint8_t op, std::uint32_t value) {
        ObjHandle* f = filter();
        FilterWriter(store.mng, f)
            .select({ESelectKind_TYPE_ID}, {id(TYPE_A)})
            .parts({{0, EWhereKind_ATTRIB, NUM, op, id(value)}});
        return f;
    }
    // Earlier output is freed first so the result holds only this filter's objects; a multiset
    // keeps duplicates, so an object returned twice would fail the comparison.
    std::multiset<std::uint32_t> run(ObjHandle* f) {
        freeObjHandles(mng, out);
        EXPECT_EQ(Select::checkType(f, mng, &conf, out), 0);
        std::multiset<std::uint32_t> numbers;
        for (ObjHandle* h : out) numbers.insert(number(h));
        return numbers;
    }

    TestStore store;
    ObjManager* mng = &store.mng;
    SelectConf conf;
    std::vector<ObjHandle*> filters;
    std::vector<ObjHandle*> out;
};

TEST_F(SelectTest, SelectsByAttributeValueOperatorAndLimit) {
    // EQ 5 on type A gives 2, 3 and 5; object 6 also holds 5 but is of type B.
    EXPECT_EQ(run(numberFilter(EOperator_EQ, 5)), (std::multiset<std::uint32_t>{2, 3, 5}));
    // NE 5 leaves object 1 (value 1) and object 4 (value 7).
    EXPECT_EQ(run(numberFilter(EOperator_NE, 5)), (std::multiset<std::uint32_t>{1, 4}));

    ObjHandle* limited = numberFilter(EOperator_EQ, 5);
    // With a limit of 2 the run may return any two of the three matches, so only the count and
    // membership are checked.
    FilterWriter(store.mng, limited).limit(2);
    const auto two = run(limited);
    EXPECT_EQ(two.size(), 2u);
    for (std::uint32_t n : two) EXPECT_TRUE(n == 2 || n == 3 || n == 5);
}

TEST_F(SelectTest, ObjectsAppearOnceAcrossConditionsFiltersAndEarlierOutput) {
    // Condition 0 selects type A, condition 1 everything of classification 50 (A and B).
    ObjHandle* f = filter();
    FilterWriter(store.mng, f).select({ESelectKind_TYPE_ID, ESelectKind_CLASSIFICATION},
                                      {id(TYPE_A), Binary16(static_cast<std::uint32_t>(50))});
    // Type A gives 1..5 and classification 50 gives 1..6, yet each object appears once in the
    // union.
    EXPECT_EQ(run(f), (std::multiset<std::uint32_t>{1, 2, 3, 4, 5, 6}));

    // The same filter listed twice, and an equal copy of it, run once.
    ObjHandle* same = filter();
    FilterWriter(store.mng, same).select({ESelectKind_TYPE_ID, ESelectKind_CLASSIFICATION},
                                         {id(TYPE_A), Binary16(static_cast<std::uint32_t>(50))});
    getSelect(same)->setConf(mng, &conf);
    // f is listed twice and same is an equal copy of it; the output still holds six objects, and a
    // compile count of 0 on same shows it was never compiled on its own.
    EXPECT_EQ(Select::execute(mng, {f, f, same}, out), 0);
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(getSelect(same)->getCompileCount(), 0u);

    // A handle already in the output is not added again.
    Select* select = getSelect(numberFilter(EOperator_EQ, 7));
    select->setConf(mng, &conf);
    ObjHandle* four = nullptr;
    ASSERT_EQ(store.mng.getObj(four, TYPE_A, id(4)), 0);
    std::vector<ObjHandle*> existing{four};
    // Object 4 (value 7) matches, but selectObjs appends it only if it is not already in the
    // vector, so the size stays 1.
    select->selectObjs(existing);
    EXPECT_EQ(existing.size(), 1u);
    // Frees the handle taken for object 4 through the vector that holds it.
    freeObjHandles(mng, existing);
}

TEST_F(SelectTest, SingleObjectTestsAgreeWithTheRun) {
    ObjHandle* f = numberFilter(EOperator_EQ, 5);
    run(f);
    Select* select = getSelect(f);
    std::vector<ObjHandle*> all;
    for (std::uint32_t n = 1; n <= 6; ++n) {
        ObjHandle* h = nullptr;
        ASSERT_EQ(store.mng.getObj(h, n == 6 ? TYPE_B : TYPE_A, id(n)), 0);
        all.push_back(h);
        const bool expected = n == 2 || n == 3 || n == 5;
        // Each single-object answer must equal the run, including object 6, whose value matches
        // but whose type is not selected.
        EXPECT_EQ(select->isObjSelected(h), expected) << n;
    }
    EXPECT_TRUE(select->isTypeSelected(TYPE_A));
    EXPECT_FALSE(select->isTypeSelected(TYPE_B));

    std::vector<ObjHandle*> filtered;
    // checkObj filters a given list instead of the store: three of the six match.
    EXPECT_EQ(Select::checkObj(f, all, filtered), 0);
    EXPECT_EQ(filtered.size(), 3u);
    freeObjHandles(mng, filtered);

    // removeSelected erases the matching handles from all in place and keeps the order of the
    // rest, so 1, 4, 6 remain.
    EXPECT_EQ(select->removeSelected(all), 0);
    std::vector<std::uint32_t> left;
    for (ObjHandle* h : all) left.push_back(number(h));
    EXPECT_EQ(left, (std::vector<std::uint32_t>{1, 4, 6}));
    freeObjHandles(mng, all);
}

// A walk in pieces of `piece` objects (the lock let go between them), with `between` run after each
// piece; each hold looks at `lookAt` objects at most and is counted in `holds`. The numbers visited,
// in order.
std::vector<std::uint32_t> walk(ObjManager& mng, Select& select, std::size_t piece,
                                const std::function<void()>& between = {},
                                std::size_t lookAt = SelectCursor::UNBOUNDED, std::size_t* holds = nullptr) {
    std::vector<std::uint32_t> seen;
    SelectCursor cursor;
    HandleLender lender(&mng);
    // Each pass takes the lock, resumes walkSelected from the cursor, and ends when the callback
    // returns false or the cursor is done; m_bDone ends the loop once the choice is used up.
    while (!cursor.m_bDone) {
        std::size_t taken = 0;
        // A hold is counted before each pass, including the last one that only finds the end of
        // the choice.
        if (holds) ++*holds;
        {
            KessTools::CriticalSection::Lock lock(mng.getLock());
            // The look-at bound is set again before every pass, so each hold is limited by itself.
            cursor.m_nLookAt = lookAt;
            select.walkSelected(cursor, lender, [&](ObjHandle* h) {
                seen.push_back(number(h));
                // With piece 2, the first object returns true (1 < 2) and the second false (2 <
                // 2), so each pass hands out at most two objects.
                return ++taken < piece;
            });
        }
        // Runs with the lock released, and only while more remains, so changes fall between two
        // pieces of one walk.
        if (between && !cursor.m_bDone) between();
    }
    return seen;
}

// Finds an object straight in the registry under the lock without taking a handle, so tests can
// inspect getHandle without changing it; returns nullptr when the type or the ID is absent.
Obj* listed(ObjManager& mng, std::uint32_t typeID, std::uint32_t n) {
    KessTools::CriticalSection::Lock lock(mng.getLock());
    auto type = mng.getRegistry().find(typeID);
    if (type == mng.getRegistry().end()) return nullptr;
    auto found = type->second.find(id(n));
    return found == type->second.end() ? nullptr : found.object();
}

TEST_F(SelectTest, WalkInPiecesListsTheRunsChoiceAndLeavesNoHandleBehind) {
    // Overlapping conditions (type A, then classification 50: A and B), and an attribute condition.
    ObjHandle* overlapping = filter();
    FilterWriter(store.mng, overlapping).select({ESelectKind_TYPE_ID, ESelectKind_CLASSIFICATION},
                                                {id(TYPE_A), Binary16(static_cast<std::uint32_t>(50))});
    for (ObjHandle* f : {overlapping, numberFilter(EOperator_EQ, 5)}) {
        Select* select = Select::getForHandle(f, mng, &conf);
        std::vector<ObjHandle*> chosen;
        // The run's own order is the expected order, and the walk must reproduce it for every
        // piece size.
        select->selectObjs(chosen);
        std::vector<std::uint32_t> expected;
        for (ObjHandle* h : chosen) expected.push_back(number(h));
        freeObjHandles(mng, chosen);
        {
            KessTools::CriticalSection::Lock lock(mng->getLock());
            // isWalkable is read under the manager's lock, as the walk itself is.
            ASSERT_TRUE(select->isWalkable());
        }
        // Piece 100 exceeds the choice, so that walk finishes in one pass; pieces 1 and 2 resume
        // from the cursor several times.
        for (std::size_t piece : {1u, 2u, 100u}) EXPECT_EQ(walk(*mng, *select, piece), expected) << piece;
        // After the walks no object of A or B still has a handle, so the lender takes back every
        // handle it lent.
        for (std::uint32_t n = 1; n <= 6; ++n) EXPECT_EQ(listed(*mng, n == 6 ? TYPE_B : TYPE_A, n)->getHandle(), nullptr);
    }

    // A handle the visit keeps a reference of stays with its object; a handle an object had keeps its count.
    ObjHandle* held = nullptr;
    ASSERT_EQ(store.mng.getObj(held, TYPE_A, id(3)), 0);
    const std::uint32_t heldRefs = held->getRefCount();
    ObjHandle* kept = nullptr;
    {
        KessTools::CriticalSection::Lock lock(mng->getLock());
        SelectCursor cursor;
        HandleLender lender(mng);
        Select* select = Select::getForHandle(numberFilter(EOperator_EQ, 5), mng, &conf);
        select->walkSelected(cursor, lender, [&](ObjHandle* h) {
            // Taking a reference to the lent handle of object 5 keeps that handle on its object
            // after the walk, with a count of 1.
            if (number(h) == 5) kept = addObjHandleRef(nullptr, h);
            return true;
        });
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getObj(), listed(*mng, TYPE_A, 5));
    EXPECT_EQ(listed(*mng, TYPE_A, 5)->getHandle(), kept);
    EXPECT_EQ(kept->getRefCount(), 1u);
    // Object 3 already had a handle before the walk, and the walk leaves that handle and its count
    // as they were.
    EXPECT_EQ(held->getRefCount(), heldRefs);
    EXPECT_EQ(listed(*mng, TYPE_A, 3)->getHandle(), held);
    freeObjHandle(mng, kept);
    freeObjHandle(mng, held);

    // A limit or a list of ObjIDs needs the whole choice at once.
    ObjHandle* limited = numberFilter(EOperator_EQ, 5);
    FilterWriter(store.mng, limited).limit(2);
    ObjHandle* named = numberFilter(EOperator_EQ, 5);
    // named gives condition 0 a list of ObjIDs, here only object 2.
    FilterWriter(store.mng, named).named({0}, {id(2)});
    // The lock is held to the end of the test, so both isWalkable reads happen under it.
    KessTools::CriticalSection::Lock lock(mng->getLock());
    EXPECT_FALSE(Select::getForHandle(limited, mng, &conf)->isWalkable());
    EXPECT_FALSE(Select::getForHandle(named, mng, &conf)->isWalkable());
}

TEST_F(SelectTest, AWalkLooksAtNoMoreObjectsPerHoldThanItsCursorAllows) {
    // Type A holds five objects; the filter chooses 2, 3 and 5 of them.
    Select* select = Select::getForHandle(numberFilter(EOperator_EQ, 5), mng, &conf);
    struct Case {
        std::size_t lookAt;
        std::size_t holds;  // each hold looks at lookAt objects, the last one finds the choice's end
    };
    // Type A has five objects: a bound of 1 needs five holds plus one to find the end; 2 needs
    // holds for 1-2, 3-4 and 5; 5 looks at all five and then needs a second hold for the end;
    // unbounded needs a single hold.
    for (const Case& c : {Case{1, 6}, Case{2, 3}, Case{5, 2}, Case{SelectCursor::UNBOUNDED, 1}}) {
        std::size_t holds = 0;
        // Piece 100 is above the choice, so only lookAt limits each hold.
        EXPECT_EQ(walk(*mng, *select, 100, {}, c.lookAt, &holds), (std::vector<std::uint32_t>{2, 3, 5})) << c.lookAt;
        EXPECT_EQ(holds, c.holds) << c.lookAt;
    }
}

TEST_F(SelectTest, WalkGoesOnBehindItsLastObjectWhateverChangedBetweenPieces) {
    // Value 5 chooses 2, 3, 5. After the first piece (object 2): object 2 is removed, 3 written out of
    // the choice, 4 into it, and object 9 is made; none of that may stop or repeat the walk.
    Select* select = Select::getForHandle(numberFilter(EOperator_EQ, 5), mng, &conf);
    bool changed = false;
    // Piece 1 hands out object 2 first; afterwards 3 now holds 7 and is skipped, 4 now holds 5,
    // then 5, then the new object 9, giving 2, 4, 5, 9.
    const auto seen = walk(*mng, *select, 1, [&] {
        // The guard makes the changes happen once, after the first piece only.
        if (changed) return;
        changed = true;
        ObjHandle* h = nullptr;
        ASSERT_EQ(store.mng.getObj(h, TYPE_A, id(2)), 0);
        {
            KessTools::CriticalSection::Lock lock(mng->getLock());
            // removeObj runs under the manager's lock, and the handle is freed only after the lock
            // is released.
            ASSERT_EQ(store.mng.removeObj(h), 0);
        }
        freeObjHandle(mng, h);
        for (auto [n, value] : {std::pair{3u, 7u}, std::pair{4u, 5u}}) {
            ASSERT_EQ(store.mng.getObj(h, TYPE_A, id(n)), 0);
            writeU32(store.mng, h, NUM, value);
            freeObjHandle(mng, h);
        }
        object(TYPE_A, 9, 5);
    });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 4, 5, 9}));
    // Object 2 is really gone from the registry, so the walk handed it out before the removal.
    EXPECT_EQ(listed(*mng, TYPE_A, 2), nullptr);
}

TEST_F(SelectTest, EntryPointsRefuseInvalidHandlesAndNonFilters) {
    LogCapture log;
    // A null handle is refused with this code and logged as an error.
    EXPECT_EQ(Select::checkType(nullptr, mng, &conf, out), static_cast<std::int32_t>(0xFFF096B3));
    EXPECT_TRUE(log.contains("checkType failed, invalid handle of Object. Error code: -1009997",
                             KessTools::ELogLevel_ERROR));
    // A class object is not a filter: checkType and checkObj both refuse it at FATAL level and
    // leave out empty.
    ObjHandle* cls = store.create(Types::CLASS_OBJECT, id(77), false);
    EXPECT_EQ(Select::checkType(cls, mng, &conf, out), static_cast<std::int32_t>(0xFFF096C1));
    EXPECT_EQ(Select::checkObj(cls, out, out), static_cast<std::int32_t>(0xFFF096C1));
    EXPECT_TRUE(log.contains("checkType failed, only filter-objs are allowed. Error code: -1009983",
                             KessTools::ELogLevel_FATAL));
    EXPECT_TRUE(log.contains("checkObj failed, only filter-objs are allowed. Error code: -1009983",
                             KessTools::ELogLevel_FATAL));
    EXPECT_TRUE(out.empty());
    freeObjHandle(mng, cls);
}

TEST_F(SelectTest, CompilesOnlyWhenATypeIsLoadedOrTheFilterWrittenOrRebound) {
    ObjHandle* first = numberFilter(EOperator_EQ, 5);
    ObjHandle* second = numberFilter(EOperator_EQ, 7);
    // Running first twice still compiles it once, as each filter keeps its compiled state between
    // runs.
    run(first);
    run(second);
    run(first);
    Select* a = getSelect(first);
    Select* b = getSelect(second);
    EXPECT_EQ(a->getCompileCount(), 1u);
    EXPECT_EQ(b->getCompileCount(), 1u);

    // Loading a new type makes both filters compile again on their next run.
    load(TYPE_C);
    run(first);
    run(second);
    EXPECT_EQ(a->getCompileCount(), 2u);
    EXPECT_EQ(b->getCompileCount(), 2u);

    // Writing a filter recompiles only that filter, and its new limit of 1 takes effect at once.
    FilterWriter(store.mng, first).limit(1);
    EXPECT_EQ(run(first).size(), 1u);
    run(second);
    EXPECT_EQ(a->getCompileCount(), 3u);
    EXPECT_EQ(b->getCompileCount(), 2u);

    // Binding a configuration again with setConf also forces a recompile.
    b->setConf(mng, &conf);
    run(second);
    EXPECT_EQ(b->getCompileCount(), 3u);
}

TEST_F(SelectTest, LimitPruningDropsOnlyTypesTheOperatorCannotSelect) {
    // Attribute NUM of every number type lies in 0..10.
    struct Case {
        std::uint8_t op;
        std::uint32_t value;
        bool kept;
    };
    // NUM lies in 0..10: EQ 500, LT 0 and GT 10 cannot match and drop type A; LE 0 and GE 10 reach
    // an end of the range and keep it; NE always keeps it.
    const Case cases[] = {
        {EOperator_EQ, 5, true},    {EOperator_EQ, 500, false}, {EOperator_LT, 500, true},
        {EOperator_LT, 0, false},   {EOperator_LE, 0, true},    {EOperator_GT, 10, false},
        {EOperator_GT, 9, true},    {EOperator_GE, 10, true},   {EOperator_NE, 500, true},
        {EOperator_NE, 5, true},
    };
    for (const Case& c : cases) {
        ObjHandle* f = filter();
        // A filter with no type selection, so its candidate types come only from pruning by the
        // where-part.
        FilterWriter(store.mng, f).parts({{0, EWhereKind_ATTRIB, NUM, c.op, id(c.value)}});
        Select* select = getSelect(f);
        select->setConf(mng, &conf);
        EXPECT_TRUE(select->isTypeSelected(TYPE_A));  // compiles; the condition has no type selection
        // getCandidates().at(0) holds the types condition 0 may still select.
        EXPECT_EQ(select->getCandidates().at(0).count(TYPE_A) == 1, c.kept) << int(c.op) << " " << c.value;
    }
    // Value 500 with < selects every object of A and B.
    ObjHandle* f = filter();
    // LT 500 holds for every value, so all six objects of classification 50 come back.
    FilterWriter(store.mng, f)
        .select({ESelectKind_CLASSIFICATION}, {Binary16(static_cast<std::uint32_t>(50))})
        .parts({{0, EWhereKind_ATTRIB, NUM, EOperator_LT, id(500)}});
    EXPECT_EQ(run(f).size(), 6u);
}

TEST_F(SelectTest, LocationPartsSelectByTheTreeOfLocations) {
    // farm and otherFarm are separate roots; house is a child of farm, and pen is a child of
    // house.
    const Binary16 farm = KessTools::Tools::locationMakeChild(KessTools::Tools::LOCATION_EMPTY, 1);
    const Binary16 house = KessTools::Tools::locationMakeChild(farm, 5);
    const Binary16 pen = KessTools::Tools::locationMakeChild(house, 2);
    const Binary16 otherFarm = KessTools::Tools::locationMakeChild(KessTools::Tools::LOCATION_EMPTY, 2);
    // Objects 1..4 get pen, otherFarm, house and farm; object 5 gets no location.
    const Binary16 locations[] = {pen, otherFarm, house, farm};
    for (std::uint32_t n = 1; n <= 4; ++n) {
        ObjHandle* h = nullptr;
        ASSERT_EQ(store.mng.getObj(h, TYPE_A, id(n)), 0);
        writeIDs(store.mng, h, 1, {locations[n - 1]});
        store.release(h);
    }
    auto locationFilter = [&](std::uint8_t op, const Binary16& value) {
        ObjHandle* f = filter();
        FilterWriter(store.mng, f)
            .select({ESelectKind_TYPE_ID}, {id(TYPE_A)})
            .parts({{0, EWhereKind_ATTRIB, 1, op, value}});
        return f;
    };
    // GE takes house and its descendants (3, 1), GT only descendants (1), LT its ancestors (4);
    // otherFarm never matches.
    EXPECT_EQ(run(locationFilter(EOperator_GE, house)), (std::multiset<std::uint32_t>{1, 3}));
    EXPECT_EQ(run(locationFilter(EOperator_GT, house)), (std::multiset<std::uint32_t>{1}));
    EXPECT_EQ(run(locationFilter(EOperator_LT, house)), (std::multiset<std::uint32_t>{4}));

    LogCapture log;
    // A value that is not a location makes the part be skipped with a warning, so all five objects
    // of A are selected.
    EXPECT_EQ(run(locationFilter(EOperator_LE, id(12345))).size(), 5u);
    EXPECT_TRUE(log.contains("The where-part isn't a location ID", KessTools::ELogLevel_WARN));
}

TEST_F(SelectTest, ContextConditionsTakeTheNewestObjectsOfTheContext) {
    const Binary16 context = id(4711);
    // Objects 2 and 3 share the newest time 4000 in the context; object 5 is never put in the
    // context.
    const std::uint64_t times[] = {3000, 4000, 4000, 2000};
    for (std::uint32_t n = 1; n <= 4; ++n) {
        ObjHandle* h = nullptr;
        ASSERT_EQ(store.mng.getObj(h, TYPE_A, id(n)), 0);
        writeIDs(store.mng, h, 2, {context}, times[n - 1]);
        store.release(h);
    }
    ObjHandle* f = filter();
    FilterWriter(store.mng, f)
        .select({ESelectKind_TYPE_ID}, {id(TYPE_A)})
        .parts({{0, EWhereKind_CONTEXT, 0, EOperator_EQ, context}});
    // Only the objects with the newest time in the context are chosen, not all four in it.
    EXPECT_EQ(run(f), (std::multiset<std::uint32_t>{2, 3}));

    Select* select = getSelect(f);
    for (std::uint32_t n = 1; n <= 5; ++n) {
        ObjHandle* h = nullptr;
        ASSERT_EQ(store.mng.getObj(h, TYPE_A, id(n)), 0);
        // isObjSelected agrees with the run, object 5 included.
        EXPECT_EQ(select->isObjSelected(h), n == 2 || n == 3) << n;
        store.release(h);
    }
}

TEST_F(SelectTest, CheckLocationsTestsContextPartsOfTheRawFilter) {
    const Binary16 context = id(4711);
    // The IDs the filters are checked against: object 1 and the context.
    KessTypes::KVAArray ids(EDataType_ID);
    ids.addID(id(1));
    ids.addID(context);
    auto check = [&](ObjHandle* f) {
        bool match = false;
        EXPECT_EQ(Select::checkLocations(f, ids, match), 0);
        return match;
    };
    // A filter with no parts matches.
    EXPECT_TRUE(check(filter()));
    ObjHandle* other = filter();
    // Its only context part names 99, which is not in ids, so there is no match.
    FilterWriter(store.mng, other).select({ESelectKind_TYPE_ID}, {id(TYPE_A)}).parts({{0, EWhereKind_CONTEXT, 0, 0, id(99)}});
    EXPECT_FALSE(check(other));
    ObjHandle* matching = filter();
    FilterWriter(store.mng, matching)
        .select({ESelectKind_TYPE_ID}, {id(TYPE_A)})
        .parts({{0, EWhereKind_ATTRIB, 2, EOperator_GT, id(99)}, {0, EWhereKind_ATTRIB, 2, EOperator_EQ, context}});
    EXPECT_TRUE(check(matching));
}

// The text of every where-part is read with the element room of the filter's own type.
TEST_F(SelectTest, WherePartTextsAreReadWithTheRoomOfTheirOwnFilterType) {
    // Copies the standard filter type but makes PART_TEXT a string of the given room with default
    // "bob", leaving every other group and attribute as it is.
    auto textFilterType = [](std::uint32_t typeID, std::uint16_t maxLength) {
        const TypeDef base = Types::filter(typeID, "TextFilter", 9);
        TypeDef def(typeID, "TextFilter", 9);
        for (const GroupDef& g : base.groups()) def.group(g.index, g.options, g.access, g.groupType);
        for (const AttribDef& a : base.attribs()) {
            if (a.index == Types::Statement::PART_TEXT) def.stringAttrib(a.index, a.name, a.group, maxLength, u"bob");
            else def.entry(a);
        }
        return def;
    };
    store.loader.add(textFilterType(1015300, 8));
    store.loader.add(textFilterType(1015301, 64));
    // Room 8 and room 64: in both types each of the two conditions must read its single part text
    // as the default "bob".
    for (std::uint32_t type : {1015300u, 1015301u}) {
        // ObjIDs 950 and 951, from the type's last digit.
        ObjHandle* f = store.create(type, id(950 + type % 10), false);
        filters.push_back(f);
        FilterWriter(store.mng, f)
            .select({ESelectKind_TYPE_ID, ESelectKind_TYPE_ID}, {id(TYPE_A), id(TYPE_A)})
            .parts({{0, EWhereKind_ATTRIB, NUM, EOperator_NE, id(0)}, {1, EWhereKind_ATTRIB, NUM, EOperator_NE, id(0)}});
        Select* select = Select::getForHandle(f, mng, &conf);
        EXPECT_TRUE(select->isTypeSelected(TYPE_A));
        for (const SelectCondition& c : select->getConditions()) {
            ASSERT_EQ(c.m_AttribList.size(), 1u) << type;
            EXPECT_EQ(c.m_AttribList.front().m_Text, KessTypes::VarChar(u"bob")) << type;
        }
    }
}

TEST_F(SelectTest, ObjectGroupAndDimensionPartsTestTheirProperty) {
    const Binary16 changer = id(31337);
    ObjHandle* one = nullptr;
    ASSERT_EQ(store.mng.getObj(one, TYPE_A, id(1)), 0);
    const unsigned int value = 1;
    // Object 1 gets NUM = 1 written at time 7000 by changer, so only it has a late change, a
    // group-3 changer and a group time of 7000.
    ASSERT_GE(store.mng.setAttribUnsave<DT::UInt32>(one, false, 7000, changer, NUM, &value, 1, false), 0);
    store.release(one);
    ObjHandle* two = nullptr;
    ASSERT_EQ(store.mng.getObj(two, TYPE_A, id(2)), 0);
    // Object 2 gets two IDs in attribute 1, so its dimension there is 2.
    writeIDs(store.mng, two, 1, {id(1), id(2)});
    store.release(two);

    struct Case {
        const char* what;
        std::vector<Part> parts;
        std::multiset<std::uint32_t> expected;
    };
    const Binary16 none;
    // Objects never written in group 2 report the create time 1000 there; an empty value stands
    // for dimension 0 or no owner; the duplicate id(4) still yields object 4 once; a part on
    // condition 3, which does not exist, has no effect.
    const std::vector<Case> cases = {
        {"last change after 5000", {{0, EWhereKind_LAST_CHANGE, 0, EOperator_GT, Binary16(std::uint64_t{5000})}}, {1}},
        {"group 3 changer", {{0, EWhereKind_GROUP_CHANGER, 3, EOperator_EQ, changer}}, {1}},
        {"any group changer", {{0, EWhereKind_ANY_GROUP_CHANGER, 0, EOperator_EQ, changer}}, {1}},
        {"unwritten group has the create time", {{0, EWhereKind_GROUP_TIME, 2, EOperator_EQ, Binary16(std::uint64_t{1000})}},
         {1, 2, 3, 4, 5}},
        {"any group time", {{0, EWhereKind_ANY_GROUP_TIME, 0, EOperator_GE, Binary16(std::uint64_t{7000})}}, {1}},
        {"dimension 2", {{0, EWhereKind_DIMENSION, 1, EOperator_EQ, Binary16(std::uint32_t{2})}}, {2}},
        {"unwritten container has dimension 0", {{0, EWhereKind_DIMENSION, 1, EOperator_EQ, none}}, {1, 3, 4, 5}},
        {"owner", {{0, EWhereKind_OWNER, 0, EOperator_EQ, none}}, {1, 2, 3, 4, 5}},
        {"not read-only", {{0, EWhereKind_READONLY, 0, EOperator_EQ, none}}, {1, 2, 3, 4, 5}},
        {"state lost", {{0, EWhereKind_STATE, 0, EOperator_NE, none}}, {}},
        {"other ObjID", {{0, EWhereKind_OBJID, 0, EOperator_NE, id(1)}}, {2, 3, 4, 5}},
        {"listed ObjIDs", {{0, EWhereKind_OBJID, 0, EOperator_EQ, id(3)}, {0, EWhereKind_OBJID, 0, EOperator_EQ, id(4)},
                           {0, EWhereKind_OBJID, 0, EOperator_EQ, id(4)}}, {3, 4}},
        {"part of a missing condition", {{3, EWhereKind_OBJID, 0, EOperator_EQ, id(3)}}, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        ObjHandle* f = filter();
        FilterWriter(store.mng, f).select({ESelectKind_TYPE_ID}, {id(TYPE_A)}).parts(c.parts);
        EXPECT_EQ(run(f), c.expected) << c.what;
    }
}

}  // namespace
