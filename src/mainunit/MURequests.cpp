// Requests reaching the MainUnit: dispatch through the table of request kinds (MURequestKinds.cpp),
// the common answer for those nobody serves, the object create and change requests the MainUnit
// serves itself, and the answers to the MainUnit's own requests.

#include <iostream>
#include <optional>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/UUIDGen.h"
#include "ddi/TCPConnectorMUInt.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/AnswerRoute.h"
#include "ddi/messages/BackupPayloads.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "ddi/messages/ObjRequestView.h"
#include "files/BinFileMng.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/Results.h"
#include "mainunit/MUAccessRights.h"
#include "mainunit/MUChangeSender.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MURequests.h"
#include "mainunit/ReceiverSets.h"
#include "objstore/FanOut.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjUndo.h"
#include "node/CommitPath.h"
#include "platform/tools/ThreadScratch.h"

namespace KessVaro {


using KessTools::KMTime;
using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// The head, then the request's ObjHeader and body as they stand in the request.
template <class Head>
std::int32_t frameFromView(CustomMsg& target, const Head& head, const RequestMsg& request,
                           const ObjRequestView& view, std::int32_t headFailure, std::int32_t bodyFailure) {
    // The head is written first, and if that fails the dump is never appended. The result is 0 on
    // success, otherwise headFailure or bodyFailure, so a caller can pass the same code for both
    // to get a single failure code.
    if (!head.write(target)) return headFailure;
    return appendObjRequestDump(target, request, view) ? 0 : bodyFailure;
}

}  // namespace


// The members are references: the context, frame, publications, delivery and gate must outlive
// this object.
MURequests::MURequests(MUContext& context, MUFrame& frame, MUPublications& publications, MUDelivery& delivery,
                       MUGate& gate)
    : m_C(context), m_Frame(frame), m_Publications(publications), m_Delivery(delivery), m_Gate(gate) {}

// Fills in the parts of the shared answer that never change. The senders below set only the
// receiver, requester, request ID and wait ID for each answer, so this must run before the first
// answer is sent.
void MURequests::prepare(const Binary16& systemId, const Binary16& self) {
    m_Response.setSystemID(systemId);
    m_Response.setSender(EDDIEndpointType_MainUnit, self);
    m_Response.setResponder(EDDIEndpointType_MainUnit, self);
}

// ------------------------------------------------------------------ dispatch

std::int32_t MURequests::onRequest(RequestMsg* msg) {
    // A null message counts as success and is not logged.
    if (!msg) return 0;
    RequestMsg& request = *msg;
    const std::uint16_t dataType = request.getDataType();
    // What a service sends another node comes here only when this MainUnit checks it first (node
    // questions, which it answers itself, are served below).
    if (request.getSenderType() == EDDIEndpointType_Service && TCPConnectorMUInt::isCheckedBeforeLeaving(dataType) &&
        isAddressedElsewhere(request))
        return relayRequest(request);
    // Null when the data type has no row. The gate is still asked below, with beforeLogOn false.
    const Kind* kind = findMsgKind(kinds(), dataType);
    RequestWork work;
    // An object request is read here once: the gate, the dispatch, the apply, the answer and the
    // publication all work from this view. Reused by the processing thread: no allocation per request.
    struct RequestView {};
    // Each thread gets one view that it reuses for every request. The empty local struct is only
    // the second template argument of this scratch.
    KessTools::ThreadScratch<ObjRequestView, RequestView> scratch;
    // Only object requests get a view. For any other request, view stays null and viewRead stays
    // 0.
    if (dataType == ECustomMsgDataType_ObjectRequest) {
        work.view = &*scratch;
        work.viewRead = readObjRequestView(request, *work.view);
    }
    // Reading the view moved the read position, so it is set back to the start before the gate
    // reads the request.
    request.setReadPos(0);
    // The gate gets the view only when it was read without error. A view that failed to read is
    // handed to the handler through work, still marked with its viewRead code.
    std::int32_t rc = m_Gate.admitRequest(request, work.viewRead == 0 ? work.view : nullptr, kind && kind->beforeLogOn);
    // Any nonzero gate result marks the request as refused, including a positive one. A positive
    // refusal is only logged as a warning by finishRequest, because only negative codes are
    // answered.
    work.refusedRights = rc != 0;
    // The gate may have read from the request, so the handler also starts at position 0.
    request.setReadPos(0);
    // Also every request whose handler this MainUnit does not have.
    if (rc == 0 && kind) {
        work.name = kind->name;
        rc = (this->*kind->handle)(request, work);
    } else if (rc == 0) {
        // No row and no refusal: finishRequest logs this as an error and answers it with a common
        // response.
        rc = Result::UNHANDLED;
    }
    // Called for every request that got past the relay check, whatever its result.
    finishRequest(request, rc, work);
    return rc;
}

// 0 is logged at debug level and a positive code as a warning; neither is answered here. A
// negative code is answered with a common response only when it is UNHANDLED or NOT_SERVED, when
// the gate refused the request, or when the handler set answerFailure. Any other negative code is
// only logged.
void MURequests::finishRequest(RequestMsg& request, std::int32_t rc, const RequestWork& work) {
    if (rc == 0) {
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "processing RequestMsg, RequestMsg: " << request);
    } else if (rc > 0) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                "processing RequestMsg warning, Error code: " << rc << ", RequestMsg: " << request);
    } else {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "processing RequestMsg failed, Error code: " << rc << ", RequestMsg: " << request);
        if (rc == Result::UNHANDLED || rc == Result::NOT_SERVED || work.refusedRights || work.answerFailure) {
            const std::int32_t sent = sendCommonResponse(request, rc);
            if (sent != 0)
                KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                        "sending common response failed, Error code: " << sent << ", RequestMsg: " << request);
        }
    }
}

// The shared m_Response is used under the store lock when storeLock() returns one. The lock sits
// in an optional so that it is held until the return, covering the send.
std::int32_t MURequests::sendCommonResponse(RequestMsg& request, std::int32_t code) {
    if (!m_C.ddi || !request.getSocket()) return Result::INVALID_ARGUMENT;
    std::optional<Lock> lock;
    if (KessTools::CriticalSection* cs = m_C.storeLock()) lock.emplace(*cs);
    // The answer names the request's data type and the code. For example, a request without a row
    // gets its own data type with UNHANDLED.
    const GenericResponse answer(request.getDataType(), code);
    if (!answer.write(m_Response)) return Result::COMMON_RESPONSE_WRITE;
    // The answer goes back to the request's sender. Requester, request ID and wait ID are copied
    // unchanged so the requester can match the answer to its request.
    m_Response.setReceiver(request.getSenderType(), request.getSenderID());
    m_Response.setRequester(request.getRequesterType(), request.getRequesterID());
    m_Response.setReqID(request.getReqID());
    m_Response.setWaitID(request.getWaitID());
    // Sent on the socket the request arrived on.
    return m_C.ddi->send(&m_Response, *request.getSocket());
}

// ------------------------------------------------------------------ requests passed on

bool MURequests::isAddressedElsewhere(const RequestMsg& request) const {
    // A service as responder always lies elsewhere. A MainUnit as responder lies elsewhere only
    // when its ID is not empty and differs from this MainUnit's own. An empty ID, or any other
    // responder type, means the request is for this MainUnit.
    if (request.getResponderType() == EDDIEndpointType_Service) return true;
    const Binary16 responder = request.getResponderID();
    return request.getResponderType() == EDDIEndpointType_MainUnit && !responder.isEmpty() &&
           responder != m_C.conf.MainUnitID;
}

// Refusal comes first from the gate (checked without a view), then from the rights a service needs
// for the kind. Any nonzero code is logged and answered by answerRelayed, and its result is
// returned. The answer's own send result is not checked.
std::int32_t MURequests::admitLeaving(RequestMsg& request) {
    const Kind* kind = findMsgKind(kinds(), request.getDataType());
    std::int32_t rc = m_Gate.admitRequest(request, nullptr, kind && kind->beforeLogOn);
    if (rc == 0) rc = serviceRequestRefusal(m_C.rights, request);
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                "request of service " << request.getRequesterID() << " for " << request.getResponderID()
                                      << " refused, it is not passed on, data type " << request.getDataType()
                                      << ". Error code: " << rc);
        answerRelayed(request, rc);
    }
    return rc;
}

// A refused request is not passed on; its refusal was already answered in admitLeaving. Only a
// negative result from passOn is answered here. A positive one is returned without an answer.
std::int32_t MURequests::relayRequest(RequestMsg& request) {
    std::int32_t rc = admitLeaving(request);
    if (rc != 0) return rc;
    rc = passOn(request);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "distributeRequestMsg failed, Error code: " << rc << ", RequestMsg: " << request);
        answerRelayed(request, rc);
    }
    return rc;
}

// Without the connector, the request is reported as UNHANDLED.
std::int32_t MURequests::passOn(RequestMsg& request) {
    TCPConnectorMainUnit* ddi = m_C.ddi.get();
    if (!ddi) return Result::UNHANDLED;
    const Binary16 addressee = request.getResponderID();
    // A service addressee is reached through the MainUnit that serves it, and a MainUnit addressee
    // directly. A lookup that finds nothing acquires nothing, so that path returns without
    // releaseMU.
    MUEntry* next = request.getResponderType() == EDDIEndpointType_Service ? ddi->getMUOfService(addressee, true)
                                                                            : ddi->getMU(addressee);
    if (!next)
        return request.getResponderType() == EDDIEndpointType_Service ? Result::SERVICE_UNKNOWN : Result::MU_UNKNOWN;
    // A known but disconnected MainUnit gives MU_NOT_CONNECTED, and nothing is sent.
    std::int32_t rc = Result::MU_NOT_CONNECTED;
    if (next->m_bConnected) {
        const std::uint8_t senderType = request.getSenderType();
        const Binary16 sender = request.getSenderID();
        // Only the sender and receiver are rewritten for this hop. The requester and responder
        // stay as the service set them, so the node asked sees who is asking.
        request.setSender(EDDIEndpointType_MainUnit, m_C.conf.MainUnitID);
        request.setReceiver(EDDIEndpointType_MainUnit, next->m_MainUnitID);
        rc = ddi->send(&request, next->m_Socket);
        // Not sent: answered here, back along the way it came.
        if (rc < 0) {
            request.setSender(senderType, sender);
            request.setReceiver(EDDIEndpointType_MainUnit, m_C.conf.MainUnitID);
        }
    }
    // Released on every path after a successful lookup, whether or not the MainUnit was connected.
    ddi->releaseMU(next);
    return rc;
}

// Builds its own ResponseMsg instead of the shared m_Response. This is why it needs no store lock,
// as admitLeaving may run on the local link's receive thread.
std::int32_t MURequests::answerRelayed(RequestMsg& request, std::int32_t code) {
    if (!m_C.ddi || !request.getSocket()) return Result::INVALID_ARGUMENT;
    // Answered in the name of the node asked, in the form that node would answer a refusal in.
    ResponseMsg answer;
    answer.setSystemID(request.getSystemID());
    routeAnswer(answer, request);
    // If the refusal cannot be written, nothing is sent.
    if (!writeRefusal(answer, request.getDataType(), code)) return Result::COMMON_RESPONSE_WRITE;
    return m_C.ddi->send(&answer, *request.getSocket());
}

// ------------------------------------------------------------------ object requests

std::int32_t MURequests::sendObjectResponse(RequestMsg& request, const ObjRequestView& view,
                                            const ObjectResponse& response) {
    // The same code is given for a head failure and a dump failure, so any framing failure returns
    // OBJ_RESPONSE_HEAD_WRITE. The caller holds the store lock that guards m_Response.
    if (!m_C.ddi || !request.getSocket()) return Result::INVALID_ARGUMENT;
    if (frameFromView(m_Response, response, request, view, Result::OBJ_RESPONSE_HEAD_WRITE,
                      Result::OBJ_RESPONSE_HEAD_WRITE) != 0)
        return Result::OBJ_RESPONSE_HEAD_WRITE;
    m_Response.setReceiver(request.getSenderType(), request.getSenderID());
    m_Response.setRequester(request.getRequesterType(), request.getRequesterID());
    m_Response.setReqID(request.getReqID());
    m_Response.setWaitID(request.getWaitID());
    return m_C.ddi->send(&m_Response, *request.getSocket());
}

// Without a rights object, creation is refused with NO_WRITE_ACCESS.
std::int32_t MURequests::checkObjCreate(RequestMsg& request, const ObjHeader& header, ObjHandle*& handle,
                                       bool& revived) {
    ObjManager& store = *m_C.store;
    std::int32_t rc = m_C.rights ? m_C.rights->createAccess(request.getRequesterType(), request.getRequesterID(),
                                                            header.TypeID)
                                 : Result::NO_WRITE_ACCESS;
    // A refused access check ends the check. If getObj finds no object, the access result (0 or
    // positive) is returned with revived still false, so a new object is made.
    if (rc < 0 || store.getObj(handle, header.TypeID, header.ID) < 0) return rc;
    // An existing object whose ID is not a location UUID cannot be created again.
    if (!KessTools::UUIDGen::isLocationUuid(header.ID)) {
        rc = Result::OBJECT_EXISTS;
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "processObjCreateRequest failed (object already exists), Error code: " << rc << ", msg: " << request);
        return rc;
    }
    // valid starts at 1, so a failed read counts as still valid. Only a successful read of 0 from
    // attribute 0 lets a location object be revived. For example, a read giving 1 yields
    // LOCATION_EXISTS, while a read giving 0 sets revived and returns the access result.
    unsigned char valid = 1;
    ObjHandle* h = handle;
    if (store.getAttrib<DT::Bool>(h, 0, reinterpret_cast<DT::Bool::type*>(&valid), 0) < 0 || valid) {
        rc = Result::LOCATION_EXISTS;
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "processObjCreateRequest failed (location object already exists), Error code: " << rc << ", msg: "
                                                                                                 << request);
        return rc;
    }
    revived = true;
    return rc;
}

// Runs inside the commit with the store lock held.
std::int32_t MURequests::applyObjCreate(RequestMsg& request, const ObjRequestView& view, ObjHandle*& handle,
                                       bool revived) {
    ObjManager& store = *m_C.store;
    store.getLock().assertHeld();  // a step of processObjCreateRequest's commit, under its hold
    const ObjectRequest& payload = view.payload;
    ObjHeader header = payload.m_ObjHeader;
    // A revived object is reset in place with the request's creation time and the creator's origin
    // index. Otherwise a new object is made, and newObj sets handle.
    std::int32_t rc = revived ? handle->getObj()->resetToDefault(header.CreationTime,
                                                                 store.m_OriginIdMap.getOriginIndex(header.CreatorID))
                              : store.newObj(handle, header.TypeID, header.ID, header.CreationTime, header.CreatorID);
    if (rc < 0) return rc;
    // A create must carry a whole object. Attribute or group content is refused with
    // CREATE_CONTENT, and any other type that is not an object with UNKNOWN_CONTENT. Both checks
    // come after the object was made or reset.
    if (payload.m_ObjContentType == EObjContentType_Attrib || payload.m_ObjContentType == EObjContentType_Group) {
        rc = Result::CREATE_CONTENT;
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "processObjCreateRequest failed, Error code: " << rc << ", msg: " << request);
        return rc;
    }
    if (payload.m_ObjContentType != EObjContentType_Object) return Result::UNKNOWN_CONTENT;
    // The object is read from the start of the request's body.
    request.setReadPos(view.bodyStart);
    bool force = true;
    rc = ObjMsgReaderWriter::readObj(header, &store, handle, request, true, force, nullptr, 0);
    // Set back to the body's start afterwards, so later steps that read the request find it where
    // this one did.
    request.setReadPos(view.bodyStart);
    // Only a new object is registered; a revived one was already found in the store. A failed read
    // skips the registration.
    if (rc >= 0 && !revived) {
        rc = store.registerObj(handle, Binary16::EMPTY, true);
        if (rc < 0)
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                    "processObjCreateRequest register object failed, Error code: " << rc << ", msg: " << request);
    }
    return rc;
}

// The store, files and connector are required; without them NOT_INITIALISED is returned. Unlike
// the change request, the own-services object is optional here.
std::int32_t MURequests::processObjCreateRequest(RequestMsg& request, ObjRequestView& view) {
    if (!m_C.store || !m_C.files || !m_C.ddi) return Result::NOT_INITIALISED;
    const ObjectRequest& payload = view.payload;
    PublishMsg& publication = m_Publications.outgoing();
    ObjManager& store = *m_C.store;
    const Binary16 requester = request.getRequesterID();
    // Lookup, revival and registration under one hold of the lock: two links cannot both create.
    Lock lock(store.getLock());
    // The history hears of the creation once it is written; of one that could not be, never.
    ObjManager::HistoryHold history(store);
    ObjHandle* handle = nullptr;
    bool revived = false;
    // The check's outcome is handed to commitObjChange below. The lookup, apply and sends all run
    // under the lock taken above.
    const std::int32_t checked = checkObjCreate(request, payload.m_ObjHeader, handle, revived);

    // Nobody had the object before: those whose filters select it once made gain it.
    ChangeReceivers& lists = m_ChangeReceivers;
    // Receivers are collected only when the check passed. releaseChangeReceivers runs on every
    // path.
    if (checked >= 0) {
        if (m_C.own) m_C.own->getServices(lists.local);
        m_C.ddi->getMUs(lists.mainUnits);
    }
    // Before the create, no receiver selects the object. So every receiver selected after the
    // apply gets the object as a new one.
    const auto none = [](auto*) { return false; };
    // A receiving service must be connected and not be the requester, and its filters must select
    // the object.
    const auto serviceSelects = [&](ServiceEntry* e) {
        return e->m_bConnected && e->m_ServiceID != requester && e->isObjInFilters(handle);
    };
    const auto mainUnitSelects = [&](MUEntry* e) {
        return e->m_bConnected && selectedByServicesOf(*e, handle, nullptr, true);
    };
    // Only the None frame is built: a public first publication with the request's content type and
    // the request's dump. Every other fan-out kind returns rc unchanged and sends that same frame.
    auto frame = [&](EFanOut kind, std::int32_t rc) -> std::int32_t {
        if (kind != EFanOut::None) return rc;
        ObjectPublish publish(EObjAccessSpecifier_Public, payload.m_ObjClassifier, EObjPublication_First);
        publish.m_ObjContentType = payload.m_ObjContentType;
        publication.clearConsumers();
        return frameFromView(publication, publish, request, view, Result::OBJ_PUBLISH_HEAD_WRITE,
                             Result::OBJ_PUBLISH_HEADER_WRITE);
    };
    MUChangeSender sender(m_Delivery, publication);
    sender.services(lists.local, lists.services, none, serviceSelects);
    sender.mainUnits(lists.mainUnits, lists.remote, none, mainUnitSelects);
    sender.frame(frame);

    ObjChange change;
    // Only a revived object had a previous state to keep for undo. A new one is marked with
    // created instead.
    auto keep = [&](ObjUndo& undo) {
        if (revived) undo.keepObject(handle);
    };
    // applyObjCreate may set handle through newObj when the lookup found nothing. The apply
    // therefore stores it back into change.handle, which was built while handle could still be
    // null.
    auto apply = [&] {
        const std::int32_t rc = applyObjCreate(request, view, handle, revived);
        change.handle = handle;
        return rc;
    };
    // A created object is always written whole.
    auto persist = [&] { return m_C.files->writeObject(handle); };
    auto undone = [&](std::int32_t code) {
        m_Publications.reportUnwrittenChange(handle, "processObjCreateRequest", code);
    };
    // Only a negative rc is put in the answer; a positive one is answered as 0. After a failure,
    // the send's result is returned instead of rc. For example, rc -5 with a successful send gives
    // 0.
    auto answer = [&](std::int32_t rc) -> std::int32_t {
        ObjectResponse response(payload);
        response.m_ErrorCode = rc < 0 ? rc : 0;
        const std::int32_t sent = sendObjectResponse(request, view, response);
        return rc < 0 ? sent : rc;
    };
    // The apply names the object it made: a refused persist takes that one out again.
    change = ObjChange{.handle = handle, .undo = &m_Publications.changeUndo(), .history = &history,
                       .created = !revived, .keep = keep, .apply = apply, .persist = persist, .undone = undone,
                       .answer = answer, .sender = &sender};
    const std::int32_t rc = commitObjChange(store, change, checked);
    // The receiver lists and the object's handle are released whatever the commit returned.
    return releaseChangeReceivers(handle, rc);
}

std::int32_t MURequests::checkObjChange(RequestMsg& request, ObjRequestView& view, ObjHeader& header,
                                       ObjHandle*& handle, std::uint64_t now) {
    ObjManager& store = *m_C.store;
    const Binary16 requester = request.getRequesterID();
    // A change needs an existing object; otherwise the result is OBJECT_MISSING.
    std::int32_t rc = store.getObj(handle, header.TypeID, header.ID);
    if (rc < 0) {
        rc = Result::OBJECT_MISSING;
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "processObjChangeRequest failed (object does not exist), Error code: " << rc << ", msg: " << request);
    }

    // Another node's object is changed by that node: a request for it goes to its owner.
    if (rc >= 0 && ownedByAnotherNode(store, handle, requester, m_C.conf.MainUnitID)) {
        // Refused even when the object exists and the rights would allow it.
        rc = Result::NO_WRITE_ACCESS;
        std::ostringstream text;
        printObjHeader(text, header);
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "processObjChangeRequest refused, " << requester << " may not change " << text.str()
                                                    << ", another node owns it. Error code: " << rc);
    }

    if (rc >= 0 && header.TypeID == m_Gate.getWithheldAttrib().typeId &&
        view.payload.m_ObjContentType == EObjContentType_Attrib) {
        // A change to the withheld attribute's type, sent as an attribute, has its proof taken by
        // the gate. The gate may rewrite the request and its view, so the apply's header is copied
        // again from the view.
        rc = m_Gate.takePasswordProof(request, view, handle);
        header = view.payload.m_ObjHeader;
    }

    // Every group the request writes must be writable for the requester, and every change carries
    // the time the MainUnit processed it (also in what is answered and published).
    if (rc >= 0) {
        // One group without write access, or no rights object at all, refuses the change. Once one
        // group fails, the later ones are not asked.
        bool ok = true;
        for (const ObjRequestPart& part : view.parts)
            ok = ok && m_C.rights && m_C.rights->writeAccess(request.getRequesterType(), requester, handle,
                                                             part.groupIndex) >= 0;
        // The change time is set before the result is chosen, so the answer and the publication
        // carry it.
        view.changeTime = now;
        // The body's read result replaces the earlier rc. A negative bodyResult wins over missing
        // write access. With bodyResult 0 and one group refused, the result is NO_WRITE_ACCESS.
        rc = view.bodyResult;
        if (rc >= 0 && !ok) rc = Result::NO_WRITE_ACCESS;
    }
    return rc;
}

std::int32_t MURequests::applyObjChange(RequestMsg& request, ObjRequestView& view, ObjHeader& header,
                                       ObjHandle* handle, std::uint64_t now, std::uint8_t& group) {
    ObjManager& store = *m_C.store;
    // Runs inside the commit with the store lock held.
    store.getLock().assertHeld();  // a step of processObjChangeRequest's commit, under its hold
    ObjectRequest& payload = view.payload;
    // Each reader starts at the start of the request's body.
    request.setReadPos(view.bodyStart);
    bool force = true;
    switch (payload.m_ObjContentType) {
    case EObjContentType_Object: {
        GroupMask changed;
        return ObjMsgReaderWriter::readObj(header, &store, handle, request, true, force, &changed, now);
    }
    case EObjContentType_Group:
        // readGrp sets group, which persist later uses to write only that group.
        return ObjMsgReaderWriter::readGrp(header, &store, handle, request, group, true, force, now);
    default:
        break;
    }
    // The first part is copied because readObjRequestView below rewrites view.parts. The copy
    // keeps the attribute's group and dim.
    const ObjRequestPart attr = view.parts.front();
    group = attr.groupIndex;
    std::uint16_t dim = 0;
    // dim is the array length stored before the change.
    std::int32_t rc = store.getDim(handle, attr.groupIndex, dim);
    std::uint8_t index = 0;
    if (rc >= 0) rc = ObjMsgReaderWriter::readAttr(header, &store, handle, request, index, true, force, now);
    // For example, a stored length of 3 and a request with length 5 make the whole group be sent
    // instead of the attribute.
    if (rc >= 0 && attr.dim != dim) {
        // The length of the array changed: the whole group travels, so receivers keep its layout.
        // The request is rewritten as that group, and the view taken from it again.
        const ObjectRequest asked = payload;
        ObjectRequest asGroup(payload);
        asGroup.m_ObjContentType = EObjContentType_Group;
        rc = ObjMsgReaderWriter::writeGrpRequest(asGroup, &store, handle, request, attr.groupIndex);
        readObjRequestView(request, view);
        // The re-read view overwrote the payload. If the rewrite failed, the payload is set back
        // to what was asked, so the answer names the original request.
        if (rc < 0) payload = asked;
    }
    return rc;
}

std::int32_t MURequests::processObjChangeRequest(RequestMsg& request, ObjRequestView& view) {
    // Unlike the create request, this one also needs the own-services object.
    if (!m_C.store || !m_C.files || !m_C.ddi || !m_C.own) return Result::NOT_INITIALISED;
    PublishMsg& publication = m_Publications.outgoing();
    ObjManager& store = *m_C.store;
    ObjectRequest& payload = view.payload;
    // The apply's own copy: what is answered and published keeps the request's header.
    ObjHeader header = payload.m_ObjHeader;
    const Binary16 requester = request.getRequesterID();
    // Taken once before the lock, so the check and the apply stamp the same time.
    const std::uint64_t now = KMTime::getCurrentTime();
    Lock lock(store.getLock());
    // The history hears of the change once it is written; of one that could not be, never.
    ObjManager::HistoryHold history(store);
    ObjHandle* handle = nullptr;
    const std::int32_t checked = checkObjChange(request, view, header, handle, now);

    // One snapshot of the own services and one of the MainUnits serve both looks at the filters,
    // before and after the change; they hold a reference on each entry until the sends are done.
    ChangeReceivers& lists = m_ChangeReceivers;
    // Collected only after a passed check. releaseChangeReceivers releases them on every path.
    if (checked >= 0) {
        m_C.own->getServices(lists.local);
        m_C.ddi->getMUs(lists.mainUnits);
    }
    // The same selector is given as the before and the after test, and both read the same handle.
    // The object's state on each side of the change decides whether a receiver keeps, loses or
    // gains it.
    const auto serviceSelects = [&](ServiceEntry* e) {
        return e->m_bConnected && e->m_ServiceID != requester && e->isObjInFilters(handle);
    };
    const auto mainUnitSelects = [&](MUEntry* e) { return e->m_bConnected && selectedByServicesOf(*e, handle); };
    // Keep and lose get the change itself, gain the whole object, still as a normal publication.
    std::optional<ObjectPublish> publish;
    // The None frame builds the publication from the payload, which may already be rewritten,
    // together with the request's dump. The Gain frame for an attribute or group change
    // dereferences the publish that the None frame built, so None must be framed first.
    auto frame = [&](EFanOut kind, std::int32_t rc) -> std::int32_t {
        if (kind == EFanOut::None) {
            publish.emplace(payload);
            publish->m_ObjHeader = payload.m_ObjHeader;
            publication.clearConsumers();
            return frameFromView(publication, *publish, request, view, Result::OBJ_PUBLISH_HEAD_WRITE,
                                 Result::OBJ_PUBLISH_HEADER_WRITE);
        }
        // A whole-object change already carries the object, so its Gain frame is the same
        // publication.
        if (kind != EFanOut::Gain || payload.m_ObjContentType == EObjContentType_Object) return rc;
        store.getLock().assertHeld();  // the commit's fan-out, under the hold taken above
        ObjProps props;
        rc = store.getObjProperties(handle, props);
        // A receiver gaining the object gets all of it, written from the object's properties, not
        // just the changed group.
        if (rc >= 0)
            rc = ObjMsgReaderWriter::writeObjPublish(*publish, &store, handle, props, publication, nullptr, false);
        return rc;
    };
    MUChangeSender sender(m_Delivery, publication);
    sender.services(lists.local, lists.services, serviceSelects, serviceSelects);
    sender.mainUnits(lists.mainUnits, lists.remote, mainUnitSelects, mainUnitSelects);
    sender.frame(frame);

    // What the change overwrites: its group, or every group of a whole object.
    auto keep = [&](ObjUndo& undo) {
        if (payload.m_ObjContentType == EObjContentType_Object)
            undo.keepObject(handle);
        else
            undo.keepGroup(handle, view.parts.front().groupIndex);
    };
    // Filled by the apply. persist reads it, so persist must run after the apply.
    std::uint8_t group = 0;
    auto apply = [&] { return applyObjChange(request, view, header, handle, now, group); };
    const bool whole = payload.m_ObjContentType == EObjContentType_Object;
    // A whole object is written whole; a group or attribute change writes only its group.
    auto persist = [&] { return whole ? m_C.files->writeObject(handle) : m_C.files->writeObjectGroup(handle, group); };
    auto undone = [&](std::int32_t code) {
        m_Publications.reportUnwrittenChange(handle, "processObjChangeRequest", code);
    };
    auto answer = [&](std::int32_t rc) -> std::int32_t {
        ObjectResponse response(payload);
        // A failure is answered with its code, and the send's result is returned in place of rc.
        if (rc < 0) {
            response.m_ErrorCode = rc;
            return sendObjectResponse(request, view, response);
        }
        // If the changed object is no longer selected by the requesting service's filters, the
        // answer is marked EObjPublication_Last. After a success, the send's result is ignored and
        // rc is returned.
        if (request.getRequesterType() == EDDIEndpointType_Service &&
            m_Delivery.isObjNotSelectedByService(handle, requester))
            response.m_ObjDistributionCase = EObjPublication_Last;
        sendObjectResponse(request, view, response);
        return rc;
    };
    // created keeps its default value: a change never makes an object.
    ObjChange change{.handle = handle, .undo = &m_Publications.changeUndo(), .history = &history, .keep = keep,
                     .apply = apply, .persist = persist, .undone = undone, .answer = answer, .sender = &sender};
    const std::int32_t rc = commitObjChange(store, change, checked);
    return releaseChangeReceivers(handle, rc);
}

// The fan-outs are cleared and the snapshot lists give back their entry references. The handle is
// freed if a lookup set it, even when the check failed.
std::int32_t MURequests::releaseChangeReceivers(ObjHandle* handle, std::int32_t rc) {
    ChangeReceivers& lists = m_ChangeReceivers;
    lists.services.clear();
    lists.remote.clear();
    m_Delivery.releaseServiceReceivers(lists.local);
    m_Delivery.releaseMUReceivers(lists.mainUnits);
    if (handle) freeObjHandle(m_C.store, handle);
    return rc;
}

// ------------------------------------------------------------------ answers to this MainUnit's requests

std::int32_t MURequests::onResponse(ResponseMsg* msg) {
    if (!msg) return 0;
    ResponseMsg& response = *msg;
    // A late answer is still handled below, each type deciding for itself what lateness means.
    const bool late = response.isRequestTimedOut();
    if (late)
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                "processing ResponseMsg warning, corresponding request timed out, ResponseMsg: " << response);
    std::int32_t rc = 0;
    bool processed = true;
    switch (response.getDataType()) {
    case ECustomMsgDataType_SyncResponse:
        // A late sync answer, or one without synchronisation or connector, is not processed. It is
        // only logged at debug level with rc 0.
        if (late || !m_C.synchronisation || !m_C.ddi)
            processed = false;
        else
            rc = m_C.synchronisation->processSyncResponseMU(response, *m_C.ddi, m_Frame);
        break;
    case ECustomMsgDataType_BackupResponse: {
        // Also a late answer: its request counts once, when it timed out or now.
        BackupResponse answer;
        response.setReadPos(0);
        // An unreadable backup answer still counts, with BACKUP_UNREADABLE as its code. rc stays
        // 0.
        const std::int32_t code = answer.read(response) ? answer.m_ErrorCode : Result::BACKUP_UNREADABLE;
        std::ostringstream os;
        printBackupResponse(os, answer);
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "Receive backup-response: " << os.str());
        m_Frame.getBackups().countDownBackup(response.getReqID(), response.getResponderID(), code);
        break;
    }
    case ECustomMsgDataType_BackupFilesResponse:
        // A files answer is handled only while a restore is pending; otherwise it is not
        // processed.
        if (m_Frame.getBackups().isRestorePending())
            rc = m_Frame.getBackups().onBackupFilesResponse(response);
        else
            processed = false;
        break;
    case ECustomMsgDataType_LogOnResponse:
    case ECustomMsgDataType_ObjectResponse:
        // Both answer types print to standard output and end as NOT_SERVED.
        std::cout << "ECustomMsgDataType_LogOnResponse response received" << std::endl;
        rc = Result::NOT_SERVED;
        break;
    case ECustomMsgDataType_LogOffResponse:
    case ECustomMsgDataType_SessionResponse:
    case ECustomMsgDataType_HistResponse:
    case ECustomMsgDataType_TransactionResponse:
    case ECustomMsgDataType_NodeInfoResponse:
    case ECustomMsgDataType_SystemsInfoResponse:
    case ECustomMsgDataType_SystemChangeResponse:
    case ECustomMsgDataType_RestoreResponse:
    case ECustomMsgDataType_ReservedResponse:
    case ECustomMsgDataType_CommandResponse:
        rc = Result::NOT_SERVED;
        break;
    case ECustomMsgDataType_GenericResponse: {
        // A node could not serve a files request (the pending restore ends) or a backup request.
        GenericResponse refusal;
        response.setReadPos(0);
        const bool read = refusal.read(response);
        // A refused files request ends the pending restore, and only while one is pending. A
        // refused backup request counts that part as answered. A code that is not negative is
        // replaced by NOT_SERVED, so both always record a failure. rc is the refusal's own code.
        if (read && m_Frame.getBackups().isRestorePending() && refusal.m_ResponseType == ECustomMsgDataType_BackupFilesRequest) {
            m_Frame.getBackups().abandonPendingRestore(refusal.m_ErrorCode < 0 ? refusal.m_ErrorCode : Result::NOT_SERVED);
            rc = refusal.m_ErrorCode;
        } else if (read && refusal.m_ResponseType == ECustomMsgDataType_BackupRequest) {
            // A part that cannot back up has answered all the same: it counts, with its failure.
            m_Frame.getBackups().countDownBackup(response.getReqID(), response.getResponderID(),
                            refusal.m_ErrorCode < 0 ? refusal.m_ErrorCode : Result::NOT_SERVED);
            rc = refusal.m_ErrorCode;
        } else {
            // An unreadable refusal, or one for any other request, is NOT_SERVED.
            rc = Result::NOT_SERVED;
        }
        break;
    }
    default:
        // A data type with no case is logged as an error with UNHANDLED.
        rc = Result::UNHANDLED;
        break;
    }
    // An unprocessed answer always has rc 0 and is logged only at debug level.
    if (processed && rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "processing ResponseMsg failed, Error code: " << rc << ", ResponseMsg: " << response);
    else if (processed && rc > 0)
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                "processing ResponseMsg warning, Error code: " << rc << ", ResponseMsg: " << response);
    else
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "processing ResponseMsg, ResponseMsg: " << response);
    return rc;
}

std::int32_t MURequests::onRequestTimeout(RequestMsg* msg, std::uint64_t elapsed) {
    if (!msg) return 0;
    // The synchronisation is stopped only when it still awaits this request's answer from this
    // responder.
    if (msg->getDataType() == ECustomMsgDataType_SyncRequest) {
        // Only the synchronisation that still waits for this answer ends: a request whose
        // synchronisation ended otherwise (its link lost, say) leaves the one running now alone.
        if (m_C.synchronisation && m_C.ddi &&
            m_C.synchronisation->awaitsAnswer(msg->getReqID(), msg->getResponderID())) {
            m_C.synchronisation->stop();
            if (MUEntry* remote = m_C.ddi->getMU(msg->getResponderID())) {
                // Sync times are cleared and the next sync request is made due now, so that
                // MainUnit's link retries on its next check. The entry is released after use.
                remote->clearSyncTimes();
                // Due at once: the link's next check retries.
                remote->m_nNextSyncRequest = KessTools::KMTime::getCurrentTime();
                m_C.ddi->releaseMU(remote);
            }
            // The frame goes back to MU_STARTED only when a waiting synchronisation was stopped.
            m_Frame.setState(MU_STARTED);
        }
    } else if (msg->getDataType() == ECustomMsgDataType_BackupRequest &&
               msg->getRequesterID() == m_C.conf.MainUnitID) {
        // A part that never answers counts as answered with the failure.
        m_Frame.getBackups().countDownBackup(msg->getReqID(), msg->getResponderID(), Result::NOT_ANSWERED);
    } else if (msg->getDataType() == ECustomMsgDataType_BackupFilesRequest) {
        // Any files request that timed out ends the pending restore with NOT_ANSWERED, whoever
        // sent it. Only this MainUnit's own backup requests are counted down above.
        m_Frame.getBackups().abandonPendingRestore(Result::NOT_ANSWERED);
    }
    // Every timeout is logged as a warning, and 0 is always returned.
    KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
            "Request timeout event processed, timeSpan=" << elapsed << "ms, RequestMsg: " << *msg);
    return 0;
}

}  // namespace KessVaro
