#pragma once
// Addresses, sends, reads, executes and answers command requests. Holds no state.

#include <cstdint>

#include "KessVaro/CommandRequest.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/MsgSender.h"

namespace KessVaro {

class CmdProcessing {
public:
    static constexpr std::int32_t ERR_RECEIVER_TYPE = static_cast<std::int32_t>(0xFFF02C14);
    static constexpr std::int32_t ERR_WRITE_REQUEST = static_cast<std::int32_t>(0xFFF02C15);
    static constexpr std::int32_t ERR_MU_NOT_CONNECTED = static_cast<std::int32_t>(0xFFF02C16);
    static constexpr std::int32_t ERR_READ_REQUEST = static_cast<std::int32_t>(0xFFF02C17);
    static constexpr std::int32_t ERR_READ_RESPONSE = static_cast<std::int32_t>(0xFFF02C18);
    static constexpr std::int32_t ERR_SEND_RESPONSE = static_cast<std::int32_t>(0xFFF02C1A);
    static constexpr std::int32_t ERR_UNKNOWN_COMMAND = static_cast<std::int32_t>(0xFFF02C1B);

    static std::int32_t sendCommandRequest(const CommandRequest& request, RequestMsg& msg, MsgSender& transport);
    static std::int32_t readCommandRequest(RequestMsg& msg, CommandRequest& request);
    static std::int32_t readCommandResponse(ResponseMsg& msg, CommandResponse& response);
    static std::int32_t processCommandRequest(RequestMsg& msg, MsgSender& transport);
    static std::int32_t sendCommandResponse(const CommandResponse& response, const RequestMsg& request,
                                            MsgSender& transport);
};

}  // namespace KessVaro
