/*
 * These tests drive the DDI's MainUnit and service registry through TestDDI, which gives the DDI
 * its own MainUnit with id 100 and then creates the registry. The tests treat each entry returned
 * by an add or get call as carrying one reference, which they give back with releaseMU,
 * releaseService or releaseMUs. The expected counts in each test follow from that bookkeeping.
 * Other tests cover request numbering, room-making when the table is full, lookup by socket
 * address, host:port parsing, custom message dispatch and the lost event.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <sstream>
#include <thread>
#include <vector>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"
#include "ddi/DDI.h"
#include "ddi/NetworkRegistry.h"
#include "support/AcceptingDDI.h"
#include "support/LogCapture.h"
#include "support/NumberedId.h"

using namespace KessVaro;
using KessTypes::Binary16;
using KessVaroTest::LogCapture;
using KessVaroTest::id;

namespace {

// Its getNodes always reports NOT_SUPPORTED, and setReqCounter lets a test jump the request
// counter straight to the wrap point.
class TestDDI : public KessVaroTest::AcceptingDDI {
public:
    TestDDI() {
        m_pOwnMU = std::make_unique<MUEntry>(Binary16(std::int32_t{100}));
        createRegistry();
    }
    std::int32_t getNodes(const Binary16&, std::vector<NodeInfo>&) override { return KessVaro::Result::NOT_SUPPORTED; }
    MUEntry& ownMU() { return *m_pOwnMU; }
    void setReqCounter(std::uint32_t n) { m_nReqCounter = n; }
};

}  // namespace

// The first number handed out is 1. Setting the counter to 0xFFFFFFFE yields 0xFFFFFFFF next, and
// the following call yields 1 rather than 0.
TEST(Registry, RequestNumbersStartAtOneAndSkipZeroOnWrap) {
    TestDDI ddi;
    std::uint32_t n = 0;
    ddi.getNextReqID(n);
    EXPECT_EQ(1u, n);
    ddi.getNextReqID(n);
    EXPECT_EQ(2u, n);
    ddi.setReqCounter(0xFFFFFFFEu);
    ddi.getNextReqID(n);
    EXPECT_EQ(0xFFFFFFFFu, n);
    ddi.getNextReqID(n);
    EXPECT_EQ(1u, n);
    ddi.getNextReqID(n);
    EXPECT_EQ(2u, n);
}

TEST(Registry, AddRemoteMUOnlyReturnsNewEntriesAndRefusesEmptyId) {
    TestDDI ddi;
    LogCapture log;
    // The caller gets the new entry with a count of 1, its own reference.
    MUEntry* first = ddi.addRemoteMU(id(1));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1u, first->m_nRefCount);
    EXPECT_TRUE(log.contains("Remote MainUnit added to registry: " + id(1).toString(), KessTools::ELogLevel_DEBUG));
    // Adding an existing id returns null and leaves the count alone, so only the first adder holds
    // a reference.
    EXPECT_EQ(nullptr, ddi.addRemoteMU(id(1)));
    EXPECT_EQ(1u, first->m_nRefCount);
    EXPECT_EQ(1u, ddi.getMUCount());

    // An empty MainUnit id is refused, as is an empty service id; neither refusal creates a
    // MainUnit, so the count stays at 1.
    EXPECT_EQ(nullptr, ddi.addRemoteMU(Binary16::EMPTY));
    EXPECT_TRUE(log.contains("DDI::addRemoteMU: nMUID is equal to GUID_EMPTY, not adding MainUnit",
                             KessTools::ELogLevel_ERROR));
    EXPECT_EQ(nullptr, ddi.addRemoteService(id(1), Binary16::EMPTY));
    EXPECT_TRUE(log.contains("DDI::addRemoteService: nMUID or nServiceID is equal to GUID_EMPTY, not adding "
                             "Service, nMUID=" + id(1).toString() + ", nServiceID=" + Binary16::EMPTY.toString(),
                             KessTools::ELogLevel_ERROR));
    EXPECT_EQ(1u, ddi.getMUCount());

    // releaseMU nulls the caller's pointer. The entry stays registered at count 0, since getMU
    // finds it again below.
    ddi.releaseMU(first);
    EXPECT_EQ(nullptr, first);
    // A pointer to an entry whose count is 0 is left as it is.
    MUEntry* held = ddi.getMU(id(1));
    MUEntry* raw = held;
    // Releasing held brings the count back to 0 and nulls held. Releasing raw at count 0 is
    // expected to change nothing: the count stays 0 and raw keeps its value.
    ddi.releaseMU(held);
    ddi.releaseMU(raw);
    EXPECT_EQ(held, nullptr);
    EXPECT_NE(raw, nullptr);
    EXPECT_EQ(0u, raw->m_nRefCount);
}

TEST(Registry, RemoteServicesAddTheirMainUnitAndAreNotDuplicated) {
    TestDDI ddi;
    // Adding a service also creates its MainUnit, without the MainUnit keeping a reference of its
    // own (the count is 1 only after getMU).
    ServiceEntry* s = ddi.addRemoteService(id(1), id(11));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1, s->m_nRefCount);
    MUEntry* mu = ddi.getMU(id(1));
    ASSERT_NE(nullptr, mu);
    EXPECT_EQ(1u, mu->m_nRefCount);  // only the reference just taken
    // Adding the same pair again returns the same record and raises its count to 2, and the
    // MainUnit still lists one service.
    EXPECT_EQ(s, ddi.addRemoteService(id(1), id(11)));
    EXPECT_EQ(2, s->m_nRefCount);
    EXPECT_EQ(1u, mu->getServiceCount());
    ddi.releaseMU(mu);

    // Many threads registering the same pair still end with one MainUnit and one service record.
    std::vector<std::thread> threads;
    // 8 threads each make 50 adds of one pair, 400 in all. The test expects the table to end with
    // MainUnits 1 and 2 only, and one service under 2.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&ddi] {
            for (int i = 0; i < 50; ++i) ddi.addRemoteService(id(2), id(22));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(2u, ddi.getMUCount());
    MUEntry* second = ddi.getMU(id(2));
    EXPECT_EQ(1u, second->getServiceCount());
    ddi.releaseMU(second);
}

TEST(Registry, LookupsHonourConnectedFlagsAndKeepCounts) {
    TestDDI ddi;
    // Setup: MainUnit 1 is offline with service 11 flagged connected; MainUnit 2 is online with
    // service 12 not connected. All setup references are given back, so the lookups below start
    // from count 0.
    MUEntry* offline = ddi.addRemoteMU(id(1));
    MUEntry* online = ddi.addRemoteMU(id(2));
    online->m_bConnected = true;
    ServiceEntry* a = offline->addService(id(11));
    a->m_bConnected = true;
    ServiceEntry* b = online->addService(id(12));
    offline->releaseService(a);
    online->releaseService(b);
    ddi.releaseMU(offline);
    ddi.releaseMU(online);

    // With true, service 11 is not found because its MainUnit is offline; with false it is found,
    // holding one reference.
    EXPECT_EQ(nullptr, ddi.getService(id(11), true));
    ServiceEntry* found = ddi.getService(id(11), false);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(1, found->m_nRefCount);
    // The MainUnit comes back holding a reference, and the service count stays 1, so the lookup
    // returned any service reference it took.
    MUEntry* holder = ddi.getMUOfService(id(11), false);
    ASSERT_NE(nullptr, holder);
    EXPECT_EQ(id(1), holder->m_MainUnitID);
    EXPECT_EQ(1, found->m_nRefCount);  // the walk gave its service reference back
    holder->releaseService(found);
    ddi.releaseMU(holder);

    // The test expects isServiceAvailable to look at the service flag alone, while
    // isRemoteServiceConnected also needs the MainUnit to be connected.
    EXPECT_TRUE(ddi.isServiceAvailable(id(11)));     // MainUnit offline, service flagged connected
    EXPECT_FALSE(ddi.isRemoteServiceConnected(id(11)));
    EXPECT_FALSE(ddi.isServiceAvailable(id(12)));    // service not connected
    EXPECT_TRUE(ddi.isMUConnected(id(2)));
    EXPECT_FALSE(ddi.isMUConnected(id(1)));

    // Services of the DDI's own MainUnit are found by isServiceConnected and getLocalService.
    ServiceEntry* local = ddi.ownMU().addService(id(30));
    local->m_bConnected = true;
    ddi.ownMU().releaseService(local);
    EXPECT_TRUE(ddi.isServiceConnected(id(30)));
    ServiceEntry* viaLocal = ddi.getLocalService(id(30));
    EXPECT_NE(nullptr, viaLocal);
    ddi.ownMU().releaseService(viaLocal);

    // getMUs takes one reference per listed entry, and releaseMUs gives them back and clears the
    // list. In again, MainUnit 3 counts 2 (its add plus the list) and every other entry counts 1.
    MUEntryList all, again;
    ddi.getMUs(all);
    ddi.addRemoteMU(id(3));  // added in between, released separately below
    ddi.releaseMUs(all);
    EXPECT_TRUE(all.empty());
    ddi.getMUs(again);
    EXPECT_TRUE(containsID(again, id(3)));
    EXPECT_FALSE(containsID(MUEntryList{}, id(3)));
    for (MUEntry* m : again) EXPECT_EQ(m->m_MainUnitID == id(3) ? 2u : 1u, m->m_nRefCount);
    ddi.releaseMUs(again);
}

// A full table makes room for a new MainUnit by dropping one that was connected, lost its link and
// stayed silent for the stale time, or one that never came up itself but was named as the MainUnit
// of a service that is gone as long, as long as nobody holds it or one of its services.
TEST(Registry, FullTableGivesTheRoomOfALongLostMainUnitToANewOne) {
    // With stale at 10,000, silentFor 2*stale = 20,000 lies past the stale time, while stale/2 =
    // 5,000 does not.
    constexpr std::uint64_t now = 10'000'000, stale = 10'000;
    enum Hold { NOTHING, ENTRY, SERVICE };
    const struct {
        const char* what;
        bool everConnected;
        bool connected;
        bool serviceConnected;
        std::uint64_t silentFor;  // since the link went down and since the last heartbeat or service news
        Hold hold;
        bool roomMade;
    } cases[] = {
        {"lost long ago", true, false, false, 2 * stale, NOTHING, true},
        {"lost just now", true, false, false, stale / 2, NOTHING, false},
        {"still connected", true, true, false, 2 * stale, NOTHING, false},
        {"lost long ago, entry held", true, false, false, 2 * stale, ENTRY, false},
        {"lost long ago, a service held", true, false, false, 2 * stale, SERVICE, false},
        {"never up, its service gone long ago", false, false, false, 2 * stale, NOTHING, true},
        {"never up, its service gone just now", false, false, false, stale / 2, NOTHING, false},
        {"never up, its service connected", false, false, true, 2 * stale, NOTHING, false},
    };
    for (const auto& c : cases) {
        TestDDI ddi;
        std::vector<MUEntry*> heldEntries;
        std::vector<std::pair<MUEntry*, ServiceEntry*>> heldServices;
        // Fills the table to MAX_MUS_PER_SYSTEM entries, each with one service connected 100,000
        // before now; each case sets the flags and the down and heartbeat times.
        for (int i = 1; i <= static_cast<int>(NetworkRegistry::MAX_MUS_PER_SYSTEM); ++i) {
            MUEntry* e = ddi.addRemoteMU(id(i));
            ASSERT_NE(nullptr, e);
            ServiceEntry* service = e->addService(id(1000 + i));
            service->m_nTimeConnected = now - 10 * stale;
            // A connected service carries no disconnect time.
            service->m_nTimeDisconnected = c.serviceConnected ? 0 : now - c.silentFor;
            service->m_bConnected = c.serviceConnected;
            // A MainUnit that never came up has zero connect, disconnect and heartbeat times.
            e->m_nTimeConnected = c.everConnected ? now - 10 * stale : 0;
            e->m_bConnected = c.connected;
            e->m_nTimeDisconnected = c.everConnected && !c.connected ? now - c.silentFor : 0;
            e->m_nTimeLastHB = c.everConnected ? now - c.silentFor : 0;
            if (c.hold == SERVICE) heldServices.emplace_back(e, service);
            else e->releaseService(service);
            if (c.hold == ENTRY) heldEntries.push_back(e);
            else ddi.releaseMU(e);
        }
        // Passes now and the stale time explicitly, so eviction depends only on the times set
        // above.
        MUEntry* added = ddi.addRemoteMU(id(5000), now, stale);
        EXPECT_EQ(c.roomMade, added != nullptr) << c.what;
        // Every entry that may go goes.
        EXPECT_EQ(c.roomMade ? 1u : NetworkRegistry::MAX_MUS_PER_SYSTEM, ddi.getMUCount()) << c.what;
        if (added) ddi.releaseMU(added);
        for (auto& [e, service] : heldServices) e->releaseService(service);
        for (MUEntry* e : heldEntries) ddi.releaseMU(e);
    }
}

TEST(Registry, ServiceByAddressUsesTheMainUnitSocketAndServicePort) {
    TestDDI ddi;
    // An empty registry has no MainUnit at any address.
    EXPECT_EQ(nullptr, ddi.getMUByAddress(inet_addr("127.0.0.1")));
    // Real sockets, since peer address and port come from the connection.
    KessTools::Socket server, client, accepted;
    ASSERT_EQ(0, server.init(KessTools::Socket::EType_TCP));
    ASSERT_EQ(0, server.bind("127.0.0.1", 0));
    ASSERT_EQ(0, server.listen(1));
    ASSERT_EQ(0, client.init(KessTools::Socket::EType_TCP));
    ASSERT_EQ(0, client.connect("127.0.0.1", server.getLocalPort()));
    ASSERT_EQ(0, server.accept(accepted));
    MUEntry* mu = ddi.addRemoteMU(id(1));
    mu->m_Socket = client;
    ServiceEntry* s = mu->addService(id(11));
    s->m_Socket = accepted;
    mu->releaseService(s);
    ddi.releaseMU(mu);

    ServiceEntry* hit = ddi.getServiceByAddress(client.getLocalPort(), inet_addr("127.0.0.1"));
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(id(11), hit->m_ServiceID);
    mu = ddi.getMU(id(1));
    // Only the getMU reference: the address lookup left no reference on the MainUnit.
    EXPECT_EQ(1u, mu->m_nRefCount);
    mu->releaseService(hit);
    ddi.releaseMU(mu);
    accepted.close();
    client.close();
    server.close();
}

// host and port start as "stale" and 7, so each case also shows what the outputs become. A missing
// colon or an unresolvable name empties host and zeroes port. An empty, non-numeric or over-65535
// port still returns 0, with port 0.
TEST(Registry, ParseHostPort) {
    struct Case {
        const char* text;
        std::int32_t result;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"127.0.0.1:49150", 0, "127.0.0.1", 49150},
        {"localhost:80", 0, "127.0.0.1", 80},
        {"127.0.0.1", KessVaro::Result::NO_PORT_SEPARATOR, "", 0},
        {"127.0.0.1:", 0, "127.0.0.1", 0},
        {"127.0.0.1:x1", 0, "127.0.0.1", 0},
        {"127.0.0.1:70000", 0, "127.0.0.1", 0},
        {"no-such-host.invalid:1", KessVaro::Result::HOST_NOT_RESOLVED, "", 0},
    };
    for (const Case& c : cases) {
        std::string host = "stale";
        std::uint16_t port = 7;
        EXPECT_EQ(c.result, parseHostPort(c.text, host, port)) << c.text;
        EXPECT_EQ(c.host, host) << c.text;
        EXPECT_EQ(c.port, port) << c.text;
    }
    // Pins the numeric value of the constant.
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF05C39), KessVaro::Result::NO_PORT_SEPARATOR);
}

TEST(Registry, CustomMessagesGoToTheCallbackOfTheirType) {
    TestDDI ddi;
    LogCapture log;
    CustomMsg msg;
    // With no callback set, type 304 is logged as unknown and 259 as unhandled, and both return
    // false; setting a callback for 304 later gives INVALID_ARGUMENT.
    msg.setDataType(304);
    EXPECT_FALSE(ddi.dispatchCustomMsg(&msg));
    EXPECT_TRUE(log.contains("RECV custom msg of unknown type ", KessTools::ELogLevel_INFO));
    msg.setDataType(259);
    EXPECT_FALSE(ddi.dispatchCustomMsg(&msg));
    EXPECT_TRUE(log.contains("RECV custom msg of unhandled type ", KessTools::ELogLevel_INFO));

    struct Seen {
        DDI* ddi = nullptr;
        CustomMsg* msg = nullptr;
    } seen;
    // A capture-free lambda, so it converts to a plain function pointer; it stores what it
    // received through the user pointer and returns true, which dispatch then reports.
    auto take = [](DDI* d, CustomMsg* m, void* user) {
        *static_cast<Seen*>(user) = Seen{d, m};
        return true;
    };
    // Setting and clearing return the type number on success; once cleared, dispatch is false
    // again.
    EXPECT_EQ(259, ddi.setCustomMsgCallback(259, take, &seen));
    EXPECT_TRUE(ddi.dispatchCustomMsg(&msg));
    EXPECT_EQ(&ddi, seen.ddi);
    EXPECT_EQ(&msg, seen.msg);
    EXPECT_EQ(259, ddi.clearCustomMsgCallback(259));
    EXPECT_FALSE(ddi.dispatchCustomMsg(&msg));
    EXPECT_EQ(KessVaro::Result::INVALID_ARGUMENT, ddi.setCustomMsgCallback(304, take, nullptr));
    EXPECT_FALSE(ddi.isSynchronising());  // no receive queue
}

TEST(Registry, LostEventReachesEverySubscriberOnTheRaisingThread) {
    TestDDI ddi;
    struct Seen {
        int calls = 0;
        std::size_t mus = 0, services = 0;
    } seen;
    auto onLost = [](DDIMUAndOrServiceLostEventArgs& args, void* user) {
        auto* s = static_cast<Seen*>(user);
        ++s->calls;
        s->mus += args.m_pLostMUs->size();
        s->services += args.m_pLostServices->size();
    };
    // The same callback and user pointer are registered twice and both stay. One raise makes 2
    // calls: 2 x 1 = 2 MainUnits and 2 x 2 = 4 services. After one remove, the next raise adds a
    // single call, making 3.
    ddi.m_MUAndOrServiceLost.add(onLost, &seen);
    ddi.m_MUAndOrServiceLost.add(onLost, &seen);
    ddi.raiseMUAndOrServiceLost({id(1)}, {id(11), id(12)});
    EXPECT_EQ(2, seen.calls);
    EXPECT_EQ(2u, seen.mus);
    EXPECT_EQ(4u, seen.services);
    ddi.m_MUAndOrServiceLost.remove(onLost, &seen);
    ddi.raiseMUAndOrServiceLost({}, {});
    EXPECT_EQ(3, seen.calls);
}
