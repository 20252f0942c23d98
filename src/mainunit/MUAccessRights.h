#pragma once
// What the MainUnit asks of the log-on and session handling before it serves a request that writes
// objects or reads files: the rights of the requester's session. The authentication collaborator
// answers these; a frame without one (or with one that does not answer them) refuses.

#include <cstdint>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class ObjHandle;
class ObjManager;
class RequestMsg;

class MUAccessRights {
public:

    virtual ~MUAccessRights() = default;
    // 0 when the requester's session may create objects of the type, else Result::NO_WRITE_ACCESS.
    virtual std::int32_t createAccess(std::uint8_t requesterType, const KessTypes::Binary16& requester,
                                      std::uint32_t typeId) = 0;
    // 0 when the requester's session may write that group of the object, else Result::NO_WRITE_ACCESS.
    virtual std::int32_t writeAccess(std::uint8_t requesterType, const KessTypes::Binary16& requester,
                                     ObjHandle* handle, std::uint8_t groupIndex) = 0;
    // A background service, or a session whose rights byte is at least 8.
    virtual bool isAdministrator(std::uint8_t requesterType, const KessTypes::Binary16& requester) = 0;
    // The requester has a logged-on session.
    virtual bool isAuthenticated(std::uint8_t requesterType, const KessTypes::Binary16& requester) = 0;
};

// What a request of one of this MainUnit's own services needs beyond the log-on, the same whether
// the MainUnit serves it or passes it on to another MainUnit: the node's files, backups, restores
// and system are an administrator's, its history a logged-on user's. A request that another
// MainUnit of the system passed on was checked there. 0 or Result::NO_READ_ACCESS.
std::int32_t serviceRequestRefusal(MUAccessRights* rights, const RequestMsg& request);

// The object belongs to a node other than the requester and this MainUnit (self, or the MainUnit
// as the owner of what it made itself): that node changes it, not this MainUnit on a request.
// Store lock held.
bool ownedByAnotherNode(ObjManager& store, ObjHandle* handle, const KessTypes::Binary16& requester,
                        const KessTypes::Binary16& self);

}  // namespace KessVaro
