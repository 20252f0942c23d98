// Object requests, answers and publications that reach a service. Except during synchronisation and log-on
// nothing here changes the store: each becomes an event record, applied when it is delivered.
#include <sstream>

#include "KessTools/Logger.h"
#include "KessTools/KMTime.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Results.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "platform/tools/ThreadScratch.h"
#include "service/ServiceFramework.h"
#include "service/ServiceIncoming.h"

namespace KessVaro {

using KessTools::ELogLevel_DEBUG;
using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_WARN;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// Formats an object header through printObjHeader into a string, so that error lines can name the
// object.
std::string headerText(const ObjHeader& header) {
    std::ostringstream os;
    printObjHeader(os, header);
    return os.str();
}

// Sets or clears only EFlag_KEEP and leaves the handle's other flag bits as they were.
void setKeep(ObjHandle* handle, bool keep) {
    const std::uint8_t flags = handle->getFlags();
    handle->setFlags(keep ? (flags | ObjHandle::EFlag_KEEP) : (flags & ~ObjHandle::EFlag_KEEP));
}

}  // namespace

// ---- requests of other services for objects this service owns

std::int32_t ServiceIncoming::processObjectRequest(RequestMsg* msg) {
    // Read once here: the apply to the copy on this thread, the answers and the delivery's apply, answer
    // and republication all work from this view. Reused by the processing thread: no allocation per
    // request until its record is posted.
    struct ArrivalView {};
    // The view lives in per-thread scratch storage, so the next request on this thread overwrites
    // it. Anything that outlives this call, such as a posted event, takes a recordCopy of it
    // instead.
    KessTools::ThreadScratch<ObjRequestView, ArrivalView> view;
    // A request whose view cannot be read returns its code here. It gets no answer and no log
    // line.
    const std::int32_t read = readObjRequestView(*msg, *view);
    if (read != 0) return read;
    // The line names the request as it came, also when its apply rewrites it.
    const bool debug = KessTools::Logger::getInstance().getLogLevel() <= ELogLevel_DEBUG;
    // Formatted only at debug level and before processing, because processChangeRequest may
    // rewrite view->payload when an array length changes.
    std::string asked;
    if (debug) {
        std::ostringstream os;
        printObjectRequest(os, view->payload);
        asked = os.str();
    }
    const std::uint32_t kind = view->payload.m_RequestObjType;
    std::int32_t r;
    // Kinds above Register are refused with REQUEST_TYPE. This branch sends no answer to the
    // requester.
    if (kind > ERequestObjType_Register) {
        r = Result::REQUEST_TYPE;
    } else {
        // Change and Delete both read the request into a copy of an existing object. Every other
        // kind up to Register goes the creation way.
        r = (kind == ERequestObjType_Change || kind == ERequestObjType_Delete) ? processChangeRequest(msg, *view)
                                                                              : processCreateRequest(msg, *view);
        // Unknown objects and unreadable dumps end the requester's wait at once.
        if (r < 0) {
            // The immediate answer carries the processing error as its code.
            const std::int32_t sent = answerObjectRequest(*msg, *view, kind, r);
            // Only a failure to write the answer's head replaces the processing code. A failed
            // send leaves r as it was.
            if (sent == Result::OBJ_RESPONSE_HEAD_WRITE) r = sent;
        }
    }
    if (debug) KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"), "ECustomMsgDataType_ObjectRequest: " << asked);
    return r;
}

// Makes the new object and reads the whole body into it under the store lock. On any failure the
// handle is freed and no event is posted, so the caller answers at once.
std::int32_t ServiceIncoming::processCreateRequest(RequestMsg* msg, const ObjRequestView& view) {
    ObjManager* store = m_store.objects;
    ObjHeader header = view.payload.m_ObjHeader;
    ObjHandle* created = nullptr;
    std::int32_t r;
    {
        Lock lock(store->getLock());
        // A created object takes the current time as its creation time, and its type, ID and owner
        // from the request header.
        r = store->newObj(created, header.TypeID, header.ID, KessTools::KMTime::getCurrentTime(), header.OwnerID);
        if (r >= 0) {
            bool force = true;
            // The body starts after the head that readObjRequestView already consumed.
            msg->setReadPos(view.bodyStart);
            r = ObjMsgReaderWriter::readObj(header, store, created, *msg, false, force, nullptr, 0);
        }
        // The Unsave free is used because the store lock is still held in this scope.
        if (r < 0 && created) freeObjHandleUnsave(store, created);
    }
    if (r < 0) return r;
    // The handle is not freed on success. It travels with the event, along with the requester and
    // a copy of the view.
    Evt* evt = new Evt(OnObjectCreateRequest, *msg);
    evt->m_hObj = created;
    evt->m_requesterID = msg->getRequesterID();
    evt->m_pRequestView = recordCopy(view);
    m_parts.actions().post(evt);
    return 0;
}

// The target stays untouched. The request is applied to a copy of it, and the event carries both
// handles, the changed groups, the attribute index, and whether the validity attribute was written
// and with what value.
std::int32_t ServiceIncoming::processChangeRequest(RequestMsg* msg, ObjRequestView& view) {
    ObjManager* store = m_store.objects;
    ObjHeader header = view.payload.m_ObjHeader;
    ObjHandle* target = nullptr;
    // An unknown object yields OBJECT_MISSING, which processObjectRequest answers immediately.
    if (store->getObj(target, header.TypeID, header.ID) < 0) return Result::OBJECT_MISSING;
    ObjHandle* copy = nullptr;
    std::int32_t r = store->newObj(copy, target, Binary16(), 0, Binary16(), false);
    if (r < 0) {
        // The plain free is used because the store lock is not yet taken at this point.
        freeObjHandle(store, target);
        return r;
    }
    ChangesMap groups;
    // -1 marks a request that did not name a single attribute.
    std::int16_t attrib = -1;
    bool validTouched = false;
    bool valid = true;
    // Held to the end of the function, across the reads and the failure frees, which is why those
    // frees use the Unsave variants.
    Lock lock(store->getLock());
    // Attribute 0 is read back from the copy as a Bool after the request was applied, recording
    // both that validity was touched and its new value.
    auto readValid = [&] {
        validTouched = true;
        store->getAttrib<DT::Bool>(copy, 0, &valid, 0);
    };
    bool force = true;
    msg->setReadPos(view.bodyStart);
    switch (view.payload.m_ObjContentType) {
    case EObjContentType_Attrib: {
        // The attribute's header as the view found it, or why it could not be read.
        r = view.bodyResult;
        // The default part is never used: r is already negative in that case.
        const ObjRequestPart part = r >= 0 ? view.parts.front() : ObjRequestPart();
        std::uint16_t formerDim = 0;
        // formerDim is the group's length before the write. It is compared with the request's dim
        // below.
        if (r >= 0) r = store->getDim(copy, part.groupIndex, formerDim);
        std::uint8_t index = 0;
        // readAttr applies the attribute to the copy and reports which attribute index it wrote.
        if (r >= 0) r = ObjMsgReaderWriter::readAttr(header, store, copy, *msg, index, false, force, 0);
        if (r >= 0) {
            if (index == 0) readValid();
            std::uint8_t group = part.groupIndex;
            ObjManager::getGroupPropID(copy, index, group);
            // A changed array length travels on as the whole group: the request is rewritten as that
            // group, and what answers and passes it on is read from it again.
            if (part.dim != formerDim) {
                // Kept so that, if the rewritten message cannot be read back, the view still
                // answers in the name of the request as it came.
                const ObjectRequest asked = view.payload;
                ObjectRequest groupRequest(asked);
                // Example: an array attribute sent with dim 5 into a group that held 3 elements
                // makes this rewrite the message as a request for the copy's whole group.
                r = ObjMsgReaderWriter::writeGrpRequest(groupRequest, store, copy, *msg, group);
                // A rewrite whose head did not get into the message is still answered, in the
                // request's own name.
                if (readObjRequestView(*msg, view) != 0) view.payload = asked;
            }
            attrib = index;
            // Only the one affected group is marked for the event.
            groups.setID(group);
        }
        break;
    }
    case EObjContentType_Group: {
        std::uint8_t group = 0;
        r = ObjMsgReaderWriter::readGrp(header, store, copy, *msg, group, false, force, 0);
        if (r >= 0) {
            if (group == 0) readValid();
            groups.setID(group);
        }
        break;
    }
    case EObjContentType_Object:
        // readObj fills groups with every group the object body carried.
        r = ObjMsgReaderWriter::readObj(header, store, copy, *msg, false, force, &groups, 0);
        if (r >= 0 && groups.testID(0)) readValid();
        break;
    // An unknown content type ends with UNKNOWN_CONTENT, which the caller answers at once.
    default: r = Result::UNKNOWN_CONTENT; break;
    }
    // Both handles are dropped on failure, so nothing of the request reaches the event queue.
    if (r < 0) {
        freeObjHandleUnsave(store, copy);
        freeObjHandleUnsave(store, target);
        return r;
    }
    Evt* evt = new Evt(OnObjectChangeRequest, *msg);
    evt->m_hTarget = target;
    evt->m_hObj = copy;
    evt->m_eventGroups = groups;
    evt->m_nEventAttrib = attrib;
    evt->m_bValidTouched = validTouched ? 1 : 0;
    evt->m_bValid = valid ? 1 : 0;
    evt->m_requesterID = msg->getRequesterID();
    // The view is copied because it lives in thread scratch storage and may have been rewritten
    // above.
    evt->m_pRequestView = recordCopy(view);
    m_parts.actions().post(evt);
    return 0;
}

// Builds an answer from the request's own payload with the given kind and code. This is the path
// for immediate refusals. Without a store or a connector it returns NOT_INITIALISED and sends
// nothing.
std::int32_t ServiceIncoming::answerObjectRequest(const RequestMsg& request, const ObjRequestView& view,
                                                  std::uint32_t responseType, std::int32_t code) {
    ObjManager* store = m_store.objects;
    if (!store || !m_link.connector()) return Result::NOT_INITIALISED;
    // The lock covers filling and sending the framework's single response message.
    Lock lock(store->getLock());
    ObjectResponse response(view.payload);
    response.m_ResponseObjType = responseType;
    response.m_ErrorCode = code;
    return sendObjectAnswer(request, view, response);
}

// Addresses the shared response message back to the request's sender and copies the requester,
// request ID and wait ID so the requester can match the answer. A failure to write the head or the
// appended request dump gives OBJ_RESPONSE_HEAD_WRITE. Callers hold the store lock.
std::int32_t ServiceIncoming::sendObjectAnswer(const RequestMsg& request, const ObjRequestView& view,
                                               const ObjectResponse& response) {
    ResponseMsg& answer = m_store.response();
    answer.setReceiver(request.getSenderType(), request.getSenderID());
    answer.setRequester(request.getRequesterType(), request.getRequesterID());
    answer.setReqID(request.getReqID());
    answer.setWaitID(request.getWaitID());
    if (!response.write(answer) || !appendObjRequestDump(answer, request, view)) return Result::OBJ_RESPONSE_HEAD_WRITE;
    return m_link.connector()->send(&answer);
}

// ---- answers to this service's requests

std::int32_t ServiceIncoming::processObjectResponse(ResponseMsg* msg) {
    ObjectResponse response;
    msg->setReadPos(0);
    // The answer's head and object header each have their own read-failure code, and both are read
    // from position 0.
    if (!response.read(*msg)) return Result::OBJ_RESPONSE_HEAD_READ;
    if (!readObjHeader(response.m_ObjHeader, *msg)) return Result::OBJ_RESPONSE_HEADER_READ;
    std::int32_t r;
    // The answer names the kind of the request it answers.
    if (response.m_ResponseObjType > ERequestObjType_Register)
        r = Result::REQUEST_TYPE;
    else if (response.m_ResponseObjType == ERequestObjType_Change || response.m_ResponseObjType == ERequestObjType_Delete)
        r = processChangeResponse(msg, response);
    else
        r = processCreateResponse(msg, response);
    // The block is entered when the level is ERROR or lower. Inside it, 0 is logged at DEBUG, a
    // negative code at ERROR and a positive code at WARN.
    if (KessTools::Logger::getInstance().getLogLevel() <= ELogLevel_ERROR) {
        std::ostringstream os;
        printObjectResponse(os, response);
        if (r == 0)
            KVA_LOG(ELogLevel_DEBUG, KVA_LOC("ServiceFramework"), "ECustomMsgDataType_ObjectResponse: " << os.str());
        else if (r < 0)
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "ECustomMsgDataType_ObjectResponse: " << os.str() << ", error code " << r);
        else
            KVA_LOG(ELogLevel_WARN, KVA_LOC("ServiceFramework"), "ECustomMsgDataType_ObjectResponse: " << os.str());
    }
    return r;
}

std::int32_t ServiceIncoming::processChangeResponse(ResponseMsg* msg, ObjectResponse& response) {
    ObjManager* store = m_store.objects;
    ObjHandle* handle = nullptr;
    // Change and delete answers find their object in the store by type and ID. A missing object is
    // logged and returns its code without an event.
    const std::int32_t found = store->getObj(handle, response.m_ObjHeader.TypeID, response.m_ObjHeader.ID);
    if (found < 0) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing ResponseMsg failed (getting object) " << headerText(response.m_ObjHeader)
                                                                  << ", Error code: " << found);
        return found;
    }
    // 2 marks a change or delete in the value of a refusal's OnResponse. Creation answers use 3.
    return postObjectAnswer(msg, response, handle, OnObjectChangeResponse, 2);
}

std::int32_t ServiceIncoming::processCreateResponse(ResponseMsg* msg, ObjectResponse& response) {
    // A creation answer finds its handle through the message's context. Without one it returns
    // INVALID_HANDLE.
    ObjHandle* handle = m_parts.receivers().takeRequestContext(msg->getContext());
    if (!handle) return Result::INVALID_HANDLE;
    return postObjectAnswer(msg, response, handle, OnObjectCreateResponse, 3);
}

// A refused request reaches the application as OnResponse with the request's kind in its value; an
// accepted one as its own event, unless the user may not see the object's type.
std::int32_t ServiceIncoming::postObjectAnswer(ResponseMsg* msg, const ObjectResponse& response, ObjHandle* handle,
                                               EEvtType accepted, std::int64_t refusedKind) {
    ObjManager* store = m_store.objects;
    // Any nonzero error code counts as a refusal. The handle goes with the OnResponse event.
    if (response.m_ErrorCode != 0) {
        Evt* evt = new Evt(OnResponse, handle, 0, ChangesMap(), msg->getReqID(), msg->getWaitID());
        evt->m_llValue = refusedKind;
        evt->m_nErrorCode = response.m_ErrorCode;
        m_parts.actions().post(evt);
        return 0;
    }
    // When the own session denies read access to the type, the handle is freed, nothing is posted
    // and 0 is returned. Without an own session there is no check.
    if (m_link.ownSession() && m_link.ownSession()->typeReadAccess(handle) != 0) {
        freeObjHandle(store, handle);
        return 0;
    }
    Evt* evt = new Evt(accepted, handle, msg->getReqID(), msg->getWaitID());
    // The message and a view over it are copied into the event, so the event does not depend on
    // msg.
    evt->m_pResponseMsg = recordCopy(*msg);
    evt->m_pObjView = recordCopy(ObjMsgView::ofAnswer(response, *msg));
    m_parts.actions().post(evt);
    return 0;
}

// ---- publications

std::int32_t ServiceIncoming::applyObject(PublishMsg* msg, ObjHeader& header, std::uint32_t contentType,
                                          std::uint32_t publication) {
    // Wraps the header and message in a view with the given content type and takes the common path
    // below.
    ObjMsgView view = ObjMsgView::ofObject(header, *msg);
    view.contentType = static_cast<EObjContentType>(contentType);
    return applyObject(msg, view, publication);
}

// Finds or makes the published object, then sets KEEP for any publication other than Last. While
// synchronising or logging on it applies the content at once and registers a new object with the
// header's owner. When connected with read access it posts OnObjectNew or OnObjectChange instead.
// Otherwise the handle is only freed.
std::int32_t ServiceIncoming::applyObject(PublishMsg* msg, ObjMsgView& view, std::uint32_t publication) {
    ObjManager* store = m_store.objects;
    ObjHeader& header = view.header;
    ObjHandle* handle = nullptr;
    bool created = false;
    std::int32_t r;
    {
        Lock lock(store->getLock());
        if (store->getObj(handle, header.TypeID, header.ID) < 0) {
            // Unlike a creation request, a published object keeps the header's creation time and
            // creator.
            r = store->newObj(handle, header.TypeID, header.ID, header.CreationTime, header.CreatorID);
            if (r < 0) {
                KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                        "processing PublishMsg failed (creating new object) " << headerText(header)
                                                                              << ", Error code: " << r);
                return r;
            }
            created = true;
        }
        setKeep(handle, publication != EObjPublication_Last);
    }
    r = 0;
    const EServiceState state = m_link.serviceState();
    if (state == EServiceState_SYNCHRONISING || state == EServiceState_LOGON) {
        // The store lock is taken again here, for the read and the implicit registration.
        Lock lock(store->getLock());
        r = ObjMsgReaderWriter::readContent(header, store, handle, *msg, false, view.contentType);
        // Only objects made by this call are registered. Existing ones just take the new content.
        if (r >= 0 && created) r = store->registerObjImplicit(handle, header.OwnerID, false);
    } else if (state == EServiceState_CONNECTED && m_link.ownSession()->typeReadAccess(handle) == 0) {
        Evt* evt = new Evt(created ? OnObjectNew : OnObjectChange, handle);
        evt->m_pPublishMsg = recordCopy(*msg);
        evt->m_pObjView = recordCopy(view);
        // Cleared so the free below skips it, because the event now holds the handle.
        handle = nullptr;
        m_parts.actions().post(evt);
    }
    if (handle) freeObjHandle(store, handle);
    // Only the synchronising and log-on path can leave r negative here. A failed creation already
    // returned above.
    if (r < 0)
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "processing PublishMsg failed, " << headerText(header) << ", Error code: " << r);
    return r;
}

}  // namespace KessVaro
