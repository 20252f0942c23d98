/*
 * Tests for MUEntry, which tracks one MainUnit and the services it holds, and for RejectedMus,
 * which records MainUnits that could not be used. The MUEntry tests cover service reference
 * counting, how the unit's connect, disconnect, time-out and resume calls carry over to its
 * services, and the sync result handed across threads through m_SyncEvent. The RejectedMus tests
 * feed it heartbeat frames of other DDI versions cut at several lengths, plus unreachable units,
 * then read the stored entries back through getEntries. Printers checks the text forms of the
 * counters, service states and connect errors.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <sstream>
#include <thread>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "support/LogCapture.h"
#include "support/NumberedId.h"

using namespace KessVaro;
using KessTypes::Binary16;
using KessVaroTest::LogCapture;
using KessVaroTest::id;

// Each getService or getServices call takes a reference that a matching releaseService or
// releaseServices gives back. releaseService also sets the caller's pointer to null. An entry
// whose count reaches zero stays in the map, since getService still finds it afterwards.
TEST(MUEntry, ServicesAreCountedAndReleasedWithoutGoingBelowZero) {
    MUEntry mu(id(1));
    LogCapture log;
    // An empty service ID adds nothing and logs an error that names the MainUnit.
    EXPECT_EQ(nullptr, mu.addService(Binary16::EMPTY));
    EXPECT_TRUE(log.contains("MUEntry::addService: serviceID is equal to GUID_EMPTY, not adding Service to MainUnit " +
                                 id(1).toString(),
                             KessTools::ELogLevel_ERROR));
    ServiceEntry* s = mu.addService(id(11));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1, s->m_nRefCount);
    // A new service gets a nonzero heartbeat time, and its connect time is set to the same value.
    EXPECT_NE(0u, s->m_nTimeLastHB.load());
    EXPECT_EQ(s->m_nTimeLastHB.load(), s->m_nTimeConnected.load());
    ServiceEntry* again = mu.addService(id(11));
    EXPECT_EQ(s, again);
    EXPECT_EQ(1u, mu.getServiceCount());
    // The free getServiceCount returns 0 for a null MainUnit.
    EXPECT_EQ(0u, getServiceCount(nullptr));
    mu.releaseService(again);
    mu.releaseService(s);
    EXPECT_EQ(nullptr, s);

    // The entry is still found after every reference has been released; this takes the count back
    // to 1.
    ServiceEntry* zero = mu.getService(id(11));
    mu.releaseService(zero);
    ServiceEntry* extra = mu.getService(id(11));
    ServiceEntry* keep = extra;
    mu.releaseService(extra);
    mu.releaseService(keep);  // count already 0: stays 0, pointer still cleared
    EXPECT_EQ(nullptr, keep);
    ServiceEntry* check = mu.getService(id(11));
    EXPECT_EQ(1, check->m_nRefCount);

    ServiceEntryList list;
    // getServices takes one more reference on each entry it lists, so the count goes from 1 to 2,
    // and releaseServices gives those references back and empties the list.
    mu.getServices(list);
    EXPECT_EQ(2, check->m_nRefCount);
    mu.releaseServices(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(1, check->m_nRefCount);
    mu.releaseService(check);
}

TEST(MUEntry, StateChangesReachTheServices) {
    MUEntry mu(id(1));
    ServiceEntry* s = mu.addService(id(11));
    s->setConnected();
    s->m_bAuthenticated = true;
    s->m_bSynchronized = true;
    EXPECT_TRUE(mu.isServiceConnected(id(11)));
    mu.setConnected();
    mu.m_bSynchronised = true;
    mu.m_nTimeSyncStart = 5;

    // After a time-out the unit counts as gone, but its services keep their connection and
    // authentication. They lose only their synchronisation and get marked as heartbeat timed out.
    mu.setTimedOut();
    EXPECT_TRUE(mu.m_bTimedOut);
    EXPECT_FALSE(mu.m_bConnected);
    EXPECT_TRUE(s->m_bHeartbeatTimedOut);
    EXPECT_TRUE(s->m_bConnected);
    EXPECT_FALSE(s->m_bSynchronized);
    EXPECT_TRUE(s->m_bAuthenticated);
    // clearTimeout does not reconnect the unit; it only clears the mark and sets the sync start
    // back to 0.
    mu.clearTimeout();
    EXPECT_FALSE(mu.m_bTimedOut);
    EXPECT_FALSE(mu.m_bConnected);
    EXPECT_EQ(0u, mu.m_nTimeSyncStart.load());

    s->setConnected();
    mu.setConnected();
    // A real disconnect reaches the services: they lose both connection and authentication, and
    // they take the unit's disconnect time exactly.
    mu.setDisconnected();
    EXPECT_FALSE(mu.m_bConnected);
    EXPECT_NE(0u, mu.m_nTimeDisconnected.load());
    EXPECT_FALSE(s->m_bAuthenticated);
    EXPECT_FALSE(s->m_bConnected);
    EXPECT_EQ(mu.m_nTimeDisconnected.load(), s->m_nTimeDisconnected.load());
    mu.setSynchronised();
    EXPECT_TRUE(mu.m_bSynchronised);
    mu.releaseService(s);
}

// A time-out takes the MainUnit for gone but leaves its services as they were: what is sent to them
// meanwhile waits in the link, and each leaves only by its own loss, reported meanwhile or before.
// The heartbeats' return clears the marks.
TEST(MUEntry, ATimeoutLeavesTheServicesAsTheyWereAndMarksThoseConnected) {
    MUEntry mu(id(1));
    ServiceEntry* kept = mu.addService(id(11));
    ServiceEntry* lostMeanwhile = mu.addService(id(12));
    ServiceEntry* goneBefore = mu.addService(id(13));
    for (ServiceEntry* s : {kept, lostMeanwhile, goneBefore}) s->setConnected();
    // This service is already disconnected before the time-out, so the time-out must not mark it.
    goneBefore->setDisconnected();
    mu.setConnected();

    mu.setTimedOut();
    EXPECT_FALSE(goneBefore->m_bHeartbeatTimedOut);
    EXPECT_FALSE(goneBefore->m_bConnected);
    for (ServiceEntry* s : {kept, lostMeanwhile}) {
        EXPECT_TRUE(s->m_bConnected);
        EXPECT_TRUE(mu.isServiceConnected(s->m_ServiceID));
        EXPECT_TRUE(s->m_bHeartbeatTimedOut);
    }
    lostMeanwhile->setDisconnected();
    mu.m_nTimeSyncStart = 5;
    // Resuming reconnects the unit and clears every heartbeat mark. Only services that are still
    // connected stay connected.
    mu.resumeAfterTimeout();
    EXPECT_FALSE(mu.m_bTimedOut);
    EXPECT_TRUE(mu.m_bConnected);
    EXPECT_EQ(0u, mu.m_nTimeSyncStart.load());
    const std::pair<ServiceEntry*, bool> expected[] = {{kept, true}, {lostMeanwhile, false}, {goneBefore, false}};
    for (const auto& [s, connected] : expected) {
        EXPECT_EQ(connected, s->m_bConnected.load()) << s->m_ServiceID;
        EXPECT_FALSE(s->m_bHeartbeatTimedOut) << s->m_ServiceID;
    }
    for (ServiceEntry* s : {kept, lostMeanwhile, goneBefore}) mu.releaseService(s);
}

TEST(MUEntry, Printers) {
    MUSyncCounters c;
    c.m_nSystemObjsSent = 1;
    c.m_nSystemObjsBytes = 2;
    c.m_nFilterObjsSent = 3;
    c.m_nFilterObjsBytes = 4;
    c.m_nObjsSent = 5;
    c.m_nObjsBytes = 6;
    std::ostringstream os;
    // A cast to a value outside the enum prints as "unknown" instead of failing.
    os << c << "|" << EServiceState_MAINUNITAVAILABLE << "|" << static_cast<EServiceState>(7);
    EXPECT_EQ("SystemObjsSent 1 (2), FilterObjsSent 3 (4), ObjsSent 5 (6)|MainUnitAvailable|unknown", os.str());
    EXPECT_EQ("Connecting to MainUnit failed (connecting timed out)",
              connectErrorText(KessVaro::Result::SOCKET_TIMED_OUT));
    // A code with no specific text of its own gets only the plain message, with nothing in
    // brackets.
    EXPECT_EQ("Connecting to MainUnit failed", connectErrorText(-1));
}

TEST(RejectedMus, FramesOfOtherVersionsAreReadAsFarAsTheyReach) {
    RejectedMus rejected;
    LogCapture log;
    // A 40-byte frame of version 5.7: SystemID and MainUnitID fit, the time does not.
    unsigned char v57[40] = {};
    v57[4] = 5;
    v57[5] = 7;
    v57[6] = 0x39;
    v57[7] = 0x30;  // 12345
    // The 16 MainUnitID bytes fill offsets 19 to 34, which still fits inside the 40-byte frame.
    for (int i = 0; i < 16; ++i) v57[19 + i] = static_cast<unsigned char>(0xA0 + i);
    const std::uint32_t addr1 = inet_addr("127.0.0.5"), addr2 = inet_addr("127.0.0.6");
    rejected.addDifferentVersion(v57, sizeof v57, addr1, 49149);
    EXPECT_TRUE(log.contains("Heartbeat message of different DDI version received from [127.0.0.5:49149], "
                             "Hostname=127.0.0.5, version=5.7, SystemID=12345",
                             KessTools::ELogLevel_DEBUG));
    // Five bytes cannot even show a version.
    rejected.addDifferentVersion(v57, 5, addr2, 1);
    EXPECT_TRUE(rejected.contains(addr1));

    RejectedMuMap map;
    rejected.getEntries(map);
    ASSERT_EQ(2u, map.size());
    const RejectedMu& a = *map.at(addr1);
    EXPECT_EQ("12345", a.m_SystemID);
    EXPECT_EQ(Binary16(v57 + 19), a.m_MainUnitID);
    // The error code differs depending on whether the frame was long enough to show its version;
    // entry b below gets the other code.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF05C37), a.m_nErrorCode);
    EXPECT_EQ("Remote MainUnit is running with different DDI version", a.m_Reason);
    // The frame ends before the time and data-port fields, so both stay 0.
    EXPECT_EQ(0u, a.m_nTime);
    EXPECT_EQ(0, a.m_nDataPort);
    EXPECT_EQ("127.0.0.5", a.m_HostName);
    EXPECT_EQ(49149, a.m_nHBPort);
    const RejectedMu& b = *map.at(addr2);
    // Five bytes end before the version bytes at offsets 4 and 5, so the version stays 0 and the
    // reason says it is unknown.
    EXPECT_EQ(0, b.m_nDDIVersionMajor);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF05C38), b.m_nErrorCode);
    EXPECT_EQ("Remote MainUnit is running with different DDI version (DDI version unknown)", b.m_Reason);
    EXPECT_TRUE(b.m_MainUnitID.isEmpty());
    // clearEntries is static and works on the caller's map, not on the RejectedMus store.
    RejectedMus::clearEntries(map);
    EXPECT_TRUE(map.empty());

    // A full 5.8 frame: identifier SystemID and every later field.
    unsigned char v58[61] = {};
    v58[4] = 5;
    v58[5] = 8;
    v58[6] = 0x11;
    v58[31] = 0x22;
    v58[47] = 0x10;  // time 16
    v58[55] = 0x50;  // data port 80
    v58[57] = 0x07;  // RandomNo 7
    // Unlike the 5.7 frame, this one carries its SystemID as a 16-byte identifier starting at
    // offset 6, stored as its text form.
    rejected.addDifferentVersion(v58, sizeof v58, inet_addr("127.0.0.7"), 2);
    MUEntry known(id(9));
    known.m_nRandomNo = 3;
    // An entry built from a known MUEntry takes its ID and random number from that entry and
    // records major version 6.
    rejected.addUnreachableMU(known, inet_addr("127.0.0.8"), KessVaro::Result::SOCKET_HOST_UNREACHABLE);
    HeartbeatMsg hb;
    hb.setSender(EDDIEndpointType_MainUnit, id(5));
    hb.setSystemName(u"Farm");
    hb.setDataPort(49150);
    hb.setCurTime(1234);
    // An entry built from a heartbeat message takes the sender ID, system name, data port and time
    // from the message.
    rejected.addUnreachable(hb, inet_addr("127.0.0.9"), 49149, KessVaro::Result::SOCKET_TIMED_OUT);
    rejected.getEntries(map);
    const RejectedMu& e = *map.at(inet_addr("127.0.0.9"));
    EXPECT_EQ(id(5), e.m_MainUnitID);
    EXPECT_EQ(L"Farm", e.m_SystemName);
    EXPECT_EQ(49150, e.m_nDataPort);
    EXPECT_EQ(1234u, e.m_nTime);
    EXPECT_EQ(6, e.m_nDDIVersionMajor);
    EXPECT_EQ("Connecting to MainUnit failed (connecting timed out)", e.m_Reason);
    const RejectedMu& c = *map.at(inet_addr("127.0.0.7"));
    EXPECT_EQ(Binary16(v58 + 6).toString(), c.m_SystemID);
    EXPECT_EQ(Binary16(v58 + 31), c.m_MainUnitID);
    EXPECT_EQ(16u, c.m_nTime);
    EXPECT_EQ(80, c.m_nDataPort);
    EXPECT_EQ(7, c.m_nRandomNo);
    const RejectedMu& d = *map.at(inet_addr("127.0.0.8"));
    EXPECT_EQ(6, d.m_nDDIVersionMajor);
    EXPECT_EQ(id(9), d.m_MainUnitID);
    EXPECT_EQ(3, d.m_nRandomNo);
    EXPECT_EQ("Connecting to MainUnit failed (host is unreachable)", d.m_Reason);
    rejected.clear();
    EXPECT_FALSE(rejected.contains(addr1));
}

TEST(RejectedMus, HoldsAtMostSixtyFourEntries) {
    RejectedMus rejected;
    unsigned char frame[5] = {};
    for (std::uint32_t i = 1; i <= 65; ++i) rejected.addDifferentVersion(frame, 5, htonl(0x7F000000u + i), 1);
    EXPECT_TRUE(rejected.contains(htonl(0x7F000000u + 64)));
    // Once the store is full, a new address is dropped and the entries already stored are kept.
    EXPECT_FALSE(rejected.contains(htonl(0x7F000000u + 65)));
    RejectedMuMap map;
    rejected.getEntries(map);
    EXPECT_EQ(64u, map.size());
}

TEST(MUEntry, SyncResultIsReadableOnceTheEventFires) {
    MUEntry mu(id(1));
    std::int32_t seen = 0;
    // seen is written only on the waiter thread and read only after join, so the two threads never
    // touch it at the same time.
    std::thread waiter([&] {
        if (mu.m_SyncEvent.wait(5000)) seen = mu.m_nSyncResult;
    });
    // This call may come before the waiter starts waiting. The test still expects -7, so it relies
    // on the result being stored before the event fires and on the event staying set.
    mu.signalSyncResult(-7);
    waiter.join();
    EXPECT_EQ(-7, seen);
}
