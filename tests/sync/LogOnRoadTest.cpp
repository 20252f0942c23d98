// A real service framework on a real MainUnit frame's local link: the road from a found MainUnit to
// Connected and back.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>

#include "KessTools/CriticalSection.h"
#include "KessVaro/Results.h"
#include "KessVaro/ServiceAPI.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "service/LocalServiceFixture.h"
#include "service/ServiceFramework.h"
#include "ddi/TCPConnectorMUExt.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "sync/LogOnFixture.h"
#include "sync/Session.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

struct Seen {
    std::atomic<int> detected{0}, authenticated{0}, connected{0}, disconnected{0}, errors{0};
    std::atomic<int> lastError{0};
};

class LogOnRoad : public LocalServiceFixture<LogOnFixture> {
protected:
    // A background service of the frame's system on its local link, with counting callbacks.
    void startService(const Binary16& serviceId) {
        m_pApi = ServiceAPIFactory::getInstance();
        m_pApi->setConfig(serviceConfig("service"));
        m_pApi->addOnMainUnitDetected([](void* c, ServiceAPI*) { ++static_cast<Seen*>(c)->detected; }, &seen);
        m_pApi->addOnAuthenticated([](void* c, ServiceAPI*, const ServiceHandle&) { ++static_cast<Seen*>(c)->authenticated; },
                                   &seen);
        m_pApi->addOnConnected([](void* c, ServiceAPI*) { ++static_cast<Seen*>(c)->connected; }, &seen);
        m_pApi->addOnDisconnected([](void* c, ServiceAPI*) { ++static_cast<Seen*>(c)->disconnected; }, &seen);
        m_pApi->addOnError(
            [](void* c, ServiceAPI*, const int& code) {
                ++static_cast<Seen*>(c)->errors;
                static_cast<Seen*>(c)->lastError = code;
            },
            &seen);
        ASSERT_EQ(0, m_pApi->initialise(m_pOwn, conf.getSystemID(), L"svc", serviceId));
    }
    std::uint8_t ownState() {
        ServiceHandle own = 0;
        EXPECT_EQ(0, m_pApi->getMyServiceObj(own));
        ObjHandle* h = reinterpret_cast<ObjHandle*>(own);
        std::uint8_t value = 0;
        fw().store()->getAttrib<DT::Byte>(h, 10, &value, 0);
        freeObjHandle(fw().store(), h);
        return value;
    }

    Seen seen;
};

TEST_F(LogOnRoad, BackgroundServiceGoesToConnectedAndBack) {
    startFrame();
    const Binary16 svc = testId(0x42);
    startService(svc);

    // 1 -> 3 -> 4: the system objects are synchronised, then the MainUnit counts as detected.
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_MAINUNITAVAILABLE && seen.detected == 1; }, HANG_GUARD_MS));
    unsigned int requestId = 0;
    ASSERT_EQ(0, m_pApi->logOn(requestId));
    // 5 -> OnAuthenticated -> 3 (the user's objects) -> 6.
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_CONNECTED && seen.connected == 1; }, HANG_GUARD_MS));
    EXPECT_EQ(1, seen.authenticated);
    EXPECT_EQ(1, seen.detected);
    EXPECT_TRUE(authenticated(svc));
    EXPECT_EQ(6, ownState());
    // The MainUnit holds the published state of the service's object.
    EXPECT_TRUE(waitFor([&] {
        ServiceEntry* e = frame->getOwnMUEntry()->getService(svc);
        std::uint8_t value = 0;
        if (e && e->m_pObjHandle) store().getAttrib<DT::Byte>(e->m_pObjHandle, 10, &value, 0);
        if (e) frame->getOwnMUEntry()->releaseService(e);
        return value == 6;
    }, HANG_GUARD_MS));
    // A background service's own session grants everything.
    EXPECT_FALSE(fw().ownSession()->isHMI());
    EXPECT_EQ(svc, fw().ownSession()->getUserID());

    // Log-off: state 4, attribute 11 emptied, the MainUnit forgets the authentication.
    ASSERT_EQ(0, m_pApi->logOff());
    EXPECT_EQ(EServiceState_MAINUNITAVAILABLE, state());
    EXPECT_TRUE(waitFor([&] { return seen.disconnected == 1 && !authenticated(svc); }, HANG_GUARD_MS));

    // A new log-on, then the MainUnit goes: state 1, OnDisconnected, attribute 10 reads 1.
    ASSERT_EQ(0, m_pApi->logOn(requestId));
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_CONNECTED && seen.connected == 2; }, HANG_GUARD_MS));
    const std::uint16_t port = localPort();
    frame.reset();
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_INITIALISED && seen.disconnected == 2; }, HANG_GUARD_MS));
    EXPECT_EQ(1, ownState());

    // Found again on the same port: 3, 4, and a new log-on is needed.
    conf.InternalCommunication.Port = port;
    startFrame();
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_MAINUNITAVAILABLE && seen.detected == 2; }, HANG_GUARD_MS))
        << "state " << state() << " detected " << seen.detected;
    EXPECT_EQ(2, seen.connected.load());
    ASSERT_EQ(0, m_pApi->logOn(requestId));
    EXPECT_TRUE(waitFor([&] { return state() == EServiceState_CONNECTED && seen.connected == 3; }, HANG_GUARD_MS));
}

}  // namespace

namespace {

TEST_F(LogOnRoad, BackgroundSessionsFollowTheirUsers) {
    startFrame();
    const Binary16 anna = addUser(testId(0x61), L"anna", L"pw");
    const Binary16 bert = addUser(testId(0x62), L"bert", L"pw", 2);
    startService(testId(0x42));
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_MAINUNITAVAILABLE; }));
    unsigned int requestId = 0;
    ASSERT_EQ(0, m_pApi->logOn(requestId));
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_CONNECTED; }));

    // The session starts with anna's rights when the answer arrives.
    Session* session = nullptr;
    std::uint32_t sessionId = 0;
    ASSERT_EQ(0, m_pApi->openSession(L"anna", L"pw", session, sessionId));
    ASSERT_NE(nullptr, session);
    EXPECT_NE(0u, sessionId);
    ASSERT_TRUE(waitFor([&] { return seen.authenticated == 2; }));
    EXPECT_EQ(anna, session->getUserID());
    EXPECT_TRUE(session->isHMI());
    EXPECT_EQ(1, session->getRights());

    // A switch addressed to it restarts it with the new user.
    ASSERT_EQ(0, m_pApi->switchUser(L"bert", L"pw", requestId, session));
    EXPECT_NE(0u, requestId);
    ASSERT_TRUE(waitFor([&] { return session->getUserID() == bert; }));
    EXPECT_EQ(2, session->getRights());

    // The service holds no digest of anna's: the MainUnit checks the old password. A wrong one is
    // refused there (the answer of the write) and changes nothing.
    auto serviceCopy = [&](Binary16& digest) {
        ObjManager* copy = fw().store();
        KessTools::CriticalSection::Lock lock(copy->getLock());
        ObjHandle* h = nullptr;
        if (copy->getObj(h, USER_TYPE, anna) < 0) return false;
        copy->getAttrib<DT::Binary16>(h, 4, &digest, 0);
        freeObjHandle(copy, h);
        return true;
    };
    Binary16 digest = buildPasswordDigest(L"pw");
    ASSERT_TRUE(waitFor([&] { return serviceCopy(digest); }));
    EXPECT_EQ(Binary16(), digest);
    std::atomic<int> refused{0};
    m_pApi->addOnResponse(
        [](void* c, ServiceAPI*, const ServiceHandle&, const ChangesMap&, short, const unsigned int&, const int&,
           int error) { static_cast<std::atomic<int>*>(c)->store(error); },
        &refused);
    Session* own = nullptr;
    EXPECT_EQ(0, m_pApi->changePassword(L"anna", L"wrong", L"new", own));
    ASSERT_TRUE(waitFor([&] { return refused == static_cast<std::int32_t>(0xFFF02B64); }));
    EXPECT_EQ(buildPasswordDigest(L"pw"), (attrib<DT::Binary16>(USER_TYPE, anna, 4)));
    // The right one, after the wait the wrong one started: the MainUnit keeps the new digest alone.
    passBackOff();
    EXPECT_EQ(0, m_pApi->changePassword(L"anna", L"pw", L"new", own));
    EXPECT_TRUE(waitFor([&] { return attrib<DT::Binary16>(USER_TYPE, anna, 4) == buildPasswordDigest(L"new"); }));

    EXPECT_EQ(0, m_pApi->closeSession(session));
    EXPECT_EQ(nullptr, session);
}

}  // namespace

namespace {

TEST_F(LogOnRoad, HmiLogsOnAsItsUserAfterARefusal) {
    startFrame();
    addUser(testId(0x61), L"anna", L"pw");
    {
        // The administrator's code of this MainUnit is the day's derivation of variant 2.
        KessTools::CriticalSection::Lock lock(store().getLock());
        const std::uint8_t variant = 2;
        ASSERT_LE(0, store().setAttribUnsave<DT::Byte>(frame->getOwnMUEntry()->m_pObjHandle, false, 2, Binary16::EMPTY,
                                                      53, &variant, 1, false));
    }
    m_pApi = ServiceAPIFactory::getInstance();
    m_pApi->setConfig(serviceConfig("hmi"));
    m_pApi->addOnConnected([](void* c, ServiceAPI*) { ++static_cast<Seen*>(c)->connected; }, &seen);
    m_pApi->addOnError([](void* c, ServiceAPI*, const int& code) { static_cast<Seen*>(c)->lastError = code; }, &seen);
    ASSERT_EQ(0, m_pApi->initialise(m_pOwn, conf.getSystemID(), L"panel"));
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_MAINUNITAVAILABLE; }));
    auto ownId = [&](std::uint8_t index) {
        ServiceHandle own = 0;
        EXPECT_EQ(0, m_pApi->getMyServiceObj(own));
        ObjHandle* h = reinterpret_cast<ObjHandle*>(own);
        Binary16 value;
        fw().store()->getAttrib<DT::ID>(h, index, &value, 0);
        freeObjHandle(fw().store(), h);
        return value;
    };

    // A wrong administrator code never leaves the service.
    unsigned int requestId = 0;
    EXPECT_EQ(KessVaro::Result::WRONG_PASSWORD, m_pApi->logOn(conf.getSystemID(), L"SysAdmin", L"nope", requestId));
    EXPECT_EQ(EServiceState_MAINUNITAVAILABLE, state());

    // A refusal of the MainUnit: state 4 again, OnError, attributes 11 and 3 as they were.
    const Binary16 system = ownId(3);
    ASSERT_EQ(0, m_pApi->logOn(conf.getSystemID(), L"anna", L"wrong", requestId));
    ASSERT_TRUE(waitFor([&] { return seen.lastError == KessVaro::Result::WRONG_PASSWORD; }));
    EXPECT_EQ(EServiceState_MAINUNITAVAILABLE, state());
    EXPECT_TRUE(ownId(11).isEmpty());
    EXPECT_EQ(system, ownId(3));

    // The day's code opens an unrestricted session; the fixed code of variant 0 is no longer it.
    EXPECT_EQ(KessVaro::Result::WRONG_PASSWORD,
              m_pApi->logOn(conf.getSystemID(), L"SysAdmin", getSysAdminAccessCode(), requestId));
    std::uint16_t random = 0;
    {
        ServiceHandle own = 0;
        ASSERT_EQ(0, m_pApi->getMyServiceObj(own));
        ObjHandle* h = reinterpret_cast<ObjHandle*>(own);
        fw().store()->getAttrib<DT::UInt16>(h, 13, &random, 0);
        freeObjHandle(fw().store(), h);
    }
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    const auto date = static_cast<std::uint32_t>((utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday);
    // The MainUnit checks the code itself, after the wait that anna's wrong password started.
    passBackOff();
    ASSERT_EQ(0, m_pApi->logOn(conf.getSystemID(), L"SysAdmin", Authentication::buildAccessCode(2, date, random),
                               requestId));
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_CONNECTED && seen.connected == 1; }));
    EXPECT_EQ(SYSADMIN_ID, ownId(11));
    EXPECT_EQ(SYSADMIN_ID, fw().ownSession()->getUserID());
    EXPECT_EQ(16, fw().ownSession()->getRights());

    // The user objects it got at log-on, chosen by their rights byte.
    struct Case {
        int value;
        std::uint8_t op;
        std::uint32_t count;
    };
    for (const Case& c : {Case{1, 4, 2}, Case{16, 0, 1}, Case{16, 1, 1}}) {
        ObjList* users = nullptr;
        ASSERT_EQ(0, m_pApi->getUserObjs(users, c.value, c.op));
        EXPECT_EQ(c.count, users->size()) << c.value << " " << int(c.op);
        m_pApi->releaseObjList(users);
    }

    // An HMI opens no sessions.
    Session* session = nullptr;
    std::uint32_t sessionId = 0;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02B8A), m_pApi->openSession(L"anna", L"pw", session, sessionId));
}

}  // namespace

namespace {

// A guest MainUnit on 127.0.0.2 and a MainUnit of the system on 127.0.0.3: a guest log-on naming the
// second one is checked there and its answer reaches the service through its own MainUnit.
TEST_F(LogOnRoad, GuestLogOnGoesToTheNamedMainUnitAndItsAnswerBack) {
    enableMainUnitLink();
    conf.ExternalCommunication.HeartbeatInterval = 100;
    conf.ExternalCommunication.HeartbeatConsumerTime = 10000;
    MUConf other = conf;
    other.ExternalCommunication.Listen = L"127.0.0.3:0";
    other.setDataPath(m_Dir / "dataB/");
    conf.ExternalCommunication.ConnectAsGuest = true;
    startFrame();
    MUFrame b(nullptr, getMUFrameFeatures());
    ASSERT_EQ(0, b.setConf(other));
    ASSERT_EQ(0, b.init());
    ASSERT_EQ(0, b.start());
    const std::uint16_t port = b.getDDI()->getMainUnitLink()->getListenPort();
    const std::wstring address = L"127.0.0.3:" + std::to_wstring(port);
    const Binary16 svc = testId(0x47);
    startService(svc);
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_MAINUNITAVAILABLE; }));

    // A MainUnit this one never heard of is not asked: refused here, the service back in state 4.
    unsigned int requestId = 0;
    ASSERT_EQ(0, m_pApi->logOn(std::wstring(L"127.0.0.3:1"), requestId));
    ASSERT_TRUE(waitFor([&] { return seen.lastError == KessVaro::Result::NO_GUESTS; }));
    EXPECT_TRUE(waitFor([&] { return state() == EServiceState_MAINUNITAVAILABLE; }));

    // Once its heartbeats came in, the guest log-on goes there and the service reaches Connected.
    ASSERT_TRUE(waitFor([&] { return frame->getDDI()->isKnownMainUnit("127.0.0.3", port); }));
    ASSERT_EQ(0, m_pApi->logOn(address, requestId));
    ASSERT_TRUE(waitFor([&] { return state() == EServiceState_CONNECTED && seen.connected == 1; }, 20000))
        << "state " << state() << " error " << seen.lastError;
    EXPECT_EQ(1, seen.authenticated);
    EXPECT_TRUE(authenticated(svc));
    ServiceEntry* atB = b.getDDI()->getService(svc, false);
    ASSERT_NE(nullptr, atB);
    EXPECT_TRUE(atB->m_bAuthenticated);
    MUEntry* holder = b.getDDI()->getMUOfService(svc, false);
    ASSERT_NE(nullptr, holder);
    EXPECT_EQ(muId(), holder->m_MainUnitID);
    holder->releaseService(atB);
    b.getDDI()->releaseMU(holder);

    // A log-on answer from another MainUnit that nobody waits for does not reach a local service.
    ASSERT_EQ(0, m_pApi->logOff());
    ASSERT_TRUE(waitFor([&] { return !authenticated(svc); }));
    MUEntry* toA = b.getDDI()->getMU(muId());
    ASSERT_NE(nullptr, toA);
    LogOnRequest stray = backgroundLogOn(svc, conf.getSystemID());
    ResponseMsg unasked;
    unasked.setSender(EDDIEndpointType_MainUnit, b.getConf().MainUnitID);
    unasked.setReceiver(EDDIEndpointType_MainUnit, muId());
    unasked.setRequester(EDDIEndpointType_Service, svc);
    unasked.setResponder(EDDIEndpointType_MainUnit, b.getConf().MainUnitID);
    unasked.setReqID(77);
    ASSERT_TRUE(LogOnResponse(stray, 0).write(unasked));
    LogCapture log;
    ASSERT_EQ(0, b.getDDI()->send(&unasked, toA->m_Socket));
    b.getDDI()->releaseMU(toA);
    EXPECT_TRUE(waitFor([&] { return log.contains("log-on answer nobody waits for dropped"); }));
    EXPECT_EQ(1, seen.authenticated);
    EXPECT_EQ(EServiceState_MAINUNITAVAILABLE, state());
    b.deinit();
}

}  // namespace
