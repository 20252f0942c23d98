// Event delivery: the one place where received objects and changes enter the local store, where other
// services' requests for this service's objects are carried out and answered, and from where the
// application's callbacks are called. Runs on the delivering thread, one record at a time.
#include <algorithm>
#include <optional>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/CommandRequest.h"
#include "KessVaro/QueryObjects.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/CmdProcessing.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/FileTransferPayloads.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "files/BinFileMng.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/ObjUndo.h"
#include "node/CommitPath.h"
#include "service/ServiceReceivers.h"
#include "service/ConnectorSender.h"
#include "service/ServiceCallouts.h"
#include "service/ServiceFramework.h"
#include "service/ServiceInternals.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_INFO;
using KessTypes::Binary16;
using KessTypes::Convert;
using KessTypes::KVAError;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// This gives 0 when the handle, its object or the object's type is missing, so a missing object
// never matches TypeID::SERVICE.
std::uint32_t typeIdOf(ObjHandle* handle) {
    Obj* obj = handle ? handle->getObj() : nullptr;
    return obj && obj->getType() ? obj->getType()->getTypeID() : 0;
}

// This gives an empty ID when there is no handle or no object.
Binary16 idOf(ObjHandle* handle) {
    Obj* obj = handle ? handle->getObj() : nullptr;
    return obj ? obj->getObjID() : Binary16();
}

}  // namespace

// ---- the interface's operation, carried out by the delivery

void ServiceFramework::processEvent(Evt* evt) { callouts().processEvent(evt); }

// ---- delivery

// Working state of one delivery.
struct ServiceCallouts::EventWork {
    // This is the error that commonEnd hands to the request's completion and wait. deliverResponse
    // and deliverError set it.
    KVAError::Holder holder;
    // These are the groups that changed, passed to the change callback and to
    // callOnRequestCompleted.
    ChangesMap groups;
    // This is the single attribute changed, or -1 when a group or the whole object changed.
    std::int16_t attrib = -1;
    // This is set when attribute 0 or group 0 was read. notifyChange then reads attribute 0 as the
    // validity flag and also calls OnObjectValidChange.
    bool validTouched = false;
    bool applied = false;  // the publish changed the object (not all of it older than the stored data)
    // This is a handle taken out of the event. processEvent drops its reference after commonEnd,
    // so it stays usable through callOnRequestCompleted.
    ObjHandle* release = nullptr;
    // A TransPublishObj message sets this, and deliverObjectChange and deliverObjectNew then skip
    // commonEnd.
    bool transPublish = false;
};

// The table maps each event type to its delivery, and each delivery returns whether commonEnd
// runs. A type must appear only once, since processEvent takes the first match; deliverPresence,
// deliverFeature and deliverMessage tell their kinds apart again by evt->m_type.
std::span<const ServiceCallouts::EventKind> ServiceCallouts::eventKinds() {
    using C = ServiceCallouts;
    static const EventKind kKinds[] = {
        {OnObjectChange, &C::deliverObjectChange},
        {OnObjectNew, &C::deliverObjectNew},
        {OnObjectValidChange, &C::deliverObjectValidChange},
        {OnObjectStateChange, &C::deliverObjectStateChange},
        {OnObjectChangeRequest, &C::deliverChangeRequest},
        {OnObjectCreateRequest, &C::deliverCreateRequest},
        {OnObjectCreateResponse, &C::deliverCreateResponse},
        {OnObjectChangeResponse, &C::deliverChangeResponse},
        {OnResponse, &C::deliverResponse},
        {OnTransaction, &C::deliverTransaction},
        {OnAuthenticated, &C::deliverAuthenticated},
        {OnDisconnected, &C::deliverPresence},
        {OnMainUnitDetected, &C::deliverPresence},
        {OnConnected, &C::deliverPresence},
        {OnServiceDetected, &C::deliverPresence},
        {OnServiceLost, &C::deliverPresence},
        {OnRemoteMainUnitDetected, &C::deliverPresence},
        {OnRemoteMainUnitLost, &C::deliverPresence},
        {OnSystemChange, &C::deliverFeature},
        {OnSystemInfoResponse, &C::deliverFeature},
        {OnNodesResponse, &C::deliverFeature},
        {OnNodeInfoResponse, &C::deliverFeature},
        {OnParamResponse, &C::deliverFeature},
        {OnShortMessage, &C::deliverFeature},
        {OnUserSwitched, &C::deliverUserSwitched},
        {OnError, &C::deliverError},
        {OnHistoryReceived, &C::deliverHistoryReceived},
        {OnHistoryCount, &C::deliverHistoryCount},
        {OnFileReceived, &C::deliverMessage},
        {OnTransferFilesFinished, &C::deliverMessage},
        {OnBackupResponse, &C::deliverMessage},
        {OnCommandResponse, &C::deliverMessage},
        {OnCommandRequest, &C::deliverMessage},
        {OnQueryObjects, &C::deliverMessage},
    };
    return kKinds;
}

void ServiceCallouts::processEvent(Evt* evt) {
    // Every path below ends in endEventAction with this action, unknown event types included.
    RequestWait* action = m_parts.actions().beginEventAction();
    // The level check keeps the event's name from being formatted when INFO is not logged.
    if (KessTools::Logger::getInstance().getLogLevel() <= ELogLevel_INFO)
        KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                "processing event for application: " << evtTypeName(evt->m_type) << " ("
                                                     << static_cast<int>(evt->m_type) << ")");
    EventWork work;
    bool common = true;
    const std::span<const EventKind> kinds = eventKinds();
    // A type not in the table is reported to the application as an error, but the event still goes
    // through commonEnd.
    const auto kind = std::find_if(kinds.begin(), kinds.end(), [evt](const EventKind& k) { return k.type == evt->m_type; });
    if (kind != kinds.end()) {
        common = (this->*kind->deliver)(evt, work);
    } else {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "unknown event type, evt.m_type=" << evtTypeName(evt->m_type) << " (" << static_cast<int>(evt->m_type)
                                                  << ")");
        callOnError(Result::UNKNOWN_EVENT);
    }
    // commonEnd runs only while the event thread has an ID set; with 0, request completions and
    // waits are not released here.
    if (common && m_events.threadId.load() != 0) commonEnd(evt, work);
    // Not the last reference (the usual case): only the count changes, without the store lock.
    if (work.release) dropObjHandleRef(m_store.objects, work.release);
    // Handles that the deliveries moved out (set to nullptr) are not released here a second time.
    evt->releaseHandles(m_store.objects);
    m_parts.actions().endEventAction(action);
}

// ---- the deliveries of the kinds of event

bool ServiceCallouts::deliverObjectChange(Evt* evt, EventWork& work) {
    processObjectChangeEvent(evt, work);
    // A TransPublishObj ends no request here, so commonEnd is skipped.
    return !work.transPublish;
}

bool ServiceCallouts::deliverObjectNew(Evt* evt, EventWork& work) {
    processObjectNewEvent(evt, work);
    return !work.transPublish;
}

bool ServiceCallouts::deliverObjectValidChange(Evt* evt, EventWork& work) {
    // The handle is moved out of the event, so releaseHandles leaves it to work.release.
    work.release = evt->m_hObj;
    evt->m_hObj = nullptr;
    // OnObjChange comes first, with group 0 and attribute 0, and then the valid flag; a nonzero
    // m_llValue means valid.
    callOnObjChange(work.release, 0, 0, evt->m_unReferenceID, EEventOrigin_MainUnit);
    callOnObjValidChange(work.release, evt->m_llValue != 0, evt->m_unReferenceID, EEventOrigin_MainUnit);
    return true;
}

bool ServiceCallouts::deliverObjectStateChange(Evt* evt, EventWork& work) {
    work.release = evt->m_hObj;
    evt->m_hObj = nullptr;
    // The state goes into the object's properties before the application hears of it. With no
    // store or no handle, only the callback runs.
    if (m_store.objects && work.release) m_store.objects->setObjPropState(work.release, static_cast<std::uint32_t>(evt->m_llValue));
    callOnObjStateChange(work.release, static_cast<EObjectState>(evt->m_llValue));
    return true;
}

// The requests of other services answer themselves: no request of this service ends with them.
bool ServiceCallouts::deliverChangeRequest(Evt* evt, EventWork& work) {
    processChangeRequestEvent(evt, work);
    return false;
}

bool ServiceCallouts::deliverCreateRequest(Evt* evt, EventWork& work) {
    processCreateRequestEvent(evt, work);
    return false;
}

bool ServiceCallouts::deliverCreateResponse(Evt* evt, EventWork& work) {
    processCreateResponseEvent(evt, work);
    return true;
}

bool ServiceCallouts::deliverChangeResponse(Evt* evt, EventWork& work) {
    processChangeResponseEvent(evt, work);
    return true;
}

bool ServiceCallouts::deliverResponse(Evt* evt, EventWork& work) {
    work.release = evt->m_hObj;
    evt->m_hObj = nullptr;
    // The groups and attribute are kept for commonEnd, which passes them on to
    // callOnRequestCompleted.
    work.groups = evt->m_eventGroups;
    work.attrib = evt->m_nEventAttrib;
    callOnResponse(work.release, evt->m_eventGroups, evt->m_nEventAttrib, evt->m_unReferenceID,
                   static_cast<int>(evt->m_llValue), evt->m_nErrorCode);
    if (evt->m_nErrorCode == 0) return true;
    // Up to three parameters are filled from index 0, in the order object ID, first group,
    // attribute. For example, no object, group 2 and attribute 5 give params[0] = 2 and params[1]
    // = 5, and params[2] stays null.
    std::unique_ptr<KVAError::Param> params[3];
    int n = 0;
    if (work.release) params[n++] = std::make_unique<KVAError::Param>(idOf(work.release));
    if (!evt->m_eventGroups.empty())
        params[n++] = std::make_unique<KVAError::Param>(static_cast<std::int16_t>(evt->m_eventGroups.first()));
    if (evt->m_nEventAttrib != -1) params[n++] = std::make_unique<KVAError::Param>(evt->m_nEventAttrib);
    work.holder.setError(std::make_unique<KVAError>(evt->m_nErrorCode, nullptr, std::move(params[0]),
                                                    std::move(params[1]), std::move(params[2])));
    // The text is built only when DEBUG lines are logged.
    if (KessTools::Logger::getInstance().getLogLevel() <= ELogLevel_DEBUG) {
        std::ostringstream os;
        os << "OnResponse: RequestID=" << evt->m_unReferenceID;
        if (work.release) os << " nObjID=" << Convert::toAString(idOf(work.release));
        os << " nErrorCode=" << evt->m_nErrorCode << " nEventGroup=" << evt->m_eventGroups
           << " nEventAttrib=" << evt->m_nEventAttrib;
        KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"), os.str());
    }
    return true;
}

// Only a transaction that ended (state 6) closes its request.
bool ServiceCallouts::deliverTransaction(Evt* evt, EventWork&) {
    // The transaction's state arrives in m_llValue.
    callOnTransaction(evt->m_unReferenceID, evt->m_llTransactionID, static_cast<int>(evt->m_llValue));
    return evt->m_llValue == 6;
}

bool ServiceCallouts::deliverAuthenticated(Evt* evt, EventWork&) {
    // Without a user answer there is nothing to process. A failure is only logged, and commonEnd
    // still runs.
    if (evt->m_pUserAnswer) {
        const std::int32_t rc = m_parts.sessions().processAuthenticatedEvent(evt);
        if (rc < 0)
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "processing Authentication event failed, Error code: " << rc);
    }
    return true;
}

bool ServiceCallouts::deliverPresence(Evt* evt, EventWork& work) {
    processPresenceEvent(evt, work);
    return true;
}

bool ServiceCallouts::deliverFeature(Evt* evt, EventWork&) {
    bool common = true;
    // The feature handler decides through common whether commonEnd runs.
    m_parts.questions().processFeatureEvent(evt, common);
    return common;
}

bool ServiceCallouts::deliverUserSwitched(Evt* evt, EventWork&) {
    if (evt->m_pUserAnswer) m_parts.sessions().processUserSwitchedEvent(evt);
    return true;
}

bool ServiceCallouts::deliverError(Evt* evt, EventWork& work) {
    callOnError(evt->m_nErrorCode);
    // The error is kept in the holder so that commonEnd also hands it to the request's completion
    // and wait.
    work.holder.setError(KVAError(evt->m_nErrorCode));
    return true;
}

bool ServiceCallouts::deliverHistoryReceived(Evt* evt, EventWork&) {
    callOnHistoryReceived(evt->m_unReferenceID, evt->m_nErrorCode);
    // A negative code ends no request here, because commonEnd is skipped.
    return evt->m_nErrorCode >= 0;
}

bool ServiceCallouts::deliverHistoryCount(Evt* evt, EventWork&) {
    callOnHistoryCount(evt->m_unReferenceID, evt->m_llValue);
    // A count never completes the request, so commonEnd is skipped.
    return false;
}

// A received file closes no request of this service.
bool ServiceCallouts::deliverMessage(Evt* evt, EventWork& work) {
    processMessageEvent(evt, work);
    return evt->m_type != OnFileReceived;
}

void ServiceCallouts::commonEnd(Evt* evt, EventWork& work) {
    // The error is handed on when the holder reports one or holds an error object; otherwise the
    // completion and the wait get nullptr.
    KVAError* error =
        work.holder.isError() || work.holder.getError() ? const_cast<KVAError*>(work.holder.getError()) : nullptr;
    // Reference ID 0 means no request of this service. The transaction ID is passed only for
    // OnTransaction.
    if (evt->m_unReferenceID != 0) {
        const std::int64_t transaction = evt->m_type == OnTransaction ? evt->m_llTransactionID : 0;
        callOnRequestCompleted(evt->m_unReferenceID, work.release, work.groups, work.attrib, transaction, error);
    }
    // A waiting caller is woken with the same error as the completion callback.
    if (evt->m_unWaitID != 0) m_parts.actions().releaseWaitId(evt->m_unWaitID, evt->m_unReferenceID, error);
}

// ---- publications

template <typename AttrReader, typename GrpReader, typename ObjReader>
std::int32_t ServiceCallouts::readChange(std::uint32_t contentType, ObjHandle*& target, EventWork& work,
                                         AttrReader attr, GrpReader grp, ObjReader obj) {
    std::int32_t rc;
    // Only the reader for the message's content type runs. The callers hold the store lock around
    // this call.
    switch (contentType) {
    case EObjContentType_Attrib: {
        std::uint8_t index = 0;
        rc = attr(index);
        if (rc >= 0) {
            std::uint8_t group = 0;
            // The group that holds the attribute is looked up, so the change callback gets a group
            // as well as the attribute.
            ObjManager::getGroupPropID(target, index, group);
            work.groups.setID(group);
            work.attrib = index;
            // Attribute 0 is the validity flag that notifyChange reads.
            work.validTouched = index == 0;
        }
        return rc;
    }
    case EObjContentType_Group: {
        std::uint8_t group = 0;
        rc = grp(group);
        if (rc >= 0) {
            work.groups.setID(group);
            work.validTouched = group == 0;
        }
        return rc;
    }
    case EObjContentType_Object:
        // The reader fills the changed groups itself, and validTouched is taken from them even
        // when the read failed.
        rc = obj(&work.groups);
        work.validTouched = work.groups.testID(0);
        return rc;
    // An unknown content type leaves work as it was.
    default: return Result::UNKNOWN_CONTENT;
    }
}

void ServiceCallouts::notifyChange(ObjHandle* handle, EventWork& work, std::uint32_t requestId, EEventOrigin origin) {
    bool valid = true;
    // When validity was touched but attribute 0 cannot be read, no callback runs at all.
    if (work.validTouched && m_store.objects->getAttrib<DT::Bool>(handle, 0, &valid, 0) < 0) return;
    // The change comes first and validity second, so the application sees the new data before the
    // valid flag.
    callOnObjChangeMap(handle, work.groups, work.attrib, requestId, origin);
    if (!work.validTouched) return;
    KVA_LOG(ELogLevel_INFO, KVA_LOC("ServiceFramework"), "Calling event method of application: OnObjectValidChange");
    callOnObjValidChange(handle, valid, requestId, origin);
}

std::int32_t ServiceCallouts::applyPublishEvent(Evt* evt, ObjHandle*& target, EventWork& work, bool onlyNewer) {
    // Without the message or its parsed view nothing is read, and the callers report NOT_SERVED as
    // an error.
    if (!evt->m_pPublishMsg || !evt->m_pObjView) return Result::NOT_SERVED;
    PublishMsg& msg = *evt->m_pPublishMsg;
    ObjMsgView& view = *evt->m_pObjView;
    // These are reset for each read, so a second read carries over no groups or flags from the
    // first.
    work.groups.clear();
    work.attrib = -1;
    work.validTouched = false;
    work.applied = false;
    switch (msg.getDataType()) {
    case ECustomMsgDataType_TransPublishObj: {
        // This marks the event so that its delivery skips commonEnd.
        work.transPublish = true;
        // With onlyNewer set, the reader is asked not to overwrite newer stored data.
        bool force = !onlyNewer;
        // Reading starts at the content the view located, not at the start of the message.
        msg.setReadPos(view.contentStart);
        Lock lock(m_store.objects->getLock());
        const std::int32_t rc =
            ObjMsgReaderWriter::readObj(view.header, m_store.objects, target, msg, false, force, &work.groups, 0);
        work.validTouched = work.groups.testID(0);
        // applied takes force after the read. processObjectNewEvent notifies an existing object
        // only when applied is set.
        work.applied = force;
        // The code is returned as the reader gave it; the ObjectPublish case below turns positive
        // codes into 0.
        return rc;
    }
    case ECustomMsgDataType_ObjectPublish: {
        // A filter result for this service never overwrites newer data.
        bool force = !onlyNewer && view.distribution != 1;
        msg.setReadPos(view.contentStart);
        Lock lock(m_store.objects->getLock());
        const std::int32_t rc = readChange(
            view.contentType, target, work,
            [&](std::uint8_t& i) {
                m_store.objects->getLock().assertHeld();  // readChange runs it under the lock above
                return ObjMsgReaderWriter::readAttr(view.header, m_store.objects, target, msg, i, false, force, 0);
            },
            [&](std::uint8_t& g) {
                m_store.objects->getLock().assertHeld();  // readChange runs it under the lock above
                return ObjMsgReaderWriter::readGrp(view.header, m_store.objects, target, msg, g, false, force, 0);
            },
            [&](ChangesMap* c) {
                m_store.objects->getLock().assertHeld();  // readChange runs it under the lock above
                return ObjMsgReaderWriter::readObj(view.header, m_store.objects, target, msg, false, force, c, 0);
            });
        work.applied = force;
        // A non-negative code becomes 0, because the callers treat every nonzero code as a
        // failure.
        return rc < 0 ? rc : 0;
    }
    case ECustomMsgDataType_SyncPublishObj:
        // A synchronisation's record that came while connected: it is not applied here.
        if (evt->m_type == OnObjectChange)
            KessTools::Logger::getInstance().log(100, KVA_LOC("ServiceFramework"), "message: " + LinkText::text(msg));
        // The log line above is written only for OnObjectChange; either way, NOT_SERVED makes the
        // delivery report OnError.
        return Result::NOT_SERVED;
    default: return Result::NOT_SERVED;
    }
}

void ServiceCallouts::processObjectChangeEvent(Evt* evt, EventWork& work) {
    // The handle is given to work.release before the read, so it is dropped even when the publish
    // fails.
    ObjHandle* handle = evt->m_hObj;
    evt->m_hObj = nullptr;
    work.release = handle;
    // With onlyNewer false, a change from the MainUnit overwrites the stored data, except for what
    // applyPublishEvent itself keeps from overwriting newer data.
    const std::int32_t rc = applyPublishEvent(evt, handle, work, false);
    // Any nonzero code, including a positive one from a TransPublishObj, goes to OnError, and no
    // change is notified.
    if (rc != 0) {
        callOnError(rc);
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing ONOBJECTCHANGE event failed, error code "
                    << rc << ", PublishMsg data: " << LinkText::text(*evt->m_pPublishMsg));
        return;
    }
    notifyChange(handle, work, evt->m_unReferenceID, EEventOrigin_MainUnit);
}

void ServiceCallouts::processObjectNewEvent(Evt* evt, EventWork& work) {
    // This is the event's own handle. It becomes the stored object only when its ID is not yet
    // registered.
    ObjHandle* own = evt->m_hObj;
    evt->m_hObj = nullptr;
    ObjHandle* found = nullptr;
    ObjHandle* target = own;
    std::int32_t rc = 0;
    bool isNew = true;
    bool registered = false;
    {
        Lock lock(m_store.objects->getLock());
        // Without a view there is no lookup: the publish below returns NOT_SERVED, and the event
        // ends in OnError.
        if (evt->m_pObjView) {
            const ObjHeader& header = evt->m_pObjView->header;
            const std::int32_t lookup = m_store.objects->getObj(found, header.TypeID, header.ID);
            // For an unknown ID, the event's handle is registered under the owner named in the
            // header.
            if (lookup == Result::NOT_REGISTERED) {
                const std::int32_t reg = m_store.objects->registerObjImplicit(own, header.OwnerID, false);
                registered = reg >= 0;
                if (reg < 0)
                    KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                            "register new object " << Convert::toAString(header.ID) << ", (handle=" << own
                                                   << ") failed, nErr=" << reg);
            } else if (lookup < 0) {
                // A lookup failure other than NOT_REGISTERED skips the publish and is reported.
                rc = lookup;
            } else {
                // It entered the store after the event was posted: the data goes to the stored object.
                target = found;
                isNew = false;
            }
        }
        // For an object already stored, onlyNewer is true, so its newer data is not overwritten.
        if (rc == 0) rc = applyPublishEvent(evt, target, work, !isNew);
        // The application hears of no object whose publication failed (OnError, no OnObjNew): it leaves
        // the store before the lock is let go, so nobody meets it half-written with its defaults.
        if (rc != 0 && registered) m_store.objects->removeObj(own);
    }
    // The handle kept for the rest of the event is the event's own for a new object and the stored
    // one otherwise. An event handle left unused is freed at once.
    work.release = isNew ? own : found;
    if (!isNew && own) freeObjHandle(m_store.objects, own);
    if (rc != 0) {
        callOnError(rc);
        // When there is a header, it is logged with the failure to identify the object.
        if (evt->m_pObjView) {
            std::ostringstream os;
            printObjHeader(os, evt->m_pObjView->header);
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "processing ONOBJECTNEW event failed, error code "
                        << rc << ", ObjHeader: " << os.str() << ", PublishMsg data: "
                        << (evt->m_pPublishMsg ? LinkText::text(*evt->m_pPublishMsg) : std::string()));
        } else {
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "processing ONOBJECTNEW event failed, error code "
                        << rc << "(no object header info), PublishMsg data: "
                        << (evt->m_pPublishMsg ? LinkText::text(*evt->m_pPublishMsg) : std::string()));
        }
        return;
    }
    if (isNew) {
        // A new object gets only OnObjNew, with no change notification. An existing one gets
        // change notifications, and only when the publish applied.
        callOnObjNew(target, evt->m_unReferenceID, EEventOrigin_MainUnit);
        return;
    }
    if (work.applied) notifyChange(target, work, evt->m_unReferenceID, EEventOrigin_MainUnit);
}

// ---- requests of other services

void ServiceCallouts::processChangeRequestEvent(Evt* evt, EventWork&) {
    // target is the stored object and copy is the requested state built on arrival. Both are taken
    // from the event, so every path below frees them.
    ObjHandle* target = evt->m_hTarget;
    ObjHandle* copy = evt->m_hObj;
    evt->m_hTarget = evt->m_hObj = nullptr;
    // Without message, view or target nothing can be answered, so the handles are freed and the
    // requester gets no reply from here.
    if (!evt->m_pRequestMsg || !evt->m_pRequestView || !target) {
        if (copy) freeObjHandle(m_store.objects, copy);
        if (target) freeObjHandle(m_store.objects, target);
        return;
    }
    RequestMsg& request = *evt->m_pRequestMsg;
    const ObjRequestView& view = *evt->m_pRequestView;
    // An application that leaves decision as it is refuses the change with REQUEST_BUSY.
    int decision = Result::REQUEST_BUSY;
    // The framework's own description is changed by its MainUnit and peers without asking the application.
    if (typeIdOf(target) == TypeID::SERVICE)
        decision = 0;
    else
        callOnObjChangeRequest(target, copy, evt->m_eventGroups, evt->m_nEventAttrib, decision);

    // The commit sets this only when the body was read and the change was not taken back.
    bool applied = false;
    {
        // The application's decision is taken without the lock; the commit and any answer run
        // under it.
        Lock lock(m_store.objects->getLock());
        // A refusal skips the commit, so step stays 0 and the refusal code is what gets answered.
        const std::int32_t step = decision == 0 ? commitAcceptedChange(*evt, request, view, target, applied) : 0;
        // A refusal, and a failure after the decision, reach the requester as an answer with the code.
        if (decision != 0 || step < 0)
            m_parts.incoming().answerObjectRequest(request, view, 0, decision != 0 ? decision : step);
    }
    // The store work is done; the call-outs run without the lock.
    if (applied) {
        // The callbacks carry reference 0 and origin Request, since they belong to no request of
        // this service.
        callOnObjChangeMap(target, evt->m_eventGroups, evt->m_nEventAttrib, 0, EEventOrigin_Request);
        if (evt->m_bValidTouched) callOnObjValidChange(target, evt->m_bValid != 0, 0, EEventOrigin_Request);
    }
    // Both handles belong to this method once they are taken from the event.
    freeObjHandle(m_store.objects, copy);
    freeObjHandle(m_store.objects, target);
}

std::int32_t ServiceCallouts::commitAcceptedChange(Evt& evt, RequestMsg& request, const ObjRequestView& view,
                                                   ObjHandle* target, bool& applied) {
    ObjManager& store = *m_store.objects;
    store.getLock().assertHeld();  // processChangeRequestEvent holds it around the commit and its answer
    const ObjectRequest& head = view.payload;
    const Binary16 requester = request.getRequesterID();
    // The values read are stamped with the current time, whereas publications are read with time
    // 0.
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    Binary16 owner;
    store.getObjOwner(target, owner);
    // Only objects owned by this service are kept for undo and written to its file.
    const bool ownedBySelf = owner == m_setup.config.m_ServiceID;
    // What the change overwrites comes back when the file does not take it.
    auto keep = [&](ObjUndo& undo) {
        if (ownedBySelf) undo.keepObject(target);
    };
    // This holds the result of the body read. It stays 0 if apply never runs, and its sign decides
    // applied at the end.
    std::int32_t read = 0;
    auto apply = [&] {
        store.getLock().assertHeld();  // a step of the commit
        // The arrival read head and header and applied the body to the copy: the body goes on from
        // where the view says it starts.
        ObjHeader header = head.m_ObjHeader;
        request.setReadPos(view.bodyStart);
        // With force true, the accepted change overwrites whatever is stored.
        bool force = true;
        std::uint8_t index = 0;
        switch (head.m_ObjContentType) {
        case EObjContentType_Attrib:
            read = ObjMsgReaderWriter::readAttr(header, &store, target, request, index, false, force, time);
            break;
        case EObjContentType_Group:
            read = ObjMsgReaderWriter::readGrp(header, &store, target, request, index, false, force, time);
            break;
        case EObjContentType_Object: {
            ChangesMap ignored;
            read = ObjMsgReaderWriter::readObj(header, &store, target, request, false, force, &ignored, time);
            break;
        }
        // Only attribute, group or whole-object content is accepted; anything else fails the
        // commit with UNKNOWN_CONTENT.
        default: read = Result::UNKNOWN_CONTENT; break;
        }
        return read < 0 ? read : 0;
    };
    auto persist = [&] {
        // Only the changed groups are written, and only for an own object when there is a file
        // manager; otherwise 0 lets the commit go on.
        return ownedBySelf && m_store.files ? m_store.files->writeObjectGroups(target, &evt.m_eventGroups)
                                                 : 0;
    };
    // Taken back: the requester gets the failure, and nobody hears of a change.
    bool takenBack = false;
    // This records that the commit rolled back, so applied stays false and no callback runs.
    auto undone = [&](std::int32_t) { takenBack = true; };
    auto answer = [&](std::int32_t rc) -> std::int32_t {
        // A failed step is passed on, and the caller then answers with that code.
        if (rc < 0) return rc;
        ObjectResponse response(head);
        response.m_ErrorCode = 0;
        // A requester that no longer sees the object after the change is told this is the last
        // publication. processChangeResponseEvent then clears the handle's keep flag on such an
        // answer.
        if (m_parts.receivers().isObjOutsideFilters(target, requester)) response.m_ObjDistributionCase = EObjPublication_Last;
        const std::int32_t sent = m_parts.incoming().sendObjectAnswer(request, view, response);
        // Only a failure to write the answer's head replaces the step's result; other send results
        // are not passed on.
        return sent == Result::OBJ_RESPONSE_HEAD_WRITE ? sent : rc;
    };
    // Until the service is Connected (again) its MainUnit takes no publication of it: the
    // subscribers get the object as it is then, with the answers to their filters.
    std::optional<bool> publishing;
    ChangeReceivers change;
    auto send = [&](EFanOut kind, std::int32_t step) {
        // The state is read at the first fan-out and kept, so every fan-out of this commit either
        // goes out or stays back in the same way.
        if (!publishing) publishing = m_link.serviceState() == EServiceState_CONNECTED;
        // When not Connected, the step's result passes through and nothing is published.
        return *publishing ? publishAcceptedChange(kind, step, request, view, target, change) : step;
    };
    // Consumers are gathered before and after the change with the requester excluded, since the
    // requester is answered instead.
    ServiceChangeSender receivers(m_parts.receivers(), change, send, true, requester);
    ObjUndo undo;
    ObjChange commit{.handle = target, .undo = &undo, .keep = keep, .apply = apply, .persist = persist,
                     .undone = undone, .answer = answer, .sender = &receivers};
    const std::int32_t step = commitObjChange(store, commit);
    // The callbacks follow only when the body was read and the change was not taken back.
    applied = read >= 0 && !takenBack;
    return step;
}

std::int32_t ServiceCallouts::publishAcceptedChange(EFanOut kind, std::int32_t step, RequestMsg& request,
                                                    const ObjRequestView& view, ObjHandle* target,
                                                    const ChangeReceivers& change) {
    m_store.objects->getLock().assertHeld();  // the accepted change's fan-out, under its commit's hold
    const ObjectRequest& head = view.payload;
    PublishMsg& publish = m_store.publish();
    // To those who saw the object before: keep and lose get the change as it was asked for.
    if (kind == EFanOut::Keep) {
        // A failed step, or nobody seeing the object before, sends nothing and passes step on.
        if (step < 0 || change.before.empty()) return step;
        // The publish carries the request's own head and body, so these consumers get exactly the
        // change that was asked for.
        ObjectPublish payload(head);
        if (publish.setConsumers(change.before, EDDIEndpointType_Service) < 0 || !payload.write(publish))
            return Result::OBJ_PUBLISH_HEAD_WRITE;
        return appendObjRequestDump(publish, request, view) ? m_link.connector()->send(&publish)
                                                             : Result::OBJ_PUBLISH_HEADER_WRITE;
    }
    // Only Keep and Gain publish; any other kind, or a failed step, passes step through.
    if (kind != EFanOut::Gain || step < 0) return step;
    // For whole-object content the request itself is forwarded; otherwise the whole stored object
    // is written.
    const bool wholeObject = head.m_ObjContentType == EObjContentType_Object;
    auto publishWhole = [&](EObjAccessSpecifier access, EObjPublication publication, const std::vector<Binary16>* consumers) {
        m_store.objects->getLock().assertHeld();  // called only below, under the store lock taken above
        ObjProps props;
        std::int32_t w = m_store.objects->getObjProperties(target, props);
        ObjectPublish payload(access, EObjClassifier_Standard, publication);
        if (w >= 0)
            w = ObjMsgReaderWriter::writeObjPublish(payload, m_store.objects, target, props, publish, nullptr, false);
        if (w >= 0 && consumers && publish.insertConsumers(*consumers, EDDIEndpointType_Service) < 0)
            w = Result::OBJ_PUBLISH_HEAD_WRITE;
        return w;
    };
    std::int32_t w;
    // When the request's header has an empty owner, the object goes back only to the requester,
    // whatever the fan-out lists say.
    if (head.m_ObjHeader.OwnerID.isEmpty()) {
        // Back to the requester itself, in its own name for this one send.
        if (wholeObject) {
            ObjectPublish payload(head);
            // The consumers are cleared for this send.
            publish.clearConsumers();
            w = payload.write(publish) ? 0 : Result::OBJ_PUBLISH_HEAD_WRITE;
            if (w >= 0 && !appendObjRequestDump(publish, request, view)) w = Result::OBJ_PUBLISH_HEADER_WRITE;
        } else {
            w = publishWhole(EObjAccessSpecifier_Public, EObjPublication_Normal, nullptr);
        }
        if (w >= 0) {
            publish.setPublisher(request.getRequesterType(), request.getRequesterID());
            w = m_link.connector()->send(&publish);
            // The publisher is reset to this service whether or not the send worked, because every
            // later publish uses the same prepared message.
            publish.setPublisher(EDDIEndpointType_Service, m_setup.config.m_ServiceID);
        }
        return w;
    }
    // Those that gain it get the whole object.
    const std::vector<Binary16>& gained = change.gain;
    // When no service gains the object, nothing is sent.
    if (gained.empty()) return step;
    if (wholeObject) {
        ObjectPublish payload(head);
        w = (publish.setConsumers(gained, EDDIEndpointType_Service) >= 0 && payload.write(publish))
                ? 0
                : Result::OBJ_PUBLISH_HEAD_WRITE;
        if (w >= 0 && !appendObjRequestDump(publish, request, view)) w = Result::OBJ_PUBLISH_HEADER_WRITE;
    } else {
        // The object is written as a first, private publication, with the services that gain it
        // inserted as consumers.
        w = publishWhole(EObjAccessSpecifier_Private, EObjPublication_First, &gained);
    }
    if (w >= 0) w = m_link.connector()->send(&publish);
    return w;
}

void ServiceCallouts::processCreateRequestEvent(Evt* evt, EventWork&) {
    ObjHandle* handle = evt->m_hObj;
    evt->m_hObj = nullptr;
    // Without message, view or handle nothing is answered, and a handle that did arrive is freed.
    if (!evt->m_pRequestMsg || !evt->m_pRequestView || !handle) {
        if (handle) freeObjHandle(m_store.objects, handle);
        return;
    }
    const RequestMsg& request = *evt->m_pRequestMsg;
    const ObjRequestView& view = *evt->m_pRequestView;
    // An application that leaves decision as it is refuses with REQUEST_BUSY. The callback runs
    // before the lock is taken.
    int decision = Result::REQUEST_BUSY;
    callOnObjCreateRequest(handle, decision);
    std::int32_t step = 0;
    bool created = false;
    {
        Lock lock(m_store.objects->getLock());
        if (decision == 0) {
            // The object is registered as this service's own.
            step = m_store.objects->registerObjImplicit(handle, m_setup.config.m_ServiceID, true);
            if (step >= 0 && m_store.files) {
                step = m_store.files->writeObject(handle);
                // An object the file does not hold is not this service's either.
                if (step < 0) m_store.objects->removeObj(handle);
            }
            // The object counts as created only when registration succeeded and, if there is a
            // file manager, so did the file write.
            created = step >= 0;
            if (created) {
                ObjectResponse response(view.payload);
                response.m_ErrorCode = 0;
                const std::int32_t sent = m_parts.incoming().sendObjectAnswer(request, view, response);
                // Only a failure to write the answer's head counts as a failure of the create.
                if (sent == Result::OBJ_RESPONSE_HEAD_WRITE) step = sent;
                std::vector<Binary16> consumers;
                // Published only while Connected, as a change is (above).
                if (m_link.serviceState() == EServiceState_CONNECTED)
                    m_parts.receivers().getObjConsumers(handle, consumers, false, request.getRequesterID());
                // A head-write failure above skips the publish.
                if (step >= 0 && !consumers.empty()) {
                    ObjProps props;
                    PublishMsg& publish = m_store.publish();
                    std::int32_t w = m_store.objects->getObjProperties(handle, props);
                    ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_Standard, EObjPublication_First);
                    if (w >= 0)
                        w = ObjMsgReaderWriter::writeObjPublish(payload, m_store.objects, handle, props, publish,
                                                                nullptr, false);
                    if (w >= 0 && publish.insertConsumers(consumers, EDDIEndpointType_Service) < 0)
                        w = Result::OBJ_PUBLISH_HEAD_WRITE;
                    if (w >= 0) w = m_link.connector()->send(&publish);
                    // The publish result becomes the step, so a failed publish is also answered
                    // below with its code.
                    step = w;
                }
            }
        }
        // A refusal is answered with the decision and a failure with the step.
        if (decision != 0 || step < 0)
            m_parts.incoming().answerObjectRequest(request, view, 1, decision != 0 ? decision : step);
    }
    // OnObjNew is called after the lock is let go, with reference 0 and origin Request.
    if (created) callOnObjNew(handle, 0, EEventOrigin_Request);
    freeObjHandle(m_store.objects, handle);
}

// ---- answers to this service's requests

void ServiceCallouts::processCreateResponseEvent(Evt* evt, EventWork& work) {
    ObjHandle* handle = evt->m_hObj;
    evt->m_hObj = nullptr;
    work.release = handle;
    // Without a handle there is nothing to register, but commonEnd still completes the request.
    if (!handle) return;
    {
        Lock lock(m_store.objects->getLock());
        ObjMsgView* view = evt->m_pObjView.get();
        // The owner comes from the answer's header, or is empty when no view came.
        const Binary16 owner = view ? view->header.OwnerID : Binary16();
        const std::int32_t reg = m_store.objects->registerObjImplicit(handle, owner, false);
        // A failed registration is only logged; the handle still gets the data and OnObjNew below.
        if (reg < 0 && view) {
            std::ostringstream os;
            printObjHeader(os, view->header);
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "register new object " << os.str() << ", (obj handle=" << handle << ") failed, nErr=" << reg);
        }
        // The handle is no longer read-only when the application gets it in OnObjNew.
        m_store.objects->setReadOnly(handle, false);
        if (evt->m_pResponseMsg && view) {
            bool force = true;
            evt->m_pResponseMsg->setReadPos(view->contentStart);
            ObjMsgReaderWriter::readObj(view->header, m_store.objects, handle, *evt->m_pResponseMsg, false, force,
                                        nullptr, 0);
        }
    }
    callOnObjNew(handle, evt->m_unReferenceID, EEventOrigin_MainUnit);
}

void ServiceCallouts::processChangeResponseEvent(Evt* evt, EventWork& work) {
    ObjHandle* handle = evt->m_hObj;
    evt->m_hObj = nullptr;
    work.release = handle;
    // With parts missing there is no read and no change callback, but commonEnd still completes
    // the request.
    if (!handle || !evt->m_pResponseMsg || !evt->m_pObjView) return;
    ResponseMsg& msg = *evt->m_pResponseMsg;
    ObjMsgView& view = *evt->m_pObjView;
    std::int32_t rc;
    {
        Lock lock(m_store.objects->getLock());
        const std::uint8_t flags = handle->getFlags();
        // The keep flag is set unless the answer is marked as the last publication, which
        // commitAcceptedChange does when the requester falls outside the object's filters after
        // the change.
        handle->setFlags(view.distribution != EObjPublication_Last ? (flags | ObjHandle::EFlag_KEEP)
                                                                   : (flags & ~ObjHandle::EFlag_KEEP));
        bool force = true;
        msg.setReadPos(view.contentStart);
        rc = readChange(
            view.contentType, handle, work,
            [&](std::uint8_t& i) {
                m_store.objects->getLock().assertHeld();  // readChange runs it under the lock above
                return ObjMsgReaderWriter::readAttr(view.header, m_store.objects, handle, msg, i, false, force, 0);
            },
            [&](std::uint8_t& g) {
                m_store.objects->getLock().assertHeld();  // readChange runs it under the lock above
                return ObjMsgReaderWriter::readGrp(view.header, m_store.objects, handle, msg, g, false, force, 0);
            },
            [&](ChangesMap* c) {
                m_store.objects->getLock().assertHeld();  // readChange runs it under the lock above
                return ObjMsgReaderWriter::readObj(view.header, m_store.objects, handle, msg, false, force, c, 0);
            });
    }
    // The callbacks follow only a successful read and run after the lock is let go.
    if (rc >= 0) notifyChange(handle, work, evt->m_unReferenceID, EEventOrigin_MainUnit);
}

// ---- presence

void ServiceCallouts::processPresenceEvent(Evt* evt, EventWork& work) {
    // The local MainUnit's own object takes the state. Without that object no state callback runs,
    // though the notification below still does.
    auto mainUnitState = [&](EObjectState state) {
        MUEntry* local = m_link.localMainUnit();
        ObjHandle* handle = local ? local->m_pObjHandle : nullptr;
        if (!handle) return;
        {
            // The message thread copies objects under the store lock meanwhile.
            Lock lock(m_store.objects->getLock());
            m_store.objects->setObjPropState(handle, static_cast<std::uint32_t>(state));
        }
        // The callback is called after the lock is let go.
        callOnObjStateChange(handle, state);
    };
    auto objectState = [&](EObjectState state, EGlobalCallback kind) {
        // The handle of the service or remote MainUnit is moved to work.release, and processEvent
        // drops it.
        work.release = evt->m_hObj;
        evt->m_hObj = nullptr;
        if (work.release) {
            {
                Lock lock(m_store.objects->getLock());
                m_store.objects->setObjPropState(work.release, static_cast<std::uint32_t>(state));
            }
            callOnObjStateChange(work.release, state);
        }
        // The handle callback runs even when there is no handle, and then gets nullptr.
        callOnHandle(kind, work.release);
    };
    switch (evt->m_type) {
    case OnDisconnected:
        mainUnitState(EObjectState_MainUnitLost);
        callOnNotify(GCB_Disconnected);
        break;
    case OnMainUnitDetected:
        mainUnitState(EObjectState_MainUnitDetected);
        callOnNotify(GCB_MainUnitDetected);
        break;
    // OnConnected changes no object's state.
    case OnConnected: callOnNotify(GCB_Connected); break;
    case OnServiceDetected: objectState(EObjectState_ServiceDetected, GCB_ServiceDetected); break;
    case OnServiceLost: objectState(EObjectState_ServiceLost, GCB_ServiceLost); break;
    case OnRemoteMainUnitDetected: objectState(EObjectState_MainUnitDetected, GCB_RemoteMainUnitDetected); break;
    case OnRemoteMainUnitLost: objectState(EObjectState_MainUnitLost, GCB_RemoteMainUnitLost); break;
    default: break;
    }
}

// ---- answers and messages

void ServiceCallouts::processMessageEvent(Evt* evt, EventWork&) {
    switch (evt->m_type) {
    case OnFileReceived: {
        FileTransfer::FileReceivedInfo info;
        // A response that cannot be read gives no callback and no error.
        if (evt->m_pResponseMsg && info.read(*evt->m_pResponseMsg)) callOnFileReceived(info, evt->m_unReferenceID);
        break;
    }
    case OnTransferFilesFinished: {
        FileTransfer::FileTransferInfo info;
        if (evt->m_pResponseMsg && info.read(*evt->m_pResponseMsg))
            callOnTransferFilesFinished(info, evt->m_unReferenceID);
        break;
    }
    case OnBackupResponse: callOnBackupResponse(evt->m_unReferenceID, evt->m_nErrorCode); break;
    case OnCommandResponse:
        // Only a decoded response reaches the application.
        if (const CommandResponse* response = evt->decoded<CommandResponse>())
            callOnCommandResponse(*response, evt->m_unReferenceID);
        break;
    case OnCommandRequest: {
        const CommandRequest* request = evt->decoded<CommandRequest>();
        if (!evt->m_pRequestMsg || !request) break;
        // An application that leaves result as it is answers REQUEST_BUSY; the response echoes the
        // request's command.
        int result = Result::REQUEST_BUSY;
        callOnCommandRequest(*request, result);
        CommandResponse response;
        response.m_Cmd = request->m_Cmd;
        response.m_ErrorCode = result;
        // Without a connector, the request gets no answer from here.
        if (m_link.connector()) {
            ConnectorSender sender(m_link.connector(), m_link.localMainUnit(), m_link.ownEntry());
            CmdProcessing::sendCommandResponse(response, *evt->m_pRequestMsg, sender);
        }
        break;
    }
    case OnQueryObjects: {
        QueryObjects query;
        if (!evt->m_pPublishMsg || !query.read(*evt->m_pPublishMsg)) break;
        // The publisher's ID and type are taken from the message and set on the query for the
        // application.
        query.setPublisherID(evt->m_pPublishMsg->getPublisherID());
        query.setPublisherType(static_cast<EPublisherType>(evt->m_pPublishMsg->getPublisherType()));
        callOnQueryObjects(query);
        break;
    }
    default: break;
    }
}

}  // namespace KessVaro
