#pragma once
// The user on whose behalf a service acts, and the gate every object access of the service passes.
// The framework holds sessions through this interface; the rights logic lives above the framework.

#include <cstdint>
#include <vector>

#include "KessTypes/Binary16.h"

namespace KessVaro {

class ObjHandle;
class ObjManager;
class SelectConf;

class Session {
public:
    virtual ~Session() = default;

    // Binds the session to the owner's store pointer (the owner may reopen its store) and selection tree.
    virtual void init(ObjManager** store, SelectConf* conf) = 0;
    // 0 for the own session of a background service, which then grants everything.
    virtual void setHMI(bool hmi) = 0;
    virtual bool isHMI() const = 0;
    // Cleared when the log-on answer reports a guest connection.
    virtual void setMember(bool member) = 0;
    virtual bool isMember() const = 0;

    virtual std::int32_t startForBackgroundService(const KessTypes::Binary16& serviceId) = 0;
    virtual std::int32_t startForHMI(const KessTypes::Binary16& userId) = 0;
    // Loads rights byte and filter list from the user object.
    virtual std::int32_t prepare(ObjHandle* user) = 0;
    virtual void reset() = 0;

    virtual std::int32_t createAccess(std::uint32_t typeId) = 0;
    virtual std::int32_t readAccess(ObjHandle* handle, std::uint8_t groupIndex) = 0;
    virtual std::int32_t writeAccess(ObjHandle* handle, std::uint8_t groupIndex) = 0;
    virtual std::int32_t typeReadAccess(ObjHandle* handle) = 0;
    // Drops (and releases) the handles of the objects the user may not see.
    virtual std::int32_t removeUnreadable(std::vector<ObjHandle*>& handles) = 0;

    virtual std::uint8_t getRights() const = 0;
    virtual KessTypes::Binary16 getUserID() const = 0;
    // The session's own counted handle of the user object; null when none.
    virtual ObjHandle* getUserHandle() const = 0;
};

}  // namespace KessVaro
