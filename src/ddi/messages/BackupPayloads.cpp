/*
 * Serialises the backup, restore and backup-files payloads into a CustomMsg and back, and prints
 * them for logs. Each write first lets CustomMsgDataClass::write empty the payload and stamp data
 * type and version, then appends its fields in a fixed order. Each read rewinds through the base
 * class and takes the fields back in that same order, so changing one side without the other
 * shifts every later field. The first field that fails stops the chain and makes the call return
 * false.
 */
#include "ddi/messages/BackupPayloads.h"

#include <ostream>

#include "ddi/messages/MsgFields.h"

namespace KessVaro {

namespace {

// Reads one byte and widens it, so a one-byte wire field can fill a 32-bit member; on failure
// value is left untouched.
bool readByte(std::uint32_t& value, CustomMsg& msg) {
    std::uint8_t byte = 0;
    if (!readUInt8(byte, msg)) return false;
    value = byte;
    return true;
}


}  // namespace

bool BackupRequest::read(CustomMsg& msg) {
    std::uint32_t dataset = 0;
    // Dataset and type come before the IDs and path because write emits them first; dataset passes
    // through an unsigned temporary and is cast back to the signed member, so a wire byte of 200
    // reads as 200, never as a negative number.
    if (!CustomMsgDataClass::read(msg) || !readByte(dataset, msg) || !readByte(m_Type, msg)) return false;
    m_Dataset = static_cast<std::int32_t>(dataset);
    return readBinary16(m_ReqApp, msg) && readBinary16(m_DestNode, msg) && readAString(m_Path, msg);
}

bool BackupRequest::write(CustomMsg& msg) const {
    // Only the low byte of m_Dataset and m_Type is written: a dataset of 259 travels as 3.
    return CustomMsgDataClass::write(msg) && writeUInt8(static_cast<std::uint8_t>(m_Dataset), msg) &&
           writeUInt8(static_cast<std::uint8_t>(m_Type), msg) && writeBinary16(m_ReqApp, msg) &&
           writeBinary16(m_DestNode, msg) && writeAString(m_Path, msg);
}

bool BackupResponse::read(CustomMsg& msg) { return CustomMsgDataClass::read(msg) && readInt32(m_ErrorCode, msg); }
bool BackupResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeInt32(m_ErrorCode, msg);
}

bool RestoreRequest::read(CustomMsg& msg) {
    std::uint8_t overwrite = 0;
    if (!CustomMsgDataClass::read(msg) || !readUInt8(overwrite, msg)) return false;
    // Any nonzero byte counts as overwrite; write only ever sends 1 or 0.
    m_Overwrite = overwrite != 0;
    return readBinary16(m_Source, msg) && readAString(m_Path, msg);
}

bool RestoreRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeUInt8(m_Overwrite ? 1 : 0, msg) && writeBinary16(m_Source, msg) &&
           writeAString(m_Path, msg);
}

bool RestoreResponse::read(CustomMsg& msg) { return CustomMsgDataClass::read(msg) && readInt32(m_ErrorCode, msg); }
bool RestoreResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeInt32(m_ErrorCode, msg);
}

bool BackupFilesRequest::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readAString(m_Source, msg) && readAString(m_Destination, msg);
}

bool BackupFilesRequest::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeAString(m_Source, msg) && writeAString(m_Destination, msg);
}

bool BackupFilesResponse::read(CustomMsg& msg) { return CustomMsgDataClass::read(msg) && readInt32(m_ErrorCode, msg); }
bool BackupFilesResponse::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeInt32(m_ErrorCode, msg);
}

std::ostream& printBackupRequest(std::ostream& os, const BackupRequest& request) {
    return os << "Dataset: " << request.m_Dataset << ", Type: " << request.m_Type << ", ReqApp: " << request.m_ReqApp
              << ", DestNode: " << request.m_DestNode << ", Path: " << request.m_Path;
}

std::ostream& printBackupResponse(std::ostream& os, const BackupResponse& response) {
    return os << "ErrorCode: " << response.m_ErrorCode;
}

std::ostream& printRestoreRequest(std::ostream& os, const RestoreRequest& request) {
    return os << "Overwrite: " << (request.m_Overwrite ? "yes" : "no") << ", Source: " << request.m_Source
              << ", Path: " << request.m_Path;
}

std::ostream& printRestoreResponse(std::ostream& os, const RestoreResponse& response) {
    return os << "ErrorCode: " << response.m_ErrorCode;
}

std::ostream& printBackupFilesRequest(std::ostream& os, const BackupFilesRequest& request) {
    return os << "Source: " << request.m_Source << ", Destination: " << request.m_Destination;
}

std::ostream& printBackupFilesResponse(std::ostream& os, const BackupFilesResponse& response) {
    return os << "ErrorCode: " << response.m_ErrorCode;
}

}  // namespace KessVaro
