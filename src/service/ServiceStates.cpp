// The service's log-on state machine: its transition table, and the framework's one place that
// carries a transition out (the state set and published, the log-on random number renewed, the
// application told).

#include "KessVaro/Results.h"
#include "service/ServiceStates.h"

#include <sys/random.h>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/ObjPayloads.h"
#include "files/BinFileMng.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjManager.h"
#include "service/EvtHandler.h"
#include "service/ServiceFramework.h"
#include "service/ServiceIncoming.h"

namespace KessVaro {

namespace {

// A transition that sets the state; renew asks for a new log-on random number, post names the
// application event, and the last field false means the state is set through setServiceState.
ServiceTransition to(EServiceState state, bool renew = false, EEvtType post = Evt_Type_Invalid) {
    return ServiceTransition{true, state, renew, post, false};
}

// The state is left as it is; the target EServiceState_NONE is only a filler, as set is false.
ServiceTransition stay(bool renew = false) {
    return ServiceTransition{false, EServiceState_NONE, renew, Evt_Type_Invalid, false};
}

}  // namespace

// Most events lead to one fixed step; only SystemObjectsReceived, LogOnTimedOut, LogOnRefused and
// ObjectsReceived look at the state they come from.
ServiceTransition serviceTransition(EServiceState from, EServiceEvent event) {
    using E = EServiceEvent;
    switch (event) {
    case E::OwnObjectReady: return stay(true);
    case E::Started: return to(EServiceState_INITIALISED);
    case E::ConfigOpened: return to(EServiceState_CONFIGOPEN);
    case E::ConfigClosed: return to(EServiceState_INITIALISED);
    case E::SyncRequested: return to(EServiceState_SYNCHRONISING);
    case E::SyncRequestFailed: return to(EServiceState_MAINUNITAVAILABLE);
    // A timed-out request is asked again at the next heartbeat, from where it was made.
    case E::SystemSyncTimedOut: return to(EServiceState_INITIALISED);
    case E::ObjectSyncTimedOut: return to(EServiceState_LOGON);
    case E::SystemObjectsReceived:
        // OnMainUnitDetected is posted only on the first arrival; objects received again in
        // MainUnitAvailable leave state and events alone.
        return from == EServiceState_MAINUNITAVAILABLE ? stay()
                                                       : to(EServiceState_MAINUNITAVAILABLE, false, OnMainUnitDetected);
    case E::LogOnSent: return to(EServiceState_LOGON);
    case E::LogOnSendFailed: return to(EServiceState_MAINUNITAVAILABLE);
    // A time-out arriving after the state moved on, e.g. to Connected, changes nothing.
    case E::LogOnTimedOut: return from == EServiceState_LOGON ? to(EServiceState_MAINUNITAVAILABLE) : stay();
    // A refusal that comes after deinitialisation leaves the state alone.
    case E::LogOnRefused: return from == EServiceState_NONE ? stay(true) : to(EServiceState_MAINUNITAVAILABLE, true);
    // The state moves on when the second synchronisation is requested, on the delivery thread.
    case E::LogOnAccepted: return stay(true);
    case E::ObjectsReceived:
        // OnConnected is posted once; a repeat in Connected stays without an event.
        return from == EServiceState_CONNECTED ? stay() : to(EServiceState_CONNECTED, true, OnConnected);
    case E::LogOffSent: return to(EServiceState_MAINUNITAVAILABLE);
    case E::LogOffSendFailed: return to(EServiceState_CONNECTED);
    case E::SessionAnswered:
    case E::UserSwitchAnswered: return stay(true);
    case E::MainUnitLost: return to(EServiceState_INITIALISED);
    case E::Stopped: return to(EServiceState_NONE);
    // Released is quiet: the state is written directly, with no publishing, log line or woken
    // waiters.
    case E::Released: return ServiceTransition{true, EServiceState_NONE, false, Evt_Type_Invalid, true};
    }
    // Reached only by a value outside the cases above.
    return stay();
}

std::uint32_t createLogOnRandom() {
    std::uint32_t raw = 0;
    // getrandom on a 4-byte request does not return short; on failure the range's start still is valid.
    if (::getrandom(&raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) raw = 0;
    // The result always has four digits, 1000 to 9999: e.g. raw 12345 gives 12345 % 9000 = 3345
    // and so 4345; a failed draw gives 1000.
    return 1000 + raw % 9000;
}

std::int32_t ServiceSessions::onStateEvent(EServiceEvent event) { return onStateEvent(event, m_events.handler); }

std::int32_t ServiceSessions::onStateEvent(EServiceEvent event, EvtHandler* events) {
    // The current state is read once; the table's step is computed from it.
    const ServiceTransition step = serviceTransition(m_link.serviceState(), event);
    // The random number is renewed before the state is set; its result is what is returned, and
    // the state still changes when it fails.
    const std::int32_t rc = step.renewRandom ? setLogOnRandom() : 0;
    // True only when ObjectsReceived really moves the state into Connected, not on a repeat.
    const bool joined = step.set && step.to == EServiceState_CONNECTED && event == EServiceEvent::ObjectsReceived;
    // Before the state: whoever sees Connected finds the line written.
    if (joined) logJoined();
    if (step.set && step.quiet)
        m_link.state = step.to;
    else if (step.set) setServiceState(step.to);
    if (step.post != Evt_Type_Invalid && events) events->post(new Evt(step.post));
    // Waiting filters are answered on joining, and dropped when the MainUnit is lost or the
    // framework released.
    if (joined)
        m_parts.incoming().presence().answerWaitingFilters();
    else if (event == EServiceEvent::MainUnitLost || event == EServiceEvent::Released)
        m_parts.incoming().presence().forgetWaitingFilters();
    return rc;
}

void ServiceSessions::logJoined() {
    const MUEntry* local = m_link.localMainUnit();
    if (!local || !m_store.objects) return;
    std::string name;
    KessTypes::Binary16 system;
    {
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        ObjHandle* mainUnit = local->m_pObjHandle;
        // The unlocked getters are used under the store's lock taken above; the name stays empty
        // when the MainUnit has no object.
        if (mainUnit) m_store.objects->getAttribUnsave(mainUnit, MainUnitAttrib::NAME, name, 0);
        // The system the log-on answer named.
        ObjHandle* own = m_link.ownEntry() ? m_link.ownEntry()->m_pObjHandle : nullptr;
        if (own) m_store.objects->getAttrib<DT::ID>(own, ServiceAttrib::SYSTEM_ID, &system, 0);
    }
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"),
            "joined system " << system << " at MainUnit \"" << name << "\" " << local->m_MainUnitID.load()
                             << " (127.0.0.1:" << m_setup.config.m_IntComm.Port << ")");
}

void ServiceSessions::setServiceState(EServiceState newState) {
    const EServiceState old = m_link.state.exchange(newState);
    // Below Initialised nothing is stored, published or logged and no waiter is woken, e.g. on the
    // step from NONE to Initialised.
    if (old < EServiceState_INITIALISED) return;
    if (m_link.mode.load() == EServiceMode_ONLINE && m_store.objects && m_link.ownEntry()) {
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        ObjHandle*& own = m_link.ownEntry()->m_pObjHandle;
        const std::uint8_t value = static_cast<std::uint8_t>(newState);
        m_store.objects->setAttribUnsave<DT::Byte>(own, true, KessTools::KMTime::getCurrentTime(), SERVICEAPI_ID,
                                                   ServiceAttrib::SERVICE_STATE, &value, 1, false);
        // The stored state is also written to the state group's file.
        m_store.files->writeObjectGroup(own, ServiceAttrib::STATE_GROUP);
        TCPConnectorService* connector = m_link.connector();
        // Published only when Connected is entered or left; e.g. LogOn to MainUnitAvailable is
        // stored but not sent.
        if ((old == EServiceState_CONNECTED || newState == EServiceState_CONNECTED) && connector) {
            ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_System, EObjPublication_Normal);
            KessTypes::KVAArray values;
            values.clear(KessTypes::EDataType_BYTE);
            values.addByte(value);
            if (ObjMsgReaderWriter::writeAttrPublish(payload, m_store.objects, own, *m_store.publishMsg,
                                                     ServiceAttrib::SERVICE_STATE, values, nullptr) >= 0)
                connector->send(m_store.publishMsg.get());
        }
        // The connector is marked synchronising exactly while the state is Synchronising, and
        // cleared on every other stored state.
        if (connector) connector->setSynchronising(newState == EServiceState_SYNCHRONISING);
    }
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"),
            "State of Service set from " << old << " to " << newState);
    // Waiters are woken only after the state is stored and logged, so they see the new value.
    m_parts.lifecycle().wakeStateWaiters();
}

std::int32_t ServiceSessions::setLogOnRandom() {
    // Other categories draw no number and return 0.
    if (m_setup.category != 2) return 0;
    // The value is at most 9999, so it fits the 16-bit attribute.
    const std::uint16_t n = static_cast<std::uint16_t>(createLogOnRandom());
    std::int32_t rc = Result::NOT_INITIALISED;
    if (m_store.objects) {
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        ObjHandle* own = m_link.ownEntry() ? m_link.ownEntry()->m_pObjHandle : nullptr;
        rc = m_store.objects->setAttribUnsave<DT::UInt16>(own, false, KessTools::KMTime::getCurrentTime(),
                                                          SERVICEAPI_ID, ServiceAttrib::LOG_ON_RANDOM, &n, 1, false);
    }
    // A negative result is logged and replaced by LOGON_RANDOM; a positive one is logged as a
    // warning and passed back as it is.
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "setLogOnRandom failed, nRand=" << n << ", Error code: " << rc);
        return Result::LOGON_RANDOM;
    }
    if (rc > 0) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC("ServiceFramework"), "setLogOnRandom warning, Error code: " << rc);
        return rc;
    }
    return 0;
}

}  // namespace KessVaro
