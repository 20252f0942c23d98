/*
 * Exercises the write paths of the service API on one initialised fixture: attribute writes, group
 * writes, deletion, update from another object and registration, each checked by its return code,
 * the stored value and the call-outs the application receives. Changes gathers every change
 * call-out and every valid-flag call-out into vectors, so a test can count them and look at them
 * in order. The tests move the framework between service states through sessions().setServiceState
 * to show which writes each state accepts, refuses or writes without looking at the owner.
 */
#include <gtest/gtest.h>

#include "KessTools/UUIDGen.h"
#include "ObjAccessFixture.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjTypeDefinition.h"
#include "support/LogCapture.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

// Runs the filler on a fresh KVAArray and returns it, so group values can be written inline as
// elements of an initializer list.
template <class F>
KessTypes::KVAArray array(F fill) {
    KessTypes::KVAArray a;
    fill(a);
    return a;
}

// Change call-outs as the application sees them.
struct Changes {
    // One change call-out as recorded: the handle, the set of changed groups and the attribute
    // number the framework passed.
    struct Call {
        ServiceHandle obj;
        ChangesMap groups;
        short attrib;
    };
    std::vector<Call> calls;
    std::vector<bool> valid;

    // ctx is the Changes given in watch; every call appends, so calls.size() counts call-outs,
    // including those raised by writes that changed nothing.
    static void onChange(void* ctx, ServiceAPI*, const ServiceHandle& obj, const ChangesMap& groups, short attrib,
                         const unsigned int&, const EEventOrigin&) {
        static_cast<Changes*>(ctx)->calls.push_back({obj, groups, attrib});
    }
    // Keeps only the new flag, in arrival order, so a test can compare the whole sequence with one
    // vector.
    static void onValid(void* ctx, ServiceAPI*, const ServiceHandle&, bool valid, const unsigned int&,
                        const EEventOrigin&) {
        static_cast<Changes*>(ctx)->valid.push_back(valid);
    }
    // Both call-outs get this object as context, so it must outlive every write made through the
    // api.
    void watch(ServiceAPI& api) {
        api.addOnObjChange(&Changes::onChange, this);
        api.addOnObjValidChange(&Changes::onValid, this);
    }
};

TEST(ServiceObjWrite, OnlineBeforeLogOnWritesOwnObjectsAndRefusesOthers) {
    AccessFixture f;
    ASSERT_EQ(0, f.init());
    ServiceAPI& api = f.api();
    Changes changes;
    changes.watch(api);
    ServiceHandle& own = f.registered(AccessFixture::ownId());
    ServiceHandle& other = f.registered(testId(43));
    Session*& none = f.m_pNoSession;
    // Starting at 99 lets the next check show that writing an own object resets the request id to
    // 0: nothing is sent.
    unsigned int req = 99;

    EXPECT_EQ(0, api.setAttrib(own, S_COUNT, std::int32_t{12}, req, true, none));
    EXPECT_EQ(req, 0u);
    EXPECT_EQ(f.count(own), 12);
    // Writing the same value again returns UNCHANGED yet still calls out, which makes two recorded
    // calls; the call names S_COUNT and reports group 3.
    EXPECT_EQ(Result::UNCHANGED, api.setAttrib(own, S_COUNT, std::int32_t{12}, req, true, none));
    ASSERT_EQ(changes.calls.size(), 2u);  // the unchanged write still calls out
    EXPECT_EQ(changes.calls[1].attrib, S_COUNT);
    EXPECT_TRUE(changes.calls[1].groups.testID(3));
    // An Int16 value for the Int32 attribute is refused with an error code instead of being
    // converted.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA3B), api.setAttrib(own, S_COUNT, std::int16_t{1}, req, false, none));

    LogCapture log;
    EXPECT_EQ(Result::NOT_CONNECTED, api.setAttrib(other, S_COUNT, std::int32_t{5}, req, false, none));
    EXPECT_TRUE(log.contains("setAttrib failed, neither online mode nor offline mode is active. Error code: -1037488"));
    EXPECT_EQ(f.count(other), 0);
    EXPECT_EQ(changes.calls.size(), 2u);

    // The open configuration writes whatever it holds, without looking at the owner.
    f.fw().sessions().setServiceState(EServiceState_CONFIGOPEN);
    // In the open configuration the object of service 43 takes the write that was refused before
    // log-on.
    EXPECT_EQ(0, api.setAttrib(other, S_COUNT, std::int32_t{5}, req, false, none));
    EXPECT_EQ(f.count(other), 5);
    f.fw().sessions().setServiceState(EServiceState_SYNCHRONISING);
    // While synchronising even the own object is refused.
    EXPECT_EQ(Result::NOT_CONNECTED, api.setAttrib(own, S_COUNT, std::int32_t{1}, req, false, none));

    // Deleting twice: the second finds it already invalid.
    f.fw().sessions().setServiceState(EServiceState_INITIALISED);
    changes.valid.clear();
    EXPECT_EQ(0, api.deleteObj(own, req, none));
    // The second delete returns another code, and only the first raises a valid call-out.
    EXPECT_EQ(1005002, api.deleteObj(own, req, none));
    EXPECT_EQ(changes.valid, std::vector<bool>{false});
}

TEST(ServiceObjWrite, OwnedCopiesNeedOnlyAStore) {
    // A framework that never initialised has no store to write a copy with.
    AccessFixture f;
    // A separate store with its own type definitions makes an object the uninitialised framework
    // has never seen.
    ObjTypeDefinition types;
    ObjManager other;
    other.setObjTypeDefinition(&types);
    ASSERT_EQ(0, defineShippedTypes(other));
    ObjHandle* copy = nullptr;
    Binary16 id;
    KessTools::UUIDGen::get(id);
    ASSERT_EQ(0, other.newObj(copy, 330, id, 0, Binary16()));
    unsigned int req = 0;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF0AA9D),
              f.api().setAttrib(reinterpret_cast<ServiceHandle>(copy), 4, std::uint16_t{3}, req, false, f.m_pNoSession));
    // The copy was made by that separate store, so it is freed there.
    freeObjHandle(&other, copy);

    // Initialised, a copy is written in every state, with its call-out.
    ASSERT_EQ(0, f.init());
    Changes changes;
    changes.watch(f.api());
    ServiceHandle& mine = f.created();
    for (EServiceState state : {EServiceState_SYNCHRONISING, EServiceState_CONNECTED}) {
        f.fw().sessions().setServiceState(state);
        // Each pass writes the state's own number, so a value left over from the earlier pass
        // cannot satisfy the check.
        EXPECT_EQ(0, f.api().setAttrib(mine, S_COUNT, std::int32_t{int(state)}, req, false, f.m_pNoSession));
        EXPECT_EQ(f.count(mine), int(state));
    }
    EXPECT_EQ(changes.calls.size(), 2u);
    // A write of attribute 0 also tells of the valid flag.
    const bool one[] = {false};
    // The array form writes one bool into S_VALID; besides the change call-out, a valid call-out
    // reports false.
    EXPECT_EQ(0, f.api().setAttrib(mine, S_VALID, one, req, 1, false, f.m_pNoSession));
    EXPECT_EQ(changes.valid, std::vector<bool>{false});
}

TEST(ServiceObjWrite, GroupWritesRegistrationAndEmptyEntries) {
    AccessFixture f;
    ASSERT_EQ(0, f.init());
    ServiceAPI& api = f.api();
    Changes changes;
    changes.watch(api);
    ServiceHandle& own = f.registered(AccessFixture::ownId());
    Session*& none = f.m_pNoSession;
    unsigned int req = 0;

    // Zero entries change nothing, but one call-out still comes, with an empty group set.
    EXPECT_EQ(Result::UNCHANGED, api.setGroups(own, 0, nullptr, req, false, none));
    ASSERT_EQ(changes.calls.size(), 1u);
    EXPECT_TRUE(changes.calls[0].groups.empty());

    GroupValues entries[2];
    entries[0].m_nGroupID = 3;
    entries[0].m_Values = {array([](auto& a) { a.addInt32(7); }), array([](auto& a) { a.addString(L"xyz"); })};
    entries[1].m_nGroupID = 5;
    entries[1].m_Values = {array([](auto& a) {
        a.addByte(1);
        a.addByte(2);
    })};
    // Two groups in one call give a single call-out naming both; the count comes from the first
    // value of group 3, which is 7.
    EXPECT_EQ(0, api.setGroups(own, 2, entries, req, true, none));
    EXPECT_EQ(f.count(own), 7);
    ASSERT_EQ(changes.calls.size(), 2u);
    EXPECT_TRUE(changes.calls[1].groups.testID(3) && changes.calls[1].groups.testID(5));

    EXPECT_EQ(Result::UNCHANGED, api.setGroup(own, 3, entries[0].m_Values, req, true, none));

    // A copy updated from the object takes its groups.
    ServiceHandle& copy = f.created();
    EXPECT_EQ(0, api.updateObj(copy, own, true, req, false, none));
    EXPECT_EQ(f.count(copy), 7);

    LogCapture log;
    std::int64_t transaction = 0;
    // Registering an object that is already registered fails, and the failure is logged with its
    // code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B9), api.registerObj(own, req, AccessFixture::ownId(), transaction, none));
    EXPECT_TRUE(log.contains("registerObj failed. Error code: -1009991"));
}

}  // namespace
