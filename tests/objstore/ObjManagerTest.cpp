/*
 * Tests the object manager through a TestStore: registering and refusing objects, unique groups,
 * removal and the last release, read-only objects, copies and tags, history notices and holds,
 * undo, and bulk listing through a load batch. Each test creates handles with store.create, which
 * registers them unless its third argument is false, changes attributes with setAttribUnsave while
 * holding the manager's lock, checks the result codes, and releases every handle it made. Notices
 * reach a RecordingHistory only while it is set as the manager's history interface, so those tests
 * clear it before releasing their handles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "KessVaro/ObjTag.h"
#include "KessVaro/Results.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjLoadBatch.h"
#include "objstore/ObjType.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/ObjUndo.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"
#include "StoreChanger.h"

using namespace KessVaro;
using namespace KessVaroTest;
using ObjstoreTest::kChanger;
using KessTypes::Binary16;

namespace {

// Turns each notice into a line of text so that a test can compare both the order and the content
// of the notices with plain strings; every method returns 0.
struct RecordingHistory : ObjMngHistoryInterface {
    std::vector<std::string> notices;
    std::int32_t notifyObj(ObjHandle*&) override {
        notices.push_back("obj");
        return 0;
    }
    // Lists the groups in the order given, so a notice for groups 3 and 5 reads "groups 3 5".
    std::int32_t notifyObjGroups(ObjHandle*&, const std::vector<std::uint8_t>& groups) override {
        std::string text = "groups";
        for (auto g : groups) text += " " + std::to_string(g);
        notices.push_back(text);
        return 0;
    }
    std::int32_t notifyGroup(ObjHandle*&, std::uint8_t group, Group& content, std::uint64_t time,
                             std::uint16_t changer) override {
        // Given with the new content, before the stamp.
        notices.push_back("group " + std::to_string(group) + " at " + std::to_string(time) + " by " +
                          std::to_string(changer) + " stamped " + std::to_string(content.getChangeTime()));
        return 0;
    }
};

// Takes the manager's lock around the unlocked setter and writes one value at time 2000; with its
// second argument false, which in the history test gives no notice.
std::int32_t setCode(TestStore& store, ObjHandle*& handle, int code) {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    return store.mng.setAttribUnsave<DT::Int32>(handle, false, 2000, kChanger, Types::Plain::CODE, &code, 1, false);
}

// Writes attribute 0 as a bool; the unique-group test shows that an object set false there is
// exempt from the check.
std::int32_t setValid(TestStore& store, ObjHandle*& handle, bool valid) {
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    return store.mng.setAttribUnsave<DT::Bool>(handle, false, 2000, kChanger, 0, &valid, 1, false);
}

}  // namespace

TEST(ObjManager, RegistrationRefusesTwiceAndDuplicateIDs) {
    TestStore store;
    ObjHandle* handle = store.create(Types::PLAIN, Binary16(std::uint32_t{1}));
    // The handle is already registered, so a second registration is refused before any ObjID is
    // looked at.
    EXPECT_EQ(KessVaro::Result::ALREADY_REGISTERED, store.mng.registerObj(handle, Binary16::EMPTY, false));

    ObjHandle* twin = store.create(Types::PLAIN, Binary16(std::uint32_t{1}), false);
    EXPECT_EQ(KessVaro::Result::DUPLICATE_OBJID, store.mng.registerObj(twin, kChanger, false));
    EXPECT_FALSE(twin->isRegistered());
    // A refused twin stays unlisted and keeps owner 0.
    EXPECT_EQ(0, twin->getObj()->getOwner());

    ObjHandle* found = nullptr;
    ASSERT_EQ(0, store.mng.getObj(found, Types::PLAIN, Binary16(std::uint32_t{1})));
    EXPECT_EQ(handle, found);
    // The lookup hands back the same handle with one more reference: create's and this one.
    EXPECT_EQ(2u, handle->getRefCount());
    // found still holds the handle from the lookup before, so the call gives TARGET_RESERVED
    // rather than writing over it.
    EXPECT_EQ(KessVaro::Result::TARGET_RESERVED, store.mng.getObj(found, Binary16(std::uint32_t{1})));
    ObjHandle* missing = nullptr;
    EXPECT_EQ(KessVaro::Result::NOT_REGISTERED, store.mng.getObj(missing, Binary16(std::uint32_t{2})));
    store.release(found);
    store.release(twin);
    store.release(handle);
    // Releasing every handle leaves a registered object listed.
    EXPECT_TRUE(store.mng.isObjRegistered(Types::PLAIN, Binary16(std::uint32_t{1})));
}

// Rising keys (a synchronisation's order) are placed after the last one listed without a search; a key
// below the last still finds its place, and a repeated key is refused wherever it lies.
TEST(ObjManager, ListingInAndOutOfKeyOrderFindsAndRefusesAlike) {
    TestStore store;
    std::vector<ObjHandle*> handles;
    // Keys 2, 4 and 6 rise, so each lands after the last listed; 3 lies below the last and must be
    // searched for.
    for (std::uint32_t key : {2u, 4u, 6u, 3u}) handles.push_back(store.create(Types::PLAIN, Binary16(key)));
    // The repeats hit the first key, a middle one and the last one.
    for (std::uint32_t key : {2u, 3u, 6u}) {
        ObjHandle* twin = store.create(Types::PLAIN, Binary16(key), false);
        EXPECT_EQ(KessVaro::Result::DUPLICATE_OBJID, store.mng.registerObj(twin, kChanger, false)) << key;
        store.release(twin);
    }
    // Keys 1, 5 and 7 are absent: below the first, in a gap, and beyond the last.
    for (std::uint32_t key = 1; key <= 7; ++key) {
        const bool listed = key == 2 || key == 3 || key == 4 || key == 6;
        ObjHandle* found = nullptr;
        EXPECT_EQ(listed ? 0 : KessVaro::Result::NOT_REGISTERED, store.mng.getObj(found, Types::PLAIN, Binary16(key))) << key;
        if (found) store.release(found);
    }
    for (ObjHandle*& handle : handles) store.release(handle);
}

TEST(ObjManager, UniqueGroupsAmongValidRegisteredObjects) {
    LogCapture log;
    TestStore store;
    ObjHandle* first = store.create(Types::PLAIN, Binary16(std::uint32_t{1}));
    ASSERT_EQ(0, setCode(store, first, 7));

    ObjHandle* second = store.create(Types::PLAIN, Binary16(std::uint32_t{2}), false);
    ASSERT_EQ(0, setCode(store, second, 7));  // unregistered objects are not checked
    // CODE lies in unique group 5, so a second valid object with code 7 is refused when it is
    // registered, and the refusal is logged at info level.
    EXPECT_EQ(KessVaro::Result::UNIQUE_VIOLATION, store.mng.registerObj(second, Binary16::EMPTY, false));
    EXPECT_TRUE(log.contains("-1009990: Type '5000' Group '5': unique violation", KessTools::ELogLevel_INFO));
    // Implicit registration lists the same object without the unique check.
    EXPECT_EQ(0, store.mng.registerObjImplicit(second, Binary16::EMPTY, false));

    // A registered writer is checked too; an invalid object on either side is exempt.
    ObjHandle* third = store.create(Types::PLAIN, Binary16(std::uint32_t{3}));
    EXPECT_EQ(KessVaro::Result::UNIQUE_VIOLATION, setCode(store, third, 7));
    int code = 0;
    // The refused write left the old value, 0, in place.
    EXPECT_EQ(0, store.mng.getAttrib<DT::Int32>(third, Types::Plain::CODE, &code, 0));
    EXPECT_EQ(0, code);
    ASSERT_EQ(0, setValid(store, third, false));
    EXPECT_EQ(0, setCode(store, third, 7));

    ObjHandle* fourth = store.create(Types::PLAIN, Binary16(std::uint32_t{4}), false);
    ASSERT_EQ(0, setCode(store, fourth, 8));
    ObjHandle* fifth = store.create(Types::PLAIN, Binary16(std::uint32_t{5}), false);
    ASSERT_EQ(0, setCode(store, fifth, 8));
    // fourth is registered with code 8 and then made invalid, which frees code 8 for fifth.
    ASSERT_EQ(0, store.mng.registerObj(fourth, Binary16::EMPTY, false));
    ASSERT_EQ(0, setValid(store, fourth, false));
    EXPECT_EQ(0, store.mng.registerObj(fifth, Binary16::EMPTY, false));
    // Content equal to the type default never violates.
    ObjHandle* sixth = store.create(Types::PLAIN, Binary16(std::uint32_t{6}));
    ObjHandle* seventh = store.create(Types::PLAIN, Binary16(std::uint32_t{7}));
    EXPECT_EQ(0, setCode(store, sixth, 0));
    EXPECT_EQ(0, setCode(store, seventh, 0));
    for (ObjHandle* h : {first, second, third, fourth, fifth, sixth, seventh}) store.release(h);
}

TEST(ObjManager, RemovalAndTheLastRelease) {
    TestStore store;
    const Binary16 id(std::uint32_t{1});
    ObjHandle* handle = store.create(Types::COUNTER, id);
    // A second reference keeps the object alive after removeObj takes it off the list.
    ObjHandle* other = addObjHandleRef(&store.mng, handle);
    EXPECT_EQ(0, store.mng.removeObj(handle));
    EXPECT_FALSE(store.mng.isObjRegistered(Types::COUNTER, id));
    int value = -1;
    EXPECT_EQ(0, store.mng.getAttrib<DT::Int32>(handle, Types::Counter::VALUE, &value, 0));  // still readable

    // A new object registered under the same ObjID meanwhile stays listed when the old one goes.
    ObjHandle* successor = store.create(Types::COUNTER, id);
    // Releasing both references to the removed object must not unlist successor, which holds the
    // same ObjID.
    store.release(other);
    store.release(handle);
    EXPECT_TRUE(store.mng.isObjRegistered(Types::COUNTER, id));

    ObjHandle* held = store.create(Types::COUNTER, Binary16(std::uint32_t{2}));
    ObjHandle* loose = store.create(Types::COUNTER, Binary16(std::uint32_t{3}));
    // loose has no handle left when the whole type is removed; held still has one and stays
    // readable.
    store.release(loose);
    EXPECT_EQ(0, store.mng.removeObjsOfType(Types::COUNTER));
    EXPECT_FALSE(store.mng.isObjRegistered(Types::COUNTER, Binary16(std::uint32_t{3})));
    EXPECT_EQ(0, store.mng.getAttrib<DT::Int32>(held, Types::Counter::VALUE, &value, 0));
    store.release(held);
    store.release(successor);
}

TEST(ObjManager, ConstObjectStaysListedAndHandlesOutliveTheManager) {
    LogCapture log;
    ObjHandle* kept = nullptr;
    {
        TestStore store;
        ObjHandle* handle = store.create(Types::COUNTER, Binary16(std::uint32_t{1}));
        handle->getObj()->setFlags(Obj::FLAG_READONLY);
        // A read-only object cannot be taken off the list; the refusal is logged.
        EXPECT_EQ(KessVaro::Result::CONST_OBJ_REGISTERED, store.mng.removeFromList(handle));
        EXPECT_TRUE(log.contains("removeFromList failed, overwrite of an const Object("));
        store.mng.removeObj(handle);
        // The result of removeObj is not checked; the object is still listed afterwards.
        store.release(handle);  // must not delete an object the registry still lists
        EXPECT_TRUE(store.mng.isObjRegistered(Types::COUNTER, Binary16(std::uint32_t{1})));
        kept = store.create(Types::COUNTER, Binary16(std::uint32_t{2}));
    }
    int value = 0;
    ObjManager other;
    // kept outlives its store; a different manager treats it as an invalid handle.
    EXPECT_EQ(KessVaro::Result::INVALID_HANDLE, other.getAttrib<DT::Int32>(kept, 3, &value, 0));
    // The handle is freed without a manager.
    EXPECT_EQ(0, freeObjHandle(kept));
}

TEST(ObjManager, CopiesAndTags) {
    TestStore store;
    ObjHandle* source = store.create(Types::PLAIN, Binary16(std::uint32_t{1}));
    setCode(store, source, 5);
    ObjHandle* copy = nullptr;
    ObjHandle* none = nullptr;
    // A null source is refused as an invalid handle.
    EXPECT_EQ(KessVaro::Result::INVALID_HANDLE, store.mng.newObj(copy, none, Binary16(std::uint32_t{2}), 5, kChanger, true));
    ASSERT_EQ(0, store.mng.newObj(copy, source, Binary16(std::uint32_t{2}), 5, kChanger, false));
    EXPECT_EQ(nullptr, copy->getObj()->getOwnGroup(5));  // unique group left out
    // copy already holds the copy made above, so a further copy into it is refused.
    EXPECT_EQ(KessVaro::Result::TARGET_RESERVED, store.mng.newObj(copy, source, Binary16(std::uint32_t{3}), 5, kChanger, true));

    // Counts its own destruction, so the test sees when the store disposes of the tag.
    struct Tag : ObjTag {
        int* deleted;
        explicit Tag(int* d) : deleted(d) {}
        ~Tag() override { ++*deleted; }
    };
    int deleted = 0;
    EXPECT_EQ(0, store.mng.setTag(source, new Tag(&deleted)));
    ObjTag* tag = nullptr;
    EXPECT_EQ(0, store.mng.getTag(source, tag));
    EXPECT_NE(nullptr, tag);
    store.release(source);  // last release of a registered object disposes of its tag
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(KessVaro::Result::INVALID_HANDLE, store.mng.setTag(none, nullptr));

    // The block is handed to the unregistered copy as its intern tag and read back unchanged.
    void* block = std::malloc(4);
    EXPECT_EQ(0, store.mng.setInternTag(copy, block));
    void* out = nullptr;
    EXPECT_EQ(0, store.mng.getInternTag(copy, out));
    EXPECT_EQ(block, out);
    store.release(copy);  // frees the block with the unregistered object
}

TEST(ObjManager, ManagerWithCopiesOfObjects) {
    TestStore store;
    ObjHandle* source = store.create(Types::PLAIN, Binary16(std::uint32_t{1}));
    setCode(store, source, 5);
    // Builds a second manager that holds a copy of source, looked up by the same type and ObjID.
    ObjManager copyStore(store.mng, {source});
    ObjHandle* copy = nullptr;
    ASSERT_EQ(0, copyStore.getObj(copy, Types::PLAIN, Binary16(std::uint32_t{1})));
    // The copy keeps the create time of the original.
    EXPECT_EQ(1000u, copy->getObj()->getCreateTime());
    int code = -1;
    EXPECT_EQ(0, copyStore.getAttrib<DT::Int32>(copy, Types::Plain::CODE, &code, 0));
    EXPECT_EQ(0, code);  // unique groups read the default in copies
    freeObjHandle(&copyStore, copy);
    store.release(source);
}

TEST(ObjManager, HistoryNoticesForRegisteredObjectsOnly) {
    TestStore store;
    RecordingHistory history;
    store.mng.setHistoryInterface(&history);
    ObjHandle* loose = store.create(Types::PLAIN, Binary16(std::uint32_t{1}), false);
    // loose is unregistered, so neither this write nor the following one with the notice flag set
    // reaches the history.
    setCode(store, loose, 1);
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        int count = 3;
        store.mng.setAttribUnsave<DT::Int32>(loose, true, 3000, kChanger, Types::Plain::COUNT, &count, 1, false);
    }
    EXPECT_TRUE(history.notices.empty());
    // Registering with notices on sends one notice naming the groups changed so far: 3 for COUNT
    // and 5 for CODE.
    ASSERT_EQ(0, store.mng.registerObj(loose, Binary16::EMPTY, true));
    ASSERT_EQ(1u, history.notices.size());
    EXPECT_EQ("groups 3 5", history.notices[0]);
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        int count = 4;
        // With the flag set, the change at 4000 gives one notice, whose content still carries
        // stamp 3000; the change at 4100 has the flag clear and gives none.
        store.mng.setAttribUnsave<DT::Int32>(loose, true, 4000, kChanger, Types::Plain::COUNT, &count, 1, false);
        store.mng.setAttribUnsave<DT::Int32>(loose, false, 4100, kChanger, Types::Plain::COUNT, &count, 1, false);
    }
    ASSERT_EQ(2u, history.notices.size());
    EXPECT_EQ("group 3 at 4000 by 1 stamped 3000", history.notices[1]);

    ObjHandle* implicit = store.create(Types::PLAIN, Binary16(std::uint32_t{2}), false);
    // Implicit registration sends a single "obj" notice.
    store.mng.registerObjImplicit(implicit, Binary16::EMPTY, true);
    EXPECT_EQ("obj", history.notices.back());
    store.mng.setHistoryInterface(nullptr);
    store.release(loose);
    store.release(implicit);
}

// Notices held back reach the history only when the hold ends, in their order; a dropped hold (its
// change was undone) gives none, and an inner hold neither gives nor ends the outer one.
TEST(ObjManager, HeldHistoryNoticesAreGivenWhenTheHoldEndsOrDropped) {
    TestStore store;
    RecordingHistory history;
    store.mng.setHistoryInterface(&history);
    ObjHandle* handle = store.create(Types::PLAIN, Binary16(std::uint32_t{1}));
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    auto setCount = [&](int count, std::uint64_t time) {
        ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Int32>(handle, true, time, kChanger, Types::Plain::COUNT, &count,
                                                          1, false));
    };
    {
        // While a hold lasts, notices are kept back, including the registration notice of fresh.
        ObjManager::HistoryHold hold(store.mng);
        setCount(3, 3000);
        ObjHandle* fresh = store.create(Types::PLAIN, Binary16(std::uint32_t{2}), false);
        ASSERT_EQ(0, store.mng.registerObjImplicit(fresh, Binary16::EMPTY, true));
        store.release(fresh);
        {
            // The inner hold ends here without handing its notice to the history; the outer hold
            // still holds it.
            ObjManager::HistoryHold inner(store.mng);
            setCount(4, 4000);
        }
        EXPECT_TRUE(history.notices.empty());
    }
    // The notices come in the order they were made, and each reads stamp 4000: a held notice
    // carries its group as it is when the hold ends, not when the change was made.
    EXPECT_EQ((std::vector<std::string>{"group 3 at 3000 by 1 stamped 4000", "obj",
                                        "group 3 at 4000 by 1 stamped 4000"}),
              history.notices);

    history.notices.clear();
    {
        ObjManager::HistoryHold hold(store.mng);
        {
            ObjManager::HistoryHold inner(store.mng);
            setCount(5, 5000);
            // Dropping the inner hold leaves the history empty, even for the change at 6000 made
            // in the outer hold after the inner one ended.
            inner.drop();
        }
        setCount(6, 6000);
    }
    EXPECT_TRUE(history.notices.empty());
    // Without a hold, notices go at once again.
    setCount(7, 7000);
    // With no hold open, the change at 7000 gives its notice at once.
    EXPECT_EQ(1u, history.notices.size());
    store.mng.setHistoryInterface(nullptr);
    store.release(handle);
}

// An undo puts back what a change overwrote: the content and stamps of groups the object had of its
// own, and the default of groups it had not; groups it did not keep stay as the change left them.
TEST(ObjUndo, PutsBackContentStampsAndDefaults) {
    TestStore store;
    ObjHandle* handle = store.create(Types::PLAIN, Binary16(std::uint32_t{1}));
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    auto set = [&](std::uint8_t attrib, int value, std::uint64_t time) {
        ASSERT_EQ(0, store.mng.setAttribUnsave<DT::Int32>(handle, false, time, kChanger, attrib, &value, 1, false));
    };
    // Reduces an attribute's group to "value@time", followed by " default" while the group holds
    // the type default, so before and after can be compared as strings.
    auto state = [&](std::uint8_t attrib) {
        int value = 0;
        EXPECT_EQ(0, store.mng.getAttrib<DT::Int32>(handle, attrib, &value, 0));
        std::uint8_t group = 0;
        ObjManager::getGroupPropID(handle, attrib, group);
        std::uint64_t time = 0;
        std::uint16_t changer = 0;
        store.mng.getVersion(handle, group, time, changer);
        bool isDefault = false;
        store.mng.isDefault(handle, group, isDefault);
        return std::to_string(value) + "@" + std::to_string(time) + (isDefault ? " default" : "");
    };
    set(Types::Plain::COUNT, 3, 3000);
    // Taken after one change, so COUNT's group holds its own content stamped 3000 and CODE's group
    // is still the default.
    const std::string count = state(Types::Plain::COUNT), code = state(Types::Plain::CODE);
    ASSERT_NE(std::string::npos, code.find("default"));

    struct Case {
        const char* what;
        bool whole;
    } cases[] = {{"whole object", true}, {"one group", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjUndo undo;
        if (c.whole) {
            // The whole object is kept in one case, only COUNT's group in the other.
            undo.keepObject(handle);
        } else {
            std::uint8_t group = 0;
            ObjManager::getGroupPropID(handle, Types::Plain::COUNT, group);
            undo.keepGroup(handle, group);
        }
        set(Types::Plain::COUNT, 4, 4000);
        set(Types::Plain::CODE, 9, 4000);
        // Puts back what was kept: COUNT returns to 3 at 3000 in both cases, and CODE returns to
        // the default only when the whole object was kept.
        undo.restore(handle);
        EXPECT_EQ(count, state(Types::Plain::COUNT));
        // A group not kept stays as the change left it.
        EXPECT_EQ(c.whole ? code : "9@4000", state(Types::Plain::CODE));
    }
    store.release(handle);
}

// Many objects of two types in no order, their ObjIDs alike in long runs of bytes and differing in a
// few (as ObjIDs made from counters and origins are): each is listed once under its type, refused only
// where its ObjID is taken, and the handles follow the order of adding.
TEST(LoadBatch, ObjectsInNoOrderAreEachListedOnceUnderTheirType) {
    TestStore store;
    ObjHandle* listed = store.create(Types::PLAIN, Binary16(std::uint32_t{4242}));
    std::vector<std::pair<std::uint32_t, Binary16>> keys;
    std::mt19937 random(7);
    for (std::uint32_t i = 0; i < 6000; ++i) {
        Binary16 objID(static_cast<std::uint64_t>(i) * 0x10001);
        objID[15] = static_cast<unsigned char>(random() % 3);  // equal leading bytes, a differing last one
        objID[7] = static_cast<unsigned char>(i % 2);
        // Every fifth key goes to COUNTER and the rest to PLAIN.
        keys.emplace_back(i % 5 == 0 ? Types::COUNTER : Types::PLAIN, objID);
    }
    std::shuffle(keys.begin(), keys.end(), random);
    // A copy of keys[10] is placed at 3000, then the ObjID listed before the batch at 4000;
    // inserting at 3000 first keeps the second one at 4000, so the refused indexes are exactly
    // 3000 and 4000.
    keys.insert(keys.begin() + 3000, keys[10]);                                   // met again in the batch
    keys.insert(keys.begin() + 4000, {Types::PLAIN, Binary16(std::uint32_t{4242})});  // listed before

    std::vector<Obj*> taken;
    std::vector<ObjHandle*> handles;
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ObjLoadBatch batch(store.mng);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ObjType* type = nullptr;
            ASSERT_EQ(0, store.types.getType(keys[i].first, type));
            auto* obj = Obj::make(type, keys[i].second, 1000, 0);
            const bool refused = i == 3000 || i == 4000;
            // add takes the object when it accepts it; a refused object is still the caller's to
            // delete.
            EXPECT_EQ(!refused, batch.add(obj)) << i;
            if (refused)
                delete obj;
            else
                taken.push_back(obj);
        }
        // Lists everything the batch took and hands back the handles in the order the objects were
        // added.
        batch.list(&handles);
    }
    ASSERT_EQ(taken.size(), handles.size());
    for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], handles[i]->getObj()) << i;
    std::size_t counted = 0;
    for (const std::uint32_t typeID : {Types::PLAIN, Types::COUNTER}) {
        // Each type's map must key every object by its own ObjID and hold only objects of that
        // type.
        const ObjManager::ObjMap& objects = store.mng.getRegistry().at(typeID);
        counted += objects.size();
        for (const auto& [objID, obj] : objects) {
            EXPECT_EQ(objID, obj->getObjID());
            EXPECT_EQ(typeID, obj->getType()->getTypeID());
        }
    }
    // The one is the object listed before the batch.
    EXPECT_EQ(taken.size() + 1, counted);
    freeObjHandles(&store.mng, handles);
    store.release(listed);
}
