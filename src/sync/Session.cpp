/*
 * Decides, for one session, whether the service behind it may create, read or write objects. A
 * background service's session, or one whose rights byte is RIGHTS_UNRESTRICTED, passes every
 * check. An HMI session is checked against the access masks of the object's group types with its
 * rights byte, then against each UserRightFilterEntry, and all of them must accept. startForHMI
 * switches the user, and reset drops the old rights and handles. prepare reads rights and filter
 * ids from a user object under the store lock, extract turns them into entries, and
 * removeUnreadable applies the read checks to a whole result list.
 */
#include "sync/Session.h"

#include <optional>

#include "KessTools/CriticalSection.h"
#include "KessTools/Logger.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/Results.h"
#include "ddi/WellKnownAttribs.h"
#include "objstore/DataTypes.h"
#include "objstore/GroupType.h"
#include "objstore/Obj.h"
#include "objstore/ObjHandle.h"
#include "objstore/ObjManager.h"
#include "objstore/ObjType.h"
#include "objstore/ObjTypeDefinition.h"
#include "objstore/Select.h"

namespace KessVaro {

using KessTools::ELogLevel_ERROR;
using KessTools::ELogLevel_FATAL;
using KessTypes::Binary16;

namespace {

// An entry without a Select selects nothing.
bool isSelected(const UserRightFilterEntry& entry, ObjHandle* handle) {
    return entry.m_pSelect && entry.m_pSelect->isObjSelected(handle);
}

}  // namespace

// Modes: 0 read and write inside, 1 write inside, 2 read and write outside, 3 write outside.
bool UserRightFilterEntry::acceptsRead(ObjHandle* handle) const {
    // Only modes 0 and 2 restrict reading; 1, 3 and any other value leave reading free, while the
    // refusing mode of an entry that could not be built blocks it.
    switch (m_nMode) {
    case MODE_REFUSE_ALL: return false;
    case 0: return isSelected(*this, handle);
    case 2: return !isSelected(*this, handle);
    default: return true;
    }
}

bool UserRightFilterEntry::acceptsWrite(ObjHandle* handle) const {
    // Modes 0 and 1 allow writing only to selected objects, 2 and 3 only to unselected ones. For
    // example, a mode 3 entry whose filter selects the object refuses the write, yet acceptsRead
    // still lets the object be read.
    switch (m_nMode) {
    case MODE_REFUSE_ALL: return false;
    case 0:
    case 1: return isSelected(*this, handle);
    case 2:
    case 3: return !isSelected(*this, handle);
    default: return true;
    }
}

// Gives back the user and filter handles the session holds.
UserSession::~UserSession() { reset(); }

void UserSession::init(ObjManager** store, SelectConf* conf) {
    // The store is kept by the address of its pointer, so store() reads whatever store is current
    // at each call.
    m_ppStore = store;
    m_pSelectConf = conf;
}

std::int32_t UserSession::startForBackgroundService(const Binary16& serviceId) {
    if (m_bHMI) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("Session"),
                "wrong service category, it should be a background service. Error code: " << Result::HMI_SESSION);
        return Result::HMI_SESSION;
    }
    // A background service is identified by its service id; rights and filters stay as they are.
    m_UserID = serviceId;
    return 0;
}

std::int32_t UserSession::startForHMI(const Binary16& userId) {
    if (!m_bHMI) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("Session"),
                "wrong service category, it should be a HMI. Error code: " << Result::HMI_SESSION);
        return Result::HMI_SESSION;
    }
    // Same user: the loaded rights and filters are kept and nothing is read again.
    if (userId == m_UserID) return 0;
    // Rights fall back to 1 and the old user's handles are freed before the new user is looked up,
    // so a failed lookup leaves a session with no user id.
    reset();
    // An empty id leaves the session without a user object.
    if (!userId.isEmpty()) {
        ObjManager* s = store();
        if (!s) return Result::INVALID_HANDLE;
        const std::int32_t rc = s->getObj(m_pUser, USER_TYPE, userId);
        if (rc < 0) return rc;
    }
    m_UserID = userId;
    return 0;
}

std::int32_t UserSession::prepare(ObjHandle* user) {
    // Only HMI sessions carry user rights.
    if (!m_bHMI) return 0;
    ObjManager* s = store();
    if (!s || !user || !user->getObj()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("Session"),
                "prepare" << " failed, invalid handle of Object. Error code: " << Result::INVALID_HANDLE);
        return Result::INVALID_HANDLE;
    }
    // The user object may change under other threads: rights and filters are read in one hold.
    KessTools::CriticalSection::Lock lock(s->getLock());
    std::uint8_t rights = 1;
    // A user without a readable rights attribute gets rights 1, the same value reset sets.
    if (s->getAttrib<DT::Byte>(user, UserAttrib::RIGHTS, &rights, 0) < 0) rights = 1;
    m_nRights = rights;

    // IDs and modes come from two separate arrays and are paired by index in extract.
    std::vector<Binary16> ids;
    std::vector<std::uint8_t> modes;
    KessTypes::KVAArray values;
    if (s->getAttrib(user, UserAttrib::RIGHT_FILTER_IDS, values, 0) >= 0) {
        for (std::uint16_t i = 0; i < values.getCount(); ++i) {
            Binary16 id;
            values.get(i, id);
            ids.push_back(id);
        }
    }
    KessTypes::KVAArray modeValues;
    if (s->getAttrib(user, UserAttrib::RIGHT_FILTER_MODES, modeValues, 0) >= 0) {
        for (std::uint16_t i = 0; i < modeValues.getCount(); ++i) {
            std::uint8_t mode = 0;
            modeValues.get(i, mode);
            modes.push_back(mode);
        }
    }
    // extract appends to m_Filters; only reset empties it.
    extract(ids, modes);
    return 0;
}

void UserSession::extract(const std::vector<Binary16>& ids, const std::vector<std::uint8_t>& modes) {
    ObjManager*& s = *m_ppStore;
    // prepare holds the store lock.
    s->getLock().assertHeld();
    // Every id yields exactly one entry, valid or not. Example: ids {A, B} with modes {0} give A
    // mode 0 and its Select, while B keeps MODE_REFUSE_ALL and refuses every access checked
    // through groupAccess.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        UserRightFilterEntry entry;
        ObjHandle* filter = nullptr;
        std::uint16_t classification = 0;
        const bool isFilter = s->getObj(filter, ids[i]) >= 0 && s->getObjPropClass(filter, classification) >= 0 &&
                              Select::isFilterClassification(classification);
        if (!isFilter) {
            // The handle of a non-filter object is given back at once; the entry holds none.
            if (filter) freeObjHandleUnsave(s, filter);
            KVA_LOG(ELogLevel_ERROR, KVA_LOC("Session"),
                    "extract failed, the object [" << ids[i] << "] is not a instance of 'FilterBase'.");
        } else {
            entry.m_pHandle = filter;
            entry.m_pSelect = Select::getForHandle(filter, s, m_pSelectConf);
            if (i < modes.size()) entry.m_nMode = modes[i];
        }
        // What cannot be honoured refuses: a missing restriction must not widen the user's rights.
        m_Filters.push_back(entry);
    }
}

void UserSession::reset() {
    // Rights 1 is the same starting value a fresh session has.
    m_nRights = 1;
    m_UserID = Binary16();
    ObjManager* s = store();
    // Access checks walk the filters under the store lock.
    std::optional<KessTools::CriticalSection::Lock> lock;
    // Without a store no lock is taken, yet the handles are still released.
    if (s) lock.emplace(s->getLock());
    if (m_pUser) freeObjHandle(s, m_pUser);
    m_pUser = nullptr;
    for (UserRightFilterEntry& entry : m_Filters)
        if (entry.m_pHandle) freeObjHandle(s, entry.m_pHandle);
    m_Filters.clear();
}

std::int32_t UserSession::createAccess(std::uint32_t typeId) {
    // Only the group masks decide here, because no object exists yet for the filters to match.
    // Group 0 of the type is the one checked.
    if (!m_bHMI || m_nRights == RIGHTS_UNRESTRICTED) return 0;
    ObjManager* s = store();
    ObjType* type = nullptr;
    std::int32_t rc = s && s->getObjTypeDefinition() ? s->getObjTypeDefinition()->getType(typeId, type)
                                                       : Result::INVALID_HANDLE;
    GroupType* group = nullptr;
    if (rc >= 0) rc = type->getGroupType(0, group);
    // Failing to find the type or its group 0 is logged as fatal, and its code is returned.
    if (rc < 0) {
        KVA_LOG(ELogLevel_FATAL, KVA_LOC("Session"), "createAccess failed. Error code: " << rc);
        return rc;
    }
    return group->checkWriteAccess(m_nRights) >= 0 ? 0 : Result::NO_WRITE_ACCESS;
}

std::int32_t UserSession::groupAccess(const char* operation, ObjHandle* handle, std::uint8_t groupIndex,
                                      bool write) {
    // Checks run in this order: session kind, handle validity, unrestricted rights, the group's
    // mask, then every filter; the first refusal returns.
    if (!m_bHMI) return 0;
    if (!handle || !handle->getObj()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("Session"),
                operation << " failed, invalid handle of Object. Error code: " << Result::INVALID_HANDLE);
        return Result::INVALID_HANDLE;
    }
    if (m_nRights == RIGHTS_UNRESTRICTED) return 0;
    GroupType* group = nullptr;
    const std::int32_t rc = handle->getObj()->getType()->getGroupType(groupIndex, group);
    if (rc < 0) return rc;
    const std::int32_t refused = write ? Result::NO_WRITE_ACCESS : Result::NO_READ_ACCESS;
    // With no filters the group mask alone decides.
    if ((write ? group->checkWriteAccess(m_nRights) : group->checkReadAccess(m_nRights)) < 0) return refused;
    for (const UserRightFilterEntry& entry : m_Filters) {
        if (!(write ? entry.acceptsWrite(handle) : entry.acceptsRead(handle))) return refused;
    }
    return 0;
}

std::int32_t UserSession::readAccess(ObjHandle* handle, std::uint8_t groupIndex) {
    return groupAccess("readAccess", handle, groupIndex, false);
}

std::int32_t UserSession::writeAccess(ObjHandle* handle, std::uint8_t groupIndex) {
    return groupAccess("writeAccess", handle, groupIndex, true);
}

// A type is readable when any of its groups admits the rights byte; filters are not consulted
// here.
bool UserSession::typeReadable(ObjHandle* handle) const {
    const ObjType* type = handle->getObj()->getType();
    for (std::uint8_t index : type->getGroupIndexList()) {
        GroupType* group = nullptr;
        if (type->getGroupType(index, group) >= 0 && group && group->checkReadAccess(m_nRights) >= 0) return true;
    }
    return false;
}

std::int32_t UserSession::typeReadAccess(ObjHandle* handle) {
    // Unlike groupAccess, unrestricted rights return before the handle is checked.
    if (!m_bHMI || m_nRights == RIGHTS_UNRESTRICTED) return 0;
    if (!handle || !handle->getObj()) {
        KVA_LOG(ELogLevel_ERROR, KVA_LOC("Session"),
                "typeReadAccess" << " failed, invalid handle of Object. Error code: " << Result::INVALID_HANDLE);
        return Result::INVALID_HANDLE;
    }
    return typeReadable(handle) ? 0 : Result::NO_READ_ACCESS;
}

// Compacts the list in place and keeps its order. Each refused or invalid handle is freed, so the
// caller must not use removed entries. Always returns 0.
std::int32_t UserSession::removeUnreadable(std::vector<ObjHandle*>& handles) {
    if (!m_bHMI || m_nRights == RIGHTS_UNRESTRICTED) return 0;
    ObjManager* s = store();
    const ObjType* lastType = nullptr;
    bool lastReadable = false;
    std::size_t kept = 0;
    for (ObjHandle* handle : handles) {
        bool keep = false;
        if (handle && handle->getObj()) {
            const ObjType* type = handle->getObj()->getType();
            // Readability is cached for runs of the same type. For example, handles of types T1,
            // T1, T2 call typeReadable twice, not three times.
            if (type != lastType) {
                lastType = type;
                lastReadable = typeReadable(handle);
            }
            keep = lastReadable;
            for (const UserRightFilterEntry& entry : m_Filters) {
                if (!keep) break;
                keep = entry.acceptsRead(handle);
            }
        }
        if (keep) {
            // kept never exceeds the loop position, so this write only overwrites entries already
            // visited.
            handles[kept++] = handle;
        } else if (handle) {
            freeObjHandle(s, handle);
        }
    }
    handles.resize(kept);
    return 0;
}

}  // namespace KessVaro
