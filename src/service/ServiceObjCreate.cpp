// Creation of unregistered objects in the local store: by type, as copies, as locations and as filters.
#include "KessTools/KMTime.h"
#include "KessTools/Logger.h"
#include "KessTools/Tools.h"
#include "KessTools/UUIDGen.h"
#include "KessVaro/Results.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "service/ServiceFramework.h"
#include "service/ServiceInternals.h"

namespace KessVaro {

namespace {

constexpr std::uint16_t LOCATION_CLASS = 10;


}  // namespace

std::int32_t ServiceFramework::createAccessOf(Session& session, ObjHandle* handle) {
    Obj* obj = handle ? handle->getObj() : nullptr;
    if (!obj) return Result::INVALID_HANDLE;
    return session.createAccess(obj->getType()->getTypeID());
}

std::int32_t ServiceFramework::createObjExt(ServiceHandle& obj, const unsigned int& typeId,
                                            const KessTypes::Binary16& objId, Session*& session) {
    if (!isInitialised()) return objAccess().failNotInitialised("createObjExt");
    if (objId.isEmpty()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "createObj failed, nTypeID=" << typeId << ", nID = " << objId.toString()
                                             << ". error code=" << Result::EMPTY_OBJID);
        return setActionError(Result::EMPTY_OBJID, obj, 0, 0);
    }
    ObjHandle* handle = toHandle(obj);
    std::int32_t rc;
    {
        KessTools::CriticalSection::Lock lock(m_objMng->getLock());
        rc = m_objMng->newObj(handle, typeId, objId, KessTools::KMTime::getCurrentTime(),
                              sessionOf(session)->getUserID());
    }
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "createObj failed, nTypeID=" << typeId << " error code=" << rc);
        return setActionError(rc, obj, 0, 0);
    }
    obj = reinterpret_cast<ServiceHandle>(handle);
    return 0;
}

std::int32_t ServiceFramework::createObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) {
    if (!isInitialised()) return objAccess().failNotInitialised("createObj");
    KessTypes::Binary16 id;
    const int rc = KessTools::UUIDGen::get(id);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getting Object ID failed in createObj, error code=" << rc);
        return setActionError(rc, obj, 0, 0);
    }
    return createObjExt(obj, typeId, id, session);
}

std::int32_t ServiceFramework::createSingletonObj(ServiceHandle& obj, const unsigned int& typeId, Session*& session) {
    if (!isInitialised()) return objAccess().failNotInitialised("createSingletonObj");
    KessTypes::Binary16 id;
    const int rc = KessTools::UUIDGen::get(id, 7);
    if (rc != 0) return rc;
    return createObjExt(obj, typeId, id, session);
}

std::int32_t ServiceFramework::createObj(ServiceHandle& obj, const ServiceHandle& source, bool copyUniqueGroups,
                                         Session*& session) {
    return objAccess().createObjCopy(obj, source, copyUniqueGroups, session);
}

std::int32_t ServiceFramework::createObjCopy(ServiceHandle& obj, const ServiceHandle& source, bool copyUnique,
                                             Session* session) {
    if (!isInitialised()) return objAccess().failNotInitialised("createObj");
    ObjHandle* sourceHandle = toHandle(source);
    if (!sourceHandle) return objAccess().failInvalidHandle("createObj", source);
    if (m_mode == EServiceMode_ONLINE && m_state.load() == EServiceState_CONNECTED) {
        const std::int32_t access = createAccessOf(*sessionOf(session), sourceHandle);
        if (access != 0) return setActionError(access, source, 0, 0);
    }
    KessTypes::Binary16 id;
    std::int32_t rc = KessTools::UUIDGen::get(id);
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getting Object ID failed in createObj, error code=" << rc);
        return setActionError(rc, obj, 0, 0);
    }
    ObjHandle* handle = toHandle(obj);
    {
        KessTools::CriticalSection::Lock lock(m_objMng->getLock());
        rc = m_objMng->newObj(handle, sourceHandle, id, KessTools::KMTime::getCurrentTime(),
                              sessionOf(session)->getUserID(), copyUnique);
    }
    if (rc != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"), "createObj failed, error code=" << rc);
        return setActionError(rc, obj, 0, 0);
    }
    obj = reinterpret_cast<ServiceHandle>(handle);
    return 0;
}

std::int32_t ServiceFramework::createLocationObj(ServiceHandle& obj, const unsigned int& typeId,
                                                 const KessTypes::Binary16& objId, Session*& session) {
    if (!isInitialised()) return objAccess().failNotInitialised("createLocationObj");
    if (!KessTools::UUIDGen::isLocationUuid(objId)) {
        KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ServiceFramework"),
                "createLocationObj failed, the Object ID isn't a Location ID.");
        return setActionError(Result::INVALID_SETTING, obj, 0, 0);
    }
    ObjType* type = nullptr;
    std::int32_t rc = m_typeDefinition.getType(typeId, type);
    if (rc < 0) {
        KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ServiceFramework"),
                "createLocationObj failed, the Object Type '" << typeId << "' is not defined. Error code: " << rc);
        return setActionError(rc, obj, 0, 0);
    }
    ObjHandle* statement = nullptr;
    rc = Statement::objectclass(*m_objMng, LOCATION_CLASS, 1, statement, 0, KessTypes::Binary16());
    if (rc != 0) {
        freeObjHandle(m_objMng, statement);
        return setActionError(rc, obj, 0, 0);
    }
    Select* select = getSelect(statement);
    select->setConf(m_objMng, &m_selectConf);
    const bool isLocation = select->isTypeSelected(typeId);
    freeObjHandle(m_objMng, statement);
    if (!isLocation) {
        KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ServiceFramework"),
                "createLocationObj failed, the Object Type '" << typeId
                                                              << "' doesn't represent a Location. Error code: "
                                                              << Result::NO_FILTER);
        return setActionError(Result::NO_FILTER, obj, 0, 0);
    }
    rc = createObjExt(obj, typeId, objId, session);
    if (rc != 0) return rc;
    const KessTypes::Binary16 parent = KessTools::Tools::locationGetParent(objId);
    if (parent == KessTools::Tools::LOCATION_EMPTY) return 0;
    unsigned int requestId = 0;
    return setAttrib(obj, 1, ID(parent), requestId, false, session);
}

std::int32_t ServiceFramework::createStatement(ObjHandle*& out, std::uint32_t kind, const void* value,
                                               const std::uint32_t* operand, const KessTypes::Binary16& creator) {
    const std::uint64_t now = KessTools::KMTime::getCurrentTime();
    if (kind == 0) {
        KessTypes::Binary16 id;
        const int rc = KessTools::UUIDGen::get(id);
        if (rc < 0) return rc;
        KessTools::CriticalSection::Lock lock(m_objMng->getLock());
        return m_objMng->newObj(out, Statement::mc_TypeID, id, now, creator);
    }
    if (!value) return Result::INVALID_ARGUMENT;
    const std::uint32_t op = operand ? (*operand & 0xFF) : 0;
    switch (kind) {
    case 1: {
        const std::uint32_t flag = operand && *operand != 0 ? 1 : 0;
        return Statement::objectclass(*m_objMng, *static_cast<const std::uint16_t*>(value), flag, out, now, creator);
    }
    case 2: return Statement::objecttype(*m_objMng, *static_cast<const std::uint32_t*>(value), out, now, creator);
    case 3:
        return Statement::ownerObjects(*m_objMng, *static_cast<const KessTypes::Binary16*>(value), out, now, creator);
    case 4:
        return Statement::attribute(*m_objMng, 1, op, *static_cast<const KessTypes::Binary16*>(value), out, now,
                                    creator);
    case 5:
        return Statement::attribute(*m_objMng, 2, op, *static_cast<const KessTypes::Binary16*>(value), out, now,
                                    creator);
    default:
        return Statement::scope(*m_objMng, static_cast<std::int32_t>(*static_cast<const std::uint32_t*>(value)), out,
                                now, creator);
    }
}

std::int32_t ServiceFramework::createFilterObj(ServiceHandle& obj, const std::uint32_t& kind, const void* value,
                                               const std::uint32_t* operand, Session*& session) {
    if (!isInitialised()) return objAccess().failNotInitialised("createFilterObj");
    // A kind the framework does not know creates nothing and says so, rather than succeeding empty-handed.
    if (kind > 6) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "createFilterObj failed, unknown filter kind " << kind << ". Error code: " << Result::INVALID_SETTING);
        return setActionError(Result::INVALID_SETTING, obj, 0, 0);
    }
    ObjHandle* handle = toHandle(obj);
    const std::int32_t rc = objAccess().createStatement(handle, kind, value, operand, sessionOf(session)->getUserID());
    if (rc != 0) return setActionError(rc, obj, 0, 0);
    obj = reinterpret_cast<ServiceHandle>(handle);
    return 0;
}

}  // namespace KessVaro
