/*
 * Serializes the log-on and log-off requests and responses into custom messages and prints them
 * for logs. Each read and write first handles the base class's header, then the body fields in one
 * fixed order, with && stopping at the first field that fails. LogOnRequest::read and
 * LogOnResponse::write split this into a header step and a public body step, so a caller that
 * handled the header itself can call readBody or writeBody alone. m_PasswdText and m_UserID are
 * never written or read.
 */
#include "ddi/messages/LogOnPayloads.h"

#include <ostream>

#include "KessTypes/Convert.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {

// The password text is kept only in m_PasswdText; m_Passwd, the field that goes on the wire, keeps
// its default here, as do the app details, guest flag, connection and both IDs.
LogOnRequest::LogOnRequest(const std::wstring& username, const std::wstring& passwordText,
                           const KessTypes::Binary16& serviceId, std::uint32_t serviceCategory,
                           const std::wstring& processPath, const std::wstring& resourcesPath,
                           const std::wstring& dataPath, const KessTypes::Binary16& systemId)
    : CustomMsgDataClass(ECustomMsgDataType_LogOnRequest, 1), m_Username(username), m_SystemID(systemId),
      m_ServiceID(serviceId), m_ServiceCat(serviceCategory), m_ProcessPath(processPath),
      m_ResourcesPath(resourcesPath), m_DataPath(dataPath), m_PasswdText(passwordText) {}

bool LogOnRequest::read(CustomMsg& msg) { return CustomMsgDataClass::read(msg) && readBody(msg); }

bool LogOnRequest::readBody(CustomMsg& msg) {
    // The category is read into a 16-bit slot and widened, because write sends only the low 16
    // bits: a category of 0x10002 goes out and comes back as 2.
    std::uint16_t category = 0;
    if (!(readWString(m_Username, msg) && readBinary16(m_Passwd, msg) && readBinary16(m_SystemID, msg) &&
          readBinary16(m_ServiceID, msg) && readUInt16(category, msg)))
        return false;
    m_ServiceCat = category;
    // Fields read before a failing one keep their new values, so a failed read leaves the request
    // partly updated.
    return readWString(m_ProcessPath, msg) && readWString(m_ResourcesPath, msg) && readWString(m_DataPath, msg) &&
           readWString(m_AppDetails, msg) && readUInt8(m_ConnectAsGuest, msg) && readWString(m_Connection, msg) &&
           readUInt32(m_RequestID, msg) && readUInt32(m_WaitID, msg);
}

bool LogOnRequest::write(CustomMsg& msg) const {
    // The order here must match readBody field for field; the fields carry no tags, so a swapped
    // pair misreads every later field.
    return CustomMsgDataClass::write(msg) && writeWString(m_Username, msg) && writeBinary16(m_Passwd, msg) &&
           writeBinary16(m_SystemID, msg) && writeBinary16(m_ServiceID, msg) &&
           writeUInt16(static_cast<std::uint16_t>(m_ServiceCat), msg) && writeWString(m_ProcessPath, msg) &&
           writeWString(m_ResourcesPath, msg) && writeWString(m_DataPath, msg) && writeWString(m_AppDetails, msg) &&
           writeUInt8(m_ConnectAsGuest, msg) && writeWString(m_Connection, msg) && writeUInt32(m_RequestID, msg) &&
           writeUInt32(m_WaitID, msg);
}

bool LogOnResponse::read(CustomMsg& msg) {
    // Same order as writeBody; the error code comes in its UInt32 slot and is cast back, so -1
    // round-trips as -1.
    return CustomMsgDataClass::read(msg) && readUInt32(m_RequestID, msg) && readUInt32(m_WaitID, msg) &&
           readBinary16(m_UserID, msg) && readBinary16(m_ServiceID, msg) && readBinary16(m_SystemID, msg) &&
           readUInt8(m_ConnectedAsGuest, msg) && readInt32(m_ErrorCode, msg);
}

bool LogOnResponse::write(CustomMsg& msg) const { return CustomMsgDataClass::write(msg) && writeBody(msg); }

// Writes only the body, without the base header, for a caller that wrote the header itself.
bool LogOnResponse::writeBody(CustomMsg& msg) const {
    return writeUInt32(m_RequestID, msg) && writeUInt32(m_WaitID, msg) && writeBinary16(m_UserID, msg) &&
           writeBinary16(m_ServiceID, msg) && writeBinary16(m_SystemID, msg) && writeUInt8(m_ConnectedAsGuest, msg) &&
           writeInt32(m_ErrorCode, msg);
}

bool LogOffRequest::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readUInt32(m_RequestID, msg) && readUInt32(m_WaitID, msg);
}

bool LogOffRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt32(m_RequestID, msg) && writeUInt32(m_WaitID, msg);
}

// The error code is read last, so a response cut short after the two IDs fails with those IDs
// already stored.
bool LogOffResponse::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readUInt32(m_RequestID, msg) && readUInt32(m_WaitID, msg) &&
           readInt32(m_ErrorCode, msg);
}

bool LogOffResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt32(m_RequestID, msg) && writeUInt32(m_WaitID, msg) &&
           writeInt32(m_ErrorCode, msg);
}

std::ostream& printLogOffRequest(std::ostream& os, const LogOffRequest& request) {
    return os << "RequestID: " << request.m_RequestID << ", WaitID: " << request.m_WaitID;
}

std::ostream& printLogOffResponse(std::ostream& os, const LogOffResponse& response) {
    return os << "RequestID: " << response.m_RequestID << ", WaitID: " << response.m_WaitID
              << ", ErrorCode: " << response.m_ErrorCode;
}

std::ostream& printLogOnRequest(std::ostream& os, const LogOnRequest& request) {
    using KessTypes::Convert;
    // Any nonzero guest byte prints as true; m_UserID is not printed.
    return os << "Username: " << Convert::toAString(request.m_Username) << ", Passwd: ***"
              << ", SystemID: " << request.m_SystemID << ", ServiceID: " << request.m_ServiceID
              << ", ServiceCat: " << request.m_ServiceCat << ", ProcessPath: " << Convert::toAString(request.m_ProcessPath)
              << ", ResourcesPath: " << Convert::toAString(request.m_ResourcesPath)
              << ", DataPath: " << Convert::toAString(request.m_DataPath)
              << ", AppDetails: " << Convert::toAString(request.m_AppDetails)
              << ", ConnectAsGuest: " << (request.m_ConnectAsGuest ? "true" : "false")
              << ", Connection: " << Convert::toAString(request.m_Connection) << ", RequestID: " << request.m_RequestID
              << ", WaitID: " << request.m_WaitID;
}

std::ostream& printLogOnResponse(std::ostream& os, const LogOnResponse& response) {
    return os << "RequestID: " << response.m_RequestID << ", WaitID: " << response.m_WaitID
              << ", UserID: " << response.m_UserID << ", ServiceID: " << response.m_ServiceID
              << ", SystemID: " << response.m_SystemID
              << ", ConnectedAsGuest: " << (response.m_ConnectedAsGuest ? "true" : "false")
              << ", ErrorCode: " << response.m_ErrorCode;
}

}  // namespace KessVaro
