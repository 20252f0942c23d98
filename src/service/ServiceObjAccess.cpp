// Finding objects and lists in the local store, the framework's identity and own objects, the user's
// rights, filter checks, and the small handle operations (copies, tags, property records, handle
// queries, log entries).
#include "service/ServiceObjAccess.h"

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
#include "ddi/WellKnownAttribs.h"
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

// The object of a registry entry (the own Service, the local MainUnit) as a new handle into the empty one.
template <class Entry>
std::int32_t handOutEntryObj(ServiceActions& actions, const ServiceLink& link, ObjManager* store, ServiceHandle& obj,
                             Entry* entry) {
    // The target handle must still be empty. A non-zero handle is refused with TARGET_RESERVED,
    // and that occupied handle is recorded in the thread's action.
    if (obj != 0) return actions.setActionError(Result::TARGET_RESERVED, obj, 0, 0);
    // Two conditions must hold: the link's state must be above EServiceState_NONE, and the
    // registry entry must exist. If either fails, the result is NOT_INITIALISED with no handle
    // recorded.
    if (link.serviceState() <= EServiceState_NONE || !entry)
        return actions.setActionError(Result::NOT_INITIALISED, 0, 0, 0);
    // The caller gets a handle through addObjHandleRef on the store, the same way copyObjHandle
    // makes its copies, rather than the entry's own m_pObjHandle pointer.
    obj = toService(addObjHandleRef(store, entry->m_pObjHandle));
    return 0;
}

// Converts the list's handles one by one, in their original order, so that Select can work on
// ObjHandle pointers. The reserve keeps the vector from reallocating while it fills.
std::vector<ObjHandle*> toObjHandles(const std::vector<ObjList::Handle>& handles) {
    std::vector<ObjHandle*> out;
    out.reserve(handles.size());
    for (ObjList::Handle h : handles) out.push_back(toHandle(h));
    return out;
}

}  // namespace

// ---- the interface's operations of this path, forwarded

std::int32_t ServiceFramework::getSessionInfo(ServiceHandle& user, Session*& session) {
    // Each ServiceFramework operation in this block passes its arguments unchanged to objAccess()
    // and returns that result. The Session pointers taken by reference are passed on as their
    // current value.
    return objAccess().getSessionInfo(user, session);
}

// With no type ID, fetchObj receives nullptr, and the store looks the object up by its ObjID
// alone.
std::int32_t ServiceFramework::getObj(ServiceHandle& obj, const KessTypes::Binary16& objId, std::int64_t& transaction,
                                      Session*& session) {
    return objAccess().fetchObj(obj, nullptr, objId, transaction, session);
}

// With a type ID, fetchObj receives its address, and the store does the typed lookup.
std::int32_t ServiceFramework::getObj(ServiceHandle& obj, const unsigned int& typeId, const KessTypes::Binary16& objId,
                                      std::int64_t& transaction, Session*& session) {
    return objAccess().fetchObj(obj, &typeId, objId, transaction, session);
}

// This overload selects through a filter, optionally inside a transaction.
std::int32_t ServiceFramework::getObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                                          Session*& session) {
    return objAccess().getObjList(filter, list, transaction, session);
}

// This overload lists the metadata objects of the file manager.
std::int32_t ServiceFramework::getObjList(ObjList*& list, Session*& session) {
    return objAccess().getObjList(list, session);
}

// This overload filters an existing list without changing it.
std::int32_t ServiceFramework::getObjList(const ServiceHandle& filter, ObjList*& input, ObjList*& list) {
    return objAccess().getObjList(filter, input, list);
}

std::int32_t ServiceFramework::mergeObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                                            Session*& session) {
    // This merges the filter's selection into the caller's list in place, rather than building a
    // new list.
    return objAccess().mergeObjList(filter, list, transaction, session);
}

std::int32_t ServiceFramework::getConfig(ConfigData& config) { return objAccess().getConfig(config); }

std::int32_t ServiceFramework::getMyServiceID(KessTypes::Binary16& id) { return objAccess().getMyServiceID(id); }

std::int32_t ServiceFramework::getMyMainUnitID(KessTypes::Binary16& id) { return objAccess().getMyMainUnitID(id); }

std::int32_t ServiceFramework::getApplicationObj(ServiceHandle& obj, const std::wstring& appTypeName) {
    return objAccess().getApplicationObj(obj, appTypeName);
}

std::int32_t ServiceFramework::check(const ServiceHandle& filter, const unsigned int& typeId, bool& selected) {
    return objAccess().check(filter, typeId, selected);
}

std::int32_t ServiceFramework::check(const ServiceHandle& filter, const ServiceHandle& obj, bool& selected) {
    return objAccess().check(filter, obj, selected);
}

std::int32_t ServiceFramework::getUserObjs(ObjList*& list, int value, std::uint8_t op) {
    return objAccess().getUserObjs(list, value, op);
}

std::int32_t ServiceFramework::releaseObjHandle(ServiceHandle& obj) { return objAccess().releaseObjHandle(obj); }

std::int32_t ServiceFramework::copyObjHandle(ServiceHandle& obj, const ServiceHandle& source) {
    return objAccess().copyObjHandle(obj, source);
}

std::int32_t ServiceFramework::setTag(const ServiceHandle& obj, ObjTag* tag) { return objAccess().setTag(obj, tag); }

std::int32_t ServiceFramework::getTag(const ServiceHandle& obj, ObjTag*& tag) { return objAccess().getTag(obj, tag); }

std::int32_t ServiceFramework::getObjProperties(const ServiceHandle& obj, ObjProps& props) {
    return objAccess().getObjProperties(obj, props);
}

std::int32_t ServiceFramework::getGroupProperties(const ServiceHandle& obj, const std::uint8_t& group,
                                                  GroupProps& props) {
    return objAccess().getGroupProperties(obj, group, props);
}

std::int32_t ServiceFramework::getAttribProperties(const ServiceHandle& obj, const std::uint8_t& attrib,
                                                   AttribProps& props) {
    return objAccess().getAttribProperties(obj, attrib, props);
}

std::int32_t ServiceFramework::getObjTypeVersion(const unsigned int& typeId, std::uint16_t& major,
                                                 std::uint16_t& compatibility) {
    return objAccess().getObjTypeVersion(typeId, major, compatibility);
}

std::int32_t ServiceFramework::isObjRegistered(const ServiceHandle& obj, bool& registered) {
    return objAccess().isObjRegistered(obj, registered);
}

std::int32_t ServiceFramework::isObjAvailable(const ServiceHandle& obj, bool& available) {
    return objAccess().isObjAvailable(obj, available);
}

std::int32_t ServiceFramework::getObjTransaction(const ServiceHandle& obj, std::int64_t& transaction) {
    return objAccess().getObjTransaction(obj, transaction);
}

std::int32_t ServiceFramework::getObjID(const ServiceHandle& obj, KessTypes::Binary16& objId) {
    return objAccess().getObjID(obj, objId);
}

std::int32_t ServiceFramework::getObjAccesses(const ServiceHandle& obj, std::uint16_t& count) {
    return objAccess().getObjAccesses(obj, count);
}

std::int32_t ServiceFramework::getCurrentUser(ServiceHandle& user) { return objAccess().getCurrentUser(user); }

std::int32_t ServiceFramework::log(const LogEntryPush& entry) { return objAccess().log(entry); }

std::int32_t ServiceFramework::sendShortMessage(const ShortMessage& message) {
    return objAccess().sendShortMessage(message);
}

// ---- shared rules of the object operations

std::int32_t ServiceObjAccess::failNotInitialised(const char* operation) {
    // Logs the failure, then records NOT_INITIALISED with no handle. It returns setActionError's
    // result, so callers can return this method's value directly.
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            operation << " failed, Service Framework is not initialised. Error code: " << Result::NOT_INITIALISED);
    return m_parts.actions().setActionError(Result::NOT_INITIALISED, 0, 0, 0);
}

std::int32_t ServiceObjAccess::failInvalidHandle(const char* operation, ServiceHandle handle) {
    // Unlike failNotInitialised, this records the offending handle, so the action shows which
    // handle was bad.
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            operation << " failed, invalid Object handle. Error code: " << Result::INVALID_HANDLE);
    return m_parts.actions().setActionError(Result::INVALID_HANDLE, handle, 0, 0);
}

std::int32_t ServiceObjAccess::checkFilterObj(const char* operation, ObjHandle* filter) {
    // A null filter handle and a handle whose object is gone are both treated as an invalid
    // handle.
    Obj* obj = filter ? filter->getObj() : nullptr;
    if (!obj) return failInvalidHandle(operation, toService(filter));
    // Only an object whose type is Statement::mc_TypeID counts as a filter. Such an object passes
    // with 0.
    if (obj->getType()->getTypeID() == Statement::mc_TypeID) return 0;
    // Any other object type is logged at FATAL level and refused with NO_FILTER, and the filter
    // handle is recorded.
    KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ServiceFramework"),
            operation << " failed, only filter-objs are allowed. Error code: " << Result::NO_FILTER);
    return m_parts.actions().setActionError(Result::NO_FILTER, toService(filter), 0, 0);
}

std::int32_t ServiceObjAccess::failTransaction(const char* operation, std::int64_t transaction, ServiceHandle handle) {
    // The unknown transaction number goes into the log. The action records only the handle the
    // caller supplied.
    KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
            operation << " failed, unknown transaction handle " << transaction
                      << ". Error code: " << Result::NO_TRANSACTION);
    return m_parts.actions().setActionError(Result::NO_TRANSACTION, handle, 0, 0);
}

std::int32_t ServiceObjAccess::handOut(std::vector<ObjHandle*>& handles, ObjList*& list) {
    // The unique_ptr owns the new vector until it is released into the ObjVector. If a push_back
    // throws before then, the vector is freed.
    auto vector = std::make_unique<std::vector<ObjList::Handle>>();
    vector->reserve(handles.size());
    for (ObjHandle* h : handles) vector->push_back(toService(h));
    // Clearing the caller's vector hands the handles over to the new ObjVector, so the caller must
    // not free them again. Whatever list held before is overwritten, not released.
    handles.clear();
    list = new ObjVector(vector.release());
    return 0;
}

// ---- objects and lists

std::int32_t ServiceObjAccess::getSessionInfo(ServiceHandle& user, Session*& session) {
    // The user target must be empty, or the call is refused with TARGET_RESERVED. In that case the
    // session pointer, converted to a handle, is what gets recorded.
    if (user != 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getSessionInfo failed, user handle isn't 0. Error code: " << Result::TARGET_RESERVED);
        return m_parts.actions().setActionError(Result::TARGET_RESERVED, reinterpret_cast<ServiceHandle>(session), 0,
                                                0);
    }
    // Without a session there is no user to hand out, so the call fails with NO_SESSION.
    if (!session) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getSessionInfo failed, session handle is 0. Error code: " << Result::NO_SESSION);
        return m_parts.actions().setActionError(Result::NO_SESSION, 0, 0, 0);
    }
    // The caller gets its own reference to the session's user handle through addObjHandleRef.
    user = toService(addObjHandleRef(m_store.objects, session->getUserHandle()));
    return 0;
}

std::int32_t ServiceObjAccess::fetchObj(ServiceHandle& obj, const unsigned int* typeId,
                                        const KessTypes::Binary16& objId, std::int64_t& transaction,
                                        Session* session) {
    // Checks run in this order: initialisation, then the transaction, then the lookup. Only the
    // first uses the shared not-initialised report.
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getObj");
    // Without a transaction, the object is read from the main store.
    ObjManager* source = m_store.objects;
    std::optional<KessTools::CriticalSection::Lock> storeLock;
    // For a transaction, the main store's lock is held in the optional until the method returns.
    // The object is read from the transaction's own store instead.
    if (transaction != 0) {
        storeLock.emplace(m_store.objects->getLock());
        source = m_parts.transactions().transactionStore(static_cast<std::uint64_t>(transaction));
        // A transaction number that the transactions part does not know ends the call with
        // NO_TRANSACTION.
        if (!source) return failTransaction("getObj", transaction, obj);
    }
    // The caller's current handle value is passed to the store's getObj as the starting handle.
    ObjHandle* handle = toHandle(obj);
    const std::int32_t rc = typeId ? source->getObj(handle, *typeId, objId) : source->getObj(handle, objId);
    // A failed lookup is logged only at INFO level, with the IDs used. The store's code is then
    // recorded, along with the caller's original handle.
    if (rc != 0) {
        if (typeId) {
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                    "getObj failed, nTypeID=" << *typeId << " nObjID=" << objId.toString() << " error code=" << rc);
        } else {
            KVA_LOG(KessTools::ELogLevel_INFO, KVA_LOC("ServiceFramework"),
                    "getObj failed, nObjID=" << objId.toString() << " error code=" << rc);
        }
        return m_parts.actions().setActionError(rc, obj, 0, 0);
    }
    // Read rights are checked only in online mode. Offline, every fetched object is returned.
    if (m_link.mode.load() == EServiceMode_ONLINE) {
        const std::int32_t access = m_link.sessionOf(session)->typeReadAccess(handle);
        // A negative access result means the object may not be read. The freshly fetched handle is
        // freed and the caller's handle is reset to 0, so the caller holds nothing.
        if (access < 0) {
            freeObjHandle(m_store.objects, handle);
            obj = 0;
            return m_parts.actions().setActionError(access, 0, 0, 0);
        }
    }
    // The handle is stamped with the transaction, truncated to 32 bits. For example, 0 stays 0,
    // but 0x100000005 becomes 5, and that is what getObjTransaction reads back later.
    handle->setTransaction(static_cast<std::uint32_t>(transaction));
    obj = toService(handle);
    return 0;
}

std::int32_t ServiceObjAccess::getObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                                          Session*& session) {
    // The filter is validated in three steps: the service must be initialised, the handle must be
    // non-null, and the object must be a Statement. Any failure returns its recorded error.
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getObjList");
    ObjHandle* filterHandle = toHandle(filter);
    if (!filterHandle) return failInvalidHandle("getObjList", filter);
    if (const std::int32_t rc = checkFilterObj("getObjList", filterHandle); rc != 0) return rc;
    // As in fetchObj, the main store stays locked for the rest of the call whenever a
    // transaction's store copy is read.
    std::optional<KessTools::CriticalSection::Lock> storeLock;
    ObjManager* copy = nullptr;
    if (transaction != 0) {
        storeLock.emplace(m_store.objects->getLock());
        copy = m_parts.transactions().transactionStore(static_cast<std::uint64_t>(transaction));
        if (!copy) return failTransaction("getObjList", transaction, filter);
    }
    std::vector<ObjHandle*> found;
    try {
        // The filter's Select is pointed at the transaction copy if there is one, otherwise at the
        // main store, together with the shared select configuration.
        Select* select = getSelect(filterHandle);
        select->setConf(copy ? copy : m_store.objects, &m_store.selectConf);
        select->selectObjs(found);
        // After reading a transaction copy, the Select is pointed back at the main store. Later
        // uses of the same filter without a transaction then do not read the copy.
        if (copy) select->setConf(m_store.objects, &m_store.selectConf);
        // Every found handle gets the same 32-bit transaction stamp as fetchObj gives, including 0
        // when there is no transaction.
        for (ObjHandle* h : found) h->setTransaction(static_cast<std::uint32_t>(transaction));
    } catch (const KessTypes::Exception& e) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "Error code: " << e.getCode() << "  Msg: " << e.what() << "  Trace: " << e.getTrace());
        freeObjHandles(m_store.objects, found);
        throw;
    }
    // In online mode, objects the session may not read are dropped before the list is handed out.
    if (m_link.mode.load() == EServiceMode_ONLINE) m_link.sessionOf(session)->removeUnreadable(found);
    return handOut(found, list);
}

std::int32_t ServiceObjAccess::getObjList(ObjList*& list, Session*& session) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getObjList");
    std::vector<ObjHandle*> found;
    // Without a file manager the list stays empty, but it is still handed out with result 0.
    if (m_store.files) m_store.files->readMetadataObjects(found);
    if (m_link.mode.load() == EServiceMode_ONLINE) m_link.sessionOf(session)->removeUnreadable(found);
    return handOut(found, list);
}

std::int32_t ServiceObjAccess::getObjList(const ServiceHandle& filter, ObjList*& input, ObjList*& list) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getObjList");
    ObjHandle* filterHandle = toHandle(filter);
    if (!filterHandle) return failInvalidHandle("getObjList", filter);
    if (const std::int32_t rc = checkFilterObj("getObjList", filterHandle); rc != 0) return rc;
    // The input must be an ObjVector that holds a vector. Anything else is refused with
    // INVALID_ARGUMENT, and the filter handle is recorded.
    auto* source = dynamic_cast<ObjVector*>(input);
    if (!source || !source->getVector()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getObjList failed, The list-param isn't valid. Error code: " << Result::INVALID_ARGUMENT);
        return m_parts.actions().setActionError(Result::INVALID_ARGUMENT, filter, 0, 0);
    }
    std::vector<ObjHandle*> selected;
    Select* select = getSelect(filterHandle);
    select->setConf(m_store.objects, &m_store.selectConf);
    // The input's handles are copied into a temporary vector for filterObjs, so the input list
    // itself is left as it was. This path has no transaction and no read-rights filtering.
    select->filterObjs(toObjHandles(*source->getVector()), selected);
    return handOut(selected, list);
}

std::int32_t ServiceObjAccess::mergeObjList(const ServiceHandle& filter, ObjList*& list, std::int64_t& transaction,
                                            Session*& session) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("mergeObjList");
    ObjHandle* filterHandle = toHandle(filter);
    if (!filterHandle) return failInvalidHandle("mergeObjList", filter);
    if (const std::int32_t rc = checkFilterObj("mergeObjList", filterHandle); rc != 0) return rc;
    // Here the caller's list is both input and output. It must be a valid ObjVector, because its
    // vector is rewritten in place.
    auto* target = dynamic_cast<ObjVector*>(list);
    if (!target || !target->getVector()) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "mergeObjList failed, The list-param isn't valid. Error code: " << Result::INVALID_ARGUMENT);
        return m_parts.actions().setActionError(Result::INVALID_ARGUMENT, filter, 0, 0);
    }
    std::optional<KessTools::CriticalSection::Lock> storeLock;
    ObjManager* copy = nullptr;
    if (transaction != 0) {
        storeLock.emplace(m_store.objects->getLock());
        copy = m_parts.transactions().transactionStore(static_cast<std::uint64_t>(transaction));
        if (!copy) return failTransaction("mergeObjList", transaction, filter);
    }
    // The list's current handles are converted and counted. The count, given, marks where the
    // handles added by the selection will begin.
    std::vector<ObjHandle*> handles = toObjHandles(*target->getVector());
    const std::size_t given = handles.size();
    Select* select = getSelect(filterHandle);
    select->setConf(copy ? copy : m_store.objects, &m_store.selectConf);
    select->addSelectedObjs(handles);
    // Handles past the first given ones are taken to be those the selection added, and only those
    // get the transaction stamp. For example, with 3 handles given and 2 added, indices 3 and 4
    // are stamped.
    if (copy) {
        select->setConf(m_store.objects, &m_store.selectConf);
        for (std::size_t i = given; i < handles.size(); ++i)
            handles[i]->setTransaction(static_cast<std::uint32_t>(transaction));
    }
    // Read filtering runs over the whole merged list, so it can also drop handles the caller
    // passed in.
    if (m_link.mode.load() == EServiceMode_ONLINE) m_link.sessionOf(session)->removeUnreadable(handles);
    std::vector<ObjList::Handle>& out = *target->getVector();
    // The ObjVector's own vector is cleared and refilled, so the caller's list pointer stays the
    // same.
    out.clear();
    for (ObjHandle* h : handles) out.push_back(toService(h));
    return 0;
}

// ---- identity and own objects

std::int32_t ServiceObjAccess::getConfig(ConfigData& config) {
    // Unlike most operations, getConfig returns NOT_INITIALISED directly and records nothing in
    // the thread's action.
    if (!isInitialised(m_link, m_store)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getConfig failed, it is not initialised. Error code: " << Result::NOT_INITIALISED);
        return Result::NOT_INITIALISED;
    }
    // The caller gets a copy of the configuration kept in the setup part.
    config = m_setup.config;
    return 0;
}

std::int32_t ServiceObjAccess::getMyServiceID(KessTypes::Binary16& id) {
    // The ID is cleared first, so any failure leaves the caller with an empty ID rather than a
    // stale one.
    id = KessTypes::Binary16();
    if (!isInitialised(m_link, m_store)) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getMyServiceID failed, it is not initialised. Error code: " << Result::NOT_INITIALISED);
        return Result::NOT_INITIALISED;
    }
    id = m_setup.config.m_ServiceID;
    return 0;
}

std::int32_t ServiceObjAccess::getMyMainUnitID(KessTypes::Binary16& id) {
    id = KessTypes::Binary16();
    const EServiceState state = m_link.serviceState();
    // The service state must be at least EServiceState_MAINUNITAVAILABLE in the enum's order. A
    // lower state gives MU_NOT_AVAILABLE, returned without recording.
    if (state < EServiceState_MAINUNITAVAILABLE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "getMyMainUnitID failed, local MainUnit is not available. Error code: " << Result::MU_NOT_AVAILABLE);
        return Result::MU_NOT_AVAILABLE;
    }
    // If the state allows it but there is no local MainUnit entry, the ID stays empty and the
    // result is still 0.
    if (MUEntry* local = m_link.localMainUnit()) id = local->m_MainUnitID;
    return 0;
}

std::int32_t ServiceObjAccess::getMyServiceObj(ServiceHandle& obj) {
    // This hands out the object of the own Service entry.
    return handOutEntryObj(m_parts.actions(), m_link, m_store.objects, obj, m_link.ownEntry());
}

std::int32_t ServiceObjAccess::getMyMainUnitObj(ServiceHandle& obj) {
    // This hands out the object of the local MainUnit entry.
    return handOutEntryObj(m_parts.actions(), m_link, m_store.objects, obj, m_link.localMainUnit());
}

std::int32_t ServiceObjAccess::getApplicationObj(ServiceHandle& obj, const std::wstring& appTypeName) {
    // Checks run in this order: the target must be empty, the type name must be non-empty, and the
    // service must be initialised. The first two are recorded without a log line.
    if (obj != 0) return m_parts.actions().setActionError(Result::TARGET_RESERVED, obj, 0, 0);
    if (appTypeName.empty()) return m_parts.actions().setActionError(Result::EMPTY_APP_TYPE, 0, 0, 0);
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getApplicationObj");
    AppRegistry* registry = m_setup.appRegistry;
    // Without an application registry the call succeeds with obj left at 0.
    if (!registry) return 0;
    ObjHandle* appType = nullptr;
    // A failure to find the application type is returned as it is, with nothing recorded in the
    // action.
    std::int32_t rc = registry->findAppType(appTypeName, appType);
    if (rc != 0) return rc;
    ObjHandle* app = nullptr;
    MUEntry* local = m_link.localMainUnit();
    // Without a local MainUnit entry, the search uses an empty MainUnit ID.
    const KessTypes::Binary16 mainUnit = local ? local->m_MainUnitID.load() : KessTypes::Binary16();
    rc = registry->findApp(m_setup.config.m_ServiceID, appType, app, mainUnit);
    // The type handle is needed only for the search. It is freed whether or not findApp succeeded.
    freeObjHandle(m_store.objects, appType);
    // The target is set only when the application was found. Otherwise the caller's handle stays
    // 0.
    if (rc == 0) obj = toService(app);
    return rc;
}

std::int32_t ServiceObjAccess::check(const ServiceHandle& filter, const unsigned int& typeId, bool& selected) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("check(Type)");
    ObjHandle* filterHandle = toHandle(filter);
    if (!filterHandle) return failInvalidHandle("check(Type)", filter);
    if (const std::int32_t rc = checkFilterObj("check(Type)", filterHandle); rc != 0) return rc;
    ObjType* type = nullptr;
    // A negative result from getType means the type is not defined. The filter handle is recorded
    // with that code.
    const std::int32_t found = m_store.typeDefinition.getType(typeId, type);
    if (found < 0) {
        KVA_LOG(KessTools::ELogLevel_FATAL, KVA_LOC("ServiceFramework"),
                "check failed, the Object Type '" << typeId << "' is not defined. Error code: " << found);
        return m_parts.actions().setActionError(found, filter, 0, 0);
    }
    Select* select = getSelect(filterHandle);
    select->setConf(m_store.objects, &m_store.selectConf);
    // The method returns getType's non-negative result, not 0, so a positive code from the type
    // definition reaches the caller.
    selected = select->isTypeSelected(typeId);
    return found;
}

std::int32_t ServiceObjAccess::check(const ServiceHandle& filter, const ServiceHandle& obj, bool& selected) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("check(Object)");
    ObjHandle* filterHandle = toHandle(filter);
    if (!filterHandle) return failInvalidHandle("check(Object)", filter);
    if (const std::int32_t rc = checkFilterObj("check(Object)", filterHandle); rc != 0) return rc;
    Select* select = getSelect(filterHandle);
    select->setConf(m_store.objects, &m_store.selectConf);
    // The object handle is not checked here. It goes straight to the Select, which decides whether
    // a zero handle is selected.
    selected = select->isObjSelected(toHandle(obj));
    return 0;
}

std::int32_t ServiceObjAccess::getUserObjs(ObjList*& list, int value, std::uint8_t op) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getUserObjs");
    // User objects come from the authentication client. Without one, the call fails with
    // NO_AUTHENTICATION.
    LogOnClient* logOn = m_link.authentication.get();
    if (!logOn) return m_parts.actions().setActionError(Result::NO_AUTHENTICATION, 0, 0, 0);
    std::vector<ObjHandle*> users;
    const std::int32_t rc = logOn->getUserObjs(users, value, op);
    // Only a negative result is a failure. The handles collected before it are then freed. A
    // positive result is accepted, and handOut's 0 is returned in its place.
    if (rc < 0) {
        freeObjHandles(m_store.objects, users);
        return m_parts.actions().setActionError(rc, 0, 0, 0);
    }
    Session* own = m_link.ownSession();
    // Read filtering here uses the service's own session, and only when that session exists in
    // online mode.
    if (m_link.mode.load() == EServiceMode_ONLINE && own) own->removeUnreadable(users);
    return handOut(users, list);
}

std::int32_t ServiceObjAccess::getUserRights(std::uint8_t& rights) {
    Session* own = m_link.ownSession();
    // Offline, or without an own session, the rights are 0. The call succeeds in either case.
    rights = m_link.mode.load() == EServiceMode_ONLINE && own ? own->getRights() : 0;
    return 0;
}

std::int32_t ServiceObjAccess::getAttribAccess(const ServiceHandle& obj, const std::uint8_t& attrib, bool& writable,
                                               bool& readable) {
    // Offline, every attribute counts as both writable and readable.
    if (m_link.mode.load() != EServiceMode_ONLINE) {
        writable = readable = true;
        return 0;
    }
    ObjHandle* handle = reinterpret_cast<ObjHandle*>(obj);
    Session* own = m_link.ownSession();
    // Online without an own session, the call fails with NOT_INITIALISED, and the handle and
    // attribute are recorded.
    if (!own) return m_parts.actions().setActionError(Result::NOT_INITIALISED, obj, 0, attrib);
    // Rights are kept per group: the attribute's group decides.
    std::uint8_t group = 0;
    // The attribute's group is looked up first. A null handle, or one whose object is gone, gives
    // INVALID_HANDLE without any lookup.
    std::int32_t rc =
        handle && handle->getObj() ? ObjManager::getGroupPropID(handle, attrib, group) : Result::INVALID_HANDLE;
    if (rc < 0) return m_parts.actions().setActionError(rc, obj, 0, attrib);
    rc = own->writeAccess(handle, group);
    writable = rc == 0;
    // NO_WRITE_ACCESS is an answer, not a failure, so the read check still runs. For example,
    // write NO_WRITE_ACCESS and read 0 give writable false, readable true and result 0.
    if (rc == 0 || rc == Result::NO_WRITE_ACCESS) {
        rc = own->readAccess(handle, group);
        readable = rc == 0;
        if (rc == 0 || rc == Result::NO_READ_ACCESS) return 0;
    }
    // Any other code from either check is recorded with the handle and attribute. In that case
    // readable may be left unset.
    return m_parts.actions().setActionError(rc, obj, 0, attrib);
}

// ---- handles, tags and property records

std::int32_t ServiceObjAccess::releaseObjList(ObjList*& list) {
    // Apart from the initialisation check, all the work is in freeList.
    if (!isInitialised(m_link, m_store)) return failNotInitialised("releaseObjList");
    return freeList(list);
}

std::int32_t ServiceObjAccess::releaseObjHandle(ServiceHandle& obj) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("releaseObjHandle");
    ObjHandle* handle = toHandle(obj);
    // The caller's handle is reset to 0 only after a successful free. On failure it keeps its
    // value, and the store's code is recorded.
    const std::int32_t rc = freeObjHandle(m_store.objects, handle);
    if (rc != 0) return m_parts.actions().setActionError(rc, obj, 0, 0);
    obj = 0;
    return 0;
}

std::int32_t ServiceObjAccess::copyObjHandle(ServiceHandle& obj, const ServiceHandle& source) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("copyObjHandle");
    // Checks run in this order: initialisation, a non-zero source, then an empty target. A zero
    // source is reported as an invalid handle.
    if (source == 0) return failInvalidHandle("copyObjHandle", source);
    if (obj != 0) return m_parts.actions().setActionError(Result::TARGET_RESERVED, obj, 0, 0);
    // The copy is a new reference made by addObjHandleRef, and it must be released on its own.
    obj = toService(addObjHandleRef(m_store.objects, toHandle(source)));
    return 0;
}

std::int32_t ServiceObjAccess::setTag(const ServiceHandle& obj, ObjTag* tag) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("setTag");
    ObjHandle* handle = toHandle(obj);
    // The store decides whether the handle is valid. Any non-zero code it returns is recorded with
    // the handle.
    const std::int32_t rc = m_store.objects->setTag(handle, tag);
    return rc != 0 ? m_parts.actions().setActionError(rc, obj, 0, 0) : 0;
}

std::int32_t ServiceObjAccess::getTag(const ServiceHandle& obj, ObjTag*& tag) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getTag");
    ObjHandle* handle = toHandle(obj);
    // As with setTag, a non-zero code from the store is recorded with the handle.
    const std::int32_t rc = m_store.objects->getTag(handle, tag);
    return rc != 0 ? m_parts.actions().setActionError(rc, obj, 0, 0) : 0;
}

std::int32_t ServiceObjAccess::getObjProperties(const ServiceHandle& obj, ObjProps& props) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getObjProperties");
    ObjHandle* handle = toHandle(obj);
    // The property records are read under the main store's lock, so the object cannot change while
    // they are copied out.
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    const std::int32_t rc = m_store.objects->getObjProperties(handle, props);
    return rc != 0 ? m_parts.actions().setActionError(rc, obj, 0, 0) : 0;
}

std::int32_t ServiceObjAccess::getGroupProperties(const ServiceHandle& obj, const std::uint8_t& group,
                                                  GroupProps& props) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getGroupProperties");
    ObjHandle* handle = toHandle(obj);
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    const std::int32_t rc = m_store.objects->getGroupProperties(handle, group, props);
    // On failure, the group is recorded in the action's second value slot.
    return rc != 0 ? m_parts.actions().setActionError(rc, obj, group, 0) : 0;
}

std::int32_t ServiceObjAccess::getAttribProperties(const ServiceHandle& obj, const std::uint8_t& attrib,
                                                   AttribProps& props) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getAttribProperties");
    ObjHandle* handle = toHandle(obj);
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    const std::int32_t rc = m_store.objects->getAttribProperties(handle, attrib, props);
    // On failure, the attribute is recorded in the action's third value slot.
    return rc != 0 ? m_parts.actions().setActionError(rc, obj, 0, attrib) : 0;
}

std::int32_t ServiceObjAccess::getObjTypeVersion(const unsigned int& typeId, std::uint16_t& major,
                                                 std::uint16_t& compatibility) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getObjTypeVersion");
    // The version pair is read from the main store. A failure records no handle, since there is
    // none.
    const std::int32_t rc = m_store.objects->getObjTypeVersion(typeId, major, compatibility);
    return rc != 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : 0;
}

std::int32_t ServiceObjAccess::isObjRegistered(const ServiceHandle& obj, bool& registered) {
    // There is no initialisation check here. A zero handle is logged and returned as
    // INVALID_HANDLE without being recorded in the action.
    if (obj == 0) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "isObjRegistered failed, invalid Object handle. Error code: " << Result::INVALID_HANDLE);
        return Result::INVALID_HANDLE;
    }
    registered = toHandle(obj)->isRegistered();
    return 0;
}

std::int32_t ServiceObjAccess::isObjAvailable(const ServiceHandle& obj, bool& available) {
    if (obj == 0) return failInvalidHandle("isObjAvailable", obj);
    // A handle counts as available while it still refers to an object.
    available = toHandle(obj)->getObj() != nullptr;
    return 0;
}

std::int32_t ServiceObjAccess::getObjTransaction(const ServiceHandle& obj, std::int64_t& transaction) {
    if (obj == 0) return failInvalidHandle("getObjTransaction", obj);
    // This reads back the 32-bit stamp set by fetchObj, getObjList or mergeObjList, widened to 64
    // bits.
    transaction = static_cast<std::int64_t>(toHandle(obj)->getTransaction());
    return 0;
}

std::int32_t ServiceObjAccess::getObjID(const ServiceHandle& obj, KessTypes::Binary16& objId) {
    // A handle whose object is gone has no ObjID to give.
    if (obj == 0 || toHandle(obj)->getObj() == nullptr) return failInvalidHandle("getObjID", obj);
    objId = toHandle(obj)->getObj()->getObjID();
    return 0;
}

std::int32_t ServiceObjAccess::getObjAccesses(const ServiceHandle& obj, std::uint16_t& count) {
    if (obj == 0) return failInvalidHandle("getObjAccesses", obj);
    const std::uint32_t references = toHandle(obj)->getRefCount();
    // The reference count is capped to fit the 16-bit result. For example, 70000 references report
    // 65535.
    count = references > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(references);
    return 0;
}

std::int32_t ServiceObjAccess::getCurrentUser(ServiceHandle& user) {
    if (!isInitialised(m_link, m_store)) return failNotInitialised("getCurrentUser");
    // Outside online mode, or when the setup category is not 2, the call succeeds with the user
    // handle left unchanged.
    if (m_link.mode.load() != EServiceMode_ONLINE || m_setup.category != 2) return 0;
    ServiceEntry* own = m_link.ownEntry();
    ObjHandle* service = own ? own->m_pObjHandle : nullptr;
    KessTypes::Binary16 userId;
    // The current user's ID is read from the CURRENT_USER attribute of the own Service object.
    std::int32_t rc = m_store.objects->getAttrib<DT::ID>(service, ServiceAttrib::CURRENT_USER, &userId, 0);
    if (rc != 0) return m_parts.actions().setActionError(rc, user, 0, 0);
    // An empty ID means there is no current user. The call succeeds with the user handle left
    // unchanged.
    if (userId.isEmpty()) return 0;
    ObjHandle* handle = toHandle(user);
    // The user object is fetched by user type and ID into the caller's handle, which then holds
    // the found handle.
    rc = m_store.objects->getObj(handle, Statement::mc_UserTypeID, userId);
    if (rc != 0) return m_parts.actions().setActionError(rc, user, 0, 0);
    user = toService(handle);
    return 0;
}

// ---- records sent through the local MainUnit

std::int32_t ServiceObjAccess::sendThroughMainUnit(const char* operation, const char* offlineText) {
    // The service state must be exactly EServiceState_CONNECTED. Any other state, higher or lower,
    // is refused with NOT_CONNECTED.
    if (m_link.serviceState() != EServiceState_CONNECTED) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                operation << " failed, Service Framework is not connected to a local MainUnit. Error code: "
                          << Result::NOT_CONNECTED);
        return m_parts.actions().setActionError(Result::NOT_CONNECTED, 0, 0, 0);
    }
    // A connected service in offline mode is refused with OFFLINE_MODE. The caller supplies the
    // log text for this case.
    if (m_link.mode.load() != EServiceMode_ONLINE) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"), offlineText);
        return m_parts.actions().setActionError(Result::OFFLINE_MODE, 0, 0, 0);
    }
    return 0;
}

std::int32_t ServiceObjAccess::log(const LogEntryPush& entry) {
    if (const std::int32_t rc = sendThroughMainUnit("log", "sending log data failed, not supported in offline-mode");
        rc != 0)
        return rc;
    // The main store stays locked while the entry is sent.
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    // The sender is built from the connector, the local MainUnit entry and the own Service entry.
    ConnectorSender sender(m_link.connector(), m_link.localMainUnit(), m_link.ownEntry());
    // A non-zero code from sending is recorded, with no handle.
    const std::int32_t rc = LogMsgProcessing::sendLogEntryPush(entry, m_store.publish(), sender);
    return rc != 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : 0;
}

std::int32_t ServiceObjAccess::sendShortMessage(const ShortMessage& message) {
    if (const std::int32_t rc =
            sendThroughMainUnit("sendShortMessage", "sending shrot message failed, not supported in offline-mode");
        rc != 0)
        return rc;
    // As with log, the main store stays locked while the message is sent.
    KessTools::CriticalSection::Lock lock(m_store.objects->getLock());
    ConnectorSender sender(m_link.connector(), m_link.localMainUnit(), m_link.ownEntry());
    // A non-zero code from sending is recorded, with no handle.
    const std::int32_t rc = ShortMsgProcessing::sendShortMessage(message, m_store.publish(), sender);
    return rc != 0 ? m_parts.actions().setActionError(rc, 0, 0, 0) : 0;
}

std::int32_t ServiceObjAccess::freeList(ObjList*& list) {
    // A null list is refused with INVALID_ARGUMENT, and nothing is freed.
    if (!list) {
        KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                "releaseObjList failed, pObjCont is NULL. Error code: " << Result::INVALID_ARGUMENT);
        return m_parts.actions().setActionError(Result::INVALID_ARGUMENT, 0, 0, 0);
    }
    // The list is taken to be an ObjVector without a check, unlike the dynamic_cast used by the
    // list operations above.
    auto* vector = static_cast<ObjVector*>(list);
    std::vector<ObjList::Handle>* handles = vector->getVector();
    if (handles) {
        std::vector<ObjHandle*> own;
        // Zero entries are skipped, so only real handles are handed to freeObjHandles.
        for (ObjList::Handle h : *handles)
            if (h) own.push_back(reinterpret_cast<ObjHandle*>(h));
        const std::int32_t rc = freeObjHandles(m_store.objects, own);
        // If freeing fails, the list, its vector and the caller's pointer are all left as they
        // were.
        if (rc < 0) {
            KVA_LOG(KessTools::ELogLevel_ERROR, KVA_LOC("ServiceFramework"),
                    "releaseObjContainer failed . Error code: " << rc);
            return m_parts.actions().setActionError(rc, 0, 0, 0);
        }
        handles->clear();
    }
    // The ObjVector and its inner vector are deleted separately. The caller's pointer is then set
    // to null, so the list cannot be released twice through it.
    delete vector;
    delete handles;
    list = nullptr;
    return 0;
}

}  // namespace KessVaro
