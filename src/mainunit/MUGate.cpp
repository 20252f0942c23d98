// What the MainUnit takes from its local services (see MUGate.h).

#include "KessVaro/WellKnownIDs.h"
#include "mainunit/MUGate.h"

#include <algorithm>
#include <cstring>

#include "KessTools/Logger.h"
#include "platform/tools/ThreadScratch.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/Results.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "mainunit/MUAccessRights.h"
#include "mainunit/MUFrame.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"

namespace KessVaro {

using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {


// Objects whose change decides who may do what: users, their right filters (FilterBase), and the
// configuration held in the MainUnit object (the administrator's code variant among it) and the
// System object.
bool isGuardedType(std::uint32_t typeId) {
    switch (typeId) {
    case MUFrame::USER_TYPE:
    case TypeID::FILTER_BASE:
    case MUFrame::MAINUNIT_TYPE:
    case MUFrame::SYSTEM_TYPE:
        return true;
    default:
        return false;
    }
}

// Only object and sync publications of System-classified objects count as node objects;
// transaction publications never do.
bool isNodeObjPublication(const ObjMsgLayout& layout) {
    const bool publication = layout.dataType == ECustomMsgDataType_ObjectPublish ||
                             layout.dataType == ECustomMsgDataType_SyncPublishObj;
    return publication && layout.classifier == EObjClassifier_System;
}

}  // namespace

// Keeps the addresses of the frame's pointers, not their values, so the gate sees what init and
// deinit set later; those pointers must outlive the gate.
MUGate::MUGate(ObjManager*& store, MUEntry*& own, MUAccessRights*& rights,
               std::unique_ptr<MUAuthentication>& authentication)
    : m_ppStore(&store), m_ppOwn(&own), m_ppRights(&rights), m_pAuthentication(&authentication) {}

// Returns false without an own entry or for an unknown service; a found entry is read for its flag
// and then given back.
bool MUGate::isServiceLoggedOn(const Binary16& serviceId) {
    if (!own()) return false;
    ServiceEntry* service = own()->getService(serviceId);
    const bool loggedOn = service && service->m_bAuthenticated;
    if (service) own()->releaseService(service);
    return loggedOn;
}

// Only service senders are checked, and any other sender passes with 0. A kind marked beforeLogOn
// skips the log-on check; otherwise a service that has not logged on is refused with
// NOT_AUTHENTICATED.
std::int32_t MUGate::admitRequest(RequestMsg& request, const ObjRequestView* view, bool beforeLogOn) {
    if (request.getSenderType() != EDDIEndpointType_Service) return 0;
    const Binary16 service = request.getRequesterID();
    if (!beforeLogOn && !isServiceLoggedOn(service)) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(MUFrame::kLoc),
                "request of service " << service << " refused, the service has not logged on, data type "
                                      << request.getDataType() << ". Error code: " << Result::NOT_AUTHENTICATED);
        return Result::NOT_AUTHENTICATED;
    }
    // Of the requests only object requests carry objects, read once by the dispatch.
    if (view && view->whole)
        for (const ObjRequestPart& part : view->parts)
            restoreWithheld(request, view->payload.m_ObjHeader.TypeID, view->payload.m_ObjHeader.ID, part);
    return 0;
}

// Before log-on, a beforeLogOn kind passes only as the sync record with syncState 2 or as the
// service's own Service object; everything else is refused. Once admitted, node objects other than
// the Service object are refused, and non-transaction changes of guarded types go through
// checkServiceRights. Only a message that passes all checks gets its withheld values restored.
std::int32_t MUGate::admitPublication(PublishMsg& msg, bool beforeLogOn) {
    if (msg.getSenderType() != EDDIEndpointType_Service) return 0;
    const Binary16 service = msg.getSenderID();
    struct PublicationLayout {};
    KessTools::ThreadScratch<ObjMsgLayout, PublicationLayout> scratch;
    ObjMsgLayout& layout = *scratch;
    const bool object = readObjMsgLayout(msg, layout);
    const bool endRecord = layout.dataType == ECustomMsgDataType_SyncPublishObj && layout.syncState == 2;
    // Before its log-on a service describes itself (its Service object) and synchronises.
    const bool ownDescription = object && isNodeObjPublication(layout) && layout.typeId == MUFrame::SERVICE_OBJ_TYPE;
    if (!(beforeLogOn && (endRecord || ownDescription)) && !isServiceLoggedOn(service)) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(MUFrame::kLoc),
                "publication of service " << service << " refused, the service has not logged on, data type "
                                          << msg.getDataType() << ". Error code: " << Result::NOT_AUTHENTICATED);
        return Result::NOT_AUTHENTICATED;
    }
    // A message that is not an object message has nothing to check or restore.
    if (!object) return 0;
    std::int32_t rc = 0;
    // The only node object a service describes is its own Service object.
    if (isNodeObjPublication(layout) && layout.typeId != MUFrame::SERVICE_OBJ_TYPE) rc = Result::NO_WRITE_ACCESS;
    // A transaction's objects are checked when it is committed.
    if (rc == 0 && layout.dataType != ECustomMsgDataType_TransPublishObj && isGuardedType(layout.typeId))
        rc = checkServiceRights(layout, service);
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(MUFrame::kLoc),
                "publication of service " << service << " refused, it may not change object " << layout.id
                                          << " of type " << layout.typeId << ". Error code: " << rc);
        return rc;
    }
    restoreWithheld(msg, layout);
    return 0;
}

// With no rights object or no store, the change is refused. For an object not yet in the store,
// the service's right to create its type decides. For a stored object, every written part's group
// must be writable; the first refusal sets NO_WRITE_ACCESS, and the remaining parts are not
// checked.
std::int32_t MUGate::checkServiceRights(const ObjMsgLayout& layout, const Binary16& service) {
    MUAccessRights* rights = *m_ppRights;
    if (!rights || !store()) return Result::NO_WRITE_ACCESS;
    Lock lock(store()->getLock());
    ObjHandle* handle = nullptr;
    if (store()->getObj(handle, layout.typeId, layout.id) < 0)
        return rights->createAccess(EDDIEndpointType_Service, service, layout.typeId) < 0
                   ? Result::NO_WRITE_ACCESS
                   : 0;
    std::int32_t rc = 0;
    for (const ObjDumpPart& part : layout.parts)
        if (rc == 0 && rights->writeAccess(EDDIEndpointType_Service, service, handle, part.groupIndex) < 0)
            rc = Result::NO_WRITE_ACCESS;
    freeObjHandle(store(), handle);
    return rc;
}

void MUGate::restoreWithheld(CustomMsg& msg, const ObjMsgLayout& layout) {
    for (const ObjDumpPart& part : layout.parts) restoreWithheld(msg, layout.typeId, layout.id, part);
}

// Acts only when a withheld attribute is set, the type is the withheld one and a store exists. The
// part must be that attribute, exactly one Binary16 wide and all zeros; a non-zero byte means the
// service sent a value of its own, which is kept. The stored digest is then copied into the frame
// in place; if the object or attribute can't be read, the zeros stay.
void MUGate::restoreWithheld(CustomMsg& msg, std::uint32_t typeId, const Binary16& id, const ObjDumpPart& part) {
    if (!m_Withheld.isSet() || typeId != m_Withheld.typeId || !store()) return;
    // One digest, as the service got it: all zeros.
    std::uint8_t* bytes = msg.getFrame() + part.offset;
    if (!m_Withheld.holds(part) || part.size != Binary16::SIZE ||
        std::any_of(bytes, bytes + part.size, [](std::uint8_t b) { return b != 0; }))
        return;
    Lock lock(store()->getLock());
    ObjHandle* handle = nullptr;
    Binary16 stored;
    if (store()->getObj(handle, typeId, id) >= 0 &&
        store()->getAttrib<DT::Binary16>(handle, m_Withheld.attrIndex, &stored, 0) >= 0)
        std::memcpy(bytes, stored.data(), Binary16::SIZE);
    if (handle) freeObjHandle(store(), handle);
}

// Returns 0 (not a password change) when there are no parts, when the first part is not the
// withheld attribute with two Binary16 values, or when the payload can't be read. Otherwise the
// first 16 bytes are the new digest and the next 16 the old one. Only a service requester with
// authentication available gets its old digest checked for the user object's ID.
std::int32_t MUGate::takePasswordProof(RequestMsg& request, ObjRequestView& view, ObjHandle* handle) {
    if (view.parts.empty()) return 0;
    const ObjRequestPart attr = view.parts.front();
    if (attr.attrIndex != m_Withheld.attrIndex || attr.dim != 2 || attr.size != 2 * Binary16::SIZE) return 0;
    std::uint8_t digests[2 * Binary16::SIZE];
    // The part's offset counts from the frame start, while readPayload counts from the payload
    // base: an offset of 120 with a base of 40 reads at 80.
    std::uint32_t at = attr.offset - request.getPayloadBase();
    if (!request.readPayload(at, digests, sizeof digests)) return 0;
    const Binary16 newDigest(digests);
    const Binary16 oldDigest(digests + Binary16::SIZE);
    MUAuthentication* authentication = m_pAuthentication->get();
    if (request.getRequesterType() != EDDIEndpointType_Service || !authentication) return Result::WRONG_PASSWORD;
    const std::int32_t rc = authentication->checkPasswordChange(view.payload.m_ObjHeader.ID, oldDigest,
                                                                   request.getRequesterID());
    if (rc != 0) return rc;
    // From here on it is the change of the digest alone, as every writer and receiver knows it.
    KessTypes::KVAArray value(KessTypes::EDataType_BINARY16);
    value.add(newDigest);
    // The attribute is rewritten through a one-value array holding only the new digest, so the
    // request no longer carries the old one.
    ObjectRequest single(view.payload);
    ObjHandle* h = handle;
    store()->getLock().assertHeld();  // the change request's processing holds it around the whole change
    std::int32_t written = ObjMsgReaderWriter::writeAttrRequest(single, store(), h, request, attr.attrIndex, value);
    if (written < 0) return written;
    // The request is another one now: the view is taken from it again.
    if (readObjRequestView(request, view) != 0) return Result::OBJ_REQUEST_HEAD_READ;
    return 0;
}

}  // namespace KessVaro
