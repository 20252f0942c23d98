// The service's log-on state machine as a table: each event in each state it can meet, and what it
// does there (the state set or left, the log-on random number renewed, the application told).

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "service/ServiceStates.h"

namespace {

using namespace KessVaro;
using E = EServiceEvent;

constexpr EServiceState S0 = EServiceState_NONE;
constexpr EServiceState S1 = EServiceState_INITIALISED;
constexpr EServiceState S2 = EServiceState_CONFIGOPEN;
constexpr EServiceState S3 = EServiceState_SYNCHRONISING;
constexpr EServiceState S4 = EServiceState_MAINUNITAVAILABLE;
constexpr EServiceState S5 = EServiceState_LOGON;
constexpr EServiceState S6 = EServiceState_CONNECTED;
constexpr int KEEP = -1;  // the state is not set

struct Row {
    EServiceState from;
    E event;
    int to;  // KEEP, or the state set
    bool renew;
    EEvtType post;
};

const char* name(E event) {
    static const char* const names[] = {"OwnObjectReady",
                                        "Started",
                                        "ConfigOpened",
                                        "ConfigClosed",
                                        "SyncRequested",
                                        "SyncRequestFailed",
                                        "SystemSyncTimedOut",
                                        "ObjectSyncTimedOut",
                                        "SystemObjectsReceived",
                                        "LogOnSent",
                                        "LogOnSendFailed",
                                        "LogOnTimedOut",
                                        "LogOnRefused",
                                        "LogOnAccepted",
                                        "ObjectsReceived",
                                        "LogOffSent",
                                        "LogOffSendFailed",
                                        "SessionAnswered",
                                        "UserSwitchAnswered",
                                        "MainUnitLost",
                                        "Stopped",
                                        "Released"};
    return names[static_cast<int>(event)];
}

constexpr EEvtType NONE = Evt_Type_Invalid;

const std::vector<Row> kRows = {
    // initialisation and the offline mode
    {S0, E::OwnObjectReady, KEEP, true, NONE},
    {S0, E::Started, S1, false, NONE},
    {S1, E::ConfigOpened, S2, false, NONE},
    {S2, E::ConfigOpened, S2, false, NONE},
    {S2, E::ConfigClosed, S1, false, NONE},
    // the local MainUnit and the first synchronisation
    {S1, E::SyncRequested, S3, false, NONE},
    {S4, E::SyncRequested, S3, false, NONE},
    {S6, E::SyncRequested, S3, false, NONE},
    {S3, E::SyncRequestFailed, S4, false, NONE},
    {S3, E::SystemSyncTimedOut, S1, false, NONE},
    {S3, E::ObjectSyncTimedOut, S5, false, NONE},
    {S3, E::SystemObjectsReceived, S4, false, OnMainUnitDetected},
    {S6, E::SystemObjectsReceived, S4, false, OnMainUnitDetected},
    {S4, E::SystemObjectsReceived, KEEP, false, NONE},
    // log-on
    {S4, E::LogOnSent, S5, false, NONE},
    {S5, E::LogOnSendFailed, S4, false, NONE},
    {S5, E::LogOnTimedOut, S4, false, NONE},
    {S3, E::LogOnTimedOut, KEEP, false, NONE},
    {S6, E::LogOnTimedOut, KEEP, false, NONE},
    {S5, E::LogOnRefused, S4, true, NONE},
    {S3, E::LogOnRefused, S4, true, NONE},
    {S0, E::LogOnRefused, KEEP, true, NONE},
    {S5, E::LogOnAccepted, KEEP, true, NONE},
    // the second synchronisation
    {S3, E::ObjectsReceived, S6, true, OnConnected},
    {S6, E::ObjectsReceived, KEEP, false, NONE},
    // log-off, sessions and user switches
    {S6, E::LogOffSent, S4, false, NONE},
    {S4, E::LogOffSendFailed, S6, false, NONE},
    {S6, E::SessionAnswered, KEEP, true, NONE},
    {S6, E::UserSwitchAnswered, KEEP, true, NONE},
    // loss and teardown
    {S1, E::MainUnitLost, S1, false, NONE},
    {S3, E::MainUnitLost, S1, false, NONE},
    {S6, E::MainUnitLost, S1, false, NONE},
    {S6, E::Stopped, S0, false, NONE},
    {S1, E::Stopped, S0, false, NONE},
};

TEST(ServiceStates, EachEventMovesTheStateAsTheTableSays) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << "in state " << row.from << " on " << name(row.event));
        const ServiceTransition step = serviceTransition(row.from, row.event);
        EXPECT_EQ(row.to != KEEP, step.set);
        if (row.to != KEEP) {
            EXPECT_EQ(static_cast<EServiceState>(row.to), step.to);
        }
        EXPECT_EQ(row.renew, step.renewRandom);
        EXPECT_EQ(row.post, step.post);
        EXPECT_FALSE(step.quiet);
    }
}

TEST(ServiceStates, TheRandomIsRenewedOnlyWhereACheckOfTheAdministratorCodeEndsOrBegins) {
    // Every event in every state: the random number changes only at the start, at an answer to a
    // log-on, session or user switch, and when the service gets connected.
    const std::set<E> renewing = {E::OwnObjectReady,  E::LogOnRefused,       E::LogOnAccepted,
                                  E::ObjectsReceived, E::SessionAnswered,    E::UserSwitchAnswered};
    for (int state = S0; state <= S6; ++state)
        for (int event = 0; event <= static_cast<int>(E::Released); ++event) {
            const E e = static_cast<E>(event);
            const ServiceTransition step = serviceTransition(static_cast<EServiceState>(state), e);
            if (!renewing.count(e)) {
                EXPECT_FALSE(step.renewRandom) << name(e) << " in state " << state;
            }
            // Only the release of the framework's parts stores the state unannounced.
            EXPECT_EQ(e == E::Released, step.quiet) << name(e) << " in state " << state;
            if (e == E::Released) {
                EXPECT_EQ(S0, step.to);
            }
        }
}

TEST(ServiceStates, LogOnRandomNumbersLieInTheirRangeAndVary) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 200; ++i) {
        const std::uint32_t n = createLogOnRandom();
        ASSERT_GE(n, 1000u);
        ASSERT_LE(n, 9999u);
        seen.insert(n);
    }
    EXPECT_GT(seen.size(), 100u);
}

}  // namespace
