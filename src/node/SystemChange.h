#pragma once
// A system change on a node: move, copy, remove, switch or create a system folder "System_<id>"
// of the data path. What the MainUnit and a service share: the request, who it addresses, the
// result codes and the whole-or-nothing copy of a system folder.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/SystemChangeRequest.h"

namespace KessVaro {

class CustomMsg;
class ServiceEntry;

// Copies a system folder so that `to` appears only whole: the copy is written below a working
// folder ".cpSystem~" beside it and renamed into place; one that a copy cut short left there goes
// first. False (nothing at `to`) when a step fails.
bool copySystemFolder(const std::string& from, const std::string& to);

enum ESystemChangeCmd : std::uint16_t {
    ESystemChangeCmd_Move = 0,
    ESystemChangeCmd_Copy = 1,
    ESystemChangeCmd_Remove = 2,
    ESystemChangeCmd_Switch = 3,
    ESystemChangeCmd_Create = 4,
};

class SystemChange {
public:
    SystemChange() = default;
    virtual ~SystemChange() = default;
    SystemChange(const SystemChange&) = delete;
    SystemChange& operator=(const SystemChange&) = delete;

    // 0, or Result::BODY_UNREADABLE when the body cannot be read.
    virtual std::int32_t read(CustomMsg& msg);
    virtual void setRequest(const SystemChangeRequest& request);

    KessTypes::Binary16 getSystemID() const { return m_Request.m_SystemID; }
    KessTypes::Binary16 getDestSystemID() const { return m_Request.m_DestSystemID; }
    const SystemChangeRequest& getRequest() const { return m_Request; }

    // Whether the service of that entry is addressed: type 0 when its ServiceID is listed, 2 and 3
    // always, others never.
    bool isReceiver(const ServiceEntry& own) const;

protected:
    // Receivers count only in an ID array.
    bool isListed(const KessTypes::Binary16& id) const;

    SystemChangeRequest m_Request;
};

}  // namespace KessVaro
