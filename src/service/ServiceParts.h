#pragma once
// The collaborators of a service framework, for those that hand work on to another: each owns one
// path of the framework. The framework builds them all before any runs and frees them together.

namespace KessVaro {

class ServiceActions;
class ServiceAdministration;
class ServiceCallouts;
class ServiceIncoming;
class ServiceLifecycle;
class ServiceObjAccess;
class ServiceObjWriter;
class ServiceOfflineConfig;
class ServiceQuestions;
class ServiceReceivers;
class ServiceSessions;
class ServiceTransactions;

class ServiceParts {
public:
    struct All {
        ServiceActions* actions;
        ServiceCallouts* callouts;
        ServiceObjAccess* objAccess;
        ServiceObjWriter* writer;
        ServiceTransactions* transactions;
        ServiceReceivers* receivers;
        ServiceIncoming* incoming;
        ServiceAdministration* administration;
        ServiceQuestions* questions;
        ServiceOfflineConfig* offline;
        ServiceLifecycle* lifecycle;
        ServiceSessions* sessions;
    };

    ServiceParts() = default;
    ServiceParts(const ServiceParts&) = delete;
    ServiceParts& operator=(const ServiceParts&) = delete;
    // Once, when all are built.
    void set(const All& all) { m_all = all; }

    // The actions of the interface's calls, their errors and the waits on their requests.
    ServiceActions& actions() const { return *m_all.actions; }
    // The application's callbacks and the delivery of events to them.
    ServiceCallouts& callouts() const { return *m_all.callouts; }
    // Reading, listing and creating objects.
    ServiceObjAccess& objAccess() const { return *m_all.objAccess; }
    // Writing objects: the roads of a write, the publications it makes.
    ServiceObjWriter& writer() const { return *m_all.writer; }
    ServiceTransactions& transactions() const { return *m_all.transactions; }
    // Who receives an object: consumers, addressees, link services, request contexts.
    ServiceReceivers& receivers() const { return *m_all.receivers; }
    // Incoming requests, answers and publications; presence; the synchronisation rows.
    ServiceIncoming& incoming() const { return *m_all.incoming; }
    // Backup, restore and system change.
    ServiceAdministration& administration() const { return *m_all.administration; }
    // Questions to the network, parameters, short messages, history queries, file transfer.
    ServiceQuestions& questions() const { return *m_all.questions; }
    ServiceOfflineConfig& offline() const { return *m_all.offline; }
    // Initialisation and deinitialisation.
    ServiceLifecycle& lifecycle() const { return *m_all.lifecycle; }
    // Log-on, log-off, sessions and the service state machine.
    ServiceSessions& sessions() const { return *m_all.sessions; }

private:
    All m_all{};
};

}  // namespace KessVaro
