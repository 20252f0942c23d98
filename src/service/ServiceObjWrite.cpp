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
#include "service/ApiTypeTags.h"
#include "service/ServiceFramework.h"
#include "service/ServiceWriteRoad.h"
#include "service/ServiceInternals.h"

namespace KessVaro {

namespace {



}  // namespace

// ---- shared by every write

// A transaction's copy changes only the working copy: no history, no file, no message.
std::int32_t ServiceFramework::writeTransactionCopy(ObjHandle* handle, const std::function<std::int32_t()>& write) {
    KessTools::CriticalSection::Lock storeLock(m_objMng->getLock());
    ObjManager* copy = transactions().transactionStore(handle->getTransaction());
    if (!copy) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "writing a transaction copy failed, unknown transaction handle. Error code: " << Result::NO_TRANSACTION);
        return Result::NO_TRANSACTION;
    }
    KessTools::CriticalSection::Lock lock(copy->getLock());
    return write();
}

std::int32_t ServiceFramework::registerIntoTransaction(ObjHandle* handle, const KessTypes::Binary16& owner,
                                                       std::int64_t transaction) {
    KessTools::CriticalSection::Lock storeLock(m_objMng->getLock());
    ObjManager* copy = transactions().transactionStore(static_cast<std::uint64_t>(transaction));
    if (!copy) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "registerObj failed, unknown transaction handle. Error code: " << Result::NO_TRANSACTION);
        return Result::NO_TRANSACTION;
    }
    KessTools::CriticalSection::Lock lock(copy->getLock());
    const std::int32_t rc = copy->registerObj(handle, owner, false);
    if (rc >= 0) handle->setTransaction(static_cast<std::uint32_t>(transaction));
    return rc;
}

std::int32_t ServiceFramework::refuseWrite(const char* operation) {
    const std::int32_t code = m_mode == EServiceMode_ONLINE ? Result::NOT_CONNECTED : Result::CONFIG_NOT_OPEN;
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            operation << " failed, neither online mode nor offline mode is active. Error code: " << code);
    return code;
}

std::int32_t ServiceFramework::chooseWriteRoad(const char* operation, ObjHandle* handle, EWriteRoad& road) {
    road = WriteRoad_LOCAL;
    const EServiceState state = m_state.load();
    // An owned copy needs nothing but a store; without one (not initialised) there is nothing to write with.
    if (!m_objMng || state == EServiceState_NONE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
        return Result::NOT_INITIALISED;
    }
    if (!handle->isRegistered() || state == EServiceState_CONFIGOPEN) return 0;
    if (state == EServiceState_CONNECTED) {
        road = WriteRoad_CONNECTED;
        return 0;
    }
    if (state != EServiceState_INITIALISED && state != EServiceState_MAINUNITAVAILABLE && state != EServiceState_LOGON)
        return writer().refuseWrite(operation);
    if (m_mode != EServiceMode_ONLINE) return writer().refuseWrite(operation);
    if (handle->getTransaction() != 0) {
        road = WriteRoad_TRANSACTION;
        return 0;
    }
    KessTypes::Binary16 owner;
    {
        KessTools::CriticalSection::Lock lock(m_objMng->getLock());
        const std::int32_t rc = m_objMng->getObjOwner(handle, owner);
        if (rc < 0) return rc;
    }
    if (!isOwnOwner(owner)) return writer().refuseWrite(operation);
    road = WriteRoad_OWN_OFFLINE;
    return 0;
}

void ServiceFramework::raiseLocalChange(ObjHandle* handle, std::uint8_t group, std::int16_t attrib, bool valid,
                                        bool raiseValid) {
    suspendAction();
    callouts().callOnObjChange(handle, group, attrib, 0, EEventOrigin_Local);
    if (raiseValid) callouts().callOnObjValidChange(handle, valid, 0, EEventOrigin_Local);
    endAction(0);
}

std::int32_t ServiceFramework::finishWrite(std::int32_t rc, const ServiceHandle& obj, std::uint8_t group,
                                           std::uint8_t attrib) {
    return rc == 0 ? 0 : setActionError(rc, obj, group, attrib);
}

std::int32_t ServiceFramework::persistGroups(ObjHandle* handle, const ChangesMap& groups) {
    for (unsigned g = 0; g < 256; ++g) {
        if (!groups.testID(static_cast<std::uint8_t>(g))) continue;
        const std::int32_t rc = m_binFileMng->writeObjectGroup(handle, static_cast<std::uint8_t>(g));
        if (rc < 0) return rc;
    }
    return 0;
}

// ---- the attribute write

// Connected: another owner's object becomes an object request; an own object is written, persisted and
// published to the services that see it before and after the change, all under the store lock.
template <class StoreWrite>
std::int32_t ServiceFramework::writeAttribConnected(AttribWrite& call, unsigned int& requestId, std::uint64_t time,
                                                    StoreWrite& store) {
    Session& session = *sessionOf(call.session);
    const KessTypes::Binary16 changer = session.getUserID();
    std::int32_t rc = session.writeAccess(call.handle, call.group);
    if (rc < 0) return rc;
    if (call.handle->getTransaction() != 0)
        return writer().writeTransactionCopy(call.handle, [&] { return store(false, time, changer); });
    KessTools::CriticalSection::Lock lock(m_objMng->getLock());
    KessTypes::Binary16 owner;
    rc = m_objMng->getObjOwner(call.handle, owner);
    if (rc < 0) return rc;
    if (!isOwnOwner(owner)) return writer().requestAttribChange(call, requestId, time, changer, owner, session);
    // Reused per thread: a write allocates nothing for its consumer lists once they have grown.
    thread_local std::vector<KessTypes::Binary16> before, after;
    receivers().getObjConsumers(call.handle, before, false, KessTypes::Binary16());
    ObjUndo undo;
    undo.keepGroup(call.handle, call.group);
    rc = store(true, time, changer);
    if (rc < 0 || rc == Result::UNCHANGED) return rc;
    rc = undo.keepIfPersisted(call.handle, m_binFileMng->writeObjectGroup(call.handle, call.group));
    if (rc < 0) return rc;
    receivers().getObjConsumers(call.handle, after, false, KessTypes::Binary16());
    return writer().publishAttribByClass(call, before, after, time, changer);
}

template <class StoreWrite>
std::int32_t ServiceFramework::writeAttrib(AttribWrite& call, unsigned int& requestId, StoreWrite&& store) {
    ObjHandle* handle = call.handle;
    if (!handle || !handle->getObj()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "setAttrib failed, invalid Object handle. Error code: " << Result::INVALID_HANDLE);
        return Result::INVALID_HANDLE;
    }
    requestId = 0;
    ObjManager::getGroupPropID(handle, call.attrib, call.group);
    const std::uint64_t time = KessTools::KMTime::getCurrentTime();
    EWriteRoad road;
    std::int32_t rc = writer().chooseWriteRoad("setAttrib", handle, road);
    if (rc != 0) return rc;
    if (road == WriteRoad_LOCAL) {
        KessTools::CriticalSection::Lock lock(m_objMng->getLock());
        return store(false, time, KessTypes::Binary16::EMPTY);
    }
    if (road == WriteRoad_TRANSACTION)
        return writer().writeTransactionCopy(handle, [&] { return store(false, time, KessTypes::Binary16::EMPTY); });
    if (road == WriteRoad_OWN_OFFLINE) {
        KessTools::CriticalSection::Lock lock(m_objMng->getLock());
        ObjUndo undo;
        undo.keepGroup(handle, call.group);
        rc = store(true, time, KessTypes::Binary16::EMPTY);
        if (rc < 0 || rc == Result::UNCHANGED) return rc;
        return undo.keepIfPersisted(handle, m_binFileMng->writeObjectGroup(handle, call.group));
    }
    return writer().writeAttribConnected(call, requestId, time, store);
}

template <typename T>
std::int32_t ServiceFramework::typedWrite(const ServiceHandle& obj, std::uint8_t attrib, const T* values,
                                          std::uint16_t count, unsigned int& requestId, bool checkUnchanged,
                                          Session* session, bool array) {
    using D = typename ApiTag<T>::D;
    static_assert(sizeof(T) == sizeof(typename D::type), "value type and stored type differ in size");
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
        writer().writeAttrib(call, requestId, [&](bool notify, std::uint64_t time, const KessTypes::Binary16& changer) {
            return m_objMng->setAttribUnsave<D>(call.handle, notify, time, changer, attrib, stored, count,
                                                checkUnchanged);
        });
    if (rc >= 0 && requestId == 0) {
        bool valid = true;
        if constexpr (std::is_same_v<T, bool>) valid = array && count == 0 ? true : values[0];
        writer().raiseLocalChange(call.handle, call.group, attrib, valid, std::is_same_v<T, bool> && attrib == 0);
    }
    return writer().finishWrite(rc, obj, call.group, attrib);
}

#define KVA_TYPED_WRITE(T, N)                                                                                      \
    std::int32_t ServiceFramework::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const T* values, \
                                             unsigned int& requestId, const std::uint16_t& count,                 \
                                             bool checkUnchanged, Session*& session) {                             \
        return typedWrite<T>(obj, attrib, values, count, requestId, checkUnchanged, session, true);                \
    }                                                                                                              \
    std::int32_t ServiceFramework::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib, const T& value,  \
                                             unsigned int& requestId, bool checkUnchanged, Session*& session) {    \
        return typedWrite<T>(obj, attrib, &value, 1, requestId, checkUnchanged, session, false);                   \
    }
KVA_SERVICE_SCALAR_TYPES(KVA_TYPED_WRITE)
#undef KVA_TYPED_WRITE

std::int32_t ServiceFramework::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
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
        writer().writeAttrib(call, requestId, [&](bool notify, std::uint64_t time, const KessTypes::Binary16& changer) {
            return m_objMng->setAttribUnsave(call.handle, notify, time, changer, attrib, value, checkUnchanged);
        });
    if (rc >= 0 && requestId == 0) {
        bool valid = true;
        if (value.getDataType() == KessTypes::EDataType_BOOL && value.getCount() > 0) value.getBool(0, valid);
        writer().raiseLocalChange(call.handle, call.group, attrib, valid, attrib == 0);
    }
    return writer().finishWrite(rc, obj, call.group, attrib);
}

std::int32_t ServiceFramework::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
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
        writer().writeAttrib(call, requestId, [&](bool notify, std::uint64_t time, const KessTypes::Binary16& changer) {
            return m_objMng->setAttribUnsaveResString(call.handle, notify, time, changer, attrib, &value, 1,
                                                      checkUnchanged);
        });
    if (rc >= 0 && requestId == 0) writer().raiseLocalChange(call.handle, call.group, attrib, true, false);
    return writer().finishWrite(rc, obj, call.group, attrib);
}

std::int32_t ServiceFramework::setAttrib(const ServiceHandle& obj, const std::uint8_t& attrib,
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
        writer().writeAttrib(call, requestId, [&](bool notify, std::uint64_t time, const KessTypes::Binary16& changer) {
            return m_objMng->setAttribUnsave(call.handle, notify, time, changer, attrib, value, checkUnchanged);
        });
    if (rc >= 0 && requestId == 0) writer().raiseLocalChange(call.handle, call.group, attrib, true, false);
    return writer().finishWrite(rc, obj, call.group, attrib);
}

}  // namespace KessVaro
