#pragma once
// The service's log-on state machine: what takes a service from "None" through "Initialised",
// "Synchronising", "MainUnitAvailable" and "LogOn" to "Connected" and back, which of those steps
// renew the log-on random number, and which tell the application. The table in ServiceStates.cpp is
// the one place a transition is written; the framework's handlers report events
// (ServiceSessions::onStateEvent), which carries out what the table says.

#include <cstdint>

#include "ddi/ServiceEntry.h"
#include "service/Evt.h"

namespace KessVaro {

enum class EServiceEvent : std::uint8_t {
    OwnObjectReady,         // online initialisation: the own Service object is in the store
    Started,                // initialisation has succeeded
    ConfigOpened,           // offline: a configuration or snapshot was opened
    ConfigClosed,           // offline: it was closed
    SyncRequested,          // a SyncRequest is about to go out
    SyncRequestFailed,      // it could not go out
    SystemSyncTimedOut,     // the SyncRequest of the system objects timed out
    ObjectSyncTimedOut,     // the SyncRequest of the user's objects timed out
    SystemObjectsReceived,  // the MainUnit's end of the system-object phase
    LogOnSent,              // logOn accepted its arguments and sends the request
    LogOnSendFailed,        // the LogOnRequest could not go out
    LogOnTimedOut,          // no answer to the LogOnRequest in time
    LogOnRefused,           // the answer refuses the log-on
    LogOnAccepted,          // the answer grants it (before the own object is published)
    ObjectsReceived,        // the MainUnit's end of the public and private object phase
    LogOffSent,             // logOff sends its request
    LogOffSendFailed,       // the LogOffRequest could not go out
    SessionAnswered,        // the answer to a session request: a refusal, or the session started
    UserSwitchAnswered,     // the answer to a user switch: a refusal, or the switch carried out
    MainUnitLost,           // the local MainUnit is gone or timed out
    Stopped,                // deinitialisation
    Released,               // the framework's parts are gone (after deinitialisation, a failed
                            // initialisation, or at its end)
};

struct ServiceTransition {
    // Whether the state is set at all (a set to the same state is carried out too: it is logged and
    // written into the own Service object).
    bool set = false;
    EServiceState to = EServiceState_NONE;
    // Whether a new log-on random number is drawn: each one serves one check of the administrator's
    // day code.
    bool renewRandom = false;
    // The event the application gets; Evt_Type_Invalid for none.
    EEvtType post = Evt_Type_Invalid;
    // Only the state is stored: nothing is logged, written or published, nobody is woken.
    bool quiet = false;
};

// What an event does in a state.
ServiceTransition serviceTransition(EServiceState from, EServiceEvent event);

// A log-on random number from 1000 to 9999, from the operating system's random source.
std::uint32_t createLogOnRandom();

}  // namespace KessVaro
