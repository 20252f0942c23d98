/*
 * Keeps one UserSession per local service, built by the log-on handling through remember and
 * dropped by forget, in a map guarded by m_Lock. Each MUAccessRights check goes through
 * requesterSession. A MainUnit requester is unrestricted. A service that has logged off gets no
 * session. A background service's session is unrestricted, and an interactive user's session
 * decides from its own rights. Sessions are shared pointers, so a check that already holds one can
 * keep using it after forget removes it from the map.
 */
#include "KessVaro/Results.h"
#include "sync/AccessRights.h"

#include "KessVaro/DDIMsg.h"
#include "ddi/MUEntry.h"
#include "ddi/ServiceEntry.h"
#include "sync/Session.h"

namespace KessVaro {

using KessTypes::Binary16;

AccessRights::AccessRights(ObjManager*& store, SelectConf* selectConf, std::function<MUEntry*()> ownEntry)
    : m_ppStore(&store), m_pSelectConf(selectConf), m_OwnEntry(std::move(ownEntry)) {}

AccessRights::~AccessRights() = default;

void AccessRights::remember(const Binary16& serviceId, const Binary16& userId, bool background) {
    // The session is started and prepared before the lock is taken, so the store reads of
    // startForHMI and prepare never run under m_Lock; only the map update is locked.
    auto session = std::make_shared<UserSession>();
    session->init(m_ppStore, m_pSelectConf);
    session->setHMI(!background);
    if (background) {
        session->startForBackgroundService(serviceId);
    } else if (session->startForHMI(userId) == 0) {
        session->prepare(session->getUserHandle());
    }
    KessTools::MutexLock lock(m_Lock);
    // Assigning by key replaces any session kept earlier for the same service.
    m_Sessions[serviceId] = std::move(session);
}

void AccessRights::forget(const Binary16& serviceId) {
    // The session gives its handles back outside the lock.
    std::shared_ptr<UserSession> dropped;
    KessTools::MutexLock lock(m_Lock);
    auto it = m_Sessions.find(serviceId);
    if (it == m_Sessions.end()) return;
    // Moving the pointer out leaves the last map reference in dropped, which was declared before
    // lock and is therefore destroyed after the lock is released.
    dropped = std::move(it->second);
    m_Sessions.erase(it);
}

std::size_t AccessRights::getSessionCount() {
    KessTools::MutexLock lock(m_Lock);
    return m_Sessions.size();
}

// Returns a copy of the shared pointer, so the caller's session stays alive even if forget runs
// meanwhile.
std::shared_ptr<UserSession> AccessRights::getServiceSession(const Binary16& serviceId) {
    KessTools::MutexLock lock(m_Lock);
    auto it = m_Sessions.find(serviceId);
    return it == m_Sessions.end() ? nullptr : it->second;
}

std::shared_ptr<UserSession> AccessRights::requesterSession(std::uint8_t requesterType, const Binary16& requester,
                                                            bool& unrestricted) {
    // Cleared first, so every return except the MainUnit case reports restricted.
    unrestricted = false;
    // MainUnits of the system reach this one only over the MainUnit link, which admits the own system only.
    if (requesterType == EDDIEndpointType_MainUnit) {
        unrestricted = true;
        return nullptr;
    }
    // Any other endpoint type gets no session, and its checks are refused.
    if (requesterType != EDDIEndpointType_Service) return nullptr;
    // A local service that left (its flag cleared at disconnection) has no session any more.
    if (MUEntry* own = m_OwnEntry ? m_OwnEntry() : nullptr) {
        ServiceEntry* service = own->getService(requester);
        const bool loggedOff = service && !service->m_bAuthenticated;
        // getService hands out a reference, which is given back here before the result is used.
        if (service) own->releaseService(service);
        if (loggedOff) return nullptr;
    }
    std::shared_ptr<UserSession> session = getServiceSession(requester);
    // A background session was set up with setHMI(false), so it passes unchecked.
    if (session && !session->isHMI()) unrestricted = true;
    return session;
}

std::int32_t AccessRights::createAccess(std::uint8_t requesterType, const Binary16& requester, std::uint32_t typeId) {
    bool unrestricted = false;
    std::shared_ptr<UserSession> session = requesterSession(requesterType, requester, unrestricted);
    if (unrestricted) return 0;
    if (!session) return Result::NO_WRITE_ACCESS;
    // Every negative result of the session becomes NO_WRITE_ACCESS; a result of 0 or more grants
    // access.
    return session->createAccess(typeId) < 0 ? Result::NO_WRITE_ACCESS : 0;
}

std::int32_t AccessRights::writeAccess(std::uint8_t requesterType, const Binary16& requester, ObjHandle* handle,
                                       std::uint8_t groupIndex) {
    bool unrestricted = false;
    std::shared_ptr<UserSession> session = requesterSession(requesterType, requester, unrestricted);
    if (unrestricted) return 0;
    if (!session) return Result::NO_WRITE_ACCESS;
    return session->writeAccess(handle, groupIndex) < 0 ? Result::NO_WRITE_ACCESS : 0;
}

bool AccessRights::isAdministrator(std::uint8_t requesterType, const Binary16& requester) {
    bool unrestricted = false;
    std::shared_ptr<UserSession> session = requesterSession(requesterType, requester, unrestricted);
    // A rights byte of 8 passes and 7 does not; MainUnit requesters and background services always
    // pass.
    return unrestricted || (session && session->getRights() >= ADMINISTRATOR_RIGHTS);
}

bool AccessRights::isAuthenticated(std::uint8_t requesterType, const Binary16& requester) {
    bool unrestricted = false;
    std::shared_ptr<UserSession> session = requesterSession(requesterType, requester, unrestricted);
    return unrestricted || session != nullptr;
}

}  // namespace KessVaro
