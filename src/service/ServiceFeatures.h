#pragma once
// Collaborators the service framework drives but does not implement itself. The framework gets
// them from the set the library provides (getServiceFeatures); an absent one leaves its steps out.

#include <cstdint>
#include <functional>
#include <memory>

namespace KessTools {
class Logger;
}

namespace KessVaro {

class DDI;
class EvtHandler;
class MUEntry;
class ObjManager;
class PublishMsg;
class ResponseMsg;
class ServiceEntry;
class ServiceFramework;
class SyncPublishObj;
class SelectConf;
class ServiceAuthentication;
class Session;
class SyncRequest;
class SyncResponse;

// Object synchronisation of the service with its local MainUnit.
class ServiceSynchronisation {
public:
    virtual ~ServiceSynchronisation() = default;
    virtual std::int32_t sendSyncRequestToMU(SyncRequest& request, ServiceEntry& ownEntry, MUEntry& localMU,
                                             DDI& endpoint) = 0;
    virtual std::int32_t processSyncResponseService(SyncResponse& response, ResponseMsg& msg, DDI& endpoint) = 0;
    // 0 for an object record the framework then applies (its ObjHeader read), and for a handled end record.
    virtual std::int32_t processSyncPublishService(SyncPublishObj& record, PublishMsg& msg,
                                                   ServiceFramework& framework) = 0;
    virtual void stop() = 0;
    // 0 while none runs.
    virtual std::int32_t getState() = 0;
};

struct ServiceFeatureSet {
    std::function<std::unique_ptr<ServiceSynchronisation>(ObjManager* store, EvtHandler* events,
                                                          KessTools::Logger* logger)>
        makeSynchronisation;
    // Bound to the framework's store pointer, which outlives the collaborator.
    std::function<std::unique_ptr<ServiceAuthentication>(ObjManager*& store, SelectConf* conf)> makeAuthentication;
    std::function<std::unique_ptr<Session>()> makeSession;
};

// The collaborators this build has, for the service framework.
ServiceFeatureSet getServiceFeatures();

}  // namespace KessVaro
