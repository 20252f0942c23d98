// Event delivery: received objects enter the store only when their events are delivered; other services'
// change requests are decided by the application, carried out, answered and published.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <map>
#include <mutex>

#include "ServiceGroupFixture.h"
#include "KessVaro/CommandRequest.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/ServiceEntry.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/SyncPayloads.h"
#include "ddi/messages/SystemChangePayloads.h"
#include "objstore/ClassTree.h"
#include "service/ServiceCallouts.h"
#include "support/LogCapture.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

// Reads the error code from an answer's ObjectResponse payload.
std::int32_t errorOf(const ResponseMsg& answer) { return payloadOf<ObjectResponse>(answer).m_ErrorCode; }

// An attribute change request for an object as the given store holds it (count ID values).
RequestMsg changeRequest(ObjManager& store, ObjHandle* obj, std::uint8_t attrib, const Binary16& value,
                         std::uint8_t requesterType, const Binary16& requester, const Binary16& responder,
                         std::uint32_t reqId, int count = 1) {
    // Sender and requester are the same endpoint and the responder is always a service; a wait ID
    // is left for the caller to set when one is needed.
    RequestMsg request;
    request.setSender(requesterType, requester);
    request.setRequester(requesterType, requester);
    request.setResponder(EDDIEndpointType_Service, responder);
    request.setReqID(reqId);
    // The store lock is held until the request is returned, across writeAttrRequest, which reads
    // obj from that store; obj must belong to store.
    KessTools::CriticalSection::Lock lock(store.getLock());
    ObjectRequest payload(ERequestObjType_Change);
    KessTypes::KVAArray values;
    values.clear(KessTypes::EDataType_ID);
    // count copies of value make the array: count 2 gives attribute two values, enough to change
    // its length.
    for (int i = 0; i < count; ++i) values.addID(value);
    EXPECT_EQ(0, ObjMsgReaderWriter::writeAttrRequest(payload, &store, obj, request, attrib, values));
    return request;
}

// The get's result is ignored, so a failed read gives a default-constructed Binary16.
Binary16 attribOf(ObjManager& store, ObjHandle* obj, std::uint8_t attrib) {
    Binary16 value;
    store.getAttrib<DT::ID>(obj, attrib, &value, 0);
    return value;
}

// A publication's event is queued on arrival; the object enters the store and OnObjNew runs only
// when dispatchPending delivers it on this thread.
TEST(ServiceDelivery, PublishedNewObjectEntersTheStoreOnlyWhenDelivered) {
    TempFolder data;
    MainUnitEnd mu(gid(1), gid(7));
    GroupService a(data.path(), mu.port(), gid(7), gid(10), 2);  // delivered on this thread only
    ASSERT_NO_FATAL_FAILURE(a.actConnected(mu));
    int created = 0;
    // created counts only new objects whose origin is the MainUnit.
    a.api().addOnObjNew([](void* ctx, ServiceAPI*, const ServiceHandle&, const unsigned int&,
                           const EEventOrigin& origin) { *static_cast<int*>(ctx) += origin == EEventOrigin_MainUnit; },
                        &created);

    // A separate scratch store builds the frames, so the service's own store holds nothing of the
    // object before delivery.
    TestStore scratch;
    ObjHandle* obj = scratch.create(kContext, gid(800), false);
    PublishMsg msg;
    ASSERT_EQ(0,
              wholeObjectPublish(scratch.mng, obj, gid(20), EObjAccessSpecifier_Public, EObjClassifier_Standard, msg));
    ASSERT_EQ(0, mu.sendTo(gid(10), msg));
    // poll returns 1 once the event handler's wait handle is readable within 5 s, showing the
    // event is queued.
    pollfd pending{a.fw().eventHandler()->getWaitHandle(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&pending, 1, 5000));
    // Queued but not delivered: the object is not yet registered and no callback ran.
    EXPECT_FALSE(a.store().isObjRegistered(kContext, gid(800)));
    EXPECT_EQ(created, 0);
    a.fw().eventHandler()->dispatchPending();
    EXPECT_TRUE(a.store().isObjRegistered(kContext, gid(800)));
    EXPECT_EQ(created, 1);

    // A change request for an object the service does not have is answered at once.
    ObjHandle* unknown = scratch.create(kContext, gid(801), false);
    // 801 exists only in scratch, so the service has no such object.
    RequestMsg request =
        changeRequest(scratch.mng, unknown, 2, gid(5), EDDIEndpointType_MainUnit, gid(1), gid(10), 901);
    ASSERT_EQ(0, mu.sendTo(gid(10), request));
    // The answer is awaited without dispatchPending, so it comes from the arrival, not from a
    // delivery.
    auto answer = mu.waitFor<ResponseMsg>([](const ResponseMsg& m) { return m.getReqID() == 901; });
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(errorOf(*answer), static_cast<std::int32_t>(0xFFF02BEC));
    scratch.release(obj);
    scratch.release(unknown);
}

// Publishing attribute 0, the valid flag, as false gives an OnObjChange naming attribute 0 with
// group 0 and then an OnObjValidChange with false; publishing attribute 2 gives its change alone.
TEST(ServiceDelivery, ValidFlagPublishCallsChangeThenValidChange) {
    TempFolder data;
    MainUnitEnd mu(gid(1), gid(7));
    GroupService a(data.path(), mu.port(), gid(7), gid(10));
    ASSERT_NO_FATAL_FAILURE(a.actConnected(mu));
    ObjHandle* x = a.own(kContext, gid(810), gid(20));
    // A mutex guards seen, as the callbacks add to it on the event thread while the test reads it.
    struct Calls {
        std::mutex mutex;
        std::vector<std::string> seen;
        void add(std::string s) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(std::move(s));
        }
    } calls;
    a.api().addOnObjChange(
        [](void* c, ServiceAPI*, const ServiceHandle&, const ChangesMap& groups, short attrib, const unsigned int&,
           const EEventOrigin&) {
            // Each entry is "change" and the attribute, with " g0" when group 0 is among the
            // changed groups.
            static_cast<Calls*>(c)->add("change " + std::to_string(attrib) + (groups.testID(0) ? " g0" : ""));
        },
        &calls);
    a.api().addOnObjValidChange([](void* c, ServiceAPI*, const ServiceHandle&, bool valid, const unsigned int&,
                                   const EEventOrigin&) { static_cast<Calls*>(c)->add(valid ? "valid" : "invalid"); },
                                &calls);
    // Two publications follow: attribute 0 as bool false, then attribute 2 as one ID.
    for (std::uint8_t attrib : {std::uint8_t{0}, std::uint8_t{2}}) {
        PublishMsg msg;
        {
            KessTools::CriticalSection::Lock lock(a.store().getLock());
            ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_Standard, EObjPublication_Normal);
            KessTypes::KVAArray values;
            if (attrib == 0) {
                values.clear(KessTypes::EDataType_BOOL);
                values.addBool(false);
            } else {
                values.clear(KessTypes::EDataType_ID);
                values.addID(gid(3));
            }
            ASSERT_EQ(0, ObjMsgReaderWriter::writeAttrPublish(payload, &a.store(), x, msg, attrib, values, nullptr));
        }
        ASSERT_EQ(0, mu.sendTo(gid(10), msg));
    }
    // Three calls are expected in all, two from the first publication and one from the second.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(calls.mutex);
        return calls.seen.size() == 3;
    }));
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"change 0 g0", "invalid", "change 2"}));
    bool valid = true;
    // The store holds false for attribute 0 once the publication is delivered.
    EXPECT_EQ(0, a.store().getAttrib<DT::Bool>(x, 0, &valid, 0));
    EXPECT_FALSE(valid);
    freeObjHandle(&a.store(), x);
}

// A change request for the service's own object is carried out and answered with 0 though no
// OnObjChangeRequest is registered; one for another object is refused with an error code and
// leaves attribute 2 as it was.
TEST(ServiceDelivery, ServiceObjectChangesAreAppliedWithoutAskingOthersAreRefusedWithoutACallback) {
    TempFolder data;
    MainUnitEnd mu(gid(1), gid(7));
    GroupService a(data.path(), mu.port(), gid(7), gid(10));
    ASSERT_NO_FATAL_FAILURE(a.actConnected(mu));
    // The framework's own entry holds the handle of the service's own object, the target of the
    // first request.
    ObjHandle* own = a.fw().ownEntry()->m_pObjHandle;
    ObjHandle* x = a.own(kContext, gid(820), gid(10));

    // Both requests come from MainUnit 1 to service 10, with IDs 910 and 911 to tell the answers
    // apart.
    RequestMsg ofService = changeRequest(a.store(), own, 14, gid(333), EDDIEndpointType_MainUnit, gid(1), gid(10), 910);
    RequestMsg ofOther = changeRequest(a.store(), x, 2, gid(334), EDDIEndpointType_MainUnit, gid(1), gid(10), 911);
    ASSERT_EQ(0, mu.sendTo(gid(10), ofService));
    ASSERT_EQ(0, mu.sendTo(gid(10), ofOther));
    auto accepted = mu.waitFor<ResponseMsg>([](const ResponseMsg& m) { return m.getReqID() == 910; });
    auto refused = mu.waitFor<ResponseMsg>([](const ResponseMsg& m) { return m.getReqID() == 911; });
    ASSERT_NE(accepted, nullptr);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(errorOf(*accepted), 0);
    // Attribute 14 of the service's object now holds the requested gid(333).
    EXPECT_EQ(attribOf(a.store(), own, 14), gid(333));
    EXPECT_EQ(errorOf(*refused), static_cast<std::int32_t>(0xFFF02B5F));
    // Attribute 2 of x keeps its default value.
    EXPECT_EQ(attribOf(a.store(), x, 2), Binary16());
    freeObjHandle(&a.store(), x);
}

// B asks A to change A's object. A's application accepts; A persists, answers, sends the change to the
// service that saw the object before and the whole object to the one that sees it now; B's wait ends
// after the answer's callbacks ran.
TEST(ServiceDelivery, AcceptedChangeRequestIsPersistedAnsweredAndPublished) {
    // storeOfA and conf are declared before the services so they outlive them, as A's entries keep
    // filters compiled with both.
    ObjManager* storeOfA = nullptr;
    SelectConf conf;
    TempFolder data;
    MainUnitEnd mu(gid(1), gid(7));
    GroupService a(data.path(), mu.port(), gid(7), gid(10));
    // A and B share the data folder and MainUnit; they differ in ID, 10 and 11.
    GroupService b(data.path(), mu.port(), gid(7), gid(11));
    ASSERT_TRUE(eventually([&] { return a.linked(gid(1)) && b.linked(gid(1)); }));
    // Two bare services registered at the MainUnit, 61 and 62, receive A's publications as raw
    // frames.
    RawService sawIt(mu.port(), gid(61), gid(7));
    RawService gainsIt(mu.port(), gid(62), gid(7));
    MUEntry& local = a.connector().localMU();
    // A's local MainUnit must list both bare services as connected, and the MainUnit must have
    // both group services logged on, before filters are attached.
    ASSERT_TRUE(eventually([&] {
        return local.isServiceConnected(gid(61)) && local.isServiceConnected(gid(62)) && mu.loggedOn(gid(10)) &&
               mu.loggedOn(gid(11));
    }));
    storeOfA = a.fw().store();
    const Binary16 wanted = gid(444);
    // byType lets 61 see every kContext object, x included, before the change; byValue filters on
    // the value wanted, which x takes only through the change, so 62 gains x by it.
    ObjHandle* byType = subscribeFilter(*storeOfA, kContext);
    ObjHandle* byValue = subscribeFilter(*storeOfA, 0, &wanted);
    for (auto [id, filter] : {std::pair{gid(61), byType}, std::pair{gid(62), byValue}}) {
        ServiceEntry* s = local.getService(id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(0, s->addFilter(storeOfA, filter, &conf));
        local.releaseService(s);
    }
    // Pending synchronisation is dropped and both services are put in CONNECTED directly, so the
    // change is handled in the connected state.
    ASSERT_NO_FATAL_FAILURE(dropPendingSync(a.fw(), mu));
    ASSERT_NO_FATAL_FAILURE(dropPendingSync(b.fw(), mu));
    a.fw().sessions().setServiceState(EServiceState_CONNECTED);
    b.fw().sessions().setServiceState(EServiceState_CONNECTED);
    ObjHandle* x = a.own(kContext, gid(830), gid(10));
    ObjHandle* copy = b.own(kContext, gid(830), gid(10));

    // The owner's callbacks run without the store lock: one that waits for an answer of its own cannot
    // hold up the connector, which needs that lock.
    struct Owner {
        ObjManager* store = nullptr;
        std::atomic<int> asked{0};
        std::atomic<int> applied{0};
        std::atomic<int> underLock{0};
    } owner;
    owner.store = storeOfA;
    a.api().addOnObjChangeRequest(
        [](void* c, ServiceAPI*, const ServiceHandle&, const ServiceHandle&, const ChangesMap& groups, short attrib,
           int& result) {
            auto* o = static_cast<Owner*>(c);
            // Only attribute 2 in group 2 is accepted with result 0; any other request keeps the
            // result it was given.
            if (groups.testID(2) && attrib == 2) result = 0;
            // Adds 1 for every callback run while this thread holds A's store lock.
            o->underLock += o->store->getLock().isHeldByCurrentThread();
            ++o->asked;
        },
        &owner);
    a.api().addOnObjChange(
        [](void* c, ServiceAPI*, const ServiceHandle&, const ChangesMap&, short, const unsigned int&,
           const EEventOrigin& origin) {
            auto* o = static_cast<Owner*>(c);
            o->underLock += o->store->getLock().isHeldByCurrentThread();
            // applied counts only changes whose origin is the request.
            if (origin == EEventOrigin_Request) ++o->applied;
        },
        &owner);
    std::atomic<int> answered{0};
    b.api().addOnObjChange([](void* c, ServiceAPI*, const ServiceHandle&, const ChangesMap&, short, const unsigned int&,
                              const EEventOrigin&) { ++*static_cast<std::atomic<int>*>(c); },
                           &answered);

    ASSERT_EQ(0, b.api().beginAction(false));
    std::uint32_t reqId = 0;
    b.connector().getNextReqID(reqId);
    // B asks service 10, A, to set attribute 2 of its copy to wanted.
    RequestMsg request = changeRequest(b.store(), copy, 2, wanted, EDDIEndpointType_Service, gid(11), gid(10), reqId);
    // The wait ID ties A's answer to the action B began, so waitAction ends on it.
    request.setWaitID(b.fw().actions().attachWaitId(reqId));
    ASSERT_EQ(0, b.connector().send(&request));
    KessTypes::KVAError::Holder holder;
    EXPECT_EQ(0, b.api().waitAction(holder));
    EXPECT_EQ(answered.load(), 1);  // the answer's callbacks ran before the wait ended
    EXPECT_EQ(attribOf(b.store(), copy, 2), wanted);
    EXPECT_EQ(attribOf(a.store(), x, 2), wanted);
    // asked is 1 by the time B's wait ends, as the owner decides before it answers; applied may
    // still be pending, hence eventually.
    EXPECT_EQ(owner.asked.load(), 1);
    EXPECT_TRUE(eventually([&] { return owner.applied.load() == 1; }));
    // None of A's callbacks ran while the store lock was held.
    EXPECT_EQ(owner.underLock.load(), 0);

    // Returns a default ObjectPublish when no frame comes, so the checks below fail on its fields
    // instead of reading an empty frame.
    auto published = [](RawService& s) {
        auto frame = s.nextPublish(ECustomMsgDataType_ObjectPublish);
        ObjectPublish p;
        if (frame.empty()) return p;
        PublishMsg msg(frame.data(), static_cast<std::uint32_t>(frame.size()));
        p.read(msg);
        readObjHeader(p.m_ObjHeader, msg);
        return p;
    };
    // 61 saw x before, so it gets only the changed attribute, as a Normal publication.
    const ObjectPublish normal = published(sawIt);
    EXPECT_EQ(normal.m_ObjHeader.ID, gid(830));
    EXPECT_EQ(normal.m_ObjContentType, EObjContentType_Attrib);
    EXPECT_EQ(normal.m_PublishObjPublication, EObjPublication_Normal);
    // 62 sees x only now, so it gets the whole object as First, with a private access specifier.
    const ObjectPublish first = published(gainsIt);
    EXPECT_EQ(first.m_ObjHeader.ID, gid(830));
    EXPECT_EQ(first.m_ObjContentType, EObjContentType_Object);
    EXPECT_EQ(first.m_ObjAccessSpecifier, EObjAccessSpecifier_Private);
    EXPECT_EQ(first.m_PublishObjPublication, EObjPublication_First);

    // Persisted: the private store read again holds the change.
    freeObjHandle(storeOfA, x);
    freeObjHandle(storeOfA, byType);
    freeObjHandle(storeOfA, byValue);
    freeObjHandle(&b.store(), copy);
    // Every handle into A's store is freed before deinitialise, and releaseObjList hands back
    // m_pOwn first.
    a.api().releaseObjList(a.m_pOwn);
    ASSERT_EQ(0, a.api().deinitialise());
    // Reinitialised with the same group, name and ID 10, A reads its private store again, where
    // 830 keeps wanted.
    ASSERT_EQ(0, a.api().initialise(a.m_pOwn, gid(7), L"svc", gid(10)));
    ObjHandle* again = nullptr;
    ASSERT_EQ(0, a.store().getObj(again, kContext, gid(830)));
    EXPECT_EQ(attribOf(a.store(), again, 2), wanted);
    freeObjHandle(&a.store(), again);
}

// Another service asks this one to create an object it will own: refused without a callback, else
// registered for this service, kept in its private store and answered.
TEST(ServiceDelivery, CreateRequestIsDecidedByTheApplication) {
    TempFolder data;
    MainUnitEnd mu(gid(1), gid(7));
    GroupService a(data.path(), mu.port(), gid(7), gid(10));
    ASSERT_NO_FATAL_FAILURE(a.actConnected(mu));
    TestStore scratch;
    // Builds a register request from MainUnit 1 to service 10 for an object made in scratch, then
    // frees the scratch object; the frame carries all the service gets.
    auto createRequest = [&](const Binary16& id, std::uint32_t reqId) {
        ObjHandle* obj = scratch.create(kContext, id, false);
        RequestMsg request;
        request.setRequester(EDDIEndpointType_MainUnit, gid(1));
        request.setResponder(EDDIEndpointType_Service, gid(10));
        request.setReqID(reqId);
        // The scratch lock covers getObjProperties, writeObjRequest and the Unsave free.
        KessTools::CriticalSection::Lock lock(scratch.mng.getLock());
        ObjProps props;
        scratch.mng.getObjProperties(obj, props);
        ObjectRequest payload(ERequestObjType_Register);
        EXPECT_EQ(0, ObjMsgReaderWriter::writeObjRequest(payload, &scratch.mng, obj, props, request, false));
        freeObjHandleUnsave(&scratch.mng, obj);
        return request;
    };
    // Without an OnObjCreateRequest callback, request 920 is refused with an error code and
    // nothing is registered.
    RequestMsg first = createRequest(gid(850), 920);
    ASSERT_EQ(0, mu.sendTo(gid(10), first));
    auto refused = mu.waitFor<ResponseMsg>([](const ResponseMsg& m) { return m.getReqID() == 920; });
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(errorOf(*refused), static_cast<std::int32_t>(0xFFF02B5F));
    EXPECT_FALSE(a.store().isObjRegistered(kContext, gid(850)));

    std::atomic<int> created{0};  // counted on the event thread, read here
    // From here every create request is accepted with result 0.
    a.api().addOnObjCreateRequest([](void*, ServiceAPI*, const ServiceHandle&, int& result) { result = 0; }, nullptr);
    a.api().addOnObjNew([](void* ctx, ServiceAPI*, const ServiceHandle&, const unsigned int&,
                           const EEventOrigin& origin) {
                            *static_cast<std::atomic<int>*>(ctx) += origin == EEventOrigin_Request ? 1 : 0;
                        },
                        &created);
    RequestMsg second = createRequest(gid(851), 921);
    ASSERT_EQ(0, mu.sendTo(gid(10), second));
    auto accepted = mu.waitFor<ResponseMsg>([](const ResponseMsg& m) { return m.getReqID() == 921; });
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(errorOf(*accepted), 0);
    // The answer names the register request it answers.
    EXPECT_EQ(payloadOf<ObjectResponse>(*accepted).m_ResponseObjType, ERequestObjType_Register);
    ObjHandle* obj = nullptr;
    ASSERT_EQ(0, a.store().getObj(obj, kContext, gid(851)));
    Binary16 owner;
    // The new object is owned by service 10, which the request named as responder.
    a.store().getObjOwner(obj, owner);
    EXPECT_EQ(owner, gid(10));
    // OnObjNew with Request origin arrives on the event thread, hence the atomic counter and
    // eventually.
    EXPECT_TRUE(eventually([&] { return created == 1; }));
    freeObjHandle(&a.store(), obj);
}

// Handled directly on the test thread, which also delivers (events of the creating thread).
// The table of event kinds delivers every event the framework raises, each through one row: a
// second row of a type would never be reached, a missing one reports the event as unknown.
TEST(ServiceDelivery, EveryRaisedEventHasOneRowWithADelivery) {
    // rows counts, per event type, the table rows that carry it; operator[] makes a type without a
    // row read as 0.
    std::map<std::int32_t, int> rows;
    for (const ServiceCallouts::EventKind& kind : ServiceCallouts::eventKinds()) {
        // A row without a delivery is reported under its type's name.
        EXPECT_TRUE(kind.deliver) << evtTypeName(kind.type);
        ++rows[kind.type];
    }
    // Every type from OnObjectChange to OnUserSwitched needs exactly one row.
    for (std::int32_t type = OnObjectChange; type <= OnUserSwitched; ++type)
        EXPECT_EQ(1, rows[type]) << evtTypeName(type);
    // Evt_Type_Invalid and OnDeinit must have no row.
    EXPECT_EQ(0u, rows.count(Evt_Type_Invalid) + rows.count(OnDeinit));
}

TEST(ServiceDelivery, EdgesOfDispatchAndDelivery) {
    // The log is captured at error level, where the unknown-event and failure lines go.
    LogCapture log(KessTools::ELogLevel_ERROR);
    TempFolder data;
    MainUnitEnd mu(gid(1), gid(7));
    // With 2, events are delivered on this thread, so errors can be a plain vector.
    GroupService a(data.path(), mu.port(), gid(7), gid(10), 2);
    ASSERT_TRUE(eventually([&] { return a.linked(gid(1)); }));
    std::vector<int> errors;
    a.api().addOnError(
        [](void* ctx, ServiceAPI*, const int& code) { static_cast<std::vector<int>*>(ctx)->push_back(code); }, &errors);
    EvtHandler& events = *a.fw().eventHandler();

    // Kinds nobody raises are reported as unknown.
    a.fw().processEvent(std::make_unique<Evt>(OnDeinit).get());
    // 36 is a value with no row; its name shows as unknown in the log.
    a.fw().processEvent(std::make_unique<Evt>(static_cast<EEvtType>(36)).get());
    EXPECT_TRUE(log.contains("unknown event type, evt.m_type=OnDeinit (1)", KessTools::ELogLevel_ERROR));
    EXPECT_TRUE(log.contains("unknown event type, evt.m_type=unknown (36)", KessTools::ELogLevel_ERROR));
    // Both unknown kinds raise OnError with the same code.
    EXPECT_EQ(errors, (std::vector<int>{static_cast<std::int32_t>(0xFFF02C43), static_cast<std::int32_t>(0xFFF02C43)}));

    // A GenericResponse with code 0 is still an OnError.
    errors.clear();
    ResponseMsg generic;
    // onDDIMsg queues the response and dispatchPending delivers it; OnError gets the code 0.
    GenericResponse(300, 0).write(generic);
    a.fw().onDDIMsg(&generic);
    events.dispatchPending();
    EXPECT_EQ(errors, std::vector<int>{0});

    // The answer to a system change the service asked for: only a refusal is an OnError, with the
    // refusal's code; neither that nor an accepted or unreadable answer is a failure of the service's.
    const auto refused = static_cast<std::int32_t>(0xFFF02BA9);
    struct Change {
        const char* what;
        std::int32_t code;
        bool cut;  // the code's last bytes missing
        std::vector<int> raised;
    };
    for (const Change& c : {Change{"refused", refused, false, {refused}}, Change{"accepted", 0, false, {}},
                            Change{"unreadable", refused, true, {}}}) {
        SCOPED_TRACE(c.what);
        errors.clear();
        ResponseMsg answer;
        answer.setReqID(400);
        ASSERT_TRUE(SystemChangeResponse(c.code).write(answer));
        if (c.cut) {
            // Two bytes are cut from the end of the payload, so the code cannot be read.
            ASSERT_TRUE(answer.resizePayload(answer.getPayloadLength() - 2, true));
        }
        a.fw().onDDIMsg(&answer);
        events.dispatchPending();
        // Only the refused row raises, with its own code; the accepted and cut rows raise nothing.
        EXPECT_EQ(c.raised, errors);
    }
    // None of the three answers logs a failed ResponseMsg.
    EXPECT_EQ(0u, log.count("processing ResponseMsg failed"));

    // Publications in state 4 do not reach the store; "Last" lets a known object go with its last handle.
    TestStore scratch;
    ObjHandle* unknown = scratch.create(kContext, gid(860), false);
    PublishMsg msg;
    ASSERT_EQ(
        0, wholeObjectPublish(scratch.mng, unknown, gid(20), EObjAccessSpecifier_Public, EObjClassifier_Standard, msg));
    // In MAINUNITAVAILABLE the publication of the unknown 860 is delivered but not stored.
    a.fw().sessions().setServiceState(EServiceState_MAINUNITAVAILABLE);
    a.fw().onDDIMsg(&msg);
    events.dispatchPending();
    EXPECT_FALSE(a.store().isObjRegistered(kContext, gid(860)));
    // known holds the KEEP flag once own registers it.
    ObjHandle* known = a.own(kContext, gid(861), gid(20));
    EXPECT_NE(known->getFlags() & ObjHandle::EFlag_KEEP, 0);
    ObjHandle* last = scratch.create(kContext, gid(861), false);
    // The Last publication of 861 is framed from a scratch copy with the same ID.
    ASSERT_EQ(0, wholeObjectPublish(scratch.mng, last, gid(20), EObjAccessSpecifier_Public, EObjClassifier_Standard,
                                    msg, EObjPublication_Last));
    // Back in CONNECTED, the Last publication is taken in and clears KEEP.
    a.fw().sessions().setServiceState(EServiceState_CONNECTED);
    a.fw().onDDIMsg(&msg);
    events.dispatchPending();
    EXPECT_EQ(known->getFlags() & ObjHandle::EFlag_KEEP, 0);
    // Freeing the last handle now unregisters 861.
    freeObjHandle(&a.store(), known);
    EXPECT_FALSE(a.store().isObjRegistered(kContext, gid(861)));
    scratch.release(unknown);
    scratch.release(last);
}

// One connected service whose events are delivered on the test's thread only, when it dispatches them.
class DeliveredHere : public ::testing::Test {
protected:
    // A fatal failure in actConnected ends SetUp, and gtest then skips the test body.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(a.actConnected(mu));
    }

    // Declared in this order, a is built after and destroyed before the MainUnit end and the
    // folder it uses.
    TempFolder data;
    MainUnitEnd mu{gid(1), gid(7)};
    GroupService a{data.path(), mu.port(), gid(7), gid(10), 2};
};

// A publication is read up to its object header where it arrives and from there on where it is
// delivered: a body cut short behind a sound head fails on delivery, with the body's code and the
// delivery's line, for a stored object (a change) and an unknown one (a new object) alike. A new
// object that failed leaves no trace: the application, told of the error only, hears of it as new
// when a sound publication follows.
TEST_F(DeliveredHere, PublicationCutShortBehindItsHeadFailsOnDelivery) {
    LogCapture log(KessTools::ELogLevel_ERROR);
    std::vector<int> errors;
    a.api().addOnError(
        [](void* ctx, ServiceAPI*, const int& code) { static_cast<std::vector<int>*>(ctx)->push_back(code); }, &errors);
    int created = 0;
    a.api().addOnObjNew([](void* ctx, ServiceAPI*, const ServiceHandle&, const unsigned int&,
                           const EEventOrigin&) { ++*static_cast<int*>(ctx); },
                        &created);
    // Events are delivered only when the test calls dispatchPending on this handler.
    EvtHandler& events = *a.fw().eventHandler();
    ObjHandle* stored = a.own(kContext, gid(880), gid(20));
    TestStore scratch;

    struct Case {
        const char* what;
        EObjContentType content;
        int id;  // gid(880) is stored, the others are not
        std::int32_t code;
        const char* line;
    };
    // Log line prefixes of the two deliveries; the code is appended to them.
    const char* change = "processing ONOBJECTCHANGE event failed, error code ";
    const char* added = "processing ONOBJECTNEW event failed, error code ";
    const Case cases[] = {
        {"attribute of a stored object", EObjContentType_Attrib, 880, Result::ATTR_HEADER_READ, change},
        {"group of a stored object", EObjContentType_Group, 880, Result::GRP_HEADER_READ, change},
        {"whole stored object", EObjContentType_Object, 880, Result::GRP_HEADER_READ, change},
        {"attribute of a new object", EObjContentType_Attrib, 881, Result::ATTR_HEADER_READ, added},
        {"group of a new object", EObjContentType_Group, 882, Result::GRP_HEADER_READ, added},
        {"whole new object", EObjContentType_Object, 883, Result::GRP_HEADER_READ, added},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        // The source object lives in scratch, so only its frame reaches the service.
        ObjHandle* source = scratch.create(kContext, gid(c.id), false);
        PublishMsg msg;
        {
            KessTools::CriticalSection::Lock lock(scratch.mng.getLock());
            ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_Standard, EObjPublication_Normal);
            // Attribute rows publish attribute 2 as one ID value.
            if (c.content == EObjContentType_Attrib) {
                KessTypes::KVAArray values;
                values.clear(KessTypes::EDataType_ID);
                values.addID(gid(3));
                ASSERT_EQ(0, ObjMsgReaderWriter::writeAttrPublish(payload, &scratch.mng, source, msg, 2, values, nullptr));
            } else if (c.content == EObjContentType_Group) {
                std::uint8_t group = 0;
                // The group holding attribute 2 is looked up, and the payload's object header is
                // filled from the object's properties before the group is written.
                ObjManager::getGroupPropID(source, 2, group);
                ObjProps props;
                ASSERT_EQ(0, scratch.mng.getObjProperties(source, props));
                payload.m_ObjHeader.assignFromProps(props);
                ASSERT_EQ(0, ObjMsgReaderWriter::writeGrpPublish(payload, &scratch.mng, source, msg, group, nullptr));
            }
        }
        // Whole-object rows are framed by wholeObjectPublish after the scratch lock is released.
        if (c.content == EObjContentType_Object) {
            ASSERT_EQ(0, wholeObjectPublish(scratch.mng, source, gid(20), EObjAccessSpecifier_Public,
                                            EObjClassifier_Standard, msg));
        }
        // One byte is cut from the end of the payload: the heads stay sound and only the body is
        // short.
        ASSERT_TRUE(msg.resizePayload(msg.getPayloadLength() - 1, true));
        a.fw().onDDIMsg(&msg);
        // Arrival reads only up to the object header, so no error is raised yet.
        EXPECT_TRUE(errors.empty());
        events.dispatchPending();
        // Delivery fails with the body's code: ATTR_HEADER_READ for an attribute, GRP_HEADER_READ
        // for a group or the whole object.
        EXPECT_EQ(errors, std::vector<int>{c.code});
        EXPECT_TRUE(log.contains(c.line + std::to_string(c.code)));
        // Only 880, stored before, is registered; a new object that failed is not.
        EXPECT_EQ(c.id == 880, a.store().isObjRegistered(kContext, gid(c.id)));
        // created stays 0 for every row: a failed new object raises no OnObjNew.
        EXPECT_EQ(created, 0);
        scratch.release(source);
    }
    // A sound publication of 883, which failed above, now enters the store as new.
    ObjHandle* sound = scratch.create(kContext, gid(883), false);
    PublishMsg msg;
    ASSERT_EQ(0, wholeObjectPublish(scratch.mng, sound, gid(20), EObjAccessSpecifier_Public, EObjClassifier_Standard, msg));
    a.fw().onDDIMsg(&msg);
    events.dispatchPending();
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(a.store().isObjRegistered(kContext, gid(883)));
    scratch.release(sound);
    freeObjHandle(&a.store(), stored);
}

// A publication whose object header names type 0, the meta-type of the type definitions (here an
// all-zero header, as a zero-filled frame brings), names no object: it is refused where it arrives as
// a header that cannot be read, before anything enters the store, whatever the state that would take
// it in.
TEST_F(DeliveredHere, PublicationNamingNoObjectIsRefusedBeforeItEntersTheStore) {
    LogCapture log(KessTools::ELogLevel_ERROR);
    int created = 0;
    std::vector<int> errors;
    a.api().addOnObjNew([](void* ctx, ServiceAPI*, const ServiceHandle&, const unsigned int&,
                           const EEventOrigin&) { ++*static_cast<int*>(ctx); },
                        &created);
    a.api().addOnError(
        [](void* ctx, ServiceAPI*, const int& code) { static_cast<std::vector<int>*>(ctx)->push_back(code); }, &errors);
    struct Case {
        const char* what;
        EServiceState state;
        bool syncRecord;
        std::int32_t code;
    };
    const Case cases[] = {
        {"published after log-on", EServiceState_CONNECTED, false, Result::OBJ_PUBLISH_HEADER_READ},
        {"published while synchronising", EServiceState_SYNCHRONISING, false, Result::OBJ_PUBLISH_HEADER_READ},
        {"synchronisation record", EServiceState_SYNCHRONISING, true, Result::SYNC_HEADER_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PublishMsg msg;
        // In the third row a synchronisation record takes the place of an object publication.
        if (c.syncRecord) {
            ASSERT_TRUE(SyncPublishObj(EObjAccessSpecifier_Public, EObjClassifier_Standard, SYNC_STATE_NEXT).write(msg));
        } else {
            ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_Standard, EObjPublication_Normal);
            payload.m_ObjContentType = EObjContentType_Object;
            ASSERT_TRUE(payload.write(msg));
        }
        // The default ObjHeader is written after the payload head, and 64 zero bytes follow as the
        // body.
        ASSERT_TRUE(writeObjHeader(ObjHeader(), msg));
        const std::vector<std::uint8_t> zeros(64, 0);
        ASSERT_TRUE(msg.appendPayload(zeros.data(), static_cast<std::uint32_t>(zeros.size())));
        // Each row sets the state the publication arrives in.
        a.fw().sessions().setServiceState(c.state);
        a.fw().onDDIMsg(&msg);
        // Dispatch runs so that anything queued would be delivered before the checks.
        a.fw().eventHandler()->dispatchPending();
        EXPECT_FALSE(a.store().isObjRegistered(0, Binary16::EMPTY));
        // Nothing is added, no OnObjNew runs, and the refusal is logged but raises no OnError.
        EXPECT_EQ(created, 0);
        EXPECT_TRUE(errors.empty());
        // Object publications log OBJ_PUBLISH_HEADER_READ, the synchronisation record
        // SYNC_HEADER_READ.
        EXPECT_TRUE(log.contains("processing PulishMsg failed, Error code: " + std::to_string(c.code)));
    }
}

// A new object's publication whose object entered the store between its arrival and its delivery
// goes to the stored object: no second object and no OnObjNew, but the change of the newer data.
TEST_F(DeliveredHere, NewObjectThatEnteredTheStoreMeanwhileIsChanged) {
    struct Seen {
        int created = 0;
        std::vector<short> changed;
    } seen;
    a.api().addOnObjNew([](void* ctx, ServiceAPI*, const ServiceHandle&, const unsigned int&,
                           const EEventOrigin&) { ++static_cast<Seen*>(ctx)->created; },
                        &seen);
    a.api().addOnObjChange(
        [](void* ctx, ServiceAPI*, const ServiceHandle&, const ChangesMap&, short attrib, const unsigned int&,
           const EEventOrigin&) { static_cast<Seen*>(ctx)->changed.push_back(attrib); },
        &seen);

    TestStore scratch;
    ObjHandle* source = scratch.create(kContext, gid(890), false);
    PublishMsg msg;
    {
        KessTools::CriticalSection::Lock lock(scratch.mng.getLock());
        const Binary16 value = gid(5);
        // Attribute 2 of the scratch object is set to gid(5) with the current time and gid(20),
        // and the publication carries that value.
        ASSERT_EQ(0, scratch.mng.setAttribUnsave<DT::ID>(source, false, KessTools::KMTime::getCurrentTime(), gid(20), 2,
                                                         &value, 1, false));
        ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_Standard, EObjPublication_Normal);
        KessTypes::KVAArray values;
        values.clear(KessTypes::EDataType_ID);
        values.addID(value);
        ASSERT_EQ(0, ObjMsgReaderWriter::writeAttrPublish(payload, &scratch.mng, source, msg, 2, values, nullptr));
    }
    // The publication is queued while 890 is unknown to the service, so it arrives as a new
    // object.
    a.fw().onDDIMsg(&msg);
    // 890 is registered after arrival and before delivery.
    ObjHandle* meanwhile = a.own(kContext, gid(890), gid(20));
    a.fw().eventHandler()->dispatchPending();
    // Delivery finds the stored object: no OnObjNew, one change for attribute 2, and the stored
    // object takes gid(5).
    EXPECT_EQ(seen.created, 0);
    EXPECT_EQ(seen.changed, std::vector<short>{2});
    EXPECT_EQ(attribOf(a.store(), meanwhile, 2), gid(5));
    ObjHandle* found = nullptr;
    EXPECT_EQ(0, a.store().getObj(found, kContext, gid(890)));
    // getObj returns the same handle, so no second object was made.
    EXPECT_EQ(found, meanwhile);
    freeObjHandle(&a.store(), found);
    freeObjHandle(&a.store(), meanwhile);
    scratch.release(source);
}

// The answer to a change request is read where it arrives; its delivery applies the content and keeps
// the object, or lets it go with its last handle, by the answer's distribution case.
TEST_F(DeliveredHere, ChangeAnswerAppliesItsContentAndItsDistributionCase) {
    ObjHandle* x = a.own(kContext, gid(895), gid(1));
    std::vector<short> changed;
    a.api().addOnObjChange(
        [](void* ctx, ServiceAPI*, const ServiceHandle&, const ChangesMap&, short attrib, const unsigned int&,
           const EEventOrigin&) { static_cast<std::vector<short>*>(ctx)->push_back(attrib); },
        &changed);
    // distribution is the answer's case, value the number given to gid for attribute 2, kept
    // whether KEEP is set afterwards.
    struct Case {
        EObjPublication distribution;
        int value;
        bool kept;
    };
    // Last comes first and clears KEEP; Normal then sets it again.
    for (const Case& c : {Case{EObjPublication_Last, 31, false}, Case{EObjPublication_Normal, 32, true}}) {
        SCOPED_TRACE(c.value);
        // Request ID 0 and no wait ID: the answer ends no action here, it is only applied.
        RequestMsg request =
            changeRequest(a.store(), x, 2, gid(c.value), EDDIEndpointType_Service, gid(10), gid(1), 0);
        ResponseMsg answer;
        answer.setResponder(EDDIEndpointType_MainUnit, gid(1));
        answer.setRequester(EDDIEndpointType_Service, gid(10));
        // The response is seeded from the request's payload and takes the distribution case of the
        // row.
        ObjectResponse response(payloadOf<ObjectRequest>(request));
        response.m_ObjDistributionCase = c.distribution;
        ASSERT_TRUE(response.write(answer));
        ASSERT_EQ(0, ObjMsgReaderWriter::convertObjRequestToResponse(answer, request, response));
        // onDDIMsg reads the answer; dispatchPending applies it on this thread.
        a.fw().onDDIMsg(&answer);
        a.fw().eventHandler()->dispatchPending();
        // Each answer sets attribute 2 to its value and raises one change for attribute 2.
        EXPECT_EQ(attribOf(a.store(), x, 2), gid(c.value));
        EXPECT_EQ((x->getFlags() & ObjHandle::EFlag_KEEP) != 0, c.kept);
    }
    EXPECT_EQ(changed, (std::vector<short>{2, 2}));
    freeObjHandle(&a.store(), x);
}

// Another service's change request is read where it arrives: a body cut short behind a sound head is
// answered there with its read failure, and neither reaches the application nor changes the object.
TEST_F(DeliveredHere, ChangeRequestCutShortBehindItsHeadIsAnsweredWithItsReadFailure) {
    int asked = 0;
    // The callback would accept, so a count of 0 shows the requests never reached it.
    a.api().addOnObjChangeRequest(
        [](void* ctx, ServiceAPI*, const ServiceHandle&, const ServiceHandle&, const ChangesMap&, short, int& result) {
            ++*static_cast<int*>(ctx);
            result = 0;
        },
        &asked);
    ObjHandle* x = a.own(kContext, gid(896), gid(10));
    struct Case {
        const char* what;
        EObjContentType content;
        std::int32_t code;
    };
    const Case cases[] = {
        {"attribute", EObjContentType_Attrib, Result::ATTR_HEADER_READ},
        {"group", EObjContentType_Group, Result::GRP_HEADER_READ},
        {"whole object", EObjContentType_Object, Result::GRP_HEADER_READ},
    };
    // reqId is incremented before use, so the rows send 931, 932 and 933.
    std::uint32_t reqId = 930;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RequestMsg request = changeRequest(a.store(), x, 2, gid(6), EDDIEndpointType_MainUnit, gid(1), gid(10), ++reqId);
        // Group and whole-object rows write that content into the request with a header built from
        // x's properties.
        if (c.content != EObjContentType_Attrib) {
            KessTools::CriticalSection::Lock lock(a.store().getLock());
            ObjProps props;
            ASSERT_EQ(0, a.store().getObjProperties(x, props));
            ObjectRequest payload(ERequestObjType_Change);
            payload.m_ObjHeader.assignFromProps(props);
            std::uint8_t group = 0;
            ObjManager::getGroupPropID(x, 2, group);
            ASSERT_EQ(0, c.content == EObjContentType_Group
                             ? ObjMsgReaderWriter::writeGrpRequest(payload, &a.store(), x, request, group)
                             : ObjMsgReaderWriter::writeObjRequest(payload, &a.store(), x, props, request, false));
        }
        // One byte is cut from the end: the head reads, the body does not.
        ASSERT_TRUE(request.resizePayload(request.getPayloadLength() - 1, true));
        ASSERT_EQ(0, mu.sendTo(gid(10), request));
        // The answer is awaited without dispatching, so it comes from the arrival.
        auto answer = mu.waitFor<ResponseMsg>([&](const ResponseMsg& m) { return m.getReqID() == reqId; });
        ASSERT_NE(answer, nullptr);
        const ObjectResponse response = payloadOf<ObjectResponse>(*answer);
        // The answer carries the body's read code and the request's content type.
        EXPECT_EQ(response.m_ErrorCode, c.code);
        EXPECT_EQ(response.m_ObjContentType, c.content);
        // Dispatching afterwards delivers nothing: the callback never ran and attribute 2 keeps
        // its value.
        a.fw().eventHandler()->dispatchPending();
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(attribOf(a.store(), x, 2), Binary16());
    }
    freeObjHandle(&a.store(), x);
}

// An attribute request that changes the length of its array travels on as its whole group: the answer
// and the publication to those who saw the object are framed from the request as the arrival rewrote
// it, and the owner's object takes the new length.
TEST_F(DeliveredHere, ArrayLengthChangeIsAnsweredAndPublishedAsItsGroup) {
    // 61 is a bare service that, through a filter on kContext, sees x and so gets its
    // publications.
    RawService sawIt(mu.port(), gid(61), gid(7));
    MUEntry& local = a.connector().localMU();
    ASSERT_TRUE(eventually([&] { return local.isServiceConnected(gid(61)); }));
    ObjManager* store = &a.store();
    ObjHandle* byType = subscribeFilter(*store, kContext);
    SelectConf conf;
    ServiceEntry* seer = local.getService(gid(61));
    ASSERT_NE(seer, nullptr);
    EXPECT_EQ(0, seer->addFilter(store, byType, &conf));
    local.releaseService(seer);
    // Every change request is accepted.
    a.api().addOnObjChangeRequest([](void*, ServiceAPI*, const ServiceHandle&, const ServiceHandle&, const ChangesMap&,
                                     short, int& result) { result = 0; },
                                  nullptr);
    ObjHandle* x = a.own(kContext, gid(897), gid(10));
    std::uint8_t locations = 0;
    // locations is the group that holds attribute 1.
    ObjManager::getGroupPropID(x, 1, locations);

    // Attribute 1 (a container) holds its one default value: two values change its length.
    std::uint16_t dim = 0;
    ASSERT_EQ(0, a.store().getDim(x, locations, dim));
    ASSERT_EQ(dim, 1);
    // Two values for attribute 1 change its length from 1 to 2.
    RequestMsg request = changeRequest(a.store(), x, 1, gid(5), EDDIEndpointType_MainUnit, gid(1), gid(10), 940, 2);
    ASSERT_EQ(0, mu.sendTo(gid(10), request));
    // Each poll dispatches pending events before counting answers with ID 940; exactly one must
    // arrive.
    ASSERT_TRUE(eventually([&] {
        a.fw().eventHandler()->dispatchPending();
        return mu.count<ResponseMsg>([](const ResponseMsg& m) { return m.getReqID() == 940; }) == 1;
    }));
    auto answer = mu.waitFor<ResponseMsg>([](const ResponseMsg& m) { return m.getReqID() == 940; });
    ASSERT_NE(answer, nullptr);
    // Reads the payload head, object header and group header, then checks the group's DumpPS
    // equals what remains, so the group fills the rest of the frame.
    auto groupOf = [](CustomMsg& msg, auto& head) {
        ObjGrpHeader group;
        EXPECT_TRUE(head.read(msg));
        EXPECT_TRUE(readObjHeader(head.m_ObjHeader, msg));
        EXPECT_TRUE(readObjGrpHeader(group, msg));
        EXPECT_EQ(group.DumpPS, msg.getPayloadRemaining());
        return group;
    };
    ObjectResponse response;
    const ObjGrpHeader answered = groupOf(*answer, response);
    EXPECT_EQ(response.m_ErrorCode, 0);
    EXPECT_EQ(response.m_ObjContentType, EObjContentType_Group);
    EXPECT_EQ(response.m_ObjHeader.ID, gid(897));
    // The answer is the whole group at index locations, with Dim 2.
    EXPECT_EQ(answered.GrpIdx, locations);
    EXPECT_EQ(answered.Dim, 2);

    // The publication to 61 is framed the same way: the group with Dim 2.
    auto frame = sawIt.nextPublish(ECustomMsgDataType_ObjectPublish);
    ASSERT_FALSE(frame.empty());
    PublishMsg publication(frame.data(), static_cast<std::uint32_t>(frame.size()));
    ObjectPublish published;
    const ObjGrpHeader passedOn = groupOf(publication, published);
    EXPECT_EQ(published.m_ObjContentType, EObjContentType_Group);
    EXPECT_EQ(published.m_ObjHeader.ID, gid(897));
    EXPECT_EQ(passedOn.GrpIdx, locations);
    EXPECT_EQ(passedOn.Dim, 2);

    // The owner's object now has length 2, with gid(5) at index 0.
    EXPECT_EQ(0, a.store().getDim(x, locations, dim));
    EXPECT_EQ(dim, 2);
    EXPECT_EQ(attribOf(a.store(), x, 1), gid(5));
    freeObjHandle(store, x);
    freeObjHandle(store, byType);
}

// A command and the answer to one reach the application as their arrival decoded them: the request's
// callback decides the answer that goes back, the answer's callback gets it with its request's ID.
TEST_F(DeliveredHere, CommandRequestAndAnswerReachTheirCallbacksAsDecoded) {
    struct Seen {
        std::vector<std::wstring> requests;
        std::vector<std::wstring> answers;
    } seen;
    // The request callback sets result 5, which becomes the answer's error code.
    a.api().addOnCommandRequest(
        [](void* ctx, ServiceAPI*, const CommandRequest& request, int& result) {
            static_cast<Seen*>(ctx)->requests.push_back(std::to_wstring(request.m_Cmd) + L" " + request.m_Args);
            result = 5;
        },
        &seen);
    a.api().addOnCommandResponse(
        [](void* ctx, ServiceAPI*, const CommandResponse& response, const unsigned int& requestId) {
            // Each answer is recorded as command, data, error code and the request ID the callback
            // receives.
            static_cast<Seen*>(ctx)->answers.push_back(std::to_wstring(response.m_Cmd) + L" " + response.m_Data + L" " +
                                                       std::to_wstring(response.m_ErrorCode) + L" " +
                                                       std::to_wstring(requestId));
        },
        &seen);

    RequestMsg request;
    request.setSender(EDDIEndpointType_MainUnit, gid(1));
    request.setRequester(EDDIEndpointType_MainUnit, gid(1));
    request.setResponder(EDDIEndpointType_Service, gid(10));
    request.setReqID(77);
    CommandRequest command;
    command.m_Cmd = ECommand_Status;
    command.m_Args = L"all";
    ASSERT_TRUE(command.write(request));
    ASSERT_EQ(0, mu.sendTo(gid(10), request));
    // Delivery is on this thread, so each poll dispatches before checking.
    ASSERT_TRUE(eventually([&] {
        a.fw().eventHandler()->dispatchPending();
        return !seen.requests.empty();
    }));
    EXPECT_EQ(seen.requests, std::vector<std::wstring>{std::to_wstring(ECommand_Status) + L" all"});
    // Only a CommandResponse with ID 77 is taken.
    auto answered = mu.waitFor<ResponseMsg>([](const ResponseMsg& m) {
        return m.getDataType() == ECustomMsgDataType_CommandResponse && m.getReqID() == 77;
    });
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(payloadOf<CommandResponse>(*answered).m_Cmd, ECommand_Status);
    EXPECT_EQ(payloadOf<CommandResponse>(*answered).m_ErrorCode, 5);

    // No request 78 was sent; the answer is fed to onDDIMsg directly and the callback still gets
    // 78 as its request ID.
    ResponseMsg answer;
    answer.setResponder(EDDIEndpointType_MainUnit, gid(1));
    answer.setRequester(EDDIEndpointType_Service, gid(10));
    answer.setReqID(78);
    CommandResponse response;
    response.m_Cmd = ECommand_Status;
    response.m_Data = L"fine";
    response.m_ErrorCode = 3;
    ASSERT_TRUE(response.write(answer));
    a.fw().onDDIMsg(&answer);
    a.fw().eventHandler()->dispatchPending();
    // Data, code 3 and ID 78 reach the callback as the answer carried them.
    EXPECT_EQ(seen.answers, std::vector<std::wstring>{std::to_wstring(ECommand_Status) + L" fine 3 78"});
}

}  // namespace
