// Objects and filter objects held by registry entries: service and MainUnit objects, the filter
// lists of a service and how they leave the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KessTypes/Convert.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "objstore/DataTypes.h"
#include "objstore/Select.h"
#include "objstore/WherePart.h"
#include "support/LogCapture.h"
#include "support/NumberedId.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

constexpr std::uint32_t SERVICE_TYPE = 1010000;  // shipped, like the MainUnit type
constexpr std::uint32_t MAINUNIT_TYPE = 433;
constexpr std::uint32_t LIST_FILTER_TYPE = 7015;  // a filter whose kind attribute may hold no element
// SERVICE_USER is the attribute of a service object holding the logged-on user's id; MU_STATE is
// the attribute of the MainUnit object that readMUState reads.
constexpr std::uint8_t SERVICE_USER = 11;
constexpr std::uint8_t MU_STATE = 49;

// Each test gets a fresh TestStore; every handle passed to keep is released in TearDown, after the
// test has given back its entries' references.
class EntryObjects : public ::testing::Test {
protected:
    // Kind and Value sit in group 3 and Mode in group 7, under the same attribute numbers as a
    // statement, so addFilter can read the mode of a ListFilter while a test can leave that mode
    // without any element.
    void SetUp() override {
        const std::uint32_t container = GroupOption::PUBLIC | GroupOption::CONTAINER;
        store.loader.add(TypeDef(LIST_FILTER_TYPE, "ListFilter", 9)
                             .standardGroups()
                             .group(3, container)
                             .attrib<unsigned char>(Types::Statement::KIND, "Kind", 3, EDataType_BYTE, 2)
                             .attrib(Types::Statement::VALUE, "Value", 3, EDataType_BINARY16, Binary16::EMPTY)
                             .group(7, container)
                             .attrib<unsigned char>(Types::Statement::MODE, "Mode", 7, EDataType_BYTE, 2));
    }
    void TearDown() override {
        for (ObjHandle*& h : held) store.release(h);
    }

    template <typename D>
    void write(ObjHandle* handle, std::uint8_t attrib, const std::vector<typename D::type>& values) {
        // Every setAttribUnsave call in these tests runs while the manager's lock is held.
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        EXPECT_GE(store.mng.setAttribUnsave<D>(handle, false, 2000, Binary16::EMPTY, attrib, values.data(),
                                               static_cast<std::uint16_t>(values.size()), false),
                  0);
    }

    // A registered statement of that filter kind selecting every object of selectedType.
    ObjHandle* filter(int n, std::uint8_t kind, std::uint32_t selectedType = Types::PLAIN,
                      const Binary16& owner = Binary16::EMPTY) {
        // The statement is created without being registered, so its attributes can be written
        // first; registerObj then enters it under owner.
        ObjHandle* h = store.create(Types::STATEMENT, id(n), false);
        // Kind TYPE_ID with Value set to selectedType selects objects by type. Mode holds the
        // filter kind that addFilter uses to pick a list.
        write<DT::Byte>(h, Types::Statement::KIND, {ESelectKind_TYPE_ID});
        write<DT::Binary16>(h, Types::Statement::VALUE, {Binary16(selectedType)});
        write<DT::Byte>(h, Types::Statement::MODE, {kind});
        EXPECT_EQ(0, store.mng.registerObj(h, owner, false));
        // The fixture's reference from create is given back in TearDown.
        return keep(h);
    }
    ObjHandle* keep(ObjHandle* h) {
        held.push_back(h);
        return h;
    }
    bool registered(std::uint32_t type, int n) { return store.mng.isObjRegistered(type, id(n)); }

    TestStore store;
    ObjManager* mng = &store.mng;  // outlives every filter entry of a test
    std::vector<ObjHandle*> held;
};

// Filters are filed by their mode: QUERY_ONCE and SUBSCRIBE each go to their own list. Mode 3 and
// a mode array with no element both return the same error and leave both lists as they were.
TEST_F(EntryObjects, AddFilterFilesByKindOnceAndRefusesOtherKinds) {
    ObjHandle* query = filter(1, EFilterKind_QUERY_ONCE);
    ObjHandle* subscribe = filter(2, EFilterKind_SUBSCRIBE);
    ObjHandle* third = filter(3, 3);
    ObjHandle* empty = keep(store.create(LIST_FILTER_TYPE, id(4)));
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        // An empty BYTE array leaves Mode with no element, which is the case LIST_FILTER_TYPE was
        // defined for.
        ASSERT_EQ(0, store.mng.setAttribUnsave(empty, false, 2000, Binary16::EMPTY, Types::Statement::MODE,
                                               KessTypes::KVAArray(EDataType_BYTE), false));
    }
    ServiceEntry entry;
    entry.m_ServiceID = id(77);
    LogCapture log;

    // Each row gives the result of addFilter and the two list sizes expected after that call. The
    // sizes add up over the rows.
    struct Case {
        ObjHandle* filter;
        std::int32_t result;
        std::size_t queryOnce, subscribe;
    } cases[] = {
        {query, 0, 1, 0},
        {subscribe, 0, 1, 1},
        {subscribe, 0, 1, 1},  // already filed: nothing changes, nothing logged
        {third, static_cast<std::int32_t>(0xFFF0AA39), 1, 1},
        {empty, static_cast<std::int32_t>(0xFFF0AA39), 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, entry.addFilter(mng, c.filter, nullptr));
        EXPECT_EQ(c.queryOnce, entry.m_QueryOnceFilters.size());
        EXPECT_EQ(c.subscribe, entry.m_SubscribeFilters.size());
    }
    // Only the two first filings log at INFO; the repeated subscribe and the refused kinds add no
    // such line.
    EXPECT_EQ(2u, log.count("added to Service", KessTools::ELogLevel_INFO));
    const std::string added = "Filter Object " + KessTypes::Convert::toAString(id(2)) + " of type 2 added to Service " +
                              KessTypes::Convert::toAString(id(77)) + " [0.0.0.0:0], number of filters: 1";
    EXPECT_TRUE(log.contains(added));
    for (const auto& line : log.lines())
        if (line.message.find("added to Service") != std::string::npos) {
            // rfind from position 0 works as a prefix test: each such line must carry a location
            // that begins with ServiceEntry(.
            EXPECT_EQ(0u, line.location.rfind("ServiceEntry(", 0)) << line.location;
        }
    // The entry holds a reference of its own.
    EXPECT_EQ(2u, subscribe->getRefCount());
    // A refused filter takes no reference: third stays at the fixture's single one.
    EXPECT_EQ(1u, third->getRefCount());

    // An attribute read failure comes back unchanged.
    ObjHandle* counter = keep(store.create(Types::COUNTER, id(5)));  // has no attribute 15
    EXPECT_EQ(KessVaro::Result::OUT_OF_BOUNDS, entry.addFilter(mng, counter, nullptr));
    // Gives back the entry's references to both filed filters, so the releases in TearDown are the
    // last ones.
    entry.releaseFilters(mng);
}

// A QUERY_ONCE filter matching plain still leaves isObjInFilters false; only the SUBSCRIBE filter
// on COUNTER makes counter an object the service wants.
TEST_F(EntryObjects, OnlySubscribeFiltersDecideWhetherAServiceWantsAnObject) {
    ObjHandle* plain = keep(store.create(Types::PLAIN, id(10)));
    ObjHandle* counter = keep(store.create(Types::COUNTER, id(11)));
    ServiceEntry entry;
    EXPECT_FALSE(entry.isObjInFilters(plain));
    ASSERT_EQ(0, entry.addFilter(mng, filter(1, EFilterKind_QUERY_ONCE, Types::PLAIN), nullptr));
    EXPECT_FALSE(entry.isObjInFilters(plain));
    ASSERT_EQ(0, entry.addFilter(mng, filter(2, EFilterKind_SUBSCRIBE, Types::COUNTER), nullptr));
    EXPECT_FALSE(entry.isObjInFilters(plain));
    EXPECT_TRUE(entry.isObjInFilters(counter));
    entry.releaseFilters(mng);
}

// removeFilter returns the refusal code for an unknown kind. It returns 0 when the filter is not
// in the named list, and then it neither logs nor touches the store.
TEST_F(EntryObjects, RemovedAndReleasedFiltersLeaveTheStore) {
    ObjHandle* a = filter(1, EFilterKind_SUBSCRIBE);
    ObjHandle* b = filter(2, EFilterKind_SUBSCRIBE);
    ObjHandle* c = filter(3, EFilterKind_QUERY_ONCE);
    ObjHandle* other = filter(4, EFilterKind_SUBSCRIBE);
    ServiceEntry entry;
    entry.m_ServiceID = id(77);
    for (ObjHandle* f : {a, b, c}) ASSERT_EQ(0, entry.addFilter(mng, f, nullptr));

    LogCapture log;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA39), entry.removeFilter(mng, a, 3));
    EXPECT_EQ(0, entry.removeFilter(mng, other, EFilterKind_SUBSCRIBE));  // not filed
    EXPECT_EQ(0, entry.removeFilter(mng, c, EFilterKind_SUBSCRIBE));      // filed in the other list
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(registered(Types::STATEMENT, 4));

    // Removing a filed filter unregisters it and gives back the entry's reference, which leaves a
    // with the fixture's one. The logged count is what is left in the list, here b alone.
    EXPECT_EQ(0, entry.removeFilter(mng, a, EFilterKind_SUBSCRIBE));
    ASSERT_EQ(1u, entry.m_SubscribeFilters.size());
    EXPECT_EQ(b, entry.m_SubscribeFilters[0].m_pHandle);
    EXPECT_FALSE(registered(Types::STATEMENT, 1));
    EXPECT_EQ(1u, a->getRefCount());
    EXPECT_TRUE(log.contains("Filter Object " + KessTypes::Convert::toAString(id(1)) + " of type 2 removed from Service " +
                                 KessTypes::Convert::toAString(id(77)) + " [0.0.0.0:0], number of filters: 1",
                             KessTools::ELogLevel_INFO));

    // releaseFilters empties both lists and unregisters every filed statement, while other, which
    // was never filed, stays registered.
    entry.releaseFilters(mng);
    EXPECT_TRUE(entry.m_SubscribeFilters.empty());
    EXPECT_TRUE(entry.m_QueryOnceFilters.empty());
    EXPECT_FALSE(registered(Types::STATEMENT, 2));
    EXPECT_FALSE(registered(Types::STATEMENT, 3));
    EXPECT_TRUE(registered(Types::STATEMENT, 4));
}

// updateFilters files, by their mode, the statements registered under the service's id. It skips
// statements owned by another service and owned objects that are not statements.
TEST_F(EntryObjects, UpdateFiltersFilesTheStatementsTheServiceOwns) {
    const Binary16 service = id(77);
    ObjHandle* query = filter(1, EFilterKind_QUERY_ONCE, Types::PLAIN, service);
    ObjHandle* subscribe = filter(2, EFilterKind_SUBSCRIBE, Types::PLAIN, service);
    filter(3, EFilterKind_SUBSCRIBE, Types::PLAIN, id(78));  // another service's
    ObjHandle* plain = keep(store.create(Types::PLAIN, id(4), false));
    ASSERT_EQ(0, store.mng.registerObj(plain, service, false));  // owned, but no filter

    ServiceEntry entry;
    entry.m_ServiceID = service;
    // Counts the registered statements before the run, so the check after the second run shows
    // that updateFilters adds none of its own.
    const std::size_t before = store.mng.getRegistry().at(Types::STATEMENT).size();
    EXPECT_EQ(0, entry.updateFilters(mng, service, nullptr));
    ASSERT_EQ(1u, entry.m_QueryOnceFilters.size());
    ASSERT_EQ(1u, entry.m_SubscribeFilters.size());
    EXPECT_EQ(query, entry.m_QueryOnceFilters[0].m_pHandle);
    EXPECT_EQ(subscribe, entry.m_SubscribeFilters[0].m_pHandle);
    // Once more changes nothing; the temporary statement never enters the store, the run leaves
    // only the entry's own references behind.
    EXPECT_EQ(0, entry.updateFilters(mng, service, nullptr));
    EXPECT_EQ(1u, entry.m_SubscribeFilters.size());
    EXPECT_EQ(before, store.mng.getRegistry().at(Types::STATEMENT).size());
    // subscribe holds the fixture's reference plus the entry's, even after two runs; plain keeps
    // only the fixture's.
    EXPECT_EQ(2u, subscribe->getRefCount());
    EXPECT_EQ(1u, plain->getRefCount());
    entry.releaseFilters(mng);
}

// attachObj takes a reference on the first object only; a second attach while one is held changes
// nothing. releaseObj unregisters the object and gives back that reference.
TEST_F(EntryObjects, ServiceObjectIsHeldOnceAndLeavesTheStoreOnRelease) {
    ObjHandle* obj = keep(store.create(SERVICE_TYPE, id(1)));
    ObjHandle* second = keep(store.create(SERVICE_TYPE, id(2)));
    ServiceEntry entry;
    entry.attachObj(mng, obj);
    entry.attachObj(mng, second);  // one object only
    EXPECT_EQ(obj, entry.m_pObjHandle);
    EXPECT_EQ(2u, obj->getRefCount());
    EXPECT_EQ(1u, second->getRefCount());
    entry.releaseObj(mng);
    EXPECT_EQ(nullptr, entry.m_pObjHandle);
    EXPECT_FALSE(registered(SERVICE_TYPE, 1));
    EXPECT_EQ(1u, obj->getRefCount());
    entry.releaseObj(mng);  // nothing held: nothing happens
    EXPECT_TRUE(registered(SERVICE_TYPE, 2));

    // MUEntry keeps the same rule for its MainUnit object: second gets no extra reference from the
    // ignored attach.
    MUEntry mu(id(9));
    ObjHandle* muObj = keep(store.create(MAINUNIT_TYPE, id(3)));
    mu.attachObj(mng, muObj);
    mu.attachObj(mng, second);
    EXPECT_EQ(2u, muObj->getRefCount());
    mu.releaseObj(mng);
    EXPECT_EQ(nullptr, mu.m_pObjHandle);
    EXPECT_FALSE(registered(MAINUNIT_TYPE, 3));
    EXPECT_EQ(1u, second->getRefCount());
}

// getLinkedObjName follows the user id in the service object to a USER object and returns its
// NAME. It returns empty with no object, with no user id set, or when the id names no object.
TEST_F(EntryObjects, LinkedObjectNameIsTheLoggedOnUsersName) {
    ServiceEntry entry;
    EXPECT_EQ("", entry.getLinkedObjName(mng));

    ObjHandle* user = keep(store.create(Types::USER, id(50)));
    {
        KessTools::CriticalSection::Lock lock(store.mng.getLock());
        ASSERT_EQ(0, store.mng.setAttribUnsave(user, false, 2000, Binary16::EMPTY, Types::User::NAME,
                                               std::string("Herdsman"), false));
    }
    ObjHandle* obj = keep(store.create(SERVICE_TYPE, id(1)));
    entry.attachObj(mng, obj);
    EXPECT_EQ("", entry.getLinkedObjName(mng));  // nobody logged on
    write<DT::ID>(obj, SERVICE_USER, {id(50)});
    EXPECT_EQ("Herdsman", entry.getLinkedObjName(mng));
    EXPECT_EQ(1u, user->getRefCount());  // the lookup's reference went back
    write<DT::ID>(obj, SERVICE_USER, {id(51)});
    EXPECT_EQ("", entry.getLinkedObjName(mng));
    entry.releaseObj(mng);
}

// readMUState returns 0 for a null entry and for an entry with no object. On a failed read it logs
// the error code and still returns 0, so 0 alone does not tell a failure from state 0.
TEST_F(EntryObjects, MainUnitStateIsReadFromItsObject) {
    MUEntry mu(id(9));
    EXPECT_EQ(0, readMUState(store.mng.getLock(), &mu));
    EXPECT_EQ(0, readMUState(store.mng.getLock(), nullptr));
    ObjHandle* obj = keep(store.create(MAINUNIT_TYPE, id(3)));
    mu.attachObj(mng, obj);
    write<DT::Byte>(obj, MU_STATE, {4});
    EXPECT_EQ(4, readMUState(store.mng.getLock(), &mu));
    mu.releaseObj(mng);

    MUEntry wrong(id(10));
    // A PLAIN object has no MU_STATE attribute, so the read fails with OUT_OF_BOUNDS.
    wrong.attachObj(mng, keep(store.create(Types::PLAIN, id(4))));
    LogCapture log;
    EXPECT_EQ(0, readMUState(store.mng.getLock(), &wrong));
    EXPECT_TRUE(log.contains("getting state of MainUnit failed, error code " +
                                 std::to_string(KessVaro::Result::OUT_OF_BOUNDS),
                             KessTools::ELogLevel_ERROR));
    wrong.releaseObj(mng);
}

// removeServices removes every service and unregisters their objects and filters. An entry still
// held elsewhere is stripped of them but stays alive until its holder releases it.
TEST_F(EntryObjects, RemoveServicesReleasesEverythingAndKeepsHeldEntriesAlive) {
    MUEntry mu(id(9));
    ServiceEntry* a = mu.addService(id(21));
    ServiceEntry* b = mu.addService(id(22));
    a->attachObj(mng, keep(store.create(SERVICE_TYPE, id(1))));
    ASSERT_EQ(0, a->addFilter(mng, filter(2, EFilterKind_SUBSCRIBE), nullptr));
    b->attachObj(mng, keep(store.create(SERVICE_TYPE, id(3))));
    ASSERT_EQ(0, b->addFilter(mng, filter(4, EFilterKind_QUERY_ONCE), nullptr));
    mu.releaseService(a);  // b keeps the reference addService gave it

    EXPECT_TRUE(mu.removeServices(mng, store.mng.getLock()));
    EXPECT_EQ(0u, mu.getServiceCount());
    for (int n : {1, 3}) EXPECT_FALSE(registered(SERVICE_TYPE, n));
    for (int n : {2, 4}) EXPECT_FALSE(registered(Types::STATEMENT, n));
    // The held entry is still there for its holder, released of its object and filters.
    EXPECT_EQ(1, b->m_nRefCount);
    EXPECT_EQ(nullptr, b->m_pObjHandle);
    EXPECT_TRUE(b->m_QueryOnceFilters.empty());
    EXPECT_EQ(nullptr, mu.getService(id(22)));
    // releaseService clears the caller's pointer, even when it gives back the last reference.
    mu.releaseService(b);
    EXPECT_EQ(nullptr, b);
}

TEST_F(EntryObjects, AServiceGoneLongerThanTheConsumerTimeIsRemovedWithItsObjectAndFilters) {
    MUEntry mu(id(9));
    ObjHandle* obj = keep(store.create(SERVICE_TYPE, id(1)));
    ObjHandle* f = filter(2, EFilterKind_SUBSCRIBE);
    ServiceEntry* gone = mu.addService(id(70));
    gone->attachObj(mng, obj);
    ASSERT_EQ(0, gone->addFilter(mng, f, nullptr));
    gone->m_bConnected = false;
    gone->m_nTimeDisconnected = 1000;
    ServiceEntry* back = mu.addService(id(71));
    back->setConnected();
    ServiceEntry* recent = mu.addService(id(72));
    recent->m_bConnected = false;
    recent->m_nTimeDisconnected = 1500;
    ServiceEntry* held = mu.getService(id(70));  // somebody still holds it: it lives until given back
    mu.releaseService(gone);
    mu.releaseService(back);
    mu.releaseService(recent);

    // An entry is removed once it has been disconnected for at least consumerTime. At now 2000
    // with 1000: gone, disconnected at 1000, has been gone 1000 and is removed; recent, at 1500,
    // has been gone 500 and stays; back is connected. At 2500, recent reaches 1000 and goes too.
    EXPECT_EQ(1u, mu.removeLostServices(2000, 1000));
    EXPECT_EQ(2u, mu.getServiceCount());
    EXPECT_EQ(nullptr, mu.getService(id(70)));
    EXPECT_FALSE(registered(SERVICE_TYPE, 1));
    EXPECT_FALSE(registered(Types::STATEMENT, 2));
    // The held entry is no longer in the MainUnit but still exists, with its object already
    // released.
    EXPECT_EQ(nullptr, held->m_pObjHandle);
    mu.releaseService(held);
    EXPECT_EQ(1u, mu.removeLostServices(2500, 1000));
    EXPECT_EQ(1u, mu.getServiceCount());
}

}  // namespace
