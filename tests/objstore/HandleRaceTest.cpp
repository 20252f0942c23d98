// Reference counts of handles of listed objects under concurrent use: lists drop references without the
// store lock while lookups hand the same handle out under it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KessVaro/ObjList.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "support/LogCapture.h"
#include "support/TypeFixtures.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

TEST(ObjHandleRace, ListDroppingTheLastReferenceWhileAnotherThreadFetchesTheHandle) {
    LogCapture quiet(KessTools::ELogLevel_FATAL);  // every list below says that its release was missing
    TestStore store;
    const Binary16 id(std::uint32_t{1});
    ObjHandle* created = store.create(Types::COUNTER, id);
    ASSERT_NE(nullptr, created);
    store.release(created);  // the object stays listed without a handle

    constexpr int rounds = 50000;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    auto start = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
    };
    auto fetch = [&]() -> ObjHandle* {
        ObjHandle* handle = nullptr;
        if (store.mng.getObj(handle, Types::COUNTER, id) != 0) failures.fetch_add(1);
        return handle;
    };
    // Fetches the handle under the store lock, reads through it and releases it.
    std::thread fetcher([&] {
        start();
        for (int i = 0; i < rounds; ++i) {
            ObjHandle* handle = fetch();
            int value = 0;
            if (store.mng.getAttrib<DT::Int32>(handle, Types::Counter::VALUE, &value, 0) != 0) failures.fetch_add(1);
            freeObjHandle(&store.mng, handle);
        }
    });
    // Leaves the last reference to a list, which drops it when it goes without being given back.
    std::thread lister([&] {
        start();
        for (int i = 0; i < rounds; ++i) {
            ObjHandle* handle = fetch();
            if (handle == nullptr) continue;
            ObjList* list = nullptr;
            ObjList::createList(list);
            list->add(reinterpret_cast<ObjList::Handle>(handle));
            freeObjHandle(&store.mng, handle);
            auto* vector = static_cast<ObjVector*>(list);
            std::vector<ObjList::Handle>* handles = vector->getVector();
            delete vector;
            delete handles;
        }
    });
    fetcher.join();
    lister.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_TRUE(store.mng.isObjRegistered(Types::COUNTER, id));
    KessTools::CriticalSection::Lock lock(store.mng.getLock());
    EXPECT_EQ(nullptr, store.mng.getRegistry().at(Types::COUNTER).at(id)->getHandle());
}
