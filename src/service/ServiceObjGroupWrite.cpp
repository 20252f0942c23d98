// Group, whole-object, registration and deletion writes: the road of each by ownership, state and mode,
// with the call-outs that follow a write that sent no request.
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "ddi/ServiceEntry.h"
#include "files/BinFileMng.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/ObjUndo.h"
#include "objstore/Statement.h"
#include "service/ServiceFramework.h"
#include "service/ServiceWriteRoad.h"
#include "service/ServiceInternals.h"
#include "service/ServiceObjWriter.h"

namespace KessVaro {

namespace {


// The valid value a group 0 write carries: the first element of its first list when that list is Bool.
bool validOfGroup(const std::vector<KessTypes::KVAArray>& values) {
    // valid stays true when there is no list, when the first list is not Bool, or when it is
    // empty. For example, a first Bool list {false, true} gives false.
    bool valid = true;
    if (!values.empty() && values[0].getDataType() == KessTypes::EDataType_BOOL && values[0].getCount() > 0)
        values[0].getBool(0, valid);
    return valid;
}

}  // namespace

// ---- the interface's operations

std::int32_t ServiceFramework::setGroup(const ServiceHandle& obj, const std::uint8_t& group,
                                        const std::vector<KessTypes::KVAArray>& values, unsigned int& requestId,
                                        bool checkUnchanged, Session*& session) {
    // Each operation of the interface forwards unchanged to writer().
    return writer().setGroup(obj, group, values, requestId, checkUnchanged, session);
}

std::int32_t ServiceFramework::setGroups(const ServiceHandle& obj, const std::uint8_t& count,
                                         const GroupValues* entries, unsigned int& requestId, bool checkUnchanged,
                                         Session*& session) {
    return writer().setGroups(obj, count, entries, requestId, checkUnchanged, session);
}

std::int32_t ServiceFramework::updateObj(const ServiceHandle& target, const ServiceHandle& source, bool force,
                                         unsigned int& requestId, bool checkUnchanged, Session*& session) {
    return writer().updateObj(target, source, force, requestId, checkUnchanged, session);
}

std::int32_t ServiceFramework::registerObj(const ServiceHandle& obj, unsigned int& requestId,
                                           const KessTypes::Binary16& ownerId, std::int64_t& transaction,
                                           Session*& session) {
    return writer().registerObj(obj, requestId, ownerId, transaction, session);
}

std::int32_t ServiceFramework::deleteObj(const ServiceHandle& obj, unsigned int& requestId, Session*& session) {
    return writer().deleteObj(obj, requestId, session);
}

std::int32_t ServiceObjWriter::setGroup(const ServiceHandle& obj, const std::uint8_t& group,
                                        const std::vector<KessTypes::KVAArray>& values, unsigned int& requestId,
                                        bool checkUnchanged, Session*& session) {
    // requestId is cleared first, so it reads 0 on every early return. Afterwards, 0 means no
    // request was sent, and only then are the local call-outs raised.
    requestId = 0;
    ObjHandle* handle = toHandle(obj);
    std::int32_t rc;
    // An invalid handle returns straight away, without finishWrite and without call-outs.
    if (!handle || !handle->getObj()) {
        rc = m_parts.objAccess().failInvalidHandle("setGroup", obj);
        return rc;
    }
    // One time stamp serves the whole write, whichever road it takes.
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    EWriteRoad road;
    // chooseWriteRoad decides between the connected road and the two offline roads. A nonzero
    // result skips the write and goes straight on to finishWrite.
    rc = chooseWriteRoad("setGroup", handle, road);
    if (rc == 0) {
        if (road == WriteRoad_CONNECTED) {
            // On the connected road, setGroupConnected sends the write and may set requestId. In
            // that case the call-outs below are left out.
            rc = setGroupConnected(handle, group, values, requestId, checkUnchanged, m_link.sessionOf(session), time);
        } else {
            // The store lock is held over the whole offline commit: the undo copy, the change and
            // the file write.
            KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
            const bool own = road == WriteRoad_OWN_OFFLINE;
            auto keep = [&](ObjUndo& undo) { undo.keepGroup(handle, group); };
            auto apply = [&] {
                m_store.objects->getLock().assertHeld();  // under the lock taken above
                return m_store.objects->setGroupUnsave(handle, own, time, KessTypes::Binary16::EMPTY, group, values,
                                                       checkUnchanged);
            };
            auto persist = [&] { return m_store.files->writeObjectGroup(handle, group); };
            // The own road goes through commitOwn with the undo copy, the change and the group's
            // file write. Any other offline road only applies the change in memory, without an
            // undo copy or a file write.
            rc = own ? commitOwn(handle, keep, apply, persist, nullptr) : apply();
        }
    }
    // The local change is raised for the group. For group 0, it also carries the valid flag that
    // validOfGroup reads from the values.
    if (rc >= 0 && requestId == 0) raiseLocalChange(handle, group, -1, validOfGroup(values), group == 0);
    return finishWrite(rc, obj, group, 0);
}

std::int32_t ServiceObjWriter::setGroups(const ServiceHandle& obj, const std::uint8_t& count,
                                         const GroupValues* entries, unsigned int& requestId, bool checkUnchanged,
                                         Session*& session) {
    requestId = 0;
    ObjHandle* handle = toHandle(obj);
    if (!handle || !handle->getObj()) return m_parts.objAccess().failInvalidHandle("setGroups", obj);
    ChangesMap changes;
    std::int32_t rc = 0;
    bool raiseValid = false;
    bool valid = true;
    // With no entries, nothing is written and no road is chosen. The result goes to finishWrite as
    // UNCHANGED.
    if (count == 0) {
        rc = Result::UNCHANGED;
    } else {
        const std::uint64_t time = KessTools::KMTime::getCurrentTime();
        EWriteRoad road;
        rc = chooseWriteRoad("setGroups", handle, road);
        if (rc == 0 && road == WriteRoad_CONNECTED) {
            rc = setGroupsConnected(handle, count, entries, requestId, checkUnchanged, m_link.sessionOf(session), time,
                                    changes);
            // After a connected write, the first entry for group 0 supplies the valid flag. For
            // example, with entry groups {3, 0, 5}, entries[1] is read and the loop stops.
            for (std::uint8_t i = 0; i < count; ++i) {
                if (entries[i].m_nGroupID != 0) continue;
                raiseValid = true;
                valid = validOfGroup(entries[i].m_Values);
                break;
            }
        } else if (rc == 0) {
            KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
            const bool own = road == WriteRoad_OWN_OFFLINE;
            // Every group named in the entries is kept for undo before any of them changes.
            auto keep = [&](ObjUndo& undo) {
                for (std::uint8_t i = 0; i < count; ++i) undo.keepGroup(handle, entries[i].m_nGroupID);
            };
            auto apply = [&] {
                m_store.objects->getLock().assertHeld();  // under the lock taken above
                return m_store.objects->setGroupUnsave(handle, own, time, KessTypes::Binary16::EMPTY, count, entries,
                                                       checkUnchanged, changes);
            };
            // What did not change is persisted all the same: its groups are none.
            auto applyAll = [&] {
                const std::int32_t written = apply();
                // Turning UNCHANGED into 0 lets commitOwn go on to the file write. The non-own
                // road returns UNCHANGED as it is.
                return written == Result::UNCHANGED ? 0 : written;
            };
            // persistGroups writes the groups that the change map recorded.
            auto persist = [&] { return persistGroups(handle, changes); };
            rc = own ? commitOwn(handle, keep, applyAll, persist, nullptr) : apply();
        }
    }
    // raiseValid is only set on the connected road, so an offline write to group 0 reaches the
    // call-outs only through the change map. The call-outs run with the current action suspended,
    // and the action is then ended with 0.
    if (rc >= 0 && requestId == 0) {
        m_parts.actions().suspendAction();
        m_parts.callouts().callOnObjChangeMap(handle, changes, -1, 0, EEventOrigin_Local);
        if (raiseValid) m_parts.callouts().callOnObjValidChange(handle, valid, 0, EEventOrigin_Local);
        m_parts.actions().endAction(0);
    }
    // finishWrite gets group 0 here, whichever groups were written.
    return finishWrite(rc, obj, 0, 0);
}

std::int32_t ServiceObjWriter::updateObj(const ServiceHandle& target, const ServiceHandle& source, bool force,
                                         unsigned int& requestId, bool checkUnchanged, Session*& session) {
    requestId = 0;
    ObjHandle* targetHandle = toHandle(target);
    ObjHandle* sourceHandle = toHandle(source);
    // Target and source are checked separately, and each refusal names which handle was wrong.
    if (!targetHandle || !targetHandle->getObj())
        return m_parts.objAccess().failInvalidHandle("updateObj (target)", target);
    if (!sourceHandle || !sourceHandle->getObj())
        return m_parts.objAccess().failInvalidHandle("updateObj (source)", source);
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    ChangesMap changes;
    bool validDiffers = false;
    bool sourceValid = false;
    EWriteRoad road;
    // Only the target decides the road; the source is only read from.
    std::int32_t rc = chooseWriteRoad("updateObj", targetHandle, road);
    if (rc == 0 && road == WriteRoad_CONNECTED) {
        rc = updateObjConnected(targetHandle, sourceHandle, force, requestId, checkUnchanged, m_link.sessionOf(session),
                                time, changes, validDiffers, sourceValid);
    } else if (rc == 0) {
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        // The valid flags are compared before the copy, while the target still holds its old flag.
        // Done afterwards, the two objects would already agree.
        rc = m_parts.objAccess().compareValidFlags(targetHandle, sourceHandle, validDiffers, sourceValid);
        if (rc >= 0) {
            // The undo copy keeps the whole target object, because a whole-object update may
            // change any of its groups.
            auto keep = [&](ObjUndo& undo) { undo.keepObject(targetHandle); };
            auto apply = [&] {
                m_store.objects->getLock().assertHeld();  // under the lock taken above
                return m_store.objects->setObjectUnsave(targetHandle, sourceHandle, force, false, time,
                                                        KessTypes::Binary16::EMPTY, checkUnchanged, &changes);
            };
            auto persist = [&] { return m_store.files->writeObject(targetHandle); };
            rc = road == WriteRoad_OWN_OFFLINE ? commitOwn(targetHandle, keep, apply, persist, nullptr) : apply();
        }
    }
    if (rc >= 0 && requestId == 0) {
        m_parts.actions().suspendAction();
        m_parts.callouts().callOnObjChangeMap(targetHandle, changes, -1, 0, EEventOrigin_Local);
        // The valid call-out is only raised when the flags differed, and it carries the source's
        // flag, which is the target's new one.
        if (validDiffers) m_parts.callouts().callOnObjValidChange(targetHandle, sourceValid, 0, EEventOrigin_Local);
        m_parts.actions().endAction(0);
    }
    return finishWrite(rc, target, 0, 0);
}

std::int32_t ServiceObjWriter::registerObj(const ServiceHandle& obj, unsigned int& requestId,
                                           const KessTypes::Binary16& ownerId, std::int64_t& transaction,
                                           Session*& session) {
    requestId = 0;
    ObjHandle* handle = toHandle(obj);
    std::int32_t rc = 0;
    // This method logs the invalid handle itself and goes on to finishWrite, unlike the other
    // writes.
    if (!handle || !handle->getObj()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "registerObj failed, invalid Object handle. Error code: " << Result::INVALID_HANDLE);
        rc = Result::INVALID_HANDLE;
    } else if (handle->isRegistered()) {
        rc = Result::ALREADY_REGISTERED;
    } else if (!m_store.objects || m_link.serviceState() == EServiceState_NONE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "registerObj failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        rc = Result::NOT_INITIALISED;
    } else {
        const EServiceState state = m_link.serviceState();
        // While the configuration is open, the object is registered straight in the store (third
        // argument false), with no file write and no lock taken here.
        if (state == EServiceState_CONFIGOPEN) {
            rc = m_store.objects->registerObj(handle, ownerId, false);
        } else if (state == EServiceState_CONNECTED) {
            rc = registerObjConnected(handle, requestId, ownerId, transaction, m_link.sessionOf(session));
        } else if (m_link.mode.load() == EServiceMode_ONLINE &&
                   (state == EServiceState_INITIALISED || state == EServiceState_MAINUNITAVAILABLE ||
                    state == EServiceState_LOGON)) {
            if (transaction != 0) {
                rc = registerIntoTransaction(handle, ownerId, transaction);
            } else {
                KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
                // The file is written before registration, so a failed write leaves the object
                // unregistered.
                rc = m_store.files->writeObject(handle);
                if (rc >= 0) rc = m_store.objects->registerObj(handle, ownerId, true);
                // A registered Statement also becomes a filter of the service's own entry, when
                // there is one.
                if (rc >= 0 && isStatement(handle) && m_link.ownEntry())
                    rc = m_link.ownEntry()->addFilter(m_store.objects, handle, &m_store.selectConf);
            }
        } else {
            // Any other combination of mode and state is refused, for example offline in a state
            // other than CONFIGOPEN or CONNECTED.
            rc = refuseWrite("registerObj");
        }
    }
    // Every negative result is logged here, including ALREADY_REGISTERED and the results of the
    // store and the transaction.
    if (rc < 0)
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "registerObj failed. Error code: " << rc);
    // Only an exact 0 with no request sent raises the new-object call-out; a positive result does
    // not.
    if (rc == 0 && requestId == 0) {
        m_parts.actions().suspendAction();
        m_parts.callouts().callOnObjNew(handle, 0, EEventOrigin_Local);
        m_parts.actions().endAction(0);
    }
    return finishWrite(rc, obj, 0, 0);
}

std::int32_t ServiceObjWriter::deleteObj(const ServiceHandle& obj, unsigned int& requestId, Session*& session) {
    requestId = 0;
    ObjHandle* handle = toHandle(obj);
    if (!handle || !handle->getObj()) return m_parts.objAccess().failInvalidHandle("deleteObj", obj);
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    EWriteRoad road;
    std::int32_t rc = chooseWriteRoad("deleteObj", handle, road);
    if (rc == 0 && road == WriteRoad_CONNECTED) {
        rc = deleteObjConnected(handle, requestId, m_link.sessionOf(session), time);
    } else if (rc == 0) {
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        const bool own = road == WriteRoad_OWN_OFFLINE;
        // Deletion only changes group 0, so that group alone is kept for undo and written to the
        // file.
        auto keep = [&](ObjUndo& undo) { undo.keepGroup(handle, 0); };
        auto apply = [&] {
            m_store.objects->getLock().assertHeld();  // under the lock taken above
            // Deletion goes through invalidObj on the object in the store.
            return m_store.objects->invalidObj(handle, own, time, KessTypes::Binary16::EMPTY);
        };
        auto persist = [&] { return m_store.files->writeObjectGroup(handle, 0); };
        rc = own ? commitOwn(handle, keep, apply, persist, nullptr) : apply();
        // On the own road, UNCHANGED is reported as ALREADY_DELETED. On any other road, UNCHANGED
        // is returned as it is.
        if (own && rc == Result::UNCHANGED) rc = Result::ALREADY_DELETED;
    }
    // Only an exact 0 with no request sent raises the local change of group 0 with the valid flag
    // false.
    if (rc == 0 && requestId == 0) raiseLocalChange(handle, 0, 0, false, true);
    return finishWrite(rc, obj, 0, 0);
}

}  // namespace KessVaro
