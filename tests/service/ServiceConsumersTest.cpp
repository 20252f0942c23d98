// Who sees an object of a service, to whom its object requests go, and how an answer ends a wait.
#include <gtest/gtest.h>

#include "ServiceGroupFixture.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/ServiceEntry.h"
#include "objstore/ClassTree.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;
using Ids = std::vector<Binary16>;

// Type ID under which AddresseeOfObjectRequests defines its linked type; the same value names the
// definition and the object created from it, so both must agree.
constexpr std::uint32_t kLinked = 7100;

// A registry entry of a service with one filter; connected or not.
void addService(ServiceFramework& fw, MUEntry& mu, const Binary16& id, bool connected, ObjManager*& store,
                SelectConf& conf, ObjHandle* filter) {
    // The entry returned by addService is handed back with releaseService at the end, after the
    // optional filter is attached; an ASSERT here returns from this helper only, and the calling
    // test goes on.
    ServiceEntry* s = mu.addService(id);
    ASSERT_NE(s, nullptr);
    // Only a connected entry can count as a consumer, as service 22 shows in the first test.
    if (connected) s->setConnected();
    if (filter) {
        // The filter is compiled against store with conf, so both must outlive the entry, which is
        // why the callers declare them before the services.
        EXPECT_EQ(0, s->addFilter(store, filter, &conf));
    }
    mu.releaseService(s);
    (void)fw;
}

// Consumers are counted per connected MainUnit: service 21 appears twice (local and MainUnit 2),
// 22 is left out as unconnected, 23 because its filter refuses x, and 24 because MainUnit 3 is
// never set connected.
TEST(ServiceConsumers, ConnectedServicesWhoseFiltersAcceptTheObject) {
    ObjManager* store = nullptr;  // outlives the entries' compiled filters
    SelectConf conf;
    TempFolder data;
    MainUnitEnd mu(gid(1), gid(7));
    GroupService a(data.path(), mu.port(), gid(7), gid(10));
    // The registry is filled only once the service reports it is linked to MainUnit 1.
    ASSERT_TRUE(eventually([&] { return a.linked(gid(1)); }));
    store = a.fw().store();
    ObjHandle* x = a.own(kContext, gid(500), gid(10));
    // accepts filters on kContext, the type of x, while refuses filters on another type, so x
    // passes only the first.
    ObjHandle* accepts = subscribeFilter(*store, kContext);
    ObjHandle* refuses = subscribeFilter(*store, 1008000);

    MUEntry& local = a.connector().localMU();
    addService(a.fw(), local, gid(21), true, store, conf, accepts);
    addService(a.fw(), local, gid(22), false, store, conf, accepts);  // not connected: never a consumer
    addService(a.fw(), local, gid(23), true, store, conf, refuses);
    MUEntry* r1 = a.connector().addRemoteMU(gid(2));
    ASSERT_NE(r1, nullptr);
    r1->setConnected();
    addService(a.fw(), *r1, gid(21), true, store, conf, accepts);  // the same service under a second MainUnit
    MUEntry* r2 = a.connector().addRemoteMU(gid(3));
    ASSERT_NE(r2, nullptr);
    addService(a.fw(), *r2, gid(24), true, store, conf, accepts);  // its MainUnit is not connected
    a.connector().releaseMU(r1);
    a.connector().releaseMU(r2);

    // The list starts with a sentinel 99; its absence from the result shows getObjConsumers
    // replaces the list rather than appending to it.
    Ids list{gid(99)};
    EXPECT_EQ(0, a.fw().receivers().getObjConsumers(x, list, false, Binary16()));
    EXPECT_EQ(list, (Ids{gid(21), gid(21)}));
    list = {gid(21)};
    // Starting from {21} with the flag set, 21 comes back once, where the unflagged call above
    // gave it twice.
    EXPECT_EQ(0, a.fw().receivers().getObjConsumers(x, list, true, Binary16()));
    EXPECT_EQ(list, (Ids{gid(21)}));
    // The last argument leaves out service 21, and as 21 was the only consumer the list ends
    // empty.
    EXPECT_EQ(0, a.fw().receivers().getObjConsumers(x, list, false, gid(21)));
    EXPECT_TRUE(list.empty());
    Ids gained{gid(98)};
    // gained is not cleared: with 21 excepted no consumer is left to add, so the sentinel 98
    // stays.
    EXPECT_EQ(0, a.fw().receivers().getObjConsumersExcept(x, Ids{gid(21)}, gained, Binary16()));
    EXPECT_EQ(gained, (Ids{gid(98)}));

    // 21's filter accepts x and 23's refuses it; an ID no entry carries, 77, answers false as
    // well, so true needs a known service whose filter refuses the object.
    EXPECT_FALSE(a.fw().receivers().isObjOutsideFilters(x, gid(21)));
    EXPECT_TRUE(a.fw().receivers().isObjOutsideFilters(x, gid(23)));
    EXPECT_FALSE(a.fw().receivers().isObjOutsideFilters(x, gid(77)));  // nobody knows it

    // A change of who sees the object: 21's remote MainUnit goes, 23 takes it in. 21 still sees it
    // through the local MainUnit, so it keeps it (Normal) and is not told it lost it (Last).
    ChangeReceivers change;
    // The three result lists start with the sentinel 99 so that consumersAfter is seen to
    // overwrite each of them.
    change.keep = change.lose = change.gain = {gid(99)};
    // before is taken while MainUnit 2 is still connected, hence 21 twice.
    a.fw().receivers().consumersBefore(x, change);
    EXPECT_EQ(change.before, (Ids{gid(21), gid(21)}));
    MUEntry* remote = a.connector().getMU(gid(2));
    ASSERT_NE(remote, nullptr);
    remote->setDisconnected();
    a.connector().releaseMU(remote);
    ServiceEntry* s23 = local.getService(gid(23));
    ASSERT_NE(s23, nullptr);
    // 23 now holds both the refusing and the accepting filter and becomes a consumer, so one
    // accepting filter is enough.
    EXPECT_EQ(0, s23->addFilter(store, accepts, &conf));
    local.releaseService(s23);
    // after is {21, 23}: 21 once through the local MainUnit and 23 newly; keep lists 21 as often
    // as before held it, lose stays empty and gain holds only 23.
    a.fw().receivers().consumersAfter(x, change);
    EXPECT_EQ(change.after, (Ids{gid(21), gid(23)}));
    EXPECT_EQ(change.keep, (Ids{gid(21), gid(21)}));
    EXPECT_TRUE(change.lose.empty());
    EXPECT_EQ(change.gain, (Ids{gid(23)}));

    // The handles go back while a, and with it the store they came from, still exists.
    freeObjHandle(store, x);
    freeObjHandle(store, accepts);
    freeObjHandle(store, refuses);
}

// An object request goes to the link service only while group 3's link is switched on, names a
// service other than this one and the request touches a group-3 attribute other than the enable
// byte; otherwise it goes to the owner, or to the MainUnit when there is no owner.
TEST(ServiceConsumers, AddresseeOfObjectRequests) {
    TempFolder data;
    MainUnitEnd mu(gid(1), gid(7));
    GroupService a(data.path(), mu.port(), gid(7), gid(10));
    ASSERT_TRUE(eventually([&] { return a.linked(gid(1)); }));
    ObjManager& store = a.store();

    RequestMsg msg;
    // With an empty ID the request is addressed to MainUnit 1, the one the service linked to; with
    // a service ID, to that service.
    a.fw().receivers().setMsgAddressee(msg, Binary16());
    EXPECT_EQ(msg.getResponderType(), EDDIEndpointType_MainUnit);
    EXPECT_EQ(msg.getResponderID(), gid(1));
    a.fw().receivers().setMsgAddressee(msg, gid(30));
    EXPECT_EQ(msg.getResponderType(), EDDIEndpointType_Service);
    EXPECT_EQ(msg.getResponderID(), gid(30));

    // Group 3 is linked: attribute 4 names the link service, attribute 5 switches the link on.
    {
        // The type is built and defined under the store lock, which also covers freeing the
        // definition handle with the Unsave call.
        KessTools::CriticalSection::Lock lock(store.getLock());
        ObjHandle* def = nullptr;
        ASSERT_EQ(0, TypeDef(kLinked, "Linked")
                         .standardGroups()
                         .group(3, GroupOption::PUBLIC, 0xFF, 1)
                         .attrib<std::int32_t>(3, "Value", 3, KessTypes::EDataType_INT32, 0)
                         .attrib<Binary16>(4, "Link", 3, KessTypes::EDataType_ID, Binary16())
                         .attrib<std::uint8_t>(5, "Enable", 3, KessTypes::EDataType_BYTE, 0)
                         .createObject(store, def));
        // defineType registers the type from the definition object, whose handle is freed right
        // after; the object of type kLinked below is created from that definition.
        ASSERT_EQ(0, store.defineType(def));
        freeObjHandleUnsave(&store, def);
    }
    MUEntry& local = a.connector().localMU();
    // Services 40 and 41 are connected entries of the local MainUnit; 42 and 43, used below, never
    // get an entry.
    for (const Binary16& id : {gid(40), gid(41)}) {
        ServiceEntry* s = local.addService(id);
        s->setConnected();
        local.releaseService(s);
    }
    ObjHandle* obj = a.own(kLinked, gid(600), gid(40));
    auto set = [&](const Binary16& link, std::uint8_t enable) {
        KessTools::CriticalSection::Lock lock(store.getLock());
        store.setAttribUnsave<DT::ID>(obj, false, 2000, Binary16(), 4, &link, 1, false);
        store.setAttribUnsave<DT::Byte>(obj, false, 2000, Binary16(), 5, &enable, 1, false);
    };
    // One row per call: link and enable are written first, then attrib and owner go to
    // addressObjRequest; type and responder are checked only when result is 0.
    struct Case {
        Binary16 link;
        std::uint8_t enable;
        std::uint8_t attrib;
        Binary16 owner;
        std::int32_t result;
        std::uint8_t type;
        Binary16 responder;
    };
    // gid(10) is this service's own ID, so the fourth row links the object to itself; 42 and 43
    // have no entry, giving the non-zero results of the fifth and sixth rows.
    const Case cases[] = {
        {gid(41), 0, 3, gid(40), 0, EDDIEndpointType_Service, gid(40)},                  // link off: the owner
        {gid(41), 1, 3, gid(40), 0, EDDIEndpointType_Service, gid(41)},                  // link on: the link service
        {gid(41), 1, 5, gid(40), 0, EDDIEndpointType_Service, gid(40)},                  // the enable byte: the owner
        {gid(10), 1, 3, gid(40), 0, EDDIEndpointType_Service, gid(40)},                  // a link to itself is none
        {gid(42), 1, 3, gid(40), static_cast<std::int32_t>(0xFFF00DFF), 0, Binary16()},  // link unavailable
        {gid(41), 0, 3, gid(43), static_cast<std::int32_t>(0xFFF05C2F), 0, Binary16()},  // owner not connected
        {gid(41), 0, 3, Binary16(), 0, EDDIEndpointType_MainUnit, gid(1)},               // no owner
    };
    for (const Case& c : cases) {
        set(c.link, c.enable);
        RequestMsg request;
        // set takes and releases the store lock on its own, so this iteration takes it only
        // afterwards and holds it across addressObjRequest until the loop body ends.
        KessTools::CriticalSection::Lock lock(store.getLock());
        EXPECT_EQ(c.result, a.fw().receivers().addressObjRequest(request, obj, 3, c.attrib, c.owner));
        // A failed call leaves the request's addressee unchecked.
        if (c.result != 0) continue;
        EXPECT_EQ(request.getResponderType(), c.type);
        EXPECT_EQ(request.getResponderID(), c.responder);
    }
    freeObjHandle(&store, obj);
}

// A fresh object's attribute 2 is not all ones; writing Binary16::MAX there turns the check true,
// and a null handle answers false.
TEST(ServiceConsumers, AttributeTwoAllOnesMarksObjectsKeptFromOthers) {
    TestStore s;
    ObjHandle* h = s.create(kContext, gid(5));
    EXPECT_FALSE(s.mng.isObjAttrib2AllOnes(h));
    // The Unsave call is made with the store lock entered and left by hand around it.
    s.mng.getLock().enter();
    s.mng.setAttribUnsave<DT::ID>(h, false, 2000, Binary16(), 2, &Binary16::MAX, 1, false);
    s.mng.getLock().leave();
    EXPECT_TRUE(s.mng.isObjAttrib2AllOnes(h));
    ObjHandle* none = nullptr;
    EXPECT_FALSE(s.mng.isObjAttrib2AllOnes(none));
    s.release(h);
}

// The requester's side: the MainUnit answers a change request; the wait of the action that sent it ends
// after the answer's callbacks ran.
TEST(ServiceAnswers, ChangeAnswerEndsTheWaitAfterItsCallbacks) {
    TempFolder data;
    MainUnitEnd mu(gid(1), gid(7));
    GroupService b(data.path(), mu.port(), gid(7), gid(11));
    // ASSERT_NO_FATAL_FAILURE stops the test when actConnected's own assertions fail.
    ASSERT_NO_FATAL_FAILURE(b.actConnected(mu));
    ObjHandle* x = b.own(kContext, gid(501), gid(1));

    // Atomic counters, as the callbacks may run on another thread than the one that reads the
    // counts.
    struct Seen {
        std::atomic<int> changes{0};
        std::atomic<int> completed{0};
    } seen;
    b.api().addOnObjChange(
        [](void* ctx, ServiceAPI*, const ServiceHandle&, const ChangesMap&, short, const unsigned int&,
           const EEventOrigin& origin) {
            // Only changes from the MainUnit are counted, the origin the answer's change carries.
            if (origin == EEventOrigin_MainUnit) ++static_cast<Seen*>(ctx)->changes;
        },
        &seen);
    b.api().addOnRequestCompleted(
        [](void* ctx, ServiceAPI*, const unsigned int&, const ServiceHandle&, const ChangesMap&, short,
           const std::int64_t&, KessTypes::KVAError*) { ++static_cast<Seen*>(ctx)->completed; },
        &seen);

    // The request, sent inside an action (as a write does).
    ASSERT_EQ(0, b.api().beginAction(false));
    // getNextReqID hands out the request ID that the answer must carry back.
    std::uint32_t requestId = 0;
    b.connector().getNextReqID(requestId);
    RequestMsg request;
    request.setSender(EDDIEndpointType_Service, gid(11));
    request.setRequester(EDDIEndpointType_Service, gid(11));
    b.fw().receivers().setMsgAddressee(request, Binary16());
    request.setReqID(requestId);
    // attachWaitId ties the request ID to the action begun above; the answer must bring the same
    // wait ID back for waitAction to end.
    request.setWaitID(b.fw().actions().attachWaitId(requestId));
    // level 7 becomes gid(7), written as attribute 2's new value and checked after the answer.
    const std::int32_t level = 7;
    {
        KessTools::CriticalSection::Lock lock(b.store().getLock());
        ObjectRequest payload(ERequestObjType_Change);
        KessTypes::KVAArray values;
        values.clear(KessTypes::EDataType_ID);
        values.addID(gid(level));
        // The change request for attribute 2 of x is written under B's store lock.
        ASSERT_EQ(0, ObjMsgReaderWriter::writeAttrRequest(payload, &b.store(), x, request, 2, values));
    }
    ASSERT_EQ(0, b.connector().send(&request));

    // The MainUnit end picks out the frame by request ID, so other traffic reaching it is skipped.
    auto received = mu.waitFor<RequestMsg>([&](const RequestMsg& m) { return m.getReqID() == requestId; });
    ASSERT_NE(received, nullptr);
    ResponseMsg answer;
    answer.setResponder(EDDIEndpointType_MainUnit, gid(1));
    answer.setRequester(EDDIEndpointType_Service, gid(11));
    answer.setReqID(received->getReqID());
    // Request and wait IDs are copied from what arrived, so the answer matches B's pending request
    // and action.
    answer.setWaitID(received->getWaitID());
    // The response is seeded from the request's payload, and convertObjRequestToResponse then
    // carries the requested content over into the answer.
    ObjectResponse response(payloadOf<ObjectRequest>(*received));
    ASSERT_TRUE(response.write(answer));
    ASSERT_EQ(0, ObjMsgReaderWriter::convertObjRequestToResponse(answer, *received, response));
    ASSERT_EQ(0, mu.sendTo(gid(11), answer));

    KessTypes::KVAError::Holder holder;
    // waitAction returns 0 after the answer is handled, and by then both counters are 1: the
    // change and completion callbacks ran before the wait ended.
    EXPECT_EQ(0, b.api().waitAction(holder));
    EXPECT_EQ(seen.changes.load(), 1);
    EXPECT_EQ(seen.completed.load(), 1);
    Binary16 context;
    // Attribute 2 of x now holds gid(7), the value the answer brought.
    EXPECT_EQ(0, b.store().getAttrib<DT::ID>(x, 2, &context, 0));
    EXPECT_EQ(context, gid(level));

    // A refusal ends the wait with its code.
    ASSERT_EQ(0, b.api().beginAction(false));
    std::uint32_t second = 0;
    b.connector().getNextReqID(second);
    // The first request is resent with fresh request and wait IDs; its payload is unchanged.
    request.setReqID(second);
    request.setWaitID(b.fw().actions().attachWaitId(second));
    ASSERT_EQ(0, b.connector().send(&request));
    received = mu.waitFor<RequestMsg>([&](const RequestMsg& m) { return m.getReqID() == second; });
    ASSERT_NE(received, nullptr);
    answer.setReqID(second);
    answer.setWaitID(received->getWaitID());
    ObjectResponse refusal(payloadOf<ObjectRequest>(*received));
    // The refusal carries an error code, which waitAction hands back.
    refusal.m_ErrorCode = static_cast<std::int32_t>(0xFFF02B5F);
    ASSERT_TRUE(refusal.write(answer));
    ASSERT_EQ(0, ObjMsgReaderWriter::convertObjRequestToResponse(answer, *received, refusal));
    ASSERT_EQ(0, mu.sendTo(gid(11), answer));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B5F), b.api().waitAction(holder));
    // A refusal applies nothing, so the change count stays at 1.
    EXPECT_EQ(seen.changes.load(), 1);
    freeObjHandle(&b.store(), x);
}

// The context word of a request names a handle kept by the framework: a time-out gives the handle back
// (and clears its read-only flag), an answer naming an unknown context is refused.
TEST(ServiceAnswers, RequestContextsAreGivenBackOnTimeOutAndUnknownOnesRefused) {
    TempFolder data;
    MainUnitEnd mu(gid(1), gid(7));
    GroupService b(data.path(), mu.port(), gid(7), gid(11));
    ASSERT_TRUE(eventually([&] { return b.linked(gid(1)); }));
    ObjManager& store = b.store();
    ObjHandle* x = nullptr;
    // x is created with one reference and marked read-only before it is handed over.
    ASSERT_EQ(0, store.newObj(x, kContext, gid(520), 1000, gid(11)));
    store.setReadOnly(x, true);
    // putRequestContext keeps a second reference, added by addObjHandleRef, and returns a non-zero
    // key under which peekRequestContext finds x without taking it.
    const std::uint32_t key = b.fw().receivers().putRequestContext(addObjHandleRef(&store, x));
    EXPECT_NE(key, 0u);
    EXPECT_EQ(b.fw().receivers().peekRequestContext(key), x);
    EXPECT_EQ(x->getRefCount(), 2u);

    std::atomic<int> errors{0};  // counted on the event thread
    b.api().addOnError(
        [](void* ctx, ServiceAPI*, const int& code) {
            *static_cast<std::atomic<int>*>(ctx) += code == static_cast<std::int32_t>(0xFFF02BA8);
        },
        &errors);
    RequestMsg request;
    request.setDataType(ECustomMsgDataType_ObjectRequest);
    request.setContext(key);
    // A timed-out object request with that key in its context word makes the framework give the
    // kept handle back.
    b.fw().onRequestTimeout(&request, 5000);
    // Reference count back to 1, the read-only flag cleared and the key gone, so
    // takeRequestContext finds nothing; the OnError arrives later on the event thread, hence
    // eventually.
    EXPECT_EQ(x->getRefCount(), 1u);
    bool readOnly = true;
    store.getReadOnly(x, readOnly);
    EXPECT_FALSE(readOnly);
    EXPECT_EQ(b.fw().receivers().takeRequestContext(key), nullptr);
    EXPECT_TRUE(eventually([&] { return errors == 1; }));

    ResponseMsg answer;
    ObjectResponse created(1, 0);
    ASSERT_TRUE(created.write(answer));
    ASSERT_TRUE(writeObjHeader(created.m_ObjHeader, answer));
    // key + 1 was never handed out, so the answer names an unknown context and
    // processObjectResponse refuses it with the code checked here.
    answer.setContext(key + 1);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B3), b.fw().incoming().processObjectResponse(&answer));
    freeObjHandle(&store, x);
}

}  // namespace
