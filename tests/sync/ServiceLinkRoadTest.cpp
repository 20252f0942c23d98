// Real services on a real MainUnit frame's local link: how a service ends, how it comes back after
// its MainUnit ended the connection, and what a late answer does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTypes/Convert.h"
#include "KessVaro/AttribProps.h"
#include "KessVaro/Filters.h"
#include "KessVaro/GroupProps.h"
#include "KessVaro/Results.h"
#include "KessVaro/ServiceAPI.h"
#include "service/LocalServiceFixture.h"
#include "service/ServiceFramework.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "sync/LogOnFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

constexpr unsigned int LOCATION1_TYPE = 330;
constexpr std::uint8_t NUMBER_ATTRIB = 4;  // UInt16

// Keeps the frame from handling messages (it takes its store lock for each) on a thread of its own,
// until the condition holds or limitMs passed: what services send meanwhile waits in its queue. The
// limit is one of the clock, not of polls: a loaded machine must not stretch the stall into one the
// frame warns of.
class BusyMainUnit {
public:
    BusyMainUnit(ObjManager& store, std::function<bool()> until, int limitMs) {
        m_Thread = std::thread([&store, until = std::move(until), limitMs, this] {
            KessTools::CriticalSection::Lock lock(store.getLock());
            m_bHeld = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
            while (!until() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        eventually([&] { return m_bHeld.load(); }, HANG_GUARD_MS);
    }
    ~BusyMainUnit() { m_Thread.join(); }

private:
    std::atomic<bool> m_bHeld{false};
    std::thread m_Thread;
};

// The requests an application saw completed, with their codes.
struct Completions {
    std::mutex mutex;
    std::vector<std::pair<unsigned int, int>> seen;

    void watch(ServiceAPI& api) {
        api.addOnRequestCompleted(
            [](void* c, ServiceAPI*, const unsigned int& requestId, const ServiceHandle&, const ChangesMap&, short,
               const std::int64_t&, KessTypes::KVAError* error) {
                auto* self = static_cast<Completions*>(c);
                std::lock_guard<std::mutex> lock(self->mutex);
                self->seen.emplace_back(requestId, error ? error->getCode() : 0);
            },
            this);
    }
    std::vector<int> of(unsigned int requestId) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> codes;
        for (const auto& [id, code] : seen)
            if (id == requestId) codes.push_back(code);
        return codes;
    }
};

class ServiceLinkRoad : public LocalServiceFixture<LogOnFixture> {
protected:
    void TearDown() override {
        for (ServiceAPI*& api : m_Others) ServiceAPIFactory::destroyInstance(api);
        LocalServiceFixture<LogOnFixture>::TearDown();
    }

    // A background service of the frame's system, initialised on its own folder and taken to
    // Connected; the fixture ends it.
    ServiceAPI* startConnected(const ConfigData& config, const Binary16& serviceId) {
        ServiceAPI* api = ServiceAPIFactory::getInstance();
        m_Others.push_back(api);
        api->setConfig(config);
        ObjList* own = nullptr;
        EXPECT_EQ(0, api->initialise(own, conf.getSystemID(), L"svc", serviceId));
        if (own) api->releaseObjList(own);
        logOnAgain(api);
        return api;
    }
    ServiceAPI* startConnected(const std::string& folder, const Binary16& serviceId) {
        return startConnected(serviceConfig(folder), serviceId);
    }
    void logOnAgain(ServiceAPI* api) {
        ASSERT_TRUE(waitFor([&] { return stateOf(api) == EServiceState_MAINUNITAVAILABLE; }, HANG_GUARD_MS));
        unsigned int requestId = 0;
        ASSERT_EQ(0, api->logOn(requestId));
        ASSERT_TRUE(waitFor([&] { return stateOf(api) == EServiceState_CONNECTED; }, HANG_GUARD_MS));
    }
    static EServiceState stateOf(ServiceAPI* api) { return static_cast<ServiceFramework*>(api)->getServiceState(); }

    // The frame's entry of the service, read under its reference.
    template <class F>
    auto atMainUnit(const Binary16& service, F read) {
        ServiceEntry* e = frame->getOwnMUEntry()->getService(service);
        EXPECT_NE(nullptr, e);
        const auto value = e ? read(*e) : decltype(read(*e)){};
        if (e) frame->getOwnMUEntry()->releaseService(e);
        return value;
    }

    static std::string joinLine(const Binary16& system, const std::string& name, const Binary16& mainUnit) {
        std::ostringstream os;
        os << "joined system " << system << " at MainUnit \"" << name << "\" " << mainUnit;
        return os.str();
    }

    std::vector<ServiceAPI*> m_Others;
    Session* m_pSession = nullptr;  // the services' own sessions
    std::int64_t m_nNoTransaction = 0;
};

// A service ends with deinitialise alone, or with logOff and deinitialise at once, while its
// MainUnit is busy: the MainUnit handles what the service sent last only after the service went
// about closing its link. deinitialise alone logs off, and says nothing of it.
TEST_F(ServiceLinkRoad, AServiceThatEndsLogsOffFirstAndLeavesNoWarningAtItsMainUnit) {
    LogCapture log;
    startFrame();
    const Binary16 svc = testId(0x42);
    struct Case {
        const char* name;
        bool logOffFirst;
    };
    for (const Case c : {Case{"deinitialise alone", false}, Case{"logOff, deinitialise at once", true}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        ServiceAPI* api = startConnected("service", svc);
        // It says once which system and MainUnit it joined.
        EXPECT_EQ(1u, log.count(joinLine(conf.getSystemID(), KessTypes::Convert::toAString(conf.Name), muId()),
                                KessTools::ELogLevel_INFO));

        const int handled = m_pCounting->m_nServiceEvents;
        {
            BusyMainUnit busy(store(), [&] { return !atMainUnit(svc, [](ServiceEntry& e) { return e.m_bConnected.load(); }); },
                              1000);
            if (c.logOffFirst) {
                ASSERT_EQ(0, api->logOff());
            }
            ASSERT_EQ(0, api->deinitialise());
        }
        // The frame has handled the loss of the link, and everything the service sent before it.
        ASSERT_TRUE(waitFor([&] { return m_pCounting->m_nServiceEvents > handled; }, HANG_GUARD_MS));
        EXPECT_EQ(1u, atMainUnit(svc, [](ServiceEntry& e) { return e.m_nLoggedOff.load(); }));
        EXPECT_FALSE(authenticated(svc));
        // Logging off on the service's behalf is the ordinary way out: no warning on either side.
        for (const LogCapture::Line& line : log.lines())
            if (line.level >= KessTools::ELogLevel_WARN) ADD_FAILURE() << line.location << ": " << line.message;
        m_Others.pop_back();
        ServiceAPIFactory::destroyInstance(api);
    }
}

// The MainUnit is stalled longer than a request's time-out: the application hears of the request
// once, with the time-out; the answer that comes later is only logged, and what it brings still
// takes effect: a log-on the MainUnit granted goes on to Connected, a change reaches the service's
// store with its change time, which is how the application tells.
TEST_F(ServiceLinkRoad, AnAnswerAfterItsTimeOutCompletesNothingAgainAndStillTakesEffect) {
    LogCapture log(KessTools::ELogLevel_INFO);
    startFrame();
    ConfigData config = serviceConfig("writer");
    config.m_IntComm.ReqTimeout = 200;
    ServiceAPI* api = ServiceAPIFactory::getInstance();
    m_Others.push_back(api);
    api->setConfig(config);
    Completions done;
    done.watch(*api);
    ObjList* own = nullptr;
    ASSERT_EQ(0, api->initialise(own, conf.getSystemID(), L"svc", testId(0x43)));
    api->releaseObjList(own);
    ASSERT_TRUE(waitFor([&] { return stateOf(api) == EServiceState_MAINUNITAVAILABLE; }, HANG_GUARD_MS));

    // Sends a request while the MainUnit is stalled until the request has timed out.
    const auto timedOut = [&](const std::function<unsigned int()>& send) {
        std::atomic<unsigned int> requestId{0};
        {
            BusyMainUnit busy(store(), [&] { return !done.of(requestId).empty(); }, HANG_GUARD_MS);
            requestId = send();
        }
        EXPECT_NE(0u, requestId.load());
        EXPECT_EQ(done.of(requestId), std::vector<int>{Result::NOT_ANSWERED});
        return requestId.load();
    };
    const auto lateLine = [](unsigned int requestId) { return "answer to request " + std::to_string(requestId) + " "; };

    const unsigned int logOn = timedOut([&] {
        unsigned int requestId = 0;
        EXPECT_EQ(0, api->logOn(requestId));
        return requestId;
    });
    ASSERT_TRUE(waitFor([&] { return stateOf(api) == EServiceState_CONNECTED; }, HANG_GUARD_MS));
    EXPECT_EQ(done.of(logOn), std::vector<int>{Result::NOT_ANSWERED});
    EXPECT_EQ(1u, log.count(lateLine(logOn), KessTools::ELogLevel_INFO));

    // An object of nobody's: the MainUnit carries out its changes.
    ServiceHandle barn = 0;
    unsigned int created = 0;
    ASSERT_EQ(0, api->createObj(barn, LOCATION1_TYPE, m_pSession));
    ASSERT_EQ(0, api->registerObj(barn, created, Binary16(), m_nNoTransaction, m_pSession));
    ASSERT_TRUE(waitFor([&] { return done.of(created) == std::vector<int>{0}; }, HANG_GUARD_MS));
    AttribProps attrib;
    ASSERT_EQ(0, api->getAttribProperties(barn, NUMBER_ATTRIB, attrib));
    GroupProps before;
    ASSERT_EQ(0, api->getGroupProperties(barn, attrib.m_GroupID, before));
    const unsigned int change = timedOut([&] {
        unsigned int requestId = 0;
        EXPECT_EQ(0, api->setAttrib(barn, NUMBER_ATTRIB, std::uint16_t{5}, requestId, false, m_pSession));
        return requestId;
    });
    ASSERT_TRUE(waitFor(
        [&] {
            std::uint16_t number = 0;
            return api->getAttrib(barn, NUMBER_ATTRIB, number, 0, m_pSession) == 0 && number == 5;
        },
        HANG_GUARD_MS));
    GroupProps after;
    ASSERT_EQ(0, api->getGroupProperties(barn, attrib.m_GroupID, after));
    EXPECT_GT(after.m_ChangeTime, before.m_ChangeTime);
    // The change reached the store on the delivering thread as the event the late answer became: had
    // it completed the request, that would have been before now.
    EXPECT_EQ(done.of(change), std::vector<int>{Result::NOT_ANSWERED});
    EXPECT_EQ(1u, log.count(lateLine(change), KessTools::ELogLevel_INFO));
    api->releaseObjHandle(barn);
}

// The MainUnit ends an owner's connection (as it may when the owner's heartbeats stop). The owner
// connects again and changes its object while away; a subscriber adds a filter meanwhile. The
// owner publishes nothing before it is logged on again; once Connected, the subscriber gets the
// object as it is then.
TEST_F(ServiceLinkRoad, AnOwnerWhoseConnectionTheMainUnitEndedPublishesAgainOnceConnected) {
    LogCapture log;
    startFrame();
    const Binary16 ownerId = testId(0x44), subscriberId = testId(0x45);
    ServiceAPI* owner = startConnected("owner", ownerId);
    ServiceHandle barn = 0;
    unsigned int requestId = 0;
    ASSERT_EQ(0, owner->createObj(barn, LOCATION1_TYPE, m_pSession));
    ASSERT_EQ(0, owner->setAttrib(barn, NUMBER_ATTRIB, std::uint16_t{1}, requestId, false, m_pSession));
    ASSERT_EQ(0, owner->registerObj(barn, requestId, ownerId, m_nNoTransaction, m_pSession));
    Binary16 barnId;
    ASSERT_EQ(0, owner->getObjID(barn, barnId));

    ServiceAPI* subscriber = startConnected("subscriber", subscriberId);
    auto subscribe = [&] {
        ServiceHandle filter = 0;
        const std::uint32_t type = LOCATION1_TYPE;
        ASSERT_EQ(0, subscriber->createFilterObj(filter, EFilterObjKind_OBJECT_TYPE, &type, nullptr, m_pSession));
        ASSERT_EQ(0, subscriber->setAttrib(filter, FILTER_ATTRIB_MODE, std::uint8_t{EFilterMode_SUBSCRIBE}, requestId,
                                           false, m_pSession));
        ASSERT_EQ(0, subscriber->setAttrib(filter, FILTER_ATTRIB_MAINUNIT_FILTER, false, requestId, false, m_pSession));
        ASSERT_EQ(0, subscriber->setAttrib(filter, FILTER_ATTRIB_SERVICE_ID, ID(ownerId), requestId, false, m_pSession));
        ASSERT_EQ(0, subscriber->registerObj(filter, requestId, subscriberId, m_nNoTransaction, m_pSession));
        subscriber->releaseObjHandle(filter);
    };
    auto received = [&] {
        ServiceHandle copy = 0;
        std::uint16_t number = 0;
        if (subscriber->getObj(copy, LOCATION1_TYPE, barnId, m_nNoTransaction, m_pSession) == 0) {
            subscriber->getAttrib(copy, NUMBER_ATTRIB, number, 0, m_pSession);
            subscriber->releaseObjHandle(copy);
        }
        return number;
    };
    ASSERT_NO_FATAL_FAILURE(subscribe());
    ASSERT_TRUE(waitFor([&] { return received() == 1; }, HANG_GUARD_MS));

    atMainUnit(ownerId, [](ServiceEntry& e) { return e.m_Socket.shutdown(); });
    ASSERT_TRUE(waitFor([&] { return stateOf(owner) == EServiceState_INITIALISED; }, HANG_GUARD_MS));
    // Written and kept; published by nobody while not connected.
    ASSERT_EQ(0, owner->setAttrib(barn, NUMBER_ATTRIB, std::uint16_t{2}, requestId, false, m_pSession));
    log.clear();
    {
        // The new filter reaches the owner once its new connection is there and it synchronises.
        BusyMainUnit busy(store(), [&] { return stateOf(owner) == EServiceState_SYNCHRONISING; }, HANG_GUARD_MS);
        ASSERT_NO_FATAL_FAILURE(subscribe());
    }
    ASSERT_TRUE(waitFor([&] { return stateOf(owner) == EServiceState_MAINUNITAVAILABLE; }, HANG_GUARD_MS));
    EXPECT_EQ(1, received());
    ASSERT_NO_FATAL_FAILURE(logOnAgain(owner));
    EXPECT_TRUE(waitFor([&] { return received() == 2; }, HANG_GUARD_MS));
    for (const LogCapture::Line& line : log.lines())
        if (line.level >= KessTools::ELogLevel_WARN) ADD_FAILURE() << line.location << ": " << line.message;
    owner->releaseObjHandle(barn);
}

}  // namespace
