/*
 * Serializes the answer to a system change as the base header plus one error code. Also formats
 * both the request and the answer as single log lines.
 */
#include "ddi/messages/SystemChangePayloads.h"

#include <ostream>

#include "KessTypes/Convert.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

// The error code is read as unsigned 32 bits and cast to signed, so a wire value of 0xFFFFFFFF
// becomes -1, which mirrors write.
bool SystemChangeResponse::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    std::uint32_t code = 0;
    if (!readUInt32(code, msg)) return false;
    m_ErrorCode = static_cast<std::int32_t>(code);
    return true;
}

bool SystemChangeResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt32(static_cast<std::uint32_t>(m_ErrorCode), msg);
}

// UseDestSystem prints as 1 for any non-zero value and 0 otherwise. The destination name is
// converted to narrow text first.
std::ostream& printSystemChangeRequest(std::ostream& os, const SystemChangeRequest& request) {
    return os << "SystemID: " << request.m_SystemID << ", DestSystemID: " << request.m_DestSystemID
              << ", Cmd: " << request.m_Cmd << ", ReceiverType: " << request.m_ReceiverType
              << ", ReceiverIDs: " << request.m_ReceiverIDs
              << ", DestSystemName: " << KessTypes::Convert::toAString(request.m_DestSystemName)
              << ", UseDestSystem: " << (request.m_UseDestSystem ? 1 : 0);
}

std::ostream& printSystemChangeResponse(std::ostream& os, const SystemChangeResponse& response) {
    return os << "ErrorCode: " << response.m_ErrorCode;
}

}  // namespace KessVaro
