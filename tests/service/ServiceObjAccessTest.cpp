/*
 * Exercises object access through ServiceAPI on an initialised AccessFixture: finding objects
 * through filter objects, typed reads whose selector gives a limit, handle copies, tags,
 * registration and transaction queries, the state check of log, and creation of plain, location
 * and filter objects with bad identifiers. Objects come from the fixture's registered, created and
 * hold helpers, and calls that take a session get the fixture's m_pNoSession. Refusals are checked
 * by returned code and, where one is written, by the exact log line and level.
 */
#include <gtest/gtest.h>

#include "KessTools/Tools.h"
#include "KessTools/UUIDGen.h"
#include "KessVaro/LogEntryPush.h"
#include "KessVaro/ObjTag.h"
#include "ObjAccessFixture.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/Statement.h"
#include "support/LogCapture.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;


// The first failure recorded in an action around f.
template <class F>
std::int32_t recorded(ServiceAPI& api, F call) {
    api.beginAction(false);
    // The return of call is dropped: only what the action recorded comes back through
    // getActionResult.
    call();
    KessTypes::KVAError::Holder holder;
    return api.getActionResult(holder);
}

TEST(ServiceObjAccess, FindsObjectsThroughFiltersAndRefusesWhatIsNoFilter) {
    AccessFixture f;
    ASSERT_EQ(0, f.init());
    ServiceAPI& api = f.api();
    ServiceHandle& a = f.registered(AccessFixture::ownId());
    ServiceHandle& b = f.registered(AccessFixture::ownId());
    f.created();  // not registered: no filter finds it

    ServiceHandle& filter = f.hold(0);
    const std::uint32_t type = SAMPLE_TYPE;
    // Filter kind 2 with one type, the sample type.
    ASSERT_EQ(0, api.createFilterObj(filter, 2, &type, nullptr, f.m_pNoSession));
    std::int64_t transaction = 0;
    ObjList* list = nullptr;
    ASSERT_EQ(0, api.getObjList(filter, list, transaction, f.m_pNoSession));
    // Both registered objects are found, in no fixed order, so either order passes.
    ASSERT_EQ(2u, list->size());
    EXPECT_TRUE((list->at(0) == a && list->at(1) == b) || (list->at(0) == b && list->at(1) == a));
    bool selected = false;
    EXPECT_EQ(0, api.check(filter, a, selected));
    EXPECT_TRUE(selected);
    EXPECT_EQ(0, api.releaseObjList(list));
    // releaseObjList sets the caller's pointer to null.
    EXPECT_EQ(list, nullptr);

    ServiceHandle found = 0;
    Binary16 id;
    ASSERT_EQ(0, api.getObjID(a, id));
    EXPECT_EQ(0, api.getObj(found, SAMPLE_TYPE, id, transaction, f.m_pNoSession));
    // Looking up by type and ID gives back the same handle value as the registered object.
    EXPECT_EQ(found, a);
    f.hold(found);
    transaction = 7;  // no such transaction
    ServiceHandle none = 0;
    // An unknown transaction refuses the lookup and leaves the handle at 0.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BB6), api.getObj(none, id, transaction, f.m_pNoSession));
    EXPECT_EQ(none, 0);

    LogCapture log;
    transaction = 0;
    // A handle that is no filter is refused with a FATAL line; 0xFFF096C1 is printed as -1009983.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096C1), api.getObjList(a, list, transaction, f.m_pNoSession));
    EXPECT_TRUE(log.contains("getObjList failed, only filter-objs are allowed. Error code: -1009983",
                             KessTools::ELogLevel_FATAL));
    EXPECT_EQ(list, nullptr);
    // Releasing the now-null list is refused with its own code, printed as -1004999.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA39), api.releaseObjList(list));
    EXPECT_TRUE(log.contains("releaseObjList failed, pObjCont is NULL. Error code: -1004999"));
}

TEST(ServiceObjAccess, ReadsCheckTheTypeAndGiveLimitsBySelector) {
    AccessFixture f;
    ASSERT_EQ(0, f.init());
    ServiceAPI& api = f.api();
    ServiceHandle& obj = f.registered(AccessFixture::ownId());
    Session*& none = f.m_pNoSession;

    std::int16_t narrow = 5;
    // An int16 read of the int32 count is refused; the failure is seen through the action.
    EXPECT_EQ(Result::WRONG_DATATYPE, recorded(api, [&] { api.getAttrib(obj, S_COUNT, narrow, 0, none); }));
    std::int32_t value = 0;
    const std::pair<std::uint8_t, std::int32_t> limits[] = {{2, -1000}, {3, 1000}};
    // Selectors 2 and 3 give the sample count's limits, -1000 and 1000.
    for (auto [selector, expected] : limits) {
        EXPECT_EQ(0, api.getAttrib(obj, S_COUNT, value, selector, none));
        EXPECT_EQ(value, expected) << int(selector);
    }
    value = 77;
    // Selector 4 leaves the value as it was, so the preset 77 survives.
    EXPECT_EQ(0, api.getAttrib(obj, S_COUNT, value, 4, none));
    EXPECT_EQ(value, 77);

    // Strings: the limits are lengths.
    std::uint16_t length = 0;
    const char16_t* text = nullptr;
    // For strings, selectors 2 and 3 give length limits (2 and 20 for the label) and selector 0
    // the text itself.
    EXPECT_EQ(0, api.getAttrib(obj, S_LABEL, length, text, 2, none));
    EXPECT_EQ(length, 2);
    EXPECT_EQ(0, api.getAttrib(obj, S_LABEL, length, text, 3, none));
    EXPECT_EQ(length, 20);
    EXPECT_EQ(0, api.getAttrib(obj, S_LABEL, length, text, 0, none));
    EXPECT_EQ(std::u16string(text, length), u"ab");
    std::uint16_t limit = 0;
    KessTypes::ResString note;
    EXPECT_EQ(0, api.getAttrib(obj, S_NOTE, limit, note, 2, none));
    EXPECT_EQ(limit, 1);
    EXPECT_EQ(0, api.getAttrib(obj, S_NOTE, limit, note, 3, none));
    EXPECT_EQ(limit, 64);
    // Reading the note with selector 2 into a ResString alone, without a length, is refused.
    EXPECT_EQ(Result::WRONG_DATATYPE, api.getAttrib(obj, S_NOTE, note, 2, none));
    EXPECT_EQ(0, api.getAttrib(obj, S_NOTE, note, 0, none));
    std::wstring wide;
    EXPECT_EQ(0, api.getAttrib(obj, S_LABEL, wide, 0, none));
    EXPECT_EQ(wide, L"ab");
    KessTypes::KVAArray array;
    EXPECT_EQ(0, api.getAttrib(obj, S_COUNT, array, 0, none));
    // An array read takes the attribute's own data type, INT32 for the count.
    EXPECT_EQ(array.getDataType(), KessTypes::EDataType_INT32);
}

// Records into a list that outlives the framework: the last tag goes with its object at teardown.
struct CountingTag : ObjTag {
    explicit CountingTag(std::shared_ptr<std::vector<std::string>> events) : m_pEvents(std::move(events)) {}
    ~CountingTag() override { m_pEvents->push_back("destroyed"); }
    void release() override { m_pEvents->push_back("released"); }
    std::shared_ptr<std::vector<std::string>> m_pEvents;
};

TEST(ServiceObjAccess, HandlesTagsAndQueries) {
    AccessFixture f;
    ASSERT_EQ(0, f.init());
    ServiceAPI& api = f.api();
    ServiceHandle& obj = f.registered(AccessFixture::ownId());

    std::uint16_t before = 0, after = 0;
    ASSERT_EQ(0, api.getObjAccesses(obj, before));
    ServiceHandle& copy = f.hold(0);
    ASSERT_EQ(0, api.copyObjHandle(copy, obj));
    EXPECT_EQ(copy, obj);
    ASSERT_EQ(0, api.getObjAccesses(obj, after));
    // Copying a handle adds one access to the object.
    EXPECT_EQ(after, before + 1);

    bool registered = false;
    EXPECT_EQ(0, api.isObjRegistered(obj, registered));
    EXPECT_TRUE(registered);
    std::int32_t direct = 0;
    // isObjRegistered on handle 0 returns INVALID_HANDLE directly but records nothing in the
    // action, so the action result is 0.
    EXPECT_EQ(0, recorded(api, [&] { direct = api.isObjRegistered(0, registered); }));
    EXPECT_EQ(direct, Result::INVALID_HANDLE);
    std::int64_t transaction = -1;
    EXPECT_EQ(0, api.getObjTransaction(obj, transaction));
    EXPECT_EQ(transaction, 0);

    auto events = std::make_shared<std::vector<std::string>>();
    ASSERT_EQ(0, api.setTag(obj, new CountingTag(events)));
    ObjTag* tag = nullptr;
    EXPECT_EQ(0, api.getTag(obj, tag));
    EXPECT_NE(tag, nullptr);
    ASSERT_EQ(0, api.setTag(obj, new CountingTag(events)));
    // Setting a second tag released, then destroyed, the first one; the second stays on the
    // object.
    EXPECT_EQ(*events, (std::vector<std::string>{"released", "destroyed"}));

    // A handle whose object was destroyed (here with its store) has no ObjID left to read.
    ObjHandle* held = nullptr;
    {
        // A second store in its own scope: the object registered there is destroyed with the store
        // at the closing brace, while the handle is kept.
        ObjTypeDefinition types;
        ObjManager other;
        other.setObjTypeDefinition(&types);
        ASSERT_EQ(0, defineShippedTypes(other));
        Binary16 id;
        KessTools::UUIDGen::get(id);
        ASSERT_EQ(0, other.newObj(held, 330, id, 0, Binary16()));
        ASSERT_EQ(0, other.registerObj(held, Binary16(), false));
    }
    bool available = true;
    // The handle outlives its object: it reads as unavailable, and it still has to be freed.
    EXPECT_EQ(0, api.isObjAvailable(reinterpret_cast<ServiceHandle>(held), available));
    EXPECT_FALSE(available);
    Binary16 id;
    EXPECT_EQ(Result::INVALID_HANDLE, api.getObjID(reinterpret_cast<ServiceHandle>(held), id));
    freeObjHandle(held);
}

TEST(ServiceObjAccess, LogNeedsTheConnectedStateEvenInTheOpenConfiguration) {
    AccessFixture f;
    ASSERT_EQ(0, f.init());
    LogEntryPush entry;
    for (EServiceState state : {EServiceState_INITIALISED, EServiceState_CONFIGOPEN, EServiceState_LOGON}) {
        f.fw().sessions().setServiceState(state);
        // Each of these states refuses log, including the open configuration.
        EXPECT_EQ(Result::NOT_CONNECTED, f.api().log(entry)) << int(state);
    }
}

TEST(ServiceObjAccess, CreationRefusesBadIdentifiersAndPlacesLocations) {
    AccessFixture f;
    ASSERT_EQ(0, f.init());
    ServiceAPI& api = f.api();
    LogCapture log;
    ServiceHandle& obj = f.hold(0);
    // An empty ID is refused and the handle stays 0.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFD7F203), api.createObjExt(obj, SAMPLE_TYPE, Binary16(), f.m_pNoSession));
    EXPECT_EQ(obj, 0);

    Binary16 plain;
    KessTools::UUIDGen::get(plain);
    // A random UUID is no location ID, so a location object is refused with a FATAL line.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA3A), api.createLocationObj(obj, 330, plain, f.m_pNoSession));
    EXPECT_TRUE(log.contains("createLocationObj failed, the Object ID isn't a Location ID.",
                             KessTools::ELogLevel_FATAL));
    const Binary16 parent = KessTools::Tools::locationMakeChild(KessTools::Tools::LOCATION_EMPTY, 0x1001);
    // The child is built under the parent, and the parent under the empty location.
    const Binary16 child = KessTools::Tools::locationMakeChild(parent, 0x1002);
    // The sample type is no location type and is refused even with a valid location ID.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096C1), api.createLocationObj(obj, SAMPLE_TYPE, child, f.m_pNoSession));
    ASSERT_EQ(0, api.createLocationObj(obj, 95, child, f.m_pNoSession));
    ID location;
    EXPECT_EQ(0, api.getAttrib(obj, S_LOCATION, location, 0, f.m_pNoSession));
    // The new location object's S_LOCATION reads as the parent of the ID it was created with.
    EXPECT_EQ(static_cast<const Binary16&>(location), parent);

    ServiceHandle& filter = f.hold(0);
    const std::uint32_t kind = 7, scope = 1;
    // Filter kind 7 with a scope of 1 is refused and the handle stays 0.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA3A), api.createFilterObj(filter, kind, &scope, nullptr, f.m_pNoSession));
    EXPECT_EQ(filter, 0);
}

}  // namespace
