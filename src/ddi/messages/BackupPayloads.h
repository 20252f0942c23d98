#pragma once
// Payloads of backups and restores: the requests a node sends to have data copied into a backup
// directory or put back from one, the request for the files of a backup set held elsewhere, and
// their answers.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

class BackupRequest : public CustomMsgDataClass {
public:
    BackupRequest() : CustomMsgDataClass(ECustomMsgDataType_BackupRequest, 1) {}
    BackupRequest(const BackupRequest&) = default;
    BackupRequest& operator=(const BackupRequest&) = default;
    ~BackupRequest() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    // Dataset and Type travel as one byte each.
    std::int32_t m_Dataset = 3;
    std::uint32_t m_Type = 1;
    KessTypes::Binary16 m_ReqApp;
    KessTypes::Binary16 m_DestNode;
    std::string m_Path;
};

class BackupResponse : public CustomMsgDataClass {
public:
    BackupResponse() : CustomMsgDataClass(ECustomMsgDataType_BackupResponse, 1) {}
    explicit BackupResponse(std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_BackupResponse, 1), m_ErrorCode(errorCode) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::int32_t m_ErrorCode = 0;
};

class RestoreRequest : public CustomMsgDataClass {
public:
    RestoreRequest() : CustomMsgDataClass(ECustomMsgDataType_RestoreRequest, 1) {}
    RestoreRequest(const RestoreRequest&) = default;
    RestoreRequest& operator=(const RestoreRequest&) = default;
    ~RestoreRequest() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    bool m_Overwrite = false;
    KessTypes::Binary16 m_Source;  // the MainUnit on whose computer the backup set lies
    std::string m_Path;
};

class RestoreResponse : public CustomMsgDataClass {
public:
    RestoreResponse() : CustomMsgDataClass(ECustomMsgDataType_RestoreResponse, 1) {}
    explicit RestoreResponse(std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_RestoreResponse, 1), m_ErrorCode(errorCode) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::int32_t m_ErrorCode = 0;
};

class BackupFilesRequest : public CustomMsgDataClass {
public:
    BackupFilesRequest() : CustomMsgDataClass(ECustomMsgDataType_BackupFilesRequest, 1) {}
    BackupFilesRequest(const BackupFilesRequest&) = default;
    BackupFilesRequest& operator=(const BackupFilesRequest&) = default;
    ~BackupFilesRequest() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::string m_Source;       // directory on the answering node
    std::string m_Destination;  // directory on the requesting node
};

class BackupFilesResponse : public CustomMsgDataClass {
public:
    BackupFilesResponse() : CustomMsgDataClass(ECustomMsgDataType_BackupFilesResponse, 1) {}
    explicit BackupFilesResponse(std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_BackupFilesResponse, 1), m_ErrorCode(errorCode) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::int32_t m_ErrorCode = 0;
};

std::ostream& printBackupRequest(std::ostream& os, const BackupRequest& request);
std::ostream& printBackupResponse(std::ostream& os, const BackupResponse& response);
std::ostream& printRestoreRequest(std::ostream& os, const RestoreRequest& request);
std::ostream& printRestoreResponse(std::ostream& os, const RestoreResponse& response);
std::ostream& printBackupFilesRequest(std::ostream& os, const BackupFilesRequest& request);
std::ostream& printBackupFilesResponse(std::ostream& os, const BackupFilesResponse& response);

}  // namespace KessVaro
