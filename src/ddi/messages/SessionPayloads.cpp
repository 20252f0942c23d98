/*
 * Serializes the session and switch-user messages into a CustomMsg and formats them for logs. Each
 * read or write first handles the base type-and-version header, then the fields in a fixed order
 * chained with &&, so the first failing field stops the chain and the call returns false. Fields
 * read before that failure keep their new values. Reader and writer of each class must list the
 * same fields in the same order, because the wire carries no field names. The printers convert
 * user names to narrow text and mask the password digest.
 */
#include "ddi/messages/SessionPayloads.h"

#include <ostream>

#include "KessTypes/Convert.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

// Only the typed password and the category are filled in here, and neither is carried on the wire.
// m_Passwd, m_RequestID and m_WaitID are left at their defaults by this constructor.
SessionRequest::SessionRequest(const std::wstring& username, const std::wstring& passwordText,
                               std::uint32_t serviceCategory)
    : CustomMsgDataClass(ECustomMsgDataType_SessionRequest, 1), m_Username(username), m_PasswdText(passwordText),
      m_ServiceCat(serviceCategory) {}

// Wire order after the header is user name, password digest, RequestID, WaitID. m_PasswdText,
// m_ServiceCat and m_UserID are not touched.
bool SessionRequest::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readWString(m_Username, msg) && readBinary16(m_Passwd, msg) &&
           readUInt32(m_RequestID, msg) && readUInt32(m_WaitID, msg);
}

bool SessionRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeWString(m_Username, msg) && writeBinary16(m_Passwd, msg) &&
           writeUInt32(m_RequestID, msg) && writeUInt32(m_WaitID, msg);
}

// The answer's order is RequestID, WaitID, UserID, ErrorCode, which is not the request's order, so
// it must match SessionResponse::write exactly.
bool SessionResponse::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readUInt32(m_RequestID, msg) && readUInt32(m_WaitID, msg) &&
           readBinary16(m_UserID, msg) && readInt32(m_ErrorCode, msg);
}

bool SessionResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt32(m_RequestID, msg) && writeUInt32(m_WaitID, msg) &&
           writeBinary16(m_UserID, msg) && writeInt32(m_ErrorCode, msg);
}

// m_SessionID follows the digest on the wire; m_PasswdText is never read or written.
bool SwitchUserRequest::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readWString(m_Username, msg) && readBinary16(m_Passwd, msg) &&
           readUInt32(m_SessionID, msg);
}

bool SwitchUserRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeWString(m_Username, msg) && writeBinary16(m_Passwd, msg) &&
           writeUInt32(m_SessionID, msg);
}

// The new user comes before SessionID on the wire, while printSwitchUserResponse prints ErrorCode
// first; print order has no bearing on the wire.
bool SwitchUserResponse::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readBinary16(m_NewUserID, msg) && readUInt32(m_SessionID, msg) &&
           readInt32(m_ErrorCode, msg);
}

bool SwitchUserResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeBinary16(m_NewUserID, msg) && writeUInt32(m_SessionID, msg) &&
           writeInt32(m_ErrorCode, msg);
}

// The wide user name is converted to narrow text, and a fixed "***" stands in for the digest, so
// the digest does not reach the output.
std::ostream& printSessionRequest(std::ostream& os, const SessionRequest& request) {
    return os << "Username: " << KessTypes::Convert::toAString(request.m_Username) << ", Passwd: ***"
              << ", RequestID: " << request.m_RequestID << ", WaitID: " << request.m_WaitID;
}

std::ostream& printSessionResponse(std::ostream& os, const SessionResponse& response) {
    return os << "RequestID: " << response.m_RequestID << ", WaitID: " << response.m_WaitID
              << ", UserID: " << response.m_UserID << ", ErrorCode: " << response.m_ErrorCode;
}

std::ostream& printSwitchUserRequest(std::ostream& os, const SwitchUserRequest& request) {
    return os << "Username: " << KessTypes::Convert::toAString(request.m_Username) << ", Passwd: ***"
              << ", SessionID; " << request.m_SessionID;
}

std::ostream& printSwitchUserResponse(std::ostream& os, const SwitchUserResponse& response) {
    return os << "NewUserID: " << response.m_NewUserID << ", ErrorCode: " << response.m_ErrorCode
              << ", SessionID: " << response.m_SessionID;
}

}  // namespace KessVaro
