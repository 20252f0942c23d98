// Finding objects and lists in the local store, the framework's identity, filter checks, and the small
// handle operations (copies, tags, property records, handle queries, log entries).
#include <memory>

#include <optional>

#include "KessTools/Logger.h"
#include "KessTypes/Exception.h"
#include "KessVaro/LogEntryPush.h"
#include "KessVaro/ObjTag.h"
#include "KessVaro/Results.h"
#include "ddi/LogMsgProcessing.h"
#include "ddi/MUEntry.h"
#include "ddi/TCPConnectorService.h"
#include "files/BinFileMng.h"
#include "node/AppRegistry.h"
#include "objstore/DataTypes.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/Select.h"
#include "objstore/Statement.h"
#include "ddi/ShortMsgProcessing.h"
#include "service/ConnectorSender.h"
#include "service/ServiceFramework.h"
#include "service/ServiceInternals.h"

namespace KessVaro {

namespace {




std::vector<ObjHandle*> toObjHandles(const std::vector<ObjList::Handle>& handles) {
    std::vector<ObjHandle*> out;
    out.reserve(handles.size());
    for (ObjList::Handle h : handles) out.push_back(toHandle(h));
    return out;
}

}  // namespace

// ---- shared rules of the object operations

std::int32_t ServiceFramework::failNotInitialised(const char* operation) {
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            operation << " failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
    return setActionError(Result::NOT_INITIALISED, 0, 0, 0);
}

std::int32_t ServiceFramework::failInvalidHandle(const char* operation, ServiceHandle handle) {
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            operation << " failed, invalid Object handle. Error code: " << Result::INVALID_HANDLE);
    return setActionError(Result::INVALID_HANDLE, handle, 0, 0);
}

std::int32_t ServiceFramework::checkFilterObj(const char* operation, ObjHandle* filter) {
    Obj* obj = filter ? filter->getObj() : nullptr;
    if (!obj) return objAccess().failInvalidHandle(operation, toService(filter));
    if (obj->getType()->getTypeID() == Statement::mc_TypeID) return 0;
    KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ServiceFramework"),
            operation << " failed, only filter-objs are allowed. Error code: " << Result::NO_FILTER);
    return setActionError(Result::NO_FILTER, toService(filter), 0, 0);
}

// A transaction handle that names no transaction of the framework.
std::int32_t ServiceFramework::failTransaction(const char* operation, std::int64_t transaction, ServiceHandle handle) {
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            operation << " failed, unknown transaction handle " << transaction
                      << ". Error code: " << Result::NO_TRANSACTION);
    return setActionError(Result::NO_TRANSACTION, handle, 0, 0);
}

std::int32_t ServiceFramework::handOut(std::vector<ObjHandle*>& handles, ObjList*& list) {
    auto vector = std::make_unique<std::vector<ObjList::Handle>>();
    vector->reserve(handles.size());
    for (ObjHandle* h : handles) vector->push_back(toService(h));
    handles.clear();
    list = new ObjVector(vector.release());
    return 0;
}

// ---- objects and lists

std::int32_t ServiceFramework::getSessionInfo(ServiceHandle& user, Session*& session) {
    if (user != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getSessionInfo failed, user handle isn't 0. Error code: " << Result::TARGET_RESERVED);
        return setActionError(Result::TARGET_RESERVED, reinterpret_cast<ServiceHandle>(session), 0, 0);
    }
    if (!session) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getSessionInfo failed, session handle is 0. Error code: " << Result::NO_SESSION);
        return setActionError(Result::NO_SESSION, 0, 0, 0);
    }
    user = toService(addObjHandleRef(m_objMng, session->getUserHandle()));
    return 0;
}

std::int32_t ServiceFramework::fetchObj(ServiceHandle& obj, const unsigned int* typeId,
                                        const KessTypes::Binary16& objId, std::int64_t& transaction,
                                        Session* session) {
    if (!isInitialised()) return objAccess().failNotInitialised("getObj");
    ObjManager* source = m_objMng;
    std::optional<KessTools::CriticalSection::Lock> storeLock;
    if (transaction != 0) {
        storeLock.emplace(m_objMng->getLock());
        source = transactions().transactionStore(static_cast<std::uint64_t>(transaction));
        if (!source) return objAccess().failTransaction("getObj", transaction, obj);
    }
    ObjHandle* handle = toHandle(obj);
    const std::int32_t rc = typeId ? source->getObj(handle, *typeId, objId) : source->getObj(handle, objId);
    if (rc != 0) {
        if (typeId) {
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                    "getObj failed, nTypeID=" << *typeId << " nObjID=" << objId.toString() << " error code=" << rc);
        } else {
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                    "getObj failed, nObjID=" << objId.toString() << " error code=" << rc);
        }
        return setActionError(rc, obj, 0, 0);
    }
    if (m_mode == EServiceMode_ONLINE) {
        const std::int32_t access = sessionOf(session)->typeReadAccess(handle);
        if (access < 0) {
            freeObjHandle(m_objMng, handle);
            obj = 0;
            return setActionError(access, 0, 0, 0);
        }
    }
    handle->setTransaction(static_cast<std::uint32_t>(transaction));
    obj = toService(handle);
    return 0;
}

std::int32_t ServiceFramework::getObj(ServiceHandle& obj, const KessTypes::Binary16& objId, std::int64_t& transaction,
                                      Session*& session) {
    return objAccess().fetchObj(obj, nullptr, objId, transaction, session);
}

std::int32_t ServiceFramework::getObj(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                                      std::int64_t& transaction, Session*& session) {
    return objAccess().fetchObj(obj, &typeId, objId, transaction, session);
}

std::int32_t ServiceFramework::getObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                                          Session*& session) {
    if (!isInitialised()) return objAccess().failNotInitialised("getObjList");
    ObjHandle* filterHandle = toHandle(filter);
    if (!filterHandle) return objAccess().failInvalidHandle("getObjList", filter);
    if (const std::int32_t rc = objAccess().checkFilterObj("getObjList", filterHandle); rc != 0) return rc;
    std::optional<KessTools::CriticalSection::Lock> storeLock;
    ObjManager* copy = nullptr;
    if (transaction != 0) {
        storeLock.emplace(m_objMng->getLock());
        copy = transactions().transactionStore(static_cast<std::uint64_t>(transaction));
        if (!copy) return objAccess().failTransaction("getObjList", transaction, filter);
    }
    std::vector<ObjHandle*> found;
    try {
        Select* select = getSelect(filterHandle);
        select->setConf(copy ? copy : m_objMng, &m_selectConf);
        select->selectObjs(found);
        if (copy) select->setConf(m_objMng, &m_selectConf);
        for (ObjHandle* h : found) h->setTransaction(static_cast<std::uint32_t>(transaction));
    } catch (const KessTypes::Exception& e) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "Error code: " << e.getCode() << "  Msg: " << e.what() << "  Trace: " << e.getTrace());
        freeObjHandles(m_objMng, found);
        throw;
    }
    if (m_mode == EServiceMode_ONLINE) sessionOf(session)->removeUnreadable(found);
    return objAccess().handOut(found, list);
}

std::int32_t ServiceFramework::getObjList(ObjList*& list, Session*& session) {
    if (!isInitialised()) return objAccess().failNotInitialised("getObjList");
    std::vector<ObjHandle*> found;
    if (m_binFileMng) m_binFileMng->readMetadataObjects(found);
    if (m_mode == EServiceMode_ONLINE) sessionOf(session)->removeUnreadable(found);
    return objAccess().handOut(found, list);
}

std::int32_t ServiceFramework::getObjList(const ServiceHandle& filter, ObjList*& input, ObjList*& list) {
    if (!isInitialised()) return objAccess().failNotInitialised("getObjList");
    ObjHandle* filterHandle = toHandle(filter);
    if (!filterHandle) return objAccess().failInvalidHandle("getObjList", filter);
    if (const std::int32_t rc = objAccess().checkFilterObj("getObjList", filterHandle); rc != 0) return rc;
    auto* source = dynamic_cast<ObjVector*>(input);
    if (!source || !source->getVector()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getObjList failed, The list-param isn't valid. Error code: " << Result::INVALID_ARGUMENT);
        return setActionError(Result::INVALID_ARGUMENT, filter, 0, 0);
    }
    std::vector<ObjHandle*> selected;
    Select* select = getSelect(filterHandle);
    select->setConf(m_objMng, &m_selectConf);
    select->filterObjs(toObjHandles(*source->getVector()), selected);
    return objAccess().handOut(selected, list);
}

std::int32_t ServiceFramework::mergeObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                                            Session*& session) {
    if (!isInitialised()) return objAccess().failNotInitialised("mergeObjList");
    ObjHandle* filterHandle = toHandle(filter);
    if (!filterHandle) return objAccess().failInvalidHandle("mergeObjList", filter);
    if (const std::int32_t rc = objAccess().checkFilterObj("mergeObjList", filterHandle); rc != 0) return rc;
    auto* target = dynamic_cast<ObjVector*>(list);
    if (!target || !target->getVector()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "mergeObjList failed, The list-param isn't valid. Error code: " << Result::INVALID_ARGUMENT);
        return setActionError(Result::INVALID_ARGUMENT, filter, 0, 0);
    }
    std::optional<KessTools::CriticalSection::Lock> storeLock;
    ObjManager* copy = nullptr;
    if (transaction != 0) {
        storeLock.emplace(m_objMng->getLock());
        copy = transactions().transactionStore(static_cast<std::uint64_t>(transaction));
        if (!copy) return objAccess().failTransaction("mergeObjList", transaction, filter);
    }
    std::vector<ObjHandle*> handles = toObjHandles(*target->getVector());
    const std::size_t given = handles.size();
    Select* select = getSelect(filterHandle);
    select->setConf(copy ? copy : m_objMng, &m_selectConf);
    select->addSelectedObjs(handles);
    if (copy) {
        select->setConf(m_objMng, &m_selectConf);
        for (std::size_t i = given; i < handles.size(); ++i)
            handles[i]->setTransaction(static_cast<std::uint32_t>(transaction));
    }
    if (m_mode == EServiceMode_ONLINE) sessionOf(session)->removeUnreadable(handles);
    std::vector<ObjList::Handle>& out = *target->getVector();
    out.clear();
    for (ObjHandle* h : handles) out.push_back(toService(h));
    return 0;
}

std::int32_t ServiceFramework::getConfig(ConfigData& config) {
    if (!isInitialised()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getConfig failed, it is not initialised. Error code: " << Result::NOT_INITIALISED);
        return Result::NOT_INITIALISED;
    }
    config = m_config;
    return 0;
}

std::int32_t ServiceFramework::getMyServiceID(KessTypes::Binary16& id) {
    id = KessTypes::Binary16();
    if (!isInitialised()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getMyServiceID failed, it is not initialised. Error code: " << Result::NOT_INITIALISED);
        return Result::NOT_INITIALISED;
    }
    id = m_config.m_ServiceID;
    return 0;
}

std::int32_t ServiceFramework::getMyMainUnitID(KessTypes::Binary16& id) {
    id = KessTypes::Binary16();
    const EServiceState state = m_state.load();
    if (state < EServiceState_MAINUNITAVAILABLE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getMyMainUnitID failed, local MainUnit is not available. Error code: " << Result::MU_NOT_AVAILABLE);
        return Result::MU_NOT_AVAILABLE;
    }
    if (m_ddiProps.m_pMUEntry) id = m_ddiProps.m_pMUEntry->m_MainUnitID;
    return 0;
}

std::int32_t ServiceFramework::getApplicationObj(ServiceHandle& obj, const std::wstring& appTypeName) {
    if (obj != 0) return setActionError(Result::TARGET_RESERVED, obj, 0, 0);
    if (appTypeName.empty()) return setActionError(Result::EMPTY_APP_TYPE, 0, 0, 0);
    if (!isInitialised()) return objAccess().failNotInitialised("getApplicationObj");
    if (!m_appRegistry) return 0;
    ObjHandle* appType = nullptr;
    std::int32_t rc = m_appRegistry->findAppType(appTypeName, appType);
    if (rc != 0) return rc;
    ObjHandle* app = nullptr;
    const KessTypes::Binary16 mainUnit = m_ddiProps.m_pMUEntry ? m_ddiProps.m_pMUEntry->m_MainUnitID.load()
                                                               : KessTypes::Binary16();
    rc = m_appRegistry->findApp(m_config.m_ServiceID, appType, app, mainUnit);
    freeObjHandle(m_objMng, appType);
    if (rc == 0) obj = toService(app);
    return rc;
}

std::int32_t ServiceFramework::check(const ServiceHandle& filter, const unsigned int& typeId, bool& selected) {
    if (!isInitialised()) return objAccess().failNotInitialised("check(Type)");
    ObjHandle* filterHandle = toHandle(filter);
    if (!filterHandle) return objAccess().failInvalidHandle("check(Type)", filter);
    if (const std::int32_t rc = objAccess().checkFilterObj("check(Type)", filterHandle); rc != 0) return rc;
    ObjType* type = nullptr;
    const std::int32_t found = m_typeDefinition.getType(typeId, type);
    if (found < 0) {
        KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ServiceFramework"),
                "check failed, the Object Type '" << typeId << "' is not defined. Error code: " << found);
        return setActionError(found, filter, 0, 0);
    }
    Select* select = getSelect(filterHandle);
    select->setConf(m_objMng, &m_selectConf);
    selected = select->isTypeSelected(typeId);
    return found;
}

std::int32_t ServiceFramework::check(const ServiceHandle& filter, const ServiceHandle& obj, bool& selected) {
    if (!isInitialised()) return objAccess().failNotInitialised("check(Object)");
    ObjHandle* filterHandle = toHandle(filter);
    if (!filterHandle) return objAccess().failInvalidHandle("check(Object)", filter);
    if (const std::int32_t rc = objAccess().checkFilterObj("check(Object)", filterHandle); rc != 0) return rc;
    Select* select = getSelect(filterHandle);
    select->setConf(m_objMng, &m_selectConf);
    selected = select->isObjSelected(toHandle(obj));
    return 0;
}

std::int32_t ServiceFramework::getUserObjs(ObjList*& list, int value, std::uint8_t op) {
    if (!isInitialised()) return objAccess().failNotInitialised("getUserObjs");
    if (!m_authentication) return setActionError(Result::NO_AUTHENTICATION, 0, 0, 0);
    std::vector<ObjHandle*> users;
    const std::int32_t rc = m_authentication->getUserObjs(users, value, op);
    if (rc < 0) {
        freeObjHandles(m_objMng, users);
        return setActionError(rc, 0, 0, 0);
    }
    if (m_mode == EServiceMode_ONLINE && m_session) m_session->removeUnreadable(users);
    return objAccess().handOut(users, list);
}

// ---- handles, tags and property records

std::int32_t ServiceFramework::releaseObjHandle(ServiceHandle& obj) {
    if (!isInitialised()) return objAccess().failNotInitialised("releaseObjHandle");
    ObjHandle* handle = toHandle(obj);
    const std::int32_t rc = freeObjHandle(m_objMng, handle);
    if (rc != 0) return setActionError(rc, obj, 0, 0);
    obj = 0;
    return 0;
}

std::int32_t ServiceFramework::copyObjHandle(ServiceHandle& obj, const ServiceHandle& source) {
    if (!isInitialised()) return objAccess().failNotInitialised("copyObjHandle");
    if (source == 0) return objAccess().failInvalidHandle("copyObjHandle", source);
    if (obj != 0) return setActionError(Result::TARGET_RESERVED, obj, 0, 0);
    obj = toService(addObjHandleRef(m_objMng, toHandle(source)));
    return 0;
}

std::int32_t ServiceFramework::setTag(const ServiceHandle& obj, ObjTag* tag) {
    if (!isInitialised()) return objAccess().failNotInitialised("setTag");
    ObjHandle* handle = toHandle(obj);
    const std::int32_t rc = m_objMng->setTag(handle, tag);
    return rc != 0 ? setActionError(rc, obj, 0, 0) : 0;
}

std::int32_t ServiceFramework::getTag(const ServiceHandle& obj, ObjTag*& tag) {
    if (!isInitialised()) return objAccess().failNotInitialised("getTag");
    ObjHandle* handle = toHandle(obj);
    const std::int32_t rc = m_objMng->getTag(handle, tag);
    return rc != 0 ? setActionError(rc, obj, 0, 0) : 0;
}

std::int32_t ServiceFramework::getObjProperties(const ServiceHandle& obj, ObjProps& props) {
    if (!isInitialised()) return objAccess().failNotInitialised("getObjProperties");
    ObjHandle* handle = toHandle(obj);
    KessTools::CriticalSection::Lock lock(m_objMng->getLock());
    const std::int32_t rc = m_objMng->getObjProperties(handle, props);
    return rc != 0 ? setActionError(rc, obj, 0, 0) : 0;
}

std::int32_t ServiceFramework::getGroupProperties(const ServiceHandle& obj, const std::uint8_t& group,
                                                  GroupProps& props) {
    if (!isInitialised()) return objAccess().failNotInitialised("getGroupProperties");
    ObjHandle* handle = toHandle(obj);
    KessTools::CriticalSection::Lock lock(m_objMng->getLock());
    const std::int32_t rc = m_objMng->getGroupProperties(handle, group, props);
    return rc != 0 ? setActionError(rc, obj, group, 0) : 0;
}

std::int32_t ServiceFramework::getAttribProperties(const ServiceHandle& obj, const std::uint8_t& attrib,
                                                   AttribProps& props) {
    if (!isInitialised()) return objAccess().failNotInitialised("getAttribProperties");
    ObjHandle* handle = toHandle(obj);
    KessTools::CriticalSection::Lock lock(m_objMng->getLock());
    const std::int32_t rc = m_objMng->getAttribProperties(handle, attrib, props);
    return rc != 0 ? setActionError(rc, obj, 0, attrib) : 0;
}

std::int32_t ServiceFramework::getObjTypeVersion(const unsigned int& typeId, std::uint16_t& major,
                                                 std::uint16_t& compatibility) {
    if (!isInitialised()) return objAccess().failNotInitialised("getObjTypeVersion");
    const std::int32_t rc = m_objMng->getObjTypeVersion(typeId, major, compatibility);
    return rc != 0 ? setActionError(rc, 0, 0, 0) : 0;
}

// The handle queries work in any state and read the handle without a lock: the caller holds a reference.
std::int32_t ServiceFramework::isObjRegistered(const ServiceHandle& obj, bool& registered) {
    if (obj == 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "isObjRegistered failed, invalid Object handle. Error code: " << Result::INVALID_HANDLE);
        return Result::INVALID_HANDLE;
    }
    registered = toHandle(obj)->isRegistered();
    return 0;
}

std::int32_t ServiceFramework::isObjAvailable(const ServiceHandle& obj, bool& available) {
    if (obj == 0) return objAccess().failInvalidHandle("isObjAvailable", obj);
    available = toHandle(obj)->getObj() != nullptr;
    return 0;
}

std::int32_t ServiceFramework::getObjTransaction(const ServiceHandle& obj, std::int64_t& transaction) {
    if (obj == 0) return objAccess().failInvalidHandle("getObjTransaction", obj);
    transaction = static_cast<std::int64_t>(toHandle(obj)->getTransaction());
    return 0;
}

std::int32_t ServiceFramework::getObjID(const ServiceHandle& obj, KessTypes::Binary16& objId) {
    // A handle whose object is gone has no ObjID to give.
    if (obj == 0 || toHandle(obj)->getObj() == nullptr) return objAccess().failInvalidHandle("getObjID", obj);
    objId = toHandle(obj)->getObj()->getObjID();
    return 0;
}

std::int32_t ServiceFramework::getObjAccesses(const ServiceHandle& obj, std::uint16_t& count) {
    if (obj == 0) return objAccess().failInvalidHandle("getObjAccesses", obj);
    const std::uint32_t references = toHandle(obj)->getRefCount();
    count = references > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(references);
    return 0;
}

std::int32_t ServiceFramework::getCurrentUser(ServiceHandle& user) {
    if (!isInitialised()) return objAccess().failNotInitialised("getCurrentUser");
    if (m_mode != EServiceMode_ONLINE || m_serviceCategory != 2) return 0;
    ServiceEntry* own = ownEntry();
    ObjHandle* service = own ? own->m_pObjHandle : nullptr;
    KessTypes::Binary16 userId;
    std::int32_t rc = m_objMng->getAttrib<DT::ID>(service, 11, &userId, 0);
    if (rc != 0) return setActionError(rc, user, 0, 0);
    if (userId.isEmpty()) return 0;
    ObjHandle* handle = toHandle(user);
    rc = m_objMng->getObj(handle, Statement::mc_UserTypeID, userId);
    if (rc != 0) return setActionError(rc, user, 0, 0);
    user = toService(handle);
    return 0;
}

// ---- records sent through the local MainUnit

std::int32_t ServiceFramework::sendThroughMainUnit(const char* operation, const char* offlineText) {
    if (m_state.load() != EServiceState_CONNECTED) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, Service Framework is not connected to a local MainUnit. Error code: "
                          << Result::NOT_CONNECTED);
        return setActionError(Result::NOT_CONNECTED, 0, 0, 0);
    }
    if (m_mode != EServiceMode_ONLINE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"), offlineText);
        return setActionError(Result::OFFLINE_MODE, 0, 0, 0);
    }
    return 0;
}

std::int32_t ServiceFramework::log(const LogEntryPush& entry) {
    if (const std::int32_t rc =
            objAccess().sendThroughMainUnit("log", "sending log data failed, not supported in offline-mode");
        rc != 0)
        return rc;
    KessTools::CriticalSection::Lock lock(m_objMng->getLock());
    ConnectorSender sender(connector(), m_ddiProps.m_pMUEntry, ownEntry());
    const std::int32_t rc = LogMsgProcessing::sendLogEntryPush(entry, *m_publishMsg, sender);
    return rc != 0 ? setActionError(rc, 0, 0, 0) : 0;
}

std::int32_t ServiceFramework::sendShortMessage(const ShortMessage& message) {
    if (const std::int32_t rc =
            objAccess().sendThroughMainUnit("sendShortMessage", "sending shrot message failed, not supported in offline-mode");
        rc != 0)
        return rc;
    KessTools::CriticalSection::Lock lock(m_objMng->getLock());
    ConnectorSender sender(connector(), m_ddiProps.m_pMUEntry, ownEntry());
    const std::int32_t rc = ShortMsgProcessing::sendShortMessage(message, *m_publishMsg, sender);
    return rc != 0 ? setActionError(rc, 0, 0, 0) : 0;
}

}  // namespace KessVaro
