#pragma once
// Which services and remote MainUnits are there, for a service: the registry kept current from
// connection notices, the System and Filter objects of those nodes attached to their entries, and
// the application told of each node that comes and goes. Runs on the connector's processing thread.

#include <cstdint>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class MainUnitMsg;
class MUEntry;
class ObjHandle;
class ObjHeader;
class PublishMsg;
class ServiceEntry;
struct ServiceSetup;
struct ServiceStore;
struct ServiceLink;
class ServiceParts;

class ServicePresence {
public:
    ServicePresence(ServiceSetup& setup, ServiceStore& store, ServiceLink& link, ServiceParts& parts)
        : m_setup(setup), m_store(store), m_link(link), m_parts(parts) {}
    ServicePresence(const ServicePresence&) = delete;
    ServicePresence& operator=(const ServicePresence&) = delete;

    // A remote MainUnit connected, disconnected or timed out.
    void onRemoteMainUnitMsg(MainUnitMsg* msg);
    // A published System object (a node's Service or MainUnit object) attached to its node's entry.
    std::int32_t applySystemObj(PublishMsg* msg, ObjHeader& header, std::uint32_t contentType,
                                std::uint32_t access);
    // Another service's filter: kept with its entry and, while connected, answered with the own
    // private objects it selects.
    std::int32_t applyFilterObj(PublishMsg* msg, ObjHeader& header, std::uint32_t contentType,
                                std::uint32_t access);
    // The service is Connected: the filters that came before are answered now.
    void answerWaitingFilters();
    // The link is gone: its next log-on brings every filter meant for this service again.
    void forgetWaitingFilters() { m_waitingFilters.clear(); }
    void processServiceDetected(ServiceEntry* entry);
    void processServiceLost(ServiceEntry* entry);
    void processRemoteMainUnitDetected(MUEntry* entry);
    void processRemoteMainUnitLost(MUEntry* entry);

private:
    // Owner's entry of a service-private object: at the local MainUnit when connected there, else anywhere.
    ServiceEntry* findOwnerService(const KessTypes::Binary16& serviceId, MUEntry*& host);
    void releaseOwnerService(ServiceEntry*& entry, MUEntry*& host);
    // Answers a filter to the service that owns it (a subscriber): an opening QueryObjects, this
    // service's private objects the filter selects, a closing QueryObjects. The caller holds the store
    // lock.
    std::int32_t answerFilter(ServiceEntry& owner, ObjHandle* filter, const KessTypes::Binary16& filterId);

    ServiceSetup& m_setup;
    ServiceStore& m_store;
    ServiceLink& m_link;
    ServiceParts& m_parts;
    // Filters that came while the service was not Connected, to be answered once it is; each once.
    // Processing thread. As many as the filters held for this service's subscribers.
    std::vector<KessTypes::Binary16> m_waitingFilters;
};

}  // namespace KessVaro
