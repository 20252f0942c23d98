#pragma once
// The one implementation of ServiceAPI and HistServiceAPI: a service's whole runtime.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "KessTools/CriticalSection.h"
#include "KessTools/Properties.h"
#include "KessTools/SyncEvent.h"
#include "KessTools/TLS.h"
#include "KessTypes/KVAError.h"
#include "KessVaro/MsgInterface.h"
#include "KessVaro/ServiceAPI.h"
#include "objstore/ClassTree.h"
#include "objstore/ObjTypeDefinition.h"
#include "ddi/ServiceEntry.h"
#include "objstore/CallbackList.h"
#include "service/LogOnClient.h"
#include "service/ServiceActions.h"
#include "service/ServiceCallouts.h"
#include "service/ServiceContext.h"
#include "service/ServiceParts.h"
#include "service/EvtHandler.h"
#include "ddi/messages/SyncPayloads.h"
#include "service/ServiceAdministration.h"
#include "service/ServiceFeatures.h"
#include "service/ServiceObjAccess.h"
#include "service/ServiceObjWriter.h"
#include "service/ServiceReceivers.h"
#include "service/ServiceTransactions.h"
#include "service/ServiceIncoming.h"
#include "service/ServiceOfflineConfig.h"
#include "service/ServiceQuestions.h"
#include "service/SessionInterface.h"
#include "service/ServiceTransaction.h"
#include "service/ServiceLifecycle.h"
#include "service/ServiceRestore.h"
#include "service/ServiceSessions.h"
#include "service/ServiceStates.h"
#include "service/ServiceSync.h"
#include "service/ServiceSystemChange.h"
#include "node/HistoryRecorder.h"

namespace KessVaro {

class AppRegistry;
class BinFileMng;
class LogOnResponse;
class MUEntry;
class SessionResponse;
class SwitchUserResponse;
class NetworkInfo;
class ObjHeader;
class ObjectRequest;
class ObjectResponse;
class QueryObjects;
class ObjHandle;
class ObjManager;
class ServiceEntry;
class TCPConnectorService;
class ServiceActions;
class ServiceCallouts;
class ServiceObjAccess;
class ServiceObjWriter;
class ServiceTransactions;
class ServiceReceivers;
class ServiceIncoming;
class ServiceAdministration;
class ServiceQuestions;
class ServiceOfflineConfig;
class ServiceLifecycle;
class ServiceSessions;

class ServiceFramework : public ServiceAPI,
                         public HistServiceAPI,
                         public EvtHandlerI,
                         public MsgInterface,
                         public ObjMngCallbackInterface {
public:
    // Where this class's log lines say they come from.
    static constexpr const char* kLoc = "ServiceFramework";

    ServiceFramework();
    ~ServiceFramework() override;

#define KVA_SERVICE_VIRTUAL override
    KVA_SERVICE_API_OPERATIONS
    KVA_HIST_SERVICE_API_OPERATIONS
#undef KVA_SERVICE_VIRTUAL

    // EvtHandlerI
    void processEvent(Evt* evt) override;
    // MsgInterface
    std::int32_t onDDIMsg(ResponseMsg* msg) override;
    std::int32_t onDDIMsg(RequestMsg* msg) override;
    std::int32_t onDDIMsg(PublishMsg* msg) override;
    std::int32_t onDDIMsg(MainUnitMsg* msg) override;
    std::int32_t onDDIMsg(ServiceMsg* msg) override;
    std::int32_t onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed) override;
    // ObjMngCallbackInterface
    std::int32_t loadTypeDefinition(std::uint32_t typeID, ObjHandle*& handle) override;

    // ---- the collaborators, each owning one path of the framework (the interface's operations
    // forward to them)
    // The actions of the interface's calls and the waits on their requests.
    ServiceActions& actions() { return *m_actions; }
    // The application's callbacks and the delivery of events to them.
    ServiceCallouts& callouts() { return *m_callouts; }
    // Reading, listing and creating objects.
    ServiceObjAccess& objAccess() { return *m_objAccess; }
    // Writing objects: the roads of a write, the publications it makes.
    ServiceObjWriter& writer() { return *m_writer; }
    ServiceTransactions& transactions() { return *m_transactions; }
    // Who receives an object: consumers, addressees, link services, request contexts.
    ServiceReceivers& receivers() { return *m_receivers; }
    // Incoming requests, answers and publications; presence; the synchronisation rows.
    ServiceIncoming& incoming() { return *m_incoming; }
    // Backup, restore and system change.
    ServiceAdministration& administration() { return *m_administration; }
    // Questions to the network, parameters, short messages, history queries, file transfer.
    ServiceQuestions& questions() { return *m_questions; }
    ServiceOfflineConfig& offline() { return *m_offline; }
    // Initialisation and deinitialisation: they build and free the context's pieces.
    ServiceLifecycle& lifecycle() { return *m_lifecycle; }
    // Log-on, log-off, sessions and the service state machine, which writes the link's state.
    ServiceSessions& sessions() { return *m_sessions; }

    // ---- what the restore thread, the tests and the host read of the shared state (the collaborators
    // are given its pieces: ServiceContext.h)
    EServiceState getServiceState() const { return m_C.link.state.load(); }
    std::int32_t getMode() const { return m_C.link.mode; }
    bool isInitialised() const { return KessVaro::isInitialised(m_C.link, m_C.store); }
    const ConfigData& config() const { return m_C.setup.config; }
    ObjManager* store() const { return m_C.store.objects; }
    BinFileMng* fileManager() const { return m_C.store.files; }
    EvtHandler* eventHandler() const { return m_C.events.handler; }
    std::uint32_t eventThreadId() const { return m_C.events.threadId.load(); }
    TCPConnectorService* connector() const { return m_C.link.ddi.m_pConnector; }
    ServiceEntry* ownEntry() const { return m_C.link.ddi.m_pServiceEntry; }
    MUEntry* localMainUnit() const { return m_C.link.ddi.m_pMUEntry; }
    ObjTypeDefinition& typeDefinition() { return m_C.store.typeDefinition; }
    Session* ownSession() const { return m_C.link.session.get(); }
    ServiceHistory* history() const { return m_C.store.history.get(); }
    bool isRestoreRunning() const { return m_C.workers.restore.isRunning(); }

    // ---- a helper the writing and creating paths share
    // Create access is a right on the object's type.
    static std::int32_t createAccessOf(Session& session, ObjHandle* handle);

private:
    ServiceContext m_C;
    ServiceParts m_parts;  // filled once the collaborators below are built

    // ---- the collaborators (last: built after and destroyed before the state they use)
    std::unique_ptr<ServiceActions> m_actions = std::make_unique<ServiceActions>(m_C.store, m_C.events);
    std::unique_ptr<ServiceCallouts> m_callouts =
        std::make_unique<ServiceCallouts>(m_C.setup, m_C.store, m_C.link, m_C.events, m_parts, *this, *this);
    std::unique_ptr<ServiceObjAccess> m_objAccess =
        std::make_unique<ServiceObjAccess>(m_C.setup, m_C.store, m_C.link, m_parts);
    std::unique_ptr<ServiceObjWriter> m_writer =
        std::make_unique<ServiceObjWriter>(m_C.setup, m_C.store, m_C.link, m_parts);
    std::unique_ptr<ServiceTransactions> m_transactions =
        std::make_unique<ServiceTransactions>(m_C.setup, m_C.store, m_C.link, m_parts);
    std::unique_ptr<ServiceReceivers> m_receivers = std::make_unique<ServiceReceivers>(m_C.store, m_C.link);
    std::unique_ptr<ServiceIncoming> m_incoming =
        std::make_unique<ServiceIncoming>(m_C.setup, m_C.store, m_C.link, m_C.sync, m_C.workers, m_parts);
    std::unique_ptr<ServiceAdministration> m_administration =
        std::make_unique<ServiceAdministration>(m_C.setup, m_C.store, m_C.link, m_C.workers, m_parts, *this);
    std::unique_ptr<ServiceQuestions> m_questions =
        std::make_unique<ServiceQuestions>(m_C.setup, m_C.store, m_C.link, m_parts);
    std::unique_ptr<ServiceOfflineConfig> m_offline =
        std::make_unique<ServiceOfflineConfig>(m_C.setup, m_C.store, m_C.link, m_parts);
    std::unique_ptr<ServiceLifecycle> m_lifecycle =
        std::make_unique<ServiceLifecycle>(m_C, m_parts, *this, *this, *this);
    std::unique_ptr<ServiceSessions> m_sessions =
        std::make_unique<ServiceSessions>(m_C.setup, m_C.store, m_C.link, m_C.events, m_C.sync, m_parts);
};

}  // namespace KessVaro
