// What a service's log-on, log-off and session operations send, refuse and do on a time-out, against the
// MainUnit end of the local link.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/SyncPayloads.h"
#include "service/ServiceFixture.h"

using namespace KessVaro;
using namespace KessVaroTest;
using KessTypes::Binary16;

namespace {

// Requests that reach the MainUnit end, as bytes, with the times they arrived. The fixture's processing
// thread records them until the fixture goes, which is after this recorder (declared after it) has gone:
// what it records into is shared with the hook.
class SentRequests {
public:
    explicit SentRequests(ServiceFixture& f) : m_pState(std::make_shared<State>()) {
        f.m_MUOwner.m_OnCall = [state = m_pState, &f](DDIMsg* m) {
            if (m->getType() != EDDIMsgType_Request) return;
            // Taken before the answer leaves: the service may act on the answer before this thread
            // runs again.
            const auto arrived = std::chrono::steady_clock::now();
            auto* request = static_cast<RequestMsg*>(m);
            // A busy MainUnit: the framework asks for its system objects again only 5 s later.
            if (request->getDataType() == ECustomMsgDataType_SyncRequest && request->getSocket()) {
                ResponseMsg answer;
                answer.setSender(EDDIEndpointType_MainUnit, request->getReceiverID());
                answer.setReceiver(EDDIEndpointType_Service, request->getSenderID());
                answer.setResponder(EDDIEndpointType_MainUnit, request->getReceiverID());
                answer.setRequester(EDDIEndpointType_Service, request->getRequesterID());
                answer.setReqID(request->getReqID());
                answer.setWaitID(request->getWaitID());
                SyncResponse busy(request->getReqID(), request->getWaitID(), -1);
                busy.m_SyncData = ESyncData_SystemObjects;
                if (busy.write(answer)) f.m_MU.send(&answer, *request->getSocket());
            }
            std::lock_guard<std::mutex> lock(state->m_Lock);
            state->m_Frames.emplace_back(m->getFrame(), m->getFrame() + m->getSize());
            state->m_Times.push_back(arrived);
        };
    }
    std::vector<std::vector<std::uint8_t>> frames() {
        std::lock_guard<std::mutex> lock(m_pState->m_Lock);
        return m_pState->m_Frames;
    }
    std::vector<std::chrono::steady_clock::time_point> times() {
        std::lock_guard<std::mutex> lock(m_pState->m_Lock);
        return m_pState->m_Times;
    }

private:
    struct State {
        std::mutex m_Lock;
        std::vector<std::vector<std::uint8_t>> m_Frames;
        std::vector<std::chrono::steady_clock::time_point> m_Times;
    };
    std::shared_ptr<State> m_pState;
};

// The log-on requests among them (the framework also asks for the system objects once it found the MainUnit).
std::vector<std::vector<std::uint8_t>> logOnRequests(SentRequests& sent) {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& f : sent.frames())
        if (f.size() > 66 && f[65] == 0x07 && f[66] == 0x01) out.push_back(f);
    return out;
}

// The framework has found its MainUnit and asked for the system objects.
bool askedForSystemObjects(SentRequests& sent) {
    return eventually([&] {
        for (auto& f : sent.frames())
            if (f.size() > 66 && f[65] == 0x00 && f[66] == 0x01) return true;
        return false;
    });
}

bool connected(ServiceFixture& f) {
    // Connected, and the MainUnit's connection message has named it.
    return eventually([&] {
        return f.fw().connector() && f.fw().connector()->localMU().m_bConnected.load() &&
               !f.fw().connector()->localMU().m_MainUnitID.isEmpty();
    });
}

std::vector<std::uint8_t> idField(const Binary16& id) {
    std::vector<std::uint8_t> field{0};
    field.insert(field.end(), id.data(), id.data() + 16);
    return field;
}

TEST(ServiceLogOn, BackgroundRequestBytesAndItsTimeOut) {
    ServiceFixture f;
    f.m_Config.m_IntComm.ReqTimeout = 300;
    const Binary16 system = testId(7), service = testId(42);
    SentRequests sent(f);
    ASSERT_EQ(0, f.initBackground(system, service));
    ASSERT_TRUE(connected(f));
    ASSERT_TRUE(askedForSystemObjects(sent));
    f.fw().sessions().setServiceState(EServiceState_MAINUNITAVAILABLE);

    ServiceAPI& api = *f.m_pApi;
    api.beginAction(false);
    unsigned int requestId = 0;
    ASSERT_EQ(0, api.logOn(requestId));
    EXPECT_NE(0u, requestId);
    EXPECT_EQ(EServiceState_LOGON, f.fw().getServiceState());
    ASSERT_TRUE(eventually([&] { return !logOnRequests(sent).empty(); }));
    const std::vector<std::uint8_t> bytes = logOnRequests(sent).front();

    EXPECT_EQ((std::vector<std::uint8_t>{0x07, 0x01, 0x01, 0x00}),
              std::vector<std::uint8_t>(bytes.begin() + 65, bytes.begin() + 69));
    std::vector<std::uint8_t> expected{0x01, 0x00, 0x00, 0x00, 0x20, 0x00};  // " "
    const auto digest = idField(Binary16());
    const auto systemField = idField(system);
    const auto serviceField = idField(service);
    for (const auto* part : {&digest, &systemField, &serviceField}) expected.insert(expected.end(), part->begin(), part->end());
    expected.insert(expected.end(), {0x01, 0x00});  // background
    ASSERT_GE(bytes.size(), 111 + expected.size());
    EXPECT_EQ(expected, std::vector<std::uint8_t>(bytes.begin() + 111, bytes.begin() + 111 + expected.size()));

    // Nobody answers: the time-out ends the action with 0xFFF02BA8 and the log-on with state 4.
    KessTypes::KVAError::Holder holder;
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BA8), api.waitAction(holder));
    EXPECT_EQ(EServiceState_MAINUNITAVAILABLE, f.fw().getServiceState());
}

TEST(ServiceLogOn, RefusedSynchronisationIsAskedForAgainFiveSecondsLater) {
    ServiceFixture f;
    SentRequests sent(f);
    ASSERT_EQ(0, f.initBackground(testId(7), testId(42)));
    auto syncRequests = [&] {
        std::vector<std::size_t> out;
        auto frames = sent.frames();
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (frames[i][65] == 0x00 && frames[i][66] == 0x01) out.push_back(i);
        return out;
    };
    ASSERT_TRUE(eventually([&] { return syncRequests().size() >= 2; }, 15000));
    const auto indices = syncRequests();
    const auto frames = sent.frames();
    const auto times = sent.times();
    const auto gap = times[indices[1]] - times[indices[0]];
    // The framework's clock counts whole milliseconds: its 5000 can be 4999.x here.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(gap).count(), 4999000);
    EXPECT_EQ(EServiceState_SYNCHRONISING, f.fw().getServiceState());
    // Both ask for the system objects (SyncData 1 after the request and wait identifiers).
    for (std::size_t i : indices) EXPECT_EQ(1, frames[i][111 + 8]);
}

TEST(ServiceLogOn, HmiPasswordTravelsAsItsDigestAndLongNamesStayHome) {
    ServiceFixture f;
    const Binary16 system = testId(7);
    f.m_pApi->setConfig(f.m_Config);
    SentRequests sent(f);
    ASSERT_EQ(0, f.m_pApi->initialise(f.m_pOwn, system, L"panel"));
    ASSERT_TRUE(connected(f));
    ASSERT_TRUE(askedForSystemObjects(sent));

    const std::wstring longest(64, L'u'), tooLong(65, L'u');
    unsigned int requestId = 0;
    f.fw().sessions().setServiceState(EServiceState_MAINUNITAVAILABLE);
    EXPECT_EQ(static_cast<std::int32_t>(0xFFF02BA1), f.m_pApi->logOn(system, tooLong, L"abc", requestId));
    EXPECT_EQ(EServiceState_MAINUNITAVAILABLE, f.fw().getServiceState());
    ASSERT_EQ(0, f.m_pApi->logOn(system, longest, L"abc", requestId));
    ASSERT_TRUE(eventually([&] { return !logOnRequests(sent).empty(); }));
    const std::vector<std::uint8_t> bytes = logOnRequests(sent).front();
    EXPECT_EQ(1u, logOnRequests(sent).size());  // the refused one never left

    const std::size_t passwd = 111 + 4 + 2 * 64;
    const std::vector<std::uint8_t> abc{0x00, 0xce, 0x14, 0x73, 0xcf, 0x80, 0xc6, 0xb3, 0xfd,
                                        0xa8, 0xe3, 0xdf, 0xc0, 0x06, 0xad, 0xc3, 0x15};
    ASSERT_GE(bytes.size(), passwd + abc.size());
    EXPECT_EQ(abc, std::vector<std::uint8_t>(bytes.begin() + passwd, bytes.begin() + passwd + abc.size()));
    EXPECT_EQ(64, bytes[111]);
}

TEST(ServiceLogOn, RefusalsOfLogOnLogOffAndSessions) {
    enum Kind { Background, HmiOf7, HmiWithoutSystem };
    struct Case {
        Kind kind;
        EServiceState state;
        std::function<std::int32_t(ServiceAPI&)> call;
        std::int32_t code;
    };
    unsigned int id = 0;
    Session* none = nullptr;
    const Case cases[] = {
        {Background, EServiceState_SYNCHRONISING, [&](ServiceAPI& a) { return a.logOn(id); }, static_cast<std::int32_t>(0xFFF02B6D)},
        {Background, EServiceState_LOGON, [&](ServiceAPI& a) { return a.logOn(id); }, static_cast<std::int32_t>(0xFFF02B53)},
        {Background, EServiceState_MAINUNITAVAILABLE,
         [&](ServiceAPI& a) { return a.logOn(testId(7), L"u", L"p", id); }, static_cast<std::int32_t>(0xFFF02BA3)},
        {HmiOf7, EServiceState_MAINUNITAVAILABLE, [&](ServiceAPI& a) { return a.logOn(id); }, static_cast<std::int32_t>(0xFFF02BA3)},
        {HmiWithoutSystem, EServiceState_MAINUNITAVAILABLE,
         [&](ServiceAPI& a) { return a.logOn(Binary16(), L"u", L"p", id); }, static_cast<std::int32_t>(0xFFF02B6F)},
        {HmiOf7, EServiceState_MAINUNITAVAILABLE, [&](ServiceAPI& a) { return a.logOn(testId(8), L"u", L"p", id); },
         static_cast<std::int32_t>(0xFFF02B70)},
        {Background, EServiceState_MAINUNITAVAILABLE, [&](ServiceAPI& a) { return a.logOff(); }, static_cast<std::int32_t>(0xFFF02B7F)},
        {HmiOf7, EServiceState_CONNECTED, [&](ServiceAPI& a) { std::uint32_t s = 0; return a.openSession(L"u", L"p", none, s); },
         static_cast<std::int32_t>(0xFFF02B8A)},
        {Background, EServiceState_MAINUNITAVAILABLE,
         [&](ServiceAPI& a) { std::uint32_t s = 0; return a.openSession(L"u", L"p", none, s); }, static_cast<std::int32_t>(0xFFF02B87)},
        {Background, EServiceState_CONNECTED, [&](ServiceAPI& a) { return a.switchUser(L"u", L"p", id, none); },
         static_cast<std::int32_t>(0xFFF02B8E)},
        {Background, EServiceState_CONNECTED, [&](ServiceAPI& a) { return a.closeSession(none); }, static_cast<std::int32_t>(0xFFF02B8C)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        // A MainUnit that names no system leaves the service without one (and unconnected).
        ServiceFixture f(c.kind == HmiWithoutSystem ? Binary16() : testId(7));
        f.m_pApi->setConfig(f.m_Config);
        if (c.kind == Background) {
            ASSERT_EQ(0, f.initBackground(testId(7), testId(42)));
        }
        if (c.kind == HmiOf7) {
            ASSERT_EQ(0, f.m_pApi->initialise(f.m_pOwn, testId(7), L"panel"));
        }
        if (c.kind == HmiWithoutSystem) {
            ASSERT_EQ(0, f.m_pApi->initialise(f.m_pOwn, Binary16(), L"panel"));
        }
        // The state is forced once the framework has dealt with its MainUnit (it asks for the system
        // objects, which nobody sends): its own change of state would overtake a forced one.
        if (c.kind != HmiWithoutSystem) {
            ASSERT_TRUE(connected(f));
            ASSERT_TRUE(eventually([&] { return f.fw().getServiceState() == EServiceState_SYNCHRONISING; }));
        } else {
            // Without a system the framework drops its link and tries again every 1.5 s, each drop
            // taking the state back to Initialised: the case runs right after a drop (the time of
            // the drop is written once the state has moved).
            ASSERT_TRUE(eventually([&] {
                return f.fw().connector() && f.fw().connector()->localMU().m_nTimeDisconnected.load() != 0;
            }));
        }
        f.fw().sessions().setServiceState(c.state);
        EXPECT_EQ(c.code, c.call(*f.m_pApi));
        EXPECT_EQ(c.state, f.fw().getServiceState());
        EXPECT_EQ(nullptr, none);
    }
}

}  // namespace
