#pragma once
// Collaborators the service framework drives but does not implement itself. The framework gets
// them from the set the library provides (getServiceFeatures); an absent one leaves its steps out.

#include <cstdint>
#include <functional>
#include <memory>

namespace KessVaro {

class DDI;
class EvtHandler;
class MUEntry;
class ObjManager;
class PublishMsg;
class ResponseMsg;
class ServiceEntry;
class SelectConf;
class Session;
class HistObjList;
class MUHistoryManager;
class ObjHandle;
class RequestMsg;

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
