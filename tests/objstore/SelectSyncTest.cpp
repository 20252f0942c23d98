/*
 * Tests SelectSync, which gathers filters read through Select and returns the store objects a
 * receiver needs since a given time. The fixture defines three types, each with a UINT32 attribute
 * 3. It builds filter objects with FilterWriter and adds each one's Select to a single SelectSync,
 * then reads results by taking each returned object's first four id bytes as its number. The sync
 * sorts filters into whole types, types keyed by a context id, and a sync location. The tests
 * check these sets and that listing type by type agrees with getSync.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "FilterHelpers.h"
#include "KessTools/CriticalSection.h"
#include "KessTools/Tools.h"
#include "objstore/Obj.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"
#include "objstore/SelectSync.h"
#include "support/LogCapture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

class SelectSyncTest : public ::testing::Test {
protected:
    // Each type is defined through the loader and then fetched, so a definition that fails stops
    // the test here.
    void SetUp() override {
        for (std::uint32_t type : {TYPE_A, TYPE_B, TYPE_C}) {
            TypeDef def(type, "Numbers", 50);
            store.loader.add(def.standardGroups().group(3).attrib<unsigned int>(3, "Num", 3, EDataType_UINT32, 0u));
            ObjType* loaded = nullptr;
            ASSERT_EQ(store.types.getType(type, loaded), 0);
        }
        // The sync is tied to the store before any filter is added; without this, getSync and
        // checkObj fail, as the last test shows.
        sync.setObjManager(mng);
    }
    void TearDown() override {
        // Returned handles and filter handles are freed here, while the store still exists.
        freeObjHandles(mng, out);
        for (ObjHandle*& f : filters) freeObjHandle(mng, f);
    }
    // A registered object created at 1000; changed at `changed` when given.
    ObjHandle* object(std::uint32_t type, std::uint32_t n, std::uint64_t changed = 0) {
        ObjHandle* h = store.create(type, id(n));
        // Writing attribute 3 with the object's own number at `changed` moves its change time past
        // the creation time.
        if (changed) writeU32(store.mng, h, 3, n, changed);
        return h;
    }
    Select* filter(std::uint32_t type, const std::vector<Part>& parts = {}) {
        // Filter ids count up from 900 by how many filters exist, so each one differs from the
        // others and from the small test numbers.
        ObjHandle* f = store.create(Types::STATEMENT, id(900 + static_cast<std::uint32_t>(filters.size())), false);
        filters.push_back(f);
        FilterWriter writer(store.mng, f);
        // Every filter selects by type id; any parts add where clauses on top.
        writer.select({ESelectKind_TYPE_ID}, {id(type)});
        if (!parts.empty()) writer.parts(parts);
        // getForHandle builds the Select from the filter object, and the sync keeps that Select.
        Select* select = Select::getForHandle(f, mng, nullptr);
        sync.addFilter(select);
        return select;
    }
    std::set<std::uint32_t> synced(std::uint64_t since) {
        // getSync fills out; a number seen twice fails the test, because each object must come
        // back once.
        EXPECT_EQ(sync.getSync(since, out), 0);
        std::set<std::uint32_t> numbers;
        for (ObjHandle* h : out) {
            std::uint32_t n = 0;
            std::memcpy(&n, h->getObj()->getObjID().data(), 4);
            EXPECT_TRUE(numbers.insert(n).second) << "twice: " << n;
        }
        return numbers;
    }

    TestStore store;
    // Raw pointer to the store's manager, for the free functions that take one.
    ObjManager* mng = &store.mng;
    SelectSync sync;
    std::vector<ObjHandle*> filters;
    std::vector<ObjHandle*> out;
};

TEST_F(SelectSyncTest, WholeTypesReturnEveryObjectOrThoseChangedSince) {
    for (std::uint32_t n = 1; n <= 3; ++n) {
        // Only object 3 is changed, at 5000, so a sync since 4000 returns it alone; objects 1 and
        // 2 keep their creation time.
        ObjHandle* h = object(TYPE_A, n, n == 3 ? 5000 : 0);
        store.release(h);
    }
    ObjHandle* other = object(TYPE_B, 4);
    filter(TYPE_A);
    EXPECT_EQ(synced(0), (std::set<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(synced(4000), (std::set<std::uint32_t>{3}));

    std::int32_t result = -1;
    // A TYPE_B object matches no filter, so matchObj returns false and sets result to 0.
    EXPECT_FALSE(sync.matchObj(other, result));
    EXPECT_EQ(result, 0);
    store.release(other);
}

TEST_F(SelectSyncTest, WholeTypeWinsOverContextAndNamedObjectsAppearOnce) {
    const Binary16 context = id(555);
    filter(TYPE_A);
    // A context filter on TYPE_A is absorbed by the whole-type filter for TYPE_A, so only TYPE_B
    // is kept under this context.
    filter(TYPE_A, {{0, EWhereKind_ATTRIB, 2, EOperator_EQ, context}});
    filter(TYPE_B, {{0, EWhereKind_ATTRIB, 2, EOperator_EQ, context}});
    Select* named = filter(TYPE_C);
    // Two filters name object 7 of TYPE_C; the duplicate check in synced shows it still comes back
    // once.
    FilterWriter(store.mng, named->getFilter()).named({0}, {id(7)});
    Select* again = filter(TYPE_C);
    FilterWriter(store.mng, again->getFilter()).named({0}, {id(7)});

    ObjHandle* b1 = object(TYPE_B, 5);
    ObjHandle* b2 = object(TYPE_B, 6);
    // Only b1 (number 5) carries the context in attribute 2, so b2 (number 6) is left out.
    writeIDs(store.mng, b1, 2, {context});
    store.release(b1);
    store.release(b2);
    ObjHandle* c = object(TYPE_C, 7);
    store.release(c);
    ObjHandle* a = object(TYPE_A, 8);
    store.release(a);

    // 5 comes by context, 7 by name and 8 by whole type.
    EXPECT_EQ(synced(0), (std::set<std::uint32_t>{5, 7, 8}));
    EXPECT_EQ(sync.m_WholeTypes, (SelectSync::TypeSet{TYPE_A}));
    ASSERT_EQ(sync.m_ContextTypes.size(), 1u);
    EXPECT_EQ(sync.m_ContextTypes.at(context), (SelectSync::TypeSet{TYPE_B}));
}

TEST_F(SelectSyncTest, LocationTypesFollowTheSyncLocationAndMovedObjects) {
    const Binary16 farm = KessTools::Tools::locationMakeChild(KessTools::Tools::LOCATION_EMPTY, 1);
    const Binary16 pen = KessTools::Tools::locationMakeChild(farm, 3);
    const Binary16 elsewhere = KessTools::Tools::locationMakeChild(KessTools::Tools::LOCATION_EMPTY, 2);
    // This selects objects whose location in attribute 1 is farm or lies beneath it: pen is a
    // child of farm, elsewhere is not.
    filter(TYPE_A, {{0, EWhereKind_ATTRIB, 1, EOperator_GE, farm}});

    ObjHandle* inside = object(TYPE_A, 1);
    writeIDs(store.mng, inside, 1, {pen}, 1000);
    ObjHandle* outside = object(TYPE_A, 2);
    writeIDs(store.mng, outside, 1, {elsewhere}, 1000);
    EXPECT_EQ(synced(0), (std::set<std::uint32_t>{1}));
    // The location in the filter becomes the sync location.
    EXPECT_EQ(sync.m_SyncLocation, farm);

    // Moved away after the time: the receiver must learn of the move.
    writeIDs(store.mng, inside, 1, {elsewhere}, 6000);
    // Object 1 now lies outside farm, but it changed at 6000, after 5000, so it is still sent.
    EXPECT_EQ(synced(5000), (std::set<std::uint32_t>{1}));
    std::int32_t result = -1;
    // matchLocationType returns true even for the object that lies elsewhere and was not synced.
    EXPECT_TRUE(sync.matchLocationType(outside, result));
    store.release(inside);
    store.release(outside);
}

TEST_F(SelectSyncTest, AListingTypeByTypeGivesWhatTheWholeRunGivesSinceZero) {
    const Binary16 farm = KessTools::Tools::locationMakeChild(KessTools::Tools::LOCATION_EMPTY, 1);
    const Binary16 pen = KessTools::Tools::locationMakeChild(farm, 3);
    const Binary16 context = id(555);
    // Type B by location and by context, type C by context and by name, type A whole and by name.
    filter(TYPE_A);
    filter(TYPE_B, {{0, EWhereKind_ATTRIB, 1, EOperator_GE, farm}});
    filter(TYPE_B, {{0, EWhereKind_ATTRIB, 2, EOperator_EQ, context}});
    filter(TYPE_C, {{0, EWhereKind_ATTRIB, 2, EOperator_EQ, context}});
    for (std::uint32_t type : {TYPE_A, TYPE_C}) FilterWriter(store.mng, filter(type)->getFilter()).named({0}, {id(9)});

    struct Made {
        std::uint32_t type, n;
        std::vector<Binary16> location, contexts;
    };
    // Expected results: 1 by whole type; 2 and 3 by location; 4 by context; 6 by context; 9 by
    // context and by name; 5 and 7 match nothing.
    for (const Made& o : {Made{TYPE_A, 1, {}, {}}, Made{TYPE_B, 2, {pen}, {context}}, Made{TYPE_B, 3, {pen}, {}},
                          Made{TYPE_B, 4, {}, {context}}, Made{TYPE_B, 5, {}, {}}, Made{TYPE_C, 6, {}, {context}},
                          Made{TYPE_C, 7, {}, {}}, Made{TYPE_C, 9, {}, {context}}}) {
        ObjHandle* h = object(o.type, o.n);
        if (!o.location.empty()) writeIDs(store.mng, h, 1, o.location);
        if (!o.contexts.empty()) writeIDs(store.mng, h, 2, o.contexts);
        store.release(h);
    }
    const std::set<std::uint32_t> whole = synced(0);
    EXPECT_EQ(whole, (std::set<std::uint32_t>{1, 2, 3, 4, 6, 9}));

    // listedTypes and isListed are called under the store lock while the registry is walked type
    // by type.
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    const std::vector<std::uint32_t> types = sync.listedTypes();
    // No type may appear twice in the list.
    EXPECT_EQ(std::set<std::uint32_t>(types.begin(), types.end()).size(), types.size());
    std::set<std::uint32_t> listed;
    for (std::uint32_t type : types) {
        auto found = store.mng.getRegistry().find(type);
        if (found == store.mng.getRegistry().end()) continue;
        for (const auto& [objID, obj] : found->second) {
            // Each registry object gets a handle so isListed can test it, and the handle is freed
            // right after.
            ObjHandle* h = getObjHandle(obj, true);
            std::uint32_t n = 0;
            std::memcpy(&n, objID.data(), 4);
            if (sync.isListed(h)) {
                EXPECT_TRUE(listed.insert(n).second) << "twice: " << n;
            }
            freeObjHandle(mng, h);
        }
    }
    // Running isListed over every object of the listed types must give exactly what getSync
    // returns since zero.
    EXPECT_EQ(whole, listed);
}

TEST_F(SelectSyncTest, RefusesWorkBeforeTheStoreIsSet) {
    SelectSync empty;
    ObjHandle* h = object(TYPE_A, 1);
    std::vector<ObjHandle*> kept{h};
    LogCapture log;
    // Without a store, getSync returns an error and leaves the vector it was given untouched.
    EXPECT_EQ(empty.getSync(0, kept), static_cast<std::int32_t>(0xFFF0AA9D));
    EXPECT_EQ(kept, std::vector<ObjHandle*>{h});
    EXPECT_TRUE(log.contains("getSync failed, It is not initialised. Error code: -1004899", KessTools::ELogLevel_ERROR));
    std::int32_t result = 0;
    const std::uint8_t flags = 0;
    // checkObj fails the same way, returns false, and writes the error into result.
    EXPECT_FALSE(empty.checkObj(flags, h, result));
    EXPECT_EQ(result, static_cast<std::int32_t>(0xFFF0AA9D));
    EXPECT_TRUE(log.contains("checkObj failed, It is not initialised. Error code: -1004899"));
    freeObjHandles(mng, kept);
}

}  // namespace
