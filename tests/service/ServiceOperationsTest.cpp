/*
 * Tests a service framework's file checks, dumps, own-object handle, user rights, waits and event
 * delivery, each on a fresh ServiceFixture. Most tests start the fixture in the background with
 * test system and service ids, then drive it through ServiceAPI or the framework itself. The wait
 * test instead only sets the config and initialises. Wait results seen here are 258 on a time-out,
 * the index of the signalled event, or -1 from the framework's own wait.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "KessTools/SyncEvent.h"
#include "ServiceFixture.h"

namespace {

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::KVAError;
namespace fs = std::filesystem;

TEST(ServiceOperations, FileChecksAndDumps) {
    ServiceFixture f;
    ASSERT_EQ(0, f.initBackground(testId(7), testId(42)));
    ServiceAPI& api = *f.m_pApi;
    const std::string snapshot = f.serviceDir(testId(7), testId(42)) + "/service-conf.osd";
    TempFolder::write(f.m_Data / "text.txt", "no store file here, just some text that is long enough for a header "
                                             "of sixty-four bytes");
    EXPECT_EQ(0, api.checkFileConversion(snapshot));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB7), api.checkFileConversion(f.m_Data / "text.txt"));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FA3), api.checkFileConversion(f.m_Data / "missing.osd"));
    // The dump goes to the given path with ".dump" appended, as the next check shows.
    EXPECT_EQ(0, api.writeFileDump(snapshot, f.m_Data / "out"));
    EXPECT_TRUE(fs::exists(f.m_Data / "out.dump"));
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF06FB7), api.writeFileDump(f.m_Data / "text.txt", f.m_Data / "t"));
}

TEST(ServiceOperations, OwnObjectsAndAccess) {
    ServiceFixture f;
    ASSERT_EQ(0, f.initBackground(testId(7), testId(42)));
    ServiceAPI& api = *f.m_pApi;
    ServiceHandle own = 0;
    EXPECT_EQ(0, api.getMyServiceObj(own));
    EXPECT_NE(own, 0);
    // A second request fails with its own code. The returned handle is an ObjHandle pointer, which
    // the test frees through the store.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF096B4), api.getMyServiceObj(own));
    ObjHandle* handle = reinterpret_cast<ObjHandle*>(own);
    freeObjHandle(f.fw().store(), handle);

    std::uint8_t rights = 0;
    EXPECT_EQ(0, api.getUserRights(rights));
    EXPECT_EQ(rights, 1);  // nobody logged on yet
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B7F), api.logOff());  // not logged on
}

TEST(ServiceWaits, HandlesOffTheEventThreadTimeOutWith258) {
    ServiceFixture f;
    f.m_pApi->setConfig(f.m_Config);
    ASSERT_EQ(0, f.m_pApi->initialise());
    KessTools::SyncEvent a, b;
    KessTools::SyncEvent* events[] = {&a, &b};
    // Neither event is signalled, so the 10 ms wait times out. After b is signalled, the infinite
    // wait returns b's index, 1.
    EXPECT_EQ(258, f.m_pApi->waitForSyncEvents(2, events, 10));
    b.signal();
    EXPECT_EQ(1, f.m_pApi->waitForSyncEvents(2, events, KessTools::WAIT_INFINITE));
    bool writable = false, readable = false;
    EXPECT_EQ(0, f.m_pApi->getAttribAccess(0, 3, writable, readable));  // offline: everything allowed
    EXPECT_TRUE(writable && readable);
}

TEST(ServiceWaits, EventsAreDeliveredWhileTheCreatingThreadWaits) {
    ServiceFixture f;
    f.m_Config.m_EvtType = EEventType_WINMSG;
    ASSERT_EQ(0, f.initBackground(testId(7), testId(42)));
    ServiceFramework& fw = f.fw();
    // With WINMSG events the event thread is this test thread, so waits made here can dispatch the
    // queue.
    EXPECT_EQ(fw.eventThreadId(), currentThreadId());

    // A wait for handles keeps events flowing; it ends by its time-out.
    fw.beginAction(false);
    // The answer carries reference 9 and the wait id attached for it, so delivering it completes
    // the action just begun.
    Evt* answer = new Evt(OnResponse, 9, fw.actions().attachWaitId(9), 0, 0);
    fw.eventHandler()->post(answer);
    KessTools::SyncEvent never;
    KessTools::SyncEvent* events[] = {&never};
    // A zero time-out returns without dispatching, so the action result below is still an error
    // code. The 30 ms wait dispatches the queued answer and the result becomes 0.
    EXPECT_EQ(-1, fw.waitForSyncEvents(1, events, 0));  // no time: the event stays queued
    KVAError::Holder holder;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02C41), fw.getActionResult(holder));
    EXPECT_EQ(-1, fw.waitForSyncEvents(1, events, 30));
    EXPECT_EQ(0, fw.getActionResult(holder));

    // A synchronous wait on the event thread delivers its own answer.
    fw.beginAction(false);
    fw.eventHandler()->post(new Evt(OnResponse, 10, fw.actions().attachWaitId(10), 0, 0));
    EXPECT_EQ(0, fw.waitAction(holder));

    // A record still queued when the framework goes gives its handle back (the sanitizer's leak check
    // sees a handle that is not) and completes its request as cancelled.
    fw.beginAction(false);
    Evt* held = new Evt(OnServiceDetected, addObjHandleRef(fw.store(), fw.ownEntry()->m_pObjHandle));
    held->m_unReferenceID = 11;
    held->m_unWaitID = fw.actions().attachWaitId(11);
    fw.eventHandler()->post(held);
}

}  // namespace
