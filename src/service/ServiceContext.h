#pragma once
// What the collaborators of a service framework share, one piece per concern: the configuration,
// the store and what is bound to it, the link to the local MainUnit, the event queue, the
// synchronisation and the workers. The life cycle fills and empties the pieces; the application's
// calls, the event thread and the link's threads use them in between. Each collaborator is handed
// the pieces it works on; a pointer that is null means the part is absent (before initialise, after
// deinitialise, or a feature not built).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "KessTools/Mutex.h"
#include "KessTools/Properties.h"
#include "KessTypes/Binary16.h"
#include "KessVaro/ConfigData.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/ServiceEntry.h"
#include "objstore/ClassTree.h"
#include "objstore/ObjTypeDefinition.h"
#include "platform/tools/ThreadSafety.h"
#include "service/LogOnClient.h"
#include "service/ServiceFeatures.h"
#include "service/ServiceRestore.h"
#include "service/ServiceSystemChange.h"
#include "service/SessionInterface.h"

namespace KessVaro {

class AppRegistry;
class BinFileMng;
class EvtHandler;
class MUEntry;
class MUHistoryManager;
class ObjManager;
class ServiceSync;
class TCPConnectorService;
class Transaction;

// Own ServiceEntry, local MUEntry and the connector.
struct DDIProperties : KessTools::Properties {
    ServiceEntry* m_pServiceEntry = nullptr;
    MUEntry* m_pMUEntry = nullptr;
    TCPConnectorService* m_pConnector = nullptr;
};

// What the framework was initialised for: nothing yet (or deinitialised), the offline
// configuration of a data folder's snapshots, or online work with the local MainUnit.
enum EServiceMode : std::int32_t { EServiceMode_NONE = 0, EServiceMode_OFFLINE = 1, EServiceMode_ONLINE = 2 };

// The configuration: written by initialise, setConfig, the offline configuration and a system
// change on the application's thread, before the event thread starts or while it is held; read by
// every path.
struct ServiceSetup {
    ConfigData config;
    ServiceFeatureSet features;
    std::int32_t category = EServiceCategory_HMI;
    bool readsStoreAtStart = false;
    AppRegistry* appRegistry = nullptr;
    // The offline configuration's snapshot and how it was opened.
    std::string snapshotPath;
    std::int32_t openKind = 0;

    bool isOwnOwner(const KessTypes::Binary16& owner) const { return owner == config.m_ServiceID; }
};

// The store and what is bound to it. The pointers are set by initialise and cleared by
// deinitialise; in between the objects, the history and the prepared messages are used under the
// store's own lock (ObjManager::getLock()), which lives as long as the store.
struct ServiceStore {
    // A filter or select bound to the store keeps this slot's address and follows a new store.
    ObjManager* objects = nullptr;
    BinFileMng* files = nullptr;
    std::unique_ptr<MUHistoryManager> historyManager;
    ObjTypeDefinition typeDefinition;
    SelectConf selectConf;
    Transaction* transactionTable = nullptr;
    std::unique_ptr<ServiceHistory> history;
    std::unique_ptr<RequestMsg> requestMsg;
    std::unique_ptr<ResponseMsg> responseMsg;
    std::unique_ptr<PublishMsg> publishMsg;

    RequestMsg& request() { return *requestMsg; }
    // A request of its own, for a sender that fills it outside the store lock: every other sender
    // fills the prepared one under that lock, so it is copied under it.
    RequestMsg requestCopy() const;
    ResponseMsg& response() { return *responseMsg; }
    PublishMsg& publish() { return *publishMsg; }
    // The three, for what every message of the service carries alike.
    std::array<DDIMsg*, 3> preparedMessages() { return {requestMsg.get(), responseMsg.get(), publishMsg.get()}; }
};

// The link to the local MainUnit and the own log-on. The state is written by the state machine
// only and read by any thread; the mode by the life cycle only.
struct ServiceLink {
    DDIProperties ddi;
    std::unique_ptr<LogOnClient> authentication;
    std::unique_ptr<Session> session;
    KessTypes::Binary16 logOnSystemID;
    std::atomic<EServiceState> state{EServiceState_NONE};
    std::atomic<EServiceMode> mode{EServiceMode_NONE};  // read by the link's threads

    TCPConnectorService* connector() const { return ddi.m_pConnector; }
    ServiceEntry* ownEntry() const { return ddi.m_pServiceEntry; }
    MUEntry* localMainUnit() const { return ddi.m_pMUEntry; }
    // The connector and the entries it owns are gone, or were never made.
    void forgetConnector() {
        ddi.m_pConnector = nullptr;
        ddi.m_pServiceEntry = nullptr;
        ddi.m_pMUEntry = nullptr;
    }
    EServiceState serviceState() const { return state.load(); }
    Session* ownSession() const { return session.get(); }
    // The given session, else the own one.
    Session* sessionOf(Session* given) const { return given ? given : session.get(); }
};

// The queue of the application's events and the thread that delivers them.
struct ServiceEventQueue {
    EvtHandler* handler = nullptr;
    std::atomic<std::uint32_t> threadId{0};
};

// The synchronisation with the local MainUnit and the rows to ask for again once its retry time
// has come: an answer's thread sets them, the MainUnit's message asks for them again.
struct ServiceSyncState {
    ServiceSync* synchronisation = nullptr;

    void setRetry(std::uint32_t data) EXCLUDES(retryLock) {
        KessTools::MutexLock lock(retryLock);
        retryData = data;
    }
    void clearRetry() EXCLUDES(retryLock) {
        KessTools::MutexLock lock(retryLock);
        retryData = 0;
    }
    std::uint32_t pendingRetryData() const EXCLUDES(retryLock) {
        KessTools::MutexLock lock(retryLock);
        return retryData;
    }

private:
    mutable KessTools::Mutex retryLock;
    std::uint32_t retryData GUARDED_BY(retryLock) = 0;
};

// The workers that outlive a store: the restore (reopened by initialise) and the system change;
// deinitialise ends both.
struct ServiceWorkers {
    PendingRestore pendingRestore;
    ServiceRestore restore;
    ServiceSystemChange systemChange;
};

// Initialised: a state and a store (the offline configuration has no link, only its store).
inline bool isInitialised(const ServiceLink& link, const ServiceStore& store) {
    return link.serviceState() != EServiceState_NONE && store.objects != nullptr;
}

struct ServiceContext {
    ServiceSetup setup;
    ServiceStore store;
    ServiceLink link;
    ServiceEventQueue events;
    ServiceSyncState sync;
    ServiceWorkers workers;
};

}  // namespace KessVaro
