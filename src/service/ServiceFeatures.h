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
class HistObjList;
class MUHistoryManager;
class ObjHandle;
class RequestMsg;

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

// History requests of the service: its own queries and the ones it answers as a history source.
class ServiceHistory {
public:
    virtual ~ServiceHistory() = default;
    virtual void deinit() = 0;
    // Whether the history the filter object asks for lies complete on this node.
    virtual bool isHistoryLocal(ObjHandle* filter) = 0;
    // Prepares on the calling thread from the own history (ownHistory) or the received one.
    virtual std::int32_t prepareLocal(ObjHandle* filter, bool ownHistory, std::uint32_t& requestId,
                                      std::uint64_t& count) = 0;
    // msg: the framework's prepared request header with RequestID and WaitID set.
    virtual std::int32_t sendHistRequest(RequestMsg& msg, ObjHandle* filter, ServiceEntry& ownEntry, MUEntry& localMU,
                                         DDI& transport) = 0;
    virtual std::int32_t processHistResponse(ResponseMsg& msg) = 0;
    // The source could not serve the request: it ends with an empty list and the code.
    virtual std::int32_t failRequest(std::uint32_t requestId, std::int32_t code) = 0;
    virtual std::int32_t removeRequest(std::uint32_t requestId) = 0;
    virtual std::int32_t getHistObjList(std::uint32_t requestId, HistObjList*& list) = 0;
    virtual void releaseHistObjList(HistObjList*& list) = 0;
    virtual bool findPendingRequest(std::uint32_t requestId) = 0;
    // As a history source: has the local MainUnit push the files another node asked for.
    virtual std::int32_t serveHistRequest(RequestMsg& request, ServiceEntry& ownEntry, MUEntry& localMU,
                                          DDI& transport, const std::function<std::uint32_t()>& nextRequestId) = 0;
    // The MainUnit's answer to a transfer of a served request: its end (info), a file message to
    // pass on, or a failure code; the requester of the history request learns of it.
    enum ETransferAnswer { ETransferAnswer_END, ETransferAnswer_FORWARD, ETransferAnswer_FAILED };
    // The local MainUnit is gone: no transfer of a served request will be answered.
    virtual void dropPendingRequests() = 0;
    virtual std::int32_t endPendingRequest(ResponseMsg& answer, ETransferAnswer kind, std::int32_t code,
                                           ServiceEntry& ownEntry, MUEntry& localMU, DDI& transport) = 0;
};

struct ServiceFeatureSet {
    std::function<std::unique_ptr<ServiceSynchronisation>(ObjManager* store, EvtHandler* events,
                                                          KessTools::Logger* logger)>
        makeSynchronisation;
    // Bound to the framework's store pointer, which outlives the collaborator.
    std::function<std::unique_ptr<ServiceAuthentication>(ObjManager*& store, SelectConf* conf)> makeAuthentication;
    std::function<std::unique_ptr<Session>()> makeSession;
    // The history recorder of the service's store, and its request handler.
    std::function<std::unique_ptr<MUHistoryManager>(std::uint64_t metadataVersion)> makeHistoryManager;
    std::function<std::unique_ptr<ServiceHistory>(ObjManager* store, MUHistoryManager* recorder, EvtHandler* events,
                                                  SelectConf* conf)>
        makeHistory;
};

// The collaborators this build has, for the service framework.
ServiceFeatureSet getServiceFeatures();

}  // namespace KessVaro
