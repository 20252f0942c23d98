// The setAttrib family: the road of one attribute write by ownership, state and mode, and the local
// change call-outs that follow a write that sent no request.
#include <type_traits>

#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessVaro/Results.h"
#include "files/BinFileMng.h"
#include "objstore/DataTypes.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjUndo.h"
#include "service/ServiceReceivers.h"
#include "platform/tools/ThreadScratch.h"
#include "service/ApiTypeTags.h"
#include "service/ServiceFramework.h"
#include "service/ServiceWriteRoad.h"
#include "service/ServiceInternals.h"
#include "service/ServiceObjWriter.h"

namespace KessVaro {

// ---- the interface's operations

#define KVA_TYPED_WRITE(T, N)                                                                                      \
    std::int32_t ServiceFramework::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const T* values, \
                                             unsigned int& requestId, const std::uint16_t& count,                 \
                                             bool checkUnchanged, Session*& session) {                             \
        return writer().typedWrite<T>(obj, attrib, values, count, requestId, checkUnchanged, session, true);       \
    }                                                                                                              \
    std::int32_t ServiceFramework::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const T& value,  \
                                             unsigned int& requestId, bool checkUnchanged, Session*& session) {    \
        return writer().typedWrite<T>(obj, attrib, &value, 1, requestId, checkUnchanged, session, false);          \
    }
// Each scalar type gets two setAttrib overloads. The array form passes its count with array set to
// true; the single-value form passes count 1 with array false. The flag matters only when the
// valid flag of a bool write is worked out.
KVA_SERVICE_SCALAR_TYPES(KVA_TYPED_WRITE)
#undef KVA_TYPED_WRITE

std::int32_t ServiceFramework::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                         const KessTypes::KVAArray& value, unsigned int& requestId,
                                         bool checkUnchanged, Session*& session) {
    // The non-scalar setAttrib overloads forward unchanged to the writer, which chooses the road
    // and reports errors.
    return writer().setAttrib(obj, attrib, value, requestId, checkUnchanged, session);
}

std::int32_t ServiceFramework::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                         const KessTypes::ResString& value, unsigned int& requestId,
                                         bool checkUnchanged, Session*& session) {
    return writer().setAttrib(obj, attrib, value, requestId, checkUnchanged, session);
}

std::int32_t ServiceFramework::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                         const std::wstring& value, unsigned int& requestId, bool checkUnchanged,
                                         Session*& session) {
    return writer().setAttrib(obj, attrib, value, requestId, checkUnchanged, session);
}

// ---- shared by every write

// A transaction's copy changes only the working copy: no history, no file, no message.
std::int32_t ServiceObjWriter::writeTransactionCopy(ObjHandle* handle, const std::function<std::int32_t()>& write) {
    // The store lock is taken before the transaction lookup and held while the copy's lock is
    // taken. Any path that nests these two locks must keep this order: store first, then copy.
    KessTools::CriticalSection::Lock storeLock(m_store.objects->getLock());
    // The transaction id stored in the handle selects the copy. An unknown id yields null and the
    // write is refused.
    ObjManager* copy = m_parts.transactions().transactionStore(handle->getTransaction());
    if (!copy) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "writing a transaction copy failed, unknown transaction handle. Error code: " << Result::NO_TRANSACTION);
        return Result::NO_TRANSACTION;
    }
    KessTools::CriticalSection::Lock lock(copy->getLock());
    // The write runs with both locks held, and its result is returned as it stands.
    return write();
}

std::int32_t ServiceObjWriter::registerIntoTransaction(ObjHandle* handle, const KessTypes::Binary16& owner,
                                                       std::int64_t transaction) {
    KessTools::CriticalSection::Lock storeLock(m_store.objects->getLock());
    ObjManager* copy = m_parts.transactions().transactionStore(static_cast<std::uint64_t>(transaction));
    if (!copy) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "registerObj failed, unknown transaction handle. Error code: " << Result::NO_TRANSACTION);
        return Result::NO_TRANSACTION;
    }
    KessTools::CriticalSection::Lock lock(copy->getLock());
    // The handle records the transaction only when registration succeeds; the 64-bit id is
    // narrowed to 32 bits when stored.
    const std::int32_t rc = copy->registerObj(handle, owner, false);
    if (rc >= 0) handle->setTransaction(static_cast<std::uint32_t>(transaction));
    return rc;
}

std::int32_t ServiceObjWriter::refuseWrite(const char* operation) {
    // In online mode, a state that cannot write means the service is not Connected. In any other
    // mode it means the configuration is not open.
    const std::int32_t code =
        m_link.mode.load() == EServiceMode_ONLINE ? Result::NOT_CONNECTED : Result::CONFIG_NOT_OPEN;
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            operation << " failed, neither online mode nor offline mode is active. Error code: " << code);
    return code;
}

std::int32_t ServiceObjWriter::chooseWriteRoad(const char* operation, ObjHandle* handle, EWriteRoad& road) {
    // road is set before any return, so it always holds a defined value, even after an error.
    road = WriteRoad_LOCAL;
    const EServiceState state = m_link.serviceState();
    // An owned copy needs nothing but a store; without one (not initialised) there is nothing to write with.
    if (!m_store.objects || state == EServiceState_NONE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return Result::NOT_INITIALISED;
    }
    // An unregistered object, or any object while the configuration is open, is written locally:
    // no history, no file and no message.
    if (!handle->isRegistered() || state == EServiceState_CONFIGOPEN) return 0;
    if (state == EServiceState_CONNECTED) {
        road = WriteRoad_CONNECTED;
        return 0;
    }
    // Apart from NONE, CONFIGOPEN and CONNECTED, which are handled above, only these three states
    // can still write.
    if (state != EServiceState_INITIALISED && state != EServiceState_MAINUNITAVAILABLE && state != EServiceState_LOGON)
        return refuseWrite(operation);
    if (m_link.mode.load() != EServiceMode_ONLINE) return refuseWrite(operation);
    // An object in a transaction is written to the transaction's copy, before any check of who
    // owns it.
    if (handle->getTransaction() != 0) {
        road = WriteRoad_TRANSACTION;
        return 0;
    }
    KessTypes::Binary16 owner;
    {
        // The lock is scoped to the owner lookup alone, so refuseWrite logs without holding it.
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        const std::int32_t rc = m_store.objects->getObjOwner(handle, owner);
        if (rc < 0) return rc;
    }
    // Only own objects may be written while online but not Connected. For example, in state LOGON
    // an object with another owner is refused with NOT_CONNECTED.
    if (!m_setup.isOwnOwner(owner)) return refuseWrite(operation);
    road = WriteRoad_OWN_OFFLINE;
    return 0;
}

void ServiceObjWriter::raiseLocalChange(ObjHandle* handle, std::uint8_t group, std::int16_t attrib, bool valid,
                                        bool raiseValid) {
    // The call-outs run between suspendAction and endAction. endAction is always passed 0,
    // whatever the call-outs do.
    m_parts.actions().suspendAction();
    m_parts.callouts().callOnObjChange(handle, group, attrib, 0, EEventOrigin_Local);
    // The valid-change call-out follows the object-change call-out, and only when the caller asks
    // for it.
    if (raiseValid) m_parts.callouts().callOnObjValidChange(handle, valid, 0, EEventOrigin_Local);
    m_parts.actions().endAction(0);
}

std::int32_t ServiceObjWriter::finishWrite(std::int32_t rc, const ServiceHandle& obj, std::uint8_t group,
                                           std::uint8_t attrib) {
    return rc == 0 ? 0 : m_parts.actions().setActionError(rc, obj, group, attrib);
}

std::int32_t ServiceObjWriter::persistGroups(ObjHandle* handle, const ChangesMap& groups) {
    // All 256 group ids are scanned, and each group set in the map is written. The first failed
    // write stops the loop, so the later groups are left unwritten.
    for (unsigned g = 0; g < 256; ++g) {
        if (!groups.testID(static_cast<std::uint8_t>(g))) continue;
        const std::int32_t rc = m_store.files->writeObjectGroup(handle, static_cast<std::uint8_t>(g));
        if (rc < 0) return rc;
    }
    return 0;
}

// ---- the attribute write

// Connected: another owner's object becomes an object request; an own object is written, persisted and
// published to the services that see it before and after the change, all under the store lock.
template <class StoreWrite>
std::int32_t ServiceObjWriter::writeAttribConnected(AttribWrite& call, unsigned int& requestId, std::uint64_t time,
                                                    StoreWrite& store) {
    // sessionOf is given call.session as it is, even when it is null.
    Session& session = *m_link.sessionOf(call.session);
    const KessTypes::Binary16 changer = session.getUserID();
    // Write rights are checked per group, before both the transaction test and the ownership test,
    // so a refused user reaches neither.
    std::int32_t rc = session.writeAccess(call.handle, call.group);
    if (rc < 0) return rc;
    // A transaction copy is written without notification, but it still records the connected user
    // as changer.
    if (call.handle->getTransaction() != 0)
        return writeTransactionCopy(call.handle, [&] { return store(false, time, changer); });
    // The lock is held until return. It covers the owner lookup, the request or the commit, and
    // the fan-out made by send.
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    KessTypes::Binary16 owner;
    rc = m_store.objects->getObjOwner(call.handle, owner);
    if (rc < 0) return rc;
    // Another owner's object is not written here: it becomes a request. The caller raises local
    // call-outs only when requestId stays 0.
    if (!m_setup.isOwnOwner(owner)) return requestAttribChange(call, requestId, time, changer, owner, session);
    // Reused per thread: a write allocates nothing for its receiver lists once they have grown.
    struct AttribReceivers {};
    KessTools::ThreadScratch<ChangeReceivers, AttribReceivers> change;
    auto keep = [&](ObjUndo& undo) { undo.keepGroup(call.handle, call.group); };
    auto apply = [&] { return store(true, time, changer); };
    auto persist = [&] { return m_store.files->writeObjectGroup(call.handle, call.group); };
    // send runs inside commitOwn, and the assertion checks that the lock taken above is still
    // held.
    auto send = [&](EFanOut kind, std::int32_t sent) {
        m_store.objects->getLock().assertHeld();  // the commit's fan-out, under the lock taken above
        return publishAttribToClass(call, *change, kind, sent, time, changer);
    };
    ServiceChangeSender receivers(m_parts.receivers(), *change, send);
    // The own-object commit is given the same keep, apply and persist steps as the offline road,
    // plus receivers for publishing the change.
    return commitOwn(call.handle, keep, apply, persist, &receivers);
}

template <class StoreWrite>
std::int32_t ServiceObjWriter::writeAttrib(AttribWrite& call, unsigned int& requestId, StoreWrite&& store) {
    ObjHandle* handle = call.handle;
    // Both a null handle and a handle without an object are refused before requestId is touched.
    if (!handle || !handle->getObj()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "setAttrib failed, invalid Object handle. Error code: " << Result::INVALID_HANDLE);
        return Result::INVALID_HANDLE;
    }
    // requestId is cleared here, so every road except a request leaves 0. Callers read 0 as "no
    // request was sent".
    requestId = 0;
    // The group lookup's result is not checked here. call.group is used later for the access
    // check, undo, persistence and call-outs.
    ObjManager::getGroupPropID(handle, call.attrib, call.group);
    // One timestamp is taken for the whole write and passed to every store call on every road.
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    EWriteRoad road;
    std::int32_t rc = chooseWriteRoad("setAttrib", handle, road);
    // Any nonzero result stops the write, positive results included.
    if (rc != 0) return rc;
    if (road == WriteRoad_LOCAL) {
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        // A local write does not notify and records an empty changer.
        return store(false, time, KessTypes::Binary16::EMPTY);
    }
    if (road == WriteRoad_TRANSACTION)
        return writeTransactionCopy(handle, [&] { return store(false, time, KessTypes::Binary16::EMPTY); });
    // An own object written while not Connected is kept for undo, written and persisted, but not
    // published: no receivers are passed.
    if (road == WriteRoad_OWN_OFFLINE) {
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        auto keep = [&](ObjUndo& undo) { undo.keepGroup(handle, call.group); };
        auto apply = [&] { return store(true, time, KessTypes::Binary16::EMPTY); };
        auto persist = [&] { return m_store.files->writeObjectGroup(handle, call.group); };
        return commitOwn(handle, keep, apply, persist, nullptr);
    }
    // Every other road has returned by now, so only the Connected road remains.
    return writeAttribConnected(call, requestId, time, store);
}

template <typename T>
std::int32_t ServiceObjWriter::typedWrite(const ServiceHandle& obj, std::uint8_t attrib, const T* values,
                                          std::uint16_t count, unsigned int& requestId, bool checkUnchanged,
                                          Session* session, bool array) {
    using D = typename ApiTag<T>::D;
    static_assert(sizeof(T) == sizeof(typename D::type), "value type and stored type differ in size");
    // The static_assert above makes this reinterpretation size-safe: each stored element is
    // exactly sizeof(T) bytes.
    const auto* stored = reinterpret_cast<const typename D::type*>(values);
    AttribWrite call;
    call.handle = toHandle(obj);
    call.attrib = attrib;
    call.dataType = D::code;
    call.elemSize = sizeof(T);
    call.image = values;
    call.count = count;
    call.checkUnchanged = checkUnchanged;
    call.session = session;
    const std::int32_t rc =
        writeAttrib(call, requestId, [&](bool notify, std::uint64_t time, const KessTypes::Binary16& changer) {
            m_store.objects->getLock().assertHeld();  // writeAttrib calls it on every road under the store lock
            return m_store.objects->setAttribUnsave<D>(call.handle, notify, time, changer, attrib, stored, count,
                                                       checkUnchanged);
        });
    // Local call-outs are raised only after a successful write that sent no request.
    if (rc >= 0 && requestId == 0) {
        bool valid = true;
        // For bool, valid is element 0. An array write of count 0 gives true instead, so values[0]
        // is never read. For example, setAttrib(false) at attribute 0 raises a valid change with
        // valid false.
        if constexpr (std::is_same_v<T, bool>) valid = array && count == 0 ? true : values[0];
        // The valid-change call-out is raised only for bool writes to attribute 0.
        raiseLocalChange(call.handle, call.group, attrib, valid, std::is_same_v<T, bool> && attrib == 0);
    }
    return finishWrite(rc, obj, call.group, attrib);
}

std::int32_t ServiceObjWriter::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                         const KessTypes::KVAArray& value, unsigned int& requestId,
                                         bool checkUnchanged, Session*& session) {
    AttribWrite call;
    call.handle = toHandle(obj);
    call.attrib = attrib;
    call.dataType = value.getDataType();
    call.count = value.getCount();
    call.checkUnchanged = checkUnchanged;
    call.genericMember = true;
    call.array = &value;
    call.session = session;
    const std::int32_t rc =
        writeAttrib(call, requestId, [&](bool notify, std::uint64_t time, const KessTypes::Binary16& changer) {
            m_store.objects->getLock().assertHeld();  // writeAttrib calls it on every road under the store lock
            return m_store.objects->setAttribUnsave(call.handle, notify, time, changer, attrib, value, checkUnchanged);
        });
    if (rc >= 0 && requestId == 0) {
        bool valid = true;
        // valid defaults to true and is taken from element 0 only when the array holds bools and
        // is not empty. Attribute 0 always raises a valid change; for example, an integer array
        // there reports valid true.
        if (value.getDataType() == KessTypes::EDataType_BOOL && value.getCount() > 0) value.getBool(0, valid);
        raiseLocalChange(call.handle, call.group, attrib, valid, attrib == 0);
    }
    return finishWrite(rc, obj, call.group, attrib);
}

std::int32_t ServiceObjWriter::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                         const KessTypes::ResString& value, unsigned int& requestId,
                                         bool checkUnchanged, Session*& session) {
    AttribWrite call;
    call.handle = toHandle(obj);
    call.attrib = attrib;
    call.dataType = KessTypes::EDataType_RESSTRING;
    call.checkUnchanged = checkUnchanged;
    call.resString = &value;
    call.session = session;
    const std::int32_t rc =
        writeAttrib(call, requestId, [&](bool notify, std::uint64_t time, const KessTypes::Binary16& changer) {
            m_store.objects->getLock().assertHeld();  // writeAttrib calls it on every road under the store lock
            // The single ResString is passed as a one-element array, which is why the count is 1.
            return m_store.objects->setAttribUnsaveResString(call.handle, notify, time, changer, attrib, &value, 1,
                                                             checkUnchanged);
        });
    // ResString writes report valid as true and never raise a valid-change call-out.
    if (rc >= 0 && requestId == 0) raiseLocalChange(call.handle, call.group, attrib, true, false);
    return finishWrite(rc, obj, call.group, attrib);
}

std::int32_t ServiceObjWriter::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
                                         const std::wstring& value, unsigned int& requestId, bool checkUnchanged,
                                         Session*& session) {
    AttribWrite call;
    call.handle = toHandle(obj);
    call.attrib = attrib;
    call.dataType = KessTypes::EDataType_STRING;
    call.checkUnchanged = checkUnchanged;
    call.genericMember = true;
    call.text = &value;
    call.session = session;
    const std::int32_t rc =
        writeAttrib(call, requestId, [&](bool notify, std::uint64_t time, const KessTypes::Binary16& changer) {
            m_store.objects->getLock().assertHeld();  // writeAttrib calls it on every road under the store lock
            return m_store.objects->setAttribUnsave(call.handle, notify, time, changer, attrib, value, checkUnchanged);
        });
    if (rc >= 0 && requestId == 0) raiseLocalChange(call.handle, call.group, attrib, true, false);
    return finishWrite(rc, obj, call.group, attrib);
}

// typedWrite is explicitly instantiated for ID and Binary16. The types named by
// KVA_SERVICE_SCALAR_TYPES are instantiated through the macro's forwarding overloads.
template std::int32_t ServiceObjWriter::typedWrite<ID>(const ServiceHandle&, std::uint8_t, const ID*, std::uint16_t,
                                                       unsigned int&, bool, Session*, bool);
template std::int32_t ServiceObjWriter::typedWrite<KessTypes::Binary16>(const ServiceHandle&, std::uint8_t,
                                                                        const KessTypes::Binary16*, std::uint16_t,
                                                                        unsigned int&, bool, Session*, bool);

}  // namespace KessVaro
