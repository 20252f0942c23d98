// Publications reaching the MainUnit: a change is applied, persisted and handed on to the local
// services whose filters select the object (those that keep, lose and gain it apart); node objects
// introduce services and MainUnits, filter objects become subscriptions.

#include <algorithm>
#include <optional>
#include <sstream>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTypes/Convert.h"
#include "KessVaro/Filters.h"
#include "KessVaro/LogEntryPush.h"
#include "KessVaro/Results.h"
#include "KessVaro/WellKnownIDs.h"
#include "ddi/MsgRouting.h"
#include "ddi/TCPConnectorMainUnit.h"
#include "ddi/LogMsgProcessing.h"
#include "ddi/ShortMsgProcessing.h"
#include "ddi/WellKnownAttribs.h"
#include "ddi/messages/ObjMsgReaderWriter.h"
#include "files/BinFileMng.h"
#include "node/CommitPath.h"
#include "mainunit/MUAccessRights.h"
#include "mainunit/MUChangeSender.h"
#include "mainunit/MUFrame.h"
#include "mainunit/MUPublications.h"
#include "objstore/FanOut.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/Select.h"

namespace KessVaro {

using KessTypes::Binary16;
using Lock = KessTools::CriticalSection::Lock;

namespace {

// Reads a Bool attribute of the object, seeded with the fallback; any negative result from
// getAttrib returns the fallback instead, and any non-zero byte counts as true. The handle goes
// through the local copy h, so the caller's pointer is never the one handed to getAttrib.
bool readBool(ObjManager& store, ObjHandle* handle, std::uint8_t index, bool fallback) {
    unsigned char value = fallback ? 1 : 0;
    ObjHandle* h = handle;
    if (store.getAttrib<DT::Bool>(h, index, reinterpret_cast<DT::Bool::type*>(&value), 0) < 0) return fallback;
    return value != 0;
}

// Reads the filter's mode byte (FILTER_ATTRIB_MODE) and returns the fallback when the read fails;
// subscribe and processFilterObjPublish pass 1 as that fallback.
std::uint8_t readKind(ObjManager& store, ObjHandle* handle, std::uint8_t fallback) {
    unsigned char value = fallback;
    ObjHandle* h = handle;
    if (store.getAttrib<DT::Byte>(h, FILTER_ATTRIB_MODE, &value, 0) < 0) return fallback;
    return value;
}

// Returns Binary16::EMPTY whenever getAttrib fails, so callers that pass no rc cannot tell a
// failed read from an empty ID; rc, when given, receives the raw result.
Binary16 readID(ObjManager& store, ObjHandle* handle, std::uint8_t index, std::int32_t* rc = nullptr) {
    Binary16 value;
    ObjHandle* h = handle;
    const std::int32_t r = store.getAttrib<DT::ID>(h, index, &value, 0);
    if (rc) *rc = r;
    return r < 0 ? Binary16::EMPTY : value;
}

// The service that executes the filter (empty: none), with an ERROR when it cannot be read.
Binary16 readFilterTarget(ObjManager& store, ObjHandle* handle, const ObjHeader& header, std::int32_t& rc) {
    // rc is set by readID, so a negative rc both triggers the log line below and leaves the
    // returned target EMPTY.
    const Binary16 target = readID(store, handle, FILTER_ATTRIB_SERVICE_ID, &rc);
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUPublications::kLoc),
                "getting 'ServiceID' of filter " << header.ID << " failed, error code " << rc);
    return target;
}

// A service may change only what no other node owns.
bool ownedByOther(ObjManager& store, ObjHandle* handle, const Binary16& publisher) {
    // Only a readable, non-empty owner that differs from the publisher counts as foreign: an
    // unreadable owner, an EMPTY owner or the publisher itself all give false, and the change goes
    // ahead.
    Binary16 owner;
    ObjHandle* h = handle;
    if (store.getObjOwner(h, owner) < 0) return false;
    return owner != Binary16::EMPTY && owner != publisher;
}

// Logs under MUFrame::kLoc, not MUPublications::kLoc, with the object's header printed and
// Result::NO_WRITE_ACCESS as the code; it only logs, and each caller returns that code itself.
void logRefusal(const char* what, const ObjHeader& header, const Binary16& who) {
    std::ostringstream text;
    printObjHeader(text, header);
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
            what << " refused, " << who << " may not change " << text.str()
                 << ". Error code: " << Result::NO_WRITE_ACCESS);
}

}  // namespace

// Holds references only, so the context, frame, delivery and gate must outlive this object.
MUPublications::MUPublications(MUContext& context, MUFrame& frame, MUDelivery& delivery, MUGate& gate)
    : m_C(context), m_Frame(frame), m_Delivery(delivery), m_Gate(gate) {}

// Both prepared messages get the same system ID and this MainUnit as sender; publishState later
// sends m_Publish to services and m_PublishMU to MainUnits.
void MUPublications::prepare(const Binary16& systemId, const Binary16& own) {
    for (PublishMsg* msg : {&m_Publish, &m_PublishMU}) {
        msg->setSystemID(systemId);
        msg->setSender(EDDIEndpointType_MainUnit, own);
    }
}

// ------------------------------------------------------------------ dispatch

std::span<const MUPublications::Kind> MUPublications::kinds() {
    // Every kind handled here arrives as a Publish message.
    constexpr EDDIMsgType P = EDDIMsgType_Publish;
    // Each row gives the kind's name, message type, handler and the flag that onPublish passes on
    // to admitPublication. Only ObjectPublish and SyncPublishObj carry true. The table is a
    // function-local static, built once.
    static const Kind kKinds[] = {
        {KVA_MSG_KIND(ObjectPublish), P, &MUPublications::onObjectPublish, true},
        {KVA_MSG_KIND(SyncPublishObj), P, &MUPublications::onSyncPublishObj, true},
        {KVA_MSG_KIND(TransPublishObj), P, &MUPublications::onTransPublishObj, false},
        {KVA_MSG_KIND(LogEntryPush), P, &MUPublications::onLogEntryPush, false},
        {KVA_MSG_KIND(ShortMessage), P, &MUPublications::onShortMessage, false},
    };
    // The span refers to the static array, so it stays valid for the whole run.
    return kKinds;
}

// Chooses the level the result will be logged at (0 → DEBUG, negative → ERROR, positive → WARN)
// and says whether the logger would print it. For example, rc = 3 needs a logger level at or below
// WARN, so handlers skip building payload text that would never be shown.
bool MUPublications::PublishWork::wantText(std::int32_t rc) {
    const int level = rc == 0 ? KessTools::ELogLevel_DEBUG : rc < 0 ? KessTools::ELogLevel_ERROR : KessTools::ELogLevel_WARN;
    return KessTools::Logger::getInstance().getLogLevel() <= level;
}

std::int32_t MUPublications::onPublish(PublishMsg* msg) {
    // A null message is ignored and counts as success.
    if (!msg) return 0;
    // kind is null for a data type missing from the table; the gate is still consulted, with the
    // flag false.
    const Kind* kind = findMsgKind(kinds(), msg->getDataType());
    PublishWork work;
    // Rewinds the message so that the gate and then the handler read the payload from its start.
    msg->setReadPos(0);
    std::int32_t rc = m_Gate.admitPublication(*msg, kind && kind->beforeLogOn);
    // A handler runs only when the gate admitted the message and the kind is known; an admitted
    // but unknown kind ends as Result::UNHANDLED.
    if (rc == 0 && kind) {
        work.name = kind->name;
        rc = (this->*kind->handle)(*msg, work);
    } else if (rc == 0) {
        rc = Result::UNHANDLED;
    }
    // Only handlers that set kindLine get the payload line. LogEntryPush and ShortMessage never
    // set it, and neither does a SyncPublishObj that fails early.
    if (work.kindLine) {
        if (rc == 0)
            KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), work.name << ": " << work.payloadText().str());
        else
            KVA_LOG(rc < 0 ? KessTools::ELogLevel_ERROR : KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                    work.name << ": " << work.payloadText().str() << ", error code " << rc);
    }
    // Independent of the line above, every publication gets one summary line whose level follows
    // the sign of rc.
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "processing PublishMsg failed, Error code: " << rc << ", PublishMsg: " << *msg);
    else if (rc > 0)
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                "processing PublishMsg warning, Error code: " << rc << ", PublishMsg: " << *msg);
    else
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "processing PublishMsg, PublishMsg: " << *msg);
    return rc;
}

// Reads the payload head and then the object header; either failure returns its own code before
// anything is logged.
std::int32_t MUPublications::onObjectPublish(PublishMsg& msg, PublishWork& work) {
    ObjectPublish payload;
    if (!payload.read(msg)) return Result::OBJ_PUBLISH_HEAD_READ;
    if (!readObjHeader(payload.m_ObjHeader, msg)) return Result::OBJ_PUBLISH_HEADER_READ;
    const std::uint8_t content = static_cast<std::uint8_t>(payload.m_ObjContentType);
    std::int32_t rc = 0;
    // The classifier chooses the path. System objects go to processNodeObjPublish, filters go to
    // processFilterObjPublish, and every other classifier goes to processObjPublish.
    if (payload.m_ObjClassifier == EObjClassifier_System) {
        rc = processNodeObjPublish(msg, payload.m_ObjHeader, content, static_cast<std::uint8_t>(payload.m_ObjAccessSpecifier));
    } else if (payload.m_ObjClassifier == EObjClassifier_Filter) {
        rc = processFilterObjPublish(msg, payload.m_ObjHeader, content, ECustomMsgDataType_ObjectPublish);
    } else {
        // force is false only when the distribution reason is 1. The filter ID is handed on so
        // that processObjPublish can find the filter's owner.
        bool force = payload.m_ObjDistributionReason != 1;
        rc = processObjPublish(msg, payload.m_ObjHeader, force, content, &payload.m_FilterID);
    }
    work.kindLine = true;
    // The payload text is built only when wantText says the result's level would be printed.
    if (PublishWork::wantText(rc)) printObjectPublish(work.payloadText(), payload);
    return rc;
}

std::int32_t MUPublications::onSyncPublishObj(PublishMsg& msg, PublishWork& work) {
    // Without a synchronisation part, sync publications are not handled at all.
    if (!m_C.synchronisation) return Result::UNHANDLED;
    SyncPublishObj payload;
    // processSyncPublishMU fills payload from msg, and any non-zero result returns here before
    // kindLine is set, so no payload line is logged.
    std::int32_t rc = m_C.synchronisation->processSyncPublishMU(payload, msg, m_Frame);
    if (rc != 0) return rc;
    // SyncState 2 carries no object. For a guest connection whose sender is a MainUnit, that
    // MainUnit's entry gets signalSyncResult(1), and the reference taken by getMU is released
    // right after.
    if (payload.m_SyncState == 2) {
        if (m_C.conf.ExternalCommunication.ConnectAsGuest && msg.getSenderType() == EDDIEndpointType_MainUnit && m_C.ddi) {
            if (MUEntry* sender = m_C.ddi->getMU(msg.getSenderID())) {
                sender->signalSyncResult(1);
                m_C.ddi->releaseMU(sender);
            }
        }
    } else if (payload.m_ObjClassifier == EObjClassifier_System) {
        rc = processNodeObjPublish(msg, payload.m_ObjHeader, EObjContentType_Object,
                                   static_cast<std::uint8_t>(payload.m_ObjAccessSpecifier));
    } else if (payload.m_ObjClassifier == EObjClassifier_Filter) {
        rc = processFilterObjPublish(msg, payload.m_ObjHeader, EObjContentType_Object, ECustomMsgDataType_SyncPublishObj);
    } else {
        // An object from synchronisation is applied unforced.
        bool force = false;
        rc = processObjPublish(msg, payload.m_ObjHeader, force, EObjContentType_Object, nullptr);
    }
    work.kindLine = true;
    if (PublishWork::wantText(rc)) {
        work.payloadText() << "ObjAccessSpecifier: " << payload.m_ObjAccessSpecifier
                           << ", ObjClassifier: " << payload.m_ObjClassifier << ", SyncState: " << payload.m_SyncState
                           << ", ";
        printObjHeader(work.payloadText(), payload.m_ObjHeader);
    }
    return rc;
}

std::int32_t MUPublications::onTransPublishObj(PublishMsg& msg, PublishWork& work) {
    TransPublishObj payload;
    std::int32_t rc = 0;
    // A transaction from a local service is handled wholly by the transaction part; without it, or
    // without the DDI, the result is UNHANDLED.
    if (msg.getSenderType() == EDDIEndpointType_Service) {
        if (!m_C.transaction || !m_C.ddi) return Result::UNHANDLED;
        rc = m_C.transaction->processTransPublishMU(payload, *m_C.ddi, msg, m_Frame);
    } else {
        // From any other sender the payload is read here and the object applied with force true.
        if (!payload.read(msg) || !readObjHeader(payload.m_ObjHeader, msg)) return Result::TRANSACTION_PUBLISH_READ;
        bool force = true;
        rc = processObjPublish(msg, payload.m_ObjHeader, force, EObjContentType_Object, nullptr);
    }
    work.kindLine = true;
    if (PublishWork::wantText(rc)) {
        work.payloadText() << "TransID: " << payload.m_TransID << ", State: " << payload.m_State
                           << ", RequesterID: " << payload.m_RequesterID << ", ";
        printObjHeader(work.payloadText(), payload.m_ObjHeader);
    }
    return rc;
}

std::int32_t MUPublications::onLogEntryPush(PublishMsg& msg, PublishWork&) {
    LogEntryPush entry;
    const std::int32_t rc = LogMsgProcessing::readLogEntryPush(msg, entry);
    // The entry is passed to this process's logger with its own level, origin and text; the result
    // of reading it is what is returned.
    KessTools::Logger::getInstance().log(static_cast<KessTools::ELogLevel>(entry.m_Level),
                                         KessTypes::Convert::toAString(entry.m_Origin),
                                         KessTypes::Convert::toAString(entry.m_Text));
    return rc;
}

std::int32_t MUPublications::onShortMessage(PublishMsg& msg, PublishWork&) {
    ShortMessage message;
    const std::int32_t rc = ShortMsgProcessing::receiveShortMessage(msg, message);
    // The text is built only when DEBUG is enabled and the message was received without error.
    if (rc == 0 && KessTools::Logger::getInstance().getLogLevel() <= KessTools::ELogLevel_DEBUG) {
        std::ostringstream text;
        printShortMessage(text, message);
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "ShortMessage received: " << text.str());
    }
    return rc;
}

// ------------------------------------------------------------------ apply and distribute

std::int32_t MUPublications::applyPublished(PublishMsg& msg, ObjHeader& header, ObjHandle* handle, bool& force,
                                           std::uint8_t contentType, std::int16_t& written) {
    // Picks the reader by content type and records in written what persist must save: the group of
    // the attribute, the group read, or kWholeObject. An unknown content type reads nothing and
    // leaves written as the caller set it.
    ObjManager& store = *m_C.store;
    store.getLock().assertHeld();  // a step of processObjPublish's commit, under its hold
    switch (contentType) {
    case EObjContentType_Attrib: {
        std::uint8_t attr = 0;
        std::uint8_t group = 0;
        const std::int32_t rc = ObjMsgReaderWriter::readAttr(header, &store, handle, msg, attr, true, force, 0);
        // The group is recorded only when the attribute was read and its group can be found;
        // otherwise written stays unchanged and persist saves nothing.
        if (rc >= 0 && ObjManager::getGroupPropID(handle, attr, group) >= 0) written = group;
        return rc;
    }
    case EObjContentType_Group: {
        std::uint8_t group = 0;
        const std::int32_t rc = ObjMsgReaderWriter::readGrp(header, &store, handle, msg, group, true, force, 0);
        // written is set even when readGrp failed; persist checks the read result first, so a
        // failed group is never saved.
        written = group;
        return rc;
    }
    case EObjContentType_Object:
        written = kWholeObject;
        return ObjMsgReaderWriter::readObj(header, &store, handle, msg, true, force, nullptr, 0);
    default:
        return 0;
    }
}

// The frame lambda of processObjPublish forwards here once per fan-out kind, and every kind writes
// into the shared m_Publish.
std::int32_t MUPublications::framePublished(EFanOut kind, std::int32_t rc, PublishMsg& msg, ObjHandle* handle,
                                           std::uint8_t contentType, ObjectPublish& payload) {
    ObjManager& store = *m_C.store;
    store.getLock().assertHeld();  // processObjPublish's fan-out, under its commit's hold
    // Keep: the change as it came, or the whole object for a whole-object change; lose and gain the
    // whole object, marked as the last and the first they get.
    if (kind == EFanOut::Keep) return rc;
    // None fills m_Publish for the services that keep the object, with this MainUnit as publisher
    // and no consumers. It also stores the object's properties in m_Receivers.props, which the
    // Lose and Gain framing below reuses.
    if (kind == EFanOut::None) {
        rc = store.getObjProperties(handle, m_Receivers.props);
        if (rc < 0) return rc;
        m_Publish.setPublisher(EDDIEndpointType_MainUnit, m_C.own->m_MainUnitID);
        m_Publish.clearConsumers();
        if (contentType == EObjContentType_Object)
            return ObjMsgReaderWriter::writeObjPublish(payload, &store, handle, m_Receivers.props, m_Publish, nullptr,
                                                       false);
        // For an attribute or group change the incoming payload is copied unchanged, under the
        // incoming data type and version. A copy that does not fit gives OBJ_GRP_TOO_LARGE.
        m_Publish.setDataType(msg.getDataType());
        m_Publish.setDataVersion(msg.getDataVersion());
        return m_Publish.copyPayload(msg) ? 0 : Result::OBJ_GRP_TOO_LARGE;
    }
    // A failed change is never framed for losing or gaining services.
    if (rc < 0) return rc;
    // The whole object is written with the publication marked Last for Lose and First for Gain;
    // the properties used are the ones stored by the None call.
    payload.m_PublishObjPublication = kind == EFanOut::Lose ? EObjPublication_Last : EObjPublication_First;
    return ObjMsgReaderWriter::writeObjPublish(payload, &store, handle, m_Receivers.props, m_Publish, nullptr, false);
}

// ownerLocal says whose reference processObjPublish took. A local owner is released through this
// MainUnit's entry. A remote owner is released through the MainUnit entry that holds its service,
// looked up again here and then released itself.
void MUPublications::releaseFilterOwner(ServiceEntry* filterOwner, bool local) {
    // The filter owner's reference belongs to the entry that holds it.
    if (local) {
        m_C.own->releaseService(filterOwner);
    } else if (MUEntry* holder = m_C.ddi->getMUOfService(filterOwner->m_ServiceID, false)) {
        holder->releaseService(filterOwner);
        m_C.ddi->releaseMU(holder);
    }
}

std::int32_t MUPublications::processObjPublish(PublishMsg& msg, ObjHeader& header, bool& force, std::uint8_t contentType,
                                        const Binary16* filterId) {
    // Every piece this path touches must be present.
    if (!m_C.store || !m_C.files || !m_C.own) return Result::NOT_INITIALISED;
    ObjManager& store = *m_C.store;
    // Lookup and creation under the lock too: two links must not both create the object.
    Lock lock(store.getLock());
    // The history hears of the change once it is written; of one that could not be, never.
    ObjManager::HistoryHold history(store);
    // The sender is the link the message came over; the publisher is the endpoint that made the
    // change, and only a service publisher is checked for ownership.
    const Binary16 sender = msg.getSenderID();
    const Binary16 publisher = msg.getPublisherID();
    const bool byService = msg.getPublisherType() == EDDIEndpointType_Service;

    ObjHandle* handle = nullptr;
    // The handle from getObj is freed on refusal here and otherwise at the end of the function.
    if (store.getObj(handle, header.TypeID, header.ID) >= 0) {
        if (byService && ownedByOther(store, handle, publisher)) {
            freeObjHandle(m_C.store, handle);
            logRefusal("processObjPublish", header, publisher);
            return Result::NO_WRITE_ACCESS;
        }
    } else {
        // A missing object is created with no owner; header.created then tells keep and apply
        // whether this call made it.
        const std::int32_t rc = ObjMsgReaderWriter::getOrCreateObj(header, store, handle, &Binary16::EMPTY, true);
        if (rc < 0) return rc;
    }

    // One snapshot of the own services serves both looks at the filters, before and after the change;
    // it holds a reference on each entry until the sends are done.
    Receivers& lists = m_Receivers;
    // Filled with referenced entries that are released at the end, after the commit and its sends.
    m_C.own->getServices(lists.local);
    // A service that neither sent nor published the change (nor owns the filter named, whose entry
    // comes first before the change, selecting or not).
    ServiceEntry* filterOwner = nullptr;
    bool ownerLocal = false;
    // The filter owner is looked up only for publications not made by a service and only for a
    // non-empty filter ID. ownerLocal records which entry holds the reference.
    if (!byService && filterId && *filterId != Binary16::EMPTY) filterOwner = m_Delivery.getFilterOwnerService(*filterId, ownerLocal);
    // Excludes the link the change came from and, for a service publication, the publishing
    // service, so neither is sent its own change back.
    const auto isOther = [&](const ServiceEntry* s) {
        return s->m_ServiceID != sender && (!byService || s->m_ServiceID != publisher);
    };
    const auto isFilterOwner = [&](const ServiceEntry* s) {
        return filterOwner && s->m_ServiceID == filterOwner->m_ServiceID;
    };
    // The filter owner never counts as a service that selected the object before the change.
    const auto selectsBefore = [&](ServiceEntry* s) {
        return s->m_bConnected && isOther(s) && !isFilterOwner(s) && s->isObjInFilters(handle);
    };
    // The filter owner keeps or loses the object by its look after the change alone, and comes first.
    bool ownerAfter = false;
    // Records the filter owner's look in ownerAfter and returns false for it, so it never enters a
    // list by selection; placeOwner puts it in instead.
    const auto selectsAfter = [&](ServiceEntry* s) {
        const bool after = s->m_bConnected && isOther(s) && s->isObjInFilters(handle);
        if (!isFilterOwner(s)) return after;
        ownerAfter = ownerAfter || after;
        return false;
    };
    // Depends on ownerAfter, which only selectsAfter sets. The owner goes to the front of keep if
    // its filters select the object after the change, and otherwise to the front of lose.
    auto placeOwner = [&](FanOut<ServiceEntry*>& fanOut) {
        ServiceEntryList& list = ownerAfter ? fanOut.keep() : fanOut.lose();
        if (filterOwner) list.insert(list.begin(), filterOwner);
    };
    // The payload for framing Lose and Gain; framePublished overwrites its publication field each
    // time.
    ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_Standard, EObjPublication_Normal);
    auto frame = [&](EFanOut kind, std::int32_t rc) {
        return framePublished(kind, rc, msg, handle, contentType, payload);
    };
    // Sends through m_Delivery with the shared m_Publish as the message.
    MUChangeSender receivers(m_Delivery, m_Publish);
    receivers.services(lists.local, lists.services, selectsBefore, selectsAfter);
    receivers.frame(frame);
    receivers.arrange(placeOwner);

    // Applied keeping the sender's time stamps. A change the time rule turned away is kept by nobody;
    // one the reader gave up half-way on, once past the time rule, is passed on as the object stands.
    std::int16_t written = kNothing;
    // read holds the reader's own result, which is kept even when apply reports UNCHANGED.
    std::int32_t read = 0;
    // Keeps an undo copy only of an object that existed; one made by this call has nothing to
    // restore.
    auto keep = [&](ObjUndo&) {
        if (!header.created) keepBeforeChange(handle, msg, contentType);
    };
    auto apply = [&] {
        read = applyPublished(msg, header, handle, force, contentType, written);
        // For an unforced change to an existing object, apply reports UNCHANGED unless the reader
        // failed. For example, read = 2 gives UNCHANGED here and becomes 2 again after the commit.
        if (!force && !header.created) return read < 0 ? read : Result::UNCHANGED;
        // Positive reader warnings pass through, and a negative read becomes 0.
        return std::max(read, 0);
    };
    // Saves nothing when the reader failed or nothing was recorded; otherwise it saves the whole
    // object or just the written group.
    auto persist = [&] {
        if (read < 0 || written == kNothing) return 0;
        return written == kWholeObject ? m_C.files->writeObject(handle)
                                       : m_C.files->writeObjectGroup(handle, static_cast<std::uint8_t>(written));
    };
    auto undone = [&](std::int32_t code) { reportUnwrittenChange(handle, "processObjPublish", code); };
    // The undo buffer m_ChangeUndo is a member, shared by every call, and is filled by keep
    // through keepBeforeChange.
    ObjChange change{.handle = handle, .undo = &m_ChangeUndo, .history = &history, .created = header.created,
                     .keep = keep, .apply = apply, .persist = persist, .undone = undone, .sender = &receivers};
    std::int32_t rc = commitObjChange(store, change);
    // Turns the UNCHANGED marker back into the reader's own result.
    if (rc == Result::UNCHANGED) rc = read;

    // Releases in a fixed order: the filter owner, the snapshot of services, the list filled by
    // the sender, and the object handle last. m_Receivers is reused by the next call, so its
    // services list is emptied.
    if (filterOwner) releaseFilterOwner(filterOwner, ownerLocal);
    m_C.own->releaseServices(lists.local);
    lists.services.clear();
    freeObjHandle(m_C.store, handle);
    return rc;
}

// Saves the part of the object that apply is about to overwrite, judged from the message without
// consuming it.
void MUPublications::keepBeforeChange(ObjHandle* handle, CustomMsg& msg, std::uint8_t contentType) {
    switch (contentType) {
    case EObjContentType_Attrib: {
        ObjAttrHeader attr;
        // The attribute header is only peeked, so the read position stays where the reader expects
        // it.
        if (ObjMsgReaderWriter::peekObjAttrHeader(attr, msg) >= 0) m_ChangeUndo.keepGroup(handle, attr.GrpIdx);
        break;
    }
    case EObjContentType_Group: {
        // The group header is read in full, so the position is saved and restored for
        // applyPublished to read the same bytes.
        const std::uint32_t position = msg.getReadPos();
        ObjGrpHeader group;
        if (readObjGrpHeader(group, msg)) m_ChangeUndo.keepGroup(handle, group.GrpIdx);
        msg.setReadPos(position);
        break;
    }
    case EObjContentType_Object:
        m_ChangeUndo.keepObject(handle);
        break;
    default:
        break;
    }
}

void MUPublications::reportUnwrittenChange(ObjHandle* handle, const char* operation, std::int32_t code) {
    // Each change that could not be saved is counted in m_nUnwrittenChanges.
    ++m_nUnwrittenChanges;
    std::uint32_t typeId = 0;
    Binary16 id;
    // If either read fails, the log shows type 0 or a default ID.
    m_C.store->getObjPropType(handle, typeId);
    m_C.store->getObjPropID(handle, id);
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
            operation << " failed, Object ObjTypeID=" << typeId << ", ObjID=" << id
                      << " could not be written to the snapshot; the change is undone and not passed on. Error code: "
                      << code);
}

// Sends a private object to the services named as its consumers, and nowhere else when there are
// none.
void MUPublications::distributePrivateObj(PublishMsg& msg) {
    std::vector<Binary16> consumers;
    msg.getConsumers(consumers);
    if (consumers.empty()) {
        KVA_LOG(KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                "distributePrivateObj failed, empty vector of end points, " << msg);
        return;
    }
    const std::uint8_t senderType = msg.getSenderType();
    if (senderType != EDDIEndpointType_Service && senderType != EDDIEndpointType_MainUnit) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc), "can't distribute private Object, no service or mu instance");
        return;
    }
    // Each named service is reached through m_Delivery, whatever MainUnit it belongs to.
    m_Delivery.sendToServiceIDs(msg, consumers);
    // Only a change made by a local service is also sent on to other MainUnits.
    if (senderType != EDDIEndpointType_Service || !m_C.ddi) return;
    std::vector<Binary16> served;
    for (const Binary16& id : consumers) {
        MUEntry* m = m_C.ddi->getMUOfService(id, false);
        if (!m) continue;
        // Each connected MainUnit other than this one gets the message once, however many
        // consumers it holds. For example, consumers A and B both on MainUnit X lead to one send
        // to X; each entry found is released whether or not it was sent to.
        if (m != m_C.own && m->m_bConnected &&
            std::find(served.begin(), served.end(), m->m_MainUnitID) == served.end()) {
            served.push_back(m->m_MainUnitID);
            m_C.ddi->send(&msg, m->m_Socket);
        }
        m_C.ddi->releaseMU(m);
    }
}

// ------------------------------------------------------------------ node objects

std::int32_t MUPublications::applyMainUnitObj(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType) {
    // Every step here runs under the store lock taken by processNodeObjPublish.
    ObjManager& store = *m_C.store;
    store.getLock().assertHeld();  // processNodeObjPublish holds it
    // A MainUnit's own object: only of a MainUnit this one knows.
    MUEntry* mu = m_C.ddi->getMU(header.ID);
    // A MainUnit object of an unknown MainUnit is dropped without error.
    if (!mu) return 0;
    ObjHandle* handle = nullptr;
    // Created, if missing, with the header's owner.
    std::int32_t rc = ObjMsgReaderWriter::getOrCreateObj(header, store, handle, &header.OwnerID, true);
    if (rc >= 0) rc = ObjMsgReaderWriter::readContent(header, &store, handle, msg, true, contentType);
    // Only a successful read is forwarded to all local services and attached to the MainUnit's
    // entry.
    if (rc >= 0) {
        ServiceEntryList services;
        m_C.own->getServices(services);
        m_Delivery.sendToServices(msg, services);
        m_C.own->releaseServices(services);
        mu->attachObj(m_C.store, handle);
    }
    if (handle) freeObjHandle(m_C.store, handle);
    m_C.ddi->releaseMU(mu);
    // Positive results are reported as 0.
    return rc < 0 ? rc : 0;
}

std::int32_t MUPublications::tryServiceObj(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType,
                                          ObjHandle* handle, bool exists) {
    ObjManager& store = *m_C.store;
    store.getLock().assertHeld();  // processNodeObjPublish holds it
    // The read position is saved so the trial leaves the message unchanged for the real apply.
    const Binary16 sender = msg.getSenderID();
    const std::uint32_t position = msg.getReadPos();
    // A local service publishes only its own service object: the content is tried on a copy first,
    // so a refused one changes nothing.
    ObjHandle* trial = nullptr;
    // The trial object is a copy of the existing one, or a blank of the header's type, under the
    // header's ID, creation time and creator.
    std::int32_t rc = exists ? store.newObj(trial, handle, header.ID, header.CreationTime, header.CreatorID, false)
                             : store.newObj(trial, header.TypeID, header.ID, header.CreationTime, header.CreatorID);
    if (rc >= 0) rc = ObjMsgReaderWriter::readContent(header, &store, trial, msg, false, contentType);
    // The change is refused when the service ID it would leave does not match the sending service.
    if (rc >= 0 && readID(store, trial, ServiceAttrib::SERVICE_ID) != sender) rc = Result::NO_WRITE_ACCESS;
    if (trial) freeObjHandle(m_C.store, trial);
    if (rc == Result::NO_WRITE_ACCESS) logRefusal("processNodeObjPublish", header, sender);
    // Restored on every path, refused or not.
    msg.setReadPos(position);
    return rc;
}

// Finds the entry that stands for the service the object names and attaches the object to it.
// node.local is only ever cleared here, so it keeps NodeEntry's initial value when this MainUnit's
// own connected entry is used.
std::int32_t MUPublications::attachNodeEntry(ObjHandle* handle, const Binary16& sender, NodeEntry& node) {
    ObjManager& store = *m_C.store;
    store.getLock().assertHeld();  // processNodeObjPublish holds it
    const Binary16 serviceId = readID(store, handle, ServiceAttrib::SERVICE_ID);
    std::int32_t rc = 0;
    node.entry = m_C.own->getService(serviceId);
    if (node.entry && node.entry->m_bConnected) {
        node.holder = m_C.own;
    } else {
        // An own entry that is not connected is released before the service is looked for
        // elsewhere.
        if (node.entry) m_C.own->releaseService(node.entry);
        node.local = false;
        // Looks first for another MainUnit that already holds the service.
        node.holder = m_C.ddi->getMUOfService(serviceId, false);
        node.entry = node.holder ? node.holder->getService(serviceId) : nullptr;
        if (!node.entry) {
            if (node.holder) m_C.ddi->releaseMU(node.holder);
            // Failing that, the service is added to the MainUnit the message came from; an unknown
            // sender gives UNKNOWN_SENDER_MU.
            node.holder = m_C.ddi->getMU(sender);
            if (!node.holder) rc = Result::UNKNOWN_SENDER_MU;
            if (node.holder) {
                node.entry = node.holder->addService(serviceId);
                if (!node.entry) rc = Result::ADD_SERVICE_FAILED;
            }
        }
    }
    // The object is attached whenever an entry was found or made, even if rc reports an error.
    if (node.entry) node.entry->attachObj(m_C.store, handle);
    return rc;
}

std::int32_t MUPublications::processNodeObjPublish(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType,
                                            std::uint8_t access) {
    // Both the store and the DDI must be present, as well as this MainUnit's entry.
    if (!m_C.store || !m_C.ddi || !m_C.own) return Result::NOT_INITIALISED;
    ObjManager& store = *m_C.store;
    // The lock is held for the whole publication, including the sends inside the commit.
    Lock lock(store.getLock());
    // Any access other than private is treated as a MainUnit's own object.
    if (access != EObjAccessSpecifier_Private) return applyMainUnitObj(msg, header, contentType);
    const Binary16 sender = msg.getSenderID();
    const Binary16 self = m_C.own->m_MainUnitID;

    const bool fromLocalService = msg.getSenderType() == EDDIEndpointType_Service;
    ObjHandle* handle = nullptr;
    const bool exists = store.getObj(handle, header.TypeID, header.ID) >= 0;
    // An attribute or group change to an unknown node object is ignored with success.
    if (!exists && contentType != EObjContentType_Object) return 0;
    // Only a local service's publication is checked for a foreign owner here.
    if (exists && fromLocalService && ownedByOther(store, handle, sender)) {
        freeObjHandle(m_C.store, handle);
        logRefusal("processNodeObjPublish", header, sender);
        return Result::NO_WRITE_ACCESS;
    }
    // The trial runs only for a local service publishing a service object; its result goes to the
    // commit as checked.
    const std::int32_t checked = fromLocalService && header.TypeID == TypeID::SERVICE
                                     ? tryServiceObj(msg, header, contentType, handle, exists)
                                     : 0;

    // Node objects are not kept in the snapshot: applied, their entries told, and passed on as they
    // came to the other services and, for a service of this MainUnit, to the other MainUnits.
    NodeEntry node;
    auto apply = [&]() -> std::int32_t {
        store.getLock().assertHeld();  // a step of the commit below
        std::int32_t rc = exists ? 0 : ObjMsgReaderWriter::getOrCreateObj(header, store, handle, &header.OwnerID, true);
        if (rc >= 0) rc = ObjMsgReaderWriter::readContent(header, &store, handle, msg, true, contentType);
        if (rc < 0) return rc;
        if (header.TypeID == TypeID::SERVICE) rc = attachNodeEntry(handle, sender, node);
        return rc < 0 ? rc : 0;
    };
    // Only the Keep kind sends anything; Lose and Gain return rc unchanged.
    auto send = [&](EFanOut kind, std::int32_t rc) {
        store.getLock().assertHeld();  // the commit's fan-out
        if (kind != EFanOut::Keep) return rc;
        ServiceEntryList services, others;
        m_C.own->getServices(services);
        for (ServiceEntry* s : services)
            if (s->m_ServiceID != sender) others.push_back(s);
        // The message is rewritten to come from this MainUnit before it is forwarded to every
        // local service except the one that sent it.
        msg.setSender(EDDIEndpointType_MainUnit, self);
        m_Delivery.sendToServices(msg, others);
        m_C.own->releaseServices(services);
        // A service held by this MainUnit is announced to all MainUnits. For a remote service
        // entry, the entry is marked authenticated when CURRENT_USER is not empty.
        if (node.local) {
            MUEntryList mainUnits;
            m_C.ddi->getMUs(mainUnits);
            m_Delivery.sendToMainUnits(msg, mainUnits);
            m_C.ddi->releaseMUs(mainUnits);
        } else if (node.entry) {
            node.entry->m_bAuthenticated = readID(store, handle, ServiceAttrib::CURRENT_USER) != Binary16::EMPTY;
        }
        return rc;
    };
    UnsortedSender everyone(send);
    ObjChange change{.handle = handle, .apply = apply, .sender = &everyone};
    const std::int32_t rc = commitObjChange(store, change, checked);

    // The own entry holds this MainUnit's references without a DDI reference, so only a foreign
    // holder is released through the DDI.
    if (node.entry && node.holder) node.holder->releaseService(node.entry);
    if (node.holder && node.holder != m_C.own) m_C.ddi->releaseMU(node.holder);
    if (handle) freeObjHandle(m_C.store, handle);
    // Positive results are reported as 0.
    return rc < 0 ? rc : 0;
}

// ------------------------------------------------------------------ filter objects

std::int32_t MUPublications::findFilterParties(PublishMsg& msg, const ObjHeader& header, FilterParties& parties) {
    // For a local sender, the sender itself must be one of this MainUnit's services and becomes
    // the owner.
    const Binary16 sender = msg.getSenderID();
    if (parties.local) {
        parties.ownerHolder = m_C.own;
        parties.owner = m_C.own->getService(sender);
        return parties.owner ? 0 : Result::FILTER_NO_OWNER;
    }
    // For a remote sender, the sending MainUnit must be known and the owner is looked up by the
    // header's OwnerID. On any failure, the references already taken are released here, so the
    // caller must not release them again.
    parties.senderMU = m_C.ddi->getMU(sender);
    if (!parties.senderMU) return Result::FILTER_NO_MU;
    parties.ownerHolder = m_C.ddi->getMUOfService(header.OwnerID, false);
    parties.owner = parties.ownerHolder ? parties.ownerHolder->getService(header.OwnerID) : nullptr;
    if (parties.owner) return 0;
    if (parties.ownerHolder) m_C.ddi->releaseMU(parties.ownerHolder);
    m_C.ddi->releaseMU(parties.senderMU);
    return Result::FILTER_NO_OWNER;
}

void MUPublications::releaseFilterParties(FilterParties& parties) {
    // Requires a found owner, so it may only follow a successful findFilterParties.
    parties.ownerHolder->releaseService(parties.owner);
    if (parties.ownerHolder != m_C.own) m_C.ddi->releaseMU(parties.ownerHolder);
    if (parties.senderMU) m_C.ddi->releaseMU(parties.senderMU);
}

bool MUPublications::isDroppedFilter(ObjHandle* handle, const ObjHeader& header, const FilterParties& parties) {
    ObjManager& store = *m_C.store;
    // A filter from a local service is never dropped.
    if (parties.local) return false;
    if (m_C.conf.IgnoreFilterForUnknownApps) {
        bool match = true;
        // With IgnoreFilterForUnknownApps set, a filter whose locations match none of the
        // unknownAppContexts is dropped.
        Select::checkLocations(handle, m_C.unknownAppContexts, match);
        if (!match) return true;
    }
    if (!m_C.conf.IgnoreEqualFilters) return false;
    bool dropped = false;
    ServiceEntryList services;
    parties.senderMU->getServices(services);
    // With IgnoreEqualFilters set, the filter is dropped when any service of the sending MainUnit
    // already subscribes an equal filter under another ID. The same ID is skipped so that a
    // republished filter never matches itself.
    for (ServiceEntry* s : services) {
        for (const auto& f : s->m_SubscribeFilters) {
            Binary16 id;
            ObjHandle* listed = f.m_pHandle;
            store.getObjPropID(listed, id);
            bool equal = false;
            if (id != header.ID && Select::isEqualObj(f.m_pHandle, handle, equal) >= 0 && equal) dropped = true;
            if (dropped) break;
        }
        if (dropped) break;
    }
    parties.senderMU->releaseServices(services);
    return dropped;
}

std::int32_t MUPublications::subscribe(ObjHandle* handle, const FilterParties& parties, FilterState& state) {
    ObjManager& store = *m_C.store;
    store.getLock().assertHeld();  // processFilterObjPublish holds it
    // Both values default when unreadable: valid to false, kind to 1.
    state.valid = readBool(store, handle, FILTER_ATTRIB_VALID, false);
    state.kind = readKind(store, handle, 1);
    ServiceEntry* owner = parties.owner;
    // A filter that is not valid never enters the subscriptions.
    if (state.valid && !state.prevValid) owner->addFilter(m_C.store, handle, &m_C.selectConf);
    if (!state.valid && state.prevValid) owner->removeFilter(m_C.store, handle, state.prevKind);
    if (state.valid && state.kind != state.prevKind) {
        // Only the list changes: the filter object stays in the store, or the new subscription would
        // name an object nobody can find.
        owner->removeFilter(m_C.store, handle, state.prevKind, true);
        owner->addFilter(m_C.store, handle, &m_C.selectConf);
    }
    // sync comes from FILTER_ATTRIB_MAINUNIT_FILTER, and that read's result is what the function
    // returns; a failed read leaves sync false.
    unsigned char first = 0;
    ObjHandle* h = handle;
    auto* value = reinterpret_cast<DT::Bool::type*>(&first);
    const std::int32_t rc = store.getAttrib<DT::Bool>(h, FILTER_ATTRIB_MAINUNIT_FILTER, value, 0);
    state.sync = first != 0;
    return rc;
}

std::int32_t MUPublications::passOnFilter(PublishMsg& msg, const ObjHeader& header, ObjHandle* handle,
                                          ObjHandle* previous, const FilterParties& parties, bool sync) {
    std::int32_t rc = 0;
    // A sync filter is queued on the filter thread, with extra handle references for the thread; a
    // remote one also carries the previous state when there is one. Without a filter thread
    // nothing is queued.
    if (sync) {
        if (m_C.filterThread) {
            ObjHandle* job = addObjHandleRef(m_C.store, handle);
            if (parties.local) {
                m_C.filterThread->addJob(job, 0, m_C.ddi.get(), parties.owner, m_C.own);
            } else {
                ObjHandle* prev = previous ? addObjHandleRef(m_C.store, previous) : nullptr;
                m_C.filterThread->addJobWithPrevious(job, prev, 0, m_C.ddi.get(), parties.owner, parties.senderMU);
            }
        }
    } else {
        // Otherwise the target is read under a short lock, and the message is sent to it only when
        // the read worked and named a service.
        std::int32_t readRc = 0;
        Binary16 target;
        {
            Lock lock(m_C.store->getLock());
            target = readFilterTarget(*m_C.store, handle, header, readRc);
        }
        if (readRc >= 0 && target != Binary16::EMPTY) rc = sendToService(msg, target, *m_C.ddi, *m_C.own);
    }
    // For a local owner the filter also goes to the synchronised MainUnits, and that result
    // replaces rc.
    if (parties.local) rc = sendToSyncedMUs(msg, *m_C.ddi);
    return rc;
}

std::int32_t MUPublications::processFilterObjPublish(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType,
                                              std::uint16_t dataType) {
    if (!m_C.store || !m_C.ddi || !m_C.own) return Result::NOT_INITIALISED;
    ObjManager& store = *m_C.store;
    const Binary16 sender = msg.getSenderID();
    FilterParties parties;
    // A filter counts as local when it came from a service of this MainUnit.
    parties.local = msg.getSenderType() == EDDIEndpointType_Service;
    std::int32_t rc = findFilterParties(msg, header, parties);
    // On failure findFilterParties has already released what it took.
    if (rc < 0) return rc;

    ObjHandle* handle = nullptr;
    ObjHandle* previous = nullptr;
    FilterState state;
    bool dropped = false;
    {
        Lock lock(store.getLock());
        const bool exists = store.getObj(handle, header.TypeID, header.ID) >= 0;
        // A local service subscribes only in its own name.
        if (parties.local && (header.OwnerID != sender || (exists && ownedByOther(store, handle, sender)))) {
            if (handle) freeObjHandle(m_C.store, handle);
            releaseFilterParties(parties);
            logRefusal("processFilterObjPublish", header, sender);
            return Result::NO_WRITE_ACCESS;
        }
        // Filter objects are not kept in the snapshot: the change is applied and becomes the owner's
        // subscription (the filter as it was, kept as a copy, says what it was); it is passed on
        // without the lock, below.
        auto apply = [&]() -> std::int32_t {
            store.getLock().assertHeld();  // a step of the commit below
            std::int32_t read = 0;
            // An existing filter is copied first, and the copy's validity and kind become
            // prevValid and prevKind. When the copy fails this is only logged, and the previous
            // state keeps its initial values.
            if (exists) {
                const std::int32_t copied =
                    store.newObj(previous, handle, header.ID, header.CreationTime, header.CreatorID, false);
                if (copied < 0) {
                    std::ostringstream text;
                    printObjHeader(text, header);
                    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                            "creating temp. filter object " << text.str() << " failed, error code " << copied);
                } else {
                    state.prevValid = readBool(store, previous, FILTER_ATTRIB_VALID, false);
                    state.prevKind = readKind(store, previous, 1);
                }
            } else {
                // A new filter is created with the header's owner.
                read = ObjMsgReaderWriter::getOrCreateObj(header, store, handle, &header.OwnerID, true);
            }
            if (read >= 0) read = ObjMsgReaderWriter::readContent(header, &store, handle, msg, true, contentType);
            // A dropped filter is removed from the store and counts as success, without
            // subscribing.
            dropped = read >= 0 && isDroppedFilter(handle, header, parties);
            if (dropped) {
                store.removeObj(handle);
                return 0;
            }
            return read >= 0 ? subscribe(handle, parties, state) : read;
        };
        ObjChange change{.handle = handle, .apply = apply};
        rc = commitObjChange(store, change);
    }
    // Cleans up and returns 0 without passing anything on.
    if (dropped) {
        freeObjHandle(m_C.store, handle);
        if (previous) freeObjHandle(m_C.store, previous);
        releaseFilterParties(parties);
        return 0;
    }
    // Only valid filters go on. A published one goes through passOnFilter; one from
    // synchronisation goes to its executing service only when it is neither a MainUnit filter nor
    // local.
    if (rc >= 0 && state.valid && dataType == ECustomMsgDataType_ObjectPublish)
        rc = passOnFilter(msg, header, handle, previous, parties, state.sync);
    else if (rc >= 0 && state.valid && !state.sync && !parties.local && dataType == ECustomMsgDataType_SyncPublishObj)
        rc = handFilterToService(handle, header);

    if (previous) freeObjHandle(m_C.store, previous);
    if (handle) freeObjHandle(m_C.store, handle);
    releaseFilterParties(parties);
    return rc;
}

// A filter of another MainUnit's service that comes in the synchronisation of the two MainUnits
// goes on to the service here that executes it, as a published one does: the service subscribed
// while the two were not linked, so this is the first the service can hear of it, and it will
// not ask (its own synchronisation, which hands it the filters meant for it, is over).
std::int32_t MUPublications::handFilterToService(ObjHandle* handle, const ObjHeader& header) {
    // The lock is held throughout, including the send.
    ObjManager& store = *m_C.store;
    Lock lock(store.getLock());
    std::int32_t rc = 0;
    const Binary16 target = readFilterTarget(store, handle, header, rc);
    if (rc < 0) return rc;
    // Nothing is sent when no service is named or the named service is not connected here.
    if (target == Binary16::EMPTY || !m_C.own->isServiceConnected(target)) return 0;
    ObjProps props;
    rc = store.getObjProperties(handle, props);
    // The filter is rebuilt in m_Publish as a private filter published by this MainUnit, with no
    // consumers.
    ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_Filter, EObjPublication_Normal);
    m_Publish.setPublisher(EDDIEndpointType_MainUnit, m_C.own->m_MainUnitID);
    m_Publish.clearConsumers();
    if (rc >= 0) rc = ObjMsgReaderWriter::writeObjPublish(payload, &store, handle, props, m_Publish, nullptr, false);
    if (rc >= 0) rc = sendToService(m_Publish, target, *m_C.ddi, *m_C.own);
    return rc;
}

// ------------------------------------------------------------------ the frame's state

void MUPublications::publishState(EMUState state) {
    // Without a DDI or own entry the state is not published.
    if (!m_C.ddi || !m_C.own) return;
    // setState holds it around the state's write and this publication (it is called only once written).
    m_C.store->getLock().assertHeld();
    // Only the low byte of the state is sent.
    const unsigned char value = static_cast<unsigned char>(state & 0xFF);
    // One time stamp serves both messages, so MainUnits and services see the same change time.
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    ObjHandle*& handle = m_C.own->m_pObjHandle;
    ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_System, EObjPublication_Normal);
    // The MainUnits' copy is built first, and its result is not checked. A failure in building the
    // services' copy stops both sends.
    ObjMsgReaderWriter::buildPublishMsg(EDataType_BYTE, payload, m_C.store, handle, m_PublishMU, now, MAINUNIT_ID,
                                        MainUnitAttrib::STATE, 1, &value, 1, nullptr);
    ObjectPublish servicePayload(EObjAccessSpecifier_Public, EObjClassifier_System, EObjPublication_Normal);
    const std::int32_t rc =
        ObjMsgReaderWriter::buildPublishMsg(EDataType_BYTE, servicePayload, m_C.store, handle, m_Publish, now,
                                            MAINUNIT_ID, MainUnitAttrib::STATE, 1, &value, 1, nullptr);
    if (rc < 0) return;
    ServiceEntryList services;
    MUEntryList mainUnits;
    m_C.own->getServices(services);
    m_C.ddi->getMUs(mainUnits);
    // Every local service and every MainUnit gets the state, and the references taken for the
    // lists are then released.
    m_Delivery.sendToServices(m_Publish, services);
    m_Delivery.sendToMainUnits(m_PublishMU, mainUnits);
    m_C.own->releaseServices(services);
    m_C.ddi->releaseMUs(mainUnits);
}

}  // namespace KessVaro
