/*
 * Builds and tears down event records and names event types. Each constructor fills only the
 * fields its kind uses, and message copies are taken into recycled storage. The destructor hands
 * each owned message and view back to its recycler instead of deleting it. releaseHandles gives
 * back the object handle references of records that are never delivered.
 */
#include "service/Evt.h"

#include <ostream>

#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

namespace {

// Indexed by EEvtType value, so the order must match the enum, from Evt_Type_Invalid at 0 to
// OnUserSwitched at 35.
const char* const kNames[] = {
    "Evt_Type_Invalid", "OnDeinit", "OnObjectChange", "OnObjectNew", "OnObjectValidChange",
    "OnObjectStateChange", "OnObjectChangeRequest", "OnObjectCreateRequest", "OnObjectCreateResponse",
    "OnObjectChangeResponse", "OnResponse", "OnTransaction", "OnAuthenticated", "OnDisconnected",
    "OnMainUnitDetected", "OnConnected", "OnServiceDetected", "OnServiceLost", "OnRemoteMainUnitDetected",
    "OnRemoteMainUnitLost", "OnSystemChange", "OnError", "OnHistoryReceived", "OnHistoryCount",
    "OnFileReceived", "OnTransferFilesFinished", "OnBackupResponse", "OnSystemInfoResponse",
    "OnNodesResponse", "OnNodeInfoResponse", "OnCommandResponse", "OnCommandRequest", "OnParamResponse",
    "OnShortMessage", "OnQueryObjects", "OnUserSwitched"};

}  // namespace

const char* evtTypeName(std::int32_t type) {
    // Values outside the table, such as -1 or 36, give "unknown".
    if (type < 0 || type >= static_cast<std::int32_t>(sizeof kNames / sizeof kNames[0])) return "unknown";
    return kNames[type];
}

std::ostream& operator<<(std::ostream& os, EEvtType type) { return os << evtTypeName(type); }

Evt::Evt(std::int32_t errorCode, std::uint32_t referenceId, std::uint32_t waitId)
    : m_type(OnError), m_unReferenceID(referenceId), m_unWaitID(waitId), m_nErrorCode(errorCode) {}

// The request is copied, so after construction the record no longer depends on the caller's
// message.
Evt::Evt(EEvtType type, const RequestMsg& request)
    : m_type(type),
      m_unReferenceID(request.getReqID()),
      m_unWaitID(request.getWaitID()),
      m_pRequestMsg(recordCopy(request)) {}

Evt::Evt(EEvtType type, ObjHandle* obj) : m_type(type), m_hObj(obj) {}

Evt::Evt(EEvtType type, std::uint32_t referenceId, std::uint32_t waitId, std::int64_t value,
         std::int64_t transactionId)
    : m_type(type), m_unReferenceID(referenceId), m_unWaitID(waitId), m_llValue(value),
      m_llTransactionID(transactionId) {}

Evt::Evt(EEvtType type, ObjHandle* obj, std::uint32_t referenceId, std::uint32_t waitId)
    : m_type(type), m_unReferenceID(referenceId), m_unWaitID(waitId), m_hObj(obj) {}

Evt::Evt(EEvtType type, ObjHandle* obj, std::int16_t attrib, const ChangesMap& groups, std::uint32_t referenceId,
         std::uint32_t waitId)
    : m_type(type), m_unReferenceID(referenceId), m_unWaitID(waitId), m_hObj(obj), m_nEventAttrib(attrib),
      m_eventGroups(groups) {}

Evt::~Evt() {
    // Each member is released from its unique_ptr and given to its recycler, so the unique_ptr
    // does not delete it as well.
    KessTools::Recycler<PublishMsg>::destroy(m_pPublishMsg.release());
    KessTools::Recycler<RequestMsg>::destroy(m_pRequestMsg.release());
    KessTools::Recycler<ResponseMsg>::destroy(m_pResponseMsg.release());
    KessTools::Recycler<ObjMsgView>::destroy(m_pObjView.release());
    KessTools::Recycler<ObjRequestView>::destroy(m_pRequestView.release());
}

Evt* Evt::createOnObjectChange(ObjHandle* obj, const PublishMsg& publish, const ObjMsgView& view) {
    // The view is copied along with the message it was read from.
    Evt* evt = new Evt(OnObjectChange, obj);
    evt->m_pPublishMsg = recordCopy(publish);
    evt->m_pObjView = recordCopy(view);
    return evt;
}

void Evt::releaseHandles(ObjManager* store) {
    // Both the object handle and the target handle are freed when set: through the store when one
    // is given, otherwise directly.
    for (ObjHandle** h : {&m_hObj, &m_hTarget}) {
        if (!*h) continue;
        if (store) freeObjHandle(store, *h);
        else freeObjHandle(*h);
    }
}

}  // namespace KessVaro
