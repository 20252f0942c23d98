#pragma once
// The application's callbacks: the lists per kind and scope, the call-outs that walk them, and the
// delivery of event records to them on the delivering thread.

#include <cstdint>
#include <span>

#include "KessVaro/ServiceAPI.h"
#include "objstore/CallbackList.h"
#include "objstore/FanOut.h"

namespace KessVaro {

class Evt;
enum EEvtType : std::int32_t;
class ObjHandle;
struct ServiceSetup;
struct ServiceStore;
struct ServiceLink;
struct ServiceEventQueue;
class ServiceParts;
class RequestMsg;
struct ChangeReceivers;
struct ObjRequestView;

// Global callback lists of the framework, one per kind.
enum EGlobalCallback {
    GCB_ObjChange, GCB_ObjNew, GCB_ObjValidChange, GCB_ObjStateChange, GCB_ObjChangeRequest,
    GCB_ObjCreateRequest, GCB_Response, GCB_Transaction, GCB_Authenticated, GCB_Disconnected,
    GCB_MainUnitDetected, GCB_Connected, GCB_ServiceDetected, GCB_ServiceLost, GCB_RemoteMainUnitDetected,
    GCB_RemoteMainUnitLost, GCB_Error, GCB_RequestCompleted, GCB_SystemChange, GCB_FileReceived,
    GCB_TransferFilesFinished, GCB_SystemInfoResponse, GCB_NodesResponse, GCB_NodeInfoResponse,
    GCB_BackupResponse, GCB_CommandRequest, GCB_CommandResponse, GCB_ParamResponse, GCB_ShortMessage,
    GCB_QueryObjects, GCB_UserSwitched, GCB_HistoryReceived, GCB_HistoryCount, GCB_COUNT
};

class ServiceCallouts {
public:
    ServiceCallouts(ServiceSetup& setup, ServiceStore& store, ServiceLink& link, ServiceEventQueue& events,
                    ServiceParts& parts, ServiceAPI& api, HistServiceAPI& histApi)
        : m_setup(setup),
          m_store(store),
          m_link(link),
          m_events(events),
          m_parts(parts),
          m_api(api),
          m_histApi(histApi) {}
    ~ServiceCallouts();
    ServiceCallouts(const ServiceCallouts&) = delete;
    ServiceCallouts& operator=(const ServiceCallouts&) = delete;

    // ---- registration (the interface's add/del operations): slot is the scope's callback kind
    template <typename CB>
    std::int32_t addObjScope(const char* name, CB cb, void* ctx, const ServiceHandle& obj, int slot, bool add);
    template <typename CB>
    std::int32_t addTypeScope(CB cb, void* ctx, const unsigned int& typeId, int slot, bool add);
    template <typename CB>
    void addGlobal(CB cb, void* ctx, EGlobalCallback kind, bool add);

    // ---- call-outs: each walks the global list, then the type's and the object's where the kind has them
    void callOnObjChange(ObjHandle* obj, std::uint8_t group, std::int16_t attrib, std::uint32_t requestId,
                         EEventOrigin origin);
    void callOnObjChangeMap(ObjHandle* obj, const ChangesMap& groups, std::int16_t attrib, std::uint32_t requestId,
                            EEventOrigin origin);
    void callOnObjNew(ObjHandle* obj, std::uint32_t requestId, EEventOrigin origin);
    void callOnObjValidChange(ObjHandle* obj, bool valid, std::uint32_t requestId, EEventOrigin origin);
    void callOnObjStateChange(ObjHandle* obj, EObjectState state);
    // The request kinds start from Result::REQUEST_BUSY; the first callback that leaves another result
    // ends the walk with it.
    void callOnObjChangeRequest(ObjHandle* target, ObjHandle* copy, const ChangesMap& groups, std::int16_t attrib,
                                int& result);
    void callOnObjCreateRequest(ObjHandle* obj, int& result);
    void callOnCommandRequest(const CommandRequest& request, int& result);
    void callOnNotify(EGlobalCallback kind);
    void callOnError(int code);
    void callOnHistoryReceived(std::uint32_t requestId, int result);
    void callOnHistoryCount(std::uint32_t requestId, std::int64_t count);
    void callOnResponse(ObjHandle* obj, const ChangesMap& groups, std::int16_t attrib, std::uint32_t requestId,
                        int value, int error);
    void callOnTransaction(std::uint32_t requestId, std::int64_t transactionId, int state);
    void callOnHandle(EGlobalCallback kind, ObjHandle* obj);
    void callOnRequestCompleted(std::uint32_t requestId, ObjHandle* obj, const ChangesMap& groups,
                                std::int16_t attrib, std::int64_t transactionId, KessTypes::KVAError* error);
    void callOnBackupResponse(std::uint32_t requestId, int result);
    void callOnQueryObjects(const QueryObjects& query);
    void callOnFileReceived(const FileTransfer::FileReceivedInfo& info, std::uint32_t requestId);
    void callOnTransferFilesFinished(const FileTransfer::FileTransferInfo& info, std::uint32_t requestId);
    void callOnCommandResponse(const CommandResponse& response, std::uint32_t requestId);
    void callOnSystemInfoResponse(const SystemsInfoResponse& response, std::uint32_t requestId);
    void callOnNodesResponse(const NodesResponse& response, std::uint32_t requestId);
    void callOnNodeInfoResponse(const NodeInfoResponse& response, std::uint32_t requestId);
    void callOnParamResponse(const ParamResponse& response, std::uint32_t requestId);
    void callOnShortMessage(const ShortMessage& message);
    void callOnSystemChange(const KessTypes::Binary16& systemId);

    // ---- event delivery: one record on the delivering thread, inside an action of its own. A callback
    // may re-enter the framework (and wait there, delivering further records).
    void processEvent(Evt* evt);

    struct EventWork;
    // The delivery of one kind of event; true when the common end (OnRequestCompleted, the answer
    // to the waiting action) follows it.
    using EventHandler = bool (ServiceCallouts::*)(Evt* evt, EventWork& work);
    struct EventKind {
        EEvtType type;
        EventHandler deliver;
    };
    // The events delivered to the application, one row each: the one place a kind of event is added.
    // A type without a row is reported as unknown.
    static std::span<const EventKind> eventKinds();

private:
    // ---- the deliveries of the table's rows
    bool deliverObjectChange(Evt* evt, EventWork& work);
    bool deliverObjectNew(Evt* evt, EventWork& work);
    bool deliverObjectValidChange(Evt* evt, EventWork& work);
    bool deliverObjectStateChange(Evt* evt, EventWork& work);
    bool deliverChangeRequest(Evt* evt, EventWork& work);
    bool deliverCreateRequest(Evt* evt, EventWork& work);
    bool deliverCreateResponse(Evt* evt, EventWork& work);
    bool deliverChangeResponse(Evt* evt, EventWork& work);
    bool deliverResponse(Evt* evt, EventWork& work);
    bool deliverTransaction(Evt* evt, EventWork& work);
    bool deliverAuthenticated(Evt* evt, EventWork& work);
    bool deliverPresence(Evt* evt, EventWork& work);
    bool deliverFeature(Evt* evt, EventWork& work);
    bool deliverUserSwitched(Evt* evt, EventWork& work);
    bool deliverError(Evt* evt, EventWork& work);
    bool deliverHistoryReceived(Evt* evt, EventWork& work);
    bool deliverHistoryCount(Evt* evt, EventWork& work);
    bool deliverMessage(Evt* evt, EventWork& work);

    void processObjectChangeEvent(Evt* evt, EventWork& work);
    void processObjectNewEvent(Evt* evt, EventWork& work);
    void processChangeRequestEvent(Evt* evt, EventWork& work);
    // The change an owner accepted, through the commit path (store lock held); applied: in the store
    // and on the disk, its call-outs due.
    std::int32_t commitAcceptedChange(Evt& evt, RequestMsg& request, const ObjRequestView& view, ObjHandle* target,
                                      bool& applied);
    std::int32_t publishAcceptedChange(EFanOut kind, std::int32_t step, RequestMsg& request,
                                       const ObjRequestView& view, ObjHandle* target, const ChangeReceivers& change);
    void processCreateRequestEvent(Evt* evt, EventWork& work);
    void processCreateResponseEvent(Evt* evt, EventWork& work);
    void processChangeResponseEvent(Evt* evt, EventWork& work);
    void processPresenceEvent(Evt* evt, EventWork& work);
    void processMessageEvent(Evt* evt, EventWork& work);
    std::int32_t applyPublishEvent(Evt* evt, ObjHandle*& target, EventWork& work, bool onlyNewer);
    // Reads attribute, group or whole object by content type with the given readers, noting the changed
    // groups, the attribute and whether the valid flag was touched.
    template <typename AttrReader, typename GrpReader, typename ObjReader>
    std::int32_t readChange(std::uint32_t contentType, ObjHandle*& target, EventWork& work, AttrReader attr,
                            GrpReader grp, ObjReader obj);
    // The change callbacks of an applied change, the valid-flag one when it was touched.
    void notifyChange(ObjHandle* handle, EventWork& work, std::uint32_t requestId, EEventOrigin origin);
    // OnRequestCompleted and the answer to the waiting action, for the records that close a request.
    void commonEnd(Evt* evt, EventWork& work);

    ServiceSetup& m_setup;
    ServiceStore& m_store;
    ServiceLink& m_link;
    ServiceEventQueue& m_events;
    ServiceParts& m_parts;
    ServiceAPI& m_api;
    HistServiceAPI& m_histApi;
    CallbackList::Slot m_globalCallbacks[GCB_COUNT] = {};
};

}  // namespace KessVaro
