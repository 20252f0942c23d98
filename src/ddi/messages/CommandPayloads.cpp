/*
 * Serialises command requests, command responses and generic responses into a CustomMsg and back,
 * and prints them. Writes start from CustomMsgDataClass::write, which empties the payload and
 * stamps type and version. Reads start from the base read, which rewinds the read position, then
 * take the fields in the order write puts them.
 */
#include <ostream>

#include "KessTypes/Convert.h"
#include "KessVaro/CommandRequest.h"
#include "ddi/messages/GenericResponse.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

using KessTypes::Convert;

bool CommandRequest::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    return readUInt16(m_Cmd, msg) && readWString(m_Args, msg) && readUInt16(m_ReceiverType, msg) &&
           readBinary16(m_ReceiverID, msg);
}

bool CommandRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt16(m_Cmd, msg) && writeWString(m_Args, msg) &&
           writeUInt16(m_ReceiverType, msg) && writeBinary16(m_ReceiverID, msg);
}

bool CommandResponse::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    std::uint32_t code = 0;
    // The error code travels as an unsigned 32-bit value and is cast back, so negative result
    // codes such as those of TransportResult come out bit for bit as they went in.
    if (!readUInt16(m_Cmd, msg) || !readWString(m_Data, msg) || !readUInt32(code, msg)) return false;
    m_ErrorCode = static_cast<std::int32_t>(code);
    return true;
}

bool CommandResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt16(m_Cmd, msg) && writeWString(m_Data, msg) &&
           writeUInt32(static_cast<std::uint32_t>(m_ErrorCode), msg);
}

bool GenericResponse::read(CustomMsg& msg) {
    CustomMsgDataClass::read(msg);
    std::uint32_t code = 0;
    if (!readUInt16(m_ResponseType, msg) || !readUInt32(code, msg)) return false;
    m_ErrorCode = static_cast<std::int32_t>(code);
    // The key-value array of enhanced error details follows the code, as in write, and its read
    // result is the method's result.
    return readKVAArray(msg, m_EnhancedError);
}

bool GenericResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt16(m_ResponseType, msg) &&
           writeUInt32(static_cast<std::uint32_t>(m_ErrorCode), msg) && writeKVAArray(m_EnhancedError, msg);
}

std::ostream& printCommandRequest(std::ostream& os, const CommandRequest& request) {
    // Args and ReceiverID are converted to narrow strings before they are streamed.
    return os << "Cmd: " << request.m_Cmd << ", Args: " << Convert::toAString(request.m_Args)
              << ", ReceiverType: " << request.m_ReceiverType
              << ", ReceiverID: " << Convert::toAString(request.m_ReceiverID);
}

std::ostream& printCommandResponse(std::ostream& os, const CommandResponse& response) {
    return os << "Cmd: " << response.m_Cmd << ", Data: " << Convert::toAString(response.m_Data)
              << ", ErrorCode: " << response.m_ErrorCode;
}

std::ostream& printGenericResponse(std::ostream& os, const GenericResponse& response) {
    return os << "ResponseType: " << response.m_ResponseType << ", ErrorCode: " << response.m_ErrorCode
              << ", EnhancedError: " << response.m_EnhancedError;
}

}  // namespace KessVaro
