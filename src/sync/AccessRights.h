#pragma once
// The rights of the requesters on a MainUnit: per local service the user session its log-on left
// (a background service's unrestricted one, an interactive user's with that user's rights). The
// log-on handling fills and empties the table; the frame's request handling, the backup gate and
// the transactions only ask it, through MUAccessRights.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "KessTools/Mutex.h"
#include "platform/tools/ThreadSafety.h"
#include "KessTypes/Binary16.h"
#include "mainunit/MUAccessRights.h"

namespace KessVaro {

class MUEntry;
class ObjManager;
class SelectConf;
class UserSession;

class AccessRights final : public MUAccessRights {
public:
    // The rights byte from which a user's session administers the system.
    static constexpr std::uint8_t ADMINISTRATOR_RIGHTS = 8;

    // store: the frame's store pointer, read when a session starts; ownEntry: the MainUnit's own
    // entry once its endpoint exists (null before), whose service entries tell who left.
    AccessRights(ObjManager*& store, SelectConf* selectConf, std::function<MUEntry*()> ownEntry);
    ~AccessRights() override;

    // ---- the log-on handling's side
    // The service logged on as that user (a background service: unrestricted); replaces what was kept.
    void remember(const KessTypes::Binary16& serviceId, const KessTypes::Binary16& userId, bool background);
    void forget(const KessTypes::Binary16& serviceId);
    // Services with a kept user session (the status of the table's bound).
    std::size_t getSessionCount();
    // The session of the user a service is logged on as; null when it is not logged on here.
    std::shared_ptr<UserSession> getServiceSession(const KessTypes::Binary16& serviceId);

    // ---- MUAccessRights
    std::int32_t createAccess(std::uint8_t requesterType, const KessTypes::Binary16& requester,
                              std::uint32_t typeId) override;
    std::int32_t writeAccess(std::uint8_t requesterType, const KessTypes::Binary16& requester, ObjHandle* handle,
                             std::uint8_t groupIndex) override;
    bool isAdministrator(std::uint8_t requesterType, const KessTypes::Binary16& requester) override;
    bool isAuthenticated(std::uint8_t requesterType, const KessTypes::Binary16& requester) override;

private:
    // The session a request of that requester is checked against; null refuses unless unrestricted.
    std::shared_ptr<UserSession> requesterSession(std::uint8_t requesterType, const KessTypes::Binary16& requester,
                                                  bool& unrestricted);

    ObjManager** m_ppStore;
    SelectConf* m_pSelectConf;
    std::function<MUEntry*()> m_OwnEntry;
    KessTools::Mutex m_Lock;
    std::map<KessTypes::Binary16, std::shared_ptr<UserSession>> m_Sessions GUARDED_BY(m_Lock);
};

}  // namespace KessVaro
