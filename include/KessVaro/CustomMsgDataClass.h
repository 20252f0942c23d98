#pragma once
// Base of every typed payload of a custom message: its data type, by which every message handler
// dispatches, and its version, both written into the custom header (frame bytes 65..68).

#include <cstdint>

#include "KessVaro/DDIMsg.h"
#include "KessVaro/Results.h"

namespace KessVaro {

enum ECustomMsgDataType : std::uint16_t {
    ECustomMsgDataType_MUAddressInfo = 1,
    ECustomMsgDataType_SyncRequest = 256,
    ECustomMsgDataType_SyncResponse = 257,
    ECustomMsgDataType_SyncPublishObj = 258,
    ECustomMsgDataType_FileTransferData = 259,
    ECustomMsgDataType_FileTransferInfo = 260,
    ECustomMsgDataType_FileReceivedInfo = 261,
    ECustomMsgDataType_FileTransferConfig = 262,
    ECustomMsgDataType_LogOnRequest = 263,
    ECustomMsgDataType_LogOnResponse = 264,
    ECustomMsgDataType_LogOffRequest = 265,
    ECustomMsgDataType_LogOffResponse = 266,
    ECustomMsgDataType_SessionRequest = 267,
    ECustomMsgDataType_SessionResponse = 268,
    ECustomMsgDataType_HistRequest = 269,
    ECustomMsgDataType_HistResponse = 270,
    ECustomMsgDataType_TransactionRequest = 271,
    ECustomMsgDataType_TransactionResponse = 272,
    ECustomMsgDataType_TransPublishObj = 273,
    ECustomMsgDataType_ObjectRequest = 275,
    ECustomMsgDataType_ObjectResponse = 276,
    ECustomMsgDataType_ObjectPublish = 277,
    ECustomMsgDataType_NodeInfoRequest = 278,
    ECustomMsgDataType_NodeInfoResponse = 279,
    ECustomMsgDataType_NodesRequest = 280,
    ECustomMsgDataType_NodesResponse = 281,
    ECustomMsgDataType_SystemsInfoRequest = 282,
    ECustomMsgDataType_SystemsInfoResponse = 283,
    ECustomMsgDataType_SystemChangeRequest = 284,
    ECustomMsgDataType_SystemChangeResponse = 285,
    ECustomMsgDataType_BackupRequest = 286,
    ECustomMsgDataType_BackupResponse = 287,
    ECustomMsgDataType_RestoreRequest = 288,
    ECustomMsgDataType_RestoreResponse = 289,
    ECustomMsgDataType_BackupFilesRequest = 290,
    ECustomMsgDataType_BackupFilesResponse = 291,
    // No payload class; a request of this type is answered as not served.
    ECustomMsgDataType_ReservedRequest = 292,
    ECustomMsgDataType_ReservedResponse = 293,
    ECustomMsgDataType_CommandRequest = 294,
    ECustomMsgDataType_CommandResponse = 295,
    ECustomMsgDataType_GenericResponse = 296,
    ECustomMsgDataType_ParamRequest = 297,
    ECustomMsgDataType_ParamResponse = 298,
    ECustomMsgDataType_LogEntryPush = 299,
    ECustomMsgDataType_ShortMessage = 300,
    ECustomMsgDataType_QueryObjects = 301,
    ECustomMsgDataType_SwitchUserRequest = 302,
    ECustomMsgDataType_SwitchUserResponse = 303,
};

// Data version of the file-transfer frame (every payload class has version 1.0).
inline constexpr std::uint16_t FILE_TRANSFER_DATA_VERSION = 110;

// The former names of the codes of the payload checks and of handlers that do not serve a data type,
// kept for applications until the next major version.
[[deprecated("use KessVaro::Result::UNHANDLED")]] inline constexpr std::int32_t DDI_CUSTOM_TYPE_UNKNOWN =
    Result::UNHANDLED;
[[deprecated("use KessVaro::Result::NOT_SERVED")]] inline constexpr std::int32_t DDI_CUSTOM_TYPE_NOT_HANDLED =
    Result::NOT_SERVED;
[[deprecated("use KessVaro::Result::CUSTOM_MAJOR_VERSION_DIFFERS")]] inline constexpr std::int32_t
    DDI_CUSTOM_MAJOR_VERSION_DIFFERS = Result::CUSTOM_MAJOR_VERSION_DIFFERS;
[[deprecated("use KessVaro::Result::CUSTOM_DATA_TYPE_DIFFERS")]] inline constexpr std::int32_t
    DDI_CUSTOM_DATA_TYPE_DIFFERS = Result::CUSTOM_DATA_TYPE_DIFFERS;
[[deprecated("use KessVaro::Result::CUSTOM_MINOR_VERSION_DIFFERS")]] inline constexpr std::int32_t
    DDI_CUSTOM_MINOR_VERSION_DIFFERS = Result::CUSTOM_MINOR_VERSION_DIFFERS;

class CustomMsgDataClass {
public:
    // version: major number in the low byte, minor in the high byte.
    CustomMsgDataClass(std::uint16_t dataType, std::uint16_t version) : m_nDataType(dataType), m_nVersion(version) {}
    CustomMsgDataClass(const CustomMsgDataClass& other) = default;
    // Type and version are fixed per payload class, so assignment leaves them as they are.
    CustomMsgDataClass& operator=(const CustomMsgDataClass&) { return *this; }
    ~CustomMsgDataClass() = default;

    std::uint16_t getCustomMsgDataType() const { return m_nDataType; }
    unsigned int getMajorVersion() const { return m_nVersion & 0xFFu; }
    unsigned int getMinorVersion() const { return (m_nVersion >> 8) & 0xFFu; }

    // Empties the payload, then writes data type and version into the custom header. Routing
    // fields and a publication's consumer list lie before the payload and stay.
    bool write(CustomMsg& msg) const;
    // Puts the read position back to the start of the payload; checks nothing.
    bool read(CustomMsg& msg);

    std::int32_t validateVersion(const CustomMsg& msg) const;
    std::int32_t validateCustomDataType(const CustomMsg& msg) const;

private:
    CustomMsgDataClass() : m_nDataType(0), m_nVersion(0) {}

    std::uint16_t m_nDataType;
    std::uint16_t m_nVersion;
};

}  // namespace KessVaro
