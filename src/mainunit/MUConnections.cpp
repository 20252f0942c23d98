// Services and MainUnits that come and go (see MUConnections.h).

#include "mainunit/MUConnections.h"

#include <optional>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "ddi/LinkText.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "mainunit/MUFrame.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::KMTime;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// Pause added to KMTime::getCurrentTime() in startSyncWithRetry to set when the next
// synchronisation request to a MainUnit is due after a start that did not succeed; it is in the
// units of that clock.
constexpr std::uint64_t kSyncRetryDelay = 3000;

// Peer of the socket a message came in on, for log lines; a message without a socket gives ":0",
// so the log text keeps its form.
std::string socketText(const DDIMsg& msg) {
    const KessTools::Socket* s = msg.getSocket();
    return s ? LinkText::peer(*s) : std::string(":0");
}

}  // namespace

// Only the frame is kept; store, endpoint and own entry are looked up through it on each call, so
// each may be null before init or after deinit.
MUConnections::MUConnections(MUFrame& frame) : m_Frame(frame) {}

ObjManager* MUConnections::store() const { return m_Frame.getObjMng(); }
TCPConnectorMainUnit* MUConnections::ddi() const { return m_Frame.getDDI(); }
MUEntry* MUConnections::own() const { return m_Frame.getOwnMUEntry(); }

// Every prepared message gets the system and self as sender, then the publication alone is given
// ownId. Call this before any handler sends, since the handlers reuse these messages and set only
// receiver and content.
void MUConnections::prepare(const Binary16& systemId, const Binary16& self, const Binary16& ownId) {
    DDIMsg* all[] = {&m_ServiceMsg, &m_MainUnitMsg, &m_Publish};
    for (DDIMsg* msg : all) {
        msg->setSystemID(systemId);
        msg->setSender(EDDIEndpointType_MainUnit, self);
    }
    m_Publish.setSender(EDDIEndpointType_MainUnit, ownId);
}

// Taken from the entry's socket peer: withPort false gives the bare address, true appends ":" and
// the port, as in "<address>:4711".
std::string MUConnections::linkText(const MUEntry& entry, bool withPort) {
    const std::string address = KessTools::Socket::getInetAddress(entry.m_Socket.getPeerAddress());
    return withPort ? address + ":" + std::to_string(entry.m_Socket.getPeerPort()) : address;
}

// ------------------------------------------------------------------ services

// What the local services published for a service this MainUnit now knows, or for the services of a
// MainUnit now linked, goes on before anything tells others of it (a publisher that hears of it
// may answer with the service's objects, which must not be overtaken by older changes).
void MUConnections::sendKeptPublications() {
    if (TCPConnectorMUInt* link = ddi()->getLocalLink()) link->sendKeptPublications();
}

// Returns 0 in every case, handled or not. An event arriving without endpoint or own entry is
// dropped. A local service that connects is introduced first, and if that returns false nothing is
// forwarded. A remote service the endpoint already has available is ignored, so a repeated
// announcement is neither registered nor forwarded again.
std::int32_t MUConnections::onServiceMsg(ServiceMsg* msg) {
    if (!msg || !ddi() || !own()) return 0;
    const Binary16 serviceId = msg->getServiceID();
    const Binary16 mainUnitId = msg->getMainUnitID();
    // Decides which entry holds the service and whether the news goes on to other MainUnits as
    // well as to the local services.
    const bool local = mainUnitId == own()->m_MainUnitID;
    switch (msg->getConnState()) {
    case EServiceConnState_Connected:
        if (local) {
            if (!introduceNodes(serviceId, *own())) return 0;
        } else {
            if (ddi()->isServiceAvailable(serviceId)) return 0;
            handleRemoteServiceConnected(*msg);
        }
        sendKeptPublications();
        forwardServiceMsg(*msg, local);
        break;
    case EServiceConnState_Disconnected:
        // On disconnect the news is passed on before onServiceLost releases what the service held.
        forwardServiceMsg(*msg, local);
        onServiceLost(serviceId, mainUnitId);
        break;
    default:
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "MUFrame::onDDIMsg: invalid connection state of Service " << serviceId << " received");
        break;
    }
    return 0;
}

// A service the own entry does not hold gives true, so the caller carries on. The new service
// hears of every other connected local service, then of each connected MainUnit followed by that
// MainUnit's connected services. A failed send among the local services returns false; one among
// remote nodes only ends the introduction and still returns true.
bool MUConnections::introduceNodes(const Binary16& newService, MUEntry& own) {
    ServiceEntry* target = own.getService(newService);
    if (!target) return true;
    // The prepared messages are shared: they are filled and sent under the store lock.
    std::optional<Lock> lock;
    // Before the store exists no lock is taken and the messages are filled without one.
    if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
    bool goOn = true;
    ServiceEntryList services;
    own.getServices(services);
    m_ServiceMsg.setMainUnitID(own.m_MainUnitID);
    m_ServiceMsg.setConnState(EServiceConnState_Connected);
    for (ServiceEntry* s : services) {
        // The new service is not told of itself nor of services that are not connected.
        if (!s->m_bConnected || s->m_ServiceID == newService) continue;
        m_ServiceMsg.setReceiver(EDDIEndpointType_Service, newService);
        m_ServiceMsg.setServiceID(s->m_ServiceID);
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(MUFrame::kLoc), "send ServiceMsg of " << s->m_ServiceID << " to " << newService);
        if (ddi()->send(&m_ServiceMsg, target->m_Socket) != 0) {
            goOn = false;
            break;
        }
    }
    // Every getServices/getMUs is paired with its release, also after a break.
    own.releaseServices(services);
    if (goOn) {
        MUEntryList mainUnits;
        ddi()->getMUs(mainUnits);
        m_MainUnitMsg.setConnState(EMUConnState_Connected);
        bool introducing = true;
        for (MUEntry* m : mainUnits) {
            // A failed send in the inner loop ends the outer loop here, so no further MainUnit is
            // introduced.
            if (!introducing) break;
            if (!m->m_bConnected) continue;
            m_MainUnitMsg.setMainUnitID(m->m_MainUnitID);
            m_MainUnitMsg.setReceiver(EDDIEndpointType_Service, newService);
            // A MainUnitMsg that cannot be sent stops at once, before that MainUnit's services are
            // listed, which is why no release of remote is needed here.
            if (ddi()->send(&m_MainUnitMsg, target->m_Socket) != 0) break;
            ServiceEntryList remote;
            m->getServices(remote);
            for (ServiceEntry* s : remote) {
                if (!s->m_bConnected) continue;
                m_ServiceMsg.setMainUnitID(m->m_MainUnitID);
                m_ServiceMsg.setServiceID(s->m_ServiceID);
                m_ServiceMsg.setReceiver(EDDIEndpointType_Service, newService);
                if (ddi()->send(&m_ServiceMsg, target->m_Socket) != 0) {
                    introducing = false;
                    break;
                }
            }
            m->releaseServices(remote);
        }
        ddi()->releaseMUs(mainUnits);
    }
    // target, taken by getService at the start, is released on every path that got past the null
    // check.
    own.releaseService(target);
    return goOn;
}

// With the service already registered under the announcing MainUnit, that entry is reused;
// otherwise the service is added under the announcing MainUnit, and an earlier holder is only
// named in the log. Either way the service ends up marked connected.
void MUConnections::handleRemoteServiceConnected(ServiceMsg& msg) {
    const Binary16 serviceId = msg.getServiceID();
    const Binary16 mainUnitId = msg.getMainUnitID();
    const std::string link = socketText(msg);
    MUEntry* registered = ddi()->getMUOfService(serviceId, false);
    MUEntry* holder = nullptr;
    ServiceEntry* service = nullptr;
    if (registered && registered->m_MainUnitID == mainUnitId) {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUFrame::kLoc),
                "Service " << serviceId << " is already registered [" << link << "] MainUnitID=" << mainUnitId);
        holder = registered;
        // The entry now counts as holder; clearing registered keeps the final release from
        // releasing the same entry twice.
        registered = nullptr;
        service = holder->getService(serviceId);
    } else {
        service = ddi()->addRemoteService(mainUnitId, serviceId);
        holder = ddi()->getMU(mainUnitId);
        if (registered)
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUFrame::kLoc),
                    "Service " << serviceId << " previously registered on " << registered->m_MainUnitID
                               << ", now added to [" << link << "] MainUnitID=" << mainUnitId);
        else
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUFrame::kLoc),
                    "New Service " << serviceId << " added [" << link << "] MainUnitID=" << mainUnitId);
    }
    // getService or addRemoteService may give null; then only the MainUnit references are
    // released.
    if (service) service->setConnected();
    if (holder) {
        holder->releaseService(service);
        ddi()->releaseMU(holder);
    }
    if (registered) ddi()->releaseMU(registered);
}

// The sender becomes this MainUnit, so receivers see it as the source. Each connected local
// service except the one the news is about gets it, with send results not checked. Only news of
// local services goes on to the other MainUnits.
void MUConnections::forwardServiceMsg(ServiceMsg& msg, bool local) {
    const Binary16 about = msg.getServiceID();
    msg.setSender(EDDIEndpointType_MainUnit, own()->m_MainUnitID);
    ServiceEntryList services;
    own()->getServices(services);
    for (ServiceEntry* s : services) {
        if (!s->m_bConnected || s->m_ServiceID == about) continue;
        msg.setReceiver(EDDIEndpointType_Service, s->m_ServiceID);
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(MUFrame::kLoc), "send ServiceMsg of " << about << " to " << s->m_ServiceID);
        ddi()->send(&msg, s->m_Socket);
    }
    own()->releaseServices(services);
    if (!local) return;
    MUEntryList mainUnits;
    ddi()->getMUs(mainUnits);
    m_Frame.getDelivery().sendToMainUnits(msg, mainUnits);
    ddi()->releaseMUs(mainUnits);
}

// The log-on ends before any check, even with no endpoint or entry.
void MUConnections::onServiceLost(const Binary16& serviceId, const Binary16& mainUnitId) {
    // Its user session goes with it, registered or not: a service that left is logged off.
    if (m_Frame.getAuthentication()) m_Frame.getAuthentication()->serviceLost(serviceId);
    if (!ddi() || !own()) return;
    const bool local = mainUnitId == own()->m_MainUnitID;
    // The own entry is not taken from the endpoint, so it is released to it only when not local.
    MUEntry* holder = local ? own() : ddi()->getMU(mainUnitId);
    if (!holder) return;
    ServiceEntry* service = holder->getService(serviceId);
    if (!service) {
        if (!local) ddi()->releaseMU(holder);
        return;
    }
    // The transport marks a service of its own when the connection closes; one of another MainUnit
    // goes by that MainUnit's word. Left connected, its return would be taken for news already
    // known and reach neither this registry nor the services here, which would keep it as gone.
    if (!local) service->setDisconnected();
    // While synchronising, only a synchronisation that uses this service is stopped and the state
    // set back to MU_STARTED; any other goes on.
    if (m_Frame.getState() == MU_SYNCHRONISING) {
        if (m_Frame.getSynchronisation() && m_Frame.getSynchronisation()->isSyncingWithService(service)) {
            m_Frame.getSynchronisation()->stop();
            m_Frame.setState(MU_STARTED);
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUFrame::kLoc), "service " << serviceId << " lost and obj sync aborted");
        } else {
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUFrame::kLoc),
                    "service " << serviceId << " lost and removed, currently sync active");
        }
    }
    const std::vector<Binary16> noMainUnits;
    const std::vector<Binary16> lost{serviceId};
    ddi()->raiseMUAndOrServiceLost(noMainUnits, lost);
    ddi()->raiseMUAndOrServiceLost(noMainUnits, lost);
    // Filters are released under the store lock, and not at all without a store.
    if (store()) {
        Lock lock(store()->getLock());
        service->releaseFilters(store());
    }
    // Nothing more can come for the transactions the service had open: they would stay until the end.
    if (local && m_Frame.getTransaction()) m_Frame.getTransaction()->dropService(serviceId);
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUFrame::kLoc),
            "service [" << serviceId << "] on node [" << mainUnitId << "] lost, Objects released");
    holder->releaseService(service);
    if (!local) ddi()->releaseMU(holder);
}

// ------------------------------------------------------------------ MainUnits

std::int32_t MUConnections::onMainUnitMsg(MainUnitMsg* msg) {
    // Returns 0 in every case. News about this MainUnit itself, or about a MainUnit the endpoint
    // holds no entry for, is ignored; the entry taken here is released after whichever state is
    // handled.
    if (!msg || !ddi() || !own()) return 0;
    const Binary16 mainUnitId = msg->getMainUnitID();
    if (mainUnitId == own()->m_MainUnitID) return 0;
    MUEntry* entry = ddi()->getMU(mainUnitId);
    if (!entry) return 0;
    switch (msg->getConnState()) {
    case EMUConnState_Disconnected:
        // The own services hear of the loss before the MainUnit's services are released.
        m_Frame.getDelivery().sendToOwnServices(*msg);
        onMainUnitLost(entry);
        break;
    case 1:
    case 2:
        // In states 1 and 2, kept publications go out first, then a synchronisation is started,
        // the own services are told, and the own MainUnit object is published to the arriving
        // MainUnit; state 3 only starts a synchronisation.
        sendKeptPublications();
        startSyncWithRetry(*entry, msg->getSystemID());
        m_Frame.getDelivery().sendToOwnServices(*msg);
        publishOwnMUObject(*entry);
        break;
    case 3:
        startSyncWithRetry(*entry, msg->getSystemID());
        break;
    case 4:
        m_Frame.getDelivery().sendToOwnServices(*msg);
        onMainUnitTimeout(entry);
        break;
    default:
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
                "MUFrame::onDDIMsg: invalid connection state of MainUnit " << mainUnitId << " received");
        break;
    }
    ddi()->releaseMU(entry);
    return 0;
}

// A start that does not succeed counts one more trial and sets the next request kSyncRetryDelay
// after now; a successful start leaves both as they were.
void MUConnections::startSyncWithRetry(MUEntry& remote, const Binary16& remoteSystem) {
    if (m_Frame.startSynchronisation(&remote, remoteSystem)) return;
    ++remote.m_nSyncTrials;
    remote.m_nNextSyncRequest = KMTime::getCurrentTime() + kSyncRetryDelay;
}

// Every service of the own entry, connected or not, on its link (the endpoint routes by receiver).
void MUConnections::publishOwnMUObject(MUEntry& remote) {
    // The prepared publication and the own object are shared with every other store user.
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_Frame.storeLock()) lock.emplace(*cs);
    // Without a store or an own object nothing is published; the optional lock is released on
    // return.
    if (!store() || !own()->m_pObjHandle) return;
    store()->getLock().assertHeld();  // taken above, as there is a store
    ObjHandle*& handle = own()->m_pObjHandle;
    ObjProps props;
    // A negative result reading the properties or writing the publication sends nothing.
    if (store()->getObjProperties(handle, props) < 0) return;
    ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_System, EObjPublication_Normal);
    if (ObjMsgReaderWriter::writeObjPublish(payload, store(), handle, props, m_Publish, nullptr, false) < 0)
        return;
    // The publication is addressed to the remote MainUnit by its ID and sent on its socket; the
    // send result is not checked.
    m_Publish.setReceiver(EDDIEndpointType_MainUnit, remote.m_MainUnitID);
    ddi()->send(&m_Publish, remote.m_Socket);
}

// Acts only when a synchronisation exists, is in a non-zero state and runs with this entry: it is
// stopped, the entry's sync times cleared and the state set to MU_STARTED. Services of the
// MainUnit are not released here, unlike in onMainUnitLost.
void MUConnections::onMainUnitTimeout(MUEntry* entry) {
    if (!entry || !m_Frame.getSynchronisation()) return;
    if (m_Frame.getSynchronisation()->getState() == 0 || !m_Frame.getSynchronisation()->isSyncingWithMU(entry)) return;
    m_Frame.getSynchronisation()->stop();
    entry->clearSyncTimes();
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUFrame::kLoc),
            "remote MainUnit " << entry->m_MainUnitID << " [" << linkText(*entry, false)
                               << "] lost, synchronisation aborted");
    m_Frame.setState(MU_STARTED);
}

// Stops a running synchronisation with the entry as onMainUnitTimeout does, logging with the port,
// and in every case goes on to release what its services held.
void MUConnections::onMainUnitLost(MUEntry* entry) {
    if (!entry) return;
    if (m_Frame.getSynchronisation() && m_Frame.getSynchronisation()->getState() != 0 && m_Frame.getSynchronisation()->isSyncingWithMU(entry)) {
        m_Frame.getSynchronisation()->stop();
        entry->clearSyncTimes();
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUFrame::kLoc),
                "remote MainUnit " << entry->m_MainUnitID << " [" << linkText(*entry, true)
                                   << "] lost, synchronisation aborted");
        m_Frame.setState(MU_STARTED);
    } else {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(MUFrame::kLoc),
                "remote MainUnit " << entry->m_MainUnitID << " [" << linkText(*entry, true) << "] lost");
    }
    std::vector<Binary16> lostServices;
    ServiceEntryList services;
    entry->getServices(services);
    for (ServiceEntry* s : services) {
        // Only connected services are reported lost, while the log-on of every service of the
        // MainUnit is ended.
        if (s->m_bConnected) lostServices.push_back(s->m_ServiceID);
        // Log-ons its services made here through it end with it.
        if (m_Frame.getAuthentication()) m_Frame.getAuthentication()->serviceLost(s->m_ServiceID);
    }
    entry->releaseServices(services);
    const std::vector<Binary16> lostMUs{entry->m_MainUnitID};
    ddi()->raiseMUAndOrServiceLost(lostMUs, lostServices);
    ddi()->raiseMUAndOrServiceLost(lostMUs, lostServices);
}

}  // namespace KessVaro
