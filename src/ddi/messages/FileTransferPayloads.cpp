/*
 * Turns the file-transfer records into CustomMsg fields and back, packs ResponseData into a fixed
 * byte layout, prints each record to a stream, and sizes how many names fit in one push. Each read
 * and write chains base-class fields then its own fields with &&, so the first failing field stops
 * the rest and the call returns false. A reader must take fields in exactly the order its writer
 * puts them, because nothing in the message names them.
 */
#include "ddi/messages/FileTransferPayloads.h"

#include <cstring>
#include <ostream>

#include "KessTypes/Convert.h"
#include "ddi/messages/MsgFields.h"

namespace KessVaro {
namespace FileTransfer {

// Base fields first, then node, session and root in the order write puts them; a short or
// malformed message ends the chain at the failing field.
bool FileTransferInfo::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readBinary16(m_SourceNode, msg) && readBinary16(m_SessionID, msg) &&
           readWString(m_RootPath, msg);
}

bool FileTransferInfo::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeBinary16(m_SourceNode, msg) && writeBinary16(m_SessionID, msg) &&
           writeWString(m_RootPath, msg);
}

// Same leading fields as FileTransferInfo, followed by the full path, local path and the 64-bit
// size.
bool FileReceivedInfo::read(CustomMsg& msg) {
    return CustomMsgDataClass::read(msg) && readBinary16(m_SourceNode, msg) && readBinary16(m_SessionID, msg) &&
           readWString(m_RootPath, msg) && readWString(m_FullPath, msg) && readWString(m_LocalPath, msg) &&
           readUInt64(m_FileSize, msg);
}

bool FileReceivedInfo::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeBinary16(m_SourceNode, msg) && writeBinary16(m_SessionID, msg) &&
           writeWString(m_RootPath, msg) && writeWString(m_FullPath, msg) && writeWString(m_LocalPath, msg) &&
           writeUInt64(m_FileSize, msg);
}

// Field order must mirror write below field by field, since any swap shifts every later value.
bool FileTransferConfig::read(CustomMsg& msg) {
    // An empty list comes back as an empty list of type Byte, whatever type was sent.
    return CustomMsgDataClass::read(msg) && readKVAArray(msg, m_Files) && readWString(m_SourceRoot, msg) && readBinary16(m_SourceNode, msg) &&
           readWString(m_TargetRoot, msg) && readBinary16(m_TargetNode, msg) && readBinary16(m_RespRequesterID, msg) &&
           readUInt32(m_RespRequestID, msg) && readUInt16(m_RespResponseType, msg) && readUInt16(m_RespFlags, msg) &&
           readUInt32(m_RespWaitID, msg);
}

bool FileTransferConfig::write(CustomMsg& msg) const {
    return CustomMsgDataClass::write(msg) && writeKVAArray(m_Files, msg) && writeWString(m_SourceRoot, msg) &&
           writeBinary16(m_SourceNode, msg) && writeWString(m_TargetRoot, msg) && writeBinary16(m_TargetNode, msg) &&
           writeBinary16(m_RespRequesterID, msg) && writeUInt32(m_RespRequestID, msg) &&
           writeUInt16(m_RespResponseType, msg) && writeUInt16(m_RespFlags, msg) && writeUInt32(m_RespWaitID, msg);
}

// Layout: byte 0 is zero to mark that the 16-byte requester follows at 1, then request at 17, type
// at 21, flags at 23 and wait at 25, ending at 29. Integers are copied in host byte order.
bool ResponseData::write(std::uint8_t* bytes, std::uint32_t length) const {
    if (length < WIRE_SIZE) return false;
    bytes[0] = 0;
    std::memcpy(bytes + 1, m_RequesterID.data(), KessTypes::Binary16::SIZE);
    std::memcpy(bytes + 17, &m_RequestID, 4);
    std::memcpy(bytes + 21, &m_ResponseType, 2);
    std::memcpy(bytes + 23, &m_Flags, 2);
    std::memcpy(bytes + 25, &m_WaitID, 4);
    return true;
}

// Accepts both forms: a zero byte 0 puts the fields at 17, any other value puts them at 1 with the
// requester reset to default.
bool ResponseData::read(const std::uint8_t* bytes, std::uint32_t length) {
    std::uint32_t at = 1;
    if (length < 1) return false;
    if (bytes[0] != 0) {
        // A set presence byte means no identifier follows.
        m_RequesterID = KessTypes::Binary16();
    } else {
        if (length < 1 + KessTypes::Binary16::SIZE) return false;
        std::memcpy(m_RequesterID.data(), bytes + 1, KessTypes::Binary16::SIZE);
        at += KessTypes::Binary16::SIZE;
    }
    // Both branches leave at no greater than length, so the subtraction cannot wrap; for example,
    // a set byte 0 and length 13 give 12 left, which is just enough.
    if (length - at < 12) return false;
    std::memcpy(&m_RequestID, bytes + at, 4);
    std::memcpy(&m_ResponseType, bytes + at + 4, 2);
    std::memcpy(&m_Flags, bytes + at + 6, 2);
    std::memcpy(&m_WaitID, bytes + at + 8, 4);
    return true;
}

// Wide paths are converted with Convert::toAString for the narrow stream.
std::ostream& operator<<(std::ostream& os, const FileTransferInfo& info) {
    return os << "SourceNode: " << info.m_SourceNode << ", SessionID: " << info.m_SessionID
              << ", RootPath: " << KessTypes::Convert::toAString(info.m_RootPath);
}

std::ostream& operator<<(std::ostream& os, const FileReceivedInfo& info) {
    return os << "SourceNode: " << info.m_SourceNode << ", SessionID: " << info.m_SessionID
              << ", RootPath: " << KessTypes::Convert::toAString(info.m_RootPath)
              << ", FullPath: " << KessTypes::Convert::toAString(info.m_FullPath)
              << ", LocalPath: " << KessTypes::Convert::toAString(info.m_LocalPath) << ", FileSize: " << info.m_FileSize;
}

std::ostream& operator<<(std::ostream& os, const FileTransferConfig& config) {
    return os << "Files: " << config.m_Files << ", SourceRoot: " << KessTypes::Convert::toAString(config.m_SourceRoot)
              << ", SourceNode: " << config.m_SourceNode
              << ", TargetRoot: " << KessTypes::Convert::toAString(config.m_TargetRoot)
              << ", TargetNode: " << config.m_TargetNode << ", RespRequesterID: " << config.m_RespRequesterID
              << ", RespRequestID: " << config.m_RespRequestID << ", RespResponseType: " << config.m_RespResponseType
              << ", RespFlags: " << config.m_RespFlags << ", RespWaitID: " << config.m_RespWaitID;
}

std::ostream& operator<<(std::ostream& os, const ResponseData& data) {
    return os << "RequesterID: " << data.m_RequesterID << ", RequestID: " << data.m_RequestID
              << ", ResponseType: " << data.m_ResponseType << ", Flags: " << data.m_Flags
              << ", WaitID: " << data.m_WaitID;
}

namespace {

// Bytes of a counted UTF-16 text: its 32-bit count and its code units.
std::size_t textBytes(const std::wstring& text) {
    // A code point above 0xFFFF takes a surrogate pair; for example, "ab" gives 2 units and 4 + 4
    // = 8 bytes.
    std::size_t units = 0;
    for (const wchar_t c : text) units += static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1;
    return 4 + 2 * units;
}

}  // namespace

std::size_t namesForOnePush(const std::vector<std::wstring>& names, std::size_t first,
                            const std::wstring& sourceRoot, const std::wstring& targetRoot) {
    // The file message's head and the answer's addressing (18 + 29 bytes), both roots, and room for
    // the rest of the order's fields.
    constexpr std::size_t kFixed = DDI_CUSTOM_HEADER_SIZE + 18 + ResponseData::WIRE_SIZE + 512;
    // Both roots are charged once, whatever the count of names.
    std::size_t used = kFixed + textBytes(sourceRoot) + textBytes(targetRoot);
    std::size_t count = 0;
    // The cap stops at MAX_PUSH_FILES even when every name is short.
    for (std::size_t i = first; i < names.size() && count < MAX_PUSH_FILES; ++i, ++count) {
        // Name, size, time and the flag in the start message.
        used += textBytes(names[i]) + 8 + 8 + 1;
        // The name that overflows the frame breaks out before ++count, so it is left for the next
        // push; if the first two names fit and the third passes DDI_MSG_MTU, the result is 2.
        if (used > DDI_MSG_MTU) break;
    }
    // A name too long for a frame of its own still goes alone: its push fails and says why.
    return count == 0 && first < names.size() ? 1 : count;
}

}  // namespace FileTransfer
}  // namespace KessVaro
