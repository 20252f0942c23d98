// Creation of unregistered objects in the local store: by type, as copies, as locations and as filters.
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/Tools.h"
#include "KessTools/UUIDGen.h"
#include "KessVaro/Results.h"
#include "ddi/WellKnownAttribs.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "service/ServiceFramework.h"
#include "service/ServiceInternals.h"
#include "service/ServiceObjAccess.h"

namespace KessVaro {

namespace {

// The object class that createLocationObj builds its temporary class filter from: a type may only
// be created as a location if that filter selects it.
constexpr std::uint16_t LOCATION_CLASS = 10;

}  // namespace

// ---- the interface's operations of this path, forwarded

std::int32_t ServiceFramework::createObjExt(ServiceHandle& obj, const unsigned int& typeId,
                                            const KessTypes::Binary16& objId, Session*& session) {
    // Each create operation of the interface forwards unchanged to objAccess(). There,
    // initialisation is checked first, and every refusal is recorded as an action error.
    return objAccess().createObjExt(obj, typeId, objId, session);
}

std::int32_t ServiceFramework::createObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) {
    return objAccess().createObj(obj, typeId, session);
}

std::int32_t ServiceFramework::createSingletonObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) {
    return objAccess().createSingletonObj(obj, typeId, session);
}

// The copying overload of createObj maps to createObjCopy. That method takes the session pointer
// by value, so it cannot reseat the caller's pointer.
std::int32_t ServiceFramework::createObj(ServiceHandle& obj, const ServiceHandle& source, bool copyUniqueGroups,
                                         Session*& session) {
    return objAccess().createObjCopy(obj, source, copyUniqueGroups, session);
}

std::int32_t ServiceFramework::createLocationObj(ServiceHandle& obj, const unsigned int& typeId,
                                                 const KessTypes::Binary16& objId, Session*& session) {
    return objAccess().createLocationObj(obj, typeId, objId, session);
}

std::int32_t ServiceFramework::createFilterObj(ServiceHandle& obj, const std::uint32_t& kind, const void* value,
                                               const std::uint32_t* operand, Session*& session) {
    return objAccess().createFilterObj(obj, kind, value, operand, session);
}

// ---- shared with the writes

std::int32_t ServiceFramework::createAccessOf(Session& session, ObjHandle* handle) {
    // A null handle and a handle whose object is gone both give INVALID_HANDLE. Otherwise the
    // session decides create access by the object's type ID, not by the object itself.
    Obj* obj = handle ? handle->getObj() : nullptr;
    if (!obj) return Result::INVALID_HANDLE;
    return session.createAccess(obj->getType()->getTypeID());
}

// ---- creation

std::int32_t ServiceObjAccess::createObjExt(ServiceHandle& obj, const unsigned int& typeId,
                                            const KessTypes::Binary16& objId, Session*& session) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("createObjExt");
    // An empty ID is refused with EMPTY_OBJID before the store is asked for anything. The code is
    // recorded against obj, which still holds the caller's value.
    if (objId.isEmpty()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "createObj failed, nTypeID=" << typeId << ", nID = " << objId.toString()
                                             << ". error code=" << Result::EMPTY_OBJID);
        return m_parts.actions().setActionError(Result::EMPTY_OBJID, obj, 0, 0);
    }
    // The caller's current handle value is passed into newObj. obj itself is only overwritten
    // after newObj succeeds, so on any failure it keeps what it held.
    ObjHandle* handle = toHandle(obj);
    std::int32_t rc;
    {
        // The store lock covers newObj alone. The creation time is taken now, and the creator is
        // the user ID of the session that m_link.sessionOf resolves.
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        rc = m_store.objects->newObj(handle, typeId, objId, KessTools::KMTime::getCurrentTime(),
                                     m_link.sessionOf(session)->getUserID());
    }
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "createObj failed, nTypeID=" << typeId << " error code=" << rc);
        return m_parts.actions().setActionError(rc, obj, 0, 0);
    }
    obj = reinterpret_cast<ServiceHandle>(handle);
    return 0;
}

std::int32_t ServiceObjAccess::createObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("createObj");
    KessTypes::Binary16 id;
    // Only a negative result counts as a failure here. Zero or a positive result goes on to
    // createObjExt with the new ID.
    const int rc = KessTools::UUIDGen::get(id);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getting Object ID failed in createObj, error code=" << rc);
        return m_parts.actions().setActionError(rc, obj, 0, 0);
    }
    return createObjExt(obj, typeId, id, session);
}

std::int32_t ServiceObjAccess::createSingletonObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("createSingletonObj");
    KessTypes::Binary16 id;
    // The ID comes from the two-argument UUIDGen::get instead of the one-argument call createObj
    // uses. A nonzero result is returned as is, without a log or an action error.
    const int rc = KessTools::UUIDGen::get(id, 7);
    if (rc != 0) return rc;
    return createObjExt(obj, typeId, id, session);
}

std::int32_t ServiceObjAccess::createObjCopy(ServiceHandle& obj, const ServiceHandle& source, bool copyUnique,
                                             Session* session) {
    // The refusals are logged under "createObj", because this is the interface's copying createObj
    // overload.
    if (!isInitialised(m_link, m_store)) return failNotInitialised("createObj");
    ObjHandle* sourceHandle = toHandle(source);
    if (!sourceHandle) return failInvalidHandle("createObj", source);
    // Create access is only checked when online and connected, and it is checked against the
    // source's type, which the copy will have. In other modes and states the copy is made without
    // that check. A refusal is recorded against the source handle, not obj.
    if (m_link.mode.load() == EServiceMode_ONLINE && m_link.serviceState() == EServiceState_CONNECTED) {
        const std::int32_t access = ServiceFramework::createAccessOf(*m_link.sessionOf(session), sourceHandle);
        if (access != 0) return m_parts.actions().setActionError(access, source, 0, 0);
    }
    KessTypes::Binary16 id;
    // Unlike createObj, any nonzero result of the ID generator is a failure here.
    std::int32_t rc = KessTools::UUIDGen::get(id);
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getting Object ID failed in createObj, error code=" << rc);
        return m_parts.actions().setActionError(rc, obj, 0, 0);
    }
    ObjHandle* handle = toHandle(obj);
    {
        KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
        // newObj copies from the source handle; copyUnique is passed on as the store's choice of
        // whether unique groups are copied as well.
        rc = m_store.objects->newObj(handle, sourceHandle, id, KessTools::KMTime::getCurrentTime(),
                                     m_link.sessionOf(session)->getUserID(), copyUnique);
    }
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "createObj failed, error code=" << rc);
        return m_parts.actions().setActionError(rc, obj, 0, 0);
    }
    obj = reinterpret_cast<ServiceHandle>(handle);
    return 0;
}

std::int32_t ServiceObjAccess::createLocationObj(ServiceHandle& obj, const unsigned int& typeId,
                                                 const KessTypes::Binary16& objId, Session*& session) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("createLocationObj");
    // The ID must be a location ID before the type is even looked up. This refusal is logged as
    // fatal and recorded as INVALID_SETTING.
    if (!KessTools::UUIDGen::isLocationUuid(objId)) {
        KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ServiceFramework"),
                "createLocationObj failed, the Object ID isn't a Location ID.");
        return m_parts.actions().setActionError(Result::INVALID_SETTING, obj, 0, 0);
    }
    ObjType* type = nullptr;
    // The type must be defined. A negative result fails, while zero or a positive result goes on.
    std::int32_t rc = m_store.typeDefinition.getType(typeId, type);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ServiceFramework"),
                "createLocationObj failed, the Object Type '" << typeId << "' is not defined. Error code: " << rc);
        return m_parts.actions().setActionError(rc, obj, 0, 0);
    }
    ObjHandle* statement = nullptr;
    // A temporary class filter is built only to ask whether typeId belongs to LOCATION_CLASS. It
    // is freed on both paths, including when objectclass fails.
    rc = Statement::objectclass(*m_store.objects, LOCATION_CLASS, 1, statement, 0, KessTypes::Binary16());
    if (rc != 0) {
        freeObjHandle(m_store.objects, statement);
        return m_parts.actions().setActionError(rc, obj, 0, 0);
    }
    Select* select = getSelect(statement);
    // The select is given the store and its select configuration before isTypeSelected is asked.
    // The statement is freed right after the answer is read.
    select->setConf(m_store.objects, &m_store.selectConf);
    const bool isLocation = select->isTypeSelected(typeId);
    freeObjHandle(m_store.objects, statement);
    if (!isLocation) {
        KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ServiceFramework"),
                "createLocationObj failed, the Object Type '" << typeId
                                                              << "' doesn't represent a Location. Error code: "
                                                              << Result::NO_FILTER);
        return m_parts.actions().setActionError(Result::NO_FILTER, obj, 0, 0);
    }
    // createObjExt checks initialisation and the empty ID again, creates the object and writes
    // obj. From here on, obj holds the new object.
    rc = createObjExt(obj, typeId, objId, session);
    if (rc != 0) return rc;
    const KessTypes::Binary16 parent = KessTools::Tools::locationGetParent(objId);
    // A location without a parent is finished once it exists; no attribute is written.
    if (parent == KessTools::Tools::LOCATION_EMPTY) return 0;
    unsigned int requestId = 0;
    const ID location(parent);
    // The parent is written as the LOCATION attribute through the writer's typed write, so it
    // takes the same road as any attribute write. requestId is local and dropped, so the caller
    // only sees the result code. If this write fails, the created object stays and obj still holds
    // it.
    return m_parts.writer().typedWrite<ID>(obj, CommonAttrib::LOCATION, &location, 1, requestId, false, session, false);
}

std::int32_t ServiceObjAccess::createStatement(ObjHandle*& out, std::uint32_t kind, const void* value,
                                               const std::uint32_t* operand, const KessTypes::Binary16& creator) {
    // One time stamp and one store reference serve every kind.
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    ObjManager& store = *m_store.objects;
    // Kind 0 makes an empty Statement object with a new ID and ignores value and operand. It is
    // the only kind that takes the store lock here.
    if (kind == 0) {
        KessTypes::Binary16 id;
        const int rc = KessTools::UUIDGen::get(id);
        if (rc < 0) return rc;
        KessTools::CriticalSection::Lock lock(store.getLock());
        return store.newObj(out, Statement::mc_TypeID, id, now, creator);
    }
    // Every kind from 1 on reads value, so a null value is refused with INVALID_ARGUMENT.
    if (!value) return Result::INVALID_ARGUMENT;
    // Only the low byte of operand is the comparison operator. For example, 0x1203 gives op 3, and
    // a null operand gives 0.
    const std::uint32_t op = operand ? (*operand & 0xFF) : 0;
    switch (kind) {
    case 1: {
        // Kind 1 reads operand as a flag: any nonzero value gives 1. For example, 0x100 gives 1
        // even though its low byte is 0.
        const std::uint32_t flag = operand && *operand != 0 ? 1 : 0;
        return Statement::objectclass(store, *static_cast<const std::uint16_t*>(value), flag, out, now, creator);
    }
    case 2: return Statement::objecttype(store, *static_cast<const std::uint32_t*>(value), out, now, creator);
    case 3:
        return Statement::ownerObjects(store, *static_cast<const KessTypes::Binary16*>(value), out, now, creator);
    case 4:
        // Kinds 4 and 5 build the same attribute statement and differ only in the first argument,
        // 1 or 2.
        return Statement::attribute(store, 1, op, *static_cast<const KessTypes::Binary16*>(value), out, now,
                                    creator);
    case 5:
        return Statement::attribute(store, 2, op, *static_cast<const KessTypes::Binary16*>(value), out, now,
                                    creator);
    // createFilterObj refuses kinds above 6, so only kind 6 arrives here. value is read as uint32
    // and passed as int32, so 0xFFFFFFFF becomes -1.
    default:
        return Statement::scope(store, static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(value)), out,
                                now, creator);
    }
}

std::int32_t ServiceObjAccess::createFilterObj(ServiceHandle& obj, const std::uint32_t& kind, const void* value,
                                               const std::uint32_t* operand, Session*& session) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("createFilterObj");
    // A kind the framework does not know creates nothing and says so, rather than succeeding empty-handed.
    if (kind > 6) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "createFilterObj failed, unknown filter kind " << kind << ". Error code: " << Result::INVALID_SETTING);
        return m_parts.actions().setActionError(Result::INVALID_SETTING, obj, 0, 0);
    }
    // As in createObjExt, obj is only overwritten once createStatement returns 0. Any nonzero
    // result, including a positive one, is recorded as an action error.
    ObjHandle* handle = toHandle(obj);
    const std::int32_t rc = createStatement(handle, kind, value, operand, m_link.sessionOf(session)->getUserID());
    if (rc != 0) return m_parts.actions().setActionError(rc, obj, 0, 0);
    obj = reinterpret_cast<ServiceHandle>(handle);
    return 0;
}

}  // namespace KessVaro
