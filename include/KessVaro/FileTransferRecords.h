#pragma once
// Exported records of file transfers between nodes: the order to push files, the report of each received
// file, the final report of a transfer, and the addressing of the answer a transfer owes.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessTypes/DataType.h"
#include "KessTypes/KVAArray.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {
namespace FileTransfer {

class FileTransferInfo : public CustomMsgDataClass {
public:
    FileTransferInfo() : CustomMsgDataClass(ECustomMsgDataType_FileTransferInfo, 1) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    KessTypes::Binary16 m_SourceNode;
    KessTypes::Binary16 m_SessionID;
    std::wstring m_RootPath;  // as the receiver reported it at the end of the transfer
};

class FileReceivedInfo : public CustomMsgDataClass {
public:
    FileReceivedInfo() : CustomMsgDataClass(ECustomMsgDataType_FileReceivedInfo, 1) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    KessTypes::Binary16 m_SourceNode;  // left empty in the MainUnit's per-file report
    KessTypes::Binary16 m_SessionID;
    std::wstring m_RootPath;
    std::wstring m_FullPath;
    std::wstring m_LocalPath;  // as listed in the transfer request, relative to the root
    std::uint64_t m_FileSize = 0;
};

class FileTransferConfig : public CustomMsgDataClass {
public:
    static constexpr std::uint32_t ms_FileTransferRequestTimeoutFactor = 360;

    FileTransferConfig() : CustomMsgDataClass(ECustomMsgDataType_FileTransferConfig, 1) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    KessTypes::KVAArray m_Files{KessTypes::EDataType_BYTE};  // String elements, relative to the source root
    std::wstring m_SourceRoot;
    KessTypes::Binary16 m_SourceNode;  // empty: the node that executes the request
    std::wstring m_TargetRoot;
    KessTypes::Binary16 m_TargetNode;
    KessTypes::Binary16 m_RespRequesterID;  // empty: nobody is informed
    std::uint32_t m_RespRequestID = 0;
    std::uint16_t m_RespResponseType = 0;
    std::uint16_t m_RespFlags = 0;
    std::uint32_t m_RespWaitID = 0;
};

// The answer a transfer owes to its requester.
class ResponseData {
public:
    static constexpr std::uint32_t WIRE_SIZE = 29;

    ResponseData() = default;
    ResponseData(const KessTypes::Binary16& requesterId, std::uint32_t requestId, std::uint8_t responseType,
                 std::uint16_t flags, std::uint32_t waitId)
        : m_RequesterID(requesterId), m_RequestID(requestId), m_ResponseType(responseType), m_Flags(flags),
          m_WaitID(waitId) {}
    explicit ResponseData(const FileTransferConfig& config)
        : m_RequesterID(config.m_RespRequesterID), m_RequestID(config.m_RespRequestID),
          m_ResponseType(config.m_RespResponseType), m_Flags(config.m_RespFlags), m_WaitID(config.m_RespWaitID) {}
    ResponseData(const ResponseData&) = default;
    ResponseData& operator=(const ResponseData&) = default;
    virtual ~ResponseData() = default;

    // The 29-byte form of a file-push start frame; both give false when the bytes do not suffice.
    bool write(std::uint8_t* bytes, std::uint32_t length) const;
    bool read(const std::uint8_t* bytes, std::uint32_t length);

    KessTypes::Binary16 m_RequesterID;
    std::uint32_t m_RequestID = 0;
    std::uint16_t m_ResponseType = 0;
    std::uint16_t m_Flags = 0;
    std::uint32_t m_WaitID = 0;
};

std::ostream& operator<<(std::ostream& os, const FileTransferInfo& info);
std::ostream& operator<<(std::ostream& os, const FileReceivedInfo& info);
std::ostream& operator<<(std::ostream& os, const FileTransferConfig& config);
std::ostream& operator<<(std::ostream& os, const ResponseData& data);

}  // namespace FileTransfer
}  // namespace KessVaro
