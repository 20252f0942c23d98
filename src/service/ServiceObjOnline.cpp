// The connected road of the writes: object requests to the service that carries out the change, and for
// the service's own objects the write, the persisted groups and the publications to the services that
// see the object before and after the change. Everything here runs under the store lock, which also
// guards the framework's one request and one publish message.
#include "KessTools/Logger.h"
#include "KessVaro/Filters.h"
#include "KessVaro/Results.h"
#include "ddi/ServiceEntry.h"
#include "ddi/TCPConnectorService.h"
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
#include "objstore/Statement.h"
#include "platform/tools/ThreadScratch.h"
#include "platform/tools/ThreadSafety.h"
#include "service/ServiceFramework.h"
#include "service/ServiceWriteRoad.h"
#include "service/ServiceInternals.h"
#include "service/ServiceObjWriter.h"

namespace KessVaro {

namespace {

// Passed with every consumer list that sendPublication puts in front of a payload, as the kind of
// that list.
constexpr std::uint8_t CONSUMER_SERVICE = 2;
using Ids = std::vector<KessTypes::Binary16>;

// A temporary object that carries a requested change; it belongs to its handle and goes with it.
struct RequestCopy {
    // The store that the handle is returned to. It is held by reference, so the copy must not
    // outlive the store.
    ObjManager& store;
    ObjHandle* handle = nullptr;
    // Runs on every exit from the request builders, including an early return after newObj or
    // setGroupUnsave fails, so the temporary object never outlives the request message it was
    // encoded into. If newObj left the handle null, nothing is freed.
    ~RequestCopy() {
        if (handle) freeObjHandleUnsave(&store, handle);
    }
};

}  // namespace

// ---- message helpers

template <class Build>
std::int32_t ServiceObjWriter::sendObjRequest(unsigned int& requestId, Build&& build) {
    // The request message is the store's single shared one, so each call overwrites its request
    // id, wait id and payload. The build callbacks assert the store lock for that reason.
    std::uint32_t id = 0;
    m_link.connector()->getNextReqID(id);
    m_store.request().setReqID(id);
    // A wait id of 0 means nothing was attached, which is why the failure path only releases a
    // non-zero one.
    const std::uint32_t waitId = m_parts.actions().attachWaitId(id);
    m_store.request().setWaitID(waitId);
    // build writes the payload into the shared message and returns a negative code on failure. In
    // that case send is skipped and the same cleanup runs as for a failed send.
    std::int32_t rc = build(m_store.request());
    if (rc >= 0) rc = m_link.connector()->send(&m_store.request());
    if (rc < 0) {
        // Nothing will answer a request that never left.
        if (waitId) m_parts.actions().releaseWaitId(waitId, id, nullptr);
        return rc;
    }
    // requestId is written only here. After any failure the caller's variable keeps whatever it
    // held before.
    requestId = id;
    return 0;
}

// The callers pass a build that writes the payload into the shared publish message. The message is
// therefore rebuilt from scratch on every call, even when one payload object is sent to several
// classes.
template <class Build>
std::int32_t ServiceObjWriter::sendPublication(const Ids* to, Build&& build) {
    // Built without a consumer list; the list of this class goes in front of the payload afterwards.
    std::int32_t rc = build(m_store.publish());
    if (rc < 0) return rc;
    // With to null, as in the filter publications, the message goes out exactly as built, with no
    // consumer list. A failed insertion is reported as ATTR_HEAD_WRITE rather than with the
    // insertion's own code.
    if (to && m_store.publish().insertConsumers(*to, CONSUMER_SERVICE) < 0) return Result::ATTR_HEAD_WRITE;
    return m_link.connector()->send(&m_store.publish());
}

// A failed read of the mode byte counts as false. Callers then never turn an empty change set into
// Result::UNCHANGED for that object.
bool ServiceObjWriter::isFilterMode2(ObjHandle* handle) {
    std::uint8_t mode = 0;
    return m_store.objects->getAttrib<DT::Byte>(handle, FILTER_ATTRIB_MODE, &mode, 0) == 0 && mode == 2;
}

// Read-only objects and guest sessions may not ask another service for a change.
std::int32_t ServiceObjWriter::checkRequestable(ObjHandle* handle, const Session& session, bool guestFirst) {
    // guestFirst only changes the order of the checks. With it, a guest on a read-only object gets
    // GUEST_SESSION. Without it, the same case gets READ_ONLY_OBJECT. A member on a writable
    // object gets 0 either way.
    if (guestFirst && !session.isMember()) return Result::GUEST_SESSION;
    bool readOnly = false;
    const std::int32_t rc = m_store.objects->getReadOnly(handle, readOnly);
    if (rc < 0) return rc;
    if (readOnly) return Result::READ_ONLY_OBJECT;
    if (!session.isMember()) return Result::GUEST_SESSION;
    return 0;
}

// The object's current properties are read at send time, so the publication carries the state
// after the write. A mask, when given, is handed on to writeObjPublish together with the store and
// the handle.
std::int32_t ServiceObjWriter::publishWholeObj(ObjHandle* handle, std::uint32_t classifier, std::uint32_t publication,
                                               const Ids* to, const ChangesMap* mask) {
    ObjProps props;
    const std::int32_t rc = m_store.objects->getObjProperties(handle, props);
    if (rc < 0) return rc;
    ObjectPublish payload(EObjAccessSpecifier_Private, static_cast<EObjClassifier>(classifier),
                          static_cast<EObjPublication>(publication));
    return sendPublication(to, [&](PublishMsg& msg) {
        m_store.objects->getLock().assertHeld();  // every publication of a write goes out under its store lock
        return ObjMsgReaderWriter::writeObjPublish(payload, m_store.objects, handle, props, msg, nullptr, true, mask);
    });
}

std::int32_t ServiceObjWriter::publishObjByClass(ObjHandle* handle, ChangeReceivers& change, const ChangesMap* mask) {
    // When the object had no receivers before the change and none after it, no publication goes
    // out at all.
    if (change.before.empty() && change.after.empty()) return 0;
    // The whole object goes out anyway, so those that gain it are told in the same publication.
    Ids& normal = change.keep;
    // The gain ids are appended to change.keep in place, so the caller's ChangeReceivers keeps the
    // merged list. Example: keep {A}, gain {B}, lose {C} gives Normal to {A, B} and then Last to
    // {C}.
    normal.insert(normal.end(), change.gain.begin(), change.gain.end());
    const std::int32_t rc = publishWholeObj(handle, EObjClassifier_Standard, EObjPublication_Normal, &normal, mask);
    if (rc < 0) return rc;
    // Last goes out only after Normal succeeded. A failed Normal publication returns its code and
    // the losing receivers are not told.
    return publishWholeObj(handle, EObjClassifier_Standard, EObjPublication_Last, &change.lose, mask);
}

// ---- attribute writes

namespace {

// The payload head, the object header from the store and one attribute record.
template <class Payload, class Msg, class Record>
std::int32_t writeAttribMsg(Payload& payload, ObjManager& store, ObjHandle* handle, Msg& msg, Record&& record) {
    // Unlike most callers here, this treats any non-zero property result as a failure, positive
    // codes included. The three parts go in a fixed order: payload head, object header, then the
    // record.
    payload.m_ObjContentType = EObjContentType_Attrib;
    ObjProps props;
    const std::int32_t rc = store.getObjProperties(handle, props);
    if (rc != 0) return rc;
    payload.m_ObjHeader.assignFromProps(props);
    if (!payload.write(msg)) return Result::ATTR_HEAD_WRITE;
    if (!writeObjHeader(payload.m_ObjHeader, msg)) return Result::ATTR_HEADER_WRITE;
    return record();
}

// The attribute record of one write, in the form of the member that made it.
std::int32_t attribRecord(ObjManager& store, const ServiceObjWriter::AttribWrite& call, CustomMsg& msg,
                          std::uint64_t time, const KessTypes::Binary16& changer) REQUIRES(store.getLock()) {
    // The first member that is set decides the form, in the order array, text, resString. Example:
    // a call with both text and resString set is sent as a string attribute. Only when none of the
    // three is set are dataType, elemSize, image and count used, as a raw image.
    ObjHandle* handle = call.handle;
    if (call.array) return ObjMsgReaderWriter::writeAttr(&store, handle, msg, call.attrib, *call.array);
    if (call.text) return ObjMsgReaderWriter::writeAttrString(&store, handle, msg, call.attrib, call.text, 1);
    if (call.resString) return ObjMsgReaderWriter::writeAttrResString(&store, handle, msg, call.attrib, call.resString, 1);
    return ObjMsgReaderWriter::writeAttrImage(call.dataType, handle, msg, time, changer, call.attrib, call.elemSize,
                                              call.image, call.count);
}

}  // namespace

// The receivers of one publication class: "Normal" (keep), "Last" (lose), "First" (gain); send(class,
// list) is called when it has any. The classes go in that order and a failure ends the round.
template <class Send>
std::int32_t ServiceObjWriter::toClass(EFanOut kind, std::int32_t rc, const ChangeReceivers& change, Send&& send) {
    // The Keep class always runs and ignores rc. Lose and Gain return an earlier negative rc
    // unchanged, so a failure in one class stops the classes after it.
    if (kind != EFanOut::Keep && rc < 0) return rc;
    const Ids& to = kind == EFanOut::Keep ? change.keep : kind == EFanOut::Lose ? change.lose : change.gain;
    const EObjPublication publication = kind == EFanOut::Keep   ? EObjPublication_Normal
                                        : kind == EFanOut::Lose ? EObjPublication_Last
                                                                : EObjPublication_First;
    // An empty list skips send and yields 0. A positive rc carried in from the previous class is
    // therefore not passed on.
    return to.empty() ? 0 : send(publication, to);
}

// The ObjUndo lives on this stack frame and ObjChange only points to it. It exists only for the
// duration of commitObjChange.
std::int32_t ServiceObjWriter::commitOwn(ObjHandle* handle, StepRef<void(ObjUndo&)> keep, StepRef<std::int32_t()> apply,
                                         StepRef<std::int32_t()> persist, ChangeSender* sender) {
    m_store.objects->getLock().assertHeld();  // every own write commits under the store lock it took
    // keep, apply, persist and sender are handed to commitObjChange as they are. This function
    // adds nothing but the undo record.
    ObjUndo undo;
    ObjChange change{.handle = handle, .undo = &undo, .keep = keep, .apply = apply, .persist = persist,
                     .sender = sender};
    return commitObjChange(*m_store.objects, change);
}

std::int32_t ServiceObjWriter::requestAttribChange(AttribWrite& call, unsigned int& requestId, std::uint64_t time,
                                                   const KessTypes::Binary16& changer,
                                                   const KessTypes::Binary16& owner, const Session& session) {
    // Read-only is checked before the session. A guest asking for a change to a read-only object
    // therefore gets the read-only code, not GUEST_SESSION.
    bool readOnly = false;
    std::int32_t rc = m_store.objects->getReadOnly(call.handle, readOnly);
    if (rc < 0) return rc;
    // Only calls through the generic member report READ_ONLY_OBJECT. Every other caller sees
    // NO_WRITE_ACCESS for the same read-only object.
    if (readOnly) return call.genericMember ? Result::READ_ONLY_OBJECT : Result::NO_WRITE_ACCESS;
    if (!session.isMember()) return Result::GUEST_SESSION;
    // addressObjRequest picks the addressee from the group, the attribute and the given owner. Any
    // non-zero result, positive included, stops the request before an id is taken.
    rc = m_parts.receivers().addressObjRequest(m_store.request(), call.handle, call.group, call.attrib, owner);
    if (rc != 0) return rc;
    ObjectRequest payload(ERequestObjType_Change);
    return sendObjRequest(requestId, [&](RequestMsg& msg) {
        return writeAttribMsg(payload, *m_store.objects, call.handle, msg, [&] {
            m_store.objects->getLock().assertHeld();  // built under the write's store lock
            return attribRecord(*m_store.objects, call, msg, time, changer);
        });
    });
}

std::int32_t ServiceObjWriter::publishAttribToClass(AttribWrite& call, const ChangeReceivers& change, EFanOut kind,
                                                    std::int32_t rc, std::uint64_t time,
                                                    const KessTypes::Binary16& changer) {
    // One payload is shared by all classes. Only its publication field changes between sends,
    // while build rewrites the whole message each time.
    ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_Standard, EObjPublication_Normal);
    auto build = [&](PublishMsg& msg) -> std::int32_t {
        return writeAttribMsg(payload, *m_store.objects, call.handle, msg, [&] {
            m_store.objects->getLock().assertHeld();  // built under the write's store lock
            return attribRecord(*m_store.objects, call, msg, time, changer);
        });
    };
    // rc is the result of the class that ran before this one. Through toClass, a failed Keep
    // prevents the Lose and Gain sends.
    return toClass(kind, rc, change, [&](EObjPublication publication, const Ids& to) {
        payload.m_PublishObjPublication = publication;
        return sendPublication(&to, build);
    });
}

// ---- group, whole-object, registration and deletion writes

template <class Copy, class Request, class Own>
std::int32_t ServiceObjWriter::routeObjWrite(ObjHandle* handle, const Session& session, bool guestFirst,
                                             Copy&& writeCopy, Request&& request, Own&& own) {
    // A write inside a transaction goes only to the transaction copy. It is routed before the lock
    // is taken here and before any owner or session check.
    if (handle->getTransaction() != 0) return writeTransactionCopy(handle, writeCopy);
    // The lock covers the owner lookup and the whole of own or request, so the shared request and
    // publish messages are built and sent under it.
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    ObjProps props;
    std::int32_t rc = m_store.objects->getObjProperties(handle, props);
    if (rc < 0) return rc;
    // The service's own objects skip checkRequestable here. Read-only and guest checks do not
    // apply to the service's own writes on this path.
    if (m_setup.isOwnOwner(props.m_OwnerID)) return own(props);
    rc = checkRequestable(handle, session, guestFirst);
    if (rc != 0) return rc;
    return request(props);
}

std::int32_t ServiceObjWriter::setGroupConnected(ObjHandle* handle, std::uint8_t group,
                                                 const std::vector<KessTypes::KVAArray>& values,
                                                 unsigned int& requestId, bool checkUnchanged, Session* session,
                                                 std::uint64_t time) {
    const KessTypes::Binary16 changer = session->getUserID();
    // Only a negative access result stops the write here. setGroupsConnected, by contrast, also
    // stops on a positive one.
    const std::int32_t access = session->writeAccess(handle, group);
    if (access < 0) return access;
    auto writeCopy = [&] {
        m_store.objects->getLock().assertHeld();  // writeTransactionCopy runs it under the store lock
        return m_store.objects->setGroupUnsave(handle, false, time, changer, group, values, checkUnchanged);
    };
    auto request = [&](const ObjProps& props) -> std::int32_t {
        // The request is addressed per group, with attribute 0, to the current owner.
        const std::int32_t rc =
            m_parts.receivers().addressObjRequest(m_store.request(), handle, group, 0, props.m_OwnerID);
        if (rc != 0) return rc;
        std::uint16_t ownerIndex = 0;
        m_store.objects->getObjOwner(handle, ownerIndex);
        return sendObjRequest(requestId, [&](RequestMsg& msg) -> std::int32_t {
            m_store.objects->getLock().assertHeld();  // routeObjWrite holds the store lock for the request
            // The request carries a temporary object with the same type and object id. It is
            // filled with the new group values and given the original owner, so the receiver sees
            // the intended result rather than the local object.
            RequestCopy copy{*m_store.objects};
            std::int32_t built = m_store.objects->newObj(copy.handle, props.m_TypeID, props.m_ObjectID, time, changer);
            if (built >= 0)
                built = m_store.objects->setGroupUnsave(copy.handle, false, time, changer, group, values, false);
            if (built >= 0) built = m_store.objects->setObjOwner(copy.handle, ownerIndex);
            if (built < 0) return built;
            ObjProps copyProps;
            m_store.objects->getObjProperties(copy.handle, copyProps);
            ObjectRequest payload(ERequestObjType_Change);
            payload.m_ObjHeader.assignFromProps(copyProps);
            return ObjMsgReaderWriter::writeGrpRequest(payload, m_store.objects, copy.handle, msg, group);
        });
    };
    auto own = [&](ObjProps& props) -> std::int32_t {
        m_store.objects->getLock().assertHeld();  // routeObjWrite holds the store lock for its own object
        struct GroupReceivers {};
        // The empty tag type gives this call its own ThreadScratch instantiation, separate from
        // the other writers' receiver scratch.
        KessTools::ThreadScratch<ChangeReceivers, GroupReceivers> change;
        auto keep = [&](ObjUndo& undo) { undo.keepGroup(handle, group); };
        auto apply = [&] {
            m_store.objects->getLock().assertHeld();  // a step of own's commit
            return m_store.objects->setGroupUnsave(handle, true, time, changer, group, values, checkUnchanged);
        };
        auto persist = [&] { return m_store.files->writeObjectGroup(handle, group); };
        ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_Standard, EObjPublication_Normal);
        auto send = [&](EFanOut kind, std::int32_t rc) -> std::int32_t {
            m_store.objects->getLock().assertHeld();  // the commit's fan-out, inside own
            // Only the Keep class re-reads the properties. These are the properties after apply,
            // and the header set here is reused for the Lose and Gain publications that follow.
            // Note that props is routeObjWrite's own variable, captured by reference.
            if (kind == EFanOut::Keep) {
                rc = m_store.objects->getObjProperties(handle, props);
                if (rc < 0) return rc;
                payload.m_ObjHeader.assignFromProps(props);
            }
            // Each class gets the same group record, differing only in its publication: Normal,
            // Last or First.
            return toClass(kind, rc, *change, [&](EObjPublication publication, const Ids& to) {
                payload.m_PublishObjPublication = publication;
                return sendPublication(&to, [&](PublishMsg& msg) {
                    m_store.objects->getLock().assertHeld();  // inside own, under the store lock
                    return ObjMsgReaderWriter::writeGrpPublish(payload, m_store.objects, handle, msg, group, nullptr);
                });
            });
        };
        ServiceChangeSender receivers(m_parts.receivers(), *change, send);
        // The sender is handed in by address, so receivers and the scratch lists must stay alive
        // until commitOwn returns, which they do as locals of own.
        return commitOwn(handle, keep, apply, persist, &receivers);
    };
    return routeObjWrite(handle, *session, false, writeCopy, request, own);
}

std::int32_t ServiceObjWriter::setGroupsConnected(ObjHandle* handle, std::uint8_t count, const GroupValues* entries,
                                                  unsigned int& requestId, bool checkUnchanged, Session* session,
                                                  std::uint64_t time, ChangesMap& changes) {
    const KessTypes::Binary16 changer = session->getUserID();
    for (std::uint8_t i = 0; i < count; ++i) {
        // Any non-zero access result stops the whole write, and so does any single group without
        // access. Example: with three entries, a denied second group means no group is written.
        const std::int32_t access = session->writeAccess(handle, entries[i].m_nGroupID);
        if (access != 0) return access;
    }
    auto writeCopy = [&] {
        m_store.objects->getLock().assertHeld();  // writeTransactionCopy runs it under the store lock
        return m_store.objects->setGroupUnsave(handle, false, time, changer, count, entries, checkUnchanged, changes);
    };
    auto request = [&](const ObjProps& props) -> std::int32_t {
        // Addressed to the owner alone, with no per-group routing as in setGroupConnected.
        m_parts.receivers().setMsgAddressee(m_store.request(), props.m_OwnerID);
        return sendObjRequest(requestId, [&](RequestMsg& msg) -> std::int32_t {
            m_store.objects->getLock().assertHeld();  // routeObjWrite holds the store lock for the request
            RequestCopy copy{*m_store.objects};
            // written records only what setGroupUnsave changed on the temporary copy. It goes to
            // writeObjRequest together with the local properties.
            ChangesMap written;
            std::int32_t built =
                m_store.objects->newObj(copy.handle, props.m_TypeID, KessTypes::Binary16(), time, changer);
            if (built >= 0)
                built =
                    m_store.objects->setGroupUnsave(copy.handle, false, time, changer, count, entries, false, written);
            if (built < 0) return built;
            ObjectRequest payload(ERequestObjType_Change);
            return ObjMsgReaderWriter::writeObjRequest(payload, m_store.objects, copy.handle, props, msg, true,
                                                       &written);
        });
    };
    auto own = [&](const ObjProps&) -> std::int32_t {
        m_store.objects->getLock().assertHeld();  // routeObjWrite holds the store lock for its own object
        // A filter of the service's own goes whole to its MainUnit, unless a mode-2 filter did not change.
        const bool statement = isStatement(handle);
        auto keep = [&](ObjUndo& undo) {
            for (std::uint8_t i = 0; i < count; ++i) undo.keepGroup(handle, entries[i].m_nGroupID);
        };
        std::int32_t written = 0;
        auto apply = [&]() -> std::int32_t {
            m_store.objects->getLock().assertHeld();  // a step of own's commit
            // For a filter, the unchanged check is forced on and the caller's checkUnchanged is
            // ignored. The second flag also differs between the two branches.
            written = statement
                          ? m_store.objects->setGroupUnsave(handle, false, time, changer, count, entries, true, changes)
                          : m_store.objects->setGroupUnsave(handle, true, time, changer, count, entries, checkUnchanged,
                                                            changes);
            if (written < 0) return written;
            // The return is only an UNCHANGED code. The setGroupUnsave result stays in written so
            // it can be returned after the commit.
            if (statement && changes.empty() && isFilterMode2(handle)) return Result::UNCHANGED;
            return 0;
        };
        // Only the groups recorded in changes are persisted.
        auto persist = [&] { return persistGroups(handle, changes); };
        struct GroupsReceivers {};
        KessTools::ThreadScratch<ChangeReceivers, GroupsReceivers> change;
        // All the work happens on the Keep call. The Lose and Gain calls just pass the earlier
        // result on, because publishObjByClass already sends Normal and Last itself.
        auto send = [&](EFanOut kind, std::int32_t rc) -> std::int32_t {
            if (kind != EFanOut::Keep) return rc;
            return statement ? publishWholeObj(handle, EObjClassifier_Filter, EObjPublication_Normal, nullptr, nullptr)
                             : publishObjByClass(handle, *change, &changes);
        };
        ServiceChangeSender receivers(m_parts.receivers(), *change, send, !statement);
        const std::int32_t rc = commitOwn(handle, keep, apply, persist, &receivers);
        // An unchanged mode-2 filter reports the setGroupUnsave result to the caller instead of
        // Result::UNCHANGED. Any other code from the commit is returned as it is.
        return rc == Result::UNCHANGED ? written : rc;
    };
    return routeObjWrite(handle, *session, false, writeCopy, request, own);
}

std::int32_t ServiceObjWriter::updateObjConnected(ObjHandle* target, ObjHandle* source, bool force,
                                                  unsigned int& requestId, bool checkUnchanged, Session* session,
                                                  std::uint64_t time, ChangesMap& changes, bool& validDiffers,
                                                  bool& sourceValid) {
    const KessTypes::Binary16 changer = session->getUserID();
    auto writeCopy = [&] {
        m_store.objects->getLock().assertHeld();  // writeTransactionCopy runs it under the store lock
        // The valid flags are compared before the copy is changed, so validDiffers and sourceValid
        // describe the state before the write.
        const std::int32_t compared = m_parts.objAccess().compareValidFlags(target, source, validDiffers, sourceValid);
        if (compared < 0) return compared;
        return m_store.objects->setObjectUnsave(target, source, force, false, time, changer, checkUnchanged, &changes);
    };
    auto request = [&](const ObjProps& props) -> std::int32_t {
        m_parts.receivers().setMsgAddressee(m_store.request(), props.m_OwnerID);
        std::uint16_t ownerIndex = 0;
        m_store.objects->getObjOwner(target, ownerIndex);
        return sendObjRequest(requestId, [&](RequestMsg& msg) -> std::int32_t {
            m_store.objects->getLock().assertHeld();  // routeObjWrite holds the store lock for the request
            RequestCopy copy{*m_store.objects};
            ChangesMap written;
            std::int32_t built =
                m_store.objects->newObj(copy.handle, target, KessTypes::Binary16(), time, changer, true);
            if (built >= 0)
                built = m_store.objects->setObjectUnsave(copy.handle, source, force, false, time, changer,
                                                         checkUnchanged, &written);
            if (built >= 0) built = m_store.objects->setObjOwner(copy.handle, ownerIndex);
            if (built < 0) return built;
            ObjectRequest payload(ERequestObjType_Change);
            return ObjMsgReaderWriter::writeObjRequest(payload, m_store.objects, copy.handle, props, msg, true,
                                                       &written);
        });
    };
    auto own = [&](const ObjProps&) -> std::int32_t {
        m_store.objects->getLock().assertHeld();  // routeObjWrite holds the store lock for its own object
        // A negative comparison result stops the write before any undo state is kept.
        std::int32_t rc = m_parts.objAccess().compareValidFlags(target, source, validDiffers, sourceValid);
        if (rc < 0) return rc;
        // A filter of the service's own goes whole to its MainUnit, unless a mode-2 filter did not change.
        const bool statement = isStatement(target);
        auto keep = [&](ObjUndo& undo) { undo.keepObject(target); };
        std::int32_t written = 0;
        auto apply = [&]() -> std::int32_t {
            m_store.objects->getLock().assertHeld();  // a step of own's commit
            // A filter is written with force and the fourth flag both false. Other objects use the
            // caller's force and true.
            written = statement ? m_store.objects->setObjectUnsave(target, source, false, false, time, changer,
                                                                   checkUnchanged, &changes)
                                : m_store.objects->setObjectUnsave(target, source, force, true, time, changer,
                                                                   checkUnchanged, &changes);
            if (written < 0) return written;
            // For a filter, an empty change set counts as UNCHANGED only in mode 2. For any other
            // object, an empty change set is always UNCHANGED.
            if (statement) return changes.empty() && isFilterMode2(target) ? Result::UNCHANGED : 0;
            return changes.empty() ? Result::UNCHANGED : 0;
        };
        // The whole object is persisted, unlike the group writes, which persist only the changed
        // groups.
        auto persist = [&] { return m_store.files->writeObject(target); };
        struct UpdateReceivers {};
        KessTools::ThreadScratch<ChangeReceivers, UpdateReceivers> change;
        auto send = [&](EFanOut kind, std::int32_t sent) -> std::int32_t {
            if (kind != EFanOut::Keep) return sent;
            // The whole object is published without a change mask. Here the changes map serves
            // only to detect the unchanged case.
            return statement ? publishWholeObj(target, EObjClassifier_Filter, EObjPublication_Normal, nullptr, nullptr)
                             : publishObjByClass(target, *change, nullptr);
        };
        ServiceChangeSender receivers(m_parts.receivers(), *change, send, !statement);
        rc = commitOwn(target, keep, apply, persist, &receivers);
        // Only a filter turns UNCHANGED back into the write result. For other objects, an update
        // that changes nothing reaches the caller as Result::UNCHANGED.
        return rc == Result::UNCHANGED && statement ? written : rc;
    };
    return routeObjWrite(target, *session, true, writeCopy, request, own);
}

std::int32_t ServiceObjWriter::registerObjConnected(ObjHandle* handle, unsigned int& requestId,
                                                    const KessTypes::Binary16& owner, std::int64_t& transaction,
                                                    Session* session) {
    // Access is checked before the transaction branch, so a registration inside a transaction
    // needs it too.
    std::int32_t rc = ServiceFramework::createAccessOf(*session, handle);
    if (rc != 0) return rc;
    if (transaction != 0) return registerIntoTransaction(handle, owner, transaction);
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    if (!m_setup.isOwnOwner(owner)) {
        if (!session->isMember()) return Result::GUEST_SESSION;
        // The pending request keeps the object (read-only until answered) through its context word.
        m_store.objects->setReadOnly(handle, true);
        // The stored context holds an extra handle reference. The key is what the answer, or the
        // failure path below, uses to get that reference back.
        const std::uint32_t key = m_parts.receivers().putRequestContext(addObjHandleRef(m_store.objects, handle));
        m_store.request().setContext(key);
        m_parts.receivers().setMsgAddressee(m_store.request(), owner);
        rc = sendObjRequest(requestId, [&](RequestMsg& msg) -> std::int32_t {
            m_store.objects->getLock().assertHeld();  // built under the store lock taken above
            ObjProps props;
            std::int32_t built = m_store.objects->getObjProperties(handle, props);
            if (built < 0) return built;
            // The request names the requested owner, not the object's current one.
            props.m_OwnerID = owner;
            ObjectRequest payload(ERequestObjType_Register);
            return ObjMsgReaderWriter::writeObjRequest(payload, m_store.objects, handle, props, msg, true);
        });
        // Cleared right after sending, because the shared request message would otherwise carry
        // this key into the next request.
        m_store.request().setContext(0);
        if (rc < 0) {
            // If the request fails, nothing will ever answer it. The object is made writable again
            // and the extra reference is dropped. When the send succeeds, both stay in place until
            // the answer comes.
            if (ObjHandle* lent = m_parts.receivers().takeRequestContext(key)) {
                m_store.objects->setReadOnly(lent, false);
                freeObjHandleUnsave(m_store.objects, lent);
            }
        }
        return rc;
    }
    // The file is written before registerObj. A failed file write leaves the object unregistered
    // and unpublished.
    rc = m_store.files->writeObject(handle);
    if (rc < 0) return rc;
    rc = m_store.objects->registerObj(handle, owner, true);
    if (rc < 0) return rc;
    // A filter goes to the own entry's filter list, when an own entry exists, and then whole to
    // its MainUnit without a consumer list.
    if (isStatement(handle)) {
        if (m_link.ownEntry()) {
            rc = m_link.ownEntry()->addFilter(m_store.objects, handle, &m_store.selectConf);
            if (rc < 0) return rc;
        }
        return publishWholeObj(handle, EObjClassifier_Filter, EObjPublication_Normal, nullptr, nullptr);
    }
    struct NewObjConsumers {};
    KessTools::ThreadScratch<Ids, NewObjConsumers> consumers;
    // Any consumers found are told of the new object in a single Normal publication. With none,
    // the registration ends with 0 and nothing is sent.
    m_parts.receivers().getObjConsumers(handle, *consumers, false, KessTypes::Binary16());
    if (consumers->empty()) return 0;
    return publishWholeObj(handle, EObjClassifier_Standard, EObjPublication_Normal, &*consumers, nullptr);
}

std::int32_t ServiceObjWriter::deleteObjConnected(ObjHandle* handle, unsigned int& requestId, Session* session,
                                                  std::uint64_t time) {
    const KessTypes::Binary16 changer = session->getUserID();
    // Access is checked on group 0, and only a negative result stops the deletion.
    std::int32_t rc = session->writeAccess(handle, 0);
    if (rc < 0) return rc;
    if (handle->getTransaction() != 0)
        return writeTransactionCopy(handle, [&] {
            m_store.objects->getLock().assertHeld();  // writeTransactionCopy runs it under the store lock
            return m_store.objects->invalidObj(handle, false, time, changer);
        });
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    KessTypes::Binary16 owner;
    rc = m_store.objects->getObjOwner(handle, owner);
    if (rc < 0) return rc;
    // The Valid attribute, attribute 0, is sent as false. Both the delete request and the Keep and
    // Lose publications carry this one record and nothing else.
    const bool invalid = false;
    // A generic lambda, so the same record can be built into either a request payload or a publish
    // payload.
    auto validRecord = [&](auto& payload, auto& msg) {
        return writeAttribMsg(payload, *m_store.objects, handle, msg, [&] {
            return ObjMsgReaderWriter::writeAttrImage(KessTypes::EDataType_BOOL, handle, msg, time, changer, 0, 1,
                                                      &invalid, 1);
        });
    };
    if (!m_setup.isOwnOwner(owner)) {
        rc = checkRequestable(handle, *session, false);
        if (rc != 0) return rc;
        bool valid = false;
        rc = m_store.objects->getAttrib<DT::Bool>(handle, 0, &valid, 0);
        if (rc < 0) return rc;
        // An object that is already invalid is reported as deleted without any request being sent.
        if (!valid) return Result::ALREADY_DELETED;
        m_parts.receivers().setMsgAddressee(m_store.request(), owner);
        ObjectRequest payload(ERequestObjType_Delete);
        return sendObjRequest(requestId, [&](RequestMsg& msg) { return validRecord(payload, msg); });
    }
    // Keep and lose get the Valid record, gain the whole object; a filter of the service's own goes
    // whole to its MainUnit.
    const bool statement = isStatement(handle);
    auto keep = [&](ObjUndo& undo) { undo.keepGroup(handle, 0); };
    auto apply = [&]() -> std::int32_t {
        m_store.objects->getLock().assertHeld();  // a step of the commit below, under the lock taken above
        const std::int32_t made = m_store.objects->invalidObj(handle, true, time, changer);
        // A positive result from invalidObj becomes UNCHANGED, which the end of this function
        // reports as ALREADY_DELETED.
        return made > 0 ? Result::UNCHANGED : made;
    };
    // Only group 0 is persisted, which is the group holding the Valid attribute.
    auto persist = [&] { return m_store.files->writeObjectGroup(handle, 0); };
    struct DeleteReceivers {};
    KessTools::ThreadScratch<ChangeReceivers, DeleteReceivers> change;
    // These Valid-record publications carry the Filter classifier. Only the publication field is
    // changed per class.
    ObjectPublish payload(EObjAccessSpecifier_Private, EObjClassifier_Filter, EObjPublication_Normal);
    auto send = [&](EFanOut kind, std::int32_t sent) -> std::int32_t {
        if (statement) {
            return kind == EFanOut::Keep
                       ? publishWholeObj(handle, EObjClassifier_Filter, EObjPublication_Normal, nullptr, nullptr)
                       : sent;
        }
        // Receivers that gain the object receive it whole as First. Example: an earlier result of
        // -5 is returned as -5, and an earlier result of 0 with an empty gain list returns 0
        // without sending anything.
        if (kind == EFanOut::Gain)
            return sent < 0 || change->gain.empty()
                       ? (sent < 0 ? sent : 0)
                       : publishWholeObj(handle, EObjClassifier_Filter, EObjPublication_First, &change->gain, nullptr);
        return toClass(kind, sent, *change, [&](EObjPublication publication, const Ids& to) {
            payload.m_PublishObjPublication = publication;
            return sendPublication(&to, [&](PublishMsg& msg) { return validRecord(payload, msg); });
        });
    };
    ServiceChangeSender receivers(m_parts.receivers(), *change, send, !statement);
    rc = commitOwn(handle, keep, apply, persist, &receivers);
    // Deleting an object of the service's own that is already deleted reports ALREADY_DELETED, the
    // same as the non-own path does.
    return rc == Result::UNCHANGED ? Result::ALREADY_DELETED : rc;
}

}  // namespace KessVaro
