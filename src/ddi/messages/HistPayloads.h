#pragma once
// Payloads of history requests: the ask for the history files of a time range and where to push
// them, and the progress answers to it.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

class HistRequest : public CustomMsgDataClass {
public:
    HistRequest() : CustomMsgDataClass(ECustomMsgDataType_HistRequest, 1) {}
    HistRequest(const HistRequest&) = default;
    HistRequest& operator=(const HistRequest&) = default;
    ~HistRequest() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::uint64_t m_T0 = 0;
    std::uint64_t m_T1 = 0;
    KessTypes::Binary16 m_TargetNode;  // the node whose file-transfer agent receives the files
    std::wstring m_TargetPath;         // directory on that node's computer
};

enum EHistResponseState : std::uint16_t {
    EHistResponseState_Nothing = 1,      // the requester ignores the message
    EHistResponseState_NoFiles = 2,      // complete without files; ErrorCode tells why
    EHistResponseState_FilesPushed = 3,  // every history file has been pushed to the target path
};

class HistResponse : public CustomMsgDataClass {
public:
    HistResponse() : CustomMsgDataClass(ECustomMsgDataType_HistResponse, 1) {}
    explicit HistResponse(std::int32_t errorCode)
        : CustomMsgDataClass(ECustomMsgDataType_HistResponse, 1), m_ErrorCode(errorCode) {}

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    // Every sender sets the state before writing.
    std::uint16_t m_State = 0;
    std::int32_t m_ErrorCode = 0;
};

std::ostream& printHistRequest(std::ostream& os, const HistRequest& request);
std::ostream& printHistResponse(std::ostream& os, const HistResponse& response);

}  // namespace KessVaro
