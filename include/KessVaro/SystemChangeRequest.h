/*
 * Holds one system change order as a versioned custom message payload. It carries the source and
 * destination system IDs, a command code, a receiver type with its list of receivers, and the
 * destination name, which read and write move to and from a CustomMsg, each reporting success as
 * bool.
 */
#pragma once
// Request to move, copy, remove, create or switch a system of a MainUnit.

#include <cstdint>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

class SystemChangeRequest : public CustomMsgDataClass {
public:
    SystemChangeRequest() : CustomMsgDataClass(ECustomMsgDataType_SystemChangeRequest, 1) {}
    SystemChangeRequest(const SystemChangeRequest&) = default;
    SystemChangeRequest& operator=(const SystemChangeRequest&) = default;
    ~SystemChangeRequest() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    KessTypes::Binary16 m_SystemID;
    KessTypes::Binary16 m_DestSystemID;
    std::uint16_t m_Cmd = 4;
    std::uint16_t m_ReceiverType = 1;
    KessTypes::KVAArray m_ReceiverIDs;
    std::wstring m_DestSystemName;
    std::uint8_t m_UseDestSystem = 1;
};

}  // namespace KessVaro
