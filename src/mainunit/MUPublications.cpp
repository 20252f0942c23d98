// Publications reaching the MainUnit: a change is applied, persisted and handed on to the local
// services whose filters select the object (those that keep, lose and gain it apart); node objects
// introduce services and MainUnits, filter objects become subscriptions.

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
#include "mainunit/MUAccessRights.h"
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

bool readBool(ObjManager& store, ObjHandle* handle, std::uint8_t index, bool fallback) {
    unsigned char value = fallback ? 1 : 0;
    ObjHandle* h = handle;
    if (store.getAttrib<DT::Bool>(h, index, reinterpret_cast<DT::Bool::type*>(&value), 0) < 0) return fallback;
    return value != 0;
}

std::uint8_t readKind(ObjManager& store, ObjHandle* handle, std::uint8_t fallback) {
    unsigned char value = fallback;
    ObjHandle* h = handle;
    if (store.getAttrib<DT::Byte>(h, FILTER_ATTRIB_MODE, &value, 0) < 0) return fallback;
    return value;
}

Binary16 readID(ObjManager& store, ObjHandle* handle, std::uint8_t index, std::int32_t* rc = nullptr) {
    Binary16 value;
    ObjHandle* h = handle;
    const std::int32_t r = store.getAttrib<DT::ID>(h, index, &value, 0);
    if (rc) *rc = r;
    return r < 0 ? Binary16::EMPTY : value;
}

// A service may change only what no other node owns.
bool ownedByOther(ObjManager& store, ObjHandle* handle, const Binary16& publisher) {
    Binary16 owner;
    ObjHandle* h = handle;
    if (store.getObjOwner(h, owner) < 0) return false;
    return owner != Binary16::EMPTY && owner != publisher;
}

void logRefusal(const char* what, const ObjHeader& header, const Binary16& who) {
    std::ostringstream text;
    printObjHeader(text, header);
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(MUFrame::kLoc),
            what << " refused, " << who << " may not change " << text.str()
                 << ". Error code: " << Result::NO_WRITE_ACCESS);
}

}  // namespace

MUPublications::MUPublications(MUContext& context, MUFrame& frame, MUDelivery& delivery, MUGate& gate)
    : m_C(context), m_Frame(frame), m_Delivery(delivery), m_Gate(gate) {}

void MUPublications::prepare(const Binary16& systemId, const Binary16& own) {
    for (PublishMsg* msg : {&m_Publish, &m_PublishMU}) {
        msg->setSystemID(systemId);
        msg->setSender(EDDIEndpointType_MainUnit, own);
    }
}

// ------------------------------------------------------------------ dispatch

std::span<const MUPublications::Kind> MUPublications::kinds() {
    constexpr EDDIMsgType P = EDDIMsgType_Publish;
    static const Kind kKinds[] = {
        {KVA_MSG_KIND(ObjectPublish), P, &MUPublications::onObjectPublish, true},
        {KVA_MSG_KIND(SyncPublishObj), P, &MUPublications::onSyncPublishObj, true},
        {KVA_MSG_KIND(TransPublishObj), P, &MUPublications::onTransPublishObj, false},
        {KVA_MSG_KIND(LogEntryPush), P, &MUPublications::onLogEntryPush, false},
        {KVA_MSG_KIND(ShortMessage), P, &MUPublications::onShortMessage, false},
    };
    return kKinds;
}

bool MUPublications::PublishWork::wantText(std::int32_t rc) {
    const int level = rc == 0 ? KessTools::ELogLevel_DEBUG : rc < 0 ? KessTools::ELogLevel_ERROR : KessTools::ELogLevel_WARN;
    return KessTools::Logger::getInstance().getLogLevel() <= level;
}

std::int32_t MUPublications::onPublish(PublishMsg* msg) {
    if (!msg) return 0;
    const Kind* kind = findMsgKind(kinds(), msg->getDataType());
    PublishWork work;
    msg->setReadPos(0);
    std::int32_t rc = m_Gate.admitPublication(*msg, kind && kind->beforeLogOn);
    if (rc == 0 && kind) {
        work.name = kind->name;
        rc = (this->*kind->handle)(*msg, work);
    } else if (rc == 0) {
        rc = Result::UNHANDLED;
    }
    if (work.kindLine) {
        if (rc == 0)
            KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), work.name << ": " << work.payloadText().str());
        else
            KVA_LOG(rc < 0 ? KessTools::ELogLevel_ERROR : KessTools::ELogLevel_WARN, KVA_LOC(kLoc),
                    work.name << ": " << work.payloadText().str() << ", error code " << rc);
    }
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

std::int32_t MUPublications::onObjectPublish(PublishMsg& msg, PublishWork& work) {
    ObjectPublish payload;
    if (!payload.read(msg)) return Result::OBJ_PUBLISH_HEAD_READ;
    if (!readObjHeader(payload.m_ObjHeader, msg)) return Result::OBJ_PUBLISH_HEADER_READ;
    const std::uint8_t content = static_cast<std::uint8_t>(payload.m_ObjContentType);
    std::int32_t rc = 0;
    if (payload.m_ObjClassifier == EObjClassifier_System) {
        rc = processNodeObjPublish(msg, payload.m_ObjHeader, content, static_cast<std::uint8_t>(payload.m_ObjAccessSpecifier));
    } else if (payload.m_ObjClassifier == EObjClassifier_Filter) {
        rc = processFilterObjPublish(msg, payload.m_ObjHeader, content, ECustomMsgDataType_ObjectPublish);
    } else {
        bool force = payload.m_ObjDistributionReason != 1;
        rc = processObjPublish(msg, payload.m_ObjHeader, force, content, &payload.m_FilterID);
    }
    work.kindLine = true;
    if (PublishWork::wantText(rc)) printObjectPublish(work.payloadText(), payload);
    return rc;
}

std::int32_t MUPublications::onSyncPublishObj(PublishMsg& msg, PublishWork& work) {
    if (!m_C.synchronisation) return Result::UNHANDLED;
    SyncPublishObj payload;
    std::int32_t rc = m_C.synchronisation->processSyncPublishMU(payload, msg, m_Frame);
    if (rc != 0) return rc;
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
    if (msg.getSenderType() == EDDIEndpointType_Service) {
        if (!m_C.transaction || !m_C.ddi) return Result::UNHANDLED;
        rc = m_C.transaction->processTransPublishMU(payload, *m_C.ddi, msg, m_Frame);
    } else {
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
    KessTools::Logger::getInstance().log(static_cast<KessTools::ELogLevel>(entry.m_Level),
                                         KessTypes::Convert::toAString(entry.m_Origin),
                                         KessTypes::Convert::toAString(entry.m_Text));
    return rc;
}

std::int32_t MUPublications::onShortMessage(PublishMsg& msg, PublishWork&) {
    ShortMessage message;
    const std::int32_t rc = ShortMsgProcessing::receiveShortMessage(msg, message);
    if (rc == 0 && KessTools::Logger::getInstance().getLogLevel() <= KessTools::ELogLevel_DEBUG) {
        std::ostringstream text;
        printShortMessage(text, message);
        KVA_LOG(KessTools::ELogLevel_DEBUG, KVA_LOC(kLoc), "ShortMessage received: " << text.str());
    }
    return rc;
}

// ------------------------------------------------------------------ apply and distribute

std::int32_t MUPublications::processObjPublish(PublishMsg& msg, ObjHeader& header, bool& force, std::uint8_t contentType,
                                        const Binary16* filterId) {
    if (!m_C.store || !m_C.files || !m_C.own) return Result::NOT_INITIALISED;
    ObjManager& store = *m_C.store;
    // Lookup and creation under the lock too: two links must not both create the object.
    Lock lock(store.getLock());
    // The history hears of the change once it is written; of one that could not be, never.
    ObjManager::HistoryHold history(store);
    const Binary16 sender = msg.getSenderID();
    const Binary16 publisher = msg.getPublisherID();
    const bool byService = msg.getPublisherType() == EDDIEndpointType_Service;

    ObjHandle* handle = nullptr;
    if (store.getObj(handle, header.TypeID, header.ID) >= 0) {
        if (byService && ownedByOther(store, handle, publisher)) {
            freeObjHandle(m_C.store, handle);
            logRefusal("processObjPublish", header, publisher);
            return Result::NO_WRITE_ACCESS;
        }
    } else {
        const std::int32_t rc = ObjMsgReaderWriter::getOrCreateObj(header, store, handle, &Binary16::EMPTY, true);
        if (rc < 0) return rc;
    }
    m_ChangeUndo.clear();
    if (!header.created) keepBeforeChange(handle, msg, contentType);

    // One snapshot of the own services serves both looks at the filters, before and after the change;
    // it holds a reference on each entry until the sends are done.
    Receivers& lists = m_Receivers;
    ServiceEntryList& local = lists.local;
    FanOut<ServiceEntry*>& fanOut = lists.services;
    m_C.own->getServices(local);
    // A service that neither sent nor published the change (nor owns the filter named, whose entry
    // comes first before the change, selecting or not).
    ServiceEntry* filterOwner = nullptr;
    bool ownerLocal = false;
    if (!byService && filterId && *filterId != Binary16::EMPTY) filterOwner = m_Delivery.getFilterOwnerService(*filterId, ownerLocal);
    const auto isOther = [&](const ServiceEntry* s) {
        return s->m_ServiceID != sender && (!byService || s->m_ServiceID != publisher);
    };
    const auto isFilterOwner = [&](const ServiceEntry* s) {
        return filterOwner && s->m_ServiceID == filterOwner->m_ServiceID;
    };
    fanOut.before(local, [&](ServiceEntry* s) {
        return s->m_bConnected && isOther(s) && !isFilterOwner(s) && s->isObjInFilters(handle);
    });

    // Apply, keeping the sender's time stamps.
    std::int32_t rc = 0;
    bool unwritten = false;  // applied, but the snapshot did not take it
    const auto written = [&](std::int32_t result) {
        unwritten = result < 0;
        return result;
    };
    switch (contentType) {
    case EObjContentType_Attrib: {
        std::uint8_t attr = 0;
        rc = ObjMsgReaderWriter::readAttr(header, &store, handle, msg, attr, true, force, 0);
        std::uint8_t group = 0;
        if (rc >= 0 && (force || header.created) && ObjManager::getGroupPropID(handle, attr, group) >= 0)
            rc = written(m_C.files->writeObjectGroup(handle, group));
        break;
    }
    case EObjContentType_Group: {
        std::uint8_t group = 0;
        rc = ObjMsgReaderWriter::readGrp(header, &store, handle, msg, group, true, force, 0);
        if (rc >= 0 && (force || header.created)) rc = written(m_C.files->writeObjectGroup(handle, group));
        break;
    }
    case EObjContentType_Object:
        rc = ObjMsgReaderWriter::readObj(header, &store, handle, msg, true, force, nullptr, 0);
        if (rc >= 0 && (force || header.created)) rc = written(m_C.files->writeObject(handle));
        break;
    default:
        break;
    }

    if (unwritten) {
        // A change that is not on the disk is lost at the next start: it is not kept, and nobody
        // hears of it.
        history.drop();
        undoUnwrittenChange(handle, header.created, "processObjPublish", rc);
    } else if (force || header.created) {
        ObjProps& props = lists.props;
        rc = store.getObjProperties(handle, props);
        if (rc >= 0) {
            // Keep: the change as it came, or the whole object for a whole-object change.
            ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_Standard, EObjPublication_Normal);
            m_Publish.setPublisher(EDDIEndpointType_MainUnit, m_C.own->m_MainUnitID);
            m_Publish.clearConsumers();
            if (contentType == EObjContentType_Object) {
                rc = ObjMsgReaderWriter::writeObjPublish(payload, &store, handle, props, m_Publish, nullptr,
                                                         false);
            } else {
                m_Publish.setDataType(msg.getDataType());
                m_Publish.setDataVersion(msg.getDataVersion());
                rc = m_Publish.copyPayload(msg) ? 0 : Result::OBJ_GRP_TOO_LARGE;
            }
            // Keep, lose and gain, each in the order of the snapshot, the filter owner first: it
            // keeps or loses the object by its look after the change alone.
            bool ownerAfter = false;
            fanOut.after([&](ServiceEntry* s) {
                const bool after = s->m_bConnected && isOther(s) && s->isObjInFilters(handle);
                if (!isFilterOwner(s)) return after;
                ownerAfter = ownerAfter || after;
                return false;
            });
            ServiceEntryList& keep = fanOut.keep();
            ServiceEntryList& lose = fanOut.lose();
            ServiceEntryList& gain = fanOut.gain();
            if (filterOwner) (ownerAfter ? keep : lose).insert((ownerAfter ? keep : lose).begin(), filterOwner);
            if (rc >= 0) m_Delivery.sendToServices(m_Publish, keep);
            // The whole object is written only for those that lose or gain it.
            if (rc >= 0 && !lose.empty()) {
                // Lose: the whole object, marked as the last one they get.
                payload.m_PublishObjPublication = EObjPublication_Last;
                rc = ObjMsgReaderWriter::writeObjPublish(payload, &store, handle, props, m_Publish, nullptr,
                                                         false);
                if (rc >= 0) m_Delivery.sendToServices(m_Publish, lose);
            }
            if (rc >= 0 && !gain.empty()) {
                // Gain: the whole object, marked as the first one they get.
                payload.m_PublishObjPublication = EObjPublication_First;
                rc = ObjMsgReaderWriter::writeObjPublish(payload, &store, handle, props, m_Publish, nullptr,
                                                         false);
                if (rc >= 0) m_Delivery.sendToServices(m_Publish, gain);
            }
        }
    }

    // The filter owner's reference belongs to the entry that holds it.
    if (filterOwner) {
        if (ownerLocal) {
            m_C.own->releaseService(filterOwner);
        } else if (MUEntry* holder = m_C.ddi->getMUOfService(filterOwner->m_ServiceID, false)) {
            holder->releaseService(filterOwner);
            m_C.ddi->releaseMU(holder);
        }
    }
    m_C.own->releaseServices(local);
    m_ChangeUndo.clear();
    fanOut.clear();
    freeObjHandle(m_C.store, handle);
    return rc;
}

void MUPublications::keepBeforeChange(ObjHandle* handle, CustomMsg& msg, std::uint8_t contentType) {
    switch (contentType) {
    case EObjContentType_Attrib: {
        ObjAttrHeader attr;
        if (ObjMsgReaderWriter::peekObjAttrHeader(attr, msg) >= 0) m_ChangeUndo.keepGroup(handle, attr.GrpIdx);
        break;
    }
    case EObjContentType_Group: {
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

void MUPublications::undoUnwrittenChange(ObjHandle* handle, bool created, const char* operation, std::int32_t code) {
    if (created)
        m_C.store->removeObj(handle);
    else
        m_ChangeUndo.restore(handle);
    m_ChangeUndo.clear();
    ++m_nUnwrittenChanges;
    std::uint32_t typeId = 0;
    Binary16 id;
    m_C.store->getObjPropType(handle, typeId);
    m_C.store->getObjPropID(handle, id);
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
            operation << " failed, Object ObjTypeID=" << typeId << ", ObjID=" << id
                      << " could not be written to the snapshot; the change is undone and not passed on. Error code: "
                      << code);
}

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
    m_Delivery.sendToServiceIDs(msg, consumers);
    if (senderType != EDDIEndpointType_Service || !m_C.ddi) return;
    std::vector<Binary16> served;
    for (const Binary16& id : consumers) {
        MUEntry* m = m_C.ddi->getMUOfService(id, false);
        if (!m) continue;
        if (m != m_C.own && m->m_bConnected &&
            std::find(served.begin(), served.end(), m->m_MainUnitID) == served.end()) {
            served.push_back(m->m_MainUnitID);
            m_C.ddi->send(&msg, m->m_Socket);
        }
        m_C.ddi->releaseMU(m);
    }
}

// ------------------------------------------------------------------ node objects

std::int32_t MUPublications::processNodeObjPublish(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType,
                                            std::uint8_t access) {
    if (!m_C.store || !m_C.ddi || !m_C.own) return Result::NOT_INITIALISED;
    ObjManager& store = *m_C.store;
    Lock lock(store.getLock());
    const Binary16 sender = msg.getSenderID();
    const Binary16 self = m_C.own->m_MainUnitID;

    if (access != EObjAccessSpecifier_Private) {
        // A MainUnit's own object: only of a MainUnit this one knows.
        MUEntry* mu = m_C.ddi->getMU(header.ID);
        if (!mu) return 0;
        ObjHandle* handle = nullptr;
        std::int32_t rc = ObjMsgReaderWriter::getOrCreateObj(header, store, handle, &header.OwnerID, true);
        if (rc >= 0) rc = ObjMsgReaderWriter::readContent(header, &store, handle, msg, true, contentType);
        if (rc >= 0) {
            ServiceEntryList services;
            m_C.own->getServices(services);
            m_Delivery.sendToServices(msg, services);
            m_C.own->releaseServices(services);
            mu->attachObj(m_C.store, handle);
        }
        if (handle) freeObjHandle(m_C.store, handle);
        m_C.ddi->releaseMU(mu);
        return rc < 0 ? rc : 0;
    }

    const bool fromLocalService = msg.getSenderType() == EDDIEndpointType_Service;
    ObjHandle* handle = nullptr;
    const bool exists = store.getObj(handle, header.TypeID, header.ID) >= 0;
    if (!exists && contentType != EObjContentType_Object) return 0;
    if (exists && fromLocalService && ownedByOther(store, handle, sender)) {
        freeObjHandle(m_C.store, handle);
        logRefusal("processNodeObjPublish", header, sender);
        return Result::NO_WRITE_ACCESS;
    }
    const std::uint32_t position = msg.getReadPos();
    std::int32_t rc = 0;
    if (fromLocalService && header.TypeID == TypeID::SERVICE) {
        // A local service publishes only its own service object: the content is tried on a copy
        // first, so a refused one changes nothing.
        ObjHandle* trial = nullptr;
        rc = exists ? store.newObj(trial, handle, header.ID, header.CreationTime, header.CreatorID, false)
                    : store.newObj(trial, header.TypeID, header.ID, header.CreationTime, header.CreatorID);
        if (rc >= 0) rc = ObjMsgReaderWriter::readContent(header, &store, trial, msg, false, contentType);
        if (rc >= 0 && readID(store, trial, ServiceAttrib::SERVICE_ID) != sender) rc = Result::NO_WRITE_ACCESS;
        if (trial) freeObjHandle(m_C.store, trial);
        if (rc == Result::NO_WRITE_ACCESS) logRefusal("processNodeObjPublish", header, sender);
        msg.setReadPos(position);
    }
    if (rc >= 0 && !exists) {
        rc = ObjMsgReaderWriter::getOrCreateObj(header, store, handle, &header.OwnerID, true);
    }
    if (rc >= 0) rc = ObjMsgReaderWriter::readContent(header, &store, handle, msg, true, contentType);
    if (rc < 0) {
        if (handle) freeObjHandle(m_C.store, handle);
        return rc;
    }

    bool local = true;
    ServiceEntry* entry = nullptr;
    MUEntry* holder = nullptr;
    if (header.TypeID == TypeID::SERVICE) {
        const Binary16 serviceId = readID(store, handle, ServiceAttrib::SERVICE_ID);
        entry = m_C.own->getService(serviceId);
        if (entry && entry->m_bConnected) {
            holder = m_C.own;
        } else {
            if (entry) m_C.own->releaseService(entry);
            local = false;
            holder = m_C.ddi->getMUOfService(serviceId, false);
            entry = holder ? holder->getService(serviceId) : nullptr;
            if (!entry) {
                if (holder) m_C.ddi->releaseMU(holder);
                holder = m_C.ddi->getMU(sender);
                if (!holder) rc = Result::UNKNOWN_SENDER_MU;
                if (holder) {
                    entry = holder->addService(serviceId);
                    if (!entry) rc = Result::ADD_SERVICE_FAILED;
                }
            }
        }
        if (entry) entry->attachObj(m_C.store, handle);
    }
    if (rc >= 0) {
        ServiceEntryList services, others;
        m_C.own->getServices(services);
        for (ServiceEntry* s : services)
            if (s->m_ServiceID != sender) others.push_back(s);
        msg.setSender(EDDIEndpointType_MainUnit, self);
        m_Delivery.sendToServices(msg, others);
        m_C.own->releaseServices(services);
        if (local) {
            MUEntryList mainUnits;
            m_C.ddi->getMUs(mainUnits);
            m_Delivery.sendToMainUnits(msg, mainUnits);
            m_C.ddi->releaseMUs(mainUnits);
        } else if (entry) {
            entry->m_bAuthenticated = readID(store, handle, ServiceAttrib::CURRENT_USER) != Binary16::EMPTY;
        }
    }
    if (entry && holder) holder->releaseService(entry);
    if (holder && holder != m_C.own) m_C.ddi->releaseMU(holder);
    freeObjHandle(m_C.store, handle);
    return rc < 0 ? rc : 0;
}

// ------------------------------------------------------------------ filter objects

std::int32_t MUPublications::processFilterObjPublish(PublishMsg& msg, ObjHeader& header, std::uint8_t contentType,
                                              std::uint16_t dataType) {
    if (!m_C.store || !m_C.ddi || !m_C.own) return Result::NOT_INITIALISED;
    ObjManager& store = *m_C.store;
    const Binary16 sender = msg.getSenderID();
    const bool local = msg.getSenderType() == EDDIEndpointType_Service;

    MUEntry* senderMU = nullptr;
    ServiceEntry* owner = nullptr;
    MUEntry* ownerHolder = nullptr;
    if (local) {
        ownerHolder = m_C.own;
        owner = m_C.own->getService(sender);
        if (!owner) return Result::FILTER_NO_OWNER;
    } else {
        senderMU = m_C.ddi->getMU(sender);
        if (!senderMU) return Result::FILTER_NO_MU;
        ownerHolder = m_C.ddi->getMUOfService(header.OwnerID, false);
        owner = ownerHolder ? ownerHolder->getService(header.OwnerID) : nullptr;
        if (!owner) {
            if (ownerHolder) m_C.ddi->releaseMU(ownerHolder);
            m_C.ddi->releaseMU(senderMU);
            return Result::FILTER_NO_OWNER;
        }
    }
    auto releaseEntries = [&]() {
        ownerHolder->releaseService(owner);
        if (ownerHolder != m_C.own) m_C.ddi->releaseMU(ownerHolder);
        if (senderMU) m_C.ddi->releaseMU(senderMU);
    };

    ObjHandle* handle = nullptr;
    ObjHandle* previous = nullptr;
    bool prevValid = false, valid = false, sync = false;
    std::uint8_t prevKind = 1, kind = 1;
    std::int32_t rc = 0;
    {
        Lock lock(store.getLock());
        const bool exists = store.getObj(handle, header.TypeID, header.ID) >= 0;
        // A local service subscribes only in its own name.
        if (local && (header.OwnerID != sender || (exists && ownedByOther(store, handle, sender)))) {
            if (handle) freeObjHandle(m_C.store, handle);
            releaseEntries();
            logRefusal("processFilterObjPublish", header, sender);
            return Result::NO_WRITE_ACCESS;
        }
        if (exists) {
            const std::int32_t copied =
                store.newObj(previous, handle, header.ID, header.CreationTime, header.CreatorID, false);
            if (copied < 0) {
                std::ostringstream text;
                printObjHeader(text, header);
                KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                        "creating temp. filter object " << text.str() << " failed, error code " << copied);
            } else {
                prevValid = readBool(store, previous, FILTER_ATTRIB_VALID, false);
                prevKind = readKind(store, previous, 1);
            }
        } else {
            rc = ObjMsgReaderWriter::getOrCreateObj(header, store, handle, &header.OwnerID, true);
        }
        if (rc >= 0) rc = ObjMsgReaderWriter::readContent(header, &store, handle, msg, true, contentType);

        bool dropped = false;
        if (rc >= 0 && !local && m_C.conf.IgnoreFilterForUnknownApps) {
            bool match = true;
            Select::checkLocations(handle, m_C.unknownAppContexts, match);
            dropped = !match;
        }
        if (rc >= 0 && !dropped && !local && m_C.conf.IgnoreEqualFilters) {
            ServiceEntryList services;
            senderMU->getServices(services);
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
            senderMU->releaseServices(services);
        }
        if (dropped) {
            store.removeObj(handle);
            freeObjHandle(m_C.store, handle);
            if (previous) freeObjHandle(m_C.store, previous);
            releaseEntries();
            return 0;
        }

        if (rc >= 0) {
            valid = readBool(store, handle, FILTER_ATTRIB_VALID, false);
            kind = readKind(store, handle, 1);
            // A filter that is not valid never enters the subscriptions.
            if (valid && !prevValid) owner->addFilter(m_C.store, handle, &m_C.selectConf);
            if (!valid && prevValid) owner->removeFilter(m_C.store, handle, prevKind);
            if (valid && kind != prevKind) {
                // Only the list changes: the filter object stays in the store, or the new
                // subscription would name an object nobody can find.
                owner->removeFilter(m_C.store, handle, prevKind, true);
                owner->addFilter(m_C.store, handle, &m_C.selectConf);
            }
            unsigned char first = 0;
            ObjHandle* h = handle;
            auto* value = reinterpret_cast<DT::Bool::type*>(&first);
            rc = store.getAttrib<DT::Bool>(h, FILTER_ATTRIB_MAINUNIT_FILTER, value, 0);
            sync = first != 0;
        }
    }

    if (rc >= 0 && valid && dataType == ECustomMsgDataType_ObjectPublish) {
        rc = 0;
        if (sync) {
            if (m_C.filterThread) {
                ObjHandle* job = addObjHandleRef(m_C.store, handle);
                if (local) {
                    m_C.filterThread->addJob(job, 0, m_C.ddi.get(), owner, m_C.own);
                } else {
                    ObjHandle* prev = previous ? addObjHandleRef(m_C.store, previous) : nullptr;
                    m_C.filterThread->addJobWithPrevious(job, prev, 0, m_C.ddi.get(), owner, senderMU);
                }
            }
        } else {
            std::int32_t readRc = 0;
            Binary16 target;
            {
                Lock lock(store.getLock());
                target = readID(store, handle, FILTER_ATTRIB_SERVICE_ID, &readRc);
            }
            if (readRc < 0)
                KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                        "getting 'ServiceID' of filter " << header.ID << " failed, error code " << readRc);
            else if (target != Binary16::EMPTY)
                rc = sendToService(msg, target, *m_C.ddi, *m_C.own);
        }
        if (local) rc = sendToSyncedMUs(msg, *m_C.ddi);
    } else if (rc >= 0 && valid && !sync && !local && dataType == ECustomMsgDataType_SyncPublishObj) {
        rc = handFilterToService(handle, header);
    }

    if (previous) freeObjHandle(m_C.store, previous);
    if (handle) freeObjHandle(m_C.store, handle);
    releaseEntries();
    return rc;
}

// A filter of another MainUnit's service that comes in the synchronisation of the two MainUnits
// goes on to the service here that executes it, as a published one does: the service subscribed
// while the two were not linked, so this is the first the service can hear of it, and it will
// not ask (its own synchronisation, which hands it the filters meant for it, is over).
std::int32_t MUPublications::handFilterToService(ObjHandle* handle, const ObjHeader& header) {
    ObjManager& store = *m_C.store;
    Lock lock(store.getLock());
    std::int32_t rc = 0;
    const Binary16 target = readID(store, handle, FILTER_ATTRIB_SERVICE_ID, &rc);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC(kLoc),
                "getting 'ServiceID' of filter " << header.ID << " failed, error code " << rc);
        return rc;
    }
    if (target == Binary16::EMPTY || !m_C.own->isServiceConnected(target)) return 0;
    ObjProps props;
    rc = store.getObjProperties(handle, props);
    ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_Filter, EObjPublication_Normal);
    m_Publish.setPublisher(EDDIEndpointType_MainUnit, m_C.own->m_MainUnitID);
    m_Publish.clearConsumers();
    if (rc >= 0) rc = ObjMsgReaderWriter::writeObjPublish(payload, &store, handle, props, m_Publish, nullptr, false);
    if (rc >= 0) rc = sendToService(m_Publish, target, *m_C.ddi, *m_C.own);
    return rc;
}

// ------------------------------------------------------------------ the frame's state

void MUPublications::publishState(EMUState state) {
    if (!m_C.ddi || !m_C.own) return;
    // setState holds it around the state's write and this publication (it is called only once written).
    m_C.store->getLock().assertHeld();
    const unsigned char value = static_cast<unsigned char>(state & 0xFF);
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    ObjHandle*& handle = m_C.own->m_pObjHandle;
    ObjectPublish payload(EObjAccessSpecifier_Public, EObjClassifier_System, EObjPublication_Normal);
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
    m_Delivery.sendToServices(m_Publish, services);
    m_Delivery.sendToMainUnits(m_PublishMU, mainUnits);
    m_C.own->releaseServices(services);
    m_C.ddi->releaseMUs(mainUnits);
}

}  // namespace KessVaro
