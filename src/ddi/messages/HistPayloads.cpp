/*
 * Encodes and decodes the history request and response bodies in a custom message, each after the
 * base class's header, and formats them for logs. Read and write list the fields in the same
 * order, so a field added to one must be added at the same place in the other.
 */
#include "ddi/messages/HistPayloads.h"

#include <ostream>

#include "KessTools/KMTime.h"
#include "KessTypes/Convert.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

bool HistRequest::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readUInt64(m_T0, msg) && readUInt64(m_T1, msg) &&
           readBinary16(m_TargetNode, msg) && readWString(m_TargetPath, msg);
}

bool HistRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt64(m_T0, msg) && writeUInt64(m_T1, msg) &&
           writeBinary16(m_TargetNode, msg) && writeWString(m_TargetPath, msg);
}

bool HistResponse::read(CustomMsg& msg) {
    std::uint32_t code = 0;
    // The error code travels as its UInt32 bit pattern and is stored only once all three reads
    // succeed; a message cut short leaves m_ErrorCode unchanged.
    if (!CustomMsgDataClass::read(msg) || !readUInt16(m_State, msg) || !readUInt32(code, msg)) return false;
    m_ErrorCode = static_cast<std::int32_t>(code);
    return true;
}

bool HistResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt16(m_State, msg) &&
           writeUInt32(static_cast<std::uint32_t>(m_ErrorCode), msg);
}

std::ostream& printHistRequest(std::ostream& os, const HistRequest& request) {
    return os << "T0: " << KessTools::KMTime::toStringWithMilli(request.m_T0)
              << ", T1: " << KessTools::KMTime::toStringWithMilli(request.m_T1) << ", TargetNode. "
              << request.m_TargetNode << ", TargetPath: " << KessTypes::Convert::toAString(request.m_TargetPath);
}

std::ostream& printHistResponse(std::ostream& os, const HistResponse& response) {
    return os << "State: " << response.m_State << ", ErrorCode: " << response.m_ErrorCode;
}

}  // namespace KessVaro
