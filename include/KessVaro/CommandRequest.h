/*
 * Two payloads of custom messages. Each class passes its fixed data type (294 or 295) and version
 * 1 to CustomMsgDataClass, and handlers dispatch on that type. The request names a command, its
 * argument text and the receiver. The response carries a command, result text and an error code.
 * Both are plain value classes, copied member by member.
 */
#pragma once
// A command (start, stop, restart, status, reboot, shutdown) for a MainUnit or a service, and
// its answer.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "KessTypes/Binary16.h"
#include "KessVaro/CustomMsgDataClass.h"

namespace KessVaro {

enum ECommand : std::uint16_t {
    ECommand_None = 0,
    ECommand_Start = 1,
    ECommand_Stop = 2,
    ECommand_Restart = 3,
    ECommand_Status = 4,
    ECommand_Reboot = 5,
    ECommand_Shutdown = 6,
};

class CommandRequest : public CustomMsgDataClass {
public:
    // Version 1 reads as major 1, minor 0, since the major number sits in the low byte.
    CommandRequest() : CustomMsgDataClass(ECustomMsgDataType_CommandRequest, 1) {}
    CommandRequest(const CommandRequest&) = default;
    // The defaulted assignment goes through CustomMsgDataClass::operator=, which leaves data type
    // and version untouched.
    CommandRequest& operator=(const CommandRequest&) = default;
    ~CommandRequest() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::uint16_t m_Cmd = ECommand_None;
    std::wstring m_Args;
    std::uint16_t m_ReceiverType = 1;  // 1: a MainUnit (empty ReceiverID: the own one), 0: a service
    KessTypes::Binary16 m_ReceiverID;
};

class CommandResponse : public CustomMsgDataClass {
public:
    CommandResponse() : CustomMsgDataClass(ECustomMsgDataType_CommandResponse, 1) {}
    CommandResponse(const CommandResponse&) = default;
    CommandResponse& operator=(const CommandResponse&) = default;
    ~CommandResponse() = default;

    bool read(CustomMsg& msg);
    bool write(CustomMsg& msg) const;

    std::uint16_t m_Cmd = ECommand_None;
    std::wstring m_Data;
    std::int32_t m_ErrorCode = 0;
};

std::ostream& printCommandRequest(std::ostream& os, const CommandRequest& request);
std::ostream& printCommandResponse(std::ostream& os, const CommandResponse& response);

}  // namespace KessVaro
