#pragma once
// Answer to a system change request, and the text forms of request and answer.

#include <cstdint>
#include <iosfwd>

#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/SystemChangeRequest.h"

namespace KessVaro {

class SystemChangeResponse : public CustomMsgDataClass {
public:
    SystemChangeResponse() : CustomMsgDataClass(ECustomMsgDataType_SystemChangeResponse, 1) {}
    explicit SystemChangeResponse(std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_SystemChangeResponse, 1), m_ErrorCode(errorCode) {}
    SystemChangeResponse(const SystemChangeResponse&) = default;
    SystemChangeResponse& operator=(const SystemChangeResponse&) = default;
    ~SystemChangeResponse() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::int32_t m_ErrorCode = 0;
};

// "SystemID: <id>, DestSystemID: <id>, Cmd: <n>, ReceiverType: <n>, ReceiverIDs: <array>,
// DestSystemName: <name>, UseDestSystem: <0|1>"
std::ostream& printSystemChangeRequest(std::ostream& os, const SystemChangeRequest& request);
// "ErrorCode: <code>"
std::ostream& printSystemChangeResponse(std::ostream& os, const SystemChangeResponse& response);

}  // namespace KessVaro
