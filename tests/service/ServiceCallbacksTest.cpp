/*
 * Exercises the service API's callback lists against a framework with no connection and a single
 * stored object. Each test registers callbacks, then fires them through the framework's callouts
 * rather than through real events. The tests check the order in which global, type and object
 * registrations are called, and that a repeated (function, context) pair is stored only once. They
 * also check that a callback may remove itself while its list is being walked, and that a change
 * request stops at the first nonzero answer. Two tests run registration on a second thread at the
 * same time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KessTools/KMTime.h"
#include "KessVaro/WellKnownIDs.h"
#include "ServiceFixture.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjTypeDefinition.h"
#include "support/ShippedTypes.h"
#include "support/LogCapture.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;

// The type of the fixture's single object; the type-scoped registrations and removals below use
// it.
constexpr unsigned int kType = 1010000;

// An offline framework with one object of a shipped type.
struct CallbackService : ServiceFixture {
    // The configuration is set before initialise, then an object with ID 99 is created in the
    // store. The handle passed to the API is that object pointer cast, so an object-scoped
    // registration on m_Handle refers to this object.
    CallbackService() {
        m_pApi->setConfig(m_Config);
        EXPECT_EQ(0, m_pApi->initialise());
        KessTypes::Binary16 objId(std::int32_t{99});
        EXPECT_EQ(0, fw().store()->newObj(m_pObj, kType, objId, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID));
        m_Handle = reinterpret_cast<ServiceHandle>(m_pObj);
    }
    // Frees the object through the same store that created it.
    ~CallbackService() { freeObjHandle(fw().store(), m_pObj); }

    ObjHandle* m_pObj = nullptr;
    ServiceHandle m_Handle = 0;
};

// Collects the label of each call in call order, and the API pointer that the last call received.
struct Calls {
    std::vector<std::string> seen;
    ServiceAPI* api = nullptr;
};

// The context is a (Calls, label) pair, so a single function can stand for many registrations that
// differ only by their context.
void tagged(void* ctx, ServiceAPI* api, const ServiceHandle&, const ChangesMap&, short, const unsigned int&,
            const EEventOrigin&) {
    auto* p = static_cast<std::pair<Calls*, std::string>*>(ctx);
    p->first->seen.push_back(p->second);
    p->first->api = api;
}

TEST(ServiceCallbacks, ScopesAreCalledGlobalTypeObjectAndPairsOnce) {
    CallbackService s;
    Calls calls;
    // Distinct addresses make distinct (function, context) pairs; g is registered twice below and
    // must be called once.
    std::pair<Calls*, std::string> g{&calls, "global"}, t{&calls, "type"}, o{&calls, "object"}, g2{&calls, "g2"};
    ServiceAPI& api = *s.m_pApi;
    EXPECT_EQ(0, api.addOnObjChange(tagged, &o, s.m_Handle));
    EXPECT_EQ(0, api.addOnObjChange(tagged, &t, kType));
    api.addOnObjChange(tagged, &g);
    api.addOnObjChange(tagged, &g);  // the same pair twice: one entry
    api.addOnObjChange(tagged, &g2);
    s.fw().callouts().callOnObjChange(s.m_pObj, 3, 5, 0, EEventOrigin_Local);
    // Global entries come first in the order they were added, then the type entry, then the object
    // entry.
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"global", "g2", "type", "object"}));
    EXPECT_EQ(calls.api, s.m_pApi);

    // The global delete takes no scope argument; only g2 remains after the three removals.
    api.delOnObjChange(tagged, &g);
    EXPECT_EQ(0, api.delOnObjChange(tagged, &t, kType));
    EXPECT_EQ(0, api.delOnObjChange(tagged, &o, s.m_Handle));
    calls.seen.clear();
    s.fw().callouts().callOnObjChange(s.m_pObj, 3, 5, 0, EEventOrigin_Local);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"g2"}));
    // Registering for type 4242424 is expected to fail with this code, while kType succeeded
    // above.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B1), api.addOnObjChange(tagged, &t, 4242424u));
}

TEST(ServiceCallbacks, ObjectScopeNeedsAnObject) {
    CallbackService s;
    LogCapture log(KessTools::ELogLevel_ERROR);
    const ServiceHandle none = 0;
    // Handle 0 names no object, so the object-scoped add is refused and an error is logged.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B3), s.m_pApi->addOnObjChange(tagged, nullptr, none));
    EXPECT_TRUE(log.contains("addOnObjChange failed, invalid Object handle. Error code: -1009997",
                             KessTools::ELogLevel_ERROR));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B3), s.m_pApi->delOnObjValidChange(nullptr, nullptr, none));
    EXPECT_TRUE(log.contains("delOnObjValidChange failed, invalid Object handle."));
}

struct SelfRemoving {
    ServiceAPI* api;
    std::vector<int>* order;
    int id;
};

// Only entry 1 deletes itself, from inside the walk that is calling it.
void removesItself(void* ctx, ServiceAPI* api) {
    auto* me = static_cast<SelfRemoving*>(ctx);
    me->order->push_back(me->id);
    if (me->id == 1) api->delOnConnected(removesItself, ctx);
}

TEST(ServiceCallbacks, CallbackRemovingItselfSkipsNothing) {
    CallbackService s;
    std::vector<int> order;
    SelfRemoving a{s.m_pApi, &order, 1}, b{s.m_pApi, &order, 2}, c{s.m_pApi, &order, 3};
    for (SelfRemoving* r : {&a, &b, &c}) s.m_pApi->addOnConnected(removesItself, r);
    s.fw().callouts().callOnNotify(GCB_Connected);
    // Entry 1's removal during the first walk must not make the walk skip entries 2 and 3.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    order.clear();
    s.fw().callouts().callOnNotify(GCB_Connected);
    // The second walk shows that entry 1 is really gone.
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
}

// Holds the answer a callback writes, and a counter of how often it was asked.
struct Answer {
    int write;
    int* asked;
};

void answers(void* ctx, ServiceAPI*, const ServiceHandle&, const ServiceHandle&, const ChangesMap&, short,
             int& result) {
    auto* a = static_cast<Answer*>(ctx);
    ++*a->asked;
    result = a->write;
}

TEST(ServiceCallbacks, RequestWalkStopsAtTheFirstRefusal) {
    CallbackService s;
    int result = 0;
    s.fw().callouts().callOnObjChangeRequest(s.m_pObj, s.m_pObj, ChangesMap(), -1, result);
    // With no request callback registered, the walk still writes a refusal into result.
    EXPECT_EQ(result, static_cast<int>(0xFFF02B5F));  // nobody asked: refused

    int asked[3] = {0, 0, 0};
    // Global answers 0, type answers -77 and object answers 0, so the walk goes global, then type,
    // and stops at the type's refusal.
    Answer first{0, &asked[0]}, second{-77, &asked[1]}, third{0, &asked[2]};
    s.m_pApi->addOnObjChangeRequest(answers, &first);
    EXPECT_EQ(0, s.m_pApi->addOnObjChangeRequest(answers, &second, kType));
    EXPECT_EQ(0, s.m_pApi->addOnObjChangeRequest(answers, &third, s.m_Handle));
    s.fw().callouts().callOnObjChangeRequest(s.m_pObj, s.m_pObj, ChangesMap(), -1, result);
    EXPECT_EQ(result, -77);
    EXPECT_EQ(asked[0], 1);
    EXPECT_EQ(asked[1], 1);
    // The object-scoped callback comes after the refusal and is never asked.
    EXPECT_EQ(asked[2], 0);
}

// Two threads register and take away their own callback of one kind at once. The one that empties
// the list must neither free it under the other's add or remove nor drop the other's entry: each
// thread's own walk right after its add calls its callback.
TEST(ServiceCallbacks, AddAndRemoveOnTwoThreadsKeepEachOthersEntries) {
    CallbackService s;
    ServiceFramework& fw = s.fw();
    const auto count = [](void* ctx, ServiceAPI*, const int&) { ++*static_cast<std::atomic<int>*>(ctx); };
    std::atomic<int> lost{0};
    // Each round adds this thread's callback, fires the list and removes the callback again. If
    // this thread's walk left its own counter unchanged, the entry was missing and the round
    // counts as lost.
    const auto churn = [&](std::atomic<int>* calls) {
        for (int round = 0; round < 50000; ++round) {
            const int before = calls->load();
            fw.addOnError(count, calls);
            fw.callouts().callOnError(1);
            if (calls->load() == before) ++lost;
            fw.delOnError(count, calls);
        }
    };
    std::atomic<int> first{0}, second{0};
    // The other thread and the main thread each churn with their own counter.
    std::thread other(churn, &second);
    churn(&first);
    other.join();
    EXPECT_EQ(0, lost.load());
}

// An application registers callbacks by type on its thread while the message thread looks types up
// under the store lock, as a publication does. Each may load a type on demand into the one table the
// other reads.
TEST(ServiceCallbacks, TypeScopesRegisteredWhileTypesAreLookedUpLoadEachTypeOnce) {
    CallbackService s;
    ServiceFramework& fw = s.fw();
    ObjManager& store = *fw.store();
    ObjTypeDefinition& registry = *store.getObjTypeDefinition();
    const std::vector<std::uint32_t> types = shippedTypeIDs();
    // Precondition: fewer types are loaded than are shipped, so the lookups and the registrations
    // below must load types on demand.
    ASSERT_LT(registry.getTypeCount(), types.size());  // there are types left to load on demand
    const auto none = [](void*, ServiceAPI*, const ServiceHandle&, const unsigned int&, const EEventOrigin&) {};
    std::atomic<bool> registering{true};
    // Walks the types from the back, taking the store lock for each lookup, while the main thread
    // registers them from the front.
    std::thread lookups([&] {
        while (registering) {
            for (auto it = types.rbegin(); it != types.rend(); ++it) {
                KessTools::CriticalSection::Lock lock(store.getLock());
                std::uint16_t major = 0, compatible = 0;
                EXPECT_EQ(0, store.getObjTypeVersion(*it, major, compatible)) << *it;
            }
        }
    });
    for (std::uint32_t id : types) EXPECT_EQ(0, fw.addOnObjNew(none, nullptr, id)) << id;
    registering = false;
    lookups.join();
    // The table ends with one entry per shipped type, so no type was loaded twice.
    EXPECT_EQ(types.size(), registry.getTypeCount());
}

}  // namespace
