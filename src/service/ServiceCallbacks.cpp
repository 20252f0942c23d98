// The application's callbacks: registration per kind and scope, and the call-outs that walk the lists.
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjType.h"
#include "service/ServiceCallouts.h"
#include "service/ServiceFramework.h"

namespace KessVaro {

// The interface's registrations, carried out by the call-outs: object, type and global scope.
#define KVA_OBJ_KIND_3(Name, CB, Global, TypeSlot, ObjSlot)                                                   \
    std::int32_t ServiceFramework::add##Name(CB cb, void* ctx, const ServiceHandle& obj) {                    \
        return callouts().addObjScope("add" #Name, cb, ctx, obj, ObjHandle::ObjSlot, true);                   \
    }                                                                                                         \
    std::int32_t ServiceFramework::del##Name(CB cb, void* ctx, const ServiceHandle& obj) {                    \
        return callouts().addObjScope("del" #Name, cb, ctx, obj, ObjHandle::ObjSlot, false);                  \
    }                                                                                                         \
    KVA_OBJ_KIND_2(Name, CB, Global, TypeSlot)
// Type-scope add/del taking a type ID, followed by the global pair. Used on its own for kinds that
// have no per-object slot.
#define KVA_OBJ_KIND_2(Name, CB, Global, TypeSlot)                                                            \
    std::int32_t ServiceFramework::add##Name(CB cb, void* ctx, const unsigned int& typeId) {                  \
        return callouts().addTypeScope(cb, ctx, typeId, ObjType::TypeSlot, true);                             \
    }                                                                                                         \
    std::int32_t ServiceFramework::del##Name(CB cb, void* ctx, const unsigned int& typeId) {                  \
        return callouts().addTypeScope(cb, ctx, typeId, ObjType::TypeSlot, false);                            \
    }                                                                                                         \
    KVA_GLOBAL_KIND(Name, CB, Global)
// The global pair returns nothing: registering into a global list has no handle or type lookup
// that could fail.
#define KVA_GLOBAL_KIND(Name, CB, Global)                                                                     \
    void ServiceFramework::add##Name(CB cb, void* ctx) { callouts().addGlobal(cb, ctx, Global, true); }       \
    void ServiceFramework::del##Name(CB cb, void* ctx) { callouts().addGlobal(cb, ctx, Global, false); }

// Each KIND_3 line yields six members: object, type and global add/del. The same enumerator name
// is resolved once in ObjHandle:: and once in ObjType::.
KVA_OBJ_KIND_3(OnObjChange, OnObjChangeCB, GCB_ObjChange, ECallback_OBJECT_CHANGE, ECallback_OBJECT_CHANGE)
KVA_OBJ_KIND_2(OnObjNew, OnObjNewCB, GCB_ObjNew, ECallback_OBJECT_NEW)
KVA_OBJ_KIND_3(OnObjValidChange, OnObjValidChangeCB, GCB_ObjValidChange, ECallback_OBJECT_VALID_CHANGE,
               ECallback_OBJECT_VALID_CHANGE)
KVA_OBJ_KIND_3(OnObjStateChange, OnObjStateChangeCB, GCB_ObjStateChange, ECallback_OBJECT_STATE_CHANGE,
               ECallback_OBJECT_STATE_CHANGE)
KVA_OBJ_KIND_3(OnObjChangeRequest, OnObjChangeRequestCB, GCB_ObjChangeRequest, ECallback_OBJECT_CHANGE_REQUEST,
               ECallback_OBJECT_CHANGE_REQUEST)
KVA_OBJ_KIND_2(OnObjCreateRequest, OnObjCreateRequestCB, GCB_ObjCreateRequest, ECallback_OBJECT_CREATE_REQUEST)
KVA_GLOBAL_KIND(OnResponse, OnResponseCB, GCB_Response)
KVA_GLOBAL_KIND(OnTransaction, OnTransactionCB, GCB_Transaction)
KVA_GLOBAL_KIND(OnAuthenticated, OnAuthenticatedCB, GCB_Authenticated)
KVA_GLOBAL_KIND(OnDisconnected, OnNotifyCB, GCB_Disconnected)
KVA_GLOBAL_KIND(OnMainUnitDetected, OnNotifyCB, GCB_MainUnitDetected)
KVA_GLOBAL_KIND(OnConnected, OnNotifyCB, GCB_Connected)
KVA_GLOBAL_KIND(OnServiceDetected, OnHandleCB, GCB_ServiceDetected)
KVA_GLOBAL_KIND(OnServiceLost, OnHandleCB, GCB_ServiceLost)
KVA_GLOBAL_KIND(OnRemoteMainUnitDetected, OnHandleCB, GCB_RemoteMainUnitDetected)
KVA_GLOBAL_KIND(OnRemoteMainUnitLost, OnHandleCB, GCB_RemoteMainUnitLost)
KVA_GLOBAL_KIND(OnError, OnErrorCB, GCB_Error)
KVA_GLOBAL_KIND(OnRequestCompleted, OnRequestCompletedCB, GCB_RequestCompleted)
KVA_GLOBAL_KIND(OnSystemChange, OnSystemChangeCB, GCB_SystemChange)
KVA_GLOBAL_KIND(OnFileReceived, OnFileReceivedCB, GCB_FileReceived)
KVA_GLOBAL_KIND(OnTransferFilesFinished, OnTransferFilesFinishedCB, GCB_TransferFilesFinished)
KVA_GLOBAL_KIND(OnSystemInfoResponse, OnSystemInfoResponseCB, GCB_SystemInfoResponse)
KVA_GLOBAL_KIND(OnNodesResponse, OnNodesResponseCB, GCB_NodesResponse)
KVA_GLOBAL_KIND(OnNodeInfoResponse, OnNodeInfoResponseCB, GCB_NodeInfoResponse)
KVA_GLOBAL_KIND(OnBackupResponse, OnBackupResponseCB, GCB_BackupResponse)
KVA_GLOBAL_KIND(OnCommandRequest, OnCommandRequestCB, GCB_CommandRequest)
KVA_GLOBAL_KIND(OnCommandResponse, OnCommandResponseCB, GCB_CommandResponse)
KVA_GLOBAL_KIND(OnParamResponse, OnParamResponseCB, GCB_ParamResponse)
KVA_GLOBAL_KIND(OnShortMessage, OnShortMessageCB, GCB_ShortMessage)
KVA_GLOBAL_KIND(OnQueryObjects, OnQueryObjectsCB, GCB_QueryObjects)
KVA_GLOBAL_KIND(OnUserSwitched, OnHandleCB, GCB_UserSwitched)
KVA_GLOBAL_KIND(OnHistoryReceived, OnHistoryReceivedCB, GCB_HistoryReceived)
KVA_GLOBAL_KIND(OnHistoryCount, OnHistoryCountCB, GCB_HistoryCount)

#undef KVA_OBJ_KIND_3
#undef KVA_OBJ_KIND_2
#undef KVA_GLOBAL_KIND

namespace {

// Every list stores one common function type. walk casts an entry back to the CB of the kind being
// called, so a list must hold callbacks of that kind's signature only. The per-kind registration
// functions keep to this.
template <typename CB>
CallbackList::Function untyped(CB cb) {
    return reinterpret_cast<CallbackList::Function>(cb);
}

void addOrRemove(CallbackList::Slot& owner, CallbackList::Function fn, void* ctx, bool add) {
    // The del functions pass false; a callback is identified by its function and context together.
    if (add)
        CallbackList::addCallback(owner, fn, ctx);
    else
        CallbackList::removeCallback(owner, fn, ctx);
}

ObjType* typeOf(ObjHandle* handle) {
    // A null handle, or a handle without an object, yields a null type; callers then leave out the
    // type list.
    Obj* obj = handle ? handle->getObj() : nullptr;
    return obj ? obj->getType() : nullptr;
}

bool hasList(const CallbackList::Slot* owner) {
    // A relaxed load that only tests whether a list exists. A null owner counts as having no list.
    return owner && owner->load(std::memory_order_relaxed) != nullptr;
}

// Walks the lists in order; a request walk stops as soon as a callback leaves a non-zero result.
template <typename CB, typename Call>
void walk(const CallbackList::Slot* const* lists, int count, Call call, const int* stopResult = nullptr) {
    // First pass over every owner: if none has a list, return without building any cursor or
    // taking any lock.
    bool any = false;
    for (int i = 0; i < count; ++i) any = any || hasList(lists[i]);
    if (!any) return;
    for (int i = 0; i < count; ++i) {
        // An owner without a list is passed over without the callback lock, as in the look above; the
        // cursor reads a list that is there again under the lock.
        if (!hasList(lists[i])) continue;
        // The cursor reads this owner's list; each entry reaches the callback through it.
        CallbackCursor cursor(lists[i]);
        CallbackList::Entry entry;
        while (cursor.next(entry)) {
            // Casts the stored function back to this kind's type and hands it its own context.
            call(reinterpret_cast<CB>(entry.callback), entry.context);
            // Checked after each callback, against the caller's result, which callbacks write by
            // reference. A walk without stopResult always reaches every entry of every list.
            if (stopResult && *stopResult != 0) return;
        }
    }
}

}  // namespace

// ---- registration

template <typename CB>
std::int32_t ServiceCallouts::addObjScope(const char* name, CB cb, void* ctx, const ServiceHandle& obj, int slot,
                                          bool add) {
    // The application's handle is the ObjHandle pointer itself, reinterpreted.
    ObjHandle* handle = reinterpret_cast<ObjHandle*>(obj);
    // A null handle, or one whose object is gone, is logged under the operation's name and returns
    // INVALID_HANDLE; nothing is added or removed.
    if (!handle || !handle->getObj()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                name << " failed, invalid Object handle. Error code: " << Result::INVALID_HANDLE);
        return Result::INVALID_HANDLE;
    }
    // The int slot from the macro is cast back to ObjHandle's enum to pick the list.
    addOrRemove(handle->callbackSlot(static_cast<ObjHandle::ECallback>(slot)), untyped(cb), ctx, add);
    return 0;
}

template <typename CB>
std::int32_t ServiceCallouts::addTypeScope(CB cb, void* ctx, const unsigned int& typeId, int slot, bool add) {
    ObjType* type = nullptr;
    // Looks up the type by ID. A non-zero lookup result is passed on as is, and a zero result with
    // no type becomes UNKNOWN_TYPE. Unlike object scope, nothing is logged here.
    const std::int32_t rc = m_store.typeDefinition.getType(typeId, type);
    if (rc != 0 || !type) return rc != 0 ? rc : Result::UNKNOWN_TYPE;
    addOrRemove(type->callbackSlot(static_cast<ObjType::ECallback>(slot)), untyped(cb), ctx, add);
    return 0;
}

template <typename CB>
void ServiceCallouts::addGlobal(CB cb, void* ctx, EGlobalCallback kind, bool add) {
    // kind indexes m_globalCallbacks directly, so it must be one of the EGlobalCallback values.
    addOrRemove(m_globalCallbacks[kind], untyped(cb), ctx, add);
}

// ---- call-outs

ServiceCallouts::~ServiceCallouts() {
    // Releases each global list. Type and object lists live in their owners and are not released
    // here.
    for (CallbackList::Slot& list : m_globalCallbacks) CallbackList::release(list);
}

void ServiceCallouts::callOnObjChange(ObjHandle* obj, std::uint8_t group, std::int16_t attrib,
                                      std::uint32_t requestId, EEventOrigin origin) {
    // A single group is put into a ChangesMap, so single-group and map changes reach callbacks in
    // the same form.
    ChangesMap groups;
    groups.setID(group);
    callOnObjChangeMap(obj, groups, attrib, requestId, origin);
}

void ServiceCallouts::callOnObjChangeMap(ObjHandle* obj, const ChangesMap& groups, std::int16_t attrib,
                                         std::uint32_t requestId, EEventOrigin origin) {
    ObjType* type = typeOf(obj);
    // Order is global, then type, then object. A missing type or object leaves a null entry, which
    // walk skips.
    const CallbackList::Slot* lists[3] = {&m_globalCallbacks[GCB_ObjChange],
                                     type ? &type->callbackSlot(ObjType::ECallback_OBJECT_CHANGE) : nullptr,
                                     obj ? &obj->callbackSlot(ObjHandle::ECallback_OBJECT_CHANGE) : nullptr};
    const ServiceHandle h = reinterpret_cast<ServiceHandle>(obj);
    // requestId is passed to callbacks as unsigned int.
    const unsigned int id = requestId;
    // The lambda captures by reference; this is valid because walk calls every callback before
    // returning.
    walk<OnObjChangeCB>(lists, 3, [&](OnObjChangeCB cb, void* ctx) { cb(ctx, &m_api, h, groups, attrib, id, origin); });
}

void ServiceCallouts::callOnObjNew(ObjHandle* obj, std::uint32_t requestId, EEventOrigin origin) {
    ObjType* type = typeOf(obj);
    // Only global and type lists exist for a new object; registration offers no object scope for
    // this kind.
    const CallbackList::Slot* lists[2] = {&m_globalCallbacks[GCB_ObjNew],
                                     type ? &type->callbackSlot(ObjType::ECallback_OBJECT_NEW) : nullptr};
    const ServiceHandle h = reinterpret_cast<ServiceHandle>(obj);
    const unsigned int id = requestId;
    walk<OnObjNewCB>(lists, 2, [&](OnObjNewCB cb, void* ctx) { cb(ctx, &m_api, h, id, origin); });
}

void ServiceCallouts::callOnObjValidChange(ObjHandle* obj, bool valid, std::uint32_t requestId,
                                           EEventOrigin origin) {
    ObjType* type = typeOf(obj);
    const CallbackList::Slot* lists[3] = {&m_globalCallbacks[GCB_ObjValidChange],
                                     type ? &type->callbackSlot(ObjType::ECallback_OBJECT_VALID_CHANGE) : nullptr,
                                     obj ? &obj->callbackSlot(ObjHandle::ECallback_OBJECT_VALID_CHANGE) : nullptr};
    const ServiceHandle h = reinterpret_cast<ServiceHandle>(obj);
    const unsigned int id = requestId;
    // Every change callback receives the same valid flag, request ID and origin.
    walk<OnObjValidChangeCB>(lists, 3,
                             [&](OnObjValidChangeCB cb, void* ctx) { cb(ctx, &m_api, h, valid, id, origin); });
}

void ServiceCallouts::callOnObjStateChange(ObjHandle* obj, EObjectState state) {
    ObjType* type = typeOf(obj);
    const CallbackList::Slot* lists[3] = {&m_globalCallbacks[GCB_ObjStateChange],
                                     type ? &type->callbackSlot(ObjType::ECallback_OBJECT_STATE_CHANGE) : nullptr,
                                     obj ? &obj->callbackSlot(ObjHandle::ECallback_OBJECT_STATE_CHANGE) : nullptr};
    const ServiceHandle h = reinterpret_cast<ServiceHandle>(obj);
    // State changes carry no request ID or origin, only the new state.
    walk<OnObjStateChangeCB>(lists, 3, [&](OnObjStateChangeCB cb, void* ctx) { cb(ctx, &m_api, h, state); });
}

void ServiceCallouts::callOnObjChangeRequest(ObjHandle* target, ObjHandle* copy, const ChangesMap& groups,
                                             std::int16_t attrib, int& result) {
    // If no callback is registered, result stays REQUEST_BUSY.
    result = Result::REQUEST_BUSY;
    ObjType* type = typeOf(target);
    const CallbackList::Slot* lists[3] = {
        &m_globalCallbacks[GCB_ObjChangeRequest],
        type ? &type->callbackSlot(ObjType::ECallback_OBJECT_CHANGE_REQUEST) : nullptr,
        target ? &target->callbackSlot(ObjHandle::ECallback_OBJECT_CHANGE_REQUEST) : nullptr};
    const ServiceHandle t = reinterpret_cast<ServiceHandle>(target);
    // The callback gets the target and its copy as two handles, together with the groups and
    // attribute being changed.
    const ServiceHandle c = reinterpret_cast<ServiceHandle>(copy);
    // Each callback is asked with the result the previous one left; the first refusal ends the walk.
    walk<OnObjChangeRequestCB>(
        lists, 3, [&](OnObjChangeRequestCB cb, void* ctx) { cb(ctx, &m_api, t, c, groups, attrib, result); }, &result);
}

void ServiceCallouts::callOnObjCreateRequest(ObjHandle* obj, int& result) {
    // Creation requests start from REQUEST_BUSY too, and the first non-zero result ends the walk.
    result = Result::REQUEST_BUSY;
    ObjType* type = typeOf(obj);
    const CallbackList::Slot* lists[2] = {&m_globalCallbacks[GCB_ObjCreateRequest],
                                     type ? &type->callbackSlot(ObjType::ECallback_OBJECT_CREATE_REQUEST) : nullptr};
    const ServiceHandle h = reinterpret_cast<ServiceHandle>(obj);
    walk<OnObjCreateRequestCB>(
        lists, 2, [&](OnObjCreateRequestCB cb, void* ctx) { cb(ctx, &m_api, h, result); }, &result);
}

void ServiceCallouts::callOnCommandRequest(const CommandRequest& request, int& result) {
    // Only the global list is asked; a command request has no object or type scope.
    result = Result::REQUEST_BUSY;
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_CommandRequest]};
    walk<OnCommandRequestCB>(
        lists, 1, [&](OnCommandRequestCB cb, void* ctx) { cb(ctx, &m_api, request, result); }, &result);
}

void ServiceCallouts::callOnNotify(EGlobalCallback kind) {
    // kind must be one registered with OnNotifyCB: OnDisconnected, OnMainUnitDetected or
    // OnConnected.
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[kind]};
    walk<OnNotifyCB>(lists, 1, [&](OnNotifyCB cb, void* ctx) { cb(ctx, &m_api); });
}

void ServiceCallouts::callOnError(int code) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_Error]};
    // Each error callback receives the same code.
    walk<OnErrorCB>(lists, 1, [&](OnErrorCB cb, void* ctx) { cb(ctx, &m_api, code); });
}

void ServiceCallouts::callOnHistoryReceived(std::uint32_t requestId, int result) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_HistoryReceived]};
    const unsigned int id = requestId;
    // History callbacks receive m_histApi in place of m_api.
    walk<OnHistoryReceivedCB>(lists, 1, [&](OnHistoryReceivedCB cb, void* ctx) { cb(ctx, &m_histApi, id, result); });
}

void ServiceCallouts::callOnHistoryCount(std::uint32_t requestId, std::int64_t count) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_HistoryCount]};
    const unsigned int id = requestId;
    // The count passes through as 64 bits; only the request ID is converted.
    walk<OnHistoryCountCB>(lists, 1, [&](OnHistoryCountCB cb, void* ctx) { cb(ctx, &m_histApi, id, count); });
}

void ServiceCallouts::callOnResponse(ObjHandle* obj, const ChangesMap& groups, std::int16_t attrib,
                                     std::uint32_t requestId, int value, int error) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_Response]};
    const ServiceHandle h = reinterpret_cast<ServiceHandle>(obj);
    const unsigned int id = requestId;
    // value and error pass through unchanged to every response callback.
    walk<OnResponseCB>(lists, 1,
                       [&](OnResponseCB cb, void* ctx) { cb(ctx, &m_api, h, groups, attrib, id, value, error); });
}

void ServiceCallouts::callOnTransaction(std::uint32_t requestId, std::int64_t transactionId, int state) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_Transaction]};
    const unsigned int id = requestId;
    walk<OnTransactionCB>(lists, 1, [&](OnTransactionCB cb, void* ctx) { cb(ctx, &m_api, id, transactionId, state); });
}

void ServiceCallouts::callOnHandle(EGlobalCallback kind, ObjHandle* obj) {
    // kind must be one registered with OnHandleCB: service detected or lost, remote MainUnit
    // detected or lost, or user switched.
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[kind]};
    const ServiceHandle h = reinterpret_cast<ServiceHandle>(obj);
    walk<OnHandleCB>(lists, 1, [&](OnHandleCB cb, void* ctx) { cb(ctx, &m_api, h); });
}

void ServiceCallouts::callOnRequestCompleted(std::uint32_t requestId, ObjHandle* obj, const ChangesMap& groups,
                                             std::int16_t attrib, std::int64_t transactionId,
                                             KessTypes::KVAError* error) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_RequestCompleted]};
    const ServiceHandle h = reinterpret_cast<ServiceHandle>(obj);
    const unsigned int id = requestId;
    // The error pointer is passed on as received; each callback sees the same object.
    walk<OnRequestCompletedCB>(lists, 1, [&](OnRequestCompletedCB cb, void* ctx) {
        cb(ctx, &m_api, id, h, groups, attrib, transactionId, error);
    });
}

void ServiceCallouts::callOnBackupResponse(std::uint32_t requestId, int result) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_BackupResponse]};
    const unsigned int id = requestId;
    // Backup results reach the application only through this global list.
    walk<OnBackupResponseCB>(lists, 1, [&](OnBackupResponseCB cb, void* ctx) { cb(ctx, &m_api, id, result); });
}

void ServiceCallouts::callOnQueryObjects(const QueryObjects& query) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_QueryObjects]};
    // The query is passed by reference to each callback in turn.
    walk<OnQueryObjectsCB>(lists, 1, [&](OnQueryObjectsCB cb, void* ctx) { cb(ctx, &m_api, query); });
}

void ServiceCallouts::callOnFileReceived(const FileTransfer::FileReceivedInfo& info, std::uint32_t requestId) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_FileReceived]};
    const unsigned int id = requestId;
    // File callbacks get the transfer info plus the request ID as unsigned int.
    walk<OnFileReceivedCB>(lists, 1, [&](OnFileReceivedCB cb, void* ctx) { cb(ctx, &m_api, info, id); });
}

void ServiceCallouts::callOnTransferFilesFinished(const FileTransfer::FileTransferInfo& info,
                                                  std::uint32_t requestId) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_TransferFilesFinished]};
    const unsigned int id = requestId;
    // Called once for each registered callback, with the finished transfer's info.
    walk<OnTransferFilesFinishedCB>(lists, 1,
                                    [&](OnTransferFilesFinishedCB cb, void* ctx) { cb(ctx, &m_api, info, id); });
}

void ServiceCallouts::callOnCommandResponse(const CommandResponse& response, std::uint32_t requestId) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_CommandResponse]};
    const unsigned int id = requestId;
    // The command response and its request ID reach every registered callback.
    walk<OnCommandResponseCB>(lists, 1, [&](OnCommandResponseCB cb, void* ctx) { cb(ctx, &m_api, response, id); });
}

void ServiceCallouts::callOnSystemInfoResponse(const SystemsInfoResponse& response, std::uint32_t requestId) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_SystemInfoResponse]};
    const unsigned int id = requestId;
    // Each system info response goes to the global list only.
    walk<OnSystemInfoResponseCB>(lists, 1,
                                 [&](OnSystemInfoResponseCB cb, void* ctx) { cb(ctx, &m_api, response, id); });
}

void ServiceCallouts::callOnNodesResponse(const NodesResponse& response, std::uint32_t requestId) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_NodesResponse]};
    const unsigned int id = requestId;
    // Nodes responses pass the same response object to each callback.
    walk<OnNodesResponseCB>(lists, 1, [&](OnNodesResponseCB cb, void* ctx) { cb(ctx, &m_api, response, id); });
}

void ServiceCallouts::callOnNodeInfoResponse(const NodeInfoResponse& response, std::uint32_t requestId) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_NodeInfoResponse]};
    const unsigned int id = requestId;
    // Node info responses follow the same global-only walk.
    walk<OnNodeInfoResponseCB>(lists, 1, [&](OnNodeInfoResponseCB cb, void* ctx) { cb(ctx, &m_api, response, id); });
}

void ServiceCallouts::callOnParamResponse(const ParamResponse& response, std::uint32_t requestId) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_ParamResponse]};
    const unsigned int id = requestId;
    // Parameter responses pass the response and request ID unchanged.
    walk<OnParamResponseCB>(lists, 1, [&](OnParamResponseCB cb, void* ctx) { cb(ctx, &m_api, response, id); });
}

void ServiceCallouts::callOnSystemChange(const KessTypes::Binary16& systemId) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_SystemChange]};
    // The new SystemID is passed by reference to each callback.
    walk<OnSystemChangeCB>(lists, 1, [&](OnSystemChangeCB cb, void* ctx) { cb(ctx, &m_api, systemId); });
}

void ServiceCallouts::callOnShortMessage(const ShortMessage& message) {
    const CallbackList::Slot* lists[1] = {&m_globalCallbacks[GCB_ShortMessage]};
    // Short messages go to the global list only.
    walk<OnShortMessageCB>(lists, 1, [&](OnShortMessageCB cb, void* ctx) { cb(ctx, &m_api, message); });
}

}  // namespace KessVaro
