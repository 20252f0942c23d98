// Services and MainUnits that come and go: introductions, forwarding, synchronisation start and
// abort, release of what a lost service held.

#include <optional>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "ddi/LinkText.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "mainunit/MUFrame.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTools::KMTime;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// Added to KMTime's current time to schedule a MainUnit's next synchronisation request after a
// start that did not go through; e.g. a failure at time T schedules the next try for T + 3000.
constexpr std::uint64_t kSyncRetryDelay = 3000;

// Peer text of the message's socket, used in log lines; a message without a socket gives ":0", so
// the log still shows a placeholder.
std::string socketText(const DDIMsg& msg) {
    const KessTools::Socket* s = msg.getSocket();
    return s ? LinkText::peer(*s) : std::string(":0");
}

}  // namespace

// Peer address of the entry's socket, with ":" and the port appended only when withPort is set;
// e.g. address A and port P give "A:P", or just "A" without the port.
std::string MUFrame::linkText(const MUEntry& entry, bool withPort) const {
    const std::string address = KessTools::Socket::getInetAddress(entry.m_Socket.getPeerAddress());
    return withPort ? address + ":" + std::to_string(entry.m_Socket.getPeerPort()) : address;
}

// ------------------------------------------------------------------ services

std::int32_t MUFrame::onDDIMsg(ServiceMsg* msg) {
    // Without a transport or own entry nothing can be introduced or forwarded, so the message is
    // dropped; every path of this method returns 0.
    if (!msg || !m_pDDI || !m_pOwnMUEntry) return 0;
    const Binary16 serviceId = msg->getServiceID();
    const Binary16 mainUnitId = msg->getMainUnitID();
    // A service is local when the message names this MainUnit as its host; local and remote
    // connects take different paths below.
    const bool local = mainUnitId == m_pOwnMUEntry->m_MainUnitID;
    switch (msg->getConnState()) {
    case EServiceConnState_Connected:
        if (local) {
            // A new local service first learns of every connected service and MainUnit; if the
            // first loop's send to it fails, the connect is neither forwarded nor handled further.
            if (!introduceNodes(serviceId, *m_pOwnMUEntry)) return 0;
        } else {
            // A remote service the transport already reports as available was announced before, so
            // the repeated connect is dropped without forwarding.
            if (m_pDDI->isServiceAvailable(serviceId)) return 0;
            handleRemoteServiceConnected(*msg);
        }
        // Connects reach this point only after the introduction or the registration above.
        forwardServiceMsg(*msg, local);
        break;
    case EServiceConnState_Disconnected:
        // The disconnect is passed on first; then the lost service's session, synchronisation,
        // filters and transactions are ended.
        forwardServiceMsg(*msg, local);
        onServiceLost(serviceId, mainUnitId);
        break;
    default:
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "MUFrame::onDDIMsg: invalid connection state of Service " << serviceId << " received");
        break;
    }
    return 0;
}

// Sends the new local service one connected message for each other connected local service, then
// for each connected MainUnit a MainUnit message followed by that MainUnit's connected services.
// Returns false only when a send in the first loop fails, and true when newService is not in the
// own entry.
bool MUFrame::introduceNodes(const Binary16& newService, MUEntry& own) {
    ServiceEntry* target = own.getService(newService);
    if (!target) return true;
    // The prepared messages are shared: they are filled and sent under the store lock.
    std::optional<Lock> lock;
    // storeLock may be null; the messages are then filled and sent without a lock.
    if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
    bool goOn = true;
    ServiceEntryList services;
    own.getServices(services);
    m_ServiceMsg.setMainUnitID(own.m_MainUnitID);
    m_ServiceMsg.setConnState(EServiceConnState_Connected);
    for (ServiceEntry* s : services) {
        // The new service is not told about itself, and disconnected services are skipped.
        if (!s->m_bConnected || s->m_ServiceID == newService) continue;
        m_ServiceMsg.setReceiver(EDDIEndpointType_Service, newService);
        m_ServiceMsg.setServiceID(s->m_ServiceID);
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "send ServiceMsg of " << s->m_ServiceID << " to " << newService);
        // The first failed send stops the local loop and skips the MainUnit introductions; the
        // entries taken are still released.
        if (m_pDDI->send(&m_ServiceMsg, target->m_Socket) != 0) {
            goOn = false;
            break;
        }
    }
    own.releaseServices(services);
    if (goOn) {
        MUEntryList mainUnits;
        m_pDDI->getMUs(mainUnits);
        m_MainUnitMsg.setConnState(EMUConnState_Connected);
        bool introducing = true;
        for (MUEntry* m : mainUnits) {
            // After a failed service send the remaining MainUnits are skipped; a failed MainUnit
            // send breaks at once. Neither touches goOn, so the result stays true.
            if (!introducing) break;
            if (!m->m_bConnected) continue;
            m_MainUnitMsg.setMainUnitID(m->m_MainUnitID);
            m_MainUnitMsg.setReceiver(EDDIEndpointType_Service, newService);
            if (m_pDDI->send(&m_MainUnitMsg, target->m_Socket) != 0) break;
            ServiceEntryList remote;
            m->getServices(remote);
            for (ServiceEntry* s : remote) {
                if (!s->m_bConnected) continue;
                m_ServiceMsg.setMainUnitID(m->m_MainUnitID);
                m_ServiceMsg.setServiceID(s->m_ServiceID);
                m_ServiceMsg.setReceiver(EDDIEndpointType_Service, newService);
                if (m_pDDI->send(&m_ServiceMsg, target->m_Socket) != 0) {
                    introducing = false;
                    break;
                }
            }
            m->releaseServices(remote);
        }
        m_pDDI->releaseMUs(mainUnits);
    }
    // The target entry taken at the start is released on every path past the null check.
    own.releaseService(target);
    return goOn;
}

// Registers a remote service under the MainUnit the message names, marks it connected and releases
// every entry taken; a service already registered under that same MainUnit is only marked
// connected again.
void MUFrame::handleRemoteServiceConnected(ServiceMsg& msg) {
    const Binary16 serviceId = msg.getServiceID();
    const Binary16 mainUnitId = msg.getMainUnitID();
    const std::string link = socketText(msg);
    MUEntry* registered = m_pDDI->getMUOfService(serviceId, false);
    MUEntry* holder = nullptr;
    ServiceEntry* service = nullptr;
    // Same MainUnit: the entry found becomes holder and registered is cleared, so the entry is
    // released once, not twice.
    if (registered && registered->m_MainUnitID == mainUnitId) {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "Service " << serviceId << " is already registered [" << link << "] MainUnitID=" << mainUnitId);
        holder = registered;
        registered = nullptr;
        service = holder->getService(serviceId);
    } else {
        // Otherwise the service is added to the named MainUnit even when another MainUnit held it
        // before; that earlier holder is released at the end.
        service = m_pDDI->addRemoteService(mainUnitId, serviceId);
        holder = m_pDDI->getMU(mainUnitId);
        if (registered)
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                    "Service " << serviceId << " previously registered on " << registered->m_MainUnitID
                               << ", now added to [" << link << "] MainUnitID=" << mainUnitId);
        else
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                    "New Service " << serviceId << " added [" << link << "] MainUnitID=" << mainUnitId);
    }
    // getService or addRemoteService may yield null; then only the MainUnit entry is released.
    if (service) service->setConnected();
    if (holder) {
        holder->releaseService(service);
        m_pDDI->releaseMU(holder);
    }
    if (registered) m_pDDI->releaseMU(registered);
}

// Sends the message, with this MainUnit as sender, to each connected local service except the one
// it is about. Only a local service's change is also passed to the other MainUnits.
void MUFrame::forwardServiceMsg(ServiceMsg& msg, bool local) {
    const Binary16 about = msg.getServiceID();
    msg.setSender(EDDIEndpointType_MainUnit, m_pOwnMUEntry->m_MainUnitID);
    ServiceEntryList services;
    m_pOwnMUEntry->getServices(services);
    for (ServiceEntry* s : services) {
        if (!s->m_bConnected || s->m_ServiceID == about) continue;
        msg.setReceiver(EDDIEndpointType_Service, s->m_ServiceID);
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "send ServiceMsg of " << about << " to " << s->m_ServiceID);
        // Send results are ignored, so one failed service does not stop the others.
        m_pDDI->send(&msg, s->m_Socket);
    }
    m_pOwnMUEntry->releaseServices(services);
    if (!local) return;
    MUEntryList mainUnits;
    m_pDDI->getMUs(mainUnits);
    m_Delivery.sendToMainUnits(msg, mainUnits);
    m_pDDI->releaseMUs(mainUnits);
}

// Runs for a disconnect and ends what the service held here: its log-on, a synchronisation with
// it, its filters in the store and, for a local service, its open transactions.
void MUFrame::onServiceLost(const Binary16& serviceId, const Binary16& mainUnitId) {
    // Its user session goes with it, registered or not: a service that left is logged off.
    if (m_pAuthentication) m_pAuthentication->serviceLost(serviceId);
    if (!m_pDDI || !m_pOwnMUEntry) return;
    const bool local = mainUnitId == m_pOwnMUEntry->m_MainUnitID;
    // A local service lives in the own entry, which is not taken from the transport and so is
    // never released here; a remote service's MainUnit entry must be released on every exit.
    MUEntry* holder = local ? m_pOwnMUEntry : m_pDDI->getMU(mainUnitId);
    if (!holder) return;
    ServiceEntry* service = holder->getService(serviceId);
    if (!service) {
        if (!local) m_pDDI->releaseMU(holder);
        return;
    }
    // Only a synchronisation with this very service is stopped, and the state goes back to
    // started; any other running sync goes on and is only logged.
    if (m_nState == MU_SYNCHRONISING) {
        if (m_pSynchronisation && m_pSynchronisation->isSyncingWithService(service)) {
            m_pSynchronisation->stop();
            setState(MU_STARTED);
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc), "service " << serviceId << " lost and obj sync aborted");
        } else {
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                    "service " << serviceId << " lost and removed, currently sync active");
        }
    }
    const std::vector<Binary16> noMainUnits;
    const std::vector<Binary16> lost{serviceId};
    m_pDDI->raiseMUAndOrServiceLost(noMainUnits, lost);
    m_pDDI->raiseMUAndOrServiceLost(noMainUnits, lost);
    // The filters live in the object store, so they are released under the store's lock.
    if (m_pObjMng) {
        Lock lock(m_pObjMng->getLock());
        service->releaseFilters(m_pObjMng);
    }
    // Nothing more can come for the transactions the service had open: they would stay until the end.
    if (local && m_pTransaction) m_pTransaction->dropService(serviceId);
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "service [" << serviceId << "] on node [" << mainUnitId << "] lost, Objects released");
    // Released last, after every use of the service entry above.
    holder->releaseService(service);
    if (!local) m_pDDI->releaseMU(holder);
}

// ------------------------------------------------------------------ MainUnits

std::int32_t MUFrame::onDDIMsg(MainUnitMsg* msg) {
    // Messages about this MainUnit itself, or about a MainUnit the transport does not know, are
    // ignored; the entry taken is released after the switch on every path.
    if (!msg || !m_pDDI || !m_pOwnMUEntry) return 0;
    const Binary16 mainUnitId = msg->getMainUnitID();
    if (mainUnitId == m_pOwnMUEntry->m_MainUnitID) return 0;
    MUEntry* entry = m_pDDI->getMU(mainUnitId);
    if (!entry) return 0;
    switch (msg->getConnState()) {
    // Own services hear of the loss before the synchronisation and the MainUnit's services are
    // dropped.
    case EMUConnState_Disconnected:
        m_Delivery.sendToOwnServices(*msg);
        onMainUnitLost(entry);
        break;
    // States 1 and 2 try a synchronisation, pass the message on to own services and publish this
    // MainUnit's own object to the remote one; state 3 only tries the synchronisation, and state 4
    // is handled as a timeout.
    case 1:
    case 2:
        startSyncWithRetry(*entry, msg->getSystemID());
        m_Delivery.sendToOwnServices(*msg);
        publishOwnMUObject(*entry);
        break;
    case 3:
        startSyncWithRetry(*entry, msg->getSystemID());
        break;
    case 4:
        m_Delivery.sendToOwnServices(*msg);
        onMainUnitTimeout(entry);
        break;
    default:
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "MUFrame::onDDIMsg: invalid connection state of MainUnit " << mainUnitId << " received");
        break;
    }
    m_pDDI->releaseMU(entry);
    return 0;
}

// A failed start counts one more trial and schedules the next request kSyncRetryDelay after now; a
// successful start leaves both fields untouched.
void MUFrame::startSyncWithRetry(MUEntry& remote, const Binary16& remoteSystem) {
    if (startSynchronisation(&remote, remoteSystem)) return;
    ++remote.m_nSyncTrials;
    remote.m_nNextSyncRequest = KMTime::getCurrentTime() + kSyncRetryDelay;
}

// Every service of the own entry, connected or not, on its link (the endpoint routes by receiver).
void MUFrame::publishOwnMUObject(MUEntry& remote) {
    // The prepared publication and the own object are shared with every other store user.
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = storeLock()) lock.emplace(*cs);
    // Nothing is sent without a store or own object, or when the object's properties cannot be
    // read or written into the prepared publication.
    if (!m_pObjMng || !m_pOwnMUEntry->m_pObjHandle) return;
    ObjHandle*& handle = m_pOwnMUEntry->m_pObjHandle;
    ObjProps props;
    if (m_pObjMng->getObjProperties(handle, props) < 0) return;
    ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_System, EObjPublication_Normal);
    // The own object is written as a public system object into m_PublishMsgMU, which the lock
    // above guards while it is filled and sent.
    if (ObjMsgReaderWriter::writeObjPublish(payload, m_pObjMng, handle, props, m_PublishMsgMU, nullptr, false) < 0)
        return;
    m_PublishMsgMU.setReceiver(EDDIEndpointType_MainUnit, remote.m_MainUnitID);
    m_pDDI->send(&m_PublishMsgMU, remote.m_Socket);
}

// A timeout stops a synchronisation only when one runs (state not 0) and it is with this MainUnit;
// then the entry's sync times are cleared and the state goes back to started. Unlike
// onMainUnitLost, this leaves the MainUnit's services alone.
void MUFrame::onMainUnitTimeout(MUEntry* entry) {
    if (!entry || !m_pSynchronisation) return;
    if (m_pSynchronisation->getState() == 0 || !m_pSynchronisation->isSyncingWithMU(entry)) return;
    m_pSynchronisation->stop();
    entry->clearSyncTimes();
    KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
            "remote MainUnit " << entry->m_MainUnitID << " [" << linkText(*entry, false)
                               << "] lost, synchronisation aborted");
    setState(MU_STARTED);
}

// Stops a synchronisation with the lost MainUnit as a timeout does, then logs off every one of its
// services, connected or not, and reports only the connected ones as lost together with the
// MainUnit.
void MUFrame::onMainUnitLost(MUEntry* entry) {
    if (!entry) return;
    if (m_pSynchronisation && m_pSynchronisation->getState() != 0 && m_pSynchronisation->isSyncingWithMU(entry)) {
        m_pSynchronisation->stop();
        entry->clearSyncTimes();
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "remote MainUnit " << entry->m_MainUnitID << " [" << linkText(*entry, true)
                                   << "] lost, synchronisation aborted");
        setState(MU_STARTED);
    } else {
        KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC(kLoc),
                "remote MainUnit " << entry->m_MainUnitID << " [" << linkText(*entry, true) << "] lost");
    }
    std::vector<Binary16> lostServices;
    ServiceEntryList services;
    entry->getServices(services);
    for (ServiceEntry* s : services) {
        if (s->m_bConnected) lostServices.push_back(s->m_ServiceID);
        // Log-ons its services made here through it end with it.
        if (m_pAuthentication) m_pAuthentication->serviceLost(s->m_ServiceID);
    }
    entry->releaseServices(services);
    const std::vector<Binary16> lostMUs{entry->m_MainUnitID};
    m_pDDI->raiseMUAndOrServiceLost(lostMUs, lostServices);
    m_pDDI->raiseMUAndOrServiceLost(lostMUs, lostServices);
}

}  // namespace KessVaro
